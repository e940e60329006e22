// Row values: the common row value (errors, modified flags), the static value that reads and writes
// its column's area of the row buffer in place, its BLOB stream, and the row-values list. Computed
// values are in noxrow_computed.cpp. Layout in noxrow.h.
#include "noxrow.h"

#include <algorithm>

#include "noxcolumns.h"
#include "noxenv.h"
#include "noxerror.h"
#include "noxliteral.h"
#include "noxstring.h"
#include "noxvalue_internal.h"

namespace nox {

// ---- row value -------------------------------------------------------------------------------------

TNOXRowValue::TNOXRowValue(TNOXRowValues* Owner, TNOXColumn* ColumnToUse)
    : TNOXValue(Owner->CharacterSet()), FRowValues(Owner), FColumn(ColumnToUse),
      FColumnSerial(ColumnToUse->Serial()), FOriginalCollation(ColumnToUse->Collation()) {
  // The data type has to be set in this base constructor: a static value's constructor takes its
  // scalar width and decides on a BLOB stream right after it, from the type found here.
  SetDataType(ColumnToUse->DataType());
  SetSubType(ColumnToUse->SubType());
  SetScale(ColumnToUse->Scale());
  SetCollation(ColumnToUse->Collation());
}

void TNOXRowValue::RaiseTruncationError(StringView name, bool includeValue) const {
  RaiseValueError(TextColumn, FColumn->GetName(), TruncationReason(name, includeValue));
}

void TNOXRowValue::RaiseOutOfRangeError(StringView name, bool includeValue) const {
  RaiseValueError(TextColumn, FColumn->GetName(), OutOfRangeReason(name, includeValue));
}

void TNOXRowValue::RaiseConversionError(StringView name, bool includeValue) const {
  RaiseValueError(TextColumn, FColumn->GetName(), ConversionReason(name, includeValue));
}

void TNOXRowValue::RaiseReadOnlyError() const { RaiseValueError(TextColumn, FColumn->GetName(), RsnReadOnlyTarget); }

void TNOXRowValue::CheckReadOnly() const {
  if (FColumn->ReadOnly()) RaiseReadOnlyError();
}

// Marking is recursive: each referencing value's own SetModified(true) runs and spreads further.
// With columns A and B referring to each other, A marks B, B calls A again, and that second call
// returns at the FSettingModified test.
void TNOXRowValue::SetModified(bool Value) {
  if (!Value) {
    ClearModified();
    return;
  }
  if (FSettingModified) return;
  FSettingModified = true;
  try {
    // The earlier state is kept before the flag is overwritten, so a second mark in a row leaves
    // LastModified true as well.
    FLastModified = FModified;
    FModified = true;
    if (FColumn->HasReferencingColumns()) {
      TNOXSelectedColumns& Referencing = FColumn->ReferencingColumns();
      for (int32_t i = 0; i < Referencing.Count(); ++i)
        FRowValues->RowValue(Referencing.GetColumn(i)->Position()).SetModified(true);
    }
    FRowValues->MarkModified();
  } catch (...) {
    // The guard must also come down on an exception. While it is up, SetModified(true) returns at
    // once and ClearModified leaves the flags alone, so the value would stay stuck in its present
    // state.
    FSettingModified = false;
    throw;
  }
  FSettingModified = false;
}

void TNOXRowValue::MarkUnreferencedModified() {
  FLastModified = FModified;
  FModified = true;
  FRowValues->MarkModified();
}

// ---- BLOB stream of a static value -----------------------------------------------------------------

TNOXStaticRowValueBlobMemoryStream::TNOXStaticRowValueBlobMemoryStream(TNOXStaticRowValue* Owner)
    : TNOXMemoryStream(Owner->CharacterSet()), FRowValue(Owner) {}

// Code that fills the stream from storage, or replaces its contents itself, raises the loading
// mark first and then does its own flagging. Without the mark, merely reading a BLOB would turn a
// NULL or unmodified value into a modified one.
void TNOXStaticRowValueBlobMemoryStream::Changed() {
  if (FLoading) return;
  FRowValue->SetModified(true);
  FRowValue->SetNull(false);
}

void TNOXStaticRowValueBlobMemoryStream::SetSize(int64_t Value) {
  // The base resizes first, so a resize that raises marks nothing. A resize to the same size still
  // counts as a change.
  TNOXMemoryStream::SetSize(Value);
  Changed();
}

int32_t TNOXStaticRowValueBlobMemoryStream::Write(const TBytes& Buffer, int32_t Offset, int32_t Count) {
  const int32_t Written = TNOXMemoryStream::Write(Buffer, Offset, Count);
  Changed();
  return Written;
}

int32_t TNOXStaticRowValueBlobMemoryStream::Write(const void* Buffer, int32_t Count) {
  const int32_t Written = TNOXMemoryStream::Write(Buffer, Count);
  // A write without a buffer marks nothing, whereas the TBytes overload above marks the value
  // after each call that returns, whatever the count written.
  if (Buffer != nullptr) Changed();
  return Written;
}

// ---- static value: buffer access -------------------------------------------------------------------

namespace {

// Sets the loading mark of a BLOB stream for one scope, also when the scope raises.
class TLoadingScope {
public:
  explicit TLoadingScope(TNOXStaticRowValueBlobMemoryStream& Stream) : FStream(Stream) { FStream.SetLoading(true); }
  // The destructor sets the mark to False and does not restore an earlier state, so scopes on one
  // stream must not nest: the end of an inner one would end the loading of the outer one.
  ~TLoadingScope() { FStream.SetLoading(false); }
  TLoadingScope(const TLoadingScope&) = delete;
  TLoadingScope& operator=(const TLoadingScope&) = delete;

private:
  TNOXStaticRowValueBlobMemoryStream& FStream;
};

// Char and Byte columns get a stream too, holding a copy of their stored bytes, so they can be
// read through GetBlobStream. Such a copy goes stale when the area is written directly, which is
// why the writers below clear FBlobStreamLoaded.
bool HasBlobStream(int32_t DataType) { return DataType == dtChar || DataType == dtByte || DataType == dtBlob; }

}  // namespace

TNOXStaticRowValue::TNOXStaticRowValue(TNOXRowValues* Owner, TNOXColumn* ColumnToUse)
    : TNOXRowValue(Owner, ColumnToUse), FScalarWidth(ScalarWidth()) {
  // This is the same condition that GetInPlaceChars tests before it answers True; change the two
  // together.
  FCharsInPlace = FDataType == dtChar && FCharacterSet != 0;
  if (HasBlobStream(FDataType)) FBlobStream = std::make_unique<TNOXStaticRowValueBlobMemoryStream>(this);
}

TNOXStaticRowValue::~TNOXStaticRowValue() = default;

uint8_t* TNOXStaticRowValue::Area() const {
  const TNOXMemoryStream* Buffer = RowValues()->BufferStream();
  const int32_t Offset = Column()->RowOffset();
  const int32_t Span = AreaSpan();
  const int32_t BufferSize = Buffer != nullptr ? Buffer->Size() : 0;
  // The sum is taken in 64 bits so that a huge offset cannot wrap around. An Integer column at
  // offset 17 has a span of max(4, 4) + 1 = 5 and needs a buffer of at least 22 bytes. A missing
  // buffer counts as 0 bytes and raises as well.
  if (Offset < RowHeaderSize || int64_t(Offset) + Span > BufferSize) RaiseAreaOutside(Offset, Span, BufferSize);
  return Buffer->Memory() + Offset;
}

int32_t TNOXStaticRowValue::AreaSpan() const {
  // A fixed-width value is read whole even where a damaged Size claims less.
  return IsBlobColumn() ? 9 : std::max(Column()->Size(), FScalarWidth) + 1;
}

int32_t TNOXStaticRowValue::ScalarOffsetIn(int32_t BufferSize) const {
  const int32_t Offset = Column()->RowOffset();
  // The same bounds as in Area, answered with -1 instead of an exception. NullAndScalarBitsAt
  // checks nothing itself and relies on this result, so the two tests must stay in step.
  if (IsBlobColumn() || Offset < RowHeaderSize || int64_t(Offset) + AreaSpan() > BufferSize) return -1;
  return Offset;
}

void TNOXStaticRowValue::RaiseAreaOutside(int32_t Offset, int32_t Span, int32_t BufferSize) {
  throw Exception(FormatMsg(MsgStreamRange, {IntegerToStr(Offset), IntegerToStr(Span), IntegerToStr(BufferSize)}));
}

void TNOXStaticRowValue::RaiseBadStoredValue() const { TNOXRowValue::RaiseConversionError(StringView(), false); }

int32_t TNOXStaticRowValue::Capacity() const {
  const TNOXColumn* C = Column();
  // Halved (by a shift: this runs on every read) for two-byte characters.
  const int32_t Room = std::max(C->Size() - (FSubType != 0 ? 0 : 2), 0) >> (FDataType == dtChar && FCharacterSet != 0);
  // For a Unicode VarChar of Length 10 and Size 22, Room is (22 - 2) >> 1 = 10, where the 2 is the
  // stored count. With Size 12 the Room is 5, and 5 wins over the Length. A negative Length gives
  // 0; the max above keeps Room from falling below clamp's lower bound.
  return std::clamp(C->Length(), 0, Room);
}

int32_t TNOXStaticRowValue::StoredCount(const uint8_t* area) const {
  const int32_t Count = static_cast<int32_t>(LoadLE(area + 1, 2));
  // The two count bytes can claim up to 65535. Raising here, before a span is built from the
  // count, keeps a reader from running into the next column.
  if (Count > Capacity()) RaiseBadStoredValue();
  return Count;
}

std::span<const uint8_t> TNOXStaticRowValue::StoredBytes(const uint8_t* area) const {
  const int32_t Unit = FDataType == dtChar ? CharSize() : 1;
  // A fixed value gives its full capacity, padding included. A variable one starts after its
  // count: 3 characters in a Unicode row give 6 bytes from area + 3. The NULL flag is not looked
  // at here.
  if (FSubType != 0) return {area + 1, static_cast<size_t>(Capacity()) * Unit};
  return {area + 3, static_cast<size_t>(StoredCount(area)) * Unit};
}

std::span<const uint8_t> TNOXStaticRowValue::BlobBytes() const {
  // Reading loads the contents on demand, hence the cast in a const method. The span points into
  // the stream's own memory, so it must not be kept across a change of the stream.
  const_cast<TNOXStaticRowValue*>(this)->LoadBlobStream();
  return {FBlobStream->Memory(), static_cast<size_t>(FBlobStream->Size())};
}

StringView TNOXStaticRowValue::DecodeToScratch(std::span<const uint8_t> bytes) const {
  // The returned view lies in FScratch, which the next decode of the same value overwrites.
  // Callers that need the text for longer must copy it, as GetRawString does.
  DecodeCharBytes(FCharacterSet, FCodePage, bytes, FScratch);
  return FScratch;
}

// ---- static value: null flag and sizes -------------------------------------------------------------

bool TNOXStaticRowValue::GetNull() const { return Area()[0] == 0; }

void TNOXStaticRowValue::SetRawNull(bool value) {
  // Only the flag byte changes; the bytes behind it stay as they were. NullAndScalarBitsAt
  // therefore answers 0 for a NULL without looking at them.
  Area()[0] = value ? 0 : 1;
  SetModified(true);
}

int32_t TNOXStaticRowValue::GetLength() const {
  switch (FDataType) {
    case dtChar:
    // A fixed value reports its capacity, so padding counts as length; a variable one reports its
    // checked stored count.
    case dtByte: return FSubType != 0 ? Capacity() : StoredCount(Area());
    case dtBlob: {
      const int32_t Size = static_cast<int32_t>(BlobBytes().size());
      // Contents are held in bytes and the length of a text is in characters: 10 bytes of a CLOB
      // in a Unicode row are 5 characters.
      return IsText() && FCharacterSet != 0 ? Size / 2 : Size;
    }
    default: return 0;
  }
}

int32_t TNOXStaticRowValue::GetSize() const {
  // For a BLOB the size is that of the loaded contents, not the number stored at +5, so asking for
  // it can cause a read from storage.
  return IsBlobColumn() ? static_cast<int32_t>(BlobBytes().size()) : Column()->Size();
}

// ---- static value: raw readers ---------------------------------------------------------------------

TNOXMemoryStream* TNOXStaticRowValue::GetRawBlob() const {
  if (FBlobStream == nullptr) return nullptr;
  const_cast<TNOXStaticRowValue*>(this)->LoadBlobStream();
  return FBlobStream.get();
}

String TNOXStaticRowValue::GetRawString() const { return String(GetRawCharBuffer()); }

StringView TNOXStaticRowValue::GetRawCharBuffer() const {
  if (FDataType == dtChar) return DecodeToScratch(StoredBytes());
  if (IsText()) return DecodeToScratch(BlobBytes());
  return {};
}

TBytes TNOXStaticRowValue::GetRawBytes() const {
  const std::span<const uint8_t> Bytes = GetRawByteBuffer();
  return TBytes(Bytes.begin(), Bytes.end());
}

std::span<const uint8_t> TNOXStaticRowValue::GetRawByteBuffer() const {
  switch (FDataType) {
    case dtChar:
    case dtByte: return StoredBytes();
    case dtBlob: return BlobBytes();
    default: return {};
  }
}

uint64_t TNOXStaticRowValue::ReadScalar(int32_t width) const {
  if (FDataType == dtByte || FDataType == dtBlob) {
    const std::span<const uint8_t> Bytes = GetRawByteBuffer();
    // A Byte or BLOB value may hold fewer bytes than the scalar asked for, so only those present
    // are taken. The bytes 01 02 read as an Integer give 0x0201, which is 513.
    return LoadLE(Bytes.data(), std::min(width, static_cast<int32_t>(Bytes.size())));
  }
  return LoadLE(Area() + 1, width);
}

double TNOXStaticRowValue::GetRawDouble() const { return BitsDouble(ReadScalar(8)); }

uint64_t TNOXStaticRowValue::GetNullAndScalarBits(bool& isNull) const { return NullAndScalarBitsAt(Area(), 0, isNull); }

uint64_t TNOXStaticRowValue::NullAndScalarBitsAt(const uint8_t* Image, int32_t Offset, bool& isNull) const {
  const uint8_t* area = Image + Offset;
  isNull = area[0] == 0;
  return isNull ? 0 : LoadLE(area + 1, FScalarWidth);
}

bool TNOXStaticRowValue::GetInPlaceChars(bool& isNull, std::span<const uint8_t>& bytes) const {
  if (FDataType != dtChar || FCharacterSet == 0) return false;
  const uint8_t* area = Area();
  isNull = area[0] == 0;
  // For a NULL the caller's bytes are left untouched. False means that the characters cannot be
  // used in place and have to be read the ordinary way.
  if (!isNull) bytes = StoredBytes(area);
  return true;
}

// ---- static value: raw writers ---------------------------------------------------------------------

void TNOXStaticRowValue::SetBlobStreamLoaded() {
  FBlobStreamLoaded = true;
  // The row has to know of loaded contents even when nothing was modified. Its Reset skips the
  // walk over the values while FValuesMarked is False, and the contents of the previous row would
  // then survive into the next one.
  RowValues()->NoteBlobStreamLoaded();
}

// Callers cut the bytes to the capacity beforehand, as nothing is checked here. The count is in
// characters for a Char column: two characters in a Unicode row store the count 2 followed by 4
// bytes.
void TNOXStaticRowValue::WriteCounted(std::span<const uint8_t> bytes, int32_t count) {
  uint8_t* area = Area();
  FBlobStreamLoaded = false;  // a loaded copy of the old characters or bytes is stale now
  StoreLE(area + 1, static_cast<uint16_t>(count), 2);
  std::copy(bytes.begin(), bytes.end(), area + 3);
}

void TNOXStaticRowValue::WriteFixed(std::span<const uint8_t> bytes, int32_t width, uint8_t pad) {
  uint8_t* area = Area() + 1;
  FBlobStreamLoaded = false;  // a loaded copy of the old characters or bytes is stale now
  // Input beyond the width is cut without an error, and a shorter one is padded: 3 bytes into a
  // width of 5 are copied and followed by 2 pad bytes.
  const size_t Taken = std::min(bytes.size(), static_cast<size_t>(width));
  std::copy_n(bytes.begin(), Taken, area);
  std::fill(area + Taken, area + width, pad);
}

void TNOXStaticRowValue::WriteBlobContents(std::span<const uint8_t> bytes) {
  {
    // The contents are replaced whole, so the stored ones need not be read first.
    TLoadingScope Scope(*FBlobStream);
    SetBlobStreamLoaded();
    FBlobStream->SetSize(static_cast<int64_t>(bytes.size()));
    if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), FBlobStream->Memory());
    // The position goes back to the start so that the next reader of the stream sees the contents
    // from their first byte.
    FBlobStream->SetPosition(0);
  }
  SetBlobSize(static_cast<int32_t>(bytes.size()));
}

void TNOXStaticRowValue::WriteUnicodeChars(uint8_t* area, StringView text, bool fixed) {
  FBlobStreamLoaded = false;  // a loaded copy of the old characters is stale now
  uint8_t* p = area + 1;
  if (!fixed) {
    StoreLE(p, static_cast<uint16_t>(text.size()), 2);
    p += 2;
  }
  for (const Char c : text) p = StoreLE(p, c, 2);
  if (!fixed) return;
  // The text is already cut to the capacity by the caller. For a capacity of 5, the text "abc"
  // writes 3 characters and then 2 blanks, 10 bytes in all.
  for (int32_t i = static_cast<int32_t>(text.size()); i < Capacity(); ++i) p = StoreLE(p, u' ', 2);
}

void TNOXStaticRowValue::WriteAnsiChars(StringView text, bool fixed) {
  UnicodeToAnsiInto(text, FCodePage, FAnsiScratch);
  const size_t Room = static_cast<size_t>(Capacity());
  std::string_view Bytes = FAnsiScratch;
  if (Bytes.size() > Room) {
    // Truncation is decided on the encoded bytes (a multi-byte code page needs more bytes than
    // characters); trailing blanks, one byte each in every code page, may be dropped.
    const size_t Blanks = text.size() - (text.find_last_not_of(u' ') + 1);  // npos + 1 == 0
    // With room for 4 bytes in a one-byte code page, "abcd" followed by two blanks encodes to 6
    // bytes, and 6 - 2 = 4 fits, so the blanks are dropped silently. "abcde" has 5 significant
    // bytes and raises when the row raises truncation errors. A fixed Char never raises here.
    if (!fixed && RowValues()->RaiseTruncationErrors() && Bytes.size() - Blanks > Room)
      RaiseTruncationError(text, true);
    // The cut can keep fewer bytes than there is room for: if a two-byte character starts at the
    // fourth of 4 bytes, it is left out whole and 3 bytes remain.
    Bytes = Bytes.substr(0, AnsiCharPrefix(Bytes, FCodePage, Room));
  }
  const std::span<const uint8_t> Stored(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
  if (fixed) WriteFixed(Stored, static_cast<int32_t>(Room), ' ');
  else WriteCounted(Stored, static_cast<int32_t>(Stored.size()));
}

bool TNOXStaticRowValue::WriteText(StringView value, uint8_t* area, bool* Whole) {
  if (IsBlobColumn()) {
    {
      // The contents are replaced whole, so the stored ones need not be read first.
      TLoadingScope Scope(*FBlobStream);
      SetBlobStreamLoaded();
      StoreCharBytes(FCharacterSet, FCodePage, value, *FBlobStream);
    }
    SetBlobSize(FBlobStream->Size());
    return true;
  }
  if (FDataType != dtChar) return false;
  const bool Fixed = FSubType != 0;
  if (FCharacterSet == 0) {
    WriteAnsiChars(value, Fixed);
  } else {
    const size_t Length = static_cast<size_t>(Capacity());
    const size_t Significant = value.find_last_not_of(u' ') + 1;  // npos + 1 == 0 for all blanks
    // For a capacity of 3, "abc" with two trailing blanks has 3 significant characters and is
    // stored without an error, yet Whole becomes False below, because 5 characters were given.
    // "abcd" raises, or is cut to "abc" when the row does not raise or the column is fixed.
    if (!Fixed && RowValues()->RaiseTruncationErrors() && Significant > Length) RaiseTruncationError(value, true);
    WriteUnicodeChars(area != nullptr ? area : Area(), value.substr(0, Length), Fixed);
    if (Whole != nullptr) *Whole = !Fixed && value.size() <= Length;
  }
  return true;
}

void TNOXStaticRowValue::SetRawString(StringView value) {
  if (WriteText(value)) SetModified(true);
}

void TNOXStaticRowValue::SetRawBytes(std::span<const uint8_t> value) {
  const int32_t Length = Capacity();
  const bool Raise = RowValues()->RaiseTruncationErrors();
  switch (FDataType) {
    case dtChar: {
      const int32_t Unit = CharSize();
      if (FSubType != 0) {
        WriteFixed(value, Length * Unit, 0);
        break;
      }
      // Only whole characters are stored: 7 bytes given to a Unicode VarChar count as 3
      // characters, and the last byte is dropped.
      const size_t Count = value.size() / static_cast<size_t>(Unit);
      if (Raise && Count > static_cast<size_t>(Length)) RaiseTruncationError(BytesToHexStr(value.data(), value.size()), true);
      const size_t Kept = std::min(Count, static_cast<size_t>(Length));
      WriteCounted(value.first(Kept * Unit), static_cast<int32_t>(Kept));
      break;
    }
    case dtByte: {
      if (FSubType != 0) {
        WriteFixed(value, Length, 0);
        break;
      }
      if (Raise && value.size() > static_cast<size_t>(Length))
        RaiseTruncationError(BytesToHexStr(value.data(), value.size()), true);
      const size_t Kept = std::min(value.size(), static_cast<size_t>(Length));
      WriteCounted(value.first(Kept), static_cast<int32_t>(Kept));
      break;
    }
    case dtBlob: WriteBlobContents(value); break;
    // Types other than Char, Byte and BLOB leave here with nothing written and must not be marked
    // modified.
    default: return;
  }
  SetModified(true);
}

void TNOXStaticRowValue::SetRawBlob(TNOXMemoryStream* stream, int32_t count) {
  if (!IsBlobColumn()) return;
  // The load comes first because the stream passed in may be this value's own, whose contents must
  // then be present. It also sets the loaded mark, without which a later read would fetch the
  // stored contents over the new ones.
  LoadBlobStream();
  if (stream != FBlobStream.get()) {
    TLoadingScope Scope(*FBlobStream);
    if (stream == nullptr) {
      FBlobStream->SetSize(count);
    } else if (count == 0) {
      // A count of 0 means the whole source from its start, whatever its position. A positive
      // count reads on from the source's position instead.
      FBlobStream->SetSize(stream->Size());
      if (stream->Size() > 0) std::copy_n(stream->Memory(), stream->Size(), FBlobStream->Memory());
    } else {
      FBlobStream->SetSize(count);
      // The second resize trims to what the source delivered: with a count of 100 and 40 bytes
      // left, the contents end up 40 bytes long.
      FBlobStream->SetSize(stream->Read(FBlobStream->Memory(), count));
    }
    FBlobStream->SetPosition(0);
  }
  SetBlobSize(FBlobStream->Size());
  SetModified(true);
}

void TNOXStaticRowValue::WriteScalar(uint64_t bits, int32_t width) {
  if (FDataType == dtByte || FDataType == dtBlob) {
    uint8_t Bytes[8];
    StoreLE(Bytes, bits, width);
    // Going through SetRawBytes gives a scalar stored in a Byte or BLOB column the same count,
    // padding and truncation rules as other bytes, and the modified mark too.
    SetRawBytes(std::span<const uint8_t>(Bytes, static_cast<size_t>(width)));
    return;
  }
  StoreLE(Area() + 1, bits, width);
  SetModified(true);
}

void TNOXStaticRowValue::SetRawDouble(double value) { WriteScalar(DoubleBits(value), 8); }

bool TNOXStaticRowValue::WriteNullAndScalarBits(bool isNull, uint64_t bits) {
  return StoreFlaggedScalar(Area(), isNull, isNull ? 0 : StoredScalarBits(bits), FScalarWidth);
}

void TNOXStaticRowValue::SetNullAndScalarBits(bool isNull, uint64_t bits) {
  // Storing what the area already holds leaves the modified flags alone, in contrast to the
  // assignments below, which mark the value in any case.
  if (WriteNullAndScalarBits(isNull, bits)) SetModified(true);
}

bool TNOXStaticRowValue::AssignAsGiven(const TNOXValue& fromValue) {
  // Each row value of an insert or update goes through here. For a column that no other column
  // refers to, the base assignment's steps are taken in line with their marks: the same flags,
  // without the calls, the second look-up of the area and the referencing walk.
  if (Column()->HasReferencingColumns()) {
    TNOXValue::Assign(fromValue);
    SetModified(true);
    return false;
  }
  bool Given = false;
  const int32_t FromType = fromValue.DataType();
  if (FromType == FDataType && IsScalarType(FDataType)) {
    bool fromNull = false;
    const uint64_t bits = fromValue.StoredScalar(fromNull);
    const uint64_t stored = fromNull ? 0 : StoredScalarBits(bits);
    // This mark comes on top of the one at the end. On a fresh value, a store that changes
    // something leaves both Modified and LastModified True, while one that changes nothing leaves
    // LastModified False.
    if (StoreFlaggedScalar(Area(), fromNull, stored, FScalarWidth)) MarkUnreferencedModified();
    // A NULL reads back as it came. Otherwise the value counts as given only if normalizing to the
    // stored form altered no bit and both scales agree.
    Given = fromNull || (stored == bits && fromValue.Scale() == FScale);
  } else if (FromType == dtChar && FDataType == dtChar && !fromValue.Null()) {
    uint8_t* area = Area();
    if (area[0] == 0) {
      area[0] = 1;
      MarkUnreferencedModified();
    }
    WriteText(fromValue.GetRawCharBuffer(), area, &Given);
    // WriteText has only judged the column's side. The source must be a Unicode VarChar too, or
    // reading the column back could differ from the source in padding or encoding.
    Given = Given && fromValue.SubType() == 0 && fromValue.CharacterSet() != 0;
    MarkUnreferencedModified();
  } else {
    TNOXValue::Assign(fromValue);
  }
  MarkUnreferencedModified();
  return Given;
}

bool TNOXStaticRowValue::StoredAlike(const TNOXStaticRowValue& From) const {
  const TNOXColumn& Own = *Column();
  const TNOXColumn& Other = *From.Column();
  if (FDataType != From.FDataType || Own.Computed() || Other.Computed() || Own.Size() != Other.Size()) return false;
  if (IsScalarType(FDataType)) return FScale == From.FScale;
  // ANSI characters do not qualify: their bytes mean something only with the code page of their
  // own value, and code pages are not compared here.
  const bool Bytes = FDataType == dtByte || (FDataType == dtChar && FCharacterSet != 0 && From.FCharacterSet != 0);
  return Bytes && (FSubType == dstDefault || FSubType == dstFixed) && FSubType == From.FSubType &&
         Own.Length() == Other.Length();
}

void TNOXStaticRowValue::AssignStoredAlike(const TNOXStaticRowValue& From) {
  const uint8_t* source = From.Area();
  // A NULL character or byte value clears the area as Assign does.
  if (Column()->HasReferencingColumns() || (!IsScalarType(FDataType) && source[0] == 0)) {
    AssignAsGiven(From);
    return;
  }
  uint8_t* area = Area();
  if (IsScalarType(FDataType)) {
    const bool isNull = source[0] == 0;
    const uint64_t stored = isNull ? 0 : StoredScalarBits(LoadLE(source + 1, FScalarWidth));
    if (StoreFlaggedScalar(area, isNull, stored, FScalarWidth)) MarkUnreferencedModified();
  } else {
    // The stored count is checked against the column as a read checks it.
    const std::span<const uint8_t> bytes = From.StoredBytes(source);
    // The source's count was checked just above, before this area is touched, so a damaged source
    // raises with this value unchanged.
    if (area[0] == 0) {
      area[0] = 1;
      MarkUnreferencedModified();
    }
    FBlobStreamLoaded = false;  // a loaded copy of the old characters or bytes is stale now
    uint8_t* p = area + 1;
    if (FSubType == dstDefault) {
      // The count is copied as its two stored bytes and the characters or bytes follow. Whatever
      // lay behind a longer old value stays in the area, out of reach of the new count.
      std::copy_n(source + 1, 2, p);
      p += 2;
    }
    std::copy(bytes.begin(), bytes.end(), p);
    MarkUnreferencedModified();
  }
  MarkUnreferencedModified();
}

// ---- static value: BLOB stream ---------------------------------------------------------------------

TNOXMemoryStream* TNOXStaticRowValue::GetBlobStream() { return GetRawBlob(); }

int32_t TNOXStaticRowValue::GetBlobBlockNumber() const {
  return IsBlobColumn() ? static_cast<int32_t>(LoadLE(Area() + 1, 4)) : 0;
}

void TNOXStaticRowValue::SetBlobBlockNumber(int32_t Value) {
  // Block number and size are bookkeeping: neither this nor SetBlobSize marks the value modified.
  if (IsBlobColumn()) StoreLE(Area() + 1, static_cast<uint32_t>(Value), 4);
}

int32_t TNOXStaticRowValue::StoredVarCharCount() const {
  return FDataType == dtChar && FSubType == 0 ? static_cast<int32_t>(LoadLE(Area() + 1, 2)) : 0;
}

void TNOXStaticRowValue::CutStoredVarChar(int32_t Count) {
  // The value can only shrink: a stored count of 12 can be cut to 10, while a request for 15 is
  // ignored. The value is not marked modified, and the bytes cut off stay in the area.
  if (FDataType != dtChar || FSubType != 0 || Count < 0 || Count > StoredVarCharCount()) return;
  StoreLE(Area() + 1, static_cast<uint32_t>(Count), 2);
  FBlobStreamLoaded = false;  // a loaded copy of the old characters is stale now
}

int32_t TNOXStaticRowValue::GetBlobSize() const {
  return IsBlobColumn() ? static_cast<int32_t>(LoadLE(Area() + 5, 4)) : 0;
}

void TNOXStaticRowValue::SetBlobSize(int32_t Value) {
  if (IsBlobColumn()) StoreLE(Area() + 5, static_cast<uint32_t>(Value), 4);
}

void TNOXStaticRowValue::LoadBlobStream() {
  if (FBlobStream == nullptr || FBlobStreamLoaded) return;
  TLoadingScope Scope(*FBlobStream);
  const uint8_t* area = Area();
  // The stream is emptied first, so a NULL, or a BLOB with block number 0, loads as empty contents
  // and not as those of the previous row.
  FBlobStream->SetSize(0);
  if (area[0] != 0) {
    if (IsBlobColumn()) {
      const int32_t BlockNumber = GetBlobBlockNumber();
      const int32_t Size = GetBlobSize();
      if (Size < 0) RaiseBadStoredValue();
      if (BlockNumber > 0 && Size > 0) {
        // The size comes from the row buffer, which may be damaged: the table checks it against its
        // BLOB file, and nothing is allocated for it here. The stream takes what the reader finds.
        RowValues()->CheckBlobSize(BlockNumber, Size);
        RowValues()->ReadBlobStream(BlockNumber, *FBlobStream, Column()->BlobCompression() > 0);
      }
    } else {
      const std::span<const uint8_t> Bytes = StoredBytes();
      FBlobStream->SetSize(static_cast<int64_t>(Bytes.size()));
      std::copy(Bytes.begin(), Bytes.end(), FBlobStream->Memory());
    }
  }
  // The loaded mark is set only when the fill has succeeded. If the storage read raises, the next
  // access tries again and does not take a partly filled stream for the value.
  SetBlobStreamLoaded();
  FBlobStream->SetPosition(0);
}

void TNOXStaticRowValue::SaveBlobStream(int32_t RowVersion) {
  // Contents never loaded, or loaded but unmodified, are still what storage holds, and Char and
  // Byte values live in the row buffer itself. Since a Reset clears the modified flag, saving has
  // to come before it.
  if (!FBlobStreamLoaded || !Modified() || !IsBlobColumn()) return;
  int32_t BlockNumber = GetBlobBlockNumber();
  int32_t Size = FBlobStream->Size();
  RowValues()->WriteBlobStream(RowVersion, BlockNumber, Size, Column()->BlobCompression(), *FBlobStream);
  SetBlobBlockNumber(BlockNumber);
  SetBlobSize(Size);
}

void TNOXStaticRowValue::UnloadBlobStream() {
  // A column without an ID has no stored contents to read back: the loaded ones are the value.
  if (Modified() || Column()->ID() <= 0) return;
  DropBlobStream();
}

void TNOXStaticRowValue::DropBlobStream() {
  if (FBlobStream == nullptr || !FBlobStreamLoaded) return;
  FBlobStreamLoaded = false;
  TLoadingScope Scope(*FBlobStream);
  FBlobStream->SetSize(0);
}

void TNOXStaticRowValue::LoadBlobFrom(TNOXMemoryStream& Source, int32_t Size) {
  {
    // The value must have a BLOB stream, as it is used here without a test. If Source delivers 60
    // of 100 bytes, the contents are 60 bytes long. The size stored at +5 is not touched.
    TLoadingScope Scope(*FBlobStream);
    FBlobStream->SetSize(Size);
    if (Size > 0) FBlobStream->SetSize(Source.Read(FBlobStream->Memory(), Size));
    FBlobStream->SetPosition(0);
  }
  SetBlobStreamLoaded();
}

// ---- row values ------------------------------------------------------------------------------------

void TNOXRowValues::CreateColumnValues() {
  SetCapacity(FColumns->Count());
  // The list takes over the released value. Values are added in column order, and RowValue depends
  // on that when it is called with a column's position.
  for (int32_t i = 0; i < FColumns->Count(); ++i) Add(TNOXRowValues::CreateValue(i).release());
}

std::unique_ptr<TNOXValue> TNOXRowValues::CreateValue(int32_t index) {
  TNOXColumn* Column = FColumns->GetColumn(index);
  if (Column->Computed() && FCreateComputedColumns) {
    // From here on the row gives up its shortcuts: Reset and SetModified(false) make a virtual
    // call for each value, because a computed value overrides both.
    FHasComputedValues = true;
    return std::make_unique<TNOXComputedRowValue>(this, Column);
  }
  return std::make_unique<TNOXStaticRowValue>(this, Column);
}

void TNOXRowValues::SetModified(bool Value) {
  if (!Value && !FHasComputedValues) {
    // Stored values only (an insert or update clears every row it wrote): none overrides SetModified.
    bool Marked = false;
    // The |= evaluates its right side each time, so no value is skipped once one has answered
    // True. Values that still hold BLOB contents keep the row marked, and a later Reset can find
    // them.
    for (int32_t i = 0; i < Count(); ++i) Marked |= RowValue(i).ClearModified();
    FValuesMarked = Marked;
  } else {
    for (int32_t i = 0; i < Count(); ++i) RowValue(i).SetModified(Value);
  }
  // This comes last because a value that is marked modified sets the row's flag itself on the way.
  FModified = Value;
}

template <typename F>
void TNOXRowValues::ForEachBlobValue(F Action) const {
  if (!FColumns->HasBlobColumns()) return;
  TNOXSelectedColumns& Blobs = FColumns->BlobColumns();
  for (int32_t i = 0; i < Blobs.Count(); ++i) Action(RowValue(Blobs.GetColumn(i)->Position()));
}

void TNOXRowValues::CheckBlobSize(int32_t, int32_t) {}

void TNOXRowValues::SetBlobBlockNumbers(const TNOXRowValues& NewValues) {
  ForEachBlobValue([&](TNOXRowValue& Value) {
    const int32_t Position = Value.Column()->Position();
    // A shorter list of new values has no counterpart for the columns past its end; their block
    // numbers stay as they are.
    if (Position < NewValues.Count()) Value.SetBlobBlockNumber(NewValues.RowValue(Position).GetBlobBlockNumber());
  });
}

void TNOXRowValues::ClearBlobBlockNumbers() {
  ForEachBlobValue([](TNOXRowValue& Value) { Value.SetBlobBlockNumber(0); });
}

void TNOXRowValues::Clear() {
  if (FBufferStream != nullptr && FBufferStream->Size() > 0)
    std::fill_n(FBufferStream->Memory(), FBufferStream->Size(), uint8_t{0});
  Reset();
}

// The bytes of two row buffers from the end of the header that both hold.
static int32_t SharedRowBytes(const TNOXMemoryStream* A, int32_t BSize) {
  const int32_t ASize = A != nullptr ? A->Size() : 0;
  // Buffers of 60 and 50 bytes share 50 - 17 = 33 bytes after the header. One shorter than the
  // header gives 0, never a negative count.
  return std::max(0, std::min(ASize, BSize) - RowHeaderSize);
}

void TNOXRowValues::Assign(const TNOXValues& fromValues) {
  if (const auto* From = dynamic_cast<const TNOXRowValues*>(&fromValues))
    Assign(*From);
  else
    TNOXValues::Assign(fromValues);
}

void TNOXRowValues::Assign(const TNOXRowValues& From) {
  // Reset goes first so that BLOB contents loaded for the old row are dropped before its block
  // numbers are overwritten. The header of this row's buffer keeps its own bytes.
  Reset();
  const TNOXMemoryStream* Source = From.BufferStream();
  const int32_t Bytes = SharedRowBytes(FBufferStream, Source != nullptr ? Source->Size() : 0);
  if (Bytes > 0) std::copy_n(Source->Memory() + RowHeaderSize, Bytes, FBufferStream->Memory() + RowHeaderSize);
}

int32_t TNOXRowValues::Compare(const TNOXValues& valuesToCompare, int32_t partialLength, bool caseInsensitive) const {
  // Only columns that both lists have are compared, so a list that equals the beginning of a
  // longer one compares as 0.
  const int32_t n = std::min(Count(), valuesToCompare.Count());
  for (int32_t i = 0; i < n; ++i) {
    if (FColumns->GetColumn(i)->Hidden()) continue;
    const int32_t r = CompareAt(valuesToCompare, i, partialLength, caseInsensitive, (*this)[i].Collation());
    if (r != 0) return r;
  }
  return 0;
}

int32_t TNOXRowValues::Compare(const TNOXValues& ValuesToCompare, int32_t PartialLength, bool CaseInsensitive,
                               const TNOXColumns& ColumnsToCompare) const {
  const int32_t n = std::min(ColumnsToCompare.Count(), ValuesToCompare.Count());
  for (int32_t i = 0; i < n; ++i) {
    const TNOXValue& Own = RowValue(ColumnsToCompare.GetColumn(i)->Position());
    const bool Text = Own.IsText();
    // The last column is that of ColumnsToCompare, not the last value given. With 3 columns and 2
    // values the loop ends at index 1, index 2 is never reached, and PartialLength has no effect.
    const int32_t Partial = Text && i == ColumnsToCompare.Count() - 1 ? PartialLength : 0;
    const int32_t r = Own.Compare(ValuesToCompare[i], Partial, Text && CaseInsensitive, Own.Collation());
    if (r != 0) return r;
  }
  return 0;
}

void TNOXRowValues::Save(TNOXMemoryStream& Stream, bool StreamModified) const {
  const int32_t Size = FBufferStream != nullptr ? FBufferStream->Size() : 0;
  if (Size > RowHeaderSize) Stream.Write(FBufferStream->Memory() + RowHeaderSize, Size - RowHeaderSize);
  if (!StreamModified) return;
  for (int32_t i = 0; i < Count(); ++i) Stream.WriteBoolean(RowValue(i).Modified());
}

void TNOXRowValues::Load(TNOXMemoryStream& Stream, bool StreamModified) {
  Reset();
  // A stream with fewer bytes than the buffer fills only the front part, and the rest of the
  // buffer keeps what it held.
  const int32_t Bytes = SharedRowBytes(FBufferStream, RowHeaderSize + std::max(0, Stream.Available()));
  if (Bytes > 0) Stream.Read(FBufferStream->Memory() + RowHeaderSize, Bytes);
  if (!StreamModified) return;
  for (int32_t i = 0; i < Count(); ++i) {
    // The flag is read even where it is then ignored; Save writes one for each value, and skipping
    // one would shift those that follow. Computed and generated columns are marked through the
    // columns they refer to.
    const bool Flag = Stream.ReadBoolean();
    const TNOXColumn* Column = FColumns->GetColumn(i);
    if (!Column->Computed() && !Column->Generated()) RowValue(i).SetModified(Flag);
  }
}

void TNOXRowValues::LoadBlobStreams() {
  ForEachBlobValue([](TNOXRowValue& Value) { Value.LoadBlobStream(); });
}

void TNOXRowValues::SaveBlobStreams(int32_t RowVersion) {
  ForEachBlobValue([&](TNOXRowValue& Value) { Value.SaveBlobStream(RowVersion); });
}

void TNOXRowValues::UnloadBlobStreams() {
  // This walks each value and not just the BLOB selection, because Char and Byte values can hold a
  // loaded stream too.
  for (int32_t i = 0; i < Count(); ++i) RowValue(i).UnloadBlobStream();
}

void TNOXRowValues::ResetValues() {
  if (FHasComputedValues) {
    for (int32_t i = 0; i < Count(); ++i) RowValue(i).Reset();
    return;
  }
  bool Loaded = false;
  for (int32_t i = 0; i < Count(); ++i) Loaded |= RowValue(i).ResetStored();
  // A value whose column has no ID keeps its contents through a Reset, so the row stays marked and
  // the next Reset visits its values again.
  FValuesMarked = Loaded;
}

}  // namespace nox
