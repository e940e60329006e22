// Triggers: trigger columns, the condition and body expressions with their row binding, the
// trigger record, definition texts, dependencies, and the per-event lists of a table.
//
// A trigger's stored body is the routine text CREATE or ALTER TRIGGER composed: a heading line
// ("TRIGGER "name"") and the routine. The definition text rebuilds the heading from the trigger's
// current properties and keeps what follows the heading's line break, whichever line break the
// text uses (CR LF, LF or CR); a text on one line keeps what follows the heading's two words.
// Two triggers compare by that body too: the heading line is never part of what they define.
#include "noxtriggers.h"

#include "noxcatalog.h"
#include "noxerror.h"
#include "noxinfotables.h"
#include "noxschemas.h"
#include "noxsqlscan.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxtables.h"
#include "noxtype.h"

namespace nox {

namespace {

// Implements triggers as catalog objects: their timing and event, update columns, condition and
// routine, and the SQL text rebuilt from these. The condition's row references bind to row
// variables in the compiled routine, so the routine is compiled first and the condition is dropped
// first. While names are resolved, both expression classes report to their trigger, which collects
// the columns and routines used in four selections that serve dependencies, ID changes and
// renames. TNOXTriggers files a table's triggers into lists by action time and event, which are
// created on request and refilled on each change.
constexpr StringView RsnInvalidActionTime = u"The trigger action time is invalid";
constexpr StringView RsnInvalidActionType = u"The trigger action type is invalid";
// Index of the argument of the routine's root token that holds the row variables. Below it,
// argument 0 is the old row and argument 1 the new row.
constexpr int32_t RowVariablesArgument = 1;

// Trailing spaces and letter case do not count, so "OLDROW  " matches OldRow.
bool IsRowName(StringView Name, StringView RowName) {
  return SameTextIgnoreCase(TrimRightChar(Name, u' '), RowName);
}

// The index just past the first line break of Text (CR LF, LF or CR), or npos without one.
size_t AfterFirstLineBreak(StringView Text) {
  const size_t Break = Text.find_first_of(u"\r\n");
  if (Break == StringView::npos) return Break;
  // In "A\r\nB" the break is at 1 and the result is 3; in "A\nB" it is 2. The size check keeps a
  // text that ends in CR from being read past its end.
  return Text[Break] == u'\r' && Break + 1 < Text.size() && Text[Break + 1] == u'\n' ? Break + 2 : Break + 1;
}

using namespace InfoColumns;

constexpr TNOXInfoColumn TriggersColumns[] = {
    VarChar(u"TableName", 40), VarChar(u"Name", 40),      Clob(u"Description"),      VarChar(u"ActionTime", 15),
    VarChar(u"ActionType", 15), Clob(u"Condition"),        Clob(u"Definition"),       Boolean(u"Enabled"),
    Integer(u"OrdinalPos"),     Clob(u"CreateSQL", true), Clob(u"DropSQL", true)};
// As in the other information tables, the numbers are column places counted from one, so
// reordering TriggersColumns means changing them here.
constexpr TNOXInfoIndex TriggersIndexes[] = {{u"TableName", 1}, {u"Name", 2}};
constexpr TNOXInfoColumn TriggerColumnsColumns[] = {VarChar(u"TableName", 40), VarChar(u"TriggerName", 40),
                                                    VarChar(u"ColumnName", 40), Integer(u"OrdinalPos")};
constexpr TNOXInfoIndex TriggerColumnsIndexes[] = {{u"TableName", 1}, {u"TriggerName", 2}, {u"ColumnName", 3}};
constexpr TNOXInfoTable TriggerInfoTables[] = {{u"Triggers", TriggersColumns, TriggersIndexes},
                                               {u"TriggerColumns", TriggerColumnsColumns, TriggerColumnsIndexes}};

}  // namespace

const TNOXInfoTable* FindTriggerInfoTable(StringView TableName) {
  for (const TNOXInfoTable& Table : TriggerInfoTables)
    if (SameTextIgnoreCase(Table.Name, TableName)) return &Table;
  return nullptr;
}

// An unknown value gives an empty string and no error; Validate is what rejects bad action times.
String GetTriggerActionTimeName(int32_t ActionTime) {
  switch (ActionTime) {
    case tatBefore: return u"Before";
    case tatAfter: return u"After";
    case tatError: return u"Error";
    default: return String();
  }
}

String GetTriggerActionTypeName(int32_t ActionType) {
  switch (ActionType) {
    case tetInsert: return u"Insert";
    case tetUpdate: return u"Update";
    case tetDelete: return u"Delete";
    case tetAll: return u"All";
    case tetLoadUpdate: return u"Load Update";
    default: return String();
  }
}

// --- TNOXTriggerColumn ---

TNOXTriggerColumn::TNOXTriggerColumn(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXCatalogObject(OwnerConfig, OwnerCatalog) {}

// A trigger column's parent is the column list, and the list's parent is the trigger. Null means
// the column is not in a list, or the list is not in a trigger.
TNOXTrigger* TNOXTriggerColumn::Trigger() const {
  TNOXConfigObject* List = Parent();
  return List ? dynamic_cast<TNOXTrigger*>(List->Parent()) : nullptr;
}

// The ID is what is stored, and the pointer is found on first use and then cached. ID 0 stands for
// no column. Without a table nothing is cached, so a later call tries again.
TNOXColumn* TNOXTriggerColumn::GetColumn() {
  if (FColumn || FColumnID == 0) return FColumn;
  TNOXTrigger* Owner = Trigger();
  TNOXVirtualTable* Table = Owner ? Owner->Table() : nullptr;
  if (Table) FColumn = static_cast<TNOXColumn*>(Table->Columns().FindByID(FColumnID, true));
  return FColumn;
}

// Null drops only the cached pointer. FColumnID stays, and the next GetColumn looks the column up
// again.
void TNOXTriggerColumn::SetColumn(TNOXColumn* Column) {
  FColumn = Column;
  if (Column) StoreModified<int32_t>(*this, FColumnID, Column->ID());
}

// No name is stored: it comes from the table's column, so a renamed column shows its new name
// here. The const_cast is needed because GetColumn may fill the cache.
String TNOXTriggerColumn::GetName() const {
  TNOXColumn* Column = const_cast<TNOXTriggerColumn*>(this)->GetColumn();
  return Column ? Column->GetName() : String();
}

String TNOXTriggerColumn::GetTypeName() const { return u"trigger column"; }

void TNOXTriggerColumn::ResetReferences() {
  TNOXCatalogObject::ResetReferences();
  FColumn = nullptr;
}

TNOXConfigObject* TNOXTriggerColumn::GetDependencyParentObject() {
  TNOXTrigger* Owner = Trigger();
  return Owner ? Owner->GetDependencyParentObject() : this;
}

// The trigger is registered as the dependent object, not this entry, so the column's dependencies
// show the trigger that uses it.
void TNOXTriggerColumn::RegisterDependency(TNOXConfigObject* ReferencedObject) {
  TNOXTrigger* Owner = Trigger();
  if (Owner && dynamic_cast<TNOXColumn*>(ReferencedObject) && ReferencedObject->ID() == FColumnID)
    ReferencedObject->Dependencies().Add(Owner);
}

// Only the stored number changes; a cached pointer is left as it is.
void TNOXTriggerColumn::ReferenceIDChanged(TNOXConfigObject* ReferencedObject, int32_t NewID) {
  if (dynamic_cast<TNOXColumn*>(ReferencedObject) && ReferencedObject->ID() == FColumnID)
    StoreModified(*this, FColumnID, NewID);
}

void TNOXTriggerColumn::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXCatalogObject::Assign(FromObject, CopyReferences);
  if (auto* From = dynamic_cast<TNOXTriggerColumn*>(FromObject)) {
    FColumnID = From->FColumnID;
    // The source's pointer may belong to another table's column. Clearing it makes GetColumn
    // search the table of this trigger.
    FColumn = nullptr;
  }
}

// Comparing by name lets triggers of two tables match although the same column has a different ID
// in each.
bool TNOXTriggerColumn::Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) {
  auto* Other = dynamic_cast<TNOXTriggerColumn*>(ObjectToCompare);
  if (!Other) return false;
  return CompareID ? FColumnID == Other->FColumnID : SameTextIgnoreCase(GetName(), Other->GetName());
}

void TNOXTriggerColumn::Save(TNOXMemoryStream& Stream, bool CRCOnly) {
  TNOXCatalogObject::Save(Stream, CRCOnly);
  // Only the ID goes into the stream after the base fields, and Load has to read in the same
  // order.
  Stream.WriteInteger(FColumnID);
}

void TNOXTriggerColumn::Load(TNOXMemoryStream& Stream) {
  TNOXCatalogObject::Load(Stream);
  FColumnID = Stream.ReadInteger();
  FColumn = nullptr;
}

// The list joins these quoted names with a comma and a space, giving the text after OF in a
// trigger heading, such as "City", "Total".
String TNOXTriggerColumn::GetCreateSQL(bool, bool, bool) { return QuotedName(GetName()); }

TNOXTriggerColumns::TNOXTriggerColumns(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXCatalogObjects(OwnerConfig, OwnerCatalog) {}

String TNOXTriggerColumns::GetTypeName() const { return u"trigger column"; }

TNOXConfigObject* TNOXTriggerColumns::CreateObject() { return new TNOXTriggerColumn(Config(), Catalog()); }

String TNOXTriggerColumns::GetCreateSQLSeparator() const { return u", "; }

// --- TNOXTriggerExpr ---

TNOXTriggerExpr::TNOXTriggerExpr(TNOXTrigger* Owner) : TNOXCatalogExpr(Owner), FOwner(Owner) {}

String TNOXTriggerExpr::TypeName() const { return FOwner->GetName() + u" check constraint expression"; }

void TNOXTriggerExpr::ValidateTokens() {
  RestoreOriginalCatalog();
  TNOXExprLanguage& Lang = Language();
  try {
    // The condition is validated against the Boolean type.
    Lang.Validate(*this, dtBoolean, 0);
  } catch (...) {
    // When validation throws, the language is unlocked for this expression before the error goes
    // on to the caller.
    Lang.Unlock(*this);
    throw;
  }
}

String TNOXTriggerExpr::GetDefaultTableName(const TNOXExprToken&) {
  TNOXVirtualTable* Table = FOwner->Table();
  return Table ? Table->GetName() : String();
}

// The condition and the routine both hand row references to the trigger, so OldRow and NewRow bind
// to the same row variables in either.
void TNOXTriggerExpr::ResolveRowReference(TNOXExprToken& Token) { FOwner->BindRowReference(Token); }

void TNOXTriggerExpr::ColumnFound(TNOXExprToken& Token) { FOwner->RecordRowColumn(Token); }

TNOXConfigObject* TNOXTriggerExpr::GetOwnerTable() const { return FOwner->Table(); }

// --- TNOXTriggerRoutine ---

TNOXTriggerRoutine::TNOXTriggerRoutine(TNOXTrigger* Owner) : TNOXCatalogRoutine(Owner), FOwner(Owner) {}

String TNOXTriggerRoutine::TypeName() const { return FOwner->GetName() + u" trigger"; }

TNOXParseEntry TNOXTriggerRoutine::GetParseEntry() const { return TNOXParseEntry::TriggerRoutine; }

TNOXParseOptions TNOXTriggerRoutine::GetParseOptions() const {
  TNOXParseOptions Options{poNoParameters, poAllowSchemaQualifier, poAllowTableQualifier, poCheckEndRoutine};
  // Exception handling and retry are parsed only in error triggers, so changing the action time
  // can change whether the same body compiles.
  if (FOwner->ActionTime() == tatError) Options = Options + TNOXParseOptions{poAllowExceptionHandling, poAllowRetry};
  // The version stored with the trigger decides this, not the catalog's present version, so an
  // older body keeps its conversion rule until SetModified(true) renews the version.
  if (FOwner->RoutineVersion() < DynamicConversionVersion) Options = Options + TNOXParseOptions{poConvertDynamic};
  return Options;
}

String TNOXTriggerRoutine::GetDefaultTableName(const TNOXExprToken&) {
  TNOXVirtualTable* Table = FOwner->Table();
  return Table ? Table->GetName() : String();
}

void TNOXTriggerRoutine::ResolveRowReference(TNOXExprToken& Token) { FOwner->BindRowReference(Token); }

void TNOXTriggerRoutine::ColumnFound(TNOXExprToken& Token) { FOwner->RecordRowColumn(Token); }

void TNOXTriggerRoutine::FunctionFound(TNOXExprToken& Token) {
  // Only functions marked toUDF are recorded, since RecordRoutine looks names up among the
  // schema's own functions.
  if (Token.TokenOperator() == toUDF) FOwner->RecordRoutine(true, Token);
}

void TNOXTriggerRoutine::ProcedureFound(TNOXExprToken& Token) { FOwner->RecordRoutine(false, Token); }

void TNOXTriggerRoutine::AfterCompile() {
  TNOXCatalogRoutine::AfterCompile();
  FOwner->SortReferences();
}

void TNOXTriggerRoutine::AfterDecompile() {
  TNOXCatalogRoutine::AfterDecompile();
  // The condition's row references point at this tree's row variables: they go with it.
  FOwner->ConditionExpr().Decompile();
  // The next compile collects the references again, so entries of an old body must not remain.
  FOwner->ClearReferences();
}

TNOXConfigObject* TNOXTriggerRoutine::GetOwnerTable() const { return FOwner->Table(); }

// --- TNOXTrigger ---

TNOXTrigger::TNOXTrigger(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXCatalogObject(OwnerConfig, OwnerCatalog),
      FTriggerColumns(std::make_unique<TNOXTriggerColumns>(OwnerConfig, OwnerCatalog)),
      FConditionExpr(std::make_unique<TNOXTriggerExpr>(this)),
      FDefinition(std::make_unique<TNOXTriggerRoutine>(this)),
      FReferencedOldRowColumns(std::make_unique<TNOXSelectedColumns>(OwnerConfig)),
      FReferencedNewRowColumns(std::make_unique<TNOXSelectedColumns>(OwnerConfig)),
      FReferencedFunctions(std::make_unique<TNOXSelectedFunctions>(OwnerConfig)),
      FReferencedProcedures(std::make_unique<TNOXSelectedProcedures>(OwnerConfig)),
      FRoutineVersion(CatalogRecordVersion(*this)) {
  // TNOXTriggerColumn::Trigger climbs through this parent link; without it the columns could not
  // find their table.
  FTriggerColumns->SetParent(this);
  FConditionExpr->SetCatalog(OwnerCatalog);
  FDefinition->SetCatalog(OwnerCatalog);
  for (TNOXConfigObject* Selection : {static_cast<TNOXConfigObject*>(FReferencedOldRowColumns.get()),
                                      static_cast<TNOXConfigObject*>(FReferencedNewRowColumns.get()),
                                      static_cast<TNOXConfigObject*>(FReferencedFunctions.get()),
                                      static_cast<TNOXConfigObject*>(FReferencedProcedures.get())})
    Selection->SetParent(this);
}

TNOXTrigger::~TNOXTrigger() {
  // The condition's row references point into the body's tree: drop the condition's tree first.
  FConditionExpr->Clear();
  FDefinition->Clear();
}

TNOXVirtualTable* TNOXTrigger::Table() const {
  TNOXConfigObject* List = Parent();
  return List ? dynamic_cast<TNOXVirtualTable*>(List->Parent()) : nullptr;
}

void TNOXTrigger::SetActionTime(int32_t Value) { StoreModified(*this, FActionTime, Value); }

void TNOXTrigger::SetActionType(int32_t Value) { StoreModified(*this, FActionType, Value); }

// Update, All and Load Update triggers have both rows, a delete trigger only the old one and an
// insert trigger only the new one.
bool TNOXTrigger::HasOldRow() const {
  return FActionType == tetUpdate || FActionType == tetAll || FActionType == tetLoadUpdate || FActionType == tetDelete;
}

bool TNOXTrigger::HasNewRow() const {
  return FActionType == tetUpdate || FActionType == tetAll || FActionType == tetLoadUpdate || FActionType == tetInsert;
}

// Points a row reference at the old or new row variable of the compiled routine. The token type is
// set in every case, but without a compiled body or a fitting row the source token is not set, and
// RecordRowColumn ignores a token that has none.
void TNOXTrigger::BindRowReference(TNOXExprToken& Token) {
  Token.SetTokenType(ttROWCOLUMNREF);
  TNOXExprToken* Body = FDefinition->Tokens();
  TNOXExprToken* Rows = Body ? Body->Argument(RowVariablesArgument) : nullptr;
  if (!Rows) return;
  // The event is checked along with the name, so OldRow in an insert trigger stays unbound, as
  // does NewRow in a delete trigger.
  if (HasOldRow() && IsRowName(Token.SourceName(), u"OldRow"))
    Token.SetSourceToken(Rows->Argument(0));
  else if (HasNewRow() && IsRowName(Token.SourceName(), u"NewRow"))
    Token.SetSourceToken(Rows->Argument(1));
}

void TNOXTrigger::RecordRowColumn(const TNOXExprToken& Token) {
  const TNOXExprToken* Row = Token.SourceToken();
  TNOXVirtualTable* Owner = Table();
  if (Token.TokenType() != ttROWCOLUMNREF || !Row || Row->TokenType() != ttROWVARIABLE || !Owner) return;
  // Position is a zero-based index into the table's columns; a value outside the list is not
  // recorded.
  if (Token.Position() < 0 || Token.Position() >= Owner->Columns().Count()) return;
  // A row variable with TokenID 0 is the old row; any other ID counts as the new row.
  TNOXSelectedColumns& Selection = Row->TokenID() == 0 ? *FReferencedOldRowColumns : *FReferencedNewRowColumns;
  Selection.Add(Owner->Columns().GetColumn(Token.Position()));
}

void TNOXTrigger::RecordRoutine(bool Function, const TNOXExprToken& Token) {
  // Routines are looked up in the catalog's default schema. Without a catalog or schema nothing is
  // recorded.
  TNOXSchema* Schema = Catalog() ? Catalog()->DefaultSchema() : nullptr;
  if (!Schema) return;
  if (Function)
    FReferencedFunctions->Add(Schema->Functions().FindByName(Token.Name(), true));
  else
    FReferencedProcedures->Add(Schema->Procedures().FindByName(Token.Name(), true));
}

void TNOXTrigger::SortReferences() {
  for (TNOXSelectedConfigObjects* Selection :
       {static_cast<TNOXSelectedConfigObjects*>(FReferencedOldRowColumns.get()),
        static_cast<TNOXSelectedConfigObjects*>(FReferencedNewRowColumns.get()),
        static_cast<TNOXSelectedConfigObjects*>(FReferencedFunctions.get()),
        static_cast<TNOXSelectedConfigObjects*>(FReferencedProcedures.get())}) {
    // Sorting comes first so that entries with equal IDs stand together when duplicates are
    // removed. A body may name the same column or routine many times.
    Selection->SortByID();
    Selection->RemoveDuplicates();
  }
}

void TNOXTrigger::ClearReferences() {
  FReferencedOldRowColumns->Clear();
  FReferencedNewRowColumns->Clear();
  FReferencedFunctions->Clear();
  FReferencedProcedures->Clear();
}

// --- texts ---

String TNOXTrigger::BodyText() const {
  const String& Text = FDefinition->Expression();
  size_t Start = AfterFirstLineBreak(Text);
  if (Start == StringView::npos) {
    // One line: the heading is the kind word and the trigger's name.
    int32_t Position = 1;
    ReadNextSQLToken(Text, Position);
    ReadNextSQLToken(Text, Position);
    // Position counts from one and substr from zero, so Position 12 gives Start 11. The limit
    // matters because substr throws when its start lies beyond the end of the text.
    Start = std::min(static_cast<size_t>(Position - 1), Text.size());
  }
  return TrimDescription(TrimLeftChar(StringView(Text).substr(Start), u' '));
}

String TNOXTrigger::GetDefinitionSQL(bool IncludeDescription) {
  // The heading is built from the live properties, so a renamed or altered trigger shows its
  // present state whatever the stored text says. An example is TRIGGER "T" BEFORE UPDATE OF "City"
  // ON "Orders".
  String SQL = u"TRIGGER " + QuotedName(GetName()) + u" " + UpperCaseText(ActionTimeName()) + u" " +
               UpperCaseText(ActionTypeName());
  // Columns belong to the heading of an Update trigger only. With an empty list OF is left out.
  if (FActionType == tetUpdate) {
    const String Columns = FTriggerColumns->GetCreateSQL(false, false, false);
    if (!Columns.empty()) SQL += u" OF " + Columns;
  }
  TNOXVirtualTable* Owner = Table();
  SQL += u" ON " + QuotedName(Owner ? Owner->GetName() : String());
  if (!FConditionExpr->Expression().empty())
    SQL += String(CRLF) + u"WHEN " + TrimDescription(FConditionExpr->Expression());
  SQL += String(CRLF) + BodyText();
  if (IncludeDescription && !Description().empty()) SQL += String(CRLF) + u"DESCRIPTION " + QuotedLiteral(Description());
  return SQL;
}

String TNOXTrigger::GetCreateSQL(bool, bool, bool) { return u"CREATE " + GetDefinitionSQL(true); }

String TNOXTrigger::GetDropSQL(bool, bool) {
  TNOXVirtualTable* Owner = Table();
  return u"DROP TRIGGER " + QuotedName(GetName()) + u" FROM " + QuotedName(Owner ? Owner->GetName() : String());
}

// Other holds the wanted state. Equal descriptions give an empty string; if only Other's is empty,
// the clause is still written with an empty literal, which clears the description.
String TNOXTrigger::GetAlterChangesSQL(TNOXTrigger* Other) {
  if (Other->Description() == Description()) return String();
  return String(CRLF) + u"DESCRIPTION " + QuotedLiteral(Other->Description());
}

void TNOXTrigger::BuildAlterSQL(TNOXAlterType AlterType, TNOXConfigObject* OtherObject, Char) {
  FAlterSQL = BuildObjectAlterSQL(*this, AlterType, OtherObject);
}

// --- configuration object ---

void TNOXTrigger::SetModified(bool Value) {
  TNOXCatalogObject::SetModified(Value);
  // A changed trigger takes the catalog's current record version, and GetParseOptions reads that
  // to choose the parse rules. Clearing the flag leaves the version alone.
  if (Value) FRoutineVersion = CatalogRecordVersion(*this);
}

void TNOXTrigger::SetSystemObject(bool Value) {
  TNOXCatalogObject::SetSystemObject(Value);
  FTriggerColumns->SetSystemObject(Value);
}

void TNOXTrigger::SetTemporary(bool Value) {
  TNOXCatalogObject::SetTemporary(Value);
  FTriggerColumns->SetTemporary(Value);
}

void TNOXTrigger::SetTemporaryForSession(bool Value) {
  TNOXCatalogObject::SetTemporaryForSession(Value);
  FTriggerColumns->SetTemporaryForSession(Value);
}

String TNOXTrigger::GetTypeName() const { return u"trigger"; }

// Dependencies are reported against the table that owns the trigger; a trigger outside a table
// stands for itself.
TNOXConfigObject* TNOXTrigger::GetDependencyParentObject() {
  TNOXVirtualTable* Owner = Table();
  return Owner ? static_cast<TNOXConfigObject*>(Owner) : this;
}

void TNOXTrigger::CompileForReferences() {
  // The selections are filled only by compiling, so callers compile before they read them. Without
  // an expression language this step is skipped and the selections stay as they are.
  if (ExprLanguage(Config())) Compile();
}

void TNOXTrigger::RegisterDependency(TNOXConfigObject* ReferencedObject) {
  CompileForReferences();
  if (dynamic_cast<TNOXColumn*>(ReferencedObject)) {
    // A column can matter in two ways, through the OF list or through a row reference in the code,
    // so all three lists are asked.
    FTriggerColumns->RegisterDependency(ReferencedObject);
    FReferencedOldRowColumns->RegisterDependency(ReferencedObject);
    FReferencedNewRowColumns->RegisterDependency(ReferencedObject);
  } else if (dynamic_cast<TNOXRoutine*>(ReferencedObject)) {
    FReferencedFunctions->RegisterDependency(ReferencedObject);
    FReferencedProcedures->RegisterDependency(ReferencedObject);
  }
}

void TNOXTrigger::ReferenceIDChanged(TNOXConfigObject* ReferencedObject, int32_t NewID) {
  CompileForReferences();
  if (dynamic_cast<TNOXColumn*>(ReferencedObject)) {
    FTriggerColumns->ReferenceIDChanged(ReferencedObject, NewID);
    FReferencedOldRowColumns->ReferenceIDChanged(ReferencedObject, NewID);
    FReferencedNewRowColumns->ReferenceIDChanged(ReferencedObject, NewID);
  } else if (dynamic_cast<TNOXRoutine*>(ReferencedObject)) {
    FReferencedFunctions->ReferenceIDChanged(ReferencedObject, NewID);
    FReferencedProcedures->ReferenceIDChanged(ReferencedObject, NewID);
  }
}

void TNOXTrigger::ReferenceRenamed(TNOXConfigObject* ReferencedObject, StringView NewName) {
  if (!ExprLanguage(Config())) return;
  Compile();
  const int32_t ID = ReferencedObject->ID();
  TNOXTokenType Symbol;
  // The selections decide whether the texts need rewriting. A column named only in the OF list
  // needs none, because that list stores IDs and takes its names from the table.
  if (dynamic_cast<TNOXColumn*>(ReferencedObject) &&
      (FReferencedOldRowColumns->FindByID(ID, false) || FReferencedNewRowColumns->FindByID(ID, false)))
    Symbol = ttROWCOLUMNREF;
  else if (dynamic_cast<TNOXFunction*>(ReferencedObject) && FReferencedFunctions->FindByID(ID, false))
    Symbol = ttFUNCREF;
  else if (dynamic_cast<TNOXProcedure*>(ReferencedObject) && FReferencedProcedures->FindByID(ID, false))
    Symbol = ttPROCREF;
  else
    return;
  // The old name is read from the object itself, so this must be called before the object takes
  // NewName.
  const String OldName = ReferencedObject->GetName();
  const String Renamed(NewName);
  if (!FConditionExpr->Expression().empty()) FConditionExpr->RenameSymbols(Symbol, OldName, Renamed);
  FDefinition->RenameSymbols(Symbol, OldName, Renamed);
  // Marks the trigger as changed, which also renews its routine version.
  SetModified(true);
}

int64_t TNOXTrigger::GetMemorySize() {
  return TNOXCatalogObject::GetMemorySize() + FTriggerColumns->GetMemorySize() + FConditionExpr->MemorySize() +
         FDefinition->MemorySize() + FReferencedOldRowColumns->GetMemorySize() +
         FReferencedNewRowColumns->GetMemorySize() + FReferencedFunctions->GetMemorySize() +
         FReferencedProcedures->GetMemorySize();
}

int64_t TNOXTrigger::GetMemoryCount() { return TNOXCatalogObject::GetMemoryCount() + FTriggerColumns->GetMemoryCount(); }

void TNOXTrigger::Reset() {
  TNOXCatalogObject::Reset();
  FTriggerColumns->Reset();
}

void TNOXTrigger::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXCatalogObject::Assign(FromObject, CopyReferences);
  auto* From = dynamic_cast<TNOXTrigger*>(FromObject);
  if (!From) return;
  FActionTime = From->FActionTime;
  FActionType = From->FActionType;
  FTriggerColumns->Assign(From->FTriggerColumns.get(), CopyReferences);
  FConditionExpr->Assign(*From->FConditionExpr, false);
  FDefinition->Assign(*From->FDefinition, false);
  FReferencedOldRowColumns->Assign(From->FReferencedOldRowColumns.get(), CopyReferences);
  FReferencedNewRowColumns->Assign(From->FReferencedNewRowColumns.get(), CopyReferences);
  FReferencedFunctions->Assign(From->FReferencedFunctions.get(), CopyReferences);
  FReferencedProcedures->Assign(From->FReferencedProcedures.get(), CopyReferences);
  // The body's version travels with its text, so the copy is parsed under the same rules as the
  // source.
  FRoutineVersion = From->FRoutineVersion;
}

bool TNOXTrigger::Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) {
  auto* Other = dynamic_cast<TNOXTrigger*>(ObjectToCompare);
  // Other is tested before its fields are read, so an object of another type compares as
  // different.
  return TNOXCatalogObject::Compare(ObjectToCompare, CompareID) && Other && FActionTime == Other->FActionTime &&
         FActionType == Other->FActionType && FTriggerColumns->Compare(Other->FTriggerColumns.get(), CompareID) &&
         FConditionExpr->Compare(*Other->FConditionExpr) &&
         SameTextIgnoreCase(TrimRightChar(BodyText(), u' '), TrimRightChar(Other->BodyText(), u' '));
}

void TNOXTrigger::Save(TNOXMemoryStream& Stream, bool CRCOnly) {
  TNOXCatalogObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FActionTime);
  Stream.WriteInteger(FActionType);
  // Load decides from the action type whether a column list follows, so the type has to be written
  // before it and this condition must match the one in Load.
  if (FActionType == tetUpdate) FTriggerColumns->Save(Stream, CRCOnly);
  FConditionExpr->Save(Stream);
  FDefinition->Save(Stream);
  Stream.WriteCurrency(FRoutineVersion);
}

void TNOXTrigger::Load(TNOXMemoryStream& Stream) {
  TNOXCatalogObject::Load(Stream);
  FActionTime = Stream.ReadInteger();
  FActionType = Stream.ReadInteger();
  // Only an update trigger stores columns: a reloaded trigger of another type has none left.
  if (FActionType == tetUpdate)
    FTriggerColumns->Load(Stream);
  else
    FTriggerColumns->Clear();
  FConditionExpr->Load(Stream);
  FDefinition->Load(Stream);
  // Catalogs older than RoutineVersionVersion have no such value in the stream. Reading it anyway
  // would consume bytes of whatever follows, so FRoutineVersion keeps the value it had.
  if (CatalogRecordVersion(*this) >= RoutineVersionVersion) FRoutineVersion = Stream.ReadCurrency();
}

void TNOXTrigger::Validate() {
  TNOXCatalogObject::Validate();
  // The range tests depend on the constants being numbered without gaps, with tatBefore and
  // tetInsert lowest and tatError and tetLoadUpdate highest.
  if (FActionTime < tatBefore || FActionTime > tatError) InvalidActionTimeError();
  if (FActionType < tetInsert || FActionType > tetLoadUpdate) InvalidActionTypeError();
}

void TNOXTrigger::Compile() {
  // The routine goes first because BindRowReference takes the row variables from its tree. In the
  // other order the condition's OldRow and NewRow would find nothing to bind to.
  FDefinition->Compile();
  if (!FConditionExpr->Expression().empty()) FConditionExpr->Compile();
}

void TNOXTrigger::Decompile() {
  // Reverse order of Compile: the condition lets go of the row variables before the tree that
  // holds them is dropped.
  FConditionExpr->Decompile();
  FDefinition->Decompile();
}

void TNOXTrigger::InvalidActionTimeError() { MetadataError(RsnInvalidActionTime, 0, 0); }

void TNOXTrigger::InvalidActionTypeError() { MetadataError(RsnInvalidActionType, 0, 0); }

// --- TNOXReferencedTriggers ---

TNOXReferencedTriggers::TNOXReferencedTriggers(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXCatalogObjects(OwnerConfig, OwnerCatalog, false) {}

String TNOXReferencedTriggers::GetTypeName() const { return u"trigger"; }

// --- TNOXTriggers ---

TNOXTriggers::TNOXTriggers(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXCatalogObjects(OwnerConfig, OwnerCatalog) {}

TNOXTriggers::~TNOXTriggers() {
  // The per-event lists refer to the triggers: forget them before the triggers go.
  for (auto& List : FEventTriggers)
    if (List) List->Clear();
}

String TNOXTriggers::GetTypeName() const { return u"trigger"; }

TNOXConfigObject* TNOXTriggers::CreateObject() { return new TNOXTrigger(Config(), Catalog()); }

TNOXReferencedTriggers& TNOXTriggers::EventTriggers(int32_t ActionTime, TNOXTriggerEvent Event) {
  // Each action time takes four places, one per event. Action time 2 with event number 3 gives (2
  // - 1) * 4 + 3 = 7.
  const int32_t Index = (ActionTime - 1) * 4 + static_cast<int32_t>(Event);
  if (Index < 0 || Index >= EventListCount) MetadataError(RsnInvalidActionTime, 0, 0);
  auto& List = FEventTriggers[Index];
  if (!List) {
    List = std::make_unique<TNOXReferencedTriggers>(Config(), Catalog());
    List->SetParent(this);
    // The new list is already in its place, so this pass fills it, and it also refills the lists
    // made earlier.
    SetupTriggerInformation();
  }
  return *List;
}

// Rebuilds the lists from the triggers' present settings. Lists are emptied rather than destroyed,
// so a reference returned by EventTriggers stays valid, though its contents change.
void TNOXTriggers::SetupTriggerInformation() {
  for (auto& List : FEventTriggers)
    if (List) List->Clear();
  const auto File = [this](int32_t ActionTime, TNOXTriggerEvent Event, TNOXTrigger* Trigger) {
    auto& List = FEventTriggers[(ActionTime - 1) * 4 + static_cast<int32_t>(Event)];
    // A list nobody has asked for does not exist and is skipped; EventTriggers fills it when it is
    // first requested.
    if (List) List->Add(Trigger);
  };
  for (int32_t i = 0; i < Count(); ++i) {
    TNOXTrigger* Trigger = GetTrigger(i);
    const int32_t Time = Trigger->ActionTime();
    // A time outside the range would index past the ends of FEventTriggers.
    if (Time < tatBefore || Time > tatError) continue;
    switch (Trigger->ActionType()) {
      case tetInsert: File(Time, TNOXTriggerEvent::Insert, Trigger); break;
      case tetUpdate: File(Time, TNOXTriggerEvent::Update, Trigger); break;
      case tetDelete: File(Time, TNOXTriggerEvent::Delete, Trigger); break;
      case tetAll:
        // An All trigger goes into four lists of its action time, Load included.
        for (TNOXTriggerEvent Event : {TNOXTriggerEvent::Insert, TNOXTriggerEvent::Update, TNOXTriggerEvent::Delete,
                                       TNOXTriggerEvent::Load})
          File(Time, Event, Trigger);
        break;
      // Load Update triggers fire from the Load list only and do not appear among the Update
      // triggers.
      case tetLoadUpdate: File(Time, TNOXTriggerEvent::Load, Trigger); break;
      default: break;
    }
  }
}

// Any change to the collection may move a trigger to another list, so the lists are rebuilt in
// full.
void TNOXTriggers::Changed() { SetupTriggerInformation(); }

int64_t TNOXTriggers::GetMemorySize() {
  int64_t Size = TNOXCatalogObjects::GetMemorySize();
  // Only lists that exist are counted; measuring does not create any.
  for (auto& List : FEventTriggers)
    if (List) Size += List->GetMemorySize();
  return Size;
}

}  // namespace nox
