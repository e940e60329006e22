// Shared by the table file targets: a catalog table of its own configuration root whose files are
// memory files, the file written from an input with the header fields that tie it to its engine
// made valid, and the image a written file gives a target as its input.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "noxcolumns.h"
#include "noxenginesettings.h"
#include "noxerror.h"
#include "noxmemfilemgr.h"
#include "noxtablefile.h"
#include "noxtables.h"

namespace noxfuzz {

using namespace nox;

class TFuzzRoot : public TNOXConfigObject {
public:
  TFuzzRoot() : TNOXConfigObject(nullptr) {}
  int32_t GetConfigCharacterSet() const override { return csUnicode; }
  bool GetNameRequired() const override { return false; }
  bool GetNameValidation() const override { return false; }
  String GetTypeName() const override { return u"configuration"; }
};

// The owner of the files of table "Fuzz" (system columns only until a target adds its own).
class TFuzzTableOwner : public TNOXTableFileOwner {
public:
  TFuzzTableOwner() : FTable(&FRoot, nullptr), FFiles(nullptr), FSettings(nullptr) {
    FTable.SetName(u"Fuzz");
    FTable.SetInternalName(u"Fuzz");
    FTable.CreateSystemColumns();
  }

  TNOXBaseTable& Table() override { return FTable; }
  TNOXFileManager& FileManager() override { return FFiles; }
  const TNOXEngineManagerSettings& Settings() override { return FSettings; }
  TNOXTableFilePathParts PathParts() override {
    TNOXTableFilePathParts Parts;
    Parts.VirtualOnly = true;
    Parts.DatabaseName = u"db";
    return Parts;
  }
  bool CheckForChanges() override { return false; }

  TNOXColumn* AddColumn(StringView Name, int32_t DataType, int32_t Length) {
    auto* Column = static_cast<TNOXColumn*>(FTable.Columns().GetNewObject());
    Column->SetName(Name);
    Column->SetID(FTable.Columns().Count() + 1);
    Column->SetDataType(DataType);
    if (Length != 0) Column->SetLength(Length);
    FTable.Columns().Add(Column);
    return Column;
  }

  // Writes the file of Manager from Data: header image (made valid), reserved area, buffers.
  void WriteFile(TNOXTableFileManager& Manager, const String& Extension, const uint8_t* Data, size_t Size) {
    Manager.SetFileExtension(Extension);
    const int32_t Header = Manager.ActualHeaderSize();
    TNOXMemoryStream Image;
    Image.SetSize(Manager.AvailableHeaderSize());
    std::copy_n(Data, std::min<size_t>(Size, size_t(Header)), Image.Memory());
    Image.SetPosition(0);
    Image.WriteLongWord(FTable.CheckSum());
    FSettings.SignatureDigest().Save(Image);
    Image.WriteInteger(FSettings.CharacterSet());
    Image.SetPosition(25);
    FSettings.EncryptionPasswordDigest().Save(Image);
    Image.Memory()[53] = 0;
    Image.SetPosition(Manager.AvailableHeaderSize());
    if (Size > size_t(Header)) Image.Write(Data + Header, int32_t(std::min<size_t>(Size - Header, 1 << 20)));
    std::unique_ptr<TNOXFileStream> File = FFiles.CreateFile(Manager.FullFileName(), false, false, false);
    File->Write(Image.Memory(), Image.Size());
  }

  // The image a file of Manager gives the target: its header, then its buffers.
  std::string InputImage(TNOXTableFileManager& Manager) {
    std::unique_ptr<TNOXFileStream> File = FFiles.OpenFile(Manager.FullFileName(), false, true, false);
    std::string Bytes(size_t(File->GetSize()), '\0');
    File->SetPosition(0);
    File->Read(Bytes.data(), int32_t(Bytes.size()));
    return Bytes.substr(0, size_t(Manager.ActualHeaderSize())) + Bytes.substr(size_t(Manager.AvailableHeaderSize()));
  }

protected:
  TFuzzRoot FRoot;
  TNOXBaseTable FTable;
  TNOXMemoryFileManager FFiles;
  TNOXEngineManagerSettings FSettings;
};

// Runs Action; engine errors end it quietly.
template <class F>
void Quietly(F&& Action) {
  try {
    Action();
  } catch (const Exception&) {
  }
}

}  // namespace noxfuzz
