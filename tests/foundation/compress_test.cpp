// The compression manager: framing per level, the empty stream, zlib interoperability and the
// errors of malformed, corrupt and truncated input.
#include <gtest/gtest.h>
#include <zlib.h>

#include "noxcompressmgr.h"
#include "noxerror.h"
#include "noxstream.h"

namespace nox {
namespace {

// Copies the whole stream from its start whatever the position is, and leaves the position alone.
// The empty stream is handled without reading Memory().
TBytes Bytes(const TNOXMemoryStream& stream) {
  return stream.Size() == 0 ? TBytes() : TBytes(stream.Memory(), stream.Memory() + stream.Size());
}

// Replaces the content and rewinds. The rewind matters because Compress and Decompress read from
// the current position, and after Write that is the end.
void Fill(TNOXMemoryStream& stream, const TBytes& bytes) {
  stream.Truncate();
  stream.Write(bytes.data(), int32_t(bytes.size()));
  stream.SetPosition(0);
}

// Some compressible but not trivial data.
TBytes Sample(size_t size) {
  TBytes data(size);
  // Values run from 0 to 60. The i / 13 term shifts the sequence by one every 13 bytes, so it
  // repeats after 793 bytes instead of 61: i = 12 gives 84 % 61 = 23 and i = 13 gives 92 % 61 =
  // 31.
  for (size_t i = 0; i < size; ++i) data[i] = uint8_t((i * 7 + i / 13) % 61);
  return data;
}

// Decodes with zlib itself, so that an error shared by both directions of the manager cannot hide.
// The spare byte lets output that is one byte too long come back at its real length and fail the
// caller's comparison.
TBytes ZlibUncompress(const TBytes& compressed, size_t size) {
  TBytes out(size + 1);
  uLongf length = uLongf(out.size());
  EXPECT_EQ(uncompress(out.data(), &length, compressed.data(), uLong(compressed.size())), Z_OK);
  out.resize(length);
  return out;
}

// Runs Decompress and returns the 1201 reason; fails the test when nothing is raised.
String DecompressError(const TBytes& compressed, TNOXMemoryStream* output = nullptr) {
  TNOXCompressionManager manager;
  TNOXMemoryStream in, out;
  Fill(in, compressed);
  try {
    manager.Decompress(in, output != nullptr ? *output : out);
  } catch (const ENOXException& e) {
    EXPECT_EQ(e.ErrorCode(), ErrUncompress);
    const String& msg = e.ErrorMsg();
    const String head = u"An error occurred while uncompressing data (";
    EXPECT_EQ(msg.substr(0, head.size()), head);
    // Keeps what stands between the parentheses: the fixed head is cut off in front and the
    // closing parenthesis at the end.
    return msg.substr(head.size(), msg.size() - head.size() - 1);
  }
  ADD_FAILURE() << "no error";
  return String();
}

TEST(TNOXCompressionManager, HeaderPerLevelAndRoundTrip) {
  // The second header byte holds the level class in its top two bits and check bits that make the
  // 16-bit header divisible by 31: 0x789C is 30876 = 31 * 996. Level 0 shares 0xDA with levels 7
  // to 9, so the class does not simply rise with the level.
  const uint8_t flags[10] = {0xDA, 0x01, 0x01, 0x5E, 0x5E, 0x9C, 0x9C, 0xDA, 0xDA, 0xDA};
  const TBytes data = Sample(100000);
  TNOXCompressionManager manager;  // one manager, reused across levels
  for (int32_t level = 0; level <= 9; ++level) {
    TNOXMemoryStream in, packed, unpacked;
    Fill(in, data);
    manager.SetCompressionLevel(level);
    manager.Compress(in, packed);
    EXPECT_EQ(in.Position(), in.Size());
    const TBytes bytes = Bytes(packed);
    EXPECT_EQ(bytes[0], 0x78) << level;
    EXPECT_EQ(bytes[1], flags[level]) << level;
    EXPECT_EQ(ZlibUncompress(bytes, data.size()), data) << level;

    packed.SetPosition(0);
    manager.Decompress(packed, unpacked);
    EXPECT_EQ(Bytes(unpacked), data) << level;
    EXPECT_EQ(packed.Position(), packed.Size()) << level;
  }
}

// An empty input packs into six bytes: the two header bytes and the Adler-32 of nothing, which is
// 1, with no deflate block between them. Output is appended at the stream's position, so the "HD"
// already there survives.
TEST(TNOXCompressionManager, EmptyInputAndPositions) {
  TNOXCompressionManager manager;
  TNOXMemoryStream in, packed, unpacked;
  in.Write("xyz", 3);  // Position at the end: nothing left to compress
  packed.Write("HD", 2);
  manager.Compress(in, packed);
  EXPECT_EQ(Bytes(packed), (TBytes{'H', 'D', 0x78, 0x9C, 0, 0, 0, 1}));

  packed.Write("tail", 4);
  packed.SetPosition(2);
  // Reading starts at 2 and must end at 8, right after the trailer, so a caller can go on with
  // whatever follows the packed data, here "tail".
  manager.Decompress(packed, unpacked);
  EXPECT_EQ(unpacked.Size(), 0);
  EXPECT_EQ(packed.Position(), 8);

  // 1,000 zero bytes: the Adler-32 trailer is big-endian.
  Fill(in, TBytes(1000, 0));
  packed.Truncate();
  manager.Compress(in, packed);
  const TBytes bytes = Bytes(packed);
  // The inner call with a null buffer returns the checksum's start value, 1, which the outer call
  // continues over the data.
  const uLong adler = adler32(adler32(0, nullptr, 0), TBytes(1000, 0).data(), 1000);
  EXPECT_EQ(TBytes(bytes.end() - 4, bytes.end()),
            (TBytes{uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)}));

  // Stored blocks at level 0: the input plus 5 bytes per block, the header and the trailer.
  const TBytes data = Sample(1000);
  Fill(in, data);
  packed.Truncate();
  manager.SetCompressionLevel(0);
  manager.Compress(in, packed);
  // The 1000 bytes fit in one stored block, whose length field allows up to 65535, so the block
  // overhead of 5 is paid once and the total is 1011.
  EXPECT_EQ(packed.Size(), 1000 + 5 + 2 + 4);
}

TEST(TNOXCompressionManager, ReadsStreamsOfAStandardCompressor) {
  const TBytes data = Sample(5000);
  for (int level : {1, 6, 9}) {
    TBytes packed(compressBound(uLong(data.size())));
    // The length goes in as the buffer's capacity and comes back as the number of bytes written,
    // so the vector has to be cut to it before use.
    uLongf length = uLongf(packed.size());
    ASSERT_EQ(compress2(packed.data(), &length, data.data(), uLong(data.size()), level), Z_OK);
    packed.resize(length);
    TNOXCompressionManager manager;
    TNOXMemoryStream in, out;
    Fill(in, packed);
    manager.Decompress(in, out);
    EXPECT_EQ(Bytes(out), data);
  }
}

// The level is checked before it is stored, so a refused call leaves the manager usable at its old
// level. The valid range is 0 to 9.
TEST(TNOXCompressionManager, InvalidLevelKeepsTheOldOne) {
  TNOXCompressionManager manager;
  manager.SetCompressionLevel(3);
  try {
    manager.SetCompressionLevel(10);
    FAIL();
  } catch (const ENOXException& e) {
    EXPECT_EQ(e.ErrorCode(), ErrCompress);
    EXPECT_EQ(e.ErrorMsg(), u"An error occurred while compressing data (Invalid compression level)");
  }
  EXPECT_EQ(manager.CompressionLevel(), 3);
}

TEST(TNOXCompressionManager, MalformedInputRaises1201) {
  TNOXCompressionManager manager;
  TNOXMemoryStream in, packed;
  Fill(in, Sample(3000));
  manager.Compress(in, packed);
  const TBytes good = Bytes(packed);

  struct Case { TBytes bytes; const char16_t* reason; };
  TBytes badTrailer = good;
  badTrailer.back() ^= 1;
  // Each row breaks one thing, in the order of the format: method nibble 9 instead of 8, a window
  // above 32 KB, a header not divisible by 31, the dictionary bit 0x20, and block type 3 in the
  // byte 0x07. The header 0x799C also fails the division by 31, so the method has to be tested
  // first to give the expected reason.
  const Case cases[] = {
      {{0x79, 0x9C, 0, 0, 0, 1}, u"Unknown compression method"},
      {{0x88, 0x98, 0, 0, 0, 1}, u"Invalid window size"},
      {{0x78, 0x9D, 0, 0, 0, 1}, u"Incorrect header check"},
      {{0x78, 0xBB, 0, 0, 0, 1, 0, 0, 0, 1}, u"Missing dictionary"},
      {{0x78, 0x9C, 0x07, 0, 0, 0, 0}, u"Invalid block type"},
      {badTrailer, u"Incorrect data check"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecompressError(c.bytes), c.reason);

  // The data decoded before a bad trailer is kept in the output, but the call fails.
  TNOXMemoryStream out;
  DecompressError(badTrailer, &out);
  EXPECT_EQ(Bytes(out), Sample(3000));
}

// Each proper prefix of a good stream, from no bytes to all but the last, must raise an error.
// DecompressError returns an empty string only when nothing was raised, or when the reason itself
// is empty.
TEST(TNOXCompressionManager, TruncatedInputNeverSucceeds) {
  TNOXCompressionManager manager;
  TNOXMemoryStream in, packed;
  Fill(in, Sample(3000));
  manager.Compress(in, packed);
  const TBytes good = Bytes(packed);
  for (size_t length = 0; length < good.size(); ++length) {
    const String reason = DecompressError(TBytes(good.begin(), good.begin() + ptrdiff_t(length)));
    EXPECT_FALSE(reason.empty()) << length;
  }
  // These five bytes are the packed empty stream without the last byte of its checksum.
  EXPECT_EQ(DecompressError({0x78, 0x9C, 0, 0, 0}), u"The compressed data ends before the end of its stream");
}

TEST(TNOXCompressionManager, OutputStopsAtTheLimit) {
  // 10 MB of zeros pack into a few KB; a limit of 1 MB must stop the inflater there.
  TNOXCompressionManager manager;
  TNOXMemoryStream in, packed, out;
  Fill(in, TBytes(10 * 1024 * 1024));
  manager.Compress(in, packed);
  packed.SetPosition(0);
  try {
    manager.Decompress(packed, out, 1024 * 1024);
    ADD_FAILURE() << "no error";
  } catch (const ENOXException& e) {
    EXPECT_EQ(e.ErrorCode(), ErrUncompress);
  }
  EXPECT_LE(out.Size(), 1024 * 1024);
  // The capacity is checked along with the size, because a buffer that grows in big steps could
  // allocate past the limit even though the data stays below it.
  EXPECT_LE(out.Capacity(), 1024 * 1024);
  // The stopped call has read part of the input and may have left output behind, so both streams
  // are put back before the second try.
  packed.SetPosition(0);
  out.Truncate();
  manager.Decompress(packed, out, 10 * 1024 * 1024);  // exactly at the limit is allowed
  EXPECT_EQ(out.Size(), 10 * 1024 * 1024);
}

}  // namespace
}  // namespace nox
