// Shared helpers of the membership record tests: a started set of units over a fresh folder,
// windows that keep what they are shown, and byte helpers for files and golden images.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "ArchiveFile.h"
#include "ClerkReports.h"
#include "Core.h"
#include "Membership.h"
#include "noxenv.h"

namespace zep::test {

// The units started, every folder value naming a fresh temporary folder, code page 1252.
class MembershipTest : public ::testing::Test {
protected:
  void SetUp() override {
    char Template[] = "/tmp/zepmemberXXXXXX";
    FFolder = mkdtemp(Template);
    MembershipStartUp();
    TCoreFolders& Folders = CoreFolders();
    Folders.PreferencesFolder = Folders.SettingsFolder = Folders.ArchiveFolder = nox::FromUtf8(FFolder);
    nox::SetSystemAnsiCodePage(1252);
  }
  void TearDown() override {
    MembershipShutDown();
    nox::SetSystemAnsiCodePage(1252);
    std::filesystem::remove_all(FFolder);
  }
  // The path on disk of Name in the folder.
  std::string Path(const std::string& Name) const { return FFolder + "/" + Name; }
  const std::string& Folder() const { return FFolder; }

private:
  std::string FFolder;
};

// The file's bytes; empty when it does not exist.
inline TBytes ReadFileBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(In), {});
}

inline void WriteFileBytes(const std::string& Path, const TBytes& Bytes) {
  std::ofstream(Path, std::ios::binary)
      .write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

inline bool FileExists(const std::string& Path) {
  struct stat Info {};
  return stat(Path.c_str(), &Info) == 0;
}

inline TBytes ImageOf(const TZEPRecord& Record) { return TBytes(Record.Image().begin(), Record.Image().end()); }

// Bytes placed at an offset of a golden image.
struct TPatch {
  uint32_t Offset;
  TBytes Bytes;
};

// A string[N]'s length byte and ASCII text.
inline TBytes Text(const std::string& Value) {
  TBytes Bytes{uint8_t(Value.size())};
  Bytes.insert(Bytes.end(), Value.begin(), Value.end());
  return Bytes;
}

// An image of Size bytes of Fill with the patches placed.
inline TBytes Golden(uint32_t Size, std::initializer_list<TPatch> Patches, uint8_t Fill = 0) {
  TBytes Image(Size, Fill);
  for (const TPatch& Patch : Patches) std::copy(Patch.Bytes.begin(), Patch.Bytes.end(), Image.begin() + Patch.Offset);
  return Image;
}

// A window that keeps what it is shown and gives it back.
template <typename Base>
class TMapView : public Base {
public:
  void ShowValue(const TZEPField& Field, const TZEPValue& Value) override { Values[String(Field.Name)] = Value; }
  TZEPValue TakeValue(const TZEPField& Field) override { return Values.at(String(Field.Name)); }
  std::map<String, TZEPValue> Values;
};

using TRecordView = TMapView<TZEPRecordView>;

class TClerkView : public TMapView<TClerkReportView> {
public:
  void ClearFurtherTexts() override { FurtherTextsCleared = true; }
  bool FurtherTextsCleared = false;
};

class TArchiveWindow : public TMapView<TArchiveView> {
public:
  void SetArchiveIndexName(const String& IndexName) override { Index = IndexName; }
  String Index;
};

}  // namespace zep::test
