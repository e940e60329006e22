// The common table file: header layout, the Writing protocol and its write order, failed flushes,
// a writer killed between its two header writes, change detection, backup records and the names
// that become paths; the blocks the cache places its buffers in.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sanitizer/asan_interface.h>

#include "noxstring.h"
#include "storage_fixtures.h"

namespace nox::test {
namespace {

struct TableFileTest : ::testing::Test {
  TableFileTest() {
    Catalog.AddColumn(u"Name", dtChar, 20);
    Catalog.AddColumn(u"Age", dtInteger);
    Catalog.Table.AssignCheckSum(0xA1B2C3D4u);
  }
  String RowsFile() { return Owner.Rows().FullFileName(); }
  // Inserts Count rows with Age = their number through a navigator.
  void InsertRows(int32_t Count) {
    TNOXRowsetNavigator Navigator(&Owner.Rows());
    TNOXRowsetRow Buffer(&Owner.Rows());
    TNOXRowsetRowValues Values(&Owner.Rows(), &Catalog.Table.Columns(), false);
    Values.SetRow(&Buffer);
    for (int32_t i = 1; i <= Count; ++i) {
      Values.Clear();
      Values[2].SetAsInteger(i);
      int32_t Number = 0, Counter = 0;
      Navigator.Insert(Owner.Rows().GetLastVersion(), Values, Number, Counter);
    }
  }

  TTestCatalogTable Catalog;
  TRecordingFileManager Files;
  TTestTable Owner{Files, Catalog.Table};
};

TEST_F(TableFileTest, NewFileIsItsHeaderWithTheFieldsAtTheirOffsets) {
  Owner.Rows().CreateAndOpen();
  const TBytes Bytes = FileBytes(Files, RowsFile());
  // 3 columns ("__RowID", Name, Age): 54 + 21 + 12 = 87, rounded up to 88.
  ASSERT_EQ(Bytes.size(), 88u);
  EXPECT_EQ(uint32_t(Int32At(Bytes, 0)), 0xA1B2C3D4u);
  EXPECT_EQ(TBytes(Bytes.begin() + 4, Bytes.begin() + 20), Owner.Settings().SignatureDigest().AsBytes());
  EXPECT_EQ(Int32At(Bytes, 20), csUnicode);
  EXPECT_EQ(Bytes[24], 0);
  EXPECT_EQ(TBytes(Bytes.begin() + 25, Bytes.begin() + 41), Owner.Settings().EncryptionPasswordDigest().AsBytes());
  EXPECT_EQ(Int32At(Bytes, 41), 1);  // one completed flush
  EXPECT_EQ(Int32At(Bytes, 45), 0);
  EXPECT_EQ(Int32At(Bytes, 49), 1);
  EXPECT_EQ(Bytes[53], 0);
}

TEST_F(TableFileTest, RowsHeaderSizeFollowsTheColumnCount) {
  Owner.Rows().CreateAndOpen();
  EXPECT_EQ(Owner.Rows().ActualHeaderSize(), 88);
  TTestCatalogTable Four(u"Four");
  for (const char16_t* Name : {u"A", u"B", u"C"}) Four.AddColumn(Name, dtInteger);
  TTestTable FourOwner(Files, Four.Table);
  FourOwner.Rows().CreateAndOpen();
  EXPECT_EQ(FourOwner.Rows().ActualHeaderSize(), 96);
  EXPECT_EQ(FileBytes(Files, FourOwner.Rows().FullFileName()).size(), 96u);
}

TEST_F(TableFileTest, UpdateCounterMovesByOnePerFlushAndWrapsToOne) {
  TNOXRowsetManager& Rows = Owner.Rows();
  Rows.CreateAndOpen();
  EXPECT_EQ(Rows.UpdateCounter(), 1);
  InsertRows(1);
  Rows.FlushFile(false);
  EXPECT_EQ(Rows.UpdateCounter(), 2);
  Rows.FlushFile(false);  // nothing waits: no flush
  EXPECT_EQ(Rows.UpdateCounter(), 2);

  // Set the stored counter to the largest value and let the next flush wrap it.
  {
    std::unique_ptr<TNOXFileStream> Stream = Files.OpenFile(RowsFile(), false, false, false);
    Stream->SetPosition(41);
    Stream->WriteInteger(2147483647);
  }
  Rows.Close();
  Rows.Open();
  InsertRows(1);
  Rows.FlushFile(false);
  EXPECT_EQ(Int32At(FileBytes(Files, RowsFile()), 41), 1);
}

TEST_F(TableFileTest, FlushToDiskSyncsTheMarkBeforeBuffersAndBuffersBeforeTheClearedMark) {
  Owner.Rows().CreateAndOpen();
  InsertRows(3);
  Files.Events.clear();
  Owner.Rows().FlushFile(true);
  const std::vector<TFileEvent>& E = Files.Events;
  ASSERT_EQ(E.size(), 6u);
  EXPECT_EQ(E[0].WritingByte, 1);
  EXPECT_TRUE(E[1].IsSync());
  EXPECT_EQ(E[2].Offset, Owner.Rows().AvailableHeaderSize());
  EXPECT_EQ(E[2].Count, 3 * Owner.Rows().BufferSize());
  EXPECT_TRUE(E[3].IsSync());
  EXPECT_EQ(E[4].WritingByte, 0);
  EXPECT_TRUE(E[5].IsSync());

  // Without the request no sync is made.
  InsertRows(1);
  Files.Events.clear();
  Owner.Rows().FlushFile(false);
  for (const TFileEvent& Event : Files.Events) EXPECT_FALSE(Event.IsSync());
}

TEST_F(TableFileTest, FailedFlushLeavesTheCacheAgreeingWithTheDisk) {
  // Each case fails one of the three writes of a flush: the marked header, the buffers, the
  // cleared header. Afterwards nothing cached may claim data the disk does not hold.
  for (const int32_t FailAt : {0, 1, 2})
    for (const bool Short : {false, true}) {
      SCOPED_TRACE(FailAt * 2 + Short);
      TTestCatalogTable LocalCatalog;
      LocalCatalog.AddColumn(u"Age", dtInteger);
      TRecordingFileManager LocalFiles;
      TTestTable Local(LocalFiles, LocalCatalog.Table);
      TNOXRowsetManager& Rows = Local.Rows();
      Rows.CreateAndOpen();
      {
        TNOXRowsetNavigator Navigator(&Rows);
        TNOXRowsetRowValues Values(&Rows, &LocalCatalog.Table.Columns(), false);
        TNOXRowsetRow Buffer(&Rows);
        Values.SetRow(&Buffer);
        Values.Clear();
        Values[1].SetAsInteger(42);
        int32_t Number = 0, Counter = 0;
        Navigator.Insert(1, Values, Number, Counter);
      }
      LocalFiles.FailAfter = FailAt;
      LocalFiles.ShortWrites = Short;
      EXPECT_EQ(ErrorCodeOf([&] { Rows.FlushFile(true); }), ErrCorrupt);
      LocalFiles.FailAfter = -1;
      EXPECT_EQ(Rows.BufferCount(), 0);
      EXPECT_EQ(Rows.WriteBufferCount(), 0);
      const TBytes Disk = FileBytes(LocalFiles, Rows.FullFileName());
      EXPECT_EQ(Rows.NextNumber(), Int32At(Disk, 49));
      EXPECT_EQ(Rows.UpdateCounter(), Int32At(Disk, 41));
      // A failure after the marked header reached the disk leaves the file for repair.
      EXPECT_EQ(Rows.Writing(), Disk[53] == 1);
      EXPECT_EQ(ErrorCodeOf([&] { Rows.DiscardChanges(); }), 0);
    }
}

TEST_F(TableFileTest, DiscardChangesDropsBuffersAndRereadsTheHeader) {
  TNOXRowsetManager& Rows = Owner.Rows();
  Rows.CreateAndOpen();
  InsertRows(2);
  EXPECT_EQ(Rows.NextNumber(), 3);
  Rows.DiscardChanges();
  EXPECT_EQ(Rows.NextNumber(), 1);
  EXPECT_EQ(Rows.BufferCount(), 0);
  EXPECT_FALSE(Rows.Modified());
}

TEST_F(TableFileTest, HeaderMismatchesRaise100WithTheirReason) {
  Owner.Rows().CreateAndOpen();
  Owner.Reset();
  Catalog.Table.AssignCheckSum(1);
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Owner.Rows().Open(); }, &Message), ErrMetadata);
  EXPECT_NE(Message.find(RsnInternalStructure), String::npos);

  Catalog.Table.AssignCheckSum(0xA1B2C3D4u);
  Owner.Reset();
  Owner.MutableSettings().SetSignature(u"another");
  EXPECT_EQ(ErrorCodeOf([&] { Owner.Rows().Open(); }, &Message), ErrMetadata);
  EXPECT_NE(Message.find(RsnSignature), String::npos);
}

TEST_F(TableFileTest, AnotherWritersFlushIsSeenThroughTheUpdateCounter) {
  Owner.Rows().CreateAndOpen();
  TTestTable Other(Files, Catalog.Table);
  Other.Rows().Open();
  InsertRows(2);
  Owner.Rows().FlushFile(false);
  EXPECT_TRUE(Other.Rows().CheckForChanges());
  EXPECT_EQ(Other.Rows().NextNumber(), 3);
  EXPECT_FALSE(Other.Rows().CheckForChanges());
}

TEST_F(TableFileTest, AChangeCheckThatMeetsAWriteInProgressStillDropsTheStaleCache) {
  TNOXRowsetManager& Rows = Owner.Rows();
  Rows.CreateAndOpen();
  InsertRows(1);
  Rows.FlushFile(false);
  TTestTable Other(Files, Catalog.Table);
  Other.Rows().Open();
  const auto Stamp = [&] {
    TNOXRowsetRow* Row = Other.Rows().GetRow(1, false, dirNone, 0);
    const int32_t Value = Row->InternalCounter();
    Other.Rows().PutRow(Row);
    return Value;
  };
  EXPECT_EQ(Stamp(), 0);  // cached by the other writer
  TNOXRowsetRow* Row = Rows.GetRow(1, false, dirNone, 0);
  Row->SetInternalCounter(7);
  Rows.PutRow(Row);
  Rows.FlushFile(false);

  // The other writer checks while the header on disk still says Writing, then after it is cleared.
  const auto SetWritingByte = [&](uint8_t Value) {
    std::unique_ptr<TNOXFileStream> Stream = Files.OpenFile(RowsFile(), false, false, false);
    Stream->SetPosition(53);
    Stream->Write(&Value, 1);
  };
  SetWritingByte(1);
  EXPECT_EQ(ErrorCodeOf([&] { Other.Rows().CheckForChanges(); }), ErrMetadata);
  SetWritingByte(0);
  Other.Rows().CheckForChanges();
  EXPECT_EQ(Stamp(), 7);
}

TEST_F(TableFileTest, ARollbackWhoseHeaderRereadFailsLeavesNothingToWrite) {
  TNOXRowsetManager& Rows = Owner.Rows();
  Rows.CreateAndOpen();
  Rows.StartTransaction();
  InsertRows(2);
  const auto SetWritingByte = [&](uint8_t Value) {
    std::unique_ptr<TNOXFileStream> Stream = Files.OpenFile(RowsFile(), false, false, false);
    Stream->SetPosition(53);
    Stream->Write(&Value, 1);
  };
  SetWritingByte(1);
  EXPECT_EQ(ErrorCodeOf([&] { Rows.Rollback(); }), ErrMetadata);
  SetWritingByte(0);
  EXPECT_EQ(Rows.WriteBufferCount(), 0);
  Rows.SetModified(true);
  Rows.FlushFile(false);
  EXPECT_EQ(FileBytes(Files, RowsFile()).size(), size_t(Rows.ActualHeaderSize()));
}

TEST_F(TableFileTest, EmptyCutsTheFileToTheHeaderAreaAtTheNextFlush) {
  TNOXRowsetManager& Rows = Owner.Rows();
  Rows.CreateAndOpen();
  InsertRows(5);
  Rows.FlushFile(false);
  const int32_t Version = Rows.LastVersion();
  Rows.Empty();
  Rows.FlushFile(false);
  EXPECT_EQ(FileBytes(Files, RowsFile()).size(), size_t(Rows.AvailableHeaderSize()));
  EXPECT_EQ(Rows.NextNumber(), 1);
  EXPECT_EQ(Rows.LastVersion(), Version);
}

TEST_F(TableFileTest, BackupRecordsAreChunksOf64KAndAZeroTerminator) {
  TNOXRowsetManager& Rows = Owner.Rows();
  Rows.CreateAndOpen();
  // Grow the file to exactly 3 x 65,536 bytes.
  {
    std::unique_ptr<TNOXFileStream> Stream = Files.OpenFile(RowsFile(), false, false, false);
    Stream->SetSize(3 * 65536);
  }
  TNOXMemoryStream Target;
  int64_t Current = 0;
  EXPECT_TRUE(Rows.Backup(Target, 3 * 65536, Current, 0, false));
  EXPECT_EQ(Current, 3 * 65536);
  ASSERT_EQ(Target.Size(), 3 * (4 + 65536) + 4);
  Target.SetPosition(0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Target.ReadInteger(), 65536);
    Target.SetPosition(Target.Position() + 65536);
  }
  EXPECT_EQ(Target.ReadInteger(), 0);

  TNOXMemoryStream Empty;
  EXPECT_TRUE(Rows.Backup(Empty, 0, Current, 0, true));
  EXPECT_EQ(Empty.Size(), 4);

  // Restoring the records gives the file back byte for byte.
  const TBytes Before = FileBytes(Files, RowsFile());
  {
    std::unique_ptr<TNOXFileStream> Stream = Files.OpenFile(RowsFile(), false, false, false);
    Stream->SetSize(10);
  }
  Target.SetPosition(0);
  Current = 0;
  EXPECT_TRUE(Rows.Restore(Target, 3 * 65536, Current, 0));
  EXPECT_EQ(FileBytes(Files, RowsFile()), Before);
}

TEST_F(TableFileTest, CompressedBackupRestoresTheSameBytes) {
  Owner.Rows().CreateAndOpen();
  InsertRows(500);
  Owner.Rows().FlushFile(false);
  const TBytes Before = FileBytes(Files, RowsFile());
  TNOXMemoryStream Target;
  int64_t Current = 0;
  EXPECT_TRUE(Owner.Rows().Backup(Target, int64_t(Before.size()), Current, 6, false));
  EXPECT_LT(Target.Size(), int32_t(Before.size()) / 2);
  Target.SetPosition(0);
  Current = 0;
  EXPECT_TRUE(Owner.Rows().Restore(Target, int64_t(Before.size()), Current, 6));
  EXPECT_EQ(FileBytes(Files, RowsFile()), Before);
}

TEST_F(TableFileTest, DamagedRestoreRecordIsRefusedBeforeAllocation) {
  Owner.Rows().CreateAndOpen();
  TNOXMemoryStream Source;
  Source.WriteInteger(2000000000);
  Source.WriteInteger(1);
  Source.SetPosition(0);
  int64_t Current = 0;
  EXPECT_EQ(ErrorCodeOf([&] { Owner.Rows().Restore(Source, 1, Current, 0); }), ErrRestore);
}

// Backup writes records of at most 65,536 bytes before compression: a record that holds or
// expands to more is damaged and refused once it passes that size, nothing of it written. The
// fixture is the table part of a compressed backup (a flags byte, then the records) whose one
// 16,336-byte record expands to 16 MB.
TEST_F(TableFileTest, ARestoreRecordLargerThanABackupChunkIsRefused) {
  Owner.Rows().CreateAndOpen();
  std::ifstream In(std::filesystem::path(NOX_FIXTURES_DIR) / "restore" / "restore-decompression-bomb.bin",
                   std::ios::binary);
  const std::string Bomb(std::istreambuf_iterator<char>(In), {});
  ASSERT_GT(Bomb.size(), 1u);
  ASSERT_EQ(Bomb[0] & 1, 1) << "a compressed backup";
  TNOXMemoryStream Raw;
  Raw.WriteInteger(65537);
  Raw.SetSize(4 + 65537);
  Raw.SetPosition(Raw.Size());
  Raw.WriteInteger(0);
  struct TCase {
    const char* Name;
    TNOXMemoryStream& Source;
    int32_t Compression;
  };
  TNOXMemoryStream Compressed;
  Compressed.Write(Bomb.data() + 1, int32_t(Bomb.size() - 1));
  for (const TCase& Case : {TCase{"compressed", Compressed, 6}, TCase{"raw", Raw, 0}}) {
    SCOPED_TRACE(Case.Name);
    Case.Source.SetPosition(0);
    int64_t Current = 0;
    String Message;
    EXPECT_EQ(ErrorCodeOf([&] { Owner.Rows().Restore(Case.Source, 1, Current, Case.Compression); }, &Message),
              ErrRestore);
    EXPECT_NE(Message.find(u"from the backup"), String::npos) << ToUtf8(Message);
    EXPECT_EQ(Current, 0);
  }
}

TEST_F(TableFileTest, NamesThatWouldLeaveTheirFolderAreRefused) {
  for (const StringView Bad : {StringView(u"a/b"), StringView(u"a\\b"), StringView(u".."), StringView(u"x..y"),
                               StringView(u"nul\0l", 5), StringView(u"")}) {
    SCOPED_TRACE(ToUtf8(Bad));
    EXPECT_EQ(ErrorCodeOf([&] { CheckFilePathName(Bad); }), ErrFileManager);
    TNOXTableFilePathParts Parts;
    Parts.InformationSchema = true;
    Parts.ProcessName = u"proc";
    Parts.SessionName = Bad;
    Parts.DatabaseName = u"db";
    EXPECT_EQ(ErrorCodeOf([&] { TableFilePath(Parts); }), ErrFileManager);
  }
  TNOXTableFilePathParts Parts;
  Parts.InformationSchema = true;
  Parts.ProcessName = u"proc";
  Parts.SessionHandle = 7;
  Parts.SessionName = u"s";
  Parts.DatabaseName = u"db";
  EXPECT_EQ(TableFilePath(Parts), u"proc/7/s/db/Information/");

  TTestCatalogTable Bad(u"../evil");
  TTestTable BadOwner(Files, Bad.Table);
  EXPECT_EQ(ErrorCodeOf([&] { BadOwner.Rows(); }), ErrFileManager);
}

// ---- a writer killed between its two header writes -------------------------------------------

// An operating-system file that kills its process when a buffer is about to be written after a
// header that says Writing.
class TKillingFile : public TNOXOSFile {
public:
  using TNOXOSFile::TNOXOSFile;
  int64_t Seek(int64_t Offset, TNOXStreamOrigin Origin) override {
    FOffset = TNOXOSFile::Seek(Offset, Origin);
    return FOffset;
  }
  using TNOXOSFile::Write;
  int32_t Write(const void* Buffer, int32_t Count) override {
    if (FOffset == 0 && Count > 53) FMarked = static_cast<const uint8_t*>(Buffer)[53] == 1;
    else if (FMarked) kill(getpid(), SIGKILL);
    return TNOXOSFile::Write(Buffer, Count);
  }

private:
  int64_t FOffset = 0;
  bool FMarked = false;
};

class TKillingFileManager : public TNOXOSFileManager {
public:
  TKillingFileManager() : TNOXOSFileManager(nullptr) {}
  std::unique_ptr<TNOXFile> CreateFileObject() override { return std::make_unique<TKillingFile>(this); }
};

TEST_F(TableFileTest, WriterKilledBetweenTheHeaderWritesLeavesAFileThatNeedsRepair) {
  TTempFolder Folder;
  const String Path = StripTrailingBackslash(StripFileName(Folder.File("x")));
  TNOXOSFileManager DiskFiles(nullptr);
  {
    TTestTable Creator(DiskFiles, Catalog.Table, Path);
    Creator.Rows().CreateAndOpen();
  }
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    TKillingFileManager Killing;
    TTestTable Writer(Killing, Catalog.Table, Path);
    Writer.Rows().Open();
    TNOXRowsetNavigator Navigator(&Writer.Rows());
    TNOXRowsetRowValues Values(&Writer.Rows(), &Catalog.Table.Columns(), false);
    TNOXRowsetRow Buffer(&Writer.Rows());
    Values.SetRow(&Buffer);
    Values.Clear();
    int32_t Number = 0, Counter = 0;
    Navigator.Insert(1, Values, Number, Counter);
    Writer.Rows().FlushFile(true);
    _exit(0);  // not reached: the flush kills the process
  }
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFSIGNALED(Status));
  TTestTable Reader(DiskFiles, Catalog.Table, Path);
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Reader.Rows().Open(); }, &Message), ErrMetadata);
  EXPECT_NE(Message.find(RsnRepairRequired), String::npos);

  // Repair: verification reports the interrupted write and the next flush clears the mark.
  Reader.Reset();
  Catalog.Table.StartRepair();
  Reader.Rows().Open();
  bool Found = false;
  Reader.Rows().Verify(Found, true);
  EXPECT_TRUE(Found);
  ASSERT_FALSE(Reader.Messages.empty());
  EXPECT_NE(Reader.Messages[0].find(u"Write interrupted"), String::npos);
  EXPECT_NE(Reader.Messages[0].find(u"- Fixed"), String::npos);
  Reader.Rows().SetModified(true);
  Reader.Rows().FlushFile(true);
  Reader.Reset();
  Catalog.Table.EndRepair();
  EXPECT_EQ(ErrorCodeOf([&] { Reader.Rows().Open(); }), 0);
}

// The cache's buffer blocks: slots are apart and aligned, a freed slot is handed out again first,
// and another slot size is refused while slots of the first are held, then taken once all are back.
TEST(BufferBlocksTest, SlotsAreReusedAndTheSizeChangesOnlyWhenAllAreBack) {
  TNOXBufferBlocks Blocks;
  TNOXBufferBlock* Block = nullptr;
  std::vector<std::pair<void*, TNOXBufferBlock*>> Slots;
  for (int i = 0; i < 40000; ++i) {  // small blocks of 100-byte slots, then growing ones up to 2 MB
    void* Slot = Blocks.Take(100, Block);
    ASSERT_NE(Slot, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Slot) % 16, 0u);
    std::memset(Slot, i, 100);  // the whole slot is the caller's
    Slots.emplace_back(Slot, Block);
  }
  std::vector<void*> Addresses;
  for (const auto& S : Slots) Addresses.push_back(S.first);
  std::sort(Addresses.begin(), Addresses.end());
  for (size_t i = 1; i < Addresses.size(); ++i)
    EXPECT_GE(static_cast<uint8_t*>(Addresses[i]) - static_cast<uint8_t*>(Addresses[i - 1]), 112);
  Blocks.Give(Slots[150].first, Slots[150].second);
  EXPECT_EQ(Blocks.Take(100, Block), Slots[150].first);
  EXPECT_EQ(Blocks.Take(200, Block), nullptr) << "slots of 100 bytes still held";
  for (const auto& S : Slots) Blocks.Give(S.first, S.second);
  EXPECT_NE(Blocks.Take(200, Block), nullptr);
}

#if defined(__SANITIZE_ADDRESS__)
// Under the address sanitizer a slot is poisoned while no buffer holds it, and so are the bytes of
// a held slot past the size asked for: a buffer used after it went back, or an image written past
// its end, is reported as it would be for a buffer of its own on the heap.
TEST(BufferBlocksTest, FreeSlotsAndTheirPaddingArePoisoned) {
  TNOXBufferBlocks Blocks;
  TNOXBufferBlock* Block = nullptr;
  auto* First = static_cast<uint8_t*>(Blocks.Take(100, Block));
  TNOXBufferBlock* FirstBlock = Block;
  auto* Second = static_cast<uint8_t*>(Blocks.Take(100, Block));
  EXPECT_FALSE(__asan_region_is_poisoned(First, 100));
  EXPECT_TRUE(__asan_address_is_poisoned(First + 100)) << "the slot's padding";
  EXPECT_TRUE(__asan_address_is_poisoned(Second + 112)) << "a slot not handed out yet";
  Blocks.Give(First, FirstBlock);
  EXPECT_TRUE(__asan_address_is_poisoned(First));
  EXPECT_TRUE(__asan_address_is_poisoned(First + 99));
  EXPECT_EQ(Blocks.Take(100, Block), First);
  EXPECT_FALSE(__asan_region_is_poisoned(First, 100));
  Blocks.Give(First, Block);
  Blocks.Give(Second, Block);
}

// Past the last slot of every block, small or huge, lies poisoned memory: an image written past
// the end of the block's last buffer is reported too.
TEST(BufferBlocksTest, TheBytesPastEachBlocksLastSlotArePoisoned) {
  TNOXBufferBlocks Blocks;
  std::vector<std::pair<void*, TNOXBufferBlock*>> Slots;
  std::map<TNOXBufferBlock*, uint8_t*> LastSlots;
  for (int i = 0; i < 40000; ++i) {  // 128-byte slots leave 80 bytes after the last of a 2 MB block
    TNOXBufferBlock* Block = nullptr;
    auto* Slot = static_cast<uint8_t*>(Blocks.Take(128, Block));
    Slots.emplace_back(Slot, Block);
    LastSlots[Block] = std::max(LastSlots[Block], Slot);
  }
  ASSERT_GT(LastSlots.size(), 2u);
  for (const auto& [Block, Last] : LastSlots) EXPECT_TRUE(__asan_address_is_poisoned(Last + 128));
  for (const auto& S : Slots) Blocks.Give(S.first, S.second);
}
#endif

}  // namespace
}  // namespace nox::test
