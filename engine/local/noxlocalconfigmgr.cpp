// Where the configuration's lock, configuration and log files of a local session lie, and the keys
// of the configuration file.
#include "noxlocalconfigmgr.h"

#include "noxfilemgr.h"
#include "noxlocalsession.h"
#include "noxstring.h"

namespace nox {

// The one place where the file location is decided; the lock, configuration, backup and log
// managers all come here, so they agree on the folder. The settings are read on each call and
// nothing is kept.
String ConfigFullFileName(TNOXLocalSessionManager& Session, StringView FileName) {
  const TNOXEngineManagerSettings& Settings = Session.Settings();
  if (!Settings.ConfigMemory()) return AddTrailingBackslash(Settings.ConfigPath()) + String(FileName);
  // Without isolation the bare name is returned, so sessions asking for the same file get the same
  // name. With isolation the session's folder goes in front and keeps them apart.
  if (!Settings.ConfigMemorySessionIsolation()) return String(FileName);
  return Session.SessionFolderPath() + String(FileName);
}

// The session is kept as a plain pointer and used on later calls, so it must outlive the manager.
// The same holds for the two managers below.
TNOXConfigLockManager::TNOXConfigLockManager(TNOXLockableConfigObject* ConfigObjectToManage,
                                             TNOXFileManager* FileManagerToUse,
                                             TNOXLocalSessionManager* SessionManagerToUse)
    : TNOXLockManager(ConfigObjectToManage, FileManagerToUse), FSessionManager(SessionManagerToUse) {}

String TNOXConfigLockManager::GetFullFileName() { return ConfigFullFileName(*FSessionManager, FileName()); }

// Asked afresh on each call, so a stop requested during a wait can be noticed.
bool TNOXConfigLockManager::WaitCancelled() { return FSessionManager->StopRequested(); }

TNOXConfigManager::TNOXConfigManager(TNOXLockableConfigObject* ConfigObjectToManage, TNOXLockManager* LockManagerToUse,
                                     TNOXFileManager* FileManagerToUse, TNOXLocalSessionManager* SessionManagerToUse)
    : TNOXConfigObjectManager(ConfigObjectToManage, FileManagerToUse, LockManagerToUse),
      FSessionManager(SessionManagerToUse) {}

String TNOXConfigManager::GetFullFileName() { return ConfigFullFileName(*FSessionManager, FileName()); }

// The backup copy goes through the same rules, so it lies in the same place as the configuration
// file.
String TNOXConfigManager::GetFullBackupCopyFileName() {
  return ConfigFullFileName(*FSessionManager, BackupCopyFileName());
}

TNOXDigest TNOXConfigManager::GetSignatureDigest() { return FSessionManager->Settings().SignatureDigest(); }

bool TNOXConfigManager::ValidateSignature(const TNOXDigest& Digest) {
  return FSessionManager->Settings().ValidateSignature(Digest);
}

TNOXDigest TNOXConfigManager::GetPasswordDigest() { return FSessionManager->Settings().EncryptionPasswordDigest(); }

TNOXLocalLogManager::TNOXLocalLogManager(TNOXLockableConfigObject* LogToManage, TNOXLockManager* LockManagerToUse,
                                         TNOXFileManager* FileManagerToUse,
                                         TNOXLocalSessionManager* SessionManagerToUse)
    : TNOXLogManager(LogToManage, LockManagerToUse, FileManagerToUse), FSessionManager(SessionManagerToUse) {}

String TNOXLocalLogManager::GetFullFileName() { return ConfigFullFileName(*FSessionManager, FileName()); }

}  // namespace nox
