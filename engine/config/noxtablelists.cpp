// Table lists: the owning lists of tables and temporary tables with their schema-wide name check,
// the combined list of tables and views, reference lists with their sort orders, and the
// selection of a table's parts.
#include "noxtablelists.h"

#include "noxcolumns.h"
#include "noxconstraints.h"
#include "noxindexes.h"
#include "noxinfotables.h"
#include "noxschemas.h"
#include "noxstring.h"
#include "noxtables.h"
#include "noxtriggers.h"
#include "noxtype.h"

namespace nox {

namespace {

// The code keeps the lists that a schema's tables live in and the rules they share. A name offered
// to an owning list is checked against that list and then against the schema's other three, with a
// flag that stops the check from re-entering itself. A change in the main list makes the schema
// rebuild its combined list of tables and views. Reference lists switch these effects off and add
// sort orders for locking and batches. The last class gathers one table's parts, which the ALTER
// script builder compares.
constexpr int32_t MaxVirtualTables = 4096;

// Information tables: VarChar columns and the SQL texts compare without case.
constexpr TNOXInfoColumn TablesColumns[] = {
    {u"Name", dtChar, 0, 40, 0, true},        {u"Description", dtBlob, dstCLOB},
    {u"Attributes", dtBlob, dstCLOB},         {u"Version", dtDecimal, 0, 0, 2},
    {u"ReadOnly", dtBoolean},                 {u"Encrypted", dtBoolean},
    {u"RowSize", dtInteger},                  {u"IndexPageSize", dtInteger},
    {u"BlobBlockSize", dtInteger},            {u"PublishBlockSize", dtInteger},
    {u"PublishCompression", dtInteger},       {u"MaxRowBufferSize", dtInteger},
    {u"MaxIndexBufferSize", dtInteger},       {u"MaxBlobBufferSize", dtInteger},
    {u"MaxPublishBufferSize", dtInteger},     {u"Published", dtBoolean},
    {u"PublishedOn", dtTimeStamp},            {u"PublishID", dtChar, 0, 60, 0, true},
    {u"CreateSQL", dtBlob, dstCLOB, 0, 0, true}, {u"DropSQL", dtBlob, dstCLOB, 0, 0, true}};
// The columns match those of Tables, less the publishing settings and the two SQL texts.
constexpr TNOXInfoColumn TemporaryTablesColumns[] = {
    {u"Name", dtChar, 0, 40, 0, true},  {u"Description", dtBlob, dstCLOB}, {u"Attributes", dtBlob, dstCLOB},
    {u"Version", dtDecimal, 0, 0, 2},   {u"ReadOnly", dtBoolean},          {u"Encrypted", dtBoolean},
    {u"RowSize", dtInteger},            {u"IndexPageSize", dtInteger},     {u"BlobBlockSize", dtInteger},
    {u"MaxRowBufferSize", dtInteger},   {u"MaxIndexBufferSize", dtInteger}, {u"MaxBlobBufferSize", dtInteger}};
constexpr TNOXInfoColumn TablePrivilegesColumns[] = {
    {u"Name", dtChar, 0, 40, 0, true}, {u"Privilege", dtChar, 0, 15, 0, true},
    {u"GrantedTo", dtChar, 0, 40, 0, true}, {u"GrantedBy", dtChar, 0, 40, 0, true}};
// The numbers are column positions counted from 1: GrantedTo is the third column of
// TablePrivileges.
constexpr TNOXInfoIndex TablePrivilegesIndexes[] = {{u"Name", 1}, {u"GrantedTo", 3}};

constexpr TNOXInfoTable TableListInfoTables[] = {
    {u"Tables", TablesColumns, InfoNameIndex},
    {u"TemporaryTables", TemporaryTablesColumns, InfoNameIndex},
    {u"TablePrivileges", TablePrivilegesColumns, TablePrivilegesIndexes},
};

// The cast is unchecked and drops const, so Object must be a base table. The sort callbacks need
// it because they receive const objects while the table methods they call are not all const.
TNOXBaseTable* AsTable(const TNOXConfigObject* Object) {
  return static_cast<TNOXBaseTable*>(const_cast<TNOXConfigObject*>(Object));
}

}  // namespace

const TNOXInfoTable* FindTableListInfoTable(StringView TableName) {
  for (const TNOXInfoTable& Table : TableListInfoTables)
    if (SameTextIgnoreCase(Table.Name, TableName)) return &Table;
  return nullptr;
}

// A list whose parent is something other than a schema gives nullptr. The callers here treat that
// as a standalone list and skip the schema-wide steps.
TNOXSchema* SchemaOfList(const TNOXConfigObject* List) { return dynamic_cast<TNOXSchema*>(List->Parent()); }

// --- TNOXVirtualTables ---

TNOXVirtualTables::TNOXVirtualTables(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog, false) {}

// The downcast is unchecked and relies on the list holding nothing but tables and views.
TNOXVirtualTable* TNOXVirtualTables::GetVirtualTable(int32_t Index) const {
  return static_cast<TNOXVirtualTable*>(Objects(Index));
}

int32_t TNOXVirtualTables::GetMaxCount() const { return MaxVirtualTables; }

String TNOXVirtualTables::GetTypeName() const { return u"table or view"; }

// --- TNOXReferencedVirtualTables ---

TNOXReferencedVirtualTables::TNOXReferencedVirtualTables(TNOXConfigObject* OwnerConfig)
    : TNOXSelectedConfigObjects(OwnerConfig) {}

TNOXVirtualTable* TNOXReferencedVirtualTables::GetVirtualTable(int32_t Index) const {
  return static_cast<TNOXVirtualTable*>(Objects(Index));
}

// --- TNOXBaseTables ---

TNOXBaseTables::TNOXBaseTables(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog) {}

TNOXBaseTables::TNOXBaseTables(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog, bool OwnsObjects)
    : TNOXPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog, OwnsObjects) {}

TNOXBaseTable* TNOXBaseTables::GetTable(int32_t Index) const { return AsTable(Objects(Index)); }

void TNOXBaseTables::ResetPublishIDs() {
  for (int32_t i = 0; i < Count(); ++i) GetTable(i)->ResetPublishID();
}

String TNOXBaseTables::GetTypeName() const { return u"table"; }

// No owner is passed here, so the constructor's default owner applies; CreateObjectForOwner is the
// way to name one.
TNOXConfigObject* TNOXBaseTables::CreateObject() { return new TNOXBaseTable(Config(), Catalog()); }

TNOXPrivilegedConfigObject* TNOXBaseTables::CreateObjectForOwner(TNOXUser* OwnerUser) {
  return new TNOXBaseTable(Config(), Catalog(), OwnerUser);
}

// The flag is up for the whole walk, so a CheckDuplicateName that arrives at this list meanwhile
// returns at once instead of starting a second walk.
void TNOXBaseTables::CheckNameInSchema(TNOXConfigObject* NewObject) {
  FCheckingDuplicates = true;
  try {
    // The qualified call bypasses the override. A virtual call would land in CheckDuplicateName,
    // which does nothing while the flag is set, and this list would go unchecked.
    TNOXConfigObjects::CheckDuplicateName(NewObject);
    if (TNOXSchema* Schema = SchemaOfList(this)) {
      // The list being filled was checked above and is skipped. A new table "Orders" is thus
      // compared with the schema's tables, temporary tables, views and temporary views once each.
      for (TNOXConfigObjects* Other : std::initializer_list<TNOXConfigObjects*>{
               &Schema->Tables(), &Schema->TemporaryTables(), &Schema->Views(), &Schema->TemporaryViews()})
        if (Other != this) Other->TNOXConfigObjects::CheckDuplicateName(NewObject);
    }
  } catch (...) {
    // The flag must drop on the failure path too. Otherwise one rejected name would turn off the
    // duplicate check of this list for good.
    FCheckingDuplicates = false;
    throw;
  }
  FCheckingDuplicates = false;
}

void TNOXBaseTables::CheckDuplicateName(TNOXConfigObject* NewObject) {
  if (!FCheckingDuplicates) CheckNameInSchema(NewObject);
}

void TNOXBaseTables::Insert(int32_t InsertPos, TNOXConfigObject* NewObject) {
  TNOXSchema* Schema = SchemaOfList(this);
  // Room is tested before the insert, so a full schema leaves the list unchanged. Temporary tables
  // pass without the test, since their list is not the schema's Tables list.
  if (Schema && &Schema->Tables() == this) Schema->CheckVirtualTablesRoom();
  TNOXPrivilegedCatalogObjects::Insert(InsertPos, NewObject);
}

void TNOXBaseTables::Changed() {
  if (TNOXSchema* Schema = SchemaOfList(this)) Schema->RefreshVirtualTables();
}

// --- TNOXTemporaryTables ---

TNOXTemporaryTables::TNOXTemporaryTables(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXBaseTables(OwnerConfig, OwnerCatalog) {}

String TNOXTemporaryTables::GetTypeName() const { return u"temporary table"; }

void TNOXTemporaryTables::CheckDuplicateName(TNOXConfigObject* NewObject) {
  // The name test is skipped for a working copy, which by design shares its name with the table it
  // stands for.
  auto* Table = dynamic_cast<TNOXVirtualTable*>(NewObject);
  if (Table && Table->Maintenance()) return;
  TNOXBaseTables::CheckDuplicateName(NewObject);
}

// --- TNOXReferencedTables ---

TNOXReferencedTables::TNOXReferencedTables(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXBaseTables(OwnerConfig, OwnerCatalog, false) {}

String TNOXReferencedTables::GetTypeName() const { return u"referenced table"; }

void TNOXReferencedTables::SortByLockSlot() {
  Sort([](const TNOXConfigObject* First, const TNOXConfigObject* Second) {
    const int32_t A = AsTable(First)->LockSlot();
    const int32_t B = AsTable(Second)->LockSlot();
    // Comparing instead of subtracting keeps the sign right for far apart slots, where a
    // difference could overflow.
    return A < B ? -1 : (A > B ? 1 : 0);
  });
}

void TNOXReferencedTables::SortByID() { Sort(CompareByID); }

void TNOXReferencedTables::SortByTimeStamp() { Sort(CompareTablesByTimeStamp); }

void TNOXReferencedTables::RemoveDuplicates() {
  // Walking backwards keeps the indexes still to be visited valid after a Delete. With IDs 3, 5,
  // 5, 9 the entry at index 2 goes and 3, 5, 9 remain. Equal IDs must already be neighbours, as
  // after SortByID.
  for (int32_t i = Count() - 1; i >= 1; --i)
    if (Objects(i)->ID() == Objects(i - 1)->ID()) Delete(i);
}

// The stamp decides first and foreign keys break ties. If Orders refers to Customers and both
// carry the same stamp, comparing Orders with Customers gives 1, so Customers comes first.
int CompareTablesByTimeStamp(const TNOXConfigObject* First, const TNOXConfigObject* Second) {
  if (First == Second) return 0;
  TNOXBaseTable* A = AsTable(First);
  TNOXBaseTable* B = AsTable(Second);
  if (A->BatchTimeStamp() != B->BatchTimeStamp()) return A->BatchTimeStamp() < B->BatchTimeStamp() ? -1 : 1;
  // Two tables that depend upon each other are equal, so the order stays antisymmetric.
  const bool AAfterB = A->DependsUponTable(B);
  // Both directions are asked because tables can refer to each other in a ring. Asking one
  // direction alone would put each of them after the other, and a sort cannot work with that.
  const bool BAfterA = B->DependsUponTable(A);
  if (AAfterB == BAfterA) return 0;
  return AAfterB ? 1 : -1;
}

// --- TNOXBaseTableObjects ---

TNOXBaseTableObjects::TNOXBaseTableObjects(TNOXConfigObject* OwnerConfig, TNOXBaseTable* OwnerTable)
    : TNOXSelectedConfigObjects(OwnerConfig), FTable(OwnerTable) {}

// The order of these calls is the order of the selection, and so of what the difference builder is
// given.
void TNOXBaseTableObjects::SelectObjects() {
  FTable->Columns().AddToSelection(this);
  FTable->Constraints().AddToSelection(this);
  FTable->Indexes().AddToSelection(this);
  FTable->Triggers().AddToSelection(this);
}

// The kind of the source object picks the list, and that list makes the object, so it has the
// right class and catalog.
TNOXConfigObject* TNOXBaseTableObjects::GetNewObjectFor(TNOXConfigObject* SourceObject) {
  TNOXConfigObjects* List = nullptr;
  if (dynamic_cast<TNOXColumn*>(SourceObject)) List = &FTable->Columns();
  else if (dynamic_cast<TNOXConstraint*>(SourceObject)) List = &FTable->Constraints();
  else if (dynamic_cast<TNOXIndex*>(SourceObject)) List = &FTable->Indexes();
  else if (dynamic_cast<TNOXTrigger*>(SourceObject)) List = &FTable->Triggers();
  if (!List) return nullptr;
  TNOXConfigObject* NewObject = List->CreateObject();
  // The object gets the list as its parent but is not inserted, so the table's own parts stay as
  // they are and the caller holds the new object.
  NewObject->SetParent(List);
  return NewObject;
}

}  // namespace nox
