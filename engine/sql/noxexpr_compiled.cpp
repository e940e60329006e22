// Expressions and compiled expressions: tree ownership, the compile cycle with its re-entry
// guard, error 700, the stored text and the base behaviour of every hook.
#include "noxexpr_compiled.h"

#include "noxerror.h"
#include "noxstream.h"
#include "noxstring.h"

namespace nox {

namespace {

// The text as compared: without trailing blanks, then without trailing CR LF pairs.
String ComparableText(const String& text) { return TrimRightString(TrimRightChar(text, u' '), u"\r\n"); }

// The first FROM entry of the query around token, nil when none.
const TNOXExprToken* FirstFromEntry(const TNOXExprToken& token) {
  // Only the innermost query around the token is consulted; an outer query is not tried when this
  // one has no FROM list. No query or no list gives nil, which the default-name hooks turn into an
  // empty string.
  const TNOXExprToken* query = FindEnclosingQuery(&token);
  const TNOXExprToken* from = query ? query->Argument(kQueryFromList) : nullptr;
  return from ? from->Argument(0) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TNOXExpr

TNOXExpr::~TNOXExpr() { TNOXExpr::Clear(); }

void TNOXExpr::SetTokens(TNOXExprToken* value) {
  if (value && OwnsTokens()) {
    TakeTokens(CopyExprTree(value));  // copied before the old tree goes, so value may lie in it
    return;
  }
  // Reached for nil and for classes whose OwnsTokens is false. In the second case the caller keeps
  // the tree, which must outlive its use here.
  Clear();
  FTokens = value;
  FTokensOwned = false;
}

// Clear is virtual, so a compiled expression runs ReleaseToken over its old nodes before the new
// tree replaces them.
void TNOXExpr::TakeTokens(TNOXExprTree tree) {
  Clear();
  FTokens = tree.release();
  FTokensOwned = true;
}

String TNOXExpr::TypeName() const { return u"expression"; }

bool TNOXExpr::OwnsTokens() const { return true; }

// Returns normally here, whereas the compiled override throws, so a caller holding a plain
// expression carries on after reporting.
void TNOXExpr::RaiseError(const String&, int32_t, int32_t) {}

int64_t TNOXExpr::MemorySize() const {
  int64_t size = sizeof(TNOXExpr);
  // A borrowed tree is left out, as its memory belongs to another holder.
  if (FTokens && FTokensOwned) size += FTokens->MemorySize();
  return size;
}

void TNOXExpr::Clear() {
  if (FTokensOwned) {
    FreeExprTree(FTokens);
  } else {
    FTokens = nullptr;
  }
  FTokensOwned = false;
}

void TNOXExpr::Assign(const TNOXExpr& from, bool copyReferences) {
  if (copyReferences) SetTokens(from.Tokens());
}

bool TNOXExpr::Compare(const TNOXExpr& other) const { return CompareExprTree(FTokens, other.FTokens); }

void TNOXExpr::Save(TNOXMemoryStream&) const {}

void TNOXExpr::Load(TNOXMemoryStream&) {}

// ---------------------------------------------------------------------------------------------
// TNOXCompiledExpr: state

TNOXCompiledExpr::TNOXCompiledExpr() = default;

TNOXCompiledExpr::~TNOXCompiledExpr() {
  try {
    TNOXCompiledExpr::Clear();
  } catch (...) {
    // The base hooks raise nothing; a destructor never throws.
  }
}

// Each change of the text passes through here, which keeps the stored length in step with it. The
// tree and Compiled are untouched, so callers must bring those into line themselves.
void TNOXCompiledExpr::StoreExpression(const String& value) {
  FExpression = value;
  FExpressionLength = static_cast<int32_t>(value.size());
}

void TNOXCompiledExpr::SetExpression(const String& value) {
  if (value == FExpression) return;
  // The text is stored before the hook runs, so an override of ExpressionChanged already sees the
  // new one.
  StoreExpression(value);
  ExpressionChanged();
}

void TNOXCompiledExpr::SetCompiled(bool value) {
  if (FCompiling) return;
  FCompiling = true;
  struct Guard {
    bool& flag;
    ~Guard() { flag = false; }
  } guard{FCompiling};
  if (value == FCompiled) return;
  Clear();
  if (value) {
    // A nil tree skips validation and AfterCompile without raising.
    if (TNOXExprTree tree = ParseTokens()) {
      TakeTokens(std::move(tree));
      try {
        ValidateTokens();
        AfterCompile();
      } catch (...) {
        // Validation may have attached things to some nodes already, so the half-validated tree
        // goes through Clear and its ReleaseToken calls. FCompiled is still False at this point
        // and stays so.
        Clear();
        throw;
      }
    }
  } else {
    AfterDecompile();
  }
  // Set last, so the hooks above still see the previous state through Compiled, while Compiling
  // answers True.
  FCompiled = value;
}

void TNOXCompiledExpr::SetTokens(TNOXExprToken* value) {
  // The text is copied out before the base call, which may free the old tree that value and its
  // upper node belong to.
  const TNOXExprToken* upper = value ? value->UpperToken() : nullptr;
  String text = upper ? upper->TokenConstant() : String();
  TNOXExpr::SetTokens(value);
  StoreExpression(text);
  FCompiled = value != nullptr;
}

void TNOXCompiledExpr::RaiseError(const String& message, int32_t line, int32_t column) {
  const int32_t reportedLine = FStartLine != 0 ? FStartLine : line;
  const int32_t reportedColumn = FStartColumn != 0 ? FStartColumn : column;
  throw ENOXException(ErrSqlText,
                      FormatMsg(MsgSqlText, {TypeName(), IntegerToStr(reportedLine), IntegerToStr(reportedColumn), message}),
                      reportedLine, reportedColumn);
}

int64_t TNOXCompiledExpr::MemorySize() const { return TNOXExpr::MemorySize() + TextBytes(FExpression); }

void TNOXCompiledExpr::Clear() {
  if (TokensOwned() && Tokens()) {
    // All nodes still exist while the hooks run, since the tree is freed only afterwards. During
    // base destruction this call reaches the empty base hook, not a subclass override.
    ForEachTreeNodePostOrder(Tokens(), [this](TNOXExprToken& token) { ReleaseToken(token); });
  }
  TNOXExpr::Clear();
}

void TNOXCompiledExpr::Assign(const TNOXExpr& from, bool copyReferences) {
  const auto* compiled = dynamic_cast<const TNOXCompiledExpr*>(&from);
  if (compiled == this) return;
  // With copyReferences this reaches the SetTokens override, which derives a text from the upper
  // node. That text stands when the source is a plain expression; otherwise the source's own text
  // replaces it below.
  TNOXExpr::Assign(from, copyReferences);
  if (!compiled) return;
  // Without references the text arrives without its tree: decompiled holds no tree.
  if (!copyReferences) Clear();
  StoreExpression(compiled->FExpression);
  FCompiled = copyReferences && compiled->FCompiled;
}

// Compares texts when both sides are compiled expressions, whether or not either holds a tree: "A
// = 1" followed by a line break and blanks equals "a = 1". Against a plain expression the trees
// decide.
bool TNOXCompiledExpr::Compare(const TNOXExpr& other) const {
  const auto* compiled = dynamic_cast<const TNOXCompiledExpr*>(&other);
  if (!compiled) return TNOXExpr::Compare(other);
  return SameTextIgnoreCase(ComparableText(FExpression), ComparableText(compiled->FExpression));
}

void TNOXCompiledExpr::Save(TNOXMemoryStream& stream) const { stream.WriteString(FExpression); }

void TNOXCompiledExpr::Load(TNOXMemoryStream& stream) {
  String text = stream.ReadString();
  if (text == FExpression) return;
  StoreExpression(text);
  // Drops the tree built from the previous text; an equal text returned earlier and kept its tree.
  Decompile();
}

// ---------------------------------------------------------------------------------------------
// TNOXCompiledExpr: base hooks

TNOXExprTree TNOXCompiledExpr::ParseTokens() { return nullptr; }

void TNOXCompiledExpr::ValidateTokens() {}

void TNOXCompiledExpr::AfterCompile() {}

void TNOXCompiledExpr::AfterDecompile() {}

void TNOXCompiledExpr::ExpressionChanged() { Decompile(); }

void TNOXCompiledExpr::Unlock() {}

bool TNOXCompiledExpr::AllowTableQualifier() const { return false; }

String TNOXCompiledExpr::GetDefaultDatabaseName(const TNOXExprToken& token) {
  // Other token types get an empty name, unlike the schema and table defaults below, which do not
  // check the type.
  if (token.TokenType() != ttCOLUMNREF) return String();
  const TNOXExprToken* first = FirstFromEntry(token);
  return first ? first->DatabaseName() : String();
}

String TNOXCompiledExpr::GetDefaultSchemaName(const TNOXExprToken& token) {
  const TNOXExprToken* first = FirstFromEntry(token);
  return first ? first->SourceName() : String();
}

// For a column x in SELECT x FROM a, b this answers a, without checking that a has such a column.
String TNOXCompiledExpr::GetDefaultTableName(const TNOXExprToken& token) {
  const TNOXExprToken* first = FirstFromEntry(token);
  return first ? first->Name() : String();
}

void TNOXCompiledExpr::UseDatabase(TNOXExprToken&) {}

void TNOXCompiledExpr::UnuseDatabase(TNOXExprToken&) {}

void TNOXCompiledExpr::ExpandColumnsWildcard(TNOXExprToken&, TNOXExprToken*, int32_t&, TNOXExprToken&) {}

void TNOXCompiledExpr::AddTableColumns(TNOXExprToken&, TNOXExprToken&) {}

void TNOXCompiledExpr::OpenTokenDatabase(TNOXExprToken&) {}

void TNOXCompiledExpr::CloseTokenDatabase(TNOXExprToken&) {}

TNOXExprTree TNOXCompiledExpr::GetFunctionParam(const String&, int32_t) { return nullptr; }

TNOXExprTree TNOXCompiledExpr::GetProcedureParam(const String&, int32_t) { return nullptr; }

bool TNOXCompiledExpr::TableHasColumn(const TNOXExprToken&, const TNOXExprToken&) { return false; }

void TNOXCompiledExpr::ResolveReference(TNOXExprToken&, TNOXTokenType) {}

void TNOXCompiledExpr::ReleaseToken(TNOXExprToken&) {}

bool TNOXCompiledExpr::IsTextIndexedColumn(const TNOXExprToken&) { return false; }

void TNOXCompiledExpr::ResolveRowReference(TNOXExprToken& token) { token.SetTokenOperator(toNONE); }

void TNOXCompiledExpr::TableFound(TNOXExprToken&) {}

void TNOXCompiledExpr::ColumnFound(TNOXExprToken&) {}

void TNOXCompiledExpr::FunctionFound(TNOXExprToken&) {}

void TNOXCompiledExpr::ProcedureFound(TNOXExprToken&) {}

String TNOXCompiledExpr::Build(const TNOXExprToken*, bool, bool, bool) { return String(); }

int32_t TNOXCompiledExpr::GetRowSize() { return 0; }

int32_t TNOXCompiledExpr::GetRowCount() { return 0; }

String TNOXCompiledExpr::GetScanName() { return String(); }

// Overwrites all five marks, so nothing from an earlier optimisation of the same token survives.
void TNOXCompiledExpr::OptimizeCondition(TNOXExprToken& token, bool) {
  token.SetOptimizeType(0);
  token.SetOptimizeCount(0);
  token.SetOptimizeCost(0);
  token.SetOptimizeName(String());
  token.SetOptimizeHintName(String());
}

}  // namespace nox
