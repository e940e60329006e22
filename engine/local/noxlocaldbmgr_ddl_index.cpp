// Index and trigger DDL of the local database manager. An index change of a base table rewrites its
// index file: the change and the catalog's save run as one journal commit of the table manager
// (RunSchemaChange), so a failure or a crash leaves both as they were. An index of a view and every
// trigger change touch the catalog only; ENABLE and DISABLE TRIGGER(S) change this session's catalog
// in memory and never write the catalog file.
#include "noxcatalog.h"
#include "noxdatabases.h"
#include "noxdblockmgr.h"
#include "noxerror.h"
#include "noxindexes.h"
#include "noxlocaldbmgr.h"
#include "noxlocalsession.h"
#include "noxschemas.h"
#include "noxstring.h"
#include "noxtablemgr.h"
#include "noxtables.h"
#include "noxtriggers.h"

namespace nox {

namespace {

// These texts name the statement in the access, transaction and privilege checks. FormatMsg fills
// the %s marks in order, so each argument list must follow its own text: index or trigger first,
// then the table, then a new name if there is one.
constexpr char16_t CreateIndexText[] = u"CREATE INDEX %s ON %s";
constexpr char16_t AlterIndexText[] = u"ALTER INDEX %s ON %s";
constexpr char16_t DropIndexText[] = u"DROP INDEX %s FROM %s";
constexpr char16_t RenameIndexText[] = u"RENAME INDEX %s ON %s TO %s";
constexpr char16_t CreateTriggerText[] = u"CREATE TRIGGER %s ON %s";
constexpr char16_t AlterTriggerText[] = u"ALTER TRIGGER %s ON %s";
constexpr char16_t DropTriggerText[] = u"DROP TRIGGER %s FROM %s";
constexpr char16_t RenameTriggerText[] = u"RENAME TRIGGER %s ON %s TO %s";
constexpr char16_t EnableTriggerText[] = u"ENABLE TRIGGER %s ON %s";
constexpr char16_t DisableTriggerText[] = u"DISABLE TRIGGER %s ON %s";
constexpr char16_t EnableTriggersText[] = u"ENABLE TRIGGERS ON %s";
constexpr char16_t DisableTriggersText[] = u"DISABLE TRIGGERS ON %s";
constexpr char16_t TriggersInfoTable[] = u"Triggers";

// The base table behind a table or view; nullptr for a view.
TNOXBaseTable* AsBaseTable(TNOXVirtualTable* Table) { return dynamic_cast<TNOXBaseTable*>(Table); }

// Takes Object out of List when it is there (by its position).
void TakeOutOfList(TNOXConfigObjects& List, TNOXConfigObject* Object) {
  // Callers go on to report, reinsert or delete the object, so this relies on Delete unlinking it
  // without freeing it.
  const int32_t Position = Object->Position();
  // The range is tested before the slot is read, and the slot must hold this very object: a
  // position alone may belong to a neighbour. An object that was not added is left alone.
  if (Position >= 0 && Position < List.Count() && List.Objects(Position) == Object) List.Delete(Position);
}

// Inserts Object into List at Position: a negative position is the first, one beyond the end appends.
void InsertAt(TNOXConfigObjects& List, TNOXConfigObject* Object, int32_t Position) {
  // With three entries, -1 becomes 0 and goes in front of the first, 1 goes between the first and
  // the second, and 3 or 7 is appended.
  if (Position < 0) Position = 0;
  if (Position < List.Count())
    List.Insert(Position, Object);
  else
    List.Add(Object);
}

}  // namespace

// ---- Indexes ----------------------------------------------------------------------------------------------

TNOXIndex* TNOXLocalDatabaseManager::BeginCreateIndex(const String& TableName, TNOXVirtualTable*& ExistingTable,
                                                      const String& NewIndexName) {
  const String Text = FormatMsg(CreateIndexText, {NewIndexName, TableName});
  CheckDDLAccess(Text);
  // This stands before the try block, so a failure here needs no cancel. From here on the update
  // must be closed, either by EndUpdate in EndCreateIndex or by CancelCatalogUpdate.
  BeginCatalogUpdate();
  // Cleared first, because the handler passes it to CancelCreateIndex, which must not see a
  // pointer left over from the caller.
  ExistingTable = nullptr;
  TNOXIndex* Index = nullptr;
  try {
    // The search accepts views as well as base tables, since a view can carry an index too;
    // EndCreateIndex tells the two apart.
    ExistingTable = FCatalog->FindVirtualTable(FCatalog->DefaultSchema(), TableName, true, true,
                                               FSessionManager->CurrentUser());
    LeaveCatalogForTemporary(*ExistingTable);
    ExistingTable->CheckIndexable();
    CheckDDLSystemObject(*ExistingTable);
    CheckNoTransaction(Text);
    CheckDDLPrivilege(*ExistingTable, prCreate, Text);
    // The new index belongs to no list yet. EndCreateIndex adds it, and until then
    // CancelCreateIndex is what frees it.
    Index = static_cast<TNOXIndex*>(ExistingTable->Indexes().GetNewObject());
    Index->SetName(NewIndexName);
    FSessionManager->CreationStatusMessage(smStarted, *Index);
  } catch (...) {
    CancelCreateIndex(ExistingTable, Index);
    throw;
  }
  return Index;
}

// Runs Step, the new checksum and the catalog's save inside one RunSchemaChange. Returns false
// when Step stopped without an error; an error is thrown on, and the caller must then cancel the
// catalog update and undo its own changes to the lists.
bool TNOXLocalDatabaseManager::RunIndexSchemaChange(TNOXTableManager& Manager, TNOXBaseTable& Table,
                                                    const std::function<bool()>& Step) {
  bool Done = false;
  try {
    Manager.RunSchemaChange([&] {
      Done = Step();
      // A stopped step skips the checksum and the save, so the catalog update is still open when
      // false is returned.
      if (!Done) return;
      // The checksum is taken after Step because Step may change the definition, as DropIndex does
      // when it takes the index out of the list. The save comes last, when the files already match
      // it.
      Table.SetCheckSum();
      Manager.UpdateCheckSum(Table.CheckSum());
      FCatalogManager->EndUpdate();
    });
  } catch (...) {
    // The journal put the files back: the manager reopens them afresh.
    RunIgnoringFailure([&] { Manager.ForceClose(); });
    throw;
  }
  return Done;
}

// Finishes what BeginCreateIndex began. After an exception, and also after a build that stopped
// and returns normally, NewIndex has been deleted, so the caller must not use the pointer again
// without knowing the outcome.
void TNOXLocalDatabaseManager::EndCreateIndex(TNOXVirtualTable* ExistingTable, TNOXIndex* NewIndex) {
  TNOXBaseTable* Table = AsBaseTable(ExistingTable);
  bool Built = true;
  try {
    // The index joins the list before the build because CreateIndex finds it by its position
    // there, and because the checksum must cover it.
    ExistingTable->Indexes().Add(NewIndex);
    if (Table == nullptr) {
      FCatalogManager->EndUpdate();
    } else {
      TNOXTableManager& Manager = *static_cast<TNOXTableManager*>(FTableManagers->Open(Table, ltExclusive));
      Built = RunIndexSchemaChange(Manager, *Table, [&] { return Manager.CreateIndex(NewIndex->Position(), false); });
      // Balances the Open above for a finished and for a stopped build. When RunIndexSchemaChange
      // throws, this line is not reached, as the helper has already force-closed the manager.
      Manager.Close(false, true, true);
      // After a stopped build the manager is closed for good, but only when no other user still
      // has it open.
      if (!Built && Manager.UseCount() == 0) Manager.ForceClose();
    }
  } catch (...) {
    CancelCreateIndex(ExistingTable, NewIndex);
    throw;
  }
  if (!Built) {
    CancelCreateIndex(ExistingTable, NewIndex);
    return;
  }
  FSessionManager->CreationStatusMessage(smCompleted, *NewIndex);
}

// Also serves BeginCreateIndex, where the table, the index or both may still be null. The pointer
// is passed by value, so the caller's copy is not cleared.
void TNOXLocalDatabaseManager::CancelCreateIndex(TNOXVirtualTable* ExistingTable, TNOXIndex* NewIndex) {
  if (NewIndex != nullptr) {
    // The message reads the index, so it must come before the delete. Its failure is swallowed so
    // that the cleanup goes on.
    RunIgnoringFailure([&] { FSessionManager->CreationStatusMessage(smNotCompleted, *NewIndex); });
    // Does nothing for an index that was not added yet. For one that was, the list must let go of
    // it before it is freed.
    if (ExistingTable != nullptr) TakeOutOfList(ExistingTable->Indexes(), NewIndex);
    delete NewIndex;
  }
  CancelCatalogUpdate();
}

// Leaves three things open for EndAlterIndex or CancelAlterIndex to finish: the catalog update,
// the table manager with its exclusive lock, and the manager's own alteration of the index.
TNOXIndex* TNOXLocalDatabaseManager::BeginAlterIndex(const String& TableName, TNOXVirtualTable*& ExistingTable,
                                                     const String& ExistingIndexName) {
  const String Text = FormatMsg(AlterIndexText, {ExistingIndexName, TableName});
  CheckDDLAccess(Text);
  BeginCatalogUpdate();
  ExistingTable = nullptr;
  TNOXIndex* Index = nullptr;
  bool Opened = false;
  try {
    ExistingTable = FindDDLTable(TableName);
    LeaveCatalogForTemporary(*ExistingTable);
    CheckNoTransaction(Text);
    CheckDDLPrivilege(*ExistingTable, prAlter, Text);
    // Index is set only after the system object check. A refused system index therefore gets no
    // "not completed" message, having had no "started" one.
    auto* Found = static_cast<TNOXIndex*>(ExistingTable->Indexes().FindByName(ExistingIndexName, true));
    CheckDDLSystemObject(*Found);
    Index = Found;
    FSessionManager->AlterationStatusMessage(smStarted, *Index, u"");
    auto& Manager = *static_cast<TNOXTableManager*>(FTableManagers->Open(ExistingTable, ltExclusive));
    // Tells the handler whether there is an Open to balance; a failure in the checks before it
    // must not close a manager this call did not open.
    Opened = true;
    Manager.BeginAlterIndex(Index->Position());
  } catch (...) {
    if (Opened) {
      RunIgnoringFailure([&] { DDLTableManager(*AsBaseTable(ExistingTable)).Close(false, true, true); });
      Opened = false;
    }
    if (Index != nullptr) RunIgnoringFailure([&] { FSessionManager->AlterationStatusMessage(smNotCompleted, *Index, u""); });
    CancelCatalogUpdate();
    throw;
  }
  return Index;
}

// Does not use RunIndexSchemaChange, because a failure here must also cancel the alteration the
// manager began in BeginAlterIndex.
void TNOXLocalDatabaseManager::EndAlterIndex(TNOXVirtualTable* ExistingTable, TNOXIndex* ExistingIndex) {
  TNOXBaseTable* Table = AsBaseTable(ExistingTable);
  // A view has no index file, so saving the catalog is the whole change.
  if (Table == nullptr) {
    try {
      FCatalogManager->EndUpdate();
    } catch (...) {
      CancelAlterIndex(ExistingTable, ExistingIndex);
      throw;
    }
    FSessionManager->AlterationStatusMessage(smCompleted, *ExistingIndex, u"");
    return;
  }
  TNOXTableManager& Manager = DDLTableManager(*Table);
  bool Built = false;
  try {
    Manager.RunSchemaChange([&] {
      // The rebuild comes first. If it stops, neither the checksum nor the catalog is written, and
      // CancelAlterIndex below closes everything.
      Built = Manager.EndAlterIndex(ExistingIndex->Position(), false);
      if (!Built) return;
      Table->SetCheckSum();
      Manager.UpdateCheckSum(Table->CheckSum());
      FCatalogManager->EndUpdate();
    });
  } catch (...) {
    // The alteration is cancelled while the manager is still open, and then the manager is
    // force-closed. Each step swallows its own failure, so the first error is the one that reaches
    // the caller.
    RunIgnoringFailure([&] { Manager.CancelAlterIndex(ExistingIndex->Position()); });
    RunIgnoringFailure([&] { Manager.ForceClose(); });
    RunIgnoringFailure([&] { FSessionManager->AlterationStatusMessage(smNotCompleted, *ExistingIndex, u""); });
    CancelCatalogUpdate();
    throw;
  }
  if (!Built) {
    CancelAlterIndex(ExistingTable, ExistingIndex);
    return;
  }
  // Balances the Open made in BeginAlterIndex. The stopped path returns before this, since
  // CancelAlterIndex does its own Close.
  Manager.Close(false, true, true);
  FSessionManager->AlterationStatusMessage(smCompleted, *ExistingIndex, u"");
}

// The index stays in its table's list and is not freed, unlike in CancelCreateIndex. A view skips
// the manager steps, as there is no file work to cancel.
void TNOXLocalDatabaseManager::CancelAlterIndex(TNOXVirtualTable* ExistingTable, TNOXIndex* ExistingIndex) {
  if (TNOXBaseTable* Table = AsBaseTable(ExistingTable)) {
    TNOXTableManager& Manager = DDLTableManager(*Table);
    RunIgnoringFailure([&] { Manager.CancelAlterIndex(ExistingIndex->Position()); });
    RunIgnoringFailure([&] { Manager.Close(false, true, true); });
    // The use count is read after Close has given up this statement's use; a manager that others
    // still hold stays open.
    if (Manager.UseCount() == 0) RunIgnoringFailure([&] { Manager.ForceClose(); });
  }
  if (ExistingIndex != nullptr)
    RunIgnoringFailure([&] { FSessionManager->AlterationStatusMessage(smNotCompleted, *ExistingIndex, u""); });
  CancelCatalogUpdate();
}

void TNOXLocalDatabaseManager::DropIndex(const String& TableName, const String& IndexName) {
  const String Text = FormatMsg(DropIndexText, {IndexName, TableName});
  CheckDDLAccess(Text);
  BeginCatalogUpdate();
  TNOXIndex* Index = nullptr;
  TNOXIndexes* Indexes = nullptr;
  // -1 means the index is still in its list. Any other value is the place the handler must return
  // it to.
  int32_t TakenFrom = -1;
  bool Dropped = true;
  try {
    TNOXVirtualTable* Table = FCatalog->FindVirtualTable(FCatalog->DefaultSchema(), TableName, true, true,
                                                         FSessionManager->CurrentUser());
    LeaveCatalogForTemporary(*Table);
    CheckNoTransaction(Text);
    Index = static_cast<TNOXIndex*>(Table->Indexes().FindByName(IndexName, true));
    FSessionManager->DropStatusMessage(smStarted, *Index);
    CheckDDLPrivilege(*Table, prDrop, Text);
    CheckDDLSystemObject(*Index);
    // The dependency check runs before the table is opened, so a refused drop has touched neither
    // files nor list.
    Index->CheckDependencies(u"dropped");
    Indexes = &Table->Indexes();
    auto TakeOut = [&] {
      // The position is noted before the removal. Dropping B from A, B, C notes 1, and after a
      // failure InsertAt at 1 gives A, B, C again.
      TakenFrom = Index->Position();
      TakeOutOfList(*Indexes, Index);
    };
    if (TNOXBaseTable* Base = AsBaseTable(Table)) {
      TNOXTableManager& Manager = *static_cast<TNOXTableManager*>(FTableManagers->Open(Base, ltExclusive));
      Dropped = RunIndexSchemaChange(Manager, *Base, [&] {
        // The manager drops the index by its position, so the index must still be in the list
        // here. It is taken out afterwards, in time for the checksum to be computed without it. A
        // false leaves the list untouched and TakenFrom at -1.
        if (!Manager.DropIndex(Index->Position(), true)) return false;
        TakeOut();
        return true;
      });
      Manager.Close(false, true, true);
    } else {
      TakeOut();
      FCatalogManager->EndUpdate();
    }
  } catch (...) {
    if (Index != nullptr) RunIgnoringFailure([&] { FSessionManager->DropStatusMessage(smNotCompleted, *Index); });
    // The catalog was not written: the index goes back where it was.
    if (TakenFrom >= 0) InsertAt(*Indexes, Index, TakenFrom);
    CancelCatalogUpdate();
    throw;
  }
  // The drop stopped without an error: the index is still in the list, so there is nothing to put
  // back, and the caller gets no exception.
  if (!Dropped) {
    FSessionManager->DropStatusMessage(smNotCompleted, *Index);
    CancelCatalogUpdate();
    return;
  }
  FSessionManager->DropStatusMessage(smCompleted, *Index);
  // Freed last, since the status message above still reads it and a failed save would have needed
  // it back.
  delete Index;
}

void TNOXLocalDatabaseManager::RenameIndex(const String& TableName, const String& ExistingIndexName,
                                           const String& NewIndexName) {
  const String Text = FormatMsg(RenameIndexText, {ExistingIndexName, TableName, NewIndexName});
  CheckDDLAccess(Text);
  BeginCatalogUpdate();
  TNOXIndex* Index = nullptr;
  try {
    TNOXVirtualTable* Table = FCatalog->FindVirtualTable(FCatalog->DefaultSchema(), TableName, true, true,
                                                         FSessionManager->CurrentUser());
    LeaveCatalogForTemporary(*Table);
    CheckNoTransaction(Text);
    Index = static_cast<TNOXIndex*>(Table->Indexes().FindByName(ExistingIndexName, true));
    FSessionManager->RenameStatusMessage(smStarted, *Index);
    CheckDDLPrivilege(*Table, prAlter, Text);
    CheckDDLSystemObject(*Index);
    // The new name is checked while the index still has its old one, so a refused name changes
    // nothing.
    Table->Indexes().CheckRename(Index, NewIndexName);
    Index->SetName(NewIndexName);
    if (TNOXBaseTable* Base = AsBaseTable(Table)) {
      TNOXTableManager& Manager = *static_cast<TNOXTableManager*>(FTableManagers->Open(Base, ltExclusive));
      // The index file needs no work of its own, so the step just reports success. The helper then
      // writes the checksum of the renamed definition and saves the catalog. The result can be
      // ignored because this step cannot return false.
      RunIndexSchemaChange(Manager, *Base, [] { return true; });
      Manager.Close(false, true, true);
    } else {
      FCatalogManager->EndUpdate();
    }
  } catch (...) {
    if (Index != nullptr) RunIgnoringFailure([&] { FSessionManager->RenameStatusMessage(smNotCompleted, *Index); });
    CancelCatalogUpdate();
    throw;
  }
  FSessionManager->RenameStatusMessage(smCompleted, *Index);
}

// ---- Triggers ---------------------------------------------------------------------------------------------

TNOXTrigger* TNOXLocalDatabaseManager::BeginCreateTrigger(const String& TableName, TNOXBaseTable*& ExistingTable,
                                                          const String& NewTriggerName) {
  const String Text = FormatMsg(CreateTriggerText, {NewTriggerName, TableName});
  CheckDDLAccess(Text);
  // Stands before BeginCatalogUpdate, so a refusal inside a transaction leaves no update to
  // cancel.
  CheckNoTransaction(Text);
  BeginCatalogUpdate();
  ExistingTable = nullptr;
  TNOXTrigger* Trigger = nullptr;
  try {
    ExistingTable = FindDDLTable(TableName);
    LeaveCatalogForTemporary(*ExistingTable);
    CheckDDLSystemObject(*ExistingTable);
    CheckDDLPrivilege(*ExistingTable, prCreate, Text);
    CheckBodyOwner(*ExistingTable, Text);
    Trigger = static_cast<TNOXTrigger*>(ExistingTable->Triggers().GetNewObject());
    Trigger->SetName(NewTriggerName);
    FSessionManager->CreationStatusMessage(smStarted, *Trigger);
    // The lock is the last step, so the handler has none to release. It is held while the caller
    // fills in the trigger, until EndCreateTrigger or CancelCreateTrigger.
    DDLTableManager(*ExistingTable).LockObject(ltExclusive);
  } catch (...) {
    if (Trigger != nullptr) RunIgnoringFailure([&] { FSessionManager->CreationStatusMessage(smNotCompleted, *Trigger); });
    delete Trigger;
    CancelCatalogUpdate();
    throw;
  }
  return Trigger;
}

void TNOXLocalDatabaseManager::EndCreateTrigger(TNOXBaseTable* ExistingTable, TNOXTrigger* NewTrigger) {
  // Starts true because BeginCreateTrigger took the lock; it turns false after the release so that
  // the handler does not unlock a second time.
  bool Locked = true;
  try {
    TNOXTriggers& Triggers = ExistingTable->Triggers();
    // A position set for the new trigger decides its place: 0 puts it in front of the others, and
    // one past the end appends it. Without one it goes last.
    if (NewTrigger->PositionChanged())
      InsertAt(Triggers, NewTrigger, NewTrigger->Position());
    else
      Triggers.Add(NewTrigger);
    NewTrigger->SetPositionChanged(false);
    DDLTableManager(*ExistingTable).UnlockObject(ltExclusive);
    Locked = false;
    FCatalogManager->EndUpdate();
  } catch (...) {
    // A refused trigger (its name taken) gives the table back to other sessions.
    if (Locked) RunIgnoringFailure([&] { DDLTableManager(*ExistingTable).UnlockObject(ltExclusive); });
    RunIgnoringFailure([&] { FSessionManager->CreationStatusMessage(smNotCompleted, *NewTrigger); });
    // The list must drop the trigger before it is freed, or it would keep a dangling pointer.
    // After the rethrow the caller's pointer is no longer valid.
    TakeOutOfList(ExistingTable->Triggers(), NewTrigger);
    delete NewTrigger;
    CancelCatalogUpdate();
    throw;
  }
  FSessionManager->CreationStatusMessage(smCompleted, *NewTrigger);
}

void TNOXLocalDatabaseManager::CancelCreateTrigger(TNOXBaseTable* ExistingTable, TNOXTrigger* NewTrigger) {
  if (ExistingTable != nullptr)
    RunIgnoringFailure([&] { DDLTableManager(*ExistingTable).UnlockObject(ltExclusive); });
  if (NewTrigger != nullptr) {
    RunIgnoringFailure([&] { FSessionManager->CreationStatusMessage(smNotCompleted, *NewTrigger); });
    // Deletes the trigger only when the list does not hold it. The null and range tests come first
    // because they guard the read of the slot.
    if (NewTrigger->Position() < 0 || ExistingTable == nullptr ||
        NewTrigger->Position() >= ExistingTable->Triggers().Count() ||
        ExistingTable->Triggers().Objects(NewTrigger->Position()) != NewTrigger)
      delete NewTrigger;
  }
  CancelCatalogUpdate();
}

TNOXTrigger* TNOXLocalDatabaseManager::BeginAlterTrigger(const String& TableName, TNOXBaseTable*& ExistingTable,
                                                         const String& ExistingTriggerName) {
  const String Text = FormatMsg(AlterTriggerText, {ExistingTriggerName, TableName});
  CheckDDLAccess(Text);
  CheckNoTransaction(Text);
  BeginCatalogUpdate();
  ExistingTable = nullptr;
  TNOXTrigger* Trigger = nullptr;
  try {
    ExistingTable = FindDDLTable(TableName);
    LeaveCatalogForTemporary(*ExistingTable);
    CheckDDLPrivilege(*ExistingTable, prAlter, Text);
    CheckBodyOwner(*ExistingTable, Text);
    Trigger = static_cast<TNOXTrigger*>(ExistingTable->Triggers().FindByName(ExistingTriggerName, true));
    FSessionManager->AlterationStatusMessage(smStarted, *Trigger, u"");
    // The caller may set a new position before EndAlterTrigger, which needs the old one to find
    // the trigger in the list.
    Trigger->SetOldPosition(Trigger->Position());
    DDLTableManager(*ExistingTable).LockObject(ltExclusive);
  } catch (...) {
    if (Trigger != nullptr)
      RunIgnoringFailure([&] { FSessionManager->AlterationStatusMessage(smNotCompleted, *Trigger, u""); });
    CancelCatalogUpdate();
    throw;
  }
  return Trigger;
}

void TNOXLocalDatabaseManager::EndAlterTrigger(TNOXBaseTable* ExistingTable, TNOXTrigger* ExistingTrigger) {
  try {
    TNOXTriggers& Triggers = ExistingTable->Triggers();
    if (ExistingTrigger->PositionChanged()) {
      const int32_t NewPosition = ExistingTrigger->Position();
      // Position already holds the wanted place while the list still has the trigger at the old
      // one, and TakeOutOfList searches by Position. Moving A to 2 in A, B, C, D: position goes
      // back to 0, A comes out, and inserting at 2 gives B, C, A, D. Without the reset, slot 2
      // would show C, nothing would be removed and A would be listed twice.
      ExistingTrigger->SetPosition(ExistingTrigger->OldPosition());
      TakeOutOfList(Triggers, ExistingTrigger);
      InsertAt(Triggers, ExistingTrigger, NewPosition);
      ExistingTrigger->SetPositionChanged(false);
    } else {
      Triggers.SetupTriggerInformation();
    }
    DDLTableManager(*ExistingTable).UnlockObject(ltExclusive);
    FCatalogManager->EndUpdate();
  } catch (...) {
    CancelAlterTrigger(ExistingTable, ExistingTrigger);
    throw;
  }
  FSessionManager->AlterationStatusMessage(smCompleted, *ExistingTrigger, u"");
}

// The trigger stays its table's property and is not freed. The null tests let it run with either
// argument absent.
void TNOXLocalDatabaseManager::CancelAlterTrigger(TNOXBaseTable* ExistingTable, TNOXTrigger* ExistingTrigger) {
  if (ExistingTable != nullptr)
    RunIgnoringFailure([&] { DDLTableManager(*ExistingTable).UnlockObject(ltExclusive); });
  if (ExistingTrigger != nullptr)
    RunIgnoringFailure([&] { FSessionManager->AlterationStatusMessage(smNotCompleted, *ExistingTrigger, u""); });
  CancelCatalogUpdate();
}

void TNOXLocalDatabaseManager::DropTrigger(const String& TableName, const String& TriggerName) {
  const String Text = FormatMsg(DropTriggerText, {TriggerName, TableName});
  CheckDDLAccess(Text);
  CheckNoTransaction(Text);
  BeginCatalogUpdate();
  TNOXTrigger* Trigger = nullptr;
  TNOXBaseTable* Table = nullptr;
  bool Locked = false;
  int32_t TakenFrom = -1;
  try {
    Table = FindDDLTable(TableName);
    LeaveCatalogForTemporary(*Table);
    Trigger = static_cast<TNOXTrigger*>(Table->Triggers().FindByName(TriggerName, true));
    FSessionManager->DropStatusMessage(smStarted, *Trigger);
    CheckDDLPrivilege(*Table, prDrop, Text);
    CheckDDLSystemObject(*Table);
    Trigger->CheckDependencies(u"dropped");
    // Keeps LockObject's result, so that both unlocks below run only when it returned true.
    Locked = DDLTableManager(*Table).LockObject(ltExclusive);
    // Noted before the removal, and -1 until then, so the handler reinserts the trigger only if it
    // had really been taken out.
    TakenFrom = Trigger->Position();
    TakeOutOfList(Table->Triggers(), Trigger);
    FCatalogManager->EndUpdate();
  } catch (...) {
    if (Locked) RunIgnoringFailure([&] { DDLTableManager(*Table).UnlockObject(ltExclusive); });
    if (Trigger != nullptr) RunIgnoringFailure([&] { FSessionManager->DropStatusMessage(smNotCompleted, *Trigger); });
    // The catalog was not written: the trigger goes back where it was.
    if (TakenFrom >= 0) InsertAt(Table->Triggers(), Trigger, TakenFrom);
    CancelCatalogUpdate();
    throw;
  }
  // The drop is already saved here, so a failing unlock is swallowed and not reported as a failed
  // drop.
  if (Locked) RunIgnoringFailure([&] { DDLTableManager(*Table).UnlockObject(ltExclusive); });
  FSessionManager->DropStatusMessage(smCompleted, *Trigger);
  delete Trigger;
}

void TNOXLocalDatabaseManager::RenameTrigger(const String& TableName, const String& ExistingTriggerName,
                                             const String& NewTriggerName) {
  const String Text = FormatMsg(RenameTriggerText, {ExistingTriggerName, TableName, NewTriggerName});
  CheckDDLAccess(Text);
  CheckNoTransaction(Text);
  BeginCatalogUpdate();
  TNOXTrigger* Trigger = nullptr;
  TNOXBaseTable* Table = nullptr;
  bool Locked = false;
  try {
    Table = FindDDLTable(TableName);
    LeaveCatalogForTemporary(*Table);
    Trigger = static_cast<TNOXTrigger*>(Table->Triggers().FindByName(ExistingTriggerName, true));
    FSessionManager->RenameStatusMessage(smStarted, *Trigger);
    CheckDDLPrivilege(*Table, prAlter, Text);
    CheckDDLSystemObject(*Table);
    Table->Triggers().CheckRename(Trigger, NewTriggerName);
    Locked = DDLTableManager(*Table).LockObject(ltExclusive);
    // The name changes only after the checks and the lock have succeeded, directly before the
    // save.
    Trigger->SetName(NewTriggerName);
    FCatalogManager->EndUpdate();
  } catch (...) {
    if (Locked) RunIgnoringFailure([&] { DDLTableManager(*Table).UnlockObject(ltExclusive); });
    if (Trigger != nullptr) RunIgnoringFailure([&] { FSessionManager->RenameStatusMessage(smNotCompleted, *Trigger); });
    CancelCatalogUpdate();
    throw;
  }
  if (Locked) RunIgnoringFailure([&] { DDLTableManager(*Table).UnlockObject(ltExclusive); });
  FSessionManager->RenameStatusMessage(smCompleted, *Trigger);
}

// Does the work of the four methods below. An empty TriggerName stands for all triggers of the
// table, and also selects the plural statement text.
void TNOXLocalDatabaseManager::SetTriggersEnabled(const String& TableName, const String& TriggerName, bool Enable) {
  const String Text = TriggerName.empty()
                          ? FormatMsg(Enable ? EnableTriggersText : DisableTriggersText, {TableName})
                          : FormatMsg(Enable ? EnableTriggerText : DisableTriggerText, {TriggerName, TableName});
  CheckDDLAccess(Text, true);
  // A read, not an update: without EndUpdate nothing is saved, so the new state lives in memory
  // only. Both ways out must call EndRead.
  FCatalogManager->BeginRead();
  try {
    TNOXBaseTable* Table = FindDDLTable(TableName);
    TNOXTriggers& Triggers = Table->Triggers();
    // A null Only selects the whole table in the loop, so a name that is not found must end in an
    // exception in FindByName and not in a null.
    TNOXTrigger* Only =
        TriggerName.empty() ? nullptr : static_cast<TNOXTrigger*>(Triggers.FindByName(TriggerName, true));
    CheckDDLPrivilege(*Table, prAlter, Text);
    CheckDDLSystemObject(*Table);
    for (int32_t I = 0; I < Triggers.Count(); ++I) {
      TNOXTrigger* Trigger = Triggers.GetTrigger(I);
      if (Only != nullptr && Trigger != Only) continue;
      Trigger->SetEnabled(Enable);
      if (Enable)
        FSessionManager->EnableStatusMessage(*Trigger);
      else
        FSessionManager->DisableStatusMessage(*Trigger);
    }
    // The flags have changed, so the information table that lists triggers must not go on showing
    // the old ones.
    InvalidateInformationTable(TriggersInfoTable);
  } catch (...) {
    // A failure to end the read is swallowed here so that the first error reaches the caller; on
    // the normal path below it is passed on.
    RunIgnoringFailure([&] { FCatalogManager->EndRead(); });
    throw;
  }
  FCatalogManager->EndRead();
}

// The name is handed on as it is, so an empty one would act on all triggers of the table, as
// EnableTriggers does.
void TNOXLocalDatabaseManager::EnableTrigger(const String& TableName, const String& TriggerName) {
  SetTriggersEnabled(TableName, TriggerName, true);
}
void TNOXLocalDatabaseManager::EnableTriggers(const String& TableName) { SetTriggersEnabled(TableName, String(), true); }
void TNOXLocalDatabaseManager::DisableTrigger(const String& TableName, const String& TriggerName) {
  SetTriggersEnabled(TableName, TriggerName, false);
}
void TNOXLocalDatabaseManager::DisableTriggers(const String& TableName) {
  SetTriggersEnabled(TableName, String(), false);
}

}  // namespace nox
