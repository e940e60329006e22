// The engine's message formatter and string utilities: "%s" templates, the Windows-1252 character
// classes and case tables, trailing-blank comparisons, quoting, padding and trimming.
//
// The character classes and case tables cover codes 0-255 of the UTF-16 text, read as
// Windows-1252 codes; a code above 255 is in no class and maps to itself in both case tables.
// They are constant data, built at compile time, and safe to read from any thread at any time
// (including other units' static initialisation).
#pragma once

#include <array>
#include <initializer_list>
#include <span>
#include <vector>

#include "noxdefs.h"

namespace nox {

// ---------------------------------------------------------------------------------------------
// Message formatting

// Fills each "%s" or "%S" of Template with the next argument, left to right; inserted text is not
// rescanned, every other "%" stays as written, placeholders beyond the arguments stay unfilled.
String FormatMsg(StringView Template, std::span<const StringView> Args);
String FormatMsg(StringView Template, std::initializer_list<StringView> Args);

// ---------------------------------------------------------------------------------------------
// Character sets

// A set of character codes: a fixed 256-bit part for codes 0-255, grown on demand for higher codes.
class TNOXCharSet {
public:
  constexpr TNOXCharSet() = default;

  // Adds Ch; codes from 256 up grow the set.
  constexpr void AddChar(Char ch) {
    if (ch < 256) {
      FLow[ch >> 6] |= Bit(ch);
      return;
    }
    const size_t word = (ch - 256u) >> 6;
    if (word >= FHigh.size()) FHigh.resize(word + 1, 0);
    FHigh[word] |= Bit(ch);
  }
  // Adds every code from From to To inclusive; nothing when To < From.
  constexpr void AddCharRange(Char from, Char to) {
    for (uint32_t c = from; c <= to; ++c) AddChar(static_cast<Char>(c));
  }
  // Removes Ch; nothing when it is not in the set.
  constexpr void RemoveChar(Char ch) {
    if (ch < 256) {
      FLow[ch >> 6] &= ~Bit(ch);
    } else if (const size_t word = (ch - 256u) >> 6; word < FHigh.size()) {
      FHigh[word] &= ~Bit(ch);
    }
  }
  // True when Ch is in the set; codes beyond the set's size never are.
  constexpr bool CharInSet(Char ch) const {
    if (ch < 256) return (FLow[ch >> 6] & Bit(ch)) != 0;
    const size_t word = (ch - 256u) >> 6;
    return word < FHigh.size() && (FHigh[word] & Bit(ch)) != 0;
  }
  // The 8-bit form.
  constexpr bool CharInSet(uint8_t ch) const { return (FLow[ch >> 6] & Bit(ch)) != 0; }
  // The characters of the set in ascending code order.
  String AsString() const;

private:
  static constexpr uint64_t Bit(uint32_t code) { return uint64_t{1} << (code & 63); }

  std::array<uint64_t, 4> FLow{};
  std::vector<uint64_t> FHigh;  // codes 256 and up, 64 per word
};

// The engine's character classes over Windows-1252 codes 0-255.
extern const TNOXCharSet WhitespaceChars;           // 0-32
extern const TNOXCharSet IdentifierStartChars;      // _ and letters
extern const TNOXCharSet IdentifierChars;           // letters, digits, blank, _ - ( )
extern const TNOXCharSet QualifiedIdentifierChars;  // IdentifierChars and .
extern const TNOXCharSet WordLetters;               // letters
extern const TNOXCharSet WordSeparators;            // 0-255 without letters and digits
extern const TNOXCharSet DigitChars;                // 0-9
extern const TNOXCharSet AlphaNumericChars;         // A-Z a-z 0-9
extern const TNOXCharSet LowerCaseLetters;          // a-z 224-246 248-254
extern const TNOXCharSet UpperCaseLetters;          // A-Z 192-214 216-222
extern const TNOXCharSet LineBreakChars;            // LF CR
extern const TNOXCharSet SignChars;                 // + -
extern const TNOXCharSet ExponentChars;             // E e
extern const TNOXCharSet PlaceholderChars;          // s S
extern const TNOXCharSet CommaTextQuoteChars;       // 0-32 and ,
extern const TNOXCharSet TagChars;                  // < > /
extern const TNOXCharSet DateFormatLetters;         // d D m M y Y
extern const TNOXCharSet TimeFormatLetters;         // h H m M s S z Z n N
extern const TNOXCharSet AmPmLetters;               // a A m M p P

// ---------------------------------------------------------------------------------------------
// Case tables

using TNOXAnsiChars = std::array<uint8_t, 256>;
using TNOXUnicodeChars = std::array<Char, 65536>;
using TNOXChars = TNOXUnicodeChars;  // the table in the engine's own character size

// Upper case of every code: LowerCaseLetters minus 32, 154->138, 156->140, 158->142, 255->159.
extern const TNOXChars UpperCaseTable;
// Lower case of every code: UpperCaseLetters plus 32, 138->154, 140->156, 142->158, 159->255.
extern const TNOXChars LowerCaseTable;
// The same two tables for 8-bit code-page text.
extern const TNOXAnsiChars AnsiUpperCaseTable;
extern const TNOXAnsiChars AnsiLowerCaseTable;

// ---------------------------------------------------------------------------------------------
// Comparison (trailing blanks, code 32 only, are ignored on both sides)

// The code-order comparison: -1, 0 or 1. PartialLength <= 0 drops trailing blanks and compares
// whole texts; PartialLength N > 0 keeps the texts whole and compares at most N characters (equal
// when the first N match). IgnoreCase compares through UpperCaseTable.
int32_t CompareTextCodeOrder(StringView a, StringView b, bool ignoreCase, int32_t partialLength = 0);
// True when A and B are equal without case (UpperCaseTable).
bool SameTextIgnoreCase(StringView a, StringView b);
// True when A and B are equal code for code.
bool SameTextCaseSensitive(StringView a, StringView b);
// -1, 0 or 1 without case.
int32_t CompareTextIgnoreCase(StringView a, StringView b);
// -1, 0 or 1 code for code.
int32_t CompareTextCaseSensitive(StringView a, StringView b);

// ---------------------------------------------------------------------------------------------
// Number texts

// Plain decimal text of a 32-bit integer.
String IntegerToStr(int32_t value);
// Plain decimal text of a 64-bit integer.
String LargeIntToStr(int64_t value);

}  // namespace nox
