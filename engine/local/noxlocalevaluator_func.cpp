// The session functions of the local evaluator: the error, abort, loading and operation state of
// the context, the computer, user, version and current database, transactions and identity values
// of the current database's tables, and the text-search predicates CONTAINS and CONTAINS ANY.
#include "noxlocalevaluator.h"

#include "noxcatalog.h"
#include "noxcolumns.h"
#include "noxdatabases.h"
#include "noxenginemgr.h"
#include "noxenv.h"
#include "noxindexes.h"
#include "noxlocalsession.h"
#include "noxrowsetfile.h"
#include "noxschemamgr.h"
#include "noxschemas.h"
#include "noxstring.h"
#include "noxtablemgr.h"
#include "noxtables.h"
#include "noxvalue.h"

namespace nox {

namespace {

// The table or view TableName of Database's default schema as the session's current user sees
// it; nullptr when there is none.
TNOXVirtualTable* FindUserTable(TNOXStorageDatabaseManager& Database, TNOXLocalSessionManager& Session,
                                StringView TableName) {
  TNOXCatalog& Catalog = Database.Catalog();
  return Catalog.FindVirtualTable(Catalog.DefaultSchema(), TableName, true, false, Session.CurrentUser());
}

}  // namespace

void TNOXLocalExprEvaluator::EvaluateErrorFunction(TNOXExprToken& Token) {
  const ENOXException* Current = Context() != nullptr ? Context()->FCurException : nullptr;
  if (Token.TokenOperator() == toERRORCODE)
    ResultOf(Token).SetAsInteger(Current != nullptr ? Current->ErrorCode() : 0);
  else
    ResultOf(Token).SetAsString(Current != nullptr ? StringView(Current->ErrorMsg()) : StringView());
}

void TNOXLocalExprEvaluator::EvaluateAborted(TNOXExprToken& Token) {
  ResultOf(Token).SetAsBoolean(Context() != nullptr && Context()->FAborted);
}

void TNOXLocalExprEvaluator::EvaluateCurrentComputer(TNOXExprToken& Token) {
  ResultOf(Token).SetAsString(FSession.EngineManager().Environment().ComputerName());
}

void TNOXLocalExprEvaluator::EvaluateCurrentDatabase(TNOXExprToken& Token) {
  TNOXStorageDatabaseManager* Database = CurrentDatabase();
  ResultOf(Token).SetAsString(Database != nullptr ? StringView(Database->Database().GetName()) : StringView());
}

void TNOXLocalExprEvaluator::EvaluateCurrentUser(TNOXExprToken& Token) {
  ResultOf(Token).SetAsString(FSession.CurrentUserName());
}

void TNOXLocalExprEvaluator::EvaluateCurrentVersion(TNOXExprToken& Token) {
  ResultOf(Token).SetAsCurrency(FSession.EngineManager().Version());
}

void TNOXLocalExprEvaluator::EvaluateInTransaction(TNOXExprToken& Token) {
  TNOXStorageDatabaseManager* Database = CurrentDatabase();
  bool InTransaction = false;
  if (Token.NumArguments() > 0 && Token.Argument(0) != nullptr) {
    const String TableName = EvaluateOperand(*Token.Argument(0)).AsString();
    TNOXVirtualTable* Table = Database != nullptr ? FindUserTable(*Database, FSession, TableName) : nullptr;
    InTransaction = Table != nullptr && Table->InObjectState(osInTransaction);
  } else {
    InTransaction = Database != nullptr && Database->Database().InObjectState(osInTransaction);
  }
  ResultOf(Token).SetAsBoolean(InTransaction);
}

void TNOXLocalExprEvaluator::EvaluateLastIdentity(TNOXExprToken& Token) {
  int32_t LastValue = 0;
  TNOXStorageDatabaseManager* Database = CurrentDatabase();
  if (Database != nullptr && Token.NumArguments() > 1 && Token.Argument(0) != nullptr && Token.Argument(1) != nullptr) {
    const String TableName = EvaluateOperand(*Token.Argument(0)).AsString();
    const String ColumnName = EvaluateOperand(*Token.Argument(1)).AsString();
    auto* Table = dynamic_cast<TNOXBaseTable*>(FindUserTable(*Database, FSession, TableName));
    auto* Column = Table != nullptr ? static_cast<TNOXColumn*>(Table->Columns().FindByName(ColumnName, false)) : nullptr;
    if (Column != nullptr && Column->Identity()) {
      // The last value handed out lives in the table's row file, read while its manager is open.
      auto* Manager = dynamic_cast<TNOXTableManager*>(Database->TableManagers().Get(Table, false));
      TNOXRowsetManager* Rows = Manager != nullptr ? Manager->GetRowsetManager() : nullptr;
      if (Rows != nullptr) LastValue = Rows->LastValue(Column->Position());
    }
  }
  ResultOf(Token).SetAsInteger(LastValue);
}

void TNOXLocalExprEvaluator::EvaluateLoadingUpdates(TNOXExprToken& Token) {
  ResultOf(Token).SetAsBoolean(Context() != nullptr && Context()->FLoadingUpdates);
}

void TNOXLocalExprEvaluator::EvaluateOperation(TNOXExprToken& Token) {
  if (Context() == nullptr) return;
  switch (Context()->FOperationType) {
    case toInsertRow: ResultOf(Token).SetAsString(u"Insert"); break;
    case toUpdateRow: ResultOf(Token).SetAsString(u"Update"); break;
    case toDeleteRow: ResultOf(Token).SetAsString(u"Delete"); break;
    // A load or verify is none of the three: the value stays what it was.
    case toLoadRow:
    case toVerifyRow: break;
  }
}

void TNOXLocalExprEvaluator::EvaluateContains(TNOXExprToken& ValueToken, TNOXExprToken& SearchToken,
                                              TNOXExprToken& Token) {
  EvaluateTextSearch(ValueToken, SearchToken, Token);
}

void TNOXLocalExprEvaluator::EvaluateContainsAny(TNOXExprToken& ValueToken, TNOXExprToken& SearchToken,
                                                 TNOXExprToken& Token) {
  EvaluateTextSearch(ValueToken, SearchToken, Token);
}

void TNOXLocalExprEvaluator::EvaluateTextSearch(TNOXExprToken& ValueToken, TNOXExprToken& SearchToken,
                                                TNOXExprToken& Token) {
  ResultOf(Token).SetAsBoolean(false);
  // Only a column of a base table with a text index that serves it can be searched.
  TNOXStorageDatabaseManager* Database = CurrentDatabase();
  // The column's table: the row's own table when the column names none, else the table or view
  // its table reference (or its qualifier, in the default schema) names in the current database.
  const TNOXExprToken* Source = ValueToken.SourceToken();
  TNOXVirtualTable* Table = nullptr;
  if (Source == nullptr && ValueToken.SourceName().empty()) {
    Table = Context() != nullptr ? Context()->FCurrentTable : nullptr;
  } else if (Database != nullptr) {
    TNOXCatalog& Catalog = Database->Catalog();
    TNOXSchema* Schema = Source != nullptr ? Catalog.GetTokenSchema(*Source, false) : Catalog.DefaultSchema();
    const String& TableName = Source != nullptr ? Source->Name() : ValueToken.SourceName();
    if (Schema != nullptr) Table = Catalog.FindVirtualTable(Schema, TableName, true, false, FSession.CurrentUser());
  }
  if (Table == nullptr) return;
  auto* Column = static_cast<TNOXColumn*>(Table->Columns().FindByName(ValueToken.Name(), false));
  TNOXColumn* Base = Column != nullptr ? Column->BaseColumn() : nullptr;
  auto* BaseTable = Base != nullptr ? dynamic_cast<TNOXBaseTable*>(Base->Table()) : nullptr;
  if (BaseTable == nullptr) return;
  const String BaseName = Base->GetName();
  const TNOXColumnReference Reference{BaseName, ValueToken.Collation()};
  if (BaseTable->Indexes().GetTextIndexNumberForColumns({&Reference, 1}) < 0) return;
  // Without search words there is nothing to find (the predicate evaluated the search value).
  AttachTokenValue(SearchToken);
  const TNOXValue& Search = ResultOf(SearchToken);
  if (Search.Null() || TrimRightChar(Search.AsString(), u' ').empty()) return;
  // Building word lists needs the text filters and word generators of the index, which this engine
  // does not run yet.
  RaiseNotAvailable(Token);
}

}  // namespace nox
