// An index file over a catalog table with the indexes a test adds, and key values to feed it.
#pragma once

#include <algorithm>
#include <vector>

#include "noxindexes.h"
#include "noxindexfile.h"
#include "noxindexkey.h"
#include "noxindexnav.h"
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

// The entries (as Current() gives them) from First on through Next, or from Last back through
// Prior, in index order; a walk ends with EoF (BoF) set, still on the last (first) entry.
template <typename TEntry, typename TCurrent>
std::vector<TEntry> WalkIndex(TNOXIndexNavigator& Navigator, bool Forward, TCurrent Current) {
  std::vector<TEntry> List;
  bool Changes = false;
  if (!(Forward ? Navigator.First(Changes) : Navigator.Last(Changes))) return List;
  do List.push_back(Current());
  while (Forward ? Navigator.Next(Changes) : Navigator.Prior(Changes));
  EXPECT_TRUE(Forward ? Navigator.EoF() : Navigator.BoF());
  EXPECT_EQ(Current(), List.back()) << "a step past the end stays on the last entry";
  if (!Forward) std::reverse(List.begin(), List.end());
  return List;
}

}  // namespace nox::test
