// Parameter values and parameter lists: errors that name the parameter, the parameter record,
// lookup by name and the output-parameter record.
#include "noxparam.h"

#include "noxerror.h"
#include "noxstream.h"
#include "noxstring.h"

namespace nox {

TNOXParamValue::TNOXParamValue(int32_t characterSetToUse) : TNOXContainedValue(characterSetToUse) {
  // Runs in this body because virtual calls reach this class's overrides, such as
  // GetUseDefinedLength, only once the base constructor has finished.
  TakeUseDefinedLength();
}

void TNOXParamValue::RaiseTruncationError(StringView name, bool includeValue) const {
  // FName identifies the parameter in the message, while the name argument goes only into the
  // reason text.
  RaiseValueError(u"parameter", FName, TruncationReason(name, includeValue));
}

void TNOXParamValue::RaiseOutOfRangeError(StringView name, bool includeValue) const {
  RaiseValueError(u"parameter", FName, OutOfRangeReason(name, includeValue));
}

void TNOXParamValue::RaiseConversionError(StringView name, bool includeValue) const {
  RaiseValueError(u"parameter", FName, ConversionReason(name, includeValue));
}

void TNOXParamValue::Save(TNOXMemoryStream& stream, bool saveTypeInfo) const {
  if (saveTypeInfo) {
    // Load reads these fields back in exactly this order, so a change here needs the same change
    // there.
    stream.WriteInteger(FParamType);
    stream.WriteString(FName, 0, false, 0);
    stream.WriteInteger(DataType());
    stream.WriteInteger(SubType());
    stream.WriteInteger(DefinedLength());
    stream.WriteInteger(Scale());
    stream.WriteInteger(Collation());
  }
  // The qualified call avoids virtual dispatch: a plain Save(stream) would reach the one-argument
  // override, which calls this method again without end.
  TNOXValue::Save(stream);
}

void TNOXParamValue::Load(TNOXMemoryStream& stream, bool loadTypeInfo) {
  if (loadTypeInfo) {
    // Type information (6 integers) and the name's count must be there before anything is used.
    if (stream.Available() < 8) RaiseConversionError(StringView(), false);
    FParamType = stream.ReadInteger();
    // The name's count is only peeked at here; the position is put back below because ReadString
    // reads the count itself.
    const int64_t start = stream.Position();
    const int32_t nameLength = stream.ReadInteger();
    const int64_t unit = stream.CharacterSet() == 0 ? 1 : 2;
    // The 20 bytes are the five int32 fields after the name. A name of 5 characters at 2 bytes
    // each needs 10 + 20 = 30 bytes available. The 64-bit unit keeps the product from overflowing.
    if (nameLength < 0 || nameLength * unit + 20 > stream.Available()) RaiseConversionError(StringView(), false);
    stream.SetPosition(start);
    FName = stream.ReadString(false, 0);
    const int32_t dataType = stream.ReadInteger();
    const int32_t subType = stream.ReadInteger();
    const int32_t length = stream.ReadInteger();
    const int32_t scale = stream.ReadInteger();
    const int32_t collation = stream.ReadInteger();
    if (length < 0) RaiseConversionError(StringView(), false);
    // The old value goes first, so that a new declared length shapes no storage until a value arrives.
    SetNull(true);
    SetDataType(dataType);
    SetSubType(subType);
    SetLength(length);
    SetScale(scale);
    SetCollation(collation);
  }
  TNOXValue::Load(stream);
}

std::unique_ptr<TNOXValue> TNOXParamValues::CreateValue(int32_t) {
  return std::make_unique<TNOXParamValue>(CharacterSet());
}

TNOXParamValue& TNOXParamValues::FindByName(StringView paramName) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (SameTextIgnoreCase(Param(i).Name(), paramName)) return Param(i);
  RaiseParamNotFound(paramName);
  // An override of RaiseParamNotFound must throw too, since returning to this point is undefined
  // behaviour.
  __builtin_unreachable();  // the raise slots never return
}

void TNOXParamValues::RaiseParamNotFound(StringView name) const {
  throw ENOXException(ErrDoesNotExist, FormatObjectMsg(MsgDoesNotExist, u"parameter", name, u"", u""));
}

TNOXParamValue& TNOXParamValues::CreateNew() {
  std::unique_ptr<TNOXValue> value = CreateValue(Count());
  TNOXValue* raw = value.get();
  Add(raw);
  // Released only after Add has returned, so an exception in Add still frees the new parameter.
  value.release();
  // The cast requires every override of CreateValue to return a TNOXParamValue.
  return static_cast<TNOXParamValue&>(*raw);
}

void TNOXParamValues::RemoveAll() {
  if (!OwnsValues()) return;
  FreeValues();
}

void TNOXParamValues::SaveOutputParams(TNOXMemoryStream& stream) const {
  // The records carry no name or direction, so the reading list needs the same directions in the
  // same order: IN, OUT, INOUT gives two records, for the second and third parameters.
  for (int32_t i = 0; i < Count(); ++i)
    if (Param(i).IsOutput()) Param(i).Save(stream, false);
}

void TNOXParamValues::LoadOutputParams(TNOXMemoryStream& stream) {
  // Loading without type information leaves FParamType alone, so the selection cannot shift during
  // the loop.
  for (int32_t i = 0; i < Count(); ++i)
    if (Param(i).IsOutput()) Param(i).Load(stream, false);
}

}  // namespace nox
