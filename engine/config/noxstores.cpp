// Stores: settings, record, lock area and definition text (record layout in noxstores.h).
#include "noxstores.h"

#include "noxenginesettings.h"
#include "noxstream.h"
#include "noxstring.h"

namespace nox {

namespace {

// DefaultPort, DefaultCompression, DefaultTimeout and DefaultPingInterval fill a new store in the
// constructor that takes an owner. RemoteSQL compares with the last three to decide which clauses
// to leave out, so a changed number alters both new stores and the texts of existing ones.
constexpr int32_t DefaultPort = 12010;
constexpr int32_t DefaultCompression = 6;
constexpr int32_t DefaultTimeout = 180;
constexpr int32_t DefaultPingInterval = 60;

// A setting that compares without case and trailing blanks.
void ChangeText(TNOXStore& Store, String& Field, StringView Value) {
  // Returning here keeps the stored spelling: setting "SERVER1" over "server1" changes nothing and
  // leaves the modified flag as it was.
  if (SameTextIgnoreCase(Field, Value)) return;
  Field = String(Value);
  Store.SetModified(true);
}

// A secret or a path: any difference is a change.
void ChangeExact(TNOXStore& Store, String& Field, StringView Value) {
  // Here "Backup" and "backup" differ, so a change of case alone is stored and marks the store
  // modified.
  if (Field == Value) return;
  Field = String(Value);
  Store.SetModified(true);
}

}  // namespace

// The fields keep the zero, false and empty initial values of the class, not the defaults above,
// until Load or the setters fill them.
TNOXStore::TNOXStore(TNOXConfigObject* OwnerConfig) : TNOXPrivilegedConfigObject(OwnerConfig) {}

// The type stays stoNone, so the caller still has to choose local or remote. Address and port
// start filled, and RemoteSQL prefers them: a host name or service set later appears in the text
// only once the address is empty or the port is 0.
TNOXStore::TNOXStore(TNOXConfigObject* OwnerConfig, TNOXUser* OwnerUser)
    : TNOXPrivilegedConfigObject(OwnerConfig, OwnerUser), FAddress(u"127.0.0.1"), FPort(DefaultPort),
      FSignature(DefaultEngineSignature), FEncryptionPassword(DefaultEncryptionPassword),
      FCompression(DefaultCompression), FTimeout(DefaultTimeout), FPing(true), FPingInterval(DefaultPingInterval) {}

void TNOXStore::SetStoreType(int32_t Value) { ChangeSetting(*this, FType, Value); }
void TNOXStore::SetPath(StringView Value) { ChangeExact(*this, FPath, Value); }
void TNOXStore::SetInMemory(bool Value) { ChangeSetting(*this, FInMemory, Value); }
void TNOXStore::SetAddress(StringView Value) { ChangeText(*this, FAddress, Value); }
void TNOXStore::SetHostName(StringView Value) { ChangeText(*this, FHostName, Value); }
void TNOXStore::SetPort(int32_t Value) { ChangeSetting(*this, FPort, Value); }
void TNOXStore::SetService(StringView Value) { ChangeText(*this, FService, Value); }
void TNOXStore::SetSignature(StringView Value) { ChangeExact(*this, FSignature, Value); }
void TNOXStore::SetEncrypted(bool Value) { ChangeSetting(*this, FEncrypted, Value); }
void TNOXStore::SetEncryptionPassword(StringView Value) { ChangeExact(*this, FEncryptionPassword, Value); }
void TNOXStore::SetCompression(int32_t Value) { ChangeSetting(*this, FCompression, Value); }
void TNOXStore::SetTimeout(int32_t Value) { ChangeSetting(*this, FTimeout, Value); }
void TNOXStore::SetPing(bool Value) { ChangeSetting(*this, FPing, Value); }
void TNOXStore::SetPingInterval(int32_t Value) { ChangeSetting(*this, FPingInterval, Value); }
void TNOXStore::SetUserName(StringView Value) { ChangeText(*this, FUserName, Value); }
void TNOXStore::SetPassword(StringView Value) { ChangeExact(*this, FPassword, Value); }
void TNOXStore::SetRemoteStore(StringView Value) { ChangeText(*this, FRemoteStore, Value); }
// The slot selects the lock area that GetLockOffset and GetLockRange return, so changing it while
// a lock is held would make the unlock compute a different place.
void TNOXStore::SetLockSlot(int32_t Value) { ChangeSetting(*this, FLockSlot, Value); }

String TNOXStore::GetTypeName() const { return u"store"; }

// Strings hold two-byte characters, so a path of 20 characters adds 40 bytes to the base size.
int64_t TNOXStore::GetMemorySize() { return TNOXPrivilegedConfigObject::GetMemorySize() + 2 * int64_t(FPath.size()); }

// Writes the fields directly instead of through the setters. The lock slot stays the target's own,
// since two stores with one slot would compute the same lock area.
void TNOXStore::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXPrivilegedConfigObject::Assign(FromObject, CopyReferences);
  auto* From = dynamic_cast<TNOXStore*>(FromObject);
  // An object of another class passes on only what the base class copies.
  if (!From) return;
  FType = From->FType;
  FPath = From->FPath;
  FInMemory = From->FInMemory;
  FAddress = From->FAddress;
  FHostName = From->FHostName;
  FPort = From->FPort;
  FService = From->FService;
  FSignature = From->FSignature;
  FEncrypted = From->FEncrypted;
  FEncryptionPassword = From->FEncryptionPassword;
  FCompression = From->FCompression;
  FTimeout = From->FTimeout;
  FPing = From->FPing;
  FPingInterval = From->FPingInterval;
  FUserName = From->FUserName;
  FPassword = From->FPassword;
  FRemoteStore = From->FRemoteStore;
}

// The fields carry no tags or lengths of their own, so Load must read the same types in the same
// order; a field added to one side only shifts everything after it. CRCOnly matters only to the
// base part.
void TNOXStore::Save(TNOXMemoryStream& Stream, bool CRCOnly) {
  TNOXPrivilegedConfigObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FType);
  Stream.WriteString(FPath);
  Stream.WriteBoolean(FInMemory);
  Stream.WriteString(FAddress);
  Stream.WriteString(FHostName);
  Stream.WriteInteger(FPort);
  Stream.WriteString(FService);
  Stream.WriteString(FSignature);
  Stream.WriteBoolean(FEncrypted);
  Stream.WriteString(FEncryptionPassword);
  Stream.WriteInteger(FCompression);
  Stream.WriteInteger(FTimeout);
  Stream.WriteBoolean(FPing);
  Stream.WriteInteger(FPingInterval);
  Stream.WriteString(FUserName);
  Stream.WriteString(FPassword);
  Stream.WriteString(FRemoteStore);
  Stream.WriteInteger(FLockSlot);
}

// The base record must be read first, as it stands before the store's fields. FSessionIsolation is
// not in the record and keeps its value.
void TNOXStore::Load(TNOXMemoryStream& Stream) {
  TNOXPrivilegedConfigObject::Load(Stream);
  FType = Stream.ReadInteger();
  FPath = Stream.ReadString();
  FInMemory = Stream.ReadBoolean();
  FAddress = Stream.ReadString();
  FHostName = Stream.ReadString();
  FPort = Stream.ReadInteger();
  FService = Stream.ReadString();
  FSignature = Stream.ReadString();
  FEncrypted = Stream.ReadBoolean();
  FEncryptionPassword = Stream.ReadString();
  FCompression = Stream.ReadInteger();
  FTimeout = Stream.ReadInteger();
  FPing = Stream.ReadBoolean();
  FPingInterval = Stream.ReadInteger();
  FUserName = Stream.ReadString();
  FPassword = Stream.ReadString();
  FRemoteStore = Stream.ReadString();
  FLockSlot = Stream.ReadInteger();
}

String TNOXStore::RemoteSQL(bool Restricted) const {
  const auto Shown = [Restricted](const String& Text) { return Restricted ? String() : Text; };
  // The choice tests the real address, not the shown one, so a restricted text still tells whether
  // an address or a host is used but prints it empty.
  String Text = !FAddress.empty() ? u"\r\nREMOTE ADDRESS " + QuotedString(Shown(FAddress))
                                  : u"\r\nREMOTE HOST " + QuotedString(Shown(FHostName));
  // Port 0 means that the service name is used. Port 12010 gives PORT 12010, or PORT 0 in a
  // restricted text, where the clause still shows that a port is set.
  Text += FPort != 0 ? u"\r\nPORT " + IntegerToStr(Restricted ? 0 : FPort) : u"\r\nSERVICE " + QuotedString(Shown(FService));
  // Passwords are never shown: their clauses carry the empty text that restricted texts use.
  Text += u"\r\nUSER " + QuotedName(Shown(FUserName)) + u"\r\nPASSWORD ''" + u"\r\nSTORE " +
          QuotedName(Shown(FRemoteStore));
  // A signature that is empty or the default gets no clause.
  if (!FSignature.empty() && FSignature != DefaultEngineSignature)
    Text += u"\r\nSIGNATURE " + QuotedString(Shown(FSignature));
  if (FEncrypted) Text += u"\r\nENCRYPTED";
  // The clause tells only that a password other than the default is set.
  if (!FEncryptionPassword.empty() && FEncryptionPassword != DefaultEncryptionPassword)
    Text += u"\r\nENCRYPTION PASSWORD ''";
  // With the default of 6 nothing is printed, while 9 gives COMPRESSION 9. Restricted texts show
  // these numbers too.
  if (FCompression != DefaultCompression) Text += u"\r\nCOMPRESSION " + IntegerToStr(FCompression);
  if (FTimeout != DefaultTimeout) Text += u"\r\nTIMEOUT " + IntegerToStr(FTimeout);
  if (FPing && FPingInterval != DefaultPingInterval) Text += u"\r\nPING " + IntegerToStr(FPingInterval);
  return Text;
}

// The two unnamed flags about dependent objects have no effect on a store's text. Restricted
// empties the local path here and is handed on to RemoteSQL for a remote store.
String TNOXStore::GetCreateSQL(bool, bool, bool Restricted) {
  String Text = u"CREATE STORE " + QuotedName(GetName()) + u" AS";
  if (FType == stoLocal) Text += u"\r\nLOCAL PATH " + QuotedString(Restricted ? String() : FPath);
  if (FType == stoRemote) Text += RemoteSQL(Restricted);
  return Text + DescriptiveClauses(Description(), Attributes());
}

String TNOXStore::GetDropSQL(bool, bool) { return u"DROP STORE " + QuotedName(GetName()); }

// Must pass the same kind, lock type and slot as GetLockRange, because the two results together
// describe one area.
int64_t TNOXStore::GetLockOffset(TNOXLockType LockType) {
  return GetLockArea(TNOXLockObjectKind::Store, LockType, FLockSlot).Offset;
}

int64_t TNOXStore::GetLockRange(TNOXLockType LockType) {
  return GetLockArea(TNOXLockObjectKind::Store, LockType, FLockSlot).Length;
}

// Grants one privilege number per call; a further store privilege has to be added to this list to
// be included.
void TNOXStore::GrantAllPrivileges(TNOXUser* EffectiveUser, TNOXAuthorization* GrantTo) {
  for (int32_t Number : {prSelect, prCreate, prAlter, prDrop}) GrantPrivilege(EffectiveUser, GrantTo, Number);
}

void TNOXStore::GrantRestrictedPrivileges(TNOXUser* EffectiveUser, TNOXAuthorization* GrantTo) {
  GrantPrivilege(EffectiveUser, GrantTo, prSelect);
}

String TNOXStores::GetTypeName() const { return u"store"; }

// Returns a bare new object that is not added to the list here, so the caller has to take it over.
TNOXConfigObject* TNOXStores::CreateObject() { return new TNOXStore(Config()); }

TNOXPrivilegedConfigObject* TNOXStores::CreateObjectForOwner(TNOXUser* OwnerUser) {
  return new TNOXStore(Config(), OwnerUser);
}

}  // namespace nox
