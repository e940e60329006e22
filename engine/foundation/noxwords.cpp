// Words, word lists and the full-text word extractor (see noxwords.h).
#include "noxwords.h"

#include <array>

#include "noxcollation.h"
#include "noxcommon.h"
#include "noxstring.h"

namespace nox {

namespace {

// Slots of a word list grow in steps of this many.
constexpr int32_t WordListGrowthStep = 64;
// Shorter words are not indexed.
constexpr size_t MinWordLength = 3;

// In ascending code order, as the binary search needs.
constexpr std::array<StringView, 144> StopWords = {
    u"ABOUT", u"ABOVE", u"AFAIK", u"ALL", u"ALONG", u"ALSO", u"ALTHOUGH", u"AND", u"ARE", u"ARENT",
    u"BECAUSE", u"BEEN", u"BTW", u"BUT", u"CAN", u"CANNOT", u"CANT", u"COULD", u"COULDNT", u"DID", u"DIDNT",
    u"DOES", u"DOESNT", u"DUH", u"EITHER", u"ETC", u"EVEN", u"EVER", u"FOR", u"FROM", u"FURTHERMORE", u"FYI",
    u"GET", u"GETS", u"GOT", u"GOTTEN", u"HAD", u"HADNT", u"HARDLY", u"HAS", u"HASNT", u"HAVING", u"HENCE",
    u"HER", u"HERE", u"HEREBY", u"HEREIN", u"HEREOF", u"HEREON", u"HERETO", u"HEREWITH", u"HERS", u"HIM",
    u"HIS", u"HOW", u"HOWEVER", u"IMHO", u"IMO", u"INTO", u"ISNT", u"ITS", u"LOL", u"MINE", u"NOR", u"NOT",
    u"ONTO", u"OTHER", u"OTOH", u"OUR", u"OURS", u"OUT", u"OVER", u"REALLY", u"ROTFL", u"SAID", u"SAME",
    u"SHE", u"SHOULD", u"SHOULDNT", u"SINCE", u"SOMEWHAT", u"SUCH", u"THAN", u"THAT", u"THATLL", u"THATS",
    u"THE", u"THEIR", u"THEIRS", u"THEM", u"THEN", u"THERE", u"THEREBY", u"THEREFORE", u"THEREFROM",
    u"THEREIN", u"THEREOF", u"THEREON", u"THERETO", u"THEREWITH", u"THESE", u"THEY", u"THEYLL", u"THEYRE",
    u"THIS", u"THOSE", u"THROUGH", u"THROUGHOUT", u"THUS", u"TIA", u"TOO", u"UNDER", u"UNTIL", u"UNTO",
    u"UPON", u"VERY", u"WAS", u"WASNT", u"WERE", u"WERENT", u"WHAT", u"WHEN", u"WHERE", u"WHEREBY",
    u"WHEREIN", u"WHETHER", u"WHICH", u"WHILE", u"WHO", u"WHOM", u"WHOS", u"WHOSE", u"WHY", u"WITH",
    u"WITHIN", u"WITHOUT", u"WONT", u"WOULD", u"WOULDNT", u"YOU", u"YOULL", u"YOUR", u"YOURE", u"YOURS"
};

}  // namespace

// "DATA*" sets only the ending flag, "D*TA" only the other, and "D*T*" both. A lone * counts as an
// ending wildcard only.
void TNOXWord::SetValue(StringView Value) {
  FValue.assign(Value);
  FContainsEndingWildCard = !FValue.empty() && FValue.back() == u'*';
  FContainsWildCard = FValue.size() > 1 && FValue.find(u'*') < FValue.size() - 1;
}

// When the loop ends without a hit, Position is the last word probed. In CAT, DOG, FOX, looking
// for EEL ends at FOX (2), which sorts after it, so 2 is the place; GNU also ends there but sorts
// after FOX, so the place becomes 3. An empty list leaves 0.
bool TNOXWordList::Find(StringView Value, int32_t PartialLength, int32_t& Position) const {
  int32_t Low = 0;
  int32_t High = NumWords() - 1;
  int32_t Compared = 0;
  Position = 0;
  while (Low <= High) {
    Position = (Low + High) / 2;
    Compared = CompareWithCollation(FCollation, FWords[size_t(Position)].Value(), Value, false, PartialLength);
    // With a PartialLength several neighbouring words can match; the hit is the one probed first,
    // not necessarily the first in order.
    if (Compared == 0) return true;
    if (Compared < 0)
      Low = Position + 1;
    else
      High = Position - 1;
  }
  if (Compared < 0) ++Position;
  return false;
}

void TNOXWordList::Add(StringView Value) {
  int32_t Position = 0;
  // An equal word already present is kept as it is, including its spelling when the collation
  // ignores case.
  if (Find(Value, 0, Position)) return;
  // FCapacity is this class's own count, apart from the vector's: the 65th word raises it from 64
  // to 128. It must be raised before the insert to stay at or above the number of words.
  if (NumWords() + 1 > FCapacity) {
    FCapacity = RoundUpToMultiple(NumWords() + 1, WordListGrowthStep);
    FWords.reserve(size_t(FCapacity));
  }
  FWords.insert(FWords.begin() + Position, TNOXWord(Value));
}

void TNOXWordList::Remove(StringView Value) {
  int32_t Position = 0;
  if (Find(Value, 0, Position)) FWords.erase(FWords.begin() + Position);
}

bool TNOXWordList::Search(StringView Value, int32_t PartialLength) const {
  int32_t Position = 0;
  return Find(Value, PartialLength, Position);
}

// Membership is decided by the collation of CompareWordList, since its own Search runs there,
// while the result is sorted by this list's collation.
TNOXWordList TNOXWordList::Difference(const TNOXWordList& CompareWordList) const {
  TNOXWordList Result(FCollation);
  for (const TNOXWord& Word : FWords)
    if (!CompareWordList.Search(Word.Value())) Result.Add(Word.Value());
  return Result;
}

// A word whose only * is its last character does not count here; ContainsEndingWildcardWords finds
// it.
bool TNOXWordList::ContainsWildcardWords() const {
  for (const TNOXWord& Word : FWords)
    if (Word.ContainsWildCard()) return true;
  return false;
}

bool TNOXWordList::ContainsEndingWildcardWords() const {
  for (const TNOXWord& Word : FWords)
    if (Word.ContainsEndingWildCard()) return true;
  return false;
}

String TNOXWordList::ConvertToString(StringView Separator) const {
  String Result;
  for (size_t i = 0; i < FWords.size(); ++i) {
    if (i > 0) Result.append(Separator);
    Result.append(FWords[i].Value());
  }
  return Result;
}

// The parts go through Add, so their order in Text and any duplicates are lost. Rest is a working
// copy that SplitOffFirst has to shorten on each pass for the loop to end.
void TNOXWordList::ConvertFromString(StringView Text, StringView Separator) {
  String Rest(Text);
  while (!Rest.empty()) Add(SplitOffFirst(Rest, Separator));
}

// The table is in code order but compared under Collation, so the search relies on the collation
// ordering these words the same way.
bool IsStopWord(uint32_t Collation, StringView Word) {
  int32_t Low = 0;
  int32_t High = int32_t(StopWords.size()) - 1;
  while (Low <= High) {
    const int32_t Middle = (Low + High) / 2;
    const int32_t Compared = CompareWithCollation(Collation, StopWords[size_t(Middle)], Word, false);
    if (Compared == 0) return true;
    if (Compared < 0)
      Low = Middle + 1;
    else
      High = Middle - 1;
  }
  return false;
}

// For "The cat sat" under a case-insensitive collation, the first call drops "The", returns "cat"
// and leaves Position at 9; the second returns "sat" at the end of the text, and the third returns
// an empty string.
String ExtractNextWord(uint32_t Collation, StringView Text, int32_t& Position, bool AllowWildcards) {
  String Word;
  bool Wildcard = false;
  // A finished word is kept when it holds a wildcard, or is long enough and no stop word.
  const auto Kept = [&] { return Wildcard || (Word.size() >= MinWordLength && !IsStopWord(Collation, Word)); };
  while (Position >= 1 && size_t(Position) <= Text.size()) {
    const Char Ch = Text[size_t(Position) - 1];
    // Advanced before the character is examined, so the separator that ends a word is consumed and
    // the next call starts behind it.
    ++Position;
    // Tested ahead of the separators so that * can join the word; without AllowWildcards it is
    // classified like any other character.
    if (Ch == u'*' && AllowWildcards) {
      Word += Ch;
      Wildcard = true;
    } else if (WordSeparators.CharInSet(Ch)) {
      if (Kept()) return Word;
      Word.clear();
      Wildcard = false;
    } else if (WordLetters.CharInSet(Ch)) {
      // A character in neither set leaves the word open, so "AB12CD" yields "ABCD".
      Word += Ch;
    }
  }
  // The end of the text closes the last word under the same rule as a separator.
  return Kept() ? Word : String();
}

}  // namespace nox
