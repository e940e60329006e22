// Two writers racing over one name of a store, for the tests of a store write's temporary file,
// locally and through a server: an attacker that keeps writing a signed file under the name and
// cancelling it, and a writer that keeps saving plain bytes, reading them back and deleting them.
// NOX_STORE_RACE_SECONDS makes it a soak run of that many seconds, whose writers wait as the attack
// did (30 ms before a cancel, 45 ms before a read back); without it a short run that does not wait.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "error_fixtures.h"

namespace nox::test {

// What a race did.
struct TStoreRaceCounts {
  int Saves = 0;      // the writer's saves
  int Failed = 0;     // of them, refused (the name in use, for one)
  int Forgeries = 0;  // the attacker's writes
  int Wrong = 0;      // read backs that found other bytes than the writer's
};

// True when NOX_STORE_RACE_SECONDS asks for a soak run.
inline bool StoreRaceIsSoak() { return std::getenv("NOX_STORE_RACE_SECONDS") != nullptr; }

// Runs Forge (one write of the attacker's, begun and cancelled; it may wait Pause between) in a
// thread of its own while this thread repeats Save (the error code of a save of Plain), ReadBack
// (the bytes under the name; raises when there are none) and Delete, for the run's length.
inline TStoreRaceCounts RaceOverOneName(const std::string& Plain,
                                        const std::function<void(std::chrono::milliseconds Pause)>& Forge,
                                        const std::function<int32_t()>& Save,
                                        const std::function<std::string()>& ReadBack,
                                        const std::function<void()>& Delete) {
  const bool Soak = StoreRaceIsSoak();
  const auto Length = std::chrono::milliseconds(Soak ? std::atoi(std::getenv("NOX_STORE_RACE_SECONDS")) * 1000 : 300);
  TStoreRaceCounts Counts;
  std::atomic<bool> Stop{false};
  std::atomic<int> Forgeries{0};
  std::thread Attacker([&] {
    while (!Stop) {
      ErrorCodeOf([&] { Forge(std::chrono::milliseconds(Soak ? 30 : 0)); });
      ++Forgeries;
    }
  });
  const auto End = std::chrono::steady_clock::now() + Length;
  while (std::chrono::steady_clock::now() < End) {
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
  Attacker.join();
  Counts.Forgeries = Forgeries;
  return Counts;
}

}  // namespace nox::test
