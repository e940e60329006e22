// The SQL vocabulary the parser searches: built-in function names, statement verbs and procedural
// statement verbs (upper case, strictly ascending under CompareTextIgnoreCase), and the names of
// the character sets. The parser maps a word's position in a table to its own operator codes.
#pragma once

#include <array>
#include <span>

#include "noxdefs.h"

namespace nox {

extern const std::array<StringView, 88> FunctionNames;
extern const std::array<StringView, 32> StatementVerbs;
extern const std::array<StringView, 27> ProceduralVerbs;
// The weekday and month names of job schedules: "Mon".."Sun" and "Jan".."Dec".
extern const std::array<StringView, 7> ShortDayNames;
extern const std::array<StringView, 12> ShortMonthNames;
// Indexed by character set + 1: "Unknown", "ANSI" (0), "Unicode" (1).
extern const std::array<StringView, 3> CharacterSetNames;

// The position of Word in a sorted vocabulary table (binary search, without case, trailing blanks
// ignored), or -1 when it is not there.
int32_t FindWord(std::span<const StringView> table, StringView word);

// "ANSI" for 0, "Unicode" for 1, "Unknown" for any other value.
StringView GetCharacterSetName(int32_t characterSet);

}  // namespace nox
