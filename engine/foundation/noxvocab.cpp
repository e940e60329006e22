// The SQL vocabulary tables and their lookup.
#include "noxvocab.h"

#include "noxstring.h"

namespace nox {

// Holds fixed word tables and finds words in them by halving the search range. A hit is reported
// as a position, so inserting a word renumbers all those after it, and code that relies on
// positions must change with it. The declared array size must match the number of words, because
// missing ones would become empty entries at the end and break the order. CHARACTER_LENGTH
// precedes CHAR_LENGTH because the code of A is below that of the underscore.
const std::array<StringView, 88> FunctionNames = {
    u"ABORTED", u"ABS", u"ACOS", u"ALLTRIM", u"ASIN", u"ATAN", u"ATAN2", u"AVG", u"BOF", u"CARDINALITY",
    u"CASE", u"CAST", u"CEIL", u"CEILING", u"CHARACTER_LENGTH", u"CHAR_LENGTH", u"COALESCE", u"COLUMNCOUNT",
    u"COLUMNNAME", u"CONCAT", u"COS", u"COT", u"COUNT", u"CURRENT_COMPUTER", u"CURRENT_DATABASE",
    u"CURRENT_DATE", u"CURRENT_GUID", u"CURRENT_TIME", u"CURRENT_TIMESTAMP", u"CURRENT_USER",
    u"CURRENT_VERSION", u"DEGREES", u"EOF", u"ERRORCODE", u"ERRORMSG", u"EXISTS", u"EXP", u"EXTRACT",
    u"FLOOR", u"IF", u"IFNULL", u"INTRANSACTION", u"LASTIDENTITY", u"LCASE", u"LEFT", u"LENGTH", u"LIST",
    u"LN", u"LOADINGUPDATES", u"LOG", u"LOG10", u"LOWER", u"LTRIM", u"MAX", u"MIN", u"NULLIF", u"OCCURS",
    u"OPERATION", u"PI", u"POS", u"POSITION", u"POWER", u"QUOTEDSTR", u"RADIANS", u"RAND", u"REPEAT",
    u"REPLACE", u"RIGHT", u"ROUND", u"ROWCOUNT", u"ROWSAFFECTED", u"RTRIM", u"RUNSUM", u"SENSITIVE", u"SIGN",
    u"SIN", u"SQRT", u"STDDEV", u"STMTRESULT", u"SUBSTR", u"SUBSTRING", u"SUM", u"TAN", u"TRIM", u"TRUNC",
    u"TRUNCATE", u"UCASE", u"UPPER"};

const std::array<StringView, 32> StatementVerbs = {
    u"ALTER", u"BACKUP", u"COMPARE", u"COPY", u"CREATE", u"DELETE", u"DISABLE", u"DISCONNECT",
    u"DROP", u"EMPTY", u"ENABLE", u"EXPORT", u"GRANT", u"IMPORT", u"INSERT", u"LOAD",
    u"MIGRATE", u"OPTIMIZE", u"PUBLISH", u"REMOVE", u"RENAME", u"REPAIR", u"RESET", u"RESTORE",
    u"REVOKE", u"SAVE", u"SELECT", u"SET", u"TABLE", u"UNPUBLISH", u"UPDATE", u"VERIFY"};

// Some words stand in both verb tables at different places: DELETE is 6 here and 5 in
// StatementVerbs, so a position means something only together with its table.
const std::array<StringView, 27> ProceduralVerbs = {
    u"ABORT", u"CALL", u"CASE", u"CLOSE", u"COMMIT", u"DECLARE", u"DELETE", u"EXECUTE", u"FETCH",
    u"IF", u"INSERT", u"ITERATE", u"LEAVE", u"LOOP", u"OPEN", u"PREPARE", u"RAISE", u"REFRESH",
    u"REPEAT", u"RETRY", u"ROLLBACK", u"SET", u"START", u"UNPREPARE", u"UPDATE", u"USE", u"WHILE"};

// Calendar order, not alphabetical, so FindWord cannot search this table or the months.
const std::array<StringView, 7> ShortDayNames = {u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"};
const std::array<StringView, 12> ShortMonthNames = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                    u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
const std::array<StringView, 3> CharacterSetNames = {u"Unknown", u"ANSI", u"Unicode"};

// Looking for DELETE in the 27 procedural verbs probes 13 (LOOP), which sorts after it, so high
// becomes 12; the next probe, 6, is the hit.
int32_t FindWord(std::span<const StringView> table, StringView word) {
  int32_t low = 0;
  // Signed, so that an empty table gives -1 and skips the loop.
  int32_t high = static_cast<int32_t>(table.size()) - 1;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    const int32_t order = CompareTextIgnoreCase(table[static_cast<size_t>(middle)], word);
    if (order == 0) return middle;
    if (order < 0) low = middle + 1;
    else high = middle - 1;
  }
  return -1;
}

StringView GetCharacterSetName(int32_t characterSet) {
  // Rejecting other values first keeps the index below within 1 and 2.
  if (characterSet < 0 || characterSet > 1) return CharacterSetNames[0];
  return CharacterSetNames[static_cast<size_t>(characterSet) + 1];
}

}  // namespace nox
