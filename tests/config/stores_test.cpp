// Stores (settings, secrets, record, CREATE text), module records and the objects that name a
// module, and the information table definitions.
#include <gtest/gtest.h>

#include "config_fixtures.h"
#include "noxconfig.h"
#include "noxinfotables.h"
#include "noxmodules.h"
#include "noxstores.h"
#include "noxstream.h"

namespace nox::test {
namespace {

// Gives each test its own configuration and a helper that puts a store into its list. The tests
// set properties on that store, then compare the SQL text it generates, the configuration's
// modified flag, or the record that the list saves and loads.
class StoreTest : public ::testing::Test {
protected:
  StoreTest() { Config.SetVersion(CatalogFormatVersion); }
  TNOXConfig Config{nullptr, u"x"};
  // A store with the default settings, in the configuration's list.
  TNOXStore* NewStore(StringView Name) {
    auto* Store = static_cast<TNOXStore*>(Config.Stores().GetNewObject(Config.AdminUser()));
    Store->SetName(Name);
    Config.Stores().Add(Store);
    // Adding and naming the store may itself mark the configuration as modified, so the flag is
    // cleared to leave a test only its own changes.
    Config.SetModified(false);
    return Store;
  }
};

TEST_F(StoreTest, DefaultRemoteStoreText) {
  TNOXStore* Store = NewStore(u"Offsite");
  Store->SetStoreType(stoRemote);
  Store->SetAddress(u"10.0.0.7");
  // Only the type and address were set, so the other clauses show defaults. Signature, encryption,
  // compression, timeout, ping and description are untouched and get no clause at all.
  EXPECT_EQ(Store->GetCreateSQL(false, false, false),
            u"CREATE STORE \"Offsite\" AS\r\n"
            u"REMOTE ADDRESS '10.0.0.7'\r\n"
            u"PORT 12010\r\n"
            u"USER \"\"\r\n"
            u"PASSWORD ''\r\n"
            u"STORE \"\"");
  EXPECT_EQ(Store->GetDropSQL(false, false), u"DROP STORE \"Offsite\"");
}

TEST_F(StoreTest, RemoteClausesAndSecrets) {
  TNOXStore* Store = NewStore(u"Offsite");
  Store->SetStoreType(stoRemote);
  // With an empty address the text names the host instead: REMOTE HOST is expected and no ADDRESS
  // clause.
  Store->SetAddress(u"");
  Store->SetHostName(u"backup.example");
  // Port 0 together with a service name swaps the PORT clause for SERVICE.
  Store->SetPort(0);
  Store->SetService(u"nox");
  Store->SetUserName(u"Ann");
  Store->SetPassword(u"Top'Secret");
  Store->SetRemoteStore(u"Main");
  Store->SetSignature(u"PKL_QUORUMFAX");  // differs from the default only in case
  Store->SetEncrypted(true);
  Store->SetEncryptionPassword(u"Other");
  Store->SetCompression(9);
  Store->SetTimeout(30);
  Store->SetPingInterval(10);
  // The trailing line break is expected to be gone from the DESCRIPTION clause.
  Store->SetDescription(u"Off site\r\n");
  // Both passwords come out as '' even though the third argument is false, so this text alone
  // can't recreate the store's secrets.
  EXPECT_EQ(Store->GetCreateSQL(false, false, false),
            u"CREATE STORE \"Offsite\" AS\r\n"
            u"REMOTE HOST 'backup.example'\r\n"
            u"SERVICE 'nox'\r\n"
            u"USER \"Ann\"\r\n"
            u"PASSWORD ''\r\n"
            u"STORE \"Main\"\r\n"
            u"SIGNATURE 'PKL_QUORUMFAX'\r\n"
            u"ENCRYPTED\r\n"
            u"ENCRYPTION PASSWORD ''\r\n"
            u"COMPRESSION 9\r\n"
            u"TIMEOUT 30\r\n"
            u"PING 10\r\n"
            u"DESCRIPTION 'Off site'");
  // With the third argument true the connection clauses stay but their values are emptied.
  // Searching for them as one run also pins their order.
  const String Restricted = Store->GetCreateSQL(false, false, true);
  EXPECT_NE(Restricted.find(u"REMOTE HOST ''\r\nSERVICE ''\r\nUSER \"\"\r\nPASSWORD ''\r\nSTORE \"\"\r\nSIGNATURE ''"),
            String::npos);
  // Only the part before the quote is searched for, so the password would be found even if its
  // quote had been doubled as in Top''Secret.
  EXPECT_EQ(Restricted.find(u"Top"), String::npos);
}

TEST_F(StoreTest, LocalStoreText) {
  TNOXStore* Store = NewStore(u"Local");
  Store->SetStoreType(stoLocal);
  Store->SetPath(u"/data/backups");
  EXPECT_EQ(Store->GetCreateSQL(false, false, false), u"CREATE STORE \"Local\" AS\r\nLOCAL PATH '/data/backups'");
  EXPECT_EQ(Store->GetCreateSQL(false, false, true), u"CREATE STORE \"Local\" AS\r\nLOCAL PATH ''");
}

TEST_F(StoreTest, WhatCountsAsAChange) {
  TNOXStore* Store = NewStore(u"S");
  // These starting values differ from the ones in the cases only in letter case, so each case
  // tests how its property is compared and nothing else.
  Store->SetPassword(u"secret");
  Store->SetAddress(u"host");
  Store->SetPath(u"/a");
  // The cases run in order on the same store and don't undo their changes. Each touches a
  // different property, so none affects the next; a second case for the same property would start
  // from the first one's value.
  const struct {
    const char* What;
    std::function<void()> Set;
    bool Changes;
  } Cases[] = {
      {"password case", [&] { Store->SetPassword(u"SECRET"); }, true},
      {"signature case", [&] { Store->SetSignature(u"PKL_QUORUMFAX"); }, true},
      {"encryption password case", [&] { Store->SetEncryptionPassword(u"QUILLMARKET"); }, true},
      {"address case", [&] { Store->SetAddress(u"HOST"); }, false},
      {"path case", [&] { Store->SetPath(u"/A"); }, true},
      {"same port", [&] { Store->SetPort(12010); }, false},
  };
  for (const auto& C : Cases) {
    Config.SetModified(false);
    C.Set();
    EXPECT_EQ(Config.Modified(), C.Changes) << C.What;
  }
  // A change that counts is stored, and one that differs only in ignored case is dropped: the
  // password takes the new case while the address keeps the old one.
  EXPECT_EQ(Store->Password(), u"SECRET");
  EXPECT_EQ(Store->Address(), u"host");
}

TEST_F(StoreTest, RecordRoundTripAndLockArea) {
  TNOXStore* Store = NewStore(u"S");
  Store->SetStoreType(stoRemote);
  Store->SetHostName(u"h");
  Store->SetPassword(u"pw");
  Store->SetPing(false);
  Store->SetLockSlot(2);
  TNOXMemoryStream Stream;
  Config.Stores().Save(Stream, false);
  Stream.SetPosition(0);
  TNOXConfig Other(nullptr, u"x");
  Other.SetVersion(CatalogFormatVersion);  // what the body's version field gives
  Other.Stores().Load(Stream);
  // The reader must consume exactly what the writer produced; a field handled on one side only
  // would shift the position or garble what follows.
  EXPECT_EQ(Stream.Position(), Stream.Size());
  ASSERT_EQ(Other.Stores().Count(), 1);
  TNOXStore* Copy = Other.Stores().GetStore(0);
  EXPECT_EQ(Copy->HostName(), u"h");
  EXPECT_EQ(Copy->Password(), u"pw");
  EXPECT_EQ(Copy->Port(), 12010);
  EXPECT_FALSE(Copy->Ping());
  // The expected offset adds up to 0x2004002. The range depends on the lock type: 4096 for
  // exclusive, 0 for read.
  EXPECT_EQ(Copy->GetLockOffset(ltShared), 4096 + 0x2003002);
  EXPECT_EQ(Copy->GetLockRange(ltExclusive), 4096);
  EXPECT_EQ(Copy->GetLockRange(ltRead), 0);
  EXPECT_EQ(Copy->Privileges().Count(), Store->Privileges().Count());
}

TEST(ModuleUsers, TextsRecordsAndLookups) {
  TNOXConfig Config(nullptr, u"x");
  auto* Module = new TNOXModule(&Config);
  Module->SetName(u"Filters");
  Module->SetPath(u"lib/filters.so");
  Config.Modules().Add(Module);
  EXPECT_EQ(Module->ID(), 0);
  EXPECT_EQ(Module->GetCreateSQL(false, false, true), u"CREATE MODULE \"Filters\"\r\nPATH ''");

  auto* Filter = new TNOXTextFilter(&Config);
  Filter->SetName(u"Pdf");
  Filter->SetFilterType(u"PDF");
  Filter->SetModule(Module);
  Filter->SetDescription(u"PDF text");
  Config.TextFilters().Add(Filter);
  EXPECT_EQ(Filter->GetCreateSQL(false, false, false),
            u"CREATE TEXT FILTER \"Pdf\"\r\nTYPE 'PDF'\r\nMODULE \"Filters\"\r\nDESCRIPTION 'PDF text'");
  // The type lookup ignores case, so "pdf" finds the filter stored as "PDF", and an unknown type
  // gives null rather than an error.
  EXPECT_EQ(Config.TextFilters().FindByType(u"pdf"), Filter);
  EXPECT_EQ(Config.TextFilters().FindByType(u"doc"), nullptr);
  EXPECT_EQ(Config.DefaultWordGenerator()->GetCreateSQL(false, false, false), u"");

  auto* Migrator = new TNOXMigrator(&Config);
  Migrator->SetName(u"FromOld");
  Config.Migrators().Add(Migrator);
  // The migrator was never given a module, so the name in the message is empty, which leaves two
  // spaces after "module".
  EXPECT_EQ(ErrorOf(ErrDoesNotExist, [&] { Migrator->GetCreateSQL(false, false, false); }),
            u"The module  does not exist");

  // The version is set before saving because it decides the record layout. Copy needs no such
  // call, since a whole configuration body carries its version, unlike a list saved alone.
  Config.SetVersion(20500);
  TNOXMemoryStream Body;
  Config.Save(Body, false);
  Body.SetPosition(0);
  TNOXConfig Copy(nullptr, u"x");
  Copy.Load(Body);
  ASSERT_EQ(Copy.TextFilters().Count(), 1);
  // The filter's link to its module is checked by name after loading.
  EXPECT_EQ(Copy.TextFilters().GetTextFilter(0)->ModuleName(), u"Filters");
  EXPECT_EQ(Copy.TextFilters().GetTextFilter(0)->FilterType(), u"PDF");
  ASSERT_EQ(Copy.Modules().Count(), 1);
  EXPECT_EQ(Copy.Modules().GetModule(0)->Path(), u"lib/filters.so");
}

TEST(ModuleUsers, RepairedModulesGetLockSlots) {
  TNOXConfig Config(nullptr, u"x");
  for (const char16_t* Name : {u"A", u"B"}) {
    auto* Module = new TNOXModule(&Config);
    Module->SetName(Name);
    Config.Modules().Add(Module);
  }
  // B takes slot 1 and A is left without one, so the repair has to skip the used slot and give A
  // slot 2.
  Config.Modules().GetModule(1)->SetLockSlot(1);
  Config.SetFixModuleLockSlot(true);
  TNOXMemoryStream Stream;
  // Saving is what assigns the missing slot, and it changes the module in memory, so the repair
  // flag must be set before this call.
  Config.Modules().Save(Stream, false);
  EXPECT_EQ(Config.Modules().GetModule(0)->LockSlot(), 2);
}

TEST(ModuleUsers, ModuleLockSlotsAreReadFrom204OnUnlessRepairing) {
  // The slot is present only in the last case: 20300 is too old for it, and at 20400 the repair
  // flag makes the reader expect none.
  for (const auto& [Version, Repairing, HasSlot] :
       {std::tuple{int64_t{20300}, false, false}, {int64_t{20400}, true, false}, {int64_t{20400}, false, true}}) {
    TNOXConfig Config(nullptr, u"x");
    Config.SetVersion(Version);
    Config.SetFixModuleLockSlot(Repairing);
    TNOXMemoryStream Stream;
    // The list is written by hand in the order the loader reads it: the count, the base object's
    // record, the path, then the slot if there is one.
    Stream.WriteInteger(1);
    TNOXConfigObject Base(&Config);
    Base.SetName(u"Mod");
    Base.Save(Stream, false);
    Stream.WriteString(u"mod.so");
    if (HasSlot) Stream.WriteInteger(7);
    Stream.SetPosition(0);
    Config.Modules().Load(Stream);
    // Shows whether the slot was read exactly when present: skipping it would leave the 7 unread
    // at the end of the stream.
    EXPECT_EQ(Stream.Position(), Stream.Size()) << Version;
    ASSERT_EQ(Config.Modules().Count(), 1);
    EXPECT_EQ(Config.Modules().GetModule(0)->Path(), u"mod.so");
    EXPECT_EQ(Config.Modules().GetModule(0)->LockSlot(), HasSlot ? 7 : 0);
  }
}

TEST(InfoTables, Definitions) {
  const struct {
    const char16_t* Table;
    size_t Columns;
    const char16_t* Column;
    int32_t Position;  // 1-based, as index columns count
    int32_t DataType;
    bool IgnoreCase;
  } Cases[] = {
      {u"DataTypes", 3, u"BinarySize", 3, 6, false},
      {u"LogEvents", 16, u"Version", 6, 9, false},
      {u"backups", 12, u"CreatedBy", 6, 1, false},
      {u"Backups", 12, u"DatabaseName", 3, 1, true},
      {u"Updates", 10, u"Tables", 10, 3, false},
      {u"Jobs", 22, u"NextRun", 19, 12, false},
      {u"Stores", 21, u"Password", 11, 1, false},
      {u"MigratorParams", 9, u"DefaultValue", 8, 1, false},
  };
  for (const auto& C : Cases) {
    const TNOXInfoTable* Table = FindInfoTable(C.Table);
    ASSERT_NE(Table, nullptr) << ToUtf8(C.Table);
    // This must stop the test on a mismatch, because the next line indexes by position; for
    // Updates that is the last column, 10 of 10.
    ASSERT_EQ(Table->Columns.size(), C.Columns) << ToUtf8(C.Table);
    // Positions start at 1 and the vector at 0, so Version at position 6 is Columns[5].
    const TNOXInfoColumn& Column = Table->Columns[size_t(C.Position - 1)];
    EXPECT_EQ(Column.Name, C.Column);
    EXPECT_EQ(Column.DataType, C.DataType) << ToUtf8(C.Column);
    EXPECT_EQ(Column.IgnoreCase, C.IgnoreCase) << ToUtf8(C.Column);
  }
  const TNOXInfoTable* Log = FindInfoTable(u"LogEvents");
  ASSERT_EQ(Log->Indexes.size(), 4u);
  EXPECT_EQ(Log->Indexes[1].Name, u"Version");
  // An index refers to its column by the same 1-based position, so 6 is the Version column checked
  // in the table above.
  EXPECT_EQ(Log->Indexes[1].Column, 6);
  EXPECT_EQ(FindInfoTable(u"Nothing"), nullptr);
}

// Every column that stands for a secret shows '<Password>' only when passwords may be shown and a
// secret is set, and nothing otherwise; no column of a configuration table that names a password or
// signature escapes that.
TEST(InfoTables, SecretColumnsNeverShowTheSecret) {
  // Returns null for an unknown column, but the table must exist, as the lookup result is
  // dereferenced directly.
  const auto ColumnOf = [](StringView TableName, StringView ColumnName) -> const TNOXInfoColumn* {
    for (const TNOXInfoColumn& Column : FindInfoTable(TableName)->Columns)
      if (Column.Name == ColumnName) return &Column;
    return nullptr;
  };
  const std::pair<const char16_t*, const char16_t*> Secrets[] = {
      {u"Stores", u"Password"}, {u"Stores", u"Signature"}, {u"Stores", u"EncryptionPassword"}, {u"Users", u"Password"}};
  for (const auto& [TableName, ColumnName] : Secrets) {
    const TNOXInfoColumn* Column = ColumnOf(TableName, ColumnName);
    ASSERT_NE(Column, nullptr) << ToUtf8(ColumnName);
    EXPECT_EQ(InfoColumnText(*Column, u"s3cret", false), u"") << ToUtf8(TableName) << "." << ToUtf8(ColumnName);
    EXPECT_EQ(InfoColumnText(*Column, u"s3cret", true), u"<Password>");
    EXPECT_EQ(InfoColumnText(*Column, u"", true), u"");
  }
  // An ordinary column still shows its value with passwords hidden, which proves that the flag
  // blanks only the secret ones.
  EXPECT_EQ(InfoColumnText(*ColumnOf(u"Stores", u"UserName"), u"ann", false), u"ann");
  // Tables are listed by hand, so a new one is covered only once its name is added here.
  for (const char16_t* TableName :
       {u"DataTypes", u"Collations", u"LogEvents", u"Backups", u"Updates", u"ServerSessions", u"ServerSessionLocks",
        u"ServerSessionStatistics", u"Modules", u"TextFilters", u"WordGenerators", u"Migrators", u"MigratorParams",
        u"Jobs", u"Stores", u"StorePrivileges", u"Files", u"ConfigObjects", u"ConfigDifference", u"Dependencies",
        u"Users", u"Roles", u"Authorizations", u"UserRoles", u"Databases", u"DatabasePrivileges"})
    for (const TNOXInfoColumn& Column : FindInfoTable(TableName)->Columns) {
      // Matching the end of the name also catches EncryptionPassword. The match is case-sensitive,
      // and a secret column with another ending has to go into the Secrets list instead.
      if (!Column.Name.ends_with(u"Password") && !Column.Name.ends_with(u"Signature")) continue;
      EXPECT_EQ(InfoColumnText(Column, u"s3cret", false), u"") << ToUtf8(TableName) << "." << ToUtf8(Column.Name);
    }
}

}  // namespace
}  // namespace nox::test
