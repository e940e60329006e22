// Catalog objects and lists: the root services of a configuration object answered from the owning
// catalog instead of the configuration.
#include "noxcatalogobj.h"

#include "noxcatalog.h"

namespace nox {

namespace {

// A catalog object's change reaches the catalog only from an object in a list that is neither a
// system nor a temporary object.
bool PassesModified(const TNOXCatalog* Catalog, const TNOXConfigObject& Object) {
  // The null test comes first, so a true result also guarantees that callers may dereference their
  // catalog pointer without a test of their own.
  return Catalog && Object.Parent() && !Object.SystemObject() && !Object.Temporary() &&
         !Object.TemporaryForSession();
}

}  // namespace

// --- TNOXCatalogObject ---

TNOXCatalogObject::TNOXCatalogObject(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXConfigObject(OwnerConfig), FCatalog(OwnerCatalog) {}

// A gate of the form "from version N on" fails for the 0 of an object without a catalog.
// CatalogRecordVersion therefore tests Catalog() first and takes CatalogFormatVersion instead of
// calling this.
int64_t TNOXCatalogObject::GetConfigVersion() const { return FCatalog ? FCatalog->Version() : 0; }

bool TNOXCatalogObject::GetModified() const { return FCatalog ? FCatalog->Modified() : false; }

void TNOXCatalogObject::SetModified(bool Value) {
  // The filter applies to false as well as true, so a temporary object can neither set nor clear
  // the catalog's flag. GetModified is not filtered and still reads that flag for such an object.
  if (PassesModified(FCatalog, *this)) FCatalog->SetModified(Value);
}

void TNOXCatalogObject::AssignNewID() {
  // An ID of 0 means none was drawn yet. An object that already holds 17 keeps it, and no number
  // is taken from the catalog.
  if (FCatalog && ID() == 0) SetID(FCatalog->GetNextID());
}

void TNOXCatalogObject::ReportLoadedID() {
  // Unlike AssignNewID this does not test the ID, so 0 is passed on too.
  if (FCatalog) FCatalog->NoteLoadedID(ID());
}

// --- TNOXCatalogObjects ---

TNOXCatalogObjects::TNOXCatalogObjects(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXConfigObjects(OwnerConfig), FCatalog(OwnerCatalog) {}

TNOXCatalogObjects::TNOXCatalogObjects(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog, bool OwnsObjects)
    : TNOXConfigObjects(OwnerConfig, OwnsObjects), FCatalog(OwnerCatalog) {}

// The stored version counts only without a catalog: after SetCatalogVersion(20300) such a list
// answers 20300, while a list in a catalog of version 20400 still answers 20400.
int64_t TNOXCatalogObjects::CatalogVersion() const { return FCatalog ? FCatalog->Version() : FCatalogVersion; }

int32_t TNOXCatalogObjects::CatalogCharacterSet() const {
  return FCatalog ? FCatalog->GetConfigCharacterSet() : FCatalogCharacterSet;
}

int32_t TNOXCatalogObjects::GetConfigCharacterSet() const { return CatalogCharacterSet(); }

bool TNOXCatalogObjects::GetModified() const { return FCatalog ? FCatalog->Modified() : false; }

void TNOXCatalogObjects::SetModified(bool Value) {
  // The list passes itself, so its own Parent and flags decide here, not those of its elements.
  if (PassesModified(FCatalog, *this)) FCatalog->SetModified(Value);
}

// --- TNOXPrivilegedCatalogObject ---

TNOXPrivilegedCatalogObject::TNOXPrivilegedCatalogObject(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog,
                                                         TNOXUser* OwnerUser)
    : TNOXPrivilegedConfigObject(OwnerConfig, OwnerUser), FCatalog(OwnerCatalog) {}

// This class does not derive from TNOXCatalogObject, so the catalog services are repeated here; a
// change to one set must be made in the other.
int64_t TNOXPrivilegedCatalogObject::GetConfigVersion() const { return FCatalog ? FCatalog->Version() : 0; }

bool TNOXPrivilegedCatalogObject::GetModified() const { return FCatalog ? FCatalog->Modified() : false; }

void TNOXPrivilegedCatalogObject::SetModified(bool Value) {
  if (PassesModified(FCatalog, *this)) FCatalog->SetModified(Value);
}

void TNOXPrivilegedCatalogObject::AssignNewID() {
  if (FCatalog && ID() == 0) SetID(FCatalog->GetNextID());
}

void TNOXPrivilegedCatalogObject::ReportLoadedID() {
  if (FCatalog) FCatalog->NoteLoadedID(ID());
}

// --- TNOXPrivilegedCatalogObjects ---

TNOXPrivilegedCatalogObjects::TNOXPrivilegedCatalogObjects(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXPrivilegedConfigObjects(OwnerConfig), FCatalog(OwnerCatalog) {}

TNOXPrivilegedCatalogObjects::TNOXPrivilegedCatalogObjects(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog,
                                                           bool OwnsObjects)
    : TNOXPrivilegedConfigObjects(OwnerConfig, OwnsObjects), FCatalog(OwnerCatalog) {}

int64_t TNOXPrivilegedCatalogObjects::CatalogVersion() const {
  return FCatalog ? FCatalog->Version() : FCatalogVersion;
}

int32_t TNOXPrivilegedCatalogObjects::CatalogCharacterSet() const {
  return FCatalog ? FCatalog->GetConfigCharacterSet() : FCatalogCharacterSet;
}

// Root callers and the list's own callers get one answer because both go through
// CatalogCharacterSet, including the stored value, initially 1, when there is no catalog.
int32_t TNOXPrivilegedCatalogObjects::GetConfigCharacterSet() const { return CatalogCharacterSet(); }

bool TNOXPrivilegedCatalogObjects::GetModified() const { return FCatalog ? FCatalog->Modified() : false; }

void TNOXPrivilegedCatalogObjects::SetModified(bool Value) {
  if (PassesModified(FCatalog, *this)) FCatalog->SetModified(Value);
}

}  // namespace nox
