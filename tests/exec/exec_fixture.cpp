/*
 * Gives each test a database "d" with a People table, and the helpers to fill, read and check it.
 * SetUp creates and opens the database through the admin session, and TearDown closes it if it is
 * still open. The row helpers work on a cursor from OpenTable, which the caller gives back through
 * CloseTable. Other helpers check logged events, open further sessions or use up the evaluator's
 * context stack.
 */
#include "exec_fixture.h"

#include "noxcatalog.h"
#include "noxconfig.h"
#include "noxdatabases.h"
#include "noxdblockmgr.h"
#include "noxindexedcursor.h"
#include "noxschemas.h"
#include "noxstring.h"
#include "noxtype.h"
#include "noxvalue.h"
#include "table_builder.h"

namespace nox::test {

// Ids run from 1 to Count and Grp alternates: with 4 rows, Ids 1 and 3 get group 1, Ids 2 and 4
// group 0.
void TNOXExecTest::InsertPeople(int32_t Count) {
  TNOXCursor& People = OpenTable(*Database);
  for (int32_t Id = 1; Id <= Count; ++Id) InsertPerson(People, Id, u"p", Id % 2);
  CloseTable(*Database, People);
}

// The handler holds a reference to Messages, so the vector must outlive the session's use of it.
void TNOXExecTest::CollectStatusMessages(TNOXLocalSessionManager& Session, std::vector<String>& Messages) {
  Session.SetWantStatusMessages(true);
  Session.OnStatusMessage = [&Messages](StringView Msg) { Messages.emplace_back(Msg); };
}

void TNOXExecTest::ExpectLastLoggedFailure(TNOXLocalSessionManager& Session, int32_t FunctionCode, int32_t Code,
                                           const String& Message) {
  const std::vector<TLoggedEvent> Events = LoggedEvents(Session);
  // ASSERT leaves the function here, as back() on an empty vector is undefined.
  ASSERT_FALSE(Events.empty());
  EXPECT_EQ(Events.back().FunctionCode, FunctionCode);
  EXPECT_EQ(Events.back().ErrorCode, Code);
  EXPECT_EQ(Events.back().Description, Message);
}

int32_t TNOXExecTest::HandleCount(TNOXHandleObjects& Objects) {
  // NextObject moves Handle and Object on from a start of 0 until it returns false.
  int32_t Handle = 0, Count = 0;
  TNOXHandleObject* Object = nullptr;
  while (Objects.NextObject(Handle, Object)) ++Count;
  return Count;
}

void TNOXExecTest::ExpectTwoFreeFailuresLogged(TNOXLocalSessionManager& Session, size_t EventsBefore,
                                               int32_t FunctionCode) {
  const std::vector<TLoggedEvent> Events = LoggedEvents(Session);
  // Exactly two events may have been added. The ASSERT also keeps the two index accesses in range.
  ASSERT_EQ(Events.size(), EventsBefore + 2);
  EXPECT_EQ(Events[EventsBefore].FunctionCode, FunctionCode);
  EXPECT_EQ(Events[EventsBefore + 1].FunctionCode, FunctionCode);
}

// Pushes empty contexts until the depth reaches MaxContextDepth, keeping what each push returned
// for Release.
TExhaustedContexts::TExhaustedContexts(TNOXStorageEvaluator& Evaluator) : FEvaluator(Evaluator) {
  const TNOXEvaluatorContext Context;
  while (FEvaluator.ContextDepth() < TNOXStorageEvaluator::MaxContextDepth) FSaved.push_back(FEvaluator.PushContext(Context));
}

void TExhaustedContexts::Release() noexcept {
  // Pops in reverse order of the pushes, so each one restores the state it saved. A second call
  // finds FSaved empty and does nothing.
  while (!FSaved.empty()) {
    FEvaluator.PopContext(FSaved.back());
    FSaved.pop_back();
  }
}

void TNOXExecTest::SetUp() {
  TLocalSessionTest::SetUp();
  Database = &CreateDatabase(u"d");
  AddPeopleTable(*Database);
}

void TNOXExecTest::TearDown() {
  // Database is null if SetUp failed early, and a test may have closed it itself.
  if (Database != nullptr && Database->Opened()) Database->Close(true);
}

TNOXLocalDatabaseManager& TNOXExecTest::CreateDatabase(StringView Name) {
  TNOXDatabaseContainer* Entry = AdminSession->BeginCreateDatabase(String(Name));
  Entry->SetPath(Name);
  AdminSession->EndCreateDatabase(Entry);
  return OpenDatabase(*AdminSession, Name);
}

TNOXLocalDatabaseManager& TNOXExecTest::OpenDatabase(TNOXLocalSessionManager& Session, StringView Name) {
  return static_cast<TNOXLocalDatabaseManager&>(*Session.OpenDatabase(String(Name), ltShared));
}

void TNOXExecTest::AddPeopleTable(TNOXLocalDatabaseManager& Manager, StringView Name) {
  AddCatalogTable(Manager, Name, [&](TTableBuilder& Builder) {
    // The column pointers are kept because the primary key and the index are built from them.
    TNOXColumn* Id = Builder.Column(u"Id", dtInteger);
    Builder.Column(u"Name", dtChar, [](TNOXColumn& Column) { Column.SetLength(20); });
    TNOXColumn* Grp = Builder.Column(u"Grp", dtInteger);
    AddPrimaryKey(Builder, Name, {Id});
    Builder.Index(u"ByGrp", itPlain, {Grp});
  });
}

std::unique_ptr<TNOXLocalSessionManager> TNOXExecTest::OtherAdminSession(const String& Name) {
  auto Session = OpenedSession(Name);
  Session->Login(AdminName, Engine.Settings().AdministratorPassword());
  return Session;
}

TNOXCursor& TNOXExecTest::OpenTable(TNOXLocalDatabaseManager& Manager, StringView Name) {
  return *Manager.OpenTable(u"", String(Name), false, false);
}

void TNOXExecTest::CloseTable(TNOXLocalDatabaseManager& Manager, TNOXCursor& Cursor) {
  // The cursor leaves the manager's list before it is deleted, so the list never holds a dangling
  // pointer.
  Manager.Cursors().RemoveObject(&Cursor, true);
  delete &Cursor;
}

TNOXValue& TNOXExecTest::Value(TNOXCursorRow& Row, StringView Column) {
  // The column has to exist, as the lookup result is used unchecked.
  return Row.Values()[Row.Cursor()->Columns().FindByName(Column, true)->Position()];
}

void TNOXExecTest::InsertPerson(TNOXCursor& Cursor, int32_t Id, StringView Name, int32_t Grp) {
  std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
  Cursor.InitializeRow(*Row);
  Value(*Row, u"Id").SetAsInteger(Id);
  Value(*Row, u"Name").SetAsString(Name);
  Value(*Row, u"Grp").SetAsInteger(Grp);
  ASSERT_TRUE(Cursor.Insert(*Row));
}

void TNOXExecTest::InsertPersonInOtherSession(StringView Table, int32_t Id, StringView Name, int32_t Grp) {
  std::unique_ptr<TNOXLocalSessionManager> Second = OtherAdminSession();
  TNOXLocalDatabaseManager& SecondDatabase = OpenDatabase(*Second, u"d");
  TNOXCursor& Other = OpenTable(SecondDatabase, Table);
  InsertPerson(Other, Id, Name, Grp);
  // The table is closed before its database, while the manager that lists the cursor is still
  // open.
  CloseTable(SecondDatabase, Other);
  SecondDatabase.Close(true);
}

// Returns 0 without a current row, and the negated Id when the row's status is not 0: Id 3 then
// reads as -3.
int32_t TNOXExecTest::CurrentId(TNOXCursor& Cursor) {
  std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
  Cursor.GetCurrentRow(*Row, false);
  if (Row->Number() == 0) return 0;
  const int32_t Id = Value(*Row, u"Id").AsInteger();
  return Row->Status() == 0 ? Id : -Id;
}

std::vector<int32_t> TNOXExecTest::Ids(TNOXCursor& Cursor) {
  std::vector<int32_t> Result;
  Cursor.First();
  while (Cursor.GetRowNumber() > 0) {
    Result.push_back(CurrentId(Cursor));
    const int32_t Before = Cursor.GetRowNumber();
    Cursor.Next();
    // EoF alone does not end the loop. It stops only when Next also left the row number unchanged,
    // so a last row reached with EoF set is still collected.
    if (Cursor.GetEoF() && Cursor.GetRowNumber() == Before) break;
  }
  return Result;
}

void TNOXExecTest::GoToId(TNOXCursor& Cursor, int32_t Id) {
  Cursor.First();
  while (Cursor.GetRowNumber() > 0 && CurrentId(Cursor) != Id) {
    const int32_t Before = Cursor.GetRowNumber();
    Cursor.Next();
    if (Cursor.GetEoF() && Cursor.GetRowNumber() == Before) break;
  }
  // Fails if the Id was not found. A row with a nonzero status reads as negative and does not
  // match its positive Id.
  ASSERT_EQ(CurrentId(Cursor), Id);
}

}  // namespace nox::test
