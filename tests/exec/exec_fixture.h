// Sessions of the local engine with a database "d" whose tables are built the way DDL fills the
// catalog, and helpers that open cursors on them and read and write their rows by column name.
// The People table: Id Integer (primary key), Name Char(20), Grp Integer (plain index "ByGrp").
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "local_fixture.h"
#include "noxcursor.h"
#include "noxerror.h"
#include "noxlocaldbmgr.h"
#include "noxstorageservices.h"
#include "error_fixtures.h"

namespace nox::test {

class TNOXExecTest : public TLocalSessionTest {
protected:
  void SetUp() override;
  void TearDown() override;

  // Creates database Name and opens it in AdminSession.
  TNOXLocalDatabaseManager& CreateDatabase(StringView Name);
  // Opens database Name in Session.
  static TNOXLocalDatabaseManager& OpenDatabase(TNOXLocalSessionManager& Session, StringView Name);
  // Adds the People table to Manager's catalog file.
  static void AddPeopleTable(TNOXLocalDatabaseManager& Manager, StringView Name = u"People");
  // Another session of the Administrator on the same configuration, opened under Name.
  std::unique_ptr<TNOXLocalSessionManager> OtherAdminSession(const String& Name = u"Other");

  // A cursor from the database's OpenTable (owned by the database).
  static TNOXCursor& OpenTable(TNOXLocalDatabaseManager& Manager, StringView Name = u"People");
  // Frees a cursor that OpenTable gave.
  static void CloseTable(TNOXLocalDatabaseManager& Manager, TNOXCursor& Cursor);

  // The value of the named column in Row.
  static TNOXValue& Value(TNOXCursorRow& Row, StringView Column);
  // Inserts a People row through Cursor.
  static void InsertPerson(TNOXCursor& Cursor, int32_t Id, StringView Name, int32_t Grp);
  // Inserts a People-shaped row into Table of database d in another session, which commits it.
  void InsertPersonInOtherSession(StringView Table, int32_t Id, StringView Name, int32_t Grp);
  // The Ids of the rows the cursor shows from First to the end, with their status 1 shown as
  // negative Ids (deleted rows an unfiltered cursor visits).
  static std::vector<int32_t> Ids(TNOXCursor& Cursor);
  // The Id of the current row (0 without one).
  static int32_t CurrentId(TNOXCursor& Cursor);
  // Positions Cursor on the row with Id (walking from First); fails the test when missing.
  static void GoToId(TNOXCursor& Cursor, int32_t Id);
  // Inserts People rows 1 to Count, named "p", with Grp = Id % 2.
  void InsertPeople(int32_t Count);

  // Turns on Session's status messages and appends each one to Messages.
  static void CollectStatusMessages(TNOXLocalSessionManager& Session, std::vector<String>& Messages);
  // Expects Session's last event-log entry to be the failure Code with Message under FunctionCode.
  static void ExpectLastLoggedFailure(TNOXLocalSessionManager& Session, int32_t FunctionCode, int32_t Code,
                                      const String& Message);
  // How many objects a handle list (of statements, scripts, ...) holds.
  static int32_t HandleCount(TNOXHandleObjects& Objects);
  // Expects exactly two entries in Session's event log after the first EventsBefore, both under
  // FunctionCode: a manager's explicit Free and its destructor, each of which failed.
  static void ExpectTwoFreeFailuresLogged(TNOXLocalSessionManager& Session, size_t EventsBefore, int32_t FunctionCode);

  TNOXLocalDatabaseManager* Database = nullptr;
};

// Takes every context Evaluator can hold, so that a step that pushes its own raises 903; Release
// (or the destructor) gives them back.
class TExhaustedContexts {
public:
  explicit TExhaustedContexts(TNOXStorageEvaluator& Evaluator);
  ~TExhaustedContexts() { Release(); }
  TExhaustedContexts(const TExhaustedContexts&) = delete;
  TExhaustedContexts& operator=(const TExhaustedContexts&) = delete;

  // Pops every context this took, the last first.
  void Release() noexcept;

private:
  TNOXStorageEvaluator& FEvaluator;
  std::vector<TNOXEvaluatorContext*> FSaved;
};

}  // namespace nox::test
