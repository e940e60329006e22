// The view lists of a schema (their elements come with the SQL parser).
#include "noxviews.h"

#include "noxschemas.h"

namespace nox {

TNOXViews::TNOXViews(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog) {}

String TNOXViews::GetTypeName() const { return u"view"; }

void TNOXViews::Insert(int32_t InsertPos, TNOXConfigObject* NewObject) {
  if (TNOXSchema* Schema = SchemaOfList(this)) Schema->CheckVirtualTablesRoom();
  TNOXPrivilegedCatalogObjects::Insert(InsertPos, NewObject);
}

void TNOXViews::Changed() {
  if (TNOXSchema* Schema = SchemaOfList(this)) Schema->RefreshVirtualTables();
}

TNOXTemporaryViews::TNOXTemporaryViews(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog) {}

String TNOXTemporaryViews::GetTypeName() const { return u"derived table"; }

}  // namespace nox
