// Block chains: BLOB values and published-updates entries, block capacities, versions, damaged
// sizes and links, and the published-updates header's short LastTimeStamp.
#include "noxlocktype.h"
#include "storage_fixtures.h"

namespace nox::test {
namespace {

std::unique_ptr<TNOXMemoryStream> Bytes(int32_t Count, uint8_t Seed = 1) {
  auto Stream = std::make_unique<TNOXMemoryStream>();
  Stream->SetSize(Count);
  for (int32_t i = 0; i < Count; ++i) Stream->Memory()[i] = uint8_t(Seed + i * 7);
  return Stream;
}

struct ChainTest : ::testing::Test {
  ChainTest() {
    Catalog.AddColumn(u"Photo", dtBlob, 100000);
    Catalog.Table.SetBlobBlockSize(512);
    Catalog.Table.SetPublishBlockSize(512);
    Owner.Blobs().CreateAndOpen();
  }
  TNOXBlobManager& Blobs() { return Owner.Blobs(); }
  // Writes Count bytes under version 1; answers the start block.
  int32_t Store(int32_t Count, int32_t Start = 0) {
    Blobs().WriteStream(1, Start, *Bytes(Count));
    return Start;
  }
  // Writes an int32 into the BLOB file's block Number at Offset, behind the cache's back.
  void Patch(int32_t Number, int32_t Offset, int32_t Value) {
    Blobs().FlushFile(false);
    std::unique_ptr<TNOXFileStream> Stream = Files.OpenFile(Blobs().FullFileName(), false, false, false);
    Stream->SetPosition(Blobs().AvailableHeaderSize() + int64_t(Number - 1) * 512 + Offset);
    Stream->WriteInteger(Value);
    Stream.reset();
    Blobs().FreeBuffers(false);
  }

  TTestCatalogTable Catalog;
  TRecordingFileManager Files;
  TTestTable Owner{Files, Catalog.Table};
};

TEST_F(ChainTest, StartBlocksHold495BytesAndContinuationBlocks503) {
  struct Case {
    int32_t Size, Blocks;
  };
  for (const Case& C : {Case{0, 1}, Case{495, 1}, Case{496, 2}, Case{998, 2}, Case{999, 3}}) {
    SCOPED_TRACE(C.Size);
    const int32_t Before = Blobs().LastNumber();
    const int32_t Start = Store(C.Size);
    EXPECT_EQ(Blobs().LastNumber() - Before, C.Blocks);
    TNOXMemoryStream Read;
    Blobs().ReadStream(1, Start, Read);
    ASSERT_EQ(Read.Size(), C.Size);
    EXPECT_TRUE(std::equal(Read.Memory(), Read.Memory() + C.Size, Bytes(C.Size)->Memory()));
  }
}

TEST_F(ChainTest, RewritingReusesTheChainAndKeepsItsTailLinked) {
  const int32_t Start = Store(1200);
  const int32_t Blocks = Blobs().LastNumber();
  EXPECT_EQ(Store(100, Start), Start);
  EXPECT_EQ(Blobs().LastNumber(), Blocks);
  TNOXMemoryStream Read;
  Blobs().ReadStream(1, Start, Read);
  EXPECT_EQ(Read.Size(), 100);
  EXPECT_EQ(Store(1600, Start), Start);  // grows into the kept tail, then appends
  EXPECT_EQ(Blobs().LastNumber(), Blocks + 1);
  Blobs().ReadStream(1, Start, Read);
  EXPECT_EQ(Read.Size(), 1600);
}

TEST_F(ChainTest, AnotherRowVersionOrAMissingBlockIsADeletedRow) {
  const int32_t Start = Store(10);
  TNOXMemoryStream Read;
  EXPECT_EQ(ErrorCodeOf([&] { Blobs().ReadStream(2, Start, Read); }), ErrRowDeleted);
  EXPECT_EQ(Read.Size(), 0);
  EXPECT_EQ(ErrorCodeOf([&] { Blobs().ReadStream(1, Start + 5, Read); }), ErrRowDeleted);
}

TEST_F(ChainTest, DamagedSizesAndLinksRaiseInsteadOfAllocatingOrLooping) {
  struct TPatch {
    int32_t Block, Offset, Value;  // Block counts from the chain's start (0); Value -1 = the block itself
  };
  // TotalSize far beyond the file; a negative TotalSize; a block Size beyond its block; an empty
  // block linked to itself; a link past the end; a start block where a continuation belongs.
  const std::vector<std::vector<TPatch>> Cases = {
      {{0, 9, 2000000000}}, {{0, 9, -5}}, {{1, 5, 100000}}, {{1, 5, 0}, {1, 0, -1}}, {{1, 0, 100000}}, {{1, 4, 0x0001F701}}};  // type 1, Size 503 kept
  for (size_t i = 0; i < Cases.size(); ++i) {
    SCOPED_TRACE(i);
    const int32_t Start = Store(1200);  // three blocks from Start
    for (const TPatch& P : Cases[i]) {
      Patch(Start + P.Block, P.Offset, P.Value == -1 ? Start + P.Block : P.Value);
    }
    TNOXMemoryStream Read;
    EXPECT_EQ(ErrorCodeOf([&] { Blobs().ReadStream(1, Start, Read); }), ErrCorrupt);
    EXPECT_LE(Read.Capacity(), 4096);
  }
  // The size a row stores is checked against the file before the row allocates for it.
  EXPECT_EQ(ErrorCodeOf([&] { Blobs().CheckStoredSize(1, 2000000000); }), ErrCorrupt);
  EXPECT_EQ(ErrorCodeOf([&] { Blobs().CheckStoredSize(1, 1200); }), 0);
}

TEST_F(ChainTest, AFlushThatFailsWhileAChainIsWrittenLeavesNoDanglingBlock) {
  // Under exclusive access a full cache flushes to make room while the chain's current block is
  // held; the flush fails and drops the cache, and the chain write then releases that block.
  Catalog.Table.SetMaxBlobBufferSize(4096);
  Owner.Reset();
  Blobs().Open();
  Catalog.Table.Lock(ltExclusive);
  Blobs().ResetWriteBehavior();
  ASSERT_EQ(Blobs().WriteBehavior(), wbWhenFull);
  Files.FailAfter = 0;
  int32_t Start = 0;
  EXPECT_EQ(ErrorCodeOf([&] { Blobs().WriteStream(1, Start, *Bytes(64 * 512)); }), ErrCorrupt);
  Files.FailAfter = -1;
  EXPECT_EQ(Blobs().BufferCount(), 0);
  Blobs().DiscardChanges();
  EXPECT_EQ(Blobs().LastNumber(), 0);
}

TEST_F(ChainTest, VerificationReportsALoopOnceAndRepairCutsIt) {
  const int32_t Start = Store(1200);  // blocks Start .. Start + 2
  Store(100);
  Patch(Start + 2, 0, Start + 1);      // the last block links back into its chain
  Patch(Start + 1, 5, 900);            // and a block claims more than it holds
  bool Found = false;
  EXPECT_TRUE(Blobs().Verify(Found, false));
  EXPECT_TRUE(Found);
  ASSERT_EQ(Owner.Messages.size(), 2u);
  EXPECT_NE(Owner.Messages[0].find(u"(Invalid BLOB block 2 size (900) for start BLOB block 1) - Not Fixed"), String::npos);
  EXPECT_NE(Owner.Messages[1].find(u"(Recursive next BLOB block pointer (2)) - Not Fixed"), String::npos);

  Owner.Messages.clear();
  Found = false;
  EXPECT_TRUE(Blobs().Verify(Found, true));
  EXPECT_EQ(Owner.Messages.size(), 2u);
  Blobs().FlushFile(false);
  Owner.Messages.clear();
  Found = false;
  EXPECT_TRUE(Blobs().Verify(Found, false));
  EXPECT_FALSE(Found);
  TNOXMemoryStream Read;
  Blobs().ReadStream(1, Start, Read);
  EXPECT_EQ(Read.Size(), 1200);
}

TEST_F(ChainTest, ARowWithADamagedBlobSizeRaisesBeforeAllocating) {
  Owner.Rows().CreateAndOpen();
  const int32_t Start = Store(30);
  TNOXRowsetRow Row(&Owner.Rows());
  TNOXRowsetRowValues Values(&Owner.Rows(), &Catalog.Table.Columns(), false);
  Values.SetRow(&Row);
  Values.Clear();
  Row.SetVersion(1);
  Values.RowValue(1).SetRawNull(false);
  Values.RowValue(1).SetBlobBlockNumber(Start);
  Values.RowValue(1).SetBlobSize(2000000000);
  EXPECT_EQ(ErrorCodeOf([&] { Values.RowValue(1).GetBlobStream(); }), ErrCorrupt);
  Values.Reset();
  Values.RowValue(1).SetBlobSize(30);
  EXPECT_EQ(Values.RowValue(1).GetBlobStream()->Size(), 30);
}

struct PublishTest : ChainTest {
  PublishTest() { Owner.Updates().CreateAndOpen(); }
  TNOXPublishedUpdatesManager& Updates() { return Owner.Updates(); }
};

TEST_F(PublishTest, EntriesAreAppendedAndReadBackInOrder) {
  for (const int32_t Size : {499, 500, 1}) {
    const int32_t Before = Updates().LastNumber();
    Updates().WriteStream(*Bytes(Size, uint8_t(Size)));
    EXPECT_EQ(Updates().LastNumber() - Before, Size == 500 ? 2 : 1);
  }
  int32_t Block = 1;
  for (const int32_t Size : {499, 500, 1}) {
    TNOXMemoryStream Read;
    Updates().ReadStream(Block, Read);
    ASSERT_EQ(Read.Size(), Size);
    EXPECT_EQ(Read.Memory()[0], uint8_t(Size));
  }
  EXPECT_EQ(Block, Updates().NextNumber());
  TNOXMemoryStream Read;
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Updates().ReadStream(Block, Read); }, &Message), ErrCorrupt);
  EXPECT_NE(Message.find(u"Invalid published updates log block type found"), String::npos);
}

TEST_F(PublishTest, OnlyTheLowBytesOfLastTimeStampReachTheFile) {
  Updates().SetLastTimeStamp(1000000);
  Updates().FlushFile(false);
  const TBytes Disk = FileBytes(Files, Updates().FullFileName());
  ASSERT_EQ(Disk.size(), 56u);
  EXPECT_EQ(Disk[54], 0x40);
  EXPECT_EQ(Disk[55], 0x42);
  Updates().Close();
  Updates().Open();
  EXPECT_EQ(Updates().LastTimeStamp(), 0);
}

TEST_F(PublishTest, EncipheredBlocksCanEachBeDecipheredAlone) {
  TTestCatalogTable Other(u"Secret");
  Other.Table.SetEncrypted(true);
  Other.Table.SetPublishBlockSize(512);
  TTestTable Secret(Files, Other.Table);
  Secret.Updates().CreateAndOpen();
  std::unique_ptr<TNOXMemoryStream> Entry = Bytes(1200, 3);
  Secret.Updates().WriteStream(*Entry);
  Secret.Updates().FlushFile(false);
  const TBytes Disk = FileBytes(Files, Secret.Updates().FullFileName());
  ASSERT_EQ(Disk.size(), 16384u + 3 * 512);

  // Block 2 on its own: a continuation block holding bytes 499..1001 of the entry.
  TNOXMemoryStream Block;
  Block.Write(Disk.data() + 16384 + 512, 512);
  EXPECT_NE(Block.Memory()[4], 0);  // enciphered on disk
  Block.InitEncryption(Secret.Settings().EncryptionPasswordDigest());
  Block.SetPosition(0);
  Block.Decrypt(512);
  EXPECT_EQ(Int32At(TBytes(Block.Memory(), Block.Memory() + 512), 0), 3);
  EXPECT_EQ(Block.Memory()[4], btContinuation);
  EXPECT_TRUE(std::equal(Block.Memory() + 9, Block.Memory() + 512, Entry->Memory() + 499));

  Secret.Reset();
  Secret.Updates().Open();
  int32_t Start = 1;
  TNOXMemoryStream Read;
  Secret.Updates().ReadStream(Start, Read);
  ASSERT_EQ(Read.Size(), 1200);
  EXPECT_TRUE(std::equal(Read.Memory(), Read.Memory() + 1200, Entry->Memory()));
}

}  // namespace
}  // namespace nox::test
