// The three managers through which a local session reaches the files of its configuration: the
// lock file, the encrypted configuration file and the event log. Each adds to its base where the
// file lies, which depends on the session's settings:
//   ConfigMemory off:                      <configuration path>/<file name>
//   ConfigMemory with session isolation:   <process name>/<session handle>/<session name>/<file name>
//   ConfigMemory without isolation:        <file name> (all sessions of the process share it)
// The configuration manager also supplies the signature and the key: the configuration file is
// always encrypted, with the digest of the session's encryption password as its key.
#pragma once

#include <cstdint>

#include "noxlockmgr.h"
#include "noxlogmgr.h"
#include "noxobjmgr.h"

namespace nox {

class TNOXLocalSessionManager;

// The full name of the configuration file FileName for Session by the rules above.
String ConfigFullFileName(TNOXLocalSessionManager& Session, StringView FileName);

class TNOXConfigLockManager : public TNOXLockManager {
public:
  TNOXConfigLockManager(TNOXLockableConfigObject* ConfigObjectToManage, TNOXFileManager* FileManagerToUse,
                        TNOXLocalSessionManager* SessionManagerToUse);

  String GetFullFileName() override;
  int32_t GetSessionLockSlot() override { return FSessionLockSlot; }
  void SetSessionLockSlot(int32_t Value) override { FSessionLockSlot = Value; }

protected:
  // While the session is being stopped (a stopped job): its configuration lock waits give up.
  bool WaitCancelled() override;

private:
  TNOXLocalSessionManager* FSessionManager;
  int32_t FSessionLockSlot = 0;
};

class TNOXConfigManager : public TNOXConfigObjectManager {
public:
  TNOXConfigManager(TNOXLockableConfigObject* ConfigObjectToManage, TNOXLockManager* LockManagerToUse,
                    TNOXFileManager* FileManagerToUse, TNOXLocalSessionManager* SessionManagerToUse);

  String GetFullFileName() override;
  String GetFullBackupCopyFileName() override;
  // The session settings' signature digest.
  TNOXDigest GetSignatureDigest() override;
  // Whether the session settings accept Digest as the engine signature.
  bool ValidateSignature(const TNOXDigest& Digest) override;
  // Always true: the configuration file is encrypted whatever the settings say.
  bool GetEncrypted() override { return true; }
  // The digest of the session's encryption password.
  TNOXDigest GetPasswordDigest() override;

private:
  TNOXLocalSessionManager* FSessionManager;
};

class TNOXLocalLogManager : public TNOXLogManager {
public:
  TNOXLocalLogManager(TNOXLockableConfigObject* LogToManage, TNOXLockManager* LockManagerToUse,
                      TNOXFileManager* FileManagerToUse, TNOXLocalSessionManager* SessionManagerToUse);

  String GetFullFileName() override;

private:
  TNOXLocalSessionManager* FSessionManager;
};

}  // namespace nox
