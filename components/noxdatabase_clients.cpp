// The DB datasets attached to a database component: a dataset attaches while it holds the
// component open, and closing the component closes and detaches them first.
#include <algorithm>
#include <exception>

#include "noxdatabase.h"
#include "noxdbdataset.h"

namespace nox {

void TNOXDatabase::RegisterClient(TNOXDBDataSet* DataSet) {
  if (std::find(FDataSets.begin(), FDataSets.end(), DataSet) == FDataSets.end()) FDataSets.push_back(DataSet);
}

void TNOXDatabase::UnRegisterClient(TNOXDBDataSet* DataSet) {
  FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), DataSet), FDataSets.end());
}

void TNOXDatabase::CloseDataSets() {
  if (FDataSets.empty()) return;
  const bool Nested = FClosingDataSets;
  FClosingDataSets = true;
  std::exception_ptr Failure;
  while (!FDataSets.empty()) {
    TNOXDBDataSet* DataSet = FDataSets.back();
    try {
      DataSet->Disconnect();
    } catch (...) {
      if (!Failure) Failure = std::current_exception();
    }
    // Disconnect detaches the dataset whatever happens; this only guards against a loop.
    UnRegisterClient(DataSet);
  }
  FClosingDataSets = Nested;
  if (Failure) std::rethrow_exception(Failure);
}

}  // namespace nox
