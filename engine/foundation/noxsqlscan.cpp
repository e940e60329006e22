// The SQL text scanner, the statement classifier built on its word mode, and qualified names.
#include "noxsqlscan.h"

#include <initializer_list>

#include "noxstring.h"

namespace nox {

namespace {

// Walks SQL text one lexical unit at a time, so that quotes, comments, parameters and terminators
// are recognised without a full parser. ScanSQLText does the work in one of four modes: two copy
// the text, either replacing parameters or cutting out one statement, and two give a single word
// or token. The caller keeps a 1-based position that each call moves past what it consumed, so
// repeated calls step through the text. GetSQLStatementType reads up to three words this way and
// maps them to a statement type. The functions for qualified names stand apart and join or split
// names at dots.
enum class ScanMode { Parameter, Word, Token, Statement };

// End (exclusive) of the quoted string that starts at start; a doubled quote stays inside. An
// unterminated string runs to the end of the text.
size_t QuotedEnd(StringView text, size_t start) {
  const Char quote = text[start];
  size_t i = start + 1;
  while (true) {
    const size_t close = text.find(quote, i);
    if (close == StringView::npos) return text.size();
    // Two quotes in a row are content, so the search resumes behind both. In 'it''s' the quotes at
    // 3 and 4 are skipped, the one at 6 closes the string and the result is 7.
    if (close + 1 < text.size() && text[close + 1] == quote) {
      i = close + 2;
      continue;
    }
    return close + 1;
  }
}

// End (exclusive) of the comment that starts at start, or start when none starts there. A --
// comment stops before the line break; a /* comment includes its */.
size_t CommentEnd(StringView text, size_t start) {
  if (start + 1 >= text.size()) return start;
  if (text[start] == u'-' && text[start + 1] == u'-') {
    // The line break is left for the scanner, which treats it as whitespace and copies it in the
    // copying modes, so the text after the comment stays on its own line.
    const size_t eol = text.find_first_of(u"\r\n", start + 2);
    return eol == StringView::npos ? text.size() : eol;
  }
  if (text[start] == u'/' && text[start + 1] == u'*') {
    const size_t close = text.find(u"*/", start + 2);
    return close == StringView::npos ? text.size() : close + 2;
  }
  return start;
}

// Returns start itself when no identifier character stands there, which ParameterName turns into
// an empty name. Digits count from the first character on, so a number is read as a run too.
size_t IdentifierEnd(StringView text, size_t start) {
  size_t i = start;
  while (i < text.size() && IsIdentifierStartOrDigitChar(text[i])) ++i;
  return i;
}

// A :name parameter at start: the name (without the quotes of a quoted name) and the end of the
// parameter's text. An empty name means the colon starts no parameter.
StringView ParameterName(StringView text, size_t start, size_t& end) {
  if (start + 1 < text.size() && text[start + 1] == u'"') {
    // Unlike in QuotedEnd, the first closing quote ends the name, with no doubling. For :"a b" at
    // 0 the name is a b and end is 6.
    const size_t close = text.find(u'"', start + 2);
    end = close == StringView::npos ? text.size() : close + 1;
    return text.substr(start + 2, (close == StringView::npos ? text.size() : close) - (start + 2));
  }
  // When the colon is the last character, both positions equal the text size, which substr
  // accepts, giving an empty name.
  end = IdentifierEnd(text, start + 1);
  return text.substr(start + 1, end - start - 1);
}

}  // namespace

void ScanSQLText(StringView text, int32_t& position, String& result, const TNOXSQLParamCallback& callback,
                 bool stopAtTerminator, Char terminator, bool wordMode, bool tokenMode) {
  // When several flags are set, wordMode wins over tokenMode, and that over stopAtTerminator.
  const ScanMode mode = wordMode           ? ScanMode::Word
                        : tokenMode        ? ScanMode::Token
                        : stopAtTerminator ? ScanMode::Statement
                                           : ScanMode::Parameter;
  // Only these two modes reproduce whitespace, comments and braces; the word and token modes step
  // over them.
  const bool copies = mode == ScanMode::Parameter || mode == ScanMode::Statement;
  result.clear();
  // A position below 1 is read as the start. One past the end skips the loop and gives an empty
  // result.
  size_t i = position > 1 ? static_cast<size_t>(position - 1) : 0;
  while (i < text.size()) {
    const Char c = text[i];
    if (IsWhitespaceChar(c)) {
      if (copies) result += c;
      ++i;
      continue;
    }
    // Tested before the ordinary characters, since otherwise the dash or slash would be taken as
    // an operator.
    if (const size_t end = CommentEnd(text, i); end != i) {
      if (copies) result.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    // The quoted text is consumed whole, so a colon or terminator inside it has no effect. Word
    // mode drops it, which means a quoted name never passes for a keyword; token mode returns it
    // with its quotes.
    if (c == u'\'' || c == u'"') {
      const size_t end = QuotedEnd(text, i);
      if (mode != ScanMode::Word) result.append(text.substr(i, end - i));
      i = end;
      if (mode == ScanMode::Token) break;
      continue;
    }
    if (c == u':') {
      size_t end;
      const StringView name = ParameterName(text, i, end);
      if (!name.empty()) {
        if (mode == ScanMode::Statement) {
          result.append(text.substr(i, end - i));  // kept as written, quotes included
        } else if (mode != ScanMode::Word) {
          // The callback runs once per occurrence, in text order, matching the question marks
          // written. For "id = :id" it gets id and the result is "id = ?". A name used twice is
          // passed twice.
          if (callback) callback(name);
          result += u'?';
        }
        i = end;
        if (mode == ScanMode::Token) break;
        continue;
      }
      // A colon without a name is an ordinary character.
    } else if (c == terminator) {
      ++i;
      // The terminator is consumed but not copied. For "a;b" the first call gives a and leaves
      // position 3, where the next call finds b. Word and token modes pass over it without
      // returning anything.
      if (mode == ScanMode::Statement) break;
      if (mode == ScanMode::Parameter) result += c;
      continue;
    } else if (IsIdentifierStartOrDigitChar(c)) {
      const size_t end = IdentifierEnd(text, i);
      result.append(text.substr(i, end - i));
      i = end;
      if (mode == ScanMode::Word || mode == ScanMode::Token) break;
      continue;
    } else if (c == u'{' || c == u'}') {
      if (copies) result += c;
      ++i;
      continue;
    }
    // What remains is a single ordinary character. Word mode ignores it, and token mode returns it
    // alone, so >= arrives as two tokens.
    ++i;
    if (mode == ScanMode::Word) continue;
    result += c;
    if (mode == ScanMode::Token) break;
  }
  // Converts back to the 1-based position of the next unread character; once the text is used up
  // this is its length plus 1.
  position = static_cast<int32_t>(i + 1);
}

// Gives the next identifier or number as written, skipping everything else. An empty result means
// that no word is left.
String ReadNextSQLWord(StringView text, int32_t& position) {
  String word;
  ScanSQLText(text, position, word, nullptr, false, u';', true, false);
  return word;
}

// A parameter comes back as a question mark, without its name. An empty result means the end of
// the text.
String ReadNextSQLToken(StringView text, int32_t& position) {
  String token;
  ScanSQLText(text, position, token, nullptr, false, u';', false, true);
  return token;
}

// An empty result can also be an empty statement, as between two terminators, so a loop should
// test position against the text length to find the end.
String ReadNextSQLStatement(StringView text, int32_t& position, Char terminator) {
  String statement;
  ScanSQLText(text, position, statement, nullptr, true, terminator, false, false);
  return statement;
}

namespace {

// Index of word in words (without case), or -1.
int WordIndex(StringView word, std::initializer_list<StringView> words) {
  // The switches below use the index as their case number, so a word inserted into a list shifts
  // the cases after it.
  int index = 0;
  for (StringView w : words) {
    if (SameTextIgnoreCase(word, w)) return index;
    ++index;
  }
  return -1;
}

// The object words that DROP, ALTER and RENAME take, in the order of their statement types.
const std::initializer_list<StringView> ObjectWords = {
    u"DATABASE", u"USER", u"ROLE",  u"JOB",   u"STORE",   u"MODULE",   u"TEXT",     u"WORD",
    u"MIGRATOR", u"TABLE", u"VIEW", u"INDEX", u"TRIGGER", u"FUNCTION", u"PROCEDURE"};

// Relies on the enum listing its types consecutively in the order of the words. DROP TABLE finds
// TABLE at index 9 and gives stDropDatabase + 9; a word not found gives stUnknown.
TNOXSQLStatementType Offset(TNOXSQLStatementType first, int index) {
  return index < 0 ? stUnknown : static_cast<TNOXSQLStatementType>(first + index);
}

// CREATE needs its own mapping because TEXT divides into INDEX and FILTER by a third word. On
// entry position must stand just behind the second word.
TNOXSQLStatementType CreateStatementType(StringView second, StringView text, int32_t& position) {
  const int simple = WordIndex(second, {u"DATABASE", u"USER", u"ROLE", u"JOB", u"STORE", u"MODULE"});
  if (simple >= 0) return Offset(stCreateDatabase, simple);
  if (SameTextIgnoreCase(second, u"TEXT")) {
    const String third = ReadNextSQLWord(text, position);
    if (SameTextIgnoreCase(third, u"INDEX")) return stCreateTextIndex;
    if (SameTextIgnoreCase(third, u"FILTER")) return stCreateTextFilter;
    return stUnknown;
  }
  switch (WordIndex(second, {u"WORD", u"MIGRATOR", u"TABLE", u"TEMPORARY", u"VIEW", u"INDEX", u"TRIGGER",
                             u"FUNCTION", u"PROCEDURE"})) {
    case 0: return stCreateWordGenerator;
    case 1: return stCreateMigrator;
    case 2:
    // TEMPORARY alone decides for a table; the word after it is not read.
    case 3: return stCreateTable;
    case 4: return stCreateView;
    case 5: return stCreateIndex;
    case 6: return stCreateTrigger;
    case 7: return stCreateFunction;
    case 8: return stCreateProcedure;
    default: return stUnknown;
  }
}

}  // namespace

// Classifies by the leading words only and does not check the rest of the statement. Leading
// comments and brackets are passed over by the word mode.
TNOXSQLStatementType GetSQLStatementType(StringView text) {
  int32_t position = 1;
  const String first = ReadNextSQLWord(text, position);
  // These statements are settled by their first word, before a second one is read.
  switch (WordIndex(first, {u"SELECT", u"INSERT", u"UPDATE", u"GRANT", u"REVOKE", u"PUBLISH", u"UNPUBLISH",
                            u"SCRIPT", u"CALL"})) {
    case 0: return stSelect;
    case 1: return stInsert;
    case 2: return stUpdate;
    case 3: return stGrant;
    case 4: return stRevoke;
    case 5: return stPublishDatabase;
    case 6: return stUnpublishDatabase;
    case 7: return stScript;
    case 8: return stCall;
    default: break;
  }
  // Empty when the text holds a single word. It then matches no list, so the result is stUnknown
  // except for DELETE, which needs no second word.
  const String second = ReadNextSQLWord(text, position);
  auto followedBy = [&](StringView word, TNOXSQLStatementType type) {
    return SameTextIgnoreCase(second, word) ? type : stUnknown;
  };
  switch (WordIndex(first, {u"DELETE", u"CREATE", u"DROP", u"ALTER", u"RENAME", u"REPAIR", u"VERIFY",
                            u"OPTIMIZE", u"EMPTY", u"EXPORT", u"IMPORT", u"SET", u"BACKUP", u"RESTORE", u"SAVE",
                            u"LOAD", u"MIGRATE", u"COMPARE", u"DISCONNECT", u"REMOVE", u"COPY"})) {
    case 0: return SameTextIgnoreCase(second, u"FILE") ? stDeleteFile : stDelete;
    case 1: return CreateStatementType(second, text, position);
    case 2: return Offset(stDropDatabase, WordIndex(second, ObjectWords));
    case 3: return Offset(stAlterDatabase, WordIndex(second, ObjectWords));
    case 4:
      // FILE is tested apart because it is not among ObjectWords, whose order must match the enum.
      if (SameTextIgnoreCase(second, u"FILE")) return stRenameFile;
      return Offset(stRenameDatabase, WordIndex(second, ObjectWords));
    case 5: return followedBy(u"TABLE", stRepairTable);
    case 6: return followedBy(u"TABLE", stVerifyTable);
    case 7: return followedBy(u"TABLE", stOptimizeTable);
    case 8: return followedBy(u"TABLE", stEmptyTable);
    case 9: return followedBy(u"TABLE", stExportTable);
    case 10: return followedBy(u"TABLE", stImportTable);
    case 11:
      switch (WordIndex(second, {u"BACKUPS", u"UPDATES", u"FILES", u"INFORMATION"})) {
        case 0: return stSetBackupsStore;
        case 1: return stSetUpdatesStore;
        case 2: return stSetFilesStore;
        case 3: return stSetInformationCollate;
        default: return stUnknown;
      }
    case 12: return followedBy(u"DATABASE", stBackupDatabase);
    case 13: return followedBy(u"DATABASE", stRestoreDatabase);
    case 14: return followedBy(u"UPDATES", stSaveDatabaseUpdates);
    case 15: return followedBy(u"UPDATES", stLoadDatabaseUpdates);
    case 16: return followedBy(u"DATABASE", stMigrateDatabase);
    case 17: return followedBy(u"DATABASE", stCompareDatabase);
    case 18:
    // DISCONNECT and REMOVE share the check for SERVER SESSION; the first word is then compared
    // again to tell them apart.
    case 19: {
      if (!SameTextIgnoreCase(second, u"SERVER")) return stUnknown;
      const String third = ReadNextSQLWord(text, position);
      if (!SameTextIgnoreCase(third, u"SESSION")) return stUnknown;
      return SameTextIgnoreCase(first, u"DISCONNECT") ? stDisconnectServerSession : stRemoveServerSession;
    }
    case 20: return followedBy(u"FILE", stCopyFile);
    default: return stUnknown;
  }
}

String BuildQualifiedName(StringView database, StringView schema, StringView object, StringView subObject,
                          StringView defaultSchema) {
  String out;
  if (!database.empty()) {
    AppendWithSeparator(out, database, u".");
    // Once a database is named, the schema must appear too, or the object would stand in the
    // schema's place. Database Main with an empty schema and the default Base starts as Main.Base.
    AppendWithSeparator(out, schema.empty() ? defaultSchema : schema, u".");
  } else if (!schema.empty() && !SameTextIgnoreCase(schema, defaultSchema)) {
    AppendWithSeparator(out, schema, u".");
  }
  AppendWithSeparator(out, object, u".");
  AppendWithSeparator(out, subObject, u".");
  return out;
}

std::array<String, 4> SplitQualifiedName(StringView name) {
  std::array<StringView, 4> parts;
  size_t count = 0;
  // At most four parts are taken, and text behind a fourth dot is ignored. The parts are views
  // into the caller's text until they are copied below.
  while (count < 4) {
    const size_t dot = name.find(u'.');
    parts[count++] = name.substr(0, dot);
    if (dot == StringView::npos) break;
    name.remove_prefix(dot + 1);
  }
  std::array<String, 4> out;
  // The parts are aligned to the right, so the last one lands in slot 3 and missing leading ones
  // stay empty. For a.b the count is 2, which puts a in slot 2 and b in slot 3.
  for (size_t i = 0; i < count; ++i) out[4 - count + i] = String(parts[i]);
  return out;
}

}  // namespace nox
