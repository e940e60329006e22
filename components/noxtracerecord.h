// What a communications trace tells about one request, copied into the trace records that the
// components hand to the application (a remote session's and the database server's).
#pragma once

#include <cstdint>

#include "noxcommsmgr.h"
#include "noxdatetime.h"

namespace nox {

// Fills Record's request fields (date-time, elapsed time, compression, function code and name,
// result code, size, info) from Trace.
template <class TRecord>
void FillTraceRecord(const TNOXCommsTrace& Trace, TRecord& Record) {
  Record.DateTime = TimeStampToDateTime(Trace.DateTime);
  Record.ElapsedTime = static_cast<uint32_t>(Trace.ElapsedTime);
  Record.Compression = Trace.Compression;
  Record.FunctionCode = Trace.FunctionCode;
  Record.FunctionName = Trace.FunctionName();
  Record.ResultCode = Trace.ResultCode;
  Record.Size = Trace.Size;
  Record.Info = Trace.Info;
}

}  // namespace nox
