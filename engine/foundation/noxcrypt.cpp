// MD5 (RFC 1321) and Blowfish-CBC, written for the engine.
//
// MD5 input words are little-endian and the digest is the four state words little-endian.
// Blowfish halves are big-endian (left half = bytes 0-3); the key schedule is the published one
// (P-array and S-boxes from the hexadecimal digits of pi, key bytes taken cyclically, most
// significant first, then 521 encipherments of a chained zero block).
#include "noxcrypt.h"

#include <cstring>

#include "noxerror.h"
#include "noxstream.h"
#include "noxstring.h"

namespace nox {
namespace {

// ---- MD5 -------------------------------------------------------------------------------------

const uint32_t kMd5Sines[64] = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391,
};
// One row per 16 steps, each repeating four rotation amounts. They all lie between 4 and 23, which
// keeps both shifts in RotateLeft within range.
const uint8_t kMd5Shifts[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

// n must be 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit value.
uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Built byte by byte, so neither the host's byte order nor p's alignment matters: 01 02 03 04
// loads as 0x04030201.
uint32_t LoadLE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void StoreLE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// The MD5 working state of one digest computation.
struct Md5Context {
  uint32_t State[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
  uint64_t ByteCount = 0;
  uint8_t Buffer[64] = {};

  // Mixes one 64-byte block into State. The 64 steps run on copies, because the old State is added
  // back at the end.
  void Transform(const uint8_t* block) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = LoadLE32(block + 4 * i);
    uint32_t a = State[0], b = State[1], c = State[2], d = State[3];
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      int g;
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        // The word order changes every 16 steps: here step 16 takes word 81 & 15 = 1 and step 17
        // takes word 86 & 15 = 6.
        g = (5 * i + 1) & 15;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) & 15;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) & 15;
      }
      // Each step computes one new word; the other three only move along one place, so this must
      // be taken before b is overwritten.
      const uint32_t next = b + RotateLeft(a + f + kMd5Sines[i] + m[g], kMd5Shifts[i]);
      a = d;
      d = c;
      c = b;
      b = next;
    }
    State[0] += a;
    State[1] += b;
    State[2] += c;
    State[3] += d;
  }

  // Buffer holds the ByteCount % 64 bytes not yet transformed, so input may arrive in pieces of
  // any size. A first call with 100 bytes transforms 64 and leaves 36 waiting. With length 0, data
  // is never read.
  void Update(const uint8_t* data, size_t length) {
    size_t used = size_t(ByteCount % 64);
    ByteCount += length;
    while (length > 0) {
      const size_t take = std::min(length, 64 - used);
      std::memcpy(Buffer + used, data, take);
      used += take;
      data += take;
      length -= take;
      if (used == 64) {
        Transform(Buffer);
        used = 0;
      }
    }
  }

  void Finish(uint8_t* digest) {
    // Taken first, because the padding passed through Update raises ByteCount too.
    const uint64_t bits = ByteCount * 8;
    static const uint8_t kPadding[64] = {0x80};
    const size_t used = size_t(ByteCount % 64);
    // Pads to 56 bytes modulo 64, leaving room for the 8-byte length. With 55 bytes used it adds
    // 1; with 56 it adds 64, spilling into another block.
    Update(kPadding, used < 56 ? 56 - used : 120 - used);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = uint8_t(bits >> (8 * i));
    // These 8 bytes complete the block, so the last Transform has run before State is stored.
    Update(length, 8);
    for (int i = 0; i < 4; ++i) StoreLE32(digest + 4 * i, State[i]);
  }

  // Clears the working state so no trace of the input stays in memory.
  void Wipe() {
    // Writing through volatile keeps the compiler from dropping stores to an object that is about
    // to go away. The starting State is cleared too, so the context cannot be used for another
    // digest.
    volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(this);
    for (size_t i = 0; i < sizeof(*this); ++i) p[i] = 0;
  }
};

// ---- Blowfish --------------------------------------------------------------------------------

#include "noxcrypt_tables.inc"

uint32_t LoadBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void StoreBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// The sign is tested first because a negative Offset would wrap as size_t: -8 would become 0 after
// adding 8 and pass. A 16-byte array accepts offsets 0 to 8.
void CheckBlockInside(const TBytes& Block, int32_t Offset) {
  if (Offset < 0 || size_t(Offset) + 8 > Block.size()) throw Exception(String(MsgCipherBlockOutside));
}

}  // namespace

// ---- TNOXDigest ------------------------------------------------------------------------------

TNOXDigest::TNOXDigest() : FData(16, 0) {}

// FData is written only after all input is consumed, so Data may point into FData itself.
void TNOXDigest::Digest(const uint8_t* Data, size_t Length) {
  Md5Context context;
  context.Update(Data, Length);
  context.Finish(FData.data());
  context.Wipe();
}

String TNOXDigest::AsUnicodeString() const {
  String text;
  text.reserve(2 * FData.size());
  for (const uint8_t b : FData) text += ByteToHexStr(b);
  return text;
}

// Splits each code unit low byte first whatever the host's order, so "A" is digested as 41 00.
void TNOXDigest::SetAsUnicodeString(StringView Value) {
  TBytes bytes(Value.size() * 2);
  for (size_t i = 0; i < Value.size(); ++i) {
    bytes[2 * i] = uint8_t(Value[i]);
    bytes[2 * i + 1] = uint8_t(Value[i] >> 8);
  }
  Digest(bytes.data(), bytes.size());
}

std::string TNOXDigest::AsAnsiString() const {
  const String text = AsUnicodeString();
  return std::string(text.begin(), text.end());
}

void TNOXDigest::SetAsAnsiString(std::string_view Value) {
  Digest(reinterpret_cast<const uint8_t*>(Value.data()), Value.size());
}

void TNOXDigest::SetAsBytes(const TBytes& Value) { Digest(Value.data(), Value.size()); }

void TNOXDigest::Save(TNOXStream& Stream) const { Stream.Write(FData.data(), 16); }

void TNOXDigest::Load(TNOXStream& Stream) {
  uint8_t bytes[16];
  // Reads into a local buffer first, so a short read replaces just the leading count bytes of
  // FData.
  const int32_t count = Stream.Read(bytes, 16);
  if (count > 0) std::memcpy(FData.data(), bytes, size_t(count));
}

// ---- TNOXBlowfish ----------------------------------------------------------------------------

TNOXBlowfish::TNOXBlowfish() : FInitBlock{}, FLastBlock{}, FPBox{}, FSBox{} {}

// The sums wrap modulo 2^32, and the order add, xor, add must stay, since regrouping changes the
// result.
uint32_t TNOXBlowfish::F(uint32_t X) const {
  return ((FSBox[0][X >> 24] + FSBox[1][(X >> 16) & 0xFF]) ^ FSBox[2][(X >> 8) & 0xFF]) +
         FSBox[3][X & 0xFF];
}

// Each pass does two rounds with the halves' roles exchanged, which saves swapping them. The
// crossed assignment at the end puts them in their final places.
void TNOXBlowfish::EncipherBlock(uint32_t& L, uint32_t& R) const {
  uint32_t l = L, r = R;
  for (int i = 0; i < 16; i += 2) {
    l ^= FPBox[i];
    r ^= F(l);
    r ^= FPBox[i + 1];
    l ^= F(r);
  }
  L = r ^ FPBox[17];
  R = l ^ FPBox[16];
}

// The same network with FPBox taken from 17 down to 0; F is never inverted, because xoring its
// value again cancels it.
void TNOXBlowfish::DecipherBlock(uint32_t& L, uint32_t& R) const {
  uint32_t l = L, r = R;
  for (int i = 17; i > 1; i -= 2) {
    l ^= FPBox[i];
    r ^= F(l);
    r ^= FPBox[i - 1];
    l ^= F(r);
  }
  L = r ^ FPBox[0];
  R = l ^ FPBox[1];
}

void TNOXBlowfish::Init(const uint8_t* Key, int32_t Len, const uint8_t* IV) {
  // Starting again from the initial tables keeps an earlier key from affecting this one.
  std::memcpy(FPBox, kInitialP, sizeof(FPBox));
  std::memcpy(FSBox, kInitialS, sizeof(FSBox));
  if (Key != nullptr && Len > 0) {
    int32_t k = 0;
    for (uint32_t& p : FPBox) {
      uint32_t word = 0;
      for (int b = 0; b < 4; ++b) {
        word = (word << 8) | Key[k];
        // Wraps to the key's start: a 3-byte key K0 K1 K2 gives the words K0K1K2K0, K1K2K0K1 and
        // so on. The 18 words take 72 bytes, so later key bytes have no effect.
        k = (k + 1) % Len;
      }
      p ^= word;
    }
  }
  uint32_t l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    // Each call already uses the entries replaced before it, and l and r carry on into the
    // S-boxes, so neither the order nor the chaining may change.
    EncipherBlock(l, r);
    FPBox[i] = l;
    FPBox[i + 1] = r;
  }
  for (auto& box : FSBox) {
    for (int i = 0; i < 256; i += 2) {
      EncipherBlock(l, r);
      box[i] = l;
      box[i + 1] = r;
    }
  }
  if (IV != nullptr) {
    std::memcpy(FInitBlock, IV, 8);
  } else {
    std::memset(FInitBlock, 0, 8);
  }
  FKeyed = true;
  Reset();
}

void TNOXBlowfish::Init(const TBytes& Key, int32_t Len) {
  // Limiting Len to the array's size keeps the raw overload from reading past its end.
  Init(Key.data(), std::min<int32_t>(Len, int32_t(Key.size())), nullptr);
}

void TNOXBlowfish::Init(const TBytes& Key, int32_t Len, const TBytes& IV) {
  Init(Key.data(), std::min<int32_t>(Len, int32_t(Key.size())), IV.size() >= 8 ? IV.data() : nullptr);
}

// Encrypt and Decrypt share FLastBlock, so deciphering with the object that enciphered the data
// needs a Reset first.
void TNOXBlowfish::Reset() { std::memcpy(FLastBlock, FInitBlock, 8); }

void TNOXBlowfish::CheckKeyed() const {
  if (!FKeyed) throw Exception(String(MsgCipherNotKeyed));
}

void TNOXBlowfish::Encrypt(uint8_t* Block, int32_t Offset) {
  CheckKeyed();
  uint8_t* p = Block + Offset;
  // The chain is mixed in before enciphering, and the resulting ciphertext becomes the next
  // chaining block.
  for (int i = 0; i < 8; ++i) p[i] ^= FLastBlock[i];
  uint32_t l = LoadBE32(p), r = LoadBE32(p + 4);
  EncipherBlock(l, r);
  StoreBE32(p, l);
  StoreBE32(p + 4, r);
  std::memcpy(FLastBlock, p, 8);
}

void TNOXBlowfish::Encrypt(TBytes& Block, int32_t Offset) {
  CheckBlockInside(Block, Offset);
  Encrypt(Block.data(), Offset);
}

void TNOXBlowfish::Decrypt(uint8_t* Block, int32_t Offset) {
  CheckKeyed();
  uint8_t* p = Block + Offset;
  uint8_t cipher[8];
  // Deciphering overwrites the block in place, but the next call needs its ciphertext for the
  // chain.
  std::memcpy(cipher, p, 8);
  uint32_t l = LoadBE32(p), r = LoadBE32(p + 4);
  DecipherBlock(l, r);
  StoreBE32(p, l);
  StoreBE32(p + 4, r);
  for (int i = 0; i < 8; ++i) p[i] ^= FLastBlock[i];
  std::memcpy(FLastBlock, cipher, 8);
}

void TNOXBlowfish::Decrypt(TBytes& Block, int32_t Offset) {
  CheckBlockInside(Block, Offset);
  Decrypt(Block.data(), Offset);
}

}  // namespace nox
