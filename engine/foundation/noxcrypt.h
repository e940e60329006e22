// MD5 digests and the Blowfish cipher of the engine.
//
// Signatures and passwords are held and compared as 16-byte MD5 digests (`TNOXDigest`); every
// encrypted file, table and message is enciphered with Blowfish in CBC mode (`TNOXBlowfish`)
// keyed with the raw 16 bytes of such a digest. Both algorithms are the published ones.
#pragma once

#include <cstdint>
#include <string>

#include "noxdefs.h"

namespace nox {

class TNOXStream;

// A 16-byte MD5 digest. Writing one of the As... properties replaces the digest with the MD5 of
// the value; reading a text property gives the digest as 32 upper-case hexadecimal digits.
class TNOXDigest {
public:
  // A digest of 16 zero bytes.
  TNOXDigest();

  // The digest as 32 upper-case hexadecimal digits (same as AsUnicodeString).
  String AsString() const { return AsUnicodeString(); }
  // Digests the UTF-16LE bytes of Value (2 bytes per code unit, no terminator).
  void SetAsString(StringView Value) { SetAsUnicodeString(Value); }
  String AsUnicodeString() const;
  void SetAsUnicodeString(StringView Value);
  // The digest as 32 hexadecimal digits in 8-bit text.
  std::string AsAnsiString() const;
  // Digests the bytes of an 8-bit (code-page) text as they are.
  void SetAsAnsiString(std::string_view Value);
  // The 16 digest bytes themselves.
  const TBytes& AsBytes() const { return FData; }
  // Digests a byte array.
  void SetAsBytes(const TBytes& Value);

  // Copies the 16 digest bytes of FromObject.
  void Assign(const TNOXDigest& FromObject) { FData = FromObject.FData; }
  // True when all 16 bytes equal those of ObjectToCompare.
  bool Compare(const TNOXDigest& ObjectToCompare) const { return FData == ObjectToCompare.FData; }
  // Writes the 16 raw digest bytes at the stream's position.
  void Save(TNOXStream& Stream) const;
  // Reads up to 16 bytes at the stream's position; bytes that do not come stay unchanged.
  void Load(TNOXStream& Stream);

private:
  void Digest(const uint8_t* Data, size_t Length);

  TBytes FData;
};

// Blowfish in CBC mode. Init keys the cipher and sets the chaining block to the initialisation
// vector; the chain carries from call to call until Reset or the next Init.
class TNOXBlowfish {
public:
  // An unkeyed cipher: Encrypt and Decrypt raise until Init is called.
  TNOXBlowfish();

  // Keys the cipher with the first Len bytes of Key (at most Key's size) and sets the
  // initialisation vector to the 8 bytes of IV, or to zeros when IV is null.
  void Init(const uint8_t* Key, int32_t Len, const uint8_t* IV = nullptr);
  void Init(const TBytes& Key, int32_t Len);
  void Init(const TBytes& Key, int32_t Len, const TBytes& IV);
  // True once Init has run.
  bool Keyed() const { return FKeyed; }

  // Enciphers the 8 bytes at Block + Offset in place, chained to the previous block.
  void Encrypt(uint8_t* Block, int32_t Offset);
  // The same for the 8 bytes at Offset of an array; raises when they lie outside it.
  void Encrypt(TBytes& Block, int32_t Offset);
  // Deciphers the 8 bytes at Block + Offset in place, chained to the previous block.
  void Decrypt(uint8_t* Block, int32_t Offset);
  // The same for the 8 bytes at Offset of an array; raises when they lie outside it.
  void Decrypt(TBytes& Block, int32_t Offset);
  // Sets the chaining block back to the initialisation vector.
  void Reset();

private:
  uint32_t F(uint32_t X) const;
  void EncipherBlock(uint32_t& L, uint32_t& R) const;
  void DecipherBlock(uint32_t& L, uint32_t& R) const;
  void CheckKeyed() const;

  uint8_t FInitBlock[8];
  uint8_t FLastBlock[8];
  uint32_t FPBox[18];
  uint32_t FSBox[4][256];
  bool FKeyed = false;
};

}  // namespace nox
