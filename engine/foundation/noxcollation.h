// Collations: comparison of text under a collation ID, locale case mapping, the LIKE and wildcard
// matchers and the prefix helpers the filter optimiser uses.
//
// A collation ID (32-bit) is a Windows locale number in bits 0-19 plus four insensitivity flags:
// bit 20 case (_CI), 21 accent (_AI), 22 kana (_KI), 23 width (_WI). Locale 0 is the engine's own
// code-order comparison (named ANSI or UNI) and never reaches ICU; other locales compare through
// ICU collators, opened once per thread and kept for reuse.
#pragma once

#include <string_view>

#include "noxdefs.h"

namespace nox {

inline constexpr int32_t CollationCaseInsensitiveBit = 20;
inline constexpr int32_t CollationAccentInsensitiveBit = 21;
inline constexpr int32_t CollationKanaInsensitiveBit = 22;
inline constexpr int32_t CollationWidthInsensitiveBit = 23;
// Bits 20-23 together.
inline constexpr uint32_t CollationFlagsMask = 0x00F00000u;

// True when bit (20-23) is set in ID.
inline bool CollationHasFlag(uint32_t id, int32_t bit) { return (id >> bit) & 1u; }
inline void SetCollationFlag(uint32_t& id, int32_t bit) { id |= 1u << bit; }
inline void ClearCollationFlag(uint32_t& id, int32_t bit) { id &= ~(1u << bit); }
// Clears bits 20-23, leaving the plain locale.
inline void ClearCollationFlags(uint32_t& id) { id &= ~CollationFlagsMask; }
// Sets in ID each of bits 20-23 that Source has (never clears).
inline void CopyCollationFlags(uint32_t source, uint32_t& id) { id |= source & CollationFlagsMask; }

// The suffixes of bits 20-23 in name order: _CI, _AI, _KI, _WI.
String CollationFlagSuffixes(uint32_t id);

struct TNOXCollationName {
  String BaseName;
  bool CaseInsensitive = false;
  bool AccentInsensitive = false;
  bool KanaInsensitive = false;
  bool WidthInsensitive = false;
};

// Removes every occurrence (without case) of _CI, _AI, _KI and _WI from Name and sets their flags.
TNOXCollationName SplitCollationName(StringView name);

// -1, 0 or 1. Locale 0 (or only flags) is the engine's code-order comparison; other locales compare
// through ICU without trailing blanks, or over the first partialLength characters when it is > 0.
// Bit 20 or ignoreCase ignores case.
int32_t CompareWithCollation(uint32_t collationID, StringView a, StringView b, bool ignoreCase,
                             int32_t partialLength = 0);
// The same for 8-bit text in the locale's ANSI code page (the ANSI engine); locale 0 compares the
// codes as Windows-1252 characters.
int32_t CompareWithCollation(uint32_t collationID, std::string_view a, std::string_view b, bool ignoreCase,
                             int32_t partialLength = 0);

// Upper case of Text in the collation's locale, same length as Text; locale 0 uses UpperCaseTable.
String UpperCaseWithLocale(uint32_t collationID, StringView text);
// Lower case of Text in the collation's locale, same length as Text; locale 0 uses LowerCaseTable.
String LowerCaseWithLocale(uint32_t collationID, StringView text);

// SQL LIKE: manyWildcard (% or *) matches any run, oneWildcard (_ or 0 for none) one character, and
// escape (0 for none) makes the next pattern character literal. Literal runs compare under the
// collation.
bool MatchesLike(uint32_t collationID, StringView text, StringView pattern, Char manyWildcard, Char oneWildcard,
                 Char escape);
// * matches any run; escape (0 for none) makes the next pattern character literal. Characters compare
// code for code, or without case when caseSensitive is off.
bool MatchesWildcard(StringView text, StringView pattern, Char escape, bool caseSensitive);
// True when Pattern ends with an unescaped run of Wildcard and has no other Wildcard before it.
bool IsPrefixPattern(StringView pattern, Char wildcard, Char escape);
// For a pattern that ends with Wildcard: cuts the trailing run of unescaped wildcards and removes the
// escape characters, leaving the literal prefix; returns its length. Other patterns stay; returns 0.
int32_t ExtractPatternPrefix(String& pattern, Char wildcard, Char escape);

}  // namespace nox
