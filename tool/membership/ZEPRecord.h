// The record codec of the membership program's settings files.
//
// Each settings file holds one fixed-size record and nothing else. A record is kept here as its
// byte image; fields are read and written in place at their offsets:
//   Boolean, ordinal   one byte (0 false / the ordinal; any non-zero byte reads as true)
//   16/32-bit integer  little-endian, signed
//   Single, Double     IEEE 754, little-endian, 4 and 8 bytes
//   string[N]          a length byte, then N bytes of text in the system ANSI code page; a length
//                      above N reads as N, bytes past the length are left as they are
//   font styles        one byte: bit 0 bold, bit 1 italic, bit 2 underline, bit 3 strike-out
// Writing a field touches only that field's bytes, so alignment gaps and bytes that are no valid
// Boolean or ordinal survive a read and a save unchanged.
//
// Fields are described by constexpr descriptors (`TZEPField`): name, offset, kind and capacity.
// The typed form `TZEPTypedField<T>` gives compile-time typed access; `TZEPLayout<Size>` builds
// descriptors and refuses, at compile time, a field that does not fit its record. Window copies
// walk a table of untyped descriptors and exchange `TZEPValue`s with a `TZEPRecordView`.
#pragma once

#include <bitset>
#include <cstdint>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

#include "noxdefs.h"

namespace zep {

using nox::String;
using nox::StringView;
using nox::TBytes;

enum class TZEPFieldKind : uint8_t {
  Boolean,
  Ordinal,
  Int16,
  Int32,
  Single,
  Double,
  ShortString,
  FontStyles,
  ShortStrings,
  Bytes
};

// The font styles of a font-style byte, bit i = style i.
enum class TFontStyle : uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = std::bitset<4>;

// A field of a record. Capacity is N of a string[N] (of each string of ShortStrings) or the byte
// count of Bytes; Count is the number of strings of ShortStrings (1 otherwise).
struct TZEPField {
  StringView Name;
  uint16_t Offset = 0;
  TZEPFieldKind Kind = TZEPFieldKind::Boolean;
  uint16_t Capacity = 0;
  uint16_t Count = 1;
  // The number of bytes the field takes in the record.
  constexpr uint32_t Width() const {
    switch (Kind) {
      case TZEPFieldKind::Int16:
        return 2;
      case TZEPFieldKind::Int32:
      case TZEPFieldKind::Single:
        return 4;
      case TZEPFieldKind::Double:
        return 8;
      case TZEPFieldKind::ShortString:
        return Capacity + 1u;
      case TZEPFieldKind::ShortStrings:
        return (Capacity + 1u) * Count;
      case TZEPFieldKind::Bytes:
        return Capacity;
      default:
        return 1;
    }
  }
};

// A field whose value has the C++ type T: bool, an enumeration (ordinal), int16_t, int32_t, float
// (Single), double, String, TFontStyles, std::vector<String> (ShortStrings) or TBytes.
template <typename T>
struct TZEPTypedField : TZEPField {};

// The value of a field as views exchange it: integers, ordinals and font-style bits as int32_t,
// Single and Double as double.
using TZEPValue = std::variant<bool, int32_t, double, String, std::vector<String>, TBytes>;

// The fields of a tZEPFont (52 bytes): Name string[40] at 0, Size 32-bit at 44, Style at 48.
struct TZEPFontFields {
  TZEPTypedField<String> Name;
  TZEPTypedField<int32_t> Size;
  TZEPTypedField<TFontStyles> Style;
};

// Builds the field descriptors of a record of RecordSize bytes; a field past the end does not compile.
template <uint32_t RecordSize>
struct TZEPLayout {
  static consteval TZEPTypedField<bool> Boolean(StringView Name, uint16_t Offset) {
    return Checked<bool>({Name, Offset, TZEPFieldKind::Boolean});
  }
  template <typename E>
  static consteval TZEPTypedField<E> Ordinal(StringView Name, uint16_t Offset) {
    static_assert(std::is_enum_v<E> && sizeof(E) == 1, "an ordinal field holds a one-byte enumeration");
    return Checked<E>({Name, Offset, TZEPFieldKind::Ordinal});
  }
  static consteval TZEPTypedField<int16_t> Int16(StringView Name, uint16_t Offset) {
    return Checked<int16_t>({Name, Offset, TZEPFieldKind::Int16});
  }
  static consteval TZEPTypedField<int32_t> Int32(StringView Name, uint16_t Offset) {
    return Checked<int32_t>({Name, Offset, TZEPFieldKind::Int32});
  }
  static consteval TZEPTypedField<float> Single(StringView Name, uint16_t Offset) {
    return Checked<float>({Name, Offset, TZEPFieldKind::Single});
  }
  static consteval TZEPTypedField<double> Double(StringView Name, uint16_t Offset) {
    return Checked<double>({Name, Offset, TZEPFieldKind::Double});
  }
  static consteval TZEPTypedField<String> ShortString(StringView Name, uint16_t Offset, uint16_t N) {
    return Checked<String>({Name, Offset, TZEPFieldKind::ShortString, N});
  }
  static consteval TZEPTypedField<TFontStyles> FontStyles(StringView Name, uint16_t Offset) {
    return Checked<TFontStyles>({Name, Offset, TZEPFieldKind::FontStyles});
  }
  static consteval TZEPTypedField<std::vector<String>> ShortStrings(StringView Name, uint16_t Offset, uint16_t N,
                                                                    uint16_t Count) {
    return Checked<std::vector<String>>({Name, Offset, TZEPFieldKind::ShortStrings, N, Count});
  }
  static consteval TZEPTypedField<TBytes> Bytes(StringView Name, uint16_t Offset, uint16_t Count) {
    return Checked<TBytes>({Name, Offset, TZEPFieldKind::Bytes, Count});
  }
  // A tZEPFont at Offset; its three fields take the names given.
  static consteval TZEPFontFields ZEPFont(uint16_t Offset, StringView Name, StringView Size, StringView Style) {
    Bytes(Name, Offset, 52);  // the whole font, padding included, must fit
    return {ShortString(Name, Offset, 40), Int32(Size, uint16_t(Offset + 44)),
            FontStyles(Style, uint16_t(Offset + 48))};
  }

private:
  template <typename T>
  static consteval TZEPTypedField<T> Checked(TZEPField Field) {
    if (Field.Offset + Field.Width() > RecordSize) throw "the field does not fit its record";
    const bool Text = Field.Kind == TZEPFieldKind::ShortString || Field.Kind == TZEPFieldKind::ShortStrings;
    if (Text && Field.Capacity > 255) throw "a length byte counts at most 255";
    return TZEPTypedField<T>{Field};
  }
};

// A record: a zero-filled byte image of a fixed size with field access in place.
class TZEPRecord {
public:
  // A record of Size zero bytes.
  explicit TZEPRecord(uint32_t Size) : FImage(Size, 0) {}
  // The record's size in bytes.
  uint32_t Size() const { return uint32_t(FImage.size()); }
  // The record's bytes, as they go to the file.
  std::span<const uint8_t> Image() const { return FImage; }
  // Replaces the whole image; Bytes must hold exactly Size bytes.
  void Assign(std::span<const uint8_t> Bytes);

  // Typed access to a field of this record.
  template <typename T>
  T Get(const TZEPTypedField<T>& Field) const;
  template <typename T>
  void Set(const TZEPTypedField<T>& Field, const std::type_identity_t<T>& Value);

  // Untyped access for window copies. SetValue leaves the bytes alone when the field already reads
  // as Value, and raises nox::Exception when the value's type does not suit the field or an
  // integer is out of the field's range.
  TZEPValue GetValue(const TZEPField& Field) const;
  void SetValue(const TZEPField& Field, const TZEPValue& Value);

  // The primitive codecs at byte offsets.
  int16_t GetInt16(uint32_t Offset) const;
  void SetInt16(uint32_t Offset, int16_t Value);
  int32_t GetInt32(uint32_t Offset) const;
  void SetInt32(uint32_t Offset, int32_t Value);
  float GetSingle(uint32_t Offset) const;
  void SetSingle(uint32_t Offset, float Value);
  double GetDouble(uint32_t Offset) const;
  void SetDouble(uint32_t Offset, double Value);
  uint8_t GetByte(uint32_t Offset) const { return FImage[Offset]; }
  // A string[N] at Offset: the text of min(length byte, N) bytes in the system ANSI code page.
  String GetShortString(uint32_t Offset, uint32_t N) const;
  // Writes Value as a string[N]: cut to what N bytes hold, characters the code page lacks as "?".
  void SetShortString(uint32_t Offset, uint32_t N, StringView Value);

private:
  TBytes FImage;
};

// One field's control in a window of the membership program. Window copies show each field of a
// table with ShowValue and take it back with TakeValue; the tests implement the windows.
class TZEPRecordView {
public:
  virtual ~TZEPRecordView() = default;
  // Shows Value in the control of Field.
  virtual void ShowValue(const TZEPField& Field, const TZEPValue& Value) = 0;
  // The value the control of Field holds now.
  virtual TZEPValue TakeValue(const TZEPField& Field) = 0;
};

// Shows every field of Fields in View.
void ShowRecord(const TZEPRecord& Record, std::span<const TZEPField> Fields, TZEPRecordView& View);
// Takes every field of Fields from View into the record.
void TakeRecord(TZEPRecord& Record, std::span<const TZEPField> Fields, TZEPRecordView& View);

// ---- typed access ---------------------------------------------------------------------------

template <typename T>
T TZEPRecord::Get(const TZEPTypedField<T>& Field) const {
  const uint32_t At = Field.Offset;
  if constexpr (std::is_same_v<T, bool>) {
    return FImage[At] != 0;
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<T>(FImage[At]);
  } else if constexpr (std::is_same_v<T, int16_t>) {
    return GetInt16(At);
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return GetInt32(At);
  } else if constexpr (std::is_same_v<T, float>) {
    return GetSingle(At);
  } else if constexpr (std::is_same_v<T, double>) {
    return GetDouble(At);
  } else if constexpr (std::is_same_v<T, String>) {
    return GetShortString(At, Field.Capacity);
  } else if constexpr (std::is_same_v<T, TFontStyles>) {
    return TFontStyles(FImage[At] & 0x0F);
  } else {
    return std::get<T>(GetValue(Field));
  }
}

template <typename T>
void TZEPRecord::Set(const TZEPTypedField<T>& Field, const std::type_identity_t<T>& Value) {
  const uint32_t At = Field.Offset;
  if constexpr (std::is_same_v<T, bool>) {
    FImage[At] = Value ? 1 : 0;
  } else if constexpr (std::is_enum_v<T>) {
    FImage[At] = static_cast<uint8_t>(Value);
  } else if constexpr (std::is_same_v<T, int16_t>) {
    SetInt16(At, Value);
  } else if constexpr (std::is_same_v<T, int32_t>) {
    SetInt32(At, Value);
  } else if constexpr (std::is_same_v<T, float>) {
    SetSingle(At, Value);
  } else if constexpr (std::is_same_v<T, double>) {
    SetDouble(At, Value);
  } else if constexpr (std::is_same_v<T, String>) {
    SetShortString(At, Field.Capacity, Value);
  } else if constexpr (std::is_same_v<T, TFontStyles>) {
    FImage[At] = uint8_t(Value.to_ulong());
  } else {
    SetValue(Field, TZEPValue(Value));
  }
}

}  // namespace zep
