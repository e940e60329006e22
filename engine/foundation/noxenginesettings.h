// The engine-wide settings (character set, signature, encryption passwords, where the
// configuration lives, the names of the engine's files, event-log limits, display and caching
// switches) and the engine's operating-system file managers, which take their exclusive-access
// switch from the settings and fix the file-size limits.
//
// The engine's built-in secrets are spelled only here, as the defaults of their settings.
#pragma once

#include <cstdint>

#include "noxcrypt.h"
#include "noxdefs.h"
#include "noxosfilemgr.h"
#include "noxstream.h"

namespace nox {

class TNOXEngineManager;
class TNOXEnvironment;

enum TNOXLogCategory : int32_t { lcInformation = 0, lcWarning = 1, lcError = 2 };
// A set of log categories: category c is bit c.
using TNOXLogCategories = int32_t;
inline constexpr TNOXLogCategories AllLogCategories = 7;
// True when Category is in Categories.
bool IsLogCategoryIncluded(TNOXLogCategories Categories, TNOXLogCategory Category);
// Adds Category to Categories.
void IncludeLogCategory(TNOXLogCategories& Categories, TNOXLogCategory Category);

// The signature that engine files and client/server streams carry unless another is configured.
inline constexpr char16_t DefaultEngineSignature[] = u"pkl_quorumfax";
// The default password of encrypted files and of client/server encryption.
inline constexpr char16_t DefaultEncryptionPassword[] = u"quillmarket";
// The password the built-in administrator of a new configuration starts with.
inline constexpr char16_t DefaultAdministratorPassword[] = u"KarstWheel";
// The system database of every configuration, which holds its information tables.
inline constexpr char16_t ConfigurationDatabaseName[] = u"Configuration";
// The system database that keeps cached cursors.
inline constexpr char16_t CursorCacheDatabaseName[] = u"__Cursor__Cache";
// The event log's default and smallest maximum size in bytes.
inline constexpr int32_t DefaultMaximumLogFileSize = 1048576;
inline constexpr int32_t MinimumLogFileSize = 262144;

// The engine's settings. The engine manager owns one; every session keeps a copy assigned from it.
// A setting changes only while the engine is closed (error 408, "MODIFY ENGINE"); writing the value
// a setting already has changes nothing and raises nothing. Digests of the signature and passwords
// follow their texts and the character set.
class TNOXEngineManagerSettings {
public:
  // Every setting at its default; EngineManager (may be null) decides whether the engine is open
  // and gives the temporary folder (empty without it until a copy is assigned).
  explicit TNOXEngineManagerSettings(TNOXEngineManager* EngineManager);
  virtual ~TNOXEngineManagerSettings() = default;
  TNOXEngineManagerSettings(const TNOXEngineManagerSettings&) = delete;
  TNOXEngineManagerSettings& operator=(const TNOXEngineManagerSettings&) = delete;

  // True when Digest is the digest of the configured signature.
  bool ValidateSignature(const TNOXDigest& DigestToValidate) const;
  // Copies every setting and digest of FromSettings (nothing for null); raises 408 while the
  // engine is open. The owning engine manager stays.
  void Assign(const TNOXEngineManagerSettings* FromSettings);

  TNOXEngineManager* EngineManager() const { return FEngineManager; }

  int32_t CharacterSet() const { return FCharacterSet; }
  // Stores the character set and recomputes all four digests for it.
  void SetCharacterSet(int32_t Value);
  bool StandardNullBehavior() const { return FStandardNullBehavior; }
  void SetStandardNullBehavior(bool Value);
  bool LargeFileSupport() const { return FLargeFileSupport; }
  void SetLargeFileSupport(bool Value);
  bool ExclusiveFileAccess() const { return FExclusiveFileAccess; }
  void SetExclusiveFileAccess(bool Value);
  const String& Signature() const { return FSignature; }
  // Case-sensitive; recomputes SignatureDigest.
  void SetSignature(const String& Value);
  const TNOXDigest& SignatureDigest() const { return FSignatureDigest; }
  const TNOXDigest& DefaultSignatureDigest() const { return FDefaultSignatureDigest; }
  const String& EncryptionPassword() const { return FEncryptionPassword; }
  // Case-sensitive; recomputes EncryptionPasswordDigest.
  void SetEncryptionPassword(const String& Value);
  const TNOXDigest& EncryptionPasswordDigest() const { return FEncryptionPasswordDigest; }
  const String& CommsEncryptionPassword() const { return FCommsEncryptionPassword; }
  // Case-sensitive; recomputes CommsEncryptionPasswordDigest.
  void SetCommsEncryptionPassword(const String& Value);
  const TNOXDigest& CommsEncryptionPasswordDigest() const { return FCommsEncryptionPasswordDigest; }
  const String& AdministratorPassword() const { return FAdministratorPassword; }
  // Case-sensitive; the password of the administrator of a configuration created from now on.
  void SetAdministratorPassword(const String& Value);
  bool ConfigMemory() const { return FConfigMemory; }
  void SetConfigMemory(bool Value);
  bool ConfigMemorySessionIsolation() const { return FConfigMemorySessionIsolation; }
  void SetConfigMemorySessionIsolation(bool Value);
  const String& ConfigPath() const { return FConfigPath; }
  void SetConfigPath(const String& Value);
  const String& ConfigName() const { return FConfigName; }
  void SetConfigName(const String& Value);
  const String& ConfigExtension() const { return FConfigExtension; }
  void SetConfigExtension(const String& Value);
  const String& LockExtension() const { return FLockExtension; }
  void SetLockExtension(const String& Value);
  const String& LogExtension() const { return FLogExtension; }
  void SetLogExtension(const String& Value);
  int32_t MaximumLogFileSize() const { return FMaximumLogFileSize; }
  // Values below MinimumLogFileSize are stored as MinimumLogFileSize.
  void SetMaximumLogFileSize(int32_t Value);
  TNOXLogCategories LogCategories() const { return FLogCategories; }
  void SetLogCategories(TNOXLogCategories Value);
  const String& CatalogName() const { return FCatalogName; }
  void SetCatalogName(const String& Value);
  const String& CatalogExtension() const { return FCatalogExtension; }
  void SetCatalogExtension(const String& Value);
  const String& RowExtension() const { return FRowExtension; }
  void SetRowExtension(const String& Value);
  const String& IndexExtension() const { return FIndexExtension; }
  void SetIndexExtension(const String& Value);
  const String& BlobExtension() const { return FBlobExtension; }
  void SetBlobExtension(const String& Value);
  const String& PublishExtension() const { return FPublishExtension; }
  void SetPublishExtension(const String& Value);
  const String& CopyExtension() const { return FCopyExtension; }
  void SetCopyExtension(const String& Value);
  const String& BackupExtension() const { return FBackupExtension; }
  void SetBackupExtension(const String& Value);
  const String& UpdateExtension() const { return FUpdateExtension; }
  void SetUpdateExtension(const String& Value);
  const String& TempTablesPath() const { return FTempTablesPath; }
  void SetTempTablesPath(const String& Value);
  // Whether information tables may show passwords; off unless an administrator turns it on.
  bool ShowPasswords() const { return FShowPasswords; }
  void SetShowPasswords(bool Value);
  bool ShowCatalogInfo() const { return FShowCatalogInfo; }
  void SetShowCatalogInfo(bool Value);
  bool CacheModuleDLLs() const { return FCacheModuleDLLs; }
  void SetCacheModuleDLLs(bool Value);

protected:
  // Raises 408 naming OperationName.
  virtual void RaiseEngineOpenError(StringView OperationName);
  // Raises 408 naming OperationName when the owning engine is open.
  virtual void CheckEngineClosed(StringView OperationName);

private:
  void SetFlag(bool& Field, bool Value);
  // Stores a name or extension unless it equals the current one ignoring case.
  void SetText(String& Field, const String& Value);
  // Stores a path unless it equals the current one exactly.
  void SetPath(String& Field, const String& Value);
  void SetSecret(String& Field, TNOXDigest* Digest, const String& Value);
  // The digest of Text in the current character set.
  void DigestText(TNOXDigest& Digest, StringView Text) const;
  void RecomputeDigests();

  TNOXEngineManager* FEngineManager;
  int32_t FCharacterSet = csUnicode;
  bool FStandardNullBehavior = true;
  bool FLargeFileSupport = false;
  bool FExclusiveFileAccess = false;
  String FSignature = DefaultEngineSignature;
  TNOXDigest FSignatureDigest;
  TNOXDigest FDefaultSignatureDigest;
  String FEncryptionPassword = DefaultEncryptionPassword;
  TNOXDigest FEncryptionPasswordDigest;
  String FCommsEncryptionPassword = DefaultEncryptionPassword;
  TNOXDigest FCommsEncryptionPasswordDigest;
  String FAdministratorPassword = DefaultAdministratorPassword;
  bool FConfigMemory = false;
  bool FConfigMemorySessionIsolation = false;
  String FConfigPath;
  String FConfigName = u"NOXConfig";
  String FConfigExtension = u".NOXCfg";
  String FLockExtension = u".NOXLck";
  String FLogExtension = u".NOXLog";
  int32_t FMaximumLogFileSize = DefaultMaximumLogFileSize;
  TNOXLogCategories FLogCategories = AllLogCategories;
  String FCatalogName = u"NOXDatabase";
  String FCatalogExtension = u".NOXCat";
  String FRowExtension = u".NOXTbl";
  String FIndexExtension = u".NOXIdx";
  String FBlobExtension = u".NOXBlb";
  String FPublishExtension = u".NOXPbl";
  String FCopyExtension = u".Old";
  String FBackupExtension = u".NOXBkp";
  String FUpdateExtension = u".NOXUpd";
  String FTempTablesPath;
  bool FShowPasswords = false;
  bool FShowCatalogInfo = true;
  bool FCacheModuleDLLs = false;
};

// The engine's operating-system file manager: exclusive access as the engine settings say, files
// and locked ranges up to 4,000,000,000 bytes.
class TNOXEngineOSFileManager : public TNOXOSFileManager {
public:
  TNOXEngineOSFileManager(TNOXEnvironment* EnvironmentToUse, TNOXEngineManager* EngineManagerToUse);

  bool ExclusiveFileAccess() const override;
  int64_t MaximumLockedFileSize() const override;
  int64_t MaximumFileSize() const override;

protected:
  TNOXEngineManager* FEngineManager;
};

// The engine's file manager for large files: files up to 1,000,000,000,000 bytes, locked ranges
// up to 128,000,000,000 (row locks lie above the locked range, so they never overlap file data).
class TNOXEngineLargeOSFileManager : public TNOXEngineOSFileManager {
public:
  using TNOXEngineOSFileManager::TNOXEngineOSFileManager;

  int64_t MaximumLockedFileSize() const override;
  int64_t MaximumFileSize() const override;
};

}  // namespace nox
