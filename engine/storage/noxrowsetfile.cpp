// The rows file: row buffers, the header counters, the free list, row locks, row values over row
// buffers and the rows navigator.
#include "noxrowsetfile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>

#include "noxcolumns.h"
#include "noxdatetime.h"
#include "noxenginesettings.h"
#include "noxfilemgr.h"
#include "noxmath.h"
#include "noxstring.h"
#include "noxtables.h"

namespace nox {

namespace {

// Place of the row ID in a row's buffer: its four bytes are 18 to 21, so a buffer needs at least
// 22 bytes to hold one. SetRowID also writes the byte just before it.
constexpr int32_t RowIDOffset = 18;
// The status byte and the version, update and internal counters, side by side after the number
// of the next buffer: what a row buffer's Save and Load write and read beyond the base's.
constexpr int32_t RowFieldBytes = 13;

// Reads the low byte first whatever the byte order of the machine: 2C 01 00 00 gives 44 + 1 * 256
// = 300. Each byte is widened to unsigned before its shift, so a top byte of 80 or more does not
// overflow a signed int.
int32_t ReadInt32At(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// The inverse of ReadInt32At. Shifting the unsigned form keeps negative values exact: -1 is
// written as four FF bytes and read back as -1.
void WriteInt32At(uint8_t* p, int32_t Value) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(uint32_t(Value) >> (8 * i));
}

}  // namespace

// ---- row ----------------------------------------------------------------------------------------

TNOXRowsetRow::TNOXRowsetRow(TNOXRowsetManager* Owner) : TNOXTableFileBuffer(Owner), FRowsetManager(Owner) {}

TNOXRowsetRow::TNOXRowsetRow(TNOXRowsetManager* Owner, uint8_t* StreamMemory)
    : TNOXTableFileBuffer(Owner, StreamMemory), FRowsetManager(Owner) {}

// A buffer too short to hold the field yields 0, which VerifyBuffers counts as an invalid ID, as
// it does any value below 1.
int32_t TNOXRowsetRow::RowID() const {
  const TNOXMemoryStream& S = BufferStream();
  return S.Size() >= RowIDOffset + 4 ? ReadInt32At(S.Memory() + RowIDOffset) : 0;
}

void TNOXRowsetRow::SetRowID(int32_t Value) {
  TNOXMemoryStream& S = BufferStream();
  // A buffer too short for the field is left alone and not marked modified; no error is raised.
  if (S.Size() < RowIDOffset + 4) return;
  S.Memory()[RowIDOffset - 1] = 1;
  WriteInt32At(S.Memory() + RowIDOffset, Value);
  SetModified(true);
}

void TNOXRowsetRow::IncVersion() {
  IncrementCounter(FVersion, 1);
  SetModified(true);
}

void TNOXRowsetRow::IncUpdateCounter() {
  IncrementCounter(FUpdateCounter, 1);
  SetModified(true);
}

// A source that is a row also hands over its status and counters. Any other buffer gives only what
// the base copies, and this row's own status and counters stay.
void TNOXRowsetRow::Assign(const TNOXTableFileBuffer& FromBuffer) {
  if (const auto* From = dynamic_cast<const TNOXRowsetRow*>(&FromBuffer))
    AssignRow(*From);
  else
    TNOXTableFileBuffer::Assign(FromBuffer);
}

void TNOXRowsetRow::AssignRow(const TNOXRowsetRow& From) {
  TNOXTableFileBuffer::Assign(From);
  FStatus = From.FStatus;
  FVersion = From.FVersion;
  FUpdateCounter = From.FUpdateCounter;
  FInternalCounter = From.FInternalCounter;
}

bool TNOXRowsetRow::Compare(const TNOXTableFileBuffer& BufferToCompare) const {
  // The cast gives null for a buffer that is not a row; the null test below stands before the
  // field comparisons, so such a buffer just compares unequal.
  const auto* Other = dynamic_cast<const TNOXRowsetRow*>(&BufferToCompare);
  return TNOXTableFileBuffer::Compare(BufferToCompare) && Other != nullptr && FStatus == Other->FStatus &&
         FVersion == Other->FVersion && FUpdateCounter == Other->FUpdateCounter &&
         FInternalCounter == Other->FInternalCounter;
}

void TNOXRowsetRow::Save(TNOXMemoryStream& Stream) {
  TNOXTableFileBuffer::Save(Stream);
  // Each flush saves every changed row: where the stream holds the fields (a row's own buffer
  // always does) they are written at once, as Load reads them.
  const int64_t At = Stream.GetPosition();
  // Layout from At: status at 0, version at 1, update counter at 5, internal counter at 9, 13
  // bytes in all. The field-by-field writes below must keep the same order, and both must stay in
  // step with Load.
  if (Stream.GetSize() - At >= RowFieldBytes) {
    uint8_t* Fields = Stream.Memory() + At;
    Fields[0] = FStatus;
    WriteInt32At(Fields + 1, FVersion);
    WriteInt32At(Fields + 5, FUpdateCounter);
    WriteInt32At(Fields + 9, FInternalCounter);
    // Writing through the memory pointer does not move the stream, so the position is set by hand
    // to where the single writes would have left it.
    Stream.SetPosition(At + RowFieldBytes);
    return;
  }
  Stream.WriteByte(FStatus);
  Stream.WriteInteger(FVersion);
  Stream.WriteInteger(FUpdateCounter);
  Stream.WriteInteger(FInternalCounter);
}

void TNOXRowsetRow::Load(TNOXMemoryStream& Stream) {
  TNOXTableFileBuffer::Load(Stream);
  // The status and the three counters lie side by side: a scan loads them a row, so where the
  // stream holds them all they are taken at once.
  const int64_t At = Stream.GetPosition();
  // A stream with fewer than 13 bytes left goes through the single reads below, which bounds the
  // direct access to memory the stream really holds.
  if (Stream.GetSize() - At >= RowFieldBytes) {
    const uint8_t* Fields = Stream.Memory() + At;
    FStatus = Fields[0];
    FVersion = ReadInt32At(Fields + 1);
    FUpdateCounter = ReadInt32At(Fields + 5);
    FInternalCounter = ReadInt32At(Fields + 9);
    Stream.SetPosition(At + RowFieldBytes);
    return;
  }
  FStatus = Stream.ReadByte();
  FVersion = Stream.ReadInteger();
  FUpdateCounter = Stream.ReadInteger();
  FInternalCounter = Stream.ReadInteger();
}

void TNOXRowsetRow::Initialize() {
  TNOXTableFileBuffer::Initialize();
  FVersion = 0;
  FUpdateCounter = 0;
  FInternalCounter = 0;
  // The old status decides the new one, so it must still be in place here. A slot that was deleted
  // becomes rsReused, which tells Insert that the slot's old values may still name BLOB chains;
  // any other slot becomes rsActive.
  FStatus = FStatus == rsDeleted ? rsReused : rsActive;
}

// ---- rows file ----------------------------------------------------------------------------------

int32_t TNOXRowsetManager::ColumnCount() const { return Table().Columns().Count(); }

String TNOXRowsetManager::GetDefaultFileExtension() { return TableManager()->Settings().RowExtension(); }

int32_t TNOXRowsetManager::GetAvailableHeaderSize() const { return Table().SystemObject() ? 1024 : 16384; }

// The 21 bytes are the row count, last row ID and last version (4 each), the status (1) and the
// update time (8); every column adds 4 for its last value. With 54 common bytes and three columns
// this is 54 + 21 + 12 = 87, rounded up to 88. A field added to SaveHeader must be counted here
// too.
int32_t TNOXRowsetManager::GetActualHeaderSize() const {
  return RoundUpToMultiple(CommonHeaderSize + 21 + 4 * ColumnCount(), 8);
}

std::unique_ptr<TNOXTableFileBuffer> TNOXRowsetManager::CreateBuffer() { return CreateNewRow(); }

std::unique_ptr<TNOXRowsetRow> TNOXRowsetManager::CreateNewRow() { return std::make_unique<TNOXRowsetRow>(this); }

size_t TNOXRowsetManager::PlacedBufferSize() const { return sizeof(TNOXRowsetRow); }

// Builds the row in memory the caller provides, which must have at least PlacedBufferSize() bytes.
// Such a row is ended by calling its destructor, not by delete. The class built here and the one
// measured by PlacedBufferSize must stay the same.
TNOXTableFileBuffer* TNOXRowsetManager::PlaceBuffer(void* Place, uint8_t* StreamMemory) {
  return new (Place) TNOXRowsetRow(this, StreamMemory);
}

// As many rows as fit the table's row buffer size, at least 64. Rows of 1000 bytes and a limit of
// 32000 would give 32, so 64 is used.
int32_t TNOXRowsetManager::GetMaxBufferCount() const {
  return std::max(Table().MaxRowBufferSize() / std::max(1, BufferSize()), 64);
}

int32_t TNOXRowsetManager::GetBufferSize() const { return Table().RowsetRowSize(); }

void TNOXRowsetManager::CheckMaximumSize() {
  // Widened before the multiplication: 3,000,000 rows of 1000 bytes already exceed what 32 bits
  // hold. The limit tested is also the base offset of the row locks, so row data stays below the
  // bytes LockRow locks.
  const int64_t Size = int64_t(AvailableHeaderSize()) + int64_t(NextNumber()) * BufferSize();
  if (Size > TableManager()->FileManager().MaximumLockedFileSize()) TableFullError();
}

void TNOXRowsetManager::InitializeHeader() {
  TNOXTableFileManager::InitializeHeader();
  FRowCount = 0;
  FLastRowID = 0;
  FLastVersion = 0;
  FStatus = 0;
  FUpdated = CurrentTimeStamp(false);
  TNOXColumns& Columns = Table().Columns();
  // One slot per column, identity or not, so that a column's position is its index. GetLastValue
  // counts on from the seed by the column's increment.
  FLastValues.assign(size_t(Columns.Count()), 0);
  for (int32_t i = 0; i < Columns.Count(); ++i) FLastValues[size_t(i)] = Columns.GetColumn(i)->SeedValue();
}

// Reads in the order SaveHeader writes. The number of last values comes from the table's columns
// and not from the file, so the column definitions must be in place before the header is loaded.
void TNOXRowsetManager::LoadHeader(TNOXMemoryStream& Stream) {
  TNOXTableFileManager::LoadHeader(Stream);
  FRowCount = Stream.ReadInteger();
  FLastRowID = Stream.ReadInteger();
  FLastVersion = Stream.ReadInteger();
  FStatus = Stream.ReadByte();
  FUpdated = Stream.ReadLargeInt();
  FLastValues.assign(size_t(ColumnCount()), 0);
  for (int32_t& Value : FLastValues) Value = Stream.ReadInteger();
}

void TNOXRowsetManager::SaveHeader(TNOXMemoryStream& Stream, bool IncrementUpdateCounter) {
  TNOXTableFileManager::SaveHeader(Stream, IncrementUpdateCounter);
  // The update time is taken at each save, so the value loaded earlier is replaced even when
  // nothing else in the header changed.
  FUpdated = CurrentTimeStamp(false);
  Stream.WriteInteger(FRowCount);
  Stream.WriteInteger(FLastRowID);
  Stream.WriteInteger(FLastVersion);
  Stream.WriteByte(FStatus);
  Stream.WriteLargeInt(FUpdated);
  // Exactly one value per column is written, as LoadHeader expects: missing ones become 0 and
  // surplus ones are dropped.
  FLastValues.resize(size_t(ColumnCount()), 0);
  for (int32_t Value : FLastValues) Stream.WriteInteger(Value);
}

// Carries the counters over from the table's former rows file, so that IDs, versions and identity
// values go on from where they stood. The row count is not taken, because StoreNewRow counts the
// rows as they are stored here.
void TNOXRowsetManager::AssignHeader(const TNOXRowsetManager& From) {
  FLastRowID = From.FLastRowID;
  FLastVersion = From.FLastVersion;
  FStatus = From.FStatus;
  TNOXColumns& Columns = Table().Columns();
  TNOXColumns& OldColumns = From.Table().Columns();
  for (int32_t i = 0; i < Columns.Count() && size_t(i) < FLastValues.size(); ++i) {
    const TNOXColumn* Column = Columns.GetColumn(i);
    const int32_t Old = Column->OldPosition();
    // Values are matched through the column's old position, since columns may have moved: a column
    // now at 0 that was at 2 takes the old value 2. One without a usable old position keeps the
    // value this header already has.
    if (Old < 0 || Old >= OldColumns.Count() || size_t(Old) >= From.FLastValues.size()) continue;
    if (Column->Identity() && OldColumns.GetColumn(Old)->Identity() && !Column->AlterRestartIdentity())
      FLastValues[size_t(i)] = From.FLastValues[size_t(Old)];
  }
  SetModified(true);
}

int32_t TNOXRowsetManager::GetLastRowID() { return IncrementCounter(FLastRowID, 1); }

int32_t TNOXRowsetManager::GetLastVersion() { return IncrementCounter(FLastVersion, 1); }

int32_t TNOXRowsetManager::GetLastValue(int32_t Index) {
  return IncrementCounter(FLastValues[size_t(Index)], Table().Columns().GetColumn(Index)->IncrementValue());
}

void TNOXRowsetManager::SetLastValue(int32_t Index, int32_t Value) { SetHeaderField(FLastValues[size_t(Index)], Value); }

// Lifts the last identity values to those a row really holds, so that explicitly given values are
// counted past. With a last value of 10, a row holding 15 raises it to 15, while one holding 7
// leaves it at 10. Nulls are skipped.
void TNOXRowsetManager::UpdateIdentityValues(TNOXRowValues& Values) {
  TNOXColumns* Columns = Values.Columns();
  if (!Columns->HasIdentityColumns()) return;
  TNOXSelectedColumns& Identity = Columns->IdentityColumns();
  for (int32_t i = 0; i < Identity.Count(); ++i) {
    const int32_t Position = Identity.GetColumn(i)->Position();
    if (Position < 0 || size_t(Position) >= FLastValues.size() || Values[Position].Null()) continue;
    SetLastValue(Position, std::max(FLastValues[size_t(Position)], Values[Position].AsInteger()));
  }
}

// A single attempt. When FoundChanges comes back true the result is not a row to use: the callers
// here neither read it nor hand it to PutRow, but start over or pass the flag on.
TNOXRowsetRow* TNOXRowsetManager::GetRow(int32_t RowNumber, bool ReadAhead, int32_t Direction, int32_t ReadAheadRows,
                                         bool& FoundChanges) {
  return static_cast<TNOXRowsetRow*>(GetBuffer(RowNumber, ReadAhead, Direction, ReadAheadRows, FoundChanges));
}

TNOXRowsetRow* TNOXRowsetManager::GetRow(int32_t RowNumber, bool ReadAhead, int32_t Direction, int32_t ReadAheadRows) {
  // A change by another process drops the cache and rereads the header; the row is then read anew.
  for (;;) {
    bool FoundChanges = false;
    TNOXRowsetRow* Row = GetRow(RowNumber, ReadAhead, Direction, ReadAheadRows, FoundChanges);
    if (!FoundChanges) return Row;
  }
}

TNOXRowsetRow* TNOXRowsetManager::GetNextFreeRow() {
  // A change by another process rereads the header, and with it the head of the free list.
  TNOXRowsetRow* Row = nullptr;
  // The flag starts true so that the loop runs at least once, and NextFreeNumber() is asked again
  // on every pass because the head may have moved. The caller owes a PutRow for the row returned.
  for (bool FoundChanges = true; FoundChanges;) Row = GetRow(NextFreeNumber(), false, dirNone, 0, FoundChanges);
  // The slot leaves the free list by making its link the new head, which is done while the link is
  // still the stored one, before Initialize resets the buffer.
  SetNextFreeNumber(Row->NextNumber());
  Row->Initialize();
  return Row;
}

void TNOXRowsetManager::SetNextFreeRow(TNOXRowsetRow* FreeRow) {
  // A head equal to NextNumber() means the list is empty, so the link is stored as 0, the end
  // mark. Otherwise the freed row goes in front: with head 7, freeing row 3 links 3 to 7 and makes
  // 3 the head, so the row freed last is reused first.
  FreeRow->SetNextNumber(NextFreeNumber() == NextNumber() ? 0 : NextFreeNumber());
  SetNextFreeNumber(FreeRow->Number());
}

// The version stays as it was and the update counter rises; that difference is what makes a
// navigator's SetRow copy the row again instead of keeping its old image. The values stay in the
// slot too, and with them the BLOB block numbers Insert later reuses.
void TNOXRowsetManager::FreeRow(TNOXRowsetRow& Row) {
  Row.SetStatus(rsDeleted);
  Row.IncUpdateCounter();
  SetNextFreeRow(&Row);
  DecRowCount();
}

bool TNOXRowsetManager::LockRow(int32_t RowNumber) {
  // A row's lock is one byte above the largest allowed file size, at that size plus the row
  // number, so it never covers row data. The run and range methods below must use the same
  // mapping, or a lock would not be found when released.
  return FileStream()->LockRegion(TableManager()->FileManager().MaximumLockedFileSize() + RowNumber, 1, true);
}

bool TNOXRowsetManager::UnlockRow(int32_t RowNumber) { return UnlockRows(RowNumber, RowNumber); }

bool TNOXRowsetManager::LockRowInRun(int32_t RowNumber) { return LockRowsInRun(RowNumber, RowNumber); }

bool TNOXRowsetManager::LockRowsInRun(int32_t First, int32_t Last) {
  return FileStream()->LockAdjoining(TableManager()->FileManager().MaximumLockedFileSize() + First,
                                     int64_t(Last) - First + 1);
}

bool TNOXRowsetManager::UnlockRows(int32_t First, int32_t Last) {
  return FileStream()->UnlockRange(TableManager()->FileManager().MaximumLockedFileSize() + First,
                                   int64_t(Last) - First + 1);
}

void TNOXRowsetManager::Empty() {
  // The last version is carried across the base's reset, so that rows stored after emptying do not
  // repeat the versions of rows that held the same numbers before.
  const int32_t Version = FLastVersion;
  TNOXTableFileManager::Empty();
  FLastVersion = Version;
}

// ---- verification -------------------------------------------------------------------------------

bool TNOXRowsetManager::VerifyFreeList(bool& FoundErrors, bool Repair, bool& Cancelled) {
  const String Name = BufferName();
  const int32_t Last = ReachableBufferCount();
  // Indexed by buffer number, which starts at 1, hence the extra element. It marks the rows the
  // walk has passed, which is how a loop in the list is noticed.
  std::vector<bool> OnList(size_t(Last) + 1, false);
  bool Cut = false;
  int32_t Number = NextFreeNumber() == NextNumber() ? 0 : NextFreeNumber();
  while (Number > 0 && Number <= Last) {
    TNOXRowsetRow* Row = GetRow(Number, true, dirForward, MaxReadAheadBuffers());
    OnList[size_t(Number)] = true;
    const int32_t Next = Row->NextNumber();
    String Finding;
    // Three things break the list: a row on it that is not deleted, a link outside the file, and a
    // link back to a row already passed. With 4 linked to 9 and 9 to 4, the walk stops at 9
    // because 4 is marked; a row linked to itself is caught too, since it is marked before this
    // test.
    if (Row->Status() != rsDeleted) Finding = FormatMsg(u"Invalid next free %s pointer (%s)", {Name, IntegerToStr(Number)});
    else if (Next < 0 || Next > LastNumber() + 1) Finding = FormatMsg(u"Invalid next free %s pointer (%s)", {Name, IntegerToStr(Next)});
    else if (Next > 0 && Next <= Last && OnList[size_t(Next)]) Finding = FormatMsg(u"Recursive next %s pointer (%s)", {Name, IntegerToStr(Next)});
    if (!Finding.empty()) {
      FoundErrors = true;
      LogVerifyError(Finding, Repair);
      if (Repair) {
        // Repair drops the whole list and not just its tail: both this link and the head become 0.
        // The true result then tells VerifyBuffers to link every deleted row again.
        Row->SetNextNumber(0);
        SetNextFreeNumber(0);
        Cut = true;
      }
    }
    PutRow(Row);
    Cancelled = !TableManager()->CheckProgressInterval(0);
    if (!Finding.empty()) break;
    Number = Next;
  }
  return Cut;
}

bool TNOXRowsetManager::VerifyBuffers(bool& FoundErrors, bool Repair) {
  TableManager()->VerifyStatusMessage(u"Verifying rows (structure-only)");
  const String Name = BufferName();
  const auto Finding = [&](StringView Msg) {
    FoundErrors = true;
    LogVerifyError(Msg, Repair);
  };
  bool Cancelled = false;
  // The free list comes first, since the pass over the rows needs to know whether it has to
  // rebuild the list. That pass gathers the row count and the highest ID, version and identity
  // values, which are held against the header at the end.
  const bool ListCut = VerifyFreeList(FoundErrors, Repair, Cancelled);
  if (Cancelled) return false;

  TNOXColumns& Columns = Table().Columns();
  TNOXRowsetRowValues Values(this, &Columns, false);
  // INT32_MIN marks a column for which no identity value was seen, and the last check skips it.
  std::vector<int32_t> MaxValues(FLastValues.size(), INT32_MIN);
  std::unordered_set<int32_t> RowIDs;
  int32_t Count = 0, MaxRowID = 0, MaxVersion = 0;
  const int32_t Last = ReachableBufferCount();
  for (int32_t Number = 1; Number <= Last; ++Number) {
    // The percentage is rounded to the nearest: row 2 of 3 gives (200 + 1) / 3 = 67. The 64-bit
    // product is needed from about 21 million rows on. With no rows the loop is not entered, so
    // Last is not 0 here.
    if (!TableManager()->CheckProgressInterval(int32_t((int64_t(Number) * 100 + Last / 2) / Last))) return false;
    TNOXRowsetRow* Row = GetRow(Number, true, dirForward, MaxReadAheadBuffers());
    try {
      const String Num = IntegerToStr(Number);
      if (Row->Status() != rsDeleted) {
        // Only deleted rows are linked, so a row in use must carry 0.
        if (Row->NextNumber() != 0) {
          Finding(FormatMsg(u"Invalid next %s pointer (%s)", {Name, IntegerToStr(Row->NextNumber())}));
          if (Repair) Row->SetNextNumber(0);
        }
        if (Row->Version() < 0) {
          Finding(FormatMsg(u"Invalid %s %s version (%s)", {Name, Num, IntegerToStr(Row->Version())}));
          if (Repair) Row->SetVersion(GetLastVersion());
        }
        if (Row->UpdateCounter() < 0) {
          Finding(FormatMsg(u"Invalid %s %s update counter (%s)", {Name, Num, IntegerToStr(Row->UpdateCounter())}));
          if (Repair) Row->SetUpdateCounter(1);
        }
        // The set insertion fails for an ID already seen, so the first row with it keeps it and
        // later ones are reported. IDs of 0 or less are caught before they reach the set.
        if (Row->RowID() <= 0 || !RowIDs.insert(Row->RowID()).second) {
          Finding(FormatMsg(u"Invalid %s %s ID (%s)", {Name, Num, IntegerToStr(Row->RowID())}));
          if (Repair) {
            Row->SetRowID(GetLastRowID());
            RowIDs.insert(Row->RowID());
          }
        }
        ++Count;
        MaxRowID = std::max(MaxRowID, Row->RowID());
        if (Columns.HasIdentityColumns()) {
          // The values read straight from the cached buffer, so they are detached before the row
          // goes back with PutRow, on the exception path as well.
          Values.SetRow(Row);
          TNOXSelectedColumns& Identity = Columns.IdentityColumns();
          for (int32_t i = 0; i < Identity.Count(); ++i) {
            const int32_t Position = Identity.GetColumn(i)->Position();
            if (size_t(Position) < MaxValues.size() && !Values[Position].Null())
              MaxValues[size_t(Position)] = std::max(MaxValues[size_t(Position)], Values[Position].AsInteger());
          }
          Values.SetRow(nullptr);
        }
      } else if (Repair && ListCut) {
        // Rows are put in front in rising order. Deleted rows 2, 5 and 8 give 2 linked to 0, 5 to
        // 2 and 8 to 5, with 8 as the head.
        SetNextFreeRow(Row);
      }
      // Deleted rows count here too, because they keep their version.
      MaxVersion = std::max(MaxVersion, Row->Version());
    } catch (...) {
      Values.SetRow(nullptr);
      PutRow(Row);
      throw;
    }
    PutRow(Row);
  }
  if (FRowCount != Count) {
    Finding(FormatMsg(u"Invalid %s count (%s)", {Name, IntegerToStr(FRowCount)}));
    if (Repair) FRowCount = Count;
  }
  // The row count must match exactly, but the last ID, version and identity values only have to
  // reach the highest one found, as deleted rows leave gaps. With 9 as the highest ID, a last ID
  // of 12 is accepted and 7 is reported.
  if (FLastRowID < MaxRowID) {
    Finding(FormatMsg(u"Invalid last %s ID (%s)", {Name, IntegerToStr(FLastRowID)}));
    if (Repair) FLastRowID = MaxRowID;
  }
  if (FLastVersion < MaxVersion) {
    Finding(FormatMsg(u"Invalid last %s version (%s)", {Name, IntegerToStr(FLastVersion)}));
    if (Repair) FLastVersion = MaxVersion;
  }
  for (size_t i = 0; i < MaxValues.size(); ++i)
    if (MaxValues[i] != INT32_MIN && FLastValues[i] < MaxValues[i]) {
      Finding(FormatMsg(u"Invalid last %s identity value (%s)", {Name, IntegerToStr(FLastValues[i])}));
      if (Repair) FLastValues[i] = MaxValues[i];
    }
  return true;
}

// ---- row values -----------------------------------------------------------------------------------

TNOXRowsetRowValues::TNOXRowsetRowValues(TNOXRowsetManager* Manager, TNOXColumns* ColumnsToUse, bool CreateComputed)
    : TNOXRowValues(Manager->TableManager()->Settings().CharacterSet(), ColumnsToUse, CreateComputed),
      FRowsetManager(Manager) {}

// Binds the values to the row's own buffer without copying it, so the row must stay valid until
// another is set or nullptr detaches it.
void TNOXRowsetRowValues::SetRow(TNOXRowsetRow* Row) {
  FRow = Row;
  SetBufferStream(Row != nullptr ? &Row->BufferStream() : nullptr);
}

void TNOXRowsetRowValues::ReadBlobStream(int32_t BlockNumber, TNOXMemoryStream& Stream, bool Compressed) {
  // The row's version goes along with the block number; with no row bound it is 0.
  FRowsetManager->TableManager()->ReadBlobStream(FRow != nullptr ? FRow->Version() : 0, BlockNumber, Stream, Compressed);
}

void TNOXRowsetRowValues::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, int32_t& Size, int32_t Compression,
                                          TNOXMemoryStream& Stream) {
  FRowsetManager->TableManager()->WriteBlobStream(RowVersion, BlockNumber, Size, Compression, Stream);
}

void TNOXRowsetRowValues::CheckBlobSize(int32_t BlockNumber, int32_t Size) {
  FRowsetManager->TableManager()->CheckBlobSize(BlockNumber, Size);
}

void TNOXRowsetRowValues::EvaluateComputedColumn(TNOXExprToken* Tokens, TNOXValue& Value) {
  FRowsetManager->TableManager()->EvaluateComputedColumn(*this, Tokens, Value);
}

// ---- navigator ------------------------------------------------------------------------------------

TNOXRowsetNavigator::TNOXRowsetNavigator(TNOXRowsetManager* Owner)
    : FRowsetManager(Owner), FColumns(&Owner->Table().Columns()), FRow(Owner->CreateNewRow()) {
  // FRow is the navigator's own copy of the current row and FRowValues reads from it, so the
  // position does not keep a cache buffer in use between calls.
  FRowValues = std::make_unique<TNOXRowsetRowValues>(Owner, FColumns, true);
  FRowValues->SetRow(FRow.get());
  Initialize();
}

void TNOXRowsetNavigator::MakeSearchRow() {
  if (FSearchRowValues) return;
  auto Row = FRowsetManager->CreateNewRow();
  auto Values = std::make_unique<TNOXRowsetRowValues>(FRowsetManager, FColumns, true);
  Values->SetRow(Row.get());
  // The members are set only once both objects exist, so a failure halfway leaves them empty and
  // the next search builds them again.
  FSearchRow = std::move(Row);
  FSearchRowValues = std::move(Values);
}

// Made on first use and kept. It is bound to a cached row only while Insert or Update runs, and
// carries no computed columns.
TNOXRowsetRowValues& TNOXRowsetNavigator::UpdateRowValues() {
  if (!FUpdateRowValues) FUpdateRowValues = std::make_unique<TNOXRowsetRowValues>(FRowsetManager, FColumns, false);
  return *FUpdateRowValues;
}

TNOXRowsetNavigator::~TNOXRowsetNavigator() = default;

int32_t TNOXRowsetNavigator::GetRowCount() { return FRowsetManager->RowCount(); }

int32_t TNOXRowsetNavigator::GetRowNumber() { return FRow->Number(); }

void TNOXRowsetNavigator::Initialize() {
  FRow->Initialize();
  // Number 0 means that no row is current; Next then goes to row 1.
  FRow->SetNumber(0);
  FRowValues->Clear();
}

void TNOXRowsetNavigator::SetRow(TNOXRowsetRow* Row) {
  if (Row == nullptr) {
    Initialize();
    return;
  }
  // The same number, version and update counter hold the same row, unless changes were thrown away
  // since it was read: a rollback takes the counters back, and a later commit can give them again to
  // another row in the same slot.
  const uint64_t RollbackCount = FRowsetManager->RollbackCount();
  if (Row->Number() == FRow->Number() && Row->Version() == FRow->Version() &&
      Row->UpdateCounter() == FRow->UpdateCounter() && RollbackCount == FRowRollbackCount)
    return;
  // The values read FRow's buffer, so they are reset whenever its bytes are about to be replaced.
  FRowValues->Reset();
  FRow->AssignRow(*Row);
  FRowRollbackCount = RollbackCount;
}

// False has two meanings, told apart by FoundChanges: when it is false the run did not supply the
// row and the caller reads through the cache; when it is true the read has to start over.
bool TNOXRowsetNavigator::ReadFromScanRun(int32_t Number, int32_t Rows, bool& FoundChanges, bool ThroughMap) {
  const uint8_t* Image = FRowsetManager->ScanImage(Number, Rows, this, FoundChanges, ThroughMap);
  if (Image == nullptr) return false;
  FRowValues->Reset();
  FRow->LoadImage(Number, Image);
  FRowRollbackCount = FRowsetManager->RollbackCount();
  return true;
}

bool TNOXRowsetNavigator::ReadRowOnce(int32_t Number, int32_t Rows, bool& FoundChanges) {
  if (ReadFromScanRun(Number, Rows, FoundChanges)) return true;
  return !FoundChanges && ReadThroughCache(Number, dirForward, Rows, FoundChanges);
}

bool TNOXRowsetNavigator::ReadLoneRow(int32_t Number, bool& FoundChanges) {
  if (ReadFromScanRun(Number, 1, FoundChanges, true)) return true;
  return !FoundChanges && ReadThroughCache(Number, dirNone, 1, FoundChanges);
}

bool TNOXRowsetNavigator::ReadsLoneRowsPastCache() const {
  TNOXBaseTable& Table = FRowsetManager->Table();
  return Table.ResultSet() && Table.Temporary() && FRowsetManager->ScansPastCache();
}

bool TNOXRowsetNavigator::ReadRow(int32_t Number, int32_t Direction, int32_t ReadAheadRows, bool& FoundChanges) {
  // A forward scan of a file larger than its cache copies rows it does not hold from the scan's run.
  if (Direction == dirForward && ReadAheadRows > 1) return ReadRowOnce(Number, ReadAheadRows, FoundChanges);
  return ReadThroughCache(Number, Direction, ReadAheadRows, FoundChanges);
}

bool TNOXRowsetNavigator::ReadThroughCache(int32_t Number, int32_t Direction, int32_t ReadAheadRows, bool& FoundChanges) {
  TNOXRowsetRow* Row = FRowsetManager->GetRow(Number, ReadAheadRows > 1, Direction, ReadAheadRows, FoundChanges);
  if (FoundChanges) return false;
  // The row is copied into FRow before its buffer goes back to the cache.
  SetRow(Row);
  FRowsetManager->PutRow(Row);
  return true;
}

bool TNOXRowsetNavigator::NoRows() {
  // Counts slots, deleted ones included, and not rows in use. A file holding only deleted rows
  // gets past this test, and its moves depend on ValidatePosition to find that out.
  if (FRowsetManager->LastNumber() >= 1) return false;
  Initialize();
  SetBoF(true);
  SetEoF(true);
  return true;
}

// The common end of the four moves. Number 0 reads nothing and keeps the current row, changing
// just the flags. They are set before ValidatePosition, which may change them, so First, Next,
// Prior and Last test them again afterwards.
bool TNOXRowsetNavigator::MoveTo(int32_t Number, int32_t ReadDirection, bool NewBoF, bool NewEoF,
                                 int32_t ValidateDirection, bool& FoundChanges) {
  if (Number != 0 && !ReadRow(Number, ReadDirection, FRowsetManager->MaxReadAheadBuffers(), FoundChanges)) return false;
  SetBoF(NewBoF);
  SetEoF(NewEoF);
  ValidatePosition(ValidateDirection, FoundChanges);
  return !FoundChanges;
}

bool TNOXRowsetNavigator::First(bool& FoundChanges) {
  FoundChanges = false;
  if (NoRows()) return false;
  return MoveTo(1, dirForward, true, false, dirForward, FoundChanges) && !EoF();
}

bool TNOXRowsetNavigator::Next(bool& FoundChanges) {
  FoundChanges = false;
  if (NoRows()) return false;
  // On the last slot the current row stays, EoF is set and validation looks backward, where rows
  // may still be found.
  if (FRow->Number() >= FRowsetManager->LastNumber()) {
    MoveTo(0, dirNone, false, true, dirBackward, FoundChanges);
    return false;
  }
  return MoveTo(FRow->Number() + 1, dirForward, false, false, dirForward, FoundChanges) && !EoF();
}

bool TNOXRowsetNavigator::Prior(bool& FoundChanges) {
  FoundChanges = false;
  if (NoRows()) return false;
  // Below 2 covers both the first row and number 0, where no row is current.
  if (FRow->Number() < 2) {
    MoveTo(0, dirNone, true, false, dirForward, FoundChanges);
    return false;
  }
  return MoveTo(FRow->Number() - 1, dirBackward, false, false, dirBackward, FoundChanges) && !BoF();
}

bool TNOXRowsetNavigator::Last(bool& FoundChanges) {
  FoundChanges = false;
  if (NoRows()) return false;
  return MoveTo(FRowsetManager->LastNumber(), dirForward, false, true, dirBackward, FoundChanges) && !BoF();
}

bool TNOXRowsetNavigator::GotoNumber(int32_t NewNumber, int32_t Direction, bool& FoundChanges) {
  FoundChanges = false;
  if (NoRows()) return false;
  const int32_t LastNumber = FRowsetManager->LastNumber();
  // A number outside the file goes to the nearest end, and the flags below tell the caller: among
  // 50 rows, 60 reads row 50 with EoF set, and 0 reads row 1 with BoF set. Unlike the four moves
  // this does not validate, so it can land on a deleted row.
  const int32_t Number = std::clamp(NewNumber, 1, LastNumber);
  // A row the cache holds (this session's change among them) is read from the cache, and a hit's
  // run is not counted again: an index walk would count it key by key on every step, and a
  // filtered cursor moved onto a row the cache holds bit by bit (a set UPDATE onto each row it
  // chose, which the row's lock read into the cache with the rows that follow it).
  const bool Cached = FRowsetManager->FindBuffer(Number) != nullptr;
  // The next row of a forward walk that a scan's run holds (an index walk over rows written in key
  // order steps through the run row after row) is taken from it with no read-ahead worked out.
  if (!Cached && Direction == dirForward && NewNumber == Number && FRowsetManager->InScanRun(Number) &&
      ReadFromScanRun(Number, 1, FoundChanges)) {
    SetBoF(false);
    SetEoF(false);
    return true;
  }
  const int32_t MaxReadAhead = FRowsetManager->MaxReadAheadBuffers();
  const int32_t ReadAhead =
      Cached ? 1
             : FRowsetManager->ReadAheadFor(
                   Number, Direction, [&] { return std::min(GetReadAhead(Number, Direction, MaxReadAhead), MaxReadAhead); });
  // The rows of an index walk over a private result table lie at random places in it, and each is
  // read once: where the file is larger than its cache, one that came with no run is copied past
  // the cache, instead of pushing a cached row out for a row read no more.
  const bool Lone = !Cached && ReadAhead == 1 && Direction != dirNone && ReadsLoneRowsPastCache();
  if (!(Lone ? ReadLoneRow(Number, FoundChanges) : ReadRow(Number, Direction, ReadAhead, FoundChanges))) return false;
  SetBoF(NewNumber <= 0);
  SetEoF(NewNumber > LastNumber);
  return true;
}

bool TNOXRowsetNavigator::GotoNumberBeforeRun(int32_t Number, int32_t RunRows, bool& FoundChanges) {
  FoundChanges = false;
  if (NoRows()) return false;
  // A run of one row or a number outside the file gains nothing from reading ahead; GotoNumber
  // does the clamping and sets the flags.
  if (RunRows < 2 || Number < 1 || Number > FRowsetManager->LastNumber()) return GotoNumber(Number, dirNone, FoundChanges);
  // Into the cache, not a scan's run: the rows are read to be changed, and a change takes its
  // row's buffer from the cache.
  if (!ReadThroughCache(Number, dirForward, std::min(RunRows, FRowsetManager->MaxReadAheadBuffers()), FoundChanges))
    return false;
  SetBoF(false);
  SetEoF(false);
  return true;
}

// Walks all rows from the first and returns 0 for a match and 1 otherwise. As 1 also comes back
// for an empty file and after a change by another process, the caller must look at FoundChanges
// before taking it as not found.
int32_t TNOXRowsetNavigator::Search(TNOXValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                                    bool& FoundChanges) {
  FoundChanges = false;
  if (NoRows()) return 1;
  MakeSearchRow();
  const int32_t LastNumber = FRowsetManager->LastNumber();
  for (int32_t Number = 1; Number <= LastNumber; ++Number) {
    TNOXRowsetRow* Row =
        FRowsetManager->GetRow(Number, true, dirForward, FRowsetManager->MaxReadAheadBuffers(), FoundChanges);
    if (FoundChanges) return 1;
    FSearchRowValues->Reset();
    // Each candidate is copied to a row of its own and its buffer put back before the tests, so
    // the current row stays untouched during the walk and no cache buffer is held while the
    // position is checked.
    FSearchRow->AssignRow(*Row);
    FRowsetManager->PutRow(Row);
    bool Stop = false;
    if (FSearchRow->Status() == rsDeleted || !IsValidPosition(Number, dirForward, Stop)) {
      // Stop ends the whole walk, while a row that is merely deleted or not valid is passed over.
      if (Stop) break;
      continue;
    }
    if (FSearchRowValues->Compare(SearchValues, PartialLength, CaseInsensitive) == 0) {
      SetRow(FSearchRow.get());
      SetBoF(false);
      SetEoF(false);
      return 0;
    }
    if (Number == LastNumber) {
      SetRow(FSearchRow.get());
      SetBoF(false);
      SetEoF(true);
    }
  }
  return 1;
}

// The part shared by both inserts: takes a slot, numbers it, lets Fill write the contents and then
// brings the header up to date. Fill has to set the row ID, since the last row ID is raised from
// it afterwards. Fill must not keep the row, which goes back to the cache on either way out.
template <typename TFill>
void TNOXRowsetNavigator::StoreNewRow(int32_t NewVersion, int32_t& NewNumber, int32_t& NewUpdateCounter,
                                      TFill&& Fill) {
  TNOXRowsetRow* Row = FRowsetManager->GetNextFreeRow();
  try {
    NewNumber = Row->Number();
    Row->SetVersion(NewVersion);
    // Initialize set the counter to 0, so a newly stored row starts with 1, in a reused slot as
    // well.
    Row->IncUpdateCounter();
    NewUpdateCounter = Row->UpdateCounter();
    Fill(*Row);
    FRowsetManager->SetLastRowID(std::max(FRowsetManager->LastRowID(), Row->RowID()));
    // Never lowered: a row inserted between taking this row's version and this write (by a check
    // constraint's function on the same table) holds a higher one.
    FRowsetManager->SetLastVersion(std::max(FRowsetManager->LastVersion(), Row->Version()));
    // Counted last, so a row whose contents could not be written is not counted.
    FRowsetManager->IncRowCount();
  } catch (...) {
    FRowsetManager->PutRow(Row);
    throw;
  }
  FRowsetManager->PutRow(Row);
}

void TNOXRowsetNavigator::Insert(int32_t NewVersion, TNOXRowValues& NewValues, int32_t& NewNumber,
                                 int32_t& NewUpdateCounter) {
  UpdateRowValues();
  StoreNewRow(NewVersion, NewNumber, NewUpdateCounter, [&](TNOXRowsetRow& Row) {
    FUpdateRowValues->SetRow(&Row);
    try {
      if (Row.Status() == rsReused) {
        // The slot's BLOB chains are overwritten instead of new ones being taken.
        NewValues.SetBlobBlockNumbers(*FUpdateRowValues);
        FUpdateRowValues->Clear();
        Row.SetStatus(rsActive);
      } else {
        // The incoming values may still carry the block numbers of the row they came from. Keeping
        // them would make the save below write into that row's chains.
        NewValues.ClearBlobBlockNumbers();
      }
      // BLOBs go first because saving them fills in their block numbers and sizes, which Assign
      // then copies into the row.
      NewValues.SaveBlobStreams(NewVersion);
      FUpdateRowValues->Assign(NewValues);
      FRowsetManager->UpdateIdentityValues(*FUpdateRowValues);
    } catch (...) {
      // Detached here, before StoreNewRow's handler gives the row back to the cache.
      FUpdateRowValues->SetRow(nullptr);
      throw;
    }
    FUpdateRowValues->SetRow(nullptr);
  });
}

// Stores a row from ready-made value bytes. Unlike Insert it neither saves BLOBs nor raises the
// last identity values, so a caller needing either must see to it.
void TNOXRowsetNavigator::InsertImage(int32_t NewVersion, int32_t RowID, const uint8_t* Values, int32_t Bytes,
                                      int32_t& NewNumber) {
  int32_t UpdateCounter = 0;
  StoreNewRow(NewVersion, NewNumber, UpdateCounter, [&](TNOXRowsetRow& Row) {
    // As the row values' Assign copies them: the bytes both buffers hold, the slot's rest as it was.
    TNOXMemoryStream& Image = Row.BufferStream();
    // The smaller of the two sizes is copied: 100 bytes given and room for 80 copy 80. A count of
    // 0 or less copies nothing.
    const int32_t Count = std::min(Bytes, Image.Size() - RowsetRowHeaderSize);
    if (Count > 0) std::memcpy(Image.Memory() + RowsetRowHeaderSize, Values, size_t(Count));
    // Set after the copy, so that the ID given stands whatever the copied bytes held.
    Row.SetRowID(RowID);
  });
}

// The row keeps its number and version; just the update counter rises, and its new value goes back
// to the caller to recognise the row's state by.
void TNOXRowsetNavigator::Update(TNOXRowValues& ExistingValues, int32_t ExistingNumber, int32_t& ExistingUpdateCounter) {
  UpdateRowValues();
  TNOXRowsetRow* Row = FRowsetManager->GetRow(ExistingNumber, false, dirNone, 0);
  try {
    FUpdateRowValues->SetRow(Row);
    Row->IncUpdateCounter();
    ExistingUpdateCounter = Row->UpdateCounter();
    // Saved under the version the row already has, and before Assign, so that the row receives the
    // block numbers the save settled on.
    if (FColumns->HasBlobColumns()) ExistingValues.SaveBlobStreams(Row->Version());
    FUpdateRowValues->Assign(ExistingValues);
  } catch (...) {
    FUpdateRowValues->SetRow(nullptr);
    FRowsetManager->PutRow(Row);
    throw;
  }
  FUpdateRowValues->SetRow(nullptr);
  FRowsetManager->PutRow(Row);
}

// Frees the slot and returns the counter as FreeRow raised it. The values passed in are not used:
// the BLOB chains stay with the slot until an Insert writes over them.
void TNOXRowsetNavigator::Delete(TNOXRowValues&, int32_t ExistingNumber, int32_t& ExistingUpdateCounter) {
  TNOXRowsetRow* Row = FRowsetManager->GetRow(ExistingNumber, false, dirNone, 0);
  try {
    FRowsetManager->FreeRow(*Row);
    ExistingUpdateCounter = Row->UpdateCounter();
  } catch (...) {
    FRowsetManager->PutRow(Row);
    throw;
  }
  FRowsetManager->PutRow(Row);
}

}  // namespace nox
