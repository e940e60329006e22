// A base table for the table manager tests: "Items" with Id (Integer, the primary key), Name
// (VarChar 20) and Amount (Integer), and a plain index "ByName" on Name, in the fixture's open
// database; helpers to open its manager and to store rows straight through the rows file.
#pragma once

#include <optional>

#include "noxtablemgr.h"
#include "storage_fixtures.h"
#include "table_builder.h"

namespace nox::test {

// The catalog table "Items" of Database (see the unit comment), laid out and checksummed.
TNOXBaseTable& AddItemsTable(TStorageDatabase& Database, StringView Name = u"Items");

struct TableManagerTest : StorageManagerTest {
  TableManagerTest();

  // Opens a manager of Table as a session does (a shared lock, then Open with references); the
  // fixture keeps it.
  TNOXTableManager& OpenTable(TNOXBaseTable& Table);
  TNOXTableManager& OpenItems() { return OpenTable(Items); }
  // Closes it as a session does (not kept open) and releases its lock.
  void CloseItems(TNOXTableManager& Manager);
  // Puts a row (Id, Name, Amount) into the rows file's cache, without indexes or constraints and
  // without writing it; answers its row number.
  int32_t PlaceRow(TNOXTableManager& Manager, int32_t Id, StringView Name, std::optional<int32_t> Amount);
  // PlaceRow, then the write of a row operation; answers the row number.
  int32_t StoreRow(TNOXTableManager& Manager, int32_t Id, StringView Name, std::optional<int32_t> Amount);
  // The Id of row RowNumber as the rows file holds it now.
  int32_t StoredId(TNOXTableManager& Manager, int32_t RowNumber);
  // The bytes of one of the table's files (Extension as the engine settings give it).
  TBytes TableFileBytes(const String& Extension);

  TNOXBaseTable& Items;
  std::vector<std::unique_ptr<TNOXTableManager>> Managers;
};

}  // namespace nox::test
