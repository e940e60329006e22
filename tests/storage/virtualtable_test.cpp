// The virtual table manager: the row error texts, the read-only and privilege checks, the INSERT,
// UPDATE and DELETE frames with their BEFORE, AFTER and ERROR triggers, trigger row state and
// cursor creation.
#include "noxvirtualtable.h"

#include <stdexcept>

#include "noxcursor.h"
#include "noxprivileges.h"
#include "noxtriggers.h"
#include "storage_fixtures.h"
#include "table_builder.h"

namespace nox::test {
namespace {

// A table manager over the rows file of a table in memory; every row operation is recorded and
// InsertRow fails as often as asked.
class TFakeTableManager : public TNOXVirtualTableManager {
public:
  // The base class is given the same database and table that the fixture uses, while Owner pairs
  // the in-memory Files with that table to hold its rows.
  TFakeTableManager(TNOXStorageDatabaseManager* Database, TNOXBaseTable* Table)
      : TNOXVirtualTableManager(Database, Table), Owner(Files, *Table) {
    // The order matters: the row size is asked of the columns only after SetupColumns, and the
    // table has it before the rows file is created.
    Table->Columns().SetupColumns();
    Table->SetRowsetRowSize(Table->Columns().RowsetRowSize());
    Owner.Rows().CreateAndOpen();
  }

  // The rows file is the one manager that exists here; index, BLOB and published update managers
  // are null, so the tests exercise row operations without them.
  TNOXRowsetManager* GetRowsetManager() override { return &Owner.Rows(); }
  TNOXIndexManager* GetIndexManager() override { return nullptr; }
  TNOXBlobManager* GetBlobManager() override { return nullptr; }
  TNOXPublishedUpdatesManager* GetPublishedUpdatesManager() override { return nullptr; }
  int32_t GetRowCount() override { return Owner.Rows().RowCount(); }
  int32_t GetPhysicalRowCount() override { return Owner.Rows().RowCount(); }
  int32_t GetRowSize() override { return 0; }
  int32_t GetUpdateCounter() override { return 0; }
  int32_t GetBatchSize() override { return 0; }
  bool GetEncrypted() override { return false; }
  TNOXColumns& GetColumns() override { return VirtualTable()->Columns(); }
  TNOXIndexes& GetIndexes() override { return VirtualTable()->Indexes(); }
  // The call is recorded before a failure can be raised, so failed attempts count in Calls too.
  // With InsertFailures = 1 the first call throws and leaves 0, and the second stores the row: two
  // entries for one retried insert.
  void InsertRow(TNOXRowValues& Values, int32_t& Number, int32_t& Version, int32_t& Counter, bool) override {
    Calls.emplace_back(u"InsertRow");
    if (InsertFailures > 0) {
      --InsertFailures;
      // The two exception types let a test tell engine errors, which ERROR triggers may handle,
      // from foreign ones, which they must not see.
      if (ForeignFailure) throw std::runtime_error("not an engine error");
      throw ENOXException(ErrOther, u"insert failed");
    }
    Version = Owner.Rows().GetLastVersion();
    Navigator.Insert(Version, Values, Number, Counter);
  }
  // Updates and deletes are only recorded and the stored row stays as it was. A test can therefore
  // update or delete the same row several times, and the same new values still differ from it each
  // time.
  void UpdateRow(TNOXRowValues&, int32_t, int32_t, int32_t&) override { Calls.emplace_back(u"UpdateRow"); }
  void DeleteRow(TNOXRowValues&, int32_t, int32_t, int32_t&) override { Calls.emplace_back(u"DeleteRow"); }
  bool CheckForChanges(bool) override { return false; }
  void BeginBatchUpdate() override {}
  void FlushBatchUpdate() override {}
  void EndBatchUpdate() override {}
  void AbortBatchUpdate() override {}
  void Flush() override {}
  // The flags become part of the recorded text, so comparing Calls checks the arguments as well as
  // the order: Skip = false and Force = false give "Refresh --".
  void Refresh(int32_t, int32_t, int32_t, bool Skip, bool Force) override {
    Calls.push_back(u"Refresh " + Flags(Skip, Force));
  }
  // Skip = false, Force = true and Keep = true are recorded as "LockAndRefresh -FK". The result
  // tells the caller whether this call took the lock, and so whether it has to release it.
  bool LockAndRefresh(TNOXRowLockOwner, int32_t, int32_t, int32_t, bool Skip, bool Force, bool Keep) override {
    Calls.push_back(u"LockAndRefresh " + Flags(Skip, Force) + (Keep ? u"K" : u"-"));
    return NewlyLocked;
  }
  void CheckLockVisibility(int32_t, int32_t) override {}
  void Unlock(int32_t) override { Calls.emplace_back(u"Unlock"); }
  void UnlockAll(TNOXRowLockOwner) override {}
  std::unique_ptr<TNOXRowsetRow> CreateNewRow() override { return Owner.Rows().CreateNewRow(); }
  TNOXRowsetRow* GetRow(int32_t Number, int32_t Direction) override {
    return Owner.Rows().GetRow(Number, false, Direction, 0);
  }
  void PutRow(TNOXRowsetRow* Row) override { Owner.Rows().PutRow(Row); }
  bool CreateIndex(int32_t, bool) override { return true; }
  void BeginAlterIndex(int32_t) override {}
  bool EndAlterIndex(int32_t, bool) override { return true; }
  void CancelAlterIndex(int32_t) override {}
  bool DropIndex(int32_t, bool) override { return true; }
  void ReadBlobStream(int32_t, int32_t, TNOXMemoryStream&, bool) override {}
  void WriteBlobStream(int32_t, int32_t&, TNOXMemoryStream&, int32_t, int32_t&) override {}
  void ReadPublishedUpdatesStream(int32_t&, TNOXMemoryStream&, bool) override {}
  void WritePublishedUpdatesStream(TNOXMemoryStream&, int32_t) override {}

  // The declaration order is needed: Owner is constructed from Files, and Navigator takes the
  // address of Owner's rows, so each must come after the member it uses.
  TNOXMemoryFileManager Files{nullptr};
  TTestTable Owner;
  TNOXRowsetNavigator Navigator{&Owner.Rows()};
  std::vector<String> Calls;
  int32_t InsertFailures = 0;
  bool ForeignFailure = false;
  // Set to false, it imitates a row whose lock was held before the operation began.
  bool NewlyLocked = true;

private:
  static String Flags(bool Skip, bool Force) { return String(Skip ? u"S" : u"-") + (Force ? u"F" : u"-"); }
};

// Fixture of one table T with a fake manager, a reusable set of new values and a hook on trigger
// execution. Tests add triggers, call Insert, Update or Delete, and then compare what ran (Ran,
// Users) with what reached the row operations (Calls).
struct VirtualTableTest : StorageManagerTest {
  VirtualTableTest() {
    TTableBuilder Builder(Database.Schema().Tables(), u"T");
    Table = &Builder.Table();
    Table->SetInternalName(u"T");
    A = Builder.Column(u"A", dtInteger);
    B = Builder.Column(u"B", dtInteger);
    C = Builder.Column(u"C", dtInteger, [](TNOXColumn& Column) {
      Column.SetComputed(true);
      Column.SetComputeExpression(u"\"A\" + \"B\"");
    });
    D = Builder.Column(u"D", dtInteger);
    // All columns have to be in place by now, because the manager's constructor computes the row
    // size from them.
    Manager = std::make_unique<TFakeTableManager>(&Database, Table);
    NewRow = Manager->CreateNewRow();
    NewValues = std::make_unique<TNOXRowsetRowValues>(&Manager->Owner.Rows(), &Table->Columns(), false);
    // NewValues works on the buffer owned by NewRow, so values assigned through it land there
    // until a row operation takes them.
    NewValues->SetRow(NewRow.get());
    // Trigger bodies are empty in these tests; their effect comes from this hook. Name and user
    // are recorded before OnBody is called, so a trigger that aborts or throws still shows up in
    // Ran.
    Session.SessionEvaluator.OnExecuteRoutine = [this](TNOXExprToken& Body, TNOXEvaluatorContext& Context) {
      Ran.push_back(RunningTrigger(Body));
      Users.push_back(Session.CurrentUser);
      if (OnBody) OnBody(Body, Context);
    };
  }

  // A trigger of the table; Setup fills it before it enters the list.
  template <class F = void (*)(TNOXTrigger&)>
  TNOXTrigger& AddTrigger(StringView Name, int32_t ActionTime, int32_t ActionType, F&& Setup = [](TNOXTrigger&) {}) {
    // The unique_ptr owns the trigger while it is being filled, so an exception from Setup frees
    // it. Ownership is given up only after Add has returned.
    auto Trigger = std::unique_ptr<TNOXTrigger>(static_cast<TNOXTrigger*>(Table->Triggers().GetNewObject()));
    Trigger->SetName(Name);
    Trigger->SetActionTime(ActionTime);
    Trigger->SetActionType(ActionType);
    Trigger->Definition().SetExpression(u"TRIGGER \"" + String(Name) + u"\"\r\nBEGIN\r\nEND");
    // Setup comes after the default name, time, type and definition and may replace them, as the
    // test with a body that does not compile does.
    Setup(*Trigger);
    Table->Triggers().Add(Trigger.get());
    return *Trigger.release();
  }
  // The name of the trigger whose body is Body.
  String RunningTrigger(const TNOXExprToken& Body) {
    // The match is by address of the token tree, not by text, so it finds the trigger whose own
    // definition is being executed.
    for (int32_t i = 0; i < Table->Triggers().Count(); ++i)
      if (Table->Triggers().GetTrigger(i)->Definition().Tokens() == &Body) return Table->Triggers().GetTrigger(i)->GetName();
    // An unknown body gives a visible "?" in Ran, which makes the comparison fail instead of
    // passing unnoticed.
    return u"?";
  }
  // Stores a row with A..D = 1..4 (C computed) and answers its number.
  int32_t StoreRow() {
    NewValues->Clear();
    NewValues->RowValue(1).SetAsInteger(1);
    NewValues->RowValue(2).SetAsInteger(2);
    NewValues->RowValue(4).SetAsInteger(4);
    int32_t Number = 0, Version = 0, Counter = 0;
    // InsertRow is called directly rather than through Insert, so storing the row runs no triggers
    // and makes no read-only or privilege checks.
    Manager->InsertRow(*NewValues, Number, Version, Counter, false);
    // The preparation must leave no trace: Calls is emptied so that a test sees only its own
    // operations, and the Reset below makes an Update that follows at once find nothing modified.
    Manager->Calls.clear();
    NewValues->Reset();
    return Number;
  }
  // Answers whether a row was inserted: false when a BEFORE trigger aborts or an ERROR trigger
  // swallows the failure. Errors that are not handled pass through as exceptions.
  bool Insert() {
    int32_t Number = 0, Version = 0, Counter = 0;
    return Manager->Insert(*NewValues, Number, Version, Counter, false);
  }
  bool Update(int32_t Number) {
    int32_t Counter = 0;
    // The fixture's own address serves as the owner of the row lock, here and in Delete.
    return Manager->Update(this, *NewValues, Number, 1, Counter, true);
  }
  bool Delete(int32_t Number) {
    int32_t Counter = 0;
    return Manager->Delete(this, *NewValues, Number, 1, Counter);
  }

  TNOXBaseTable* Table = nullptr;
  TNOXColumn *A = nullptr, *B = nullptr, *C = nullptr, *D = nullptr;
  // Members are destroyed in reverse order, so NewValues and NewRow go before the manager whose
  // rows they refer to. Keep them declared after it.
  std::unique_ptr<TFakeTableManager> Manager;
  std::unique_ptr<TNOXRowsetRow> NewRow;
  std::unique_ptr<TNOXRowsetRowValues> NewValues;
  // Empty by default, in which case a trigger is recorded and does nothing else.
  std::function<void(TNOXExprToken& Body, TNOXEvaluatorContext& Context)> OnBody;
  std::vector<String> Ran;
  std::vector<TNOXUser*> Users;
};

TEST_F(VirtualTableTest, RowErrorsNameTheTable) {
  const struct {
    void (TNOXVirtualTableManager::*Raise)();
    int32_t Code;
    const char* Text;
  } Cases[] = {
      {&TNOXVirtualTableManager::RowLockError, 1005, "Cannot lock the row in the table T"},
      {&TNOXVirtualTableManager::RowUnlockError, 1006, "Cannot unlock the row in the table T"},
      {&TNOXVirtualTableManager::RowDeletedError, 1007, "The row has been deleted since last cached for the table T"},
      {&TNOXVirtualTableManager::RowModifiedError, 1008, "The row has been modified since last cached for the table T"},
      {&TNOXVirtualTableManager::RowNotVisibleError, 1010, "The row is no longer visible in the table T"},
  };
  // Each error method is called through a member pointer on the one manager, so the table name in
  // every text must come from its table T.
  for (const auto& Case : Cases) {
    String Message;
    EXPECT_EQ(ErrorCodeOf([&] { (Manager.get()->*Case.Raise)(); }, &Message), Case.Code);
    EXPECT_EQ(ToUtf8(Message), Case.Text);
  }
}

TEST_F(VirtualTableTest, ReadOnlyUserTablesRefuseRowOperationsAndSystemTablesDoNot) {
  Table->SetReadOnly(true);
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Insert(); }, &Message), ErrReadOnly);
  EXPECT_EQ(ToUtf8(Message), "The table T is read-only and this operation cannot be performed (INSERT)");
  // No row has been stored, so there is no row 1 to find. Getting the read-only error shows that
  // the check comes before the row is looked for.
  EXPECT_EQ(ErrorCodeOf([&] { Update(1); }, &Message), ErrReadOnly);
  EXPECT_EQ(ErrorCodeOf([&] { Delete(1); }, &Message), ErrReadOnly);
  EXPECT_EQ(ToUtf8(Message), "The table T is read-only and this operation cannot be performed (DELETE)");
  EXPECT_TRUE(Manager->Calls.empty());

  // The read-only flag stays set; being a system object is what lets the insert through.
  Table->SetSystemObject(true);
  EXPECT_TRUE(Insert());
  EXPECT_EQ(Manager->Calls, (std::vector<String>{u"InsertRow"}));
}

TEST_F(VirtualTableTest, EachOperationChecksItsPrivilegeBeforeTouchingTheRow) {
  const struct {
    int32_t Privilege;
    std::function<void()> Run;
    const char* Text;
  } Cases[] = {{prInsert, [&] { Insert(); }, "INSERT"},
               {prUpdate, [&] { Update(1); }, "UPDATE"},
               {prDelete, [&] { Delete(1); }, "DELETE"}};
  for (const auto& Case : Cases) {
    // The assignment replaces the previous round's set, so exactly one privilege is denied at a
    // time.
    Session.DeniedPrivileges = {Case.Privilege};
    // With a value assigned, Update cannot end early as an update without changes, and has to
    // reach the privilege check.
    NewValues->RowValue(1).SetAsInteger(5);
    String Message;
    EXPECT_EQ(ErrorCodeOf(Case.Run, &Message), ErrNoPrivilege);
    EXPECT_EQ(ToUtf8(Message), std::string("The current user does not have the proper privileges to perform this "
                                           "operation (") + Case.Text + ")");
    EXPECT_TRUE(Manager->Calls.empty());
  }
}

TEST_F(VirtualTableTest, UpdateLocksByProtocolAndDoesNothingWithoutChanges) {
  const int32_t Row = StoreRow();
  AddTrigger(u"bu", tatBefore, tetUpdate);
  EXPECT_FALSE(Update(Row));  // nothing modified: no lock, no trigger, no write
  EXPECT_TRUE(Manager->Calls.empty());
  EXPECT_TRUE(Ran.empty());

  // The stored row has 1 in this column, so 10 counts as a change and the update goes ahead.
  NewValues->RowValue(1).SetAsInteger(10);
  EXPECT_TRUE(Update(Row));  // pessimistic: the editor holds the lock
  EXPECT_EQ(Manager->Calls, (std::vector<String>{u"Refresh --", u"UpdateRow"}));

  Manager->Calls.clear();
  Session.SetRowLockProtocol(rpOptimistic);
  // NewValues still holds the 10 and the fake has not written it to the row, so this is a real
  // change again.
  EXPECT_TRUE(Update(Row));
  EXPECT_EQ(Manager->Calls, (std::vector<String>{u"LockAndRefresh --K", u"UpdateRow", u"Unlock"}));

  Manager->Calls.clear();
  Manager->NewlyLocked = false;  // already held by this owner: not unlocked here
  EXPECT_TRUE(Update(Row));
  EXPECT_EQ(Manager->Calls, (std::vector<String>{u"LockAndRefresh --K", u"UpdateRow"}));
}

TEST_F(VirtualTableTest, DeleteLocksUnderBothProtocolsAndUnlocksAlsoOnFailure) {
  const int32_t Row = StoreRow();
  EXPECT_TRUE(Delete(Row));
  // Unlike an update, the delete asks for a forced refresh (F), and it takes the lock itself even
  // under the pessimistic protocol.
  EXPECT_EQ(Manager->Calls, (std::vector<String>{u"LockAndRefresh -FK", u"DeleteRow", u"Unlock"}));

  Manager->Calls.clear();
  TNOXUser* Caller = Session.CurrentUser;
  // An AFTER trigger is used so that the failure comes once DeleteRow has been recorded, with the
  // lock still held.
  AddTrigger(u"ad", tatAfter, tetDelete);
  OnBody = [](TNOXExprToken&, TNOXEvaluatorContext&) { throw ENOXException(ErrOther, u"trigger failed"); };
  EXPECT_EQ(ErrorCodeOf([&] { Delete(Row); }), ErrOther);
  // The Unlock entry after the failure is the point: without it the row would stay locked once the
  // exception had left Delete.
  EXPECT_EQ(Manager->Calls, (std::vector<String>{u"LockAndRefresh -FK", u"DeleteRow", u"Unlock"}));
  EXPECT_EQ(Manager->TriggerState(), nullptr);  // the state pushed for the row is gone again
  EXPECT_EQ(Session.CurrentUser, Caller);
  EXPECT_EQ(Session.SessionEvaluator.Context(), nullptr);
  ASSERT_EQ(Session.Events.size(), 1u);  // logged as "Execute Trigger"
  EXPECT_EQ(Session.Events[0].FunctionCode, 153);
  EXPECT_EQ(Session.Events[0].ErrorCode, ErrOther);
}

TEST_F(VirtualTableTest, ATriggerWhoseBodyDoesNotCompileIsLoggedAndLeavesNothingBehind) {
  AddTrigger(u"bad", tatBefore, tetInsert, [](TNOXTrigger& T) { T.Definition().SetExpression(u"TRIGGER ("); });
  TNOXUser* Caller = Session.CurrentUser;
  // Any error code will do; what matters is that the insert fails and, the trigger being a BEFORE
  // one, that InsertRow is not reached.
  EXPECT_NE(ErrorCodeOf([&] { Insert(); }), 0);
  EXPECT_TRUE(Manager->Calls.empty());
  EXPECT_EQ(Session.CurrentUser, Caller);
  EXPECT_EQ(Session.SessionEvaluator.Context(), nullptr);
  ASSERT_EQ(Session.Events.size(), 1u);  // logged as "Execute Trigger" like any other trigger failure
  EXPECT_EQ(Session.Events[0].FunctionCode, 153);
}

TEST_F(VirtualTableTest, ABeforeTriggerThatAbortsEndsTheInsertWithoutAnError) {
  AddTrigger(u"b1", tatBefore, tetInsert);
  AddTrigger(u"b2", tatBefore, tetInsert);
  AddTrigger(u"ai", tatAfter, tetInsert);
  OnBody = [](TNOXExprToken&, TNOXEvaluatorContext& Context) { Context.FAborted = true; };
  EXPECT_FALSE(Insert());
  EXPECT_EQ(Ran, (std::vector<String>{u"b1"}));  // the list stops at the aborting trigger
  EXPECT_TRUE(Manager->Calls.empty());
  EXPECT_EQ(Manager->GetRowCount(), 0);
}

TEST_F(VirtualTableTest, TriggersRunAsTheSystemUserWithTheirRowsAndOperation) {
  AddTrigger(u"bi", tatBefore, tetInsert);
  TNOXUser* Caller = Session.CurrentUser;
  TNOXTableOperation Operation = toLoadRow;
  // Old starts as a non-null pointer and Operation as a different operation, so the checks below
  // can pass only if the body really set them. The odd pointer is compared and never dereferenced.
  TNOXRowValues *Old = reinterpret_cast<TNOXRowValues*>(1), *New = nullptr;
  OnBody = [&](TNOXExprToken& Body, TNOXEvaluatorContext& Context) {
    Operation = Context.FOperationType;
    // Index 0 is the old row and index 1 the new one; an insert has no old row, so the first is
    // null.
    Old = TStorageEvaluator::RowOf(Body, 0);
    New = TStorageEvaluator::RowOf(Body, 1);
    EXPECT_EQ(Context.FCurrentTable, Table);
  };
  EXPECT_TRUE(Insert());
  EXPECT_EQ(Users, (std::vector<TNOXUser*>{Session.Configuration.GetSystemUser()}));
  // If the caller were the system user already, the check above would prove nothing about the
  // switch.
  EXPECT_NE(Caller, Session.Configuration.GetSystemUser());
  EXPECT_EQ(Session.CurrentUser, Caller);
  EXPECT_EQ(Operation, toInsertRow);
  EXPECT_EQ(Old, nullptr);
  // The trigger is given the caller's own values object, not a copy.
  EXPECT_EQ(New, NewValues.get());
  // The row variables and the context are the caller's again.
  const TNOXExprToken& Body = *Table->Triggers().GetTrigger(0)->Definition().Tokens();
  EXPECT_EQ(TStorageEvaluator::RowOf(Body, 1), nullptr);
  EXPECT_EQ(Session.SessionEvaluator.Context(), nullptr);
}

TEST_F(VirtualTableTest, ErrorTriggersRetrySwallowOrPassTheFailure) {
  AddTrigger(u"bi", tatBefore, tetInsert);
  AddTrigger(u"ei", tatError, tetInsert);
  const ENOXException* Seen = nullptr;
  int32_t Retries = 1;
  OnBody = [&](TNOXExprToken&, TNOXEvaluatorContext& Context) {
    // The same hook serves both triggers. The BEFORE trigger runs with no current exception and
    // leaves here; only the ERROR trigger goes on to decide about the retry.
    if (Context.FCurException == nullptr) return;
    Seen = Context.FCurException;
    EXPECT_EQ(Context.FCurException->ErrorMsg(), u"insert failed");
    // Retries starts at 1, so the first failure gives 1 > 0 and is retried. The second gives 0 > 0
    // and is not, which is why the next part needs no new setting.
    Context.FRetryAfterException = Retries-- > 0;
  };

  // A retry runs the BEFORE triggers and InsertRow again.
  Manager->InsertFailures = 1;
  EXPECT_TRUE(Insert());
  EXPECT_EQ(Ran, (std::vector<String>{u"bi", u"ei", u"bi"}));
  EXPECT_EQ(Manager->Calls.size(), 2u);
  EXPECT_NE(Seen, nullptr);

  // Neither retry nor abort: the failure is swallowed and nothing was inserted.
  Ran.clear();
  Manager->InsertFailures = 1;
  EXPECT_FALSE(Insert());
  EXPECT_EQ(Ran, (std::vector<String>{u"bi", u"ei"}));

  // A failure that is not an engine error never reaches ERROR triggers.
  Ran.clear();
  Manager->InsertFailures = 1;
  Manager->ForeignFailure = true;
  // InsertRow throws std::runtime_error here, and that type must come out unchanged rather than
  // wrapped in an engine error.
  EXPECT_THROW(Insert(), std::runtime_error);
  EXPECT_EQ(Ran, (std::vector<String>{u"bi"}));

  // A disabled ERROR trigger does not run, so the failure passes.
  Ran.clear();
  Manager->ForeignFailure = false;
  Manager->InsertFailures = 1;
  // Index 1 is "ei", the second trigger added.
  Table->Triggers().GetTrigger(1)->SetEnabled(false);
  EXPECT_EQ(ErrorCodeOf([&] { Insert(); }), ErrOther);
}

TEST_F(VirtualTableTest, WhenConditionsDecideWhetherTheBodyRuns) {
  // 1 = 0 is false, so the body is skipped without stopping the list: the insert succeeds and the
  // next trigger still runs.
  AddTrigger(u"never", tatBefore, tetInsert, [](TNOXTrigger& T) { T.ConditionExpr().SetExpression(u"1 = 0"); });
  AddTrigger(u"always", tatBefore, tetInsert, [](TNOXTrigger& T) { T.ConditionExpr().SetExpression(u"2 > 1"); });
  EXPECT_TRUE(Insert());
  EXPECT_EQ(Ran, (std::vector<String>{u"always"}));
}

TEST_F(VirtualTableTest, UpdateTriggersWithAColumnListFireOnlyForAChangedColumn) {
  const int32_t Row = StoreRow();
  // Runs as the Setup of AddTrigger, so the column list is complete before the trigger joins the
  // table.
  const auto OfColumnD = [this](TNOXTrigger& T) {
    auto* Column = static_cast<TNOXTriggerColumn*>(T.TriggerColumns().GetNewObject());
    T.TriggerColumns().Add(Column);
    Column->SetColumn(D);
  };
  AddTrigger(u"bu", tatBefore, tetUpdate, OfColumnD);
  AddTrigger(u"au", tatAfter, tetUpdate, OfColumnD);
  AddTrigger(u"eu", tatError, tetUpdate, OfColumnD);

  // D already holds 4, so it is assigned but not changed. The new value of A, 9 instead of 1, is
  // what makes the update go ahead, and neither trigger may fire for it.
  NewValues->RowValue(4).SetAsInteger(4);  // assigned its old value
  NewValues->RowValue(1).SetAsInteger(9);
  EXPECT_TRUE(Update(Row));
  EXPECT_TRUE(Ran.empty());

  // Drops both earlier assignments, so the following update changes D alone, from 4 to 40.
  NewValues->Reset();
  NewValues->RowValue(4).SetAsInteger(40);
  EXPECT_TRUE(Update(Row));
  EXPECT_EQ(Ran, (std::vector<String>{u"bu", u"au"}));  // ERROR UPDATE OF never passes the column test
}

TEST_F(VirtualTableTest, TheTriggerStateHoldsOnlyTheOldValuesTriggersRead) {
  const int32_t Row = StoreRow();
  TNOXTrigger& ReadsB = AddTrigger(u"b", tatAfter, tetDelete);
  ReadsB.ReferencedOldRowColumns().Add(B);
  // The state is pushed directly, without a running delete, to look at which old values it takes
  // from the row.
  Manager->PushTriggerState(Row);
  TNOXRowValues& Old = Manager->TriggerState()->OldRowValues();
  // The stored A is 1, so a null here means the value was left out because no trigger refers to
  // it, not that the row lacks it.
  EXPECT_TRUE(Old.RowValue(1).Null());
  EXPECT_EQ(Old.RowValue(2).AsInteger(), 2);
  EXPECT_TRUE(Old.RowValue(4).Null());

  // A computed column C = A + B stands for A and B.
  TNOXTrigger& ReadsC = AddTrigger(u"c", tatAfter, tetDelete);
  ReadsC.ReferencedOldRowColumns().Add(C);
  // The columns behind C are listed by hand here; the state follows this list to find what has to
  // be loaded.
  C->ReferencedColumns().Add(A);
  C->ReferencedColumns().Add(B);
  // Pushed on top of the first state, which has not been popped, as when a trigger starts another
  // operation on the same table.
  Manager->PushTriggerState(Row);
  TNOXRowValues& Nested = Manager->TriggerState()->OldRowValues();
  EXPECT_EQ(Nested.RowValue(1).AsInteger(), 1);
  EXPECT_EQ(Nested.RowValue(2).AsInteger(), 2);
  EXPECT_TRUE(Nested.RowValue(4).Null());

  Manager->PopTriggerState();  // the enclosing operation's state is current again
  // The addresses are compared, so this must be the very object pushed first, and Old has stayed
  // valid through the nested push.
  EXPECT_EQ(&Manager->TriggerState()->OldRowValues(), &Old);
  Manager->PopTriggerState();
  EXPECT_EQ(Manager->TriggerState(), nullptr);
}

TEST_F(VirtualTableTest, CursorsComeFromTheRegisteredFactory) {
  String Message;
  // No factory is registered at this point, which has to give an error naming the table instead of
  // a null cursor.
  EXPECT_EQ(ErrorCodeOf([&] { Manager->CreateCursor(u"c", false, false, true); }, &Message), ErrOther);
  EXPECT_EQ(ToUtf8(Message), "No cursor can be opened on the table T: cursors are not available");

  TTableBuilder Builder(*Table);
  // The plain index goes in first so that the primary key is not at position 0; otherwise picking
  // the first index would pass as well.
  Builder.Index(u"plain", 0, {B});
  Builder.Index(u"pk", 1, {A});
  bool ReadOnly = false;
  // Starts at a value that neither call below expects, so a factory that is never called cannot go
  // unnoticed.
  int32_t Active = -2;
  SetTableCursorFactory([&](TNOXVirtualTableManager& Owner, StringView, bool OpenReadOnly, bool, bool,
                            int32_t ActiveIndex) -> std::unique_ptr<TNOXCursor> {
    EXPECT_EQ(&Owner, Manager.get());
    ReadOnly = OpenReadOnly;
    Active = ActiveIndex;
    // The tests look only at the arguments, so no real cursor is needed.
    return nullptr;
  });
  Table->SetReadOnly(true);
  Manager->CreateCursor(u"c", false, false, true);
  EXPECT_TRUE(ReadOnly);
  EXPECT_EQ(Active, Table->Indexes().Count() - 1);  // the primary key, not the first index
  EXPECT_EQ(Table->Indexes().GetIndex(Active)->IndexType(), 1);
  // With the last argument false no index is chosen, and the factory receives -1 for it.
  Manager->CreateCursor(u"c", false, false, false);
  EXPECT_EQ(Active, -1);
  // The factory is registered outside the fixture and captures this test's local variables by
  // reference, so it must be removed before they go out of scope.
  SetTableCursorFactory(nullptr);
}

}  // namespace
}  // namespace nox::test
