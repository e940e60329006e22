// The BLOB stream of the dataset on an engine cursor, and the start-up of the default engine
// and session.
#include <gtest/gtest.h>

#include "dataset_fixtures.h"
#include "noxblobstream.h"
#include "noxcomps.h"
#include "noxdsdatalink.h"
#include "noxrow.h"
#include "noxstream.h"
#include "noxstartup.h"
#include "noxtype.h"

namespace nox {
namespace {

using testing_support::DatabaseErrorText;
using testing_support::TTableDataSet;

// Exercises BLOB streams over a table whose one starting row holds Id 1 and the bytes of "hello",
// then the start and end of the default engine and session. The stream tests share DS: they write
// through one stream, drop it, post, and read back through a fresh one, so what they compare is
// what the row holds. Several keep a stream alive while its row is closed, scrolled past or freed,
// which puts the tie between stream and record under test. The start-up tests use no fixture,
// because they depend on which engine exists when they begin.
class TNOXBlobStreamTest : public testing_support::TDataSetComponentTest {
protected:
  void SetUp() override {
    TDataSetComponentTest::SetUp();
    AddTable(u"Docs", [](test::TTableBuilder& B) {
      TNOXColumn* Id = B.Column(u"Id", dtInteger);
      B.Column(u"Data", dtBlob);
      test::AddPrimaryKey(B, u"Docs", {Id});
    });
    DS = &NewDataSet(u"Docs");
    DS->Open();
    DS->Append();
    DS->FieldByName(u"Id").SetAsInteger(1);
    WriteAll(u"hello");
    DS->Post();
  }
  TField& Data() const { return DS->FieldByName(u"Data"); }
  // Narrows each UTF-16 unit to one byte, so text must stay within U+00FF to come through
  // unchanged; the tests pass ASCII.
  static TBytes Bytes(std::u16string_view Text) {
    TBytes Result;
    for (Char C : Text) Result.push_back(static_cast<uint8_t>(C));
    return Result;
  }
  // Replaces the contents through a write-mode stream.
  void WriteAll(std::u16string_view Text) {
    // The data set must already be in edit or insert mode. The stream is gone when this returns,
    // so a caller's Post comes after the stream has ended.
    const TBytes Contents = Bytes(Text);
    std::unique_ptr<TNOXStream> Stream = DS->CreateBlobStream(&Data(), bmWrite);
    Stream->Write(Contents.data(), static_cast<int32_t>(Contents.size()));
  }
  // Sizes the buffer from the stream and expects one Read to fill it: "hello" gives a size of 5
  // and a read of 5. A NULL or empty field gives an empty result.
  TBytes ReadAll() {
    std::unique_ptr<TNOXStream> Stream = DS->CreateBlobStream(&Data(), bmRead);
    TBytes Result(static_cast<size_t>(Stream->GetSize()));
    EXPECT_EQ(Stream->Read(Result.data(), static_cast<int32_t>(Result.size())), static_cast<int32_t>(Result.size()));
    return Result;
  }

  TTableDataSet* DS = nullptr;
};

TEST_F(TNOXBlobStreamTest, ReadingTwiceGivesTheSameBytesAndMarksNothing) {
  // Reopening makes the first reads start from a newly opened row instead of the one SetUp has
  // just posted.
  DS->Close();
  DS->Open();
  EXPECT_EQ(ReadAll(), Bytes(u"hello"));
  EXPECT_EQ(ReadAll(), Bytes(u"hello"));
  EXPECT_FALSE(static_cast<TBlobField&>(Data()).Modified());
  DS->Edit();
  EXPECT_EQ(ReadAll(), Bytes(u"hello"));
  // Reading in edit mode must not count as a change, or a Post without any edit would write the
  // row again.
  EXPECT_FALSE(DS->Modified());
  EXPECT_FALSE(static_cast<TBlobField&>(Data()).Modified());
  DS->Cancel();
  // Closing the BLOB after the cancel must leave the contents readable through the next stream.
  DS->CloseBlob(&Data());
  EXPECT_EQ(ReadAll(), Bytes(u"hello"));
}

TEST_F(TNOXBlobStreamTest, AStreamOutlivingItsDataSetsRowsIsHarmless) {
  std::unique_ptr<TNOXStream> Stream = DS->CreateBlobStream(&Data(), bmRead);
  // The order matters: the row goes while the stream still exists, so the stream's destructor runs
  // with no record behind it.
  DS->Close();
  Stream.reset();
  DS->Open();
  EXPECT_EQ(ReadAll(), Bytes(u"hello"));
}

TEST_F(TNOXBlobStreamTest, AStreamLeftOpenWhileTheDataSetScrollsIsHarmless) {
  DS->Append();
  DS->FieldByName(u"Id").SetAsInteger(2);
  WriteAll(u"second row");
  DS->Post();
  DS->First();
  std::unique_ptr<TNOXStream> Stream = DS->CreateBlobStream(&Data(), bmRead);
  // With two rows the second Next runs into the end, and First then returns to the row the stream
  // was made on.
  DS->Next();
  DS->Next();
  DS->First();
  TBytes Buffer(32);
  // The result is left unchecked on purpose of scope: the test asks that the read and the release
  // do no harm, and that a fresh stream still finds "hello".
  Stream->Read(Buffer.data(), static_cast<int32_t>(Buffer.size()));
  Stream.reset();
  EXPECT_EQ(ReadAll(), Bytes(u"hello"));
}

// A grid of three shows the first three records; the stream stays on the first while the grid
// shrinks to one record and the first record's buffer and row are freed.
TEST_F(TNOXBlobStreamTest, AStreamWhoseRecordLeavesAShrinkingRingIsCutLoose) {
  // With the row from SetUp this makes three records, enough to fill the three buffers asked for
  // below.
  for (const auto& [Id, Text] : {std::pair{2, u"second"}, std::pair{3, u"third"}}) {
    DS->Append();
    DS->FieldByName(u"Id").SetAsInteger(Id);
    WriteAll(Text);
    DS->Post();
  }
  TDataSource Source(nullptr);
  Source.SetDataSet(DS);
  TDataLink Grid;
  Grid.SetBufferCount(3);
  Grid.SetDataSource(&Source);
  DS->First();
  std::unique_ptr<TNOXStream> Stream = DS->CreateBlobStream(&Data(), bmRead);
  DS->Next();
  DS->Next();
  // The third record is active after two Next calls, so the single buffer that remains holds it
  // and the first record's buffer goes.
  Grid.SetBufferCount(1);
  // A stream cut loose answers as an empty one, with size 0 and reads of 0 bytes, instead of
  // raising an error.
  EXPECT_EQ(Stream->GetSize(), 0);
  TBytes Buffer(8);
  EXPECT_EQ(Stream->Read(Buffer.data(), 8), 0);
  Stream.reset();
  EXPECT_EQ(ReadAll(), Bytes(u"third"));
  Grid.SetBufferCount(3);
  DS->First();
  EXPECT_EQ(ReadAll(), Bytes(u"hello"));
}

// Emptying a write-mode stream fails when the contents are memory the row value does not own.
TEST_F(TNOXBlobStreamTest, AWriteStreamWhoseSetUpFailsLeavesNothingBehind) {
  DS->Edit();
  // This is the row value's own contents stream in the active buffer, so changing it changes what
  // CreateBlobStream finds.
  TNOXMemoryStream& Contents = *DS->FieldRowValue(DS->GetActiveRecordBuffer(), Data()).GetBlobStream();
  uint8_t Outside[5] = {'h', 'e', 'l', 'l', 'o'};
  Contents.SetMemory(Outside, 5);
  EXPECT_THROW(DS->CreateBlobStream(&Data(), bmWrite), EDatabaseError);
  // Must come before Cancel and before Outside leaves scope, so that the row no longer rests on
  // the local array when it is released.
  Contents.OwnMemory();
  DS->Cancel();
  DS->Close();  // cuts loose the streams still registered
  DS->Open();
  EXPECT_EQ(ReadAll(), Bytes(u"hello"));
}

TEST_F(TNOXBlobStreamTest, WriteModeStartsEmptyAndNull) {
  DS->Edit();
  {
    std::unique_ptr<TNOXStream> Stream = DS->CreateBlobStream(&Data(), bmWrite);
    EXPECT_EQ(Stream->GetSize(), 0);
    // Opening in write mode clears the field by itself, before the first Write.
    EXPECT_TRUE(Data().IsNull());
    const TBytes Contents = Bytes(u"xy");
    EXPECT_EQ(Stream->Write(Contents.data(), 2), 2);
  }
  EXPECT_TRUE(DS->Modified());
  DS->Post();
  DS->Close();
  DS->Open();
  EXPECT_EQ(ReadAll(), Bytes(u"xy"));

  // Written nothing: the field stays NULL.
  DS->Edit();
  // The stream is made and freed at once. The row held "xy" until here, so opening for writing
  // without writing discards the old contents.
  DS->CreateBlobStream(&Data(), bmWrite).reset();
  DS->Post();
  DS->Close();
  DS->Open();
  EXPECT_TRUE(Data().IsNull());
}

TEST_F(TNOXBlobStreamTest, WritingNeedsAnEditAndAWritingMode) {
  // SetUp ended with Post, so the data set is browsing and both writing modes are refused when the
  // stream is created.
  EXPECT_EQ(DatabaseErrorText([&] { DS->CreateBlobStream(&Data(), bmWrite); }), u"Dataset not in edit or insert mode");
  EXPECT_EQ(DatabaseErrorText([&] { DS->CreateBlobStream(&Data(), bmReadWrite); }), u"Dataset not in edit or insert mode");
  DS->Edit();
  std::unique_ptr<TNOXStream> Stream = DS->CreateBlobStream(&Data(), bmRead);
  // Edit mode alone is not enough: a stream opened with bmRead is created without complaint and
  // refuses the change at the call itself.
  EXPECT_EQ(DatabaseErrorText([&] { Stream->Write("z", 1); }), u"Field 'Data' cannot be modified");
  EXPECT_EQ(DatabaseErrorText([&] { static_cast<TNOXBlobStream&>(*Stream).Truncate(); }),
            u"Field 'Data' cannot be modified");
  Stream.reset();
  DS->Cancel();
}

TEST_F(TNOXBlobStreamTest, SeekMovesOnlyForTheThreeOrigins) {
  DS->Edit();
  std::unique_ptr<TNOXStream> Stream = DS->CreateBlobStream(&Data(), bmReadWrite);
  // Over the 5 bytes of "hello": 2 from the start gives 2, 1 further gives 3, an unknown origin
  // returns 0 and leaves the position at 3, and -1 from the end gives 4. Truncate then cuts at 4,
  // leaving "hell".
  EXPECT_EQ(Stream->Seek(2, orBeginning), 2);
  EXPECT_EQ(Stream->Seek(1, orCurrent), 3);
  EXPECT_EQ(Stream->Seek(5, static_cast<TNOXStreamOrigin>(5)), 0);
  EXPECT_EQ(Stream->GetPosition(), 3);
  EXPECT_EQ(Stream->Seek(-1, orEnd), 4);
  static_cast<TNOXBlobStream&>(*Stream).Truncate();
  Stream.reset();
  DS->Post();
  EXPECT_EQ(ReadAll(), Bytes(u"hell"));
}

// Start-up runs without any other engine component, as before a program's main block.
TEST(TNOXStartupTest, StartUpMakesTheDefaultSessionAndShutDownFreesIt) {
  // An engine left over from another test would outlive the shutdowns below and spoil their
  // checks, so the test stops here if one exists.
  ASSERT_EQ(TNOXEngine::Instance(), nullptr);
  NOXStartup();
  // Start-ups are counted. The second call raises the count to 2, so the first shutdown leaves the
  // engine standing and the second frees it.
  NOXStartup();
  TNOXSession& Default = DefaultSession();
  EXPECT_EQ(Default.SessionName(), u"Default");
  EXPECT_EQ(Default.SessionDescription(), u"Auto-Created Default Session");
  EXPECT_TRUE(Default.Default());
  EXPECT_EQ(DefaultEngine().FindSession(u""), &Default);
  EXPECT_EQ(DefaultEngine().FindSession(u"Default"), &Default);
  NOXShutdown();
  EXPECT_NE(TNOXEngine::Instance(), nullptr);
  NOXShutdown();
  EXPECT_EQ(TNOXEngine::Instance(), nullptr);
  EXPECT_EQ(NOXStartupCount(), 0);
  NOXShutdown();  // unbalanced: nothing happens

  // First use starts up.
  EXPECT_EQ(DefaultSession().SessionName(), u"Default");
  // DefaultSession counted as one start-up, so a single shutdown balances it.
  EXPECT_EQ(NOXStartupCount(), 1);
  NOXShutdown();
  EXPECT_EQ(TNOXEngine::Instance(), nullptr);
}

TEST(TNOXStartupTest, AStartUpThatFailsLeavesNothingBehind) {
  TNOXEngine Engine(nullptr);
  {
    TNOXSession Taken(nullptr);
    // Occupies the name the default session needs, which makes start-up fail after it has begun
    // its work.
    Taken.SetSessionName(u"Default");
    EXPECT_THROW(NOXStartup(), EDatabaseError);
    EXPECT_EQ(NOXStartupCount(), 0);
    EXPECT_EQ(Engine.SessionCount(), 1);  // the session it made is gone again
  }
  // Taken was destroyed with the block above, so the name is free and start-up now succeeds on the
  // existing Engine.
  EXPECT_EQ(DefaultSession().SessionName(), u"Default");
  NOXShutdown();
  EXPECT_NE(TNOXEngine::Instance(), nullptr);  // Engine still holds it
}

}  // namespace
}  // namespace nox
