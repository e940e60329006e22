// Memory files: a list of 16 KB buffers per file.
#include "noxmemfilemgr.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace nox {
void TNOXMemoryFile::Reserve(int64_t Size) {
  if (Size <= 0) {
    FBuffers.clear();
    return;
  }
  // Rounds up to whole buffers: 16,384 bytes need one, 16,385 need two. make_unique zero-fills
  // each new buffer, which keeps the bytes past the file's size zero.
  const size_t needed = size_t((Size + BufferSize - 1) / BufferSize);
  while (FBuffers.size() < needed) FBuffers.push_back(std::make_unique<uint8_t[]>(BufferSize));
}

void TNOXMemoryFile::ZeroRange(int64_t From, int64_t To) {
  To = std::min<int64_t>(To, int64_t(FBuffers.size()) * BufferSize);
  while (From < To) {
    // Each pass stops at a buffer boundary: 16,380 to 16,390 clears 4 bytes in buffer 0, then 6 in
    // buffer 1.
    const int64_t inBuffer = From % BufferSize;
    const int64_t step = std::min<int64_t>(BufferSize - inBuffer, To - From);
    std::memset(FBuffers[size_t(From / BufferSize)].get() + inBuffer, 0, size_t(step));
    From += step;
  }
}

int64_t TNOXMemoryFile::GetFileSize() {
  TNOXFileSection section(*this);
  return FFileSize;
}

void TNOXMemoryFile::SetFileSize(int64_t Value) {
  TNOXFileSection section(*this);
  if (Value < 0) RaiseOSError(EINVAL);
  if (Value > FileManager()->MaximumFileSize()) RaiseOSError(EFBIG);
  // Must run while FFileSize still holds the old end, since the buffers stay allocated and would
  // otherwise show old bytes after a later growth.
  if (Value < FFileSize) ZeroRange(Value, FFileSize);
  // Growing comes before the new size is stored, so a failed allocation leaves no size beyond the
  // buffers.
  Reserve(Value);
  FFileSize = Value;
  if (FPosition > FFileSize) FPosition = FFileSize;
}

std::unique_ptr<TNOXFileStream> TNOXMemoryFile::CreateNew() {
  {
    TNOXFileSection section(*this);
    FFileSize = 0;
    FPosition = 0;
    FBuffers.clear();
  }
  return TNOXFile::CreateNew();
}

// The position is not checked here: it may end up negative or past the end, and Read and Write
// deal with that.
int64_t TNOXMemoryFile::Seek(int64_t Offset, TNOXStreamOrigin Origin) {
  TNOXFileSection section(*this);
  switch (Origin) {
    case orBeginning: FPosition = Offset; break;
    case orCurrent: FPosition += Offset; break;
    case orEnd: FPosition = FFileSize + Offset; break;
  }
  return FPosition;
}

int32_t TNOXMemoryFile::Read(void* Buffer, int32_t Count) {
  TNOXFileSection section(*this);
  if (FPosition < 0 || FPosition >= FFileSize || Count <= 0) return 0;
  // At position 90 of a 100-byte file, a Count of 20 reads 10 bytes.
  const int32_t count = int32_t(std::min<int64_t>(Count, FFileSize - FPosition));
  uint8_t* out = static_cast<uint8_t*>(Buffer);
  for (int32_t done = 0; done < count;) {
    const int64_t inBuffer = FPosition % BufferSize;
    const int32_t step = int32_t(std::min<int64_t>(BufferSize - inBuffer, count - done));
    std::memcpy(out + done, FBuffers[size_t(FPosition / BufferSize)].get() + inBuffer, size_t(step));
    done += step;
    FPosition += step;
  }
  return count;
}

int32_t TNOXMemoryFile::Write(const void* Buffer, int32_t Count) {
  TNOXFileSection section(*this);
  if (Count <= 0) return 0;
  // Subtracting Count from the maximum avoids an overflow in position + Count.
  if (FPosition < 0 || FPosition > FileManager()->MaximumFileSize() - Count) return -1;
  // When the position lies past the end, the gap up to it reads as zeros, because bytes beyond the
  // size are kept cleared.
  Reserve(FPosition + Count);
  // Overwriting inside the file keeps its size; 20 bytes at position 95 of 100 extend it to 115.
  FFileSize = std::max(FFileSize, FPosition + Count);
  const uint8_t* in = static_cast<const uint8_t*>(Buffer);
  for (int32_t done = 0; done < Count;) {
    const int64_t inBuffer = FPosition % BufferSize;
    const int32_t step = int32_t(std::min<int64_t>(BufferSize - inBuffer, Count - done));
    std::memcpy(FBuffers[size_t(FPosition / BufferSize)].get() + inBuffer, in + done, size_t(step));
    done += step;
    FPosition += step;
  }
  return Count;
}

// The file gets its manager here, whose MaximumFileSize limits SetFileSize and Write.
std::unique_ptr<TNOXFile> TNOXMemoryFileManager::CreateFileObject() { return std::make_unique<TNOXMemoryFile>(this); }

}  // namespace nox
