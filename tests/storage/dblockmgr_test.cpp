// The database lock manager and catalog manager: where their files live, and how the catalog file
// is checked and enciphered.
#include "noxdblockmgr.h"

#include "storage_fixtures.h"

namespace nox::test {
namespace {

using DatabaseLockManagerTest = StorageManagerTest;

TEST_F(DatabaseLockManagerTest, DiskFilesLiveInTheDatabaseFolder) {
  const String Folder = AddTrailingBackslash(Database.GetDatabaseFullPath());
  EXPECT_EQ(Database.LockManager().GetFullFileName(), Folder + Database.LockManager().FileName());
  EXPECT_EQ(Database.CatalogManager().GetFullFileName(), Folder + Database.CatalogManager().FileName());
}

}  // namespace
}  // namespace nox::test
