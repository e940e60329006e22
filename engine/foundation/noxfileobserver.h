// What the files on disk go through, as it happens: every change a disk file manager makes (a
// file created or cut to nothing, a write, a size change, a data sync, a rename, a delete, a
// folder sync) is reported to the one observer installed for the process. Tests install one to
// record a writer's operations and replay power cuts from them; without one, reporting costs a
// pointer test.
#pragma once

#include <cstdint>
#include <string>

namespace nox {

// Receives the operations of every disk file manager of the process, from any thread, in the
// order each thread makes them. Paths are the operating system's (UTF-8, `/`-separated).
class TNOXFileObserver {
public:
  virtual ~TNOXFileObserver() = default;
  // Path was created empty, or an existing file of that name was cut to nothing.
  virtual void FileCreated(const std::string& Path) = 0;
  // Count bytes were written at Offset.
  virtual void FileWritten(const std::string& Path, int64_t Offset, const void* Bytes, int32_t Count) = 0;
  // The file's size was set to Size.
  virtual void FileResized(const std::string& Path, int64_t Size) = 0;
  // The file's data (and the size it needs) reached the disk.
  virtual void FileSynced(const std::string& Path) = 0;
  virtual void FileRenamed(const std::string& From, const std::string& To) = 0;
  virtual void FileDeleted(const std::string& Path) = 0;
  // The folder's entries reached the disk.
  virtual void FolderSynced(const std::string& Folder) = 0;
};

// The observer installed now; nullptr when none is.
TNOXFileObserver* FileObserver();
// Installs Observer (not owned; nullptr removes it). Install it while no other thread writes.
void SetFileObserver(TNOXFileObserver* Observer);

}  // namespace nox
