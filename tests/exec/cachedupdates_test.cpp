// Cached updates of a local cursor: the primary-key rule (error 1307), edits through the cache
// cursor kept from other sessions until apply, apply writing inserts, updates and deletes, cancel,
// a failing apply that leaves the table as it was and the changes cached, restarts, and the
// private cache session (no events, no Configuration or Information tables).
#include <filesystem>

#include "exec_fixture.h"
#include "noxcatalog.h"
#include "noxdatabases.h"
#include "noxfilemgr.h"
#include "noxmemfilemgr.h"
#include "noxlocalcache.h"
#include "noxlocalconfigdb.h"
#include "noxlocalcursor.h"
#include "noxschemas.h"
#include "noxtablelists.h"
#include "noxtables.h"
#include "noxtype.h"
#include "table_builder.h"

namespace nox::test {
namespace {

// People rows as (Id, Name) pairs, in key order.
using TPeopleRows = std::vector<std::pair<int32_t, String>>;

class TCachedUpdatesTest : public TNOXExecTest {
protected:
  void SetUp() override {
    TNOXExecTest::SetUp();
    TNOXCursor& Cursor = OpenTable(*Database);
    InsertPerson(Cursor, 1, u"Ann", 10);
    InsertPerson(Cursor, 2, u"Bob", 10);
    InsertPerson(Cursor, 3, u"Cy", 20);
    CloseTable(*Database, Cursor);
    Other = OtherAdminSession();
    OtherDatabase = &OpenDatabase(*Other, u"d");
  }
  void TearDown() override {
    if (OtherDatabase != nullptr) OtherDatabase->Close(true);
    Other.reset();
    TNOXExecTest::TearDown();
  }

  // The rows of People as the other session reads them now.
  TPeopleRows OtherSees() {
    TNOXCursor& Cursor = OpenTable(*OtherDatabase);
    TPeopleRows Rows = CacheTestRows(Cursor);
    CloseTable(*OtherDatabase, Cursor);
    return Rows;
  }
  // The visible rows of Cursor from First on.
  static TPeopleRows CacheTestRows(TNOXCursor& Cursor) {
    TPeopleRows Rows;
    std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
    for (int32_t Id : Ids(Cursor)) {
      if (Id < 0) continue;
      GoToId(Cursor, Id);
      Cursor.GetCurrentRow(*Row, false);
      Rows.emplace_back(Id, Value(*Row, u"Name").AsString());
    }
    return Rows;
  }
  // Renames the row with Id through Cursor.
  static void Rename(TNOXCursor& Cursor, int32_t Id, StringView Name) {
    GoToId(Cursor, Id);
    std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
    Cursor.GetCurrentRow(*Row, true);
    Value(*Row, u"Name").SetAsString(Name);
    ASSERT_TRUE(Cursor.Update(*Row));
  }
  static void Remove(TNOXCursor& Cursor, int32_t Id) {
    GoToId(Cursor, Id);
    std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
    Cursor.GetCurrentRow(*Row, true);
    ASSERT_TRUE(Cursor.Delete(*Row));
  }
  TNOXCachedUpdatesSessionManager& CacheSession() { return AdminSession->GetCachedUpdatesManager()->CacheSession(); }
  // The cache tables of the admin session's cache database.
  int32_t CacheTableCount() {
    return CacheSession().CacheDatabaseManager().Catalog().DefaultSchema()->TemporaryTables().Count();
  }

  std::unique_ptr<TNOXLocalSessionManager> Other;
  TNOXLocalDatabaseManager* OtherDatabase = nullptr;
};

const TPeopleRows OriginalPeople = {{1, u"Ann"}, {2, u"Bob"}, {3, u"Cy"}};

TEST_F(TCachedUpdatesTest, OnlyAPrimaryKeyBeyondTheRowIdentifierLetsACursorCache) {
  // No declared key: the table's only primary key is the hidden one on "__RowID".
  AddCatalogTable(*Database, u"Loose", [](TTableBuilder& Builder) {
    TNOXColumn* RowID = Builder.Table().Columns().GetColumn(0);
    Builder.Column(u"Note", dtChar, [](TNOXColumn& Column) { Column.SetLength(10); });
    AddPrimaryKey(Builder, SystemPrimaryKeyName, {RowID});
  });
  AddCatalogTable(*Database, u"Pairs", [](TTableBuilder& Builder) {
    TNOXColumn* A = Builder.Column(u"A", dtInteger);
    TNOXColumn* B = Builder.Column(u"B", dtInteger);
    AddPrimaryKey(Builder, u"Pairs", {A, B});
  });
  AddCatalogTable(*Database, u"Plain", [](TTableBuilder& Builder) {
    TNOXColumn* A = Builder.Column(u"A", dtInteger);
    Builder.Index(u"ByA", itPlain, {A});
  });
  for (StringView Name : {u"Loose", u"Plain"}) {
    TNOXCursor& Cursor = OpenTable(*Database, Name);
    String Message;
    EXPECT_EQ(ErrorCodeOf([&] { Cursor.StartCachedUpdates(); }, &Message), ErrCacheUpdates) << ToUtf8(Name);
    EXPECT_EQ(Message, u"Error caching updates for the cursor " + String(Name) +
                           u" (Cursor does not have access to a primary key for the underlying table, view, or "
                           u"query)");
    EXPECT_EQ(LoggedEvents(*AdminSession).back().FunctionCode, fcStartCachedUpdates);
    EXPECT_EQ(LoggedEvents(*AdminSession).back().ErrorCode, ErrCacheUpdates);
    CloseTable(*Database, Cursor);
  }
  EXPECT_EQ(CacheTableCount(), 0);

  TNOXCursor& Pairs = OpenTable(*Database, u"Pairs");
  TNOXCursor* Cache = Pairs.StartCachedUpdates();
  ASSERT_NE(Cache, nullptr);
  std::unique_ptr<TNOXCursorRow> Row = Cache->CreateRow(false);
  Cache->InitializeRow(*Row);
  Value(*Row, u"A").SetAsInteger(1);
  Value(*Row, u"B").SetAsInteger(2);
  ASSERT_TRUE(Cache->Insert(*Row));
  Pairs.ApplyCachedUpdates(false);
  EXPECT_EQ(Pairs.GetTotalRowCount(), 1);
  EXPECT_EQ(CacheTableCount(), 1);
  CloseTable(*Database, Pairs);
}

TEST_F(TCachedUpdatesTest, EditsStayInTheCacheUntilApplyWritesThemAll) {
  TNOXCursor& Cursor = OpenTable(*Database);
  TNOXCursor* Cache = Cursor.StartCachedUpdates();
  ASSERT_NE(Cache, nullptr);
  EXPECT_EQ(CacheTestRows(*Cache), OriginalPeople);
  InsertPerson(*Cache, 4, u"Dee", 20);
  Rename(*Cache, 2, u"Bobby");
  Remove(*Cache, 3);
  const TPeopleRows Edited = {{1, u"Ann"}, {2, u"Bobby"}, {4, u"Dee"}};
  EXPECT_EQ(CacheTestRows(*Cache), Edited);
  EXPECT_EQ(OtherSees(), OriginalPeople);
  EXPECT_EQ(CacheTestRows(Cursor), OriginalPeople);

  Cursor.ApplyCachedUpdates(false);
  EXPECT_EQ(OtherSees(), Edited);
  EXPECT_EQ(CacheTestRows(Cursor), Edited);
  // The applied changes are forgotten: a second apply writes nothing again.
  Rename(*OtherDatabase->OpenTable(u"", u"People", false, false), 4, u"Dora");
  Cursor.ApplyCachedUpdates(false);
  EXPECT_EQ(OtherSees(), (TPeopleRows{{1, u"Ann"}, {2, u"Bobby"}, {4, u"Dora"}}));
  CloseTable(*Database, Cursor);
}

TEST_F(TCachedUpdatesTest, CancelDropsTheEditsAndARestartReloadsTheRowsWithoutThem) {
  TNOXCursor& Cursor = OpenTable(*Database);
  TNOXCursor* Cache = Cursor.StartCachedUpdates();
  Rename(*Cache, 1, u"Anna");
  Cursor.CancelCachedUpdates();
  Cursor.ApplyCachedUpdates(false);
  EXPECT_EQ(OtherSees(), OriginalPeople);

  Remove(*Cache, 2);
  TNOXCursor& OtherCursor = *OtherDatabase->OpenTable(u"", u"People", false, false);
  InsertPerson(OtherCursor, 5, u"Eve", 30);
  // The same cache cursor, loaded again with what the table holds now.
  EXPECT_EQ(Cursor.StartCachedUpdates(), Cache);
  const TPeopleRows Now = {{1, u"Ann"}, {2, u"Bob"}, {3, u"Cy"}, {5, u"Eve"}};
  EXPECT_EQ(CacheTestRows(*Cache), Now);
  Cursor.ApplyCachedUpdates(false);
  EXPECT_EQ(OtherSees(), Now);
  EXPECT_EQ(CacheTableCount(), 1);
  CloseTable(*Database, Cursor);
}

TEST_F(TCachedUpdatesTest, AFailingApplyLeavesTheTableAsItWasAndTheEditsCached) {
  TNOXCursor& Cursor = OpenTable(*Database);
  TNOXCursor* Cache = Cursor.StartCachedUpdates();
  Rename(*Cache, 1, u"Anna");
  Rename(*Cache, 2, u"Bobby");
  Remove(*OtherDatabase->OpenTable(u"", u"People", false, false), 2);

  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Cursor.ApplyCachedUpdates(false); }, &Message), ErrLoadUpdates);
  EXPECT_EQ(LoggedEvents(*AdminSession).back().FunctionCode, fcApplyCachedUpdates);
  // The first update was undone with the batch.
  EXPECT_EQ(OtherSees(), (TPeopleRows{{1, u"Ann"}, {3, u"Cy"}}));
  EXPECT_EQ(CacheTestRows(*Cache), (TPeopleRows{{1, u"Anna"}, {2, u"Bobby"}, {3, u"Cy"}}));

  // Still caching: the same edits apply once the missing row may be skipped.
  Cursor.ApplyCachedUpdates(true);
  EXPECT_EQ(OtherSees(), (TPeopleRows{{1, u"Anna"}, {3, u"Cy"}}));
  CloseTable(*Database, Cursor);
}

TEST_F(TCachedUpdatesTest, CancelAndRestartAfterAFailingApplyDropEveryEdit) {
  TNOXCursor& Cursor = OpenTable(*Database);
  TNOXCursor* Cache = Cursor.StartCachedUpdates();
  Rename(*Cache, 2, u"Bobby");
  Remove(*OtherDatabase->OpenTable(u"", u"People", false, false), 2);
  EXPECT_EQ(ErrorCodeOf([&] { Cursor.ApplyCachedUpdates(false); }), ErrLoadUpdates);
  // Edits made after the failed apply go with a cancel as well as those before it.
  Rename(*Cache, 1, u"Anna");
  Cursor.CancelCachedUpdates();
  Cursor.ApplyCachedUpdates(true);
  const TPeopleRows Left = {{1, u"Ann"}, {3, u"Cy"}};
  EXPECT_EQ(OtherSees(), Left);

  // And with a restart, which reloads the copy.
  InsertPerson(*Cache, 4, u"Dee", 20);
  EXPECT_EQ(ErrorCodeOf([&] {
              Rename(*Cache, 3, u"Cyd");
              Remove(*OtherDatabase->OpenTable(u"", u"People", false, false), 3);
              Cursor.ApplyCachedUpdates(false);
            }),
            ErrLoadUpdates);
  Rename(*Cache, 1, u"Anna");
  Cursor.StartCachedUpdates();
  Cursor.ApplyCachedUpdates(true);
  EXPECT_EQ(OtherSees(), (TPeopleRows{{1, u"Ann"}}));
  CloseTable(*Database, Cursor);
}

TEST_F(TCachedUpdatesTest, LoadCachedUpdatesReplaysAStreamOfUpdatesOrNothingOfIt) {
  TNOXCursor& Cursor = OpenTable(*Database);
  TNOXCursor* Cache = Cursor.StartCachedUpdates();
  Rename(*Cache, 1, u"Anna");
  Rename(*Cache, 2, u"Bobby");
  TNOXMemoryStream Updates(Cursor.CharacterSet());
  AdminSession->GetCachedUpdatesManager()->GetUpdatesForCursor(*Cache, Updates, false);
  auto& Target = static_cast<TNOXLocalCursor&>(OpenTable(*OtherDatabase));
  TNOXMemoryFileManager Files{nullptr};
  std::unique_ptr<TNOXFileStream> File = Files.CreateFile(u"updates", false, false, false);
  Updates.SaveToStream(*File);
  // A size past the stream: the first update applies, the second is cut short, the batch goes.
  Updates.SetPosition(0);
  EXPECT_EQ(ErrorCodeOf([&] { Target.LoadCachedUpdates(Updates, Updates.Size() + 8, false); }), ErrLoadUpdates);
  File->SetPosition(0);
  EXPECT_NE(ErrorCodeOf([&] { Target.LoadCachedUpdates(*File, File->GetSize() + 8, false); }), 0);
  EXPECT_EQ(OtherSees(), OriginalPeople);
  File->SetPosition(0);
  Target.LoadCachedUpdates(*File, File->GetSize(), false);
  EXPECT_EQ(OtherSees(), (TPeopleRows{{1, u"Anna"}, {2, u"Bobby"}, {3, u"Cy"}}));
  CloseTable(*Database, Cursor);
}

TEST_F(TCachedUpdatesTest, ADuplicateKeyInTheCacheIsAKeyViolationAndTheOtherEditsStillApply) {
  TNOXCursor& Cursor = OpenTable(*Database);
  TNOXCursor* Cache = Cursor.StartCachedUpdates();
  const String Violated = u"The primary key constraint People for the temporary table People has been violated "
                          u"(Duplicate key 1 found)";
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { InsertPerson(*Cache, 1, u"Twin", 10); }, &Message), ErrConstraint);
  EXPECT_EQ(Message, Violated);
  // A key changed to one the copy holds.
  GoToId(*Cache, 2);
  std::unique_ptr<TNOXCursorRow> Row = Cache->CreateRow(false);
  Cache->GetCurrentRow(*Row, true);
  Value(*Row, u"Id").SetAsInteger(1);
  EXPECT_EQ(ErrorCodeOf([&] { Cache->Update(*Row); }, &Message), ErrConstraint);
  EXPECT_EQ(Message, Violated);
  Cache->Cancel(*Row);
  InsertPerson(*Cache, 4, u"Dee", 20);
  Cursor.ApplyCachedUpdates(false);
  EXPECT_EQ(OtherSees(), (TPeopleRows{{1, u"Ann"}, {2, u"Bob"}, {3, u"Cy"}, {4, u"Dee"}}));
  CloseTable(*Database, Cursor);
}

TEST_F(TCachedUpdatesTest, TheCacheSessionWritesNoEventsAndHasNoSystemTables) {
  TNOXCursor& Cursor = OpenTable(*Database);
  TNOXCursor* Cache = Cursor.StartCachedUpdates();
  // A failing edit of the cache cursor would be logged by any other session.
  EXPECT_NE(ErrorCodeOf([&] { InsertPerson(*Cache, 1, u"Twin", 10); }), 0);
  EXPECT_TRUE(LoggedEvents(CacheSession()).empty());
  EXPECT_EQ(CacheSession().Name(), u"CacheManager");
  EXPECT_EQ(CacheSession().ConfigurationDatabase().DatabaseManager()->Catalog().DefaultSchema()->Tables().Count(), 0);
  TNOXLocalDatabaseManager& CacheDatabase = CacheSession().CacheDatabaseManager();
  EXPECT_FALSE(CacheDatabase.InformationSchemaCreated());
  EXPECT_EQ(CacheDatabase.Catalog().InformationSchema()->Tables().Count(), 0);
  CloseTable(*Database, Cursor);
}

TEST_F(TCachedUpdatesTest, ASessionWithItsOwnSignatureCachesItsCursors) {
  // A configuration of its own, written with the session's signature.
  std::filesystem::create_directory(ToUtf8(FolderPath() + u"signed"));
  auto Signed = std::make_unique<TNOXLocalSessionManager>(&Engine, false, true);
  Signed->LocalSettings().SetConfigPath(FolderPath() + u"signed");
  Signed->LocalSettings().SetSignature(u"our-own-signature");
  Signed->Open(u"host:1", u"Signed", u"Test session");
  Signed->Login(AdminName, Engine.Settings().AdministratorPassword());
  TNOXDatabaseContainer* Entry = Signed->BeginCreateDatabase(u"s");
  Entry->SetPath(u"s");
  Signed->EndCreateDatabase(Entry);
  TNOXLocalDatabaseManager& SignedDatabase = OpenDatabase(*Signed, u"s");
  AddPeopleTable(SignedDatabase);
  TNOXCursor& Cursor = OpenTable(SignedDatabase);
  InsertPerson(Cursor, 1, u"Ann", 10);
  // The cache cursor reads the rows from a stream the owning session signed.
  TNOXCursor* Cache = Cursor.StartCachedUpdates();
  EXPECT_EQ(CacheTestRows(*Cache), (TPeopleRows{{1, u"Ann"}}));
  SignedDatabase.Close(true);
}

TEST_F(TCachedUpdatesTest, ClosingTheSessionWhileACursorCachesFreesTheCacheFirst) {
  TNOXCursor& Cursor = OpenTable(*Database);
  Rename(*Cursor.StartCachedUpdates(), 1, u"Anna");
  // The cache cursor goes with the cache session; the cursor then goes with its database.
  Database = nullptr;
  AdminSession->Close();
  EXPECT_EQ(OtherSees(), OriginalPeople);
}

TEST_F(TCachedUpdatesTest, TheEngineMayFreeACacheSessionBeforeItsOwner) {
  // The freed session's handle goes to the next cache session, below its owner's: the engine
  // frees sessions in handle order.
  UserSession.reset();
  TNOXCursor& Cursor = OpenTable(*OtherDatabase);
  Rename(*Cursor.StartCachedUpdates(), 1, u"Anna");
  ASSERT_LT(Other->GetCachedUpdatesManager()->CacheSession().Handle(), Other->Handle());
  Database = OtherDatabase = nullptr;
  Engine.FreeSessionManagers();
  // The engine freed them all.
  (void)AdminSession.release();
  (void)Other.release();
}

}  // namespace
}  // namespace nox::test
