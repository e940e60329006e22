// Linked into every test binary: the engine's syncs of files and folders in the test's process
// reach no disk. No test cuts the power, so none can tell a synced file from one that the kernel
// still holds, while each sync costs a system call and a wait on the disk (on a virtual machine
// about a tenth of a millisecond of CPU; a test that commits three thousand rows one by one makes
// twelve thousand). The engine makes every sync as before and file observers see each one; the
// tests of failing syncs install syncs of their own that do reach the disk
// (tests/exec/failing_syncs.h, tests/foundation/background_sync.h). Servers, tools and services a
// test starts sync as always.
#include "noxosfilemgr.h"

namespace {

int SyncNothing(int) { return 0; }

[[maybe_unused]] const bool UnsyncedFiles = (nox::SetDataSync(&SyncNothing), nox::SetFolderSync(&SyncNothing), true);

}  // namespace
