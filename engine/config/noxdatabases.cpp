// Database entries and their list. The record layout is described in noxdatabases.h.
#include "noxdatabases.h"

#include "noxconfigservices.h"
#include "noxerror.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxusers.h"

namespace nox {

namespace {

// GetMaxCount answers this as the list's limit.
constexpr int32_t MaxDatabaseCount = 4096;
// Configurations above this version store EncryptedCatalog.
constexpr int64_t EncryptedCatalogAfterVersion = 10600;
// Configurations from this version on store DefaultCollation.
constexpr int64_t DefaultCollationVersion = 20400;

// GrantAllPrivileges walks this table, so a privilege added here is granted there too; the
// restricted grant names its single privilege itself.
constexpr int32_t DatabaseAllPrivileges[] = {prSelect, prCreate, prAlter, prDrop, prMaintain, prBackup, prRestore};

}  // namespace

TNOXDatabaseContainer::TNOXDatabaseContainer(TNOXConfigObject* OwnerConfig, TNOXUser* OwnerUser)
    : TNOXPrivilegedConfigObject(OwnerConfig, OwnerUser) {}

String TNOXDatabaseContainer::GetTypeName() const { return u"database"; }

// Like the setters below, marks the entry modified only when the value really changes. Load and
// Assign write the fields directly and do not pass through here.
void TNOXDatabaseContainer::SetPath(StringView Value) {
  if (FPath == Value) return;
  FPath = String(Value);
  SetModified(true);
}

void TNOXDatabaseContainer::SetInMemory(bool Value) {
  if (FInMemory == Value) return;
  FInMemory = Value;
  SetModified(true);
}

void TNOXDatabaseContainer::SetEncryptedCatalog(bool Value) {
  if (FEncryptedCatalog == Value) return;
  FEncryptedCatalog = Value;
  SetModified(true);
}

void TNOXDatabaseContainer::SetDefaultCollation(int32_t Value) {
  if (FDefaultCollation == Value) return;
  FDefaultCollation = Value;
  SetModified(true);
}

void TNOXDatabaseContainer::SetMaxSessionCount(int32_t Value) {
  if (FMaxSessionCount == Value) return;
  FMaxSessionCount = Value;
  SetModified(true);
}

// Must not return: CurrentCatalogLists uses the link right after calling it.
void TNOXDatabaseContainer::CatalogNotReadError() {
  throw ENOXException(ErrMetadata, FormatNamed(MsgMetadata, {RsnCatalogNotRead}), 0, 0);
}

void TNOXDatabaseContainer::GrantAllPrivileges(TNOXUser* EffectiveUser, TNOXAuthorization* GrantTo) {
  for (int32_t Number : DatabaseAllPrivileges) GrantPrivilege(EffectiveUser, GrantTo, Number);
}

void TNOXDatabaseContainer::GrantRestrictedPrivileges(TNOXUser* EffectiveUser, TNOXAuthorization* GrantTo) {
  GrantPrivilege(EffectiveUser, GrantTo, prSelect);
}

// Null both when no catalog is attached and when the attached object is no catalog link, so every
// caller has to test the result.
TNOXCatalogLink* TNOXDatabaseContainer::CatalogLink() const { return dynamic_cast<TNOXCatalogLink*>(FCatalog); }

TNOXPrivilegedConfigObject* TNOXDatabaseContainer::DefaultSchema() const {
  TNOXCatalogLink* Link = CatalogLink();
  return Link ? Link->GetDefaultSchema() : nullptr;
}

// The entry is locked before its default schema, and Unlock releases them in the opposite order.
// The schema is looked up anew in each call, so the same catalog must stay attached between a lock
// and its unlock, or the two would not pair up. Without a catalog only the entry is locked.
void TNOXDatabaseContainer::Lock(TNOXLockType LockType) {
  TNOXPrivilegedConfigObject::Lock(LockType);
  if (TNOXPrivilegedConfigObject* Schema = DefaultSchema()) Schema->Lock(LockType);
}

// Counts entry and schema together; DecTransactionLockCount has to find the same schema to balance
// it.
void TNOXDatabaseContainer::IncTransactionLockCount() {
  TNOXPrivilegedConfigObject::IncTransactionLockCount();
  if (TNOXPrivilegedConfigObject* Schema = DefaultSchema()) Schema->IncTransactionLockCount();
}

// The entry's transaction starts first and, in EndTransaction, ends last, so the schema's lies
// inside it.
void TNOXDatabaseContainer::StartTransaction() {
  TNOXPrivilegedConfigObject::StartTransaction();
  if (TNOXPrivilegedConfigObject* Schema = DefaultSchema()) Schema->StartTransaction();
}

// Schema first, the reverse of Lock.
void TNOXDatabaseContainer::Unlock(TNOXLockType LockType) {
  if (TNOXPrivilegedConfigObject* Schema = DefaultSchema()) Schema->Unlock(LockType);
  TNOXPrivilegedConfigObject::Unlock(LockType);
}

void TNOXDatabaseContainer::DecTransactionLockCount() {
  if (TNOXPrivilegedConfigObject* Schema = DefaultSchema()) Schema->DecTransactionLockCount();
  TNOXPrivilegedConfigObject::DecTransactionLockCount();
}

void TNOXDatabaseContainer::EndTransaction() {
  if (TNOXPrivilegedConfigObject* Schema = DefaultSchema()) Schema->EndTransaction();
  TNOXPrivilegedConfigObject::EndTransaction();
}

// Only the lock type is passed on, with nothing that tells this entry from another. GetLockRange
// must use the same arguments, or offset and length would describe different areas.
int64_t TNOXDatabaseContainer::GetLockOffset(TNOXLockType LockType) {
  return GetLockArea(TNOXLockObjectKind::DatabaseEntry, LockType, 0).Offset;
}

int64_t TNOXDatabaseContainer::GetLockRange(TNOXLockType LockType) {
  return GetLockArea(TNOXLockObjectKind::DatabaseEntry, LockType, 0).Length;
}

std::array<TNOXConfigObjects*, 4> TNOXDatabaseContainer::CurrentCatalogLists() {
  TNOXCatalogLink* Link = CatalogLink();
  // Callers fetch the lists after the begin call of their read or update, when the catalog is
  // expected to be there. Single lists in the result can still be null, which the callers skip.
  if (!Link) CatalogNotReadError();
  return Link->GetDefaultSchemaObjectLists();
}

// Runs Visit on each list of the default schema between the begin and end calls of the services.
// Without services it does nothing, so the visitor may never run.
template <typename Fn>
void TNOXDatabaseContainer::ReadCatalog(Fn&& Visit) {
  TNOXConfigServices* S = ObjectServices(this);
  if (!S) return;
  // Stands outside the try block: a begin that fails is not followed by an end.
  S->DoBeginReadCatalog(this);
  try {
    for (TNOXConfigObjects* List : CurrentCatalogLists())
      if (List) Visit(*List);
  } catch (...) {
    // An error from a visitor ends the read and is then passed on, unlike in UpdateCatalog, which
    // swallows it.
    S->DoEndReadCatalog(this);
    throw;
  }
  S->DoEndReadCatalog(this);
}

// An error while the catalog is read reaches the caller, after the base has already registered the
// dependency.
void TNOXDatabaseContainer::RegisterDependency(TNOXConfigObject* ReferencedObject) {
  TNOXPrivilegedConfigObject::RegisterDependency(ReferencedObject);
  ReadCatalog([ReferencedObject](TNOXConfigObjects& List) { List.RegisterDependency(ReferencedObject); });
}

void TNOXDatabaseContainer::CheckOwnsNoBody(TNOXUser& User, StringView OperationName) {
  ReadCatalog([&](TNOXConfigObjects& List) {
    for (int32_t i = 0; i < List.Count(); ++i) {
      // The cast is unchecked, so each of the schema's lists must hold privileged objects only.
      auto* Object = static_cast<TNOXPrivilegedConfigObject*>(List.Objects(i));
      // Ownership alone does not count: an object is reported only if it also runs its body as its
      // owner. Owner names are compared without regard to case.
      if (Object->RunsBodyAsOwner() && SameTextIgnoreCase(Object->OwnerName(), User.GetName()))
        User.StillReferencedError(Object, OperationName);
    }
  });
}

// Runs Notify on each list between begin and end. Any exception, including the one for a catalog
// that was not read, leads to a cancel and goes no further.
template <typename Fn>
void TNOXDatabaseContainer::UpdateCatalog(Fn&& Notify) {
  TNOXConfigServices* S = ObjectServices(this);
  if (!S) return;
  try {
    // Inside the try block, unlike in ReadCatalog, so a begin that fails is cancelled as well.
    S->DoBeginUpdateCatalog(this);
    for (TNOXConfigObjects* List : CurrentCatalogLists())
      if (List) Notify(*List);
    S->DoEndUpdateCatalog(this);
  } catch (...) {
    // The change of the configuration goes ahead; this catalog keeps the old names until it is
    // next opened, when its privileged objects reconcile their owners and grants.
    try {
      // Has its own try block because an exception leaving the handler would stop the
      // configuration change after all.
      S->DoCancelUpdateCatalog(this);
    } catch (...) {
    }
  }
}

// The base call runs outside UpdateCatalog, so its errors do reach the caller; only those of the
// catalog part are held back. ReferenceDropped works the same way.
void TNOXDatabaseContainer::ReferenceRenamed(TNOXConfigObject* ReferencedObject, StringView NewName) {
  TNOXPrivilegedConfigObject::ReferenceRenamed(ReferencedObject, NewName);
  // Capturing the view NewName is enough, since the lambda runs before this call returns.
  UpdateCatalog([ReferencedObject, NewName](TNOXConfigObjects& List) { List.ReferenceRenamed(ReferencedObject, NewName); });
}

void TNOXDatabaseContainer::ReferenceDropped(TNOXConfigObject* ReferencedObject) {
  TNOXPrivilegedConfigObject::ReferenceDropped(ReferencedObject);
  UpdateCatalog([ReferencedObject](TNOXConfigObjects& List) { List.ReferenceDropped(ReferencedObject); });
}

// A path character takes two bytes, so a path of 20 characters adds 40. An attached catalog is
// counted in full.
int64_t TNOXDatabaseContainer::GetMemorySize() {
  return TNOXPrivilegedConfigObject::GetMemorySize() + 2 * static_cast<int64_t>(FPath.size()) +
         (FCatalog ? FCatalog->GetMemorySize() : 0);
}

int64_t TNOXDatabaseContainer::GetMemoryCount() {
  return TNOXPrivilegedConfigObject::GetMemoryCount() + (FCatalog ? FCatalog->GetMemoryCount() : 0);
}

void TNOXDatabaseContainer::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXPrivilegedConfigObject::Assign(FromObject, CopyReferences);
  // An object of another type gives only its base part. The attached catalog is not copied.
  auto* From = dynamic_cast<TNOXDatabaseContainer*>(FromObject);
  if (!From) return;
  FPath = From->FPath;
  FInMemory = From->FInMemory;
  FEncryptedCatalog = From->FEncryptedCatalog;
  FMaxSessionCount = From->FMaxSessionCount;
  FDefaultCollation = From->FDefaultCollation;
}

// The field order must match Load. All fields are written whatever the configuration's version,
// and CRCOnly affects only the base part.
void TNOXDatabaseContainer::Save(TNOXMemoryStream& Stream, bool CRCOnly) {
  TNOXPrivilegedConfigObject::Save(Stream, CRCOnly);
  Stream.WriteString(FPath);
  Stream.WriteBoolean(FInMemory);
  Stream.WriteBoolean(FEncryptedCatalog);
  Stream.WriteInteger(FMaxSessionCount);
  Stream.WriteInteger(FDefaultCollation);
}

void TNOXDatabaseContainer::Load(TNOXMemoryStream& Stream) {
  TNOXPrivilegedConfigObject::Load(Stream);
  const int64_t Version = GetConfigVersion();
  FPath = Stream.ReadString();
  FInMemory = Stream.ReadBoolean();
  // Reading a field the stream does not hold would shift every later read, so each test must fit
  // the version that introduced the field. This limit is exclusive: 10600 reads nothing and gives
  // false, 10601 reads the flag.
  FEncryptedCatalog = Version > EncryptedCatalogAfterVersion ? Stream.ReadBoolean() : false;
  FMaxSessionCount = Stream.ReadInteger();
  // This limit is inclusive: 20399 gives 0, 20400 reads the value.
  FDefaultCollation = Version >= DefaultCollationVersion ? Stream.ReadInteger() : 0;
}

String TNOXDatabaseContainer::GetCreateSQL(bool, bool, bool Restricted) {
  String SQL = u"CREATE DATABASE " + QuoteText(GetName(), u'"');
  // An in-memory database gets no PATH clause even if a path is set. With Restricted the clause
  // stays, but with an empty text in place of the path.
  if (FInMemory)
    SQL += u"\r\nIN MEMORY";
  else
    SQL += u"\r\nPATH " + QuoteText(Restricted ? StringView() : StringView(FPath), u'\'');
  SQL += FEncryptedCatalog ? u"\r\nENCRYPTED CATALOG" : u"\r\nUNENCRYPTED CATALOG";
  return SQL + DescriptiveClauses(Description(), Attributes());
}

String TNOXDatabaseContainer::GetDropSQL(bool, bool) { return u"DROP DATABASE " + QuoteText(GetName(), u'"'); }

// --- TNOXDatabaseContainers ---

TNOXDatabaseContainers::TNOXDatabaseContainers(TNOXConfigObject* OwnerConfig) : TNOXPrivilegedConfigObjects(OwnerConfig) {}

String TNOXDatabaseContainers::GetTypeName() const { return u"database"; }

int32_t TNOXDatabaseContainers::GetMaxCount() const { return MaxDatabaseCount; }

// Goes through CreateObjectForOwner, so entries are built in one place; this one has no owner.
TNOXConfigObject* TNOXDatabaseContainers::CreateObject() { return CreateObjectForOwner(nullptr); }

// The new entry belongs to the caller until a list takes it.
TNOXPrivilegedConfigObject* TNOXDatabaseContainers::CreateObjectForOwner(TNOXUser* OwnerUser) {
  return new TNOXDatabaseContainer(Config(), OwnerUser);
}

}  // namespace nox
