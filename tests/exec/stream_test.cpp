// The cursor stream: the saved layout (chunks, signature, version, column names, row chunks), loads
// with and without the size prefix, column mapping, and damaged streams: every cut, bad lengths and
// counts, another signature; a failed load leaves the table as it was.
#include <cstring>
#include <utility>

#include "exec_fixture.h"
#include "noxcatalog.h"
#include "noxdblockmgr.h"
#include "noxschemas.h"
#include "noxcrypt.h"
#include "noxenginesettings.h"
#include "noxlocalcursor.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxtype.h"
#include "noxvalue.h"
#include "table_builder.h"

namespace nox::test {
namespace {

// A chunk of a saved stream: where its bytes start and how many there are.
struct TStreamChunk {
  // Counted from the stream's first byte and past the chunk's own 4-byte length field, so a test
  // that damages a length patches Offset - 4.
  int32_t Offset;
  // Bytes after the length field; the field itself is not counted.
  int32_t Length;
};

// Splits the stream's bytes from Start into chunks (the stream must be whole).
std::vector<TStreamChunk> StreamChunks(const TNOXMemoryStream& Stream, int32_t Start) {
  std::vector<TStreamChunk> Chunks;
  // Trusts each length it reads. A chunk of length 0 still moves At on by its 4-byte field, so
  // empty chunks cannot stall the loop.
  for (int32_t At = Start; At < Stream.Size();) {
    int32_t Length = 0;
    std::memcpy(&Length, Stream.Memory() + At, 4);
    Chunks.push_back({At + 4, Length});
    At += 4 + Length;
  }
  return Chunks;
}

// A memory stream holding the first Count bytes of Source.
std::unique_ptr<TNOXMemoryStream> StreamPrefix(const TNOXMemoryStream& Source, int32_t Count) {
  // The copy takes Source's character set, so it differs from the original only in how many bytes
  // it holds.
  auto Cut = std::make_unique<TNOXMemoryStream>(Source.CharacterSet());
  Cut->Write(Source.Memory(), Count);
  // Writing leaves the position at the end, and a load starts at the current position, so the
  // stream is rewound for the caller.
  Cut->SetPosition(0);
  return Cut;
}

// Appends Integer value records of Numbers to Rows.
void SaveIntegers(TNOXMemoryStream& Rows, std::initializer_list<int32_t> Numbers) {
  // One value object serves all numbers. The records follow each other without any row mark: which
  // column a number belongs to comes only from the column names in the stream, so callers list the
  // numbers row by row in that column order.
  TNOXContainedValue Integer(csUnicode);
  Integer.SetDataType(dtInteger);
  for (const int32_t Number : Numbers) {
    Integer.SetAsInteger(Number);
    Integer.Save(Rows);
  }
}

// Columns of the table whose rows outgrow a chunk.
constexpr int32_t BigColumns = 40;

// Fixture with two tables of the same columns: People is the source that is saved, Copy the target
// that is loaded. Both start empty, so a test fills what it needs.
class TCursorStreamTest : public TNOXExecTest {
protected:
  void SetUp() override {
    // The base set-up must come first: it provides the Database that the next lines add to and
    // open from.
    TNOXExecTest::SetUp();
    AddPeopleTable(*Database, u"Copy");
    People = &OpenTable(*Database);
    Copy = &OpenTable(*Database, u"Copy");
  }
  void FillPeople() {
    // The Ids go in as 3, 1, 2 so that row order differs from key order; the test of deleted rows
    // tells the two apart by this.
    InsertPerson(*People, 3, u"Cleo", 1);
    InsertPerson(*People, 1, u"Ann", 2);
    InsertPerson(*People, 2, u"Bob", 1);
  }
  // People saved into a fresh stream.
  std::unique_ptr<TNOXMemoryStream> SavePeople(bool WriteSize) {
    auto Stream = std::make_unique<TNOXMemoryStream>(csUnicode);
    // With WriteSize the stream begins with a 4-byte size that the load does not read itself.
    // Callers read it first and pass it on as BytesToLoad.
    People->SaveToStream(*Stream, WriteSize);
    Stream->SetPosition(0);
    return Stream;
  }
  // The error code of loading Stream into Copy, and that Copy's rows did not change when it fails.
  int32_t LoadIntoCopy(TNOXStream& Stream, int32_t BytesToLoad, String* Message = nullptr) {
    // Taken before the load, so that a load which fails after inserting some rows shows up as a
    // changed list. Only the Ids are compared, not the other columns.
    const std::vector<int32_t> Before = Ids(*Copy);
    // A code of 0 means that nothing was raised. Message, when given, receives the error text,
    // which tells apart the reasons that share one code.
    const int32_t Code = ErrorCodeOf([&] { Copy->LoadFromStream(Stream, BytesToLoad); }, Message);
    if (Code != 0) {
      EXPECT_EQ(Ids(*Copy), Before);
    }
    return Code;
  }
  // A stream in the saved layout with the given column names and row chunk (no prefix).
  std::unique_ptr<TNOXMemoryStream> HandMadeStream(std::vector<String> Names, const TNOXMemoryStream* Rows) {
    auto Stream = std::make_unique<TNOXMemoryStream>(csUnicode);
    TNOXMemoryStream Chunk(csUnicode);
    // The signature chunk must hold what this session's engine expects, the digest first and then
    // 22500, or the load refuses the stream before it gets to the names and rows under test.
    AdminSession->Settings().SignatureDigest().Save(Chunk);
    Chunk.WriteCurrency(22500);
    AppendChunk(*Stream, Chunk);
    // Chunk is reused for the names; without this the signature bytes would be sent again ahead of
    // the column count.
    Chunk.Truncate();
    Chunk.WriteInteger(int32_t(Names.size()));
    for (const String& Name : Names) Chunk.WriteString(Name);
    AppendChunk(*Stream, Chunk);
    // Without Rows the stream ends after the column names, which a load accepts as a table without
    // rows.
    if (Rows != nullptr) AppendChunk(*Stream, *Rows);
    Stream->SetPosition(0);
    return Stream;
  }
  // Adds table Name to database "d"; Build adds its columns.
  void AddStreamTable(StringView Name, const std::function<void(TTableBuilder&)>& Build) {
    AddCatalogTable(*Database, Name, Build);
  }

  static void AppendChunk(TNOXMemoryStream& Stream, const TNOXMemoryStream& Chunk) {
    // The length goes first, then the bytes from the start of Chunk's memory. Chunk's position
    // plays no part, so callers need not rewind it.
    Stream.WriteInteger(Chunk.Size());
    Stream.Write(Chunk.Memory(), Chunk.Size());
  }

  TNOXCursor* People = nullptr;
  TNOXCursor* Copy = nullptr;
};

TEST_F(TCursorStreamTest, AnEmptyCursorGivesTheSignatureAndColumnChunksOnly) {
  std::unique_ptr<TNOXMemoryStream> Stream = SavePeople(false);
  const std::vector<TStreamChunk> Chunks = StreamChunks(*Stream, 0);
  ASSERT_EQ(Chunks.size(), 2u);
  // The digest and the currency value together; the reads below take them in that order.
  ASSERT_EQ(Chunks[0].Length, 24);
  TNOXDigest Digest;
  Stream->SetPosition(Chunks[0].Offset);
  Digest.Load(*Stream);
  EXPECT_TRUE(Digest.Compare(AdminSession->Settings().SignatureDigest()));
  EXPECT_EQ(Stream->ReadCurrency(), 22500);
  Stream->SetPosition(Chunks[1].Offset);
  EXPECT_EQ(Stream->ReadInteger(), 3);
  for (const char16_t* Name : {u"Id", u"Name", u"Grp"}) EXPECT_EQ(Stream->ReadString(), Name);
  // The count and the three names must use up the chunk exactly, with nothing after them.
  EXPECT_EQ(Stream->Position(), Chunks[1].Offset + Chunks[1].Length);

  Stream->SetPosition(0);
  // BytesToLoad 0 sets no limit: the load runs on to the end of the stream or to an empty chunk.
  EXPECT_EQ(LoadIntoCopy(*Stream, 0), 0);
  EXPECT_TRUE(Ids(*Copy).empty());
}

TEST_F(TCursorStreamTest, TheSizePrefixCountsTheChunksAndTheLoadStopsThere) {
  FillPeople();
  std::unique_ptr<TNOXMemoryStream> Stream = SavePeople(true);
  const int32_t Prefix = Stream->ReadInteger();
  // The prefix does not count its own 4 bytes.
  ASSERT_EQ(Prefix, Stream->Size() - 4);
  // Signature, column names and one chunk that holds all three small rows; counting starts at 4 to
  // skip the prefix.
  EXPECT_EQ(StreamChunks(*Stream, 4).size(), 3u);
  // Bytes after the chunks are not the load's: they are left unread.
  Stream->SetPosition(Stream->Size());
  // Read as a chunk length, -7 would make the load fail, so success shows that it stopped at the
  // prefix's count.
  Stream->WriteInteger(-7);
  Stream->SetPosition(4);
  EXPECT_EQ(LoadIntoCopy(*Stream, Prefix), 0);
  EXPECT_EQ(Stream->Position(), 4 + Prefix);
  EXPECT_EQ(Ids(*Copy), Ids(*People));
}

TEST_F(TCursorStreamTest, DeletedRowsThatARowOrderCursorVisitsAreNotStreamed) {
  FillPeople();
  TNOXCursor& RowOrder = *Database->OpenQueryTable(u"", u"People", false);
  GoToId(RowOrder, 1);
  std::unique_ptr<TNOXCursorRow> Row = RowOrder.CreateRow(false);
  RowOrder.GetCurrentRow(*Row, false);
  ASSERT_TRUE(RowOrder.Delete(*Row));
  // The deleted row keeps its place in row order and is listed as -1; the save must pass over it.
  ASSERT_EQ(Ids(RowOrder), (std::vector<int32_t>{3, -1, 2}));
  TNOXMemoryStream Stream(csUnicode);
  RowOrder.SaveToStream(Stream, false);
  Stream.SetPosition(0);
  EXPECT_EQ(LoadIntoCopy(Stream, 0), 0);
  // Copy lists its rows by key, so 3 and 2 come back as 2 and 3.
  EXPECT_EQ(Ids(*Copy), (std::vector<int32_t>{2, 3}));
}

TEST_F(TCursorStreamTest, APermutedSubsetOfColumnsLoadsWithTheOthersNull) {
  TNOXMemoryStream Rows(csUnicode);
  // With the columns grp and ID these are two rows: Grp 5 with Id 50, and Grp 6 with Id 60. The
  // names also differ in case from the table's, so the match must ignore case.
  SaveIntegers(Rows, {5, 50, 6, 60});
  std::unique_ptr<TNOXMemoryStream> Stream = HandMadeStream({u"grp", u"ID"}, &Rows);
  ASSERT_EQ(LoadIntoCopy(*Stream, 0), 0);
  ASSERT_EQ(Ids(*Copy), (std::vector<int32_t>{50, 60}));
  std::unique_ptr<TNOXCursorRow> Row = Copy->CreateRow(false);
  Copy->First();
  Copy->GetCurrentRow(*Row, false);
  EXPECT_EQ(Value(*Row, u"Grp").AsInteger(), 5);
  EXPECT_TRUE(Value(*Row, u"Name").Null());
}

TEST_F(TCursorStreamTest, AColumnTheStreamLacksTakesItsDefault) {
  AddStreamTable(u"Levels", [](TTableBuilder& Builder) {
    Builder.Column(u"Id", dtInteger);
    Builder.Column(u"Level", dtInteger, [](TNOXColumn& Column) {
      Column.SetDefaulted(true);
      Column.SetDefaultExpression(u"10 * 2");
    });
  });
  TNOXMemoryStream Rows(csUnicode);
  SaveIntegers(Rows, {7});
  std::unique_ptr<TNOXMemoryStream> Stream = HandMadeStream({u"Id"}, &Rows);
  TNOXCursor& Levels = *Database->OpenQueryTable(u"", u"Levels", false);
  Levels.LoadFromStream(*Stream, 0);
  std::unique_ptr<TNOXCursorRow> Row = Levels.CreateRow(false);
  Levels.First();
  Levels.GetCurrentRow(*Row, false);
  EXPECT_EQ(Value(*Row, u"Id").AsInteger(), 7);
  // 10 * 2 evaluated during the load. A column without a default, such as Name in the test above,
  // becomes null instead.
  EXPECT_EQ(Value(*Row, u"Level").AsInteger(), 20);
}

TEST_F(TCursorStreamTest, RowsLargerThanAChunkLoadOnePerChunk) {
  AddStreamTable(u"Big", [](TTableBuilder& Builder) {
    // 40 texts of 1,024 UTF-16 characters: about 80 KB a row.
    for (int32_t i = 0; i < BigColumns; ++i)
      Builder.Column(u"Text" + LargeIntToStr(i), dtChar, [](TNOXColumn& Column) { Column.SetLength(1024); });
  });
  TNOXCursor& Big = *Database->OpenQueryTable(u"", u"Big", false);
  for (const char16_t Letter : {u'a', u'b', u'c'}) {
    std::unique_ptr<TNOXCursorRow> Row = Big.CreateRow(false);
    Big.InitializeRow(*Row);
    for (int32_t i = 0; i < BigColumns; ++i) Value(*Row, u"Text" + LargeIntToStr(i)).SetAsString(String(1024, Letter));
    ASSERT_TRUE(Big.Insert(*Row));
  }
  TNOXMemoryStream Stream(csUnicode);
  Big.SaveToStream(Stream, false);
  const std::vector<TStreamChunk> Chunks = StreamChunks(Stream, 0);
  // Signature, column names and one chunk for each of the three rows. A row takes 40 * 1024 * 2 =
  // 81920 bytes, more than the 65536 checked below, so no two rows share a chunk.
  ASSERT_EQ(Chunks.size(), 5u);
  for (size_t i = 2; i < Chunks.size(); ++i) EXPECT_GT(Chunks[i].Length, 65536);

  // Emptied so that the rows read below can only come from the stream.
  Big.Empty(false);
  Stream.SetPosition(0);
  Big.LoadFromStream(Stream, 0);
  std::vector<char16_t> Letters;
  std::unique_ptr<TNOXCursorRow> Row = Big.CreateRow(false);
  Big.First();
  // Two guards against an endless walk: the break below when Next no longer moves, and the limit
  // of 4, one more than expected, so that a surplus row fails the comparison.
  while (Big.GetRowNumber() > 0 && Letters.size() < 4) {
    Big.GetCurrentRow(*Row, false);
    // The last column is checked because a row read short or shifted would go wrong there first.
    const String Last = Value(*Row, u"Text" + LargeIntToStr(BigColumns - 1)).AsString();
    EXPECT_EQ(Last.size(), 1024u);
    Letters.push_back(Last[0]);
    const int32_t Before = Big.GetRowNumber();
    Big.Next();
    if (Big.GetRowNumber() == Before) break;
  }
  EXPECT_EQ(Letters, (std::vector<char16_t>{u'a', u'b', u'c'}));
}

TEST_F(TCursorStreamTest, BlobContentsTravelWithTheirRows) {
  AddStreamTable(u"Memos", [](TTableBuilder& Builder) {
    Builder.Column(u"Id", dtInteger);
    Builder.Column(u"Memo", dtBlob, [](TNOXColumn& Column) { Column.SetSubType(dstCLOB); });
  });
  TNOXCursor& Memos = *Database->OpenQueryTable(u"", u"Memos", false);
  std::unique_ptr<TNOXCursorRow> Row = Memos.CreateRow(false);
  Memos.InitializeRow(*Row);
  Value(*Row, u"Id").SetAsInteger(1);
  Value(*Row, u"Memo").SetAsString(String(3000, u'm'));
  ASSERT_TRUE(Memos.Insert(*Row));
  TNOXMemoryStream Stream(csUnicode);
  Memos.SaveToStream(Stream, false);
  // Removes the row and its memo, so the text compared below must have travelled in the stream.
  Memos.Empty(false);
  Stream.SetPosition(0);
  Memos.LoadFromStream(Stream, 0);
  Memos.First();
  Memos.GetCurrentRow(*Row, false);
  EXPECT_EQ(Value(*Row, u"Id").AsInteger(), 1);
  EXPECT_EQ(Value(*Row, u"Memo").AsString(), String(3000, u'm'));
}

TEST_F(TCursorStreamTest, AnotherSignatureIsRefusedBeforeAnyRow) {
  FillPeople();
  std::unique_ptr<TNOXMemoryStream> Stream = SavePeople(false);
  const std::vector<TStreamChunk> Chunks = StreamChunks(*Stream, 0);
  // The row chunk is damaged as well: a load that read it would fail on it instead.
  Stream->Memory()[Chunks[2].Offset] = 7;
  Stream->Memory()[Chunks[2].Offset + 1] = 0x7F;
  TNOXDigest Other;
  Other.SetAsUnicodeString(u"another engine");
  // The other digest is written over the saved one in place. All lengths and the value after it
  // stay valid, so the signature is the only thing wrong in this chunk.
  Stream->SetPosition(Chunks[0].Offset);
  Other.Save(*Stream);
  Stream->SetPosition(0);
  String Message;
  EXPECT_EQ(LoadIntoCopy(*Stream, 0, &Message), ErrCursorStream);
  // Truncated streams raise the same code, so only the reason in the message proves that the
  // signature was what stopped the load.
  EXPECT_NE(Message.find(RsnStreamSignature), String::npos);
}

TEST_F(TCursorStreamTest, TheDefaultSignatureIsRefusedByAnEngineWithAnotherSignature) {
  FillPeople();
  std::unique_ptr<TNOXMemoryStream> Stream = SavePeople(false);
  // A second engine with its own signature and configuration folder.
  TTempFolder OtherFolder;
  // Folder, engine and session are declared in this order because they are destroyed in reverse:
  // the session goes before the engine it points to, and the folder goes last.
  TNOXEngineManager OtherEngine;
  OtherEngine.Settings().SetSignature(u"another engine");
  auto Session = std::make_unique<TNOXLocalSessionManager>(&OtherEngine, false, true);
  Session->LocalSettings().SetConfigPath(OtherFolder.File(""));
  Session->Open(u"host:1", u"Other", u"Test session");
  Session->Login(AdminName, OtherEngine.Settings().AdministratorPassword());
  TNOXDatabaseContainer* Entry = Session->BeginCreateDatabase(u"o");
  Entry->SetPath(u"o");
  Session->EndCreateDatabase(Entry);
  TNOXLocalDatabaseManager& Other = OpenDatabase(*Session, u"o");
  AddPeopleTable(Other);
  TNOXCursor& Target = OpenTable(Other);
  String Message;
  // Loaded directly, since LoadIntoCopy would load into the first engine's Copy, whose signature
  // matches.
  EXPECT_EQ(ErrorCodeOf([&] { Target.LoadFromStream(*Stream, 0); }, &Message), ErrCursorStream);
  EXPECT_NE(Message.find(RsnStreamSignature), String::npos);
  EXPECT_TRUE(Ids(Target).empty());
  Other.Close(true);
}

TEST_F(TCursorStreamTest, EveryCutWithTheSizePrefixRaisesAndChangesNothing) {
  FillPeople();
  // Gives Copy a row to lose; with an empty table, "unchanged" would prove little.
  InsertPerson(*Copy, 99, u"Zed", 9);
  std::unique_ptr<TNOXMemoryStream> Stream = SavePeople(true);
  const int32_t Prefix = Stream->ReadInteger();
  // Starts at 4, as the prefix has been read already. Each cut leaves fewer bytes than Prefix
  // promises, so even a cut on a chunk boundary must fail here.
  for (int32_t Cut = 4; Cut < Stream->Size(); ++Cut) {
    std::unique_ptr<TNOXMemoryStream> Part = StreamPrefix(*Stream, Cut);
    Part->SetPosition(4);
    String Message;
    EXPECT_EQ(LoadIntoCopy(*Part, Prefix, &Message), ErrCursorStream) << "cut at " << Cut;
    EXPECT_NE(Message.find(RsnStreamTruncated), String::npos) << "cut at " << Cut;
  }
  EXPECT_EQ(Ids(*Copy), (std::vector<int32_t>{99}));
}

TEST_F(TCursorStreamTest, EveryCutInsideAChunkWithoutThePrefixRaises) {
  FillPeople();
  std::unique_ptr<TNOXMemoryStream> Stream = SavePeople(false);
  const std::vector<TStreamChunk> Chunks = StreamChunks(*Stream, 0);
  // Where the row chunk's length field begins, which is also the end of the column chunk.
  const int32_t RowsStart = Chunks[2].Offset - 4;
  // Cut 0 is included: an empty stream lacks even the signature chunk and must be refused.
  for (int32_t Cut = 0; Cut < Stream->Size(); ++Cut) {
    std::unique_ptr<TNOXMemoryStream> Part = StreamPrefix(*Stream, Cut);
    // A cut between the column chunk and the rows is a whole stream without rows.
    EXPECT_EQ(LoadIntoCopy(*Part, 0), Cut == RowsStart ? 0 : ErrCursorStream) << "cut at " << Cut;
  }
  EXPECT_TRUE(Ids(*Copy).empty());
}

TEST_F(TCursorStreamTest, DamagedLengthsCountsAndNamesAreRefused) {
  FillPeople();
  std::unique_ptr<TNOXMemoryStream> Saved = SavePeople(false);
  const std::vector<TStreamChunk> Chunks = StreamChunks(*Saved, 0);
  // Each case damages a copy of the saved stream; the expected error and reason follow.
  struct TCase {
    const char* What;
    // A function, so that each stream, and any row a case puts into Copy, is made just before its
    // own load.
    std::function<std::unique_ptr<TNOXMemoryStream>()> Make;
    int32_t BytesToLoad;
    int32_t Code;
    const char16_t* Reason;
  };
  // Overwrites 4 bytes at an absolute offset in a full copy. Saved stays whole, so the cases do
  // not affect each other through it.
  auto Patched = [&](int32_t Offset, int32_t NewValue) {
    std::unique_ptr<TNOXMemoryStream> Damaged = StreamPrefix(*Saved, Saved->Size());
    std::memcpy(Damaged->Memory() + Offset, &NewValue, 4);
    return Damaged;
  };
  // The offsets used: Chunks[2].Offset - 4 is the row chunk's length, Chunks[1].Offset the column
  // count, and Chunks[1].Offset + 4 the length of the first name.
  const std::vector<TCase> Cases = {
      {"negative chunk length", [&] { return Patched(Chunks[2].Offset - 4, -1); }, 0, ErrCursorStream,
       RsnStreamTruncated},
      {"row chunk past the stream", [&] { return Patched(Chunks[2].Offset - 4, Chunks[2].Length + 1); }, 0,
       ErrCursorStream, RsnStreamTruncated},
      {"row running past its chunk",
       [&] {
         auto Stream = Patched(Chunks[2].Offset - 4, Chunks[2].Length - 2);
         // The stream loses the same 2 bytes as the chunk length, so the chunk fits the stream
         // again and only the last row inside it is too long.
         Stream->SetSize(Stream->Size() - 2);
         return Stream;
       },
       0, ErrCursorStream, RsnStreamTruncated},
      {"chunk past BytesToLoad", [&] { return StreamPrefix(*Saved, Saved->Size()); }, Saved->Size() - 1,
       ErrCursorStream, RsnStreamTruncated},
      {"negative BytesToLoad", [&] { return StreamPrefix(*Saved, Saved->Size()); }, -1, ErrCursorStream,
       RsnStreamTruncated},
      {"empty signature chunk", [&] { return Patched(0, 0); }, 0, ErrCursorStream, RsnStreamTruncated},
      {"column count 0", [&] { return Patched(Chunks[1].Offset, 0); }, 0, ErrCursorStream, RsnStreamColumnCount},
      {"column count past the chunk", [&] { return Patched(Chunks[1].Offset, 1 << 30); }, 0, ErrCursorStream,
       RsnStreamTruncated},
      {"name longer than its chunk", [&] { return Patched(Chunks[1].Offset + 4, 1 << 20); }, 0, ErrCursorStream,
       RsnStreamTruncated},
      {"unknown column", [&] { return HandMadeStream({u"Id", u"Missing"}, nullptr); }, 0, ErrDoesNotExist,
       u"Missing"},
      {"key violation in the second row",
       [&] {
         TNOXMemoryStream Rows(csUnicode);
         // Row 4 can go in before row 1 meets the existing key, so the Id check in LoadIntoCopy
         // shows that row 4 was taken back. The existing row stays in Copy, so a case added after
         // this one would not start with an empty table.
         SaveIntegers(Rows, {4, 1});
         auto Stream = HandMadeStream({u"Id"}, &Rows);
         // Copy holds Id 1 before the load.
         InsertPerson(*Copy, 1, u"Ann", 2);
         return Stream;
       },
       0, ErrConstraint, u""},
  };
  for (const TCase& Case : Cases) {
    std::unique_ptr<TNOXMemoryStream> Stream = Case.Make();
    Stream->SetPosition(0);
    String Message;
    EXPECT_EQ(LoadIntoCopy(*Stream, Case.BytesToLoad, &Message), Case.Code) << Case.What;
    EXPECT_NE(Message.find(Case.Reason), String::npos) << Case.What;
  }
}

TEST_F(TCursorStreamTest, AnEmptyRowChunkEndsTheRows) {
  TNOXMemoryStream Rows(csUnicode);
  SaveIntegers(Rows, {8});
  std::unique_ptr<TNOXMemoryStream> Stream = HandMadeStream({u"Id"}, &Rows);
  // An empty chunk, then a chunk the load must not reach.
  Stream->SetPosition(Stream->Size());
  Stream->WriteInteger(0);
  // A length without any bytes behind it: a load that went on past the empty chunk would fail as
  // truncated instead of returning 0.
  Stream->WriteInteger(1000);
  Stream->SetPosition(0);
  EXPECT_EQ(LoadIntoCopy(*Stream, 0), 0);
  EXPECT_EQ(Ids(*Copy), (std::vector<int32_t>{8}));
}

TEST_F(TCursorStreamTest, AReadOnlyCursorRefusesTheLoad) {
  std::unique_ptr<TNOXMemoryStream> Stream = SavePeople(false);
  TNOXCursor& ReadOnly = *Database->OpenTable(u"", u"Copy", true, false);
  // The stream is valid, so the refusal comes from the cursor: the code is ErrCursor, not
  // ErrCursorStream.
  EXPECT_EQ(ErrorCodeOf([&] { ReadOnly.LoadFromStream(*Stream, 0); }), ErrCursor);
}

}  // namespace
}  // namespace nox::test
