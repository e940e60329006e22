// The engine exception: one class for every failure inside the engine, with a numeric code,
// the bare message, and for SQL text the line and column where the failure was found.
#pragma once

#include "noxdefs.h"

namespace nox {

class ENOXException : public Exception {
public:
  // Raises Code with Msg; line and column 0. The full message gets the engine prefix for 1..9999.
  ENOXException(int32_t code, String msg);
  // The same, with the line and column in the SQL text at fault.
  ENOXException(int32_t code, String msg, int32_t line, int32_t column);

  int32_t ErrorCode() const noexcept { return FErrorCode; }
  // The message without the prefix.
  const String& ErrorMsg() const noexcept { return FErrorMsg; }
  int32_t ErrorLine() const noexcept { return FErrorLine; }
  int32_t ErrorColumn() const noexcept { return FErrorColumn; }

private:
  int32_t FErrorCode;
  String FErrorMsg;
  int32_t FErrorLine;
  int32_t FErrorColumn;
};

}  // namespace nox
