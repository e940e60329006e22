// Table definition text: CREATE TABLE of tables with every column type and option, constraints
// and indexes, the ALTER script between two versions of a table, the texts around mutually
// dependent tables, and the orders of batch tables. The full texts are checked against golden
// files under tests/fixtures/catalog (NOX_WRITE_GOLDEN=1 rewrites them for review).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "catalog_fixtures.h"
#include "noxcollation.h"
#include "noxconfig.h"
#include "noxerror.h"
#include "table_builder.h"

namespace nox::test {
namespace {

// Returns the path of the file, not its content.
String Golden(const char* Name) { return FromUtf8(std::string(NOX_FIXTURES_DIR) + "/catalog/" + Name); }

// Compares Text with the golden file Name (or writes the file when NOX_WRITE_GOLDEN is set).
void ExpectGolden(const char* Name, const String& Text) {
  const std::string Path = ToUtf8(Golden(Name));
  // The variable just has to exist: an empty value or 0 also switches to writing. In that mode
  // nothing is compared, so the test cannot fail on a changed text.
  if (std::getenv("NOX_WRITE_GOLDEN")) {
    // Binary mode here and in the reading below keeps the \r\n of the scripts as it is; text mode
    // on Windows would turn each \n into \r\n again.
    std::ofstream(Path, std::ios::binary) << ToUtf8(Text);
    return;
  }
  std::ifstream File(Path, std::ios::binary);
  ASSERT_TRUE(File) << Path;
  std::stringstream Content;
  Content << File.rdbuf();
  EXPECT_EQ(ToUtf8(Text), Content.str()) << Path;
}

struct TableSQL : ::testing::Test {
  TableSQL() {
    // The collation name is made from the argument's flags alone, so the texts with collations in
    // them come out the same wherever the tests run.
    Config.OnGetInformationCollationName = [](int32_t Collation) {
      return u"ANSI" + CollationFlagSuffixes(static_cast<uint32_t>(Collation));
    };
  }

  // Declaration order is construction order: the catalog needs Config, and Default is taken from
  // the catalog. The callback is set in the constructor body, after all of these exist.
  TNOXConfig Config{nullptr, u"x"};
  TNOXCatalog CatalogRoot{&Config};
  TNOXCatalog* Catalog = &CatalogRoot;
  TNOXSchema& Default = *Catalog->DefaultSchema();

  // Customers: every column type, identity, default, computed and generated columns, a primary
  // key, a unique and a check constraint, a plain and a text index, description and attributes.
  TNOXBaseTable& Customers(StringView Name = u"Customers") {
    // Each call adds another table to the same schema, so a test that needs several versions must
    // pass different names. The builder holds a bare pointer, and the returned table outlives it.
    TTableBuilder T(Default.Tables(), Name);
    TNOXColumn* ID = T.Column(u"ID", dtInteger, [](TNOXColumn& C) { C.SetIdentity(true); C.SetSeedValue(100); });
    TNOXColumn* CustomerName = T.Column(u"Name", dtChar, [](TNOXColumn& C) {
      C.SetLength(40);
      C.SetIgnoreCase(true);
      C.SetRequired(true);
      C.SetDescription(u"Full name");
    });
    T.Column(u"Code", dtChar, [](TNOXColumn& C) { C.SetSubType(dstFixed); C.SetLength(4); });
    T.Column(u"Key", dtChar, [](TNOXColumn& C) { C.SetSubType(dstGUID); });
    T.Column(u"Raw", dtByte, [](TNOXColumn& C) { C.SetLength(16); });
    T.Column(u"Photo", dtBlob, [](TNOXColumn& C) { C.SetBlobCompression(6); });
    TNOXColumn* Notes = T.Column(u"Notes", dtBlob, [](TNOXColumn& C) { C.SetSubType(dstCLOB); });
    T.Column(u"Active", dtBoolean, [](TNOXColumn& C) { C.SetDefaulted(true); C.SetDefaultExpression(u"TRUE"); });
    T.Column(u"Small", dtSmallInt);
    T.Column(u"Big", dtBigInt);
    T.Column(u"Ratio", dtFloat);
    TNOXColumn* Balance = T.Column(u"Balance", dtDecimal, [](TNOXColumn& C) {
      C.SetScale(2);
      C.SetDefaulted(true);
      C.SetDefaultExpression(u"0");
    });
    T.Column(u"Born", dtDate);
    T.Column(u"Alarm", dtTime);
    T.Column(u"Seen", dtTimeStamp, [](TNOXColumn& C) {
      C.SetDefaulted(true);
      C.SetDefaultExpression(u"CURRENT_TIMESTAMP");
    });
    T.Column(u"Term", dtYearMonthInterval, [](TNOXColumn& C) { C.SetSubType(iqYearToMonth); });
    T.Column(u"Wait", dtDayTimeInterval, [](TNOXColumn& C) { C.SetSubType(iqDayToSecond); });
    T.Column(u"Double", dtDecimal, [](TNOXColumn& C) {
      C.SetScale(2);
      C.SetComputed(true);
      // The expression is SQL text, so the column name carries its own quotes inside the string.
      C.SetComputeExpression(u"\"Balance\" * 2");
    });
    T.Column(u"Upper", dtChar, [](TNOXColumn& C) {
      C.SetLength(40);
      C.SetGenerated(true);
      C.SetGenerateExpression(u"UPPER(\"Name\")");
    });
    T.Column(u"Level", dtInteger, [](TNOXColumn& C) {
      C.SetRequired(true);
      C.SetErrorCode(1001);
      // The apostrophe has to be escaped when the message is written as an SQL string; the table
      // description below contains one as well.
      C.SetErrorMessage(u"Level it's needed");
    });
    T.Constraint(u"PK", ctPrimaryKey, {ID});
    T.Constraint(u"UniqueName", ctUnique, {CustomerName});
    // A check constraint takes no columns: its link to Balance lies in the expression, which Setup
    // fills in before the constraint enters the list.
    T.Constraint(u"PositiveBalance", ctCheck, {}, [](TNOXConstraint& C) {
      C.SetCheckExpression(u"\"Balance\" >= 0");
    });
    (void)Balance;
    // ID is in both lists, so the index sorts by Name ascending and then by ID descending.
    T.Index(u"ByName", itPlain, {CustomerName, ID}, {ID});
    T.Index(u"NotesText", itText, {Notes});
    TNOXBaseTable& Table = T.Table();
    Table.SetDescription(u"The customers' accounts");
    Table.SetAttributes(u"Owner=Sales");
    // Twice the default of 8192, so the script must show the table's own value and not the
    // default.
    Table.SetIndexPageSize(16384);
    return Table;
  }
};

TEST_F(TableSQL, CreateTableOfEveryColumnKindMatchesItsGoldenText) {
  TNOXBaseTable& Table = Customers();
  // There is no other version to compare a new table with, hence the null. The call stores its
  // script in the table, and GetAlterSQL reads it back.
  Table.BuildAlterSQL(atAdd, nullptr, u';');
  ExpectGolden("customers_add.sql", Table.GetAlterSQL());
  // GetCreateSQL returns the statement without a terminator; the script adds the given separator
  // and a blank line. Indexes follow as statements of their own.
  EXPECT_TRUE(Table.GetAlterSQL().starts_with(Table.GetCreateSQL(true, false, false) + u";\r\n\r\nCREATE INDEX"))
      << "the script adds the table, then its plain and text indexes";
}

TEST_F(TableSQL, ATableWithoutAPrimaryKeyIsKeyedOnItsRowID) {
  TTableBuilder T(Default.Tables(), u"Log");
  T.Column(u"Count", dtInteger);
  // This works because the builder has already created the system columns, among them the row ID
  // that the key is made on.
  T.Table().CheckForPrimaryKeyConstraint();
  TNOXConstraint* Key = T.Table().Constraints().GetConstraint(0);
  EXPECT_EQ(Key->GetName(), u"__PrimaryKey");
  EXPECT_TRUE(Key->Hidden());
  // Neither the row ID nor its hidden key appears in the text: Count is the one item between the
  // parentheses.
  EXPECT_EQ(T.Table().GetCreateSQL(true, false, false),
            u"CREATE TABLE \"Log\"\r\n(\r\n\"Count\" INTEGER\r\n)\r\nVERSION 1.00\r\nREADWRITE\r\n"
            u"UNENCRYPTED\r\nINDEX PAGE SIZE 8192\r\nBLOB BLOCK SIZE 1024\r\nPUBLISH BLOCK SIZE 1024\r\n"
            u"PUBLISH COMPRESSION 0\r\nMAX ROW BUFFER SIZE 32768\r\nMAX INDEX BUFFER SIZE 65536\r\n"
            u"MAX BLOB BUFFER SIZE 32768\r\nMAX PUBLISH BUFFER SIZE 32768");
}

TEST_F(TableSQL, AlterScriptsJoinColumnAndConstraintItemsIntoOneStatement) {
  TNOXBaseTable& Old = Customers();
  TNOXBaseTable& Same = Customers(u"Same");
  // The receiver is the table as it stands, and the argument is the version to reach. These two
  // differ in name alone, so a name is not treated as a change.
  Old.BuildAlterSQL(atAlter, &Same, u';');
  EXPECT_EQ(Old.GetAlterSQL(), u"") << "identical tables need no script";

  // The next version: two columns added, one altered, one dropped, a constraint added, an index
  // dropped, table-level settings.
  TNOXBaseTable& New = Customers(u"Next");
  TNOXColumns& Columns = New.Columns();
  for (StringView Name : {u"Extra1", u"Extra2"}) {
    auto Column = std::unique_ptr<TNOXColumn>(static_cast<TNOXColumn*>(Columns.GetNewObject()));
    Column->SetName(Name);
    Column->SetDataType(dtInteger);
    Columns.Add(Column.release());
  }
  // Remove detaches the column without freeing it, so the smart pointer takes it over. No index,
  // constraint or expression in Customers uses Ratio, so nothing is left pointing at it. The same
  // ownership applies to the index below.
  std::unique_ptr<TNOXConfigObject> Ratio(Columns.FindByName(u"Ratio", true));
  Columns.Remove(Ratio.get());
  std::unique_ptr<TNOXConfigObject> ByName(New.Indexes().FindByName(u"ByName", true));
  New.Indexes().Remove(ByName.get());
  auto* Level = static_cast<TNOXColumn*>(Columns.FindByName(u"Level", true));
  // The error code and message stay as they were; the change is limited to the NOT NULL rule.
  Level->SetRequired(false);
  // This constructor wraps the existing table instead of creating one, so the temporary builder
  // can vanish at the end of the statement while the constraint stays in New.
  TTableBuilder(New).Constraint(u"UniqueCode", ctUnique, {static_cast<TNOXColumn*>(Columns.FindByName(u"Code", true))});
  New.SetDescription(u"");
  New.SetUserVersion(10200);
  New.SetMaxRowBufferSize(65536);
  Old.BuildAlterSQL(atAlter, &New, u';');
  ExpectGolden("customers_alter.sql", Old.GetAlterSQL());
}

TEST_F(TableSQL, MutuallyDependentTablesAddAndDropTheirForeignKeysApart) {
  TTableBuilder A(Default.Tables(), u"A");
  TTableBuilder B(Default.Tables(), u"B");
  TNOXColumn* AID = A.Column(u"ID", dtInteger);
  TNOXColumn* ARef = A.Column(u"BID", dtInteger);
  TNOXColumn* BID = B.Column(u"ID", dtInteger);
  TNOXColumn* BRef = B.Column(u"AID", dtInteger);
  // Both primary keys must exist before either foreign key, because ForeignKey takes the target's
  // key as an argument. Validation waits until the links run both ways.
  TNOXConstraint* AKey = A.Constraint(u"AKey", ctPrimaryKey, {AID});
  TNOXConstraint* BKey = B.Constraint(u"BKey", ctPrimaryKey, {BID});
  A.ForeignKey(u"AToB", {ARef}, B.Table(), BKey, {BID});
  B.ForeignKey(u"BToA", {BRef}, A.Table(), AKey, {AID});
  A.Table().Validate();
  B.Table().Validate();
  // Each table refers to the other, so neither could be created first with its foreign key in
  // place. The key is therefore added once both tables exist and dropped before either table goes.
  EXPECT_TRUE(A.Table().GetPostCreateSQL().starts_with(u"ALTER TABLE \"A\"\r\nADD CONSTRAINT \"AToB\" FOREIGN KEY"))
      << ToUtf8(A.Table().GetPostCreateSQL());
  EXPECT_EQ(A.Table().GetPreDropSQL(), u"ALTER TABLE \"A\"\r\nDROP CONSTRAINT \"AToB\"");
  EXPECT_EQ(A.Table().GetDropSQL(false, false), u"DROP TABLE \"A\"");
  EXPECT_EQ(A.Table().GetCreateSQL(false, false, false).find(u"AToB"), String::npos)
      << "without dependent objects foreign keys are left out";
  // Sorting by dependency cannot settle a pair like this, since both answers are true; that is why
  // the separate statements are needed.
  EXPECT_TRUE(A.Table().DependsUponTable(&B.Table()));
  EXPECT_TRUE(B.Table().DependsUponTable(&A.Table()));
}

TEST_F(TableSQL, BatchTablesWithEqualStampsPutReferencedTablesFirst) {
  TTableBuilder Parent(Default.Tables(), u"Parent");
  TTableBuilder Child(Default.Tables(), u"Child");
  TTableBuilder Self(Default.Tables(), u"Self");
  TNOXColumn* PID = Parent.Column(u"ID", dtInteger);
  TNOXConstraint* PKey = Parent.Constraint(u"PKey", ctPrimaryKey, {PID});
  TNOXColumn* CRef = Child.Column(u"PID", dtInteger);
  Child.ForeignKey(u"CToP", {CRef}, Parent.Table(), PKey, {PID});
  // A table whose first foreign key refers to itself depends upon no other table.
  TNOXColumn* SID = Self.Column(u"ID", dtInteger);
  TNOXColumn* SUp = Self.Column(u"Up", dtInteger);
  TNOXConstraint* SKey = Self.Constraint(u"SKey", ctPrimaryKey, {SID});
  Self.ForeignKey(u"SToS", {SUp}, Self.Table(), SKey, {SID});
  // All links are complete before the first table is validated.
  for (TTableBuilder* T : {&Parent, &Child, &Self}) T->Table().Validate();
  EXPECT_FALSE(Self.Table().DependsUponTable(&Parent.Table()));

  TNOXReferencedTables& Batch = Default.BatchTables();
  // Parent goes in last, behind Child that refers to it, so keeping the insertion order would fail
  // the check below. The equal stamps leave the decision to the dependencies.
  for (TNOXBaseTable* T : {&Child.Table(), &Self.Table(), &Parent.Table()}) {
    T->SetBatchTimeStamp(7);
    Batch.Add(T);
  }
  Batch.SortByTimeStamp();
  auto IndexOf = [&](TNOXBaseTable* T) {
    for (int32_t i = 0; i < Batch.Count(); ++i)
      if (Batch.GetTable(i) == T) return i;
    // A missing table gives -1, which would pass as a position before any other; the check that
    // the batch still holds 3 tables rules that out.
    return -1;
  };
  EXPECT_LT(IndexOf(&Parent.Table()), IndexOf(&Child.Table()));
  EXPECT_EQ(Batch.Count(), 3);
  // Stamp 1 comes before 7, so Child now precedes the Parent it refers to: dependencies matter
  // just between equal stamps.
  Child.Table().SetBatchTimeStamp(1);
  Batch.SortByTimeStamp();
  EXPECT_EQ(Batch.GetTable(0), &Child.Table()) << "the time stamp orders first";
}

}  // namespace
}  // namespace nox::test
