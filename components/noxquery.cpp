// The query component: SQL text and parameters, preparing and running the statement through the
// database manager, the result cursor as the dataset's cursor, the master link and the provider
// operations.
#include "noxquery.h"

#include <algorithm>
#include <utility>

#include "noxcomperror.h"
#include "noxcursor.h"
#include "noxdatabase.h"
#include "noxdatabasemgr.h"
#include "noxliteral.h"
#include "noxparam.h"
#include "noxstring.h"

namespace nox {

namespace {

// A quoted identifier without its double quotes; anything else as it is.
String Unquoted(const String& Token) {
  // The length test keeps a lone quote from counting as both the opening and the closing one.
  // "Name" gives Name, and a pair of quotes with nothing between gives an empty string.
  if (Token.size() >= 2 && Token.front() == u'"' && Token.back() == u'"') return Token.substr(1, Token.size() - 2);
  return Token;
}

bool IsWordToken(const String& Token) { return !Token.empty() && IsIdentifierStartOrDigitChar(Token[0]); }

// The tokens of Text (strings keep their quotes, parameters read as "?").
std::vector<String> SQLTokens(StringView Text) {
  std::vector<String> Tokens;
  // Positions in the text start at 1, and an empty token marks its end, so the list never holds an
  // empty token. DottedName relies on that when it calls front().
  int32_t Position = 1;
  for (String Token = ReadNextSQLToken(Text, Position); !Token.empty(); Token = ReadNextSQLToken(Text, Position))
    Tokens.push_back(std::move(Token));
  return Tokens;
}

// Index of the first token after the words First Second (outside parentheses); the last such
// pair counts when Last. Tokens.size() when there is none.
size_t TokenAfter(const std::vector<String>& Tokens, StringView First, StringView Second, bool Last) {
  size_t Found = Tokens.size();
  int32_t Depth = 0;
  for (size_t I = 0; I < Tokens.size(); ++I) {
    // Parentheses are counted before the words are compared, so an ORDER BY or FROM inside a
    // subquery is passed over.
    if (Tokens[I] == u"(") ++Depth;
    if (Tokens[I] == u")") --Depth;
    if (Depth != 0 || !SameTextIgnoreCase(Tokens[I], First)) continue;
    if (Second.empty()) {
      Found = I + 1;
    } else if (I + 1 < Tokens.size() && SameTextIgnoreCase(Tokens[I + 1], Second)) {
      Found = I + 2;
    } else {
      continue;
    }
    // With Last, the scan goes on and a later match replaces Found. For SELECT * FROM T, the word
    // FROM at index 2 gives 3, the index of T.
    if (!Last) break;
  }
  return Found;
}

// A dotted name starting at Tokens[I]: its parts (unquoted), I advanced past it.
std::vector<String> DottedName(const std::vector<String>& Tokens, size_t& I) {
  std::vector<String> Parts;
  while (I < Tokens.size() && (IsWordToken(Tokens[I]) || Tokens[I].front() == u'"')) {
    Parts.push_back(Unquoted(Tokens[I++]));
    if (I >= Tokens.size() || Tokens[I] != u".") break;
    ++I;
  }
  return Parts;
}

bool IsOneOfWords(const String& Token, std::initializer_list<StringView> Words) {
  for (StringView Word : Words)
    if (SameTextIgnoreCase(Token, Word)) return true;
  return false;
}

// A token that joins a second table to the first.
bool IsJoinToken(const String& Token) {
  return Token == u"," || IsOneOfWords(Token, {u"JOIN", u"INNER", u"LEFT", u"RIGHT", u"FULL", u"CROSS", u"NATURAL"});
}

// A word that starts the clause after FROM's table list.
bool IsClauseWord(const String& Token) {
  // PSGetTableName uses these words to tell an alias from the next clause: in FROM T WHERE, the
  // word WHERE must not be taken as an alias of T.
  return IsOneOfWords(Token, {u"WHERE", u"GROUP", u"HAVING", u"ORDER", u"UNION", u"INTERSECT", u"EXCEPT", u"TOP"});
}

}  // namespace

int32_t ExecuteSQL(const String& SQL, TParams* Params, TNOXQuery* Query, const String& SessionName,
                   const String& DatabaseName, const TNOXSQLRunEvents& Events) {
  // Made owns a query only when the caller gave none, so that query is freed on return and also
  // when running it fails.
  std::unique_ptr<TNOXQuery> Made;
  TNOXQuery& Run = RunComponentFor(Query, Made, SessionName, DatabaseName, SQL, Events);
  Run.SetRequestSensitive(true);
  // This has to follow the SQL assignment in RunComponentFor, because values are copied by name
  // into parameters that already exist in the query's list.
  if (Params) Run.SetParams(*Params);
  Run.ExecSQL();
  // The way back is by name too, so output values reach the caller's list.
  if (Params) AssignParamValues(*Params, Run.Params());
  return Run.RowsAffected();
}

// ---- query data link ----------------------------------------------------------------------------------------

TDataSet* TNOXQueryDataLink::GetDetailDataSet() { return FQuery; }

void TNOXQueryDataLink::ActiveChanged() {
  // When the master closes, RefreshParams finds it inactive and leaves this query open on its
  // present rows.
  if (FQuery->Active()) FQuery->RefreshParams();
}

void TNOXQueryDataLink::RecordChanged(TField* Field) {
  // A null Field stands for a change of the whole record; an edit of a single master field does
  // not run the query again.
  if (!Field && FQuery->Active()) FQuery->RefreshParams();
}

void TNOXQueryDataLink::CheckBrowseMode() {
  if (FQuery->Active()) FQuery->CheckBrowseMode();
}

// ---- life -----------------------------------------------------------------------------------------------------

TNOXQuery::TNOXQuery(TComponent* AOwner) : TNOXSQLDataSet(AOwner), FDataLink(std::make_unique<TNOXQueryDataLink>(this)) {}

TNOXQuery::~TNOXQuery() {
  // Closing must happen in this destructor: unpreparing goes through the virtual PrepareHandle,
  // whose override is out of reach once the base destructor runs. The data link is still there
  // while the dataset closes.
  CloseOnDestroy();
  FDataLink.reset();
}

// ---- SQL and parameters -----------------------------------------------------------------------------------------

void TNOXQuery::SQLChanged() {
  if (IsLoading()) {
    // While loading, only FText is brought up to date; the parameter list stays as it is and no
    // property change is sent.
    ParseSQL(false);
    return;
  }
  CloseDataSet();
  ParseSQL(FParamCheck || IsDesigning());
  DataEvent(TDataEvent::dePropertyChange, 0);
}

// Scanning fills FText, the text PrepareHandle sends to the engine, in either case. Parameters are
// collected in a separate list so that the old values can still be read.
void TNOXQuery::ParseSQL(bool WithParams) {
  TParams NewParams;
  TNOXSQLParamCallback AddParam;
  if (WithParams) AddParam = [&](StringView Name) { AddParamToList(String(Name), ptNone, NewParams); };
  int32_t Position = 1;
  ScanSQLText(SQLText(), Position, FText, AddParam, false, u';', false, false);
  if (!WithParams) return;
  // With A = 5 and B = 7 in the old list and a new text naming B and C, B keeps 7, C starts
  // without a value and A is dropped.
  AssignParamValues(NewParams, FParams);
  FParams = std::move(NewParams);
}

TNOXSQLStatementType TNOXQuery::StatementType() const { return GetSQLStatementType(SQLText()); }

// ---- master data source ----------------------------------------------------------------------------------------

void TNOXQuery::SetDataSource(TDataSource* Value) {
  // A query that was its own master, directly or through others, would keep reopening itself
  // through RefreshParams.
  if (Value && IsLinkedTo(Value)) DatabaseError(SCircularDataLink);
  FDataLink->SetDataSource(Value);
}

void TNOXQuery::GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
  TDataSet* Master = FDataLink->DataSet();
  if (!Master) return;
  for (int32_t I = 0; I < FParams.Count(); ++I) {
    const String& Name = FParams.Items(I).Name();
    TField* MasterField = Master->FindField(Name);
    // Parameter names are the link to the master; a parameter without a master field of that name
    // is left out of both lists.
    if (!MasterField) continue;
    MasterFields.push_back(MasterField);
    if (TField* DetailField = FindField(Name)) DetailFields.push_back(DetailField);
  }
}

void TNOXQuery::RefreshParams() {
  DisableControls();
  try {
    TDataSet* Master = FDataLink->DataSet();
    // Opening again runs ExecuteHandle, which reads the master's current values. Close, unlike
    // CloseDataSet, leaves dbfPrepared set, so the prepared statement is used again.
    if (Master && Master->Active() && Master->State() != TDataSetState::dsSetKey) {
      Close();
      Open();
    }
  } catch (...) {
    // Each DisableControls needs its EnableControls, also when reopening fails.
    EnableControls();
    throw;
  }
  EnableControls();
}

// ---- preparing ----------------------------------------------------------------------------------------------------

void TNOXQuery::PrepareHandle(bool Value) {
  // This comes before the comparison, so even a call that would change nothing raises on an open
  // dataset.
  CheckInactive();
  if (Value == FPrepared) return;
  if (!Value) {
    DoBeforeUnPrepare();
    FreeStatement();
    FPrepared = false;
    DoAfterUnPrepare();
    return;
  }
  if (TrimSQLText(FText).empty()) DatabaseError(SNoSQLStatement);
  DoBeforePrepare();
  // DBHandle is null while no database flag is set, so Prepare must have set dbfPrepared by now.
  // If the engine refuses the text, FPrepared stays false and AfterPrepare does not fire.
  FStatementHandle = DBHandle()->PrepareStatement(FText);
  TakeEngineParamTypes();
  FPrepared = true;
  DoAfterPrepare();
}

void TNOXQuery::TakeEngineParamTypes() {
  TNOXParamValues& Values = FStatementHandle->ParamValues();
  // Parameters are matched by position, not by name, and the shorter list sets the limit: three in
  // the engine and two here fill the first two.
  const int32_t Count = std::min(Values.Count(), FParams.Count());
  for (int32_t I = 0; I < Count; ++I) {
    TParam& Param = FParams.Items(I);
    const TNOXParamValue& Value = Values.Param(I);
    Param.SetParamType(EngineParamTypeToParamType(Value.ParamType()));
    // The direction is taken from the engine each time, but a data type the caller has already set
    // is kept.
    if (Param.DataType() == ftUnknown) UpdateParamFromValue(Param, Value);
  }
}

void TNOXQuery::FreeStatement() {
  // The member is cleared first, so a second call finds null and does nothing.
  TNOXStatementManager* Statement = std::exchange(FStatementHandle, nullptr);
  if (!Statement) return;
  // The manager owns its statements, so this one must leave its list before the delete below, or
  // it would be freed twice.
  if (TNOXDatabaseManager* Manager = DBHandle()) Manager->StatementManagers().RemoveObject(Statement, false);
  delete Statement;
}

void TNOXQuery::SetRequestSensitive(bool Value) {
  if (Value == FRequestSensitive) return;
  CheckInactive();
  UnPrepare();
  FRequestSensitive = Value;
}

void TNOXQuery::SetRequestPlan(bool Value) {
  if (Value == FRequestPlan) return;
  CheckInactive();
  UnPrepare();
  FRequestPlan = Value;
}

// A sensitive result is only a request; the answer comes from the statement itself and is false
// while none is prepared.
bool TNOXQuery::Sensitive() const { return FStatementHandle && FStatementHandle->LiveResult(); }

// ---- executing ----------------------------------------------------------------------------------------------------

TNOXCursor* TNOXQuery::ExecuteHandle() {
  // Only a list without lines is caught here; a text of nothing but blanks is refused later by
  // PrepareHandle.
  if (FSQL.empty()) DatabaseError(SNoSQLStatement);
  try {
    // RunStatement dereferences FStatementHandle, so preparing has to come first.
    if (!FPrepared) Prepare();
    if (TDataSet* Master = FDataLink->DataSet()) SetParamsFromMaster(*Master);
    return RunStatement();
  } catch (...) {
    RaiseComponentError();
  }
}

void TNOXQuery::SetParamsFromMaster(TDataSet& Master) {
  Master.FieldDefs().Update();
  for (int32_t I = 0; I < FParams.Count(); ++I) {
    TParam& Param = FParams.Items(I);
    // Each parameter is expected to have a master field of its name; nothing is skipped as in
    // GetDetailLinkFields. Values set by hand are overwritten on every run with a master.
    const TField& Field = Master.FieldByName(Param.Name());
    Param.SetDataType(Field.DataType());
    Param.SetSize(Field.Size());
    Param.SetValue(Field.AsVariant());
  }
}

TNOXCursor* TNOXQuery::RunStatement() {
  TNOXStatementManager& Statement = *FStatementHandle;
  // The three requests must reach the statement before RunPrepared runs it.
  Statement.SetWantLiveResult(FRequestSensitive);
  Statement.SetWantConstrained(FConstrained);
  Statement.SetWantExecutionPlan(FRequestPlan);
  // The cursor is held here so that it is freed if reading the plan or the counts below fails;
  // release then hands it to the caller.
  std::unique_ptr<TNOXCursor> Cursor(RunPrepared(Statement));
  FPlan = SplitLines(Statement.ExecutionPlan());
  FRowsAffected = Statement.AffectedRowCount();
  FExecutionResult = Statement.StmtResult();
  return Cursor.release();
}

// The test precedes the inherited call because that call forgets the database component, after
// which Database() would no longer match.
void TNOXQuery::Notification(TComponent* AComponent, TOperation Operation) {
  // The database manager owns the statement and frees it when it closes: only forget it here.
  if (Operation == TOperation::opRemove && AComponent == Database()) {
    FStatementHandle = nullptr;
    FPrepared = false;
  }
  TNOXSQLDataSet::Notification(AComponent, Operation);
}

// ---- provider support -------------------------------------------------------------------------------------------------

std::unique_ptr<TIndexDef> TNOXQuery::PSGetDefaultOrder() {
  const std::vector<String> Tokens = SQLTokens(SQLText());
  // The last ORDER BY outside parentheses counts, since it orders the whole result.
  size_t I = TokenAfter(Tokens, u"ORDER", u"BY", true);
  if (I >= Tokens.size()) return nullptr;
  std::vector<String> Names, DescNames;
  while (I < Tokens.size()) {
    String Name;
    if (!Tokens[I].empty() && IsDigitChar(Tokens[I][0])) {
      int64_t Position = 0;
      // A number is a column position starting at 1, so ORDER BY 2 means Fields(1). A position
      // outside 1 to FieldCount gives up with null.
      if (!TryParseLargeInt(Tokens[I++], Position) || Position < 1 || Position > FieldCount()) return nullptr;
      Name = Fields(static_cast<int32_t>(Position - 1))->FieldName();
    } else {
      const std::vector<String> Parts = DottedName(Tokens, I);
      if (Parts.empty()) return nullptr;
      Name = Parts.back();
    }
    Names.push_back(Name);
    if (I < Tokens.size() && (SameTextIgnoreCase(Tokens[I], u"ASC") || SameTextIgnoreCase(Tokens[I], u"DESC"))) {
      if (SameTextIgnoreCase(Tokens[I], u"DESC")) DescNames.push_back(Name);
      ++I;
    }
    if (I < Tokens.size() && Tokens[I] == u";") break;
    // Anything but a comma here, as in A + B, is more than a plain column, so no order is reported
    // rather than a partial one.
    if (I < Tokens.size() && Tokens[I] != u",") return nullptr;
    ++I;
  }
  // ORDER BY T.Name DESC, 2 with City as the second field gives Fields "Name;City" and DescFields
  // "Name".
  auto Order = std::make_unique<TIndexDef>();
  for (const String& Name : Names) Order->Fields += (Order->Fields.empty() ? u"" : u";") + Name;
  for (const String& Name : DescNames) Order->DescFields += (Order->DescFields.empty() ? u"" : u";") + Name;
  return Order;
}

String TNOXQuery::PSGetTableName() const {
  if (StatementType() != stSelect) return String();
  const std::vector<String> Tokens = SQLTokens(SQLText());
  size_t I = TokenAfter(Tokens, u"FROM", u"", false);
  const std::vector<String> Parts = DottedName(Tokens, I);
  // There are no parts when FROM is absent or is followed by a subquery in parentheses.
  if (Parts.empty()) return String();
  // An alias may follow; a second table or a join makes the table ambiguous.
  if (I < Tokens.size() && SameTextIgnoreCase(Tokens[I], u"AS")) ++I;
  // In FROM T A, B the alias A is stepped over, and the comma after it then gives an empty name.
  // In FROM T LEFT JOIN B, LEFT is not taken as an alias.
  if (I < Tokens.size() && IsWordToken(Tokens[I]) && !IsClauseWord(Tokens[I]) && !IsJoinToken(Tokens[I])) ++I;
  if (I < Tokens.size() && IsJoinToken(Tokens[I])) return String();
  String Name;
  for (const String& Part : Parts) Name += (Name.empty() ? u"" : u".") + Part;
  return Name;
}

}  // namespace nox
