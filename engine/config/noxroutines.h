// Stored routines: procedures and functions of a schema with their parameters, an SQL body or the
// name of the external module that implements them (opened on first use, closed when the routine
// is freed or names another module), their lock slot in the database lock file,
// what their bodies call, and their CREATE/ALTER/DROP texts. Also the lists a schema keeps
// (procedures, functions and the combined non-owning list of both) and the selections of routines
// that other objects record.
//
// Record of a parameter (after the base record of a configuration object):
//   ParamType | DataType | SubType | Length | Size | Scale | Collation   (int32 each)
// Record of a routine (after the schema-object record: privileged record, UserVersion from 2.04):
//   ImplementationType int32 | SecurityType int32 | Definition string | ModuleName string |
//   Params list record | ResultParam record | [>= 20400: RoutineVersion int64] | LockSlot int32
#pragma once

#include <cstdint>
#include <memory>

#include "noxcatalogexpr.h"
#include "noxmodules.h"
#include "noxparam.h"
#include "noxtables.h"

namespace nox {

class TNOXRoutine;
struct TNOXInfoTable;

// The definitions of the information tables "Procedures", "ProcedureParams",
// "ProcedurePrivileges", "Functions", "FunctionParams" and "FunctionPrivileges" (case ignored);
// nullptr for any other name.
const TNOXInfoTable* FindRoutineInfoTable(StringView TableName);

// How a routine is implemented: an SQL body or an external module.
enum : int32_t { itSQL = 0, itExternal = 1 };

class TNOXRoutineParam : public TNOXCatalogObject {
public:
  TNOXRoutineParam(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);

  int32_t ParamType() const { return FParamType; }
  int32_t DataType() const { return FDataType; }
  int32_t SubType() const { return FSubType; }
  int32_t Length() const { return FLength; }
  int32_t Size() const { return FSize; }
  int32_t Scale() const { return FScale; }
  int32_t Collation() const { return FCollation; }
  // Each writer applies the data-type rules of the catalog's character set and marks the
  // parameter modified when the value changed; a length or scale the type cannot take raises 100.
  void SetParamType(int32_t Value);
  void SetDataType(int32_t Value);
  void SetSubType(int32_t Value);
  void SetLength(int32_t Value);
  void SetScale(int32_t Value);
  void SetCollation(int32_t Value);
  // The display name of DataType and SubType.
  String DataTypeName() const;
  // Whether the parameter passes a value in (IN, INOUT) or out (OUT, INOUT).
  bool IsInput() const { return FParamType == ptInput || FParamType == ptInputOutput; }
  bool IsOutput() const { return FParamType == ptOutput || FParamType == ptInputOutput; }

  String GetTypeName() const override;
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TNOXMemoryStream& Stream, bool CRCOnly) override;
  void Load(TNOXMemoryStream& Stream) override;
  // "IN "name" INTEGER", "RETURNS VARCHAR(10) COLLATE "ANSI"", with a DESCRIPTION clause when set.
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;

private:
  int32_t FParamType = ptNone;
  int32_t FDataType = 0;
  int32_t FSubType = 0;
  int32_t FLength = 0;
  int32_t FSize = 0;
  int32_t FScale = 0;
  int32_t FCollation = 0;
};

// The parameters of a routine in declaration order.
class TNOXRoutineParams : public TNOXCatalogObjects {
public:
  TNOXRoutineParams(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);

  TNOXRoutineParam* GetParam(int32_t Index) const { return static_cast<TNOXRoutineParam*>(Objects(Index)); }
  String GetTypeName() const override;
  TNOXConfigObject* CreateObject() override;
  String GetCreateSQLSeparator() const override;
};

// Selections of routines that tables, views, triggers and routines record.
class TNOXSelectedProcedures : public TNOXSelectedConfigObjects {
public:
  using TNOXSelectedConfigObjects::TNOXSelectedConfigObjects;
  TNOXRoutine* GetProcedure(int32_t Index) const;
};

class TNOXSelectedFunctions : public TNOXSelectedConfigObjects {
public:
  using TNOXSelectedConfigObjects::TNOXSelectedConfigObjects;
  TNOXRoutine* GetFunction(int32_t Index) const;
};

// A stored procedure or function.
class TNOXRoutine : public TNOXPrivilegedSchemaObject, public TNOXRoutineOwner, public TNOXExprReferenceOwner {
public:
  ~TNOXRoutine() override;

  int32_t ImplementationType() const { return FImplementationType; }
  void SetImplementationType(int32_t Value);
  int32_t SecurityType() const { return FSecurityType; }
  void SetSecurityType(int32_t Value);
  // The routine text: "PROCEDURE "name" (...) BEGIN ... END" or with EXTERNAL NAME.
  TNOXUserRoutine& Definition() const { return *FDefinition; }
  const String& ModuleName() const { return FModuleName; }
  // The configuration's module named ModuleName; 401 when there is none.
  TNOXModule* Module();
  // Takes Value's name, marking the routine modified when it differs.
  void SetModule(TNOXModule* Value);
  TNOXRoutineParams& Params() const { return *FParams; }
  // The RETURNS type of a function; ParamType 0 when there is none.
  TNOXRoutineParam& ResultParam() const { return *FResultParam; }
  int64_t RoutineVersion() const { return FRoutineVersion; }
  int32_t LockSlot() const { return FLockSlot; }
  void SetLockSlot(int32_t Value);
  TNOXSelectedFunctions& ReferencedFunctions() const { return *FReferencedFunctions; }
  TNOXSelectedProcedures& ReferencedProcedures() const { return *FReferencedProcedures; }
  // The body runs with the owner's rights.
  bool RunsBodyAsOwner() override { return true; }
  // Parameters of type IN or INOUT, and of type OUT or INOUT.
  int32_t NumInputParams() const;
  int32_t NumOutputParams() const;

  // Params from the parameter clause (first argument) of a parsed routine.
  void BuildParams(const TNOXExprToken& Tokens);
  // ResultParam from the RETURNS clause (third argument), or cleared without one.
  void BuildResultParam(const TNOXExprToken& Tokens);
  // ImplementationType and Module from the EXTERNAL NAME clause (fifth argument); 401 for a
  // module the configuration does not have, 202 for one that is not a routines module (which
  // loads the library for the question).
  void BuildModule(const TNOXExprToken& Tokens);

  // An external routine loads its module as a routines module and opens a handle on it; nothing
  // for an SQL routine or when the handle is open. When opening fails the module is unloaded again.
  void OpenModule();
  // Closes the handle and unloads the module, the latter also when closing raised; nothing when
  // no handle is open.
  void CloseModule() { FModuleConnection.Close(); }
  bool ModuleOpen() const { return FModuleConnection.IsOpen(); }
  // The handle of the opened external module; 0 when it is not open.
  intptr_t ModuleHandle() const { return FModuleConnection.Handle(); }
  // Runs the module's routine of this routine's name with ParamValues, opening the module when
  // needed; output parameters come back into ParamValues. Nothing for an SQL routine.
  void CallExternalRoutine(TNOXParamValues& ParamValues);

  // The body text from its BEGIN (the whole trimmed text when it has none).
  String GetBodySQL() const;
  // "PROCEDURE "name" (params)", the RETURNS line, the body or EXTERNAL NAME, and with
  // IncludeClauses the DESCRIPTION, VERSION and ATTRIBUTES clauses, on CR LF lines.
  String GetDefinitionSQL(bool IncludeClauses);
  // The clauses whose value differs in Other, each on its own line.
  String GetAlterChangesSQL(TNOXRoutine* Other);

  // --- TNOXRoutineOwner and TNOXExprReferenceOwner (the body's hooks) ---
  int64_t GetRoutineVersion() const override { return FRoutineVersion; }
  void ExprFunctionFound(TNOXCompiledExpr& Expr, TNOXExprToken& Token) override;
  void ExprProcedureFound(TNOXCompiledExpr& Expr, TNOXExprToken& Token) override;
  void ExprCompiled(TNOXCompiledExpr& Expr) override;
  void ExprDecompiled(TNOXCompiledExpr& Expr) override;

  // --- configuration object ---
  // Marking modified also makes RoutineVersion the catalog's current version.
  void SetModified(bool Value) override;
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  String GetTypeName() const override;
  void DoUpdateDependencies() override;
  void DoAlterDependencies(StringView NewName) override;
  void RegisterDependency(TNOXConfigObject* ReferencedObject) override;
  void ReferenceIDChanged(TNOXConfigObject* ReferencedObject, int32_t NewID) override;
  void ReferenceRenamed(TNOXConfigObject* ReferencedObject, StringView NewName) override;
  void BuildAlterSQL(TNOXAlterType AlterType, TNOXConfigObject* OtherObject, Char StatementTerminator) override;
  String GetAlterSQL() override { return FAlterSQL; }
  int64_t GetMemorySize() override;
  int64_t GetMemoryCount() override;
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TNOXMemoryStream& Stream, bool CRCOnly) override;
  void Load(TNOXMemoryStream& Stream) override;
  void Compile() override;
  void Decompile() override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  // Shared and exclusive locks: 4,096 bytes at (LockSlot - 1) * 4096 + 0x2004001; no other lock.
  int64_t GetLockOffset(TNOXLockType LockType) override;
  int64_t GetLockRange(TNOXLockType LockType) override;
  // Both grant Execute only.
  void GrantAllPrivileges(TNOXUser* EffectiveUser, TNOXAuthorization* GrantTo) override;
  void GrantRestrictedPrivileges(TNOXUser* EffectiveUser, TNOXAuthorization* GrantTo) override;

protected:
  // The body is a function routine when Function, else a procedure routine.
  TNOXRoutine(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog, TNOXUser* OwnerUser, bool Function);

private:
  // The routine's Default schema list of that kind holding a routine of Token's name (raising 401).
  TNOXRoutine* FindCalledRoutine(bool Function, const TNOXExprToken& Token);
  // Renames references of Symbol in the body from the old name to NewName.
  void RenameInBody(TNOXTokenType Symbol, const String& OldName, StringView NewName);

  int32_t FImplementationType = itSQL;
  int32_t FSecurityType = 0;
  std::unique_ptr<TNOXUserRoutine> FDefinition;
  String FModuleName;
  std::unique_ptr<TNOXRoutineParams> FParams;
  std::unique_ptr<TNOXRoutineParam> FResultParam;
  int64_t FRoutineVersion;
  int32_t FLockSlot = 0;
  std::unique_ptr<TNOXSelectedFunctions> FReferencedFunctions;
  std::unique_ptr<TNOXSelectedProcedures> FReferencedProcedures;
  String FAlterSQL;
  TNOXModuleConnection FModuleConnection;  // destroyed first: closes the handle
};

class TNOXProcedure : public TNOXRoutine {
public:
  TNOXProcedure(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog, TNOXUser* OwnerUser = nullptr);
  String GetTypeName() const override;
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;
};

class TNOXFunction : public TNOXRoutine {
public:
  TNOXFunction(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog, TNOXUser* OwnerUser = nullptr);
  String GetTypeName() const override;
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;
};

// The stored procedures of a schema.
class TNOXProcedures : public TNOXPrivilegedCatalogObjects {
public:
  TNOXProcedures(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);

  TNOXProcedure* GetProcedure(int32_t Index) const { return static_cast<TNOXProcedure*>(Objects(Index)); }
  String GetTypeName() const override;
  TNOXConfigObject* CreateObject() override;
  TNOXPrivilegedConfigObject* CreateObjectForOwner(TNOXUser* OwnerUser) override;
  // 400 also for the name of a function of the same schema.
  void CheckDuplicateName(TNOXConfigObject* NewObject) override;
  // The schema rebuilds its list of routines.
  void Changed() override;
};

// The stored functions of a schema.
class TNOXFunctions : public TNOXPrivilegedCatalogObjects {
public:
  TNOXFunctions(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);

  TNOXFunction* GetFunction(int32_t Index) const { return static_cast<TNOXFunction*>(Objects(Index)); }
  String GetTypeName() const override;
  TNOXConfigObject* CreateObject() override;
  TNOXPrivilegedConfigObject* CreateObjectForOwner(TNOXUser* OwnerUser) override;
  // 400 also for the name of a procedure of the same schema.
  void CheckDuplicateName(TNOXConfigObject* NewObject) override;
  // The schema rebuilds its list of routines.
  void Changed() override;
};

// The functions followed by the procedures of a schema; never owns them.
class TNOXRoutines : public TNOXPrivilegedCatalogObjects {
public:
  TNOXRoutines(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);

  TNOXRoutine* GetRoutine(int32_t Index) const { return static_cast<TNOXRoutine*>(Objects(Index)); }
  bool GetDefaultOwnsObjects() const override { return false; }
  String GetTypeName() const override;
};

}  // namespace nox
