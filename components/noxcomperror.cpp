// ENOXError, the wrapping rule, and the field-type and parameter mappings.
#include "noxcomperror.h"

#include <algorithm>

#include "noxcommon.h"
#include "noxdsfields.h"
#include "noxerror.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxtype.h"

namespace nox {

namespace {

const ENOXException* AsEngineException(const Exception& E) { return dynamic_cast<const ENOXException*>(&E); }

}  // namespace

ENOXError::ENOXError(const Exception& E)
    : EDatabaseError(E.Message()), FErrorCode(UnknownComponentErrorCode), FErrorMsg(E.Message()), FErrorLine(0),
      FErrorColumn(0) {
  if (const ENOXException* Engine = AsEngineException(E)) {
    FErrorCode = Engine->ErrorCode();
    FErrorMsg = Engine->ErrorMsg();
    FErrorLine = Engine->ErrorLine();
    FErrorColumn = Engine->ErrorColumn();
  } else if (const ENOXError* Component = dynamic_cast<const ENOXError*>(&E)) {
    // Wrapped again by an outer component: the engine's code stays.
    FErrorCode = Component->FErrorCode;
    FErrorMsg = Component->FErrorMsg;
    FErrorLine = Component->FErrorLine;
    FErrorColumn = Component->FErrorColumn;
  }
}

void RaiseComponentError() {
  try {
    throw;
  } catch (const ENOXAbortException&) {
    Abort();
  } catch (const EAbort&) {
    throw;
  } catch (const ENOXError&) {
    // Already wrapped by an inner component call: keep its code.
    throw;
  } catch (const Exception& E) {
    throw ENOXError(E);
  }
}

TFieldType DataTypeToFieldType(int32_t DataType, int32_t CharacterSet) {
  static constexpr TFieldType Types[] = {ftUnknown, ftString,  ftVarBytes, ftBlob,  ftBoolean,
                                         ftSmallint, ftInteger, ftLargeint, ftFloat, ftBCD,
                                         ftDate,    ftTime,    ftDateTime, ftInteger, ftLargeint};
  if ((CharacterSet != csAnsi && CharacterSet != csUnicode) || DataType < 0 || DataType > dtDayTimeInterval)
    return ftUnknown;
  if (DataType == dtChar && CharacterSet == csUnicode) return ftWideString;
  return Types[DataType];
}

int32_t FieldTypeToDataType(TFieldType FieldType) { return FieldValueType(FieldType).DataType; }

int32_t FieldTypeToSubType(TFieldType FieldType) { return FieldValueType(FieldType).SubType; }

namespace {

// The subtype rules of Char, Byte and BLOB shared by fields and statement parameters: fixed and
// GUID text, fixed and GUID bytes, memos. Other types keep Base.
TFieldType ApplySubTypeRules(TFieldType Base, int32_t CharacterSet, int32_t DataType, int32_t SubType) {
  const bool Unicode = CharacterSet == csUnicode;
  switch (DataType) {
    case dtChar:
      if (SubType == dstFixed) return Unicode ? ftFixedWideChar : ftFixedChar;
      // A GUID in a Unicode character set stays wide text.
      if (SubType == dstGUID && !Unicode) return ftGuid;
      return Base;
    case dtByte:
      if (SubType == dstFixed) return ftBytes;
      if (SubType == dstGUID) return ftGuid;
      return Base;
    case dtBlob:
      if (SubType == dstCLOB) return Unicode ? ftWideMemo : ftMemo;
      return ftBlob;
    default:
      return Base;
  }
}

}  // namespace

TNOXFieldTypeSize ColumnFieldType(int32_t CharacterSet, int32_t DataType, int32_t SubType, int32_t Length,
                                  int32_t Scale, bool Identity) {
  TNOXFieldTypeSize Result;
  Result.FieldType = ApplySubTypeRules(DataTypeToFieldType(DataType, CharacterSet), CharacterSet, DataType, SubType);
  if (Result.FieldType == ftUnknown) return Result;
  if (DataType == dtChar || DataType == dtByte) Result.Size = Length;
  if (DataType == dtDecimal) Result.Size = Scale;
  if (DataType == dtInteger && Identity) Result.FieldType = ftAutoInc;
  return Result;
}

TNOXFieldTypeSize ParamValueFieldType(const TNOXValue& Value) {
  const int32_t CharacterSet = Value.CharacterSet();
  TNOXFieldTypeSize Result;
  Result.FieldType = ApplySubTypeRules(DataTypeToFieldType(Value.DataType(), CharacterSet), CharacterSet,
                                       Value.DataType(), Value.SubType());
  if (Result.FieldType != ftUnknown && Value.DataType() == dtDecimal) Result.Size = Value.Scale();
  return Result;
}

TFieldType ServerProcedureFieldType(const TNOXValue& Value) {
  const TFieldType Base = DataTypeToFieldType(Value.DataType(), Value.CharacterSet());
  if (Base == ftUnknown) return Base;
  // The ANSI subtype rules in both character sets; plain text keeps its base type.
  return ApplySubTypeRules(Base, csAnsi, Value.DataType(), Value.SubType());
}

TParamType EngineParamTypeToParamType(int32_t Kind) {
  return Kind >= ptInput && Kind <= ptResult ? Kind : ptUnknown;
}

int32_t ParamTypeToEngineParamType(TParamType ParamType) {
  return ParamType >= ptInput && ParamType <= ptResult ? ParamType : ptNone;
}

void UpdateParamFromValue(TParam& Param, const TNOXParamValue& Value) {
  const TNOXFieldTypeSize Type = ParamValueFieldType(Value);
  if (Param.DataType() != Type.FieldType) Param.SetDataType(Type.FieldType);
  Param.SetSize(Type.Size);
}

void AddParamFromValue(TParams& Params, const TNOXParamValue& Value) {
  Params.BeginUpdate();
  try {
    auto Param = std::make_unique<TParam>(Value.Name(), ftUnknown, EngineParamTypeToParamType(Value.ParamType()));
    UpdateParamFromValue(*Param, Value);
    Params.AddParam(std::move(Param));
  } catch (...) {
    Params.EndUpdate();
    throw;
  }
  Params.EndUpdate();
}

void SyncParamsFromValues(TParams& Params, const TNOXParamValues& Values) {
  for (int32_t I = 0; I < Values.Count(); ++I) {
    if (I < Params.Count())
      UpdateParamFromValue(Params.Items(I), Values.Param(I));
    else
      AddParamFromValue(Params, Values.Param(I));
  }
}

void LoadParamsFromValues(TParams& Params, const TNOXParamValues& Values) {
  Params.Clear();
  for (int32_t I = 0; I < Values.Count(); ++I) {
    const TNOXParamValue& Value = Values.Param(I);
    TParam& Param = Params.CreateParam(ServerProcedureFieldType(Value), Value.Name(),
                                       EngineParamTypeToParamType(Value.ParamType()));
    Param.SetValue(Value.AsVariant());
  }
}

namespace {

// A fixed Char or Byte value as wide as the parameter's size or its contents, whichever is longer:
// the contents are read while the value is still variable, then fixed at that length, so a fixed
// parameter without a size keeps its text and bytes.
void SetFixedFromParam(TNOXParamValue& Value, const TParam& Param) {
  Value.SetLength(0);
  Value.SetAsVariant(Param.Value());
  Value.SetLength(std::max(Param.Size(), Value.GetLength()));
  Value.SetSubType(dstFixed);
}

}  // namespace

void SaveParamsToValues(const TParams& Params, TNOXParamValues& Values) {
  Values.RemoveAll();
  for (int32_t I = 0; I < Params.Count(); ++I) {
    const TParam& Param = Params.Items(I);
    TNOXParamValue& Value = Values.CreateNew();
    Value.SetName(Param.Name());
    Value.SetParamType(ParamTypeToEngineParamType(Param.ParamType()));
    Value.SetDataType(FieldTypeToDataType(Param.DataType()));
    if (Value.DataType() == dtDecimal) Value.SetScale(4);
    const int32_t SubType = FieldTypeToSubType(Param.DataType());
    const bool Sized = Value.DataType() == dtChar || Value.DataType() == dtByte;
    if (Sized && SubType == dstFixed) {
      SetFixedFromParam(Value, Param);
      continue;
    }
    // Variable text and bytes take no length (no limit); a GUID keeps the width of its subtype.
    Value.SetSubType(SubType);
    if (Sized && SubType == dstDefault) Value.SetLength(0);
    Value.SetAsVariant(Param.Value());
  }
}

namespace {

// Types an untyped engine value after its parameter. A Decimal takes the parameter's size as its
// scale, which must be a valid scale: any other size is refused rather than silently dropped.
void TypeValueFromParam(TNOXParamValue& Value, const TParam& Param) {
  Value.SetDataType(FieldTypeToDataType(Param.DataType()));
  Value.SetSubType(FieldTypeToSubType(Param.DataType()));
  if (Value.DataType() == dtDecimal) {
    int32_t Scale = 0;
    if (!ApplyScale(dtDecimal, Param.Size(), Scale)) Value.RaiseOutOfRangeError(IntegerToStr(Param.Size()), false);
    Value.SetScale(Scale);
  } else if (Value.DataType() != dtUnknown && Value.SubType() != dstGUID) {
    // A GUID's width comes with its subtype; a parameter's size would only cut it.
    Value.SetLength(Param.Size());
  }
}

}  // namespace

void AssignParamsToValues(const TParams& Params, TNOXParamValues& Values) {
  Values.Clear();
  const int32_t Count = std::min(Params.Count(), Values.Count());
  for (int32_t I = 0; I < Count; ++I) {
    const TParam& Param = Params.Items(I);
    TNOXParamValue& Value = Values.Param(I);
    Value.SetName(Param.Name());
    if (Value.DataType() == dtUnknown) TypeValueFromParam(Value, Param);
    if (Param.ParamType() == ptInput || Param.ParamType() == ptInputOutput) Value.SetAsVariant(Param.Value());
  }
}

void SaveOutputParamsToValues(const TParams& Params, TNOXParamValues& Values) {
  const int32_t Count = std::min(Params.Count(), Values.Count());
  for (int32_t I = 0; I < Count; ++I)
    if (Params.Items(I).ParamType() > ptInput) Values.Param(I).SetAsVariant(Params.Items(I).Value());
}

void LoadOutputParamsFromValues(TParams& Params, const TNOXParamValues& Values) {
  const int32_t Count = std::min(Params.Count(), Values.Count());
  for (int32_t I = 0; I < Count; ++I)
    if (Params.Items(I).ParamType() > ptInput) Params.Items(I).SetValue(Values.Param(I).AsVariant());
}

void DefaultParamTypes(TParams& Params) {
  for (int32_t I = 0; I < Params.Count(); ++I)
    if (Params.Items(I).ParamType() == ptUnknown) Params.Items(I).SetParamType(ptInput);
}

}  // namespace nox
