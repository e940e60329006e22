// Databases on disk for the transaction and database-open tests: CREATE DATABASE through the
// Administrator session, tables with an integer key added to a database's catalog file, rows
// inserted through a table manager and counted as another session sees them, and child processes
// that are killed while they hold locks or write.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "local_fixture.h"
#include "noxcatalog.h"
#include "noxdatabases.h"
#include "noxdblockmgr.h"
#include "noxlocaldbmgr.h"
#include "noxrowsetfile.h"
#include "noxschemas.h"
#include "noxtablemgr.h"
#include "table_builder.h"

namespace nox::test {

// A child process that runs Work (answering whether it did its part) and then waits, holding
// what it took, until the destructor kills it: a writer or lock holder that dies.
class TKilledChild {
public:
  explicit TKilledChild(const std::function<bool()>& Work) {
    int Pipe[2];
    if (pipe(Pipe) != 0) return;
    FChild = fork();
    if (FChild == 0) {
      close(Pipe[0]);
      char Report = 'n';
      try {
        if (Work()) Report = 'y';
      } catch (...) {
      }
      if (write(Pipe[1], &Report, 1) != 1) _exit(4);
      for (;;) pause();
    }
    close(Pipe[1]);
    if (FChild > 0 && read(Pipe[0], &FReport, 1) != 1) FReport = 'x';
    close(Pipe[0]);
  }
  ~TKilledChild() { Kill(); }
  TKilledChild(const TKilledChild&) = delete;
  TKilledChild& operator=(const TKilledChild&) = delete;

  // True once the child did its work.
  bool Done() const { return FReport == 'y'; }
  // Kills the child and waits for it.
  void Kill() {
    if (FChild <= 0) return;
    kill(FChild, SIGKILL);
    int Status = 0;
    waitpid(FChild, &Status, 0);
    FChild = -1;
  }

private:
  pid_t FChild = -1;
  char FReport = 'x';
};

class TDiskDatabaseTest : public TLocalSessionTest {
protected:
  // Creates database Name in the folder Path (relative to the configuration folder).
  void CreateDiskDatabase(StringView Name, StringView Path) {
    TNOXDatabaseContainer* Database = AdminSession->BeginCreateDatabase(String(Name));
    Database->SetPath(Path);
    AdminSession->EndCreateDatabase(Database);
  }
  // Session's manager of database Name, opened shared.
  static TNOXLocalDatabaseManager& OpenDiskDatabase(TNOXLocalSessionManager& Session, StringView Name) {
    return static_cast<TNOXLocalDatabaseManager&>(*Session.OpenDatabase(String(Name), ltShared));
  }
  // Another session of the Administrator on the same configuration.
  std::unique_ptr<TNOXLocalSessionManager> OtherAdmin(const String& SessionName = u"Other") {
    auto Session = OpenedSession(SessionName);
    Session->Login(AdminName, Engine.Settings().AdministratorPassword());
    return Session;
  }

  // Adds table Name (an integer key Id) to Manager's catalog file.
  static TNOXBaseTable& AddKeyedTable(TNOXLocalDatabaseManager& Manager, StringView Name) {
    return AddCatalogTable(Manager, Name, [&](TTableBuilder& Builder) {
      TNOXColumn* Id = Builder.Column(u"Id", dtInteger);
      AddPrimaryKey(Builder, Name, {Id});
    });
  }

  // The table manager of TableName, opened for a cursor as the database does.
  static TNOXTableManager& OpenTableManager(TNOXLocalDatabaseManager& Manager, StringView TableName) {
    return static_cast<TNOXTableManager&>(*Manager.OpenSchemaObjectManager(u"", TableName, false));
  }
  // Inserts the row Id into TableName through Manager's table manager.
  static void InsertRow(TNOXLocalDatabaseManager& Manager, StringView TableName, int32_t Id) {
    TNOXTableManager& Table = OpenTableManager(Manager, TableName);
    std::unique_ptr<TNOXRowsetRow> Buffer(Table.CreateNewRow());
    TNOXRowsetRowValues Values(Table.GetRowsetManager(), &Table.GetColumns(), true);
    Values.SetRow(Buffer.get());
    Values.Clear();
    Values.RowValue(1).SetAsInteger(Id);
    int32_t Number = 0, Version = 0, UpdateCounter = 0;
    Table.Insert(Values, Number, Version, UpdateCounter, false);
    Table.Close(false, true, true);
  }
  // The rows of TableName as Manager's session sees them now.
  static int32_t RowCount(TNOXLocalDatabaseManager& Manager, StringView TableName) {
    TNOXTableManager& Table = OpenTableManager(Manager, TableName);
    const int32_t Count = Table.GetRowCount();
    Table.Close(false, true, true);
    return Count;
  }
};

}  // namespace nox::test
