// A table's batch update whose commit meets a failed sync (after the sync really ran, as a
// write-back error reports): each sync a clean batch's commit makes fails in turn, and the batch
// ends rolled back before the error is raised, so that the session reads what the disk holds and
// its next batch commits on its own.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "failing_syncs.h"
#include "tablemgr_fixture.h"

namespace nox::test {
namespace {

// The folder of Database without its trailing separator.
std::string FolderOf(TStorageDatabase& Database) {
  std::string Folder = ToOSPath(Database.GetDatabaseFullPath());
  while (Folder.size() > 1 && Folder.back() == '/') Folder.pop_back();
  return Folder;
}

TEST_F(TableManagerTest, ABatchWhoseCommitMeetsAFailedSyncEndsRolledBack) {
  TFailingSyncs Syncs(FolderOf(Database));
  TNOXTableManager& Manager = OpenItems();
  // Clean batches: the syncs the commit of the second makes (the first also makes the journal).
  std::map<std::string, int> Made;
  for (int32_t Id = 1; Id <= 2; ++Id) {
    Manager.BeginBatchUpdate();
    StoreRow(Manager, Id, u"clean", 10);
    Syncs.Reset();
    Manager.EndBatchUpdate();
    Made = Syncs.Counts();
  }
  ASSERT_FALSE(Made.empty());
  int32_t Id = 2;
  int32_t Committed = 2;
  for (const auto& [Kind, Total] : Made) {
    for (int At = 1; At <= Total; ++At) {
      SCOPED_TRACE(Kind + " sync " + std::to_string(At));
      Manager.BeginBatchUpdate();
      StoreRow(Manager, ++Id, u"lost", 0);
      Syncs.FailAt(Kind, At);
      EXPECT_THROW(Manager.EndBatchUpdate(), Exception);
      Syncs.Disarm();
      ASSERT_TRUE(Syncs.Injected());
      EXPECT_FALSE(Items.InObjectState(osInBatchUpdate));
      EXPECT_FALSE(Items.InObjectState(osInTransaction));
      EXPECT_EQ(Manager.GetRowCount(), Committed);
      // The next batch commits: a reader of its own sees its row.
      Manager.BeginBatchUpdate();
      StoreRow(Manager, ++Id, u"kept", 0);
      Manager.EndBatchUpdate();
      ++Committed;
      TNOXTableManager Reader(&Database, &Items);
      Reader.Open(false);
      EXPECT_EQ(Reader.GetRowCount(), Committed);
      Reader.ForceClose();
    }
  }
  CloseItems(Manager);
}

}  // namespace
}  // namespace nox::test
