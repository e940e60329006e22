// Engine settings and the engine's operating-system file managers.
//
// Digests of the signature and passwords are MD5 over the text's UTF-16LE bytes in a Unicode
// engine and over its bytes in the system ANSI code page in an ANSI engine, so the same password
// digests differently in the two kinds of engine.
#include "noxenginesettings.h"

#include "noxenginemgr.h"
#include "noxenv.h"
#include "noxerror.h"
#include "noxstring.h"

namespace nox {

// Keeps an engine's settings together with the digests derived from them, and gives the engine's
// operating-system file managers their limits. The setters share one path: compare with the stored
// value, return if nothing changes, make sure the engine is closed, then store. Setters of
// digested secrets and of the character set also renew the digests, so text and digest stay in
// step. Assign copies a whole group of settings under a single check. The file managers ask the
// engine's settings for the access mode at each call instead of keeping their own copy. The two
// log helpers treat a category as a bit position in a mask.
bool IsLogCategoryIncluded(TNOXLogCategories Categories, TNOXLogCategory Category) {
  return (Categories & (1 << Category)) != 0;
}

// Sets one bit and leaves the others as they are, so including a category twice changes nothing. A
// category of value 3 sets mask 8: categories 5 (bits 0 and 2) become 13.
void IncludeLogCategory(TNOXLogCategories& Categories, TNOXLogCategory Category) {
  Categories |= 1 << Category;
}

// ---- TNOXEngineManagerSettings ----

TNOXEngineManagerSettings::TNOXEngineManagerSettings(TNOXEngineManager* EngineManager)
    : FEngineManager(EngineManager) {
  // The engine manager builds these settings in its own constructor, so its environment must be
  // constructed before them. Without an engine manager the path keeps its initial value.
  if (FEngineManager != nullptr) FTempTablesPath = FEngineManager->Environment().TempDirectory();
  // Needed even though no setter has run: setting a secret to the value it already has returns
  // early and would never make its digest.
  RecomputeDigests();
}

void TNOXEngineManagerSettings::RaiseEngineOpenError(StringView OperationName) {
  throw ENOXException(ErrEngineOpen, FormatMsg(MsgEngineOpen, {TextNoxbase, TextEngine, OperationName}));
}

// The engine counts as open only after DoOpen has returned, so settings can still change inside
// DoOpen. While closing it counts as open until DoClose ends, so a change there raises. Settings
// without an engine manager are never refused.
void TNOXEngineManagerSettings::CheckEngineClosed(StringView OperationName) {
  if (FEngineManager != nullptr && FEngineManager->Opened()) RaiseEngineOpenError(OperationName);
}

bool TNOXEngineManagerSettings::ValidateSignature(const TNOXDigest& DigestToValidate) const {
  // Only the configured signature: accepting the default one besides it would let anyone who
  // knows the built-in default past a custom signature.
  return DigestToValidate.Compare(FSignatureDigest);
}

// The text "AB" is digested as the bytes 41 00 42 00 in a Unicode engine and as 41 42 in an ANSI
// one. In an ANSI engine the result also depends on the machine's code page once the text goes
// beyond ASCII.
void TNOXEngineManagerSettings::DigestText(TNOXDigest& Digest, StringView Text) const {
  if (FCharacterSet == csAnsi)
    Digest.SetAsAnsiString(UnicodeToAnsiText(Text, GetSystemAnsiCodePage()));
  else
    Digest.SetAsUnicodeString(Text);
}

void TNOXEngineManagerSettings::RecomputeDigests() {
  DigestText(FSignatureDigest, FSignature);
  // The default signature's text is fixed, so its digest changes only with the character set;
  // SetSecret never touches it.
  DigestText(FDefaultSignatureDigest, DefaultEngineSignature);
  DigestText(FEncryptionPasswordDigest, FEncryptionPassword);
  DigestText(FCommsEncryptionPasswordDigest, FCommsEncryptionPassword);
}

void TNOXEngineManagerSettings::SetFlag(bool& Field, bool Value) {
  // Comparing before the check lets a caller repeat the current value on an open engine. With the
  // flag true, setting true returns quietly, while setting false raises and leaves it true.
  if (Field == Value) return;
  CheckEngineClosed(RsnModifyEngine);
  Field = Value;
}

void TNOXEngineManagerSettings::SetText(String& Field, const String& Value) {
  // A value that differs only in case counts as unchanged, and the stored spelling stays.
  if (SameTextIgnoreCase(Field, Value)) return;
  CheckEngineClosed(RsnModifyEngine);
  Field = Value;
}

void TNOXEngineManagerSettings::SetPath(String& Field, const String& Value) {
  // Folder names differ by case (and by any character) on this system.
  if (Field == Value) return;
  CheckEngineClosed(RsnModifyEngine);
  Field = Value;
}

void TNOXEngineManagerSettings::SetSecret(String& Field, TNOXDigest* Digest, const String& Value) {
  // Case matters here, since "Secret" and "secret" have different digests.
  if (SameTextCaseSensitive(Field, Value)) return;
  CheckEngineClosed(RsnModifyEngine);
  Field = Value;
  // Uses the current character set. Setting the character set later digests the text again, so the
  // two can be set in either order.
  if (Digest != nullptr) DigestText(*Digest, Field);
}

void TNOXEngineManagerSettings::SetCharacterSet(int32_t Value) {
  if (FCharacterSet == Value) return;
  CheckEngineClosed(RsnModifyEngine);
  FCharacterSet = Value;
  // The digests cover encoded bytes, so the old ones no longer match the unchanged texts.
  RecomputeDigests();
}

void TNOXEngineManagerSettings::SetMaximumLogFileSize(int32_t Value) {
  if (FMaximumLogFileSize == Value) return;
  CheckEngineClosed(RsnModifyEngine);
  // A value below the minimum is raised to it, not refused.
  FMaximumLogFileSize = Value < MinimumLogFileSize ? MinimumLogFileSize : Value;
}

// Replaces the whole mask. To add one category, use IncludeLogCategory on a copy of the current
// mask and pass that.
void TNOXEngineManagerSettings::SetLogCategories(TNOXLogCategories Value) {
  if (FLogCategories == Value) return;
  CheckEngineClosed(RsnModifyEngine);
  FLogCategories = Value;
}

void TNOXEngineManagerSettings::SetStandardNullBehavior(bool Value) { SetFlag(FStandardNullBehavior, Value); }
void TNOXEngineManagerSettings::SetLargeFileSupport(bool Value) { SetFlag(FLargeFileSupport, Value); }
void TNOXEngineManagerSettings::SetExclusiveFileAccess(bool Value) { SetFlag(FExclusiveFileAccess, Value); }
void TNOXEngineManagerSettings::SetSignature(const String& Value) { SetSecret(FSignature, &FSignatureDigest, Value); }
void TNOXEngineManagerSettings::SetEncryptionPassword(const String& Value) {
  SetSecret(FEncryptionPassword, &FEncryptionPasswordDigest, Value);
}
void TNOXEngineManagerSettings::SetCommsEncryptionPassword(const String& Value) {
  SetSecret(FCommsEncryptionPassword, &FCommsEncryptionPasswordDigest, Value);
}
void TNOXEngineManagerSettings::SetAdministratorPassword(const String& Value) {
  // No digest is kept for this password, only its text.
  SetSecret(FAdministratorPassword, nullptr, Value);
}
void TNOXEngineManagerSettings::SetConfigMemory(bool Value) { SetFlag(FConfigMemory, Value); }
void TNOXEngineManagerSettings::SetConfigMemorySessionIsolation(bool Value) {
  SetFlag(FConfigMemorySessionIsolation, Value);
}
void TNOXEngineManagerSettings::SetConfigPath(const String& Value) { SetPath(FConfigPath, Value); }
void TNOXEngineManagerSettings::SetConfigName(const String& Value) { SetText(FConfigName, Value); }
void TNOXEngineManagerSettings::SetConfigExtension(const String& Value) { SetText(FConfigExtension, Value); }
void TNOXEngineManagerSettings::SetLockExtension(const String& Value) { SetText(FLockExtension, Value); }
void TNOXEngineManagerSettings::SetLogExtension(const String& Value) { SetText(FLogExtension, Value); }
void TNOXEngineManagerSettings::SetCatalogName(const String& Value) { SetText(FCatalogName, Value); }
void TNOXEngineManagerSettings::SetCatalogExtension(const String& Value) { SetText(FCatalogExtension, Value); }
void TNOXEngineManagerSettings::SetRowExtension(const String& Value) { SetText(FRowExtension, Value); }
void TNOXEngineManagerSettings::SetIndexExtension(const String& Value) { SetText(FIndexExtension, Value); }
void TNOXEngineManagerSettings::SetBlobExtension(const String& Value) { SetText(FBlobExtension, Value); }
void TNOXEngineManagerSettings::SetPublishExtension(const String& Value) { SetText(FPublishExtension, Value); }
void TNOXEngineManagerSettings::SetCopyExtension(const String& Value) { SetText(FCopyExtension, Value); }
void TNOXEngineManagerSettings::SetBackupExtension(const String& Value) { SetText(FBackupExtension, Value); }
void TNOXEngineManagerSettings::SetUpdateExtension(const String& Value) { SetText(FUpdateExtension, Value); }
void TNOXEngineManagerSettings::SetTempTablesPath(const String& Value) { SetPath(FTempTablesPath, Value); }
void TNOXEngineManagerSettings::SetShowPasswords(bool Value) { SetFlag(FShowPasswords, Value); }
void TNOXEngineManagerSettings::SetShowCatalogInfo(bool Value) { SetFlag(FShowCatalogInfo, Value); }
void TNOXEngineManagerSettings::SetCacheModuleDLLs(bool Value) { SetFlag(FCacheModuleDLLs, Value); }

// The engine manager pointer is not copied, so the settings stay bound to their own engine, and
// only that engine has to be closed. A new setting must be added to this list by hand, or it is
// silently left behind.
void TNOXEngineManagerSettings::Assign(const TNOXEngineManagerSettings* FromSettings) {
  if (FromSettings == nullptr) return;
  // Checked before the first field is written, so a refusal leaves the settings untouched.
  CheckEngineClosed(RsnModifyEngine);
  const TNOXEngineManagerSettings& From = *FromSettings;
  FCharacterSet = From.FCharacterSet;
  FStandardNullBehavior = From.FStandardNullBehavior;
  FLargeFileSupport = From.FLargeFileSupport;
  FExclusiveFileAccess = From.FExclusiveFileAccess;
  FSignature = From.FSignature;
  // Digests can be copied as they are because the character set they were made with is copied too.
  FSignatureDigest.Assign(From.FSignatureDigest);
  FDefaultSignatureDigest.Assign(From.FDefaultSignatureDigest);
  FEncryptionPassword = From.FEncryptionPassword;
  FEncryptionPasswordDigest.Assign(From.FEncryptionPasswordDigest);
  FCommsEncryptionPassword = From.FCommsEncryptionPassword;
  FCommsEncryptionPasswordDigest.Assign(From.FCommsEncryptionPasswordDigest);
  FAdministratorPassword = From.FAdministratorPassword;
  FConfigMemory = From.FConfigMemory;
  FConfigMemorySessionIsolation = From.FConfigMemorySessionIsolation;
  FConfigPath = From.FConfigPath;
  FConfigName = From.FConfigName;
  FConfigExtension = From.FConfigExtension;
  FLockExtension = From.FLockExtension;
  FLogExtension = From.FLogExtension;
  FMaximumLogFileSize = From.FMaximumLogFileSize;
  FLogCategories = From.FLogCategories;
  FCatalogName = From.FCatalogName;
  FCatalogExtension = From.FCatalogExtension;
  FRowExtension = From.FRowExtension;
  FIndexExtension = From.FIndexExtension;
  FBlobExtension = From.FBlobExtension;
  FPublishExtension = From.FPublishExtension;
  FCopyExtension = From.FCopyExtension;
  FBackupExtension = From.FBackupExtension;
  FUpdateExtension = From.FUpdateExtension;
  FTempTablesPath = From.FTempTablesPath;
  FShowPasswords = From.FShowPasswords;
  FShowCatalogInfo = From.FShowCatalogInfo;
  FCacheModuleDLLs = From.FCacheModuleDLLs;
}

// ---- The engine's operating-system file managers ----

TNOXEngineOSFileManager::TNOXEngineOSFileManager(TNOXEnvironment* EnvironmentToUse,
                                                 TNOXEngineManager* EngineManagerToUse)
    : TNOXOSFileManager(EnvironmentToUse), FEngineManager(EngineManagerToUse) {}

// The engine manager frees its file managers before its settings, so the settings outlive this
// call's users.
bool TNOXEngineOSFileManager::ExclusiveFileAccess() const {
  return FEngineManager->Settings().ExclusiveFileAccess();
}

// Both limits lie below 4,294,967,296, so sizes within them fit 32 unsigned bits but not int32_t.
int64_t TNOXEngineOSFileManager::MaximumLockedFileSize() const { return 4000000000LL; }
int64_t TNOXEngineOSFileManager::MaximumFileSize() const { return 4000000000LL; }

// Here the two limits differ: the locked size stops at 128 billion bytes, the file size at 1,000
// billion. Both need 64-bit arithmetic.
int64_t TNOXEngineLargeOSFileManager::MaximumLockedFileSize() const { return 128000000000LL; }
int64_t TNOXEngineLargeOSFileManager::MaximumFileSize() const { return 1000000000000LL; }

}  // namespace nox
