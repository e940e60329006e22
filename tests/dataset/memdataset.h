// A dataset over an in-memory array of records: it provides the record-reading protocol of the
// dataset base (buffers, reads in three modes, cursor positions, bookmarks, field data, posting)
// so that the tests can drive the base's navigation, editing, events and links. It filters with
// OnFilterRecord and follows a master through a master data link.
#pragma once

#include <cstring>
#include <optional>
#include <vector>

#include "noxdsdatalink.h"
#include "noxdsdataset.h"
#include "noxstring.h"

namespace nox::memds {

// Describes one column. InternalInitFieldDefs turns the list into field definitions on each open,
// and the order here fixes each field's index in a row's Values.
struct TMemColumn {
  String Name;
  TFieldType DataType;
  int32_t Size = 0;
  bool ReadOnly = false;
};

// One stored row: its raw component bytes per column (nullopt: NULL) and an id for bookmarks.
struct TMemRow {
  // AddRow, InternalPost and InternalAddRecord take ids from a counter that only rises, so a
  // bookmark on a deleted row cannot land on a row stored later.
  int32_t Id = 0;
  std::vector<std::optional<TBytes>> Values;
};

// What a record buffer holds: a copy of a row's values, the calculated area and the record info.
class TMemDataSet;

// A BLOB stream over a copy of the field's contents; a writing stream stores them when it closes.
class TMemBlobStream : public TNOXMemoryStream {
public:
  // Keeps plain pointers without owning them. The dataset and the field must outlive the stream,
  // because the destructor of a writing stream still uses both.
  TMemBlobStream(TMemDataSet* DataSet, TField* Field, int32_t Mode) : FDataSet(DataSet), FField(Field), FMode(Mode) {}
  ~TMemBlobStream() override;

private:
  TMemDataSet* FDataSet;
  TField* FField;
  int32_t FMode;
};

// Lives on the heap behind the opaque TRecordBuffer pointer. It owns vectors, so it has to be
// copied by assignment and freed through FreeRecordBuffer, not handled as raw bytes.
struct TMemRecord {
  std::vector<std::optional<TBytes>> Values;
  TBytes Calc;
  TBookmarkFlag Flag = TBookmarkFlag::bfCurrent;
  // Id of the row the buffer was read from. SetBookmarkData can overwrite it, and for a bfInserted
  // record InternalPost takes it as the row to insert before.
  int32_t Id = 0;
};

// Field reads and writes and BLOB streams all pick their record through ActiveRec, which goes by
// State(). Switching the state temporarily is therefore enough to point the same TField objects at
// the filter, calculation or old record.
class TMemDataSet : public TDataSet {
public:
  TMemDataSet(TComponent* AOwner, std::vector<TMemColumn> Columns)
      : TDataSet(AOwner), FColumns(std::move(Columns)), FMasterLink(this) {
    FMasterLink.OnMasterChange = [this] { MasterChanged(); };
    FMasterLink.OnMasterDisable = [this] { MasterChanged(); };
  }
  // Closes here because the virtual calls that Close makes, such as InternalClose, no longer reach
  // this class once the base destructor runs.
  ~TMemDataSet() override { Close(); }

  std::vector<TMemRow> Rows;
  bool ReadOnly = false;
  String DetailFields;  // this dataset's fields that must equal the master fields
  int32_t MasterChanges = 0;
  int32_t FailPosts = 0;  // posts still to refuse with "post refused"
  int32_t FailReads = 0;  // record reads still to refuse with "read refused" (a damaged store)
  int32_t LockedRows = 0;  // rows held by an edit, as a locking engine cursor holds them

  // Appends a stored row from variants, one per column (Empty or Null for NULL).
  void AddRow(const TVariantArray& Values) {
    TMemRow Row;
    Row.Id = ++FNextId;
    for (size_t I = 0; I < FColumns.size(); ++I) {
      // The ownerless field only carries the column's type and size to RawOf. Columns beyond the
      // end of Values get a default variant, and surplus values are ignored.
      TField Scratch(nullptr, FColumns[I].DataType, FColumns[I].Size);
      Row.Values.push_back(RawOf(Scratch, I < Values.size() ? Values[I] : TNOXVariant{}));
    }
    Rows.push_back(std::move(Row));
  }

  TDataSource* MasterSource() const { return FMasterLink.DataSource(); }
  void SetMasterSource(TDataSource* Value) {
    if (Value && IsLinkedTo(Value)) DatabaseError(SCircularDataLink);
    FMasterLink.SetDataSource(Value);
  }
  void SetMasterFields(const String& Value) { FMasterLink.SetFieldNames(Value); }
  TDataSource* GetDataSource() override { return FMasterLink.DataSource(); }

  bool GetFieldData(TField* Field, uint8_t* Buffer) override {
    TMemRecord* Rec = ActiveRec();
    if (!Rec) return false;
    if (Field->Calculated()) {
      // A calculated field takes one flag byte at its offset, 0 meaning NULL, followed by its
      // data. With offset 10 the flag is Calc[10] and the data starts at Calc[11].
      if (Rec->Calc[Field->Offset()] == 0) return false;
      if (Buffer) std::memcpy(Buffer, Rec->Calc.data() + Field->Offset() + 1, static_cast<size_t>(Field->DataSize()));
      return true;
    }
    // FieldNo counts from 1, Values from 0. With a null Buffer the call only answers whether the
    // field has a value.
    const std::optional<TBytes>& Value = Rec->Values[Field->FieldNo() - 1];
    if (!Value) return false;
    if (Buffer) std::memcpy(Buffer, Value->data(), Value->size());
    return true;
  }

  void SetFieldData(TField* Field, const uint8_t* Buffer) override {
    switch (State()) {
      case TDataSetState::dsEdit: case TDataSetState::dsInsert: case TDataSetState::dsSetKey:
      case TDataSetState::dsCalcFields: case TDataSetState::dsFilter: case TDataSetState::dsNewValue:
      case TDataSetState::dsInternalCalc:
        break;
      case TDataSetState::dsOldValue:
        ReadOnlyFieldError(*Field);
      default:
        NotEditingError();
    }
    TMemRecord* Rec = ActiveRec();
    if (Field->Calculated()) {
      Rec->Calc[Field->Offset()] = Buffer ? 1 : 0;
      if (Buffer) std::memcpy(Rec->Calc.data() + Field->Offset() + 1, Buffer, static_cast<size_t>(Field->DataSize()));
    } else {
      // While calculated fields are being computed only those may be written; a stored column is
      // refused.
      if (State() == TDataSetState::dsCalcFields) NotEditingError();
      if (Field->ReadOnly()) ReadOnlyFieldError(*Field);
      // Validation comes before the assignment, so a value refused by an exception leaves the
      // record as it was.
      Field->Validate(Buffer);
      if (Buffer)
        Rec->Values[Field->FieldNo() - 1] = TBytes(Buffer, Buffer + Field->DataSize());
      else
        Rec->Values[Field->FieldNo() - 1].reset();
    }
    // Writes made while calculating, filtering or in dsNewValue stay silent; the others announce
    // the field change.
    if (State() != TDataSetState::dsCalcFields && State() != TDataSetState::dsFilter && State() != TDataSetState::dsNewValue)
      DataEvent(TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(Field));
  }

  std::unique_ptr<TNOXStream> CreateBlobStream(TField* Field, int32_t Mode) override {
    const TDataSetState S = State();
    if (Mode != bmRead && S != TDataSetState::dsEdit && S != TDataSetState::dsInsert) NotEditingError();
    if (Mode != bmRead && Field->ReadOnly()) ReadOnlyFieldError(*Field);
    TMemRecord* R = ActiveRec();
    if (!R) return nullptr;
    auto Stream = std::make_unique<TMemBlobStream>(this, Field, Mode);
    const std::optional<TBytes>& Value = R->Values[Field->FieldNo() - 1];
    // bmWrite starts with an empty stream, while the other modes start with the current contents.
    // The position then goes back to 0, since writing the copy left it at the end.
    if (Mode != bmWrite && Value && !Value->empty()) Stream->Write(Value->data(), static_cast<int32_t>(Value->size()));
    Stream->SetPosition(0);
    return Stream;
  }

  // Stores a BLOB stream's contents in the active record and tells the field changed.
  void StoreBlob(TField* Field, const uint8_t* Data, int32_t Count) {
    // The record is looked up when the stream closes, not when it was created, so a writing stream
    // must be destroyed while its record is still being edited or inserted. A Count of 0 stores an
    // empty value, not NULL.
    ActiveRec()->Values[Field->FieldNo() - 1] = TBytes(Data, Data + Count);
    DataEvent(TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(Field));
  }

  // Scans the rows in the filter state, comparing key fields by their text; the position stays.
  TVariantArray Lookup(StringView KeyFields, const TVariantArray& KeyValues, StringView ResultFields) override {
    TRecordBuffer Probe = AllocRecordBuffer();
    const TRecordBuffer SavedFilter = FFilterBuffer;
    // In dsFilter ActiveRec returns FFilterBuffer, so the key and result fields read the probe.
    // The previous buffer is put back afterwards, which lets a lookup run inside a filter.
    FFilterBuffer = Probe;
    const TDataSetState Saved = SetTempState(TDataSetState::dsFilter);
    TVariantArray Result{NullVariant()};
    // Walks Rows directly, so neither the filter nor the master range applies. The first match
    // wins, and without one the result stays a single Null.
    for (const TMemRow& Row : Rows) {
      Rec(Probe)->Values = Row.Values;
      const std::vector<TField*> Keys = GetFieldList(KeyFields);
      bool Match = Keys.size() == KeyValues.size();
      for (size_t I = 0; I < Keys.size() && Match; ++I) Match = Keys[I]->AsLargeInt() == KeyValues[I].Int;
      if (!Match) continue;
      Result.clear();
      for (TField* Field : GetFieldList(ResultFields)) Result.push_back(Field->AsVariant());
      break;
    }
    RestoreState(Saved);
    FFilterBuffer = SavedFilter;
    FreeRecordBuffer(Probe);
    return Result;
  }

  bool BookmarkValid(const uint8_t* Bookmark) override { return Bookmark && IndexOfId(IdOf(Bookmark)) >= 0; }
  int32_t CompareBookmarks(const uint8_t* B1, const uint8_t* B2) override {
    // A null bookmark sorts after a real one, and two nulls are equal. Otherwise storage order
    // decides, not the id: with ids 5, 1 in Rows, 5 against 1 gives 0 - 1 = -1.
    if (!B1 || !B2) return B1 ? -1 : (B2 ? 1 : 0);
    return IndexOfId(IdOf(B1)) - IndexOfId(IdOf(B2));
  }

protected:
  TRecordBuffer AllocRecordBuffer() override {
    auto* Rec = new TMemRecord;
    Rec->Values.resize(FColumns.size());
    Rec->Calc.assign(static_cast<size_t>(CalcFieldsSize()), 0);
    return reinterpret_cast<TRecordBuffer>(Rec);
  }
  void FreeRecordBuffer(TRecordBuffer& Buffer) override {
    delete Rec(Buffer);
    Buffer = nullptr;
  }

  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool) override {
    if (FailReads > 0) {
      --FailReads;
      throw Exception(u"read refused");
    }
    const int32_t Count = static_cast<int32_t>(Rows.size());
    for (;;) {
      // FPos runs from -1 (before the first row) to Count (after the last). With 3 rows, gmNext at
      // 2 moves to 3 and answers grEOF; further calls stay there.
      if (GetMode == TGetMode::gmNext) {
        if (FPos >= Count) return TGetResult::grEOF;
        if (++FPos >= Count) return TGetResult::grEOF;
      } else if (GetMode == TGetMode::gmPrior) {
        if (FPos < 0) return TGetResult::grBOF;
        if (--FPos < 0) return TGetResult::grBOF;
      } else {
        if (FPos < 0) return TGetResult::grBOF;
        if (FPos >= Count) return TGetResult::grEOF;
      }
      TMemRecord* R = Rec(Buffer);
      R->Values = Rows[FPos].Values;
      R->Id = Rows[FPos].Id;
      R->Flag = TBookmarkFlag::bfCurrent;
      // The buffer is filled first because the filter reads its fields from it. Calculated fields
      // are computed only for rows that are accepted.
      if (Accepts(Buffer)) {
        GetCalcFields(Buffer);
        return TGetResult::grOK;
      }
      // gmCurrent may not move, so a rejected row is an error; the other modes loop on to the next
      // candidate.
      if (GetMode == TGetMode::gmCurrent) return TGetResult::grError;
    }
  }

  bool IsCursorOpen() override { return FOpen; }
  void InternalOpen() override {
    InternalInitFieldDefs();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    // Four bytes, the size of the row id that the bookmark methods copy.
    SetBookmarkSize(4);
    // Allocated after the fields are bound, because the buffer's calculated area is sized from
    // CalcFieldsSize() at that moment.
    FOld = AllocRecordBuffer();
    FPos = -1;
    FOpen = true;
  }
  void InternalClose() override {
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    FreeRecordBuffer(FOld);
    FOpen = false;
  }
  void InternalInitFieldDefs() override {
    FieldDefs().Clear();
    for (const TMemColumn& Column : FColumns)
      FieldDefs().Add(Column.Name, Column.DataType, Column.Size).Attributes = Column.ReadOnly ? faReadonly : 0;
  }
  void InternalFirst() override { FPos = -1; }
  void InternalLast() override { FPos = static_cast<int32_t>(Rows.size()); }
  void InternalInitRecord(TRecordBuffer Buffer) override {
    for (auto& Value : Rec(Buffer)->Values) Value.reset();
  }
  void ClearCalcFields(TRecordBuffer Buffer) override {
    std::fill(Rec(Buffer)->Calc.begin(), Rec(Buffer)->Calc.end(), 0);
  }
  void InternalEdit() override {
    *Rec(FOld) = *ActiveRecInBuffer();
    ++LockedRows;
  }
  void InternalCancel() override {
    // Only an edit counted a row in InternalEdit; cancelling an insert has nothing to release.
    if (State() == TDataSetState::dsEdit) --LockedRows;
  }
  void InternalPost() override {
    // Refuses before anything is stored or released, so a refused edit still counts in LockedRows
    // until it is posted or cancelled.
    if (FailPosts > 0) {
      --FailPosts;
      DatabaseError(u"post refused");
    }
    TDataSet::InternalPost();
    TMemRecord* R = ActiveRecInBuffer();
    if (State() == TDataSetState::dsEdit) {
      Rows[FPos].Values = R->Values;  // the base put the cursor on the edited record
      --LockedRows;
      return;
    }
    TMemRow Row{++FNextId, R->Values};
    // With ids 1, 2, 3 and a bfInserted record holding id 2, FPos becomes 1 and the new row lands
    // between 1 and 2. If that id is gone the row goes to the end, as it does for flags other than
    // bfBOF.
    FPos = R->Flag == TBookmarkFlag::bfInserted ? IndexOfId(R->Id) : -1;
    if (FPos < 0) FPos = R->Flag == TBookmarkFlag::bfBOF ? 0 : static_cast<int32_t>(Rows.size());
    Rows.insert(Rows.begin() + FPos, std::move(Row));
  }
  // FPos stays, so it now denotes the row that followed the deleted one, or the end if there was
  // none.
  void InternalDelete() override { Rows.erase(Rows.begin() + FPos); }
  void InternalAddRecord(TRecordBuffer Buffer, bool) override {
    Rows.push_back(TMemRow{++FNextId, Rec(Buffer)->Values});
    FPos = static_cast<int32_t>(Rows.size()) - 1;
  }
  void InternalGotoBookmark(const uint8_t* Bookmark) override { FPos = IndexOfId(IdOf(Bookmark)); }
  // A buffer whose id is no longer stored gives -1, the position before the first row.
  void InternalSetToRecord(TRecordBuffer Buffer) override { FPos = IndexOfId(Rec(Buffer)->Id); }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override { return Rec(Buffer)->Flag; }
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override { Rec(Buffer)->Flag = Value; }
  void GetBookmarkData(TRecordBuffer Buffer, uint8_t* Data) override { std::memcpy(Data, &Rec(Buffer)->Id, 4); }
  void SetBookmarkData(TRecordBuffer Buffer, const uint8_t* Data) override { Rec(Buffer)->Id = IdOf(Data); }
  bool GetCanModify() override { return !ReadOnly; }
  int32_t GetRecordCount() override { return static_cast<int32_t>(Rows.size()); }

private:
  static TMemRecord* Rec(TRecordBuffer Buffer) { return reinterpret_cast<TMemRecord*>(Buffer); }
  static int32_t IdOf(const uint8_t* Bookmark) {
    int32_t Id;
    std::memcpy(&Id, Bookmark, 4);
    return Id;
  }
  int32_t IndexOfId(int32_t Id) const {
    for (size_t I = 0; I < Rows.size(); ++I)
      if (Rows[I].Id == Id) return static_cast<int32_t>(I);
    return -1;
  }
  // The record the state reads and writes: the active, calculation, filter or old record.
  TMemRecord* ActiveRec() {
    switch (State()) {
      case TDataSetState::dsBrowse: case TDataSetState::dsBlockRead:
        // Browsing an empty dataset has no record; GetFieldData then reports NULL and
        // CreateBlobStream returns null.
        return IsEmpty() ? nullptr : ActiveRecInBuffer();
      case TDataSetState::dsEdit: case TDataSetState::dsInsert: case TDataSetState::dsNewValue:
        return ActiveRecInBuffer();
      case TDataSetState::dsCalcFields: return Rec(CalcBuffer());
      case TDataSetState::dsFilter: return Rec(FFilterBuffer);
      case TDataSetState::dsOldValue: return Rec(FOld);
      default: return nullptr;
    }
  }
  TMemRecord* ActiveRecInBuffer() const { return Rec(ActiveBuffer()); }

  // The raw component bytes of Value in a column of Scratch's type; nullopt for NULL.
  static std::optional<TBytes> RawOf(TField& Scratch, const TNOXVariant& Value) {
    // Lets a one-column dataset do the conversion, so the bytes are exactly what a field of this
    // type would store. The row is pushed by hand because AddRow itself calls RawOf and would
    // recurse without end.
    TMemDataSet Holder(nullptr, {{u"v", Scratch.DataType(), Scratch.Size()}});
    Holder.Rows.push_back(TMemRow{1, {std::nullopt}});
    Holder.Open();
    Holder.Edit();
    Holder.Fields(0)->SetAsVariant(Value);
    // The value sits in the record buffer until Post copies it into Rows, so the row can be read
    // only after this.
    Holder.Post();
    return Holder.Rows[0].Values[0];
  }

  // OnFilterRecord (when filtered) and the master range decide whether a read record shows.
  bool Accepts(TRecordBuffer Buffer) {
    const bool Filtering = Filtered() && OnFilterRecord();
    const bool Ranged = FMasterLink.Active() && !FMasterLink.Fields().empty();
    if (!Filtering && !Ranged) return true;
    FFilterBuffer = Buffer;
    const TDataSetState Saved = SetTempState(TDataSetState::dsFilter);
    bool Accept = true;
    try {
      if (Ranged) {
        const std::vector<TField*> Mine = GetFieldList(DetailFields);
        // Fields pair up by position, so DetailFields must not name more fields than the master
        // link has. Comparing text lets an integer 7 match a string "7".
        for (size_t I = 0; I < Mine.size() && Accept; ++I) Accept = Mine[I]->AsString() == FMasterLink.Fields()[I]->AsString();
      }
      // The handler sees only rows within the master range, and Accept is already true when it is
      // called.
      if (Accept && Filtering) OnFilterRecord()(this, Accept);
    } catch (...) {
      // Without this an exception from the handler would leave the dataset stuck in dsFilter.
      RestoreState(Saved);
      throw;
    }
    RestoreState(Saved);
    return Accept;
  }

  void MasterChanged() {
    // Counts every notification, even while the dataset is closed; only an open one goes back to
    // its first row to read under the new range.
    ++MasterChanges;
    if (Active()) First();
  }

  std::vector<TMemColumn> FColumns;
  TMasterDataLink FMasterLink;
  TRecordBuffer FOld = nullptr;
  TRecordBuffer FFilterBuffer = nullptr;
  int32_t FPos = -1;
  // Raised before use, so the first stored row gets id 1.
  int32_t FNextId = 0;
  bool FOpen = false;
};

inline TMemBlobStream::~TMemBlobStream() {
  // Runs before the memory stream base is destroyed, so its contents are still readable here.
  if (FMode != bmRead) FDataSet->StoreBlob(FField, Memory(), Size());
}

}  // namespace nox::memds
