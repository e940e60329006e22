// Schema object managers: use-counted opening and closing, keep-open, object locks, failing
// steps, and the registries that hold them.
#include "noxschemamgr.h"

#include "noxtablemgr.h"
#include "storage_fixtures.h"
#include "table_builder.h"

namespace nox::test {
namespace {

// A manager that records its steps in Log; the step named Fail raises.
class TStepManager : public TNOXSchemaObjectManager {
public:
  TStepManager(TNOXStorageDatabaseManager* Database, TNOXPrivilegedSchemaObject* Object, std::vector<String>& Log)
      : TNOXSchemaObjectManager(Database, Object), FLog(Log) {}
  // Logging the destruction lets the tests see when a registry gives up a manager.
  ~TStepManager() override { FLog.push_back(u"Freed"); }

  bool CanKeepOpen() override { return KeepOpenAllowed; }
  void OpenObject() override { Step(u"Open"); }
  void RefreshObject() override { Step(u"Refresh"); }
  void OpenReferences() override { Step(u"OpenReferences"); }
  void InitializeObject() override { Step(u"Initialize"); }
  void FinalizeObject() override { Step(u"Finalize"); }
  void CloseReferences() override { Step(u"CloseReferences"); }
  void CloseObject() override { Step(u"Close"); }

  bool KeepOpenAllowed = false;
  String Fail;

private:
  void Step(StringView Name) {
    // The step is logged before it may raise, so a failing step still appears in the log.
    FLog.emplace_back(Name);
    if (Fail == Name) throw ENOXException(ErrOther, String(Name) + u" failed");
  }
  std::vector<String>& FLog;
};

// A registry whose factory makes TStepManager objects that write to one shared log, so the steps
// of several managers appear in the order they ran.
class TStepManagers : public TNOXSchemaObjectManagers {
public:
  TStepManagers(TNOXStorageDatabaseManager* Database, std::vector<String>& Log)
      : TNOXSchemaObjectManagers(Database), FLog(Log) {}
  std::unique_ptr<TNOXSchemaObjectManager> CreateManager(TNOXStorageDatabaseManager* Database,
                                                         TNOXPrivilegedSchemaObject* Object) override {
    auto Manager = std::make_unique<TStepManager>(Database, Object, FLog);
    // KeepOpen and Fail are copied when the manager is made. Changing them on the registry later
    // does not reach existing managers, which is why some tests set Fail on the manager itself.
    Manager->KeepOpenAllowed = KeepOpen;
    Manager->Fail = Fail;
    return Manager;
  }
  int32_t GetMaxManagers() override { return MaxSchemaObjectManagers; }

  bool KeepOpen = false;
  String Fail;

private:
  std::vector<String>& FLog;
};

struct SchemaManagerTest : StorageManagerTest {
  SchemaManagerTest() {
    // The builder is a temporary, but the table it adds belongs to the schema's tables and stays
    // valid. The lock slot is set before the first Open, which locks the table.
    Table = &TTableBuilder(Database.Schema().Tables(), u"T").Table();
    Table->SetLockSlot(Database.Catalog().GetNewVirtualTableLockSlot());
  }
  TStepManager& Open(TNOXLockType LockType = ltShared) {
    // The cast holds because CreateManager makes nothing but TStepManager objects.
    return static_cast<TStepManager&>(*Managers.Open(Table, LockType));
  }
  // The steps logged since the last call.
  std::vector<String> Taken() { return std::exchange(Log, {}); }

  // Log is declared before Managers so that it is destroyed after them: the managers still write
  // "Freed" to it when the registry goes.
  std::vector<String> Log;
  TStepManagers Managers{&Database, Log};
  TNOXBaseTable* Table = nullptr;
};

using Steps = std::vector<String>;

TEST_F(SchemaManagerTest, OpenStepsRunOncePerPeriodAndTheLastCloseUnlocks) {
  TStepManager& Manager = Open();
  Open();
  // The second open adds only another OpenReferences. References are opened and closed per use,
  // while Open and Initialize run for the first user and Finalize and Close for the last.
  EXPECT_EQ(Taken(), (Steps{u"Open", u"Initialize", u"OpenReferences", u"OpenReferences"}));
  EXPECT_EQ(Manager.UseCount(), 2);
  EXPECT_NE(Table->ManagerHandle(), 0);
  EXPECT_TRUE(Table->IsLocked(lsSharedLocked));

  Manager.Close(false, true, true);
  EXPECT_EQ(Taken(), (Steps{u"CloseReferences"}));
  EXPECT_TRUE(Manager.Opened());
  EXPECT_TRUE(Table->IsLocked(lsSharedLocked));

  Manager.Close(false, true, true);
  EXPECT_EQ(Taken(), (Steps{u"CloseReferences", u"Finalize", u"Close"}));
  EXPECT_FALSE(Manager.Opened());
  EXPECT_EQ(Manager.UseCount(), 0);
  EXPECT_FALSE(Table->IsLocked(lsSharedLocked));

  Manager.Close(false, true, true);  // not opened: nothing, not even a count
  EXPECT_TRUE(Taken().empty());
  EXPECT_EQ(Manager.UseCount(), 0);
}

TEST_F(SchemaManagerTest, AKeptManagerStaysOpenUntilAnExclusiveOpenEndsIt) {
  Managers.KeepOpen = true;
  TStepManager& Manager = Open();
  Manager.Close(false, true, true);
  // Close is absent from the steps: a kept manager is finalized when its last user leaves, but the
  // object stays open.
  EXPECT_EQ(Taken(), (Steps{u"Open", u"Initialize", u"OpenReferences", u"CloseReferences", u"Finalize"}));
  EXPECT_TRUE(Manager.Opened());
  EXPECT_FALSE(Manager.Initialized());
  EXPECT_TRUE(Table->IsLocked(lsSharedLocked));  // the kept manager keeps its lock

  // An exclusive open gives up the kept shared lock, refreshes and stops keeping the object.
  EXPECT_EQ(&Open(ltExclusive), &Manager);
  // The object was still open, so it is refreshed instead of opened. Initialize runs again because
  // the earlier close had finalized it.
  EXPECT_EQ(Taken(), (Steps{u"Refresh", u"Initialize", u"OpenReferences"}));
  EXPECT_FALSE(Table->IsLocked(lsSharedLocked));
  EXPECT_TRUE(Table->IsLocked(lsExclusiveLocked));
  EXPECT_FALSE(Manager.KeepOpen());

  Manager.Close(false, true, true);
  EXPECT_EQ(Taken(), (Steps{u"CloseReferences", u"Finalize", u"Close"}));
  EXPECT_FALSE(Manager.Opened());
  EXPECT_FALSE(Table->IsLocked(lsExclusiveLocked));
}

TEST_F(SchemaManagerTest, AFailedFirstOpenClosesUnlocksAndRemovesTheManager) {
  for (const char16_t* Step : {u"Open", u"Initialize", u"OpenReferences"}) {
    SCOPED_TRACE(ToUtf8(Step));
    // The failing step is set on the registry, since the manager it is meant for is made only
    // inside Open.
    Managers.Fail = Step;
    String Message;
    EXPECT_EQ(ErrorCodeOf([&] { Open(); }, &Message), ErrOther);
    EXPECT_EQ(Message, String(Step) + u" failed");
    EXPECT_EQ(Table->ManagerHandle(), 0);
    EXPECT_EQ(Managers.Get(Table, false), nullptr);
    EXPECT_FALSE(Table->IsLocked(lsSharedLocked));
    const Steps Logged = Taken();
    EXPECT_EQ(Logged.back(), u"Freed");
    // Whatever was opened was closed again.
    EXPECT_NE(std::find(Logged.begin(), Logged.end(), u"Close"), Logged.end());
  }
}

TEST_F(SchemaManagerTest, AFailedOpenKeepsTheLockOfTheOtherUsers) {
  TStepManager& Manager = Open();
  Manager.Fail = u"OpenReferences";
  EXPECT_EQ(ErrorCodeOf([&] { Open(); }), ErrOther);
  EXPECT_EQ(Managers.Get(Table, false), &Manager);
  // The failed second open takes back its own use and leaves the first user's in place, so the
  // count is 1 and the shared lock stays.
  EXPECT_EQ(Manager.UseCount(), 1);
  EXPECT_TRUE(Table->IsLocked(lsSharedLocked));
}

TEST_F(SchemaManagerTest, AFailingCloseStepStillUnlocksAndMarksTheManagerClosed) {
  // The order of the steps does not matter here, since the manager is fully opened again in each
  // round.
  for (const char16_t* Step : {u"Finalize", u"Close", u"CloseReferences"}) {
    SCOPED_TRACE(ToUtf8(Step));
    TStepManager& Manager = Open();
    Manager.Fail = Step;
    EXPECT_EQ(ErrorCodeOf([&] { Manager.Close(false, true, true); }), ErrOther);
    EXPECT_FALSE(Manager.Opened());
    EXPECT_FALSE(Manager.Initialized());
    EXPECT_FALSE(Manager.Closing());
    EXPECT_FALSE(Table->IsLocked(lsSharedLocked));
    // The manager stays registered after a failed close and is opened again in the next round, so
    // the step to fail is cleared first.
    Manager.Fail.clear();
  }
}

TEST_F(SchemaManagerTest, RegistriesCloseRemoveAndWalkTheirManagers) {
  auto* Other = &TTableBuilder(Database.Schema().Tables(), u"U").Table();
  Other->SetLockSlot(Database.Catalog().GetNewVirtualTableLockSlot());
  Managers.KeepOpen = true;
  TStepManager& Kept = Open();
  Kept.Close(false, true, true);
  auto& Used = static_cast<TStepManager&>(*Managers.Open(Other, ltShared));
  EXPECT_EQ(Managers.Get(Table, false), &Kept);

  // The walk starts from handle 0 and NextManager moves it on, answering false after the last
  // manager. The managers come in the order they were registered.
  int32_t Handle = 0;
  TNOXSchemaObjectManager* Next = nullptr;
  std::vector<TNOXSchemaObjectManager*> Walked;
  while (Managers.NextManager(Handle, Next)) Walked.push_back(Next);
  EXPECT_EQ(Walked, (std::vector<TNOXSchemaObjectManager*>{&Kept, &Used}));

  Managers.CloseAllUnused();  // the kept manager stays open, the used one is not touched
  EXPECT_TRUE(Kept.Opened());
  EXPECT_EQ(Used.UseCount(), 1);

  // CloseAll ends both the kept manager and the one with a user. They stay registered until
  // RemoveAllUnused frees them.
  Managers.CloseAll();
  EXPECT_FALSE(Kept.Opened());
  EXPECT_FALSE(Used.Opened());
  EXPECT_FALSE(Table->IsLocked(lsSharedLocked));
  // The closing steps are dropped so that the next check sees only what removal logs.
  Taken();

  Managers.RemoveAllUnused();
  EXPECT_EQ(Taken(), (Steps{u"Freed", u"Freed"}));
  EXPECT_EQ(Table->ManagerHandle(), 0);
  EXPECT_EQ(Other->ManagerHandle(), 0);
  EXPECT_FALSE(Managers.NextManager(Handle = 0, Next));
}

TEST_F(SchemaManagerTest, RemoveForceClosesAnOpenManager) {
  Open();
  Open();
  Taken();
  Managers.Remove(Table);
  // Two opens, yet CloseReferences appears once: a forced close ends the whole period instead of
  // counting down use by use.
  EXPECT_EQ(Taken(), (Steps{u"CloseReferences", u"Finalize", u"Close", u"Freed"}));
  EXPECT_EQ(Table->ManagerHandle(), 0);
  EXPECT_FALSE(Table->IsLocked(lsSharedLocked));
  Managers.Remove(Table);  // no handle: nothing
  EXPECT_TRUE(Taken().empty());
}

TEST_F(SchemaManagerTest, GetWithoutCreationRegistersNothing) {
  EXPECT_EQ(Managers.Get(Table, false), nullptr);
  EXPECT_EQ(Table->ManagerHandle(), 0);
  int32_t Handle = 0;
  TNOXSchemaObjectManager* Next = nullptr;
  EXPECT_FALSE(Managers.NextManager(Handle, Next));
}

TEST_F(SchemaManagerTest, TheRegistryHoldsAtMost4096Managers) {
  EXPECT_EQ(Database.TableManagers().GetMaxManagers(), 4096);
  EXPECT_EQ(Database.ViewManagers().GetMaxManagers(), 4096);
  EXPECT_EQ(Database.RoutineManagers().GetMaxManagers(), 4096);

  std::vector<std::unique_ptr<TNOXPrivilegedSchemaObject>> Objects;
  // The bound is inclusive, which makes 4097 objects, one more than the registry can hold.
  for (int32_t i = 0; i <= MaxSchemaObjectManagers; ++i)
    Objects.push_back(std::make_unique<TNOXPrivilegedSchemaObject>(&Session.Configuration, &Database.Catalog()));
  // Get with True registers a manager without opening it, so these objects need no lock slots.
  for (int32_t i = 0; i < MaxSchemaObjectManagers; ++i) Managers.Get(Objects[size_t(i)].get(), true);
  EXPECT_EQ(Objects.back()->ManagerHandle(), 0);
  Log.clear();
  try {
    Managers.Get(Objects.back().get(), true);
    ADD_FAILURE() << "the 4097th manager was registered";
  } catch (const Exception& E) {
    EXPECT_EQ(ToUtf8(E.Message()), "Handle objects container capacity (4096) exceeded");
  }
  EXPECT_EQ(Objects.back()->ManagerHandle(), 0);
  // The manager is made before the registry finds that it is full, so exactly one is freed and the
  // object is left without a handle.
  EXPECT_EQ(Log, (Steps{u"Freed"}));  // the manager made for it is freed, not registered
  Managers.Remove(Objects.front().get());
  EXPECT_NE(Managers.Get(Objects.back().get(), true), nullptr);  // its handle is free again
  // The first object held handle 1. Removing it frees that handle, and the object refused before
  // now receives it.
  EXPECT_EQ(Objects.back()->ManagerHandle(), 1);
}

TEST_F(SchemaManagerTest, TheTableRegistryMakesTableManagersForBaseTablesOnly) {
  EXPECT_NE(dynamic_cast<TNOXTableManager*>(Database.TableManagers().Get(Table, true)), nullptr);
  TNOXPrivilegedSchemaObject NotATable(&Session.Configuration, &Database.Catalog());
  // An object that is not a base table is refused with an error and must come away without a
  // handle.
  EXPECT_EQ(ErrorCodeOf([&] { Database.TableManagers().Get(&NotATable, true); }), ErrOther);
  EXPECT_EQ(NotATable.ManagerHandle(), 0);
  Database.TableManagers().Remove(Table);
}

}  // namespace
}  // namespace nox::test
