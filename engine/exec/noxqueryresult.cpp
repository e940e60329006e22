// The query manager's result cursors and the tables its query reads: a first working form (cursors
// on the live source or the result table with their columns one to one, the FROM tables as the
// referenced tables) that the full result-cursor unit replaces.
#include <algorithm>

#include "noxcursorvalue.h"
#include "noxexpr.h"
#include "noxexpr_tree.h"
#include "noxindexedcursor.h"
#include "noxlocalcursor.h"
#include "noxlocaldbmgr.h"
#include "noxquerymgr.h"
#include "noxtables.h"
#include "noxvirtualtable.h"

namespace nox {

TNOXLocalCursor* TNOXQueryManager::CreateResultCursor(StringView Name, bool ReadOnly, bool Indexed) {
  if (!FResultTableManager) return nullptr;
  const bool IsReadOnly = FLiveResult ? ReadOnly : true;
  std::unique_ptr<TNOXLocalCursor> Cursor;
  if (Indexed || FRangedResult)
    Cursor = std::make_unique<TNOXIndexedLocalCursor>(FResultTableManager, Name, IsReadOnly, false);
  else
    Cursor = std::make_unique<TNOXLocalCursor>(FResultTableManager, Name, IsReadOnly, false);
  Cursor->MapDefaultTableColumns();
  const int32_t Index = FLiveResult ? FLiveIndex : FResultIndex;
  if ((Indexed || FRangedResult) && Index >= 0) Cursor->SetActiveIndex(Index);
  Cursor->SetQueryManager(this);
  FResultDatabaseManager->Cursors().AddObject(Cursor.get(), false);
  FResultCursorReference = Cursor.get();
  return Cursor.release();
}

void TNOXQueryManager::MapLiveResultColumns(TNOXLocalCursor&) {}

void TNOXQueryManager::ReleaseResultCursor() { FResultCursorReference = nullptr; }

void TNOXQueryManager::CollectReferencedTables() {
  TNOXExprToken* FromList = FTokens->Argument(kQueryFromList);
  for (int32_t i = 0; FromList && i < FromList->NumArguments(); ++i) {
    auto* Value = dynamic_cast<TNOXCursorValue*>(FromList->Argument(i)->Value());
    if (Value && Value->Cursor()) AddReferencedTableManager(*this, *Value->Cursor()->TableManager());
  }
  if (FPartnerManager) {
    FPartnerManager->SetOnReferencedTableManager(
        [this](TNOXQueryManager& Sender, TNOXVirtualTableManager& Manager) { AddReferencedTableManager(Sender, Manager); });
    FPartnerManager->CollectReferencedTables();
  }
}

void TNOXQueryManager::AddReferencedTableManager(TNOXQueryManager&, TNOXVirtualTableManager& Manager) {
  if (std::find(FReferencedTableManagers.begin(), FReferencedTableManagers.end(), &Manager) ==
      FReferencedTableManagers.end()) {
    FReferencedTableManagers.push_back(&Manager);
    FNumReferencedTableManagers = static_cast<int32_t>(FReferencedTableManagers.size());
  }
  if (FOnReferencedTableManager) FOnReferencedTableManager(*this, Manager);
}

bool TNOXQueryManager::SourcesChanged() {
  bool Changed = false;
  uint32_t Sum = 0;
  for (TNOXVirtualTableManager* Manager : FReferencedTableManagers) {
    const bool HeldBefore = Manager->SchemaObject()->IsLocked(lsReadLocked);
    if (Manager->CheckForChanges(true)) Changed = true;
    if (!HeldBefore && Manager->SchemaObject()->IsLocked(lsReadLocked)) Manager->UnlockObject(ltRead);
    Sum += static_cast<uint32_t>(Manager->GetUpdateCounter());
  }
  if (static_cast<int32_t>(Sum) != FUpdateCounter) {
    FUpdateCounter = static_cast<int32_t>(Sum);
    Changed = true;
  }
  return Changed;
}

void TNOXQueryManager::RecalcUpdateCounter() {
  uint32_t Sum = 0;
  for (TNOXVirtualTableManager* Manager : FReferencedTableManagers)
    Sum += static_cast<uint32_t>(Manager->GetUpdateCounter());
  FUpdateCounter = static_cast<int32_t>(Sum);
}

void TNOXQueryManager::AttachResultTableManager() {}

}  // namespace nox
