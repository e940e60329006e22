// The engine's abstract stream (generic CRC and copy) and the memory stream encoder.
#include "noxstream.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "noxcommon.h"
#include "noxcrypt.h"
#include "noxenv.h"
#include "noxerror.h"
#include "noxstring.h"

namespace nox {
namespace {

// Stream-to-stream copies and stream CRCs move at most this many bytes per step.
constexpr int32_t kCopyChunk = 65536;

// Raised when a change of size or capacity is asked of a stream over foreign memory, which must
// not be reallocated or freed here.
[[noreturn]] void RaiseNotOwned() { throw Exception(String(MsgStreamNotOwnMemory)); }

[[noreturn]] void RaiseInvalid(StringView what, int64_t value) {
  throw Exception(FormatMsg(MsgStreamInvalidValue, {what, LargeIntToStr(value)}));
}

}  // namespace

// ---- CRC-32 ----------------------------------------------------------------------------------

namespace {

#if defined(__x86_64__)
// Enables these instructions for the marked functions alone, so the rest of the program still runs
// on processors without them. Code marked this way may run only after CanFoldCRC32 has returned
// true.
#define NOX_CLMUL __attribute__((target("pclmul,sse4.1")))

NOX_CLMUL inline __m128i Load(const uint8_t* At) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(At)); }

// Lane times x^k folded onto Next: Lane's low half times K's low half, its high half times K's high.
NOX_CLMUL inline __m128i Fold(__m128i Lane, __m128i K, __m128i Next) {
  // Selector 0x00 multiplies the two low halves and 0x11 the two high halves. The XOR is addition
  // without carries, which merges both products into the data the lane has moved onto.
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(Lane, K, 0x00), _mm_clmulepi64_si128(Lane, K, 0x11)), Next);
}

// The CRC register after the bytes [p, p + Count), Count a multiple of 16 and at least 64, by
// carry-less multiplication: four 128-bit lanes fold forward 64 bytes a step, fold into one, and
// a Barrett reduction takes the 32-bit remainder. The constants are powers of x modulo the
// reflected polynomial 0xEDB88320 (x^(4*128+32), x^(4*128-32), x^(128+32), x^(128-32), x^64) and
// the polynomial with its Barrett quotient: the same register as the table-driven form.
NOX_CLMUL uint32_t FoldCRC32(uint32_t Crc, const uint8_t* p, size_t Count) {
  const __m128i Fold4 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i Fold1 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i To32 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i Barrett = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i Low32 = _mm_setr_epi32(-1, 0, -1, 0);
  // The incoming register is XORed into the first four data bytes, so a CRC begun by an earlier
  // call continues here as if the bytes had been contiguous.
  __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(int32_t(Crc)));
  __m128i x2 = Load(p + 16);
  __m128i x3 = Load(p + 32);
  __m128i x4 = Load(p + 48);
  p += 64;
  Count -= 64;
  // Each lane moves on by 64 bytes, so the four stay independent of one another. With Count 96 the
  // first load leaves 32 bytes, this loop is skipped, and the 16-byte loop below runs twice.
  for (; Count >= 64; p += 64, Count -= 64) {
    x1 = Fold(x1, Fold4, Load(p));
    x2 = Fold(x2, Fold4, Load(p + 16));
    x3 = Fold(x3, Fold4, Load(p + 32));
    x4 = Fold(x4, Fold4, Load(p + 48));
  }
  // Lane order matters: x1 holds the earliest bytes, so it is folded 16 bytes forward onto x2,
  // that result onto x3, then onto x4.
  x1 = Fold(Fold(Fold(x1, Fold1, x2), Fold1, x3), Fold1, x4);
  for (; Count >= 16; p += 16, Count -= 16) x1 = Fold(x1, Fold1, Load(p));
  // 128 bits to 64, then to 32 bits followed by 32 zero bits.
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, Fold1, 0x10));
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, Low32), To32, 0x00), _mm_srli_si128(x1, 4));
  // Barrett reduction to the 32-bit remainder.
  __m128i Quotient = _mm_clmulepi64_si128(_mm_and_si128(x1, Low32), Barrett, 0x10);
  Quotient = _mm_clmulepi64_si128(_mm_and_si128(Quotient, Low32), Barrett, 0x00);
  // The remainder lies in the second 32-bit element, because the reduction leaves the lowest
  // element as the part to discard.
  return uint32_t(_mm_extract_epi32(_mm_xor_si128(x1, Quotient), 1));
}

// Whether the processor multiplies without carries (FoldCRC32 may run).
bool CanFoldCRC32() {
  // A function-local static asks the processor once, and its initialisation is thread-safe.
  static const bool Can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return Can;
}
#undef NOX_CLMUL

// Below this many bytes the table-driven form is as fast as the folding.
constexpr size_t kFoldMinimum = 64;
#endif

}  // namespace

// Splits the range between the two forms, which keep the same register, so the second continues
// where the first stopped. For 100 bytes the folding takes 96 and the table-driven form the last
// 4; below 64 bytes the table-driven form does everything.
uint32_t UpdateCRC32(uint32_t Crc, const void* Data, size_t Count) {
  const Bytef* p = static_cast<const Bytef*>(Data);
#if defined(__x86_64__)
  if (Count >= kFoldMinimum && CanFoldCRC32()) {
    // Clears the low four bits, giving the multiple of 16 that FoldCRC32 requires; the minimum
    // tested above guarantees its 64 bytes.
    const size_t Folded = Count & ~size_t(15);
    Crc = FoldCRC32(Crc, p, Folded);
    p += Folded;
    Count -= Folded;
  }
#endif
  return UpdateCRC32Portable(Crc, p, Count);
}

uint32_t UpdateCRC32Portable(uint32_t Crc, const void* Data, size_t Count) {
  const Bytef* p = static_cast<const Bytef*>(Data);
  // zlib's crc32 inverts on entry and exit; the engine keeps the register uninverted.
  uLong common = ~Crc;
  // An empty range never reaches zlib, whose crc32 answers a null buffer with its start value
  // instead of the running one. The two inversions then cancel out and Crc comes back unchanged.
  while (Count > 0) {
    // zlib takes the length as a uInt, narrower than size_t on 64-bit platforms, so large ranges
    // go in steps of at most 1 GiB.
    const uInt step = uInt(std::min<size_t>(Count, 1u << 30));
    common = crc32(common, p, step);
    p += step;
    Count -= step;
  }
  return ~uint32_t(common);
}

// ---- TNOXStream ------------------------------------------------------------------------------

uint32_t TNOXStream::CalculateCRC32(int32_t Count) {
  const int64_t saved = GetPosition();
  const int64_t total = Count > 0 ? Count : GetSize();
  uint32_t crc = kCRC32Initial;
  TBytes chunk(kCopyChunk);
  try {
    Seek(0, orBeginning);
    int64_t done = 0;
    while (done < total) {
      const int32_t got = Read(chunk, 0, int32_t(std::min<int64_t>(kCopyChunk, total - done)));
      if (got <= 0) break;
      crc = UpdateCRC32(crc, chunk.data(), size_t(got));
      done += got;
    }
  } catch (...) {
    // The position is put back on the failing path as well, before the exception goes on to the
    // caller.
    Seek(saved, orBeginning);
    throw;
  }
  Seek(saved, orBeginning);
  return crc;
}

int32_t TNOXStream::ReadInteger(int32_t& Value) {
  uint32_t raw = 0;
  const int32_t count = ReadLongWord(raw);
  // The cast keeps the bit pattern, so FF FF FF FF reads as -1.
  Value = int32_t(raw);
  return count;
}

int32_t TNOXStream::ReadLongWord(uint32_t& Value) {
  uint8_t bytes[4];
  const int32_t count = Read(bytes, 4);
  // Assembled by shifts, so the result does not depend on the host's byte order: 78 56 34 12 gives
  // 0x12345678. After a short read Value is 0, and only the returned count tells that apart from a
  // stored zero.
  Value = count == 4 ? uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) |
                           (uint32_t(bytes[3]) << 24)
                     : 0;
  return count;
}

int32_t TNOXStream::WriteInteger(int32_t Value) { return WriteLongWord(uint32_t(Value)); }

int32_t TNOXStream::WriteLongWord(uint32_t Value) {
  const uint8_t bytes[4] = {uint8_t(Value), uint8_t(Value >> 8), uint8_t(Value >> 16), uint8_t(Value >> 24)};
  return Write(bytes, 4);
}

// Copies through one buffer no larger than the request: 150,000 bytes move as 65,536, 65,536 and
// 18,928. A negative Count copies nothing, and a source that ends early ends the loop.
int64_t TNOXStream::CopyFrom(TNOXStream& Stream, int64_t Count) {
  if (Count == 0) {
    Stream.Seek(0, orBeginning);
    Count = Stream.GetSize();
  }
  TBytes chunk(size_t(std::clamp<int64_t>(Count, 0, kCopyChunk)));
  int64_t copied = 0;
  int64_t written = 0;
  while (copied < Count) {
    const int32_t got = Stream.Read(chunk, 0, int32_t(std::min<int64_t>(int64_t(chunk.size()), Count - copied)));
    if (got <= 0) break;
    copied += got;
    written += Write(chunk, 0, got);
  }
  return written;
}

// ---- TNOXMemoryStream: memory and positions --------------------------------------------------

TNOXMemoryStream::TNOXMemoryStream(int32_t CharacterSetToUse) : FCharacterSet(CharacterSetToUse) {}

TNOXMemoryStream::~TNOXMemoryStream() {
  // Memory taken over by SetMemory belongs to the caller and is left alone.
  if (FOwnsMemory) std::free(FMemory);
}

// Guards the block operations that must stay within Size. The sum is formed in 64 bits, so two
// large 32-bit arguments cannot wrap. With Size 10, offset 10 and count 0 pass, while offset 11
// fails even for count 0; a Position beyond the end is therefore refused.
void TNOXMemoryStream::CheckRange(int64_t Offset, int64_t Count) const {
  if (Offset < 0 || Count < 0 || Offset + Count > FSize) {
    throw Exception(FormatMsg(MsgStreamRange, {LargeIntToStr(Offset), LargeIntToStr(Count), IntegerToStr(FSize)}));
  }
}

void TNOXMemoryStream::SetBlockSize(int32_t Value) {
  // Zero would make the remainder taken in EnsureSize a division by zero. A new step takes effect
  // at the next capacity change; the present buffer stays as it is.
  if (Value <= 0) RaiseInvalid(u"block size", Value);
  FBlockSize = Value;
}

void TNOXMemoryStream::Reallocate(int32_t NewCapacity) {
  void* grown = std::realloc(FMemory, size_t(NewCapacity));
  // FMemory is not yet overwritten here, so after a failure the old buffer is still valid and
  // still owned.
  if (grown == nullptr) throw std::bad_alloc();
  FMemory = static_cast<uint8_t*>(grown);
  // realloc leaves the added bytes undefined; this clears them and nothing below the old capacity.
  if (NewCapacity > FCapacity) std::memset(FMemory + FCapacity, 0, size_t(NewCapacity - FCapacity));
  FCapacity = NewCapacity;
}

void TNOXMemoryStream::SetCapacity(int32_t Value) {
  if (!FOwnsMemory) RaiseNotOwned();
  // With BlockSize 8 a Value of 13 becomes 16. The rounding is done in 64 bits because a Value
  // near 2 GB can round past the 32-bit limit.
  const int64_t rounded = Value <= 0 ? Value : RoundUpToMultiple<int64_t>(Value, FBlockSize);
  if (rounded > INT32_MAX) RaiseInvalid(u"capacity", Value);
  const int32_t newCap = int32_t(rounded);
  if (newCap <= 0) {
    // Size must fall to 0 together with the buffer, or later reads would copy from a null pointer.
    std::free(FMemory);
    FMemory = nullptr;
    FCapacity = std::max(Value, 0);
    FSize = std::max(Value, 0);
  } else if (newCap > FCapacity) {
    Reallocate(newCap);
  } else if (newCap < FCapacity && FShrinkAllowed) {
    Reallocate(newCap);
    // Size is cut to the Value asked for, not to the rounded capacity. Growing leaves Size alone;
    // SetSize and EnsureSize set it afterwards.
    if (Value < FSize) FSize = Value;
  }
}

void TNOXMemoryStream::SetSize(int64_t Value) {
  if (Value < 0 || Value > INT32_MAX) RaiseInvalid(u"size", Value);
  // Setting the size it already has is allowed on foreign memory too, and leaves the capacity
  // untouched.
  if (Value != FSize) {
    if (!FOwnsMemory) RaiseNotOwned();
    SetCapacity(int32_t(Value));
    // Set here because SetCapacity leaves Size alone when it grows, and also when it declines to
    // shrink.
    FSize = int32_t(Value);
  }
  // Runs even when the size did not change, so a Position that Seek left beyond the end is pulled
  // back as well.
  if (FPosition > FSize) FPosition = FSize;
}

// Unlike Seek, this never raises and never leaves Position beyond the end: with Size 100 a Value
// of 150 gives 100, and -5 gives 0.
void TNOXMemoryStream::SetPosition(int64_t Value) { FPosition = int32_t(std::clamp<int64_t>(Value, 0, FSize)); }

int64_t TNOXMemoryStream::Seek(int64_t Offset, TNOXStreamOrigin Origin) {
  int64_t target = FPosition;
  switch (Origin) {
    case orBeginning: target = Offset; break;
    case orCurrent: target = int64_t(FPosition) + Offset; break;
    case orEnd: target = int64_t(FSize) + Offset; break;
  }
  // With Size 100, orEnd and -10 give 90, and orEnd and 10 give 110, which is accepted although it
  // lies beyond the data. Size changes only when something is written there.
  if (target < 0 || target > INT32_MAX) RaiseInvalid(u"position", target);
  FPosition = int32_t(target);
  return FPosition;
}

// The caller keeps ownership and must keep the memory alive for as long as the stream uses it.
// Arguments are checked before the old buffer is freed, so a refused call leaves the stream
// unchanged. A null pointer is accepted with Length 0.
void TNOXMemoryStream::SetMemory(uint8_t* Value, int32_t Length) {
  if (Length < 0 || (Value == nullptr && Length > 0)) RaiseInvalid(u"memory length", Length);
  if (FOwnsMemory) std::free(FMemory);
  FOwnsMemory = false;
  FMemory = Value;
  FCapacity = Length;
  FSize = Length;
  FPosition = std::min(FPosition, FSize);
}

void TNOXMemoryStream::OwnMemory() {
  if (FOwnsMemory) return;
  uint8_t* Own = nullptr;
  if (FSize > 0) {
    Own = static_cast<uint8_t*>(std::malloc(size_t(FSize)));
    // The members are switched only after the copy has succeeded, so a failed allocation leaves
    // the stream on the foreign memory.
    if (Own == nullptr) throw std::bad_alloc();
    std::memcpy(Own, FMemory, size_t(FSize));
  }
  FMemory = Own;
  // The new buffer is exactly Size bytes, not rounded to BlockSize; the next growth applies the
  // rounding.
  FCapacity = FSize;
  FOwnsMemory = true;
}

// Stays within the present Size and never grows the stream.
void TNOXMemoryStream::Clear(int32_t Count) {
  if (Count == 0) Count = std::max(Available(), 0);
  CheckRange(FPosition, Count);
  if (FMemory != nullptr) std::memset(FMemory + FPosition, 0, size_t(Count));
  FPosition += Count;
}

// Called before each write that may pass the end. It may move the buffer, so a pointer into
// FMemory must be taken after it, not before.
void TNOXMemoryStream::EnsureSize(int32_t Count) {
  const int64_t end = int64_t(FPosition) + Count;
  if (end > INT32_MAX) RaiseInvalid(u"size", end);
  if (end <= FSize) return;
  // A write past the capacity takes half as much again as the stream holds: a stream filled by
  // many writes is reallocated a logarithmic number of times, not once every BlockSize bytes.
  if (end > FCapacity && FOwnsMemory) {
    // The largest multiple of BlockSize that fits, 2,147,483,640 for BlockSize 8. Without this cap
    // the speculative half could round past the limit and raise although the write itself would
    // fit.
    const int64_t largest = int64_t(INT32_MAX) - INT32_MAX % FBlockSize;
    const int64_t grown = std::min<int64_t>(int64_t(FCapacity) + FCapacity / 2, largest);
    // With a full capacity of 64, a write of 4 bytes needs 68, but 96 are taken. SetSize then sets
    // Size to 68 and, with ShrinkAllowed off, keeps the 96.
    SetCapacity(int32_t(std::max(end, grown)));
  }
  SetSize(end);
}

// ---- TNOXMemoryStream: block transfer --------------------------------------------------------

int32_t TNOXMemoryStream::Read(TBytes& Buffer, int32_t Offset, int32_t Count) {
  // Available is negative when Position lies beyond the end, which ends in a return of 0 here.
  const int32_t count = std::min(Count, Available());
  if (count <= 0) return 0;
  // Checked against the clamped count: a request for 100 bytes with 10 left needs room for only 10
  // in Buffer.
  if (Offset < 0 || size_t(Offset) + size_t(count) > Buffer.size()) RaiseInvalid(u"buffer offset", Offset);
  std::memcpy(Buffer.data() + Offset, FMemory + FPosition, size_t(count));
  FPosition += count;
  return count;
}

int32_t TNOXMemoryStream::Read(void* Buffer, int32_t Count) {
  const int32_t count = std::min(Count, Available());
  if (count <= 0) return 0;
  std::memcpy(Buffer, FMemory + FPosition, size_t(count));
  FPosition += count;
  return count;
}

int32_t TNOXMemoryStream::Write(const TBytes& Buffer, int32_t Offset, int32_t Count) {
  if (Count <= 0) return 0;
  // The source must really hold all Count bytes; unlike a read, a write is not shortened.
  if (Offset < 0 || size_t(Offset) + size_t(Count) > Buffer.size()) RaiseInvalid(u"buffer offset", Offset);
  return Write(Buffer.data() + Offset, Count);
}

int32_t TNOXMemoryStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  WriteFixed(Buffer, Count);
  return Count;
}

void TNOXMemoryStream::WriteFixed(const void* Data, int32_t Count) {
  EnsureSize(Count);
  std::memcpy(FMemory + FPosition, Data, size_t(Count));
  FPosition += Count;
}

void TNOXMemoryStream::MoveTo(TNOXMemoryStream& Destination, int32_t Count) {
  if (Count == 0) Count = std::max(Available(), 0);
  CheckRange(FPosition, Count);
  if (Count == 0) return;
  // The limit is the destination's Capacity, not its Size, and its Size is not raised. The caller
  // must have made the room and must set the size itself.
  if (int64_t(Destination.FPosition) + Count > Destination.FCapacity) {
    RaiseInvalid(u"destination position", Destination.FPosition);
  }
  std::memmove(Destination.FMemory + Destination.FPosition, FMemory + FPosition, size_t(Count));
}

void TNOXMemoryStream::InsertSpace(int32_t Count, int32_t UsedSize) {
  if (Count <= 0) return;
  // UsedSize is the caller's own end of data and may differ from Size. With Position 4, UsedSize
  // 10 and Count 3, bytes 4 to 9 move to 7 to 12, so the capacity must be at least 13.
  if (UsedSize < FPosition || int64_t(UsedSize) + Count > FCapacity) RaiseInvalid(u"used size", UsedSize);
  std::memmove(FMemory + FPosition + Count, FMemory + FPosition, size_t(UsedSize - FPosition));
}

void TNOXMemoryStream::MoveSpace(int32_t Count, int32_t MovePos) {
  if (Count <= 0) return;
  if (int64_t(FPosition) + Count > FCapacity) RaiseInvalid(u"count", Count);
  if (MovePos < 0 || int64_t(MovePos) + Count > FCapacity) RaiseInvalid(u"move position", MovePos);
  // Both ranges are measured against Capacity, so bytes between Size and Capacity may take part.
  // Position and Size stay as they are.
  std::memmove(FMemory + MovePos, FMemory + FPosition, size_t(Count));
}

void TNOXMemoryStream::DeleteSpace(int32_t Count, int32_t UsedSize) {
  if (Count <= 0) return;
  if (int64_t(FPosition) + Count > UsedSize || UsedSize > FCapacity) RaiseInvalid(u"used size", UsedSize);
  // With Position 4, Count 3 and UsedSize 10, bytes 7 to 9 move to 4 to 6, then 7 to 9 are
  // cleared. Size is not reduced.
  std::memmove(FMemory + FPosition, FMemory + FPosition + Count, size_t(UsedSize - FPosition - Count));
  std::memset(FMemory + UsedSize - Count, 0, size_t(Count));
}

int32_t TNOXMemoryStream::CopyToStream(TNOXStream& Stream, int32_t Count) {
  if (Count == 0) Count = std::max(Available(), 0);
  CheckRange(FPosition, Count);
  if (Count == 0) return 0;
  const int32_t written = Stream.Write(FMemory + FPosition, Count);
  // A stream reports failure with a negative count, which must not move Position backwards.
  if (written > 0) FPosition += written;
  return written;
}

int32_t TNOXMemoryStream::SaveToStream(TNOXStream& Stream, int32_t Count) {
  if (Count == 0) Count = FSize;
  CheckRange(0, Count);
  if (Count == 0) return 0;
  return Stream.Write(FMemory, Count);
}

int32_t TNOXMemoryStream::CopyFromStream(TNOXStream& Stream, int32_t Count) {
  if (Count == 0) {
    const int64_t remaining = Stream.GetSize() - Stream.GetPosition();
    // With 500 bytes left in Stream and 200 available here, 200 are read. The upper bound is kept
    // from going negative, as clamp requires ordered limits.
    Count = int32_t(std::clamp<int64_t>(remaining, 0, std::max(Available(), 0)));
  }
  CheckRange(FPosition, Count);
  if (Count == 0) return 0;
  const int32_t got = Stream.Read(FMemory + FPosition, Count);
  if (got > 0) FPosition += got;
  return got;
}

int32_t TNOXMemoryStream::LoadFromStream(TNOXStream& Stream, int32_t Count) {
  if (Count == 0) {
    Stream.Seek(0, orBeginning);
    const int64_t size = Stream.GetSize();
    if (size > INT32_MAX) RaiseInvalid(u"size", size);
    Count = int32_t(size);
  }
  if (Count < 0) RaiseInvalid(u"count", Count);
  // Size only grows here: loading 10 bytes into a stream of 50 leaves Size 50 and the last 40
  // bytes as they were. A non-zero Count reads from Stream's current position, without rewinding
  // it.
  if (FSize < Count) SetSize(Count);
  if (Count == 0) return 0;
  return Stream.Read(FMemory, Count);
}

// ---- TNOXMemoryStream: numbers ---------------------------------------------------------------

void TNOXMemoryStream::WriteDouble(double Value) {
  uint64_t bits;
  // Copying the bit pattern keeps every value exact, NaN payloads included, and WriteLE then fixes
  // the byte order.
  std::memcpy(&bits, &Value, 8);
  WriteLE<8>(bits);
}

double TNOXMemoryStream::ReadDouble() {
  // Too few bytes give zero bits, which is 0.0, and Position stays put.
  const uint64_t bits = ReadLE<8>();
  double value;
  std::memcpy(&value, &bits, 8);
  return value;
}

// ---- TNOXMemoryStream: byte arrays and strings -----------------------------------------------

void TNOXMemoryStream::WritePrefix(int32_t Count, bool WordSized) {
  if (WordSized) {
    // Raises before anything is written, so an overlong value leaves no stray prefix behind.
    if (Count > 0xFFFF) RaiseInvalid(u"word-sized length", Count);
    WriteLE<2>(uint16_t(Count));
  } else {
    WriteLE<4>(uint32_t(Count));
  }
}

int32_t TNOXMemoryStream::ReadPrefix(bool WordSized) {
  // A four-byte prefix with its top bit set comes back negative; the readers clamp it to 0 and set
  // FReadPastEnd.
  return WordSized ? int32_t(ReadLE<2>()) : int32_t(ReadLE<4>());
}

void TNOXMemoryStream::WriteBytes(const TBytes& Value, int32_t Count, bool WordSized) {
  if (Count == 0) Count = int32_t(Value.size());
  if (Count < 0 || size_t(Count) > Value.size()) RaiseInvalid(u"count", Count);
  WritePrefix(Count, WordSized);
  if (Count > 0) WriteFixed(Value.data(), Count);
}

void TNOXMemoryStream::ReadBytes(TBytes& Value, bool WordSized) {
  const int32_t prefix = ReadPrefix(WordSized);
  // Clamped before the resize, so a damaged prefix cannot cause an allocation larger than the
  // stream itself. A prefix of 100 with 30 bytes left yields 30 bytes and sets the flag.
  const int32_t count = std::clamp(prefix, 0, std::max(Available(), 0));
  if (count != prefix) FReadPastEnd = true;
  Value.resize(size_t(count));
  if (count > 0) std::memcpy(Value.data(), FMemory + FPosition, size_t(count));
  FPosition += count;
}

void TNOXMemoryStream::WriteFixedBytes(const TBytes& Value, int32_t Count) {
  if (Count <= 0) return;
  EnsureSize(Count);
  // With Count 8 and a Value of 5 bytes, 5 are copied and 3 zeros follow.
  const int32_t copied = std::min(Count, int32_t(std::min<size_t>(Value.size(), INT32_MAX)));
  if (copied > 0) std::memcpy(FMemory + FPosition, Value.data(), size_t(copied));
  std::memset(FMemory + FPosition + copied, 0, size_t(Count - copied));
  FPosition += Count;
}

void TNOXMemoryStream::ReadFixedBytes(TBytes& Value, int32_t Count) {
  const int32_t count = std::clamp(Count, 0, std::max(Available(), 0));
  Value.resize(size_t(count));
  if (count > 0) std::memcpy(Value.data(), FMemory + FPosition, size_t(count));
  FPosition += count;
}

void TNOXMemoryStream::WriteUTF16(StringView Value) {
  // Doubled in 64 bits, because the byte count can pass the 32-bit limit while the character count
  // does not.
  const int64_t bytes = int64_t(Value.size()) * 2;
  if (bytes > INT32_MAX) RaiseInvalid(u"count", int64_t(Value.size()));
  if (bytes == 0) return;
  EnsureSize(int32_t(bytes));
  uint8_t* p = FMemory + FPosition;
  for (Char c : Value) {
    *p++ = uint8_t(c);
    *p++ = uint8_t(c >> 8);
  }
  FPosition += int32_t(bytes);
}

void TNOXMemoryStream::ReadUTF16(String& Value, int32_t Chars) {
  // Whole code units only: with 5 bytes left at most 2 characters are read, and the odd byte stays
  // unread.
  const int32_t count = std::clamp(Chars, 0, std::max(Available(), 0) / 2);
  if (count != Chars) FReadPastEnd = true;
  Value.resize(size_t(count));
  if (count == 0) return;
  const uint8_t* p = FMemory + FPosition;
  for (int32_t i = 0; i < count; ++i) Value[size_t(i)] = Char(p[2 * i] | (p[2 * i + 1] << 8));
  FPosition += count * 2;
}

void TNOXMemoryStream::ReadRaw(std::string& Value, int32_t Bytes) {
  const int32_t count = std::clamp(Bytes, 0, std::max(Available(), 0));
  if (count != Bytes) FReadPastEnd = true;
  Value.resize(size_t(count));
  if (count > 0) std::memcpy(Value.data(), FMemory + FPosition, size_t(count));
  FPosition += count;
}

namespace {

// Count 0 means Length; otherwise Count must lie within Length.
int32_t CheckedCount(int32_t Count, size_t Length) {
  if (Length > INT32_MAX) RaiseInvalid(u"length", int64_t(Length));
  if (Count == 0) return int32_t(Length);
  if (Count < 0 || size_t(Count) > Length) RaiseInvalid(u"count", Count);
  return Count;
}

}  // namespace

// An ANSI stream hands over to WriteAnsiString, and a Unicode stream is handed back the other way.
// Each method encodes for exactly the character set that the other forwards, so at most one
// hand-over happens. Count is applied after the conversion and so measures the stored form.
void TNOXMemoryStream::WriteUnicodeString(StringView Value, int32_t Count, bool WordSized, int32_t CodePage) {
  if (FCharacterSet == csAnsi) {
    const std::string bytes = UnicodeToAnsiText(Value, CodePage);
    WriteAnsiString(bytes, Count, WordSized, CodePage);
    return;
  }
  Count = CheckedCount(Count, Value.size());
  WritePrefix(Count, WordSized);
  WriteUTF16(Value.substr(0, size_t(Count)));
}

void TNOXMemoryStream::WriteAnsiString(std::string_view Value, int32_t Count, bool WordSized, int32_t CodePage) {
  if (FCharacterSet != csAnsi) {
    WriteUnicodeString(AnsiToUnicodeText(Value, CodePage), Count, WordSized, CodePage);
    return;
  }
  // Count is validated before the prefix goes out, so a refused call writes nothing.
  Count = CheckedCount(Count, Value.size());
  WritePrefix(Count, WordSized);
  if (Count > 0) WriteFixed(Value.data(), Count);
}

// Count is in the units of the stored form: bytes in an ANSI stream, UTF-16 code units in a
// Unicode stream.
String TNOXMemoryStream::ReadUnicodeChars(int32_t Count, int32_t CodePage) {
  if (FCharacterSet == csAnsi) {
    std::string bytes;
    ReadRaw(bytes, Count);
    return AnsiToUnicodeText(bytes, CodePage);
  }
  String value;
  ReadUTF16(value, Count);
  return value;
}

std::string TNOXMemoryStream::ReadAnsiChars(int32_t Count, int32_t CodePage) {
  if (FCharacterSet == csAnsi) {
    std::string value;
    ReadRaw(value, Count);
    return value;
  }
  String text;
  ReadUTF16(text, Count);
  return UnicodeToAnsiText(text, CodePage);
}

String TNOXMemoryStream::ReadUnicodeString(bool WordSized, int32_t CodePage) {
  // A prefix that cannot be read counts as 0, so the result is an empty text and Position does not
  // move.
  const int32_t count = ReadPrefix(WordSized);
  return ReadUnicodeChars(count, CodePage);
}

std::string TNOXMemoryStream::ReadAnsiString(bool WordSized, int32_t CodePage) {
  const int32_t count = ReadPrefix(WordSized);
  return ReadAnsiChars(count, CodePage);
}

void TNOXMemoryStream::WriteFixedUnicodeString(StringView Value, int32_t Count, int32_t CodePage) {
  if (Count <= 0) return;
  if (FCharacterSet == csAnsi) {
    WriteFixedAnsiString(UnicodeToAnsiText(Value, CodePage), Count, CodePage);
    return;
  }
  const size_t used = std::min(size_t(Count), Value.size());
  WriteUTF16(Value.substr(0, used));
  // When the text fills the whole width this string is empty and WriteUTF16 writes nothing.
  WriteUTF16(String(size_t(Count) - used, u' '));
}

void TNOXMemoryStream::WriteFixedAnsiString(std::string_view Value, int32_t Count, int32_t CodePage) {
  if (Count <= 0) return;
  if (FCharacterSet != csAnsi) {
    WriteFixedUnicodeString(AnsiToUnicodeText(Value, CodePage), Count, CodePage);
    return;
  }
  EnsureSize(Count);
  const size_t used = std::min(size_t(Count), Value.size());
  if (used > 0) std::memcpy(FMemory + FPosition, Value.data(), used);
  // With Count 8 and "abc", five blanks follow. The padding must overwrite the whole rest, as the
  // buffer may hold older bytes there.
  std::memset(FMemory + FPosition + used, ' ', size_t(Count) - used);
  FPosition += Count;
}

String TNOXMemoryStream::ReadFixedUnicodeString(int32_t Count, int32_t CodePage) {
  return ReadUnicodeChars(Count, CodePage);
}

std::string TNOXMemoryStream::ReadFixedAnsiString(int32_t Count, int32_t CodePage) {
  return ReadAnsiChars(Count, CodePage);
}

// ---- TNOXMemoryStream: encryption and CRC ----------------------------------------------------

void TNOXMemoryStream::InitEncryption(const TNOXDigest& PasswordDigest) {
  // An existing cipher object is kept and keyed anew.
  if (!FBlowfish) FBlowfish = std::make_unique<TNOXBlowfish>();
  FBlowfish->Init(PasswordDigest.AsBytes(), 16);
}

void TNOXMemoryStream::CipherBlocks(int32_t Count, bool Decipher) {
  if (Count == 0) Count = std::max(Available(), 0);
  // A Count of 13 makes one block and leaves 5 bytes alone. The range check covers the whole
  // blocks only, since the tail is never touched.
  const int32_t blocks = Count / 8;
  CheckRange(FPosition, int64_t(blocks) * 8);
  if (blocks == 0) return;
  if (!FBlowfish) FBlowfish = std::make_unique<TNOXBlowfish>();
  // The destructor resets the chain however the loop ends, even by an exception, so the next call
  // does not continue from this one's last block.
  struct ChainReset {
    TNOXBlowfish* Cipher;
    ~ChainReset() { Cipher->Reset(); }
  } reset{FBlowfish.get()};
  for (int32_t i = 0; i < blocks; ++i) {
    if (Decipher) {
      FBlowfish->Decrypt(FMemory, FPosition);
    } else {
      FBlowfish->Encrypt(FMemory, FPosition);
    }
    FPosition += 8;
  }
}

void TNOXMemoryStream::Encrypt(int32_t Count) { CipherBlocks(Count, false); }

void TNOXMemoryStream::Decrypt(int32_t Count) { CipherBlocks(Count, true); }

// Reads the buffer directly instead of in chunks, so Position need not be saved. An empty stream
// gives kCRC32Initial; a Count beyond Size raises, where the base method would stop at the end.
uint32_t TNOXMemoryStream::CalculateCRC32(int32_t Count) {
  if (Count == 0) Count = FSize;
  CheckRange(0, Count);
  return UpdateCRC32(kCRC32Initial, FMemory, size_t(Count));
}

}  // namespace nox
