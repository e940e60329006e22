// The table manager's index changes: CREATE, ALTER and DROP INDEX with a backup copy of the index
// file, and building an index from the rows. Until they are built the changes raise a clear engine
// error; the navigator and key-value arrays are kept here.
#include "noxtablemgr.h"

#include "noxindexes.h"
#include "noxtables.h"

namespace nox {

namespace {

[[noreturn]] void NotBuilt(const char16_t* Operation) {
  throw ENOXException(9999, String(u"The table operation ") + Operation + u" is not available yet");
}

}  // namespace

void TNOXTableManager::CreateIndexNavigator(int32_t IndexNumber) {
  FIndexNavigators.resize(size_t(FTable->Indexes().Count()));
  FIndexNavigators[size_t(IndexNumber)] = std::make_unique<TNOXIndexNavigator>(FIndexManager.get(), IndexNumber);
}

void TNOXTableManager::CreateIndexKeyValues(int32_t IndexNumber) {
  TNOXIndex* Index = FTable->Indexes().GetIndex(IndexNumber);
  FKeyValues.resize(size_t(FTable->Indexes().Count()));
  const int32_t CharacterSet = SessionManager().CharacterSet();
  std::unique_ptr<TNOXIndexKeyValues>& Slot = FKeyValues[size_t(IndexNumber)];
  if (Index->IndexType() == itText)
    Slot = std::make_unique<TNOXContainedIndexKeyValues>(CharacterSet, Index);
  else
    Slot = std::make_unique<TNOXIndexKeyValues>(CharacterSet, Index);
  Slot->SetCapacity(Index->IndexColumns().Count());
}

void TNOXTableManager::FreeIndexNavigator(int32_t IndexNumber) {
  if (size_t(IndexNumber) < FIndexNavigators.size()) FIndexNavigators[size_t(IndexNumber)].reset();
}

void TNOXTableManager::FreeIndexKeyValues(int32_t IndexNumber) {
  if (size_t(IndexNumber) >= FKeyValues.size() || !FKeyValues[size_t(IndexNumber)]) return;
  FKeyValues[size_t(IndexNumber)].reset();
}

bool TNOXTableManager::CreateIndex(int32_t, bool) { NotBuilt(u"CreateIndex"); }
void TNOXTableManager::BeginAlterIndex(int32_t) { NotBuilt(u"BeginAlterIndex"); }
bool TNOXTableManager::EndAlterIndex(int32_t, bool) { NotBuilt(u"EndAlterIndex"); }
void TNOXTableManager::CancelAlterIndex(int32_t) { NotBuilt(u"CancelAlterIndex"); }
bool TNOXTableManager::DropIndex(int32_t, bool) { NotBuilt(u"DropIndex"); }
bool TNOXTableManager::BuildIndex(int32_t, bool, bool) { NotBuilt(u"BuildIndex"); }
void TNOXTableManager::BackupIndexFile() { NotBuilt(u"BackupIndexFile"); }
void TNOXTableManager::RestoreIndexFile() { NotBuilt(u"RestoreIndexFile"); }
void TNOXTableManager::RemoveIndexNavigator(int32_t) { NotBuilt(u"RemoveIndexNavigator"); }
void TNOXTableManager::RemoveIndexKeyValues(int32_t) { NotBuilt(u"RemoveIndexKeyValues"); }
int32_t TNOXTableManager::CalculateIndexSpace(int32_t) { NotBuilt(u"CalculateIndexSpace"); }
int32_t TNOXTableManager::CalculateIndexSlackSpace(int32_t) { NotBuilt(u"CalculateIndexSlackSpace"); }
int32_t TNOXTableManager::CalculateIndexInternalPages(int32_t) { NotBuilt(u"CalculateIndexInternalPages"); }
String TNOXTableManager::DumpIndex(int32_t, bool) { NotBuilt(u"DumpIndex"); }

}  // namespace nox
