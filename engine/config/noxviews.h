// Views: a virtual table whose rows come from a stored query. Its columns and indexes are derived
// from the query whenever the query compiles (the result-shape rebuild), and it is updateable
// exactly when the query can be answered by a live cursor on its single source table. Temporary
// views stand for the derived tables of one statement: they take the statement's parsed query,
// never mark the catalog modified, and live in their own list of the schema.
//
// Record of a view (after the virtual-table record: schema object, Columns, Indexes, Triggers,
// LockSlot):  Definition string | WithCheck bool | Updateable bool
// The derived columns and indexes are stored with the view and rebuilt only when a compile finds
// that the query's shape changed.
#pragma once

#include <cstdint>
#include <memory>

#include "noxcatalogexpr.h"
#include "noxroutines.h"
#include "noxtablelists.h"
#include "noxtables.h"

namespace nox {

class TNOXView;
struct TNOXInfoTable;

// The definitions of the information tables "Views", "TemporaryViews", "ViewColumns",
// "ViewIndexes", "ViewIndexColumns" and "ViewPrivileges" (case ignored); nullptr for another name.
const TNOXInfoTable* FindViewInfoTable(StringView TableName);

// Views over views may nest this deep; a deeper chain (or a cycle) raises 902.
inline constexpr int32_t MaxViewNesting = 6;

// A catalog expression whose text is a query.
class TNOXCatalogQuery : public TNOXCatalogExpr {
public:
  using TNOXCatalogExpr::TNOXCatalogExpr;
  String TypeName() const override;

protected:
  TNOXParseEntry GetParseEntry() const override;
  TNOXParseOptions GetParseOptions() const override;
};

// The query of a view.
class TNOXViewDefinition : public TNOXCatalogQuery {
public:
  explicit TNOXViewDefinition(TNOXView* Owner);

  String TypeName() const override;
  // A temporary view's tree belongs to the statement that made it.
  bool OwnsTokens() const override;
  void TableFound(TNOXExprToken& Token) override;
  void FunctionFound(TNOXExprToken& Token) override;
  // The result-shape rebuild.
  void AfterCompile() override;
  void AfterDecompile() override;

private:
  TNOXView* FOwner;
};

class TNOXView : public TNOXVirtualTable {
public:
  TNOXView(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog, TNOXUser* OwnerUser = nullptr);
  ~TNOXView() override;

  // Names are validated unless the view is a derived table (temporary): the engine names those
  // with a character no identifier holds, so that no table or view a user names meets them.
  bool GetNameValidation() const override { return !Temporary(); }

  TNOXViewDefinition& Definition() const { return *FDefinition; }
  bool WithCheck() const { return FWithCheck; }
  void SetWithCheck(bool Value);
  bool Updateable() const { return FUpdateable; }
  void SetUpdateable(bool Value);
  TNOXReferencedVirtualTables& ReferencedTables() const { return *FReferencedTables; }
  TNOXSelectedFunctions& ReferencedFunctions() const { return *FReferencedFunctions; }

  // Records the table or view a table reference of the query names (nothing for a temporary view
  // or a derived table); 401 when it does not exist.
  void TableFound(TNOXExprToken& Token);
  // Records the stored function a call (toUDF) names.
  void FunctionFound(TNOXExprToken& Token);
  // Sorts the references, rebuilds the columns and indexes from the compiled query when its shape
  // differs from them (leaving the catalog's change flag as it was), and numbers the origin
  // positions of an updateable view's computed items.
  void RebuildResultShape();
  // The deepest chain of views from this one (at Depth) down, compiling the views it reads;
  // stops past MaxViewNesting.
  int32_t NestingLevel(int32_t Depth);
  // Copies the visible indexes onto ResultTable, each on the result's columns of the same names;
  // a failing index is freed and the error passes on.
  void CreateResultTableIndexes(TNOXVirtualTable* ResultTable);

  // "VIEW "name" AS", the query, and with IncludeClauses WITH CHECK OPTION, DESCRIPTION, VERSION
  // and ATTRIBUTES, on CR LF lines.
  String GetDefinitionSQL(bool IncludeClauses);
  String GetAlterChangesSQL(TNOXView* Other);

  // Views that pass their rows through to a table do not end an origin chain.
  bool EndsOriginChain() const override { return !FUpdateable; }
  // The view's query reads with its owner's rights.
  bool RunsBodyAsOwner() override { return true; }
  // 902 for an updateable view.
  void CheckIndexable() override;
  // "view", or "derived table" for a temporary view.
  String GetTypeName() const override;
  void RegisterDependency(TNOXConfigObject* ReferencedObject) override;
  void ReferenceIDChanged(TNOXConfigObject* ReferencedObject, int32_t NewID) override;
  void ReferenceRenamed(TNOXConfigObject* ReferencedObject, StringView NewName) override;
  void BuildAlterSQL(TNOXAlterType AlterType, TNOXConfigObject* OtherObject, Char StatementTerminator) override;
  String GetAlterSQL() override { return FAlterSQL; }
  int64_t GetMemorySize() override;
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TNOXMemoryStream& Stream, bool CRCOnly) override;
  void Load(TNOXMemoryStream& Stream) override;
  // A temporary view rebuilds from the tree it was given; any other view compiles its query,
  // releases what validation locked and checks how deep it nests (902 past MaxViewNesting, or
  // when its query leads back to the view itself).
  void Compile() override;
  void Decompile() override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;
  // Select, Insert, Update, Delete, Create, Alter and Drop.
  void GrantAllPrivileges(TNOXUser* EffectiveUser, TNOXAuthorization* GrantTo) override;
  // Select, Insert, Update and Delete.
  void GrantRestrictedPrivileges(TNOXUser* EffectiveUser, TNOXAuthorization* GrantTo) override;

  [[noreturn]] void UpdateableViewIndexError();
  [[noreturn]] void ViewNestingError();

private:
  // Whether the compiled query's live state or select items differ from Updateable and the columns.
  bool ShapeDiffers(const TNOXExprToken& Query, bool Live);
  // Numbers the origin positions of the computed items of an updateable view.
  void SetupViewOriginPositions(const TNOXExprToken& Query);

  std::unique_ptr<TNOXViewDefinition> FDefinition;
  bool FWithCheck = false;
  bool FUpdateable = false;
  bool FCompilingView = false;
  std::unique_ptr<TNOXReferencedVirtualTables> FReferencedTables;
  std::unique_ptr<TNOXSelectedFunctions> FReferencedFunctions;
  String FAlterSQL;
};

// The views of a schema.
class TNOXViews : public TNOXPrivilegedCatalogObjects {
public:
  TNOXViews(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);

  TNOXView* GetView(int32_t Index) const { return static_cast<TNOXView*>(Objects(Index)); }
  String GetTypeName() const override;
  TNOXConfigObject* CreateObject() override;
  TNOXPrivilegedConfigObject* CreateObjectForOwner(TNOXUser* OwnerUser) override;
  // 400 for the name of another view, then (through the tables list) of a table, temporary table
  // or temporary view of the schema.
  void CheckDuplicateName(TNOXConfigObject* NewObject) override;
  // 405 of the schema's tables and views when they are full; otherwise the plain insert.
  void Insert(int32_t InsertPos, TNOXConfigObject* NewObject) override;
  // The schema rebuilds its list of tables and views.
  void Changed() override;

private:
  bool FCheckingDuplicates = false;
};

// The temporary views made for derived tables; never stored, never mark the catalog modified.
class TNOXTemporaryViews : public TNOXPrivilegedCatalogObjects {
public:
  TNOXTemporaryViews(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);

  TNOXView* GetView(int32_t Index) const { return static_cast<TNOXView*>(Objects(Index)); }
  String GetTypeName() const override;
  void SetModified(bool) override {}
  TNOXConfigObject* CreateObject() override;
  TNOXPrivilegedConfigObject* CreateObjectForOwner(TNOXUser* OwnerUser) override;
  // 400 for the name of another temporary view, then of a table, temporary table or view.
  void CheckDuplicateName(TNOXConfigObject* NewObject) override;
  // "The derived table <internal name> already exists".
  [[noreturn]] void AlreadyExistsError(TNOXConfigObject* ExistingObject) override;

private:
  bool FCheckingDuplicates = false;
};

}  // namespace nox
