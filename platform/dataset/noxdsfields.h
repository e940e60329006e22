// Fields, field definitions and index definitions of the dataset framework.
//
// A field reads and writes its value through its dataset (`TDataSet::GetFieldData` and
// `SetFieldData`) as bytes in the raw component format of the engine's values (`SaveRaw`/`LoadRaw`
// with the component flag): a field keeps one engine value of its own type and one buffer of its
// data size, and every conversion (text, numbers, dates, variants) is the value's own. BLOB and memo
// fields hold no bytes in a record: they are read and written through the dataset's BLOB stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "noxdsdb.h"
#include "noxstream.h"

namespace nox {

class TDataSet;
class TField;
class TNOXContainedValue;

enum class TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc };

// Field attributes a field definition carries.
using TFieldAttributes = uint32_t;
inline constexpr TFieldAttributes faReadonly = 1;

// A variant holding Null.
inline TNOXVariant NullVariant() {
  TNOXVariant Value;
  Value.Kind = TNOXVariantKind::Null;
  return Value;
}

// Modes of a BLOB stream.
inline constexpr int32_t bmRead = 0, bmWrite = 1, bmReadWrite = 2;

using TFieldNotifyEvent = std::function<void(TField* Sender)>;

// The engine data type, subtype and character set that hold a field type's value.
struct TFieldValueType {
  int32_t DataType = 0;
  int32_t SubType = 0;
  int32_t CharacterSet = 0;
};
// The engine type of FieldType's raw component form (type 0 for ftUnknown): the one table from
// field types to engine types, which the components' type mapping reads too.
TFieldValueType FieldValueType(TFieldType FieldType);
// True for the field types whose data lives in a BLOB stream, not in the record.
bool IsBlobFieldType(TFieldType FieldType);

class TField : public TComponent {
public:
  // A field of DataType; Size is the character or byte length of text and bytes, the scale of BCD.
  TField(TComponent* AOwner, TFieldType DataType, int32_t Size = 0);
  // Leaves its dataset.
  ~TField() override;

  TDataSet* DataSet() const { return FDataSet; }
  // Moves the field to Value's field list (null leaves it); both datasets must be inactive.
  void SetDataSet(TDataSet* Value);
  const String& FieldName() const { return FFieldName; }
  void SetFieldName(const String& Value) { FFieldName = Value; }
  // DisplayLabel, or the field name when it has none.
  const String& DisplayName() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
  void SetDisplayLabel(const String& Value) { FDisplayLabel = Value; }
  const String& Origin() const { return FOrigin; }
  void SetOrigin(const String& Value) { FOrigin = Value; }
  TFieldType DataType() const { return FDataType; }
  int32_t Size() const { return FSize; }
  // Field number: 1-based position of a data field's column; 0 for calculated and lookup fields.
  int32_t FieldNo() const { return FFieldNo; }
  void SetFieldNo(int32_t Value) { FFieldNo = Value; }
  TFieldKind FieldKind() const { return FFieldKind; }
  void SetFieldKind(TFieldKind Value) { FFieldKind = Value; }
  // True for calculated and lookup fields (their data is in the record's calculated area).
  bool Calculated() const { return FFieldKind == TFieldKind::fkCalculated || FFieldKind == TFieldKind::fkLookup; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool Required() const { return FRequired; }
  void SetRequired(bool Value) { FRequired = Value; }
  bool IsBlob() const { return IsBlobFieldType(FDataType); }
  // True when the field is a column of its dataset's active index.
  bool IsIndexField() const;
  // Bytes of the raw component form in a record buffer (0 for BLOB and memo fields); ANSI text
  // has room for a multi-byte code page.
  int32_t DataSize() const;
  // Offset of a calculated field's flag byte in the record's calculated area.
  int32_t Offset() const { return FOffset; }
  void SetOffset(int32_t Value) { FOffset = Value; }

  // Lookup fields: the value of LookupResultField in LookupDataSet's row whose LookupKeyFields
  // equal this dataset's KeyFields.
  TDataSet* LookupDataSet = nullptr;
  String KeyFields, LookupKeyFields, LookupResultField;

  // Reads the raw component form into Buffer (DataSize bytes); False when the field is NULL.
  bool GetData(uint8_t* Buffer) const;
  // Writes the raw component form from Buffer; null makes the field NULL.
  void SetData(const uint8_t* Buffer);

  bool IsNull() const;
  // Makes the field NULL.
  void Clear() { SetData(nullptr); }
  String AsString() const;
  void SetAsString(StringView Value);
  int32_t AsInteger() const;
  void SetAsInteger(int32_t Value);
  int64_t AsLargeInt() const;
  void SetAsLargeInt(int64_t Value);
  double AsFloat() const;
  void SetAsFloat(double Value);
  bool AsBoolean() const;
  void SetAsBoolean(bool Value);
  // Days since 1899-12-30 with the time as the fraction.
  double AsDateTime() const;
  void SetAsDateTime(double Value);
  TBytes AsBytes() const;
  void SetAsBytes(const TBytes& Value);
  // The value as a variant (Null for NULL); Empty and Null make the field NULL.
  TNOXVariant AsVariant() const;
  void SetAsVariant(const TNOXVariant& Value);
  TNOXVariant Value() const { return AsVariant(); }
  void SetValue(const TNOXVariant& V) { SetAsVariant(V); }
  // The value before the current edit (the dataset's old-value record).
  TNOXVariant OldValue() const;
  // The value being posted (the dataset's new-value record).
  TNOXVariant NewValue() const;
  // Copies another field's value (NULL included).
  void Assign(const TField& Source) { SetAsVariant(Source.AsVariant()); }

  // Checks data about to be written: fires OnValidate (which may raise to refuse it); the field
  // still reads its old value there.
  void Validate(const uint8_t* Buffer);

  TFieldNotifyEvent OnChange, OnValidate;

protected:
  // The raw bytes of the current record loaded into the field's value; False when NULL.
  bool LoadValue() const;
  // Writes the field's value (just set through one of its writers) to the dataset.
  void StoreValue();
  // Prepares the value for a write: not NULL, empty.
  TNOXContainedValue& ValueForWrite();
  // The whole contents of a BLOB field.
  TBytes ReadBlob() const;
  // Replaces the contents of a BLOB field.
  void WriteBlob(const uint8_t* Data, int32_t Count);

private:
  friend class TDataSet;
  // The value's text as the field's contents, refused when longer than the field's size.
  void CheckFits() const;

  TDataSet* FDataSet = nullptr;
  String FFieldName, FDisplayLabel, FOrigin;
  TFieldType FDataType;
  int32_t FSize;
  int32_t FFieldNo = 0;
  int32_t FOffset = 0;
  TFieldKind FFieldKind = TFieldKind::fkData;
  bool FReadOnly = false, FRequired = false;
  std::unique_ptr<TNOXContainedValue> FValue;
  mutable TBytes FBuffer;
};

// A BLOB or memo field: its contents are read and written through the dataset's BLOB stream.
class TBlobField : public TField {
public:
  using TField::TField;
  // True when the field was written in the current edit.
  bool Modified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }

private:
  bool FModified = false;
};

// Makes a field of FieldType owned by AOwner (a TBlobField for BLOB and memo types).
TField* CreateField(TComponent* AOwner, TFieldType FieldType, int32_t Size);

// One field definition: what a column of the dataset's data looks like.
class TFieldDef {
public:
  String Name;
  TFieldType DataType = ftUnknown;
  int32_t Size = 0;
  bool Required = false;
  int32_t FieldNo = 0;
  TFieldAttributes Attributes = 0;
  bool InternalCalcField = false;
  // Makes the field this definition describes, owned by AOwner and added to DataSet.
  TField* CreateField(TComponent* AOwner, TDataSet* DataSet) const;
};

// The ordered field definitions of a dataset.
class TFieldDefs {
public:
  explicit TFieldDefs(TDataSet* DataSet) : FDataSet(DataSet) {}
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TFieldDef& Items(int32_t Index) const { return *FItems[Index]; }
  // Appends a definition numbered Count + 1.
  TFieldDef& Add(const String& Name, TFieldType DataType, int32_t Size = 0, bool Required = false);
  void Clear() { FItems.clear(); }
  // The definition named Name (without case), or null.
  TFieldDef* Find(StringView Name) const;
  // Index of the definition named Name, or -1.
  int32_t IndexOf(StringView Name) const;
  bool Updated() const { return FUpdated; }
  void SetUpdated(bool Value) { FUpdated = Value; }
  // Fills the definitions from the dataset when they are out of date.
  void Update();

private:
  TDataSet* FDataSet;
  std::vector<std::unique_ptr<TFieldDef>> FItems;
  bool FUpdated = false;
};

using TIndexOptions = uint32_t;
inline constexpr TIndexOptions ixPrimary = 1, ixUnique = 2;

// One index definition; field lists are names separated by ";".
class TIndexDef {
public:
  String Name, Fields, DescFields, CaseInsFields;
  TIndexOptions Options = 0;
};

// The index definitions of a table.
class TIndexDefs {
public:
  explicit TIndexDefs(TDataSet* DataSet) : FDataSet(DataSet) {}
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TIndexDef& Items(int32_t Index) const { return *FItems[Index]; }
  TIndexDef& Add(const String& Name, const String& Fields, TIndexOptions Options);
  void Clear() { FItems.clear(); }
  // The definition named Name (without case), or null.
  TIndexDef* Find(StringView Name) const;
  // The first definition whose field list equals Fields (names without case), or null.
  TIndexDef* FindIndexForFields(StringView Fields) const;
  bool Updated() const { return FUpdated; }
  void SetUpdated(bool Value) { FUpdated = Value; }
  // Asks the dataset to rebuild the definitions when they are out of date.
  void Update();

private:
  TDataSet* FDataSet;
  std::vector<std::unique_ptr<TIndexDef>> FItems;
  bool FUpdated = false;
};

// The names of a list separated by ";", each trimmed of blanks; empty names are dropped.
std::vector<String> SplitFieldNames(StringView Names);

}  // namespace nox
