// One open local store of a session: a folder of the configuration's stores whose files the
// session lists, streams, copies, renames and deletes.
#pragma once

#include <cstdint>
#include <memory>

#include "noxstoremgr.h"

namespace nox {

class TNOXFileManager;
class TNOXLocalSessionManager;
class TNOXStore;

class TNOXLocalStoreManager : public TNOXStoreManager {
public:
  TNOXLocalStoreManager(TNOXStore* StoreToManage, TNOXFileManager* FileManagerToUse,
                        TNOXLocalSessionManager* SessionManagerToUse);
  ~TNOXLocalStoreManager() override;

  TNOXStore& Store() { return *FStore; }

  void RefreshFiles(const String& FilesToList) override;
  int64_t BeginReadFile(const String& FileToRead) override;
  int32_t ReadFile(TNOXMemoryStream& DestStream, int32_t BytesToRead) override;
  void CancelReadFile() override;
  void EndReadFile() override;
  void BeginWriteFile(const String& FileToWrite) override;
  int32_t WriteFile(TNOXMemoryStream& SourceStream, int32_t BytesToWrite) override;
  void CancelWriteFile() override;
  void EndWriteFile() override;
  void CopyFile(const String& FileToCopy, const String& NewFileName) override;
  void RenameFile(const String& FileToRename, const String& NewFileName) override;
  void DeleteFile(const String& FileToDelete) override;

private:
  TNOXLocalSessionManager* FSessionManager;
  TNOXStore* FStore;
  TNOXFileManager* FFileManager;
};

}  // namespace nox
