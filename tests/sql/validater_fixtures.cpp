// Test helpers for the validator: the fake catalog and the compiled expression over it.
#include "validater_fixtures.h"

#include "noxerror.h"
#include "noxstring.h"
#include "noxtype.h"
#include "parser_fixture.h"
#include "tree_dump.h"

namespace nox::test {

namespace {

// Matches names without regard to case and returns the first hit, so with duplicate names the
// earlier item wins. The result points into the vector: adding items to that catalog list can
// leave it dangling, so use it at once and don't store it.
template <class T>
const T* FindByName(const std::vector<T>& items, const String& name) {
  for (const T& item : items) {
    if (SameTextIgnoreCase(item.Name, name)) return &item;
  }
  return nullptr;
}

// The nearest upper node of the given kind, nil when none.
const TNOXExprToken* EnclosingOfType(const TNOXExprToken& token, TNOXTokenType type) {
  // The walk starts at the parent, so a token of the wanted type does not count as enclosing
  // itself.
  for (const TNOXExprToken* node = token.UpperToken(); node; node = node->UpperToken()) {
    if (node->TokenType() == type) return node;
  }
  return nullptr;
}

TNOXExprTree ParamToken(const FakeParam& param, int32_t position) {
  TNOXExprTree token(new TNOXExprToken);
  token->SetTokenType(ttPARAM);
  token->SetTokenOperator(param.Direction);
  token->SetName(param.Name);
  token->SetPosition(position);
  SetTokenType(*token, param.DataType, param.SubType, param.Length, param.Scale);
  return token;
}

// Returns nil for an unknown routine as well as for an index outside its parameters. Twice has one
// parameter, so index 0 gives a token for n and index 1 gives nil.
TNOXExprTree RoutineParam(const FakeRoutine* routine, int32_t index) {
  if (!routine || index < 0 || index >= static_cast<int32_t>(routine->Params.size())) return nullptr;
  return ParamToken(routine->Params[index], index);
}

// A column reference bound to table and typed like column.
TNOXExprToken* BoundColumnRef(TNOXExprToken& table, const FakeColumn& column, int32_t position) {
  auto* ref = new TNOXExprToken;
  ref->SetTokenType(ttCOLUMNREF);
  ref->SetName(column.Name);
  // A table's alias hides its name, so the reference carries the alias when there is one: for a AS
  // q the source name is q, otherwise a.
  ref->SetSourceName(table.CorrelationName().empty() ? table.Name() : table.CorrelationName());
  ref->SetSourceToken(&table);
  ref->SetPosition(position);
  ref->SetNumArguments(2);
  SetTokenType(*ref, column.DataType, column.SubType, column.Length, column.Scale, column.Collation);
  return ref;
}

}  // namespace

void SetTokenType(TNOXExprToken& token, int32_t dataType, int32_t subType, int32_t length, int32_t scale,
                  int32_t collation) {
  token.SetDataType(dataType);
  token.SetSubType(subType);
  token.SetLength(length);
  token.SetScale(scale);
  token.SetCollation(collation);
}

const FakeTable* FakeCatalog::FindTable(const String& name) const { return FindByName(Tables, name); }
const FakeRoutine* FakeCatalog::FindFunction(const String& name) const { return FindByName(Functions, name); }
const FakeRoutine* FakeCatalog::FindProcedure(const String& name) const { return FindByName(Procedures, name); }

FakeCatalog DefaultCatalog() {
  FakeCatalog catalog;
  FakeTable t{u"t", {}};
  // Values follow the field order of FakeColumn: type, subtype, length, scale, collation, hidden,
  // text-indexed. So d has length 0 and scale 2, txt needs its two zeros and false to reach the
  // last flag, and h sets Hidden as its sixth value after the name. A new field in the struct must
  // go last or these rows shift.
  t.Columns = {
      {u"i", dtInteger},
      {u"s", dtSmallInt},
      {u"b", dtBigInt},
      {u"f", dtFloat},
      {u"d", dtDecimal, 0, 0, 2},
      {u"vc", dtChar, dstDefault, 10},
      {u"ch", dtChar, dstFixed, 5},
      {u"g", dtChar, dstGUID, CharGUIDLength},
      {u"bo", dtBoolean},
      {u"dt", dtDate},
      {u"tm", dtTime},
      {u"ts", dtTimeStamp},
      {u"bl", dtBlob, dstDefault},
      {u"cl", dtBlob, dstCLOB},
      {u"vb", dtByte, dstDefault, 8},
      {u"ym", dtYearMonthInterval, iqYear},
      {u"mo", dtYearMonthInterval, iqMonth},
      {u"dy", dtDayTimeInterval, iqDay},
      {u"hr", dtDayTimeInterval, iqHour},
      {u"txt", dtChar, dstDefault, 100, 0, 0, false, true},
      {u"h", dtInteger, 0, 0, 0, 0, true},
  };
  // t has to stay the first table, because a test adds a column through Tables[0].
  catalog.Tables.push_back(std::move(t));
  catalog.Tables.push_back({u"a", {{u"x", dtInteger}, {u"y", dtInteger}, {u"c", dtChar, dstDefault, 10}}});
  catalog.Tables.push_back(
      {u"b", {{u"x", dtInteger}, {u"y", dtInteger}, {u"c", dtChar, dstDefault, 10}, {u"z", dtInteger}}});
  catalog.Collations = {{u"ANSI", 0}, {u"ANSI_CI", int32_t{1} << kCollationIgnoreCaseBit}};
  catalog.Functions.push_back({u"Twice", {{u"n", dtInteger}}, {u"Result", dtInteger}});
  catalog.Functions.push_back({u"Greet",
                               {{u"name", dtChar, dstDefault, 20}, {u"times", dtInteger}},
                               {u"Result", dtChar, dstDefault, 40}});
  catalog.Procedures.push_back({u"Bump", {{u"n", dtInteger}, {u"r", dtInteger, 0, 0, 0, toOUTPUT}}, {}});
  return catalog;
}

// ---------------------------------------------------------------------------------------------
// CatalogExpr

TNOXParseOptions CatalogExpr::Options() const {
  // The caller's own options replace the defaults completely; they are not merged with the set for
  // the entry.
  if (!useDefaultOptions) return options;
  switch (entry) {
    case Entry::Expression:
      return {poAllowRowValues, poAllowContains, poAllowQueries, poAllowParameters, poAllowQueryParameters,
              poAllowTableQualifier, poAllowAggregates};
    case Entry::Query:
      return {poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier, poAllowParameters,
              poAllowQueryParameters, poAllowRowValues, poAllowContains, poAllowInto};
    case Entry::Statement:
      return {poAllowParameters,      poAllowQueries,        poAllowDatabaseQualifier,
              poAllowSchemaQualifier, poAllowTableQualifier, poAllowInto};
    // Function, Procedure, Script, Job and Trigger share this set.
    default:
      return {poAllowDatabaseUse, poAllowSchemaQualifier, poAllowTableQualifier, poAllowCursorReturn,
              poCheckEndRoutine};
  }
}

TNOXExprTree CatalogExpr::ParseTokens() {
  FParser.Initialize(this);
  const TNOXParseOptions parseOptions = Options();
  switch (entry) {
    case Entry::Expression: return FParser.ParseExpr(parseOptions);
    case Entry::Query: {
      TNOXExprTree query = FParser.ParseQuery(parseOptions);
      // ParseQuery can stop before the end of the text, so leftovers are turned into an error
      // here. Without this check, a valid query followed by stray words would pass as correct.
      if (FParser.Token() != tkEnd) RaiseError(u"text left after the query", FParser.Line(), FParser.Column());
      return query;
    }
    case Entry::Statement: return FParser.ParseStatement(parseOptions);
    case Entry::Function: return FParser.ParseFunctionRoutine(parseOptions);
    case Entry::Procedure: return FParser.ParseProcedureRoutine(parseOptions);
    case Entry::Script: return FParser.ParseScriptRoutine(parseOptions);
    case Entry::Job: return FParser.ParseJobRoutine(parseOptions);
    case Entry::Trigger: return FParser.ParseTriggerRoutine(parseOptions);
  }
  return nullptr;
}

// The validator is shared by all compilations of the fixture, so it is attached to this expression
// before any setting is made. On success it is not unlocked here: databases opened during
// validation stay open until Unlock is called.
void CatalogExpr::ValidateTokens() {
  FValidater.Initialize(this);
  FValidater.SetRequiredDataType(requiredDataType);
  FValidater.SetRequiredSubType(requiredSubType);
  FValidater.SetTransformBooleans(transformBooleans);
  try {
    FValidater.Validate();
  } catch (...) {
    // A failure can leave the validator in the middle of a tree with databases already open.
    // Starting it afresh and unlocking lets the next text compile normally. This calls the
    // validator directly, so the unlocks counter does not change.
    FValidater.Initialize(this);
    FValidater.Unlock();
    throw;
  }
}

void CatalogExpr::Unlock() {
  ++unlocks;
  FValidater.Initialize(this);
  FValidater.Unlock();
}

String CatalogExpr::GetDefaultTableName(const TNOXExprToken& token) {
  // The default table applies outside queries. Within a query the base class decides, so an
  // unqualified column in a subquery is not bound to the filter's table by mistake.
  if (!defaultTable.empty() && !EnclosingOfType(token, ttQUERY)) return defaultTable;
  return TNOXCompiledExpr::GetDefaultTableName(token);
}

// For a derived table the columns are read from its select list, including the types found there,
// so the inner query must be validated before this is called. An unnamed table of the catalog
// yields an empty list rather than an error; the callers decide whether that matters.
std::vector<FakeColumn> CatalogExpr::EntryColumns(const TNOXExprToken& table) const {
  std::vector<FakeColumn> columns;
  if (table.TokenOperator() == toDERIVED) {
    const TNOXExprToken* query = table.Argument(kTableDerivedQuery);
    const TNOXExprToken* select = query ? query->Argument(kQuerySelectList) : nullptr;
    if (!select) return columns;
    for (const TNOXExprToken* column : select->ArgumentTokens()) {
      if (!column) continue;
      // The column is offered under its correlation name, which is what the outer query uses: in
      // (SELECT Twice(x) AS x FROM a) AS d it is x.
      columns.push_back({column->CorrelationName(), column->DataType(), column->SubType(), column->Length(),
                         column->Scale(), column->Collation(), column->Hidden()});
    }
    return columns;
  }
  if (const FakeTable* found = FCatalog.FindTable(table.Name())) columns = found->Columns;
  return columns;
}

void CatalogExpr::ExpandColumnsWildcard(TNOXExprToken& query, TNOXExprToken* sourceTable, int32_t& position,
                                        TNOXExprToken& wildcardToken) {
  TNOXExprToken* select = query.Argument(kQuerySelectList);
  int32_t index = 0;
  while (index < select->NumArguments() && select->Argument(index) != &wildcardToken) ++index;
  // The wildcard leaves the list before it is freed, so the list never holds a dangling pointer.
  // The caller must not touch wildcardToken afterwards. Its index is kept as the place for the
  // first new column.
  select->DeleteArgument(index);
  TNOXExprToken* wildcard = &wildcardToken;
  FreeExprTree(wildcard);
  std::vector<TNOXExprToken*> tables;
  if (sourceTable) {
    tables.push_back(sourceTable);
  } else {
    for (TNOXExprToken* table : query.Argument(kQueryFromList)->ArgumentTokens()) tables.push_back(table);
  }
  for (TNOXExprToken* table : tables) {
    const std::vector<FakeColumn> columns = EntryColumns(*table);
    for (size_t c = 0; c < columns.size(); ++c) {
      if (columns[c].Hidden) continue;
      auto* column = new TNOXExprToken;
      column->SetTokenType(ttSELECTCOLUMN);
      // Two positions are in play. The select column gets its place in the select list, the
      // reference inside it gets the column's index in its table. For SELECT x, * FROM a the
      // wildcard sits at 1, so x, y and c get places 1, 2 and 3 with table indexes 0, 1 and 2, and
      // position ends as 4.
      column->SetPosition(index);
      column->AddArgument(BoundColumnRef(*table, columns[c], static_cast<int32_t>(c)));
      select->InsertArgument(index++, column);
    }
  }
  position = index;
}

void CatalogExpr::AddTableColumns(TNOXExprToken& tableToken, TNOXExprToken& listToken) {
  const std::vector<FakeColumn> columns = EntryColumns(tableToken);
  for (size_t c = 0; c < columns.size(); ++c) {
    // Hidden columns are skipped but still counted in c, so each reference keeps the position that
    // ResolveColumn would give it.
    if (!columns[c].Hidden) listToken.AddArgument(BoundColumnRef(tableToken, columns[c], static_cast<int32_t>(c)));
  }
}

void CatalogExpr::OpenTokenDatabase(TNOXExprToken& token) {
  // Counts calls, not open databases: a token without a database name is counted too, but is not
  // marked open. Tests compare this number with closedDatabases.
  ++openedDatabases;
  if (!token.DatabaseName().empty()) token.SetDatabaseOpen(true);
}

void CatalogExpr::CloseTokenDatabase(TNOXExprToken& token) {
  ++closedDatabases;
  token.SetDatabaseOpen(false);
}

TNOXExprTree CatalogExpr::GetFunctionParam(const String& name, int32_t index) {
  return RoutineParam(FCatalog.FindFunction(name), index);
}

TNOXExprTree CatalogExpr::GetProcedureParam(const String& name, int32_t index) {
  return RoutineParam(FCatalog.FindProcedure(name), index);
}

bool CatalogExpr::TableHasColumn(const TNOXExprToken& tableToken, const TNOXExprToken& columnToken) {
  for (const FakeColumn& column : EntryColumns(tableToken)) {
    if (SameTextIgnoreCase(column.Name, columnToken.Name())) return true;
  }
  return false;
}

void CatalogExpr::Missing(const TNOXExprToken& token, StringView kind) {
  RaiseError(String(kind) + u" " + token.Name() + u" does not exist", token.Line(), token.Col());
  // The function is declared noreturn, and returning from one is undefined behaviour. This throw
  // guarantees it leaves by an exception, which lets callers dereference their lookup result right
  // after the check.
  throw ENOXException(ErrSqlText, u"unreachable");
}

std::vector<FakeColumn> CatalogExpr::ColumnsOf(const TNOXExprToken& token) {
  std::vector<FakeColumn> columns;
  // Row references come first because their source token may be a row variable of the trigger, not
  // a FROM entry. Looking that variable up as a table would find no columns.
  if (token.TokenType() == ttROWCOLUMNREF) {
    if (const FakeTable* table = FCatalog.FindTable(triggerTable)) columns = table->Columns;
  } else if (token.SourceToken()) {
    columns = EntryColumns(*token.SourceToken());
  } else if (const FakeTable* table = FCatalog.FindTable(GetDefaultTableName(token))) {
    columns = table->Columns;
  }
  return columns;
}

void CatalogExpr::ResolveColumn(TNOXExprToken& token) {
  const std::vector<FakeColumn> columns = ColumnsOf(token);
  for (size_t c = 0; c < columns.size(); ++c) {
    const FakeColumn& column = columns[c];
    if (!SameTextIgnoreCase(column.Name, token.Name())) continue;
    SetTokenType(token, column.DataType, column.SubType, column.Length, column.Scale, column.Collation);
    // The position counts hidden columns, so h of table t gets 20. Naming a hidden column is
    // allowed; it is left out of wildcards alone.
    token.SetPosition(static_cast<int32_t>(c));
    return;
  }
  Missing(token, u"column");
}

void CatalogExpr::ResolveReference(TNOXExprToken& token, TNOXTokenType tokenType) {
  switch (tokenType) {
    case ttTABLEREF:
      // A derived table has no catalog entry to look for, so it passes without a lookup.
      if (token.TokenOperator() != toDERIVED && !FCatalog.FindTable(token.Name())) Missing(token, u"table");
      break;
    case ttCOLUMNREF:
    case ttROWCOLUMNREF:
      ResolveColumn(token);
      break;
    case ttFUNCREF: {
      const FakeRoutine* function = FCatalog.FindFunction(token.Name());
      if (!function) Missing(token, u"function");
      const FakeParam& result = function->Result;
      // No collation is passed, so the call's collation becomes 0, whatever the token held before.
      SetTokenType(token, result.DataType, result.SubType, result.Length, result.Scale);
      break;
    }
    case ttPROCREF:
      if (!FCatalog.FindProcedure(token.Name())) Missing(token, u"procedure");
      break;
    case ttCOLLATIONREF: {
      const auto* collation = FindByName(FCatalog.Collations, token.Name());
      if (!collation) Missing(token, u"collation");
      token.SetCollation(collation->Collation);
      break;
    }
    default:
      break;
  }
}

bool CatalogExpr::IsTextIndexedColumn(const TNOXExprToken& columnToken) {
  for (const FakeColumn& column : ColumnsOf(columnToken)) {
    // An unknown column answers false instead of raising, unlike ResolveColumn.
    if (SameTextIgnoreCase(column.Name, columnToken.Name())) return column.TextIndexed;
  }
  return false;
}

void CatalogExpr::ResolveRowReference(TNOXExprToken& token) {
  const TNOXExprToken* trigger = EnclosingOfType(token, ttTRIGGER);
  // References inside a query within the trigger body keep their type, so they resolve against
  // that query's tables.
  if (!trigger || EnclosingOfType(token, ttQUERY)) return;
  if (token.SourceName().empty()) {
    token.SetTokenType(ttROWCOLUMNREF);
    return;
  }
  // The trigger's second argument lists its row variables and may be nil. When no variable matches
  // the source name the token stays as it was, and a later lookup treats it as an ordinary column.
  const TNOXExprToken* rows = trigger->Argument(1);
  for (TNOXExprToken* row : rows ? rows->ArgumentTokens() : std::span<TNOXExprToken* const>{}) {
    if (row && SameTextIgnoreCase(row->Name(), token.SourceName())) {
      token.SetTokenType(ttROWCOLUMNREF);
      token.SetSourceToken(row);
      return;
    }
  }
}

// The three flags have no effect; the dump is the same with or without them.
String CatalogExpr::Build(const TNOXExprToken* token, bool, bool, bool) { return FromUtf8(Dump(token)); }

// ---------------------------------------------------------------------------------------------
// ValidaterFixture

void ValidaterFixture::Compile(const String& text, Entry entry) {
  FExpr.entry = entry;
  // Drops the previous result so that each text is parsed and validated anew. The lists of found
  // names and the database counters are not cleared here, so a test that compiles several texts
  // must reset those it checks.
  FExpr.Decompile();
  FExpr.SetExpression(text);
  FExpr.Compile();
}

// The tree belongs to FExpr, so use it before the next text is compiled. The failure recorded here
// is not fatal, so callers that dereference the result need their own check for nil. Exceptions of
// other types pass through to the test framework.
TNOXExprToken* ValidaterFixture::Valid(const String& text, Entry entry) {
  try {
    Compile(text, entry);
  } catch (const ENOXException& e) {
    ADD_FAILURE() << "compiling " << ToUtf8(text) << ": " << Sentence(e);
    return nullptr;
  }
  return FExpr.Tokens();
}

std::string ValidaterFixture::Error(const String& text, Entry entry) {
  try {
    Compile(text, entry);
  } catch (const ENOXException& e) {
    return Sentence(e);
  }
  return "no error";
}

std::string ValidaterFixture::Message(const String& text, Entry entry) {
  const std::string error = Error(text, entry);
  const size_t space = error.find(' ');
  // "no error" contains a space itself and would be cut down to "error", hence the test before the
  // cut. An error such as "1:1 function Nothing does not exist" loses everything up to its first
  // space.
  return error == "no error" || space == std::string::npos ? error : error.substr(space + 1);
}

// Nil has a text of its own, so comparing the type after a failed compile gives a readable
// mismatch instead of a crash.
std::string ValidaterFixture::TypeOf(const TNOXExprToken* token) {
  if (!token) return "nil";
  return std::to_string(token->DataType()) + "." + std::to_string(token->SubType()) + "(" +
         std::to_string(token->Length()) + "," + std::to_string(token->Scale()) + ")";
}

}  // namespace nox::test
