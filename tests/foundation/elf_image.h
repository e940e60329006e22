// A small 64-bit ELF file image for the version-text reader's tests and fuzz seeds (no gtest).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace noxtest {

// Writes the Width low bytes of Value at Offset, little-endian.
inline void Put(std::vector<uint8_t>& Image, size_t Offset, uint64_t Value, size_t Width) {
  for (size_t i = 0; i < Width; ++i) Image[Offset + i] = uint8_t(Value >> (8 * i));
}

// A small 64-bit ELF image: its header, the name table, the version texts, then three section
// headers (none, the name table, ".noxversion").
inline std::vector<uint8_t> SmallImage(std::string_view Texts) {
  const std::string_view Names("\0.shstrtab\0.noxversion\0", 24);
  const size_t NamesAt = 64, TextsAt = NamesAt + Names.size(), HeadersAt = TextsAt + Texts.size();
  std::vector<uint8_t> Image(HeadersAt + 3 * 64);
  std::copy_n(
      "\x7F"
      "ELF\x02\x01",
      6, Image.begin());
  std::copy(Names.begin(), Names.end(), Image.begin() + NamesAt);
  std::copy(Texts.begin(), Texts.end(), Image.begin() + TextsAt);
  Put(Image, 0x28, HeadersAt, 8);
  Put(Image, 0x3A, 64, 2);
  Put(Image, 0x3C, 3, 2);
  Put(Image, 0x3E, 1, 2);
  const struct {
    uint32_t Name;
    size_t Offset, Size;
  } Sections[] = {{1, NamesAt, Names.size()}, {11, TextsAt, Texts.size()}};
  for (size_t i = 0; i < 2; ++i) {
    const size_t At = HeadersAt + 64 * (i + 1);
    Put(Image, At, Sections[i].Name, 4);
    Put(Image, At + 4, 1, 4);
    Put(Image, At + 0x18, Sections[i].Offset, 8);
    Put(Image, At + 0x20, Sections[i].Size, 8);
  }
  return Image;
}

}  // namespace noxtest
