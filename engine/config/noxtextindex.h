// The words of a text index: how a row's text and a search text become the words the index keeps
// and looks for. The row operations that write index entries, the filter layer that searches the
// index and the evaluator that tests CONTAINS on a row all make their words here, so the three
// always agree.
#pragma once

#include <memory>

#include "noxdefs.h"

namespace nox {

class TNOXIndex;
class TNOXWordList;

// TextToFilter as plain text: passed through the configuration's text filter for FilterType (with
// the first index column's collation) when there is one, unchanged otherwise.
String FilterText(TNOXIndex& Index, StringView FilterType, StringView TextToFilter);
// The words of Text for the text index Index, in a list of its first column's collation: from the
// index's word generator module when it has one, else by the engine's own word rules; each word
// cut to the index's TextWordLength. SearchWords keeps "*" in the words (a search text).
std::unique_ptr<TNOXWordList> BuildWordList(TNOXIndex& Index, StringView Text, bool SearchWords);

}  // namespace nox
