// Catalog expressions: the compile cycle through the session's language, the database switches of
// USE statements and database-qualified names, and the name lookups forwarded to the catalog.
#include "noxcatalogexpr.h"

#include "noxcatalog.h"
#include "noxconfigservices.h"
#include "noxdatabases.h"
#include "noxerror.h"
#include "noxschemas.h"
#include "noxsqlscan.h"
#include "noxstring.h"

namespace nox {

namespace {

constexpr StringView RsnNoLanguage = u"No SQL parser is available for the expression";
constexpr StringView OldRowName = u"OldRow";
constexpr StringView NewRowName = u"NewRow";
// The TokenID by which TriggerStatement tells a trigger's CREATE or ALTER from other dynamic
// statements.
constexpr int32_t TriggerObjectKind = 12;

// Ignores case and trailing spaces in Name, so "OLDROW  " matches OldRow.
bool SameRowName(StringView Name, StringView RowName) {
  return SameTextIgnoreCase(TrimRightChar(Name, u' '), RowName);
}

}  // namespace

// Returns null when the root offers no services. TNOXCatalogExpr::Language turns that into an
// error, while TNOXColumnExpr::Build accepts it.
TNOXExprLanguage* ExprLanguage(TNOXConfigObject* Root) {
  TNOXConfigServices* Services = ConfigServices(Root);
  return Services ? Services->GetLanguage() : nullptr;
}

// --- TNOXCatalogExpr ---

TNOXCatalogExpr::TNOXCatalogExpr(TNOXConfigObject* ParentObject) : FParent(ParentObject) {}

TNOXCatalogExpr::~TNOXCatalogExpr() {
  // ReleaseToken of this class must still run for the tree's derived tables.
  Clear();
}

// The first catalog that is not null is remembered as the original, and later calls change only
// the current one. UseDatabase and UnuseDatabase write FCatalog directly, so a USE statement never
// alters the original.
void TNOXCatalogExpr::SetCatalog(TNOXCatalog* Value) {
  FCatalog = Value;
  if (!FOriginalCatalog) FOriginalCatalog = Value;
}

// An expression belongs to no table unless a subclass says so. The result is handed to the catalog
// when references are resolved.
TNOXConfigObject* TNOXCatalogExpr::GetOwnerTable() const { return nullptr; }

// A parent without a configuration of its own is taken to be the root itself.
TNOXConfigObject* TNOXCatalogExpr::Configuration() const {
  if (!FParent) return nullptr;
  return FParent->Config() ? FParent->Config() : FParent;
}

TNOXExprLanguage& TNOXCatalogExpr::Language() const {
  TNOXExprLanguage* Found = ExprLanguage(Configuration());
  if (!Found) {
    // The parent gets the first chance to report the error in its own context. The throw below
    // covers an expression with no parent and a MetadataError that returns, so a null language is
    // never dereferenced.
    if (FParent) FParent->MetadataError(RsnNoLanguage, 0, 0);
    throw ENOXException(ErrMetadata, String(RsnNoLanguage));
  }
  return *Found;
}

TNOXParseEntry TNOXCatalogExpr::GetParseEntry() const { return TNOXParseEntry::Expr; }

TNOXParseOptions TNOXCatalogExpr::GetParseOptions() const { return {poAllowSchemaQualifier, poAllowTableQualifier}; }

bool TNOXCatalogExpr::RestoresCatalogBeforeParse() const { return true; }

bool TNOXCatalogExpr::BuildsStatement() const { return false; }

String TNOXCatalogExpr::TypeName() const { return u"expression"; }

// Subclasses steer this through the virtual entry point, options and restore flag, so most of them
// need not override it.
TNOXExprTree TNOXCatalogExpr::ParseTokens() {
  // An earlier pass over USE statements may have left FCatalog on another database. Names must be
  // read against the starting one.
  if (RestoresCatalogBeforeParse()) RestoreOriginalCatalog();
  return Language().Parse(*this, GetParseEntry(), GetParseOptions());
}

// Restores the catalog whatever RestoresCatalogBeforeParse says, so that each validation meets its
// USE statements from the same starting point. The two zeros ask for no particular data type or
// subtype; column expressions pass real ones.
void TNOXCatalogExpr::ValidateTokens() {
  RestoreOriginalCatalog();
  Language().Validate(*this, 0, 0);
}

void TNOXCatalogExpr::Unlock() {
  // UnuseDatabase compares each database with the current catalog, so the walk has to start from
  // the catalog that validation started from.
  RestoreOriginalCatalog();
  Language().Unlock(*this);
}

// Marks the parent as modified as well, since the expression's text is part of the parent's
// definition.
void TNOXCatalogExpr::ExpressionChanged() {
  TNOXCompiledExpr::ExpressionChanged();
  if (FParent) FParent->SetModified(true);
}

// A null Token builds the text of the whole tree.
String TNOXCatalogExpr::Build(const TNOXExprToken* Token, bool Plan, bool PlanCosts, bool ShowParameterValues) {
  return Language().Build(*this, Token ? Token : Tokens(), BuildsStatement(), Plan, PlanCosts, ShowParameterValues);
}

// Runs Action and reports any failure at the token's line and column, so an error raised deep in
// the catalog points into the SQL text. Whatever Action returns is passed through.
template <class F>
auto TNOXCatalogExpr::AtToken(const TNOXExprToken& Token, F&& Action) -> decltype(Action()) {
  try {
    return Action();
  } catch (const ENOXException& E) {
    RaiseError(E.ErrorMsg(), Token.Line(), Token.Col());
    // Should RaiseError return, the original error still goes on to the caller, and no path ends
    // without a result.
    throw;
  } catch (const Exception& E) {
    RaiseError(E.Message(), Token.Line(), Token.Col());
    throw;
  }
}

// With no database list to search, the error is raised here with the requested name. Otherwise
// FindByName handles the lookup.
TNOXDatabaseContainer* TNOXCatalogExpr::FindDatabase(const String& Name) {
  TNOXConfigServices* Services = ConfigServices(Configuration());
  TNOXConfigObjects* Databases = Services ? Services->GetDatabases() : nullptr;
  if (!Databases) throw ENOXException(ErrDoesNotExist, FormatObjectMsg(MsgDoesNotExist, u"database", Name, u"", u""));
  return static_cast<TNOXDatabaseContainer*>(Databases->FindByName(Name, true));
}

// The cast yields null both for a database that has no catalog yet and for a catalog of another
// class; both are reported as not read.
TNOXCatalog* TNOXCatalogExpr::CatalogOfDatabase(TNOXDatabaseContainer* Database) {
  auto* Found = dynamic_cast<TNOXCatalog*>(Database->Catalog());
  if (!Found) Database->CatalogNotReadError();
  return Found;
}

// Paired with EndRead through the token's DatabaseOpen flag. Both do nothing when the
// configuration offers no services.
void TNOXCatalogExpr::BeginRead(TNOXDatabaseContainer* Database) {
  if (TNOXConfigServices* Services = ConfigServices(Configuration())) Services->DoBeginReadCatalog(Database);
}

void TNOXCatalogExpr::EndRead(TNOXDatabaseContainer* Database) {
  if (TNOXConfigServices* Services = ConfigServices(Configuration())) Services->DoEndReadCatalog(Database);
}

// Picks the catalog in a fixed order: the token's own database name, then that of the table it is
// bound to, then, for an unbound token only, the default database, and last the current catalog. A
// column bound to a table in database Sales is therefore looked up in Sales even while another
// catalog is current. Returns null when nothing is named and there is no current catalog.
TNOXCatalog* TNOXCatalogExpr::GetTokenCatalog(const TNOXExprToken& Token) {
  const TNOXExprToken* Source = Token.SourceToken();
  if (!Token.DatabaseName().empty()) return CatalogOfDatabase(FindDatabase(Token.DatabaseName()));
  if (Source && !Source->DatabaseName().empty()) return CatalogOfDatabase(FindDatabase(Source->DatabaseName()));
  if (!Source) {
    const String DefaultName = GetDefaultDatabaseName(Token);
    if (!DefaultName.empty()) return CatalogOfDatabase(FindDatabase(DefaultName));
  }
  if (!FCatalog) return nullptr;
  TNOXDatabaseContainer* Own = FCatalog->Database();
  // Goes through the database to get the catalog it holds now, and uses FCatalog itself only when
  // it has no database.
  return Own ? CatalogOfDatabase(Own) : FCatalog;
}

// --- database switches ---

void TNOXCatalogExpr::UseDatabase(TNOXExprToken& Token) {
  AtToken(Token, [&] {
    TNOXDatabaseContainer* Database = FindDatabase(Token.Name());
    // A database whose catalog is already current needs no new read. The test must come before
    // FCatalog changes, because UnuseDatabase repeats it to decide whether a read has to end.
    if (Database->Catalog() != FCatalog) BeginRead(Database);
    // Fetched after BeginRead, so it is the catalog as the read left it.
    FCatalog = CatalogOfDatabase(Database);
    Token.SetDatabaseOpen(true);
  });
}

void TNOXCatalogExpr::UnuseDatabase(TNOXExprToken& Token) {
  AtToken(Token, [&] {
    TNOXDatabaseContainer* Database = FindDatabase(Token.Name());
    // Mirrors UseDatabase, provided FCatalog starts at the original and the tokens come in the
    // same order. Starting in A with USE B twice, only the first USE begins a read. On the way
    // back the first token finds A current and ends that read, and the second finds B current and
    // ends nothing.
    if (Token.DatabaseOpen() && Database->Catalog() != FCatalog) EndRead(Database);
    // A plain cast and not CatalogOfDatabase, so closing does not fail when the database no longer
    // has a catalog.
    FCatalog = dynamic_cast<TNOXCatalog*>(Database->Catalog());
    Token.SetDatabaseOpen(false);
  });
}

// Serves names qualified with a database. Unlike UseDatabase it leaves FCatalog alone and begins a
// read for each such token, even for the current database.
void TNOXCatalogExpr::OpenTokenDatabase(TNOXExprToken& Token) {
  if (Token.DatabaseName().empty()) return;
  AtToken(Token, [&] {
    BeginRead(FindDatabase(Token.DatabaseName()));
    // Set only once BeginRead has succeeded, so that CloseTokenDatabase does not end a read that
    // never began.
    Token.SetDatabaseOpen(true);
  });
}

void TNOXCatalogExpr::CloseTokenDatabase(TNOXExprToken& Token) {
  if (Token.DatabaseName().empty()) return;
  AtToken(Token, [&] {
    TNOXDatabaseContainer* Database = FindDatabase(Token.DatabaseName());
    // The flag makes a second close harmless: the read ends once and the flag is then cleared.
    if (Token.DatabaseOpen()) EndRead(Database);
    Token.SetDatabaseOpen(false);
  });
}

// --- lookups forwarded to the catalog ---

void TNOXCatalogExpr::ExpandTable(TNOXExprToken& TableToken, int32_t& Position, TNOXExprToken& SelectItem) {
  // The table is looked up in its own token's catalog, so "*" can span tables of several
  // databases. Position is passed by reference, which lets the catalog move it on for the next
  // table.
  TNOXCatalog* TokenCatalog = GetTokenCatalog(TableToken);
  TNOXSchema* Schema = TokenCatalog->GetTokenSchema(TableToken, true);
  TNOXVirtualTable* Table = TokenCatalog->FindVirtualTable(Schema, TableToken.Name(), true, true, FEffectiveUser);
  TokenCatalog->ExpandColumnsWildcard(Table, Position, SelectItem, TableToken);
}

void TNOXCatalogExpr::ExpandColumnsWildcard(TNOXExprToken& Query, TNOXExprToken* SourceTable, int32_t& Position,
                                            TNOXExprToken& WildcardToken) {
  // The "*" item leaves its list and is freed whatever happens; the columns are copies of it.
  TNOXExprToken* List = WildcardToken.UpperToken();
  TNOXExprTree Wildcard;
  // Ownership is taken only if the item really is at Position in its list. If not, the list is
  // left as it is and nothing is freed here.
  if (List && List->Argument(Position) == &WildcardToken) {
    List->DeleteArgument(Position);
    Wildcard.reset(&WildcardToken);
    // Points the item back at its list after the removal, so the expansion can still reach the
    // list through it.
    Wildcard->SetUpperToken(List);
  }
  // Errors are reported at the table for "T.*" and at the asterisk for a bare "*".
  const TNOXExprToken& At = SourceTable ? *SourceTable : WildcardToken;
  AtToken(At, [&] {
    if (SourceTable) {
      ExpandTable(*SourceTable, Position, WildcardToken);
      return;
    }
    TNOXExprToken* FromList = Query.Argument(kQueryFromList);
    if (!FromList) return;
    // A bare "*" expands the FROM tables in their order, all sharing one Position.
    for (TNOXExprToken* TableToken : FromList->ArgumentTokens())
      if (TableToken) ExpandTable(*TableToken, Position, WildcardToken);
  });
}

// Finds the table exactly as ExpandTable does, but appends its columns to ListToken instead of
// replacing a wildcard.
void TNOXCatalogExpr::AddTableColumns(TNOXExprToken& TableToken, TNOXExprToken& ListToken) {
  AtToken(TableToken, [&] {
    TNOXCatalog* TokenCatalog = GetTokenCatalog(TableToken);
    TNOXSchema* Schema = TokenCatalog->GetTokenSchema(TableToken, true);
    TNOXVirtualTable* Table = TokenCatalog->FindVirtualTable(Schema, TableToken.Name(), true, true, FEffectiveUser);
    TokenCatalog->AddTableColumns(Table, TableToken, ListToken);
  });
}

// Only a name is given and no token, so the current catalog is asked. Without one the result is an
// empty tree.
TNOXExprTree TNOXCatalogExpr::GetFunctionParam(const String& Name, int32_t Index) {
  return FCatalog ? FCatalog->GetFunctionParamToken(Name, Index) : TNOXExprTree();
}

TNOXExprTree TNOXCatalogExpr::GetProcedureParam(const String& Name, int32_t Index) {
  return FCatalog ? FCatalog->GetProcedureParamToken(Name, Index) : TNOXExprTree();
}

bool TNOXCatalogExpr::TableHasColumn(const TNOXExprToken& TableToken, const TNOXExprToken& ColumnToken) {
  return AtToken(TableToken, [&] {
    TNOXCatalog* TokenCatalog = GetTokenCatalog(TableToken);
    // With no catalog to ask, the answer is false and not an error.
    return TokenCatalog && TokenCatalog->TableHasColumn(TableToken, ColumnToken, FEffectiveUser);
  });
}

void TNOXCatalogExpr::ResolveReference(TNOXExprToken& Token, TNOXTokenType TokenType) {
  AtToken(Token, [&] {
    TNOXCatalog* TokenCatalog = GetTokenCatalog(Token);
    // Without a catalog the token is left unresolved and no error is raised here.
    if (!TokenCatalog) return;
    // The defaults come from virtual methods. Through them a trigger or a column expression
    // supplies its own table for unqualified names.
    TokenCatalog->ResolveReference(Token, TokenType, GetDefaultTableName(Token), GetDefaultSchemaName(Token),
                                   GetOwnerTable(), FEffectiveUser);
  });
}

void TNOXCatalogExpr::ReleaseToken(TNOXExprToken& Token) {
  // Only derived tables hold something to give back to the catalog; other tokens need no work.
  if (Token.TokenType() != ttTABLEREF || Token.TokenOperator() != toDERIVED || !FCatalog) return;
  FCatalog->ReleaseDerivedTable(Token, FEffectiveUser);
}

// Has its own handlers because AtToken would rethrow. Here, if RaiseError returns, the column
// simply counts as not text indexed.
bool TNOXCatalogExpr::IsTextIndexedColumn(const TNOXExprToken& ColumnToken) {
  try {
    TNOXCatalog* TokenCatalog = GetTokenCatalog(ColumnToken);
    return TokenCatalog &&
           TokenCatalog->IsTextIndexedColumn(ColumnToken, FEffectiveUser, GetDefaultTableName(ColumnToken),
                                             GetDefaultSchemaName(ColumnToken), GetOwnerTable());
  } catch (const ENOXException& E) {
    RaiseError(E.ErrorMsg(), ColumnToken.Line(), ColumnToken.Col());
  } catch (const Exception& E) {
    RaiseError(E.Message(), ColumnToken.Line(), ColumnToken.Col());
  }
  return false;
}

// --- TNOXCatalogStatement ---

String TNOXCatalogStatement::TypeName() const { return u"statement"; }

TNOXParseEntry TNOXCatalogStatement::GetParseEntry() const { return TNOXParseEntry::Statement; }

TNOXParseOptions TNOXCatalogStatement::GetParseOptions() const {
  return {poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier};
}

// Parsing a statement keeps whatever catalog is current. Validation and Unlock still go back to
// the original.
bool TNOXCatalogStatement::RestoresCatalogBeforeParse() const { return false; }

bool TNOXCatalogStatement::BuildsStatement() const { return true; }

// Returns the root only for the CREATE or ALTER of a trigger, and null for anything else,
// including an empty tree. GetDefaultTableName and ResolveRowReference both use it to choose
// between trigger rules and the base behavior.
TNOXExprToken* TNOXCatalogStatement::TriggerStatement() const {
  TNOXExprToken* Root = Tokens();
  if (!Root || Root->TokenType() != ttDYNSTATEMENT || Root->TokenID() != TriggerObjectKind) return nullptr;
  if (Root->TokenOperator() != toCREATE && Root->TokenOperator() != toALTER) return nullptr;
  return Root;
}

String TNOXCatalogStatement::GetDefaultTableName(const TNOXExprToken& Token) {
  TNOXExprToken* Root = TriggerStatement();
  if (!Root) return TNOXCatalogExpr::GetDefaultTableName(Token);
  // In a trigger, unqualified columns belong to the table the trigger is defined on, which is
  // argument 2 of the root.
  const TNOXExprToken* Table = Root->Argument(2);
  return Table ? Table->Name() : String();
}

void TNOXCatalogStatement::ResolveRowReference(TNOXExprToken& Token) {
  TNOXExprToken* Root = TriggerStatement();
  if (!Root) {
    TNOXCatalogExpr::ResolveRowReference(Token);
    return;
  }
  // The type is set before any match is tried, so a name that fits neither row still becomes a row
  // column reference, only without a source token from here.
  Token.SetTokenType(ttROWCOLUMNREF);
  const TNOXExprToken* Trigger = Root->Argument(0);
  // Argument 0 of this list is the old row and argument 1 the new row.
  const TNOXExprToken* Rows = Trigger ? Trigger->Argument(1) : nullptr;
  if (!Rows) return;
  const TNOXTokenOperator Event = Trigger->TokenOperator();
  // An insert has no old row and a delete has no new one; other events have both. In an AFTER
  // DELETE trigger NewRow.ID therefore gets no source token, while OldRow.ID is bound to the old
  // row.
  const bool Insert = Event == toAFTERINSERT || Event == toBEFOREINSERT || Event == toERRORINSERT;
  const bool Delete = Event == toAFTERDELETE || Event == toBEFOREDELETE || Event == toERRORDELETE;
  if (!Insert && SameRowName(Token.SourceName(), OldRowName))
    Token.SetSourceToken(Rows->Argument(0));
  else if (!Delete && SameRowName(Token.SourceName(), NewRowName))
    Token.SetSourceToken(Rows->Argument(1));
}

// --- routines ---

String TNOXCatalogRoutine::TypeName() const { return u"routine"; }

bool TNOXCatalogRoutine::IsFunctionBody() const { return false; }

bool TNOXCatalogRoutine::ConvertsDynamic() const { return false; }

TNOXParseEntry TNOXCatalogRoutine::GetParseEntry() const {
  return IsFunctionBody() ? TNOXParseEntry::FunctionRoutine : TNOXParseEntry::ProcedureRoutine;
}

// Only procedures may return a cursor. poConvertDynamic is added when the routine's owner still
// holds the older syntax.
TNOXParseOptions TNOXCatalogRoutine::GetParseOptions() const {
  TNOXParseOptions Options =
      IsFunctionBody() ? TNOXParseOptions{poCheckEndRoutine} : TNOXParseOptions{poAllowCursorReturn, poCheckEndRoutine};
  return ConvertsDynamic() ? Options + TNOXParseOptions{poConvertDynamic} : Options;
}

// Edits the source text directly: the first two tokens are read, the second is replaced by the new
// name, and the remainder is kept. Whatever stood between the two tokens becomes a single space.
void TNOXCatalogRoutine::Rename(const String& NewName) {
  const String& Text = Expression();
  int32_t Position = 1;
  const String First = ReadNextSQLToken(Text, Position);
  const String Second = ReadNextSQLToken(Text, Position);
  // Quotes around the old name are carried over, so "Old" becomes "New" with its quotes and a bare
  // Old becomes a bare New. The size test keeps a lone quote character from passing as a quoted
  // name.
  const bool Quoted = Second.size() >= 2 && Second.front() == u'"' && Second.back() == u'"';
  const String Name = Quoted ? u"\"" + NewName + u"\"" : NewName;
  // Position counts from 1. The limit matters when the text ends at the name, as substr throws for
  // a start beyond the end: with 10 characters and Position 12, the start is cut from 11 to 10 and
  // the remainder is empty.
  const size_t Rest = std::min(static_cast<size_t>(Position - 1), Text.size());
  SetExpression(First + u" " + Name + u" " + Text.substr(Rest));
}

namespace {

// Whether Parent is a routine owner whose body predates the dynamic-statement syntax.
bool OwnerNeedsConversion(const TNOXConfigObject* Parent) {
  auto* Owner = dynamic_cast<const TNOXRoutineOwner*>(Parent);
  // An owner already at DynamicConversionVersion is not converted, and neither is a parent that is
  // no routine owner.
  return Owner && Owner->GetRoutineVersion() < DynamicConversionVersion;
}

// Gives names such as "Invoice procedure", from the parent's name and the kind.
String OwnerTypeName(const TNOXConfigObject* Parent, StringView Kind) {
  return (Parent ? Parent->GetName() : String()) + u" " + String(Kind);
}

}  // namespace

bool TNOXUserRoutine::ConvertsDynamic() const { return OwnerNeedsConversion(Parent()); }

// Passes each function the compiler finds to the parent, which can then keep track of what the
// routine depends on. Parents that do not implement TNOXExprReferenceOwner are skipped.
void TNOXUserRoutine::FunctionFound(TNOXExprToken& Token) {
  if (auto* Owner = dynamic_cast<TNOXExprReferenceOwner*>(Parent())) Owner->ExprFunctionFound(*this, Token);
}

void TNOXUserRoutine::ProcedureFound(TNOXExprToken& Token) {
  if (auto* Owner = dynamic_cast<TNOXExprReferenceOwner*>(Parent())) Owner->ExprProcedureFound(*this, Token);
}

// Tells the owner that compilation has finished, after which the references reported to it can be
// taken as complete.
void TNOXUserRoutine::AfterCompile() {
  if (auto* Owner = dynamic_cast<TNOXExprReferenceOwner*>(Parent())) Owner->ExprCompiled(*this);
}

void TNOXUserRoutine::AfterDecompile() {
  if (auto* Owner = dynamic_cast<TNOXExprReferenceOwner*>(Parent())) Owner->ExprDecompiled(*this);
}

String TNOXProcedureRoutine::TypeName() const { return OwnerTypeName(Parent(), u"procedure"); }

String TNOXFunctionRoutine::TypeName() const { return OwnerTypeName(Parent(), u"function"); }

TNOXParseEntry TNOXConfigRoutine::GetParseEntry() const { return TNOXParseEntry::JobRoutine; }

// Differs from other routines in taking no parameters and in allowing USE, so its body can switch
// databases through UseDatabase.
TNOXParseOptions TNOXConfigRoutine::GetParseOptions() const {
  TNOXParseOptions Options{poNoParameters, poAllowDatabaseUse, poAllowSchemaQualifier, poAllowTableQualifier,
                           poCheckEndRoutine};
  return ConvertsDynamic() ? Options + TNOXParseOptions{poConvertDynamic} : Options;
}

String TNOXJobRoutine::TypeName() const { return OwnerTypeName(Parent(), u"job"); }

bool TNOXJobRoutine::ConvertsDynamic() const { return OwnerNeedsConversion(Parent()); }

String TNOXScriptRoutine::TypeName() const { return u"script"; }

// --- column expressions ---

TNOXColumnExpr::TNOXColumnExpr(TNOXConfigObject* ParentObject) : TNOXCatalogExpr(ParentObject) {}

// Null when the parent is not a column owner, so callers have to test the result.
TNOXColumnExprOwner* TNOXColumnExpr::Column() const { return dynamic_cast<TNOXColumnExprOwner*>(Parent()); }

TNOXConfigObject* TNOXColumnExpr::GetOwnerTable() const {
  TNOXColumnExprOwner* Owner = Column();
  return Owner ? Owner->ExprOwnerTable() : nullptr;
}

String TNOXColumnExpr::TypeSuffix() const { return u"column expression"; }

String TNOXColumnExpr::TypeName() const { return OwnerTypeName(Parent(), TypeSuffix()); }

bool TNOXColumnExpr::OwnsTokens() const { return FOwnsExprTokens; }

TNOXParseOptions TNOXColumnExpr::GetParseOptions() const { return {poNoUDFs}; }

bool TNOXColumnExpr::RestoresCatalogBeforeParse() const { return false; }

// An expression without a catalog uses the language its column list offers, if there is one. In
// all other cases the configuration's language is used, which may be null.
TNOXExprLanguage* TNOXColumnExpr::ColumnLanguage() const {
  TNOXColumnExprOwner* Owner = Column();
  TNOXExprLanguage* ListLanguage = !Catalog() && Owner ? Owner->ExprListLanguage() : nullptr;
  return ListLanguage ? ListLanguage : ExprLanguage(Configuration());
}

TNOXExprLanguage& TNOXColumnExpr::Language() const {
  if (TNOXExprLanguage* Found = ColumnLanguage()) return *Found;
  // Reached only when no language was found; the base version then raises the error.
  return TNOXCatalogExpr::Language();
}

// Checks the result against the type the column needs, or against none when there is no owner. The
// current catalog is kept, unlike in the base version.
void TNOXColumnExpr::ValidateTokens() {
  TNOXColumnExprOwner* Owner = Column();
  Language().Validate(*this, Owner ? Owner->ExprRequiredDataType() : 0, Owner ? Owner->ExprRequiredSubType() : 0);
}

// Unqualified names are looked up in the schema of the column's own table. "Default" is used when
// there is no catalog or the table is in no schema list.
String TNOXColumnExpr::GetDefaultSchemaName(const TNOXExprToken&) {
  TNOXConfigObject* Table = GetOwnerTable();
  TNOXSchema* Schema = Table ? SchemaOfList(Table->Parent()) : nullptr;
  if (!Catalog() || !Schema) return u"Default";
  return Schema->GetName();
}

String TNOXColumnExpr::GetDefaultTableName(const TNOXExprToken&) {
  TNOXConfigObject* Table = GetOwnerTable();
  return Catalog() && Table ? Table->GetName() : String();
}

// With a catalog, names are resolved as in any other expression. Without one, only column
// references can be resolved, against the owner's column list, and other kinds of reference are
// left untouched.
void TNOXColumnExpr::ResolveReference(TNOXExprToken& Token, TNOXTokenType TokenType) {
  if (Catalog()) {
    TNOXCatalogExpr::ResolveReference(Token, TokenType);
    return;
  }
  TNOXColumnExprOwner* Owner = Column();
  if (TokenType != ttCOLUMNREF || !Owner) return;
  AtToken(Token, [&] { Owner->ExprResolveListColumn(Token); });
}

// Without a catalog, table qualifiers are accepted whatever the base class would say.
bool TNOXColumnExpr::AllowTableQualifier() const {
  return !Catalog() || TNOXCatalogExpr::AllowTableQualifier();
}

String TNOXColumnExpr::Build(const TNOXExprToken* Token, bool Plan, bool PlanCosts, bool ShowParameterValues) {
  TNOXExprLanguage* Lang = ColumnLanguage();
  // Gives empty text where Language() would raise an error, so an expression can be displayed
  // before any parser is available.
  if (!Lang) return String();
  return Lang->Build(*this, Token ? Token : Tokens(), false, Plan, PlanCosts, ShowParameterValues);
}

// This class hands each reference, and each compile event, to the owning column, so the column can
// record which columns and functions it depends on.
void TNOXReferencingColumnExpr::ColumnFound(TNOXExprToken& Token) {
  if (TNOXColumnExprOwner* Owner = Column()) Owner->ExprColumnFound(*this, Token);
}

void TNOXReferencingColumnExpr::FunctionFound(TNOXExprToken& Token) {
  if (TNOXColumnExprOwner* Owner = Column()) Owner->ExprFunctionFound(*this, Token);
}

void TNOXReferencingColumnExpr::AfterCompile() {
  if (TNOXColumnExprOwner* Owner = Column()) Owner->ExprCompiled(*this);
}

void TNOXReferencingColumnExpr::AfterDecompile() {
  if (TNOXColumnExprOwner* Owner = Column()) Owner->ExprDecompiled(*this);
}

String TNOXGeneratedColumnExpr::TypeSuffix() const { return u"generated column expression"; }

// Skips the column list's language, so a generated column without a catalog still uses the
// configuration's language or fails with its error.
TNOXExprLanguage& TNOXGeneratedColumnExpr::Language() const { return TNOXCatalogExpr::Language(); }

// Drops poNoUDFs, which the base column expression sets.
TNOXParseOptions TNOXGeneratedColumnExpr::GetParseOptions() const { return {}; }

String TNOXComputedColumnExpr::TypeSuffix() const { return u"computed column expression"; }

String TNOXDefaultColumnExpr::TypeSuffix() const { return u"column default expression"; }

TNOXParseOptions TNOXDefaultColumnExpr::GetParseOptions() const { return {}; }

// Without a catalog the default is not parsed at all and its tree stays empty, so no error can
// arise from names that cannot be looked up yet.
TNOXExprTree TNOXDefaultColumnExpr::ParseTokens() {
  if (!Catalog()) return TNOXExprTree();
  return TNOXColumnExpr::ParseTokens();
}

}  // namespace nox
