// An index file over a catalog table with the indexes a test adds, and key values to feed it.
#pragma once

#include "noxindexes.h"
#include "noxindexfile.h"
#include "noxindexkey.h"
#include "storage_fixtures.h"

namespace nox::test {

struct TIndexTable : TTestCatalogTable {
  explicit TIndexTable(int32_t PageSize = 1024) { Table.SetIndexPageSize(PageSize); }
  // Adds an index of Type over Columns (those in Descending sort descending) and validates it.
  TNOXIndex* AddIndex(StringView Name, int32_t Type, std::initializer_list<TNOXColumn*> Columns,
                      std::initializer_list<TNOXColumn*> Descending = {}) {
    TNOXIndexes& List = Table.Indexes();
    auto* Index = static_cast<TNOXIndex*>(List.GetNewObject());
    Index->SetName(Name);
    Index->SetIndexType(Type);
    for (TNOXColumn* Column : Columns) {
      auto* Part = static_cast<TNOXIndexColumn*>(Index->IndexColumns().GetNewObject());
      Part->SetSourceColumn(Column);
      for (TNOXColumn* Down : Descending)
        if (Down == Column) Part->SetDescending(true);
      Index->IndexColumns().Add(Part);
    }
    List.Add(Index);
    Index->Validate();
    return Index;
  }
};

// Contained key values of an index filled with Integer values (nullopt: NULL) and a RowID.
inline void SetIntKey(TNOXContainedIndexKeyValues& Key, std::initializer_list<std::optional<int32_t>> Values,
                      int32_t RowID = 0) {
  int32_t i = 0;
  for (const auto& Value : Values) {
    if (i >= Key.Count()) break;
    if (Value) Key[i].SetAsInteger(*Value);
    else Key[i].SetNull(true);
    ++i;
  }
  Key.SetRowID(RowID);
}

}  // namespace nox::test
