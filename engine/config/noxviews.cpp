// Views: the query expression, the result-shape rebuild, nesting, references and renames, the
// view record, definition texts, index copies onto result tables, and the view lists of a schema.
#include "noxviews.h"

#include <algorithm>

#include "noxcatalog.h"
#include "noxcolumns.h"
#include "noxerror.h"
#include "noxindexes.h"
#include "noxinfotables.h"
#include "noxliteral.h"
#include "noxschemas.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxtriggers.h"

namespace nox {

namespace {

// Puts the catalog's change flag back to what it was when the guard was made.
class TCatalogModifiedGuard {
public:
  // A null Catalog is accepted: the flag is then stored as false and the destructor does nothing.
  explicit TCatalogModifiedGuard(TNOXCatalog* Catalog) : FCatalog(Catalog), FModified(Catalog && Catalog->Modified()) {}
  // Runs on an exception too, so a rebuild that fails halfway still puts the flag back.
  ~TCatalogModifiedGuard() {
    if (FCatalog) FCatalog->SetModified(FModified);
  }
  // Two guards holding the same saved flag would write it back twice, the second time possibly
  // over a later change.
  TCatalogModifiedGuard(const TCatalogModifiedGuard&) = delete;
  TCatalogModifiedGuard& operator=(const TCatalogModifiedGuard&) = delete;

private:
  TNOXCatalog* FCatalog;
  bool FModified;
};

// Trailing spaces and case do not count: u"City  " and u"CITY" are the same column.
bool SameColumnName(StringView A, StringView B) {
  return SameTextIgnoreCase(TrimRightChar(A, u' '), TrimRightChar(B, u' '));
}

// The duplicate check of a view list: its own elements, then (through the tables list) the
// schema's tables, temporary tables and other views; Checking keeps the chained checks from looping.
void CheckViewName(TNOXConfigObjects& List, bool& Checking, TNOXConfigObject* NewObject) {
  // The schema's check can come back to this list. The second entry returns at once, since the
  // first one is already checking the list's own elements.
  if (Checking) return;
  Checking = true;
  try {
    // The qualified call bypasses the override. Through the virtual call the check would land here
    // again, find Checking set and return without having compared anything.
    List.TNOXConfigObjects::CheckDuplicateName(NewObject);
    // A list without a schema is checked against its own elements only.
    if (TNOXSchema* Schema = SchemaOfList(&List)) Schema->Tables().CheckDuplicateName(NewObject);
  } catch (...) {
    // A duplicate is reported by exception. If the flag stayed set, every later check of this list
    // would be skipped.
    Checking = false;
    throw;
  }
  Checking = false;
}

using namespace InfoColumns;

constexpr TNOXInfoColumn ViewsColumns[] = {
    VarChar(u"Name", 40),      Clob(u"Description"),   Clob(u"Attributes"),      Decimal2(u"Version"),
    Clob(u"Definition"),       Boolean(u"Updateable"), Boolean(u"WithCheck"),    Clob(u"CreateSQL", true),
    Clob(u"DropSQL", true)};
constexpr TNOXInfoColumn TemporaryViewsColumns[] = {VarChar(u"Name", 40), Clob(u"Description"), Clob(u"Definition"),
                                                    Boolean(u"Updateable")};
constexpr TNOXInfoColumn ViewColumnsColumns[] = {
    VarChar(u"ViewName", 40), VarChar(u"Name", 40),  VarChar(u"Origin", 120),  VarChar(u"Type", 30),
    VarChar(u"Collation", 40), Integer(u"Length"),   Integer(u"Precision"),    Integer(u"Scale"),
    Integer(u"OrdinalPos")};
constexpr TNOXInfoColumn ViewIndexesColumns[] = {VarChar(u"ViewName", 40), VarChar(u"Name", 40),
                                                 Clob(u"Description"),     VarChar(u"Type", 15),
                                                 Clob(u"CreateSQL", true), Clob(u"DropSQL", true)};
constexpr TNOXInfoColumn ViewIndexColumnsColumns[] = {VarChar(u"ViewName", 40), VarChar(u"IndexName", 40),
                                                      VarChar(u"ColumnName", 40), Boolean(u"Descending"),
                                                      VarChar(u"Collation", 40), Integer(u"OrdinalPos")};
constexpr TNOXInfoIndex ViewPartsIndexes[] = {{u"ViewName", 1}, {u"Name", 2}};
constexpr TNOXInfoIndex ViewIndexColumnsIndexes[] = {{u"ViewName", 1}, {u"IndexName", 2}, {u"ColumnName", 3}};

}  // namespace

// Looks the name up without regard to case and returns null when it is none of the view tables.
// The result points into static data, so the caller must not free it and may keep it.
const TNOXInfoTable* FindViewInfoTable(StringView TableName) {
  // "ViewPrivileges" shows what "TablePrivileges" shows.
  static const TNOXInfoTable Privileges = {u"ViewPrivileges", FindTableListInfoTable(u"TablePrivileges")->Columns,
                                           FindTableListInfoTable(u"TablePrivileges")->Indexes};
  // Holds a copy of Privileges, which therefore has to be built first.
  static const TNOXInfoTable Tables[] = {{u"Views", ViewsColumns, InfoNameIndex},
                                         {u"TemporaryViews", TemporaryViewsColumns, InfoNameIndex},
                                         {u"ViewColumns", ViewColumnsColumns, ViewPartsIndexes},
                                         {u"ViewIndexes", ViewIndexesColumns, ViewPartsIndexes},
                                         {u"ViewIndexColumns", ViewIndexColumnsColumns, ViewIndexColumnsIndexes},
                                         Privileges};
  for (const TNOXInfoTable& Table : Tables)
    if (SameTextIgnoreCase(Table.Name, TableName)) return &Table;
  return nullptr;
}

// --- TNOXCatalogQuery ---

String TNOXCatalogQuery::TypeName() const { return u"query"; }

TNOXParseEntry TNOXCatalogQuery::GetParseEntry() const { return TNOXParseEntry::Query; }

TNOXParseOptions TNOXCatalogQuery::GetParseOptions() const {
  return {poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier};
}

// --- TNOXViewDefinition ---

TNOXViewDefinition::TNOXViewDefinition(TNOXView* Owner) : TNOXCatalogQuery(Owner), FOwner(Owner) {}

// Puts the view's name before the word: a view called Orders gives "Orders view".
String TNOXViewDefinition::TypeName() const { return FOwner->GetName() + u" view"; }

bool TNOXViewDefinition::OwnsTokens() const { return !FOwner->Temporary(); }

// Passed on to the view, because the reference lists are kept there and not in the definition.
void TNOXViewDefinition::TableFound(TNOXExprToken& Token) { FOwner->TableFound(Token); }

void TNOXViewDefinition::FunctionFound(TNOXExprToken& Token) { FOwner->FunctionFound(Token); }

// The inherited step comes first; the view then derives its columns from the finished token tree.
void TNOXViewDefinition::AfterCompile() {
  TNOXCatalogQuery::AfterCompile();
  FOwner->RebuildResultShape();
}

// The reference lists are a product of compiling. They are emptied with the tokens, so that the
// next compile does not add to stale entries.
void TNOXViewDefinition::AfterDecompile() {
  TNOXCatalogQuery::AfterDecompile();
  FOwner->ReferencedTables().Clear();
  FOwner->ReferencedFunctions().Clear();
}

// --- TNOXView ---

TNOXView::TNOXView(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog, TNOXUser* OwnerUser)
    : TNOXVirtualTable(OwnerConfig, OwnerCatalog, OwnerUser),
      FDefinition(std::make_unique<TNOXViewDefinition>(this)),
      FReferencedTables(std::make_unique<TNOXReferencedVirtualTables>(OwnerConfig)),
      FReferencedFunctions(std::make_unique<TNOXSelectedFunctions>(OwnerConfig)) {
  FDefinition->SetCatalog(OwnerCatalog);
  // The parent is set to this view, while the lists themselves are created with the owning
  // configuration.
  FReferencedTables->SetParent(this);
  FReferencedFunctions->SetParent(this);
}

TNOXView::~TNOXView() {
  // ReleaseToken of the definition must run while the view is whole.
  FDefinition->Clear();
}

void TNOXView::SetWithCheck(bool Value) { StoreModified(*this, FWithCheck, Value); }

// RebuildResultShape calls this inside its guard, so a value worked out from the query does not
// leave the catalog marked as changed.
void TNOXView::SetUpdateable(bool Value) { StoreModified(*this, FUpdateable, Value); }

// Adds the table or view behind the token to the reference list. A query that names one table
// twice adds it twice; RebuildResultShape removes the repeats. Temporary views and derived tables
// record nothing.
void TNOXView::TableFound(TNOXExprToken& Token) {
  if (Temporary() || Token.TokenOperator() == toDERIVED) return;
  TNOXCatalog* TokenCatalog = FDefinition->GetTokenCatalog(Token);
  if (!TokenCatalog) return;
  TNOXSchema* Schema = TokenCatalog->GetTokenSchema(Token, true);
  FReferencedTables->Add(Schema->VirtualTables().FindByName(Token.Name(), true));
}

// Only user-defined functions are recorded. The token's position is an index into the default
// schema's function list, and a position outside that list is ignored.
void TNOXView::FunctionFound(TNOXExprToken& Token) {
  if (Temporary() || Token.TokenOperator() != toUDF) return;
  TNOXSchema* Schema = Catalog() ? Catalog()->DefaultSchema() : nullptr;
  if (!Schema || Token.Position() < 0 || Token.Position() >= Schema->Functions().Count()) return;
  FReferencedFunctions->Add(Schema->Functions().Objects(Token.Position()));
}

// Compares the view's present columns with the select list, to tell whether RebuildResultShape
// must build them anew. Item k belongs to column k + 1, as column 0 is not matched with an item.
// Hidden items are skipped but still use up their position.
bool TNOXView::ShapeDiffers(const TNOXExprToken& Query, bool Live) {
  // The updateable flag counts as part of the shape, since live and other results are built by
  // different calls.
  if (FUpdateable != Live) return true;
  const TNOXExprToken* Items = Query.Argument(kQuerySelectList);
  int32_t VisibleItems = 0;
  for (int32_t k = 0; Items && k < Items->NumArguments(); ++k) {
    const TNOXExprToken* Item = Items->Argument(k);
    if (!Item || Item->Hidden()) continue;
    ++VisibleItems;
    // With three items and a column count of 3, item 2 would need column 3, which does not exist,
    // so the shape differs.
    if (k + 1 >= Columns().Count()) return true;
    const TNOXColumn* Column = Columns().GetColumn(k + 1);
    if (!SameColumnName(Column->GetName(), Item->CorrelationName()) || Column->DataType() != Item->DataType() ||
        Column->SubType() != Item->SubType() || Column->Length() != Item->Length() ||
        Column->Scale() != Item->Scale() || Column->Collation() != Item->Collation())
      return true;
  }
  // The loop above cannot see surplus columns: three items may match the first three columns of a
  // view that has a fourth. Comparing the visible counts catches that.
  int32_t VisibleColumns = 0;
  for (int32_t i = 0; i < Columns().Count(); ++i) VisibleColumns += Columns().GetColumn(i)->Hidden() ? 0 : 1;
  return VisibleItems != VisibleColumns;
}

// Tidies the reference lists, then brings columns and indexes in line with the compiled query.
// Rebuilding clears the view's indexes, so it is done only when the shape differs; otherwise the
// existing columns and indexes stay.
void TNOXView::RebuildResultShape() {
  for (TNOXSelectedConfigObjects* Selection :
       {static_cast<TNOXSelectedConfigObjects*>(FReferencedTables.get()),
        static_cast<TNOXSelectedConfigObjects*>(FReferencedFunctions.get())}) {
    // Sorting puts repeated entries of one object next to each other before the duplicates are
    // removed.
    Selection->SortByID();
    Selection->RemoveDuplicates();
  }
  const TNOXExprToken* Query = FDefinition->Tokens();
  TNOXCatalog* Owner = Catalog();
  // Without tokens or a catalog there is nothing to derive a shape from, and the present columns
  // are kept.
  if (!Query || !Owner) return;
  int32_t LiveIndex = -1;
  const bool Live = Owner->ReturnsLiveResult(*Query, LiveIndex);
  if (ShapeDiffers(*Query, Live)) {
    // Deriving the shape again is no change to the stored catalog. The guard lives to the end of
    // this block and so covers SetUpdateable as well.
    TCatalogModifiedGuard Guard(Owner);
    Columns().Clear();
    Indexes().Clear();
    if (Live)
      Owner->BuildLiveResultTable(*Query, this);
    else
      Owner->BuildResultTable(*Query, this, true, false);
    SetUpdateable(Live);
  }
  // Also done when the shape was kept, as the source table may have another number of columns by
  // now.
  SetupViewOriginPositions(*Query);
}

// Gives computed columns of an updateable view origin positions behind those of the source table.
// With 5 source columns and the list a, a + 1, b, b * 2, the column a + 1 gets 5 and b * 2 gets 6.
// Hidden items and plain column references take no number.
void TNOXView::SetupViewOriginPositions(const TNOXExprToken& Query) {
  if (!FUpdateable) return;
  TNOXVirtualTable* Source = Catalog()->GetQuerySourceTable(Query, true);
  int32_t Count = Source ? Source->Columns().Count() : 0;
  const TNOXExprToken* Items = Query.Argument(kQuerySelectList);
  for (int32_t k = 0; Items && k < Items->NumArguments(); ++k) {
    const TNOXExprToken* Item = Items->Argument(k);
    const TNOXExprToken* Expression = Item ? Item->Argument(0) : nullptr;
    if (!Item || Item->Hidden() || (Expression && Expression->TokenType() == ttCOLUMNREF)) continue;
    auto* Column = static_cast<TNOXColumn*>(Columns().FindByName(Item->CorrelationName(), false));
    if (Column) Column->SetOriginPosition(Count);
    ++Count;
  }
}

// Returns the depth of the longest chain of views below this one, counting from Depth. Called with
// 1, a view on plain tables gives 1 and a view on such a view gives 2.
int32_t TNOXView::NestingLevel(int32_t Depth) {
  // Ends the recursion even when views refer to each other in a ring: the result is then one above
  // the limit, which Compile refuses.
  if (Depth > MaxViewNesting) return Depth;
  int32_t Level = Depth;
  for (int32_t i = 0; i < FReferencedTables->Count(); ++i)
    if (auto* Nested = dynamic_cast<TNOXView*>(FReferencedTables->GetVirtualTable(i))) {
      // A view's reference list is filled by compiling, so an uncompiled view would look as if it
      // read no other views.
      Nested->Compile();
      Level = std::max(Level, Nested->NestingLevel(Depth + 1));
    }
  return Level;
}

void TNOXView::Compile() {
  if (Temporary()) {
    RebuildResultShape();
    return;
  }
  if (FDefinition->Compiled()) return;
  // Reached again while its query compiles: the view is built on itself.
  if (FCompilingView) ViewNestingError();
  FCompilingView = true;
  try {
    FDefinition->Compile();
    FDefinition->Unlock();
    // A chain of views deeper than allowed cannot be opened.
    if (NestingLevel(1) > MaxViewNesting) ViewNestingError();
  } catch (...) {
    // Left set, this flag would make the next attempt fail as a view built on itself.
    FCompilingView = false;
    FDefinition->Decompile();
    // What the failed compile found is no reference of the view (a query refused for a cycle
    // would leave the view reading itself).
    FReferencedTables->Clear();
    FReferencedFunctions->Clear();
    throw;
  }
  FCompilingView = false;
}

void TNOXView::Decompile() {
  if (!Temporary()) FDefinition->Decompile();
}

// --- references ---

void TNOXView::RegisterDependency(TNOXConfigObject* ReferencedObject) {
  TNOXVirtualTable::RegisterDependency(ReferencedObject);
  // A stored view goes on only if ExprLanguage holds for the configuration; a temporary view goes
  // on in either case.
  if (!ExprLanguage(Config()) && !Temporary()) return;
  // The lists below are filled by compiling and would otherwise be empty or out of date.
  Compile();
  if (dynamic_cast<TNOXVirtualTable*>(ReferencedObject))
    FReferencedTables->RegisterDependency(ReferencedObject);
  else if (dynamic_cast<TNOXFunction*>(ReferencedObject))
    FReferencedFunctions->RegisterDependency(ReferencedObject);
}

void TNOXView::ReferenceIDChanged(TNOXConfigObject* ReferencedObject, int32_t NewID) {
  TNOXVirtualTable::ReferenceIDChanged(ReferencedObject, NewID);
  if (!ExprLanguage(Config()) && !Temporary()) return;
  // Compiled first, so that the list holds the object before its ID is exchanged.
  Compile();
  if (dynamic_cast<TNOXVirtualTable*>(ReferencedObject))
    FReferencedTables->ReferenceIDChanged(ReferencedObject, NewID);
  else if (dynamic_cast<TNOXFunction*>(ReferencedObject))
    FReferencedFunctions->ReferenceIDChanged(ReferencedObject, NewID);
}

// Rewrites the definition text when a table, view or function it uses gets a new name. It must be
// called while ReferencedObject still has its old name, because GetName supplies the name to
// search for.
void TNOXView::ReferenceRenamed(TNOXConfigObject* ReferencedObject, StringView NewName) {
  TNOXVirtualTable::ReferenceRenamed(ReferencedObject, NewName);
  if (Temporary() || !ExprLanguage(Config())) return;
  Compile();
  const int32_t ID = ReferencedObject->ID();
  TNOXTokenType Symbol;
  // Looked up by ID, so a view that does not use this object keeps its text and is not marked as
  // modified.
  if (dynamic_cast<TNOXVirtualTable*>(ReferencedObject) && FReferencedTables->FindByID(ID, false))
    Symbol = ttTABLEREF;
  else if (dynamic_cast<TNOXFunction*>(ReferencedObject) && FReferencedFunctions->FindByID(ID, false))
    Symbol = ttFUNCREF;
  else
    return;
  if (FDefinition->RenameSymbols(Symbol, ReferencedObject->GetName(), String(NewName))) SetModified(true);
}

// --- texts ---

String TNOXView::GetDefinitionSQL(bool IncludeClauses) {
  String SQL = u"VIEW " + QuotedName(GetName()) + u" AS" + String(CRLF) + TrimDescription(FDefinition->Expression());
  if (!IncludeClauses) return SQL;
  if (FWithCheck) SQL += String(CRLF) + u"WITH CHECK OPTION";
  return SQL + GetClausesSQL();
}

// The three flags have no effect on a view's text.
String TNOXView::GetCreateSQL(bool, bool, bool) { return u"CREATE " + GetDefinitionSQL(true); }

String TNOXView::GetDropSQL(bool, bool) { return u"DROP VIEW " + QuotedName(GetName()); }

// Returns the clauses that turn this view into Other, so the wording follows Other's setting. With
// no difference in the check option, only the inherited clause changes remain.
String TNOXView::GetAlterChangesSQL(TNOXView* Other) {
  String SQL;
  if (Other->FWithCheck != FWithCheck)
    SQL += String(CRLF) + (Other->FWithCheck ? u"WITH CHECK OPTION" : u"WITHOUT CHECK OPTION");
  return SQL + GetChangedClausesSQL(*Other);
}

void TNOXView::BuildAlterSQL(TNOXAlterType AlterType, TNOXConfigObject* OtherObject, Char StatementTerminator) {
  FAlterSQL = BuildObjectAlterSQL(*this, AlterType, OtherObject);
  if (AlterType != atAlter) return;
  // A view's derived indexes are lost when its query changes: they are created again.
  auto* Other = static_cast<TNOXView*>(OtherObject);
  // The texts are compared as they stand: a difference in spacing alone already counts as a
  // changed query.
  if (Other->FDefinition->Expression() == FDefinition->Expression()) return;
  for (int32_t i = 0; i < Other->Indexes().Count(); ++i) {
    // The indexes are taken from Other, the state to be reached, not from this view.
    TNOXIndex* Index = Other->Indexes().GetIndex(i);
    if (!Index->Hidden()) AppendStatement(FAlterSQL, Index->GetCreateSQL(false, false, false), StatementTerminator);
  }
}

// --- copy, comparison, record ---

int64_t TNOXView::GetMemorySize() {
  return TNOXVirtualTable::GetMemorySize() + FDefinition->MemorySize() + FReferencedTables->GetMemorySize() +
         FReferencedFunctions->GetMemorySize();
}

// The flags are written directly, without the setters. The reference lists are not copied here;
// compiling the copied definition fills them.
void TNOXView::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXVirtualTable::Assign(FromObject, CopyReferences);
  auto* From = dynamic_cast<TNOXView*>(FromObject);
  // An object of another class passes on only what the inherited Assign takes from it.
  if (!From) return;
  FDefinition->Assign(*From->FDefinition, false);
  FWithCheck = From->FWithCheck;
  FUpdateable = From->FUpdateable;
}

// Other is tested before its fields are read, so an object that is no view compares as unequal.
bool TNOXView::Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) {
  auto* Other = dynamic_cast<TNOXView*>(ObjectToCompare);
  return TNOXVirtualTable::Compare(ObjectToCompare, CompareID) && Other && FWithCheck == Other->FWithCheck &&
         FUpdateable == Other->FUpdateable && FDefinition->Compare(*Other->FDefinition);
}

// The order of writing is the record format and must match Load step by step. The reference lists
// are not written, since compiling finds them again.
void TNOXView::Save(TNOXMemoryStream& Stream, bool CRCOnly) {
  TNOXVirtualTable::Save(Stream, CRCOnly);
  FDefinition->Save(Stream);
  Stream.WriteBoolean(FWithCheck);
  Stream.WriteBoolean(FUpdateable);
}

// Reads in exactly the order Save writes; a field added to one must be added at the same place in
// the other.
void TNOXView::Load(TNOXMemoryStream& Stream) {
  TNOXVirtualTable::Load(Stream);
  FDefinition->Load(Stream);
  FWithCheck = Stream.ReadBoolean();
  FUpdateable = Stream.ReadBoolean();
}

// Refuses an index by exception while the view is updateable.
void TNOXView::CheckIndexable() {
  if (FUpdateable) UpdateableViewIndexError();
}

String TNOXView::GetTypeName() const { return Temporary() ? u"derived table" : u"view"; }

void TNOXView::GrantAllPrivileges(TNOXUser* EffectiveUser, TNOXAuthorization* GrantTo) {
  // Relies on the privilege numbers from prSelect to prDrop being consecutive; a number added
  // between them is granted here as well.
  for (int32_t Number = prSelect; Number <= prDrop; ++Number) GrantPrivilege(EffectiveUser, GrantTo, Number);
}

void TNOXView::GrantRestrictedPrivileges(TNOXUser* EffectiveUser, TNOXAuthorization* GrantTo) {
  // Stops at prDelete, so the privileges numbered after it up to prDrop are held back.
  for (int32_t Number = prSelect; Number <= prDelete; ++Number) GrantPrivilege(EffectiveUser, GrantTo, Number);
}

void TNOXView::UpdateableViewIndexError() {
  throw ENOXException(ErrView, FormatMsg(MsgView, {GetName(), RsnIndexOnUpdateableView}));
}

void TNOXView::ViewNestingError() {
  throw ENOXException(ErrView,
                      FormatMsg(MsgView, {GetName(), FormatMsg(RsnViewNesting, {IntegerToStr(MaxViewNesting)})}));
}

// --- result tables ---

void TNOXView::CreateResultTableIndexes(TNOXVirtualTable* ResultTable) {
  for (int32_t i = 0; i < Indexes().Count(); ++i) {
    TNOXIndex* Source = Indexes().GetIndex(i);
    if (Source->Hidden()) continue;
    // The pointer owns the new index until the list has taken it; an exception before that frees
    // the unfinished index.
    auto Index = std::unique_ptr<TNOXIndex>(static_cast<TNOXIndex*>(ResultTable->Indexes().GetNewObject()));
    Index->SetName(Source->GetName());
    TNOXIndexColumns& Parts = Source->IndexColumns();
    for (int32_t k = 0; k < Parts.Count(); ++k) {
      TNOXIndexColumn* Part = Parts.GetIndexColumn(k);
      TNOXColumn* SourceColumn = Part->GetSourceColumn();
      auto* Column = static_cast<TNOXColumn*>(
          ResultTable->Columns().FindByName(SourceColumn ? SourceColumn->GetName() : String(), true));
      auto Copy = std::unique_ptr<TNOXIndexColumn>(static_cast<TNOXIndexColumn*>(Index->IndexColumns().GetNewObject()));
      Copy->SetSourceColumn(Column);
      // A part with the default collation is left unset, so the copy keeps its own default.
      if (!Part->DefaultCollation()) Copy->SetCollation(Part->Collation());
      Copy->SetDescending(Part->Descending());
      Index->IndexColumns().Add(Copy.get());
      // Released only after Add has returned: from then on the list owns the part, and keeping it
      // here would free it twice.
      Copy.release();
    }
    // Comes after the loop, when all key parts are in the index, and before the table receives it.
    AdjustIndexPageSize(ResultTable, *Index);
    ResultTable->Indexes().Add(Index.get());
    Index.release();
  }
}

// --- TNOXViews ---

TNOXViews::TNOXViews(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog) {}

String TNOXViews::GetTypeName() const { return u"view"; }

TNOXConfigObject* TNOXViews::CreateObject() { return new TNOXView(Config(), Catalog()); }

TNOXPrivilegedConfigObject* TNOXViews::CreateObjectForOwner(TNOXUser* OwnerUser) {
  return new TNOXView(Config(), Catalog(), OwnerUser);
}

void TNOXViews::CheckDuplicateName(TNOXConfigObject* NewObject) {
  // Each list has its own flag, so a check running in one list does not switch off the check in
  // the other.
  CheckViewName(*this, FCheckingDuplicates, NewObject);
}

void TNOXViews::Insert(int32_t InsertPos, TNOXConfigObject* NewObject) {
  // Checked before the insertion, so that a refusal leaves the list as it was.
  if (TNOXSchema* Schema = SchemaOfList(this)) Schema->CheckVirtualTablesRoom();
  TNOXPrivilegedCatalogObjects::Insert(InsertPos, NewObject);
}

// The schema keeps a combined list of virtual tables, which has to follow each change of this one.
void TNOXViews::Changed() {
  if (TNOXSchema* Schema = SchemaOfList(this)) Schema->RefreshVirtualTables();
}

// --- TNOXTemporaryViews ---

TNOXTemporaryViews::TNOXTemporaryViews(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog) {}

String TNOXTemporaryViews::GetTypeName() const { return u"derived table"; }

// Temporary views are of the same class as stored ones; TNOXView tells them apart through
// Temporary().
TNOXConfigObject* TNOXTemporaryViews::CreateObject() { return new TNOXView(Config(), Catalog()); }

TNOXPrivilegedConfigObject* TNOXTemporaryViews::CreateObjectForOwner(TNOXUser* OwnerUser) {
  return new TNOXView(Config(), Catalog(), OwnerUser);
}

void TNOXTemporaryViews::CheckDuplicateName(TNOXConfigObject* NewObject) {
  CheckViewName(*this, FCheckingDuplicates, NewObject);
}

// Reports the existing object by its InternalName, where the other view errors use GetName.
void TNOXTemporaryViews::AlreadyExistsError(TNOXConfigObject* ExistingObject) {
  throw ENOXException(ErrAlreadyExists, FormatObjectMsg(MsgAlreadyExists, ExistingObject->GetTypeName(),
                                                        ExistingObject->InternalName(), u"", u""));
}

}  // namespace nox
