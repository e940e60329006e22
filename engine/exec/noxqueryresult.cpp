// The query manager's result cursors, the columns of a live result, the tables its query reads and
// their change detection, the view query manager and the result-table manager (see
// noxqueryresult.h).
#include "noxqueryresult.h"

#include <algorithm>
#include <utility>

#include "noxbuilder.h"
#include "noxcolumns.h"
#include "noxcursorvalue.h"
#include "noxdatabases.h"
#include "noxexpr.h"
#include "noxexpr_tree.h"
#include "noxindexedcursor.h"
#include "noxlocalcursor.h"
#include "noxlocaldbmgr.h"
#include "noxlocalevaluator.h"
#include "noxnamedresult.h"
#include "noxnavigate.h"
#include "noxqueryvalue.h"
#include "noxreadlockrelease.h"
#include "noxsqlscan.h"
#include "noxstring.h"
#include "noxtables.h"
#include "noxviews.h"

namespace nox {

// ---- the cursors a query handed out ---------------------------------------------------------------

namespace {

// The 32-bit sum of the update counters of the tables Query reads.
uint32_t ReferencedUpdateCounterSum(const TNOXQueryManager& Query) {
  uint32_t Sum = 0;
  for (TNOXVirtualTableManager* Manager : Query.ReferencedTableManagers())
    Sum += static_cast<uint32_t>(Manager->GetUpdateCounter());
  return Sum;
}

// The sum of the rollback counts of the tables Query reads, wide enough never to wrap: each count
// only grows, so an equal sum means that none of them moved.
uint64_t ReferencedRollbackCountSum(const TNOXQueryManager& Query) {
  uint64_t Sum = 0;
  for (TNOXVirtualTableManager* Manager : Query.ReferencedTableManagers()) Sum += Manager->GetRollbackCount();
  return Sum;
}

}  // namespace

void TNOXQueryManager::ForgetResultCursor(const TNOXLocalCursor& Cursor) noexcept {
  if (FResultCursorReference == &Cursor) FResultCursorReference = nullptr;
  // A cursor closed before its delete is not kept (its delete no longer asks this query).
  if (FKeepableCursor == &Cursor) FKeepableCursor = nullptr;
  std::erase(FResultCursors, &Cursor);
}

void TNOXQueryManager::DisownResultCursor() noexcept {
  FResultCursorReference = nullptr;
  FKeepableCursor = nullptr;
}

void TNOXQueryManager::ReleaseResultCursor() {
  // Neither is kept: each is destroyed.
  FKeepableCursor = nullptr;
  FKeptCursor.reset();
  // A cursor freed earlier left the reference itself (ForgetResultCursor).
  delete std::exchange(FResultCursorReference, nullptr);
}

// ---- the cursor kept for the next run -------------------------------------------------------------

TNOXKeptResultCursor::~TNOXKeptResultCursor() {
  if (FListed) FManager.RemoveFileManagerHolder(*this);
  FCursor.reset();
}

void TNOXKeptResultCursor::Keep(TNOXLocalCursor& Cursor) {
  FManager.AddFileManagerHolder(*this);
  FListed = true;
  FCursor.reset(&Cursor);
}

std::unique_ptr<TNOXLocalCursor> TNOXKeptResultCursor::Take() noexcept {
  if (std::exchange(FListed, false)) FManager.RemoveFileManagerHolder(*this);
  return std::move(FCursor);
}

void TNOXKeptResultCursor::FileManagersEnding() noexcept {
  FListed = false;
  FCursor.reset();
}

TNOXKeptResultCursor* TNOXQueryManager::KeptCursorHolder() {
  // The holder goes whenever the result table does (FreeResultTable): its manager is the result
  // table's as long as it stands.
  if (!FKeptCursor) {
    auto* Manager = dynamic_cast<TNOXTableManager*>(FResultTableManager);
    if (Manager == nullptr) return nullptr;
    FKeptCursor = std::make_unique<TNOXKeptResultCursor>(*Manager);
  }
  return FKeptCursor.get();
}

bool TNOXQueryManager::KeepResultCursor(TNOXLocalCursor& Cursor) noexcept {
  if (&Cursor != FKeepableCursor) return false;
  // Whatever is decided, the cursor being deleted is no longer the keepable one.
  FKeepableCursor = nullptr;
  if ((FKeptCursor && FKeptCursor->Holds()) || !Cursor.KeepsHandOutState() ||
      Cursor.GetActiveIndex() != FKeptActiveIndex || Cursor.RowsToRead() != FKeptRowsToRead ||
      Cursor.TableManager() != FResultTableManager)
    return false;
  try {
    TNOXKeptResultCursor* Holder = KeptCursorHolder();
    // Only while this query's own use keeps the table open: giving back the cursor's use then
    // closes nothing, and the file managers stay until a close, alteration or drop warns the holder.
    if (Holder == nullptr || Holder->Manager().UseCount() < 2) return false;
    // Freed for its owner: out of the database's registry and of the cursors handed out.
    if (TNOXStorageDatabaseManager* Database = Holder->Manager().DatabaseManager())
      Database->Cursors().RemoveObject(&Cursor, true);
    Holder->Keep(Cursor);
  } catch (...) {
    return false;
  }
  ForgetResultCursor(Cursor);
  Cursor.SetQueryManager(nullptr);
  Cursor.ReleaseTableUse();
  return true;
}

TNOXLocalCursor* TNOXQueryManager::TakeKeptResultCursor(StringView Name, bool ReadOnly, bool Indexed) {
  if (!FKeptCursor) return nullptr;
  std::unique_ptr<TNOXLocalCursor> Kept = FKeptCursor->Take();
  // A plan is written by the preparation of a new cursor; a reloaded table has new columns.
  if (!Kept || FGenerateExecutionPlan || Name != FKeptName || ReadOnly != FKeptReadOnly || Indexed != FKeptIndexed ||
      Kept->TableManager() != FResultTableManager || Kept->Table() != FResultTableManager->VirtualTable())
    return nullptr;
  Kept->AdoptTableUse();
  Kept->SetConstrained(FWantConstrained);
  AdoptResultCursor(*Kept);
  return Kept.release();
}

void TNOXQueryManager::HandOutLiveCursor(TNOXLocalCursor*& ResultCursor, StringView Name, bool ReadOnly,
                                         bool Indexed) {
  ResultCursor = TakeKeptResultCursor(Name, ReadOnly, Indexed);
  if (ResultCursor != nullptr) {
    ReactivateLiveFilter(*ResultCursor);
    return;
  }
  ResultCursor = CreateResultCursor(Name, ReadOnly, Indexed);
  if (ResultCursor != nullptr) PrepareLiveResult(*ResultCursor);
}

void TNOXQueryManager::NoteKeepableCursor(TNOXLocalCursor& Cursor, StringView Name, bool ReadOnly, bool Indexed) {
  // Only a live result on one table whose run sets nothing on the cursor but its filter (an INTO
  // run's cursor goes with its run).
  if (FParamsResult || !FReuseResultCursor || !FLiveResult || FRangedResult || FReferencedTableManagers.size() != 1 ||
      Cursor.NumViewManagers() != 0 || Cursor.TableManager() != FResultTableManager)
    return;
  FKeepableCursor = &Cursor;
  FKeptName.assign(Name);
  FKeptReadOnly = ReadOnly;
  FKeptIndexed = Indexed;
  FKeptActiveIndex = Cursor.GetActiveIndex();
  FKeptRowsToRead = Cursor.RowsToRead();
}

void TNOXQueryManager::CloseResultCursors() noexcept {
  FKeepableCursor = nullptr;
  FKeptCursor.reset();
  // The result table outlives this query only until its database closes: it reads no sources then.
  if (auto* Manager = dynamic_cast<TNOXQueryResultTableManager*>(FResultTableManager))
    if (Manager->QueryManager() == this) Manager->SetQueryManager(nullptr);
  if (FResultCursors.empty()) return;
  // A closed cursor still refers to its table's manager: a result table it reads is not dropped.
  const bool OnResultTable = std::any_of(FResultCursors.begin(), FResultCursors.end(), [&](TNOXLocalCursor* Cursor) {
    return Cursor->TableManager() == FResultTableManager;
  });
  if (OnResultTable && FResultTable != FNamedResultTable) FResultTable = nullptr;
  while (!FResultCursors.empty()) {
    TNOXLocalCursor* Cursor = FResultCursors.back();
    // Closing resets the cursor, which leaves the list (ForgetResultCursor) even when it fails.
    RunIgnoringFailure([&] { Cursor->Close(); });
    if (!FResultCursors.empty() && FResultCursors.back() == Cursor) FResultCursors.pop_back();
  }
}

// ---- result cursors ------------------------------------------------------------------------------

namespace {

// A cursor on Manager: indexed when asked, else plain; not exclusive.
std::unique_ptr<TNOXLocalCursor> NewCursor(TNOXVirtualTableManager* Manager, StringView Name, bool ReadOnly,
                                           bool Indexed) {
  if (Indexed) return std::make_unique<TNOXIndexedLocalCursor>(Manager, Name, ReadOnly, false);
  return std::make_unique<TNOXLocalCursor>(Manager, Name, ReadOnly, false);
}

bool IsSubQuery(const TNOXExprToken& Query) {
  return Query.TokenOperator() == toCORRELATED || Query.TokenOperator() == toUNCORRELATED;
}

}  // namespace

void TNOXQueryManager::AdoptResultCursor(TNOXLocalCursor& Cursor) {
  FResultCursors.push_back(&Cursor);
  Cursor.SetQueryManager(this);
  FResultCursorReference = &Cursor;
}

TNOXLocalCursor* TNOXQueryManager::CreateResultCursor(StringView Name, bool ReadOnly, bool Indexed) {
  if (FResultTableManager == nullptr) return nullptr;
  std::unique_ptr<TNOXLocalCursor> Cursor;
  if (FLiveResult) {
    if (auto* View = dynamic_cast<TNOXViewManager*>(FResultTableManager)) {
      std::unique_ptr<TNOXCursor> ViewCursor =
          View->CreateCursor(Name, ReadOnly || View->View().ReadOnly(), false, !IsSubQuery(*FTokens));
      Cursor.reset(static_cast<TNOXLocalCursor*>(ViewCursor.release()));
      // The view's query handed it out first; from now on this query is the one it reads.
      if (TNOXQueryManager* Inner = Cursor->QueryManager()) Inner->ForgetResultCursor(*Cursor);
      // A constrained query (a view's WITH CHECK OPTION) stays so over a view that has no check
      // option of its own.
      if (FWantConstrained) Cursor->SetConstrained(true);
    } else {
      const bool IndexedCursor = Indexed || FRangedResult;
      Cursor = NewCursor(FResultTableManager, Name, ReadOnly || FResultTableManager->VirtualTable()->ReadOnly(),
                         IndexedCursor);
      if (IndexedCursor && FLiveIndex >= 0 && (Cursor->GetActiveIndex() < 0 || FLiveOrderedResult))
        Cursor->SetActiveIndex(FLiveIndex);
      Cursor->SetConstrained(FWantConstrained);
      MapLiveResultColumns(*Cursor);
    }
  } else {
    const bool IndexedCursor = Indexed || FRangedResult;
    Cursor = NewCursor(FResultTableManager, Name, true, IndexedCursor);
    if (IndexedCursor) Cursor->SetActiveIndex(FResultIndex);
    Cursor->MapDefaultTableColumns();
  }
  AdoptResultCursor(*Cursor);
  return Cursor.release();
}

// ---- live-result columns ---------------------------------------------------------------------------

namespace {

// The table column a plain column reference of a live result names; nullptr for any other item.
TNOXColumn* LiveSourceColumn(TNOXLocalCursor& Cursor, const TNOXExprToken* Expression) {
  if (Expression == nullptr || Expression->TokenType() != ttCOLUMNREF) return nullptr;
  return static_cast<TNOXColumn*>(Cursor.Columns().FindByName(Expression->Name(), true));
}

// The qualified origin of a stored column of the live source: table and schema, and the database
// when the cursor's database is not the statement's.
String LiveOrigin(TNOXLocalCursor& Cursor, TNOXLocalDatabaseManager& StatementDatabase, const TNOXColumn& Column) {
  TNOXVirtualTable& Table = *Cursor.Table();
  TNOXConfigObject* Schema = Table.Schema();
  const bool OtherDatabase = Cursor.TableManager()->DatabaseManager() != &StatementDatabase;
  return BuildQualifiedName(OtherDatabase ? Cursor.TableManager()->DatabaseManager()->Database().GetName() : String(),
                            Schema != nullptr ? Schema->GetName() : String(), Table.GetName(), Column.GetName(),
                            u"Default");
}

// A new column of the cursor, numbered ID, that computes a select item which is not a plain column
// of the live source.
TNOXColumn* AddLiveExpressionColumn(TNOXLocalCursor& Cursor, const TNOXExprToken& Item, int32_t ID) {
  auto Column = std::unique_ptr<TNOXColumn>(static_cast<TNOXColumn*>(Cursor.Columns().GetNewObject()));
  Column->SetID(ID);
  Column->SetName(u"__Column" + IntegerToStr(ID));
  Column->SetDataType(Item.DataType());
  Column->SetSubType(Item.SubType());
  Column->SetLength(Item.Length());
  Column->SetScale(Item.Scale());
  Column->SetCollation(Item.Collation());
  // The item's SQL, whose column references name the cursor's own columns, computed per row. The
  // expression exists once the column is computed, so the text follows; it is parsed here with the
  // cursor's language, so a text that cannot be compiled fails the query, not a later read.
  TNOXExprBuilder Builder;
  Builder.SetIndentationLevel(-1);
  Builder.SetIncludeLineBreaks(false);
  Builder.BuildExpr(Item.Argument(0));
  Column->SetComputed(true);
  Column->SetComputeExpression(Builder.ExpressionLiteral());
  TNOXColumn& Added = *Column;
  Cursor.Columns().Add(Column.get());
  Column.release();
  Added.Compile();
  return &Added;
}

}  // namespace

void TNOXQueryManager::MapLiveResultColumns(TNOXLocalCursor& Cursor) {
  TNOXColumns& Columns = Cursor.Columns();
  Cursor.CursorColumns().Clear();
  int32_t NewID = -1;
  for (int32_t i = 0; i < Columns.Count(); ++i) NewID = std::min(NewID, Columns.GetColumn(i)->ID() - 1);
  const TNOXExprToken* SelectList = FTokens->Argument(kQuerySelectList);
  for (int32_t i = 0; SelectList != nullptr && i < SelectList->NumArguments(); ++i) {
    const TNOXExprToken& Item = *SelectList->Argument(i);
    if (Item.Hidden()) continue;
    const TNOXExprToken* Expression = Item.Argument(0);
    TNOXColumn* Column = LiveSourceColumn(Cursor, Expression);
    if (Column != nullptr && Column->ID() > 0) {
      Column->SetDescription(Expression->CorrelationDescription());
      Column->SetOrigin(LiveOrigin(Cursor, ContextDatabase(), *Column));
      Column->SetOriginConstraintInfo(Cursor.Table());
    } else if (Column == nullptr) {
      Column = AddLiveExpressionColumn(Cursor, Item, NewID--);
    }
    auto CursorColumn =
        std::unique_ptr<TNOXCursorColumn>(static_cast<TNOXCursorColumn*>(Cursor.CursorColumns().GetNewObject()));
    CursorColumn->SetSourceColumn(Column);
    CursorColumn->SetName(Item.CorrelationName());
    CursorColumn->SetDescription(Column->Description());
    CursorColumn->SetReadOnly(Column->ReadOnly() || Column->Computed());
    Cursor.CursorColumns().Add(CursorColumn.get());
    CursorColumn.release();
  }
  Columns.Validate();
}

// ---- the tables a query reads ---------------------------------------------------------------------

namespace {

// Calls Visit for each node of Token's tree, not entering nested queries (Visit sees them).
template <class F>
void WalkOutsideQueries(TNOXExprToken* Token, F&& Visit) {
  if (Token == nullptr) return;
  Visit(*Token);
  if (Token->TokenType() == ttQUERY) return;
  WalkOutsideQueries(Token->LeftToken(), Visit);
  WalkOutsideQueries(Token->RightToken(), Visit);
  for (TNOXExprToken* Argument : Token->ArgumentTokens()) WalkOutsideQueries(Argument, Visit);
}

}  // namespace

TNOXQueryManagerValue* PreparedSubQueryValue(TNOXLocalExprEvaluator& Evaluator, TNOXEvaluatorContext& Context,
                                             TNOXExprToken& Query) {
  // A derived table's own query is read through its table reference.
  const TNOXExprToken* Upper = Query.UpperToken();
  if (Upper != nullptr && Upper->TokenType() == ttTABLEREF) return nullptr;
  if (Query.Value() == nullptr) {
    TNOXEvaluatorContextScope Scope(Evaluator, Context);
    Evaluator.AttachTokenValue(Query);
  }
  auto* Value = dynamic_cast<TNOXQueryManagerValue*>(Query.Value());
  if (Value != nullptr) Value->Prepare();
  return Value;
}

bool ContainsSubQuery(TNOXExprToken* Token) {
  bool Found = false;
  WalkOutsideQueries(Token, [&](TNOXExprToken& Node) { Found = Found || Node.TokenType() == ttQUERY; });
  return Found;
}

void CollectSubQueryTables(TNOXLocalExprEvaluator& Evaluator, TNOXEvaluatorContext& Context, TNOXExprToken* Token,
                           std::vector<TNOXVirtualTableManager*>& Tables) {
  WalkOutsideQueries(Token, [&](TNOXExprToken& Query) {
    if (Query.TokenType() != ttQUERY) return;
    TNOXQueryManagerValue* Value = PreparedSubQueryValue(Evaluator, Context, Query);
    if (Value == nullptr) return;
    for (TNOXVirtualTableManager* Manager : Value->QueryManager().ReferencedTableManagers())
      if (std::find(Tables.begin(), Tables.end(), Manager) == Tables.end()) Tables.push_back(Manager);
  });
}

void TNOXQueryManager::CollectReferencedTables() {
  // A manager found here goes where this query reports (its outer query while that collects).
  const auto Report = [&](TNOXVirtualTableManager& Manager) {
    if (FOnReferencedTableManager)
      FOnReferencedTableManager(*this, Manager);
    else
      AddReferencedTableManager(*this, Manager);
  };
  // A nested query collects what it reads and reports it here.
  const auto CollectNested = [&](TNOXQueryManager& Nested) {
    Nested.SetOnReferencedTableManager(
        [this](TNOXQueryManager& Sender, TNOXVirtualTableManager& Manager) { AddReferencedTableManager(Sender, Manager); });
    try {
      Nested.CollectReferencedTables();
    } catch (...) {
      Nested.SetOnReferencedTableManager(nullptr);
      throw;
    }
    Nested.SetOnReferencedTableManager(nullptr);
  };
  const auto CollectTable = [&](TNOXExprToken& Table) {
    auto* Value = dynamic_cast<TNOXCursorValue*>(Table.Value());
    TNOXLocalCursor* Cursor = Value != nullptr ? Value->Cursor() : nullptr;
    if (Cursor == nullptr) return;
    Report(*Cursor->TableManager());
    // A cursor read through views: each view's query reports what it reads.
    for (int32_t i = 0; i < Cursor->NumViewManagers(); ++i) {
      auto* View = dynamic_cast<TNOXViewManager*>(Cursor->ViewManager(i));
      if (View == nullptr) continue;
      Report(*View);
      if (auto* ViewQuery = dynamic_cast<TNOXViewQueryManager*>(View->QueryManager())) CollectNested(*ViewQuery);
    }
    // A view without a live result: its cursor reads the view query's result table.
    if (auto* ViewQuery = dynamic_cast<TNOXViewQueryManager*>(Cursor->QueryManager())) CollectNested(*ViewQuery);
  };
  const auto CollectSubQuery = [&](TNOXExprToken& Query) {
    if (TNOXQueryManagerValue* Value = PreparedSubQueryValue(FEvaluator, *FContext, Query))
      CollectNested(Value->QueryManager());
  };
  const auto Visit = [&](TNOXExprToken& Token) {
    if (Token.TokenType() == ttTABLEREF) CollectTable(Token);
    if (Token.TokenType() == ttQUERY && &Token != FTokens) CollectSubQuery(Token);
  };
  for (int32_t Slot : {kQuerySelectList, kQueryFromList, kQueryWhere, kQueryGroupBy, kQueryHaving, kQueryOrderBy})
    WalkOutsideQueries(FTokens->Argument(Slot), Visit);
  if (FPartnerManager) CollectNested(*FPartnerManager);
}

void TNOXQueryManager::AddReferencedTableManager(TNOXQueryManager& Sender, TNOXVirtualTableManager& Manager) {
  if (std::find(FReferencedTableManagers.begin(), FReferencedTableManagers.end(), &Manager) ==
      FReferencedTableManagers.end()) {
    FReferencedTableManagers.push_back(&Manager);
    FNumReferencedTableManagers = static_cast<int32_t>(FReferencedTableManagers.size());
    FReferencedTableManagersCapacity = static_cast<int32_t>(FReferencedTableManagers.capacity());
  }
  // A table a nested query found goes on up, so the outermost query holds every table.
  if (&Sender != this && FOnReferencedTableManager) FOnReferencedTableManager(*this, Manager);
}

bool TNOXQueryManager::SourcesChanged() {
  bool Changed = false;
  uint32_t Sum = 0;
  uint64_t Rollbacks = 0;
  for (TNOXVirtualTableManager* Manager : FReferencedTableManagers) {
    {
      // A check that raises gives its read lock up too.
      TNOXReadLockRelease Release(*Manager);
      if (Manager->CheckForChanges(true)) Changed = true;
    }
    Sum += static_cast<uint32_t>(Manager->GetUpdateCounter());
    Rollbacks += Manager->GetRollbackCount();
  }
  // An equal counter sum after a throw-away may be a later commit's with other rows.
  if (static_cast<int32_t>(Sum) != FUpdateCounter || Rollbacks != FRollbackCountSum) {
    FUpdateCounter = static_cast<int32_t>(Sum);
    FRollbackCountSum = Rollbacks;
    Changed = true;
  }
  return Changed;
}

void TNOXQueryManager::RecalcUpdateCounter() {
  FUpdateCounter = static_cast<int32_t>(ReferencedUpdateCounterSum(*this));
  FRollbackCountSum = ReferencedRollbackCountSum(*this);
}

void TNOXQueryManager::AttachResultTableManager() {
  if (auto* Manager = dynamic_cast<TNOXQueryResultTableManager*>(FResultTableManager)) Manager->SetQueryManager(this);
}

// ---- TNOXViewQueryManager -----------------------------------------------------------------------

TNOXViewQueryManager::TNOXViewQueryManager(TNOXViewManager& OwnerViewManager)
    : TNOXQueryManager(static_cast<TNOXLocalExprEvaluator&>(OwnerViewManager.Evaluator()),
                       OwnerViewManager.View().Definition().Tokens()),
      FViewManager(OwnerViewManager) {}

void TNOXViewQueryManager::CreateResultTableIndexes(TNOXBaseTable& ResultTable) {
  FViewManager.View().CreateResultTableIndexes(&ResultTable);
}

TNOXLocalCursor* TNOXViewQueryManager::CreateResultCursor(StringView Name, bool ReadOnly, bool Indexed) {
  if (FResultTableManager == nullptr) return nullptr;
  if (FLiveResult) {
    std::unique_ptr<TNOXLocalCursor> Cursor(TNOXQueryManager::CreateResultCursor(Name, ReadOnly, Indexed));
    // The cursor closes the view's manager when it resets: the use it takes over is the caller's.
    Cursor->AddViewManager(&FViewManager);
    return Cursor.release();
  }
  const bool IndexedCursor = Indexed || FRangedResult;
  std::unique_ptr<TNOXLocalCursor> Cursor = NewCursor(&FViewManager, FViewManager.View().GetName(), true, IndexedCursor);
  if (IndexedCursor) Cursor->SetActiveIndex(FResultIndex);
  Cursor->MapDefaultTableColumns();
  // The cursor reads through the view's manager, whose use is the caller's: the use of the result
  // table taken for a cursor goes back.
  FResultTableManager->Close(false, true, true);
  AdoptResultCursor(*Cursor);
  return Cursor.release();
}

std::unique_ptr<TNOXCursor> TNOXViewQueryManager::OpenViewCursor(StringView CursorName, bool OpenReadOnly,
                                                                 bool OpenExclusive, bool Indexed) {
  SetWantLiveResult(true);
  (void)OpenExclusive;
  TNOXLocalCursor* Cursor = nullptr;
  bool FoundChanges = false;
  Execute(true, CursorName, OpenReadOnly, Indexed, Cursor, FoundChanges, false);
  std::unique_ptr<TNOXCursor> Result(Cursor);
  if (Cursor != nullptr) Cursor->PushFilterLayer();
  return Result;
}

// ---- TNOXQueryResultTableManager ----------------------------------------------------------------

int32_t TNOXQueryResultTableManager::GetUpdateCounter() {
  const int32_t Own = TNOXTableManager::GetUpdateCounter();
  if (FQueryManager == nullptr || FQueryManager->CreatingResult()) return Own;
  // The table's own counter stays in the sum: a rebuild that no source change caused (a correlated
  // or parameterised query) is a change for the cursor too.
  return static_cast<int32_t>(static_cast<uint32_t>(Own) + ReferencedUpdateCounterSum(*FQueryManager));
}

uint64_t TNOXQueryResultTableManager::GetRollbackCount() {
  uint64_t Count = TNOXTableManager::GetRollbackCount();
  if (FQueryManager == nullptr || FQueryManager->CreatingResult()) return Count;
  for (TNOXVirtualTableManager* Manager : FQueryManager->ReferencedTableManagers())
    Count += Manager->GetRollbackCount();
  return Count;
}

void TNOXQueryResultTableManager::SetQueryManager(TNOXQueryManager* Value) {
  FQueryManager = Value;
  FViewQuery = dynamic_cast<TNOXViewQueryManager*>(Value) != nullptr;
}

bool TNOXQueryResultTableManager::CheckForChanges(bool ManualRefresh) {
  // The re-run writes the table through cursors of its own, whose checks land here again.
  if (FQueryManager == nullptr || FQueryManager->CreatingResult() || FRerunning || !(ManualRefresh || FViewQuery))
    return TNOXTableManager::CheckForChanges(ManualRefresh);
  FRerunning = true;
  struct TRerunScope {
    bool& Flag;
    ~TRerunScope() { Flag = false; }
  } Scope{FRerunning};
  TNOXLocalCursor* NoCursor = nullptr;
  bool FoundChanges = false;
  FQueryManager->Execute(false, u"", true, false, NoCursor, FoundChanges, false);
  return FoundChanges;
}

// ---- registration --------------------------------------------------------------------------------

namespace {

// CREATE TABLE ... AS: a query manager takes the new table as its named result table and writes
// the query's rows into it (IncludeRows), with the values its dynamic parameters hold.
void FillNamedResultTable(TNOXLocalExprEvaluator& Evaluator, TNOXExprToken& Query, TNOXBaseTable& Table,
                          bool IncludeRows) {
  TNOXQueryManager Manager(Evaluator, &Query);
  Manager.SetNamedResultTable(&Table, IncludeRows);
  Manager.Prepare();
  Manager.TNOXExecutionManager::Execute();
  TNOXLocalCursor* NoCursor = nullptr;
  bool FoundChanges = false;
  Manager.Execute(false, u"", true, false, NoCursor, FoundChanges, false);
}

}  // namespace

void RegisterQueryResultFactories() {
  SetResultTableManagerFactory([](TNOXStorageDatabaseManager* Owner, TNOXBaseTable* Table) {
    return std::unique_ptr<TNOXTableManager>(new TNOXQueryResultTableManager(Owner, Table));
  });
  SetViewQueryFactory([](TNOXViewManager& Owner, bool WantLiveResult, bool WantConstrained) {
    auto Query = std::make_unique<TNOXViewQueryManager>(Owner);
    Query->SetWantLiveResult(WantLiveResult);
    Query->SetWantConstrained(WantConstrained);
    return std::unique_ptr<TNOXViewQuery>(std::move(Query));
  });
  SetNamedResultFiller(FillNamedResultTable);
  RegisterQueryValueFactory();
}

}  // namespace nox
