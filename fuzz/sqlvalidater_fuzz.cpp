// Feeds random text through parser and validator: as an expression, a query, a statement or one
// of the five routine kinds, under random parse options, NULL behaviour, Boolean rewrite and
// required root type. Names are answered by a small catalog (tables a and b with columns x, y, c,
// bl; function f of one Integer parameter; procedure p of one). Every input must end in a
// validated tree or an engine error 700, and a failed validation must be unlocked cleanly.
#include <array>
#include <cstddef>
#include <cstdint>

#include "fuzz_seed.h"
#include "fuzz_sql.h"
#include "noxerror.h"
#include "noxparser.h"
#include "noxstring.h"
#include "noxtype.h"
#include "noxvalidater.h"

namespace {

using namespace nox;
using noxfuzz::kParseEntries;
using noxfuzz::TParseEntry;

// Openings put in front of the fuzzed text; the first is none.
constexpr std::array<StringView, 8> kValidaterOpenings = {
    u"", u"SELECT ", u"SELECT x FROM a WHERE ", u"SCRIPT BEGIN ", u"FUNCTION f(n INTEGER) RETURNS INTEGER BEGIN ",
    u"INSERT INTO a ", u"UPDATE a SET ", u"CREATE TABLE t (",
};

struct FuzzColumn {
  StringView Name;
  int32_t DataType;
  int32_t SubType;
  int32_t Length;
};
constexpr FuzzColumn kColumns[] = {
    {u"x", dtInteger, 0, 0}, {u"y", dtDate, 0, 0}, {u"c", dtChar, dstDefault, 10}, {u"bl", dtBlob, dstDefault, 0}};

const FuzzColumn* FindColumn(const String& name) {
  for (const FuzzColumn& column : kColumns) {
    if (SameTextIgnoreCase(column.Name, name)) return &column;
  }
  return nullptr;
}

bool IsTable(const String& name) { return SameTextIgnoreCase(name, u"a") || SameTextIgnoreCase(name, u"b"); }

void Type(TNOXExprToken& token, const FuzzColumn& column) {
  token.SetDataType(column.DataType);
  token.SetSubType(column.SubType);
  token.SetLength(column.Length);
}

TNOXExprToken* BoundColumn(TNOXExprToken& table, const FuzzColumn& column, int32_t position) {
  auto* ref = new TNOXExprToken;
  ref->SetTokenType(ttCOLUMNREF);
  ref->SetName(String(column.Name));
  ref->SetSourceToken(&table);
  ref->SetPosition(position);
  ref->SetNumArguments(2);
  Type(*ref, column);
  return ref;
}

// A compiled expression that parses with the fuzzed entry point and options and validates with a
// shared validator, answering the catalog hooks from the small catalog above.
class TValidaterFuzzExpr : public TNOXCompiledExpr {
public:
  TValidaterFuzzExpr(TNOXExprParser& parser, TNOXExprValidater& validater, TParseEntry entry, TNOXParseOptions options)
      : FParser(parser), FValidater(validater), FEntry(entry), FOptions(options) {}
  ~TValidaterFuzzExpr() override { Clear(); }

  bool transformBooleans = false;
  int32_t requiredDataType = 0;

  TNOXExprTree ParseTokens() override {
    FParser.Initialize(this);
    return (FParser.*FEntry)(FOptions);
  }
  void ValidateTokens() override {
    FValidater.Initialize(this);
    FValidater.SetTransformBooleans(transformBooleans);
    FValidater.SetRequiredDataType(requiredDataType);
    FValidater.SetRequiredSubType(0);
    try {
      FValidater.Validate();
    } catch (...) {
      FValidater.Initialize(this);
      FValidater.Unlock();
      throw;
    }
  }
  void Unlock() override {
    FValidater.Initialize(this);
    FValidater.Unlock();
  }
  void ExpandColumnsWildcard(TNOXExprToken& query, TNOXExprToken* sourceTable, int32_t& position,
                             TNOXExprToken& wildcardToken) override {
    TNOXExprToken* select = query.Argument(kQuerySelectList);
    const TNOXExprToken* from = query.Argument(kQueryFromList);
    TNOXExprToken* table = sourceTable ? sourceTable : (from ? from->Argument(0) : nullptr);
    int32_t index = 0;
    while (index < select->NumArguments() && select->Argument(index) != &wildcardToken) ++index;
    if (index == select->NumArguments() || !table) return;
    select->DeleteArgument(index);
    TNOXExprToken* wildcard = &wildcardToken;
    FreeExprTree(wildcard);
    auto* column = new TNOXExprToken;
    column->SetTokenType(ttSELECTCOLUMN);
    column->SetPosition(index);
    column->AddArgument(BoundColumn(*table, kColumns[0], 0));
    select->InsertArgument(index, column);
    position = index + 1;
  }
  void AddTableColumns(TNOXExprToken& tableToken, TNOXExprToken& listToken) override {
    for (int32_t c = 0; c < 3; ++c) listToken.AddArgument(BoundColumn(tableToken, kColumns[c], c));
  }
  TNOXExprTree GetFunctionParam(const String& name, int32_t index) override { return Param(name, u"f", index); }
  TNOXExprTree GetProcedureParam(const String& name, int32_t index) override { return Param(name, u"p", index); }
  bool TableHasColumn(const TNOXExprToken& tableToken, const TNOXExprToken& columnToken) override {
    return tableToken.TokenOperator() != toDERIVED && FindColumn(columnToken.Name());
  }
  void ResolveReference(TNOXExprToken& token, TNOXTokenType tokenType) override {
    switch (tokenType) {
      case ttTABLEREF:
        if (token.TokenOperator() != toDERIVED && !IsTable(token.Name())) Missing(token);
        break;
      case ttCOLUMNREF:
      case ttROWCOLUMNREF:
        if (const FuzzColumn* column = FindColumn(token.Name())) {
          Type(token, *column);
        } else {
          Missing(token);
        }
        break;
      case ttFUNCREF:
        if (!SameTextIgnoreCase(token.Name(), u"f")) Missing(token);
        token.SetDataType(dtInteger);
        break;
      case ttPROCREF:
        if (!SameTextIgnoreCase(token.Name(), u"p")) Missing(token);
        break;
      default:
        break;
    }
  }
  bool IsTextIndexedColumn(const TNOXExprToken& columnToken) override {
    return SameTextIgnoreCase(columnToken.Name(), u"c");
  }

private:
  void Missing(const TNOXExprToken& token) { RaiseError(token.Name() + u" does not exist", token.Line(), token.Col()); }
  static TNOXExprTree Param(const String& name, StringView routine, int32_t index) {
    if (index != 0 || !SameTextIgnoreCase(name, routine)) return nullptr;
    TNOXExprTree param(new TNOXExprToken);
    param->SetTokenType(ttPARAM);
    param->SetTokenOperator(toINPUT);
    param->SetDataType(dtInteger);
    return param;
  }

  TNOXExprParser& FParser;
  TNOXExprValidater& FValidater;
  TParseEntry FEntry;
  TNOXParseOptions FOptions;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Entry, four option bytes, the opening (the index of kValidaterOpenings) and the byte of NULL
  // behaviour, Boolean rewrite and required type, then the text.
  noxfuzz::WriteSeeds(argc, argv,
                      {noxfuzz::TextSeed("x + f(x) * 2", {0, 0, 0, 0, 0, 0, 0}),
                       noxfuzz::TextSeed("SELECT x, c FROM a WHERE y IS NULL AND c LIKE 'q%' ORDER BY x", {1, 0, 0, 0, 0, 0, 1}),
                       noxfuzz::TextSeed("c = 'z' WHERE x IN (SELECT x FROM b)", {2, 0, 0, 0, 0, 6, 0}),
                       noxfuzz::TextSeed("RETURN n + 1; END", {3, 0, 0, 0, 0, 4, 2})});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  const TParseEntry entry = kParseEntries[data[0] % kParseEntries.size()];
  const uint32_t bits = uint32_t{data[1]} | uint32_t{data[2]} << 8 | uint32_t{data[3]} << 16 | uint32_t{data[4]} << 24;
  String text(kValidaterOpenings[data[5] % kValidaterOpenings.size()]);
  text.reserve(text.size() + size - 7);
  for (size_t i = 7; i < size; ++i) text.push_back(static_cast<Char>(data[i]));  // code page 1252 range

  static TNOXExprParser parser;
  static TNOXExprValidater plain(false);
  static TNOXExprValidater standard(true);
  TNOXExprValidater& validater = (data[6] & 1) != 0 ? standard : plain;
  TValidaterFuzzExpr expr(parser, validater, entry, TNOXParseOptions::FromBits(bits));
  expr.transformBooleans = (data[6] & 2) != 0;
  expr.requiredDataType = (data[6] >> 2) % 15;
  expr.SetExpression(text);
  try {
    expr.Compile();
  } catch (const ENOXException& e) {
    if (e.ErrorCode() != ErrSqlText) __builtin_trap();
    if (validater.Expr() != nullptr) __builtin_trap();  // a failed validation left a binding
    return 0;
  }
  if (validater.Expr() != nullptr) __builtin_trap();
  expr.Unlock();
  if (validater.Expr() != nullptr) __builtin_trap();
  return 0;
}
