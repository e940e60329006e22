// Opening a database after a writer died in the middle of a commit that rewrote the catalog file:
// the writer's rollback journal holds the catalog's old image, and the open puts it back before
// it reads the catalog.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "database_fixture.h"
#include "noxjournal.h"
#include "noxosfilemgr.h"
#include "noxstring.h"

namespace nox::test {
namespace {

namespace fs = std::filesystem;

std::string RecoveryFileBytes(const fs::path& File) {
  std::ifstream In(File, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

void RecoveryWriteBytes(const fs::path& File, const std::string& Bytes) {
  std::ofstream Out(File, std::ios::binary | std::ios::trunc);
  Out << Bytes;
}

// The journal files in Folder.
int32_t JournalCount(const fs::path& Folder) {
  int32_t Count = 0;
  for (const auto& Entry : fs::directory_iterator(Folder))
    if (Entry.path().extension() == ".NOXJnl") ++Count;
  return Count;
}

class TDatabaseOpenRecoveryTest : public TDiskDatabaseTest {};

TEST_F(TDatabaseOpenRecoveryTest, AJournalLeftByAKilledWriterPutsTheOldCatalogBackBeforeTheOpen) {
  CreateDiskDatabase(u"d", u"d");
  TNOXLocalDatabaseManager* Manager = &OpenDiskDatabase(*AdminSession, u"d");
  const String Folder = Manager->GetDatabaseFullPath();
  const String CatalogName = Manager->CatalogManager().GetFullFileName();
  const fs::path CatalogFile(ToOSPath(CatalogName));
  AddKeyedTable(*Manager, u"Old");
  const std::string OldCatalog = RecoveryFileBytes(CatalogFile);
  AddKeyedTable(*Manager, u"New");
  const std::string NewCatalog = RecoveryFileBytes(CatalogFile);
  Manager->Close(true);
  ASSERT_NE(OldCatalog, NewCatalog);
  RecoveryWriteBytes(CatalogFile, OldCatalog);

  // The writer journals the catalog's image, rewrites the file and dies before its commit ends.
  TKilledChild Writer([&] {
    // Never freed: the journal's writer lock dies with the child.
    auto* Files = new TNOXOSFileManager(nullptr);
    auto* Journal = new TNOXRollbackJournal(*Files, Folder);
    Journal->BeginCommit();
    Journal->JournalWholeFile(CatalogName, true);
    RecoveryWriteBytes(CatalogFile, NewCatalog);
    return true;
  });
  ASSERT_TRUE(Writer.Done());
  Writer.Kill();
  ASSERT_EQ(RecoveryFileBytes(CatalogFile), NewCatalog);
  ASSERT_EQ(JournalCount(CatalogFile.parent_path()), 1);

  Manager = &OpenDiskDatabase(*AdminSession, u"d");
  TNOXBaseTables& Tables = Manager->Catalog().DefaultSchema()->Tables();
  EXPECT_NE(Tables.FindByName(u"Old", false), nullptr);
  EXPECT_EQ(Tables.FindByName(u"New", false), nullptr);
  EXPECT_EQ(RecoveryFileBytes(CatalogFile), OldCatalog);
  EXPECT_EQ(JournalCount(CatalogFile.parent_path()), 0);
  Manager->Close(true);
}

}  // namespace
}  // namespace nox::test
