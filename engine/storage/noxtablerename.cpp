// The record of a table rename under way (layout in noxtablerename.h) and the undoing of the file
// renames it stands for.
#include "noxtablerename.h"

#include <cstring>
#include <vector>

#include "noxchangeregion.h"
#include "noxcolumns.h"
#include "noxenginesettings.h"
#include "noxenv.h"
#include "noxfilemgr.h"
#include "noxosfilemgr.h"
#include "noxstream.h"
#include "noxtables.h"

namespace nox {

namespace {

// Turns a rename into a small checksummed image on disk, parses it back, and moves table files
// from the new name to the old one. Writer and reader depend on one shared field order, so a
// change to either needs the same change in the other. Reading treats damage as an absent record
// and answers nullopt, while a short write or a failed folder sync raises. Putting files back
// decides file by file from what exists on disk, so it can run again after being interrupted
// partway.
constexpr char RenameRecordMagic[8] = {'N', 'O', 'X', 'R', 'E', 'N', 'M', '1'};
// Far above any record: two names of at most a few hundred units.
constexpr int64_t RenameRecordLimit = 65536;

// The length counts UTF-16 units, not bytes: "AB" is stored as 2 and takes 4 + 4 = 8 bytes.
void WriteName(TNOXMemoryStream& Image, const String& Name) {
  Image.WriteInteger(int32_t(Name.size()));
  for (const char16_t Unit : Name) Image.WriteWord(uint16_t(Unit));
}

// Reads the record's fields from Bytes, each checked against what is left.
class TRenameRecordReader {
public:
  explicit TRenameRecordReader(const std::vector<uint8_t>& Bytes) : FBytes(Bytes) {}
  bool Integer(uint32_t& Value) {
    // The subtraction is unsigned, so FAt must never pass the end; Skip does not check this and
    // leaves it to its caller.
    if (FBytes.size() - FAt < 4) return false;
    Value = uint32_t(FBytes[FAt]) | uint32_t(FBytes[FAt + 1]) << 8 | uint32_t(FBytes[FAt + 2]) << 16 |
            uint32_t(FBytes[FAt + 3]) << 24;
    FAt += 4;
    return true;
  }
  bool Name(String& Value) {
    uint32_t Length = 0;
    // Halving what is left avoids doubling Length, which would wrap in 32 bits: 0x80000000 * 2
    // gives 0 and would pass. The test also comes before the resize, so a damaged length cannot
    // ask for a huge string.
    if (!Integer(Length) || (FBytes.size() - FAt) / 2 < Length) return false;
    Value.resize(Length);
    for (uint32_t i = 0; i < Length; ++i, FAt += 2) Value[i] = char16_t(FBytes[FAt] | FBytes[FAt + 1] << 8);
    return true;
  }
  size_t At() const { return FAt; }
  void Skip(size_t Count) { FAt += Count; }

private:
  const std::vector<uint8_t>& FBytes;
  size_t FAt = 0;
};

}  // namespace

void WriteTableRenameRecord(TNOXFileManager& Files, const String& FileName, const TNOXTableRename& Rename) {
  TNOXMemoryStream Image;
  Image.Write(RenameRecordMagic, sizeof RenameRecordMagic);
  Image.WriteInteger(Rename.TableID);
  WriteName(Image, Rename.OldName);
  WriteName(Image, Rename.NewName);
  // Computed over the image before the CRC itself is appended. For the names "A" and "BC" that is
  // 8 + 4 + 6 + 8 = 26 bytes, and the whole record is 30.
  Image.WriteLongWord(CalculateCRC32(Image.Memory(), size_t(Image.Size())));
  std::unique_ptr<TNOXFileStream> File = Files.CreateFile(FileName, true, false, false);
  if (File->Write(Image.Memory(), int32_t(Image.Size())) != Image.Size())
    Files.RaiseCannotCreateFile(FileName, u"short write");
  File->Flush();
  File->Close();
  if (const int Error = SyncFolderOf(FileName)) Files.RaiseCannotCreateFile(FileName, GetOSErrorText(Error));
}

std::optional<TNOXTableRename> ReadTableRenameRecord(TNOXFileManager& Files, const String& FileName) {
  if (!Files.FileExists(FileName)) return std::nullopt;
  std::vector<uint8_t> Bytes;
  {
    std::unique_ptr<TNOXFileStream> File = Files.OpenFile(FileName, false, true, false);
    const int64_t Size = File->GetSize();
    // Checked before the buffer is sized, which also keeps the cast to int32_t below in range.
    if (Size > RenameRecordLimit) return std::nullopt;
    Bytes.resize(size_t(Size));
    if (Size > 0 && File->Read(Bytes.data(), int32_t(Size)) != Size) return std::nullopt;
  }
  TRenameRecordReader Reader(Bytes);
  TNOXTableRename Rename;
  uint32_t ID = 0;
  if (Bytes.size() < sizeof RenameRecordMagic || std::memcmp(Bytes.data(), RenameRecordMagic, sizeof RenameRecordMagic) != 0)
    return std::nullopt;
  Reader.Skip(sizeof RenameRecordMagic);
  if (!Reader.Integer(ID) || !Reader.Name(Rename.OldName) || !Reader.Name(Rename.NewName)) return std::nullopt;
  // Must come before the stored CRC is read, since that read moves At past the bytes the CRC
  // covers.
  const uint32_t Computed = CalculateCRC32(Bytes.data(), Reader.At());
  uint32_t Stored = 0;
  // The last test refuses trailing bytes, which the CRC does not cover.
  if (!Reader.Integer(Stored) || Stored != Computed || Reader.At() != Bytes.size()) return std::nullopt;
  if (Rename.OldName.empty() || Rename.NewName.empty()) return std::nullopt;
  Rename.TableID = int32_t(ID);
  return Rename;
}

void DeleteTableRenameRecord(TNOXFileManager& Files, const String& FileName) {
  if (Files.FileExists(FileName)) Files.DeleteFile(FileName);
}

std::vector<String> TableFileExtensions(TNOXBaseTable& Table, const TNOXEngineManagerSettings& Settings) {
  std::vector<String> Extensions{Settings.RowExtension(), Settings.IndexExtension()};
  if (Table.Columns().HasBlobColumns()) Extensions.push_back(Settings.BlobExtension());
  if (Table.IsPublished()) Extensions.push_back(Settings.PublishExtension());
  return Extensions;
}

int32_t PutRenamedTableFilesBack(TNOXFileManager& Files, const String& Folder, const std::vector<String>& Extensions,
                                 const TNOXTableRename& Rename) {
  int32_t Moved = 0;
  for (const String& Extension : Extensions) {
    const String OldFile = Folder + Rename.OldName + Extension;
    const String NewFile = Folder + Rename.NewName + Extension;
    // If only the rows file had been renamed, the index file still has its old name and is
    // skipped, so one file moves; a second call then moves none and answers 0.
    if (Files.FileExists(OldFile) || !Files.FileExists(NewFile)) continue;
    // Both names now name other contents: a reader holding either's sequence must look again.
    TNOXFileChangeScope Gone(NewFile, Files.VirtualOnly());
    TNOXFileChangeScope Came(OldFile, Files.VirtualOnly());
    Files.RenameFile(NewFile, OldFile);
    ++Moved;
  }
  if (Moved > 0 && !Files.VirtualOnly())
    if (const int Error = SyncFolderOf(Folder + Rename.OldName))
      Files.RaiseCannotRenameFile(Folder + Rename.NewName, Folder + Rename.OldName, GetOSErrorText(Error));
  return Moved;
}

}  // namespace nox
