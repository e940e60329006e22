// The contained value: a value that keeps its own data.
//
// Storage by type (the stored form the raw accessors read and write):
//   fixed Char, GUID  `FText`, exactly Length characters, blank-padded
//   VarChar           `FText`, the characters (limited to Length when the declared length is used)
//   fixed Byte, GUID  `FBytes`, exactly Length bytes, zero-padded
//   VarByte           `FBytes`, the bytes
//   BLOB, CLOB        `FBlob`, the contents (a CLOB's characters in the value's character set)
//   other types       `FScalar`, the fixed-width form in its low bytes
// Scalars never allocate. The fixed-width accessors of a Byte or BLOB value read and write its
// leading bytes, so a fixed Byte of the right width reinterprets as a number.
#include <algorithm>

#include "noxenv.h"
#include "noxliteral.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxtype.h"
#include "noxvalue.h"
#include "noxvalue_internal.h"

namespace nox {

TNOXContainedValue::TNOXContainedValue(int32_t characterSetToUse) : TNOXValue(characterSetToUse) {
  FDirectNull = &FNull;
  FDirectScalar = &FScalar;
}

TNOXContainedValue::~TNOXContainedValue() = default;

// ---- type and length -------------------------------------------------------------------------------

void TNOXContainedValue::SetDataType(int32_t value) {
  if (value == FDataType) return;
  const int32_t oldCollation = FCollation;
  ApplyDataType(FCharacterSet, value, FDataType, FCollation, FScale, FSize, FLength, FSubType);
  if (FCollation != oldCollation) TNOXValue::SetCollation(FCollation);
  Reshape();
}

void TNOXContainedValue::SetSubType(int32_t value) {
  const int32_t oldCollation = FCollation;
  ApplySubType(FCharacterSet, FDataType, value, FCollation, FScale, FSize, FLength, FSubType);
  if (FCollation != oldCollation) TNOXValue::SetCollation(FCollation);
  Reshape();
}

// A scale outside 0..4 leaves the scale as it was.
void TNOXContainedValue::SetScale(int32_t value) { static_cast<void>(ApplyScale(FDataType, value, FScale)); }

void TNOXContainedValue::SetCollation(int32_t value) {
  ApplyCollation(FDataType, FSubType, value, FCollation);
  TNOXValue::SetCollation(FCollation);
}

void TNOXContainedValue::SetLength(int32_t value) {
  if (!ApplyLength(FCharacterSet, FDataType, FSubType, false, FSize, FLength, value))
    RaiseOutOfRangeError(IntegerToStr(value), false);
  Reshape();
}

int32_t TNOXContainedValue::GetSize() const {
  if (FDataType == dtBlob) return FBlob ? FBlob->Size() : 0;
  return FSize;
}

void TNOXContainedValue::SetSize(int32_t value) {
  if (FDataType == dtBlob) Blob().SetSize(value);
  else FSize = value;
}

int32_t TNOXContainedValue::GetLength() const {
  switch (FDataType) {
    case dtChar: return FSubType == 0 ? static_cast<int32_t>(FText.size()) : FLength;
    case dtByte: return FSubType == 0 ? static_cast<int32_t>(FBytes.size()) : FLength;
    case dtBlob: {
      const auto bytes = static_cast<int32_t>(FBlob ? FBlob->Size() : 0);
      return IsText() ? bytes / CharSize() : bytes;
    }
    default: return 0;
  }
}

void TNOXContainedValue::Reshape() {
  if (FDataType != dtChar) String().swap(FText);
  if (FDataType != dtByte) TBytes().swap(FBytes);
  if (FDataType != dtBlob) FBlob.reset();
  FitFixed();
}

void TNOXContainedValue::FitFixed() {
  if (FSubType == 0 || (FDataType != dtChar && FDataType != dtByte)) return;
  const size_t length = FNull ? 0 : static_cast<size_t>(std::max(FLength, 0));
  if (FDataType == dtChar) FText.resize(length, u' ');
  else FBytes.resize(length, 0);
}

void TNOXContainedValue::SetRawNull(bool value) {
  FNull = value;
  FitFixed();
}

int64_t TNOXContainedValue::GetMemorySize() const {
  return static_cast<int64_t>(sizeof(*this) + FText.capacity() * sizeof(Char) + FBytes.capacity() +
                              FScratch.capacity() * sizeof(Char) + FScratchBytes.capacity()) +
         (FBlob ? FBlob->Capacity() : 0);
}

// ---- text encoding ---------------------------------------------------------------------------------

TBytes TNOXContainedValue::EncodeText(StringView text) const {
  if (FCharacterSet == 0) {
    const std::string ansi = UnicodeToAnsiText(text, FCodePage);
    return TBytes(ansi.begin(), ansi.end());
  }
  TBytes bytes(text.size() * 2);
  uint8_t* p = bytes.data();
  for (Char c : text) p = StoreLE(p, c, 2);
  return bytes;
}

String TNOXContainedValue::DecodeText(std::span<const uint8_t> bytes) const {
  String text;
  DecodeCharBytes(FCharacterSet, FCodePage, bytes, text);
  return text;
}

// ---- raw readers -----------------------------------------------------------------------------------

TNOXMemoryStream& TNOXContainedValue::Blob() const {
  if (!FBlob) FBlob = std::make_unique<TNOXMemoryStream>(FCharacterSet);
  return *FBlob;
}

static std::span<const uint8_t> StreamBytes(const TNOXMemoryStream* stream) {
  if (stream == nullptr || stream->Size() == 0) return {};
  return {stream->Memory(), static_cast<size_t>(stream->Size())};
}

TNOXMemoryStream* TNOXContainedValue::GetRawBlob() const { return &Blob(); }

String TNOXContainedValue::GetRawString() const { return String(GetRawCharBuffer()); }

StringView TNOXContainedValue::GetRawCharBuffer() const {
  if (FDataType == dtChar) return FText;
  if (FDataType != dtBlob) return {};
  DecodeCharBytes(FCharacterSet, FCodePage, StreamBytes(FBlob.get()), FScratch);
  return FScratch;
}

TBytes TNOXContainedValue::GetRawBytes() const {
  if (FDataType == dtChar) return EncodeText(FText);
  const std::span<const uint8_t> bytes = GetRawByteBuffer();
  return TBytes(bytes.begin(), bytes.end());
}

std::span<const uint8_t> TNOXContainedValue::GetRawByteBuffer() const {
  switch (FDataType) {
    case dtByte: return FBytes;
    case dtBlob: return StreamBytes(FBlob.get());
    case dtChar:
      // Encoding the same text again rewrites the same bytes in place, so earlier views stay valid.
      if (FCharacterSet == 0) {
        UnicodeToAnsiInto(FText, FCodePage, FScratchBytes);
      } else {
        FScratchBytes.resize(FText.size() * 2);
        uint8_t* p = reinterpret_cast<uint8_t*>(FScratchBytes.data());
        for (const Char c : FText) p = StoreLE(p, c, 2);
      }
      return {reinterpret_cast<const uint8_t*>(FScratchBytes.data()), FScratchBytes.size()};
    default: return {};
  }
}

uint64_t TNOXContainedValue::ReadScalar(int32_t width) const {
  std::span<const uint8_t> bytes;
  if (FDataType == dtByte) bytes = FBytes;
  else if (FDataType == dtBlob) bytes = StreamBytes(FBlob.get());
  else return width == 8 ? FScalar : FScalar & ((uint64_t{1} << (8 * width)) - 1);
  return LoadLE(bytes.data(), std::min(width, static_cast<int32_t>(bytes.size())));
}

double TNOXContainedValue::GetRawDouble() const { return BitsDouble(ReadScalar(8)); }

// ---- raw writers -----------------------------------------------------------------------------------

namespace {

// The width bytes of a stored form written into the bytes of a Byte value: a VarByte takes exactly
// width bytes, a fixed Byte its leading ones. Out of line, so that a scalar's write needs no frame.
[[gnu::noinline]] void WriteScalarBytes(TBytes& bytes, bool fixed, uint64_t bits, int32_t width) {
  if (!fixed) bytes.resize(static_cast<size_t>(width));
  StoreLE(bytes.data(), bits, std::min(width, static_cast<int32_t>(bytes.size())));
}

// The width bytes of a stored form as the whole contents of a BLOB value.
[[gnu::noinline]] void WriteScalarBlob(TNOXContainedValue& value, uint64_t bits, int32_t width) {
  uint8_t buffer[8];
  StoreLE(buffer, bits, width);
  value.SetRawBytes(std::span<const uint8_t>(buffer, static_cast<size_t>(width)));
}

}  // namespace

void TNOXContainedValue::WriteScalar(uint64_t bits, int32_t width) {
  // Each scalar setter of a parameter or an evaluated value ends here: the scalar slot is written
  // in line, the byte forms out of line.
  if (FDataType == dtByte) WriteScalarBytes(FBytes, FSubType != 0, bits, width);
  else if (FDataType == dtBlob) WriteScalarBlob(*this, bits, width);
  else FScalar = bits;
}

void TNOXContainedValue::SetRawDouble(double value) { WriteScalar(DoubleBits(value), 8); }

void TNOXContainedValue::SetNullAndScalarBits(bool isNull, uint64_t bits) {
  if (isNull) {
    // As SetNull(True): a value NULL already stays untouched.
    if (FNull) return;
    FScalar = 0;
    FNull = true;
    return;
  }
  FScalar = StoredScalarBits(bits);
  FNull = false;
}

bool TNOXContainedValue::AssignKeeps(const TNOXValue& fromValue) const {
  if (fromValue.DataType() == FDataType && IsScalarType(FDataType)) {
    bool fromNull = false;
    const uint64_t bits = fromValue.StoredScalar(fromNull);
    // A NULL leaves a NULL value untouched; a value would take the bits as StoredScalarBits makes them.
    return fromNull ? FNull : !FNull && StoredScalarBits(bits) == FScalar;
  }
  const bool fromNull = fromValue.Null();
  if (fromNull || FNull) return fromNull && FNull;
  if (FDataType != dtChar || fromValue.DataType() != dtChar) return false;
  // SetRawString keeps FText as it is when it gets the same characters: a fixed Char that holds its
  // Length already, a VarChar within its declared length.
  const bool limited = FUseDefinedLength && FLength != 0;
  const bool fits = FSubType != 0 ? FText.size() == static_cast<size_t>(std::max(FLength, 0))
                                  : !limited || FText.size() <= static_cast<size_t>(FLength);
  return fits && HoldsSameChars(fromValue);
}

bool TNOXContainedValue::HoldsSameChars(const TNOXValue& fromValue) const {
  bool isNull = false;
  std::span<const uint8_t> bytes;
  if (!fromValue.ReadCharsInPlace(isNull, bytes)) return fromValue.GetRawCharBuffer() == StringView(FText);
  if (isNull || bytes.size() != FText.size() * 2) return false;
  if constexpr (std::endian::native == std::endian::little) {
    return bytes.empty() || std::memcmp(bytes.data(), FText.data(), bytes.size()) == 0;
  }
  for (size_t i = 0; i < FText.size(); ++i)
    if (Char(LoadLE(bytes.data() + 2 * i, 2)) != FText[i]) return false;
  return true;
}

void TNOXContainedValue::SetRawString(StringView value) {
  if (FDataType == dtBlob) {
    StoreCharBytes(FCharacterSet, FCodePage, value, Blob());
    return;
  }
  if (FDataType != dtChar) return;
  if (FSubType != 0) {
    const size_t length = static_cast<size_t>(std::max(FLength, 0));
    FText.assign(value.substr(0, length));
    FText.resize(length, u' ');
    return;
  }
  if (FUseDefinedLength && FLength != 0) {
    const size_t significant = value.find_last_not_of(u' ') + 1;  // npos + 1 == 0 for all blanks
    if (FRaiseTruncationErrors && significant > static_cast<size_t>(FLength)) RaiseTruncationError(value, true);
    value = value.substr(0, static_cast<size_t>(FLength));
  }
  FText.assign(value);
}

void TNOXContainedValue::SetRawBytes(std::span<const uint8_t> value) {
  const bool limited = FUseDefinedLength && FRaiseTruncationErrors && FLength != 0;
  switch (FDataType) {
    case dtChar: {
      if (FSubType != 0) {
        TBytes fixed(static_cast<size_t>(std::max(FLength, 0)) * static_cast<size_t>(CharSize()), 0);
        std::copy_n(value.begin(), std::min(value.size(), fixed.size()), fixed.begin());
        FText = DecodeText(fixed);
        FText.resize(static_cast<size_t>(std::max(FLength, 0)), u' ');
        return;
      }
      if (limited && value.size() / static_cast<size_t>(CharSize()) > static_cast<size_t>(FLength))
        RaiseTruncationError(BytesToHexStr(value.data(), value.size()), true);
      FText = DecodeText(value);
      return;
    }
    case dtByte:
      if (FSubType != 0) {
        FBytes.assign(static_cast<size_t>(std::max(FLength, 0)), 0);
        std::copy_n(value.begin(), std::min(value.size(), FBytes.size()), FBytes.begin());
        return;
      }
      if (limited && value.size() > static_cast<size_t>(FLength))
        RaiseTruncationError(BytesToHexStr(value.data(), value.size()), true);
      FBytes.assign(value.begin(), value.end());
      return;
    case dtBlob: {
      TNOXMemoryStream& blob = Blob();
      blob.SetSize(static_cast<int64_t>(value.size()));
      if (!value.empty()) std::copy(value.begin(), value.end(), blob.Memory());
      blob.SetPosition(0);
      return;
    }
    default: return;
  }
}

void TNOXContainedValue::SetRawBlob(TNOXMemoryStream* stream, int32_t count) {
  TNOXMemoryStream& blob = Blob();
  if (stream == &blob) return;
  if (stream == nullptr) {
    blob.SetSize(count);
  } else if (count == 0) {
    const std::span<const uint8_t> source = StreamBytes(stream);
    blob.SetSize(static_cast<int64_t>(source.size()));
    if (!source.empty()) std::copy(source.begin(), source.end(), blob.Memory());
  } else {
    blob.SetSize(count);
    blob.SetSize(stream->Read(blob.Memory(), count));
  }
  blob.SetPosition(0);
}

}  // namespace nox
