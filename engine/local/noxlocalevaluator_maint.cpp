// The evaluator's maintenance statements: COMPARE DATABASE (through the session), MIGRATE DATABASE,
// OPTIMIZE, REPAIR and VERIFY TABLE, IMPORT and EXPORT TABLE (through the context's database). Each
// handler reads its statement's slots, applies the defaults of the clauses left out and calls one
// operation, which does the checking, locking and the work on files.
#include "noxlocaldbmgr.h"
#include "noxlocaldbmgr_maint.h"
#include "noxlocalevaluator.h"
#include "noxlocalsession.h"
#include "noxstring.h"
#include "noxschemamgr.h"

namespace nox {

namespace {

using E = TNOXLocalExprEvaluator;

// Slots of IMPORT and EXPORT TABLE.
constexpr int32_t kTransferTable = 0;
constexpr int32_t kTransferFile = 1;
constexpr int32_t kTransferStore = 2;
constexpr int32_t kTransferColumns = 3;
constexpr int32_t kTransferEncoding = 4;
constexpr int32_t kTransferDelimiter = 5;
constexpr int32_t kTransferQuote = 6;
constexpr int32_t kTransferDateFormat = 7;
constexpr int32_t kTransferTimeFormat = 8;
constexpr int32_t kTransferDecimal = 9;
constexpr int32_t kTransferBoolean = 10;
constexpr int32_t kTransferHeaders = 11;
constexpr int32_t kTransferMaxRows = 12;
// The function code COMPARE DATABASE's failures are logged with.
constexpr int32_t CompareLogCode = 36;

// The first character of the text in Token's Slot: Default when the clause is not given, Empty
// when its text is empty.
Char SlotChar(E& Evaluator, TNOXExprToken& Token, int32_t Slot, Char Default, Char Empty) {
  if (!E::SlotGiven(Token, Slot)) return Default;
  const String Text = Evaluator.SlotText(Token, Slot);
  return Text.empty() ? Empty : Text[0];
}

// The text of Clause's argument Index (evaluated); Default when there is none.
String ArgumentText(E& Evaluator, TNOXExprToken& Clause, int32_t Index, StringView Default) {
  if (Index >= Clause.NumArguments() || Clause.Argument(Index) == nullptr) return String(Default);
  return Evaluator.SlotText(Clause, Index);
}

// The format arguments of IMPORT or EXPORT TABLE Token, the clauses left out at their defaults.
TNOXTableTextArguments TransferArguments(E& Evaluator, TNOXExprToken& Token) {
  TNOXTableTextArguments Arguments;
  if (const TNOXExprToken* Columns = Token.Argument(kTransferColumns))
    for (const TNOXExprToken* Column : Columns->ArgumentTokens()) Arguments.Columns.push_back(Column->Name());
  Arguments.Format = Token.TokenID();
  if (const TNOXExprToken* Encoding = Token.Argument(kTransferEncoding)) Arguments.Encoding = Encoding->TokenID();
  // An empty delimiter or quote text means none (character 0).
  Arguments.DelimiterChar = SlotChar(Evaluator, Token, kTransferDelimiter, u',', 0);
  Arguments.QuoteChar = SlotChar(Evaluator, Token, kTransferQuote, u'"', 0);
  if (E::SlotGiven(Token, kTransferDateFormat)) Arguments.DateFormatStr = Evaluator.SlotText(Token, kTransferDateFormat);
  if (TNOXExprToken* TimeFormat = Token.Argument(kTransferTimeFormat)) {
    Arguments.TimeFormatStr = Evaluator.SlotText(Token, kTransferTimeFormat);
    Arguments.AMStr = ArgumentText(Evaluator, *TimeFormat, 0, Arguments.AMStr);
    Arguments.PMStr = ArgumentText(Evaluator, *TimeFormat, 1, Arguments.PMStr);
  }
  // A number needs a decimal character: an empty text keeps the default.
  Arguments.DecimalChar = SlotChar(Evaluator, Token, kTransferDecimal, u'.', u'.');
  if (TNOXExprToken* Boolean = Token.Argument(kTransferBoolean)) {
    Arguments.TrueStr = ArgumentText(Evaluator, *Boolean, 0, Arguments.TrueStr);
    Arguments.FalseStr = ArgumentText(Evaluator, *Boolean, 1, Arguments.FalseStr);
  }
  Arguments.Headers = E::SlotGiven(Token, kTransferHeaders);
  if (E::SlotGiven(Token, kTransferMaxRows)) Arguments.MaxRows = Evaluator.SlotInteger(Token, kTransferMaxRows);
  return Arguments;
}

}  // namespace

void TNOXLocalExprEvaluator::ExecuteCompareDatabase(TNOXExprToken& Token) {
  // An empty STATEMENT TERM CHAR text cannot end a statement: it means the default "!". The
  // session logs the comparison's own failures; the terminator's are logged here.
  Char Terminator = u'!';
  try {
    Terminator = SlotChar(*this, Token, 2, u'!', u'!');
  } catch (...) {
    FSession.LogCurrentException(CompareLogCode);
    throw;
  }
  FSession.CompareDatabase(SlotName(Token, 0), SlotName(Token, 1), Terminator);
}

void TNOXLocalExprEvaluator::ExecuteMigrateDatabase(TNOXExprToken& Token) {
  StatementDatabase(Token).Migrate(SlotName(Token, 0), Token.Argument(1), SlotGiven(Token, 2));
}

void TNOXLocalExprEvaluator::ExecuteOptimizeTable(TNOXExprToken& Token) {
  StatementDatabase(Token).OptimizeTable(SlotName(Token, 0), SlotName(Token, 1));
}

void TNOXLocalExprEvaluator::ExecuteRepairTable(TNOXExprToken& Token) {
  const bool FoundErrors = StatementDatabase(Token).RepairTable(SlotName(Token, 0), SlotGiven(Token, 1));
  Context()->FStatementResult = FoundErrors;
}

void TNOXLocalExprEvaluator::ExecuteVerifyTable(TNOXExprToken& Token) {
  const bool FoundErrors = StatementDatabase(Token).VerifyTable(SlotName(Token, 0), SlotGiven(Token, 1));
  Context()->FStatementResult = FoundErrors;
}

void TNOXLocalExprEvaluator::ExecuteImportTable(TNOXExprToken& Token) { ExecuteTransferTable(Token, true); }

void TNOXLocalExprEvaluator::ExecuteExportTable(TNOXExprToken& Token) { ExecuteTransferTable(Token, false); }

void TNOXLocalExprEvaluator::ExecuteTransferTable(TNOXExprToken& Token, bool Import) {
  const TNOXExprToken& TableToken = *Token.Argument(kTransferTable);
  const TNOXTableTextArguments Arguments = TransferArguments(*this, Token);
  const auto Transfer = [&](TNOXLocalDatabaseManager& Database) {
    const String File = SlotName(Token, kTransferFile);
    const String Store = SlotName(Token, kTransferStore);
    if (Import)
      Database.ImportTable(TableToken.SourceName(), TableToken.Name(), File, Store, Arguments);
    else
      Database.ExportTable(TableToken.SourceName(), TableToken.Name(), File, Store, Arguments);
  };
  TNOXLocalDatabaseManager& StatementDb = StatementDatabase(Token);
  if (TableToken.DatabaseName().empty()) {
    Transfer(StatementDb);
    return;
  }
  // A table of another database: that database is current for the statement, then closed again,
  // and the database current before (after USE, the one it opened) is current again.
  TNOXEvaluatorContext& Current = *Context();
  TNOXStorageDatabaseManager* Previous = Current.FCurrentDatabaseManager;
  TNOXDatabaseManager* Opened = FSession.OpenDatabase(TableToken.DatabaseName(), ltShared);
  const auto CloseOpened = [&] {
    Current.SetCurrentDatabaseManager(Previous);
    FSession.CloseDatabase(Opened);
  };
  try {
    Current.SetCurrentDatabaseManager(static_cast<TNOXLocalDatabaseManager*>(Opened));
    Transfer(StatementDatabase(Token));
  } catch (...) {
    RunIgnoringFailure(CloseOpened);
    throw;
  }
  CloseOpened();
}

}  // namespace nox
