// Built-in function evaluation: the conditional functions (COALESCE, IFNULL, IF, NULLIF, CASE) and
// CAST with its date, time, decimal and Boolean formats.
#include <algorithm>

#include "noxevaluator.h"
#include "noxevaluator_internal.h"
#include "noxformat.h"
#include "noxtype.h"

namespace nox {

void TNOXExprEvaluator::EvaluateCoalesce(TNOXExprToken& token) {
  // The first argument that is not NULL; later arguments are not evaluated.
  for (TNOXExprToken* argument : token.ArgumentTokens()) {
    const TNOXValue& value = EvaluateOperand(*argument);
    if (!value.Null()) {
      ResultOf(token).Assign(value);
      return;
    }
  }
  ResultOf(token).SetNull(true);
}

void TNOXExprEvaluator::EvaluateIfNull(TNOXExprToken& token) {
  const bool isNull = EvaluateOperand(*token.Argument(0)).Null();
  ResultOf(token).Assign(EvaluateOperand(*token.Argument(isNull ? 1 : 2)));
}

void TNOXExprEvaluator::EvaluateIif(TNOXExprToken& token) {
  // A NULL condition chooses the ELSE branch.
  const bool chosen = ReadBoolean(EvaluateOperand(*token.Argument(0)));
  ResultOf(token).Assign(EvaluateOperand(*token.Argument(chosen ? 1 : 2)));
}

void TNOXExprEvaluator::EvaluateNullIf(TNOXExprToken& token) {
  const TNOXValue& first = EvaluateOperand(*token.Argument(0));
  const TNOXValue& second = EvaluateOperand(*token.Argument(1));
  if (!first.Null() && !second.Null() &&
      first.Compare(second, token.PartialLength(), false, token.Argument(0)->Collation()) == 0) {
    ResultOf(token).SetNull(true);
    return;
  }
  ResultOf(token).Assign(first);
}

void TNOXExprEvaluator::EvaluateCase(TNOXExprToken& token) {
  // Conditions and results pair by position; the ELSE marker (a constant of operator toDEFAULT)
  // that ends the conditions selects its result without being evaluated.
  const TNOXExprToken* conditions = token.Argument(0);
  const TNOXExprToken* results = token.Argument(1);
  const int32_t pairs = conditions != nullptr && results != nullptr
                            ? std::min(conditions->NumArguments(), results->NumArguments())
                            : 0;
  for (int32_t i = 0; i < pairs; ++i) {
    TNOXExprToken& condition = *conditions->Argument(i);
    if (condition.TokenType() != ttCONST || condition.TokenOperator() != toDEFAULT) {
      if (!ReadBoolean(EvaluateOperand(condition))) continue;
    }
    ResultOf(token).Assign(EvaluateOperand(*results->Argument(i)));
    return;
  }
  ResultOf(token).SetNull(true);
}

// ---- CAST ---------------------------------------------------------------------------------------

namespace {

// The format settings of a formatted CAST.
struct TCastFormats {
  TNOXDateFormat DateFormat;
  TNOXTimeFormat TimeFormat;
  Char DecimalChar = u'.';
  String TrueText;
  String FalseText;
};

// The text of value in the formats, by the type of its operand token.
String FormatCastText(const TNOXValue& value, int32_t dataType, const TCastFormats& formats) {
  switch (dataType) {
    case dtBoolean: return String(FormatBooleanWithTexts(value.AsBoolean(), formats.TrueText, formats.FalseText));
    case dtFloat: return FormatDoubleWithSeparator(value.AsDouble(), formats.DecimalChar);
    case dtDecimal: return FormatCurrencyWithSeparator(value.AsCurrency(), formats.DecimalChar);
    case dtDate: return FormatDateByFormat(value.AsDate(), formats.DateFormat);
    case dtTime: return FormatTimeByFormat(value.AsTime(), formats.TimeFormat);
    case dtTimeStamp: return FormatTimeStampByFormat(value.AsTimeStamp(), formats.DateFormat, formats.TimeFormat);
    default: return value.AsString();
  }
}

// Reads text in the formats into result, of a type the formats serve; false when the text does not
// match its format.
bool ReadCastText(StringView text, const TCastFormats& formats, TNOXValue& result) {
  switch (result.DataType()) {
    case dtBoolean: {
      bool value = false;
      if (!TryParseBooleanWithTexts(text, formats.TrueText, formats.FalseText, value)) return false;
      result.SetAsBoolean(value);
      return true;
    }
    case dtFloat: {
      double value = 0;
      if (!TryParseDoubleWithSeparator(text, formats.DecimalChar, value)) return false;
      result.SetAsDouble(value);
      return true;
    }
    case dtDecimal: {
      int64_t value = 0;
      if (!TryParseCurrencyWithSeparator(text, formats.DecimalChar, value)) return false;
      result.SetAsCurrency(value);
      return true;
    }
    case dtDate: {
      int32_t value = 0;
      if (!TryParseDateByFormat(text, formats.DateFormat, value)) return false;
      result.SetAsDate(value);
      return true;
    }
    case dtTime: {
      int32_t value = 0;
      if (!TryParseTimeByFormat(text, formats.TimeFormat, value)) return false;
      result.SetAsTime(value);
      return true;
    }
    case dtTimeStamp: {
      int64_t value = 0;
      if (!TryParseTimeStampByFormat(text, formats.DateFormat, formats.TimeFormat, value)) return false;
      result.SetAsTimeStamp(value);
      return true;
    }
    default: return false;
  }
}

// True for the result types a formatted CAST reads from text.
bool IsReadByFormat(int32_t dataType) {
  return dataType == dtBoolean || dataType == dtFloat || dataType == dtDecimal || dataType == dtDate ||
         dataType == dtTime || dataType == dtTimeStamp;
}

}  // namespace

void TNOXExprEvaluator::EvaluateCast(TNOXExprToken& token) {
  // Arguments: 0 the value, 1 the type, 2 the date format, 3 the time format (its arguments the AM
  // and PM texts), 4 the decimal character, 5 the Boolean texts (arguments TRUE and FALSE).
  const TNOXValue* value = EvaluateArgumentOrNull(token, 0);
  if (value == nullptr) return;
  TNOXValue& result = ResultOf(token);
  TNOXExprToken* dateFormat = token.Argument(2);
  TNOXExprToken* timeFormat = token.Argument(3);
  TNOXExprToken* decimalChar = token.Argument(4);
  TNOXExprToken* booleanTexts = token.Argument(5);
  // Without formats, and for a NULL operand (read when the NULL rule does not apply), the value
  // is assigned: a NULL stays NULL rather than failing to match a format.
  if ((dateFormat == nullptr && timeFormat == nullptr && decimalChar == nullptr && booleanTexts == nullptr) ||
      value->Null()) {
    result.Assign(*value);
    return;
  }
  TCastFormats formats;
  const String dateText = EvaluateTextPart(dateFormat, u"yyyy-mm-dd");
  const String timeText = EvaluateTextPart(timeFormat, u"hh:mm:ss.zzz");
  const String amText = timeFormat != nullptr ? EvaluateTextPart(timeFormat->Argument(0), u"AM") : String(u"AM");
  const String pmText = timeFormat != nullptr ? EvaluateTextPart(timeFormat->Argument(1), u"PM") : String(u"PM");
  const String decimalText = EvaluateTextPart(decimalChar, u".");
  if (!decimalText.empty()) formats.DecimalChar = decimalText.front();
  formats.TrueText = booleanTexts != nullptr ? EvaluateTextPart(booleanTexts->Argument(0), u"TRUE") : u"TRUE";
  formats.FalseText = booleanTexts != nullptr ? EvaluateTextPart(booleanTexts->Argument(1), u"FALSE") : u"FALSE";
  formats.DateFormat = ParseDateFormat(dateText);
  formats.TimeFormat = ParseTimeFormat(timeText, amText, pmText);

  if (token.DataType() == dtChar || (token.DataType() == dtBlob && token.SubType() == dstCLOB)) {
    result.SetAsString(FormatCastText(*value, token.Argument(0)->DataType(), formats));
  } else if (IsReadByFormat(token.DataType())) {
    // A text that does not match its format is a conversion error, as it is for a CAST without
    // formats, rather than a result left over from an earlier row.
    const String text = value->AsString();
    if (!ReadCastText(text, formats, result)) result.RaiseConversionError(text, true);
  } else {
    result.Assign(*value);
  }
}

}  // namespace nox
