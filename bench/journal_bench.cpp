// The rollback journal's recovery check, as a table manager runs it before every row operation
// outside a transaction: a database folder of 40 table files holding no journal, then the same
// folder holding this session's own journal and another live session's, both emptied after a
// commit, as between commits (the common case of two writers). Nothing is rolled back; what is measured is the cost
// of finding that out.
//
// One run on the shared machine (Release, loaded by other builds), wall time per check: without
// journals 54.9 us listing the folder each time, 6.0 us reusing the listing of an unchanged
// folder; with the two live journals 80.1 us and 19.1 us (then cut to nothing between commits; now
// they keep their length, and each costs an open and a read of its header: not measured again). A writer's check while another
// session's commit holds a 64 KB image (medians of 3, machine loaded): the plain recovery 96 us
// wall / 30 us CPU, the writer's (reading the held journal's record names) 161 us / 49 us; reading
// the held journal's records whole instead cost 167 us / 70 us and grew with the journal.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "noxjournal.h"
#include "noxosfilemgr.h"
#include "noxstring.h"

namespace nox {
namespace {

// A temporary database folder with 40 table files; removed with its contents.
struct TBenchFolder {
  TBenchFolder() {
    char Template[] = "/tmp/noxjournalbenchXXXXXX";
    Path = mkdtemp(Template);
    for (int32_t i = 0; i < 40; ++i) {
      const std::string Name = Path + "/Table" + std::to_string(i) + ".NOXDat";
      FILE* File = fopen(Name.c_str(), "w");
      if (File != nullptr) fclose(File);
    }
  }
  ~TBenchFolder() { std::filesystem::remove_all(Path); }
  String Folder() const { return FromUtf8(Path); }
  std::string Path;
};

// Waits until the folder's last change is old enough that a recovery may trust what it saw.
void LetFolderSettle() { std::this_thread::sleep_for(std::chrono::milliseconds(2500)); }

void BM_JournalRecoverFolderWithoutJournals(benchmark::State& State) {
  TBenchFolder Folder;
  TNOXOSFileManager Files(nullptr);
  LetFolderSettle();
  for (auto _ : State) benchmark::DoNotOptimize(TNOXRollbackJournal::RecoverFolder(Files, Folder.Folder()));
}
BENCHMARK(BM_JournalRecoverFolderWithoutJournals);

void BM_JournalRecoverFolderWithTwoLiveEmptyJournals(benchmark::State& State) {
  TBenchFolder Folder;
  TNOXOSFileManager Files(nullptr), OtherFiles(nullptr);
  TNOXRollbackJournal Own(Files, Folder.Folder()), Other(OtherFiles, Folder.Folder());
  // Each commits the image of a table file and is emptied: its file keeps its length.
  for (TNOXRollbackJournal* Journal : {&Own, &Other}) {
    Journal->BeginCommit();
    Journal->JournalWholeFile(Folder.Folder() + u"/Table0.NOXDat", false);
    Journal->EndCommit(false);
  }
  LetFolderSettle();
  for (auto _ : State) benchmark::DoNotOptimize(TNOXRollbackJournal::RecoverFolder(Files, Folder.Folder()));
}
BENCHMARK(BM_JournalRecoverFolderWithTwoLiveEmptyJournals);

// A writer's check before it writes Table1 while another live session's commit holds the image of
// Table0 (64 KB) in its journal: argument 0 the plain recovery, 1 the writer's, which reads the
// held journal's records to see whether they name Table1.
void BM_JournalWriterCheckWhileAnotherCommitIsHeld(benchmark::State& State) {
  TBenchFolder Folder;
  const String Table0 = Folder.Folder() + u"/Table0.NOXDat";
  {
    FILE* File = fopen((Folder.Path + "/Table0.NOXDat").c_str(), "w");
    const std::string Bytes(65536, 'x');
    if (File != nullptr) {
      fwrite(Bytes.data(), 1, Bytes.size(), File);
      fclose(File);
    }
  }
  TNOXOSFileManager Files(nullptr), OtherFiles(nullptr);
  TNOXRollbackJournal Own(Files, Folder.Folder()), Other(OtherFiles, Folder.Folder());
  Own.BeginCommit();
  Own.EndCommit(false);
  Other.BeginCommit();
  Other.JournalWholeFile(Table0, false);
  const std::vector<String> Writes = {Folder.Folder() + u"/Table1.NOXDat", Folder.Folder() + u"/Table1.NOXIdx"};
  LetFolderSettle();
  for (auto _ : State) {
    if (State.range(0) == 0)
      benchmark::DoNotOptimize(TNOXRollbackJournal::RecoverFolder(Files, Folder.Folder()));
    else
      TNOXRollbackJournal::RecoverForWriter(Files, Folder.Folder(), Writes, Own.FileName());
  }
  Other.EndCommit(false);
}
BENCHMARK(BM_JournalWriterCheckWhileAnotherCommitIsHeld)->Arg(0)->Arg(1);

}  // namespace
}  // namespace nox
