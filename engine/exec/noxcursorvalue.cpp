// The cursor value of a FROM-clause table: opening its cursor, stepping over active rows and the
// nested-loop walk over the table's joins.
#include "noxcursorvalue.h"

#include <algorithm>
#include <typeinfo>
#include <unordered_map>

#include "noxcolumns.h"
#include "noxcursornav.h"
#include "noxerror.h"
#include "noxexpr_tree.h"
#include "noxfilters.h"
#include "noxlocalcursor.h"
#include "noxlocalevaluator.h"
#include "noxlocalsession.h"
#include "noxschemamgr.h"
#include "noxstring.h"
#include "noxtables.h"
#include "noxvalidater.h"
#include "noxvalues.h"

namespace nox {

// The rows a joined table's key probes found, by key, for the join filter that probed them, and
// the table's stamp when they were read.
struct TNOXCursorValue::TKeptJoinRows {
  const TNOXExprFilter* Filter = nullptr;
  TNOXCursorRowsStamp Stamp;
  std::unordered_map<int64_t, std::unique_ptr<TNOXCursorRow>> Rows;
};

TNOXCursorValue::TNOXCursorValue(TNOXLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse,
                                 TNOXExprToken& TableToken)
    : TNOXReferenceValue(CharacterSetToUse), FEvaluator(EvaluatorToUse), FToken(TableToken) {}

TNOXCursorValue::~TNOXCursorValue() {
  FKeptRows.reset();
  FActiveRow.reset();
  FInsertRow.reset();
  FNoRow.reset();
  if (FCursor) FCursor->SetFreeHandler(nullptr);
  FCursor.reset();
  CloseDatabaseManager();
}

// ---- reading --------------------------------------------------------------------------------------

namespace {

// 1000 for the table at Token's place with Reason.
[[noreturn]] void RaiseCursorError(const TNOXExprToken& Token, StringView Reason) {
  throw ENOXException(ErrCursor, FormatMsg(MsgCursorAt, {Token.Name(), IntegerToStr(Token.Line()),
                                                         IntegerToStr(Token.Col()), Reason}),
                      Token.Line(), Token.Col());
}

}  // namespace

void TNOXCursorValue::CheckOpen() const {
  if (!FCursor) RaiseCursorError(FToken, RsnClosedCursor);
}

TNOXValue& TNOXCursorValue::GetReferencedValue() const {
  CheckOpen();
  return FActiveRow->Values()[0];
}

TNOXValues& TNOXCursorValue::ActiveRowValues() {
  CheckOpen();
  if (FTestingFilter != nullptr) {
    if (TNOXRowValues* Tested = FTestingFilter->TestedRow()) return *Tested;
  }
  if (FActiveRow->Number() > 0 && !FRanOut) return FActiveRow->Values();
  return NoRowValues();
}

TNOXValues& TNOXCursorValue::NoRowValues() {
  if (FNoRow) return *FNoRow;
  const TNOXValues& Row = FActiveRow->Values();
  auto Values = std::make_unique<TNOXValues>(Row.CharacterSet());
  Values->SetCapacity(Row.Count());
  for (int32_t i = 0; i < Row.Count(); ++i) {
    auto Value = std::make_unique<TNOXContainedValue>(Row.CharacterSet());
    Value->SetDataType(Row[i].DataType());
    Value->SetSubType(Row[i].SubType());
    Value->SetLength(Row[i].GetLength());
    Value->SetScale(Row[i].Scale());
    Value->SetCollation(Row[i].Collation());
    Values->Add(Value.release());
  }
  FNoRow = std::move(Values);
  return *FNoRow;
}

std::unique_ptr<TNOXCursorRow> TNOXCursorValue::TakeInsertRow(uint64_t& Mark) {
  CheckOpen();
  Mark = FCursorMark;
  return FInsertRow ? std::move(FInsertRow) : FCursor->CreateRow(false);
}

void TNOXCursorValue::KeepInsertRow(std::unique_ptr<TNOXCursorRow> Row, uint64_t Mark) {
  if (FCursor && Mark == FCursorMark) FInsertRow = std::move(Row);
}

// ---- opening --------------------------------------------------------------------------------------

void TNOXCursorValue::OpenDatabaseManager() {
  const String DatabaseName = TrimRightChar(FToken.DatabaseName(), u' ');
  if (!DatabaseName.empty()) {
    FDatabaseManager = static_cast<TNOXLocalDatabaseManager*>(FEvaluator.Session().OpenDatabase(DatabaseName, ltShared));
    return;
  }
  const TNOXEvaluatorContext* Context = FEvaluator.Context();
  TNOXStorageDatabaseManager* Current = Context != nullptr ? Context->FCurrentDatabaseManager : nullptr;
  if (Current == nullptr) RaiseCursorError(FToken, RsnNoCurrentDatabase);
  // Opened once more, so that closing it with the value leaves the statement's use of it intact.
  Current->Open(ltShared);
  FDatabaseManager = static_cast<TNOXLocalDatabaseManager*>(Current);
}

void TNOXCursorValue::CloseDatabaseManager() noexcept {
  if (FDatabaseManager == nullptr) return;
  TNOXDatabaseManager* Manager = FDatabaseManager;
  FDatabaseManager = nullptr;
  RunIgnoringFailure([&] { FEvaluator.Session().CloseDatabase(Manager); });
}

void TNOXCursorValue::Open() {
  if (FCursor)
    FCursor->Refresh();
  else
    OpenCursor();
  FCursor->First();
  ReadRow();
}

namespace {

// Whether Cursor is open on a stored base table, loaded neither from the configuration nor from the
// catalog's information: the write's own change check does all a refresh would for it.
bool OnStoredBaseTable(const TNOXLocalCursor& Cursor) {
  const TNOXVirtualTable* Table = Cursor.Table();
  if (Cursor.IsReset() || Table == nullptr || typeid(*Table) != typeid(TNOXBaseTable)) return false;
  const auto& Base = static_cast<const TNOXBaseTable&>(*Table);
  return !Base.TableLoadMethod() && Base.InfoTable() == nullptr;
}

}  // namespace

void TNOXCursorValue::OpenForWriting(bool Refresh) {
  if (!FCursor)
    OpenCursor();
  else if (Refresh || !OnStoredBaseTable(*FCursor))
    FCursor->RefreshTable();
}

void TNOXCursorValue::OpenCursor() {
  OpenDatabaseManager();
  try {
    // The local database makes local cursors; a plain one, without an active index.
    FCursor.reset(
        static_cast<TNOXLocalCursor*>(FDatabaseManager->OpenQueryTable(FToken.SourceName(), FToken.Name(), false)));
    ++FCursorMark;
    FNoRow.reset();
    FKeptRows.reset();
    FOnKeptRow = false;
    FActiveRow = FCursor->CreateRow(true);
    FCursor->SetFreeHandler([this] { ForgetCursor(); });
  } catch (...) {
    FActiveRow.reset();
    FCursor.reset();
    CloseDatabaseManager();
    throw;
  }
}

void TNOXCursorValue::ForgetCursor() noexcept {
  FKeptRows.reset();
  FOnKeptRow = false;
  FActiveRow.reset();
  FInsertRow.reset();
  FNoRow.reset();
  ++FCursorMark;
  (void)FCursor.release();
  // The database closed completely, and with it the use this value held.
  FDatabaseManager = nullptr;
}

// ---- active rows ----------------------------------------------------------------------------------

void TNOXCursorValue::ReadRow() {
  FCursor->GetCurrentRow(*FActiveRow, false);
  FRanOut = false;
  FOnKeptRow = false;
}

bool TNOXCursorValue::RowActive() const { return FActiveRow->Status() == 0; }

bool TNOXCursorValue::CursorRowActive() {
  return FCursor->GetRowNumber() < 1 || FCursor->RowsetNavigator().Row().Status() == 0;
}

void TNOXCursorValue::GotoFirstActiveRow() {
  FCursor->First();
  ReadRow();
  while (!RowActive() && !FCursor->GetEoF()) {
    FCursor->Next();
    ReadRow();
  }
}

void TNOXCursorValue::GotoLastActiveRow() {
  FCursor->Last();
  ReadRow();
  while (!RowActive() && !FCursor->GetBoF()) {
    FCursor->Prior();
    ReadRow();
  }
}

bool TNOXCursorValue::StillOnReadRow() const {
  const int32_t Number = FActiveRow->Number();
  if (Number <= 0 || FCursor->GetRowNumber() != Number || FActiveRow->Values().Modified()) return false;
  // A row changed since (by this session, or re-read after another's commit) has another version or
  // update counter.
  const TNOXRowsetRow& Current = FCursor->RowsetNavigator().Row();
  return Current.Version() == FActiveRow->Version() && Current.UpdateCounter() == FActiveRow->UpdateCounter() &&
         Current.Status() == FActiveRow->Status() && Current.InternalCounter() == FActiveRow->InternalCounter();
}

void TNOXCursorValue::GotoNextActiveRow() {
  do {
    FCursor->Next();
    // A joined table's walk runs off its end after each match: its row is not read again.
    if (FCursor->GetEoF() && StillOnReadRow()) return;
    ReadRow();
  } while (!RowActive() && !FCursor->GetEoF());
}

void TNOXCursorValue::GotoPriorActiveRow() {
  do {
    FCursor->Prior();
    if (FCursor->GetBoF() && StillOnReadRow()) return;
    ReadRow();
  } while (!RowActive() && !FCursor->GetBoF());
}

bool TNOXCursorValue::AtEnd(bool Forward) const { return Forward ? FCursor->GetEoF() : FCursor->GetBoF(); }

bool TNOXCursorValue::IsDrivingTable() const {
  const TNOXExprToken* Upper = FToken.UpperToken();
  return Upper != nullptr && Upper->Argument(0) == &FToken;
}

bool TNOXCursorValue::CheckProgress() { return FEvaluator.Session().CheckProgressInterval(); }

// ---- joins ----------------------------------------------------------------------------------------

int32_t TNOXCursorValue::JoinCount() const {
  const TNOXExprToken* Joins = FToken.Argument(kTableJoins);
  return Joins != nullptr ? Joins->NumArguments() : 0;
}

TNOXExprToken& TNOXCursorValue::Join(int32_t Index) const { return *FToken.Argument(kTableJoins)->Argument(Index); }

TNOXCursorValue& TNOXCursorValue::JoinedValue(const TNOXExprToken& JoinToken) const {
  TNOXExprToken& Target = *JoinToken.TargetToken();
  if (Target.Value() == nullptr) FEvaluator.AttachTokenValue(Target);
  TNOXValue& Value = *Target.Value();
  // The factory below makes every table token's value: its exact type is checked without the
  // cost of a dynamic_cast on every row of the walk.
  if (typeid(Value) == typeid(TNOXCursorValue)) return static_cast<TNOXCursorValue&>(Value);
  return dynamic_cast<TNOXCursorValue&>(Value);
}

bool TNOXCursorValue::EvaluateJoin(const TNOXExprToken& JoinToken, bool Forward, bool WantProgress, bool& Continue) {
  TNOXCursorValue& Joined = JoinedValue(JoinToken);
  Joined.CheckOpen();
  const bool Outer = JoinToken.TokenOperator() == toLEFTOUTERJOIN;
  auto* Filter =
      JoinToken.TokenOperator() != toCROSSJOIN ? static_cast<TNOXQueryFilter*>(JoinToken.FilterObject()) : nullptr;
  int64_t Key = 0;
  const bool Keyed = Forward && Filter != nullptr && Joined.FKeepJoinRows && Filter->OuterColumnKey(Key);
  if (Keyed) {
    if (const TNOXCursorRow* Kept = Joined.KeptRow(*Filter, Key))
      return Joined.FirstKeptRow(*Kept, WantProgress, Continue) || Outer;
  }
  if (Filter != nullptr) {
    // Re-evaluates the condition against the outer tables' current rows. A sub-query of the
    // condition that reads the joined table reads the row under test.
    TNOXScopedSetting<const TNOXExprFilter*> Testing(Joined.FTestingFilter, Filter);
    Joined.FCursor->ActivateFilterBeforeFirst(Filter->Handle());
  }
  const bool Found =
      Forward ? Joined.FirstRow(WantProgress, Continue) : Joined.LastRow(WantProgress, Continue);
  if (Keyed) Joined.KeepProbedRow(*Filter, Filter->Handle(), Key);
  return Found || Outer;
}

bool TNOXCursorValue::WalkJoins(int32_t Index, bool Advance, bool Forward, bool WantProgress, bool& Continue) {
  const int32_t Count = JoinCount();
  if (FJoinSteps.size() != static_cast<size_t>(Count)) PlanJoinSteps();
  // The joins from Restarted on started again in this walk, and no combination held since.
  int32_t Restarted = Advance ? Count : Index;
  while (Continue && Index >= 0) {
    if (Index >= Count) return true;
    const TNOXExprToken& JoinToken = Join(Index);
    if (!Advance) {
      Restarted = std::min(Restarted, Index);
      if (EvaluateJoin(JoinToken, Forward, WantProgress, Continue)) {
        ++Index;
      } else {
        Index = FJoinSteps[Index].OnFail;
        Advance = true;
      }
      continue;
    }
    TNOXCursorValue& Joined = JoinedValue(JoinToken);
    if (!Joined.ProbeRunOut(Forward) &&
        (Forward ? Joined.NextRow(WantProgress, Continue) : Joined.PriorRow(WantProgress, Continue))) {
      // The joins after it start again: they may read the table that moved.
      ++Index;
      Advance = false;
    } else {
      Index = Index >= Restarted ? FJoinSteps[Index].OnRunOut : Index - 1;
    }
  }
  return false;
}

namespace {

// Whether a condition of Join, or of a table or join beneath its joined table, reads Table.
bool JoinTreeReads(const TNOXExprToken& Join, const TNOXExprToken& Table) {
  for (const TNOXExprToken* Condition : Join.ArgumentTokens()) {
    if (ConditionReferencesTable(Condition, &Table, true)) return true;
  }
  const TNOXExprToken& Target = *Join.TargetToken();
  if (const TNOXExprToken* Conditions = Target.Argument(kTableConditions)) {
    for (const TNOXExprToken* Condition : Conditions->ArgumentTokens()) {
      if (ConditionReferencesTable(Condition, &Table, true)) return true;
    }
  }
  for (const TNOXExprToken* Below : JoinsOf(Target)) {
    if (Below != nullptr && JoinTreeReads(*Below, Table)) return true;
  }
  return false;
}

// Whether Reader's join tree reads Source's joined table or a table beneath it.
bool JoinTreeReadsJoinTree(const TNOXExprToken& Reader, const TNOXExprToken& Source) {
  const TNOXExprToken& Target = *Source.TargetToken();
  if (JoinTreeReads(Reader, Target)) return true;
  for (const TNOXExprToken* Below : JoinsOf(Target)) {
    if (Below != nullptr && JoinTreeReadsJoinTree(Reader, *Below)) return true;
  }
  return false;
}

}  // namespace

void TNOXCursorValue::PlanJoinSteps() {
  const auto Count = static_cast<size_t>(JoinCount());
  // Reads[Later * Count + Earlier]: the later join's tree reads a table of the earlier one's.
  std::vector<char> Reads(Count * Count, 0);
  for (size_t Later = 1; Later < Count; ++Later) {
    for (size_t Earlier = 0; Earlier < Later; ++Earlier)
      Reads[Later * Count + Earlier] = JoinTreeReadsJoinTree(Join(static_cast<int32_t>(Later)), Join(static_cast<int32_t>(Earlier)));
  }
  // The latest join before Before that Later reads; -1 when none.
  const auto LatestRead = [&](size_t Later, size_t Before) {
    for (size_t Earlier = Before; Earlier-- > 0;) {
      if (Reads[Later * Count + Earlier]) return static_cast<int32_t>(Earlier);
    }
    return int32_t{-1};
  };
  FJoinSteps.assign(Count, TJoinStep{});
  for (size_t i = 0; i < Count; ++i) {
    FJoinSteps[i].OnFail = LatestRead(i, i);
    for (size_t Later = i; Later < Count; ++Later)
      FJoinSteps[i].OnRunOut = std::max(FJoinSteps[i].OnRunOut, LatestRead(Later, i));
  }
}

void TNOXCursorValue::StandOnNoRow() {
  FRanOut = true;
  const int32_t Count = JoinCount();
  for (int32_t i = 0; i < Count; ++i) JoinedValue(Join(i)).StandOnNoRow();
}

bool TNOXCursorValue::ProbeRunOut(bool Forward) const {
  // A kept row is its probe's only row.
  if (FOnKeptRow) return JoinCount() == 0;
  return FCursor && JoinCount() == 0 && FCursor->OnLastProbedRow(Forward);
}

bool TNOXCursorValue::SearchJoinedRow(bool Forward, bool WantProgress, bool& Continue) {
  while (Continue && !AtEnd(Forward)) {
    if (WalkJoins(0, false, Forward, WantProgress, Continue)) return true;
    Forward ? GotoNextActiveRow() : GotoPriorActiveRow();
    if (WantProgress) Continue = CheckProgress();
  }
  // Ran out: the last row tried failed its joins, so under a left outer join this table reads no
  // row, not that one (the cursor still stands on it), and neither do the tables joined to it.
  if (AtEnd(Forward)) StandOnNoRow();
  return false;
}

// ---- kept join rows -------------------------------------------------------------------------------

void TNOXCursorValue::KeepJoinRows(bool Keep) {
  FKeptRows.reset();
  FKeepJoinRows = Keep;
}

const TNOXCursorRow* TNOXCursorValue::KeptRow(const TNOXExprFilter& Filter, int64_t Key) {
  if (!FKeptRows || FKeptRows->Filter != &Filter) return nullptr;
  const auto Found = FKeptRows->Rows.find(Key);
  if (Found == FKeptRows->Rows.end()) return nullptr;
  TNOXCursorRowsStamp Stamp;
  if (!FCursor->RowsStamp(Stamp) || !(Stamp == FKeptRows->Stamp)) {
    FKeptRows.reset();
    return nullptr;
  }
  return Found->second.get();
}

void TNOXCursorValue::KeepProbedRow(const TNOXExprFilter& Filter, int32_t FilterHandle, int64_t Key) {
  if (FRanOut || !RowActive() || FActiveRow->Number() != FCursor->GetRowNumber() ||
      !FCursor->OnSoleProbedRow(FilterHandle))
    return;
  TNOXCursorRowsStamp Stamp;
  if (!FCursor->RowsStamp(Stamp)) return;
  if (!FKeptRows || FKeptRows->Filter != &Filter || !(FKeptRows->Stamp == Stamp)) {
    if (!RowsCanBeKept()) {
      KeepJoinRows(false);
      return;
    }
    FKeptRows = std::make_unique<TKeptJoinRows>();
    FKeptRows->Filter = &Filter;
    FKeptRows->Stamp = Stamp;
  }
  if (FKeptRows->Rows.size() >= MaxKeptJoinRows) return;
  std::unique_ptr<TNOXCursorRow> Row = FCursor->CreateRow(true);
  Row->Assign(*FActiveRow);
  FKeptRows->Rows.emplace(Key, std::move(Row));
}

bool TNOXCursorValue::RowsCanBeKept() const {
  if (!OnStoredBaseTable(*FCursor)) return false;
  // A computed column is evaluated at each read, and a BLOB is read through the cursor's position.
  const TNOXColumns& Columns = FCursor->Columns();
  for (int32_t i = 0; i < Columns.Count(); ++i) {
    const TNOXColumn& Column = *Columns.GetColumn(i);
    if (Column.Computed() || Column.DataType() == dtBlob) return false;
  }
  return true;
}

bool TNOXCursorValue::FirstKeptRow(const TNOXCursorRow& Row, bool WantProgress, bool& Continue) {
  FActiveRow->Assign(Row);
  FRanOut = false;
  FOnKeptRow = true;
  if (JoinCount() == 0) return true;
  return KeptRowJoins(WantProgress, Continue);
}

bool TNOXCursorValue::KeptRowJoins(bool WantProgress, bool& Continue) {
  if (!Continue) return false;
  if (WalkJoins(0, false, true, WantProgress, Continue)) return true;
  // The next row of the search is past the probe's only one.
  if (WantProgress) Continue = CheckProgress();
  StandOnNoRow();
  return false;
}

bool TNOXCursorValue::AdvanceKeptRow(bool Forward, bool WantProgress, bool& Continue) {
  if (JoinCount() == 0) return false;
  if (WalkJoins(JoinCount() - 1, true, Forward, WantProgress, Continue)) return true;
  StandOnNoRow();
  return false;
}

// ---- stepping -------------------------------------------------------------------------------------

bool TNOXCursorValue::FirstRow(bool WantProgress, bool& Continue) {
  CheckOpen();
  GotoFirstActiveRow();
  if (FCursor->GetEoF()) {
    // A driving table without rows ends the walk: its joins are left as they are.
    if (!IsDrivingTable()) StandOnNoRow();
    return false;
  }
  if (JoinCount() == 0) return true;
  return SearchJoinedRow(true, WantProgress, Continue);
}

bool TNOXCursorValue::LastRow(bool WantProgress, bool& Continue) {
  CheckOpen();
  GotoLastActiveRow();
  if (FCursor->GetBoF()) {
    StandOnNoRow();
    return false;
  }
  if (JoinCount() == 0) return true;
  return SearchJoinedRow(false, WantProgress, Continue);
}

bool TNOXCursorValue::NextRow(bool WantProgress, bool& Continue) {
  CheckOpen();
  // Without a row (no partner, or the search ran out) the joins have nothing to step through.
  if (FRanOut) return false;
  if (FOnKeptRow) return AdvanceKeptRow(true, WantProgress, Continue);
  if (JoinCount() == 0) {
    GotoNextActiveRow();
    return !FCursor->GetEoF();
  }
  if (WalkJoins(JoinCount() - 1, true, true, WantProgress, Continue)) return true;
  GotoNextActiveRow();
  return SearchJoinedRow(true, WantProgress, Continue);
}

bool TNOXCursorValue::NextRowUnread(bool& Continue) {
  if (FOnKeptRow || JoinCount() != 0) return NextRow(true, Continue);
  CheckOpen();
  do FCursor->Next();
  while (!CursorRowActive() && !FCursor->GetEoF());
  if (FCursor->GetEoF()) {
    ReadRow();
    return false;
  }
  FRanOut = false;
  return true;
}

bool TNOXCursorValue::PriorRow(bool WantProgress, bool& Continue) {
  CheckOpen();
  if (FRanOut) return false;
  if (FOnKeptRow) return AdvanceKeptRow(false, WantProgress, Continue);
  if (JoinCount() == 0) {
    GotoPriorActiveRow();
    return !FCursor->GetBoF();
  }
  if (WalkJoins(JoinCount() - 1, true, false, WantProgress, Continue)) return true;
  GotoPriorActiveRow();
  return SearchJoinedRow(false, WantProgress, Continue);
}

bool TNOXCursorValue::RefreshRow(bool WantProgress, bool& Continue) {
  CheckOpen();
  // The cursor does not stand on a kept row: it is read again as it was kept.
  if (FOnKeptRow) return JoinCount() == 0 || KeptRowJoins(WantProgress, Continue);
  ReadRow();
  if (FCursor->GetEoF()) {
    StandOnNoRow();
    return false;
  }
  if (JoinCount() == 0) return true;
  return SearchJoinedRow(true, WantProgress, Continue);
}

void TNOXCursorValue::ShowRow(const TNOXCursorRow& Row) {
  CheckOpen();
  if (JoinCount() != 0 || FActiveRow->Values().HasComputedValues()) {
    bool Continue = true;
    RefreshRow(false, Continue);
    return;
  }
  FActiveRow->Assign(Row);
  FRanOut = false;
  FOnKeptRow = false;
}

// ---- the factory ----------------------------------------------------------------------------------

namespace {

TNOXValuePtr MakeCursorValue(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token) {
  // Only the local evaluator evaluates FROM-clause tables.
  return TNOXValuePtr(
      new TNOXCursorValue(static_cast<TNOXLocalExprEvaluator&>(Evaluator), Evaluator.CharacterSet(), Token));
}

}  // namespace

void RegisterCursorValueFactory() {
  SetTableValueFactory(MakeCursorValue);
}

}  // namespace nox
