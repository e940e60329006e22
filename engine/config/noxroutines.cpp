// The routine lists of a schema (their elements come with the SQL parser).
#include "noxroutines.h"

#include "noxschemas.h"

namespace nox {

namespace {

void RefreshSchemaRoutines(const TNOXConfigObject* List) {
  if (TNOXSchema* Schema = SchemaOfList(List)) Schema->RefreshRoutines();
}

}  // namespace

TNOXProcedures::TNOXProcedures(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog) {}

String TNOXProcedures::GetTypeName() const { return u"procedure"; }

void TNOXProcedures::Changed() { RefreshSchemaRoutines(this); }

TNOXFunctions::TNOXFunctions(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog) {}

String TNOXFunctions::GetTypeName() const { return u"function"; }

void TNOXFunctions::Changed() { RefreshSchemaRoutines(this); }

TNOXRoutines::TNOXRoutines(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog, false) {}

String TNOXRoutines::GetTypeName() const { return u"routine"; }

}  // namespace nox
