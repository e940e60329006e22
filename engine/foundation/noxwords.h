// Words of full-text indexing: the word object, the sorted word list of a text index and the word
// extractor that cuts column text into indexable words, dropping short words and stop words.
//
// Every comparison of words goes through CompareWithCollation of the list's (or the caller's)
// collation, so case and accent sensitivity follow the indexed column. Stop words are a fixed
// table of 144 upper-case English words; under a case-insensitive collation "the" is one too.
#pragma once

#include <vector>

#include "noxdefs.h"

namespace nox {

class TNOXWord {
public:
  TNOXWord() = default;
  explicit TNOXWord(StringView Value) { SetValue(Value); }

  const String& Value() const { return FValue; }
  // Stores the word (case kept) and recomputes both wildcard flags.
  void SetValue(StringView Value);
  // A * stands somewhere before the last character.
  bool ContainsWildCard() const { return FContainsWildCard; }
  // The last character is *.
  bool ContainsEndingWildCard() const { return FContainsEndingWildCard; }

private:
  String FValue;
  bool FContainsWildCard = false;
  bool FContainsEndingWildCard = false;
};

// Words in ascending collation order, without duplicates.
class TNOXWordList {
public:
  explicit TNOXWordList(uint32_t CollationToUse) : FCollation(CollationToUse) {}

  uint32_t Collation() const { return FCollation; }
  int32_t NumWords() const { return int32_t(FWords.size()); }
  // Allocated slots: the needed count rounded up to a multiple of 64, never shrinking.
  int32_t Capacity() const { return FCapacity; }
  const TNOXWord& Words(int32_t Index) const { return FWords[size_t(Index)]; }

  // Inserts Value at its sorted place unless an equal word is present.
  void Add(StringView Value);
  // Takes out the word equal to Value; nothing when there is none.
  void Remove(StringView Value);
  // True when a word equals Value; PartialLength > 0 compares only that many first characters.
  bool Search(StringView Value, int32_t PartialLength = 0) const;
  // The words of this list that CompareWordList does not hold, in a new list of the same collation.
  TNOXWordList Difference(const TNOXWordList& CompareWordList) const;
  bool ContainsWildcardWords() const;
  bool ContainsEndingWildcardWords() const;
  // The words in list order joined by Separator.
  String ConvertToString(StringView Separator) const;
  // Adds every part of Text between Separators.
  void ConvertFromString(StringView Text, StringView Separator);
  // Frees every word; the capacity stays.
  void Clear() { FWords.clear(); }

private:
  // Binary search: true on a hit at Position; on a miss Position is where Value belongs.
  bool Find(StringView Value, int32_t PartialLength, int32_t& Position) const;

  uint32_t FCollation;
  std::vector<TNOXWord> FWords;
  int32_t FCapacity = 0;
};

// The next indexable word of Text from the 1-based Position, which moves past what was read; empty
// when the text is exhausted. Letters form words, other characters of codes 0-255 end them, the rest
// (digits) are skipped inside a word. Words under 3 characters and stop words are dropped; with
// AllowWildcards * belongs to the word and a word holding one is returned whatever its length.
String ExtractNextWord(uint32_t Collation, StringView Text, int32_t& Position, bool AllowWildcards);
// True when Word is one of the stop words under the collation.
bool IsStopWord(uint32_t Collation, StringView Word);

}  // namespace nox
