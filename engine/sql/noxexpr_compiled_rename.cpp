// Renaming symbols inside the text of a compiled expression.
//
// The names are found in a tree parsed afresh from the text, so every reference carries the
// position where it was written; the text at that position is read again and must spell the old
// name (quoted or not) before it is replaced. Replacements run from the end of the text backwards
// so that earlier positions stay valid, and a position is replaced once even when several nodes
// share it (the copies of a CASE operand).
#include <algorithm>
#include <array>

#include "noxexpr_compiled.h"
#include "noxparser.h"
#include "noxstring.h"
#include "noxvocab.h"

namespace nox {

namespace {

struct TNOXTextEdit {
  int32_t Pos;
  int32_t Length;
  String Text;
};

// Words the grammar reads as keywords where a name may stand; a name spelled like one is quoted.
constexpr std::array<StringView, 47> kGrammarWords = {
    u"ALL",       u"AND",     u"ANY",      u"AS",        u"ASC",       u"ASCENDING", u"BETWEEN",  u"BY",
    u"COLLATE",   u"CONTAINS", u"DATE",    u"DESC",      u"DESCENDING", u"DISTINCT", u"DOES",     u"ESCAPE",
    u"EXCEPT",    u"FALSE",   u"FROM",     u"FULL",      u"GROUP",     u"HAVING",    u"IN",       u"INNER",
    u"INTERSECT", u"INTERVAL", u"INTO",    u"IS",        u"JOIN",      u"LIKE",      u"MOD",      u"NAN",
    u"NOT",       u"NULL",    u"ON",       u"OR",        u"ORDER",     u"ORDERED",   u"RANGE",    u"SELECT",
    u"TABLE",     u"TIME",    u"TIMESTAMP", u"TRUE",     u"UNION",     u"WHEN",      u"WHERE"};

// The edit that writes newName over part, when part spells oldName.
void AddEdit(std::vector<TNOXTextEdit>& edits, const TNOXNamePart& part, const String& oldName, const String& newName) {
  if (!SameTextIgnoreCase(part.Value, oldName)) return;
  const bool quoted = part.Quoted || IdentifierNeedsQuotes(newName);
  edits.push_back({part.Pos, part.Length, quoted ? QuoteText(newName, u'"') : newName});
}

// Whether a node of the tree names the symbol itself (rather than qualifying a column with it).
bool NamesSymbol(const TNOXExprToken& token, TNOXTokenType symbolType, const String& oldName) {
  // A trigger's row column is a column reference qualified by OldRow or NewRow until validated.
  if (symbolType == ttROWCOLUMNREF && token.TokenType() == ttCOLUMNREF) {
    const String qualifier = TrimRightChar(token.SourceName(), u' ');
    return (SameTextIgnoreCase(qualifier, u"OldRow") || SameTextIgnoreCase(qualifier, u"NewRow")) &&
           SameTextIgnoreCase(token.Name(), oldName);
  }
  if (token.TokenType() != symbolType || IsColumnsWildcard(&token) || !SameTextIgnoreCase(token.Name(), oldName)) {
    return false;
  }
  if (symbolType == ttTABLEREF) return token.TokenOperator() != toDERIVED;
  if (symbolType == ttFUNCREF) return token.TokenOperator() == toUDF;
  return true;
}

// Whether a column qualifier spelled name names a table rather than a correlation name: the
// innermost query around the column whose FROM list declares the name decides.
bool QualifierNamesTable(const TNOXExprToken& column, const String& name) {
  for (const TNOXExprToken* query = FindEnclosingQuery(&column); query; query = FindEnclosingQuery(query)) {
    const TNOXExprToken* from = query->Argument(kQueryFromList);
    if (!from) continue;
    for (const TNOXExprToken* entry : from->ArgumentTokens()) {
      if (!entry->CorrelationName().empty()) {
        if (SameTextIgnoreCase(entry->CorrelationName(), name)) return false;
      } else if (SameTextIgnoreCase(entry->Name(), name)) {
        return true;
      }
    }
  }
  return true;
}

}  // namespace

bool IdentifierNeedsQuotes(StringView name) {
  if (name.empty() || !IsIdentifierStartChar(name[0])) return true;
  if (!std::all_of(name.begin(), name.end(), [](Char c) { return IsIdentifierStartOrDigitChar(c); })) return true;
  if (FindWord(FunctionNames, name) >= 0) return true;
  return std::any_of(kGrammarWords.begin(), kGrammarWords.end(),
                     [name](StringView word) { return SameTextIgnoreCase(word, name); });
}

bool TNOXCompiledExpr::RenameSymbols(TNOXTokenType symbolType, const String& oldName, const String& newName) {
  if (oldName.empty() || newName.empty()) return false;
  TNOXExprTree tree = ParseTokens();
  if (!tree) return false;

  // Only a correlation name spelled like the table makes a qualifier's scope matter.
  bool aliasInUse = false;
  if (symbolType == ttTABLEREF) {
    ForEachTreeNode(tree.get(), [&](const TNOXExprToken& token) {
      if (token.TokenType() == ttTABLEREF && SameTextIgnoreCase(token.CorrelationName(), oldName)) aliasInUse = true;
    });
  }
  TNOXExprParser scanner;
  scanner.Initialize(this);
  std::vector<TNOXTextEdit> edits;
  ForEachTreeNode(tree.get(), [&](const TNOXExprToken& token) {
    if (token.Hidden()) return;
    const bool names = NamesSymbol(token, symbolType, oldName);
    const bool qualifies = symbolType == ttTABLEREF && token.TokenType() == ttCOLUMNREF;
    if (!names && !qualifies) return;
    const std::vector<TNOXNamePart> parts = scanner.ReadDottedName(token.ExprPos());
    if (parts.empty()) return;
    if (names) AddEdit(edits, parts.back(), oldName, newName);
    // The reader stops before the * of t.*, so there the qualifier is the last part read.
    const size_t qualifier = parts.size() - (IsColumnsWildcard(&token) ? 1 : 2);
    if (qualifies && qualifier < parts.size() && SameTextIgnoreCase(parts[qualifier].Value, oldName) &&
        (!aliasInUse || QualifierNamesTable(token, oldName))) {
      AddEdit(edits, parts[qualifier], oldName, newName);
    }
  });
  if (edits.empty()) return false;

  std::sort(edits.begin(), edits.end(), [](const TNOXTextEdit& a, const TNOXTextEdit& b) { return a.Pos > b.Pos; });
  edits.erase(std::unique(edits.begin(), edits.end(),
                          [](const TNOXTextEdit& a, const TNOXTextEdit& b) { return a.Pos == b.Pos; }),
              edits.end());
  String text = Expression();
  for (const TNOXTextEdit& edit : edits) {
    text.replace(static_cast<size_t>(edit.Pos - 1), static_cast<size_t>(edit.Length), edit.Text);
  }
  tree.reset();
  const bool changed = text != Expression();
  SetExpression(text);
  return changed;
}

}  // namespace nox
