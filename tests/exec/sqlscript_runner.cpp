// The SQL script runner: the script notation's parser and one statement's run through a prepared
// statement of the local database.
#include "sqlscript_runner.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "noxerror.h"
#include "noxlocalcursor.h"
#include "noxlocaldbmgr.h"
#include "noxstmtmgr.h"
#include "noxstring.h"
#include "noxvalue.h"

namespace nox::test {

namespace {

// substr clamps the length, so a Text shorter than Prefix compares unequal instead of raising.
bool ScriptLineStartsWith(StringView Text, StringView Prefix) { return Text.substr(0, Prefix.size()) == Prefix; }

// Dropping the carriage return lets scripts with CRLF line ends parse the same. Blanks at the end
// of an expected row are lost too, so a script cannot write a last value that ends in blanks.
StringView ScriptLineTrimmed(StringView Text) {
  while (!Text.empty() && (Text.back() == u' ' || Text.back() == u'\r' || Text.back() == u'\t')) Text.remove_suffix(1);
  return Text;
}

[[noreturn]] void RaiseScriptError(int32_t Line, const char* What) {
  throw std::runtime_error("script line " + std::to_string(Line) + ": " + What);
}

// The rows of Cursor from its first on, as the notation writes them.
String CursorRowsText(TNOXLocalCursor& Cursor) {
  String Text = u"rows";
  std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
  TNOXColumns& Columns = Cursor.Columns();
  for (Cursor.First(); !Cursor.GetEoF(); Cursor.Next()) {
    Cursor.ReadCurrentRow(*Row);
    Text += u"\n";
    bool First = true;
    for (int32_t i = 0; i < Columns.Count(); ++i) {
      // Hidden columns still take a place in Values(), so i counts them and only the output leaves
      // them out.
      if (Columns.GetColumn(i)->Hidden()) continue;
      // A flag rather than i > 0, since column 0 may be hidden and the row would then begin with
      // "|".
      if (!First) Text += u"|";
      First = false;
      const TNOXValue& Value = Row->Values()[i];
      Text += Value.Null() ? String(u"NULL") : Value.AsString();
    }
  }
  return Text;
}

// Frees a statement the database prepared.
struct TScriptStatementFree {
  TNOXLocalDatabaseManager* Database;
  // Takes the statement out of the database's list before deleting it, so that the list keeps no
  // pointer to a freed object.
  void operator()(TNOXStatementManager* Statement) const {
    Database->StatementManagers().RemoveObject(Statement, true);
    delete Statement;
  }
};

}  // namespace

std::vector<TSqlScriptCase> ParseSqlScript(StringView Text) {
  std::vector<TSqlScriptCase> Cases;
  TSqlScriptCase Current;
  bool InStatement = false;
  int32_t LineNumber = 0;
  size_t Start = 0;
  // "<=" gives a last line without a newline its turn; a text ending in a newline yields one more,
  // empty line.
  while (Start <= Text.size()) {
    size_t End = Text.find(u'\n', Start);
    if (End == StringView::npos) End = Text.size();
    const StringView Line = ScriptLineTrimmed(Text.substr(Start, End - Start));
    Start = End + 1;
    ++LineNumber;
    // Tested first: inside a statement, blank lines and lines starting with "--", "|" or "> "
    // belong to its text.
    if (InStatement) {
      Current.Sql += u"\n" + String(Line);
    } else if (ScriptLineStartsWith(Line, u"> ")) {
      // An empty Expected marks a statement still waiting for its outcome, so a second outcome is
      // refused as well.
      if (Cases.empty() || !Cases.back().Expected.empty()) RaiseScriptError(LineNumber, "an outcome without a statement");
      Cases.back().Expected = String(Line.substr(2));
      continue;
    } else if (ScriptLineStartsWith(Line, u"|")) {
      if (Cases.empty() || !ScriptLineStartsWith(Cases.back().Expected, u"rows")) RaiseScriptError(LineNumber, "a row outside > rows");
      // Drops the bar and at most one blank: "| 1|a" and "|1|a" both give "1|a", and a lone "|"
      // adds an empty row.
      Cases.back().Expected += u"\n" + String(Line.substr(Line.size() > 1 && Line[1] == u' ' ? 2 : 1));
      continue;
    } else if (Line.empty() || ScriptLineStartsWith(Line, u"--")) {
      continue;
    } else {
      if (!Cases.empty() && Cases.back().Expected.empty()) RaiseScriptError(LineNumber, "the statement before has no outcome");
      Current = TSqlScriptCase{LineNumber, String(Line), String()};
      InStatement = true;
    }
    // Reached from the first line as well as later ones, so a one-line statement opens and closes
    // in the same pass.
    if (!Current.Sql.empty() && Current.Sql.back() == u';') {
      Current.Sql.pop_back();
      Cases.push_back(Current);
      InStatement = false;
    }
  }
  if (InStatement) RaiseScriptError(Current.Line, "a statement without its closing ;");
  if (!Cases.empty() && Cases.back().Expected.empty()) RaiseScriptError(Cases.back().Line, "a statement without an outcome");
  return Cases;
}

std::vector<TSqlScriptCase> LoadSqlScript(const std::string& Name) {
  std::ifstream File(std::string(NOX_SQL_SCRIPTS_DIR) + "/" + Name, std::ios::binary);
  if (!File) throw std::runtime_error("cannot read script " + Name);
  std::ostringstream Content;
  Content << File.rdbuf();
  return ParseSqlScript(FromUtf8(Content.str()));
}

String RunSqlScriptStatement(TNOXLocalDatabaseManager& Database, const String& Sql) {
  try {
    // Declared before Cursor, so the cursor is destroyed first and its statement after it, also
    // when an exception leaves the block.
    std::unique_ptr<TNOXStatementManager, TScriptStatementFree> Statement(Database.PrepareStatement(Sql),
                                                                           {&Database});
    Statement->SetWantLiveResult(false);
    std::unique_ptr<TNOXCursor> Cursor(Statement->Execute());
    if (Cursor) return CursorRowsText(static_cast<TNOXLocalCursor&>(*Cursor));
    const TNOXExprToken* Root = static_cast<TNOXLocalStatementManager&>(*Statement).Statement().Tokens();
    // Without a cursor, the root token picks the wording: an UPDATE of three rows gives "affected
    // 3", a CREATE TABLE "ok".
    const bool Counts = Root->TokenType() == ttQUERY ||
                        (Root->TokenType() == ttDYNSTATEMENT && (Root->TokenOperator() == toINSERT ||
                                                                 Root->TokenOperator() == toUPDATE ||
                                                                 Root->TokenOperator() == toDELETE));
    return Counts ? u"affected " + IntegerToStr(Statement->AffectedRowCount()) : String(u"ok");
  } catch (const ENOXException& Error) {
    // Engine errors from preparing, executing or reading rows become an outcome to compare; other
    // exceptions pass to the caller.
    return u"error " + IntegerToStr(Error.ErrorCode()) + u": " + Error.ErrorMsg();
  }
}

}  // namespace nox::test
