// The store manager cache of a local session and what it does for module libraries.
#include "local_fixture.h"
#include "noxconfig.h"
#include "noxerror.h"
#include "noxlocalconfigmgr.h"
#include "noxlocalstores.h"
#include "noxmodules.h"
#include "noxstores.h"

namespace nox::test {

// A store carries only a handle to its manager, and the session's cache finds the manager by that
// handle. A handle of 0 means the store has no manager.
TEST_F(TLocalSessionTest, AStoreKeepsItsManagerUntilFreedOrRemoved) {
  TNOXConfig& Config = AdminSession->Config();
  auto* Store = new TNOXStore(&Config, nullptr);
  Store->SetName(u"Backups");
  Config.Stores().Add(Store);

  TNOXLocalStoreManager* First = AdminSession->GetStoreManager(*Store);
  EXPECT_EQ(AdminSession->GetStoreManager(*Store), First);
  EXPECT_EQ(&First->Store(), Store);
  // The handle is kept in a local because freeing the manager sets the store's own to 0, and the
  // old value is still needed to show that the cache entry is gone.
  const int32_t Handle = Store->ManagerHandle();
  EXPECT_EQ(AdminSession->StoreManagers().FindObject(Handle), First);
  AdminSession->FreeStoreManager(*Store);
  EXPECT_EQ(Store->ManagerHandle(), 0);
  EXPECT_EQ(AdminSession->StoreManagers().FindObject(Handle), nullptr);

  // Asking again after the free makes a new manager under a handle that the cache knows.
  AdminSession->GetStoreManager(*Store);
  const int32_t Again = Store->ManagerHandle();
  EXPECT_NE(AdminSession->StoreManagers().FindObject(Again), nullptr);
  // Removing the store from the configuration frees its manager.
  Config.Stores().Remove(Store);
  EXPECT_EQ(AdminSession->StoreManagers().FindObject(Again), nullptr);
  EXPECT_EQ(Store->ManagerHandle(), 0);
  // Remove takes the store out of the list without deleting it, so its handle can still be read
  // above and the test has to delete it here.
  delete Store;
}

TEST_F(TLocalSessionTest, ModulesReadThePathsOnlyIntoABufferThatHoldsThem) {
  TNOXConfig& Config = AdminSession->Config();
  const String Path = FolderPath();
  // Sizes are in bytes, two for each UTF-16 unit: a path of 10 units needs 20.
  const int32_t Needed = static_cast<int32_t>(Path.size() * 2);
  int32_t Size = 0;
  // With a buffer address of 0 the call only reports the size needed.
  Config.DoModuleCallback(nullptr, mcConfigPath, 0, Size);
  EXPECT_EQ(Size, Needed);

  // The filler shows any write: with a buffer one byte short, neither the text nor Size may
  // change, so no partial path is copied.
  String Buffer(Path.size(), u'#');
  Size = Needed - 1;
  Config.DoModuleCallback(nullptr, mcConfigPath, reinterpret_cast<intptr_t>(Buffer.data()), Size);
  EXPECT_EQ(Size, Needed - 1);
  EXPECT_EQ(Buffer, String(Path.size(), u'#'));
  Size = Needed;
  Config.DoModuleCallback(nullptr, mcConfigPath, reinterpret_cast<intptr_t>(Buffer.data()), Size);
  EXPECT_EQ(Buffer, Path);

  // Size still holds the configuration path's length here, and the query overwrites it.
  Config.DoModuleCallback(nullptr, mcTempTablesPath, 0, Size);
  EXPECT_EQ(Size, static_cast<int32_t>(AdminSession->Settings().TempTablesPath().size() * 2));
}

TEST_F(TLocalSessionTest, ModulesReportProgressStatusAndLogMessages) {
  TNOXConfig& Config = AdminSession->Config();
  bool GoOn = true;
  std::vector<String> Status, Log;
  AdminSession->OnProgress = [&](int32_t, bool& Continue) { Continue = GoOn; };
  AdminSession->OnStatusMessage = [&](StringView Msg) { Status.emplace_back(Msg); };
  AdminSession->OnLogMessage = [&](StringView Msg) { Log.emplace_back(Msg); };
  // Starting from -1 proves that the 1 below, meaning go on, was set by the callback.
  int32_t Size = -1;
  AdminSession->StartProgress();
  Config.DoModuleCallback(nullptr, mcProgress, 40, Size);
  EXPECT_EQ(Size, 1);
  // The handler captured GoOn by reference, so the next report is answered with stop, which
  // reaches the module as a Size of 0.
  GoOn = false;
  Config.DoModuleCallback(nullptr, mcProgress, 50, Size);
  EXPECT_EQ(Size, 0);
  AdminSession->EndProgress();

  const String Text = u"Indexing";
  // For messages Size is an input, the text's length in bytes: 8 characters give 16.
  Size = static_cast<int32_t>(Text.size() * 2);
  Config.DoModuleCallback(nullptr, mcStatusMessage, reinterpret_cast<intptr_t>(Text.data()), Size);
  Config.DoModuleCallback(nullptr, mcLogMessage, reinterpret_cast<intptr_t>(Text.data()), Size);
  EXPECT_EQ(Status, std::vector<String>{Text});
  EXPECT_EQ(Log, std::vector<String>{Text});
  Size = 0;
  Config.DoModuleCallback(nullptr, 99, 0, Size);
  EXPECT_EQ(Size, 0);
}

TEST_F(TLocalSessionTest, ALoadedModuleIsLockedSharedUnlessHeldExclusively) {
  TNOXConfig& Config = AdminSession->Config();
  TNOXConfigLockManager& Locks = AdminSession->ConfigLockManager();
  auto* Module = new TNOXModule(&Config);
  Module->SetName(u"Words");
  Module->SetLockSlot(Config.GetNewModuleLockSlot());
  Config.Modules().Add(Module);

  Config.DoModuleLoad(Module);
  EXPECT_TRUE(Module->IsLocked(lsSharedLocked));
  Config.DoModuleUnload(Module);
  EXPECT_FALSE(Module->IsLocked(lsSharedLocked));

  // While the session holds the exclusive lock, loading adds no shared one, and unloading must
  // leave the exclusive lock in place.
  Locks.LockObject(Module, ltExclusive, -1);
  Config.DoModuleLoad(Module);
  EXPECT_FALSE(Module->IsLocked(lsSharedLocked));
  Config.DoModuleUnload(Module);
  EXPECT_TRUE(Module->IsLocked(lsExclusiveLocked));
  // Without this release the load below would take no shared lock, and the check after the load
  // error would prove nothing.
  Locks.UnlockObject(Module, ltExclusive);

  // A load error gives the shared lock back and is logged under "Open Session".
  Config.DoModuleLoad(Module);
  Config.DoModuleLoadError(Module, std::make_exception_ptr(ENOXException(ErrModule, u"cannot load")));
  EXPECT_FALSE(Module->IsLocked(lsSharedLocked));
  const TLoggedEvent Logged = LoggedEvents(*AdminSession).back();
  EXPECT_EQ(Logged.Category, lcError);
  EXPECT_EQ(Logged.FunctionCode, 1);
  EXPECT_EQ(Logged.ErrorCode, ErrModule);
  EXPECT_EQ(Logged.Description, u"cannot load");
}

}  // namespace nox::test
