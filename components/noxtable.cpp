// The table component: opening a table, field and index definitions, the active index, key
// buffers, key search, ranges, master-detail and provider support.
#include "noxtable.h"

namespace nox {

TNOXTable::TNOXTable(TComponent* AOwner) : TNOXDBDataSet(AOwner), FIndexDefs(this), FMasterLink(this) {}

TNOXTable::~TNOXTable() {
  try {
    Close();
  } catch (...) {
    HandleApplicationException(this);
  }
}

}  // namespace nox
