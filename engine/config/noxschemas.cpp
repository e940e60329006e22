// Schemas: the member lists, the combined lists, the schema record, and locks and transactions
// passed on to the tables of the current transaction.
#include "noxschemas.h"

#include "noxinfotables.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxtables.h"
#include "noxtype.h"

namespace nox {

namespace {

// Neither cast is checked at run time, so the object passed in must really be of the target type.
TNOXLockableConfigObject* Lockable(TNOXConfigObject* Object) { return static_cast<TNOXLockableConfigObject*>(Object); }
TNOXPrivilegedConfigObject* Privileged(TNOXConfigObject* Object) {
  return static_cast<TNOXPrivilegedConfigObject*>(Object);
}

constexpr TNOXInfoColumn SchemaColumns[] = {{u"Name", dtChar, 0, 40, 0, true}, {u"Description", dtBlob, dstCLOB}};
constexpr TNOXInfoIndex SchemaIndexes[] = {{u"Name", 1}};
constexpr TNOXInfoTable SchemaInfoTable = {u"Schema", SchemaColumns, SchemaIndexes};

// Lock and Unlock share this test so that a lock type passed on to the tables when taken is also
// passed on when released; other lock types stay on the schema itself.
bool PassesToTransactionTables(TNOXLockType LockType) { return LockType == ltWrite || LockType == ltTransaction; }

}  // namespace

// Matches without regard to case, so "schemaobjects" finds SchemaObjects, and answers null for an
// unknown name. The two derived tables are built on the first call and stay for the life of the
// program, so the returned pointer can be kept.
const TNOXInfoTable* FindSchemaInfoTable(StringView TableName) {
  // A schema's selection and difference show what the configuration's selection and difference show.
  static const TNOXInfoTable SchemaObjects = {u"SchemaObjects", FindInfoTable(u"ConfigObjects")->Columns,
                                              FindInfoTable(u"ConfigObjects")->Indexes};
  static const TNOXInfoTable SchemaDifference = {u"SchemaDifference", FindInfoTable(u"ConfigDifference")->Columns,
                                                 FindInfoTable(u"ConfigDifference")->Indexes};
  for (const TNOXInfoTable* Table : {&SchemaInfoTable, &SchemaObjects, &SchemaDifference})
    if (SameTextIgnoreCase(TableName, Table->Name)) return Table;
  return nullptr;
}

// --- TNOXSchemaObjects ---

TNOXSchemaObjects::TNOXSchemaObjects(TNOXConfigObject* OwnerConfig, TNOXSchema* OwnerSchema)
    : TNOXSelectedConfigObjects(OwnerConfig), FSchema(OwnerSchema) {}

// Temporary tables and temporary views are left out of the selection.
void TNOXSchemaObjects::SelectObjects() {
  FSchema->Tables().AddToSelection(this);
  FSchema->Views().AddToSelection(this);
  FSchema->Functions().AddToSelection(this);
  FSchema->Procedures().AddToSelection(this);
}

// The kind of the source picks the list, and the new object gets the source's owner and that list
// as its parent. This method does not itself add the object to the list. A null source or another
// kind of object gives null, which the caller has to expect.
TNOXConfigObject* TNOXSchemaObjects::GetNewObjectFor(TNOXConfigObject* SourceObject) {
  TNOXPrivilegedCatalogObjects* List = nullptr;
  if (dynamic_cast<TNOXBaseTable*>(SourceObject)) List = &FSchema->Tables();
  else if (dynamic_cast<TNOXView*>(SourceObject)) List = &FSchema->Views();
  else if (dynamic_cast<TNOXFunction*>(SourceObject)) List = &FSchema->Functions();
  else if (dynamic_cast<TNOXProcedure*>(SourceObject)) List = &FSchema->Procedures();
  if (!List) return nullptr;
  TNOXPrivilegedConfigObject* NewObject =
      List->CreateObjectForOwner(static_cast<TNOXPrivilegedConfigObject*>(SourceObject)->Owner());
  NewObject->SetParent(List);
  return NewObject;
}

// --- TNOXSchemaDifference ---

TNOXSchemaDifference::TNOXSchemaDifference(TNOXConfigObject* OwnerConfig) : TNOXConfigObjectsDifference(OwnerConfig) {}

// --- TNOXSchema ---

TNOXSchema::TNOXSchema(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog, TNOXUser* OwnerUser)
    : TNOXPrivilegedCatalogObject(OwnerConfig, OwnerCatalog, OwnerUser),
      FVirtualTables(std::make_unique<TNOXVirtualTables>(OwnerConfig, OwnerCatalog)),
      FTables(std::make_unique<TNOXBaseTables>(OwnerConfig, OwnerCatalog)),
      FTemporaryTables(std::make_unique<TNOXTemporaryTables>(OwnerConfig, OwnerCatalog)),
      FBatchTables(std::make_unique<TNOXReferencedTables>(OwnerConfig, OwnerCatalog)),
      FTransactionTables(std::make_unique<TNOXReferencedTables>(OwnerConfig, OwnerCatalog)),
      FViews(std::make_unique<TNOXViews>(OwnerConfig, OwnerCatalog)),
      FTemporaryViews(std::make_unique<TNOXTemporaryViews>(OwnerConfig, OwnerCatalog)),
      FRoutines(std::make_unique<TNOXRoutines>(OwnerConfig, OwnerCatalog)),
      FProcedures(std::make_unique<TNOXProcedures>(OwnerConfig, OwnerCatalog)),
      FFunctions(std::make_unique<TNOXFunctions>(OwnerConfig, OwnerCatalog)),
      FSchemaObjects(std::make_unique<TNOXSchemaObjects>(OwnerConfig, this)),
      FSchemaDifference(std::make_unique<TNOXSchemaDifference>(OwnerConfig)) {
  for (TNOXConfigObject* List :
       std::initializer_list<TNOXConfigObject*>{FVirtualTables.get(), FTables.get(), FTemporaryTables.get(),
                                                FBatchTables.get(), FTransactionTables.get(), FViews.get(),
                                                FTemporaryViews.get(), FRoutines.get(), FProcedures.get(),
                                                FFunctions.get(), FSchemaObjects.get(), FSchemaDifference.get()})
    List->SetParent(this);
}

TNOXSchema::~TNOXSchema() {
  // The combined lists and selections refer to the members' objects: forget them first.
  FSchemaDifference.reset();
  FSchemaObjects.reset();
  // The member lists are destroyed after this body ends, so the lists that refer to their objects
  // are emptied while those objects still exist.
  FRoutines->Clear();
  FVirtualTables->Clear();
  FBatchTables->Clear();
  FTransactionTables->Clear();
}

// Tables and views, stored and temporary, share one set of names. Functions and procedures are not
// looked at, so a function named like a table does not count as a clash.
bool TNOXSchema::TableNameTaken(StringView Name) {
  for (TNOXConfigObjects* List : std::initializer_list<TNOXConfigObjects*>{FTables.get(), FTemporaryTables.get(),
                                                                          FViews.get(), FTemporaryViews.get()})
    if (List->FindByName(Name, false)) return true;
  return false;
}

// Takes the lowest free number: with Temp1 and Temp3 present, the prefix Temp gives Temp2. The
// name is not reserved, so a second call before an object of that name is added gives the same
// one.
String TNOXSchema::FreeTableName(StringView Prefix) {
  // No more numbers are taken than the lists hold names: a free one comes before the counter ends.
  for (int32_t i = 1;; ++i) {
    String Candidate = String(Prefix) + IntegerToStr(i);
    if (!TableNameTaken(Candidate)) return Candidate;
  }
}

// The order here is the order of the lists in the saved record, and Assign and Compare pair two
// schemas' lists by index. Reordering the entries would make Load read existing records into the
// wrong lists.
std::array<TNOXConfigObjects*, 4> TNOXSchema::StoredLists() {
  return {FTables.get(), FViews.get(), FProcedures.get(), FFunctions.get()};
}

// Rebuilds the list from nothing, tables first: with 3 tables, the first view is at index 3. The
// limit itself is already too many: with a maximum of 100, 99 entries pass and 100 call
// MaxCountError.
void TNOXSchema::RefreshVirtualTables() {
  FVirtualTables->Clear();
  for (int32_t i = 0; i < FTables->Count(); ++i) FVirtualTables->Add(FTables->Objects(i));
  for (int32_t i = 0; i < FViews->Count(); ++i) FVirtualTables->Add(FViews->Objects(i));
  if (FVirtualTables->Count() >= FVirtualTables->GetMaxCount()) FVirtualTables->MaxCountError();
}

// Asks whether one more table or view would fit, under the same limit as RefreshVirtualTables:
// with a maximum of 100, 98 members leave room and 99 do not. It counts the member lists, so a
// combined list not yet refreshed does not mislead it.
void TNOXSchema::CheckVirtualTablesRoom() {
  if (FTables->Count() + FViews->Count() + 1 >= FVirtualTables->GetMaxCount()) FVirtualTables->MaxCountError();
}

// Functions come before procedures, so with 2 functions the first procedure is at index 2.
void TNOXSchema::RefreshRoutines() {
  FRoutines->Clear();
  for (int32_t i = 0; i < FFunctions->Count(); ++i) FRoutines->Add(FFunctions->Objects(i));
  for (int32_t i = 0; i < FProcedures->Count(); ++i) FRoutines->Add(FProcedures->Objects(i));
}

String TNOXSchema::GetTypeName() const { return u"schema"; }

// This setter and the two below set the schema's own mark and then pass it to the four stored
// lists; the temporary and combined lists are not touched.
void TNOXSchema::SetSystemObject(bool Value) {
  TNOXPrivilegedCatalogObject::SetSystemObject(Value);
  for (TNOXConfigObjects* List : StoredLists()) List->SetSystemObject(Value);
}

void TNOXSchema::SetTemporary(bool Value) {
  TNOXPrivilegedCatalogObject::SetTemporary(Value);
  for (TNOXConfigObjects* List : StoredLists()) List->SetTemporary(Value);
}

void TNOXSchema::SetTemporaryForSession(bool Value) {
  TNOXPrivilegedCatalogObject::SetTemporaryForSession(Value);
  for (TNOXConfigObjects* List : StoredLists()) List->SetTemporaryForSession(Value);
}

void TNOXSchema::ResetReferences() {
  TNOXPrivilegedCatalogObject::ResetReferences();
  FSchemaObjects->Clear();
}

int64_t TNOXSchema::GetMemorySize() {
  int64_t Size = TNOXPrivilegedCatalogObject::GetMemorySize();
  for (TNOXConfigObjects* List : AllLists()) Size += List->GetMemorySize();
  return Size;
}

int64_t TNOXSchema::GetMemoryCount() {
  int64_t Count = TNOXPrivilegedCatalogObject::GetMemoryCount();
  for (TNOXConfigObjects* List : AllLists()) Count += List->GetMemoryCount();
  return Count;
}

// Serves the memory totals. A new list has to be entered here to be counted, and also in the
// constructor's own enumeration to get its parent.
std::array<TNOXConfigObjects*, 12> TNOXSchema::AllLists() {
  return {FVirtualTables.get(), FTables.get(),      FTemporaryTables.get(), FBatchTables.get(),
          FTransactionTables.get(), FViews.get(),   FTemporaryViews.get(),  FRoutines.get(),
          FProcedures.get(),    FFunctions.get(),   FSchemaObjects.get(),   FSchemaDifference.get()};
}

void TNOXSchema::Reset() {
  TNOXPrivilegedCatalogObject::Reset();
  FTables->Reset();
  FViews->Reset();
  FFunctions->Reset();
  FProcedures->Reset();
}

void TNOXSchema::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXPrivilegedCatalogObject::Assign(FromObject, CopyReferences);
  auto* From = dynamic_cast<TNOXSchema*>(FromObject);
  // A source that is not a schema still passes its base part on, and the lists here stay as they
  // were.
  if (!From) return;
  const auto Mine = StoredLists();
  const auto Theirs = From->StoredLists();
  for (size_t i = 0; i < Mine.size(); ++i) Mine[i]->Assign(Theirs[i], CopyReferences);
}

// The cheaper base comparison comes first, and the first differing list ends the work. Temporary
// objects do not take part, so schemas that differ in those alone compare as equal.
bool TNOXSchema::Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) {
  if (!TNOXPrivilegedCatalogObject::Compare(ObjectToCompare, CompareID)) return false;
  auto* Other = dynamic_cast<TNOXSchema*>(ObjectToCompare);
  if (!Other) return false;
  const auto Mine = StoredLists();
  const auto Theirs = Other->StoredLists();
  for (size_t i = 0; i < Mine.size(); ++i)
    if (!Mine[i]->Compare(Theirs[i], CompareID)) return false;
  return true;
}

void TNOXSchema::Save(TNOXMemoryStream& Stream, bool CRCOnly) {
  TNOXPrivilegedCatalogObject::Save(Stream, CRCOnly);
  for (TNOXConfigObjects* List : StoredLists()) List->Save(Stream, CRCOnly);
}

// Has to read in exactly the order Save writes, the base part and then the stored lists, because
// the stream is read from front to back.
void TNOXSchema::Load(TNOXMemoryStream& Stream) {
  TNOXPrivilegedCatalogObject::Load(Stream);
  for (TNOXConfigObjects* List : StoredLists()) List->Load(Stream);
}

void TNOXSchema::Validate() {
  TNOXPrivilegedCatalogObject::Validate();
  for (TNOXConfigObjects* List : StoredLists()) List->Validate();
}

void TNOXSchema::Decompile() {
  for (TNOXConfigObjects* List : StoredLists()) List->Decompile();
}

// The schema is locked before its transaction tables, and Unlock releases the tables before the
// schema, so the schema's lock encloses theirs.
void TNOXSchema::Lock(TNOXLockType LockType) {
  TNOXPrivilegedCatalogObject::Lock(LockType);
  if (!PassesToTransactionTables(LockType)) return;
  for (int32_t i = 0; i < FTransactionTables->Count(); ++i) Lockable(FTransactionTables->Objects(i))->Lock(LockType);
}

// Works on the tables in the list at this moment, so the list has to hold the same tables as when
// Lock ran for the calls to balance.
void TNOXSchema::Unlock(TNOXLockType LockType) {
  if (PassesToTransactionTables(LockType))
    for (int32_t i = 0; i < FTransactionTables->Count(); ++i)
      Lockable(FTransactionTables->Objects(i))->Unlock(LockType);
  TNOXPrivilegedCatalogObject::Unlock(LockType);
}

void TNOXSchema::IncTransactionLockCount() {
  TNOXPrivilegedCatalogObject::IncTransactionLockCount();
  for (int32_t i = 0; i < FTransactionTables->Count(); ++i)
    Lockable(FTransactionTables->Objects(i))->IncTransactionLockCount();
}

// Mirrors IncTransactionLockCount: the tables' counts go down before the schema's own.
void TNOXSchema::DecTransactionLockCount() {
  for (int32_t i = 0; i < FTransactionTables->Count(); ++i)
    Lockable(FTransactionTables->Objects(i))->DecTransactionLockCount();
  TNOXPrivilegedCatalogObject::DecTransactionLockCount();
}

// The schema's transaction starts before those of its tables and, in EndTransaction, ends after
// them.
void TNOXSchema::StartTransaction() {
  TNOXPrivilegedCatalogObject::StartTransaction();
  for (int32_t i = 0; i < FTransactionTables->Count(); ++i) Privileged(FTransactionTables->Objects(i))->StartTransaction();
}

void TNOXSchema::EndTransaction() {
  for (int32_t i = 0; i < FTransactionTables->Count(); ++i) Privileged(FTransactionTables->Objects(i))->EndTransaction();
  TNOXPrivilegedCatalogObject::EndTransaction();
}

// --- TNOXSchemas ---

TNOXSchemas::TNOXSchemas(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog) {}

String TNOXSchemas::GetTypeName() const { return u"schema"; }

// Creates a schema without naming an owner, leaving that to the constructor's default;
// CreateObjectForOwner passes the given user. Both return a new object that the caller has to take
// over.
TNOXConfigObject* TNOXSchemas::CreateObject() { return new TNOXSchema(Config(), Catalog()); }

TNOXPrivilegedConfigObject* TNOXSchemas::CreateObjectForOwner(TNOXUser* OwnerUser) {
  return new TNOXSchema(Config(), Catalog(), OwnerUser);
}

}  // namespace nox
