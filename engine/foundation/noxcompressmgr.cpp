// The compression manager on zlib: raw deflate and inflate (window bits 15, memory level 8,
// default strategy) inside a header and trailer that the manager writes and checks itself, so the
// header bytes of every level and the empty-input form are the engine's, not the library's.
#include "noxcompressmgr.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "noxerror.h"
#include "noxstream.h"
#include "noxstring.h"

namespace nox {
namespace {

constexpr uint8_t kCMF = 0x78;           // deflate with a 32 KB window
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;
constexpr uint8_t kFlagDictionary = 0x20;
constexpr uInt kChunk = 65536;
// The trailer of an empty input: Adler-32 of no bytes. No deflate stream can start with these
// bytes (a stored block whose length check fails), so they mark an empty stream unambiguously.
constexpr uint8_t kEmptyTrailer[4] = {0, 0, 0, 1};

uint8_t HeaderFlags(int32_t level) {
  const int flags = (level == 0 || level == 9) ? 3 : (level - 1) / 2;
  const int header = kCMF * 256 + flags * 64;
  return uint8_t(flags * 64 + (31 - header % 31) % 31);
}

void WriteBigEndian32(TNOXMemoryStream& stream, uint32_t value) {
  const uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
  stream.Write(bytes, 4);
}

// The reason of an inflate failure: zlib's own text with a capital, or one for its code.
String ZlibReason(int Code, const char* Msg) {
  if (Msg != nullptr && *Msg != 0) {
    String text = FromUtf8(Msg);
    text[0] = UpperCaseTable[text[0]];
    return text;
  }
  if (Code == Z_DATA_ERROR) return String(RsnDataError);
  if (Code == Z_MEM_ERROR) return String(RsnMemoryError);
  if (Code == Z_BUF_ERROR) return String(RsnBufferError);
  return String(RsnStreamError);
}

}  // namespace

// The deflate and inflate state and the output chunk, kept between calls.
struct TNOXCompressionManager::TWorkState {
  z_stream Deflater{};
  int32_t DeflaterLevel = -1;  // -1: not initialised
  z_stream Inflater{};
  bool InflaterReady = false;
  TBytes Chunk = TBytes(kChunk);

  ~TWorkState() {
    if (DeflaterLevel >= 0) deflateEnd(&Deflater);
    if (InflaterReady) inflateEnd(&Inflater);
  }
};

TNOXCompressionManager::TNOXCompressionManager() = default;

TNOXCompressionManager::~TNOXCompressionManager() = default;

void TNOXCompressionManager::RaiseCompressError(StringView Msg) {
  throw ENOXException(ErrCompress, FormatMsg(MsgCompress, {Msg}));
}

void TNOXCompressionManager::RaiseDecompressError(StringView Msg) {
  throw ENOXException(ErrUncompress, FormatMsg(MsgUncompress, {Msg}));
}

void TNOXCompressionManager::DoLog(StringView Msg) {
  if (OnLog) OnLog(Msg);
}

void TNOXCompressionManager::SetCompressionLevel(int32_t Value) {
  if (Value < 0 || Value > MaxCompressionLevel) RaiseCompressError(RsnInvalidCompressionLevel);
  FCompressionLevel = Value;
}

void TNOXCompressionManager::Compress(TNOXMemoryStream& InStream, TNOXMemoryStream& OutStream) {
  if (!FWork) FWork = std::make_unique<TWorkState>();
  TWorkState& work = *FWork;
  const uint8_t header[2] = {kCMF, HeaderFlags(FCompressionLevel)};
  OutStream.Write(header, 2);

  const int32_t count = std::max(InStream.Available(), 0);
  uLong adler = adler32(0, nullptr, 0);
  if (count > 0) {
    z_stream& z = work.Deflater;
    if (work.DeflaterLevel != FCompressionLevel) {
      if (work.DeflaterLevel >= 0) deflateEnd(&z);
      work.DeflaterLevel = -1;
      z = z_stream{};
      if (deflateInit2(&z, FCompressionLevel, Z_DEFLATED, -kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
        RaiseCompressError(RsnMemoryError);
      }
      work.DeflaterLevel = FCompressionLevel;
    } else {
      deflateReset(&z);
    }
    const uint8_t* input = InStream.Memory() + InStream.Position();
    adler = adler32(adler, input, uInt(count));
    z.next_in = const_cast<Bytef*>(input);
    z.avail_in = uInt(count);
    int rc;
    do {
      z.next_out = work.Chunk.data();
      z.avail_out = kChunk;
      rc = deflate(&z, Z_FINISH);
      if (rc == Z_STREAM_ERROR) RaiseCompressError(RsnStreamError);
      OutStream.Write(work.Chunk.data(), int32_t(kChunk - z.avail_out));
    } while (rc != Z_STREAM_END);
    InStream.Seek(count, orCurrent);
  }
  WriteBigEndian32(OutStream, uint32_t(adler));
}

void TNOXCompressionManager::ReadHeader(TNOXMemoryStream& InStream) {
  if (InStream.Available() < 2) RaiseDecompressError(RsnTruncatedData);
  const uint8_t cmf = InStream.ReadByte();
  const uint8_t flg = InStream.ReadByte();
  if ((cmf & 0x0F) != Z_DEFLATED) RaiseDecompressError(RsnUnknownCompressionMethod);
  if ((cmf >> 4) + 8 > kWindowBits) RaiseDecompressError(RsnInvalidWindowSize);
  if ((cmf * 256 + flg) % 31 != 0) RaiseDecompressError(RsnIncorrectHeaderCheck);
  if ((flg & kFlagDictionary) != 0) {
    if (InStream.Available() < 4) RaiseDecompressError(RsnTruncatedData);
    InStream.Seek(4, orCurrent);
    RaiseDecompressError(RsnMissingDictionary);
  }
}

void TNOXCompressionManager::Inflate(TNOXMemoryStream& InStream, TNOXMemoryStream& OutStream, int32_t MaxSize,
                                     uint32_t& Adler) {
  TWorkState& work = *FWork;
  z_stream& z = work.Inflater;
  if (!work.InflaterReady) {
    z = z_stream{};
    if (inflateInit2(&z, -kWindowBits) != Z_OK) RaiseDecompressError(RsnMemoryError);
    work.InflaterReady = true;
  } else {
    inflateReset(&z);
  }
  const int32_t start = InStream.Position();
  const int32_t available = InStream.Available();
  z.next_in = InStream.Memory() + start;
  z.avail_in = uInt(available);
  uLong adler = adler32(0, nullptr, 0);
  int rc;
  do {
    z.next_out = work.Chunk.data();
    z.avail_out = kChunk;
    rc = inflate(&z, Z_NO_FLUSH);
    const int32_t produced = int32_t(kChunk - z.avail_out);
    if (produced > 0) {
      const int64_t needed = int64_t(OutStream.Position()) + produced;
      if (needed > MaxSize) RaiseDecompressError(RsnOutputTooLarge);
      // The stream grows by half at a time, but never past the limit the output may reach.
      if (needed > OutStream.Capacity())
        OutStream.SetCapacity(
            int32_t(std::clamp<int64_t>(OutStream.Capacity() + OutStream.Capacity() / 2, needed, MaxSize)));
      adler = adler32(adler, work.Chunk.data(), uInt(produced));
      OutStream.Write(work.Chunk.data(), produced);
    }
    InStream.Seek(int64_t(start) + available - z.avail_in, orBeginning);
    if (rc == Z_BUF_ERROR) RaiseDecompressError(z.avail_in == 0 ? RsnTruncatedData : RsnBufferError);
    if (rc != Z_OK && rc != Z_STREAM_END) RaiseDecompressError(ZlibReason(rc, z.msg));
  } while (rc != Z_STREAM_END);
  Adler = uint32_t(adler);
}

void TNOXCompressionManager::Decompress(TNOXMemoryStream& InStream, TNOXMemoryStream& OutStream, int32_t MaxSize) {
  if (!FWork) FWork = std::make_unique<TWorkState>();
  ReadHeader(InStream);
  if (InStream.Available() < 4) RaiseDecompressError(RsnTruncatedData);
  uint32_t adler = 1;
  if (std::memcmp(InStream.Memory() + InStream.Position(), kEmptyTrailer, 4) != 0) Inflate(InStream, OutStream, MaxSize, adler);
  if (InStream.Available() < 4) RaiseDecompressError(RsnTruncatedData);
  uint8_t trailer[4];
  InStream.Read(trailer, 4);
  const uint32_t stored = (uint32_t(trailer[0]) << 24) | (uint32_t(trailer[1]) << 16) | (uint32_t(trailer[2]) << 8) | trailer[3];
  if (stored != adler) RaiseDecompressError(RsnIncorrectDataCheck);
}

}  // namespace nox
