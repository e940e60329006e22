// The message formatter, the character classes, the case tables and the trailing-blank comparisons.
#include "noxstring.h"

#include <algorithm>
#include <charconv>

namespace nox {

// ---------------------------------------------------------------------------------------------
// Message formatting

String FormatMsg(StringView Template, std::span<const StringView> Args) {
  String out;
  out.reserve(Template.size() + 32);
  size_t k = 0;
  for (size_t p = 0; p < Template.size(); ++p) {
    const Char c = Template[p];
    if (c == u'%' && p + 1 < Template.size() && PlaceholderChars.CharInSet(Template[p + 1]) && k < Args.size()) {
      out.append(Args[k++]);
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

struct CharRange {
  Char From;
  Char To;
};

// Set plus every code of Ranges.
constexpr TNOXCharSet With(TNOXCharSet set, std::initializer_list<CharRange> ranges) {
  for (const CharRange& r : ranges) set.AddCharRange(r.From, r.To);
  return set;
}

constexpr TNOXCharSet MakeSet(std::initializer_list<CharRange> ranges) { return With(TNOXCharSet(), ranges); }

// The letters: A-Z, a-z and the Windows-1252 letters above 127.
constexpr TNOXCharSet MakeLetters() {
  return MakeSet({{u'A', u'Z'}, {u'a', u'z'}, {131, 131}, {138, 138}, {140, 140}, {142, 142}, {154, 154},
                  {156, 156}, {158, 159}, {192, 214}, {216, 246}, {248, 255}});
}

constexpr TNOXCharSet MakeIdentifierChars() {
  return With(MakeLetters(), {{32, 32}, {u'_', u'_'}, {u'-', u'-'}, {u'(', u'('}, {u')', u')'}, {u'0', u'9'}});
}

constexpr TNOXCharSet MakeWordSeparators() {
  const TNOXCharSet letters = MakeLetters();
  TNOXCharSet set;
  for (Char c = 0; c < 256; ++c)
    if (!letters.CharInSet(c) && !(c >= u'0' && c <= u'9')) set.AddChar(c);
  return set;
}

constexpr TNOXCharSet MakeLowerCaseLetters() { return MakeSet({{u'a', u'z'}, {224, 246}, {248, 254}}); }
constexpr TNOXCharSet MakeUpperCaseLetters() { return MakeSet({{u'A', u'Z'}, {192, 214}, {216, 222}}); }

}  // namespace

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
  for (uint32_t c = 0; c < 256 + FHigh.size() * 64; ++c)
    if (CharInSet(static_cast<Char>(c))) out += static_cast<Char>(c);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Case tables

namespace {

// The Windows-1252 case pairs outside the letter ranges that differ by 32: (upper, lower).
constexpr std::array<std::array<Char, 2>, 4> kSpecialCasePairs = {{{138, 154}, {140, 156}, {142, 158}, {159, 255}}};

template <typename Table>
constexpr Table MakeCaseTable(bool upper) {
  Table t{};
  for (size_t c = 0; c < t.size(); ++c) t[c] = static_cast<typename Table::value_type>(c);
  const TNOXCharSet from = upper ? MakeLowerCaseLetters() : MakeUpperCaseLetters();
  for (Char c = 0; c < 256; ++c)
    if (from.CharInSet(c)) t[c] = static_cast<typename Table::value_type>(upper ? c - 32 : c + 32);
  for (const auto& [up, low] : kSpecialCasePairs) {
    if (upper) t[low] = static_cast<typename Table::value_type>(up);
    else t[up] = static_cast<typename Table::value_type>(low);
  }
  return t;
}

}  // namespace

constinit const TNOXChars UpperCaseTable = MakeCaseTable<TNOXChars>(true);
constinit const TNOXChars LowerCaseTable = MakeCaseTable<TNOXChars>(false);
constinit const TNOXAnsiChars AnsiUpperCaseTable = MakeCaseTable<TNOXAnsiChars>(true);
constinit const TNOXAnsiChars AnsiLowerCaseTable = MakeCaseTable<TNOXAnsiChars>(false);

// ---------------------------------------------------------------------------------------------
// Comparison

namespace {

StringView DropTrailingBlanks(StringView s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == u' ') --n;
  return s.substr(0, n);
}

}  // namespace

int32_t CompareTextCodeOrder(StringView a, StringView b, bool ignoreCase, int32_t partialLength) {
  const bool partial = partialLength > 0;
  if (!partial) {
    a = DropTrailingBlanks(a);
    b = DropTrailingBlanks(b);
  }
  size_t len = std::min(a.size(), b.size());
  if (partial) len = std::min(len, static_cast<size_t>(partialLength));
  for (size_t i = 0; i < len; ++i) {
    Char ca = a[i];
    Char cb = b[i];
    if (ignoreCase) {
      ca = UpperCaseTable[ca];
      cb = UpperCaseTable[cb];
    }
    if (ca != cb) return ca > cb ? 1 : -1;
  }
  if (partial && len >= static_cast<size_t>(partialLength)) return 0;
  if (a.size() == b.size()) return 0;
  return a.size() > b.size() ? 1 : -1;
}

bool SameTextIgnoreCase(StringView a, StringView b) { return CompareTextCodeOrder(a, b, true) == 0; }

bool SameTextCaseSensitive(StringView a, StringView b) { return DropTrailingBlanks(a) == DropTrailingBlanks(b); }

int32_t CompareTextIgnoreCase(StringView a, StringView b) { return CompareTextCodeOrder(a, b, true); }

int32_t CompareTextCaseSensitive(StringView a, StringView b) { return CompareTextCodeOrder(a, b, false); }

// ---------------------------------------------------------------------------------------------
// Number texts

String LargeIntToStr(int64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return String(buf, res.ptr);
}

String IntegerToStr(int32_t value) { return LargeIntToStr(value); }

}  // namespace nox
