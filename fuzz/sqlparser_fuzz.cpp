// Feeds random text to the SQL parser: as an expression, a query, a statement or one of the five
// routine kinds, under random parse options. A byte may put a statement or routine opening in
// front of the text, so that mutations reach the definition and control-statement grammars.
// Every input must end in a tree or an engine error 700. A tree is copied and compared to its
// copy, so that the tree routines see every shape the parser builds, and a text that parses is
// put through RenameSymbols (a column and a table renamed to names that need quotes), which must
// leave a text that parses again.
#include <array>
#include <cstddef>
#include <cstdint>

#include "fuzz_seed.h"
#include "fuzz_sql.h"
#include "noxerror.h"
#include "noxparser.h"

namespace {

using namespace nox;
using noxfuzz::kParseEntries;
using noxfuzz::TParseEntry;

// Openings put in front of the fuzzed text; the first is none.
constexpr std::array<StringView, 16> kParserOpenings = {
    u"",
    u"CREATE TABLE t (",
    u"ALTER TABLE t ",
    u"CREATE JOB j RUN AS u FROM 1 TO 2 ",
    u"CREATE TRIGGER tr ",
    u"CREATE FUNCTION f (a INTEGER) RETURNS INTEGER BEGIN ",
    u"CREATE PROCEDURE p ",
    u"CREATE STORE s AS REMOTE ",
    u"CREATE ",
    u"GRANT ",
    u"BACKUP DATABASE d AS b TO STORE s ",
    u"IMPORT TABLE t FROM f IN STORE s ",
    u"SCRIPT BEGIN ",
    u"FUNCTION f() RETURNS INTEGER BEGIN ",
    u"TRIGGER t BEGIN DECLARE ",
    u"INSERT INTO t ",
};

// A compiled expression that parses with the fuzzed entry point and options.
class TParserFuzzExpr : public TNOXCompiledExpr {
public:
  TParserFuzzExpr(TNOXExprParser& parser, TParseEntry entry, TNOXParseOptions options)
      : FParser(parser), FEntry(entry), FOptions(options) {}
  TNOXExprTree ParseTokens() override {
    FParser.Initialize(this);
    return (FParser.*FEntry)(FOptions);
  }

private:
  TNOXExprParser& FParser;
  TParseEntry FEntry;
  TNOXParseOptions FOptions;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Entry, four option bytes and the opening (the index of kParserOpenings), then the text.
  noxfuzz::WriteSeeds(argc, argv,
                      {noxfuzz::TextSeed("a + 2 * (b - 1) BETWEEN 1 AND 10", {0, 0, 0, 0, 0, 0}),
                       noxfuzz::TextSeed("SELECT a, COUNT(*) FROM t WHERE b LIKE 'x%' GROUP BY a ORDER BY 1 DESC",
                                         {1, 0, 0, 0, 0, 0}),
                       noxfuzz::TextSeed("UPDATE t SET a = a + 1 WHERE b IN (1, 2)", {2, 0, 0, 0, 0, 0}),
                       noxfuzz::TextSeed("a INTEGER NOT NULL, b VARCHAR(10), PRIMARY KEY (a))", {2, 0, 0, 0, 0, 1}),
                       noxfuzz::TextSeed("DECLARE n INTEGER; SET n = a + 1; RETURN n; END", {3, 0, 0, 0, 0, 5})});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const TParseEntry entry = kParseEntries[data[0] % kParseEntries.size()];
  const uint32_t bits = uint32_t{data[1]} | uint32_t{data[2]} << 8 | uint32_t{data[3]} << 16 | uint32_t{data[4]} << 24;
  String text(kParserOpenings[data[5] % kParserOpenings.size()]);
  text.reserve(text.size() + size - 6);
  for (size_t i = 6; i < size; ++i) text.push_back(static_cast<Char>(data[i]));  // code page 1252 range

  static TNOXExprParser parser;
  TParserFuzzExpr expr(parser, entry, TNOXParseOptions::FromBits(bits));
  expr.SetExpression(text);
  try {
    TNOXExprTree tree = expr.ParseTokens();
    TNOXExprTree copy = CopyExprTree(tree.get());
    if (!CompareExprTree(tree.get(), copy.get())) __builtin_trap();
  } catch (const ENOXException& e) {
    if (e.ErrorCode() != ErrSqlText) __builtin_trap();
    return 0;
  }
  try {
    expr.RenameSymbols(ttCOLUMNREF, u"a", u"new a");
    expr.RenameSymbols(ttTABLEREF, u"t", u"from");
    expr.Compile();
  } catch (const ENOXException&) {
    __builtin_trap();  // the renamed text no longer parses
  }
  return 0;
}
