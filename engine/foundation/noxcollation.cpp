// Collation names, comparison under a collation, locale case mapping and pattern matching.
//
// Locale comparisons go through ICU collators. Opening a collator costs far more than a comparison,
// so each thread keeps the collators it opened, one per locale and flag combination; a collator is
// configured once and then only read. The insensitivity flags map to ICU attributes:
//   nothing ignored          tertiary strength (case, accents, width and kana all count)
//   case ignored             secondary strength (accents count; width and kana are tertiary, so
//                            they are ignored too)
//   accents ignored          primary strength
//   case kept, others off    the case level is switched on, so case still counts
#include "noxcollation.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <memory>
#include <unordered_map>

#include "noxenv.h"
#include "noxstring.h"

namespace nox {

namespace {

struct Suffix {
  int32_t Bit;
  const char16_t* Text;
};
constexpr Suffix kSuffixes[] = {{CollationCaseInsensitiveBit, u"_CI"},
                                {CollationAccentInsensitiveBit, u"_AI"},
                                {CollationKanaInsensitiveBit, u"_KI"},
                                {CollationWidthInsensitiveBit, u"_WI"}};

struct CollatorCloser {
  void operator()(UCollator* collator) const { ucol_close(collator); }
};

// The ICU locale of a Windows locale number; the root locale when ICU does not know the number.
std::string IcuLocale(uint32_t locale) {
  char name[ULOC_FULLNAME_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = uloc_getLocaleForLCID(locale, name, sizeof name, &status);
  return U_SUCCESS(status) && n > 0 ? std::string(name, size_t(n)) : std::string();
}

UCollator* OpenCollator(uint32_t key) {
  uint32_t locale = key;
  ClearCollationFlags(locale);
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open(IcuLocale(locale).c_str(), &status);
  if (U_FAILURE(status)) {
    status = U_ZERO_ERROR;
    collator = ucol_open("", &status);
  }
  const bool ignoreCase = CollationHasFlag(key, CollationCaseInsensitiveBit);
  const bool ignoreAccents = CollationHasFlag(key, CollationAccentInsensitiveBit);
  const bool ignoreTertiary = ignoreCase || CollationHasFlag(key, CollationKanaInsensitiveBit) ||
                              CollationHasFlag(key, CollationWidthInsensitiveBit);
  if (ignoreAccents || ignoreTertiary) {
    ucol_setStrength(collator, ignoreAccents ? UCOL_PRIMARY : UCOL_SECONDARY);
    ucol_setAttribute(collator, UCOL_CASE_LEVEL, ignoreCase ? UCOL_OFF : UCOL_ON, &status);
  } else {
    ucol_setStrength(collator, UCOL_TERTIARY);
  }
  return collator;
}

// This thread's collator for a locale with its flags (key = locale | flags).
const UCollator* Collator(uint32_t key) {
  thread_local std::unordered_map<uint32_t, std::unique_ptr<UCollator, CollatorCloser>> collators;
  thread_local uint32_t lastKey = 0;
  thread_local const UCollator* last = nullptr;
  if (last && key == lastKey) return last;
  auto found = collators.find(key);
  if (found == collators.end()) found = collators.emplace(key, OpenCollator(key)).first;
  lastKey = key;
  last = found->second.get();
  return last;
}

template <typename View>
View CutForComparison(View text, int32_t partialLength) {
  if (partialLength > 0) return text.substr(0, size_t(partialLength));
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The flags that reach the collator: bit 20 also when the caller asks to ignore case.
uint32_t CollatorKey(uint32_t collationID, bool ignoreCase) {
  if (ignoreCase) SetCollationFlag(collationID, CollationCaseInsensitiveBit);
  return collationID;
}

int32_t CompareWithCollator(uint32_t key, StringView a, StringView b) {
  switch (ucol_strcoll(Collator(key), a.data(), int32_t(a.size()), b.data(), int32_t(b.size()))) {
    case UCOL_LESS: return -1;
    case UCOL_GREATER: return 1;
    default: return 0;
  }
}

bool IsLocaleZero(uint32_t collationID) { return (collationID & ~CollationFlagsMask) == 0; }

}  // namespace

String CollationFlagSuffixes(uint32_t id) {
  String out;
  for (const Suffix& suffix : kSuffixes)
    if (CollationHasFlag(id, suffix.Bit)) out += suffix.Text;
  return out;
}

TNOXCollationName SplitCollationName(StringView name) {
  TNOXCollationName result;
  String base(name);
  bool* flags[] = {&result.CaseInsensitive, &result.AccentInsensitive, &result.KanaInsensitive,
                   &result.WidthInsensitive};
  for (size_t i = 0; i < std::size(kSuffixes); ++i) {
    String stripped = ReplaceText(base, kSuffixes[i].Text, u"", true);
    *flags[i] = stripped.size() != base.size();
    base = std::move(stripped);
  }
  result.BaseName = std::move(base);
  return result;
}

int32_t CompareWithCollation(uint32_t collationID, StringView a, StringView b, bool ignoreCase,
                             int32_t partialLength) {
  ignoreCase = ignoreCase || CollationHasFlag(collationID, CollationCaseInsensitiveBit);
  if (IsLocaleZero(collationID)) return CompareTextCodeOrder(a, b, ignoreCase, partialLength);
  return CompareWithCollator(CollatorKey(collationID, ignoreCase), CutForComparison(a, partialLength),
                             CutForComparison(b, partialLength));
}

int32_t CompareWithCollation(uint32_t collationID, std::string_view a, std::string_view b, bool ignoreCase,
                             int32_t partialLength) {
  ignoreCase = ignoreCase || CollationHasFlag(collationID, CollationCaseInsensitiveBit);
  if (IsLocaleZero(collationID)) {
    return CompareTextCodeOrder(a, b, ignoreCase, partialLength);
  }
  uint32_t locale = collationID;
  ClearCollationFlags(locale);
  const int32_t codePage = GetLocaleANSICodePage(locale);
  // The collator compares UTF-16: both sides are decoded into buffers this thread keeps.
  thread_local String wideA, wideB;
  AnsiToUnicodeInto(CutForComparison(a, partialLength), codePage, wideA);
  AnsiToUnicodeInto(CutForComparison(b, partialLength), codePage, wideB);
  return CompareWithCollator(CollatorKey(collationID, ignoreCase), wideA, wideB);
}

namespace {

using CaseMapper = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// The locale's full case mapping when it keeps the length; otherwise the simple mapping of each
// character, which always does (ß stays ß in upper case, as callers expect text of the same length).
String MapCaseWithLocale(uint32_t collationID, StringView text, CaseMapper mapper, UChar32 (*simple)(UChar32)) {
  ClearCollationFlags(collationID);
  String out(text.size(), u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = mapper(out.data(), int32_t(out.size()), text.data(), int32_t(text.size()),
                           IcuLocale(collationID).c_str(), &status);
  if (U_SUCCESS(status) && size_t(n) == text.size()) return out;
  for (size_t i = 0; i < text.size(); ++i) {
    const Char c = text[i];
    const UChar32 mapped = U16_IS_SURROGATE(c) ? c : simple(c);
    out[i] = mapped <= 0xFFFF ? Char(mapped) : c;
  }
  return out;
}

String LowerCaseText(StringView text) {
  String out(text);
  for (Char& c : out) c = LowerCaseTable[c];
  return out;
}

}  // namespace

String UpperCaseWithLocale(uint32_t collationID, StringView text) {
  if (IsLocaleZero(collationID)) return UpperCaseText(text);
  return MapCaseWithLocale(collationID, text, u_strToUpper, u_toupper);
}

String LowerCaseWithLocale(uint32_t collationID, StringView text) {
  if (IsLocaleZero(collationID)) return LowerCaseText(text);
  return MapCaseWithLocale(collationID, text, u_strToLower, u_tolower);
}

namespace {

bool OnlyWildcards(StringView rest, Char wildcard) {
  for (Char c : rest)
    if (c != wildcard) return false;
  return true;
}

// The backtracking point of the matchers: the pattern position just after the last many-wildcard
// and the text position the next attempt gives it, one character more each time.
class Restart {
public:
  void Remember(size_t patternAfterWildcard, size_t textNext) {
    FValid = true;
    FPattern = patternAfterWildcard;
    FText = textNext;
  }
  // Moves to the next attempt; False when there is none left.
  bool Next(size_t& p, size_t& t, size_t textLength) {
    if (!FValid || FText > textLength) return false;
    p = FPattern;
    t = FText++;
    return true;
  }

private:
  bool FValid = false;
  size_t FPattern = 0;
  size_t FText = 0;
};

enum class Step { Match, Failed, Go };

// What both matchers decide first: a used-up pattern matches only a used-up text, and a used-up text
// matches only a rest of many-wildcards.
Step CheckEnds(StringView pattern, size_t p, size_t t, size_t textLength, Char manyWildcard) {
  if (p == pattern.size()) return t == textLength ? Step::Match : Step::Failed;
  if (t == textLength) return OnlyWildcards(pattern.substr(p), manyWildcard) ? Step::Match : Step::Failed;
  return Step::Go;
}

}  // namespace

bool MatchesLike(uint32_t collationID, StringView text, StringView pattern, Char manyWildcard, Char oneWildcard,
                 Char escape) {
  const size_t tl = text.size(), pl = pattern.size();
  auto special = [&](Char c) {
    return c == manyWildcard || (oneWildcard != 0 && c == oneWildcard) || (escape != 0 && c == escape);
  };
  auto same = [&](StringView x, StringView y) { return CompareWithCollation(collationID, x, y, false, 0) == 0; };
  size_t p = 0, t = 0;
  Restart restart;
  for (;;) {
    const Step step = CheckEnds(pattern, p, t, tl, manyWildcard);
    if (step == Step::Match) return true;
    bool failed = step == Step::Failed;
    if (!failed) {
      const Char c = pattern[p];
      const bool last = p + 1 == pl;
      if (c == manyWildcard && last) return true;
      if (oneWildcard != 0 && c == oneWildcard && last) {
        if (tl - t == 1) return true;
        failed = true;
      } else if (escape != 0 && c == escape && !last) {
        if (same(pattern.substr(p + 1, 1), text.substr(t, 1))) {
          p += 2;
          t += 1;
        } else {
          failed = true;
        }
      } else if (c == manyWildcard) {
        restart.Remember(p + 1, t + 1);
        p += 1;
      } else if (oneWildcard != 0 && c == oneWildcard) {
        p += 1;
        t += 1;
      } else {
        size_t end = p + 1;
        while (end < pl && !special(pattern[end])) ++end;
        const size_t run = std::min(end - p, tl - t);
        if (same(pattern.substr(p, run), text.substr(t, run))) {
          p += run;
          t += run;
        } else {
          failed = true;
        }
      }
    }
    if (failed && !restart.Next(p, t, tl)) return false;
  }
}

bool MatchesWildcard(StringView text, StringView pattern, Char escape, bool caseSensitive) {
  const size_t tl = text.size(), pl = pattern.size();
  auto same = [&](Char x, Char y) {
    const StringView a(&x, 1), b(&y, 1);
    return (caseSensitive ? CompareTextCaseSensitive(a, b) : CompareTextIgnoreCase(a, b)) == 0;
  };
  size_t p = 0, t = 0;
  Restart restart;
  for (;;) {
    const Step step = CheckEnds(pattern, p, t, tl, u'*');
    if (step == Step::Match) return true;
    bool failed = step == Step::Failed;
    if (!failed && pattern[p] == u'*') {
      if (p + 1 == pl) return true;
      restart.Remember(p + 1, t + 1);
      p += 1;
    } else if (!failed) {
      const bool escaped = escape != 0 && pattern[p] == escape && p + 1 < pl;
      const size_t literal = escaped ? p + 1 : p;
      if (same(pattern[literal], text[t])) {
        p = literal + 1;
        t += 1;
      } else {
        failed = true;
      }
    }
    if (failed && !restart.Next(p, t, tl)) return false;
  }
}

bool IsPrefixPattern(StringView pattern, Char wildcard, Char escape) {
  if (pattern.empty() || pattern.back() != wildcard) return false;
  size_t runStart = pattern.size() - 1;
  while (runStart > 0 && pattern[runStart - 1] == wildcard) --runStart;
  if (runStart == 0) return true;
  if (escape != 0 && pattern[runStart - 1] == escape) return false;
  return pattern.substr(0, runStart).find(wildcard) == StringView::npos;
}

int32_t ExtractPatternPrefix(String& pattern, Char wildcard, Char escape) {
  if (pattern.empty() || pattern.back() != wildcard) return 0;
  String prefix;
  size_t literalLength = 0;  // the prefix up to its last escaped or ordinary character
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (escape != 0 && pattern[i] == escape && i + 1 < pattern.size()) {
      prefix += pattern[++i];
      literalLength = prefix.size();
    } else {
      prefix += pattern[i];
      if (pattern[i] != wildcard) literalLength = prefix.size();
    }
  }
  prefix.resize(literalLength);
  pattern = std::move(prefix);
  return int32_t(pattern.size());
}

}  // namespace nox
