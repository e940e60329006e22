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
  std::exception_ptr Failure;
  const std::vector<TNOXDBDataSet*> DataSets = FDataSets;
  for (auto It = DataSets.rbegin(); It != DataSets.rend(); ++It) {
    // Closing one may let go of another: only those still attached are closed.
    if (std::find(FDataSets.begin(), FDataSets.end(), *It) == FDataSets.end()) continue;
    try {
      (*It)->Disconnect();
    } catch (...) {
      if (!Failure) Failure = std::current_exception();
    }
  }
  if (Failure) std::rethrow_exception(Failure);
}

}  // namespace nox
