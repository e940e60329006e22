// Handle registries: lowest-free order and reuse, capacity, refusals, walking, locks and freeing.
#include <gtest/gtest.h>

#include <memory>

#include "noxhandles.h"

namespace nox {
namespace {

// Counts live objects; optionally removes itself from a registry when freed, as managers do.
struct Probe : TNOXHandleObject {
  explicit Probe(int& alive, TNOXHandleObjects* owner = nullptr) : FAlive(alive), FOwner(owner) { ++FAlive; }
  ~Probe() override {
    // This calls back into the registry from inside the destructor, so a registry that deletes the
    // probe must cope with a removal while it is freeing.
    if (FOwner) FOwner->RemoveObject(this, true);
    --FAlive;
  }
  // The counter is held by reference and must outlive the probe.
  int& FAlive;
  TNOXHandleObjects* FOwner;
};

TEST(TNOXHandleObjects, LowestFreeHandleFirstAndReusedAtOnce) {
  int alive = 0;
  TNOXHandleObjects registry(16, false);
  Probe* p[4];
  for (int i = 0; i < 3; ++i) {
    registry.AddObject(p[i] = new Probe(alive), false);
    EXPECT_EQ(p[i]->Handle(), i + 1);
  }
  EXPECT_TRUE(registry.RemoveObject(p[1], false));
  // Removal sets the handle back to 0, the value of an unregistered object, and leaves the
  // deleting to the caller.
  EXPECT_EQ(p[1]->Handle(), 0);
  EXPECT_FALSE(registry.RemoveObject(p[1], false));
  delete p[1];
  registry.AddObject(p[3] = new Probe(alive), false);
  // The gap at 2 is filled before handle 4 is used.
  EXPECT_EQ(p[3]->Handle(), 2);
  EXPECT_EQ(registry.FindObject(2), p[3]);
  EXPECT_EQ(registry.FindObject(0), nullptr);
  EXPECT_EQ(registry.FindObject(17), nullptr);
  // Handles 1 to 3 are taken, yet the result is 4, just as 4098 objects give 4099 below; do not
  // read it as the plain number of objects.
  EXPECT_EQ(registry.NumObjects(), 4);
}

TEST(TNOXHandleObjects, CapacityExceeded) {
  int alive = 0;
  {
    // The inner block destroys the registry before the live count is checked.
    TNOXHandleObjects registry(4098, true);
    for (int i = 0; i < 4098; ++i) registry.AddObject(new Probe(alive), false);
    Probe extra(alive);
    try {
      registry.AddObject(&extra, false);
      FAIL() << "a full registry accepted an object";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), u"Handle objects container capacity (4098) exceeded");
    }
    EXPECT_EQ(extra.Handle(), 0);
    EXPECT_EQ(registry.NumObjects(), 4099);
  }
  EXPECT_EQ(alive, 0);  // the registry freed what it held
}

TEST(TNOXHandleObjects, ChosenHandleNeverReplacesAnotherObject) {
  int alive = 0;
  TNOXHandleObjects registry(16, false);
  auto* first = new Probe(alive);
  registry.AddObject(first, false);
  Probe intruder(alive);
  intruder.SetHandle(1);
  EXPECT_FALSE(registry.SetObject(&intruder));
  EXPECT_EQ(registry.FindObject(1), first);
  intruder.SetHandle(17);
  EXPECT_FALSE(registry.SetObject(&intruder));
  EXPECT_TRUE(registry.SetObject(first));  // an object may be set again under its own handle

  auto* known = new Probe(alive);
  known->SetHandle(5);
  EXPECT_TRUE(registry.SetObject(known));
  EXPECT_EQ(registry.FindObject(5), known);
  // The walk goes on after the handle passed in: from 1 it skips the object at 1 and finds the one
  // at 5.
  int32_t handle = 1;
  TNOXHandleObject* object = nullptr;
  ASSERT_TRUE(registry.NextObject(handle, object));
  EXPECT_EQ(handle, 5);
  EXPECT_FALSE(registry.NextObject(handle, object));
  EXPECT_EQ(object, nullptr);

  // A cleared object keeps its handle; once the handle is reused it cannot unregister the new owner.
  registry.ClearObject(known);
  EXPECT_EQ(known->Handle(), 5);
  EXPECT_EQ(registry.FindObject(5), nullptr);
  auto* successor = new Probe(alive);
  successor->SetHandle(5);
  ASSERT_TRUE(registry.SetObject(successor));
  // The removed object still carries handle 5, so the registry must compare the object itself and
  // not just the handle.
  EXPECT_FALSE(registry.RemoveObject(known, false));
  EXPECT_EQ(registry.FindObject(5), successor);
  delete known;
}

TEST(TNOXHandleObjects, NewObjectsLockTheirHandle) {
  int alive = 0;
  TNOXHandleObjects registry(4098, true);
  auto* x = new Probe(alive);
  registry.AddObject(x, true);
  EXPECT_FALSE(registry.LockObject(x, 1, 0));
  EXPECT_TRUE(registry.UnlockObject(x));
  EXPECT_FALSE(registry.UnlockObject(x));
  EXPECT_TRUE(registry.LockObject(x, 1, 0));
  EXPECT_TRUE(registry.RemoveObject(x, true));  // releases the lock
  // Removal reset the handle to 0, so it is set by hand; locking then succeeds only if the removal
  // released the old lock.
  x->SetHandle(1);
  EXPECT_TRUE(registry.LockObject(x, 1, 0));
  delete x;

  TNOXHandleObjects plain(16, false);
  Probe y(alive);
  plain.AddObject(&y, true);
  EXPECT_FALSE(plain.LockObject(&y, 1, 0));
  // The probe lives on the stack and does not unregister itself, so it must be taken out before
  // its lifetime ends.
  plain.ClearObject(&y);
}

TEST(TNOXHandleObjects, FreeObjectsFreesEachOnce) {
  int alive = 0;
  TNOXHandleObjects registry(16, true);
  // Each probe removes itself while FreeObjects deletes it; a live count of 0 shows that none was
  // skipped or freed twice.
  for (int i = 0; i < 5; ++i) registry.AddObject(new Probe(alive, &registry), true);
  registry.FreeObjects();
  EXPECT_EQ(alive, 0);
  int32_t handle = 0;
  TNOXHandleObject* object;
  EXPECT_FALSE(registry.NextObject(handle, object));
  registry.AddObject(new Probe(alive, &registry), true);
  EXPECT_EQ(registry.FindObject(1)->Handle(), 1);
}

}  // namespace
}  // namespace nox
