// The stream wrapper: presents an application's stream to the engine, which then reads or writes
// it as its own (store-file copies, cursor streams, CRC). Every operation goes to the wrapped
// stream, which the wrapper does not own.
#pragma once

#include <cstdint>

#include "noxstream.h"

namespace nox {

class TNOXStreamWrapper : public TNOXStream {
public:
  // Wraps SourceStream, which must outlive the wrapper.
  explicit TNOXStreamWrapper(TNOXStream& SourceStream) : FStream(SourceStream) {}

  TNOXStream& Stream() const { return FStream; }

  int64_t GetPosition() const override { return FStream.GetPosition(); }
  void SetPosition(int64_t Value) override { FStream.SetPosition(Value); }
  int64_t GetSize() const override { return FStream.GetSize(); }
  void SetSize(int64_t Value) override { FStream.SetSize(Value); }
  // Origins 0 (beginning), 1 (current) and 2 (end) move the wrapped stream; any other origin
  // answers 0 without moving.
  int64_t Seek(int64_t Offset, TNOXStreamOrigin Origin) override;
  int32_t Read(TBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Read(void* Buffer, int32_t Count) override { return FStream.Read(Buffer, Count); }
  int32_t Write(const TBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override { return FStream.Write(Buffer, Count); }
  int32_t WriteInteger(int32_t Value) override { return FStream.WriteInteger(Value); }
  int32_t WriteLongWord(uint32_t Value) override { return FStream.WriteLongWord(Value); }

private:
  TNOXStream& FStream;
};

}  // namespace nox
