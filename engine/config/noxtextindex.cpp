// The words of a text index (see noxtextindex.h).
#include "noxtextindex.h"

#include <algorithm>

#include "noxconfig.h"
#include "noxindexes.h"
#include "noxmodules.h"
#include "noxwords.h"

namespace nox {

namespace {

// Prepares text for a text index: FilterText runs it through a configured filter, and
// BuildWordList splits it into words. Both take the collation from the index's first column, so
// the index must have one.
uint32_t IndexCollation(TNOXIndex& Index) { return uint32_t(Index.IndexColumns().GetIndexColumn(0)->Collation()); }

}  // namespace

String FilterText(TNOXIndex& Index, StringView FilterType, StringView TextToFilter) {
  auto* Root = dynamic_cast<TNOXConfig*>(Index.Config());
  TNOXTextFilter* Filter = Root != nullptr ? Root->TextFilters().FindByType(FilterType) : nullptr;
  if (Filter == nullptr) return String(TextToFilter);
  return Filter->FilterText(IndexCollation(Index), FilterType, TextToFilter);
}

std::unique_ptr<TNOXWordList> BuildWordList(TNOXIndex& Index, StringView Text, bool SearchWords) {
  const uint32_t Collation = IndexCollation(Index);
  auto Words = std::make_unique<TNOXWordList>(Collation);
  TNOXWordGenerator* Generator = Index.GetWordGenerator();
  const bool External = Generator != nullptr && !Generator->ModuleName().empty();
  // A length of zero or less becomes 1, so a word is never cut to nothing. With 3, "table" is kept
  // as "tab".
  const auto Length = size_t(std::max(Index.TextWordLength(), 1));
  // The word source moves Position forward itself; an empty word ends the loop.
  for (int32_t Position = 1;;) {
    const String Word = External ? Generator->GetNextTextIndexWord(Collation, Text, SearchWords, Position)
                                 : ExtractNextWord(Collation, Text, Position, SearchWords);
    if (Word.empty()) return Words;
    Words->Add(StringView(Word).substr(0, Length));
  }
}

}  // namespace nox
