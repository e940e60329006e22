// The local store manager.
#include "noxlocalstores.h"

namespace nox {

TNOXLocalStoreManager::TNOXLocalStoreManager(TNOXStore* StoreToManage, TNOXFileManager* FileManagerToUse,
                                             TNOXLocalSessionManager* SessionManagerToUse)
    : FSessionManager(SessionManagerToUse), FStore(StoreToManage), FFileManager(FileManagerToUse) {}

TNOXLocalStoreManager::~TNOXLocalStoreManager() = default;

void TNOXLocalStoreManager::RefreshFiles(const String&) {}
int64_t TNOXLocalStoreManager::BeginReadFile(const String&) { return 0; }
int32_t TNOXLocalStoreManager::ReadFile(TNOXMemoryStream&, int32_t) { return 0; }
void TNOXLocalStoreManager::CancelReadFile() {}
void TNOXLocalStoreManager::EndReadFile() {}
void TNOXLocalStoreManager::BeginWriteFile(const String&) {}
int32_t TNOXLocalStoreManager::WriteFile(TNOXMemoryStream&, int32_t) { return 0; }
void TNOXLocalStoreManager::CancelWriteFile() {}
void TNOXLocalStoreManager::EndWriteFile() {}
void TNOXLocalStoreManager::CopyFile(const String&, const String&) {}
void TNOXLocalStoreManager::RenameFile(const String&, const String&) {}
void TNOXLocalStoreManager::DeleteFile(const String&) {}

}  // namespace nox
