// A database "d" with one table "t" (Id Integer primary key, Grp Integer with a plain index) opened
// by the Administrator's session, and helpers that fill it and read what a cursor shows.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "local_fixture.h"
#include "noxlocalcursor.h"
#include "noxlocaldbmgr.h"
#include "error_fixtures.h"

namespace nox::test {

class TFilterTableTest : public TLocalSessionTest {
protected:
  void SetUp() override;

  // The Administrator's open database "d".
  TNOXLocalDatabaseManager& Database() const { return *FDatabase; }
  // Another session of the Administrator with "d" open.
  TNOXLocalDatabaseManager& OpenOtherSession(std::unique_ptr<TNOXLocalSessionManager>& Session);
  // Runs Change on a cursor of "t" in another session of a child process and flushes it there;
  // answers whether Change succeeded and the child exited cleanly.
  bool ChangedInAnotherProcess(const std::function<bool(TNOXLocalCursor&)>& Change);
  // A table cursor on "t" (indexed on the primary key), registered with its database.
  static TNOXLocalCursor& OpenFilterCursor(TNOXLocalDatabaseManager& Database);
  // Inserts rows Id = From..To with Grp = GroupOf(Id).
  static void InsertFilterRows(TNOXLocalCursor& Cursor, int32_t From, int32_t To,
                               const std::function<int32_t(int32_t)>& GroupOf);
  // Inserts one row; answers whether it was stored.
  static bool InsertFilterRow(TNOXLocalCursor& Cursor, int32_t Id, int32_t Grp);
  // Positions Cursor on the row with Id (walking it) and deletes that row; False when not visible.
  static bool DeleteFilterRow(TNOXLocalCursor& Cursor, int32_t Id);
  // Positions Cursor on the row with Id and sets its Grp; False when not visible.
  static bool UpdateFilterRow(TNOXLocalCursor& Cursor, int32_t Id, int32_t Grp);
  // The Ids of the non-deleted rows the cursor shows, walking forwards or backwards.
  static std::vector<int32_t> VisibleIds(TNOXLocalCursor& Cursor, bool Backwards = false);
  // The position of a column of "t" in the cursor's rows.
  static int32_t ColumnPosition(TNOXCursor& Cursor, StringView Name);

private:
  TNOXLocalDatabaseManager* FDatabase = nullptr;
};

}  // namespace nox::test
