// The evaluator fixture: a fake database of the local session over a test catalog, and single
// function calls built and evaluated by hand.
#include "evaluator_fixture.h"

#include "noxcolumns.h"
#include "noxschemamgr.h"
#include "noxschemas.h"
#include "noxtables.h"
#include "noxtype.h"
#include "noxvalue.h"

namespace nox::test {

namespace {

// Stands in for the managers the fake database lacks. An evaluator path that reaches one fails at
// that call, with the member's name in the message. Being [[noreturn]], it also lets overrides
// that return a reference end without a return statement.
[[noreturn]] void RaiseNotFaked(StringView What) { throw ENOXException(ErrOther, u"Not faked: " + String(What)); }

}  // namespace

TEvaluatorDatabase::TEvaluatorDatabase(TNOXLocalSessionManager& Session, StringView Name) : FSession(Session) {
  FCatalog = Config.AddCatalog(Name);
  FDatabase = static_cast<TNOXDatabaseContainer*>(FCatalog->Parent());
  // Built last, because it is handed this database, whose Catalog() and Database() dereference the
  // two pointers set above.
  FTableManagers = std::make_unique<TNOXTableManagers>(this);
}

// The table managers refer back to this database, so they go first, while Config and the catalog
// pointers are still there.
TEvaluatorDatabase::~TEvaluatorDatabase() { FTableManagers.reset(); }

void TEvaluatorDatabase::Close(bool) { ++CloseCount; }

TNOXCatalogManager& TEvaluatorDatabase::CatalogManager() { RaiseNotFaked(u"CatalogManager"); }
TNOXDatabaseLockManager& TEvaluatorDatabase::LockManager() { RaiseNotFaked(u"LockManager"); }
TNOXViewManagers& TEvaluatorDatabase::ViewManagers() { RaiseNotFaked(u"ViewManagers"); }
TNOXRoutineManagers& TEvaluatorDatabase::RoutineManagers() { RaiseNotFaked(u"RoutineManagers"); }
TNOXFileManager& TEvaluatorDatabase::GetFileManagerForSchema(StringView) { RaiseNotFaked(u"GetFileManagerForSchema"); }
void TEvaluatorDatabase::RaiseBackupError(StringView Detail) { throw ENOXException(1300, String(Detail)); }
void TEvaluatorDatabase::RaiseRestoreError(StringView Detail) { throw ENOXException(1301, String(Detail)); }
void TEvaluatorDatabase::RaiseSaveUpdatesError(StringView Detail) { throw ENOXException(1304, String(Detail)); }
void TEvaluatorDatabase::RaiseLoadUpdatesError(StringView Detail) { throw ENOXException(1305, String(Detail)); }

TNOXBaseTable* TEvaluatorDatabase::AddTable(StringView Name, bool Identity) {
  TNOXBaseTables& List = FCatalog->DefaultSchema()->Tables();
  // Held by a unique_ptr until the list has accepted it, so an exception while the columns are
  // built frees the table.
  auto Table = std::unique_ptr<TNOXBaseTable>(static_cast<TNOXBaseTable*>(List.GetNewObject(nullptr)));
  Table->SetName(Name);
  Table->CreateSystemColumns();
  auto AddColumn = [&](StringView ColumnName, int32_t DataType, int32_t Length) {
    auto Column = std::unique_ptr<TNOXColumn>(static_cast<TNOXColumn*>(Table->Columns().GetNewObject()));
    Column->SetName(ColumnName);
    Column->SetDataType(DataType);
    if (Length > 0) Column->SetLength(Length);
    // Only the Integer column can become the identity: with Identity true, Id gets the flag and
    // Name, a dtChar column, does not.
    Column->SetIdentity(DataType == dtInteger && Identity);
    Table->Columns().Add(Column.get());
    // Released only after Add has returned, so a column that Add refuses by raising is still freed
    // here.
    Column.release();
  };
  AddColumn(u"Id", dtInteger, 0);
  AddColumn(u"Name", dtChar, 40);
  List.Add(Table.get());
  return Table.release();
}

void TEvaluatorTest::SetUp() {
  TLocalSessionTest::SetUp();
  Database = std::make_unique<TEvaluatorDatabase>(*AdminSession);
}

// Every argument becomes a text constant: Call(toLASTIDENTITY, dtInteger, {u"Orders", u"Id"})
// yields two dtChar constants at indexes 0 and 1. The default empty list yields a call without
// arguments.
TNOXExprTree TEvaluatorTest::Call(TNOXTokenOperator Operator, int32_t DataType, std::initializer_list<StringView> Arguments) {
  TNOXExprTree Token = NewToken(ttFUNCREF, u"", Operator);
  Token->SetDataType(DataType);
  if (DataType == dtDecimal) Token->SetScale(2);
  if (DataType == dtChar) Token->SetLength(128);
  int32_t Index = 0;
  Token->SetNumArguments(static_cast<int32_t>(Arguments.size()));
  for (StringView Text : Arguments) {
    TNOXExprTree Argument = NewToken(ttCONST);
    Argument->SetDataType(dtChar);
    Argument->SetLength(static_cast<int32_t>(Text.size()));
    Argument->SetTokenConstant(String(Text));
    Token->SetArgument(Index++, Argument.release());
  }
  return Token;
}

// Resets first, so that a token evaluated before is computed again in the current context. The
// result refers to the token's own value, so the token must outlive it.
TNOXValue& TEvaluatorTest::Evaluate(TNOXExprToken& Token) {
  Evaluator().Reset(&Token);
  Evaluator().Evaluate(&Token);
  return *Token.Value();
}

}  // namespace nox::test
