// Definition text of a table's parts against a golden file: every column type and option, every
// constraint kind and both index kinds, and the ALTER items that turn one version into another.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "noxconfig.h"
#include "noxmodules.h"
#include "table_fixtures.h"

namespace nox::test {
namespace {

// Builds two tables in memory, collects the definition text of their columns, constraints and
// indexes together with a set of ALTER items into one string, and compares it with a golden file.
// Carriage returns are dropped on both sides, so the comparison rests on the line feeds and the
// text itself. Parts are looked up by position after they are added, so the order of the additions
// is part of the test. A second test follows the word generator name held by a text index through
// defaulting, an unknown name, a rename and a drop.
String ReadFixture(const char* Name) {
  std::ifstream File(std::string(NOX_FIXTURES_DIR) + "/catalog/" + Name, std::ios::binary);
  std::stringstream Text;
  Text << File.rdbuf();
  String Result;
  for (Char C : FromUtf8(Text.str()))
    if (C != u'\r') Result += C;  // the file's line breaks are LF; the engine writes CR LF
  return Result;
}

// Applied to the generated text just before the comparison, so that it has the same LF line ends
// as the result of ReadFixture. A missing or extra line feed still shows up as a difference.
String WithoutCR(const String& Text) {
  String Result;
  for (Char C : Text)
    if (C != u'\r') Result += C;
  return Result;
}

// The member order matters: Catalog is built with the address of Config, and TableList refers into
// Catalog's default schema. Members are destroyed in reverse, so the catalog goes while its
// configuration still exists.
struct Definitions : ::testing::Test {
  Definitions() : Config(nullptr, u"admin"), Catalog(&Config), TableList(Catalog.DefaultSchema()->Tables()) {
    // Bit 20 of the collation number selects the suffix: 1048576 gives UNI_CI, while 0 or another
    // number without that bit gives UNI. The names are fixed here so that the golden text does not
    // depend on real collation data.
    Config.OnGetInformationCollationName = [](int32_t Collation) {
      return String(u"UNI") + ((Collation & (1 << 20)) ? u"_CI" : u"");
    };
  }

  // The unique_ptr frees the table if SetName or Add throws. It lets go only after Add has
  // returned, so the table listed in TableList is not deleted on return.
  TNOXBaseTable& NewTable(StringView Name) {
    auto Table = std::unique_ptr<TNOXBaseTable>(static_cast<TNOXBaseTable*>(TableList.GetNewObject()));
    Table->SetName(Name);
    TableList.Add(Table.get());
    return *Table.release();
  }

  TNOXConfig Config;
  TNOXCatalog Catalog;
  TNOXBaseTables& TableList;
};

TEST_F(Definitions, EveryColumnConstraintAndIndexKindMatchesTheGoldenText) {
  TNOXBaseTable& Customers = NewTable(u"Customers");
  TNOXColumn& CustomerId = TableTest::AddColumn(Customers, u"Id", dtInteger);
  // Created before the second table's constraints, because the foreign key ToCustomer takes this
  // key and its column as its target.
  TNOXConstraint& CustomerKey = TableTest::AddConstraint(Customers, u"CustomerKey", ctPrimaryKey, {&CustomerId});

  TNOXBaseTable& Table = NewTable(u"Every Type");
  struct Plain {
    const char16_t* Name;
    int32_t DataType;
    int32_t SubType;
    int32_t Length;
  };
  // Later code finds these columns by index, counted from 0: VarChar 0, Char 1, Blob 5, Clob 6,
  // Small 8, Int 9, Real 11, Amount 12 and Stamp 15. A new row belongs at the end, otherwise the
  // options below land on the wrong column.
  const Plain Columns[] = {
      {u"VarChar", dtChar, 0, 30},      {u"Char", dtChar, dstFixed, 5},    {u"CharGuid", dtChar, dstGUID, 0},
      {u"VarByte", dtByte, 0, 16},      {u"Byte", dtByte, dstFixed, 4},    {u"Blob", dtBlob, 0, 0},
      {u"Clob", dtBlob, dstCLOB, 0},    {u"Flag", dtBoolean, 0, 0},        {u"Small", dtSmallInt, 0, 0},
      {u"Int", dtInteger, 0, 0},        {u"Big", dtBigInt, 0, 0},          {u"Real", dtFloat, 0, 0},
      {u"Amount", dtDecimal, 0, 0},     {u"Day", dtDate, 0, 0},            {u"Clock", dtTime, 0, 0},
      {u"Stamp", dtTimeStamp, 0, 0},    {u"Months", dtYearMonthInterval, iqYearToMonth, 0},
      {u"Span", dtDayTimeInterval, iqDayToSecond, 0},
  };
  for (const Plain& P : Columns) {
    auto Column = std::unique_ptr<TNOXColumn>(static_cast<TNOXColumn*>(Table.Columns().GetNewObject()));
    Column->SetName(P.Name);
    Column->SetDataType(P.DataType);
    // A zero in the table means that the setter is not called, so the column keeps whatever
    // subtype or length a new column has.
    if (P.SubType) Column->SetSubType(P.SubType);
    if (P.Length) Column->SetLength(P.Length);
    if (P.DataType == dtDecimal) Column->SetScale(2);
    Table.Columns().Add(Column.get());
    Column.release();
  }
  TNOXColumn& VarChar = *Table.Columns().GetColumn(0);
  VarChar.SetIgnoreCase(true);
  VarChar.SetRequired(true);
  VarChar.SetErrorCode(10001);
  // The apostrophe puts a quote character inside a text literal of the definition, and the line
  // break that ends the description below tests trailing white space in the same way.
  VarChar.SetErrorMessage(u"A name is needed, isn't it?");
  VarChar.SetDescription(u"The name\r\n");
  Table.Columns().GetColumn(6)->SetBlobCompression(6);
  TNOXColumn& Int = *Table.Columns().GetColumn(9);
  Int.SetIdentity(true);
  Int.SetSeedValue(100);
  Int.SetIncrementValue(5);
  TNOXColumn& Amount = *Table.Columns().GetColumn(12);
  Amount.SetDefaulted(true);
  Amount.SetDefaultExpression(u"0.00  ");
  TNOXColumn& Stamp = *Table.Columns().GetColumn(15);
  Stamp.SetDefaulted(true);
  Stamp.SetDefaultExpression(u"CURRENT_TIMESTAMP");
  TNOXColumn& Real = *Table.Columns().GetColumn(11);
  Real.SetComputed(true);
  Real.SetComputeExpression(u"Amount * 2");
  TNOXColumn& Small = *Table.Columns().GetColumn(8);
  Small.SetGenerated(true);
  Small.SetGenerateExpression(u"Int MOD 7");
  TNOXColumn& Customer = TableTest::AddColumn(Table, u"Customer", dtInteger);
  TNOXColumn& Serial = TableTest::AddColumn(Table, u"Serial", dtInteger);
  Serial.SetIdentity(true);
  Serial.SetDefaultIdentity(true);

  // Constraints are found by position later on: Key 0, UniqueName 1, ToCustomer 2, Positive 3. The
  // two indexes that follow are ByName 0 and Words 1.
  TableTest::AddConstraint(Table, u"Key", ctPrimaryKey, {&Int});
  TNOXConstraint& Unique = TableTest::AddConstraint(Table, u"UniqueName", ctUnique, {&VarChar, &Customer});
  Unique.SetDescription(u"One name per customer");
  TNOXConstraint& ForeignKey =
      TableTest::AddForeignKey(Table, u"ToCustomer", &Customer, Customers, CustomerKey, &CustomerId);
  ForeignKey.SetUpdateAction(caRestrict);
  TNOXConstraint& Check = TableTest::AddConstraint(Table, u"Positive", ctCheck);
  Check.SetCheckExpression(u"(Amount >= 0)");
  Check.SetErrorCode(10002);
  Check.SetErrorMessage(u"Negative amount");
  TNOXIndex& ByName = TableTest::AddIndex(Table, u"ByName", itPlain, {&VarChar, &Int}, true);
  ByName.SetDescription(u"Names backwards");
  TNOXIndex& Words = TableTest::AddIndex(Table, u"Words", itText, {&VarChar});
  Words.SetTextWordLength(40);
  // Column 1 is Char. Validation of a text index refuses a filter type column that is not a CHAR.
  Words.SetTextFilterTypeColumn(Table.Columns().GetColumn(1));
  Words.SetWordGeneratorName(u"Default");
  // Raises if a part is invalid, so the text below is taken from a table that has passed its own
  // checks.
  Table.Validate();

  String Text;
  // Text follows list order. The constraints pass true as the first argument where columns and
  // indexes pass false, so the three loops cannot simply be merged.
  for (int32_t i = 0; i < Table.Columns().Count(); ++i) Text += Table.Columns().GetColumn(i)->GetCreateSQL(false, false, false) + u"\n";
  for (int32_t i = 0; i < Table.Constraints().Count(); ++i)
    Text += Table.Constraints().GetConstraint(i)->GetCreateSQL(true, false, false) + u"\n";
  for (int32_t i = 0; i < Table.Indexes().Count(); ++i) Text += Table.Indexes().GetIndex(i)->GetCreateSQL(false, false, false) + u"\n";

  // The ALTER items towards a second version of the table.
  TNOXBaseTable Next(&Config, &Catalog);
  // Next starts as a copy of Table and is never added to TableList. The edits below make the
  // differences: length 30 to 60, an emptied description, >= to > in the check, word length 40 to
  // 20 and a new index description. Table keeps the old state.
  Next.Assign(&Table, false);
  TNOXColumn* NextVarChar = Next.Columns().GetColumn(0);
  NextVarChar->SetLength(60);
  NextVarChar->SetDescription(u"");
  Next.Constraints().GetConstraint(3)->SetCheckExpression(u"(Amount > 0)");
  Next.Indexes().GetIndex(1)->SetTextWordLength(20);
  Next.Indexes().GetIndex(1)->SetDescription(u"Words of names");
  // BuildAlterSQL is called on the old part with the new one as its target, and GetAlterSQL then
  // returns the text it prepared. Read the text before the next build on the same part: column 5
  // is built twice, first as a drop and then as an add.
  Table.Columns().GetColumn(0)->BuildAlterSQL(atAlter, NextVarChar, u';');
  Text += Table.Columns().GetColumn(0)->GetAlterSQL() + u"\n";
  Table.Columns().GetColumn(5)->BuildAlterSQL(atDrop, nullptr, u';');
  Text += Table.Columns().GetColumn(5)->GetAlterSQL() + u"\n";
  Table.Columns().GetColumn(5)->BuildAlterSQL(atAdd, nullptr, u';');
  Text += Table.Columns().GetColumn(5)->GetAlterSQL() + u"\n";
  Table.Constraints().GetConstraint(3)->BuildAlterSQL(atAlter, Next.Constraints().GetConstraint(3), u';');
  Text += Table.Constraints().GetConstraint(3)->GetAlterSQL() + u"\n";
  Table.Constraints().GetConstraint(1)->BuildAlterSQL(atAdd, nullptr, u';');
  Text += Table.Constraints().GetConstraint(1)->GetAlterSQL() + u"\n";
  Table.Indexes().GetIndex(1)->BuildAlterSQL(atAlter, Next.Indexes().GetIndex(1), u';');
  Text += Table.Indexes().GetIndex(1)->GetAlterSQL() + u"\n";

  const String Expected = ReadFixture("definitions.sql");
  // Both sides are turned into UTF-8 so that a mismatch prints as readable text.
  EXPECT_EQ(ToUtf8(WithoutCR(Text)), ToUtf8(Expected));
}

TEST_F(Definitions, TextIndexesFollowTheirWordGenerator) {
  TNOXBaseTable& Table = NewTable(u"Notes");
  TNOXColumn& Text = TableTest::AddColumn(Table, u"Text", dtChar, 100);
  TNOXIndex& Words = TableTest::AddIndex(Table, u"Words", itText, {&Text});
  TNOXWordGenerator* Default = Config.DefaultWordGenerator();
  ASSERT_NE(Default, nullptr);
  EXPECT_EQ(Words.WordGeneratorName(), Default->GetName()) << "validation gives the default generator";

  Words.SetWordGeneratorName(u"Stems");
  EXPECT_EQ(Words.GetWordGenerator(), Default) << "an unknown name falls back to the default";
  // This generator is a local object that is not added to Config. The table gets to know it
  // through the calls below that pass its address.
  TNOXWordGenerator Stems(&Config);
  Stems.SetName(u"Stems");
  Words.ResetReferences();
  Table.RegisterDependency(&Stems);
  EXPECT_TRUE(Stems.GetHasDependencies());
  // The rename is announced while Stems still has its old name, which is the name the index holds.
  // SetName then brings the generator in line, so the drop that follows can match Roots.
  Table.ReferenceRenamed(&Stems, u"Roots");
  EXPECT_EQ(Words.WordGeneratorName(), u"Roots");
  Stems.SetName(u"Roots");
  Table.ReferenceDropped(&Stems);
  // Dropping the generator leaves the name empty; the default generator's name is not put back.
  EXPECT_EQ(Words.WordGeneratorName(), u"");
}

}  // namespace
}  // namespace nox::test
