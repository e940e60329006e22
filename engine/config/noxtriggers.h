// Triggers of a table: the trigger objects with their action time and type, the columns of
// UPDATE OF, the WHEN condition and the body (both compiled against the table, their OldRow and
// NewRow references bound to the body's row variables), what they read and call, their
// CREATE/ALTER/DROP texts, and the table's trigger list with the twelve per-event lists that
// table storage walks to fire one event's triggers in list order.
//
// Record of a trigger column (after the base record of a configuration object): ColumnID int32.
// Record of a trigger (after the base record):
//   ActionTime int32 | ActionType int32 | (ActionType 2) TriggerColumns list record |
//   condition text string | body text string | [>= 20400: RoutineVersion int64]
#pragma once

#include <cstdint>
#include <memory>

#include "noxcatalogexpr.h"
#include "noxcolumns.h"
#include "noxroutines.h"

namespace nox {

class TNOXTrigger;
struct TNOXInfoTable;

// The definitions of the information tables "Triggers" and "TriggerColumns" (case ignored);
// nullptr for any other name.
const TNOXInfoTable* FindTriggerInfoTable(StringView TableName);

// Action times and action types.
enum : int32_t { tatBefore = 1, tatAfter = 2, tatError = 3 };
enum : int32_t { tetInsert = 1, tetUpdate = 2, tetDelete = 3, tetAll = 4, tetLoadUpdate = 5 };

// "Before", "After", "Error"; empty for another code.
String GetTriggerActionTimeName(int32_t ActionTime);
// "Insert", "Update", "Delete", "All", "Load Update"; empty for another code.
String GetTriggerActionTypeName(int32_t ActionType);

// One column of UPDATE OF, kept by ID and resolved among the columns of the trigger's table.
class TNOXTriggerColumn : public TNOXCatalogObject {
public:
  TNOXTriggerColumn(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);

  int32_t ColumnID() const { return FColumnID; }
  // The table's column of ColumnID (401 when it is gone); nullptr outside a table.
  TNOXColumn* GetColumn();
  // Keeps Column and takes its ID (marking modified when it differs).
  void SetColumn(TNOXColumn* Column);
  TNOXTrigger* Trigger() const;

  String GetName() const override;
  bool GetNameRequired() const override { return false; }
  String GetTypeName() const override;
  void ResetReferences() override;
  TNOXConfigObject* GetDependencyParentObject() override;
  void RegisterDependency(TNOXConfigObject* ReferencedObject) override;
  void ReferenceIDChanged(TNOXConfigObject* ReferencedObject, int32_t NewID) override;
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  // By ColumnID with CompareID, else by the column names without case.
  bool Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TNOXMemoryStream& Stream, bool CRCOnly) override;
  void Load(TNOXMemoryStream& Stream) override;
  // The column's name in double quotes.
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;

private:
  int32_t FColumnID = 0;
  TNOXColumn* FColumn = nullptr;
};

class TNOXTriggerColumns : public TNOXCatalogObjects {
public:
  TNOXTriggerColumns(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);

  TNOXTriggerColumn* GetTriggerColumn(int32_t Index) const { return static_cast<TNOXTriggerColumn*>(Objects(Index)); }
  String GetTypeName() const override;
  TNOXConfigObject* CreateObject() override;
  // Never the same name: a column is listed once by its ID.
  bool SameName(TNOXConfigObject*, TNOXConfigObject*) override { return false; }
  String GetCreateSQLSeparator() const override;
};

// The WHEN condition of a trigger: a Boolean expression over the trigger's table and rows.
class TNOXTriggerExpr : public TNOXCatalogExpr {
public:
  explicit TNOXTriggerExpr(TNOXTrigger* Owner);

  String TypeName() const override;
  void ValidateTokens() override;
  String GetDefaultTableName(const TNOXExprToken& Token) override;
  void ResolveRowReference(TNOXExprToken& Token) override;
  void ColumnFound(TNOXExprToken& Token) override;
  TNOXConfigObject* GetOwnerTable() const override;

private:
  TNOXTrigger* FOwner;
};

// The body of a trigger: "TRIGGER "name"", a line break, then the routine.
class TNOXTriggerRoutine : public TNOXCatalogRoutine {
public:
  explicit TNOXTriggerRoutine(TNOXTrigger* Owner);

  String TypeName() const override;
  String GetDefaultTableName(const TNOXExprToken& Token) override;
  void ResolveRowReference(TNOXExprToken& Token) override;
  void ColumnFound(TNOXExprToken& Token) override;
  void FunctionFound(TNOXExprToken& Token) override;
  void ProcedureFound(TNOXExprToken& Token) override;
  void AfterCompile() override;
  void AfterDecompile() override;
  TNOXConfigObject* GetOwnerTable() const override;

protected:
  TNOXParseEntry GetParseEntry() const override;
  TNOXParseOptions GetParseOptions() const override;

private:
  TNOXTrigger* FOwner;
};

class TNOXTrigger : public TNOXCatalogObject {
public:
  TNOXTrigger(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);
  ~TNOXTrigger() override;

  // Whether the trigger fires; a run-time state, never stored.
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value) { FEnabled = Value; }
  // OldEnabled := Enabled, and back (table storage brackets the loading of updates with these).
  void SaveEnabled() { FOldEnabled = FEnabled; }
  void RestoreEnabled() { FEnabled = FOldEnabled; }
  int32_t ActionTime() const { return FActionTime; }
  void SetActionTime(int32_t Value);
  int32_t ActionType() const { return FActionType; }
  void SetActionType(int32_t Value);
  String ActionTimeName() const { return GetTriggerActionTimeName(FActionTime); }
  String ActionTypeName() const { return GetTriggerActionTypeName(FActionType); }
  TNOXTriggerColumns& TriggerColumns() const { return *FTriggerColumns; }
  TNOXTriggerExpr& ConditionExpr() const { return *FConditionExpr; }
  TNOXTriggerRoutine& Definition() const { return *FDefinition; }
  TNOXSelectedColumns& ReferencedOldRowColumns() const { return *FReferencedOldRowColumns; }
  TNOXSelectedColumns& ReferencedNewRowColumns() const { return *FReferencedNewRowColumns; }
  TNOXSelectedFunctions& ReferencedFunctions() const { return *FReferencedFunctions; }
  TNOXSelectedProcedures& ReferencedProcedures() const { return *FReferencedProcedures; }
  bool PositionChanged() const { return FPositionChanged; }
  void SetPositionChanged(bool Value) { FPositionChanged = Value; }
  int32_t OldPosition() const { return FOldPosition; }
  void SetOldPosition(int32_t Value) { FOldPosition = Value; }
  // The catalog version the body was last written for (ten-thousandths).
  int64_t RoutineVersion() const { return FRoutineVersion; }
  // The table that owns the trigger list, or nullptr.
  TNOXVirtualTable* Table() const;

  // Whether the trigger's event has an OldRow (update, all, load update) or a NewRow (insert,
  // update, all, load update).
  bool HasOldRow() const;
  bool HasNewRow() const;
  // Binds a column reference qualified OldRow or NewRow to the body's row variable (see the unit).
  void BindRowReference(TNOXExprToken& Token);
  // Records a bound row column reference in the OldRow or NewRow selection.
  void RecordRowColumn(const TNOXExprToken& Token);
  // Records a stored function (toUDF) or procedure the body calls (401 when it does not exist).
  void RecordRoutine(bool Function, const TNOXExprToken& Token);
  // The four selections sorted by ID without duplicates, or emptied.
  void SortReferences();
  void ClearReferences();

  // "TRIGGER "name" BEFORE UPDATE OF "a" ON "t"", the WHEN line, the body after the stored
  // heading line, and with IncludeDescription the DESCRIPTION clause.
  String GetDefinitionSQL(bool IncludeDescription);
  // The DESCRIPTION clause when Other's description differs.
  String GetAlterChangesSQL(TNOXTrigger* Other);

  void SetModified(bool Value) override;
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  String GetTypeName() const override;
  // The table: a trigger is part of it.
  TNOXConfigObject* GetDependencyParentObject() override;
  void RegisterDependency(TNOXConfigObject* ReferencedObject) override;
  void ReferenceIDChanged(TNOXConfigObject* ReferencedObject, int32_t NewID) override;
  void ReferenceRenamed(TNOXConfigObject* ReferencedObject, StringView NewName) override;
  void BuildAlterSQL(TNOXAlterType AlterType, TNOXConfigObject* OtherObject, Char StatementTerminator) override;
  String GetAlterSQL() override { return FAlterSQL; }
  int64_t GetMemorySize() override;
  int64_t GetMemoryCount() override;
  void Reset() override;
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  // Same times, types, columns and condition text, and the same body after its heading line
  // (without case and trailing blanks); Enabled and RoutineVersion do not count.
  bool Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TNOXMemoryStream& Stream, bool CRCOnly) override;
  void Load(TNOXMemoryStream& Stream) override;
  // 100 for an action time outside 1..3 or an action type outside 1..5.
  void Validate() override;
  // The body, then the condition when it has text.
  void Compile() override;
  void Decompile() override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

  void InvalidActionTimeError();
  void InvalidActionTypeError();

private:
  // The body's text after its heading line; see the unit.
  String BodyText() const;
  // Compiles the body and condition when a language is there to do it.
  void CompileForReferences();

  bool FEnabled = true;
  bool FOldEnabled = true;
  int32_t FActionTime = 0;
  int32_t FActionType = 0;
  std::unique_ptr<TNOXTriggerColumns> FTriggerColumns;
  std::unique_ptr<TNOXTriggerExpr> FConditionExpr;
  std::unique_ptr<TNOXTriggerRoutine> FDefinition;
  std::unique_ptr<TNOXSelectedColumns> FReferencedOldRowColumns;
  std::unique_ptr<TNOXSelectedColumns> FReferencedNewRowColumns;
  std::unique_ptr<TNOXSelectedFunctions> FReferencedFunctions;
  std::unique_ptr<TNOXSelectedProcedures> FReferencedProcedures;
  bool FPositionChanged = false;
  int32_t FOldPosition = 0;
  int64_t FRoutineVersion;
  String FAlterSQL;
};

// The triggers of one event, in the order of the table's trigger list; never owns them.
class TNOXReferencedTriggers : public TNOXCatalogObjects {
public:
  TNOXReferencedTriggers(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);

  TNOXTrigger* GetTrigger(int32_t Index) const { return static_cast<TNOXTrigger*>(Objects(Index)); }
  bool GetDefaultOwnsObjects() const override { return false; }
  String GetTypeName() const override;
  void SetModified(bool) override {}
  void CheckDuplicateName(TNOXConfigObject*) override {}
};

// The events a per-event list stands for: action time (1..3) by event (insert, update, delete,
// load update).
enum class TNOXTriggerEvent { Insert, Update, Delete, Load };

// The triggers of a table in firing order, and the per-event lists built from them.
class TNOXTriggers : public TNOXCatalogObjects {
public:
  TNOXTriggers(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);
  ~TNOXTriggers() override;

  TNOXTrigger* GetTrigger(int32_t Index) const { return static_cast<TNOXTrigger*>(Objects(Index)); }
  // The triggers of ActionTime (1 before, 2 after, 3 error) and Event, created on first use.
  TNOXReferencedTriggers& EventTriggers(int32_t ActionTime, TNOXTriggerEvent Event);
  TNOXReferencedTriggers& BeforeInsertTriggers() { return EventTriggers(tatBefore, TNOXTriggerEvent::Insert); }
  TNOXReferencedTriggers& AfterInsertTriggers() { return EventTriggers(tatAfter, TNOXTriggerEvent::Insert); }
  TNOXReferencedTriggers& ErrorInsertTriggers() { return EventTriggers(tatError, TNOXTriggerEvent::Insert); }
  TNOXReferencedTriggers& BeforeUpdateTriggers() { return EventTriggers(tatBefore, TNOXTriggerEvent::Update); }
  TNOXReferencedTriggers& AfterUpdateTriggers() { return EventTriggers(tatAfter, TNOXTriggerEvent::Update); }
  TNOXReferencedTriggers& ErrorUpdateTriggers() { return EventTriggers(tatError, TNOXTriggerEvent::Update); }
  TNOXReferencedTriggers& BeforeDeleteTriggers() { return EventTriggers(tatBefore, TNOXTriggerEvent::Delete); }
  TNOXReferencedTriggers& AfterDeleteTriggers() { return EventTriggers(tatAfter, TNOXTriggerEvent::Delete); }
  TNOXReferencedTriggers& ErrorDeleteTriggers() { return EventTriggers(tatError, TNOXTriggerEvent::Delete); }
  TNOXReferencedTriggers& BeforeLoadTriggers() { return EventTriggers(tatBefore, TNOXTriggerEvent::Load); }
  TNOXReferencedTriggers& AfterLoadTriggers() { return EventTriggers(tatAfter, TNOXTriggerEvent::Load); }
  TNOXReferencedTriggers& ErrorLoadTriggers() { return EventTriggers(tatError, TNOXTriggerEvent::Load); }
  // Empties the per-event lists that exist and files every trigger by its time and type.
  void SetupTriggerInformation();

  String GetTypeName() const override;
  TNOXConfigObject* CreateObject() override;
  void Changed() override;
  int64_t GetMemorySize() override;

private:
  static constexpr int32_t EventListCount = 12;
  std::unique_ptr<TNOXReferencedTriggers> FEventTriggers[EventListCount];
};

}  // namespace nox
