// The catalog root: IDs, version, change flag, lock areas and the catalog file body.
#include "noxcatalog.h"

#include <climits>

#include "noxstream.h"

namespace nox {

TNOXCatalog::TNOXCatalog(TNOXConfigObject* OwnerConfig) : TNOXLockableConfigObject(OwnerConfig) {
  SetID(1);
  FModified = false;
}

TNOXCatalog::~TNOXCatalog() = default;

void TNOXCatalog::SetVersion(int64_t Value) {
  if (FVersion == Value) return;
  FVersion = Value;
  FModified = true;
}

TNOXDatabaseContainer* TNOXCatalog::Database() const { return dynamic_cast<TNOXDatabaseContainer*>(Parent()); }

int32_t TNOXCatalog::GetNextID() {
  FLastID = FLastID == INT32_MAX ? 1 : FLastID + 1;
  FModified = true;
  return FLastID;
}

String TNOXCatalog::GetTypeName() const { return u"catalog"; }

int64_t TNOXCatalog::GetLockOffset(TNOXLockType LockType) {
  return GetLockArea(TNOXLockObjectKind::Catalog, LockType, 0).Offset;
}

int64_t TNOXCatalog::GetLockRange(TNOXLockType LockType) {
  return GetLockArea(TNOXLockObjectKind::Catalog, LockType, 0).Length;
}

void TNOXCatalog::Save(TNOXMemoryStream& Stream, bool CRCOnly) {
  (void)CRCOnly;
  FVersion = CatalogFormatVersion;
  Stream.WriteCurrency(FVersion);
  Stream.WriteInteger(FLastID);
  FModified = false;
}

void TNOXCatalog::Load(TNOXMemoryStream& Stream) {
  FVersion = Stream.ReadCurrency();
  CheckVersion(FVersion);
  FLastID = Stream.ReadInteger();
  FModified = false;
}

}  // namespace nox
