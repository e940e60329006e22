// Version texts read from the ".noxversion" section of an ELF file (format in noxversioninfo.h).
#include "noxversioninfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace nox {

namespace {

// Locates the version section of an ELF image and turns its entries into the text fields of
// TNOXVersionInfo. The constructor wraps an open file in TFileImage and FromImage wraps a byte
// span in TMemoryImage, so FindVersionSection works the same on both. It walks from the ELF header
// to the section-name table and then through the section headers, and hands a bounded copy of the
// section to ParseTexts. Every offset and size comes from the image itself, so each read passes a
// range check in TImage first. Failures along the way end as an empty byte vector, which leaves
// the fields empty.
constexpr char VersionSectionName[] = ".noxversion";  // with its zero byte: 12 bytes
// Bounds of what is read: the section-name table and the version texts.
constexpr uint64_t MaxSectionNamesSize = 1u << 20;
constexpr uint64_t MaxVersionTextsSize = 64u * 1024;
// ELF64 sizes and fields.
constexpr size_t ElfHeaderSize = 64;
constexpr size_t SectionHeaderSize = 64;
constexpr uint32_t SectionTypeNoBits = 8;

// Assembles the value byte by byte, so neither the alignment of P nor the byte order of the host
// matters: bytes 34 12 give 0x1234.
uint16_t ReadU16(const uint8_t* P) { return uint16_t(P[0] | P[1] << 8); }
uint32_t ReadU32(const uint8_t* P) { return uint32_t(ReadU16(P)) | uint32_t(ReadU16(P + 2)) << 16; }
// The upper half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t ReadU64(const uint8_t* P) { return uint64_t(ReadU32(P)) | uint64_t(ReadU32(P + 4)) << 32; }

// Random access to the bytes of a file or of an image in memory.
class TImage {
public:
  explicit TImage(uint64_t Size) : FSize(Size) {}
  virtual ~TImage() = default;
  // Count bytes at Offset into Buffer; false when they do not all lie in the image.
  bool ReadAt(uint64_t Offset, uint8_t* Buffer, uint64_t Count) const {
    // Offset is tested first so that the subtraction cannot wrap; Offset + Count could overflow.
    // With 100 bytes, offset 90 and count 20, 20 exceeds the 10 left and nothing is read.
    return Offset <= FSize && Count <= FSize - Offset && Read(Offset, Buffer, Count);
  }
  // The Count bytes at Offset; empty when they do not all lie in the image.
  std::vector<uint8_t> Bytes(uint64_t Offset, uint64_t Count) const {
    // Checked before the allocation, so a huge Count from a damaged header never reserves more
    // than the image's own size.
    if (Offset > FSize || Count > FSize - Offset) return {};
    std::vector<uint8_t> Result(Count);
    if (!Read(Offset, Result.data(), Count)) Result.clear();
    return Result;
  }

protected:
  virtual bool Read(uint64_t Offset, uint8_t* Buffer, uint64_t Count) const = 0;

private:
  uint64_t FSize;
};

// Holds only a view: the caller's bytes must outlive this object.
class TMemoryImage : public TImage {
public:
  explicit TMemoryImage(std::span<const uint8_t> Bytes) : TImage(Bytes.size()), FBytes(Bytes) {}

protected:
  bool Read(uint64_t Offset, uint8_t* Buffer, uint64_t Count) const override {
    // An empty span may have a null data pointer, which memcpy must not get even for zero bytes.
    if (Count > 0) std::memcpy(Buffer, FBytes.data() + Offset, Count);
    return true;
  }

private:
  std::span<const uint8_t> FBytes;
};

class TFileImage : public TImage {
public:
  TFileImage(int Descriptor, uint64_t Size) : TImage(Size), FDescriptor(Descriptor) {}

protected:
  bool Read(uint64_t Offset, uint8_t* Buffer, uint64_t Count) const override {
    // pread may deliver fewer bytes than asked, so the loop continues behind what arrived. A
    // result of 0 means the file ends earlier than the size taken at opening.
    while (Count > 0) {
      const ssize_t Done = pread(FDescriptor, Buffer, Count, off_t(Offset));
      if (Done <= 0) return false;
      Buffer += Done;
      Offset += uint64_t(Done);
      Count -= uint64_t(Done);
    }
    return true;
  }

private:
  // Borrowed: the TNOXVersionInfo constructor opens and closes it.
  int FDescriptor;
};

// The first bytes of the version section of a 64-bit little-endian ELF image; empty without one.
std::vector<uint8_t> FindVersionSection(const TImage& Image) {
  uint8_t Header[ElfHeaderSize];
  if (!Image.ReadAt(0, Header, sizeof Header)) return {};
  // The literal is split because \x7FE would be read as one hexadecimal escape. Byte 4 is the
  // class (2 is 64-bit), byte 5 the byte order (1 is little-endian).
  if (std::memcmp(Header, "\x7F" "ELF", 4) != 0 || Header[4] != 2 || Header[5] != 1) return {};
  const uint64_t SectionsOffset = ReadU64(Header + 0x28);
  const uint16_t EntrySize = ReadU16(Header + 0x3A);
  const uint16_t SectionCount = ReadU16(Header + 0x3C);
  const uint16_t NamesIndex = ReadU16(Header + 0x3E);
  // Entries may be larger than 64 bytes: EntrySize is the stride and only the first 64 bytes are
  // read. The index test also rejects a file with no sections.
  if (EntrySize < SectionHeaderSize || NamesIndex >= SectionCount) return {};
  const auto SectionHeader = [&](uint16_t Index, uint8_t* Buffer) {
    const uint64_t Offset = uint64_t(Index) * EntrySize;
    // Guards the sum against wrapping round to a small offset that would pass ReadAt.
    return SectionsOffset <= UINT64_MAX - Offset && Image.ReadAt(SectionsOffset + Offset, Buffer, SectionHeaderSize);
  };
  uint8_t Section[SectionHeaderSize];
  if (!SectionHeader(NamesIndex, Section)) return {};
  // 0x18 and 0x20 are the section's file offset and size. If the table does not fit the image,
  // Names stays empty and no section can match.
  const std::vector<uint8_t> Names =
      Image.Bytes(ReadU64(Section + 0x18), std::min(ReadU64(Section + 0x20), MaxSectionNamesSize));
  for (uint16_t i = 0; i < SectionCount; ++i) {
    if (!SectionHeader(i, Section)) return {};
    const uint32_t NameOffset = ReadU32(Section);
    // The first test keeps the subtraction from wrapping. Comparing all 12 bytes, zero byte
    // included, keeps a longer name with the same beginning from matching.
    if (NameOffset >= Names.size() || Names.size() - NameOffset < sizeof VersionSectionName) continue;
    if (std::memcmp(Names.data() + NameOffset, VersionSectionName, sizeof VersionSectionName) != 0) continue;
    // Such a section occupies no bytes in the file, so its offset and size describe nothing to
    // read.
    if (ReadU32(Section + 4) == SectionTypeNoBits) return {};
    return Image.Bytes(ReadU64(Section + 0x18), std::min(ReadU64(Section + 0x20), MaxVersionTextsSize));
  }
  return {};
}

// Setting bit 0x20 folds A-Z onto a-z. This is exact because the keys compared against are all
// letters: 0x66 can come only from F or f.
bool SameAsciiTextIgnoreCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if ((A[i] | 0x20) != (B[i] | 0x20)) return false;
  return true;
}

}  // namespace

TNOXVersionInfo::TNOXVersionInfo(std::string FileName) : FFileName(std::move(FileName)) {
  // Non-blocking, so that a name that turns out to be a pipe cannot hang the open.
  const int Descriptor = open(FFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (Descriptor < 0) return;
  struct stat Status {};
  // Only a regular file has a size that bounds the reads. The temporary vector lives until
  // ParseTexts returns, so the span over it stays valid.
  if (fstat(Descriptor, &Status) == 0 && S_ISREG(Status.st_mode))
    ParseTexts(FindVersionSection(TFileImage(Descriptor, uint64_t(Status.st_size))));
  close(Descriptor);
}

TNOXVersionInfo TNOXVersionInfo::FromImage(std::span<const uint8_t> Image) {
  TNOXVersionInfo Result;
  Result.ParseTexts(FindVersionSection(TMemoryImage(Image)));
  return Result;
}

void TNOXVersionInfo::ParseTexts(std::span<const uint8_t> Texts) {
  const struct {
    std::string_view Key;
    String TNOXVersionInfo::*Field;
  } Fields[] = {{"FileDescription", &TNOXVersionInfo::FFileDescription},
                {"FileVersion", &TNOXVersionInfo::FFileVersion},
                {"OriginalFilename", &TNOXVersionInfo::FOriginalFilename},
                {"CompanyName", &TNOXVersionInfo::FCompanyName},
                {"ProductName", &TNOXVersionInfo::FProductName},
                {"ProductVersion", &TNOXVersionInfo::FProductVersion},
                {"InternalName", &TNOXVersionInfo::FInternalName},
                {"LegalCopyright", &TNOXVersionInfo::FLegalCopyright}};
  std::string_view Rest(reinterpret_cast<const char*>(Texts.data()), Texts.size());
  while (!Rest.empty()) {
    // A last entry without its zero byte, as after a cut at the size limit, runs to the end of the
    // bytes.
    const size_t End = std::min(Rest.find('\0'), Rest.size());
    const std::string_view Entry = Rest.substr(0, End);
    // Steps over the zero byte too, but not past the end. For a final "X=2" without one, End is 3
    // and 3 bytes go, not 4.
    Rest.remove_prefix(std::min(End + 1, Rest.size()));
    // The first = splits the entry, so a value may contain more of them. Empty entries have none
    // and are skipped.
    const size_t Equals = Entry.find('=');
    if (Equals == std::string_view::npos) continue;
    for (const auto& F : Fields)
      if (SameAsciiTextIgnoreCase(Entry.substr(0, Equals), F.Key)) this->*F.Field = FromUtf8(Entry.substr(Equals + 1));
  }
}

const TNOXVersionInfo& ProcessVersionInfo() {
  static const TNOXVersionInfo Info = [] {
    char Path[4096] = {};
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t Length = readlink("/proc/self/exe", Path, sizeof Path - 1);
    return TNOXVersionInfo(Length > 0 ? std::string(Path, size_t(Length)) : std::string());
  }();
  return Info;
}

}  // namespace nox
