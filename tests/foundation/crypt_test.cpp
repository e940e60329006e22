// MD5 digests, the Blowfish cipher and the memory stream's block encryption.
#include <gtest/gtest.h>

#include "noxcrypt.h"
#include "noxdefs.h"
#include "noxstream.h"

namespace nox {
namespace {

TBytes Hex(std::string_view hex) {
  TBytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

TEST(TNOXDigest, KnownDigests) {
  TNOXDigest digest;
  EXPECT_EQ(digest.AsString(), u"00000000000000000000000000000000");
  EXPECT_TRUE(digest.Compare(TNOXDigest()));

  digest.SetAsString(u"abc");  // the UTF-16LE bytes 61 00 62 00 63 00
  EXPECT_EQ(digest.AsString(), u"CE1473CF80C6B3FDA8E3DFC006ADC315");
  EXPECT_EQ(digest.AsAnsiString(), "CE1473CF80C6B3FDA8E3DFC006ADC315");

  // 8-bit inputs around the 55/56/64-byte padding boundaries and over several blocks.
  struct Case { std::string input; const char* md5; };
  const Case cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {std::string(55, 'a'), "EF1772B6DFF9A122358552954AD0DF65"},
      {std::string(56, 'a'), "3B0C8AC703F828B04C6C197006D17218"},
      {std::string(64, 'a'), "014842D480B571495A4A0363793F7367"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
      {std::string(1000000, 'a'), "7707D6AE4E027C70EEA2A935C2296F21"},
  };
  for (const Case& c : cases) {
    digest.SetAsAnsiString(c.input);
    EXPECT_EQ(digest.AsAnsiString(), c.md5) << c.input.size();
    digest.SetAsBytes(TBytes(c.input.begin(), c.input.end()));
    EXPECT_EQ(digest.AsAnsiString(), c.md5) << c.input.size();
  }
}

TEST(TNOXDigest, SaveLoadAndShortLoad) {
  TNOXDigest source, target;
  source.SetAsString(u"secret");
  TNOXMemoryStream stream;
  source.Save(stream);
  EXPECT_EQ(stream.Size(), 16);
  stream.SetPosition(0);
  target.Load(stream);
  EXPECT_TRUE(target.Compare(source));

  // A short stream replaces only the bytes that came.
  TNOXMemoryStream shortStream;
  shortStream.WriteByte(0xAB);
  shortStream.SetPosition(0);
  target.Load(shortStream);
  EXPECT_EQ(target.AsBytes()[0], 0xAB);
  EXPECT_EQ(target.AsBytes()[1], source.AsBytes()[1]);
}

const char kKey[] = "F0E1D2C3B4A5968778695A4B3C2D1E0F";

TEST(TNOXBlowfish, StandardVectorAndCBCChain) {
  TNOXBlowfish cipher;
  cipher.Init(Hex(kKey), 16);
  TBytes block = Hex("FEDCBA9876543210");
  cipher.Encrypt(block, 0);  // a zero chain makes the first block plain Blowfish
  EXPECT_EQ(block, Hex("93142887EE3BE15C"));

  // Bytes 00..17 in CBC with a zero IV, as computed by an independent implementation.
  TBytes data(24);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  const TBytes plain = data;
  cipher.Reset();
  for (int32_t offset = 0; offset < 24; offset += 8) cipher.Encrypt(data, offset);
  EXPECT_EQ(data, Hex("64DCE6087014E20A6BEE42D61F580916B8A557121CDF13C4"));

  cipher.Reset();
  for (int32_t offset = 0; offset < 24; offset += 8) cipher.Decrypt(data, offset);
  EXPECT_EQ(data, plain);
}

TEST(TNOXBlowfish, ChainAndMisuse) {
  TNOXBlowfish cipher;
  TBytes block(8, 7);
  EXPECT_THROW(cipher.Encrypt(block, 0), Exception);  // not keyed yet
  cipher.Init(Hex(kKey), 16);
  EXPECT_THROW(cipher.Encrypt(block, 1), Exception);  // 8 bytes from 1 leave the array

  TBytes twice(16, 7);
  cipher.Encrypt(twice, 0);
  cipher.Encrypt(twice, 8);
  EXPECT_FALSE(std::equal(twice.begin(), twice.begin() + 8, twice.begin() + 8));
  cipher.Reset();
  cipher.Encrypt(block, 0);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), twice.begin()));
}

TEST(TNOXMemoryStream, EncryptsWholeBlocksFromAFreshChain) {
  TNOXDigest key;
  key.SetAsString(u"password");
  TNOXMemoryStream stream;
  for (int i = 0; i < 20; ++i) stream.WriteByte(uint8_t(i));
  const TBytes plain(stream.Memory(), stream.Memory() + 20);
  stream.InitEncryption(key);

  stream.SetPosition(0);
  stream.Encrypt(20);
  EXPECT_EQ(stream.Position(), 16);
  const TBytes once(stream.Memory(), stream.Memory() + 20);
  EXPECT_NE(TBytes(once.begin(), once.begin() + 16), TBytes(plain.begin(), plain.begin() + 16));
  EXPECT_EQ(TBytes(once.begin() + 16, once.end()), TBytes(plain.begin() + 16, plain.end()));

  // The stream's cipher is Blowfish-CBC keyed with the raw digest bytes.
  TNOXBlowfish reference;
  reference.Init(key.AsBytes(), 16);
  TBytes expected = plain;
  reference.Encrypt(expected, 0);
  reference.Encrypt(expected, 8);
  EXPECT_EQ(once, expected);

  stream.SetPosition(0);
  stream.Decrypt(20);
  EXPECT_EQ(TBytes(stream.Memory(), stream.Memory() + 20), plain);

  // A second call restarts from the zero vector and gives the same ciphertext.
  stream.SetPosition(0);
  stream.Encrypt(20);
  EXPECT_EQ(TBytes(stream.Memory(), stream.Memory() + 20), once);

  // Fewer than 8 bytes: nothing changes.
  stream.SetPosition(16);
  stream.Encrypt(0);
  EXPECT_EQ(stream.Position(), 16);
}

}  // namespace
}  // namespace nox
