// Small helpers shared by the noxvalue*.cpp files: little-endian byte access, the Currency scale and
// SmallInt range, and three-way compares.
// Not part of the value's public interface.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "noxdefs.h"
#include "noxenv.h"
#include "noxstream.h"

namespace nox {

// A Currency is stored as its value times this scale (four decimal places).
constexpr int64_t kCurrencyScale = 10000;
// The range of a SmallInt.
constexpr int64_t kMinSmallInt = -32768, kMaxSmallInt = 32767;

// Writes the low width bytes of v at p, least significant first; returns p + width.
inline uint8_t* StoreLE(uint8_t* p, uint64_t v, int width) {
  if constexpr (std::endian::native == std::endian::little) {
    // The stored widths in one store each.
    switch (width) {
      case 1: p[0] = static_cast<uint8_t>(v); return p + 1;
      case 2: { const uint16_t w = static_cast<uint16_t>(v); std::memcpy(p, &w, 2); return p + 2; }
      case 4: { const uint32_t w = static_cast<uint32_t>(v); std::memcpy(p, &w, 4); return p + 4; }
      case 8: std::memcpy(p, &v, 8); return p + 8;
      default: break;
    }
  }
  for (int i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  return p + width;
}

// Reads width bytes at p, least significant first.
inline uint64_t LoadLE(const uint8_t* p, int width) {
  if constexpr (std::endian::native == std::endian::little) {
    // The stored widths in one load each.
    switch (width) {
      case 1: return p[0];
      case 2: { uint16_t v; std::memcpy(&v, p, 2); return v; }
      case 4: { uint32_t v; std::memcpy(&v, p, 4); return v; }
      case 8: { uint64_t v; std::memcpy(&v, p, 8); return v; }
      default: break;
    }
  }
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

// The unsigned 16-bit word at p, least significant byte first.
inline int32_t LoadWord(const uint8_t* p) { return static_cast<int32_t>(LoadLE(p, 2)); }

// Decodes the character bytes of a character set (0: 8-bit text in codePage, 1: UTF-16LE at any
// alignment) into out, reusing its storage: no allocation once out has grown to fit, and decoding the
// same bytes again rewrites the same characters in place (views of them stay valid).
inline void DecodeCharBytes(int32_t characterSet, int32_t codePage, std::span<const uint8_t> bytes, String& out) {
  if (characterSet == 0) {
    AnsiToUnicodeInto(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), codePage, out);
    return;
  }
  out.resize(bytes.size() / 2);
  if constexpr (std::endian::native == std::endian::little) {
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 2);
  } else {
    for (size_t i = 0; i < out.size(); ++i) out[i] = Char(LoadLE(bytes.data() + 2 * i, 2));
  }
}

// Makes the contents of stream the character bytes of text in a character set (0: 8-bit text in
// codePage, 1: UTF-16LE), rewound; no allocation beyond the stream's own growth.
inline void StoreCharBytes(int32_t characterSet, int32_t codePage, StringView text, TNOXMemoryStream& stream) {
  if (characterSet == 0) {
    thread_local std::string ansi;
    UnicodeToAnsiInto(text, codePage, ansi);
    stream.SetSize(static_cast<int64_t>(ansi.size()));
    if (!ansi.empty()) std::memcpy(stream.Memory(), ansi.data(), ansi.size());
  } else {
    stream.SetSize(static_cast<int64_t>(text.size()) * 2);
    uint8_t* p = stream.Memory();
    for (const Char c : text) p = StoreLE(p, c, 2);
  }
  stream.SetPosition(0);
}

// A scalar kept as a present byte followed by its stored form (little-endian, width bytes), as
// rows and index keys keep it: isNull clears both, else they take storedBits. False when nothing
// changed: a NULL value made NULL again stays untouched, as SetNull leaves it.
inline bool StoreFlaggedScalar(uint8_t* present, bool isNull, uint64_t storedBits, int width) {
  if (isNull && *present == 0) return false;
  StoreLE(present + 1, isNull ? 0 : storedBits, width);
  *present = isNull ? 0 : 1;
  return true;
}

inline uint64_t DoubleBits(double d) { return std::bit_cast<uint64_t>(d); }
inline double BitsDouble(uint64_t bits) { return std::bit_cast<double>(bits); }

// -1, 0 or 1 for two ordered numbers.
template <typename T>
inline int32_t ThreeWay(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// -1, 0 or 1 for two doubles in a strict order: NaN equals only NaN and sorts after every number.
inline int32_t CompareDoubles(double a, double b) {
  const bool aNaN = a != a, bNaN = b != b;
  if (aNaN || bNaN) return aNaN == bNaN ? 0 : (aNaN ? 1 : -1);
  return ThreeWay(a, b);
}

}  // namespace nox
