// ENOXError and the wrapping rule; field types of columns and parameters; parameter transfers.
#include <gtest/gtest.h>

#include "noxcommon.h"
#include "noxcomperror.h"
#include "noxerror.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxtype.h"

namespace nox {
namespace {

// Runs Body inside a component operation's wrapper and returns what reaches the caller.
template <class TBody>
std::exception_ptr Wrapped(TBody Body) {
  try {
    try {
      Body();
    } catch (...) {
      // Takes no argument and works from the exception being handled, so it has to be called
      // inside a catch block. What it throws leaves the inner try and is caught by the outer one.
      RaiseComponentError();
    }
  } catch (...) {
    return std::current_exception();
  }
  // Reached when Body returns normally. A null pointer must not be passed to
  // std::rethrow_exception, so the tests that rethrow the result give a Body that throws.
  return nullptr;
}

TEST(ComponentError, EngineErrorKeepsCodePositionAndBareMessage) {
  // The arguments are code, text, line and column. Line and column have to survive the wrapping as
  // separate values, since the message text does not contain them.
  auto E = Wrapped([] { throw ENOXException(401, u"Table 'x' not found", 3, 7); });
  try {
    std::rethrow_exception(E);
  } catch (const ENOXError& Error) {
    EXPECT_EQ(Error.ErrorCode(), 401);
    EXPECT_EQ(Error.ErrorLine(), 3);
    EXPECT_EQ(Error.ErrorColumn(), 7);
    EXPECT_EQ(Error.ErrorMsg(), u"Table 'x' not found");
    // Message carries the prefix with the code, while ErrorMsg stays the bare engine text.
    EXPECT_EQ(Error.Message(), u"Noxbase Error #401 Table 'x' not found");
  }
}

TEST(ComponentError, OtherExceptionsAreWrappedAbortsSilencedForeignOnesPass) {
  try {
    std::rethrow_exception(Wrapped([] { throw EConvertError(u"'abc' is not a valid integer"); }));
  } catch (const ENOXError& Error) {
    // An exception without an engine code gets 9999, and its line is 0 because it has no position
    // to report.
    EXPECT_EQ(Error.ErrorCode(), 9999);
    EXPECT_EQ(Error.ErrorMsg(), u"'abc' is not a valid integer");
    EXPECT_EQ(Error.ErrorLine(), 0);
  }
  // An abort must still arrive as EAbort, so that callers can tell a silent stop from an error.
  EXPECT_THROW(std::rethrow_exception(Wrapped([] { RaiseAbort(u"stopped"); })), EAbort);
  EXPECT_THROW(std::rethrow_exception(Wrapped([] { throw std::bad_alloc(); })), std::bad_alloc);
  // An error already wrapped by an inner component keeps its engine code.
  auto Twice = Wrapped([] {
    // The body wraps its own error first, as a nested component would, and Wrapped then wraps the
    // result again. The second pass must keep 402 and not replace it with 9999.
    try {
      throw ENOXException(402, u"closed");
    } catch (...) {
      RaiseComponentError();
    }
  });
  try {
    std::rethrow_exception(Twice);
  } catch (const ENOXError& Error) {
    EXPECT_EQ(Error.ErrorCode(), 402);
  }
}

TEST(FieldTypes, BaseTableAndReverseTable) {
  EXPECT_EQ(DataTypeToFieldType(dtChar, csAnsi), ftString);
  EXPECT_EQ(DataTypeToFieldType(dtChar, csUnicode), ftWideString);
  EXPECT_EQ(DataTypeToFieldType(dtYearMonthInterval, csUnicode), ftInteger);
  EXPECT_EQ(DataTypeToFieldType(dtDayTimeInterval, csAnsi), ftLargeint);
  // A data type or a character set outside the known values yields ftUnknown instead of an error;
  // the next line does the same with character set 2.
  EXPECT_EQ(DataTypeToFieldType(15, csAnsi), ftUnknown);
  EXPECT_EQ(DataTypeToFieldType(dtInteger, 2), ftUnknown);
  // Every field type maps back to the engine type whose base field type it came from, except
  // those the base table never yields.
  for (int32_t Type = dtChar; Type <= dtTimeStamp; ++Type)
    for (int32_t CharacterSet : {csAnsi, csUnicode})
      EXPECT_EQ(FieldTypeToDataType(DataTypeToFieldType(Type, CharacterSet)), Type) << Type;
  // Field types outside the base table share an engine type with others, so this direction loses
  // detail: ftCurrency becomes dtFloat, and ftWideMemo becomes dtBlob with its kind kept in the
  // subtype.
  EXPECT_EQ(FieldTypeToDataType(ftCurrency), dtFloat);
  EXPECT_EQ(FieldTypeToDataType(ftWideMemo), dtBlob);
  EXPECT_EQ(FieldTypeToSubType(ftWideMemo), dstCLOB);
  EXPECT_EQ(FieldTypeToSubType(ftGuid), dstGUID);
  EXPECT_EQ(FieldTypeToSubType(ftBytes), dstFixed);
  EXPECT_EQ(FieldTypeToDataType(ftUnknown), dtUnknown);
}

TEST(FieldTypes, ColumnRules) {
  struct Case {
    int32_t CharacterSet, DataType, SubType, Length, Scale;
    bool Identity;
    TFieldType Expected;
    int32_t Size;
  };
  // Size follows the type: character and byte columns report their length, a decimal its scale (2
  // here), and the rest 0. The character set also decides: a dtChar GUID of 38 is ftWideString
  // under csUnicode but ftGuid under csAnsi, while a dtByte GUID of 16 is ftGuid under csUnicode
  // too. Identity turns ftInteger into ftAutoInc.
  const Case Cases[] = {
      {csUnicode, dtBlob, dstCLOB, 0, 0, false, ftWideMemo, 0},
      {csAnsi, dtBlob, dstCLOB, 0, 0, false, ftMemo, 0},
      {csAnsi, dtBlob, 0, 0, 0, false, ftBlob, 0},
      {csUnicode, dtChar, dstGUID, 38, 0, false, ftWideString, 38},
      {csAnsi, dtChar, dstGUID, 38, 0, false, ftGuid, 38},
      {csUnicode, dtChar, dstFixed, 10, 0, false, ftFixedWideChar, 10},
      {csAnsi, dtChar, dstFixed, 10, 0, false, ftFixedChar, 10},
      {csUnicode, dtByte, dstGUID, 16, 0, false, ftGuid, 16},
      {csUnicode, dtByte, dstFixed, 8, 0, false, ftBytes, 8},
      {csUnicode, dtByte, 0, 20, 0, false, ftVarBytes, 20},
      {csUnicode, dtInteger, 0, 0, 0, true, ftAutoInc, 0},
      {csUnicode, dtInteger, 0, 0, 0, false, ftInteger, 0},
      {csUnicode, dtDecimal, 0, 0, 2, false, ftBCD, 2},
      {csUnicode, dtTimeStamp, 0, 0, 0, false, ftDateTime, 0},
  };
  for (const Case& C : Cases) {
    // Each row is streamed into its failures as data type and subtype, which identifies the
    // failing case except where rows differ in character set or identity.
    const TNOXFieldTypeSize Result = ColumnFieldType(C.CharacterSet, C.DataType, C.SubType, C.Length, C.Scale, C.Identity);
    EXPECT_EQ(Result.FieldType, C.Expected) << C.DataType << "/" << C.SubType;
    EXPECT_EQ(Result.Size, C.Size) << C.DataType << "/" << C.SubType;
  }
}

// Fills both payload fields whatever the kind; Kind tells the reader which of them counts, so an
// integer leaves Text empty and a string passes 0 for Int.
TNOXVariant Variant(TNOXVariantKind Kind, int64_t Int, String Text = {}) {
  TNOXVariant Result;
  Result.Kind = Kind;
  Result.Int = Int;
  Result.Text = std::move(Text);
  return Result;
}

// Length, scale and the value itself stay unset, so a test adds just the attribute whose effect it
// checks.
std::unique_ptr<TNOXParamValue> MakeValue(int32_t CharacterSet, int32_t DataType, int32_t SubType) {
  auto Value = std::make_unique<TNOXParamValue>(CharacterSet);
  Value->SetDataType(DataType);
  Value->SetSubType(SubType);
  return Value;
}

TEST(FieldTypes, ParameterAndServerProcedureRules) {
  auto Guid = MakeValue(csUnicode, dtChar, dstGUID);
  EXPECT_EQ(ParamValueFieldType(*Guid).FieldType, ftWideString);
  // The two rules differ for the same value: the parameter rule gives ftWideString for a Unicode
  // GUID, the server procedure rule ftGuid. The CLOB below splits likewise into ftWideMemo and
  // ftMemo.
  EXPECT_EQ(ServerProcedureFieldType(*Guid), ftGuid);
  auto Clob = MakeValue(csUnicode, dtBlob, dstCLOB);
  EXPECT_EQ(ParamValueFieldType(*Clob).FieldType, ftWideMemo);
  EXPECT_EQ(ServerProcedureFieldType(*Clob), ftMemo);
  auto Text = MakeValue(csUnicode, dtChar, 0);
  Text->SetLength(20);
  EXPECT_EQ(ServerProcedureFieldType(*Text), ftWideString);
  // A text parameter reports size 0 although its length is 20, whereas the decimal below does
  // report its scale of 3.
  EXPECT_EQ(ParamValueFieldType(*Text).Size, 0);
  auto Money = MakeValue(csAnsi, dtDecimal, 0);
  Money->SetScale(3);
  EXPECT_EQ(ParamValueFieldType(*Money).FieldType, ftBCD);
  EXPECT_EQ(ParamValueFieldType(*Money).Size, 3);
}

TEST(ParamKinds, BothDirections) {
  // Runs one past the last valid kind. Kinds 0 to 4 survive the round trip; 5 becomes ptUnknown
  // and comes back as 0.
  for (int32_t Kind = 0; Kind <= 5; ++Kind) {
    const TParamType Type = EngineParamTypeToParamType(Kind);
    EXPECT_EQ(Type, Kind >= 1 && Kind <= 4 ? Kind : ptUnknown);
    EXPECT_EQ(ParamTypeToEngineParamType(Type), Kind <= 4 ? Kind : 0);
  }
}

TEST(ParamTransfer, SaveTypesAndCopiesEveryParameter) {
  TParams Params;
  // A currency variant counts ten-thousandths, so 12345 stands for 1.2345.
  const TNOXVariant Money = Variant(TNOXVariantKind::Currency, 12345);
  Params.CreateParam(ftCurrency, u"Rate", ptInput).SetValue(Money);
  Params.CreateParam(ftBCD, u"Amount", ptOutput).SetValue(Money);
  Params.CreateParam(ftString, u"Code", ptUnknown).SetValue(Variant(TNOXVariantKind::UnicodeString, 0, u"abc"));
  TNOXParamValues Values(csUnicode);
  // Values already holds one entry before the save, yet three are expected afterwards: saving must
  // not append to what was there.
  Values.CreateNew();
  SaveParamsToValues(Params, Values);
  ASSERT_EQ(Values.Count(), 3);
  EXPECT_EQ(Values.Param(0).DataType(), dtFloat);
  EXPECT_DOUBLE_EQ(Values.Param(0).AsDouble(), 1.2345);
  EXPECT_EQ(Values.Param(0).ParamType(), ptInput);
  EXPECT_EQ(Values.Param(1).DataType(), dtDecimal);
  // The decimal takes scale 4 from the currency value, which keeps all four decimals: AsCurrency
  // returns 12345 again. The float parameter gives 1.2345 for the same input.
  EXPECT_EQ(Values.Param(1).Scale(), 4);
  EXPECT_EQ(Values.Param(1).AsCurrency(), 12345);
  EXPECT_EQ(Values.Param(1).Name(), u"Amount");
  EXPECT_EQ(Values.Param(2).SubType(), 0);
  EXPECT_EQ(Values.Param(2).ParamType(), 0);
  // Compares the first three characters only, leaving open how long the stored string is.
  EXPECT_EQ(Values.Param(2).AsString().substr(0, 3), u"abc");
}

TEST(ParamTransfer, SaveAndAssignKeepTheWholeOfFixedAndGuidValues) {
  const String Guid = u"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
  TParams Params;
  // No size is declared here, so the fixed value takes its width from the text and "abc" comes
  // back without padding.
  Params.CreateParam(ftFixedChar, u"Code", ptInput).SetValue(Variant(TNOXVariantKind::UnicodeString, 0, u"abc"));
  TParam& Padded = Params.CreateParam(ftFixedWideChar, u"Padded", ptInput);
  // Wider than the two characters of "ab", so three blanks are added to reach 5.
  Padded.SetSize(5);
  Padded.SetValue(Variant(TNOXVariantKind::UnicodeString, 0, u"ab"));
  Params.CreateParam(ftGuid, u"Key", ptInput).SetValue(Variant(TNOXVariantKind::UnicodeString, 0, Guid));
  TNOXVariant Bytes;
  Bytes.Kind = TNOXVariantKind::ByteArray;
  Bytes.Bytes = {1, 2, 3};
  Params.CreateParam(ftBytes, u"Raw", ptInput).SetValue(Bytes);
  TNOXParamValues Values(csUnicode);
  SaveParamsToValues(Params, Values);
  ASSERT_EQ(Values.Count(), 4);
  EXPECT_EQ(Values.Param(0).SubType(), dstFixed);
  EXPECT_EQ(Values.Param(0).AsString(), u"abc");
  // A declared size wider than the text pads it, as a fixed value does.
  EXPECT_EQ(Values.Param(1).AsString(), u"ab   ");
  EXPECT_EQ(Values.Param(2).SubType(), dstGUID);
  EXPECT_EQ(Values.Param(2).AsString(), Guid);
  EXPECT_EQ(Values.Param(3).AsBytes(), (TBytes{1, 2, 3}));

  // Typing an untyped value after a GUID parameter keeps the GUID's own width.
  TNOXParamValues Untyped(csUnicode);
  // This value has no type yet, so the assignment has to supply both the type and the width. The
  // GUID text is 38 characters long and must come back whole.
  Untyped.CreateNew();
  TParams Keys;
  Keys.CreateParam(ftGuid, u"Key", ptInput).SetValue(Variant(TNOXVariantKind::UnicodeString, 0, Guid));
  AssignParamsToValues(Keys, Untyped);
  EXPECT_EQ(Untyped.Param(0).AsString(), Guid);
}

TEST(ParamTransfer, AssignTypesUntypedValuesAndCopiesOnlyInputs) {
  TParams Params;
  const TNOXVariant Number = Variant(TNOXVariantKind::Integer, 7);
  // For ftBCD the size is the number of decimals, so 2 arrives as scale 2 in the typed value.
  Params.CreateParam(ftBCD, u"In", ptInput).SetSize(2);
  Params.Items(0).SetValue(Number);
  Params.CreateParam(ftInteger, u"Out", ptOutput).SetValue(Number);
  // A third parameter with no value to match: the assignment must not add one, and the count stays
  // 2.
  Params.CreateParam(ftInteger, u"Extra", ptInput);
  TNOXParamValues Values(csUnicode);
  Values.CreateNew();
  TNOXParamValue& Typed = Values.CreateNew();
  Typed.SetDataType(dtSmallInt);
  // A starting value that must disappear: its parameter is an output, so the value ends up NULL
  // instead of keeping 99 or receiving 7.
  Typed.SetAsInteger(99);
  AssignParamsToValues(Params, Values);
  ASSERT_EQ(Values.Count(), 2);
  EXPECT_EQ(Values.Param(0).Name(), u"In");
  EXPECT_EQ(Values.Param(0).DataType(), dtDecimal);
  EXPECT_EQ(Values.Param(0).Scale(), 2);
  EXPECT_EQ(Values.Param(0).AsInteger(), 7);
  // An output parameter's value is not sent, and the value keeps its own type.
  EXPECT_EQ(Values.Param(1).DataType(), dtSmallInt);
  EXPECT_TRUE(Values.Param(1).Null());
}

TEST(ParamTransfer, DecimalSizeOutsideTheScalesIsRefused) {
  // One size below zero and two above the scale of 4 that a currency value uses; all three must
  // raise 1011.
  for (int32_t Size : {-1, 5, 18}) {
    TParams Params;
    Params.CreateParam(ftBCD, u"Amount", ptInput).SetSize(Size);
    TNOXParamValues Values(csUnicode);
    Values.CreateNew();
    try {
      AssignParamsToValues(Params, Values);
      // Reached when nothing was thrown. Without it, a size accepted by mistake would let the test
      // pass.
      ADD_FAILURE() << Size;
    } catch (const ENOXException& E) {
      EXPECT_EQ(E.ErrorCode(), 1011) << Size;
    }
  }
}

TEST(ParamTransfer, OutputsGoBothWaysAndSyncKeepsExistingParameters) {
  TNOXParamValues Values(csUnicode);
  for (int32_t Kind : {ptInput, ptOutput, ptResult}) {
    TNOXParamValue& Value = Values.CreateNew();
    Value.SetParamType(Kind);
    // Name and value both derive from the kind, so each entry can be recognised: the output holds
    // 20 and the result is named P4.
    Value.SetName(u"P" + IntegerToStr(Kind));
    Value.SetDataType(dtInteger);
    Value.SetAsInteger(Kind * 10);
  }
  TParams Params;
  LoadParamsFromValues(Params, Values);
  ASSERT_EQ(Params.Count(), 3);
  EXPECT_EQ(Params.Items(2).ParamType(), ptResult);
  EXPECT_EQ(Params.Items(1).Value().Int, 20);
  const TNOXVariant Changed = Variant(TNOXVariantKind::Integer, 5);
  for (int32_t I = 0; I < 3; ++I) Params.Items(I).SetValue(Changed);
  // All three parameters now hold 5, but only output and result are written back, so the input
  // value keeps its 10.
  SaveOutputParamsToValues(Params, Values);
  EXPECT_EQ(Values.Param(0).AsInteger(), 10);
  EXPECT_EQ(Values.Param(1).AsInteger(), 5);
  EXPECT_EQ(Values.Param(2).AsInteger(), 5);

  Values.Param(1).SetAsInteger(77);
  // Changed to show that loading skips inputs: the output parameter takes 77 while parameter 0
  // keeps its 5.
  Values.Param(0).SetAsInteger(66);
  LoadOutputParamsFromValues(Params, Values);
  EXPECT_EQ(Params.Items(1).Value().Int, 77);
  EXPECT_EQ(Params.Items(0).Value().Int, 5);

  TParams Few;
  Few.CreateParam(ftUnknown, u"Mine", ptUnknown);
  // The existing parameter keeps its name and gains the missing type from the value at the same
  // position; the two positions beyond it are added from the values.
  SyncParamsFromValues(Few, Values);
  ASSERT_EQ(Few.Count(), 3);
  EXPECT_EQ(Few.Items(0).Name(), u"Mine");
  EXPECT_EQ(Few.Items(0).DataType(), ftInteger);
  EXPECT_EQ(Few.Items(2).Name(), u"P4");
  // Mine was created as ptUnknown and is ptInput after this call, while a direction already known,
  // such as ptResult, stays.
  DefaultParamTypes(Few);
  EXPECT_EQ(Few.Items(0).ParamType(), ptInput);
  EXPECT_EQ(Few.Items(2).ParamType(), ptResult);
}

}  // namespace
}  // namespace nox
