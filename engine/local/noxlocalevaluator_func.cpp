// The session functions of the local evaluator: the error, abort, loading and operation state of
// the context, the computer, user, version and current database, transactions and identity values
// of the current database's tables, and the text-search predicates CONTAINS and CONTAINS ANY on a
// row, with the words the column's text index makes.
#include "noxlocalevaluator.h"

#include "noxcatalog.h"
#include "noxcollation.h"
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
#include "noxtextindex.h"
#include "noxvalue.h"
#include "noxwords.h"

namespace nox {

namespace {

// The table or view TableName of Database's default schema as the session's current user sees
// it; nullptr when there is none.
TNOXVirtualTable* FindUserTable(TNOXStorageDatabaseManager& Database, TNOXLocalSessionManager& Session,
                                StringView TableName) {
  TNOXCatalog& Catalog = Database.Catalog();
  return Catalog.FindVirtualTable(Catalog.DefaultSchema(), TableName, true, false, Session.CurrentUser());
}

// The text of the column ValueToken on the current row, through the text filter that the row's
// filter type column names when Index has one. That column is read from the same row as the text:
// the token is pointed at the column's position in Table (the table or view the text comes from)
// for the read, and back again.
String RowText(TNOXExprToken& ValueToken, TNOXVirtualTable& Table, TNOXIndex& Index) {
  String Text = ValueToken.Value()->AsString();
  TNOXColumn* FilterColumn = Index.GetTextFilterTypeColumn();
  if (FilterColumn == nullptr) return Text;
  for (int32_t i = 0; i < Table.Columns().Count(); ++i) {
    auto* Candidate = static_cast<TNOXColumn*>(Table.Columns().Objects(i));
    if (Candidate->BaseColumn() != FilterColumn) continue;
    const int32_t TextPosition = ValueToken.Position();
    ValueToken.SetPosition(Candidate->Position());
    String FilterType;
    try {
      FilterType = ValueToken.Value()->AsString();
    } catch (...) {
      ValueToken.SetPosition(TextPosition);
      throw;
    }
    ValueToken.SetPosition(TextPosition);
    return FilterText(Index, FilterType, Text);
  }
  return Text;
}

// Whether every search word (AllWords) or at least one has a match among ValueWords. When a search
// word holds "*" before its end, every word is compared by pattern ("*" any run of characters,
// case as the words' collation has it); otherwise a word is found by its leading characters up
// to its first "*", all of them when it has none.
bool WordsMatch(const TNOXWordList& SearchWords, const TNOXWordList& ValueWords, bool AllWords) {
  const bool Patterns = SearchWords.ContainsWildcardWords();
  const bool CaseSensitive = !CollationHasFlag(ValueWords.Collation(), CollationCaseInsensitiveBit);
  for (int32_t i = 0; i < SearchWords.NumWords(); ++i) {
    const String& Word = SearchWords.Words(i).Value();
    bool Found = false;
    if (Patterns) {
      for (int32_t j = 0; j < ValueWords.NumWords() && !Found; ++j)
        Found = MatchesWildcard(ValueWords.Words(j).Value(), Word, 0, CaseSensitive);
    } else {
      const size_t Star = Word.find(u'*');
      Found = ValueWords.Search(Word, Star == String::npos ? 0 : int32_t(Star));
    }
    if (Found != AllWords) return Found;
  }
  return AllWords;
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
  const int32_t IndexNumber = BaseTable->Indexes().GetTextIndexNumberForColumns({&Reference, 1});
  if (IndexNumber < 0) return;
  TNOXIndex& Index = *BaseTable->Indexes().GetIndex(IndexNumber);
  // The predicate evaluated the search value; a NULL column value never gets here.
  const TNOXValue& Search = ResultOf(SearchToken);
  const std::unique_ptr<TNOXWordList> SearchWords =
      BuildWordList(Index, Search.Null() ? String() : Search.AsString(), true);
  if (SearchWords->NumWords() == 0) return;
  AttachTokenValue(ValueToken);
  const std::unique_ptr<TNOXWordList> ValueWords = BuildWordList(Index, RowText(ValueToken, *Table, Index), false);
  const TNOXTokenOperator Operator = Token.TokenOperator();
  const bool AllWords = Operator == toCONTAINS || Operator == toNOTCONTAINS;
  ResultOf(Token).SetAsBoolean(WordsMatch(*SearchWords, *ValueWords, AllWords));
}

}  // namespace nox
