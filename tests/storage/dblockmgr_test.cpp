// The database lock manager and catalog manager: where their files live, and how the catalog file
// is checked and enciphered.
#include "noxdblockmgr.h"

#include "noxstring.h"
#include "storage_fixtures.h"

namespace nox::test {
namespace {

using DatabaseLockManagerTest = StorageManagerTest;

TEST_F(DatabaseLockManagerTest, DiskFilesLiveInTheDatabaseFolder) {
  const String Folder = AddTrailingBackslash(Database.GetDatabaseFullPath());
  // The manager's file name is a bare name, so the folder needs its trailing separator before the
  // two are joined.
  EXPECT_EQ(Database.LockManager().GetFullFileName(), Folder + Database.LockManager().FileName());
  EXPECT_EQ(Database.CatalogManager().GetFullFileName(), Folder + Database.CatalogManager().FileName());
  EXPECT_EQ(Database.CatalogManager().GetFullBackupCopyFileName(),
            Folder + Database.CatalogManager().BackupCopyFileName());
  // Nothing in this test opens the lock manager explicitly, so the lock file must already exist by
  // this point.
  EXPECT_TRUE(Database.Files().FileExists(Database.LockManager().GetFullFileName()));
}

TEST(DatabaseLockManagerMemoryTest, IsolatedInMemoryDatabasesOfTwoSessionsUseTheirOwnFiles) {
  TStorageSession First, Second;
  First.Open(u"proc", u"first", u"");
  First.SetHandle(1);
  Second.Open(u"proc", u"second", u"");
  Second.SetHandle(2);
  TStorageDatabase FirstDb(First, true), SecondDb(Second, true);
  const String Lock = FirstDb.LockManager().FileName();
  const String Catalog = FirstDb.CatalogManager().FileName();
  // Without session isolation both sessions resolve to the same path, db/ plus the file name,
  // although their names and handles differ.
  EXPECT_EQ(FirstDb.LockManager().GetFullFileName(), u"db/" + Lock);
  EXPECT_EQ(SecondDb.LockManager().GetFullFileName(), u"db/" + Lock);
  EXPECT_EQ(SecondDb.CatalogManager().GetFullFileName(), u"db/" + Catalog);

  // Isolation is switched on after paths were already asked for, so a full name has to be worked
  // out on each call and not kept from the first one.
  FirstDb.Database().SetSessionIsolation(true);
  SecondDb.Database().SetSessionIsolation(true);
  // The prefix is built from what the session was given: Open with proc and first, then handle 1,
  // yields proc/1/first/ ahead of db/.
  EXPECT_EQ(FirstDb.LockManager().GetFullFileName(), u"proc/1/first/db/" + Lock);
  EXPECT_EQ(SecondDb.LockManager().GetFullFileName(), u"proc/2/second/db/" + Lock);
  EXPECT_EQ(FirstDb.CatalogManager().GetFullFileName(), u"proc/1/first/db/" + Catalog);
  EXPECT_EQ(SecondDb.CatalogManager().GetFullFileName(), u"proc/2/second/db/" + Catalog);
}

TEST_F(DatabaseLockManagerTest, TheCatalogFileIsEncipheredOnlyWhenTheDatabaseAsksForIt) {
  Session.EngineSettings.SetEncryptionPassword(u"secret");
  Session.EngineSettings.SetSignature(u"our own");
  const TBytes Signature = Session.EngineSettings.SignatureDigest().AsBytes();
  for (bool Encrypted : {false, true}) {
    SCOPED_TRACE(Encrypted);
    // The flag is set before Initialize, and Encrypted() is expected to show it right after that
    // call.
    Database.Database().SetEncryptedCatalog(Encrypted);
    TNOXCatalogManager& Manager = Database.CatalogManager();
    Manager.Initialize();
    EXPECT_EQ(Manager.Encrypted(), Encrypted);
    EXPECT_TRUE(Manager.PasswordDigest().Compare(Session.EngineSettings.EncryptionPasswordDigest()));
    Manager.Open();
    const TBytes File = FileBytes(Database.Files(), Manager.GetFullFileName());
    // Guards the 16-byte slice below, which would run past the end of a shorter file.
    ASSERT_GE(File.size(), 16u);
    // A plain catalog starts with the signature digest, so the comparison must be true; an
    // enciphered one must not show those bytes, so it must be false.
    EXPECT_EQ(TBytes(File.begin(), File.begin() + 16) == Signature, !Encrypted);
    Manager.Close();
    // The file reads back under the same settings.
    TNOXCatalogManager Reader(&Database.Catalog(), &Database.LockManager(), &Database.Files(), &Database);
    Reader.SetFileName(Manager.FileName());
    Reader.Initialize();
    EXPECT_NO_THROW(Reader.Open());
    Reader.Close();
    // Each pass has to create its own file; otherwise the enciphered pass would open the plain
    // catalog left by the first.
    Database.Files().DeleteFile(Manager.GetFullFileName());
  }
}

TEST_F(DatabaseLockManagerTest, TheCatalogAcceptsTheSignatureItsTablesAccept) {
  TNOXCatalogManager& Manager = Database.CatalogManager();
  EXPECT_TRUE(Manager.ValidateSignature(Session.EngineSettings.DefaultSignatureDigest()));
  // Under a signature of its own the engine takes no file signed with the built-in default: not a
  // table file, and not the catalog that describes those tables either.
  Session.EngineSettings.SetSignature(u"our own");
  // The manager is not initialized again after the signature changed, so the check must follow the
  // engine's current settings.
  EXPECT_TRUE(Manager.ValidateSignature(Session.EngineSettings.SignatureDigest()));
  EXPECT_FALSE(Manager.ValidateSignature(Session.EngineSettings.DefaultSignatureDigest()));
  TNOXDigest Other;
  Other.SetAsString(u"someone else's");
  EXPECT_FALSE(Manager.ValidateSignature(Other));
}

}  // namespace
}  // namespace nox::test
