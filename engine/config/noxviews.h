// The lists of views a schema keeps: its views and the temporary views made for derived tables.
// The view objects themselves come with the SQL parser (their definition is a compiled query);
// until then these lists create no elements, so a catalog that stores views cannot be loaded yet.
#pragma once

#include "noxcatalogobj.h"

namespace nox {

class TNOXView;

// The views of a schema.
class TNOXViews : public TNOXPrivilegedCatalogObjects {
public:
  TNOXViews(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);

  String GetTypeName() const override;
  // 405 of the schema's tables and views when they are full; otherwise the plain insert.
  void Insert(int32_t InsertPos, TNOXConfigObject* NewObject) override;
  // The schema rebuilds its list of tables and views.
  void Changed() override;
};

// The temporary views made for derived tables; never stored, never mark the catalog modified.
class TNOXTemporaryViews : public TNOXPrivilegedCatalogObjects {
public:
  TNOXTemporaryViews(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);

  String GetTypeName() const override;
  void SetModified(bool) override {}
};

}  // namespace nox
