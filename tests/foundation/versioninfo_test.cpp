// Version texts read from program files, and images that do not hold them.
#include <gtest/gtest.h>

#include <vector>

#include "elf_image.h"
#include "noxversioninfo.h"

NOX_VERSION_TEXTS("FileVersion=9.8.7.6\0FileDescription=Foundation tests\0productname=Noxbase \xC3\xA9\0"
                  "Unknown=ignored\0NoEquals\0InternalName=first\0InternalName=last\0");

namespace nox {
namespace {

using noxtest::Put;
using noxtest::SmallImage;

TEST(TNOXVersionInfo, ReadsTheTextsCompiledIntoTheProgram) {
  const TNOXVersionInfo& Info = ProcessVersionInfo();
  EXPECT_FALSE(Info.FileName().empty());
  EXPECT_EQ(Info.FileVersion(), u"9.8.7.6");
  EXPECT_EQ(Info.FileDescription(), u"Foundation tests");
  EXPECT_EQ(Info.ProductName(), u"Noxbase \u00E9");
  EXPECT_EQ(Info.InternalName(), u"last");
  EXPECT_EQ(Info.CompanyName(), u"");
}

TEST(TNOXVersionInfo, FilesWithoutTextsGiveEmptyOnes) {
  for (const char* Name : {"/nonexistent/libx.so", "/dev/null", "/proc/self/status", "/tmp"}) {
    const TNOXVersionInfo Info(Name);
    EXPECT_EQ(Info.FileName(), Name);
    EXPECT_EQ(Info.FileVersion(), u"") << Name;
    EXPECT_EQ(Info.FileDescription(), u"") << Name;
  }
}

TEST(TNOXVersionInfo, DamagedImagesGiveEmptyTexts) {
  const std::string_view Texts("FileVersion=1.2\0", 16);
  const std::vector<uint8_t> Image = SmallImage(Texts);
  ASSERT_EQ(TNOXVersionInfo::FromImage(Image).FileVersion(), u"1.2");
  const size_t HeadersAt = Image.size() - 3 * 64;
  // Header offset past the end, entries smaller than a header, no sections, name table index
  // beyond the sections, a name offset beyond the name table, a section past the end of the file.
  const struct { size_t Offset; uint64_t Value; size_t Width; } Damages[] = {
      {0x28, UINT64_MAX, 8}, {0x3A, 1, 2},          {0x3C, 0, 2},
      {0x3E, 3, 2},          {HeadersAt + 128, 99, 4}, {HeadersAt + 128 + 0x18, UINT64_MAX - 4, 8}};
  for (const auto& Damage : Damages) {
    std::vector<uint8_t> Damaged = Image;
    Put(Damaged, Damage.Offset, Damage.Value, Damage.Width);
    EXPECT_EQ(TNOXVersionInfo::FromImage(Damaged).FileVersion(), u"") << Damage.Offset;
  }
  EXPECT_EQ(TNOXVersionInfo::FromImage(std::span(Image).first(Image.size() - 1)).FileVersion(), u"");
  std::vector<uint8_t> Elf32 = Image;
  Elf32[4] = 1;
  EXPECT_EQ(TNOXVersionInfo::FromImage(Elf32).FileVersion(), u"");
  // The last entry needs no closing zero byte.
  EXPECT_EQ(TNOXVersionInfo::FromImage(SmallImage("FileVersion=3")).FileVersion(), u"3");
}

}  // namespace
}  // namespace nox
