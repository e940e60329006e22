// Stores: named places for backup and update files, a local folder or a store on a remote engine
// server. This unit keeps their settings, privileges, lock area, record and definition text; the
// store managers open and use them.
//
// Store record (after the privileged-object record; little-endian, strings as the memory stream
// writes them, Booleans one byte):
//   StoreType int32 | Path string | InMemory bool | Address string | HostName string | Port int32 |
//   Service string | Signature string | Encrypted bool | EncryptionPassword string |
//   Compression int32 | Timeout int32 | Ping bool | PingInterval int32 | UserName string |
//   Password string | RemoteStore string | LockSlot int32
// The password of the remote login must be sent to the remote server, so the record keeps it as
// text; it lives only inside the encrypted configuration file and is never shown: definition texts
// print '' for it and for the encryption password.
#pragma once

#include "noxprivileges.h"

namespace nox {

enum TNOXStoreType : int32_t { stoNone = 0, stoLocal = 1, stoRemote = 2 };

class TNOXStore : public TNOXPrivilegedConfigObject {
public:
  // A store with every setting empty, as a list creates it before loading its record.
  explicit TNOXStore(TNOXConfigObject* OwnerConfig);
  // A new store owned by OwnerUser (System when nullptr) with the default settings.
  TNOXStore(TNOXConfigObject* OwnerConfig, TNOXUser* OwnerUser);

  int32_t StoreType() const { return FType; }
  void SetStoreType(int32_t Value);
  const String& Path() const { return FPath; }
  // Compared exactly.
  void SetPath(StringView Value);
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool Value);
  bool SessionIsolation() const { return FSessionIsolation; }
  void SetSessionIsolation(bool Value) { FSessionIsolation = Value; }
  const String& Address() const { return FAddress; }
  // Address, HostName, Service, UserName and RemoteStore compare without case and trailing blanks.
  void SetAddress(StringView Value);
  const String& HostName() const { return FHostName; }
  void SetHostName(StringView Value);
  int32_t Port() const { return FPort; }
  void SetPort(int32_t Value);
  const String& Service() const { return FService; }
  void SetService(StringView Value);
  const String& Signature() const { return FSignature; }
  // Signature, EncryptionPassword and Password are secrets: any difference, also of case, is a change.
  void SetSignature(StringView Value);
  bool Encrypted() const { return FEncrypted; }
  void SetEncrypted(bool Value);
  const String& EncryptionPassword() const { return FEncryptionPassword; }
  void SetEncryptionPassword(StringView Value);
  int32_t Compression() const { return FCompression; }
  void SetCompression(int32_t Value);
  int32_t Timeout() const { return FTimeout; }
  void SetTimeout(int32_t Value);
  bool Ping() const { return FPing; }
  void SetPing(bool Value);
  int32_t PingInterval() const { return FPingInterval; }
  void SetPingInterval(int32_t Value);
  const String& UserName() const { return FUserName; }
  void SetUserName(StringView Value);
  const String& Password() const { return FPassword; }
  void SetPassword(StringView Value);
  const String& RemoteStore() const { return FRemoteStore; }
  void SetRemoteStore(StringView Value);
  int32_t LockSlot() const { return FLockSlot; }
  void SetLockSlot(int32_t Value);

  String GetTypeName() const override;
  int64_t GetMemorySize() override;
  // Copies the settings, not LockSlot and SessionIsolation.
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  void Save(TNOXMemoryStream& Stream, bool CRCOnly) override;
  void Load(TNOXMemoryStream& Stream) override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;
  int64_t GetLockOffset(TNOXLockType LockType) override;
  int64_t GetLockRange(TNOXLockType LockType) override;
  // Select, Create, Alter and Drop.
  void GrantAllPrivileges(TNOXUser* EffectiveUser, TNOXAuthorization* GrantTo) override;
  // Select.
  void GrantRestrictedPrivileges(TNOXUser* EffectiveUser, TNOXAuthorization* GrantTo) override;

private:
  // The clauses of a remote store's CREATE text.
  String RemoteSQL(bool Restricted) const;

  int32_t FType = stoNone;
  String FPath;
  bool FInMemory = false;
  bool FSessionIsolation = false;
  String FAddress;
  String FHostName;
  int32_t FPort = 0;
  String FService;
  String FSignature;
  bool FEncrypted = false;
  String FEncryptionPassword;
  int32_t FCompression = 0;
  int32_t FTimeout = 0;
  bool FPing = false;
  int32_t FPingInterval = 0;
  String FUserName;
  String FPassword;
  String FRemoteStore;
  int32_t FLockSlot = 0;
};

// The configuration's stores, at most 4,096.
class TNOXStores : public TNOXPrivilegedConfigObjects {
public:
  explicit TNOXStores(TNOXConfigObject* OwnerConfig) : TNOXPrivilegedConfigObjects(OwnerConfig) {}
  TNOXStore* GetStore(int32_t Index) const { return static_cast<TNOXStore*>(Objects(Index)); }
  String GetTypeName() const override;
  int32_t GetMaxCount() const override { return 4096; }
  // A store with empty settings.
  TNOXConfigObject* CreateObject() override;
  // A store owned by OwnerUser with the default settings.
  TNOXPrivilegedConfigObject* CreateObjectForOwner(TNOXUser* OwnerUser) override;
};

}  // namespace nox
