// A password gate held by the test: the hashes whose place it chooses wait in their places until
// the test lets them go, one at a time or all, and the order in which hashes got their places is
// recorded, so a test sees whom a check waited behind.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "noxstring.h"
#include "noxusers.h"

namespace nox::test {

// Waits up to Limit for Condition, polling; whether it became true.
inline bool GateWaitUntil(const std::function<bool()>& Condition,
                          std::chrono::milliseconds Limit = std::chrono::seconds(60)) {
  const auto Deadline = std::chrono::steady_clock::now() + Limit;
  while (!Condition()) {
    if (std::chrono::steady_clock::now() > Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Whether no share stands twice in Shares.
inline bool NoShareTwice(std::vector<String> Shares) {
  std::sort(Shares.begin(), Shares.end());
  return std::adjacent_find(Shares.begin(), Shares.end()) == Shares.end();
}

// Holds each hash for which Holds(lane, share key) is true until Step or ReleaseAll lets it go.
// Destroy it before the threads whose checks it holds are joined (declare it after them).
class THeldGate {
public:
  explicit THeldGate(std::function<bool(TNOXPasswordLane, const String&)> Holds) {
    SetPasswordHashHook([this, Holds = std::move(Holds)](TNOXPasswordLane Lane, const String& Share) {
      std::unique_lock<std::mutex> Hold(FLock);
      FOrder.push_back(Share);
      FChanged.notify_all();
      if (!Holds(Lane, Share)) return;
      ++FHeld;
      FChanged.wait(Hold, [&] { return FAll || FTokens > 0; });
      if (!FAll) --FTokens;
      --FHeld;
      FChanged.notify_all();
    });
  }
  ~THeldGate() {
    ReleaseAll();
    std::unique_lock<std::mutex> Hold(FLock);
    FChanged.wait(Hold, [&] { return FHeld == 0; });
    SetPasswordHashHook({});
  }
  THeldGate(const THeldGate&) = delete;
  THeldGate& operator=(const THeldGate&) = delete;

  // Lets every held hash go, and those that come later pass.
  void ReleaseAll() {
    std::lock_guard<std::mutex> Hold(FLock);
    FAll = true;
    FChanged.notify_all();
  }
  // Lets one held hash go and waits until a further hash got its place; whether one did.
  bool Step() {
    std::unique_lock<std::mutex> Hold(FLock);
    const size_t Before = FOrder.size();
    ++FTokens;
    FChanged.notify_all();
    return FChanged.wait_for(Hold, std::chrono::seconds(60), [&] { return FOrder.size() > Before; });
  }
  // Waits until Count hashes are held; whether they were.
  bool WaitHeld(int32_t Count) {
    std::unique_lock<std::mutex> Hold(FLock);
    return FChanged.wait_for(Hold, std::chrono::seconds(60), [&] { return FHeld == Count; });
  }
  int32_t Held() {
    std::lock_guard<std::mutex> Hold(FLock);
    return FHeld;
  }
  // The share keys of the hashes in the order they got their places.
  std::vector<String> Order() {
    std::lock_guard<std::mutex> Hold(FLock);
    return FOrder;
  }
  // Lets held hashes go one at a time until Share gets a place after the first Skip; whether it did.
  bool StepUntilServed(size_t Skip, const String& Share) {
    for (;;) {
      {
        std::lock_guard<std::mutex> Hold(FLock);
        const auto From = FOrder.begin() + std::min(Skip, FOrder.size());
        if (std::find(From, FOrder.end(), Share) != FOrder.end()) return true;
      }
      if (!Step()) return false;
    }
  }
  // The share keys that got their places after the first Skip ones and before Share's first place
  // after them; all of them when Share got none.
  std::vector<String> Before(size_t Skip, const String& Share) {
    std::lock_guard<std::mutex> Hold(FLock);
    const auto From = FOrder.begin() + std::min(Skip, FOrder.size());
    return std::vector<String>(From, std::find(From, FOrder.end(), Share));
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<String> FOrder;
  int32_t FHeld = 0;
  int32_t FTokens = 0;
  bool FAll = false;
};

}  // namespace nox::test
