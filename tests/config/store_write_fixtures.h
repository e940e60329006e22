// The tests of a store write's temporary file, locally and through a server: the second writers of
// a name that a commit hook lets in between a write's check and its rename, and two writers racing
// over one name (an attacker that keeps writing a signed file under the name and cancelling it, and
// a writer that keeps saving plain bytes, reading them back and deleting them).
// NOX_STORE_RACE_SECONDS makes the race a soak run of that many seconds, whose writers wait as the
// attack did (30 ms before a cancel, 45 ms before a read back); without it the race is short and
// does not wait.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "error_fixtures.h"
#include "noxlocalstores.h"
#include "noxstoremgr.h"
#include "noxstream.h"

namespace nox::test {

// What a race did.
struct TStoreRaceCounts {
  int Saves = 0;      // the writer's saves
  int Failed = 0;     // of them, refused (the name in use, for one)
  int Forgeries = 0;  // the attacker's writes
  int Wrong = 0;      // read backs (and the last one, after the race) that found other bytes
};

// Begins writing Name into Store and writes Bytes, leaving the write open.
inline void BeginWriting(TNOXStoreManager& Store, const String& Name, const std::string& Bytes) {
  TNOXMemoryStream Source;
  Source.Write(Bytes.data(), int32_t(Bytes.size()));
  Source.SetPosition(0);
  Store.BeginWriteFile(Name);
  while (Source.Available() > 0) ASSERT_GT(Store.WriteFile(Source, Source.Available()), 0);
}

// A second writer of a name: what it writes and the error code its write ends with (0: it lands).
struct TSecondWriter {
  const char* Case;
  std::string Bytes;
  int32_t Ends;
};

// The second writers of a name: the attacker's Signed file, refused at its end, and an honest
// writer's plain bytes.
inline std::vector<TSecondWriter> SecondWriters(const std::string& Signed) {
  return {{"a signed file", Signed, ErrNoPrivilege}, {"a second honest writer", std::string(100, 'h'), 0}};
}

// Installs a store commit hook (SetStoreCommitHook) for one scope.
class TCommitHookScope {
public:
  explicit TCommitHookScope(TNOXStoreCommitHook Hook) : FPrior(SetStoreCommitHook(std::move(Hook))) {}
  ~TCommitHookScope() { SetStoreCommitHook(std::move(FPrior)); }
  TCommitHookScope(const TCommitHookScope&) = delete;
  TCommitHookScope& operator=(const TCommitHookScope&) = delete;

private:
  TNOXStoreCommitHook FPrior;
};

// True when NOX_STORE_RACE_SECONDS asks for a soak run.
inline bool StoreRaceIsSoak() { return std::getenv("NOX_STORE_RACE_SECONDS") != nullptr; }

// Writes Signed as Name into Attacker and cancels the write, over and over in a thread of its own,
// while this thread repeats Save (the error code of a save of Plain as Name), ReadBack (the bytes
// under the name; raises when there are none) and Delete, for the run's length; then reads back
// what the race left.
inline TStoreRaceCounts RaceOverOneName(TNOXStoreManager& Attacker, const String& Name, const std::string& Signed,
                                        const std::string& Plain, const std::function<int32_t()>& Save,
                                        const std::function<std::string()>& ReadBack,
                                        const std::function<void()>& Delete) {
  const bool Soak = StoreRaceIsSoak();
  const auto Length = std::chrono::milliseconds(Soak ? std::atoi(std::getenv("NOX_STORE_RACE_SECONDS")) * 1000 : 300);
  TStoreRaceCounts Counts;
  std::atomic<bool> Stop{false};
  std::atomic<int> Forgeries{0};
  std::thread Forger([&] {
    while (!Stop) {
      ErrorCodeOf([&] {
        BeginWriting(Attacker, Name, Signed);
        if (Soak) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Attacker.CancelWriteFile();
      });
      ++Forgeries;
    }
  });
  // The race runs on past its length until a save has landed (a loaded machine may refuse the
  // few saves it makes, as a name in use), for at most ten seconds more.
  const auto End = std::chrono::steady_clock::now() + Length;
  const auto Latest = End + std::chrono::seconds(10);
  for (auto Now = std::chrono::steady_clock::now(); Now < End || (Counts.Saves == Counts.Failed && Now < Latest);
       Now = std::chrono::steady_clock::now()) {
    ++Counts.Saves;
    if (Save() != 0) {
      ++Counts.Failed;
      continue;
    }
    if (Soak) std::this_thread::sleep_for(std::chrono::milliseconds(45));
    std::string Read;
    if (ErrorCodeOf([&] { Read = ReadBack(); }) == 0 && Read != Plain) ++Counts.Wrong;
    ErrorCodeOf(Delete);
  }
  Stop = true;
  Forger.join();
  Counts.Forgeries = Forgeries;
  std::string Left;
  if (ErrorCodeOf([&] { Left = ReadBack(); }) == 0 && Left != Plain) ++Counts.Wrong;
  return Counts;
}

// Expects a race to have found no wrong bytes and more saves than refusals, and prints the counts
// of a soak run, headed by Where.
inline void CheckStoreRace(const TStoreRaceCounts& Counts, const char* Where) {
  EXPECT_EQ(Counts.Wrong, 0);
  EXPECT_GT(Counts.Saves, Counts.Failed);
  if (StoreRaceIsSoak())
    std::printf("%s: %d saves (%d refused), %d forged writes, %d wrong files\n", Where, Counts.Saves, Counts.Failed,
                Counts.Forgeries, Counts.Wrong);
}

}  // namespace nox::test
