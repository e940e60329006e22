// Tables for the rollback journal tests: a rows and BLOB file pair on disk whose rows carry a
// number and a BLOB filled with it, a commit over several such tables through a journal, and a
// disk file layer that fails every write, cut and sync after a given count of them and can lose
// what was not synced, as a power loss would.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "noxjournal.h"
#include "noxstring.h"
#include "storage_fixtures.h"

namespace nox::test {

// Disk files whose writes, cuts and syncs fail once FailAfter of them have succeeded (-1: never);
// with Transient only that one fails.
class TFailingDiskFileManager : public TNOXOSFileManager {
public:
  TFailingDiskFileManager() : TNOXOSFileManager(nullptr) {}
  std::unique_ptr<TNOXFile> CreateFileObject() override;
  // Counts one operation (Kind 'W' write, 'T' cut, 'S' sync) of the file Name; False when it is
  // to fail.
  bool Take(char Kind, const String& Name) {
    Log.push_back({StripFilePath(Name), Kind});
    if (FailAfter == 0) {
      if (Transient) FailAfter = -1;
      return false;
    }
    if (FailAfter > 0) --FailAfter;
    ++Operations;
    return true;
  }

  // What a write or cut of the file at Path is about to change, kept until the file's next sync
  // (only with KeepUnsynced): its length and the bytes at Offset (those within that length).
  void NoteChange(const std::string& Path, int Handle, int64_t Offset, int64_t Count) {
    if (!KeepUnsynced) return;
    struct stat Info {};
    if (fstat(Handle, &Info) != 0) throw Exception(u"Cannot note a change");
    TUnsynced Change{Path, Info.st_size, Offset, {}};
    const int64_t Within = std::max<int64_t>(0, std::min<int64_t>(Offset + Count, Info.st_size) - Offset);
    Change.Bytes.resize(size_t(Within));
    if (Within > 0 && pread(Handle, Change.Bytes.data(), size_t(Within), Offset) != Within)
      throw Exception(u"Cannot note a change");
    Unsynced.push_back(std::move(Change));
  }
  // The file at Path is synced: its changes so far are on disk.
  void NoteSync(const std::string& Path) {
    Unsynced.erase(std::remove_if(Unsynced.begin(), Unsynced.end(), [&](const TUnsynced& C) { return C.Path == Path; }),
                   Unsynced.end());
  }
  // With KeepUnsynced, a power loss: every change not followed by a sync of its file is undone, last
  // first; no file is deleted after it.
  void LoseUnsynced() {
    Lost = KeepUnsynced;
    for (auto Change = Unsynced.rbegin(); Change != Unsynced.rend(); ++Change) {
      const int File = ::open(Change->Path.c_str(), O_RDWR | O_CLOEXEC);
      if (File < 0) continue;
      const bool Undone = pwrite(File, Change->Bytes.data(), Change->Bytes.size(), Change->Offset) == ssize_t(Change->Bytes.size()) &&
                          ftruncate(File, Change->Length) == 0;
      ::close(File);
      if (!Undone) throw Exception(u"Cannot undo a change");
    }
    Unsynced.clear();
  }

  int32_t FailAfter = -1;
  bool Transient = false;  // only the one operation fails
  int32_t Operations = 0;
  std::vector<std::pair<String, char>> Log;  // every operation asked for, failed ones too
  bool KeepUnsynced = false;
  bool Lost = false;

private:
  struct TUnsynced {
    std::string Path;
    int64_t Length;  // of the file before the change
    int64_t Offset;
    TBytes Bytes;
  };
  std::vector<TUnsynced> Unsynced;
};

class TFailingDiskFile : public TNOXOSFile {
public:
  explicit TFailingDiskFile(TFailingDiskFileManager* Owner) : TNOXOSFile(Owner), FOwner(Owner) {}
  using TNOXOSFile::Write;
  int32_t Write(const void* Buffer, int32_t Count) override {
    if (!FOwner->Take('W', FileName())) return -1;
    FOwner->NoteChange(ToOSPath(FileName()), PhysicalHandle(), Seek(0, orCurrent), Count);
    return TNOXOSFile::Write(Buffer, Count);
  }
  void SetFileSize(int64_t Value) override {
    if (!FOwner->Take('T', FileName())) throw Exception(u"Simulated I/O error");
    FOwner->NoteChange(ToOSPath(FileName()), PhysicalHandle(), Value, INT32_MAX);
    TNOXOSFile::SetFileSize(Value);
  }
  void Delete() override {
    if (FOwner->Lost) throw Exception(u"Simulated power loss");
    TNOXOSFile::Delete();
  }
  void Flush() override {
    if (!FOwner->Take('S', FileName())) throw Exception(u"Simulated I/O error");
    TNOXOSFile::Flush();
    FOwner->NoteSync(ToOSPath(FileName()));
  }

private:
  TFailingDiskFileManager* FOwner;
};

inline std::unique_ptr<TNOXFile> TFailingDiskFileManager::CreateFileObject() {
  return std::make_unique<TFailingDiskFile>(this);
}

// A table of rows (a number) with a BLOB of that number's bytes, in a folder on disk.
class TJournalTable {
public:
  TJournalTable(TNOXFileManager& Files, StringView Name, const String& Folder)
      : Catalog(Name), Owner(Files, Catalog.Table, Folder) {
    Catalog.AddColumn(u"Number", dtInteger);
    Catalog.AddColumn(u"Photo", dtBlob, 100000);
  }

  // Opens the files (creating them with Create) and sets the journal every flush goes through.
  void Open(bool Create, TNOXRollbackJournal* Journal = nullptr) {
    if (Create) {
      Owner.Rows().CreateAndOpen();
      Owner.Blobs().CreateAndOpen();
    } else {
      Owner.Rows().Open();
      Owner.Blobs().Open();
    }
    for (TNOXTableFileManager* File : Owner.Managers()) File->SetJournal(Journal);
    Buffer = std::make_unique<TNOXRowsetRow>(&Owner.Rows());
    Values = std::make_unique<TNOXRowsetRowValues>(&Owner.Rows(), &Catalog.Table.Columns(), false);
    Navigator = std::make_unique<TNOXRowsetNavigator>(&Owner.Rows());
    Buffer->SetNumber(0);
    Values->SetRow(Buffer.get());
  }
  // Appends a row holding Number and a BLOB of Number % 5 x 700 bytes (crossing BLOB blocks).
  int32_t Insert(int32_t Number) {
    Values->Clear();
    (*Values)[0].SetAsInteger(Owner.Rows().GetLastRowID());
    (*Values)[1].SetAsInteger(Number);
    const int32_t BlobBytes = (Number % 5) * 700;
    if (BlobBytes > 0) {
      const TBytes Data(static_cast<size_t>(BlobBytes), static_cast<uint8_t>(Number));
      Values->RowValue(2).GetBlobStream()->Write(Data.data(), BlobBytes);
    }
    int32_t RowNumber = 0, Counter = 0;
    Navigator->Insert(Owner.Rows().GetLastVersion(), *Values, RowNumber, Counter);
    return RowNumber;
  }
  void Delete(int32_t RowNumber) {
    int32_t Counter = 0;
    bool Changes = false;
    ASSERT_TRUE(Navigator->GotoNumber(RowNumber, dirForward, Changes));
    Navigator->Delete(Navigator->RowValues(), RowNumber, Counter);
  }
  // The numbers of the rows in row order; a BLOB that does not hold its row's bytes fails the test.
  std::vector<int32_t> Numbers() {
    std::vector<int32_t> Result;
    bool Changes = false;
    for (bool More = Navigator->First(Changes); More; More = Navigator->Next(Changes)) {
      const int32_t Number = Navigator->RowValues()[1].AsInteger();
      TNOXMemoryStream* Photo = Navigator->RowValues().RowValue(2).GetBlobStream();
      EXPECT_EQ(Photo->Size(), (Number % 5) * 700) << "row " << Number;
      for (int32_t i = 0; i < Photo->Size(); ++i)
        if (Photo->Memory()[i] != uint8_t(Number)) {
          ADD_FAILURE() << "BLOB of row " << Number << " differs at byte " << i;
          break;
        }
      Result.push_back(Number);
    }
    return Result;
  }
  std::vector<TNOXTableFileManager*> Files() { return Owner.Managers(); }

  TTestCatalogTable Catalog;
  TTestTable Owner;
  std::unique_ptr<TNOXRowsetRow> Buffer;
  std::unique_ptr<TNOXRowsetRowValues> Values;
  std::unique_ptr<TNOXRowsetNavigator> Navigator;
};

// Commits the pending changes of Tables as the table manager does: journal each table's files,
// flush them, end; a failure rolls every table back. Without Abort a failure is left as a crash
// would leave it.
inline void CommitTables(TNOXRollbackJournal& Journal, const std::vector<TJournalTable*>& Tables, bool Sync,
                         bool Abort = true) {
  Journal.BeginCommit();
  try {
    for (TJournalTable* Table : Tables) {
      Journal.JournalFiles(Table->Files(), Sync);
      for (TNOXTableFileManager* File : Table->Files()) File->FlushFile(Sync);
    }
  } catch (...) {
    if (Abort) Journal.AbortCommit();
    throw;
  }
  Journal.EndCommit(Sync);
}

// A dying writer's descriptor of the journal JournalPath, not yet closed, holding the journal's
// writer lock as its writer did; -1 when it cannot be had. The caller closes it.
inline int HoldJournalAsDyingWriter(const std::string& JournalPath) {
  const int Dying = ::open(JournalPath.c_str(), O_RDWR | O_CLOEXEC);
  if (Dying < 0) return -1;
  struct flock WriterLock {};
  WriterLock.l_type = F_WRLCK;
  WriterLock.l_whence = SEEK_SET;
  WriterLock.l_start = 0x70000000;
  WriterLock.l_len = 1;
  if (fcntl(Dying, F_OFD_SETLK, &WriterLock) == 0) return Dying;
  ::close(Dying);
  return -1;
}

// The journals of the folder Path (an OS path) that hold a commit: their header is a journal's (a
// live session's journal stays between commits, its header emptied).
inline size_t JournalsHoldingACommit(const std::string& Path) {
  size_t Count = 0;
  for (const auto& Entry : std::filesystem::directory_iterator(Path)) {
    if (Entry.path().extension() != ".NOXJnl") continue;
    char Magic[8] = {};
    std::ifstream(Entry.path(), std::ios::binary).read(Magic, sizeof(Magic));
    Count += std::string(Magic, sizeof(Magic)) == "NOXJRNL1";
  }
  return Count;
}

// The folder of a file of a temporary folder, without its trailing separator.
inline String FolderOf(const TTempFolder& Folder) { return StripTrailingBackslash(StripFileName(Folder.File("x"))); }

}  // namespace nox::test
