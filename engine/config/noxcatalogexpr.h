// Catalog expressions: every SQL text a configuration or catalog object keeps (a column's
// generated, computed or default expression, a routine, job or script body, a stored statement)
// is a compiled expression of this family. Each class fills the hooks of TNOXCompiledExpr: which
// parser entry and options its text uses, which validater and builder serve it, how names in the
// text resolve against the right catalog, how USE and database-qualified names switch catalogs,
// and how errors are reported at the token's line and column.
//
// The session's parser, validater and builder are reached through TNOXExprLanguage, which the
// configuration is handed (and a column list without a catalog, for cursor and result columns).
// An expression saves and compares its text only; the token tree is rebuilt on demand.
#pragma once

#include <cstdint>

#include "noxconfigobj.h"
#include "noxexpr_compiled.h"
#include "noxexpr_tree.h"

namespace nox {

class TNOXCatalog;
class TNOXDatabaseContainer;
class TNOXUser;

// The parser entry points catalog expressions use.
enum class TNOXParseEntry { Expr, Query, Statement, ProcedureRoutine, FunctionRoutine, JobRoutine, TriggerRoutine, ScriptRoutine };

// The session's parser, validater and builder, as catalog expressions use them.
class TNOXExprLanguage {
public:
  virtual ~TNOXExprLanguage() = default;
  // Binds the parser to Expr and parses its text by Entry with Options; the caller owns the tree.
  virtual TNOXExprTree Parse(TNOXCompiledExpr& Expr, TNOXParseEntry Entry, TNOXParseOptions Options) = 0;
  // Binds the validater to Expr and validates its tree, converting the result to the required type
  // when RequiredDataType is not 0; a failed validation is released (as Unlock) before it raises.
  virtual void Validate(TNOXCompiledExpr& Expr, int32_t RequiredDataType, int32_t RequiredSubType) = 0;
  // Binds the validater to Expr and releases what validation took.
  virtual void Unlock(TNOXCompiledExpr& Expr) = 0;
  // Validates Expr as a Boolean condition; a Boolean operand of AND, OR or NOT and a Boolean root
  // become comparisons with TRUE where the language can rewrite them.
  virtual void ValidateCondition(TNOXCompiledExpr& Expr) { Validate(Expr, 4, 0); }
  // The one-line SQL text of Token (the whole tree when nullptr): as a statement when Statement,
  // else as an expression.
  virtual String Build(TNOXCompiledExpr& Expr, const TNOXExprToken* Token, bool Statement, bool Plan, bool PlanCosts,
                       bool IncludeParameterValues) = 0;
  // True when a NULL operand makes an operator's result NULL (the engine's setting): evaluation of
  // what compiled through this language follows it.
  virtual bool StandardNullBehavior() const = 0;
};

// The language the configuration Root was handed (its services' GetLanguage), or nullptr.
TNOXExprLanguage* ExprLanguage(TNOXConfigObject* Root);

// What an expression's owner records while the expression compiles (columns record the columns
// and functions their expressions use, stored routines the routines they call). Every hook does
// nothing by default.
class TNOXExprReferenceOwner {
public:
  virtual ~TNOXExprReferenceOwner() = default;
  virtual void ExprColumnFound(TNOXCompiledExpr&, TNOXExprToken&) {}
  virtual void ExprFunctionFound(TNOXCompiledExpr&, TNOXExprToken&) {}
  virtual void ExprProcedureFound(TNOXCompiledExpr&, TNOXExprToken&) {}
  // After a successful compile: the recorded references are put in order.
  virtual void ExprCompiled(TNOXCompiledExpr&) {}
  // After the tree was dropped: the recorded references are cleared.
  virtual void ExprDecompiled(TNOXCompiledExpr&) {}
};

// The owner of a routine, job or script body that knows which engine version wrote the body.
class TNOXRoutineOwner {
public:
  virtual ~TNOXRoutineOwner() = default;
  // The catalog or configuration version (ten-thousandths) the body was written for.
  virtual int64_t GetRoutineVersion() const = 0;
};

// Routine and trigger records hold their routine version from this format version on.
inline constexpr int64_t RoutineVersionVersion = 20400;
// Bodies written for an older routine version predate the dynamic-statement syntax: they take its
// compatibility parse.
inline constexpr int64_t DynamicConversionVersion = 20400;

// What a column expression asks of its column.
class TNOXColumnExprOwner : public TNOXExprReferenceOwner {
public:
  // The column's type: validation converts the expression's result to it.
  virtual int32_t ExprRequiredDataType() const = 0;
  virtual int32_t ExprRequiredSubType() const = 0;
  // The table or view that owns the column; nullptr outside one.
  virtual TNOXConfigObject* ExprOwnerTable() const = 0;
  // The language the column list hands expressions outside a catalog; nullptr for none.
  virtual TNOXExprLanguage* ExprListLanguage() const = 0;
  // Without a catalog: types a column reference from the list's column of that name (raising when
  // there is none).
  virtual void ExprResolveListColumn(TNOXExprToken& Token) = 0;
};

class TNOXCatalogExpr : public TNOXCompiledExpr {
public:
  // Empty text, not compiled; ParentObject is the owning configuration or catalog object.
  explicit TNOXCatalogExpr(TNOXConfigObject* ParentObject);
  ~TNOXCatalogExpr() override;

  // The catalog names resolve against now (moves while USE statements are validated).
  TNOXCatalog* Catalog() const { return FCatalog; }
  // Stores Value; the first value also becomes OriginalCatalog. Owners set it after creating.
  void SetCatalog(TNOXCatalog* Value);
  TNOXCatalog* OriginalCatalog() const { return FOriginalCatalog; }
  // Catalog := OriginalCatalog.
  void RestoreOriginalCatalog() { FCatalog = FOriginalCatalog; }
  TNOXConfigObject* Parent() const { return FParent; }
  // The user whose visibility rules apply to lookups; nullptr for expressions kept in a catalog.
  TNOXUser* EffectiveUser() const { return FEffectiveUser; }
  void SetEffectiveUser(TNOXUser* Value) { FEffectiveUser = Value; }

  // The catalog a token's names belong to (by its database qualifier, its source token's, or the
  // default database name); raises the databases list's 401 for an unknown database.
  TNOXCatalog* GetTokenCatalog(const TNOXExprToken& Token);
  // The table whose columns unqualified names belong to; nullptr here.
  virtual TNOXConfigObject* GetOwnerTable() const;

  String TypeName() const override;
  TNOXExprTree ParseTokens() override;
  void ValidateTokens() override;
  void Unlock() override;
  void ExpressionChanged() override;
  String Build(const TNOXExprToken* Token, bool Plan, bool PlanCosts, bool ShowParameterValues) override;

  void UseDatabase(TNOXExprToken& Token) override;
  void UnuseDatabase(TNOXExprToken& Token) override;
  void OpenTokenDatabase(TNOXExprToken& Token) override;
  void CloseTokenDatabase(TNOXExprToken& Token) override;
  void ExpandColumnsWildcard(TNOXExprToken& Query, TNOXExprToken* SourceTable, int32_t& Position,
                             TNOXExprToken& WildcardToken) override;
  void AddTableColumns(TNOXExprToken& TableToken, TNOXExprToken& ListToken) override;
  TNOXExprTree GetFunctionParam(const String& Name, int32_t Index) override;
  TNOXExprTree GetProcedureParam(const String& Name, int32_t Index) override;
  bool TableHasColumn(const TNOXExprToken& TableToken, const TNOXExprToken& ColumnToken) override;
  void ResolveReference(TNOXExprToken& Token, TNOXTokenType TokenType) override;
  void ReleaseToken(TNOXExprToken& Token) override;
  bool IsTextIndexedColumn(const TNOXExprToken& ColumnToken) override;

protected:
  // The configuration of the owner (the owner itself when it is a root).
  TNOXConfigObject* Configuration() const;
  // The configuration's language; raises 100 on the owner when there is none.
  virtual TNOXExprLanguage& Language() const;
  // Which parser entry, options and whether OriginalCatalog is restored first.
  virtual TNOXParseEntry GetParseEntry() const;
  virtual TNOXParseOptions GetParseOptions() const;
  virtual bool RestoresCatalogBeforeParse() const;
  // Whether Build produces a statement.
  virtual bool BuildsStatement() const;
  // Runs Action; an engine exception becomes error 700 at Token's line and column.
  template <class F>
  auto AtToken(const TNOXExprToken& Token, F&& Action) -> decltype(Action());

private:
  // The database entry of that name (raising 401 when unknown).
  TNOXDatabaseContainer* FindDatabase(const String& Name);
  // The loaded catalog of Database (raising its not-read error without one).
  static TNOXCatalog* CatalogOfDatabase(TNOXDatabaseContainer* Database);
  void BeginRead(TNOXDatabaseContainer* Database);
  void EndRead(TNOXDatabaseContainer* Database);
  // Expands one FROM table's columns into the select list at Position.
  void ExpandTable(TNOXExprToken& TableToken, int32_t& Position, TNOXExprToken& SelectItem);

  TNOXCatalog* FCatalog = nullptr;
  TNOXCatalog* FOriginalCatalog = nullptr;
  TNOXConfigObject* FParent;
  TNOXUser* FEffectiveUser = nullptr;
};

// A stored SQL statement (CREATE TRIGGER statements know their table and OLD and NEW rows).
class TNOXCatalogStatement : public TNOXCatalogExpr {
public:
  using TNOXCatalogExpr::TNOXCatalogExpr;

  String TypeName() const override;
  // A CREATE or ALTER TRIGGER statement: its table; otherwise the inherited answer.
  String GetDefaultTableName(const TNOXExprToken& Token) override;
  // Links OldRow and NewRow references of a trigger statement to the statement's row tokens.
  void ResolveRowReference(TNOXExprToken& Token) override;

protected:
  TNOXParseEntry GetParseEntry() const override;
  TNOXParseOptions GetParseOptions() const override;
  bool RestoresCatalogBeforeParse() const override;
  bool BuildsStatement() const override;

private:
  // The root of a CREATE or ALTER TRIGGER statement, else nullptr.
  TNOXExprToken* TriggerStatement() const;
};

// A routine body.
class TNOXCatalogRoutine : public TNOXCatalogStatement {
public:
  using TNOXCatalogStatement::TNOXCatalogStatement;

  String TypeName() const override;
  // Renames the routine inside its text (the name after the first word keeps its double quotes).
  virtual void Rename(const String& NewName);

protected:
  // Function bodies parse as functions, every other body as a procedure.
  virtual bool IsFunctionBody() const;
  // Whether the body needs the compatibility parse of bodies written before version 2.04.
  virtual bool ConvertsDynamic() const;
  TNOXParseEntry GetParseEntry() const override;
  TNOXParseOptions GetParseOptions() const override;
};

// The body of a stored procedure or function; records the routines it calls.
class TNOXUserRoutine : public TNOXCatalogRoutine {
public:
  using TNOXCatalogRoutine::TNOXCatalogRoutine;

  void FunctionFound(TNOXExprToken& Token) override;
  void ProcedureFound(TNOXExprToken& Token) override;
  void AfterCompile() override;
  void AfterDecompile() override;

protected:
  bool ConvertsDynamic() const override;
};

class TNOXProcedureRoutine : public TNOXUserRoutine {
public:
  using TNOXUserRoutine::TNOXUserRoutine;
  String TypeName() const override;
};

class TNOXFunctionRoutine : public TNOXUserRoutine {
public:
  using TNOXUserRoutine::TNOXUserRoutine;
  String TypeName() const override;

protected:
  bool IsFunctionBody() const override { return true; }
};

// The body of a job or a script.
class TNOXConfigRoutine : public TNOXCatalogRoutine {
public:
  using TNOXCatalogRoutine::TNOXCatalogRoutine;

protected:
  TNOXParseEntry GetParseEntry() const override;
  TNOXParseOptions GetParseOptions() const override;
};

class TNOXJobRoutine : public TNOXConfigRoutine {
public:
  using TNOXConfigRoutine::TNOXConfigRoutine;
  String TypeName() const override;

protected:
  bool ConvertsDynamic() const override;
};

class TNOXScriptRoutine : public TNOXConfigRoutine {
public:
  using TNOXConfigRoutine::TNOXConfigRoutine;
  String TypeName() const override;
};

// An expression of a column; its owner is a TNOXColumnExprOwner (the column). It owns its tree.
class TNOXColumnExpr : public TNOXCatalogExpr {
public:
  explicit TNOXColumnExpr(TNOXConfigObject* ParentObject);

  bool OwnsExprTokens() const { return FOwnsExprTokens; }
  void SetOwnsExprTokens(bool Value) { FOwnsExprTokens = Value; }

  // The table or view that owns the column.
  TNOXConfigObject* GetOwnerTable() const override;
  String TypeName() const override;
  bool OwnsTokens() const override;
  void ValidateTokens() override;
  // The owning table's schema; "Default" without a catalog.
  String GetDefaultSchemaName(const TNOXExprToken& Token) override;
  // The owning table's name; empty without a catalog.
  String GetDefaultTableName(const TNOXExprToken& Token) override;
  // Without a catalog a column reference resolves against the column list.
  void ResolveReference(TNOXExprToken& Token, TNOXTokenType TokenType) override;
  // True without a catalog.
  bool AllowTableQualifier() const override;
  String Build(const TNOXExprToken* Token, bool Plan, bool PlanCosts, bool ShowParameterValues) override;

protected:
  TNOXColumnExprOwner* Column() const;
  // The configuration's language with a catalog, else the column list's, else the configuration's.
  TNOXExprLanguage* ColumnLanguage() const;
  TNOXExprLanguage& Language() const override;
  // " column expression" and the like, after the column's name.
  virtual String TypeSuffix() const;
  TNOXParseOptions GetParseOptions() const override;
  bool RestoresCatalogBeforeParse() const override;

private:
  bool FOwnsExprTokens = true;
};

// An expression whose owner records the columns and functions it uses.
class TNOXReferencingColumnExpr : public TNOXColumnExpr {
public:
  using TNOXColumnExpr::TNOXColumnExpr;

  void ColumnFound(TNOXExprToken& Token) override;
  void FunctionFound(TNOXExprToken& Token) override;
  void AfterCompile() override;
  void AfterDecompile() override;
};

// GENERATED ALWAYS AS: always compiled through the configuration's language.
class TNOXGeneratedColumnExpr : public TNOXReferencingColumnExpr {
public:
  using TNOXReferencingColumnExpr::TNOXReferencingColumnExpr;

protected:
  String TypeSuffix() const override;
  TNOXExprLanguage& Language() const override;
  TNOXParseOptions GetParseOptions() const override;
};

// COMPUTED ALWAYS AS: may not call stored functions.
class TNOXComputedColumnExpr : public TNOXReferencingColumnExpr {
public:
  using TNOXReferencingColumnExpr::TNOXReferencingColumnExpr;

protected:
  String TypeSuffix() const override;
};

// DEFAULT: without a catalog nothing is parsed and the tree stays empty.
class TNOXDefaultColumnExpr : public TNOXReferencingColumnExpr {
public:
  using TNOXReferencingColumnExpr::TNOXReferencingColumnExpr;

  TNOXExprTree ParseTokens() override;

protected:
  String TypeSuffix() const override;
  TNOXParseOptions GetParseOptions() const override;
};

}  // namespace nox
