// The BLOB stream of a dataset on an engine cursor: lets the framework's BLOB and memo fields read
// and write a BLOB column of the active record through the row value's in-memory BLOB stream.
// Without an active record (or when loading was aborted) the stream is empty: reads give 0 bytes
// and writes are ignored.
#pragma once

#include <cstdint>

#include "noxdsdataset.h"

namespace nox {

class TNOXDataSet;
class TNOXRowValue;
class TNOXMemoryStream;

class TNOXBlobStream : public TNOXStream {
public:
  // A stream on Field of the active record of its dataset (a TNOXDataSet) in Mode (bmRead,
  // bmWrite, bmReadWrite). Writing modes on a field not yet modified in this edit require a
  // writable field and the edit, insert or set-key state. Write mode starts empty and NULL.
  TNOXBlobStream(TField& Field, int32_t Mode);
  // Marks the field modified after a change, drops contents loaded only for reading and tells the
  // dataset about a change (a failure there goes to the application's exception handler).
  ~TNOXBlobStream() override;
  TNOXBlobStream(const TNOXBlobStream&) = delete;
  TNOXBlobStream& operator=(const TNOXBlobStream&) = delete;

  bool Modified() const { return FModified; }
  // Cuts the stream loose from its dataset, whose rows are going: it reads and writes nothing after.
  void Detach();
  // The record buffer whose row the stream was opened on (null without an active record).
  TRecordBuffer Buffer() const { return FBuffer; }

  int64_t GetPosition() const override;
  void SetPosition(int64_t Value) override;
  int64_t GetSize() const override;
  // Sets the contents' size; marks the stream modified.
  void SetSize(int64_t Value) override;
  // Origins beginning, current and end move the position; any other origin answers 0.
  int64_t Seek(int64_t Offset, TNOXStreamOrigin Origin) override;
  int32_t Read(TBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  // Raises "Field '%s' cannot be modified" in read mode.
  int32_t Write(const TBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  // Cuts the contents at the position; raises "Field '%s' cannot be modified" in read mode.
  void Truncate();

private:
  TNOXMemoryStream& Blob() const;
  void CheckWritable() const;

  TField* FField;
  TNOXDataSet* FDataSet;
  TRecordBuffer FBuffer = nullptr;
  int32_t FCreateMode;
  bool FModified = false;
  TNOXRowValue* FRowValue = nullptr;
};

}  // namespace nox
