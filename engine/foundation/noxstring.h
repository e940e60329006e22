// The engine's message formatter and string utilities: "%s" templates, the Windows-1252 character
// classes and case tables, trailing-blank comparisons, quoting, padding and trimming.
//
// The character classes and case tables cover codes 0-255 of the UTF-16 text, read as
// Windows-1252 codes; a code above 255 is in no class and maps to itself in both case tables.
// They are constant data, built at compile time, and safe to read from any thread at any time
// (including other units' static initialisation).
#pragma once

#include <algorithm>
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
// The same over 8-bit text, whose bytes are read as codes 0-255.
int32_t CompareTextCodeOrder(std::string_view a, std::string_view b, bool ignoreCase, int32_t partialLength = 0);

// UTF-16LE characters read where they lie, at any alignment (row buffers are not aligned for 16-bit
// access), so that they compare without being copied.
struct TUTF16LEView {
  const uint8_t* Bytes = nullptr;
  size_t Count = 0;  // characters
  size_t size() const { return Count; }
  Char operator[](size_t i) const { return Char(Bytes[2 * i] | (Bytes[2 * i + 1] << 8)); }
  TUTF16LEView substr(size_t pos, size_t n) const { return {Bytes + 2 * pos, std::min(n, Count - pos)}; }
};
// The code-order comparison with either side, or both, read in place.
int32_t CompareTextCodeOrder(TUTF16LEView a, TUTF16LEView b, bool ignoreCase, int32_t partialLength = 0);
int32_t CompareTextCodeOrder(TUTF16LEView a, StringView b, bool ignoreCase, int32_t partialLength = 0);
int32_t CompareTextCodeOrder(StringView a, TUTF16LEView b, bool ignoreCase, int32_t partialLength = 0);
// True when A and B are equal without case (UpperCaseTable).
bool SameTextIgnoreCase(StringView a, StringView b);
// True when A and B are equal code for code.
bool SameTextCaseSensitive(StringView a, StringView b);
// -1, 0 or 1 without case.
int32_t CompareTextIgnoreCase(StringView a, StringView b);
// -1, 0 or 1 code for code.
int32_t CompareTextCaseSensitive(StringView a, StringView b);

// ---------------------------------------------------------------------------------------------
// Character tests

inline bool IsIdentifierStartChar(Char ch) { return IdentifierStartChars.CharInSet(ch); }
inline bool IsDigitChar(Char ch) { return DigitChars.CharInSet(ch); }
inline bool IsIdentifierStartOrDigitChar(Char ch) { return IsIdentifierStartChar(ch) || IsDigitChar(ch); }
inline bool IsWhitespaceChar(Char ch) { return WhitespaceChars.CharInSet(ch); }
inline bool IsLineBreakChar(Char ch) { return LineBreakChars.CharInSet(ch); }
inline bool IsSignChar(Char ch) { return SignChars.CharInSet(ch); }
inline bool IsExponentChar(Char ch) { return ExponentChars.CharInSet(ch); }

// ---------------------------------------------------------------------------------------------
// Case

// Every character through UpperCaseTable (no locale).
String UpperCaseText(StringView text);
// Maps the first character of each run of characters outside WordSeparators through UpperCaseTable.
String CapitalizeWords(StringView text);

// ---------------------------------------------------------------------------------------------
// Quoting and escaping

// Doubles every Quote in Text and wraps the result in Quote: O'Hara -> 'O''Hara'.
String QuoteText(StringView text, Char quote);
// An SQL string expression: single-quoted, quotes doubled, and each control code 0-9, 11, 12 and
// 14-31 written as '+#<code>+' (CR and LF stay as they are): a<TAB>b -> 'a'+#9+'b'.
String QuoteSQLString(StringView text);
// Doubles every Ch in Text.
String DoubleChars(Char ch, StringView text);
// Turns each adjacent pair of Ch into one Ch, scanning from the end (three in a row become two).
String UndoubleChars(Char ch, StringView text);

// ---------------------------------------------------------------------------------------------
// Identifiers

// True when Text starts with an IdentifierStartChars code and goes on in IdentifierChars; False for "".
bool IsValidIdentifier(StringView text);
// The same, with QualifiedIdentifierChars (the dot) after the first character.
bool IsValidQualifiedIdentifier(StringView text);
// Replaces a first character outside IdentifierStartChars, and every character outside
// IdentifierChars, by _.
String MakeValidIdentifier(StringView text);

// ---------------------------------------------------------------------------------------------
// Number texts

// Plain decimal text of a 32-bit integer.
String IntegerToStr(int32_t value);
// Plain decimal text of a 64-bit integer.
String LargeIntToStr(int64_t value);
// Two upper-case hexadecimal digits.
String ByteToHexStr(uint8_t value);
// Eight upper-case hexadecimal digits (two's complement for negatives).
String IntegerToHexStr(int32_t value);

// ---------------------------------------------------------------------------------------------
// Searching and measuring (positions are 1-based, 0 means not found)

// The first position of Sub in Text; 0 when absent or Sub is empty.
int32_t TextPos(StringView sub, StringView text);
// The last position of Sub in Text; 0 when absent or Sub is empty.
int32_t LastPos(StringView sub, StringView text);
// The number of non-overlapping occurrences of Sub in Text; 0 for an empty Sub.
int32_t CountOccurrences(StringView sub, StringView text);
// Length in characters (UTF-16 code units for engine text, bytes for 8-bit text).
int32_t StringLength(StringView text);
int32_t AnsiStringLength(std::string_view text);
int32_t UnicodeStringLength(StringView text);
// Length in bytes: characters times 2.
int32_t StringByteLength(StringView text);
// The last N characters (the whole text when it is shorter, empty for N <= 0).
String RightChars(StringView text, int32_t n);

// ---------------------------------------------------------------------------------------------
// Building and editing

// Appends Text to Builder, with Separator first when Builder is not empty.
void AppendWithSeparator(String& builder, StringView text, StringView separator);
// Replaces every occurrence of Old by New, without case when IgnoreCase; an empty Old changes nothing.
String ReplaceText(StringView text, StringView oldText, StringView newText, bool ignoreCase);
// Removes Length(Old) characters at the 1-based Position and inserts New there (clipped to Text).
String ReplaceSubStringAt(StringView text, StringView oldText, int32_t position, StringView newText);
// Returns the part of Text before the first Separator and leaves the part after it in Text; without
// a Separator returns all of Text and leaves it empty.
String SplitOffFirst(String& text, StringView separator);
// Text N times (empty for N <= 0).
String RepeatText(StringView text, int32_t n);
// Pads Text on the left with Fill to Length, or cuts it to its first Length characters.
String PadLeftOrTruncate(StringView text, int32_t length, Char fill);
// Pads Text on the left with 0 to Digits characters; a longer text stays whole.
String PadWithZeros(StringView text, int32_t digits);
// Makes the part after the last Separator Count characters long by appending 0 (never cuts);
// without a Separator appends it and Count zeros.
String PadDecimals(StringView text, int32_t count, Char separator);
// Removes leading 0 characters but keeps the last character.
String StripLeadingZeros(StringView text);
// Remove runs of Ch at the start, the end, or both.
String TrimLeftChar(StringView text, Char ch);
String TrimRightChar(StringView text, Char ch);
String TrimChar(StringView text, Char ch);
// Remove whole repetitions of Sub at the start, the end, or both; an empty Sub changes nothing.
String TrimLeftString(StringView text, StringView sub);
String TrimRightString(StringView text, StringView sub);
String TrimString(StringView text, StringView sub);
// Removes runs of blanks at both ends, then runs of CR LF pairs at both ends (each step once).
String TrimBlanksAndLineBreaks(StringView text);
// Breaks lines longer than MaxLength: replaces the line's last BreakChars character by LineBreak,
// or, when the line has none, inserts LineBreak after the current character if Force is set.
String WrapText(StringView text, StringView lineBreak, const TNOXCharSet& breakChars, bool force,
                int32_t maxLength);
// Joins Lines with CR LF between them.
String JoinLines(std::span<const String> lines);
// The lines of Text, split at CR LF, LF or CR; a line break at the very end adds no empty line.
std::vector<String> SplitLines(StringView text);

}  // namespace nox
