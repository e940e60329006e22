// The engine's abstract stream and its in-memory implementation, the byte-level encoder of rows,
// pages, configuration and catalog files, backups and every client/server message.
//
// Memory stream layout of the primitives (all little-endian):
//   Byte, Boolean          1 byte (Boolean: 1 = True, any non-zero byte reads as True)
//   SmallInt, Word         2 bytes, signed / unsigned
//   Integer, LongWord      4 bytes, signed / unsigned
//   LargeInt, Currency     8 bytes signed (Currency: the count of ten-thousandths)
//   Double                 8 bytes IEEE 754
//   Bytes                  prefix (4 bytes signed, or 2 bytes unsigned when word-sized), then the bytes
//   String                 the same prefix counting characters, then UTF-16LE code units in a Unicode
//                          stream or code-page bytes in an ANSI stream
//   FixedString, FixedBytes exactly Count characters / bytes, padded with blanks / zero bytes
// A read of a fixed-size primitive that finds too few bytes returns 0 and leaves Position alone;
// prefixed and fixed-width reads take what is there (never more than Available).
//
// Positions and sizes are 32-bit: one memory stream holds less than 2 GB. Every position, count
// and offset handed in is checked against the buffer: a range outside it raises, never touches
// memory outside the buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "noxdefs.h"

namespace nox {

class TNOXBlowfish;
class TNOXDigest;

// Origin of a seek.
enum TNOXStreamOrigin : int32_t { orBeginning = 0, orCurrent = 1, orEnd = 2 };

// How an engine stores text: code-page bytes (ANSI) or UTF-16 (Unicode).
enum TNOXCharacterSet : int32_t { csAnsi = 0, csUnicode = 1 };

// The engine's CRC-32 register before any byte: all ones.
constexpr uint32_t kCRC32Initial = 0xFFFFFFFFu;
// Continues the engine's CRC-32 (reflected IEEE 802.3, no final inversion) over Count bytes.
uint32_t UpdateCRC32(uint32_t Crc, const void* Data, size_t Count);
// The same register by the table-driven form alone, whatever the processor: UpdateCRC32's path
// where carry-less multiplication is missing (and for its last bytes); tests compare the two.
uint32_t UpdateCRC32Portable(uint32_t Crc, const void* Data, size_t Count);
// The engine's CRC-32 of Count bytes: the complement of the common CRC-32.
inline uint32_t CalculateCRC32(const void* Data, size_t Count) { return UpdateCRC32(kCRC32Initial, Data, Count); }

// The engine's abstract stream: every file, buffer and message is read and written through it.
class TNOXStream {
public:
  virtual ~TNOXStream() = default;

  virtual int64_t GetPosition() const = 0;
  virtual void SetPosition(int64_t Value) = 0;
  virtual int64_t GetSize() const = 0;
  virtual void SetSize(int64_t Value) = 0;
  // CRC-32 of the first Count bytes (0 = all), read in 64 KB chunks; Position is restored.
  virtual uint32_t CalculateCRC32(int32_t Count);
  // Moves the position relative to Origin; returns the new position.
  virtual int64_t Seek(int64_t Offset, TNOXStreamOrigin Origin) = 0;
  // Reads up to Count bytes into Buffer at Offset; returns the count read (negative on failure).
  virtual int32_t Read(TBytes& Buffer, int32_t Offset, int32_t Count) = 0;
  virtual int32_t Read(void* Buffer, int32_t Count) = 0;
  // Reads 4 little-endian bytes; Value is 0 unless all 4 came. Returns the count read.
  virtual int32_t ReadInteger(int32_t& Value);
  virtual int32_t ReadLongWord(uint32_t& Value);
  // Writes Count bytes of Buffer from Offset; returns the count written (negative on failure).
  virtual int32_t Write(const TBytes& Buffer, int32_t Offset, int32_t Count) = 0;
  virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
  // Writes 4 little-endian bytes; returns the count written.
  virtual int32_t WriteInteger(int32_t Value);
  virtual int32_t WriteLongWord(uint32_t Value);
  // Copies Count bytes from Stream's position (Count 0: all of Stream from its start).
  // Returns the count written.
  virtual int64_t CopyFrom(TNOXStream& Stream, int64_t Count);
};

// The growable in-memory stream and encoder. Capacity grows in steps of BlockSize and does not
// shrink for a smaller non-zero Size unless ShrinkAllowed; a Size of 0 frees the buffer.
class TNOXMemoryStream : public TNOXStream {
public:
  // An empty stream that owns its memory, BlockSize 8, encoding strings by CharacterSetToUse.
  explicit TNOXMemoryStream(int32_t CharacterSetToUse = csUnicode);
  ~TNOXMemoryStream() override;
  TNOXMemoryStream(const TNOXMemoryStream&) = delete;
  TNOXMemoryStream& operator=(const TNOXMemoryStream&) = delete;

  int32_t CharacterSet() const { return FCharacterSet; }
  // The buffer; null while the capacity is 0.
  uint8_t* Memory() const { return FMemory; }
  bool OwnsMemory() const { return FOwnsMemory; }
  int32_t Position() const { return FPosition; }
  int32_t Size() const { return FSize; }
  int32_t Capacity() const { return FCapacity; }
  // Size - Position (negative when Position lies beyond the end).
  int32_t Available() const { return FSize - FPosition; }
  int32_t BlockSize() const { return FBlockSize; }
  // Sets the growth step; raises unless Value is positive.
  void SetBlockSize(int32_t Value);
  bool ShrinkAllowed() const { return FShrinkAllowed; }
  void SetShrinkAllowed(bool Value) { FShrinkAllowed = Value; }
  // True once a typed read (integers, floats, texts, byte arrays) asked for more bytes than the
  // stream had left and got zeros or fewer bytes: a record read from it was cut short or damaged.
  bool ReadPastEnd() const { return FReadPastEnd; }
  // Applies the capacity rule: grows (zero-filled) to Value rounded up to BlockSize, shrinks only
  // when ShrinkAllowed, frees the buffer for 0.
  void SetCapacity(int32_t Value);

  // Stream interface: the position is clamped to 0..Size.
  int64_t GetPosition() const override { return FPosition; }
  void SetPosition(int64_t Value) override;
  int64_t GetSize() const override { return FSize; }
  // Resizes through the capacity rule and pulls a Position beyond the new Size back to it.
  // Raises when the stream does not own its memory and the size would change.
  void SetSize(int64_t Value) override;
  // Position = Offset, Position + Offset or Size + Offset, unclamped (beyond the end is allowed;
  // writes there extend the stream). Raises for a negative result or one of 2 GB or more.
  int64_t Seek(int64_t Offset, TNOXStreamOrigin Origin) override;

  // Uses Length bytes of foreign memory from now on (frees the own buffer first). Size and
  // Capacity become Length and can no longer change.
  void SetMemory(uint8_t* Value, int32_t Length);
  // Copies foreign memory (SetMemory) into a buffer of the stream's own, Size and Position kept,
  // so that the size may change again; nothing when the stream owns its memory.
  void OwnMemory();
  // Size 0: frees the buffer.
  void Truncate() { SetSize(0); }
  // Zero-fills Count bytes (0 = Available) from Position and moves past them.
  void Clear(int32_t Count = 0);

  // Reads min(Count, Available) bytes into Buffer at Offset and advances Position.
  int32_t Read(TBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  // Grows the stream so Count bytes fit at Position, copies them and advances Position.
  int32_t Write(const TBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;

  // Copies Count bytes (0 = Available) to Destination's buffer at its position; neither
  // position moves and Destination does not grow.
  void MoveTo(TNOXMemoryStream& Destination, int32_t Count = 0);
  // Moves the bytes from Position up to UsedSize forward by Count (the gap keeps its bytes).
  void InsertSpace(int32_t Count, int32_t UsedSize);
  // Copies Count bytes from Position to offset MovePos of the same buffer (overlap-safe).
  void MoveSpace(int32_t Count, int32_t MovePos);
  // Moves the bytes from Position + Count up to UsedSize back to Position and zero-fills the
  // last Count bytes below UsedSize.
  void DeleteSpace(int32_t Count, int32_t UsedSize);
  // Writes Count bytes (0 = Available) from Position to Stream; advances by what it wrote.
  int32_t CopyToStream(TNOXStream& Stream, int32_t Count = 0);
  // Writes the first Count bytes (0 = Size) to Stream; Position unchanged.
  int32_t SaveToStream(TNOXStream& Stream, int32_t Count = 0);
  // Reads Count bytes (0 = as many as both sides have) from Stream into the buffer at Position
  // without growing this stream; advances by the count read.
  int32_t CopyFromStream(TNOXStream& Stream, int32_t Count = 0);
  // Reads Count bytes (0 = all of Stream from its start) into the buffer from offset 0, growing
  // the stream as needed; Position unchanged.
  int32_t LoadFromStream(TNOXStream& Stream, int32_t Count = 0);

  // Typed primitives (see the layout at the top of this file).
  void WriteByte(uint8_t Value) { WriteLE<1>(Value); }
  uint8_t ReadByte() { return uint8_t(ReadLE<1>()); }
  void WriteBoolean(bool Value) { WriteByte(Value ? 1 : 0); }
  bool ReadBoolean() { return ReadByte() != 0; }
  void WriteSmallInt(int16_t Value) { WriteLE<2>(uint16_t(Value)); }
  int16_t ReadSmallInt() { return int16_t(ReadLE<2>()); }
  void WriteWord(uint16_t Value) { WriteLE<2>(Value); }
  uint16_t ReadWord() { return uint16_t(ReadLE<2>()); }
  using TNOXStream::ReadInteger;
  using TNOXStream::ReadLongWord;
  int32_t WriteInteger(int32_t Value) override {
    WriteLE<4>(uint32_t(Value));
    return 4;
  }
  int32_t ReadInteger() { return int32_t(ReadLE<4>()); }
  int32_t WriteLongWord(uint32_t Value) override {
    WriteLE<4>(Value);
    return 4;
  }
  uint32_t ReadLongWord() { return uint32_t(ReadLE<4>()); }
  void WriteLargeInt(int64_t Value) { WriteLE<8>(uint64_t(Value)); }
  int64_t ReadLargeInt() { return int64_t(ReadLE<8>()); }
  void WriteDouble(double Value);
  double ReadDouble();
  // Currency travels as its count of ten-thousandths.
  void WriteCurrency(int64_t Value) { WriteLargeInt(Value); }
  int64_t ReadCurrency() { return ReadLargeInt(); }

  // Prefix holding Count (0 = Value's size), then Count bytes. Raises when Count exceeds the
  // array or, WordSized, 65,535.
  void WriteBytes(const TBytes& Value, int32_t Count = 0, bool WordSized = false);
  // Reads a prefixed byte array; takes at most Available bytes.
  void ReadBytes(TBytes& Value, bool WordSized = false);
  // Exactly Count bytes: Value cut at Count or padded with zeros.
  void WriteFixedBytes(const TBytes& Value, int32_t Count);
  // Reads min(Count, Available) bytes.
  void ReadFixedBytes(TBytes& Value, int32_t Count);

  // Prefix then text, encoded by the stream's character set (CodePage 0 = the system's ANSI code
  // page). Count 0 = the whole text; raises when Count exceeds the text or, WordSized, 65,535.
  void WriteString(StringView Value, int32_t Count = 0, bool WordSized = false, int32_t CodePage = 0) {
    WriteUnicodeString(Value, Count, WordSized, CodePage);
  }
  void WriteUnicodeString(StringView Value, int32_t Count = 0, bool WordSized = false, int32_t CodePage = 0);
  void WriteAnsiString(std::string_view Value, int32_t Count = 0, bool WordSized = false, int32_t CodePage = 0);
  // Reads a prefixed text; never takes more than Available bytes.
  String ReadString(bool WordSized = false, int32_t CodePage = 0) { return ReadUnicodeString(WordSized, CodePage); }
  String ReadUnicodeString(bool WordSized = false, int32_t CodePage = 0);
  std::string ReadAnsiString(bool WordSized = false, int32_t CodePage = 0);
  // Exactly Count characters, padded with blanks; nothing for Count <= 0.
  void WriteFixedString(StringView Value, int32_t Count, int32_t CodePage = 0) {
    WriteFixedUnicodeString(Value, Count, CodePage);
  }
  void WriteFixedUnicodeString(StringView Value, int32_t Count, int32_t CodePage = 0);
  void WriteFixedAnsiString(std::string_view Value, int32_t Count, int32_t CodePage = 0);
  // Reads min(Count characters, Available) with the padding blanks.
  String ReadFixedString(int32_t Count, int32_t CodePage = 0) { return ReadFixedUnicodeString(Count, CodePage); }
  String ReadFixedUnicodeString(int32_t Count, int32_t CodePage = 0);
  std::string ReadFixedAnsiString(int32_t Count, int32_t CodePage = 0);

  // Keys the stream's cipher with the 16 digest bytes and a zero initialisation vector.
  void InitEncryption(const TNOXDigest& PasswordDigest);
  // Enciphers Count div 8 whole blocks (Count 0 = Available) at Position in place, one CBC chain
  // from the zero vector; Position stops before a tail of Count mod 8 plain bytes.
  void Encrypt(int32_t Count = 0);
  // Deciphers the same way.
  void Decrypt(int32_t Count = 0);

  // CRC-32 of the first Count bytes of the buffer (0 = Size), whatever the Position.
  uint32_t CalculateCRC32(int32_t Count = 0) override;

protected:
  // Makes room for Count bytes at Position (grows the size through SetSize).
  void EnsureSize(int32_t Count);

private:
  void WriteFixed(const void* Data, int32_t Count);
  // Width little-endian bytes at Position (inline: the hot path of rows and messages).
  template <int32_t Width>
  void WriteLE(uint64_t Value) {
    if (int64_t(FPosition) + Width > FSize) EnsureSize(Width);
    uint8_t* p = FMemory + FPosition;
    for (int32_t i = 0; i < Width; ++i) p[i] = uint8_t(Value >> (8 * i));
    FPosition += Width;
  }
  // Width little-endian bytes, or 0 without moving when fewer are available.
  template <int32_t Width>
  uint64_t ReadLE() {
    if (FSize - FPosition < Width) {
      FReadPastEnd = true;
      return 0;
    }
    const uint8_t* p = FMemory + FPosition;
    uint64_t value = 0;
    for (int32_t i = Width - 1; i >= 0; --i) value = (value << 8) | p[i];
    FPosition += Width;
    return value;
  }
  void WritePrefix(int32_t Count, bool WordSized);
  int32_t ReadPrefix(bool WordSized);
  void WriteUTF16(StringView Value);
  void ReadUTF16(String& Value, int32_t Chars);
  void ReadRaw(std::string& Value, int32_t Bytes);
  // Count characters in the stream's encoding (at most Available bytes), as UTF-16 or 8-bit text.
  String ReadUnicodeChars(int32_t Count, int32_t CodePage);
  std::string ReadAnsiChars(int32_t Count, int32_t CodePage);
  void Reallocate(int32_t NewCapacity);
  void CheckRange(int64_t Offset, int64_t Count) const;
  void CipherBlocks(int32_t Count, bool Decipher);

  int32_t FCharacterSet;
  uint8_t* FMemory = nullptr;
  bool FOwnsMemory = true;
  int32_t FBlockSize = 8;
  int32_t FSize = 0;
  int32_t FPosition = 0;
  int32_t FCapacity = 0;
  bool FShrinkAllowed = false;
  bool FReadPastEnd = false;
  // Created on first use: most streams never encrypt.
  std::unique_ptr<TNOXBlowfish> FBlowfish;
};

}  // namespace nox
