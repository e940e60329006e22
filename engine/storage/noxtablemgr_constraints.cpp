// Constraint checks of a base table: NOT NULL columns, primary keys, unique keys, foreign keys
// (with the lock of the target row they refer to) and check constraints; the pass over the stored
// rows of empty, optimize and alter; and Empty.
#include "noxconstraints.h"
#include "noxerror.h"
#include "noxformat.h"
#include "noxindexes.h"
#include "noxstring.h"
#include "noxtablemgr.h"
#include "noxtablemgr_scopes.h"
#include "noxtables.h"
#include "noxvalue.h"

namespace nox {

namespace {

// The position of the index that enforces a key or foreign key in its table's index list.
int32_t EnforcingIndexNumber(TNOXConstraint& Constraint) { return Constraint.GetEnforcingIndex()->Position(); }

// Whether an update whose modified columns are Modified (a ModifiedColumns mask) leaves nothing of
// Constraint to check: a key or a foreign key is checked on update only when its key changed (CheckKey,
// CheckForeignKey), and none of its key columns is modified.
bool KeptByUpdate(TNOXTableManager& Manager, TNOXConstraint& Constraint, uint64_t Modified) {
  const int32_t Type = Constraint.ConstraintType();
  if (Constraint.Hidden() || (Type != ctPrimaryKey && Type != ctUnique && Type != ctForeignKey)) return false;
  return !Manager.KeyMayChange(Modified, EnforcingIndexNumber(Constraint));
}

// The manager of a table at the other end of a foreign key, which must be open: the tables of the
// constraints are opened with the table, never on demand here.
TNOXTableManager& OpenManagerOf(TNOXTableManager& Manager, TNOXBaseTable& Table) {
  TNOXTableManager* Other = Manager.GetTableManager(&Table);
  if (!Other->Opened()) Manager.ObjectNotOpenError(Table);
  return *Other;
}

// The violation message of Constraint in Table.
String ViolationText(TNOXConstraint& Constraint, TNOXBaseTable& Table, StringView Detail) {
  return FormatMsg(MsgViolated,
                   {Constraint.ConstraintTypeName(), Constraint.GetName(), Table.GetTypeName(), Table.GetName(), Detail});
}

// Another key with the values of a primary or unique key; a primary key takes no NULL, a unique key
// whose values are all NULL takes part in no comparison. A new row's key (Insert) is searched so
// that the row's index insert can take the same path.
void CheckUniqueness(TNOXTableManager& Manager, TNOXConstraint& Constraint, TNOXRowValues& RowValues,
                     int32_t ExcludedRowNumber, bool Insert) {
  const int32_t Index = EnforcingIndexNumber(Constraint);
  Manager.BuildKeyValues(RowValues, Index, false);
  if (Constraint.ConstraintType() == ctPrimaryKey) {
    if (Manager.AnyKeyValueNull(Index)) Manager.ConstraintError(Constraint, RsnNullPrimaryKey);
  } else if (Manager.AllKeyValuesNull(Index)) {
    return;
  }
  TNOXIndexKeyValues& Key = Manager.GetKeyValues(Index);
  if (Insert ? Manager.NewKeyExists(Key, Index) : Manager.KeyExists(Key, Index, ExcludedRowNumber))
    Manager.ConstraintError(Constraint, FormatMsg(RsnDuplicateKey, {KeyValuesToCommaText(Key)}));
}

// The foreign keys that still refer to the stored key of a row being deleted or changed. There is no
// cascading: a key still referred to stops the operation. In a pass over every row (WholeTable, the
// check of an empty) the rows of the table itself go too, so only other tables count.
void CheckReferringForeignKeys(TNOXTableManager& Manager, TNOXConstraint& Constraint, TNOXRowValues& RowValues,
                               int32_t RowNumber, TNOXTableOperation Operation, bool WholeTable) {
  TNOXSourceConstraints* Sources = Constraint.SourceConstraints();
  if (Sources == nullptr || Sources->Count() == 0) return;
  const int32_t Index = EnforcingIndexNumber(Constraint);
  Manager.BuildKeyValues(WholeTable ? RowValues : Manager.RowsetNavigator().RowValues(), Index, false);
  // A foreign key with a NULL refers to nothing, so a key with a NULL has nothing referring to it.
  if (Manager.AnyKeyValueNull(Index)) return;
  TNOXIndexKeyValues& StoredKey = Manager.GetKeyValues(Index);
  TNOXBaseTable& Table = Manager.BaseTable();
  for (int32_t i = 0; i < Sources->Count(); ++i) {
    TNOXSourceConstraint& Source = *Sources->GetSourceConstraint(i);
    TNOXBaseTable& SourceTable = *Source.GetSourceTable();
    TNOXConstraint& ForeignKey = *Source.GetSourceTableConstraint();
    const int32_t ForeignIndex = EnforcingIndexNumber(ForeignKey);
    TNOXTableManager* Referring = Manager.GetTableManager(&SourceTable);
    bool Referred = false;
    if (Referring == &Manager) {
      if (WholeTable) continue;
      // The row's own reference to its old key counts; its reference to itself does not.
      Manager.BuildKeyValues(RowValues, ForeignIndex, false);
      Referred = (Operation == toUpdateRow && Manager.KeyMatches(StoredKey, ForeignIndex)) ||
                 Manager.KeyExists(StoredKey, ForeignIndex, RowNumber);
    } else {
      TNOXTableManager& Other = OpenManagerOf(Manager, SourceTable);
      TNOXObjectUnlockScope ReleaseRead(Other, ltRead);
      Other.CheckForChanges(false);
      Referred = Other.KeyExists(StoredKey, ForeignIndex, 0);
    }
    if (Referred)
      Referring->ConstraintError(ForeignKey, FormatMsg(RsnForeignKeysExist, {KeyValuesToCommaText(StoredKey),
                                                                              Table.GetTypeName(), Table.GetName()}));
  }
}

// A primary or unique key: unique on insert, verification and a change of the key; not referred
// to by a foreign key when its row is deleted or its key changed.
void CheckKey(TNOXTableManager& Manager, TNOXConstraint& Constraint, TNOXRowValues& RowValues, int32_t RowNumber,
              TNOXTableOperation Operation, bool DelayedCheck) {
  const bool KeyChanged = Operation == toUpdateRow && !DelayedCheck &&
                          Manager.IndexKeyChanged(RowValues, EnforcingIndexNumber(Constraint));
  if (!DelayedCheck && (Operation == toInsertRow || Operation == toVerifyRow || KeyChanged))
    CheckUniqueness(Manager, Constraint, RowValues, Operation == toVerifyRow ? RowNumber : 0, Operation == toInsertRow);
  if (Operation == toDeleteRow || KeyChanged)
    CheckReferringForeignKeys(Manager, Constraint, RowValues, RowNumber, Operation, DelayedCheck);
}

// The target of a foreign key exists in Target, and its row stays locked for the row operation.
void CheckTargetKey(TNOXTableManager& Manager, TNOXTableManager& Target, TNOXConstraint& ForeignKey,
                    TNOXIndexKeyValues& Key, int32_t TargetIndex) {
  TNOXBaseTable& TargetTable = Target.BaseTable();
  if (!Target.KeyExists(Key, TargetIndex, 0))
    Manager.ConstraintError(ForeignKey, FormatMsg(RsnForeignKeyNoMatch, {KeyValuesToCommaText(Key),
                                                                         TargetTable.GetTypeName(), TargetTable.GetName()}));
  Manager.NoteForeignKeyTargetLocked();
  if (!Target.LockConstraintKey(TargetIndex))
    Manager.ConstraintLockError(ForeignKey, FormatMsg(RsnKeyLock, {KeyValuesToCommaText(Key), TargetTable.GetTypeName(),
                                                                   TargetTable.GetName()}));
}

// A foreign key on insert and on a change of its values: a key with a NULL refers to nothing; any
// other must match a key of the target table, whose row is then locked. Deletes and verification
// do not look at it. A target in maintenance is checked later (the table's delayed check).
void CheckForeignKey(TNOXTableManager& Manager, TNOXConstraint& ForeignKey, TNOXRowValues& RowValues,
                     TNOXTableOperation Operation, bool DelayedCheck) {
  const int32_t Index = EnforcingIndexNumber(ForeignKey);
  if (Operation != toInsertRow && !(Operation == toUpdateRow && Manager.IndexKeyChanged(RowValues, Index))) return;
  TNOXBaseTable& TargetTable = *ForeignKey.GetTargetTable();
  if (TargetTable.Maintenance() && !DelayedCheck) {
    Manager.BaseTable().SetDelayedConstraintCheck(true);
    return;
  }
  Manager.BuildKeyValues(RowValues, Index, false);
  if (Manager.AnyKeyValueNull(Index)) return;
  TNOXIndexKeyValues& Key = Manager.GetKeyValues(Index);
  const int32_t TargetIndex = EnforcingIndexNumber(*ForeignKey.GetTargetTableConstraint());
  if (Manager.GetTableManager(&TargetTable) == &Manager) {
    // A row that refers to its own key passes.
    Manager.BuildKeyValues(RowValues, TargetIndex, false);
    if (Manager.KeyMatches(Key, TargetIndex)) return;
    CheckTargetKey(Manager, Manager, ForeignKey, Key, TargetIndex);
    return;
  }
  TNOXTableManager& Target = OpenManagerOf(Manager, TargetTable);
  TNOXObjectUnlockScope ReleaseRead(Target, ltRead);
  Target.CheckForChanges(false);
  CheckTargetKey(Manager, Target, ForeignKey, Key, TargetIndex);
}

// A check condition evaluated with the row as current row: False violates it, NULL does not. A
// computed column it reads takes the row's evaluated value (an edit row holds no bytes for it).
void CheckCondition(TNOXTableManager& Manager, TNOXConstraint& Check, TNOXRowValues& RowValues) {
  TNOXExprToken* Tokens = Check.CheckExpr() != nullptr ? Check.CheckExpr()->Tokens() : nullptr;
  if (Tokens == nullptr) return;
  TNOXContainedValue Result(RowValues.CharacterSet());
  Result.SetDataType(dtBoolean);
  Manager.EvaluateComputedColumn(Manager.ExpressionRowValues(RowValues), Tokens, Result);
  if (!Result.Null() && !Result.AsBoolean()) Manager.ConstraintError(Check, RsnCheckFalse);
}

}  // namespace

// ---- row messages ---------------------------------------------------------------------------------

String RowKeyText(TNOXTableManager& Manager, TNOXRowValues& Values) {
  const int32_t Index = Manager.BaseTable().Indexes().GetIndexNumberForType(itPrimaryKey);
  if (Index < 0) return String();
  Manager.BuildKeyValues(Values, Index, true);
  return KeyValuesToCommaText(Manager.GetKeyValues(Index));
}

String ErrorText(const std::exception& Error) {
  const auto* Engine = dynamic_cast<const ENOXException*>(&Error);
  return Engine != nullptr ? Engine->ErrorMsg() : FromUtf8(Error.what());
}

void LogRowError(TNOXTableManager& Manager, TNOXRowValues& Values, StringView ErrorFormat, const std::exception& Error) {
  Manager.SessionManager().LogMessage(FormatMsg(ErrorFormat, {RowKeyText(Manager, Values), ErrorText(Error)}));
}

// ---- errors -----------------------------------------------------------------------------------------

void TNOXTableManager::ColumnNullError(TNOXColumn& Column) {
  if (!Column.ErrorMessage().empty()) throw ENOXException(Column.ErrorCode(), Column.ErrorMessage());
  throw ENOXException(ErrConstraint, FormatMsg(MsgNotNull, {Column.GetTypeName(), Column.GetName(),
                                                            FTable->GetTypeName(), FTable->GetName()}));
}

void TNOXTableManager::ConstraintError(TNOXConstraint& Constraint, StringView Detail) {
  if (!Constraint.ErrorMessage().empty()) throw ENOXException(Constraint.ErrorCode(), Constraint.ErrorMessage());
  throw ENOXException(ErrConstraint, ViolationText(Constraint, *FTable, Detail));
}

void TNOXTableManager::ConstraintLockError(TNOXConstraint& Constraint, StringView Detail) {
  throw ENOXException(ErrRowLock, ViolationText(Constraint, *FTable, Detail));
}

void TNOXTableManager::ConstraintUnlockError(TNOXConstraint& Constraint, StringView Detail) {
  throw ENOXException(ErrRowUnlock, ViolationText(Constraint, *FTable, Detail));
}

void TNOXTableManager::ObjectNotOpenError(TNOXBaseTable& Table) {
  throw ENOXException(ErrNotOpen, FormatMsg(MsgNotOpen, {Table.GetTypeName(), Table.GetName(), u"CHECK CONSTRAINT"}));
}

// ---- the checks of one row ------------------------------------------------------------------------

void TNOXTableManager::CheckConstraints(TNOXRowValues& RowValues, int32_t RowNumber, TNOXTableOperation Operation,
                                        bool DelayedCheck, uint64_t Modified) {
  try {
    CheckRequiredColumns(*FTable, RowValues);
    TNOXConstraints& Constraints = FTable->Constraints();
    for (int32_t i = 0; i < Constraints.Count(); ++i) {
      TNOXConstraint& Constraint = *Constraints.GetConstraint(i);
      if (Operation == toUpdateRow && KeptByUpdate(*this, Constraint, Modified)) continue;
      CheckConstraint(Constraint, RowValues, RowNumber, Operation, DelayedCheck);
    }
  } catch (...) {
    // The violation is what the caller must see; a target row that cannot be unlocked stays
    // locked until the transaction or the table ends.
    try {
      UnlockForeignKeyTargets();
    } catch (...) {
    }
    throw;
  }
}

void TNOXTableManager::CheckConstraint(TNOXConstraint& Constraint, TNOXRowValues& RowValues, int32_t RowNumber,
                                       TNOXTableOperation Operation, bool DelayedCheck) {
  if (Constraint.Hidden()) return;
  switch (Constraint.ConstraintType()) {
    case ctPrimaryKey:
    case ctUnique:
      CheckKey(*this, Constraint, RowValues, RowNumber, Operation, DelayedCheck);
      break;
    case ctForeignKey:
      CheckForeignKey(*this, Constraint, RowValues, Operation, DelayedCheck);
      break;
    case ctCheck:
      if (!DelayedCheck) CheckCondition(*this, Constraint, RowValues);
      break;
    default:
      break;
  }
}

void TNOXTableManager::CheckRequiredColumns(TNOXBaseTable& Table, TNOXRowValues& RowValues) {
  TNOXColumns& Columns = Table.Columns();
  if (!Columns.HasRequiredColumns()) return;
  TNOXSelectedColumns& Required = Columns.RequiredColumns();
  for (int32_t i = 0; i < Required.Count(); ++i) {
    TNOXColumn* Column = Required.GetColumn(i);
    if (RowValues[Column->Position()].Null()) ColumnNullError(*Column);
  }
}

void TNOXTableManager::CheckCheckConstraints(TNOXBaseTable& Table, TNOXRowValues& RowValues) {
  const TNOXAlterStates States = Table.AlterState();
  if (!States.Contains(asConstraintsAltered) ||
      !(States.Contains(asCheckConstraintAdded) || States.Contains(asCheckConstraintAltered)))
    return;
  TNOXConstraints& Constraints = Table.Constraints();
  for (int32_t i = 0; i < Constraints.Count(); ++i) {
    TNOXConstraint& Constraint = *Constraints.GetConstraint(i);
    if (Constraint.Hidden() || Constraint.ConstraintType() != ctCheck || Constraint.CheckExpr() == nullptr) continue;
    Evaluator().Initialize(Constraint.CheckExpr()->Tokens());
    CheckCondition(*this, Constraint, RowValues);
  }
}

// ---- keys -----------------------------------------------------------------------------------------

bool TNOXTableManager::KeyExists(TNOXKeyValues& KeyValues, int32_t IndexNumber, int32_t ExcludedRowNumber) {
  TNOXIndexNavigator& Navigator = *FIndexNavigators[size_t(IndexNumber)];
  int32_t Result = 0;
  bool FoundChanges = false;
  // A change by another process found on the way drops the caches: the search runs again.
  do {
    FoundChanges = false;
    Result = Navigator.Search(KeyValues, 0, false, FoundChanges);
  } while (FoundChanges);
  if (Result != 0) return false;
  if (ExcludedRowNumber == 0 || Navigator.GetRowNumber() != ExcludedRowNumber) return true;
  // Equal keys lie in RowID order: the excluded row's entry and the one after it decide.
  if (!Navigator.Next(FoundChanges)) return false;
  return Navigator.Key().Compare(KeyValues, 0, false) == 0;
}

bool TNOXTableManager::NewKeyExists(TNOXIndexKeyValues& KeyValues, int32_t IndexNumber) {
  // Only keys without a RowID are inserted with the values searched here.
  if (FTable->Indexes().GetIndex(IndexNumber)->IndexType() != itPrimaryKey) return KeyExists(KeyValues, IndexNumber, 0);
  return FIndexNavigators[size_t(IndexNumber)]->PrepareInsert(KeyValues);
}

void TNOXTableManager::DropPreparedInserts() noexcept {
  for (std::unique_ptr<TNOXIndexNavigator>& Navigator : FIndexNavigators) Navigator->DropPreparedInsert();
}

bool TNOXTableManager::KeyMatches(const TNOXKeyValues& Key, int32_t IndexNumber) {
  return FKeyValues[size_t(IndexNumber)]->Compare(Key, 0, false) == 0;
}

// ---- locks on the rows foreign keys refer to ------------------------------------------------------

bool TNOXTableManager::LockConstraintKey(int32_t IndexNumber) {
  // No other session can change a table held exclusively or transaction-locked by this one.
  if (FTable->IsLocked(lsExclusiveLocked) || FTable->IsLocked(lsTransactionLocked)) return true;
  const int32_t RowNumber = FIndexNavigators[size_t(IndexNumber)]->GetRowNumber();
  if (IsRowLocked(RowNumber, true)) return true;
  if (!LockRowNumber(this, RowNumber, true)) return false;
  FConstraintRowLocks->Add(this, RowNumber, true);
  return true;
}

bool TNOXTableManager::UnlockConstraintKeys() {
  if (FTable->IsLocked(lsExclusiveLocked) || !FConstraintRowLocks) return true;
  bool Unlocked = true;
  int32_t RowNumber = 0;
  while (FConstraintRowLocks->FindNext(RowNumber))
    if (!UnlockRowNumber(RowNumber)) Unlocked = false;
  FConstraintRowLocks->RemoveAll();
  return Unlocked;
}

void TNOXTableManager::UnlockForeignKeyTargets() {
  // Every row operation ends here: one whose checks locked no target walks no constraint.
  if (!FForeignKeyTargetsLocked) return;
  TNOXConstraints& Constraints = FTable->Constraints();
  for (int32_t i = 0; i < Constraints.Count(); ++i) {
    TNOXConstraint& ForeignKey = *Constraints.GetConstraint(i);
    if (ForeignKey.ConstraintType() != ctForeignKey) continue;
    TNOXBaseTable& Target = *ForeignKey.GetTargetTable();
    if (GetTableManager(&Target)->UnlockConstraintKeys()) continue;
    // The rows released together are known by number only: the key named is the target's key.
    TNOXConstraint* TargetKey = ForeignKey.GetTargetTableConstraint();
    ConstraintUnlockError(ForeignKey, FormatMsg(RsnKeyUnlock, {TargetKey != nullptr ? TargetKey->GetName() : String(),
                                                               Target.GetTypeName(), Target.GetName()}));
  }
  // A release that failed stays noted: the next one tries again.
  FForeignKeyTargetsLocked = false;
}

// ---- passes over the stored rows --------------------------------------------------------------------

bool TNOXTableManager::CheckRows(TNOXTableOperation Operation, StringView StatusText, StringView ErrorFormat) {
  if (Operation != toDeleteRow) SessionManager().AlterationStatusMessage(0, *FTable, StatusText);
  return ForEachStoredRow(*this, true, [&](int32_t RowNumber, TNOXRowsetRowValues& Values) {
    try {
      CheckConstraints(Values, RowNumber, Operation, true);
      UnlockForeignKeyTargets();
    } catch (const std::exception& E) {
      LogRowError(*this, Values, ErrorFormat, E);
      throw;
    }
  });
}

bool TNOXTableManager::Empty(bool IgnoreConstraints) {
  bool Result = TNOXVirtualTableManager::Empty(IgnoreConstraints);
  if (!IgnoreConstraints) {
    TNOXObjectUnlockScope ReleaseRead(*this, ltRead);
    Result = CheckRows(toDeleteRow, u"Checking constraints",
                       u"The empty could not complete due to an error with the row %s (%s)");
  }
  if (!Result) return false;
  TNOXObjectLockScope Transaction(*this, ltTransaction);
  TNOXObjectLockScope WriteLock(*this, ltWrite);
  try {
    for (TNOXTableFileManager* File : FileSet()) File->Empty();
  } catch (...) {
    DiscardRowOperation();
    throw;
  }
  WriteRowChange();
  return true;
}

}  // namespace nox
