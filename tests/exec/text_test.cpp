// Import and export of delimited and tagged text through the local cursor: encodings and the
// byte-order mark, quoting, headers, row limits, value errors with their positions, tag errors,
// and the values that would not read back (escaped names, quoted delimiters).
#include <memory>
#include <string>

#include "exec_fixture.h"
#include "noxcatalog.h"
#include "noxcursortext.h"
#include "noxdblockmgr.h"
#include "noxfilemgr.h"
#include "noxlocalcursor.h"
#include "noxmemfilemgr.h"
#include "noxschemas.h"
#include "noxtype.h"
#include "noxvirtualtable.h"
#include "noxvalue.h"
#include "table_builder.h"

namespace nox::test {
namespace {

// The Items table: Id Integer (primary key), Name VarChar(40) defaulting to 'none', Flag Boolean,
// Amount Float, Note VarChar(10), Day Date, At Time, Stamp TimeStamp, Price Decimal(2).
void AddItemsTable(TNOXLocalDatabaseManager& Manager, StringView Name) {
  // Both tables of the fixture are built here with one layout, so a text written from one can be
  // read into the other field by field, in this column order.
  AddCatalogTable(Manager, Name, [&](TTableBuilder& Builder) {
    TNOXColumn* Id = Builder.Column(u"Id", dtInteger);
    Builder.Column(u"Name", dtChar, [](TNOXColumn& C) {
      C.SetLength(40);
      C.SetDefaulted(true);
      // The default is an expression and not a bare value, so the string carries its own quotes
      // inside the literal.
      C.SetDefaultExpression(u"'none'");
    });
    Builder.Column(u"Flag", dtBoolean);
    Builder.Column(u"Amount", dtFloat);
    Builder.Column(u"Note", dtChar, [](TNOXColumn& C) { C.SetLength(10); });
    Builder.Column(u"Day", dtDate);
    Builder.Column(u"At", dtTime);
    Builder.Column(u"Stamp", dtTimeStamp);
    Builder.Column(u"Price", dtDecimal, [](TNOXColumn& C) { C.SetScale(2); });
    AddPrimaryKey(Builder, Name, {Id});
  });
}

// Items is the table exported from and Copy the one imported into; both go through the single
// in-memory File. The helpers rewind or truncate that file themselves, so a test may export, look
// at the bytes and import without minding the position.
class TTextTest : public TNOXExecTest {
protected:
  void SetUp() override {
    TNOXExecTest::SetUp();
    AddItemsTable(*Database, u"Items");
    AddItemsTable(*Database, u"Copy");
    Items = &Cursor(u"Items");
    Copy = &Cursor(u"Copy");
    File = Files.CreateFile(u"t.txt", false, false, false);
  }
  void TearDown() override {
    // The stream is let go before the base fixture takes its parts down.
    File.reset();
    TNOXExecTest::TearDown();
  }

  TNOXLocalCursor& Cursor(StringView Name) { return static_cast<TNOXLocalCursor&>(OpenTable(*Database, Name)); }

  // Day, At, Stamp and Price are left unset, so they export as empty fields. The ASSERT leaves
  // only this helper: a failed insert marks the test as failed but does not stop its body.
  void AddItem(int32_t Id, StringView Name, bool Flag, double Amount) {
    std::unique_ptr<TNOXCursorRow> Row = Items->CreateRow(false);
    Items->InitializeRow(*Row);
    Value(*Row, u"Id").SetAsInteger(Id);
    Value(*Row, u"Name").SetAsString(Name);
    Value(*Row, u"Flag").SetAsBoolean(Flag);
    Value(*Row, u"Amount").SetAsDouble(Amount);
    Value(*Row, u"Note").SetAsString(u"x");
    ASSERT_TRUE(Items->Insert(*Row));
  }
  void AddItems(int32_t Count) {
    for (int32_t I = 1; I <= Count; ++I) AddItem(I, u"item", I % 2 == 0, I * 1.5);
  }

  // Replaces the file's contents with Bytes.
  void SetFileBytes(const std::string& Bytes) {
    // Cutting the file to nothing first keeps the tail of longer, earlier contents from following
    // the new bytes.
    File->SetSize(0);
    File->SetPosition(0);
    ASSERT_EQ(File->Write(Bytes.data(), int32_t(Bytes.size())), int32_t(Bytes.size()));
    File->SetPosition(0);
  }
  std::string FileBytes() {
    std::string Bytes(size_t(File->GetSize()), '\0');
    File->SetPosition(0);
    EXPECT_EQ(File->Read(Bytes.data(), int32_t(Bytes.size())), int32_t(Bytes.size()));
    return Bytes;
  }
  bool Export(TNOXLocalCursor& From, const TNOXTextOptions& Options) {
    File->SetSize(0);
    File->SetPosition(0);
    return From.ExportTo(*File, Options);
  }
  // Rows are added to those the cursor already holds, so a test that reuses the same Ids has to
  // empty the target first.
  bool Import(TNOXLocalCursor& Into, const TNOXTextOptions& Options) {
    File->SetPosition(0);
    return Into.ImportFrom(*File, Options);
  }
  // The value texts of the named column over the cursor's rows, joined by '|'.
  static String Column(TNOXCursor& C, StringView Name) {
    String Result;
    std::unique_ptr<TNOXCursorRow> Row = C.CreateRow(false);
    for (C.First(); !C.GetEoF() && C.GetRowNumber() > 0; C.Next()) {
      C.GetCurrentRow(*Row, false);
      TNOXValue& V = Value(*Row, Name);
      // A null shows as <null> and an empty string as nothing between the bars, so the two stay
      // distinct in the expected texts. A cursor without rows gives an empty result.
      Result += V.Null() ? String(u"<null>") : V.AsString();
      Result += u'|';
    }
    return Result;
  }
  // A Quote of 0 means that no quote character is in use.
  static TNOXTextOptions Delimited(Char Quote = u'"') {
    TNOXTextOptions Options;
    Options.QuoteChar = Quote;
    Options.Encoding = teAnsi;
    return Options;
  }

  // Declared before File, so that the manager outlives the stream it created when the members are
  // destroyed in reverse order.
  TNOXMemoryFileManager Files{nullptr};
  std::unique_ptr<TNOXFileStream> File;
  TNOXLocalCursor* Items = nullptr;
  TNOXLocalCursor* Copy = nullptr;
};

TEST_F(TTextTest, UnicodeExportStartsWithTheMarkAndReadsBackDetected) {
  AddItem(1, u"a,\"b\"\r\nc", true, 2.5);
  AddItem(2, u"plain", false, -1);
  TNOXTextOptions Options = Delimited();
  Options.Encoding = teUnicode;
  Options.UseHeaders = true;
  ASSERT_TRUE(Export(*Items, Options));
  const std::string Bytes = FileBytes();
  ASSERT_GE(Bytes.size(), 2u);
  // FF FE is the byte-order mark of little-endian UTF-16.
  EXPECT_EQ(uint8_t(Bytes[0]), 0xFF);
  EXPECT_EQ(uint8_t(Bytes[1]), 0xFE);
  // The import is no longer told the encoding and has to find it from the mark.
  Options.Encoding = teDefault;
  ASSERT_TRUE(Import(*Copy, Options));
  EXPECT_EQ(Column(*Copy, u"Name"), u"a,\"b\"\r\nc|plain|");
  EXPECT_EQ(Column(*Copy, u"Flag"), Column(*Items, u"Flag"));
  EXPECT_EQ(Column(*Copy, u"Amount"), Column(*Items, u"Amount"));
}

TEST_F(TTextTest, DetectionReadsUnmarkedUnicodeAndAnsi) {
  // The lengths are given because the zero bytes would otherwise end the string: five two-byte
  // characters make 10, the mark and three characters make 8. The literal is split after \xFE so
  // that the hex escape does not take in the digit 1.
  for (const auto& [Bytes, Encoding] : {std::pair{std::string("1\0,\0x\0\r\0\n\0", 10), teDefault},
                                        std::pair{std::string("1,x\r\n"), teDefault},
                                        std::pair{std::string("\xFF\xFE" "1\0,\0x\0", 8), teUnicode}}) {
    // Each case brings a row with Id 1, which would collide with the primary key of the row
    // before.
    Copy->Empty(false);
    SetFileBytes(Bytes);
    TNOXTextOptions Options = Delimited();
    Options.Encoding = Encoding;
    ASSERT_TRUE(Import(*Copy, Options));
    EXPECT_EQ(Column(*Copy, u"Name"), u"x|");
  }
}

TEST_F(TTextTest, AnOddUnicodeFileIsTruncated) {
  for (const int32_t Encoding : {teDefault, teUnicode}) {
    // Seven bytes are the mark, two whole characters and half of a third. The error is the same
    // whether the encoding is detected or stated.
    SetFileBytes(std::string("\xFF\xFE" "1\0,\0x", 7));
    TNOXTextOptions Options = Delimited();
    Options.Encoding = Encoding;
    String Message;
    EXPECT_EQ(ErrorCodeOf([&] { Import(*Copy, Options); }, &Message), ErrImport);
    EXPECT_NE(Message.find(u"The import file is truncated or incomplete"), String::npos);
  }
  EXPECT_EQ(Column(*Copy, u"Id"), u"");
}

TEST_F(TTextTest, QuotingOfDelimitedFields) {
  // Without a quote character a value holding the delimiter cannot be written bare.
  AddItem(1, u"a,b", true, 1);
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Export(*Items, Delimited(0)); }, &Message), ErrExport);
  EXPECT_NE(Message.find(u"Name"), String::npos);
  // A float whose decimal character is the delimiter is quoted and reads back.
  TNOXTextOptions Options = Delimited();
  Options.DecimalChar = u',';
  ASSERT_TRUE(Export(*Items, Options));
  // The amount 1 has no decimal character and so stays bare, while 2.25 below becomes 2,25 and
  // needs the quotes. The four commas at the end stand before the null Day, At, Stamp and Price.
  EXPECT_EQ(FileBytes(), "1,\"a,b\",TRUE,1,\"x\",,,,\r\n");
  Items->Empty(false);
  AddItem(1, u"a", true, 2.25);
  ASSERT_TRUE(Export(*Items, Options));
  ASSERT_TRUE(Import(*Copy, Options));
  EXPECT_EQ(Column(*Copy, u"Amount"), Column(*Items, u"Amount"));
  EXPECT_EQ(Column(*Copy, u"Flag"), u"TRUE|");
}

TEST_F(TTextTest, DatesTimesAndDecimalsFollowTheFormats) {
  AddItem(1, u"a", true, 1);
  std::unique_ptr<TNOXCursorRow> Row = Items->CreateRow(false);
  Items->First();
  Items->GetCurrentRow(*Row, true);
  Value(*Row, u"Day").SetAsString(u"2024-02-29");
  // The time lies past noon, so the comparison after the import would fail if the pm part were
  // lost on the way.
  Value(*Row, u"At").SetAsString(u"13:45:30");
  Value(*Row, u"Stamp").SetAsString(u"2024-02-29 13:45:30");
  Value(*Row, u"Price").SetAsString(u"12.5");
  ASSERT_TRUE(Items->Update(*Row));
  TNOXTextOptions Options = Delimited();
  Options.DateFormatStr = u"dd.mm.yyyy";
  Options.TimeFormatStr = u"hh:mm:ss n";
  Options.AMStr = u"am";
  Options.PMStr = u"pm";
  // This differs from the comma between the fields, so 12.5 goes out as 12;5.
  Options.DecimalChar = u';';
  ASSERT_TRUE(Export(*Items, Options));
  const std::string Bytes = FileBytes();
  EXPECT_NE(Bytes.find("29.02.2024"), std::string::npos) << Bytes;
  EXPECT_NE(Bytes.find("12;5"), std::string::npos) << Bytes;
  ASSERT_TRUE(Import(*Copy, Options));
  for (const char16_t* Name : {u"Day", u"At", u"Stamp", u"Price"}) EXPECT_EQ(Column(*Copy, Name), Column(*Items, Name));
  // A date that does not follow the format names its reason.
  Copy->Empty(false);
  SetFileBytes("1,a,TRUE,1,x,2024-02-29\r\n");
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Import(*Copy, Options); }, &Message), ErrImport);
  // Columns count characters from 1 and point at the start of the field: "1,a,TRUE,1,x," takes 13,
  // so the date begins at 14.
  EXPECT_NE(Message.find(u"line 1 and column 14 (Improperly-formatted date value)"), String::npos)
      << std::string(Message.begin(), Message.end());
}

TEST_F(TTextTest, EmptyFieldsKeepTheDefaultUnlessQuoted) {
  // A trailing blank ends at the line break: row 4 does not swallow line 5.
  SetFileBytes("1,,TRUE\r\n2,\"\",FALSE\r\n3, ,TRUE\r\n4, \r\n5");
  ASSERT_TRUE(Import(*Copy, Delimited()));
  EXPECT_EQ(Column(*Copy, u"Id"), u"1|2|3|4|5|");
  // Only row 2, with its quoted empty field, gets an empty string. Rows 1, 3 and 4 have a field
  // that is empty or blank, and row 5 has no such field at all; these four take the default.
  EXPECT_EQ(Column(*Copy, u"Name"), u"none||none|none|none|");
  // Rows 4 and 5 end before the third field, and Flag has no default to fall back on, so it is
  // null.
  EXPECT_EQ(Column(*Copy, u"Flag"), u"TRUE|FALSE|TRUE|<null>|<null>|");
}

TEST_F(TTextTest, HeadersNameTheColumns) {
  TNOXTextOptions Options = Delimited();
  Options.UseHeaders = true;
  SetFileBytes("\"Name\",Nothing,Id\r\n");
  // A header that matches no column is passed over, and a file with nothing after its headers
  // imports no rows without an error.
  ASSERT_TRUE(Import(*Copy, Options));
  EXPECT_EQ(Column(*Copy, u"Id"), u"");
  // An empty header field keeps its place: the fields after it still reach their columns.
  SetFileBytes("Name,,Id\r\nb,zz,2\r\na,zz,1\r\n");
  ASSERT_TRUE(Import(*Copy, Options));
  // The file holds Id 2 before Id 1, but the cursor walks the rows by primary key, so a comes
  // first.
  EXPECT_EQ(Column(*Copy, u"Name"), u"a|b|");
  // Without headers the chosen columns take the fields in order; an unknown name is refused.
  Options.UseHeaders = false;
  // The order of this list, not that of the table, assigns the fields: c goes to Name and 3 to Id.
  Options.Columns = {u"Name", u"Id"};
  SetFileBytes("c,3\r\n");
  ASSERT_TRUE(Import(*Copy, Options));
  EXPECT_EQ(Column(*Copy, u"Name"), u"a|b|c|");
  Options.Columns = {u"Nope"};
  // Unlike an unknown header in the file, an unknown name in the options is an error.
  EXPECT_EQ(ErrorCodeOf([&] { Import(*Copy, Options); }), ErrDoesNotExist);
}

TEST_F(TTextTest, AnUnreadableValueNamesItsLineAndColumn) {
  SetFileBytes("1,a,TRUE\r\n2,b,maybe\r\n");
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Import(*Copy, Delimited()); }, &Message), ErrImport);
  EXPECT_EQ(Message, u"Error importing the file t.txt into the " + Copy->Table()->GetTypeName() +
                         u" Copy at line 2 and column 5 (Improperly-formatted boolean value)");
  // The batch is rolled back.
  EXPECT_EQ(Column(*Copy, u"Id"), u"");
}

TEST_F(TTextTest, MaxRowsMovesExactlyThatMany) {
  AddItems(15);
  // A limit of 0 moves nothing, and -1 means no limit.
  for (const int32_t MaxRows : {10, 0, -1}) {
    SCOPED_TRACE(MaxRows);
    TNOXTextOptions Options = Delimited();
    Options.MaxRows = MaxRows;
    ASSERT_TRUE(Export(*Items, Options));
    const std::string Bytes = FileBytes();
    // No value holds a line break and no headers are written, so each line feed stands for one
    // row.
    EXPECT_EQ(int32_t(std::count(Bytes.begin(), Bytes.end(), '\n')), MaxRows < 0 ? 15 : MaxRows);
    Options.MaxRows = -1;
    // All 15 rows are written again so that the limit tested next is the import's own and not a
    // short file.
    ASSERT_TRUE(Export(*Items, Options));
    Copy->Empty(false);
    Options.MaxRows = MaxRows;
    ASSERT_TRUE(Import(*Copy, Options));
    EXPECT_EQ(Copy->GetRowCount(), MaxRows < 0 ? 15 : MaxRows);
  }
}

TEST_F(TTextTest, TaggedTextRoundTripsWithEscapedNames) {
  AddItem(1, u"<a & 'b'>", true, 1.5);
  // A result table's column may carry a name that is no identifier.
  for (TNOXCursor* C : {static_cast<TNOXCursor*>(Items), static_cast<TNOXCursor*>(Copy)})
    C->CursorColumns().FindByName(u"Note", true)->SetName(u"N</&>");
  TNOXTextOptions Options = Delimited();
  Options.Format = tfTagged;
  Options.UseHeaders = true;
  ASSERT_TRUE(Export(*Items, Options));
  const std::string Bytes = FileBytes();
  // The name N</&> has its angle brackets and ampersand escaped while the slash stays as it is, in
  // the column list as well as in the tags around each value.
  EXPECT_NE(Bytes.find("<column>N&lt;/&amp;&gt;</column>"), std::string::npos);
  EXPECT_NE(Bytes.find("<N&lt;/&amp;&gt;>x</N&lt;/&amp;&gt;>"), std::string::npos);
  EXPECT_NE(Bytes.find("<Name>&lt;a &amp; &apos;b&apos;&gt;</Name>"), std::string::npos);
  ASSERT_TRUE(Import(*Copy, Options));
  EXPECT_EQ(Column(*Copy, u"Name"), u"<a & 'b'>|");
  // The rename was made on the cursor's columns; the row's value is still looked up as Note.
  EXPECT_EQ(Column(*Copy, u"Note"), u"x|");
  EXPECT_EQ(Column(*Copy, u"Amount"), Column(*Items, u"Amount"));
}

TEST_F(TTextTest, TagErrors) {
  TNOXTextOptions Options = Delimited();
  Options.Format = tfTagged;
  const std::pair<const char*, const char16_t*> Cases[] = {
      {"<row><Id>1</Name></row>", u"Invalid ending column tag"},
      {"<row><Id>1</Id></rows>", u"Invalid ending row tag"},
      {"<row><Id>1<Name></Id></row>", u"Invalid starting column tag"},
      {"<row><Id>1</Id", u"Invalid tag character"},
      {"<columns><row></columns>", u"Invalid starting columns tag"},
  };
  for (const auto& [Text, Reason] : Cases) {
    SCOPED_TRACE(Text);
    SetFileBytes(Text);
    String Message;
    EXPECT_EQ(ErrorCodeOf([&] { Import(*Copy, Options); }, &Message), ErrImport);
    EXPECT_NE(Message.find(Reason), String::npos) << std::string(Message.begin(), Message.end());
  }
  // No case leaves a row behind, not even those whose Id was read in full before the bad tag.
  EXPECT_EQ(Column(*Copy, u"Id"), u"");
}

TEST_F(TTextTest, ACancelStopsTheRunAndKeepsWhatItMoved) {
  AddItems(5);
  ASSERT_TRUE(Export(*Items, Delimited()));
  TNOXPrivilegedSchemaObject& Table = *Items->TableManager()->SchemaObject();
  // The table must start out unlocked, or seeing the lock later would prove nothing about the
  // export.
  ASSERT_FALSE(Table.IsLocked(lsReadLocked));
  AdminSession->SetProgressInterval(0);
  int32_t Calls = 0;
  bool SawReadLock = false;
  AdminSession->OnProgress = [&](int32_t, bool& Continue) {
    SawReadLock = SawReadLock || Table.IsLocked(lsReadLocked);
    // The first two calls let the run go on; the third and any later one ask it to stop.
    Continue = ++Calls < 3;
  };
  EXPECT_FALSE(Import(*Copy, Delimited()));
  const int32_t Imported = Copy->GetRowCount();
  // A cancel keeps the rows moved so far, between 1 and 4 of the 5, whereas a value error takes
  // back the whole batch.
  EXPECT_GT(Imported, 0);
  EXPECT_LT(Imported, 5);
  // The export walks under the table's read lock and gives it back when cancelled.
  Calls = 0;
  EXPECT_FALSE(Export(*Items, Delimited()));
  // The handler refers to locals of this test, so it must be removed before they go out of scope.
  AdminSession->OnProgress = nullptr;
  EXPECT_TRUE(SawReadLock);
  EXPECT_FALSE(Table.IsLocked(lsReadLocked));
}

}  // namespace
}  // namespace nox::test
