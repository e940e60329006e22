// The record codec of the membership program's settings files (layout rules in ZEPRecord.h).
#include "ZEPRecord.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "noxenv.h"

namespace zep {

namespace {

// Converts between a record's raw bytes and typed values. Window copies walk a field table:
// showing decodes each field by its kind and hands it to the view, taking asks the view for a
// value, checks it and encodes it in place. Multi-byte numbers are assembled byte by byte, so the
// layout doesn't depend on the machine's byte order. A value of the wrong type, range or count
// raises an exception naming the field.
[[noreturn]] void RaiseValueError(const TZEPField& Field, StringView Reason) {
  String Message = u"The value of the field ";
  Message.append(Field.Name).append(u" ").append(Reason);
  throw nox::Exception(std::move(Message));
}

// The value as an integer in [Low, High]; raises for another type or a value out of range.
int32_t IntegerOf(const TZEPField& Field, const TZEPValue& Value, int32_t Low, int32_t High) {
  const int32_t* Number = std::get_if<int32_t>(&Value);
  if (!Number) RaiseValueError(Field, u"is not an integer");
  if (*Number < Low || *Number > High) RaiseValueError(Field, u"is out of range");
  return *Number;
}

// Serves the kinds that need no range check; the reference points into Value, so it is valid only
// as long as Value.
template <typename T>
const T& ValueOf(const TZEPField& Field, const TZEPValue& Value) {
  const T* Typed = std::get_if<T>(&Value);
  if (!Typed) RaiseValueError(Field, u"has the wrong type");
  return *Typed;
}

// The longest prefix of Value whose code-page bytes fit into N bytes, as those bytes.
std::string EncodeFitting(StringView Value, uint32_t N) {
  size_t Take = std::min<size_t>(Value.size(), N);
  std::string Bytes = nox::UnicodeToAnsiText(Value.substr(0, Take), 0);
  // With N = 30 and 20 characters of two bytes each, the first try gives 40 bytes; dropping one
  // character at a time stops at 15 characters, 30 bytes.
  while (Bytes.size() > N && Take > 0) {  // a multi-byte code page: drop characters until it fits
    --Take;
    // A high surrogate now at the end has just lost its low half, so it goes too.
    if (Take > 0 && Value[Take - 1] >= 0xD800 && Value[Take - 1] <= 0xDBFF) --Take;  // whole surrogate pairs
    Bytes = nox::UnicodeToAnsiText(Value.substr(0, Take), 0);
  }
  return Bytes;
}

}  // namespace

void TZEPRecord::Assign(std::span<const uint8_t> Bytes) {
  // The image never changes size, because field offsets are used without bounds checks.
  if (Bytes.size() != FImage.size()) throw nox::Exception(u"The record image has the wrong size");
  std::memcpy(FImage.data(), Bytes.data(), Bytes.size());
}

int16_t TZEPRecord::GetInt16(uint32_t Offset) const {
  // Low byte first: FE FF gives 0xFFFE, which the signed cast turns into -2.
  return int16_t(uint16_t(FImage[Offset] | FImage[Offset + 1] << 8));
}

void TZEPRecord::SetInt16(uint32_t Offset, int16_t Value) {
  const uint16_t Bits = uint16_t(Value);
  FImage[Offset] = uint8_t(Bits);
  FImage[Offset + 1] = uint8_t(Bits >> 8);
}

int32_t TZEPRecord::GetInt32(uint32_t Offset) const {
  uint32_t Bits = 0;
  // Starts at the highest byte, so each shift makes room for the next lower one: 19 00 00 00 ends
  // as 25.
  for (int i = 3; i >= 0; --i) Bits = Bits << 8 | FImage[Offset + uint32_t(i)];
  return int32_t(Bits);
}

void TZEPRecord::SetInt32(uint32_t Offset, int32_t Value) {
  uint32_t Bits = uint32_t(Value);
  for (uint32_t i = 0; i < 4; ++i, Bits >>= 8) FImage[Offset + i] = uint8_t(Bits);
}

float TZEPRecord::GetSingle(uint32_t Offset) const { return std::bit_cast<float>(GetInt32(Offset)); }

void TZEPRecord::SetSingle(uint32_t Offset, float Value) { SetInt32(Offset, std::bit_cast<int32_t>(Value)); }

double TZEPRecord::GetDouble(uint32_t Offset) const {
  // The cast to uint32_t stops sign extension: a low half with its top bit set would otherwise
  // fill the high half with ones.
  const uint64_t Low = uint32_t(GetInt32(Offset));
  const uint64_t High = uint32_t(GetInt32(Offset + 4));
  return std::bit_cast<double>(High << 32 | Low);
}

void TZEPRecord::SetDouble(uint32_t Offset, double Value) {
  const uint64_t Bits = std::bit_cast<uint64_t>(Value);
  SetInt32(Offset, int32_t(uint32_t(Bits)));
  SetInt32(Offset + 4, int32_t(uint32_t(Bits >> 32)));
}

String TZEPRecord::GetShortString(uint32_t Offset, uint32_t N) const {
  // A length byte of 200 in a string[120] reads 120 bytes, so the text never runs into the next
  // field.
  const uint32_t Length = std::min<uint32_t>(FImage[Offset], N);
  const char* Text = reinterpret_cast<const char*>(FImage.data() + Offset + 1);
  return nox::AnsiToUnicodeText(std::string_view(Text, Length), 0);
}

void TZEPRecord::SetShortString(uint32_t Offset, uint32_t N, StringView Value) {
  const std::string Bytes = EncodeFitting(Value, N);
  // N must be at most 255 for the length to fit this byte; the layout builder enforces that for
  // its descriptors.
  FImage[Offset] = uint8_t(Bytes.size());
  std::memcpy(FImage.data() + Offset + 1, Bytes.data(), Bytes.size());
}

TZEPValue TZEPRecord::GetValue(const TZEPField& Field) const {
  const uint32_t At = Field.Offset;
  switch (Field.Kind) {
    case TZEPFieldKind::Boolean:
      return FImage[At] != 0;
    case TZEPFieldKind::Ordinal:
      return int32_t(FImage[At]);
    case TZEPFieldKind::FontStyles:
      // The upper four bits are masked out and don't reach the view.
      return int32_t(FImage[At] & 0x0F);
    case TZEPFieldKind::Int16:
      return int32_t(GetInt16(At));
    case TZEPFieldKind::Int32:
      return GetInt32(At);
    case TZEPFieldKind::Single:
      return double(GetSingle(At));
    case TZEPFieldKind::Double:
      return GetDouble(At);
    case TZEPFieldKind::ShortString:
      return GetShortString(At, Field.Capacity);
    case TZEPFieldKind::ShortStrings: {
      std::vector<String> Texts;
      Texts.reserve(Field.Count);
      // Strings lie Capacity + 1 bytes apart, the length byte included: with capacity 30 the third
      // starts at At + 62.
      for (uint32_t i = 0; i < Field.Count; ++i)
        Texts.push_back(GetShortString(At + i * (Field.Capacity + 1u), Field.Capacity));
      return Texts;
    }
    case TZEPFieldKind::Bytes:
      return TBytes(FImage.begin() + At, FImage.begin() + At + Field.Capacity);
  }
  // Reached only by a kind outside the enumeration; the empty braces give the variant's first
  // type, bool, as false.
  return {};
}

void TZEPRecord::SetValue(const TZEPField& Field, const TZEPValue& Value) {
  // A window gives back what it was shown: a Boolean byte above 1, a NUL inside a string or a
  // length byte above N then stays as read.
  if (GetValue(Field) == Value) return;
  const uint32_t At = Field.Offset;
  switch (Field.Kind) {
    case TZEPFieldKind::Boolean:
      FImage[At] = ValueOf<bool>(Field, Value) ? 1 : 0;
      return;
    case TZEPFieldKind::Ordinal:
      FImage[At] = uint8_t(IntegerOf(Field, Value, 0, 255));
      return;
    case TZEPFieldKind::FontStyles:
      // A changed style rewrites the whole byte, clearing its upper four bits; an unchanged one
      // returned above and keeps them.
      FImage[At] = uint8_t(IntegerOf(Field, Value, 0, 15));
      return;
    case TZEPFieldKind::Int16:
      SetInt16(At, int16_t(IntegerOf(Field, Value, INT16_MIN, INT16_MAX)));
      return;
    case TZEPFieldKind::Int32:
      SetInt32(At, IntegerOf(Field, Value, INT32_MIN, INT32_MAX));
      return;
    case TZEPFieldKind::Single:
      // Narrowing happens only for a changed value: widening float to double is exact, so an
      // untouched number compares equal above.
      SetSingle(At, float(ValueOf<double>(Field, Value)));
      return;
    case TZEPFieldKind::Double:
      SetDouble(At, ValueOf<double>(Field, Value));
      return;
    case TZEPFieldKind::ShortString:
      SetShortString(At, Field.Capacity, ValueOf<String>(Field, Value));
      return;
    case TZEPFieldKind::ShortStrings: {
      const auto& Texts = ValueOf<std::vector<String>>(Field, Value);
      // Checked before the first write, so a wrong count leaves all the strings as they were.
      if (Texts.size() != Field.Count) RaiseValueError(Field, u"has the wrong number of texts");
      for (uint32_t i = 0; i < Field.Count; ++i)
        SetShortString(At + i * (Field.Capacity + 1u), Field.Capacity, Texts[i]);
      return;
    }
    case TZEPFieldKind::Bytes: {
      const TBytes& Bytes = ValueOf<TBytes>(Field, Value);
      // A longer array would overwrite the fields that follow.
      if (Bytes.size() != Field.Capacity) RaiseValueError(Field, u"has the wrong number of bytes");
      std::memcpy(FImage.data() + At, Bytes.data(), Bytes.size());
      return;
    }
  }
}

void ShowRecord(const TZEPRecord& Record, std::span<const TZEPField> Fields, TZEPRecordView& View) {
  for (const TZEPField& Field : Fields) View.ShowValue(Field, Record.GetValue(Field));
}

// Fields are taken in table order without rollback: if one raises, those before it already hold
// their new values.
void TakeRecord(TZEPRecord& Record, std::span<const TZEPField> Fields, TZEPRecordView& View) {
  for (const TZEPField& Field : Fields) Record.SetValue(Field, View.TakeValue(Field));
}

}  // namespace zep
