// Power cuts replayed from a writer's file operations: a recorder keeps every change the disk file
// managers make to the files of one folder, and rebuilds the folder as a power cut after any of
// those operations could leave it on disk.
//
// What a cut keeps: a file's data (writes, size changes, a create's truncation) is on disk once the
// file was synced; a folder's entries (creates, renames, deletes) once the folder was synced.
// Under the "drop" model nothing unsynced survives. Under the "pages" model each unsynced folder
// operation survives or not at random, as does each 4 KiB page of every unsynced write and each
// unsynced size change, applied in their order. Under the "prefix" model the unsynced operations
// survive in their order up to a random point and none after it. Under the "kill" model (the
// process killed, the system running on) every operation survives.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "noxfileobserver.h"

namespace nox::test {

enum class TCutModel { Drop, Pages, Prefix, Kill };

// The model's name as the reports give it.
const char* CutModelName(TCutModel Model);

// A folder's files by name (no subfolders), with their bytes.
using TFolderFiles = std::map<std::string, std::string>;

// The files of Folder now.
TFolderFiles ReadFolderFiles(const std::string& Folder);
// Empties Folder (made anew) and writes Files into it.
void WriteFolderFiles(const std::string& Folder, const TFolderFiles& Files);

// Records the file operations on the files of one folder while it is installed.
class TFileOperationRecorder : public TNOXFileObserver {
public:
  // Folder: the folder whose files are recorded (other files are ignored).
  explicit TFileOperationRecorder(const std::string& Folder);
  // Uninstalls the recorder when it is installed.
  ~TFileOperationRecorder() override;

  // Installs the recorder as the process's file observer.
  void Start();
  // Uninstalls it.
  void Stop();
  // How many operations were recorded.
  size_t Count();
  // The recorded operations, one line each, numbered from 1 (a cut after n keeps 1..n).
  std::string Listing();
  // The folder as a power cut right after the first Cut operations leaves it, when Before is what
  // the folder held, all on disk, as recording started; Random draws what survives (pages model)
  // or where the surviving operations end (prefix model).
  TFolderFiles AfterCut(const TFolderFiles& Before, size_t Cut, TCutModel Model, std::mt19937& Random);

  void FileCreated(const std::string& Path) override;
  void FileWritten(const std::string& Path, int64_t Offset, const void* Bytes, int32_t Count) override;
  void FileResized(const std::string& Path, int64_t Size) override;
  void FileSynced(const std::string& Path) override;
  void FileRenamed(const std::string& From, const std::string& To) override;
  void FileDeleted(const std::string& Path) override;
  void FolderSynced(const std::string& Folder) override;

private:
  enum class TKind { Create, Write, Resize, Sync, Rename, Delete, SyncFolder };
  struct TOperation {
    TKind Kind;
    std::string Name;  // in the folder; the new name for a rename
    std::string From;  // a rename's old name
    int64_t Offset = 0;  // a write's offset, a size change's size
    std::string Bytes;
  };
  // The name of Path in the folder; false for a path elsewhere.
  bool NameInFolder(const std::string& Path, std::string& Name) const;
  void Add(TOperation Operation);

  std::string FFolder;
  bool FInstalled = false;
  std::mutex FMutex;
  std::vector<TOperation> FOperations;
};

}  // namespace nox::test
