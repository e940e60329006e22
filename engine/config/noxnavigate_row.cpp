// Cursor rows: the row buffer with its header fields, row, bookmark and key values, and the cursor
// row record (layout in noxnavigate.h).
#include <sanitizer/asan_interface.h>

#include "noxcursor.h"
#include "noxerror.h"
#include "noxnavigate.h"
#include "noxstream.h"
#include "noxstring.h"

namespace nox {

namespace {

// Keeps one cursor row as a buffer stream, a few header fields and three sets of values, and turns
// it into a stream record and back. The constructor sizes the buffer and builds the value sets,
// and the bookmark values are rebuilt from the row values whenever those are replaced or cleared
// as new. Saving and loading mirror each other field by field, with an optional BLOB section last.
// A record that does not fit the row raises the cursor stream error.
[[noreturn]] void RaiseBadRowRecord() {
  throw ENOXException(ErrCursorStream, FormatMsg(MsgCursorStream, {RsnCursorRecord}));
}

}  // namespace

TNOXCursorRow::TNOXCursorRow(TNOXCursor* Owner, bool CreateComputedColumns)
    : FCursor(Owner), FBufferStream(std::make_unique<TNOXMemoryStream>(Owner->CharacterSet())) {
  FBufferStream->SetSize(Owner->Columns().RowsetRowSize());
  FValues = std::make_unique<TNOXCursorRowValues>(this, &Owner->Columns(), CreateComputedColumns);
  FBookmarkValues = std::make_unique<TNOXBookmarkValues>(this);
  FKeyValues = std::make_unique<TNOXCursorKeyValues>(this);
  // Comes last because it reads the row values and fills the bookmark values, so both must exist.
  ResetBookmarkValues();
}

// A row freed while it was its cursor's spare hands its buffer back to the heap unpoisoned (the
// heap poisons it itself).
TNOXCursorRow::~TNOXCursorRow() { SetSpare(false); }

// The region spans the stream's capacity, not its size, so slack behind the row is covered too.
// Until the row is taken out of spare state, touching its buffer is reported in AddressSanitizer
// builds.
void TNOXCursorRow::SetSpare(bool Spare) noexcept {
  if (Spare)
    ASAN_POISON_MEMORY_REGION(FBufferStream->Memory(), size_t(FBufferStream->Capacity()));
  else
    ASAN_UNPOISON_MEMORY_REGION(FBufferStream->Memory(), size_t(FBufferStream->Capacity()));
}

// A destroying delete runs before the destructor, so a lender that takes the row back gets it
// intact and nothing is freed.
void TNOXCursorRow::operator delete(TNOXCursorRow* Row, std::destroying_delete_t) {
  if (Row->FLender != nullptr && Row->FLender->TakeBackRow(*Row)) return;
  // The address of the complete object must be taken while the row is alive, as the cast needs its
  // dynamic type.
  void* Whole = dynamic_cast<void*>(Row);
  Row->~TNOXCursorRow();
  ::operator delete(Whole);
}

bool TNOXCursorRow::FitsCursorColumns() const {
  const TNOXColumns& Columns = FCursor->Columns();
  // Equal counts also keep the index loop below within both lists.
  if (FValues->Columns() != &Columns || FValues->Count() != Columns.Count() ||
      FBufferStream->Size() != Columns.RowsetRowSize())
    return false;
  for (int32_t i = 0; i < Columns.Count(); ++i) {
    const TNOXRowValue& Value = FValues->RowValue(i);
    const TNOXColumn* Column = Columns.GetColumn(i);
    if (Value.ColumnSerial() != Column->Serial() || Value.DataType() != Column->DataType() || Value.SubType() != Column->SubType() ||
        Value.Scale() != Column->Scale() || Value.OriginalCollation() != Column->Collation())
      return false;
  }
  return true;
}

void TNOXCursorRow::ClearAsNew() {
  FNumber = 0;
  FStatus = 0;
  FVersion = 0;
  FUpdateCounter = 0;
  FInternalCounter = 0;
  FReadRollbackCount = NoReadRollbackCount;
  FValues->Clear();
  for (int32_t i = 0; i < FValues->Count(); ++i) {
    TNOXRowValue& Value = FValues->RowValue(i);
    // FitsCursorColumns compares the original collation only, so a row whose current collation was
    // changed still passes there and is put right here.
    if (Value.Collation() != Value.OriginalCollation()) Value.ResetCollation();
    // The clear dropped unchanged contents of columns with an ID; a column without one keeps them
    // through it (there they are the value), and a row cleared as new must not read them back.
    Value.DropBlobStream();
  }
  FValues->SetRaiseTruncationErrors(true);
  FKeyValues->DeleteAll();
  ResetBookmarkValues();
}

void TNOXCursorRow::ReplaceValues(std::unique_ptr<TNOXCursorRowValues> NewValues) {
  // After the swap the old values live on in the parameter, so they outlast the bookmark entries
  // built from them, which the next call deletes.
  FValues.swap(NewValues);
  ResetBookmarkValues();
}

void TNOXCursorRow::ResetBookmarkValues() {
  FBookmarkValues->DeleteAll();
  TNOXBookmarkColumns& Bookmark = FCursor->BookmarkColumns();
  for (int32_t i = 0; i < Bookmark.Count(); ++i)
    FBookmarkValues->Add(FValues->Item(Bookmark.GetBookmarkColumn(i)->GetSourceColumn()->Position()));
}

void TNOXCursorRow::Assign(const TNOXCursorRow& FromRow) {
  FNumber = FromRow.FNumber;
  FStatus = FromRow.FStatus;
  FVersion = FromRow.FVersion;
  FUpdateCounter = FromRow.FUpdateCounter;
  FInternalCounter = FromRow.FInternalCounter;
  FReadRollbackCount = FromRow.FReadRollbackCount;
  FValues->Assign(*FromRow.FValues);
}

bool TNOXCursorRow::Compare(const TNOXCursorRow& RowToCompare) const {
  // The read rollback count takes no part, although Assign copies it.
  return FNumber == RowToCompare.FNumber && FStatus == RowToCompare.FStatus && FVersion == RowToCompare.FVersion &&
         FUpdateCounter == RowToCompare.FUpdateCounter && FInternalCounter == RowToCompare.FInternalCounter &&
         FValues->Compare(*RowToCompare.FValues, 0, false) == 0;
}

void TNOXCursorRow::Initialize() { FValues->Clear(); }

// Neither flag is written here, so Load must be called with the same two flags to find its place
// in the stream.
void TNOXCursorRow::Save(TNOXMemoryStream& Stream, bool StreamModified, bool StreamBlobs) const {
  Stream.WriteInteger(FNumber);
  Stream.WriteByte(FStatus);
  Stream.WriteInteger(FVersion);
  Stream.WriteInteger(FUpdateCounter);
  Stream.WriteInteger(FInternalCounter);
  FValues->Save(Stream, StreamModified);
  if (StreamBlobs) SaveBlobs(Stream);
}

void TNOXCursorRow::SaveBlobs(TNOXMemoryStream& Stream) const {
  TNOXColumns& Columns = *FValues->Columns();
  if (!Columns.HasBlobColumns()) {
    Stream.WriteInteger(0);
    return;
  }
  TNOXSelectedColumns& Blobs = Columns.BlobColumns();
  // The count precedes the entries, so a first pass finds it with the same test the second uses.
  // One modified 5-byte BLOB at position 3 is written as 1, 3, 5 and its bytes, 17 bytes in all.
  int32_t Modified = 0;
  for (int32_t i = 0; i < Blobs.Count(); ++i)
    if (FValues->RowValue(Blobs.GetColumn(i)->Position()).Modified()) ++Modified;
  Stream.WriteInteger(Modified);
  for (int32_t i = 0; i < Blobs.Count(); ++i) {
    const int32_t Position = Blobs.GetColumn(i)->Position();
    TNOXRowValue& Value = FValues->RowValue(Position);
    if (!Value.Modified()) continue;
    const TNOXMemoryStream* Blob = Value.GetBlobStream();
    // A modified BLOB without a stream still gets an entry, of size 0, because LoadBlobs rejects a
    // modified BLOB column left unloaded.
    const int32_t Size = Blob != nullptr ? Blob->Size() : 0;
    Stream.WriteInteger(Position);
    Stream.WriteInteger(Size);
    if (Size > 0) Stream.Write(Blob->Memory(), Size);
  }
}

void TNOXCursorRow::Load(TNOXMemoryStream& Stream, bool StreamModified, bool StreamBlobs) {
  const int64_t RowBytes = int64_t(FBufferStream->Size()) - RowHeaderSize;
  const int64_t Flags = StreamModified ? FValues->Count() : 0;
  // The fixed part, with one byte per value when modified flags are included, is checked before
  // any field changes, so a record too short for it leaves the row as it was.
  if (Stream.Available() < CursorRowRecordHeaderSize + RowBytes + Flags) RaiseBadRowRecord();
  FNumber = Stream.ReadInteger();
  FStatus = Stream.ReadByte();
  FVersion = Stream.ReadInteger();
  FUpdateCounter = Stream.ReadInteger();
  FInternalCounter = Stream.ReadInteger();
  // The record does not carry this count, so a loaded row starts without one.
  FReadRollbackCount = NoReadRollbackCount;
  FValues->Load(Stream, StreamModified);
  if (StreamBlobs) LoadBlobs(Stream);
}

void TNOXCursorRow::LoadBlobs(TNOXMemoryStream& Stream) {
  if (Stream.Available() < 4) RaiseBadRowRecord();
  const int32_t Entries = Stream.ReadInteger();
  const TNOXColumns& Columns = *FValues->Columns();
  if (Entries < 0 || Entries > Columns.Count() || int64_t(Entries) * 8 > Stream.Available()) RaiseBadRowRecord();
  for (int32_t i = 0; i < Entries; ++i) {
    // The check above covers only the entry heads. With 3 entries and 30 bytes left it passes (24
    // needed), but a first BLOB of 20 bytes leaves 2, too few for the next head.
    if (Stream.Available() < 8) RaiseBadRowRecord();
    const int32_t Position = Stream.ReadInteger();
    const int32_t Size = Stream.ReadInteger();
    if (Position < 0 || Position >= FValues->Count() || Size < 0 || Size > Stream.Available()) RaiseBadRowRecord();
    auto* Value = dynamic_cast<TNOXStaticRowValue*>(&FValues->RowValue(Position));
    if (Value == nullptr || Value->DataType() != dtBlob) RaiseBadRowRecord();
    Value->LoadBlobFrom(Stream, Size);
  }
  // Every BLOB column marked modified must have brought its contents, or a later save would read
  // contents of the size its row buffer claims.
  for (int32_t i = 0; i < FValues->Count(); ++i) {
    const auto* Value = dynamic_cast<const TNOXStaticRowValue*>(&FValues->RowValue(i));
    if (Value != nullptr && Value->DataType() == dtBlob && Value->Modified() && !Value->BlobStreamLoaded())
      RaiseBadRowRecord();
  }
}

}  // namespace nox
