// External modules as configuration objects, and the objects that put a module to work under a
// name of their own: text filters, word generators and migrators. A module is a shared library
// (interface in noxmoduleapi.h) that the engine loads with dlopen when a user needs it, validates
// for the user's module type and the configuration's character set, and calls through its exports.
//
// Records (little-endian; strings as the memory stream writes them):
//   module:          base record | Path string | LockSlot int32 (read from version 2.04 on, unless
//                    the configuration repairs module lock slots)
//   text filter:     base record | FilterType string | ModuleName string
//   word generator:  base record | ModuleName string
//   migrator:        base record | ModuleName string
//
// Modules take no ID: a reloaded Modules list matches them by name. A stored module whose lock slot
// differs from the one of the same name is another module (dropped and created again elsewhere):
// the old object goes, so that its lock is released by the object that took it. A module whose
// path changed keeps its object but releases its library.
//
// A library is native code run in the engine's process: its path must be absolute and is used as
// given, it is loaded only when a user calls it (reading the module's records or information never
// loads it), and only an administrator may create or alter a module (TNOXModules::CheckChange).
// Users hold their module handles through TNOXModuleConnection: a module that must let its library
// go (released, dropped, path changed) first closes every handle still open on it.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "noxlockable.h"

namespace nox {

class TNOXModule;
class TNOXParamValues;
class TNOXStringsList;
class TNOXUser;

// "External Routines", "Text Filter", "Word Generator", "Migrator" for 100 to 400; empty otherwise.
String ModuleTypeName(int32_t TypeOfModule);
// "ANSI" for 0, "Unicode" for 1; empty otherwise.
String ModuleCharSetName(int32_t CharacterSet);

// The exports of a module library, in binding order.
enum class TNOXModuleExport : int32_t {
  Validate, ValidateCharSet, SetCallback, Open, ErrorMsg, Close,                          // every module
  CallRoutine, OutputParams,                                                              // 100
  CallTextFilter, OutputText,                                                             // 200
  CallWordGenerator,                                                                      // 300
  GetParams, SetParams, GetObjectNames, GetCreateObjectStatement, GetTableNames,          // 400
  GetCreateTableStatement, GetIndexNames, GetCreateIndexStatement, GetTriggerNames,
  GetCreateTriggerStatement, GetViewNames, GetCreateViewStatement, GetFunctionNames,
  GetCreateFunctionStatement, GetProcedureNames, GetCreateProcedureStatement, GetRowsToInsert,
  GetInsertStatement, Count
};

// The export's name in the library.
String ModuleExportName(TNOXModuleExport Export);

// One user's open handle on a module (a text filter, word generator, migrator or external routine
// holds one). While open, the user counts as one user of the module's library.
class TNOXModuleConnection {
public:
  TNOXModuleConnection() = default;
  // Closes the handle; errors are dropped.
  ~TNOXModuleConnection();
  TNOXModuleConnection(const TNOXModuleConnection&) = delete;
  TNOXModuleConnection& operator=(const TNOXModuleConnection&) = delete;

  bool IsOpen() const { return FModule != nullptr; }
  // The module the handle belongs to; nullptr while closed.
  TNOXModule* Module() const { return FModule; }
  intptr_t Handle() const { return FHandle; }
  // Loads Module for TypeOfModule (validating it) and opens a handle; nothing when already open.
  // When opening fails the module is unloaded again and the error passes on.
  void Open(TNOXModule& Module, int32_t TypeOfModule);
  // Closes the handle and unloads the module, the latter also when closing raised; nothing when
  // closed.
  void Close();
  // Close, with errors dropped: the handle is gone for the engine either way.
  void Drop() noexcept;

private:
  TNOXModule* FModule = nullptr;
  intptr_t FHandle = 0;
};

// Makes HeldName name another module: Connection, open on the module of the old name, is dropped
// first. False when HeldName is Name already.
bool TakeModuleName(String& HeldName, StringView Name, TNOXModuleConnection& Connection);

class TNOXModule : public TNOXLockableConfigObject {
public:
  explicit TNOXModule(TNOXConfigObject* OwnerConfig);
  // Releases the library.
  ~TNOXModule() override;

  const String& Path() const { return FPath; }
  // Compared exactly; a changed path releases the loaded library.
  void SetPath(StringView Value);
  int32_t LockSlot() const { return FLockSlot; }
  void SetLockSlot(int32_t Value);
  // The library's FileVersion and FileDescription texts as read when it was last loaded.
  const String& ModuleVersion() const { return FModuleVersion; }
  const String& ModuleDescription() const { return FModuleDescription; }
  // The type the library was last set up for (0 before that): what information tables show.
  int32_t KnownModuleType() const { return FKnownModuleType; }
  // The last text a text filter returned.
  const String& Text() const { return FText; }
  bool Loaded() const { return FModuleInstance != nullptr; }
  bool ModuleSetup() const { return FModuleSetup; }
  int32_t ModuleInstanceCount() const { return FModuleInstanceCount; }
  // True when Path names a library from the root of the file system ("/" or "\"): a drive path
  // from Windows data would be taken relative to the current folder.
  static bool IsAbsolutePath(StringView Path);
  // The module whose identity a library passed back to the engine's callback; nullptr when that
  // names no module whose library is loaded.
  static TNOXModule* FindByInstance(intptr_t Instance);

  // --- the library ---
  // Loads the library (one more user) and, for a TypeOfModule other than 0, validates it for that
  // type and the configuration's character set and binds the type's exports. Any failure takes the
  // use back and raises 202.
  void LoadModule(int32_t TypeOfModule);
  // One user less; the library is freed when none is left, unless the configuration caches them.
  void UnloadModule();
  // Closes every connection, drops all uses and frees the library; errors are dropped.
  void ReleaseLibrary() noexcept;
  // A new handle from "OpenNOXModule".
  intptr_t OpenModule();
  // "CloseNOXModule" for Handle.
  void CloseModule(intptr_t Handle);
  // Loads the library for the question: 10 when it cannot be loaded, 0 without "ValidateNOXModule",
  // else the first of 100, 200, 300, 400 it accepts, else 0.
  int32_t ModuleType();
  // Loads the library for the question: the character set it accepts (0 before 1), else -1.
  int32_t ModuleCharSet();
  // The loaded library exports "GetNOXObjectNames" (bound for type 400).
  bool ObjectMigratorModule() const;
  // 202 unless ModuleType equals TypeOfModule.
  void CheckModuleType(int32_t TypeOfModule);
  // 202 unless ModuleCharSet equals CharSetOfModule.
  void CheckModuleCharSet(int32_t CharSetOfModule);

  // --- calls (Handle from OpenModule; a missing export or a failing call raises 202) ---
  // Sends ParamValues, runs the routine and reads the output parameters back into ParamValues.
  void CallRoutine(intptr_t Handle, StringView RoutineName, TNOXParamValues& ParamValues);
  // Filters TextToFilter of the caller's FilterType; the result is Text.
  void CallTextFilter(intptr_t Handle, uint32_t Collation, StringView TextToFilter, StringView FilterType);
  // The next word of Text from the 1-based Position, which the module advances; empty at the end.
  String CallWordGenerator(intptr_t Handle, uint32_t Collation, bool SearchWords, int32_t& Position, StringView Text);
  // Replaces ParamValues by the module's parameters.
  void CallGetParams(intptr_t Handle, TNOXParamValues& ParamValues);
  void CallSetParams(intptr_t Handle, const TNOXParamValues& ParamValues);
  // Replace Names by the module's names.
  void CallGetObjectNames(intptr_t Handle, TNOXStringsList& Names);
  void CallGetTableNames(intptr_t Handle, TNOXStringsList& Names);
  void CallGetViewNames(intptr_t Handle, TNOXStringsList& Names);
  void CallGetFunctionNames(intptr_t Handle, TNOXStringsList& Names);
  void CallGetProcedureNames(intptr_t Handle, TNOXStringsList& Names);
  // Add the module's names of the table's indexes or triggers to Names.
  void CallGetIndexNames(intptr_t Handle, StringView TableName, TNOXStringsList& Names);
  void CallGetTriggerNames(intptr_t Handle, StringView TableName, TNOXStringsList& Names);
  String CallGetCreateObjectStatement(intptr_t Handle, StringView ObjectName, bool PostCreate, StringView ObjectType);
  String CallGetCreateTableStatement(intptr_t Handle, StringView Name);
  String CallGetCreateViewStatement(intptr_t Handle, StringView Name);
  String CallGetCreateFunctionStatement(intptr_t Handle, StringView Name);
  String CallGetCreateProcedureStatement(intptr_t Handle, StringView Name);
  String CallGetCreateIndexStatement(intptr_t Handle, StringView TableName, StringView IndexName);
  String CallGetCreateTriggerStatement(intptr_t Handle, StringView TableName, StringView TriggerName);
  int32_t CallGetRowsToInsert(intptr_t Handle, StringView TableName);
  String CallGetInsertStatement(intptr_t Handle, StringView TableName);

  // --- errors (all 202: "An error occurred with the module <name> (<reason>)") ---
  [[noreturn]] virtual void ModuleError(StringView Msg);
  // Reason "The module could not be loaded (OS Error: <text>)".
  [[noreturn]] void LoadError(StringView OSErrorText);
  // Reason "An error occurred with the module call <name> (OS Error: <text>)".
  [[noreturn]] void CallError(StringView CallName, StringView OSErrorText);
  // Reason "Module execution error: <the module's text>".
  [[noreturn]] void ExecutionError(StringView Msg);
  // Reason "Error unloading the module: <text>".
  [[noreturn]] void UnloadError(StringView Msg);

  String GetTypeName() const override;
  void AssignNewID() override {}
  void ReportLoadedID() override {}
  // The databases, text filters, word generators and migrators that name the module.
  void DoUpdateDependencies() override;
  void DoAlterDependencies(StringView NewName) override;
  void DoDropDependencies() override;
  int64_t GetMemorySize() override;
  // Copies the path (releasing the library when it differs).
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  // A module without a lock slot gets one first when the configuration repairs module lock slots.
  void Save(TNOXMemoryStream& Stream, bool CRCOnly) override;
  void Load(TNOXMemoryStream& Stream) override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;
  int64_t GetLockOffset(TNOXLockType LockType) override;
  int64_t GetLockRange(TNOXLockType LockType) override;

private:
  friend class TNOXModuleConnection;

  [[noreturn]] void RaiseModuleError(StringView Msg) const;

  void LoadModuleDLL();
  void UnloadModuleDLL();
  // Frees the library and forgets its exports; false with the system's text when it refuses.
  bool FreeLibrary(String& Failure);
  void ValidateModule(int32_t TypeOfModule);
  void SetModuleCallbackFunction();
  // Binds the exports of TypeOfModule unless they are bound already.
  void LoadTypeFunctions(int32_t TypeOfModule);
  void BindExports(TNOXModuleExport First, TNOXModuleExport Last);
  // The export's address; CallError when the library lacks it.
  void* RequireExport(TNOXModuleExport Export);
  template <class F>
  F ExportAs(TNOXModuleExport Export) const {
    return reinterpret_cast<F>(FExports[size_t(Export)]);
  }
  bool IsAnsi() const;
  // The text "GetNOXModuleErrorMsg" gives for Handle, raised as ExecutionError; a call that
  // failed on handle 0 (no text to ask for) raises CallError for CallName instead.
  [[noreturn]] void RaiseModuleErrorMsg(intptr_t Handle, StringView CallName);
  template <class C, class TCall, class TFail>
  String ReadText(int32_t CodePage, TCall&& Call, TFail&& Fail);
  template <class... TTexts>
  String CallForText(intptr_t Handle, TNOXModuleExport Export, TTexts... Texts);
  // The two-step call of a parameter-data export into the parameter stream; false when the module
  // has nothing to give.
  bool ReadParamData(intptr_t Handle, TNOXModuleExport Export);
  void CallForNames(intptr_t Handle, TNOXModuleExport Export, TNOXStringsList& Names);
  void CallForTableNames(intptr_t Handle, TNOXModuleExport Export, StringView TableName, TNOXStringsList& Names);
  // Call on the lists that may name the module: databases, text filters, word generators, migrators.
  template <class F>
  void ForEachReferencingList(F&& Call);
  TNOXMemoryStream& ParamsStream();

  String FPath;
  int32_t FLockSlot = 0;
  void* FModuleInstance = nullptr;
  int32_t FModuleInstanceCount = 0;
  bool FModuleSetup = false;
  uint32_t FBoundTypes = 0;  // bit n: the exports of type (n + 1) * 100 are bound
  int32_t FKnownModuleType = 0;
  String FModuleVersion;
  String FModuleDescription;
  String FLoadFailure;  // the system's text for the last library that did not load
  std::array<void*, size_t(TNOXModuleExport::Count)> FExports{};
  std::unique_ptr<TNOXMemoryStream> FParamsStream;
  String FText;
  std::vector<TNOXModuleConnection*> FConnections;
};

// The configuration's modules, at most 1,024.
class TNOXModules : public TNOXConfigObjects {
public:
  explicit TNOXModules(TNOXConfigObject* OwnerConfig) : TNOXConfigObjects(OwnerConfig) {}
  TNOXModule* GetModule(int32_t Index) const { return static_cast<TNOXModule*>(Objects(Index)); }
  TNOXConfigObject* CreateObject() override;
  String GetTypeName() const override;
  int32_t GetMaxCount() const override { return 1024; }
  // Matches a stored module by name (see the unit comment).
  int32_t FindStoredElement(TNOXMemoryStream& Stream, int32_t FromPos) override;
  // What creating or altering the module ModuleName asks: User is an administrator (502 naming
  // OperationName) and Path is absolute (202). The session checks login and the configuration first.
  void CheckChange(TNOXUser* User, StringView OperationName, StringView ModuleName, StringView Path);
};

// What text filters, word generators and migrators share: the module they name.
class TNOXModuleUser : public TNOXConfigObject {
public:
  explicit TNOXModuleUser(TNOXConfigObject* OwnerConfig) : TNOXConfigObject(OwnerConfig) {}

  const String& ModuleName() const { return FModuleName; }
  // The module named ModuleName in the configuration's modules; 401 when there is none.
  TNOXModule* Module();
  // Takes Value's name; marks the object modified and closes the open handle when the name differs.
  void SetModule(TNOXModule* Value);
  // Opens a handle on Module for GetModuleType; nothing when one is open.
  void OpenModule();
  // Closes the handle and unloads the module; nothing when none is open.
  void CloseModule() { FConnection.Close(); }
  bool ModuleOpen() const { return FConnection.IsOpen(); }

  // Adds this object to the dependencies of the module it names (name without case).
  void RegisterDependency(TNOXConfigObject* ReferencedObject) override;
  void ReferenceRenamed(TNOXConfigObject* ReferencedObject, StringView NewName) override;
  int64_t GetMemorySize() override;
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) override;
  // The base record, then the fields of SaveFields.
  void Save(TNOXMemoryStream& Stream, bool CRCOnly) override;
  void Load(TNOXMemoryStream& Stream) override;

protected:
  // The module type this kind of object loads its module for.
  virtual int32_t GetModuleType() const = 0;
  // Opens the module when needed; the module and handle to call.
  TNOXModule& OpenedModule();
  intptr_t ModuleHandle() const { return FConnection.Handle(); }
  // The fields after the base record: ModuleName.
  virtual void SaveFields(TNOXMemoryStream& Stream);
  virtual void LoadFields(TNOXMemoryStream& Stream);
  // "CREATE <Kind> name", Clauses, "MODULE name" and the description clause, on CR LF lines.
  String CreateText(StringView Kind, StringView Clauses);

private:
  String FModuleName;
  TNOXModuleConnection FConnection;
};

class TNOXTextFilter : public TNOXModuleUser {
public:
  explicit TNOXTextFilter(TNOXConfigObject* OwnerConfig) : TNOXModuleUser(OwnerConfig) {}

  const String& FilterType() const { return FFilterType; }
  // Compared ignoring case.
  void SetFilterType(StringView Value);

  String GetTypeName() const override;
  int64_t GetMemorySize() override;
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;
  // TextToFilter, of the caller's FilterType, as plain text from the module.
  String FilterText(uint32_t Collation, StringView FilterType, StringView TextToFilter);

protected:
  int32_t GetModuleType() const override;
  // FilterType, then ModuleName.
  void SaveFields(TNOXMemoryStream& Stream) override;
  void LoadFields(TNOXMemoryStream& Stream) override;

private:
  String FFilterType;
};

class TNOXWordGenerator : public TNOXModuleUser {
public:
  explicit TNOXWordGenerator(TNOXConfigObject* OwnerConfig) : TNOXModuleUser(OwnerConfig) {}
  String GetTypeName() const override;
  // Text indexes of the databases name word generators: the calls go to the databases list.
  void DoUpdateDependencies() override;
  void DoAlterDependencies(StringView NewName) override;
  void DoDropDependencies() override;
  // Empty for the built-in generator, which has no module.
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;
  // The module's next word of Text from the 1-based Position, which moves on; empty at the end.
  String GetNextTextIndexWord(uint32_t Collation, StringView Text, bool SearchWords, int32_t& Position);

protected:
  int32_t GetModuleType() const override;
};

// Reads another database's objects and rows through its module; every call opens the module when
// needed.
class TNOXMigrator : public TNOXModuleUser {
public:
  explicit TNOXMigrator(TNOXConfigObject* OwnerConfig);
  ~TNOXMigrator() override;
  String GetTypeName() const override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

  // The parameters as exchanged with the module, in the configuration's character set.
  TNOXParamValues& ParamValues();
  // Replaces ParamValues by the module's parameters.
  void GetParams();
  // Sends ParamValues to the module.
  void SetParams();
  // Replace the list by the module's names.
  void GetObjectNames(TNOXStringsList& ObjectNames);
  void GetTableNames(TNOXStringsList& TableNames);
  void GetViewNames(TNOXStringsList& ViewNames);
  void GetFunctionNames(TNOXStringsList& FunctionNames);
  void GetProcedureNames(TNOXStringsList& ProcedureNames);
  // Add the module's names to the list.
  void GetIndexNames(StringView TableName, TNOXStringsList& IndexNames);
  void GetTriggerNames(StringView TableName, TNOXStringsList& TriggerNames);
  String GetCreateObjectStatement(StringView ObjectName, StringView ObjectType, bool PostCreate);
  String GetCreateTableStatement(StringView TableName);
  String GetCreateIndexStatement(StringView TableName, StringView IndexName);
  String GetCreateTriggerStatement(StringView TableName, StringView TriggerName);
  String GetCreateViewStatement(StringView ViewName);
  String GetCreateFunctionStatement(StringView FunctionName);
  String GetCreateProcedureStatement(StringView ProcedureName);
  // The number of rows the module will deliver for the table.
  int32_t GetRowsToInsert(StringView TableName);
  // The next INSERT statement for the table.
  String GetInsertStatement(StringView TableName);

protected:
  int32_t GetModuleType() const override;

private:
  std::unique_ptr<TNOXParamValues> FParamValues;
};

class TNOXTextFilters : public TNOXConfigObjects {
public:
  explicit TNOXTextFilters(TNOXConfigObject* OwnerConfig) : TNOXConfigObjects(OwnerConfig) {}
  TNOXTextFilter* GetTextFilter(int32_t Index) const { return static_cast<TNOXTextFilter*>(Objects(Index)); }
  TNOXConfigObject* CreateObject() override;
  String GetTypeName() const override;
  // The first filter whose FilterType equals SearchType (case and trailing blanks ignored).
  TNOXTextFilter* FindByType(StringView SearchType) const;
  // Closes the module of every filter.
  void CloseModules();
};

class TNOXWordGenerators : public TNOXConfigObjects {
public:
  explicit TNOXWordGenerators(TNOXConfigObject* OwnerConfig) : TNOXConfigObjects(OwnerConfig) {}
  TNOXWordGenerator* GetWordGenerator(int32_t Index) const { return static_cast<TNOXWordGenerator*>(Objects(Index)); }
  TNOXConfigObject* CreateObject() override;
  String GetTypeName() const override;
  // Closes the module of every generator.
  void CloseModules();
};

class TNOXMigrators : public TNOXConfigObjects {
public:
  explicit TNOXMigrators(TNOXConfigObject* OwnerConfig) : TNOXConfigObjects(OwnerConfig) {}
  TNOXMigrator* GetMigrator(int32_t Index) const { return static_cast<TNOXMigrator*>(Objects(Index)); }
  TNOXConfigObject* CreateObject() override;
  String GetTypeName() const override;
};

}  // namespace nox
