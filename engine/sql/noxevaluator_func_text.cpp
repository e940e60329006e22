// Built-in function evaluation: the text functions (CONCAT, LEFT, RIGHT, SUBSTRING, LENGTH, LOWER,
// UPPER, POS, OCCURS, QUOTEDSTR, REPEAT, REPLACE and the TRIM forms).
#include <algorithm>

#include "noxcollation.h"
#include "noxevaluator.h"
#include "noxevaluator_internal.h"
#include "noxmath.h"
#include "noxstring.h"
#include "noxtype.h"

namespace nox {

namespace {

// substr stops at the end of the text, so a count of 5 on 'abc' gives 'abc'. The count must not be
// negative: converted to size_t it would become huge and select the whole text.
// EvaluateTextAndCount raises it to 0 first.
String LeftChars(StringView text, int32_t count) { return String(text.substr(0, static_cast<size_t>(count))); }

// Refuses a text result longer than the longest text a value can hold, before it is built: the
// out-of-range error (1011) of result, naming the length.
void CheckTextLength(const TNOXValue& result, int64_t length, int32_t characterSet) {
  int32_t size = 0;
  int32_t fitted = 0;
  // The comparison with MaxInteger must come first, since it keeps the cast to int32_t from
  // cutting a larger length down to one that seems to fit. Only the answer of ApplyLength matters;
  // size and fitted are there to satisfy its signature.
  if (length <= MaxInteger &&
      ApplyLength(characterSet, dtChar, dstDefault, false, size, fitted, static_cast<int32_t>(length))) {
    return;
  }
  result.RaiseOutOfRangeError(LargeIntToStr(length), false);
}

}  // namespace

// Both operands are evaluated before either is tested. One operand that meets NullRule makes the
// whole result NULL; otherwise both are joined as ReadText gives them.
void TNOXExprEvaluator::EvaluateConcat(TNOXExprToken& token) {
  const TNOXValue& first = EvaluateOperand(*token.Argument(0));
  const TNOXValue& second = EvaluateOperand(*token.Argument(1));
  if (NullRule(first) || NullRule(second)) {
    ResultOf(token).SetNull(true);
    return;
  }
  ResultOf(token).SetAsString(ReadText(first) + ReadText(second));
}

// Shared by LEFT and RIGHT, which differ only in take. The text is tested first, so the count is
// not evaluated when there is no text to cut.
void TNOXExprEvaluator::EvaluateTextAndCount(TNOXExprToken& token, String (*take)(StringView, int32_t)) {
  const TNOXValue* text = EvaluateArgumentOrNull(token, 0);
  if (text == nullptr) return;
  // A negative count is raised to 0, so LEFT('abc', -2) gives an empty text.
  const int64_t count = std::max<int64_t>(ReadInteger(EvaluateOperand(*token.Argument(1))), 0);
  ResultOf(token).SetAsString(take(ReadText(*text), static_cast<int32_t>(count)));
}

void TNOXExprEvaluator::EvaluateLeft(TNOXExprToken& token) { EvaluateTextAndCount(token, LeftChars); }
void TNOXExprEvaluator::EvaluateRight(TNOXExprToken& token) { EvaluateTextAndCount(token, RightChars); }

void TNOXExprEvaluator::EvaluateSubstring(TNOXExprToken& token) {
  const TNOXValue* value = EvaluateArgumentOrNull(token, 0);
  if (value == nullptr) return;
  const String text = ReadText(*value);
  const int64_t size = static_cast<int64_t>(text.size());
  // Positions count from 1. A start below 1 is moved to 1 without shortening the length, so start
  // -2 with length 3 on 'abcdef' gives 'abc'.
  const int64_t start = std::max<int64_t>(ReadInteger(EvaluateOperand(*token.Argument(1))), 1);
  // Without a third argument the length runs to the end of the text: size 6 and start 3 give 4
  // characters.
  int64_t length = size - start + 1;
  if (token.Argument(2) != nullptr) length = ReadInteger(EvaluateOperand(*token.Argument(2)));
  // The inner max keeps the upper bound from falling below 0, which std::clamp does not allow.
  // With size 6, start 5 and length 10 the bound is 2; with start 9 it would be -2 and becomes 0.
  length = std::clamp<int64_t>(length, 0, std::max<int64_t>(size - start + 1, 0));
  // substr throws for a position beyond the end, so the offset is held to size: start 9 on 6
  // characters reads 0 characters at offset 6. The view points into the local text, which must
  // live until the result is set.
  ResultOf(token).SetAsString(StringView(text).substr(static_cast<size_t>(std::min(start - 1, size)),
                                                      static_cast<size_t>(length)));
}

void TNOXExprEvaluator::EvaluateLength(TNOXExprToken& token) {
  // Never NULL: a NULL operand has length 0 under either NULL behaviour.
  const TNOXValue& value = EvaluateOperand(*token.Argument(0));
  ResultOf(token).SetAsInteger(value.Null() ? 0 : value.GetLength());
}

// The collation comes from the operand token, not from the result token, and is handed to map as
// its locale.
void TNOXExprEvaluator::EvaluateCaseMapping(TNOXExprToken& token, String (*map)(uint32_t, StringView)) {
  const TNOXValue* text = EvaluateArgumentOrNull(token, 0);
  if (text == nullptr) return;
  ResultOf(token).SetAsString(map(static_cast<uint32_t>(token.Argument(0)->Collation()), ReadText(*text)));
}

void TNOXExprEvaluator::EvaluateLower(TNOXExprToken& token) { EvaluateCaseMapping(token, LowerCaseWithLocale); }
void TNOXExprEvaluator::EvaluateUpper(TNOXExprToken& token) { EvaluateCaseMapping(token, UpperCaseWithLocale); }

// The sought text is argument 0 and the searched text argument 1, the order in which search takes
// them too. Both are evaluated even when the searched text is NULL.
void TNOXExprEvaluator::EvaluateSearch(TNOXExprToken& token, int32_t (*search)(StringView, StringView)) {
  // Never NULL: nothing is found in a NULL text under either NULL behaviour.
  const TNOXValue& sought = EvaluateOperand(*token.Argument(0));
  const TNOXValue& text = EvaluateOperand(*token.Argument(1));
  ResultOf(token).SetAsInteger(text.Null() ? 0 : search(ReadText(sought), ReadText(text)));
}

void TNOXExprEvaluator::EvaluatePos(TNOXExprToken& token) { EvaluateSearch(token, TextPos); }
void TNOXExprEvaluator::EvaluateOccurs(TNOXExprToken& token) { EvaluateSearch(token, CountOccurrences); }

void TNOXExprEvaluator::EvaluateQuotedStr(TNOXExprToken& token) {
  // The quote is read first; an empty (or NULL) quote text keeps the single quote.
  const String quote = EvaluateTextPart(token.Argument(1), u"'");
  const TNOXValue* text = EvaluateArgumentOrNull(token, 0);
  if (text == nullptr) return;
  // Only the first character of a longer quote text is used.
  ResultOf(token).SetAsString(QuoteText(ReadText(*text), quote.empty() ? u'\'' : quote.front()));
}

void TNOXExprEvaluator::EvaluateRepeatStr(TNOXExprToken& token) {
  const TNOXValue* value = EvaluateArgumentOrNull(token, 0);
  if (value == nullptr) return;
  // A negative count is raised to 0, so the length checked below is 0 as well.
  const int64_t count = std::max<int64_t>(ReadInteger(EvaluateOperand(*token.Argument(1))), 0);
  const String text = ReadText(*value);
  TNOXValue& result = ResultOf(token);
  // The length is known before the text is built: 'ab' repeated 3 times asks for 6 characters.
  CheckTextLength(result, static_cast<int64_t>(text.size()) * count, FCharacterSet);
  result.SetAsString(RepeatText(text, static_cast<int32_t>(count)));
}

// The arguments come as sought text, replacement and source, and a NULL in one of them that meets
// NullRule makes the result NULL.
void TNOXExprEvaluator::EvaluateReplace(TNOXExprToken& token) {
  const TNOXValue& search = EvaluateOperand(*token.Argument(0));
  const TNOXValue& replacement = EvaluateOperand(*token.Argument(1));
  const TNOXValue& text = EvaluateOperand(*token.Argument(2));
  if (NullRule(search) || NullRule(replacement) || NullRule(text)) {
    ResultOf(token).SetNull(true);
    return;
  }
  const String sought = ReadText(search);
  const String inserted = ReadText(replacement);
  const String source = ReadText(text);
  TNOXValue& result = ResultOf(token);
  // Only a longer replacement can make the text grow, so the occurrences are counted just in that
  // case. A source of 10 characters with 4 occurrences, 1 character replaced by 3, gives 10 + 2 *
  // 4 = 18.
  if (inserted.size() > sought.size()) {
    const int64_t growth = static_cast<int64_t>(inserted.size() - sought.size());
    CheckTextLength(result, static_cast<int64_t>(source.size()) + growth * CountOccurrences(sought, source),
                    FCharacterSet);
  }
  result.SetAsString(ReplaceText(source, sought, inserted, false));
}

// The trim text is argument 0 and is evaluated first, but trim takes the text to be trimmed first,
// hence the swapped order in the call.
void TNOXExprEvaluator::EvaluateTrim(TNOXExprToken& token, String (*trim)(StringView, StringView)) {
  // Whole repetitions of the trim text are removed; a one-character trim text removes every
  // occurrence of that character, which is the same thing.
  const TNOXValue& characters = EvaluateOperand(*token.Argument(0));
  const TNOXValue* text = EvaluateArgumentOrNull(token, 1);
  if (text == nullptr) return;
  ResultOf(token).SetAsString(trim(ReadText(*text), ReadText(characters)));
}

void TNOXExprEvaluator::EvaluateTrimBoth(TNOXExprToken& token) { EvaluateTrim(token, TrimString); }
void TNOXExprEvaluator::EvaluateTrimLeading(TNOXExprToken& token) { EvaluateTrim(token, TrimLeftString); }
void TNOXExprEvaluator::EvaluateTrimTrailing(TNOXExprToken& token) { EvaluateTrim(token, TrimRightString); }

}  // namespace nox
