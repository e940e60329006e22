// The compression manager: compresses and decompresses memory streams as zlib streams.
//
// Compressed layout (RFC 1950 framing around RFC 1951 data):
//   byte 0     CMF = 0x78 (deflate, 32 KB window)
//   byte 1     FLG: level flags in bits 6-7 ((level - 1) div 2 for levels 1-8, 3 for 0 and 9),
//              no preset dictionary, check bits making CMF * 256 + FLG a multiple of 31
//              (level 6: 78 9C, level 1: 78 01, levels 0 and 9: 78 DA)
//   ...        the deflate data, ending with a final block; absent for an empty input
//   4 bytes    Adler-32 of the uncompressed bytes, most significant first
// An empty input is the header and 00 00 00 01 alone. The stream carries no length of its own:
// callers that need one store it themselves.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>

#include "noxdefs.h"

namespace nox {

class TNOXMemoryStream;

// The highest compression level (0 stores, 1 is the fastest, 9 the smallest).
inline constexpr int32_t MaxCompressionLevel = 9;

// Receives the manager's diagnostic messages.
using TNOXCompressionLogEvent = std::function<void(StringView Msg)>;

// Owned by one session, remote session or server and used by one thread at a time. The deflate
// and inflate state is allocated at the first call and reused by every later one.
class TNOXCompressionManager {
public:
  // Level 6; no working state yet.
  TNOXCompressionManager();
  virtual ~TNOXCompressionManager();
  TNOXCompressionManager(const TNOXCompressionManager&) = delete;
  TNOXCompressionManager& operator=(const TNOXCompressionManager&) = delete;

  int32_t CompressionLevel() const { return FCompressionLevel; }
  // Sets the level of the next Compress; outside 0..9 raises 1200 and keeps the old level.
  void SetCompressionLevel(int32_t Value);

  // Compresses InStream from its Position to its end into one zlib stream written at OutStream's
  // Position; both positions end after the bytes they consumed or wrote.
  void Compress(TNOXMemoryStream& InStream, TNOXMemoryStream& OutStream);
  // Reads one zlib stream from InStream's Position and writes its bytes at OutStream's Position.
  // Malformed, corrupt or truncated input raises 1201 (OutStream keeps what was decoded first), and
  // so does output that would take OutStream's Position past MaxSize: nothing beyond it is written.
  void Decompress(TNOXMemoryStream& InStream, TNOXMemoryStream& OutStream, int32_t MaxSize = INT32_MAX);

  // Raises 1200 with Msg as the reason.
  [[noreturn]] virtual void RaiseCompressError(StringView Msg);
  // Raises 1201 with Msg as the reason.
  [[noreturn]] virtual void RaiseDecompressError(StringView Msg);
  // Passes Msg to OnLog when one is set.
  virtual void DoLog(StringView Msg);

  TNOXCompressionLogEvent OnLog;

private:
  struct TWorkState;

  void ReadHeader(TNOXMemoryStream& InStream);
  void Inflate(TNOXMemoryStream& InStream, TNOXMemoryStream& OutStream, int32_t MaxSize, uint32_t& Adler);

  int32_t FCompressionLevel = 6;
  std::unique_ptr<TWorkState> FWork;
};

}  // namespace nox
