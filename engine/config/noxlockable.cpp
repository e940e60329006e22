// Lockable configuration objects: lock vocabulary, the lock file layout, the Attributes field and
// the lock errors. The layout is documented byte for byte in noxlockable.h.
#include "noxlockable.h"

#include "noxerror.h"
#include "noxstream.h"
#include "noxstring.h"

namespace nox {

namespace {

// Indexed directly by the TNOXLockType value, so the order must follow that enum; GetLockTypeName
// checks the range before it indexes.
constexpr StringView LockTypeNames[6] = {u"none", u"shared", u"exclusive", u"read", u"write", u"transaction"};

// Attributes are stored from this configuration or catalog version on (2.04).
constexpr int64_t AttributesVersion = 20400;

// One byte per session slot: a shared or read lock takes its session's single byte, an exclusive
// or write lock the whole area. It has to match the lock manager's 4,096 session slots.
constexpr int64_t SlotAreaSize = 4096;

bool IsSharedOrExclusive(TNOXLockType T) { return T == ltShared || T == ltExclusive; }
bool IsReadOrWrite(TNOXLockType T) { return T == ltRead || T == ltWrite; }

// The area of slot LockSlot in a run of 4,096-byte areas starting at Base.
TNOXLockArea SlotArea(int64_t Base, int32_t LockSlot) { return {(int64_t{LockSlot} - 1) * SlotAreaSize + Base, SlotAreaSize}; }

// A kind or lock type without a place here ends in the empty area, whose zero length sends
// GetLockArea on to the database table.
TNOXLockArea ConfigFileArea(TNOXLockObjectKind Kind, TNOXLockType T, int32_t LockSlot) {
  switch (Kind) {
    case TNOXLockObjectKind::Config:
      if (T == ltTransaction) return {0x1000, 1};
      if (IsReadOrWrite(T)) return {0x1001, SlotAreaSize};
      break;
    case TNOXLockObjectKind::EventLog:
      if (T == ltTransaction) return {0x2001, 1};
      if (IsReadOrWrite(T)) return {0x2002, SlotAreaSize};
      break;
    case TNOXLockObjectKind::User:
      if (IsSharedOrExclusive(T)) return SlotArea(0x3002, LockSlot);
      break;
    case TNOXLockObjectKind::Job:
      // Job slot 3 starts at 2 * 4096 + 0x1003002 = 0x1005002. The bases of these kinds lie
      // 0x1000000 apart, room for 4,096 slots before the next kind begins.
      if (IsSharedOrExclusive(T)) return SlotArea(0x1003002, LockSlot);
      break;
    case TNOXLockObjectKind::Store:
      if (IsSharedOrExclusive(T)) return SlotArea(0x2003002, LockSlot);
      break;
    case TNOXLockObjectKind::Module:
      if (IsSharedOrExclusive(T)) return SlotArea(0x3003002, LockSlot);
      break;
    default:
      break;
  }
  return {};
}

TNOXLockArea DatabaseFileArea(TNOXLockObjectKind Kind, TNOXLockType T, int32_t LockSlot) {
  switch (Kind) {
    case TNOXLockObjectKind::DatabaseEntry:
      if (IsSharedOrExclusive(T)) return {0x1000, SlotAreaSize};
      // Spans the one-byte transaction locks of all 4,096 table slots, so a database transaction
      // and another session's table transaction exclude each other.
      if (T == ltTransaction) return {0x1003001, SlotAreaSize};
      if (IsReadOrWrite(T)) return {0x1004001, 0x1000000};
      break;
    case TNOXLockObjectKind::Catalog:
      if (T == ltTransaction) return {0x2000, 1};
      if (IsReadOrWrite(T)) return {0x2001, SlotAreaSize};
      break;
    case TNOXLockObjectKind::Table:
      if (IsSharedOrExclusive(T)) return SlotArea(0x3001, LockSlot);
      // One byte per table, not an area: slot 5 gives 0x1003005.
      if (T == ltTransaction) return {int64_t{LockSlot} - 1 + 0x1003001, 1};
      if (IsReadOrWrite(T)) return SlotArea(0x1004001, LockSlot);
      break;
    case TNOXLockObjectKind::Routine:
      if (IsSharedOrExclusive(T)) return SlotArea(0x2004001, LockSlot);
      break;
    default:
      break;
  }
  return {};
}

}  // namespace

String GetLockTypeName(TNOXLockType LockType) {
  if (LockType < ltNone || LockType > ltTransaction) return {};
  return String(LockTypeNames[LockType]);
}

// No kind appears in both tables, so the lookup order does not matter. The result does not say
// which file it belongs to: 0x1000 occurs in both.
TNOXLockArea GetLockArea(TNOXLockObjectKind Kind, TNOXLockType LockType, int32_t LockSlot) {
  const TNOXLockArea Area = ConfigFileArea(Kind, LockType, LockSlot);
  return Area.Length != 0 ? Area : DatabaseFileArea(Kind, LockType, LockSlot);
}

TNOXLockableConfigObject::TNOXLockableConfigObject(TNOXConfigObject* OwnerConfig) : TNOXConfigObject(OwnerConfig) {}

void TNOXLockableConfigObject::SetAttributes(StringView Value) {
  if (FAttributes == Value) return;
  FAttributes = String(Value);
  SetModified(true);
}

bool TNOXLockableConfigObject::GetUseAttributes() const { return false; }

int64_t TNOXLockableConfigObject::GetLockOffset(TNOXLockType) { return 0; }

int64_t TNOXLockableConfigObject::GetLockRange(TNOXLockType) { return 0; }

// LockWithRetries tries once more than this, so 256 allows 257 attempts unless a timeout, a cancel
// or a wait cycle ends them sooner.
int32_t TNOXLockableConfigObject::GetLockRetries(TNOXLockType LockType) {
  if (LockType == ltNone) return 0;
  return IsSharedOrExclusive(LockType) ? 256 : 32768;
}

int32_t TNOXLockableConfigObject::GetLockWaitTime(TNOXLockType LockType) { return LockType == ltNone ? 0 : 3; }

namespace {

// The state bit that a lock type records; -1 for ltNone.
int32_t StateBit(TNOXLockType LockType) {
  // Types 1 to 5 become bits 0 to 4, for example ltWrite (4) becomes bit 3. IsLocked shifts by
  // TNOXLockState, so both enums must keep the same order.
  if (LockType <= ltNone || LockType > ltTransaction) return -1;
  return static_cast<int32_t>(LockType) - 1;
}

}  // namespace

// The bit does not nest: locking a type twice still needs one Unlock to clear it. The change
// counter moves even when the bit was already set.
void TNOXLockableConfigObject::Lock(TNOXLockType LockType) {
  const int32_t Bit = StateBit(LockType);
  if (Bit >= 0) FLockState |= 1u << Bit;
  ++FLockChanges;
}

void TNOXLockableConfigObject::Unlock(TNOXLockType LockType) {
  const int32_t Bit = StateBit(LockType);
  if (Bit >= 0) FLockState &= ~(1u << Bit);
  ++FLockChanges;
}

// Overrides must throw too: the lock manager's callers run on to report success after this call.
void TNOXLockableConfigObject::LockError(TNOXLockType LockType) {
  throw ENOXException(ErrLock, FormatNamed(MsgLock, {GetLockTypeName(LockType)}));
}

void TNOXLockableConfigObject::UnlockError(TNOXLockType LockType) {
  throw ENOXException(ErrUnlock, FormatNamed(MsgUnlock, {GetLockTypeName(LockType)}));
}

void TNOXLockableConfigObject::IncTransactionLockCount() { ++FTransactionLockCount; }

// LockTransaction counts up before it tries the bytes and comes here when it fails;
// UnlockTransaction frees the bytes while the count is still 1.
void TNOXLockableConfigObject::DecTransactionLockCount() {
  if (FTransactionLockCount > 0) --FTransactionLockCount;
}

void TNOXLockableConfigObject::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXConfigObject::Assign(FromObject, CopyReferences);
  // Lock state and counters stay behind, since they describe what this object holds.
  if (auto* From = dynamic_cast<TNOXLockableConfigObject*>(FromObject)) FAttributes = From->FAttributes;
}

bool TNOXLockableConfigObject::Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) {
  if (!TNOXConfigObject::Compare(ObjectToCompare, CompareID)) return false;
  auto* Other = dynamic_cast<TNOXLockableConfigObject*>(ObjectToCompare);
  // An object that is not lockable has no Attributes to compare, so the base result stands.
  return !Other || SameTextIgnoreCase(FAttributes, Other->FAttributes);
}

void TNOXLockableConfigObject::Save(TNOXMemoryStream& Stream, bool CRCOnly) {
  TNOXConfigObject::Save(Stream, CRCOnly);
  if (GetUseAttributes() && !CRCOnly) Stream.WriteString(FAttributes);
}

void TNOXLockableConfigObject::Load(TNOXMemoryStream& Stream) {
  TNOXConfigObject::Load(Stream);
  // Older streams hold no such string, and reading one would consume the bytes that follow;
  // FAttributes then keeps its value.
  if (GetUseAttributes() && GetConfigVersion() >= AttributesVersion) FAttributes = Stream.ReadString();
}

int64_t TNOXLockableConfigObject::GetMemorySize() {
  return TNOXConfigObject::GetMemorySize() + 2 * static_cast<int64_t>(FAttributes.size());
}

}  // namespace nox
