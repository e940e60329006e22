// Expressions and compiled expressions: holders of one token tree, and SQL text that compiles to
// its tree on demand.
//
// TNOXCompiledExpr is the base of every SQL text the engine keeps (view queries, constraints,
// defaults, computed columns, triggers, routines, filters, statements). Setting Compiled parses
// the text through ParseTokens and validates it through ValidateTokens; both are hooks that the
// subclasses fill with the session's parser and validator. The remaining hooks answer the
// validator's and optimiser's questions about the catalog. Errors in the text are raised through
// RaiseError as engine error 700 with the line and column.
//
// Stored form of a compiled expression (Save/Load): its text only, as one memory-stream string
// (a 32-bit character count, then the characters in the stream's encoding).
//
// Subclasses that attach things to nodes (ReleaseToken) must call Clear() in their destructor:
// once the base destructor runs, only the base hooks are left.
#pragma once

#include <vector>

#include "noxexpr.h"
#include "noxexpr_tree.h"

namespace nox {

class TNOXMemoryStream;

// Holds one token tree, owned or not as OwnsTokens says.
class TNOXExpr {
public:
  TNOXExpr() = default;
  virtual ~TNOXExpr();
  TNOXExpr(const TNOXExpr&) = delete;
  TNOXExpr& operator=(const TNOXExpr&) = delete;

  // The root of the tree, nil when none.
  TNOXExprToken* Tokens() const { return FTokens; }
  // Clears, then keeps a deep copy of value when OwnsTokens, else value itself.
  virtual void SetTokens(TNOXExprToken* value);
  // The kind of text, for error messages: "expression".
  virtual String TypeName() const;
  // Whether SetTokens copies and Clear frees: True.
  virtual bool OwnsTokens() const;
  // Reports an error in the text; does nothing in this class.
  virtual void RaiseError(const String& message, int32_t line, int32_t column);
  // Bytes held by the object and its owned tree.
  virtual int64_t MemorySize() const;
  // Frees an owned tree, forgets any other; Tokens is nil afterwards.
  virtual void Clear();
  // With copyReferences, takes (a copy of) from's tree; without, nothing.
  virtual void Assign(const TNOXExpr& from, bool copyReferences);
  // True when both trees are equal (two nil trees are).
  virtual bool Compare(const TNOXExpr& other) const;
  // Writes nothing.
  virtual void Save(TNOXMemoryStream& stream) const;
  // Reads nothing.
  virtual void Load(TNOXMemoryStream& stream);

protected:
  // Takes a tree this object owns, whatever OwnsTokens says.
  void TakeTokens(TNOXExprTree tree);
  // The held tree is freed by Clear.
  bool TokensOwned() const { return FTokensOwned; }
  // Makes root, a node of the held tree after a rewrite, its root; frees nothing.
  void SetRoot(TNOXExprToken* root) { FTokens = root; }

private:
  TNOXExprToken* FTokens = nullptr;
  bool FTokensOwned = false;
};

// SQL text that compiles to its token tree on demand.
class TNOXCompiledExpr : public TNOXExpr {
public:
  TNOXCompiledExpr();
  ~TNOXCompiledExpr() override;

  const String& Expression() const { return FExpression; }
  // Stores a text that differs (case-sensitive) and calls ExpressionChanged.
  void SetExpression(const String& value);
  int32_t ExpressionLength() const { return FExpressionLength; }

  bool Compiled() const { return FCompiled; }
  // Parses and validates (True) or drops the tree (False); nothing while a change is running or
  // when already in that state. A failed parse or validation leaves it decompiled and raises.
  void SetCompiled(bool value);
  void Compile() { SetCompiled(true); }
  void Decompile() { SetCompiled(false); }
  // A change of Compiled is running.
  bool Compiling() const { return FCompiling; }

  bool CostOptimization() const { return FCostOptimization; }
  void SetCostOptimization(bool value) { FCostOptimization = value; }
  // The character that ends the statements of a body; ';' at creation.
  Char LineTerm() const { return FLineTerm; }
  void SetLineTerm(Char value) { FLineTerm = value; }
  // When non-zero, the line (column) reported for every error instead of the error's own.
  int32_t StartLine() const { return FStartLine; }
  void SetStartLine(int32_t value) { FStartLine = value; }
  int32_t StartColumn() const { return FStartColumn; }
  void SetStartColumn(int32_t value) { FStartColumn = value; }

  // Renames in the text every reference of symbolType named oldName (without case) to newName,
  // written in double quotes when the old name was or when newName is not a plain identifier;
  // renaming a table (ttTABLEREF) also renames the column qualifiers that name it. Works on a tree
  // parsed afresh through ParseTokens (not validated) and checks the text at each position
  // before replacing it. A changed text decompiles the expression. Answers whether it changed.
  bool RenameSymbols(TNOXTokenType symbolType, const String& oldName, const String& newName);

  // Takes a copy of value as the compiled tree: the text becomes the TokenConstant of value's
  // upper node (empty when none) and Compiled True, without parsing; nil decompiles to no text.
  void SetTokens(TNOXExprToken* value) override;
  // Raises engine error 700 naming TypeName, the line and column (or StartLine/StartColumn).
  void RaiseError(const String& message, int32_t line, int32_t column) override;
  int64_t MemorySize() const override;
  // Calls ReleaseToken for every node of an owned tree, children first, then frees it.
  void Clear() override;
  // Copies text and state; the tree and Compiled only with copyReferences, else decompiled.
  void Assign(const TNOXExpr& from, bool copyReferences) override;
  // Equal texts without case, trailing blanks and trailing line breaks.
  bool Compare(const TNOXExpr& other) const override;
  // Writes the text.
  void Save(TNOXMemoryStream& stream) const override;
  // Reads a text; a different one decompiles (ExpressionChanged is not called).
  void Load(TNOXMemoryStream& stream) override;

  // ---- Optimiser operations (noxoptimizer); each does nothing unless compiled
  // Rewrites the conditions into the form an index can serve: column operands on the left, text
  // prefixes ('Sm*') as partial-length comparisons unless noPartialMatch, NOT pushed down; with
  // caseInsensitiveMatch text comparisons ignore case.
  void Normalize(bool caseInsensitiveMatch, bool noPartialMatch);
  // Marks column references of tables other than targetTable as linked (see SetupLinkedColumnRefs).
  void SetupLinkedColumns(const TNOXExprToken* targetTable);
  // Marks every condition with how it is served, reorders AND chains and, with CostOptimization,
  // turns index accesses that cost more than a row scan into row scans.
  void Optimize();
  // The plan text of the marked tree: Build with plan lines, costs when CostOptimization, and
  // parameter values.
  String Plan();

  // ---- Hooks: compile cycle
  // A new tree for Expression, or nil; the base answers nil.
  virtual TNOXExprTree ParseTokens();
  // Validates Tokens; the base does nothing.
  virtual void ValidateTokens();
  // After a successful parse and validation.
  virtual void AfterCompile();
  // After the tree was dropped on request.
  virtual void AfterDecompile();
  // The text changed; the base decompiles.
  virtual void ExpressionChanged();
  // Releases what validation took; the base does nothing.
  virtual void Unlock();

  // ---- Hooks: the parser's and validator's questions
  // The parser accepts table-qualified columns although its options forbid qualifiers: False.
  virtual bool AllowTableQualifier() const;
  // Database of an unqualified reference: a column's first FROM entry's, else empty.
  virtual String GetDefaultDatabaseName(const TNOXExprToken& token);
  // Schema of an unqualified reference: the first FROM entry's of its query, else empty.
  virtual String GetDefaultSchemaName(const TNOXExprToken& token);
  // Table of an unqualified column: the first FROM entry's name, else empty.
  virtual String GetDefaultTableName(const TNOXExprToken& token);
  // USE: makes the named database the current catalog.
  virtual void UseDatabase(TNOXExprToken& token);
  // Undoes UseDatabase.
  virtual void UnuseDatabase(TNOXExprToken& token);
  // Replaces a * select column by the visible columns of sourceTable (every FROM entry when nil).
  virtual void ExpandColumnsWildcard(TNOXExprToken& query, TNOXExprToken* sourceTable, int32_t& position,
                                     TNOXExprToken& wildcardToken);
  // Appends a column reference per visible column of the table to list (INSERT without columns).
  virtual void AddTableColumns(TNOXExprToken& tableToken, TNOXExprToken& listToken);
  // Opens the database of a database-qualified token and sets its DatabaseOpen.
  virtual void OpenTokenDatabase(TNOXExprToken& token);
  // Closes what OpenTokenDatabase opened.
  virtual void CloseTokenDatabase(TNOXExprToken& token);
  // A new node typed like parameter index of stored function name, or nil.
  virtual TNOXExprTree GetFunctionParam(const String& name, int32_t index);
  // The same for stored procedures.
  virtual TNOXExprTree GetProcedureParam(const String& name, int32_t index);
  // The table has a column of that name.
  virtual bool TableHasColumn(const TNOXExprToken& tableToken, const TNOXExprToken& columnToken);
  // Binds a reference of tokenType to the catalog and types the token.
  virtual void ResolveReference(TNOXExprToken& token, TNOXTokenType tokenType);
  // Called for every node of an owned tree before it is freed.
  virtual void ReleaseToken(TNOXExprToken& token);
  // The column has a text index of matching collation.
  virtual bool IsTextIndexedColumn(const TNOXExprToken& columnToken);
  // Binds OldRow and NewRow references; the base sets the operator to toNONE.
  virtual void ResolveRowReference(TNOXExprToken& token);
  // Notifications of each table, resolved column, function call and CALL met by the validator.
  virtual void TableFound(TNOXExprToken& token);
  virtual void ColumnFound(TNOXExprToken& token);
  virtual void FunctionFound(TNOXExprToken& token);
  virtual void ProcedureFound(TNOXExprToken& token);
  // The SQL text (or plan text) of a tree; the base answers empty text.
  virtual String Build(const TNOXExprToken* token, bool plan, bool planCosts, bool showParameterValues);

  // ---- Hooks: the optimiser's questions about the filtered table
  virtual int32_t GetRowSize();
  virtual int32_t GetRowCount();
  // The name shown for a row scan; empty.
  virtual String GetScanName();
  // Marks one condition; the base marks a row scan of count and cost 0 with empty names.
  virtual void OptimizeCondition(TNOXExprToken& token, bool costOptimization);

private:
  void StoreExpression(const String& value);

  String FExpression;
  int32_t FExpressionLength = 0;
  bool FCompiled = false;
  bool FCompiling = false;
  bool FCostOptimization = false;
  Char FLineTerm = u';';
  int32_t FStartLine = 0;
  int32_t FStartColumn = 0;
};

// The compiled expressions bound to a session's parser or validator. Compiling one expression
// can compile another (a view over a view), so bindings nest: Bind pushes, Unbind restores the
// expression bound before.
class TNOXBoundExprs {
public:
  // Makes expr the current expression.
  void Bind(TNOXCompiledExpr* expr) { FStack.push_back(expr); }
  // Restores the expression bound before the current one; nothing when none is bound.
  void Unbind() {
    if (!FStack.empty()) FStack.pop_back();
  }
  // The current expression, nil when none.
  TNOXCompiledExpr* Current() const { return FStack.empty() ? nullptr : FStack.back(); }
  int32_t Depth() const { return static_cast<int32_t>(FStack.size()); }

private:
  std::vector<TNOXCompiledExpr*> FStack;
};

}  // namespace nox
