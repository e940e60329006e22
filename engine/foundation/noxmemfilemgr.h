// Files kept in memory, for in-memory databases and configurations. They exist only in their
// manager's registry, keep their contents while no stream is open and go with DeleteFile or the
// manager. Byte n of a file is byte n mod 16,384 of buffer n div 16,384.
#pragma once

#include <memory>
#include <vector>

#include "noxfilemgr.h"

namespace nox {

class TNOXMemoryFile : public TNOXFile {
public:
  // Bytes per buffer.
  static constexpr int32_t BufferSize = 16384;

  using TNOXFile::TNOXFile;

  int64_t GetFileSize() override;
  // Sets the size; the buffers grow to hold it (never shrink for a non-zero size, all go for 0);
  // bytes past a new end are cleared, so a later growth reads zeros. Raises for a size below 0
  // or above the manager's maximum.
  void SetFileSize(int64_t Value) override;
  // Memory files have no times: 0.
  int64_t FileCreated() override { return 0; }
  int64_t FileModified() override { return 0; }
  // Empties the file, then counts a use.
  std::unique_ptr<TNOXFileStream> CreateNew() override;
  // Reads min(Count, size - position) bytes; 0 at a position outside the file.
  using TNOXFile::Read;
  int32_t Read(void* Buffer, int32_t Count) override;
  // Writes Count bytes at the position, extending the file; -1 before the start or past the
  // manager's maximum size.
  using TNOXFile::Write;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TNOXStreamOrigin Origin) override;

  int32_t NumBuffers() const { return int32_t(FBuffers.size()); }

private:
  // Makes the buffers hold Size bytes (frees them all for 0).
  void Reserve(int64_t Size);
  // Zero-fills the bytes from From to To (exclusive) that lie in the buffers. Bytes of the
  // buffers past the file's size are always zero.
  void ZeroRange(int64_t From, int64_t To);

  int64_t FFileSize = 0;
  int64_t FPosition = 0;
  std::vector<std::unique_ptr<uint8_t[]>> FBuffers;
};

class TNOXMemoryFileManager : public TNOXFileManager {
public:
  using TNOXFileManager::TNOXFileManager;
  std::unique_ptr<TNOXFile> CreateFileObject() override;
};

}  // namespace nox
