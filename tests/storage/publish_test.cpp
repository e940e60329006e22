// Published updates of the table manager: the bytes of a log entry, sections of update files saved
// and loaded, entries applied to another table or described as rows, damaged update files, and
// publishing and unpublishing together with the catalog's save.
#include "noxstrings.h"
#include "rowops_fixture.h"

namespace nox::test {
namespace {

// Bytes of an entry or record as the format lays them out, built field by field.
struct TEntryBytes {
  TBytes Bytes;
  TEntryBytes& I32(int32_t Value) {
    for (int32_t i = 0; i < 4; ++i) Bytes.push_back(uint8_t(uint32_t(Value) >> (8 * i)));
    return *this;
  }
  TEntryBytes& I64(int64_t Value) {
    for (int32_t i = 0; i < 8; ++i) Bytes.push_back(uint8_t(uint64_t(Value) >> (8 * i)));
    return *this;
  }
  TEntryBytes& Byte(uint8_t Value) {
    Bytes.push_back(Value);
    return *this;
  }
  // A Unicode session's string: the character count, then UTF-16LE.
  TEntryBytes& Str(StringView Text) {
    I32(int32_t(Text.size()));
    for (char16_t C : Text) Byte(uint8_t(C)).Byte(uint8_t(C >> 8));
    return *this;
  }
  // A column record of an Integer value.
  TEntryBytes& IntColumn(StringView Name, int32_t Value) { return Str(Name).I32(dtInteger).I32(0).Byte(0).I32(Value); }
  TEntryBytes& Append(const TBytes& More) {
    Bytes.insert(Bytes.end(), More.begin(), More.end());
    return *this;
  }
};

struct UpdatesLogTest : RowOperationsTest {
  // Id (Integer, the primary key), Name (VarChar 20) and Amount (Integer).
  TNOXBaseTable& AddPeople(StringView Name, bool Published, int32_t PublishType = 0) {
    TNOXBaseTable& Table = AddTable(Name, [](TTableBuilder& B) {
      TNOXColumn* Id = B.Column(u"Id", dtInteger);
      B.Column(u"Name", dtChar, [](TNOXColumn& C) { C.SetLength(20); });
      B.Column(u"Amount", dtInteger);
      AddKey(B, String(u"Key") + String(B.Table().GetName()), ctPrimaryKey, {Id});
    });
    if (Published) {
      Table.SetIsPublished(true);
      Table.SetPublishType(PublishType);
      Table.SetCheckSum();
    }
    return Table;
  }
  std::unique_ptr<TTestRow> Add(TNOXTableManager& Manager, int32_t Id, StringView Name) {
    return Insert(Manager, [&](TTestRow& R) {
      R[1].SetAsInteger(Id);
      R[2].SetAsString(Name);
    });
  }
  // The entries of the table's log, read back in order.
  static std::vector<TBytes> LogEntries(TNOXTableManager& Manager) {
    std::vector<TBytes> Entries;
    const int32_t LastNumber = Manager.GetPublishedUpdatesManager()->LastNumber();
    for (int32_t Block = 1; Block <= LastNumber;) {
      TNOXMemoryStream Entry(1);
      Manager.ReadPublishedUpdatesStream(Block, Entry, Manager.BaseTable().PublishCompression() > 0);
      Entries.emplace_back(Entry.Memory(), Entry.Memory() + Entry.Size());
    }
    return Entries;
  }
  // The rows of a table in key order as "Id:Name:Amount" (NULL as "-").
  std::vector<String> Rows(TNOXTableManager& Manager) {
    std::vector<String> Result;
    for (int32_t Number : IndexRows(Manager, 0)) {
      auto Row = Read(Manager, Number);
      String Text;
      for (int32_t i = 1; i <= 3; ++i) {
        TNOXRowValue& V = (*Row)[i];
        Text += (i > 1 ? u":" : u"") + (V.Null() ? String(u"-") : TrimRight(V.AsString()));
      }
      Result.push_back(Text);
    }
    return Result;
  }
  static String TrimRight(String Text) {
    while (!Text.empty() && Text.back() == u' ') Text.pop_back();
    return Text;
  }
  // The log of Source as SaveUpdatesToStream writes it (with its total first), applied to Target.
  static void Apply(TNOXTableManager& Source, TNOXTableManager& Target, bool IgnoreMissingUpdates = false) {
    TNOXMemoryStream Updates(1);
    Source.SaveUpdatesToStream(Updates, true);
    Updates.SetPosition(0);
    const int32_t Total = Updates.ReadInteger();
    ApplyRecords(Target, Updates, Total, IgnoreMissingUpdates);
  }
  static void ApplyRecords(TNOXTableManager& Target, TNOXMemoryStream& Records, int64_t Total,
                           bool IgnoreMissingUpdates = false) {
    Target.BeginLoadUpdates(true);
    try {
      Target.LoadUpdatesFromStream(Records, Total, IgnoreMissingUpdates);
    } catch (...) {
      Target.EndLoadUpdates(true);
      throw;
    }
    Target.EndLoadUpdates(true);
  }
  // Saves the log (to nowhere) and empties it, as after an update file was written.
  static void SaveAndEmpty(TNOXTableManager& Manager) {
    TNOXMemoryStream Saved(1);
    Manager.SaveUpdatesToStream(Saved, false);
    Manager.EmptyUpdates();
  }
  // A section of records, one per entry, and its stream.
  static std::unique_ptr<TNOXMemoryStream> Section(const std::vector<TBytes>& Entries) {
    TEntryBytes All;
    for (const TBytes& Entry : Entries) All.I32(int32_t(Entry.size())).Append(Entry);
    auto Stream = std::make_unique<TNOXMemoryStream>(1);
    Stream->Write(All.Bytes.data(), int32_t(All.Bytes.size()));
    Stream->SetPosition(0);
    return Stream;
  }
};

// The bytes of insert, update and delete entries, field by field.
TEST_F(UpdatesLogTest, LogEntriesHaveTheirGoldenBytes) {
  TNOXBaseTable& Table = AddPeople(u"People", true);
  TNOXTableManager& People = Open(Table);
  TNOXPublishedUpdatesManager& Log = *People.GetPublishedUpdatesManager();
  auto Row = Add(People, 7, u"ab");
  const int64_t InsertTime = Log.LastTimeStamp();
  Update(People, *Row, [](TTestRow& R) { R[3].SetAsInteger(300); });
  const int64_t UpdateTime = Log.LastTimeStamp();
  Update(People, *Row, [](TTestRow& R) { R[3].SetAsInteger(300); });  // equal values: no entry
  Delete(People, *Row);
  const int64_t DeleteTime = Log.LastTimeStamp();
  EXPECT_LT(InsertTime, UpdateTime);
  EXPECT_LT(UpdateTime, DeleteTime);

  const String ID = Table.PublishID();
  const int32_t NameSubType = Table.Columns().GetColumn(2)->SubType();
  TEntryBytes Insert;  // PublishType 0: only the assigned columns
  Insert.I32(1).Str(ID).I32(1).I64(InsertTime).I32(2).IntColumn(u"Id", 7);
  Insert.Str(u"Name").I32(dtChar).I32(NameSubType).Byte(0).I32(2).Byte('a').Byte(0).Byte('b').Byte(0);
  TEntryBytes Changed;
  Changed.I32(1).Str(ID).I32(2).I64(UpdateTime).I32(1).IntColumn(u"Id", 7).I32(1).IntColumn(u"Amount", 300);
  TEntryBytes Deleted;
  Deleted.I32(1).Str(ID).I32(3).I64(DeleteTime).I32(1).IntColumn(u"Id", 7);
  EXPECT_EQ(LogEntries(People), (std::vector<TBytes>{Insert.Bytes, Changed.Bytes, Deleted.Bytes}));
}

// PublishType 1 logs every visible column; a compressed log reads back as the same entry.
TEST_F(UpdatesLogTest, PublishTypeAllAndCompressedLog) {
  TNOXBaseTable& Table = AddPeople(u"People", true, 1);
  Table.SetPublishCompression(6);
  TNOXTableManager& People = Open(Table);
  Add(People, 1, u"x");
  const std::vector<TBytes> Entries = LogEntries(People);
  ASSERT_EQ(Entries.size(), 1u);
  TNOXMemoryStream Entry(1);
  Entry.Write(Entries[0].data(), int32_t(Entries[0].size()));
  Entry.SetPosition(0);
  EXPECT_EQ(Entry.ReadInteger(), 1);
  Entry.ReadString();
  EXPECT_EQ(Entry.ReadInteger(), 1);
  Entry.ReadLargeInt();
  EXPECT_EQ(Entry.ReadInteger(), 3) << "Id, Name and a NULL Amount; never __RowID";
  EXPECT_EQ(Entry.ReadString(), u"Id");
}

// Inserts, updates and deletes of one table replayed on another in order.
TEST_F(UpdatesLogTest, UpdatesApplyToAnotherTable) {
  TNOXTableManager& Source = Open(AddPeople(u"Source", true));
  TNOXTableManager& Copy = Open(AddPeople(u"Copy", false));
  auto Ann = Add(Source, 1, u"ann");
  auto Bob = Add(Source, 2, u"bob");
  Add(Source, 3, u"cid");
  Update(Source, *Ann, [](TTestRow& R) {
    R[2].SetAsString(u"anne");
    R[3].SetAsInteger(5);
  });
  Delete(Source, *Bob);
  Apply(Source, Copy);
  EXPECT_EQ(Rows(Copy), (std::vector<String>{u"1:anne:5", u"3:cid:-"}));
  EXPECT_EQ(Rows(Copy), Rows(Source));
}

// A published table logs an applied entry again with the loaded IDs and its own; an entry that
// carries its own ID is skipped, so updates do not come back.
TEST_F(UpdatesLogTest, OwnPublishIDIsSkippedOnLoad) {
  TNOXBaseTable& SourceTable = AddPeople(u"Source", true);
  TNOXBaseTable& CopyTable = AddPeople(u"Copy", true);
  TNOXTableManager& Source = Open(SourceTable);
  TNOXTableManager& Copy = Open(CopyTable);
  Add(Source, 1, u"ann");
  Apply(Source, Copy);
  ASSERT_EQ(Rows(Copy), (std::vector<String>{u"1:ann:-"}));

  const std::vector<TBytes> Logged = LogEntries(Copy);
  ASSERT_EQ(Logged.size(), 1u);
  TNOXMemoryStream Entry(1);
  Entry.Write(Logged[0].data(), int32_t(Logged[0].size()));
  Entry.SetPosition(0);
  EXPECT_EQ(Entry.ReadInteger(), 2);
  EXPECT_EQ(Entry.ReadString(), SourceTable.PublishID());
  EXPECT_EQ(Entry.ReadString(), CopyTable.PublishID());

  // Back to the source: its own ID is in the entry, so the insert is not made twice.
  EXPECT_NO_THROW(Apply(Copy, Source));
  EXPECT_EQ(Rows(Source), (std::vector<String>{u"1:ann:-"}));
  EXPECT_EQ(LogEntries(Source).size(), 1u) << "a skipped entry is not logged";
}

// An update of a missing row fails naming its key unless missing updates are ignored; a delete of a
// missing row is skipped either way.
TEST_F(UpdatesLogTest, MissingRows) {
  TNOXTableManager& Source = Open(AddPeople(u"Source", true));
  TNOXTableManager& Copy = Open(AddPeople(u"Copy", false));
  auto Row = Add(Source, 41, u"gone");
  SaveAndEmpty(Source);  // saved elsewhere: the copy never got the row
  Update(Source, *Row, [](TTestRow& R) { R[3].SetAsInteger(1); });
  Delete(Source, *Row);
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Apply(Source, Copy); }, &Message), ErrLoadUpdates);
  EXPECT_EQ(Message, u"No row found in the table Copy with the primary key values of 41");
  EXPECT_NO_THROW(Apply(Source, Copy, true));
  EXPECT_TRUE(Rows(Copy).empty());

  TNOXTableManager& Other = Open(AddPeople(u"Other", true));
  auto Lone = Add(Other, 5, u"x");
  SaveAndEmpty(Other);
  Delete(Other, *Lone);
  EXPECT_NO_THROW(Apply(Other, Copy)) << "a delete of a missing row is no error";
}

// The updates table gets one row per entry with its type, time, manifest, key and row text.
TEST_F(UpdatesLogTest, DescribedUpdates) {
  TNOXBaseTable& SourceTable = AddPeople(u"Source", true);
  TNOXTableManager& Source = Open(SourceTable);
  TNOXTableManager& Described = Open(AddTable(u"Updates", [](TTableBuilder& B) {
    for (StringView Name : {u"TableName", u"UpdateType"}) B.Column(Name, dtChar, [](TNOXColumn& C) { C.SetLength(40); });
    B.Column(u"UpdateTimeStamp", dtTimeStamp);
    for (StringView Name : {u"Manifest", u"KeyData", u"RowData"})
      B.Column(Name, dtChar, [](TNOXColumn& C) { C.SetLength(200); });
  }));
  auto Row = Add(Source, 1, u"ann");
  const int64_t Inserted = Source.GetPublishedUpdatesManager()->LastTimeStamp();
  Update(Source, *Row, [](TTestRow& R) { R[2].SetAsString(u"anne"); });
  Delete(Source, *Row);

  TNOXMemoryStream Updates(1);
  Source.SaveUpdatesToStream(Updates, false);
  Updates.SetPosition(0);
  int64_t Current = 0;
  for (int32_t i = 0; i < 3; ++i) {
    Source.LoadNextUpdate(Updates, 0, Current, 0);
    Source.LoadUpdatesIntoTable(Described);
  }
  EXPECT_EQ(Current, Updates.Size());
  const String IDs = SourceTable.PublishID();  // one line: the strings list text
  const std::vector<std::vector<String>> Expected = {
      {u"Source", u"Insert", IDs, u"", u"Id: 1\r\nName: ann\r\n"},
      {u"Source", u"Update", IDs, u"Id: 1\r\n", u"Name: anne\r\n"},
      {u"Source", u"Delete", IDs, u"Id: 1\r\n", u""},
  };
  for (int32_t i = 0; i < 3; ++i) {
    auto Stored = Read(Described, i + 1);
    ASSERT_NE(Stored, nullptr);
    const std::vector<String> Got = {TrimRight((*Stored)[1].AsString()), TrimRight((*Stored)[2].AsString()),
                                     (*Stored)[4].AsString(), (*Stored)[5].AsString(), (*Stored)[6].AsString()};
    EXPECT_EQ(Got, Expected[size_t(i)]) << "entry " << i;
  }
  EXPECT_EQ((*Read(Described, 1))[3].AsTimeStamp(), Inserted);
}

// A section of an update file: every entry as a record (compressed when asked); the log's last
// timestamp; a stop of the progress is answered even when later checks continue, with the section
// written whole; an empty log writes nothing.
TEST_F(UpdatesLogTest, SaveUpdatesWritesTheSection) {
  TNOXTableManager& Source = Open(AddPeople(u"Source", true));
  TNOXMemoryStream Empty(1);
  int64_t Current = 0;
  int64_t Last = 0;
  EXPECT_TRUE(Source.SaveUpdates(Empty, 1, Current, Last, 0));
  EXPECT_EQ(Empty.Size(), 0);
  Source.SaveUpdatesToStream(Empty, true);
  EXPECT_EQ(Empty.Size(), 4) << "a single Int32 0";
  Empty.SetPosition(0);
  EXPECT_EQ(Empty.ReadInteger(), 0);

  for (int32_t Id = 1; Id <= 3; ++Id) Add(Source, Id, u"n");
  int32_t Checks = 0;
  Session.ProgressAnswer = [&] { return ++Checks != 1; };
  for (const int32_t Compression : {0, 6}) {
    TNOXMemoryStream Section(1);
    Current = 0;
    Checks = 0;
    EXPECT_FALSE(Source.SaveUpdates(Section, Source.PublishedUpdatesSize(), Current, Last, Compression));
    EXPECT_EQ(Checks, 3) << "every entry is written";
    EXPECT_EQ(Last, Source.GetPublishedUpdatesManager()->LastTimeStamp());
    EXPECT_EQ(Current, Source.PublishedUpdatesSize());
    // Loaded back record by record into another table.
    TNOXTableManager& Copy = Open(AddPeople(u"Copy" + String(1, char16_t(u'0' + Compression)), false));
    Copy.BeginLoadUpdates(false);
    Section.SetPosition(0);
    int64_t Loaded = 0;
    while (Section.Position() < Section.Size()) {
      Copy.LoadNextUpdate(Section, 0, Loaded, Compression);
      Copy.LoadUpdate(false);
    }
    Copy.EndLoadUpdates(false);
    EXPECT_EQ(Loaded, Section.Size());
    EXPECT_EQ(Rows(Copy), Rows(Source));
  }
  Session.ProgressAnswer = nullptr;

  TNOXMemoryStream Unpublished(1);
  TNOXTableManager& Plain = Open(AddPeople(u"Plain", false));
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Plain.SaveUpdates(Unpublished, 1, Current, Last, 0); }, &Message), ErrSaveUpdates);
  EXPECT_EQ(Message, u"The table Plain is not published");
}

// Emptying after a save keeps the entries written after the save: they were never saved.
TEST_F(UpdatesLogTest, EmptyUpdatesKeepsEntriesAppendedAfterTheSave) {
  TNOXBaseTable& SourceTable = AddPeople(u"Source", true);
  TNOXTableManager& Source = Open(SourceTable);
  Add(Source, 1, u"a");
  Add(Source, 2, u"b");
  TNOXMemoryStream Section(1);
  int64_t Current = 0;
  int64_t Last = 0;
  ASSERT_TRUE(Source.SaveUpdates(Section, Source.PublishedUpdatesSize(), Current, Last, 0));
  Add(Source, 3, u"c");  // a writer after the save
  const TBytes Late = LogEntries(Source).back();
  Source.EmptyUpdates();
  EXPECT_EQ(LogEntries(Source), std::vector<TBytes>{Late});

  // The kept entry reaches the disk.
  CloseAll();
  TNOXTableManager& Again = Open(SourceTable);
  EXPECT_EQ(LogEntries(Again), std::vector<TBytes>{Late});
  SaveAndEmpty(Again);
  EXPECT_EQ(Again.GetPublishedUpdatesManager()->LastNumber(), 0);
}

// Without a save before it (cached updates discarded), EmptyUpdates empties the whole log, also
// after an earlier save was emptied.
TEST_F(UpdatesLogTest, EmptyUpdatesWithoutASaveEmptiesTheLog) {
  TNOXTableManager& Source = Open(AddPeople(u"Source", true));
  Add(Source, 1, u"a");
  Source.EmptyUpdates();
  EXPECT_EQ(Source.GetPublishedUpdatesManager()->LastNumber(), 0);
  SaveAndEmpty(Source);
  Add(Source, 2, u"b");
  Source.EmptyUpdates();
  EXPECT_EQ(Source.GetPublishedUpdatesManager()->LastNumber(), 0);
}

// Damaged sections and entries end in the load error, never in a read past the data or a loop.
TEST_F(UpdatesLogTest, DamagedUpdateFilesFailCleanly) {
  TNOXTableManager& Copy = Open(AddPeople(u"Copy", false));
  const String ReadError = u"Error reading the table Copy from the update file";
  auto Head = [](int32_t Operation) { return TEntryBytes().I32(1).Str(u"elsewhere").I32(Operation).I64(1); };
  struct TCase {
    const char* Name;
    std::vector<TBytes> Entries;
    int64_t Total;  // -1: the section's size
    String Message;
  };
  const std::vector<TCase> Cases = {
      {"records short of the total", {TBytes{}}, 10, ReadError},
      {"a record past the total", {Head(1).I32(0).Bytes}, 12, ReadError},
      {"a huge publish-ID count", {TEntryBytes().I32(0x7FFFFFFF).Bytes}, -1, ReadError},
      {"a negative publish-ID count", {TEntryBytes().I32(-1).Bytes}, -1, ReadError},
      {"an ID longer than the entry", {TEntryBytes().I32(1).I32(1000).Bytes}, -1, ReadError},
      {"a huge column count", {Head(1).I32(0x10000000).Bytes}, -1, ReadError},
      {"a column name past the end", {Head(1).I32(1).I32(500).Bytes}, -1, ReadError},
      {"an unknown column of an unknown type", {Head(1).I32(1).Str(u"Gone").I32(99).I32(0).Byte(0).I32(1).Bytes}, -1,
       ReadError},
      {"an unknown text longer than the entry",
       {Head(1).I32(1).Str(u"Gone").I32(dtChar).I32(0).Byte(0).I32(1 << 30).Bytes}, -1, ReadError},
      {"a known Integer cut short", {Head(1).I32(1).Str(u"Id").I32(dtInteger).I32(0).Byte(0).Byte(7).Bytes}, -1,
       ReadError},
      {"a column of another type",
       {Head(1).I32(1).Str(u"Id").I32(dtChar).I32(0).Byte(0).Str(u"x").Bytes},
       -1,
       u"Invalid or mismatched metadata for the column Id in the table Copy in the update file"},
      {"an entry without its timestamp", {TEntryBytes().I32(1).Str(u"x").I32(1).Bytes}, -1, ReadError},
  };
  for (const TCase& C : Cases) {
    std::unique_ptr<TNOXMemoryStream> Stream = Section(C.Entries);
    String Message;
    EXPECT_EQ(ErrorCodeOf([&] { ApplyRecords(Copy, *Stream, C.Total < 0 ? Stream->Size() : C.Total); }, &Message),
              ErrLoadUpdates)
        << C.Name;
    EXPECT_EQ(Message, C.Message) << C.Name;
  }
  // A negative record length, and one the section cannot hold, as LoadNextUpdate reads them.
  for (const TBytes& Record : {TEntryBytes().I32(-4).Bytes, TEntryBytes().I32(100).I32(0).Bytes, TBytes{1, 2}}) {
    TNOXMemoryStream Stream(1);
    Stream.Write(Record.data(), int32_t(Record.size()));
    Stream.SetPosition(0);
    int64_t Current = 0;
    EXPECT_EQ(ErrorCodeOf([&] { Copy.LoadNextUpdate(Stream, 0, Current, 0); }), ErrLoadUpdates);
    EXPECT_EQ(Current, 0);
  }
  // A text longer than its column is refused, not stored past the row's room for it.
  {
    const TBytes Long = Head(1).I32(2).IntColumn(u"Id", 1).Str(u"Name").I32(dtChar).I32(0).Byte(0).Str(String(300, u'x')).Bytes;
    std::unique_ptr<TNOXMemoryStream> Stream = Section({Long});
    EXPECT_EQ(ErrorCodeOf([&] { ApplyRecords(Copy, *Stream, Stream->Size()); }), ErrLoadUpdates);
    EXPECT_TRUE(Rows(Copy).empty());
  }

  // An empty record after an entry applies nothing, not the entry again.
  TNOXTableManager& Source = Open(AddPeople(u"Source", true));
  Add(Source, 9, u"once");
  TNOXMemoryStream Twice(1);
  Source.SaveUpdatesToStream(Twice, false);
  Twice.WriteInteger(0);
  Twice.SetPosition(0);
  int64_t Read = 0;
  Copy.BeginLoadUpdates(false);
  for (int32_t i = 0; i < 2; ++i) {
    Copy.LoadNextUpdate(Twice, 0, Read, 0);
    EXPECT_EQ(Copy.GetNextUpdateTimestamp() == 0, i == 1) << "record " << i;
    EXPECT_NO_THROW(Copy.LoadUpdate(false)) << "record " << i;
  }
  Copy.EndLoadUpdates(false);
  EXPECT_EQ(Rows(Copy), std::vector<String>{u"9:once:-"});
  Copy.Empty(true);

  // A compressed record that does not decompress.
  std::unique_ptr<TNOXMemoryStream> Garbage = Section({TBytes{1, 2, 3, 4, 5}});
  int64_t Current = 0;
  EXPECT_EQ(ErrorCodeOf([&] { Copy.LoadNextUpdate(*Garbage, 0, Current, 6); }), ErrLoadUpdates);
  EXPECT_TRUE(Rows(Copy).empty());
  String Message;
  TNOXTableManager& Keyless = Open(AddTable(u"Keyless", [](TTableBuilder& B) { B.Column(u"Id", dtInteger); }));
  EXPECT_EQ(ErrorCodeOf([&] { Keyless.BeginLoadUpdates(false); }, &Message), ErrLoadUpdates);
  EXPECT_EQ(Message, u"No primary key constraint present in the table Keyless");
}

struct UpdatesPublishingTest : UpdatesLogTest {
  // The bytes of one of the table's files on disk.
  TBytes FileOf(TNOXBaseTable& Table, const String& Extension) {
    return FileBytes(Database.Files(), Database.GetDatabaseFullPath() + Table.InternalName() + Extension);
  }
  // A file's bytes with its header's update counter cleared: a rolled-back commit moves the counter
  // on, so that readers of the file drop what they cached.
  static TBytes WithoutCounter(TBytes Bytes) {
    std::fill(Bytes.begin() + 41, Bytes.begin() + 45, uint8_t(0));
    return Bytes;
  }
  bool Exists(TNOXBaseTable& Table, const String& Extension) {
    return Database.Files().FileExists(Database.GetDatabaseFullPath() + Table.InternalName() + Extension);
  }
};

// Publish and unpublish change the headers of the table files in one commit with the catalog's
// save: when the save fails, files and table stay as they were.
TEST_F(UpdatesPublishingTest, PublishAndUnpublishCommitWithTheCatalog) {
  TNOXBaseTable& Table = AddPeople(u"People", false);
  Add(Open(Table), 1, u"a");
  CloseAll();
  const String RowFile = Session.Settings().RowExtension();
  const String Log = Session.Settings().PublishExtension();
  const TBytes Before = FileOf(Table, RowFile);
  const uint32_t CheckSum = Table.CheckSum();
  auto FailingSave = [] { throw ENOXException(9999, u"the catalog cannot be written"); };
  Table.Lock(ltExclusive);
  TNOXTableManager Manager(&Database, &Table);

  EXPECT_EQ(ErrorCodeOf([&] { Manager.Publish(1, FailingSave); }), 9999);
  EXPECT_FALSE(Table.IsPublished());
  EXPECT_EQ(Table.CheckSum(), CheckSum);
  EXPECT_EQ(WithoutCounter(FileOf(Table, RowFile)), WithoutCounter(Before));
  EXPECT_FALSE(Exists(Table, Log));

  int32_t Saves = 0;
  Manager.Publish(1, [&] { ++Saves; });
  EXPECT_EQ(Saves, 1);
  EXPECT_TRUE(Table.IsPublished());
  EXPECT_EQ(Table.PublishType(), 1);
  EXPECT_NE(Table.CheckSum(), CheckSum);
  EXPECT_TRUE(Exists(Table, Log));
  const TBytes Published = FileOf(Table, RowFile);
  EXPECT_NE(Published, Before) << "the header carries the new checksum";
  Table.Unlock(ltExclusive);
  {
    TNOXTableManager& People = Open(Table);
    Add(People, 2, u"b");
    EXPECT_EQ(LogEntries(People).size(), 1u);
    CloseAll();
  }
  Table.Lock(ltExclusive);
  const String PublishID = Table.PublishID();
  const TBytes WithLog = FileOf(Table, Log);
  const TBytes PublishedRows = FileOf(Table, RowFile);
  EXPECT_EQ(ErrorCodeOf([&] { Manager.Unpublish(FailingSave); }), 9999);
  EXPECT_TRUE(Table.IsPublished());
  EXPECT_EQ(Table.PublishID(), PublishID);
  EXPECT_EQ(WithoutCounter(FileOf(Table, Log)), WithoutCounter(WithLog));
  EXPECT_EQ(WithoutCounter(FileOf(Table, RowFile)), WithoutCounter(PublishedRows));

  Manager.Unpublish([&] { ++Saves; });
  EXPECT_EQ(Saves, 2);
  EXPECT_FALSE(Table.IsPublished());
  EXPECT_FALSE(Exists(Table, Log)) << "the log became its backup copy";
  EXPECT_NE(FileOf(Table, RowFile), PublishedRows);
  Table.Unlock(ltExclusive);
  TNOXTableManager& People = Open(Table);
  EXPECT_EQ(Rows(People).size(), 2u);
}

}  // namespace
}  // namespace nox::test
