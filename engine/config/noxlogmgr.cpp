// The event log and the function codes: event records, the circular log file, its readers and
// writers (layouts in noxlogmgr.h).
#include "noxlogmgr.h"

#include <algorithm>
#include <iterator>

#include "noxerror.h"
#include "noxfilemgr.h"
#include "noxlockmgr.h"
#include "noxstream.h"
#include "noxstring.h"

namespace nox {

namespace {

// One pair of the lookup table below. The entries must stay in ascending Code order without
// duplicates, because FunctionCodeToName finds them by binary search.
struct TFunctionName {
  int32_t Code;
  StringView Name;
};

// Sorted by code.
constexpr TFunctionName FunctionNamesByCode[] = {
    {1, u"Open Session"},
    {2, u"Connect Session"},
    {3, u"Login to Session"},
    {4, u"Logout from Session"},
    {5, u"Reconnect Session"},
    {6, u"Disconnect Session"},
    {7, u"Close Session"},
    {8, u"Set Session Row Locking Parameters"},
    {10, u"Set Information Collate"},
    {20, u"Create Module"},
    {21, u"Alter Module"},
    {22, u"Drop Module"},
    {23, u"Rename Module"},
    {30, u"Create Database"},
    {31, u"Alter Database"},
    {32, u"Drop Database"},
    {33, u"Open Database"},
    {34, u"Close Database"},
    {35, u"Rename Database"},
    {38, u"Open Store"},
    {39, u"Close Store"},
    {40, u"Start Transaction"},
    {41, u"Commit Transaction"},
    {42, u"Rollback Transaction"},
    {50, u"Set Migrator"},
    {51, u"Backup Database"},
    {52, u"Set Backups Store"},
    {53, u"Restore Database"},
    {54, u"Migrate Database"},
    {55, u"Publish Database"},
    {56, u"Unpublish Database"},
    {57, u"Save Database Updates"},
    {58, u"Set Updates Store"},
    {59, u"Load Database Updates"},
    {60, u"Create User"},
    {61, u"Alter User"},
    {62, u"Drop User"},
    {63, u"Rename User"},
    {70, u"Create Role"},
    {71, u"Alter Role"},
    {72, u"Drop Role"},
    {73, u"Rename Role"},
    {80, u"Grant Privilege(s)"},
    {81, u"Revoke Privilege(s)"},
    {82, u"Grant Role(s)"},
    {83, u"Revoke Role(s)"},
    {90, u"Create Job"},
    {91, u"Alter Job"},
    {92, u"Drop Job"},
    {93, u"Prepare Job"},
    {94, u"Execute Job"},
    {95, u"Rename Job"},
    {96, u"Enable Job"},
    {97, u"Disable Job"},
    {98, u"Reset Job"},
    {100, u"Create Text Filter"},
    {101, u"Alter Text Filter"},
    {102, u"Drop Text Filter"},
    {103, u"Rename Text Filter"},
    {110, u"Create Word Generator"},
    {111, u"Alter Word Generator"},
    {112, u"Drop Word Generator"},
    {113, u"Rename Word Generator"},
    {114, u"Create Migrator"},
    {115, u"Alter Migrator"},
    {116, u"Drop Migrator"},
    {117, u"Rename Migrator"},
    {119, u"Verify Table"},
    {120, u"Create Table"},
    {121, u"Alter Table"},
    {122, u"Drop Table"},
    {123, u"Open Table"},
    {124, u"Repair Table"},
    {125, u"Optimize Table"},
    {126, u"Import Table from File"},
    {127, u"Export Table to File"},
    {128, u"Rename Table"},
    {130, u"Create View"},
    {131, u"Alter View"},
    {132, u"Drop View"},
    {133, u"Open View"},
    {134, u"Rename View"},
    {140, u"Create Index"},
    {141, u"Alter Index"},
    {142, u"Drop Index"},
    {143, u"Rename Index"},
    {150, u"Create Trigger"},
    {151, u"Alter Trigger"},
    {152, u"Drop Trigger"},
    {153, u"Execute Trigger"},
    {154, u"Rename Trigger"},
    {155, u"Enable Trigger"},
    {156, u"Disable Trigger"},
    {160, u"Create Function"},
    {161, u"Alter Function"},
    {162, u"Drop Function"},
    {163, u"Rename Function"},
    {170, u"Create Procedure"},
    {171, u"Alter Procedure"},
    {172, u"Drop Procedure"},
    {173, u"Rename Procedure"},
    {180, u"Refresh Cursor"},
    {181, u"Flush Cursor"},
    {182, u"Copy Cursor"},
    {183, u"Empty Cursor"},
    {184, u"Free Cursor"},
    {190, u"Read BLOB"},
    {191, u"Write BLOB"},
    {200, u"Set Active Index"},
    {210, u"First Row"},
    {211, u"Last Row"},
    {212, u"Next Row"},
    {213, u"Prior Row"},
    {214, u"Set to Sequence #"},
    {215, u"Set to Row #"},
    {216, u"Set to Row Values"},
    {217, u"Set to Row Bookmark"},
    {218, u"Locate Row"},
    {219, u"Find Row by Key"},
    {220, u"Set Range"},
    {221, u"Cancel Range"},
    {222, u"Create Filter"},
    {223, u"Drop Filter"},
    {224, u"Activate Filter"},
    {225, u"Deactivate Filter"},
    {226, u"Set Sequence Range"},
    {227, u"Cancel Sequence Range"},
    {230, u"Lock Row"},
    {231, u"Unlock Row"},
    {232, u"Unlock All Rows"},
    {233, u"Initialize Row"},
    {234, u"Get Current Row"},
    {235, u"Insert Row"},
    {236, u"Update Row"},
    {237, u"Delete Row"},
    {238, u"Cancel Row"},
    {240, u"Load From Stream"},
    {241, u"Save To Stream"},
    {242, u"Start Cached Updates"},
    {243, u"Apply Cached Updates"},
    {244, u"Cancel Cached Updates"},
    {250, u"Prepare Statement"},
    {251, u"Execute Statement"},
    {252, u"Free Statement"},
    {260, u"Prepare Procedure"},
    {261, u"Execute Procedure"},
    {262, u"Free Procedure"},
    {300, u"Get Server Name"},
    {301, u"Get Server Description"},
    {303, u"Get Server Date/Time"},
    {304, u"Get Server UTC Date/Time"},
    {305, u"Start Server"},
    {306, u"Stop Server"},
    {307, u"Check for Dead Server Sessions"},
    {360, u"Prepare Script"},
    {361, u"Execute Script"},
    {362, u"Free Script"},
    {363, u"Debug Script"},
    {364, u"Get Script Cursor"},
    {365, u"Set Script Breakpoint"},
    {366, u"Script Breakpoint"},
    {367, u"Remove Script Breakpoint"},
    {368, u"Pause Script"},
    {369, u"Step Over Script"},
    {370, u"Step Into Script"},
    {371, u"Resume Script"},
    {372, u"Stop Script"},
    {373, u"Get Script Variable Names"},
    {374, u"Get Script Variable Data"},
    {400, u"Set Files Store"},
    {401, u"List Store Files"},
    {402, u"Begin Reading File from Store"},
    {403, u"Read File from Store"},
    {404, u"Cancel Reading File from Store"},
    {405, u"End Reading File from Store"},
    {406, u"Begin Writing File to Store"},
    {407, u"Write File to Store"},
    {408, u"Cancel Writing File to Store"},
    {409, u"End Writing File to Store"},
    {410, u"Copy File in Store"},
    {411, u"Rename File in Store"},
    {412, u"Delete File in Store"},
    {413, u"Save File in Store to Stream"},
    {414, u"Save Stream to File in Store"},
    {420, u"Create Store"},
    {421, u"Alter Store"},
    {422, u"Drop Store"},
    {423, u"Rename Store"},
    {800, u"Ping Server"},
    {9998, u"Login Callback Response"},
    {9999, u"General Callback Response"},
    {10000, u"User-Defined Request"}
};

// Returned for a code that has no entry in the table, so a lookup gives a printable name for
// unknown codes too.
constexpr StringView NoFunctionName = u"None";
// Indexed directly by an event's Category, 0 to 2; CategoryName checks that range before it reads
// the array.
constexpr StringView CategoryNames[3] = {u"Information", u"Warning", u"Error"};

// Longest texts kept in a record: Description, ProductType, UserName, ProcessName, SessionName,
// SessionDescription, Address.
constexpr int32_t TextLimits[7] = {300, 10, 30, 30, 30, 60, 16};

// Bytes in front of record 1: the int32 number of the next record. Every record offset in the file
// is HeaderSize + (n - 1) * record size.
constexpr int32_t HeaderSize = 4;
// The read buffer holds this many bytes less one record, which is a whole number of records for
// both sizes: 31,744 bytes are 31 records of 1,024, and 32,256 bytes are 63 records of 512.
constexpr int32_t ReadBufferSize = 32768;

// 512 bytes per record in an ANSI configuration, 1,024 in a Unicode one.
int32_t LogRecordSize(int32_t CharacterSet) { return CharacterSet == 1 ? 1024 : 512; }

// At most Limit characters of Text.
StringView Head(const String& Text, int32_t Limit) {
  // A limit below 0 counts as 0, since the cast to size_t would otherwise turn it into a huge
  // length. The result is a view into Text, so it is valid only while Text lives unchanged.
  return StringView(Text).substr(0, static_cast<size_t>(std::max(Limit, 0)));
}

// Enters the file's in-process section for the life of the guard.
class TStreamLock {
public:
  // Seek and the read or write after it are separate calls on one stream, so they run under one
  // guard; another thread that enters the same section cannot move the position between them. The
  // destructor leaves the section when an exception passes through as well.
  explicit TStreamLock(TNOXFileStream& Stream) : FStream(Stream) { FStream.LockStream(); }
  ~TStreamLock() { FStream.UnlockStream(); }
  TStreamLock(const TStreamLock&) = delete;
  TStreamLock& operator=(const TStreamLock&) = delete;

private:
  TNOXFileStream& FStream;
};

}  // namespace

// lower_bound stops at the first entry whose code is not below Code, so the code found must still
// be compared. Code 9 stops at the entry for 10 and gives "None"; 20000 runs past the end of the
// table, which is tested first because the end must not be read.
String FunctionCodeToName(int32_t Code) {
  const auto* It = std::lower_bound(std::begin(FunctionNamesByCode), std::end(FunctionNamesByCode), Code,
                                    [](const TFunctionName& Entry, int32_t Value) { return Entry.Code < Value; });
  if (It == std::end(FunctionNamesByCode) || It->Code != Code) return String(NoFunctionName);
  return String(It->Name);
}

// --- events ---

TNOXLogEvent::TNOXLogEvent(TNOXLogManager* LogManagerToUse) : FLogManager(LogManagerToUse) {}

// Category can come straight from a log file through Load, so values outside the name array are
// expected here and give an empty text.
String TNOXLogEvent::CategoryName() const {
  if (Category < 0 || Category > 2) return {};
  return String(CategoryNames[Category]);
}

// The member-wise copy also overwrites FLogManager, so the pointer is saved before it and put back
// after it. The event thus stays tied to its own log even when FromEvent comes from another one.
void TNOXLogEvent::Assign(const TNOXLogEvent& FromEvent) {
  TNOXLogManager* Manager = FLogManager;
  *this = FromEvent;
  FLogManager = Manager;
}

// Numbers and the flag must match exactly, DateTime to the millisecond. The log manager takes no
// part, so events of two different logs can compare equal.
bool TNOXLogEvent::Compare(const TNOXLogEvent& Other) const {
  return Category == Other.Category && FunctionCode == Other.FunctionCode && ErrorCode == Other.ErrorCode &&
         SameTextIgnoreCase(Description, Other.Description) && DateTime == Other.DateTime &&
         Version == Other.Version && Build == Other.Build && SameTextIgnoreCase(ProductType, Other.ProductType) &&
         SameTextIgnoreCase(UserName, Other.UserName) && SameTextIgnoreCase(ProcessName, Other.ProcessName) &&
         ThreadID == Other.ThreadID && SessionID == Other.SessionID &&
         SameTextIgnoreCase(SessionName, Other.SessionName) &&
         SameTextIgnoreCase(SessionDescription, Other.SessionDescription) &&
         SameTextIgnoreCase(Address, Other.Address) && Encrypted == Other.Encrypted;
}

// The order and types of these writes are the file format: Load reads the same sequence, and a
// record carries no field tags, so a change here needs the same change there. Limits counts
// characters, in the order of the Texts array in Save.
void TNOXLogEvent::WriteFields(TNOXMemoryStream& Stream, const int32_t (&Limits)[7]) const {
  Stream.WriteInteger(Category);
  Stream.WriteInteger(FunctionCode);
  Stream.WriteInteger(ErrorCode);
  Stream.WriteString(Head(Description, Limits[0]));
  Stream.WriteLargeInt(DateTime);
  Stream.WriteCurrency(Version);
  Stream.WriteInteger(Build);
  Stream.WriteString(Head(ProductType, Limits[1]));
  Stream.WriteString(Head(UserName, Limits[2]));
  Stream.WriteString(Head(ProcessName, Limits[3]));
  Stream.WriteInteger(ThreadID);
  Stream.WriteInteger(SessionID);
  Stream.WriteString(Head(SessionName, Limits[4]));
  Stream.WriteString(Head(SessionDescription, Limits[5]));
  Stream.WriteString(Head(Address, Limits[6]));
  Stream.WriteBoolean(Encrypted);
}

// Writes the fields, measures them, and repeats from the same start with a shorter text until they
// fit. With every text at its maximum, the fixed parts take 69 bytes and the texts 476 characters:
// 69 + 2 * 476 = 1,021 bytes fit a Unicode record of 1,024, while 545 bytes are 33 too many for an
// ANSI record of 512, so the Description goes from 300 to 267 characters.
void TNOXLogEvent::Save(TNOXMemoryStream& Stream) const {
  const int32_t RecordSize = LogRecordSize(Stream.CharacterSet());
  const int32_t Start = Stream.Position();
  // The size on entry is kept as a lower bound for the SetSize below, so that saving into the
  // middle of a longer stream does not cut off the records behind this one.
  const int32_t OldSize = Stream.Size();
  const String* Texts[7] = {&Description, &ProductType, &UserName, &ProcessName,
                            &SessionName, &SessionDescription, &Address};
  int32_t Limits[7];
  // Starts from the real text lengths, not from the maximums. Otherwise the shortening could lower
  // the limit of a text that is much shorter than its limit, and the record would not shrink.
  for (int i = 0; i < 7; ++i) Limits[i] = std::min(TextLimits[i], static_cast<int32_t>(Texts[i]->size()));
  for (;;) {
    Stream.SetPosition(Start);
    WriteFields(Stream, Limits);
    const int32_t Excess = Stream.Position() - Start - RecordSize;
    if (Excess <= 0) break;
    // Too long for the record (an ANSI event with long texts): shorten the longest text.
    int32_t* Longest = std::max_element(std::begin(Limits), std::end(Limits));
    *Longest = std::max(0, *Longest - Excess);
  }
  // A shortened retry leaves the too-long first attempt's bytes behind: cut them off.
  Stream.SetSize(std::max(OldSize, Start + RecordSize));
  Stream.SetPosition(Start + RecordSize);
}

// The fields take up only part of a record, so the final SetPosition skips the rest. The record
// size comes from the stream's character set, which must be the one the record was saved with; the
// manager creates its streams with the configuration's set for that reason.
void TNOXLogEvent::Load(TNOXMemoryStream& Stream) {
  const int32_t RecordSize = LogRecordSize(Stream.CharacterSet());
  const int32_t Start = Stream.Position();
  Category = Stream.ReadInteger();
  FunctionCode = Stream.ReadInteger();
  ErrorCode = Stream.ReadInteger();
  Description = Stream.ReadString();
  DateTime = Stream.ReadLargeInt();
  Version = Stream.ReadCurrency();
  Build = Stream.ReadInteger();
  ProductType = Stream.ReadString();
  UserName = Stream.ReadString();
  ProcessName = Stream.ReadString();
  ThreadID = Stream.ReadInteger();
  SessionID = Stream.ReadInteger();
  SessionName = Stream.ReadString();
  SessionDescription = Stream.ReadString();
  Address = Stream.ReadString();
  Encrypted = Stream.ReadBoolean();
  // Counted from Start and not from the end of the last field, so that the next Load begins
  // exactly at a record.
  Stream.SetPosition(Start + RecordSize);
}

// --- the log manager ---

TNOXLogManager::TNOXLogManager(TNOXLockableConfigObject* LogToManage, TNOXLockManager* LockManagerToUse,
                               TNOXFileManager* FileManagerToUse)
    : FRecordSize(LogRecordSize(LockManagerToUse->ConfigObject()->GetConfigCharacterSet())),
      FLog(LogToManage),
      FLockManager(LockManagerToUse),
      FFileManager(FileManagerToUse) {
  // The lock manager and its configuration object must exist already: the character set read from
  // them fixes the record size and the text encoding for the life of this manager.
  const int32_t CharacterSet = LockManagerToUse->ConfigObject()->GetConfigCharacterSet();
  FHeaderStream = std::make_unique<TNOXMemoryStream>(CharacterSet);
  FHeaderStream->SetCapacity(HeaderSize);
  FReadStream = std::make_unique<TNOXMemoryStream>(CharacterSet);
  FReadStream->SetCapacity(ReadBufferSize - FRecordSize);
  FWriteStream = std::make_unique<TNOXMemoryStream>(CharacterSet);
  FWriteStream->SetCapacity(FRecordSize);
}

// CloseLogFile is virtual, but during destruction the call from Close reaches the version of this
// class. A derived class that needs its own closing work must call Close in its own destructor.
TNOXLogManager::~TNOXLogManager() {
  try {
    Close();
  } catch (...) {
    // A destructor reports nothing.
  }
}

String TNOXLogManager::GetFullFileName() { return FFileName; }

void TNOXLogManager::RaiseReadOnlyError() {
  // The reason names the file: the user must know which file to make writable.
  throw ENOXException(ErrUpdate, FormatMsg(MsgUpdate, {FLog->GetTypeName(), FLog->GetName(),
                                                      String(RsnFileReadOnly) + u": " + GetFullFileName()}));
}

void TNOXLogManager::RaiseWriteFailed() {
  // The reason names the file: a file this process opened for reading only (a read-only mount,
  // another owner's file) fails here, not as a read-only log.
  throw ENOXException(ErrUpdate, FormatMsg(MsgUpdate, {FLog->GetTypeName(), FLog->GetName(),
                                                      String(RsnWriteFailed) + u": " + GetFullFileName()}));
}

// A missing file is created empty, without a header; ReadHeader takes size 0 as an empty log, and
// the first LogEvent writes the header. A file marked read-only turns the log object read-only,
// after which BeginUpdate refuses to write.
void TNOXLogManager::OpenLogFile() {
  const String Name = GetFullFileName();
  if (FFileManager->FileExists(Name, false)) {
    FFileStream = FFileManager->OpenFile(Name, false, false, false);
    if (!FLog->ReadOnly() && FFileStream->MarkedReadOnly()) FLog->SetReadOnly(true);
  } else {
    FFileStream = FFileManager->CreateFile(Name, false, false, false);
  }
}

void TNOXLogManager::CloseLogFile() { FFileStream.reset(); }

void TNOXLogManager::Open() {
  if (FOpened) return;
  OpenLogFile();
  // Set last, so that a failed OpenLogFile leaves the manager closed and Open can be called again.
  FOpened = true;
}

void TNOXLogManager::Close() {
  if (!FOpened) return;
  CloseLogFile();
  FOpened = false;
}

// The stream is released before the delete, so this manager does not hold the file open while it
// is being removed.
void TNOXLogManager::Drop() {
  Close();
  FFileManager->DeleteFile(GetFullFileName());
}

void TNOXLogManager::NotifyChanged() {
  if (FLogEventsChanged) FLogEventsChanged(FLog);
}

// Refreshes FNextEventNumber from the file. The number may point just behind the last record but
// no further: with records of 1,024 bytes and two events the file has 2,052 bytes, so 3 is valid
// (4 + 2 * 1,024 = 2,052) and 4 is not.
void TNOXLogManager::ReadHeader() {
  TStreamLock Lock(*FFileStream);
  const int64_t FileSize = FFileStream->GetSize();
  // An empty file (new, or emptied since this session last wrote) holds no events: a number
  // cached from before would leave a gap of empty records that readers take for events.
  if (FileSize == 0) {
    FNextEventNumber = 1;
    return;
  }
  FHeaderStream->SetSize(HeaderSize);
  FFileStream->Seek(0, orBeginning);
  const int32_t Read = FFileStream->Read(FHeaderStream->Memory(), HeaderSize);
  FHeaderStream->SetPosition(0);
  // A short read counts as 0, which fails the range check below and so gives record 1.
  const int32_t Stored = Read == HeaderSize ? FHeaderStream->ReadInteger() : 0;
  // A header that points outside the file is damaged: writing starts again at record 1.
  const bool Valid = Stored >= 1 && HeaderSize + (int64_t{Stored} - 1) * FRecordSize <= FileSize;
  FNextEventNumber = Valid ? Stored : 1;
}

// Called from EndUpdate after the record itself, while the write lock is held. In that order the
// header does not name a record as written before its bytes are in the file.
void TNOXLogManager::WriteHeader() {
  TStreamLock Lock(*FFileStream);
  FHeaderStream->SetPosition(0);
  FHeaderStream->WriteInteger(FNextEventNumber);
  FFileStream->Seek(0, orBeginning);
  if (FFileStream->Write(FHeaderStream->Memory(), HeaderSize) != HeaderSize)
    RaiseWriteFailed();
  FFileStream->Flush();
}

// This manager's own writes already moved the cached number, so a difference points to another
// writer. The handler is called before the return.
bool TNOXLogManager::CheckForChanges() {
  const int32_t Before = FNextEventNumber;
  ReadHeader();
  if (FNextEventNumber == Before) return false;
  NotifyChanged();
  return true;
}

// The transaction lock is taken before the header is read: with another writer shut out until
// EndUpdate, the number read here is still the right one when the record is written. Without it
// two sessions could pick the same record.
void TNOXLogManager::BeginUpdate() {
  if (FLog->ReadOnly()) RaiseReadOnlyError();
  if (FUpdating) return;
  FLockManager->LockObject(FLog, ltTransaction, -1);
  // Set before ReadHeader, so that CancelUpdate gives the transaction lock back when reading the
  // header fails.
  FUpdating = true;
  ReadHeader();
}

// Adds the write lock for the short time of the file writes, since the transaction lock is held
// already. On a failure it releases just the write lock; the transaction lock is left to
// CancelUpdate, which LogEvent calls.
void TNOXLogManager::EndUpdate() {
  FLockManager->LockObject(FLog, ltWrite, -1);
  try {
    WriteEventRecord();
    WriteHeader();
  } catch (...) {
    FLockManager->UnlockObject(FLog, ltWrite);
    throw;
  }
  FLockManager->UnlockObject(FLog, ltWrite);
  FLockManager->UnlockObject(FLog, ltTransaction);
  FUpdating = false;
}

// Does nothing when BeginUpdate failed before it had the lock, for example on a read-only log, so
// LogEvent can call it after any failure.
void TNOXLogManager::CancelUpdate() {
  if (!FUpdating) return;
  FUpdating = false;
  FLockManager->UnlockObject(FLog, ltTransaction);
}

// Writes the record held in FWriteStream at the next number, wrapping first when it would pass the
// size limit. With records of 1,024 bytes and a limit of 10,000, record 9 ends at 9,220 and fits;
// record 10 would end at 10,244, so the file is cut to 9,220 bytes and the event goes to record 1.
void TNOXLogManager::WriteEventRecord() {
  {
    TStreamLock Lock(*FFileStream);
    int32_t Number = FNextEventNumber;
    // Computed in 64 bits, because the product of a large record number and the record size can
    // exceed an int32.
    if (int64_t{Number} * FRecordSize + HeaderSize > FMaximumFileSize) {
      // The cut makes the end of the file the end of the last valid record. Readers rely on that:
      // they read from the next number to the end of the file before they go on at record 1.
      FFileStream->SetSize(HeaderSize + (int64_t{Number} - 1) * FRecordSize);
      Number = 1;
    }
    FFileStream->Seek(HeaderSize + (int64_t{Number} - 1) * FRecordSize, orBeginning);
    if (FFileStream->Write(FWriteStream->Memory(), FRecordSize) != FRecordSize)
      RaiseWriteFailed();
    // Moved on only after a complete write, so a failed write leaves the number at the same
    // record.
    FNextEventNumber = Number + 1;
  }
  // Runs after the stream section is left but before WriteHeader, with the transaction and write
  // locks still held, so a handler should be short.
  NotifyChanged();
}

// The event is turned into bytes under the transaction lock but before EndUpdate takes the write
// lock, which keeps the time readers are shut out short. A failure at any step gives the locks
// back and reaches the caller.
void TNOXLogManager::LogEvent(const TNOXLogEvent& Event) {
  try {
    BeginUpdate();
    FWriteStream->SetPosition(0);
    Event.Save(*FWriteStream);
    FWriteStream->SetPosition(0);
    EndUpdate();
  } catch (...) {
    CancelUpdate();
    throw;
  }
}

// A new lock is the moment to look for other writers' events; when LockObject answers false, the
// call is only counted. Each successful BeginRead needs one EndRead.
void TNOXLogManager::BeginRead() {
  if (!FLockManager->LockObject(FLog, ltRead, -1)) {
    ++FReadLockCounter;
    return;
  }
  // Counted before the check, because the check can call the change handler: a BeginRead and
  // EndRead pair inside it then goes from 1 to 2 and back, and does not release this lock.
  ++FReadLockCounter;
  try {
    CheckForChanges();
  } catch (...) {
    --FReadLockCounter;
    FLockManager->UnlockObject(FLog, ltRead);
    throw;
  }
}

void TNOXLogManager::EndRead() {
  // A surplus call is ignored, so the counter cannot go below 0 and upset later pairs.
  if (FReadLockCounter <= 0) return;
  if (--FReadLockCounter == 0) FLockManager->UnlockObject(FLog, ltRead);
}

// Loads the next run of records, oldest first, in two passes: from the next event number to the
// end of the file, then from record 1 up to that number. For a wrapped file of 9 records with next
// number 4, the passes give records 4 to 9 and then 1 to 3.
bool TNOXLogManager::FillReadBuffer() {
  TStreamLock Lock(*FFileStream);
  const int32_t Capacity = ReadBufferSize - FRecordSize;
  for (;;) {
    // The first pass has no known end and asks for a full buffer; the second must stop before the
    // next event number. With next number 40 and records of 1,024 bytes it loads 31 records, then
    // 8, and then Count is 0 and reading ends.
    const int64_t Count = FLoopedOnce ? std::min<int64_t>((int64_t{FNextEventNumber} - FNextEventReadNumber) * FRecordSize, Capacity)
                                      : Capacity;
    if (Count <= 0) return false;
    FReadStream->SetSize(Count);
    FFileStream->Seek(HeaderSize + (int64_t{FNextEventReadNumber} - 1) * FRecordSize, orBeginning);
    const int32_t Read = std::max(FFileStream->Read(FReadStream->Memory(), static_cast<int32_t>(Count)), 0);
    // Only whole records count: a cut-off record at the end of the file is not an event.
    const int32_t Whole = Read - Read % FRecordSize;
    // Nothing at this position: a log that has not wrapped yet has no records from the next number
    // on, or the first pass ended exactly at a buffer's end. The second pass then starts at once;
    // an empty log leaves the loop there with Count 0.
    if (Whole == 0) {
      if (FLoopedOnce) return false;
      FNextEventReadNumber = 1;
      FLoopedOnce = true;
      continue;
    }
    FReadStream->SetSize(Whole);
    FReadStream->SetPosition(0);
    // Fewer bytes than asked for mean that the end of the file was reached, so the next call
    // starts the second pass at record 1, while the records just read are still handed out.
    if (!FLoopedOnce && Read < Count) {
      FNextEventReadNumber = 1;
      FLoopedOnce = true;
    } else {
      FNextEventReadNumber += Whole / FRecordSize;
    }
    return true;
  }
}

// Restarts reading at the next event number, where a wrapped file keeps its oldest event. It uses
// the cached number and takes no log lock itself, so BeginRead belongs before it and EndRead after
// the last Next.
bool TNOXLogManager::First(TNOXLogEvent& Event) {
  FLoopedOnce = false;
  FNextEventReadNumber = FNextEventNumber;
  // Drops records left over from an earlier pass.
  FReadStream->SetSize(0);
  if (!FillReadBuffer()) return false;
  Event.Load(*FReadStream);
  return true;
}

bool TNOXLogManager::Next(TNOXLogEvent& Event) {
  // The buffer holds whole records only, so less than one record available means it is used up and
  // must be refilled. On false, Event keeps its old content.
  if (FReadStream->Available() < FRecordSize && !FillReadBuffer()) return false;
  Event.Load(*FReadStream);
  return true;
}

}  // namespace nox
