// Fuzzes the full-text word extractor and word lists: over any text the extractor ends, every word
// it returns is indexable (letters, or a wildcard word), and a list of those words stays sorted,
// finds each of them and survives its string form.
#include "fuzz_seed.h"
#include "noxcollation.h"
#include "noxstring.h"
#include "noxwords.h"

using namespace nox;

namespace {

constexpr uint32_t Collations[] = {0, 1u << CollationCaseInsensitiveBit, 1033 | 1u << CollationCaseInsensitiveBit,
                                   1031};

void CheckWord(uint32_t Collation, const String& Word, bool AllowWildcards) {
  bool Wildcard = false;
  for (Char Ch : Word) {
    Wildcard = Wildcard || Ch == u'*';
    NOXFUZZ_CHECK(WordLetters.CharInSet(Ch) || (AllowWildcards && Ch == u'*'));
  }
  NOXFUZZ_CHECK(Wildcard || (Word.size() >= 3 && !IsStopWord(Collation, Word)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  noxfuzz::WriteSeeds(
      argc, argv,
      {noxfuzz::Utf16Seed(u"It's the end, 42 times!", {2}), noxfuzz::Utf16Seed(u"data* a* abc123def", {5}),
       noxfuzz::Utf16Seed(u"M\u00FCller stra\u00DFe \u0416\u0416\u0416 HEREWITH", {6})});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool AllowWildcards = data[0] & 1;
  const uint32_t Collation = Collations[(data[0] >> 1) & 3];
  const String Text = noxfuzz::Utf16Text(data + 1, size - 1);
  TNOXWordList List(Collation);
  int32_t Position = 1;
  for (;;) {
    const int32_t Before = Position;
    const String Word = ExtractNextWord(Collation, Text, Position, AllowWildcards);
    NOXFUZZ_CHECK(Position > Before || size_t(Before) > Text.size());
    if (Word.empty()) break;
    CheckWord(Collation, Word, AllowWildcards);
    List.Add(Word);
    NOXFUZZ_CHECK(List.Search(Word));
  }
  for (int32_t i = 1; i < List.NumWords(); ++i)
    NOXFUZZ_CHECK(CompareWithCollation(Collation, List.Words(i - 1).Value(), List.Words(i).Value(), false) < 0);
  TNOXWordList Copy(Collation);
  Copy.ConvertFromString(List.ConvertToString(u","), u",");
  NOXFUZZ_CHECK(Copy.NumWords() == List.NumWords());
  NOXFUZZ_CHECK(List.Difference(Copy).NumWords() == 0);
  return 0;
}
