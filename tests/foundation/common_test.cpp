// Common helpers and the engine's locking primitives.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "noxcommon.h"

namespace nox {
namespace {

// Attempt 0 returns the wait time itself and a zero wait time returns 0, so both can be checked
// exactly. The other attempts are random, so 2000 draws are taken and only their extremes are
// compared with the limits. If the draws for attempt 5 spread evenly over 0 to 399, all of them
// staying below 100 has a chance of 0.25 to the power 2000.
TEST(RandomBackoff, StaysInItsRange) {
  EXPECT_EQ(RandomBackoff(0, 100), 100);
  EXPECT_EQ(RandomBackoff(3, 0), 0);
  int32_t max1 = 0, max5 = 0;
  for (int i = 0; i < 2000; ++i) {
    const int32_t b1 = RandomBackoff(1, 100), b5 = RandomBackoff(5, 100);
    ASSERT_GE(b1, 0);
    ASSERT_GE(b5, 0);
    max1 = std::max(max1, b1);
    max5 = std::max(max5, b5);
  }
  EXPECT_LT(max1, 100);
  EXPECT_LT(max5, 400);
  EXPECT_GE(max5, 100);  // from attempt 2 on the range is four times the wait time
}

// A value that is already a multiple stays as it is, 0 included. The last case lies above the
// 32-bit range, so it fails if the arithmetic is narrowed to int32_t on the way.
TEST(RoundUpToMultiple, Cases) {
  EXPECT_EQ(RoundUpToMultiple(0, 8), 0);
  EXPECT_EQ(RoundUpToMultiple(1, 8), 8);
  EXPECT_EQ(RoundUpToMultiple(16, 8), 16);
  EXPECT_EQ(RoundUpToMultiple(int64_t{5000000001}, int64_t{1000}), int64_t{5000001000});
}

// The first differing byte decides before length does: {2} beats the longer {1, 0xFF}. Length
// counts only when one array is a prefix of the other. As a signed byte 0x80 would be -128 and
// sort below 0x7F.
TEST(CompareBytes, UnsignedAndPrefixOrder) {
  EXPECT_EQ(CompareBytes(TBytes{1, 2}, TBytes{1, 2, 3}), -1);
  EXPECT_EQ(CompareBytes(TBytes{2}, TBytes{1, 0xFF}), 1);
  EXPECT_EQ(CompareBytes(TBytes{0x80}, TBytes{0x7F}), 1);  // unsigned
  EXPECT_EQ(CompareBytes(TBytes{}, TBytes{}), 0);
  EXPECT_EQ(CompareBytes(TBytes{1, 2, 3}, TBytes{1, 2, 3}), 0);
}

TEST(ByteArrays, CopyAndZeroStayInside) {
  const uint8_t src[] = {1, 2, 3, 4};
  TBytes dest(4, 9);
  // The last two arguments are the count and then the destination index: two bytes from src[1] go
  // to dest[1] and dest[2]. In the next call four bytes are asked for at index 2, but only two
  // fit.
  CopyBytes(src, 1, dest, 2, 1);
  EXPECT_EQ(dest, (TBytes{9, 2, 3, 9}));
  CopyBytes(src, 0, dest, 4, 2);  // only the part inside the array is written
  EXPECT_EQ(dest, (TBytes{9, 2, 1, 2}));
  CopyBytes(src, 0, dest, 0, 0);
  EXPECT_EQ(dest, (TBytes{9, 2, 1, 2}));
  ZeroBytes(dest, 1, 2);
  EXPECT_EQ(dest, (TBytes{9, 0, 0, 2}));
  ZeroBytes(dest, 3, 10);
  EXPECT_EQ(dest, (TBytes{9, 0, 0, 0}));
  std::vector<uint32_t> longs{7, 7, 7};
  // A negative start writes nothing at all. Clipping the range -1..0 to the array would have
  // cleared element 0, which must still be 7 at the end.
  ZeroLongWords(longs, -1, 2);
  ZeroLongWords(longs, 1, 1);
  EXPECT_EQ(longs, (std::vector<uint32_t>{7, 0, 7}));
}

// The constants pin the hash bit for bit, so a different seed, byte order or key width shows up
// here even if the new hash spreads just as well.
TEST(HashInteger, MurmurHash2OfTheKeyBytes) {
  EXPECT_EQ(HashInteger(0), 0xADDF6EF3u);
  EXPECT_EQ(HashInteger(1), 0x7882D4B9u);
  EXPECT_EQ(HashInteger(-1), 0xEDF06DF2u);
  EXPECT_EQ(HashInteger(123456789), 0xD9693190u);
}

TEST(FreeAndNilObject, ClearsBeforeFreeing) {
  struct Probe {
    std::unique_ptr<Probe>* owner;
    bool* sawEmpty;
    // Runs while the object is being destroyed and looks back at its owning pointer, which is how
    // the test learns whether the owner was emptied first.
    ~Probe() { *sawEmpty = (*owner == nullptr); }
  };
  std::unique_ptr<Probe> p;
  FreeAndNilObject(p);  // null: nothing
  bool sawEmpty = false;
  // The temporary Probe is destroyed at the end of this statement too, after p has been assigned.
  // It sees a non-null owner and writes false, so the true checked below can only come from
  // FreeAndNilObject.
  p = std::make_unique<Probe>(Probe{&p, &sawEmpty});
  FreeAndNilObject(p);
  EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(sawEmpty);
}

// The counter is the whole state of the lock: 0 is free, a positive value counts the readers and
// -1 is a writer. Ending a hold that nobody has must leave it at 0, or the next caller would find
// a phantom reader or writer.
TEST(SpinLock, EndWithoutHolderChangesNothing) {
  int32_t counter = 0;
  EXPECT_FALSE(SpinEndWrite(counter));
  SpinEndRead(counter);
  EXPECT_EQ(counter, 0);
  EXPECT_TRUE(SpinBeginRead(counter, 1, 100));
  EXPECT_TRUE(SpinBeginRead(counter, 1, 100));
  EXPECT_EQ(counter, 2);
  // A writer with one attempt gives up at once, without sleeping.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(SpinBeginWrite(counter, 1, 10000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  SpinEndRead(counter);
  SpinEndRead(counter);
  EXPECT_TRUE(SpinBeginWrite(counter, 1, 100));
  EXPECT_EQ(counter, -1);
  EXPECT_FALSE(SpinBeginRead(counter, 3, 1));
  EXPECT_TRUE(SpinEndWrite(counter));
  EXPECT_EQ(counter, 0);
}

TEST(TNOXReadWriteSection, WriterWaitsForReadersAndExcludesOthers) {
  TNOXReadWriteSection section;
  section.BeginRead(1);
  section.BeginRead(1);
  std::atomic<bool> written{false};
  std::thread writer([&] {
    section.BeginWrite(1);
    written = true;
    section.EndWrite();
  });
  // The pause gives the writer time to reach BeginWrite. A slow thread start cannot make the check
  // fail, as written then simply stays false.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(written);
  section.EndRead();
  EXPECT_FALSE(written);
  section.EndRead();
  writer.join();
  EXPECT_TRUE(written);

  // Writers exclude each other: an unguarded increment under the lock loses no update.
  int64_t total = 0;
  // The counter is a plain integer on purpose: four threads with 2000 increments each reach 8000
  // only if no two read-modify-write steps overlap.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        section.BeginWrite(1);
        ++total;
        section.EndWrite();
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(total, 8000);
}

TEST(Interlocked, CompareExchangeReturnsPreviousValue) {
  int32_t v = 5;
  // The new value comes before the expected one. Here 4 does not match 5, so nothing is stored. A
  // caller knows that the swap took place when the returned value equals the one it expected.
  EXPECT_EQ(InterlockedCompareExchange(v, 7, 4), 5);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(InterlockedCompareExchange(v, 7, 5), 5);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(InterlockedIncrementValue(v), 8);
  EXPECT_EQ(InterlockedDecrementValue(v), 7);
}

// A signal is remembered until one wait consumes it, or until Reset drops it, so signalling before
// anyone waits is not lost.
TEST(TNOXEvent, OneSignalReleasesOneWait) {
  TNOXEvent event;
  EXPECT_FALSE(event.WaitFor(0));
  event.Signal();
  EXPECT_TRUE(event.WaitFor(10));
  EXPECT_FALSE(event.WaitFor(10));
  event.Signal();
  event.Reset();
  EXPECT_FALSE(event.WaitFor(0));

  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i)
    waiters.emplace_back([&] { released += event.WaitFor(300) ? 1 : 0; });
  // The order against the two threads does not matter. The signal is either taken by a waiter or
  // kept for the first one to arrive, and the other runs into its 300 timeout.
  event.Signal();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(released, 1);
}

TEST(RaiseAbort, ThrowsTheAbortException) {
  try {
    RaiseAbort(u"cancelled");
    FAIL();
  } catch (const ENOXAbortException& e) {
    EXPECT_EQ(e.Message(), u"cancelled");
  }
}

}  // namespace
}  // namespace nox
