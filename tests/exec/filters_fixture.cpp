// The filter tests' database, table and cursor helpers.
#include "filters_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include "noxcatalog.h"
#include "noxdblockmgr.h"
#include "noxconstraints.h"
#include "noxdatabases.h"
#include "noxerror.h"
#include "noxindexedcursor.h"
#include "noxindexes.h"
#include "noxschemas.h"
#include "table_builder.h"

namespace nox::test {

namespace {

// Adds table "t" to Manager's catalog: Id Integer primary key, Grp Integer with a plain index.
void AddFilterTable(TNOXLocalDatabaseManager& Manager) {
  AddCatalogTable(Manager, u"t", [&](TTableBuilder& Builder) {
    TNOXColumn* Id = Builder.Column(u"Id", dtInteger);
    TNOXColumn* Grp = Builder.Column(u"Grp", dtInteger);
    AddPrimaryKey(Builder, u"t", {Id});
    Builder.Index(u"ByGrp", itPlain, {Grp});
  });
}

// The result of the lookup is used unchecked, so Name must be a column of the cursor.
int32_t ColumnPositionOf(TNOXCursor& Cursor, StringView Name) {
  return static_cast<TNOXColumn*>(Cursor.Columns().FindByName(Name, true))->Position();
}

}  // namespace

// The base SetUp comes first because AdminSession is used right after it. The database is opened
// shared, as OpenOtherSession opens it again from further sessions.
void TFilterTableTest::SetUp() {
  TLocalSessionTest::SetUp();
  TNOXDatabaseContainer* Entry = AdminSession->BeginCreateDatabase(u"d");
  Entry->SetPath(u"d");
  AdminSession->EndCreateDatabase(Entry);
  FDatabase = static_cast<TNOXLocalDatabaseManager*>(AdminSession->OpenDatabase(u"d", ltShared));
  AddFilterTable(*FDatabase);
}

// The caller owns the session through Session and must keep it alive while using the returned
// database. A session already held there is replaced.
TNOXLocalDatabaseManager& TFilterTableTest::OpenOtherSession(std::unique_ptr<TNOXLocalSessionManager>& Session) {
  Session = OpenedSession(u"Other");
  Session->Login(AdminName, Engine.Settings().AdministratorPassword());
  return *static_cast<TNOXLocalDatabaseManager*>(Session->OpenDatabase(u"d", ltShared));
}

// The child shares no memory with the caller after the fork, so the outcome comes back only as its
// exit status, and anything Change writes to captured variables is lost.
bool TFilterTableTest::ChangedInAnotherProcess(const std::function<bool(TNOXLocalCursor&)>& Change) {
  const pid_t Child = fork();
  if (Child == -1) return false;
  if (Child == 0) {
    // Stays 1 unless Change answers true and the flush returns, so a refused change and an
    // exception both reach the parent as failure.
    int Status = 1;
    // An exception must not leave this block, or the child would unwind into its copy of the
    // running test and carry on with it.
    try {
      std::unique_ptr<TNOXLocalSessionManager> Session;
      TNOXLocalCursor& Other = OpenFilterCursor(OpenOtherSession(Session));
      if (Change(Other)) {
        Other.Flush();
        Status = 0;
      }
    } catch (...) {
    }
    // Ends the child without running the exit handlers or flushing the stdio buffers it inherited
    // from the parent. The child's own session has already been destroyed at the end of the try
    // block.
    _exit(Status);
  }
  int Status = 0;
  // A child killed by a signal has no exit status, so WIFEXITED is tested before WEXITSTATUS is
  // read.
  return waitpid(Child, &Status, 0) == Child && WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

TNOXLocalCursor& TFilterTableTest::OpenFilterCursor(TNOXLocalDatabaseManager& Database) {
  return static_cast<TNOXLocalCursor&>(*Database.OpenTable(u"", u"t", false, false));
}

int32_t TFilterTableTest::ColumnPosition(TNOXCursor& Cursor, StringView Name) { return ColumnPositionOf(Cursor, Name); }

bool TFilterTableTest::InsertFilterRow(TNOXLocalCursor& Cursor, int32_t Id, int32_t Grp) {
  TNOXCursorRow Row(&Cursor, false);
  Cursor.InitializeRow(Row);
  Row.Values()[ColumnPosition(Cursor, u"Id")].SetAsInteger(Id);
  Row.Values()[ColumnPosition(Cursor, u"Grp")].SetAsInteger(Grp);
  return Cursor.Insert(Row);
}

void TFilterTableTest::InsertFilterRows(TNOXLocalCursor& Cursor, int32_t From, int32_t To,
                                        const std::function<int32_t(int32_t)>& GroupOf) {
  // Both ends are included, and nothing is inserted when From is greater than To.
  for (int32_t Id = From; Id <= To; ++Id) InsertFilterRow(Cursor, Id, GroupOf(Id));
}

std::vector<int32_t> TFilterTableTest::VisibleIds(TNOXLocalCursor& Cursor, bool Backwards) {
  std::vector<int32_t> Ids;
  const int32_t IdPosition = ColumnPosition(Cursor, u"Id");
  TNOXCursorRow Row(&Cursor, false);
  Backwards ? Cursor.Last() : Cursor.First();
  // Row number 0 means the cursor shows no row. The end shows itself as a move that leaves the row
  // number unchanged: after rows 1, 2, 3 another Next() still gives 3, and the loop breaks before
  // reading that row twice.
  for (int32_t Current = Cursor.GetRowNumber(); Current != 0;) {
    Cursor.GetCurrentRow(Row, false);
    if (Row.Status() == 0) Ids.push_back(Row.Values()[IdPosition].AsInteger());
    Backwards ? Cursor.Prior() : Cursor.Next();
    const int32_t Moved = Cursor.GetRowNumber();
    if (Moved == Current) break;
    Current = Moved;
  }
  return Ids;
}

namespace {

// Walks Cursor to the non-deleted row with Id and runs Change on it (read with a lock); False when
// the cursor does not show such a row.
template <class F>
bool ChangeFilterRow(TNOXLocalCursor& Cursor, int32_t Id, F&& Change) {
  const int32_t IdPosition = ColumnPositionOf(Cursor, u"Id");
  TNOXCursorRow Row(&Cursor, false);
  Cursor.First();
  for (int32_t Current = Cursor.GetRowNumber(); Current != 0;) {
    Cursor.GetCurrentRow(Row, false);
    if (Row.Status() == 0 && Row.Values()[IdPosition].AsInteger() == Id) {
      // The search reads without locks, and only the matching row is read again with one, so
      // Change works on the values of that second read.
      Cursor.GetCurrentRow(Row, true);
      // The walk ends here, so it does not matter where Change leaves the cursor.
      return Change(Row);
    }
    Cursor.Next();
    const int32_t Moved = Cursor.GetRowNumber();
    if (Moved == Current) break;
    Current = Moved;
  }
  return false;
}

}  // namespace

// False can also come from the cursor's Delete itself, not only from a row that is not visible.
bool TFilterTableTest::DeleteFilterRow(TNOXLocalCursor& Cursor, int32_t Id) {
  return ChangeFilterRow(Cursor, Id, [&](TNOXCursorRow& Row) { return Cursor.Delete(Row); });
}

bool TFilterTableTest::UpdateFilterRow(TNOXLocalCursor& Cursor, int32_t Id, int32_t Grp) {
  return ChangeFilterRow(Cursor, Id, [&](TNOXCursorRow& Row) {
    // Only Grp is overwritten; Id keeps the value read under the lock.
    Row.Values()[ColumnPosition(Cursor, u"Grp")].SetAsInteger(Grp);
    return Cursor.Update(Row);
  });
}

}  // namespace nox::test
