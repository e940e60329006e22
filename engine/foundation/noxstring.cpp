// The message formatter, the character classes, the case tables and the trailing-blank comparisons.
#include "noxstring.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <type_traits>

namespace nox {

// ---------------------------------------------------------------------------------------------
// Message formatting

String FormatMsg(StringView Template, std::span<const StringView> Args) {
  String out;
  out.reserve(Template.size() + 32);
  size_t k = 0;
  for (size_t p = 0; p < Template.size(); ++p) {
    const Char c = Template[p];
    // A lone % at the end, a % before another character, and a placeholder left over once Args is
    // used up fail this test, and the % is copied as text. A percent sign cannot be escaped: "%%s"
    // with "x" gives "%x", because the second % still starts a placeholder.
    if (c == u'%' && p + 1 < Template.size() && PlaceholderChars.CharInSet(Template[p + 1]) && k < Args.size()) {
      out.append(Args[k++]);
      // Steps over the s or S, so that the loop's own increment lands on the character after the
      // placeholder.
      ++p;
    } else {
      out += c;
    }
  }
  return out;
}

String FormatMsg(StringView Template, std::initializer_list<StringView> Args) {
  return FormatMsg(Template, std::span<const StringView>(Args.begin(), Args.size()));
}

// ---------------------------------------------------------------------------------------------
// Character classes

namespace {

// Both ends belong to the range, so a single code is written with From equal to To.
struct CharRange {
  Char From;
  Char To;
};

// Set plus every code of Ranges.
constexpr TNOXCharSet With(TNOXCharSet set, std::initializer_list<CharRange> ranges) {
  // The set came in by value, so the caller's set stays as it was and the grown copy is returned.
  for (const CharRange& r : ranges) set.AddCharRange(r.From, r.To);
  return set;
}

constexpr TNOXCharSet MakeSet(std::initializer_list<CharRange> ranges) { return With(TNOXCharSet(), ranges); }

// The letters: A-Z, a-z and the Windows-1252 letters above 127.
constexpr TNOXCharSet MakeLetters() {
  // The gaps at 215 and 247 are deliberate: in Windows-1252 these are the multiplication and
  // division signs, not letters.
  return MakeSet({{u'A', u'Z'}, {u'a', u'z'}, {131, 131}, {138, 138}, {140, 140}, {142, 142}, {154, 154},
                  {156, 156}, {158, 159}, {192, 214}, {216, 246}, {248, 255}});
}

constexpr TNOXCharSet MakeIdentifierChars() {
  return With(MakeLetters(), {{32, 32}, {u'_', u'_'}, {u'-', u'-'}, {u'(', u'('}, {u')', u')'}, {u'0', u'9'}});
}

constexpr TNOXCharSet MakeWordSeparators() {
  const TNOXCharSet letters = MakeLetters();
  TNOXCharSet set;
  // Stops at 255, so codes from 256 up are neither letters nor separators. CapitalizeWords
  // therefore treats them as part of a word.
  for (Char c = 0; c < 256; ++c)
    if (!letters.CharInSet(c) && !(c >= u'0' && c <= u'9')) set.AddChar(c);
  return set;
}

// 223 and 255 are left out because subtracting 32 would not give their upper case; 255 gets its
// partner 159 from kSpecialCasePairs instead.
constexpr TNOXCharSet MakeLowerCaseLetters() { return MakeSet({{u'a', u'z'}, {224, 246}, {248, 254}}); }
constexpr TNOXCharSet MakeUpperCaseLetters() { return MakeSet({{u'A', u'Z'}, {192, 214}, {216, 222}}); }

}  // namespace

// These sets must stay within codes 0-255. A higher code would make FHigh allocate, and memory
// allocated during constant evaluation cannot live on into run time, so constinit would refuse to
// compile.
constinit const TNOXCharSet WhitespaceChars = MakeSet({{0, 32}});
constinit const TNOXCharSet IdentifierStartChars = With(MakeLetters(), {{u'_', u'_'}});
constinit const TNOXCharSet IdentifierChars = MakeIdentifierChars();
constinit const TNOXCharSet QualifiedIdentifierChars = With(MakeIdentifierChars(), {{u'.', u'.'}});
constinit const TNOXCharSet WordLetters = MakeLetters();
constinit const TNOXCharSet WordSeparators = MakeWordSeparators();
constinit const TNOXCharSet DigitChars = MakeSet({{u'0', u'9'}});
constinit const TNOXCharSet AlphaNumericChars = MakeSet({{u'A', u'Z'}, {u'a', u'z'}, {u'0', u'9'}});
constinit const TNOXCharSet LowerCaseLetters = MakeLowerCaseLetters();
constinit const TNOXCharSet UpperCaseLetters = MakeUpperCaseLetters();
constinit const TNOXCharSet LineBreakChars = MakeSet({{10, 10}, {13, 13}});
constinit const TNOXCharSet SignChars = MakeSet({{u'+', u'+'}, {u'-', u'-'}});
constinit const TNOXCharSet ExponentChars = MakeSet({{u'E', u'E'}, {u'e', u'e'}});
constinit const TNOXCharSet PlaceholderChars = MakeSet({{u's', u's'}, {u'S', u'S'}});
constinit const TNOXCharSet CommaTextQuoteChars = MakeSet({{0, 32}, {u',', u','}});
constinit const TNOXCharSet TagChars = MakeSet({{u'<', u'<'}, {u'>', u'>'}, {u'/', u'/'}});
constinit const TNOXCharSet DateFormatLetters =
    MakeSet({{u'd', u'd'}, {u'D', u'D'}, {u'm', u'm'}, {u'M', u'M'}, {u'y', u'y'}, {u'Y', u'Y'}});
constinit const TNOXCharSet TimeFormatLetters =
    MakeSet({{u'h', u'h'}, {u'H', u'H'}, {u'm', u'm'}, {u'M', u'M'}, {u's', u's'}, {u'S', u'S'}, {u'z', u'z'},
             {u'Z', u'Z'}, {u'n', u'n'}, {u'N', u'N'}});
constinit const TNOXCharSet AmPmLetters =
    MakeSet({{u'a', u'a'}, {u'A', u'A'}, {u'm', u'm'}, {u'M', u'M'}, {u'p', u'p'}, {u'P', u'P'}});

String TNOXCharSet::AsString() const {
  String out;
  // The counter is 32 bits wide because a set that reaches code 65535 has the bound 256 + 1020 *
  // 64 = 65536, which a 16-bit counter could never reach.
  for (uint32_t c = 0; c < 256 + FHigh.size() * 64; ++c)
    if (CharInSet(static_cast<Char>(c))) out += static_cast<Char>(c);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Case tables

namespace {

// The Windows-1252 case pairs outside the letter ranges that differ by 32: (upper, lower).
constexpr std::array<std::array<Char, 2>, 4> kSpecialCasePairs = {{{138, 154}, {140, 156}, {142, 158}, {159, 255}}};

// Works for both table sizes: the value type of Table decides the cast, and only codes below 256
// are ever remapped.
template <typename Table>
constexpr Table MakeCaseTable(bool upper) {
  Table t{};
  // Starts from the identity, so a code that no later step touches maps to itself.
  for (size_t c = 0; c < t.size(); ++c) t[c] = static_cast<typename Table::value_type>(c);
  const TNOXCharSet from = upper ? MakeLowerCaseLetters() : MakeUpperCaseLetters();
  // The two letter sets hold just the codes whose partner lies 32 away, for example 97 (a) to 65
  // (A), or 228 to 196 in the upper-case table.
  for (Char c = 0; c < 256; ++c)
    if (from.CharInSet(c)) t[c] = static_cast<typename Table::value_type>(upper ? c - 32 : c + 32);
  // Needs the identity fill to have run already. The pair (159, 255) sets t[255] = 159 in an
  // upper-case table and t[159] = 255 in a lower-case one.
  for (const auto& [up, low] : kSpecialCasePairs) {
    if (upper) t[low] = static_cast<typename Table::value_type>(up);
    else t[up] = static_cast<typename Table::value_type>(low);
  }
  return t;
}

}  // namespace

// One entry for each 16-bit code, so indexing with a Char needs no range check.
constinit const TNOXChars UpperCaseTable = MakeCaseTable<TNOXChars>(true);
constinit const TNOXChars LowerCaseTable = MakeCaseTable<TNOXChars>(false);
constinit const TNOXAnsiChars AnsiUpperCaseTable = MakeCaseTable<TNOXAnsiChars>(true);
constinit const TNOXAnsiChars AnsiLowerCaseTable = MakeCaseTable<TNOXAnsiChars>(false);

// ---------------------------------------------------------------------------------------------
// Comparison

namespace {

// Shortens the view without touching the text. Only code 32 counts, so a trailing tab stays, and a
// text of nothing but blanks becomes empty.
template <typename View>
View DropTrailingBlanks(View s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

Char CodeOf(Char c) { return c; }
// Plain char may be signed, in which case the byte 228 would read as -28. Going through uint8_t
// keeps the code usable as an index into UpperCaseTable and makes high codes sort above ASCII.
Char CodeOf(char c) { return static_cast<uint8_t>(c); }  // 8-bit text: codes 0-255 (Windows-1252)

// The bytes of UTF-16 text as it lies in memory, for the views whose memory is UTF-16LE: a String
// view on a little-endian machine, and a view of UTF-16LE bytes.
inline const uint8_t* UTF16LEBytes(StringView s) { return reinterpret_cast<const uint8_t*>(s.data()); }
inline const uint8_t* UTF16LEBytes(TUTF16LEView s) { return s.Bytes; }
template <typename View>
constexpr bool HasUTF16LEBytes = std::is_same_v<View, TUTF16LEView> ||
                                 (std::is_same_v<View, StringView> && std::endian::native == std::endian::little);

// The index of the first of the first n characters where a and b differ (n when none); UTF-16 text
// in memory compares four characters at a time.
template <typename ViewA, typename ViewB>
size_t FirstDifference(ViewA a, ViewB b, size_t n) {
  size_t i = 0;
  if constexpr (HasUTF16LEBytes<ViewA> && HasUTF16LEBytes<ViewB>) {
    const uint8_t* pa = UTF16LEBytes(a);
    const uint8_t* pb = UTF16LEBytes(b);
    // Leaves i at the start of the first block that differs, or where fewer than four characters
    // remain; the character loop below then finds the exact place. For a difference at index 6,
    // block 0-3 matches, block 4-7 stops the loop at i = 4, and the character loop moves on to 6.
    for (; i + 4 <= n; i += 4) {
      uint64_t x, y;
      // Copied rather than read through a uint64_t pointer, since the bytes may lie at any
      // alignment. The two words are tested only for equality, so the byte order inside them does
      // not matter.
      std::memcpy(&x, pa + 2 * i, 8);
      std::memcpy(&y, pb + 2 * i, 8);
      if (x != y) break;
    }
  }
  while (i < n && CodeOf(a[i]) == CodeOf(b[i])) ++i;
  return i;
}

// The code-order comparison over UTF-16 (as stored or read in place) or 8-bit text, without copying.
template <typename ViewA, typename ViewB>
int32_t CompareCodeOrder(ViewA a, ViewB b, bool ignoreCase, int32_t partialLength) {
  const bool partial = partialLength > 0;
  // Trailing blanks are dropped only for whole texts. In a partial comparison they count as
  // characters, so "ab " and "ab" are equal without a limit but differ with partialLength 3.
  if (!partial) {
    a = DropTrailingBlanks(a);
    b = DropTrailingBlanks(b);
  }
  size_t len = std::min(a.size(), b.size());
  if (partial) len = std::min(len, static_cast<size_t>(partialLength));
  if (ignoreCase) {
    for (size_t i = 0; i < len; ++i) {
      // Order follows the upper-case codes, which affects the characters between Z and a: "_" (95)
      // sorts after "b" here, because b is compared as B (66), but before "b" (98) when case
      // counts.
      const Char ca = UpperCaseTable[CodeOf(a[i])];
      const Char cb = UpperCaseTable[CodeOf(b[i])];
      if (ca != cb) return ca > cb ? 1 : -1;
    }
  } else {
    const size_t i = FirstDifference(a, b, len);
    if (i < len) return CodeOf(a[i]) > CodeOf(b[i]) ? 1 : -1;
  }
  // Reached when the first len characters match. With partialLength 3, "abcX" and "abcY" give len
  // 3 and are equal, while "ab" and "abc" give len 2 and fall through to the size test, which
  // returns -1.
  if (partial && len >= static_cast<size_t>(partialLength)) return 0;
  if (a.size() == b.size()) return 0;
  return a.size() > b.size() ? 1 : -1;
}

}  // namespace

int32_t CompareTextCodeOrder(StringView a, StringView b, bool ignoreCase, int32_t partialLength) {
  return CompareCodeOrder(a, b, ignoreCase, partialLength);
}

int32_t CompareTextCodeOrder(std::string_view a, std::string_view b, bool ignoreCase, int32_t partialLength) {
  return CompareCodeOrder(a, b, ignoreCase, partialLength);
}

int32_t CompareTextCodeOrder(TUTF16LEView a, TUTF16LEView b, bool ignoreCase, int32_t partialLength) {
  return CompareCodeOrder(a, b, ignoreCase, partialLength);
}

int32_t CompareTextCodeOrder(TUTF16LEView a, StringView b, bool ignoreCase, int32_t partialLength) {
  return CompareCodeOrder(a, b, ignoreCase, partialLength);
}

int32_t CompareTextCodeOrder(StringView a, TUTF16LEView b, bool ignoreCase, int32_t partialLength) {
  return CompareCodeOrder(a, b, ignoreCase, partialLength);
}

bool SameTextIgnoreCase(StringView a, StringView b) { return CompareTextCodeOrder(a, b, true) == 0; }

// Has to drop blanks the same way as CompareCodeOrder does, so that it is true exactly when
// CompareTextCaseSensitive returns 0.
bool SameTextCaseSensitive(StringView a, StringView b) { return DropTrailingBlanks(a) == DropTrailingBlanks(b); }

int32_t CompareTextIgnoreCase(StringView a, StringView b) { return CompareTextCodeOrder(a, b, true); }

int32_t CompareTextCaseSensitive(StringView a, StringView b) { return CompareTextCodeOrder(a, b, false); }

// ---------------------------------------------------------------------------------------------
// Case

String UpperCaseText(StringView text) {
  String out(text);
  // Maps one code to one code, so the length and each position stay the same. ReplaceText depends
  // on this when it searches in upper-cased copies.
  for (Char& c : out) c = UpperCaseTable[c];
  return out;
}

String CapitalizeWords(StringView text) {
  String out(text);
  bool inWord = false;
  for (Char& c : out) {
    const bool separator = WordSeparators.CharInSet(c);
    // Only the first character of a word changes and the rest keeps its case: "hello WORLD"
    // becomes "Hello WORLD". An apostrophe is a separator, so "o'hara" becomes "O'Hara"; a digit
    // is not, so "3rd" stays as it is.
    if (!separator && !inWord) c = UpperCaseTable[c];
    inWord = !separator;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Quoting and escaping

String QuoteText(StringView text, Char quote) {
  String out;
  out.reserve(text.size() + 2);
  out += quote;
  for (Char c : text) {
    if (c == quote) out += quote;
    out += c;
  }
  out += quote;
  return out;
}

String QuoteSQLString(StringView text) {
  String out;
  out.reserve(text.size() + 2);
  out += u'\'';
  for (Char c : text) {
    if (c == u'\'') {
      out += u"''";
    } else if (c < 32 && c != 10 && c != 13) {
      // Closes the literal, adds the code and opens a new literal, so the quotes stay balanced
      // wherever the control code stands. A text of a single tab gives ''+#9+''.
      out += u"'+#";
      out += IntegerToStr(c);
      out += u"+'";
    } else {
      out += c;
    }
  }
  out += u'\'';
  return out;
}

String DoubleChars(Char ch, StringView text) {
  String out;
  out.reserve(text.size());
  for (Char c : text) {
    if (c == ch) out += ch;
    out += c;
  }
  return out;
}

String UndoubleChars(Char ch, StringView text) {
  String out(text);
  // i is one past the pair being looked at and never exceeds the current size. With four in a row,
  // the pass at i = 4 removes one, the two decrements lead to i = 2, and the other pair is reduced
  // there, leaving two.
  for (size_t i = out.size(); i >= 2; --i) {
    if (out[i - 1] == ch && out[i - 2] == ch) {
      out.erase(i - 1, 1);
      --i;  // the kept Ch is not paired again
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Identifiers

namespace {

bool IsIdentifierWith(StringView text, const TNOXCharSet& further) {
  // The test for empty text must come first, because text[0] is read right after it.
  if (text.empty() || !IdentifierStartChars.CharInSet(text[0])) return false;
  for (size_t i = 1; i < text.size(); ++i)
    if (!further.CharInSet(text[i])) return false;
  return true;
}

}  // namespace

bool IsValidIdentifier(StringView text) { return IsIdentifierWith(text, IdentifierChars); }

bool IsValidQualifiedIdentifier(StringView text) { return IsIdentifierWith(text, QualifiedIdentifierChars); }

String MakeValidIdentifier(StringView text) {
  String out(text);
  // Needed apart from the loop below, because a digit, blank, hyphen or parenthesis is allowed
  // later in an identifier but not at its start: "1a.b" becomes "_a_b". Empty text stays empty,
  // which IsValidIdentifier rejects.
  if (!out.empty() && !IdentifierStartChars.CharInSet(out[0])) out[0] = u'_';
  for (Char& c : out)
    if (!IdentifierChars.CharInSet(c)) c = u'_';
  return out;
}

// ---------------------------------------------------------------------------------------------
// Number texts

String LargeIntToStr(int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars always has room and
  // its error code needs no check.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  // to_chars writes no terminating zero, so the end of the text comes from res.ptr.
  return String(buf, res.ptr);
}

String IntegerToStr(int32_t value) { return LargeIntToStr(value); }

namespace {

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

String ToHex(uint32_t value, int digits) {
  String out(static_cast<size_t>(digits), u'0');
  // Fills from the last digit backwards, four bits at a time: for 175, 15 gives F at index 1, then
  // 10 gives A at index 0. Bits beyond the requested digits are dropped.
  for (int i = digits - 1; i >= 0; --i, value >>= 4) out[static_cast<size_t>(i)] = kHexDigits[value & 15];
  return out;
}

}  // namespace

String ByteToHexStr(uint8_t value) { return ToHex(value, 2); }

// The unsigned cast makes the shifts in ToHex bring in zeros and yields the two's complement
// digits: -1 gives FFFFFFFF.
String IntegerToHexStr(int32_t value) { return ToHex(static_cast<uint32_t>(value), 8); }

// ---------------------------------------------------------------------------------------------
// Searching and measuring

namespace {

int32_t ToPosition(size_t index) {
  return index == StringView::npos ? 0 : static_cast<int32_t>(index + 1);
}

}  // namespace

// Without the test for an empty sub, find would report a match at index 0 and the result would be
// 1 instead of 0.
int32_t TextPos(StringView sub, StringView text) { return sub.empty() ? 0 : ToPosition(text.find(sub)); }

int32_t LastPos(StringView sub, StringView text) { return sub.empty() ? 0 : ToPosition(text.rfind(sub)); }

int32_t CountOccurrences(StringView sub, StringView text) {
  if (sub.empty()) return 0;
  int32_t count = 0;
  // Continues after the whole match, so matches do not overlap: "aa" is counted once in "aaa" and
  // twice in "aaaa". The empty sub was turned away above because it would never move p forward.
  for (size_t p = text.find(sub); p != StringView::npos; p = text.find(sub, p + sub.size())) ++count;
  return count;
}

int32_t StringLength(StringView text) { return static_cast<int32_t>(text.size()); }

int32_t AnsiStringLength(std::string_view text) { return static_cast<int32_t>(text.size()); }

int32_t UnicodeStringLength(StringView text) { return StringLength(text); }

int32_t StringByteLength(StringView text) { return StringLength(text) * 2; }

String RightChars(StringView text, int32_t n) {
  if (n <= 0) return String();
  // Clipped to the text first, so the subtraction in the next line cannot wrap below zero.
  const size_t count = std::min(text.size(), static_cast<size_t>(n));
  return String(text.substr(text.size() - count));
}

// ---------------------------------------------------------------------------------------------
// Building and editing

void AppendWithSeparator(String& builder, StringView text, StringView separator) {
  // Tests the builder, not the number of calls: as long as only empty texts have been appended,
  // the next one still gets no separator.
  if (!builder.empty()) builder += separator;
  builder += text;
}

String ReplaceText(StringView text, StringView oldText, StringView newText, bool ignoreCase) {
  // An empty needle would match at from again and again without moving it, and the loop below
  // would not end.
  if (oldText.empty()) return String(text);
  // Without case, search in upper-cased copies; positions are the same in the original.
  const String upperText = ignoreCase ? UpperCaseText(text) : String();
  const String upperOld = ignoreCase ? UpperCaseText(oldText) : String();
  const StringView haystack = ignoreCase ? StringView(upperText) : text;
  const StringView needle = ignoreCase ? StringView(upperOld) : oldText;
  String out;
  out.reserve(text.size());
  size_t from = 0;
  // Finds matches in the haystack but copies from text, so the parts between matches keep their
  // case even when ignoreCase is set. The replacement goes to out and is not searched again.
  for (size_t p = haystack.find(needle); p != StringView::npos; p = haystack.find(needle, from)) {
    out.append(text.substr(from, p - from));
    out.append(newText);
    from = p + needle.size();
  }
  out.append(text.substr(from));
  return out;
}

String ReplaceSubStringAt(StringView text, StringView oldText, int32_t position, StringView newText) {
  // A position below 1 counts as 1, and one past the end makes newText an append. Only the length
  // of oldText is used, its characters are not compared: "abcdef" with "xy" at position 3 and "Z"
  // gives "abZef".
  const size_t start = std::min(text.size(), static_cast<size_t>(std::max(position, 1) - 1));
  const size_t count = std::min(oldText.size(), text.size() - start);
  String out(text);
  out.replace(start, count, newText);
  return out;
}

String SplitOffFirst(String& text, StringView separator) {
  // An empty separator counts as not found, so the whole text is handed over.
  const size_t p = separator.empty() ? String::npos : text.find(separator);
  String first;
  if (p == String::npos) {
    first.swap(text);
  } else {
    // The first part must be copied before the erase. "a;b;c" returns "a" and leaves "b;c"; "a;"
    // and "a" both return "a" and leave an empty text, so a caller cannot tell them apart.
    first = text.substr(0, p);
    text.erase(0, p + separator.size());
  }
  return first;
}

String RepeatText(StringView text, int32_t n) {
  String out;
  if (n <= 0 || text.empty()) return out;  // an empty text needs no n rounds of appending nothing
  out.reserve(text.size() * static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) out += text;
  return out;
}

String PadLeftOrTruncate(StringView text, int32_t length, Char fill) {
  const size_t want = static_cast<size_t>(std::max(length, 0));
  // Truncation keeps the left end: "12345" at length 3 gives "123", while "7" filled with 0 gives
  // "007". A negative length has become 0 and gives an empty text.
  if (text.size() >= want) return String(text.substr(0, want));
  return String(want - text.size(), fill) + String(text);
}

String PadWithZeros(StringView text, int32_t digits) {
  const size_t want = static_cast<size_t>(std::max(digits, 0));
  if (text.size() >= want) return String(text);
  return String(want - text.size(), u'0') + String(text);
}

String PadDecimals(StringView text, int32_t count, Char separator) {
  String out(text);
  const size_t want = static_cast<size_t>(std::max(count, 0));
  size_t p = out.rfind(separator);
  if (p == String::npos) {
    out += separator;
    // Points at the separator just appended, so have comes out as 0. "12" with count 2 becomes
    // "12.00", and "1.5" with count 3 has one decimal and becomes "1.500".
    p = out.size() - 1;
  }
  const size_t have = out.size() - p - 1;
  if (have < want) out.append(want - have, u'0');
  return out;
}

String StripLeadingZeros(StringView text) {
  // The loop stops before the last character, so "000" gives "0" rather than an empty text, and
  // "007" gives "7".
  size_t n = 0;
  while (n + 1 < text.size() && text[n] == u'0') ++n;
  return String(text.substr(n));
}

String TrimLeftChar(StringView text, Char ch) {
  // npos covers both an empty text and one made up of ch alone.
  const size_t p = text.find_first_not_of(ch);
  return p == StringView::npos ? String() : String(text.substr(p));
}

String TrimRightChar(StringView text, Char ch) {
  const size_t p = text.find_last_not_of(ch);
  return p == StringView::npos ? String() : String(text.substr(0, p + 1));
}

String TrimChar(StringView text, Char ch) { return TrimLeftChar(TrimRightChar(text, ch), ch); }

namespace {

StringView TrimLeftView(StringView text, StringView sub) {
  // Any text starts with an empty sub and removing it shortens nothing, so the loop would never
  // end. TrimRightView has the same guard for the same reason.
  if (sub.empty()) return text;
  while (text.starts_with(sub)) text.remove_prefix(sub.size());
  return text;
}

StringView TrimRightView(StringView text, StringView sub) {
  if (sub.empty()) return text;
  while (text.ends_with(sub)) text.remove_suffix(sub.size());
  return text;
}

}  // namespace

String TrimLeftString(StringView text, StringView sub) { return String(TrimLeftView(text, sub)); }

String TrimRightString(StringView text, StringView sub) { return String(TrimRightView(text, sub)); }

// The start is trimmed first, which matters when both ends share characters: "ababa" with "aba"
// leaves "ba", not "ab".
String TrimString(StringView text, StringView sub) { return String(TrimRightView(TrimLeftView(text, sub), sub)); }

String TrimBlanksAndLineBreaks(StringView text) {
  // Blanks inside the outer line breaks survive, since the blanks are not trimmed again
  // afterwards: blank, CR LF, blank, a, CR LF gives blank, a.
  const StringView blanks = TrimRightView(TrimLeftView(text, u" "), u" ");
  return TrimString(blanks, u"\r\n");
}

String WrapText(StringView text, StringView lineBreak, const TNOXCharSet& breakChars, bool force,
                int32_t maxLength) {
  String out(text);
  if (maxLength <= 0) return out;
  const size_t maxLen = static_cast<size_t>(maxLength);
  size_t lineStart = 0;
  size_t lastBreak = String::npos;
  for (size_t i = 0; i < out.size(); ++i) {
    const Char c = out[i];
    // A line break already in the text starts a new line, so the count restarts and a break
    // character from the previous line can no longer be chosen.
    if (LineBreakChars.CharInSet(c)) {
      lineStart = i + 1;
      lastBreak = String::npos;
      continue;
    }
    if (breakChars.CharInSet(c)) lastBreak = i;
    // The count includes character i, so the code below runs once the line holds maxLen
    // characters. With maxLength 5, "ab cd ef" gets there at the d and has the blank at index 2
    // replaced.
    if (i - lineStart + 1 < maxLen) continue;
    if (lastBreak != String::npos) {
      out.replace(lastBreak, 1, lineBreak);
      // The replacement changes the length by lineBreak.size() - 1, so i moves along and stays on
      // the same character. For an empty lineBreak the unsigned arithmetic steps back by one, as
      // needed.
      i += lineBreak.size() - 1;
      lineStart = lastBreak + lineBreak.size();
      // No break character lies between the replaced one and i, because lastBreak was the latest,
      // so the new line starts without a candidate.
      lastBreak = String::npos;
    } else if (force) {
      out.insert(i + 1, lineBreak);
      // Moves i to the last inserted character, so the break itself is neither scanned nor counted
      // in the new line.
      i += lineBreak.size();
      lineStart = i + 1;
    }
  }
  return out;
}

String JoinLines(std::span<const String> lines) {
  String out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += u"\r\n";
    out += lines[i];
  }
  return out;
}

std::vector<String> SplitLines(StringView text) {
  std::vector<String> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\r' && text[i] != u'\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    // Takes CR LF as one break; otherwise the LF would add an empty line. Two breaks in a row
    // still give the empty line between them.
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  // Only text after the last break is left to add, so an empty text gives no lines and a single
  // line break gives one empty line. JoinLines therefore does not restore a final break.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

}  // namespace nox
