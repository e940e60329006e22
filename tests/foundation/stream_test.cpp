// The memory stream: growth rule, positions, primitive layouts, hostile input and the CRC-32.
#include <gtest/gtest.h>

#include <vector>

#include "noxdefs.h"
#include "noxstream.h"

namespace nox {
namespace {

TBytes Bytes(const TNOXMemoryStream& stream) {
  return stream.Size() == 0 ? TBytes() : TBytes(stream.Memory(), stream.Memory() + stream.Size());
}

TEST(TNOXMemoryStream, GrowthRule) {
  TNOXMemoryStream stream;
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_EQ(stream.Capacity(), 0);
  EXPECT_EQ(stream.Memory(), nullptr);
  stream.WriteByte(1);
  EXPECT_EQ(stream.Size(), 1);
  EXPECT_EQ(stream.Capacity(), 8);

  stream.Truncate();
  const uint8_t nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  stream.Write(nine, 9);
  EXPECT_EQ(stream.Capacity(), 16);
  stream.SetCapacity(3);  // no shrinking unless allowed
  EXPECT_EQ(stream.Capacity(), 16);

  stream.SetSize(2);  // Position 9 is pulled back, the capacity stays
  EXPECT_EQ(stream.Capacity(), 16);
  EXPECT_EQ(stream.Position(), 2);
  stream.SetSize(16);  // regrown bytes keep what they held
  EXPECT_EQ(stream.Memory()[8], 9);

  stream.SetShrinkAllowed(true);
  stream.SetCapacity(3);
  EXPECT_EQ(stream.Capacity(), 8);
  EXPECT_EQ(stream.Size(), 3);
  stream.SetSize(0);
  EXPECT_EQ(stream.Capacity(), 0);
  EXPECT_EQ(stream.Memory(), nullptr);

  // Growth beyond the old capacity is zero-filled.
  stream.SetBlockSize(64);
  stream.SetSize(40);
  EXPECT_EQ(stream.Capacity(), 64);
  EXPECT_EQ(Bytes(stream), TBytes(40, 0));
  EXPECT_THROW(stream.SetBlockSize(0), Exception);
}

// A stream filled by many small writes (an inflated record, a message) grows by half at a time:
// 64 KB written byte by byte reallocate a few dozen times, not once every BlockSize bytes;
// the capacity stays a multiple of BlockSize.
TEST(TNOXMemoryStream, ManyWritesGrowTheCapacityGeometrically) {
  TNOXMemoryStream stream;
  int32_t growths = 0;
  int32_t capacity = 0;
  for (int32_t i = 0; i < 65536; ++i) {
    stream.WriteByte(uint8_t(i));
    if (stream.Capacity() != capacity) ++growths;
    capacity = stream.Capacity();
  }
  EXPECT_EQ(stream.Size(), 65536);
  EXPECT_LE(growths, 40);
  EXPECT_EQ(stream.Capacity() % stream.BlockSize(), 0);
  EXPECT_EQ(stream.Memory()[1000], uint8_t(1000));
}

TEST(TNOXMemoryStream, PositionsAndSeeks) {
  TNOXMemoryStream stream;
  stream.WriteInteger(0x01020304);
  stream.SetPosition(-5);
  EXPECT_EQ(stream.Position(), 0);
  stream.SetPosition(14);
  EXPECT_EQ(stream.Position(), 4);
  EXPECT_EQ(stream.Seek(10, orEnd), 14);
  EXPECT_EQ(stream.ReadInteger(), 0);
  EXPECT_EQ(stream.Position(), 14);
  EXPECT_EQ(stream.Available(), -10);
  EXPECT_EQ(stream.Seek(-13, orCurrent), 1);

  // Three bytes left: a 4-byte read gives 0 and stays put.
  EXPECT_EQ(stream.ReadInteger(), 0);
  EXPECT_EQ(stream.Position(), 1);
  uint8_t sink[8];
  EXPECT_EQ(stream.Read(sink, 8), 3);

  // Positions before the start or past 2 GB are refused without moving.
  EXPECT_THROW(stream.Seek(-1, orBeginning), Exception);
  EXPECT_THROW(stream.Seek(-5, orEnd), Exception);
  EXPECT_THROW(stream.Seek(int64_t(1) << 31, orBeginning), Exception);
  EXPECT_EQ(stream.Position(), 4);

  // Writing after a seek past the end extends the stream with zeros.
  stream.Seek(2, orEnd);
  stream.WriteByte(9);
  EXPECT_EQ(Bytes(stream), (TBytes{4, 3, 2, 1, 0, 0, 9}));
}

TEST(TNOXMemoryStream, PrimitiveLayouts) {
  TNOXMemoryStream stream;
  stream.WriteByte(0xAB);
  stream.WriteBoolean(true);
  stream.WriteSmallInt(-2);
  stream.WriteWord(0xBEEF);
  stream.WriteInteger(-3);
  stream.WriteLongWord(0xDEADBEEF);
  stream.WriteLargeInt(-4);
  stream.WriteDouble(1.5);
  stream.WriteCurrency(15000);  // 1.5 as ten-thousandths
  const TBytes expected = {
      0xAB, 0x01, 0xFE, 0xFF, 0xEF, 0xBE, 0xFD, 0xFF, 0xFF, 0xFF, 0xEF, 0xBE, 0xAD, 0xDE,
      0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0xF8, 0x3F, 0x98, 0x3A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(Bytes(stream), expected);

  stream.SetPosition(0);
  EXPECT_EQ(stream.ReadByte(), 0xAB);
  EXPECT_TRUE(stream.ReadBoolean());
  EXPECT_EQ(stream.ReadSmallInt(), -2);
  EXPECT_EQ(stream.ReadWord(), 0xBEEF);
  EXPECT_EQ(stream.ReadInteger(), -3);
  EXPECT_EQ(stream.ReadLongWord(), 0xDEADBEEFu);
  EXPECT_EQ(stream.ReadLargeInt(), -4);
  EXPECT_EQ(stream.ReadDouble(), 1.5);
  EXPECT_EQ(stream.ReadCurrency(), 15000);
  EXPECT_FALSE(stream.ReadBoolean());  // the end reads as False

  // The generic reader of the base class agrees.
  stream.SetPosition(6);
  int32_t value = 0;
  EXPECT_EQ(static_cast<TNOXStream&>(stream).ReadInteger(value), 4);
  EXPECT_EQ(value, -3);

  TNOXMemoryStream five;
  five.WriteByte(5);
  five.SetPosition(0);
  EXPECT_TRUE(five.ReadBoolean());
}

TEST(TNOXMemoryStream, UnicodeStringsAndByteArrays) {
  struct Case { bool wordSized; TBytes bytes; };
  const Case cases[] = {
      {false, {3, 0, 0, 0, 0x61, 0, 0x62, 0, 0x63, 0}},
      {true, {3, 0, 0x61, 0, 0x62, 0, 0x63, 0}},
  };
  for (const Case& c : cases) {
    TNOXMemoryStream stream(csUnicode);
    stream.WriteString(u"abc", 0, c.wordSized);
    EXPECT_EQ(Bytes(stream), c.bytes);
    stream.SetPosition(0);
    EXPECT_EQ(stream.ReadString(c.wordSized), u"abc");
  }

  TNOXMemoryStream stream;
  stream.WriteFixedString(u"ab", 4);
  stream.WriteFixedString(u"abcdef", 2);
  stream.WriteFixedBytes({1, 2}, 4);
  stream.WriteBytes({7, 8, 9}, 2, true);
  EXPECT_EQ(Bytes(stream), (TBytes{0x61, 0, 0x62, 0, 0x20, 0, 0x20, 0, 0x61, 0, 0x62, 0,
                                   1, 2, 0, 0, 2, 0, 7, 8}));
  stream.SetPosition(0);
  EXPECT_EQ(stream.ReadFixedString(4), u"ab  ");
  EXPECT_EQ(stream.ReadFixedString(2), u"ab");
  TBytes bytes;
  stream.ReadFixedBytes(bytes, 4);
  EXPECT_EQ(bytes, (TBytes{1, 2, 0, 0}));
  stream.ReadBytes(bytes, true);
  EXPECT_EQ(bytes, (TBytes{7, 8}));

  // A count beyond the text, or a word-sized length beyond 65,535, is refused before writing.
  EXPECT_THROW(stream.WriteString(u"ab", 3), Exception);
  EXPECT_THROW(stream.WriteString(String(70000, u'x'), 0, true), Exception);
  EXPECT_THROW(stream.WriteBytes({1}, 2), Exception);
}

TEST(TNOXMemoryStream, AnsiStreamsHoldCodePageBytes) {
  TNOXMemoryStream ansi(csAnsi);
  ansi.WriteString(u"abc");
  EXPECT_EQ(Bytes(ansi), (TBytes{3, 0, 0, 0, 0x61, 0x62, 0x63}));
  ansi.Truncate();
  ansi.WriteString(u"\u00E9\u20AC", 0, true, 1252);  // e-acute and the euro sign in code page 1252
  ansi.WriteAnsiString("\xE9");                   // written as it is
  ansi.WriteFixedString(u"ab", 4);
  ansi.WriteString(u"\u4E2D", 0, false, 1252);     // not in the code page: its default character
  EXPECT_EQ(Bytes(ansi), (TBytes{2, 0, 0xE9, 0x80, 1, 0, 0, 0, 0xE9, 0x61, 0x62, 0x20, 0x20, 1, 0, 0, 0, '?'}));
  ansi.SetPosition(0);
  EXPECT_EQ(ansi.ReadString(true, 1252), u"\u00E9\u20AC");
  EXPECT_EQ(ansi.ReadAnsiString(), "\xE9");
  EXPECT_EQ(ansi.ReadFixedString(4), u"ab  ");

  // The Unicode stream converts 8-bit text before writing UTF-16.
  TNOXMemoryStream unicode(csUnicode);
  unicode.WriteAnsiString("\x80", 0, false, 1252);
  unicode.WriteFixedAnsiString("a", 2, 1252);
  EXPECT_EQ(Bytes(unicode), (TBytes{1, 0, 0, 0, 0xAC, 0x20, 0x61, 0, 0x20, 0}));
  unicode.SetPosition(0);
  EXPECT_EQ(unicode.ReadAnsiString(false, 1252), "\x80");
  EXPECT_EQ(unicode.ReadFixedAnsiString(2, 1252), "a ");
}

TEST(TNOXMemoryStream, HostileLengthPrefixesTakeOnlyWhatIsThere) {
  TNOXMemoryStream stream;
  stream.WriteInteger(0x7FFFFFFF);
  stream.WriteByte(0x61);
  stream.WriteByte(0);
  stream.WriteByte(0x62);
  stream.SetPosition(0);
  EXPECT_EQ(stream.ReadString(), u"a");  // the odd byte stays behind

  stream.SetPosition(0);
  TBytes bytes;
  stream.ReadBytes(bytes);
  EXPECT_EQ(bytes.size(), 3u);
  EXPECT_EQ(stream.Available(), 0);

  stream.SetPosition(0);
  stream.WriteInteger(-5);
  stream.SetPosition(0);
  stream.ReadBytes(bytes);
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(stream.ReadFixedString(1000), u"a");  // then "b" and the odd byte
}

// Every typed read that gets less than it asked for is noted, so that a cut record is not taken for
// a record of zeros and empty texts; reads that end exactly at the end are not.
TEST(TNOXMemoryStream, ReadsPastTheEndAreNoted) {
  const struct {
    const char* Name;
    TBytes Record;
    void (*Read)(TNOXMemoryStream&);
  } cases[] = {
      {"integer", {1, 2, 3}, [](TNOXMemoryStream& s) { s.ReadInteger(); }},
      {"string", {3, 0, 0, 0, 'a', 0}, [](TNOXMemoryStream& s) { s.ReadString(); }},
      {"negative count", {0xFF, 0xFF, 0xFF, 0xFF}, [](TNOXMemoryStream& s) { s.ReadString(); }},
      {"bytes", {2, 0, 0, 0, 9}, [](TNOXMemoryStream& s) {
         TBytes b;
         s.ReadBytes(b);
       }},
      {"fixed string", {'a', 0}, [](TNOXMemoryStream& s) { s.ReadFixedString(2); }},
  };
  for (const auto& c : cases) {
    TNOXMemoryStream stream;
    stream.Write(c.Record.data(), int32_t(c.Record.size()));
    stream.SetPosition(0);
    c.Read(stream);
    EXPECT_TRUE(stream.ReadPastEnd()) << c.Name;
  }
  TNOXMemoryStream whole;
  whole.WriteString(u"ab");
  whole.WriteInteger(7);
  whole.SetPosition(0);
  whole.ReadString();
  whole.ReadInteger();
  EXPECT_FALSE(whole.ReadPastEnd());
}

TEST(TNOXMemoryStream, RangesOutsideTheBufferAreRefused) {
  TNOXMemoryStream stream;
  stream.Write("0123456789", 10);
  TNOXMemoryStream small;
  small.SetSize(4);
  stream.SetPosition(2);
  TBytes buffer(4);

  EXPECT_THROW(stream.Clear(9), Exception);
  EXPECT_THROW(stream.CalculateCRC32(11), Exception);
  EXPECT_THROW(stream.MoveTo(small, 9), Exception);       // the destination buffer holds 8 bytes
  EXPECT_THROW(stream.InsertSpace(8, 10), Exception);     // buffer holds 16
  EXPECT_THROW(stream.DeleteSpace(9, 10), Exception);
  EXPECT_THROW(stream.MoveSpace(4, 14), Exception);
  EXPECT_THROW(stream.Read(buffer, 2, 4), Exception);     // the array is too short
  EXPECT_THROW(stream.Write(buffer, 1, 4), Exception);
  EXPECT_THROW(stream.Encrypt(16), Exception);
  EXPECT_EQ(Bytes(stream), TBytes({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}));

  // Within the buffer they work.
  stream.InsertSpace(2, 10);
  EXPECT_EQ(TBytes(stream.Memory(), stream.Memory() + 12), TBytes({'0', '1', '2', '3', '2', '3', '4', '5', '6', '7', '8', '9'}));
  stream.DeleteSpace(2, 12);
  EXPECT_EQ(TBytes(stream.Memory(), stream.Memory() + 12), TBytes({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 0, 0}));
  small.SetPosition(1);
  stream.MoveTo(small, 3);
  EXPECT_EQ(Bytes(small), TBytes({0, '2', '3', '4'}));
  stream.Clear(3);
  EXPECT_EQ(stream.Position(), 5);
  EXPECT_EQ(Bytes(stream), TBytes({'0', '1', 0, 0, 0, '5', '6', '7', '8', '9'}));
}

TEST(TNOXMemoryStream, ForeignMemoryHasAFixedSize) {
  uint8_t page[16] = {};
  TNOXMemoryStream stream;
  stream.WriteInteger(1);
  stream.SetMemory(page, 16);
  EXPECT_EQ(stream.Size(), 16);
  EXPECT_FALSE(stream.OwnsMemory());
  stream.SetPosition(0);
  stream.WriteInteger(0x04030201);
  EXPECT_EQ(page[0], 1);
  EXPECT_EQ(page[3], 4);
  stream.SetPosition(14);
  try {
    stream.WriteInteger(5);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Cannot reallocate memory stream when stream does not own memory");
  }
  EXPECT_THROW(stream.SetCapacity(64), Exception);

  // Owning a copy of the foreign bytes lets the size change again; the foreign memory stays as it was.
  stream.SetPosition(2);
  stream.OwnMemory();
  EXPECT_TRUE(stream.OwnsMemory());
  EXPECT_EQ(stream.Size(), 16);
  EXPECT_EQ(stream.Position(), 2);
  stream.SetSize(32);
  EXPECT_EQ(stream.Memory()[0], 1);
  EXPECT_EQ(stream.Memory()[31], 0);
  stream.Memory()[0] = 9;
  EXPECT_EQ(page[0], 1);
}

TEST(TNOXMemoryStream, CopiesBetweenStreams) {
  TNOXMemoryStream source;
  for (int i = 0; i < 100; ++i) source.WriteByte(uint8_t(i));
  source.SetPosition(40);

  TNOXMemoryStream loaded;
  EXPECT_EQ(loaded.LoadFromStream(source), 100);
  EXPECT_EQ(loaded.Size(), 100);
  EXPECT_EQ(loaded.Position(), 0);

  source.SetPosition(40);
  TNOXMemoryStream copied;
  EXPECT_EQ(copied.CopyFrom(source, 0), 100);  // from the beginning, whatever the position
  EXPECT_EQ(Bytes(copied), Bytes(source));

  source.SetPosition(90);
  TNOXMemoryStream tail;
  tail.SetSize(20);
  tail.SetPosition(5);
  EXPECT_EQ(tail.CopyFromStream(source), 10);  // what the source has left
  EXPECT_EQ(tail.Memory()[5], 90);
  EXPECT_EQ(tail.Position(), 15);

  TNOXMemoryStream saved;
  source.SetPosition(3);
  EXPECT_EQ(source.SaveToStream(saved, 4), 4);
  EXPECT_EQ(source.CopyToStream(saved, 2), 2);
  EXPECT_EQ(source.Position(), 5);
  EXPECT_EQ(Bytes(saved), TBytes({0, 1, 2, 3, 3, 4}));
}

TEST(CRC32, EngineValue) {
  TNOXMemoryStream stream;
  EXPECT_EQ(stream.CalculateCRC32(), 0xFFFFFFFFu);
  stream.Write("abc", 3);
  EXPECT_EQ(stream.CalculateCRC32(), 0xCADBBE3Du);
  stream.SetPosition(1);
  EXPECT_EQ(stream.CalculateCRC32(), 0xCADBBE3Du);
  EXPECT_EQ(CalculateCRC32("abc", 3), 0xCADBBE3Du);
  EXPECT_EQ(UpdateCRC32(UpdateCRC32(kCRC32Initial, "a", 1), "bc", 2), 0xCADBBE3Du);
}

// The register bit by bit: what every faster form must match.
uint32_t BitwiseCRC32(uint32_t Crc, const uint8_t* Data, size_t Count) {
  for (size_t i = 0; i < Count; ++i) {
    Crc ^= Data[i];
    for (int Bit = 0; Bit < 8; ++Bit) Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
  }
  return Crc;
}

TEST(CRC32, LongAndUnalignedRunsMatchTheBitwiseRegister) {
  std::vector<uint8_t> Data(70000);
  uint32_t Seed = 12345;
  for (uint8_t& Byte : Data) Byte = uint8_t((Seed = Seed * 1103515245u + 12345u) >> 16);
  // Every length around the folded form's steps (16 and 64 bytes), at every alignment.
  for (size_t Offset = 0; Offset < 16; ++Offset)
    for (size_t Count = 0; Count <= 300; ++Count)
      ASSERT_EQ(UpdateCRC32(kCRC32Initial, Data.data() + Offset, Count),
                BitwiseCRC32(kCRC32Initial, Data.data() + Offset, Count))
          << "offset " << Offset << " count " << Count;
  const uint32_t Whole = BitwiseCRC32(kCRC32Initial, Data.data(), Data.size());
  EXPECT_EQ(CalculateCRC32(Data.data(), Data.size()), Whole);
  // Continued over two parts, split inside a folded block.
  EXPECT_EQ(UpdateCRC32(UpdateCRC32(kCRC32Initial, Data.data(), 1000 + 7), Data.data() + 1007, Data.size() - 1007), Whole);
  // A megabyte of zeros (a long run of one lane value).
  const std::vector<uint8_t> Zeros(1 << 20);
  EXPECT_EQ(CalculateCRC32(Zeros.data(), Zeros.size()), BitwiseCRC32(kCRC32Initial, Zeros.data(), Zeros.size()));
}

// The portable form runs wherever the processor cannot fold: on this machine only a direct call
// reaches it for runs of 64 bytes and more. Both forms give one register at every length around
// the folded steps and at odd starting offsets, and the standard check value.
TEST(CRC32, PortableAndFoldedFormsGiveOneRegister) {
  std::vector<uint8_t> Data(4096 + 3 + 7);
  uint32_t Seed = 777;
  for (uint8_t& Byte : Data) Byte = uint8_t((Seed = Seed * 1103515245u + 12345u) >> 16);
  for (size_t Offset : {0, 1, 3, 7})
    for (size_t Count : {0, 1, 63, 64, 65, 127, 128, 1000, 4096 + 3}) {
      const uint8_t* At = Data.data() + Offset;
      const uint32_t Expected = BitwiseCRC32(kCRC32Initial, At, Count);
      EXPECT_EQ(UpdateCRC32Portable(kCRC32Initial, At, Count), Expected) << "offset " << Offset << " count " << Count;
      EXPECT_EQ(UpdateCRC32(kCRC32Initial, At, Count), Expected) << "offset " << Offset << " count " << Count;
    }
  // The common CRC-32 of "123456789" is CBF43926; the engine keeps it uninverted.
  EXPECT_EQ(UpdateCRC32Portable(kCRC32Initial, "123456789", 9), ~0xCBF43926u);
  EXPECT_EQ(CalculateCRC32("123456789", 9), ~0xCBF43926u);
}

}  // namespace
}  // namespace nox
