// Fields over the raw component form of engine values, field and index definitions.
#include "noxdsfields.h"

#include "noxdsdataset.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxtype.h"
#include "noxvalue.h"

namespace nox {

// Converts between typed field values and the raw component form a dataset stores, and keeps the
// lists of field and index definitions. A field type maps to an engine type, subtype and character
// set, which shape the field's contained value and raw buffer. A read takes raw bytes from the
// dataset into that buffer, loads the value and converts it; a write converts first, checks the
// length and hands the raw bytes back. BLOB contents go through dataset streams instead. Reads and
// writes share one value object per field, so each overwrites what the last one left.
TFieldValueType FieldValueType(TFieldType FieldType) {
  switch (FieldType) {
    case ftString: return {dtChar, 0, csAnsi};
    case ftFixedChar: return {dtChar, dstFixed, csAnsi};
    case ftGuid: return {dtChar, dstGUID, csAnsi};
    case ftWideString: return {dtChar, 0, csUnicode};
    case ftFixedWideChar: return {dtChar, dstFixed, csUnicode};
    case ftSmallint: return {dtSmallInt, 0, csAnsi};
    case ftInteger: case ftWord: case ftAutoInc: return {dtInteger, 0, csAnsi};
    case ftBoolean: return {dtBoolean, 0, csAnsi};
    case ftFloat: case ftCurrency: return {dtFloat, 0, csAnsi};
    case ftBCD: return {dtDecimal, 0, csAnsi};
    case ftDate: return {dtDate, 0, csAnsi};
    case ftTime: return {dtTime, 0, csAnsi};
    case ftDateTime: return {dtTimeStamp, 0, csAnsi};
    case ftBytes: return {dtByte, dstFixed, csAnsi};
    case ftVarBytes: return {dtByte, 0, csAnsi};
    case ftBlob: case ftGraphic: case ftTypedBinary: return {dtBlob, 0, csAnsi};
    case ftMemo: return {dtBlob, dstCLOB, csAnsi};
    case ftWideMemo: return {dtBlob, dstCLOB, csUnicode};
    case ftLargeint: return {dtBigInt, 0, csAnsi};
    default: return {};
  }
}

bool IsBlobFieldType(TFieldType FieldType) { return FieldValueType(FieldType).DataType == dtBlob; }

TField::TField(TComponent* AOwner, TFieldType DataType, int32_t Size)
    : TComponent(AOwner), FDataType(DataType), FSize(Size) {
  const TFieldValueType Type = FieldValueType(DataType);
  FValue = std::make_unique<TNOXContainedValue>(Type.CharacterSet);
  FValue->SetDataType(Type.DataType);
  FValue->SetSubType(Type.SubType);
  // Size is a length for text and bytes but the scale for a BCD field; the engine value of other
  // types does not use it.
  if (Type.DataType == dtChar || Type.DataType == dtByte) FValue->SetLength(Size);
  if (Type.DataType == dtDecimal) FValue->SetScale(Size);
  // A BLOB field gets an empty buffer, because DataSize answers 0 for it and its contents travel
  // by stream.
  FBuffer.resize(static_cast<size_t>(DataSize()));
}

TField::~TField() {
  // The dataset's field list holds plain pointers, so the field has to leave it before it is gone.
  if (FDataSet) FDataSet->RemoveField(this);
}

void TField::SetDataSet(TDataSet* Value) {
  if (Value == FDataSet) return;
  // Both datasets must be closed, and both checks come before any change, so a raise leaves the
  // field attached where it was.
  if (FDataSet) FDataSet->CheckInactive();
  if (Value) Value->CheckInactive();
  if (FDataSet) FDataSet->RemoveField(this);
  FDataSet = Value;
  if (Value) Value->AddField(this);
}

namespace {

// The most bytes one UTF-16 unit takes in an ANSI code page (four in GB18030): a multi-byte code
// page makes text longer in bytes than in characters.
constexpr int32_t MaxAnsiCharBytes = 4;

}  // namespace

int32_t TField::DataSize() const {
  const TFieldValueType Type = FieldValueType(FDataType);
  switch (Type.DataType) {
    // Both forms leave room for a terminator: a Size of 10 takes (10 + 1) * 2 = 22 bytes as UTF-16
    // and 10 * 4 + 1 = 41 bytes as ANSI.
    case dtChar: return Type.CharacterSet == csUnicode ? (FSize + 1) * 2 : FSize * MaxAnsiCharBytes + 1;
    // Variable-length bytes need two bytes beyond the data, fixed ones none: a Size of 10 gives 12
    // or 10.
    case dtByte: return Type.SubType == 0 ? FSize + 2 : FSize;
    case dtBoolean: case dtSmallInt: return 2;
    case dtInteger: case dtDate: case dtTime: return 4;
    case dtBigInt: case dtFloat: case dtDecimal: case dtTimeStamp: return 8;
    default: return 0;
  }
}

bool TField::GetData(uint8_t* Buffer) const {
  if (!FDataSet) return false;
  return FDataSet->GetFieldData(const_cast<TField*>(this), Buffer);
}

void TField::SetData(const uint8_t* Buffer) {
  if (!FDataSet) DatabaseError(FormatMsg(u"Field '%s' has no dataset", {DisplayName()}));
  FDataSet->SetFieldData(this, Buffer);
}

void TField::Validate(const uint8_t*) {
  if (OnValidate) OnValidate(this);
}

bool TField::IsIndexField() const { return FDataSet && FDataSet->GetIsIndexField(const_cast<TField*>(this)); }

// A field without a dataset also counts as NULL, since GetData answers false for it.
bool TField::IsNull() const { return !GetData(nullptr); }

TBytes TField::ReadBlob() const {
  TBytes Contents;
  std::unique_ptr<TNOXStream> Stream = FDataSet ? FDataSet->CreateBlobStream(const_cast<TField*>(this), bmRead) : nullptr;
  if (!Stream) return Contents;
  Contents.resize(static_cast<size_t>(Stream->GetSize()));
  Stream->SetPosition(0);
  // Cut to the count actually read, so a short read leaves no zero bytes at the end.
  if (!Contents.empty()) Contents.resize(static_cast<size_t>(Stream->Read(Contents.data(), static_cast<int32_t>(Contents.size()))));
  return Contents;
}

void TField::WriteBlob(const uint8_t* Data, int32_t Count) {
  if (!FDataSet) DatabaseError(FormatMsg(u"Field '%s' has no dataset", {DisplayName()}));
  std::unique_ptr<TNOXStream> Stream = FDataSet->CreateBlobStream(this, bmWrite);
  // The stream is created even for a Count of 0; only the write is skipped, so Data may then be
  // null.
  if (Stream && Count > 0) Stream->Write(Data, Count);
}

// False means NULL, and FValue then still holds what an earlier call left, so callers must not use
// it.
bool TField::LoadValue() const {
  if (IsBlob()) {
    // Asking for NULL first keeps it apart from an empty BLOB, which goes on below as a non-null
    // value without bytes.
    if (!GetData(nullptr)) return false;
    const TBytes Contents = ReadBlob();
    TNOXMemoryStream Stream(FValue->CharacterSet());
    if (!Contents.empty()) Stream.Write(Contents.data(), static_cast<int32_t>(Contents.size()));
    FValue->SetNull(false);
    FValue->SetAsBlob(Stream);
    return true;
  }
  if (!GetData(FBuffer.data())) return false;
  FValue->LoadRaw(FBuffer.data(), true);
  return true;
}

// The setters start here because the value object is reused: a NULL left in it is cleared before
// the new value goes in.
TNOXContainedValue& TField::ValueForWrite() {
  FValue->SetNull(false);
  return *FValue;
}

void TField::CheckFits() const {
  // A length equal to the size still fits: with a Size of 10, 10 passes and 11 raises.
  if ((FValue->DataType() == dtChar || FValue->DataType() == dtByte) && !FValue->Null() && FValue->GetLength() > FSize)
    FValue->RaiseTruncationError(DisplayName(), true);
}

void TField::StoreValue() {
  if (IsBlob()) {
    if (FValue->Null()) {
      SetData(nullptr);
      return;
    }
    TNOXMemoryStream* Contents = FValue->GetRawBlob();
    // A value without a stream is written as zero bytes, not as NULL.
    WriteBlob(Contents ? Contents->Memory() : nullptr, Contents ? Contents->Size() : 0);
    return;
  }
  // Has to precede SaveRaw: FBuffer was sized from the field's size, and a raise here leaves the
  // dataset's record untouched.
  CheckFits();
  // SaveRaw answers false for a value with nothing to store, which the dataset receives as a null
  // pointer, its sign for NULL.
  if (FValue->SaveRaw(FBuffer.data(), true))
    SetData(FBuffer.data());
  else
    SetData(nullptr);
}

// NULL reads as an empty string here and as 0, false or no bytes in the typed getters below;
// AsVariant is the one that returns it as Null.
String TField::AsString() const { return LoadValue() ? FValue->AsString() : String(); }
void TField::SetAsString(StringView Value) {
  ValueForWrite().SetAsString(Value);
  StoreValue();
}
int32_t TField::AsInteger() const { return LoadValue() ? FValue->AsInteger() : 0; }
void TField::SetAsInteger(int32_t Value) {
  ValueForWrite().SetAsInteger(Value);
  StoreValue();
}
int64_t TField::AsLargeInt() const { return LoadValue() ? FValue->AsLargeInt() : 0; }
void TField::SetAsLargeInt(int64_t Value) {
  ValueForWrite().SetAsLargeInt(Value);
  StoreValue();
}
double TField::AsFloat() const { return LoadValue() ? FValue->AsDouble() : 0; }
void TField::SetAsFloat(double Value) {
  ValueForWrite().SetAsDouble(Value);
  StoreValue();
}
bool TField::AsBoolean() const { return LoadValue() && FValue->AsBoolean(); }
void TField::SetAsBoolean(bool Value) {
  ValueForWrite().SetAsBoolean(Value);
  StoreValue();
}
double TField::AsDateTime() const { return LoadValue() ? FValue->AsDateTime() : 0; }
void TField::SetAsDateTime(double Value) {
  ValueForWrite().SetAsDateTime(Value);
  StoreValue();
}
TBytes TField::AsBytes() const { return LoadValue() ? FValue->AsBytes() : TBytes(); }
void TField::SetAsBytes(const TBytes& Value) {
  ValueForWrite().SetAsBytes(Value);
  StoreValue();
}

TNOXVariant TField::AsVariant() const {
  if (!LoadValue()) return NullVariant();
  return FValue->AsVariant();
}

void TField::SetAsVariant(const TNOXVariant& Value) {
  ValueForWrite().SetAsVariant(Value);
  StoreValue();
}

namespace {

// The field's value read in a temporary state of its dataset.
TNOXVariant ValueInState(const TField& Field, TDataSetState State) {
  TDataSet* DataSet = Field.DataSet();
  if (!DataSet) return NullVariant();
  // The dataset picks the record to read by its state, so the state is switched for one read and
  // put back on both paths. Without the catch, a failed read would leave the dataset in the
  // temporary state.
  const TDataSetState Saved = DataSet->SetTempState(State);
  try {
    TNOXVariant Result = Field.AsVariant();
    DataSet->RestoreState(Saved);
    return Result;
  } catch (...) {
    DataSet->RestoreState(Saved);
    throw;
  }
}

}  // namespace

TNOXVariant TField::OldValue() const { return ValueInState(*this, TDataSetState::dsOldValue); }
TNOXVariant TField::NewValue() const { return ValueInState(*this, TDataSetState::dsNewValue); }

TField* CreateField(TComponent* AOwner, TFieldType FieldType, int32_t Size) {
  if (IsBlobFieldType(FieldType)) return new TBlobField(AOwner, FieldType, Size);
  return new TField(AOwner, FieldType, Size);
}

TField* TFieldDef::CreateField(TComponent* AOwner, TDataSet* DataSet) const {
  // The qualifier is needed, since the plain name would find this method instead of the free
  // function.
  TField* Field = nox::CreateField(AOwner, DataType, Size);
  try {
    Field->SetFieldName(Name);
    Field->SetFieldNo(FieldNo);
    Field->SetRequired(Required);
    Field->SetReadOnly((Attributes & faReadonly) != 0);
    if (InternalCalcField) Field->SetFieldKind(TFieldKind::fkInternalCalc);
    // Attached last, when name, number and kind are set. An open dataset raises here, and the
    // handler then frees the new field.
    Field->SetDataSet(DataSet);
  } catch (...) {
    delete Field;
    throw;
  }
  return Field;
}

TFieldDef& TFieldDefs::Add(const String& Name, TFieldType DataType, int32_t Size, bool Required) {
  auto Def = std::make_unique<TFieldDef>();
  Def->Name = Name;
  Def->DataType = DataType;
  Def->Size = Size;
  Def->Required = Required;
  // Numbers start at 1 in the order of adding: with two definitions present, the next gets 2 + 1 =
  // 3.
  Def->FieldNo = Count() + 1;
  FItems.push_back(std::move(Def));
  return *FItems.back();
}

int32_t TFieldDefs::IndexOf(StringView Name) const {
  for (int32_t I = 0; I < Count(); ++I)
    if (SameTextIgnoreCase(FItems[I]->Name, Name)) return I;
  return -1;
}

TFieldDef* TFieldDefs::Find(StringView Name) const {
  const int32_t Index = IndexOf(Name);
  return Index < 0 ? nullptr : FItems[Index].get();
}

void TFieldDefs::Update() {
  if (FUpdated) return;
  FDataSet->InitFieldDefs();
  // Set only after the refresh returns, so a raise leaves the list marked out of date and the next
  // Update tries again.
  FUpdated = true;
}

TIndexDef& TIndexDefs::Add(const String& Name, const String& Fields, TIndexOptions Options) {
  auto Def = std::make_unique<TIndexDef>();
  Def->Name = Name;
  Def->Fields = Fields;
  Def->Options = Options;
  FItems.push_back(std::move(Def));
  return *FItems.back();
}

TIndexDef* TIndexDefs::Find(StringView Name) const {
  for (const auto& Def : FItems)
    if (SameTextIgnoreCase(Def->Name, Name)) return Def.get();
  return nullptr;
}

// Field order counts, case does not: "a;b" finds an index on "A;B" but not one on "B;A" or
// "A;B;C". The first match in list order wins.
TIndexDef* TIndexDefs::FindIndexForFields(StringView Fields) const {
  const std::vector<String> Wanted = SplitFieldNames(Fields);
  for (const auto& Def : FItems) {
    const std::vector<String> Have = SplitFieldNames(Def->Fields);
    if (Have.size() != Wanted.size()) continue;
    bool Same = true;
    for (size_t I = 0; I < Have.size() && Same; ++I) Same = SameTextIgnoreCase(Have[I], Wanted[I]);
    if (Same) return Def.get();
  }
  return nullptr;
}

void TIndexDefs::Update() {
  if (FUpdated) return;
  FDataSet->UpdateIndexDefs();
  // As with field definitions, a refresh that raises is repeated by the next call.
  FUpdated = true;
}

std::vector<String> SplitFieldNames(StringView Names) {
  std::vector<String> Result;
  size_t Start = 0;
  // Blank names are dropped: "A; B;" gives "A" and "B", then Start is 5, equal to the size, and
  // the empty rest is skipped. Start becomes 6 and the loop ends, as it also does after one pass
  // over an empty list.
  while (Start <= Names.size()) {
    size_t End = Names.find(u';', Start);
    if (End == StringView::npos) End = Names.size();
    String Name = TrimChar(Names.substr(Start, End - Start), u' ');
    if (!Name.empty()) Result.push_back(std::move(Name));
    Start = End + 1;
  }
  return Result;
}

}  // namespace nox
