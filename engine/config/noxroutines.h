// The lists of stored routines a schema keeps: procedures, functions, and the combined non-owning
// list of both. The routine objects themselves come with the SQL parser (their body is a compiled
// routine); until then these lists create no elements, so a catalog that stores routines cannot be
// loaded yet.
#pragma once

#include "noxcatalogobj.h"

namespace nox {

// The stored procedures of a schema.
class TNOXProcedures : public TNOXPrivilegedCatalogObjects {
public:
  TNOXProcedures(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);

  String GetTypeName() const override;
  // The schema rebuilds its list of routines.
  void Changed() override;
};

// The stored functions of a schema.
class TNOXFunctions : public TNOXPrivilegedCatalogObjects {
public:
  TNOXFunctions(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);

  String GetTypeName() const override;
  // The schema rebuilds its list of routines.
  void Changed() override;
};

// The functions followed by the procedures of a schema; never owns them.
class TNOXRoutines : public TNOXPrivilegedCatalogObjects {
public:
  TNOXRoutines(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);

  bool GetDefaultOwnsObjects() const override { return false; }
  String GetTypeName() const override;
};

}  // namespace nox
