// Columns: row layout, validation, options, ALTER effects, definition text and the record.
#include <gtest/gtest.h>

#include <climits>

#include "noxparser.h"
#include "table_fixtures.h"

namespace nox::test {
namespace {

using Columns = TableTest;

// Id starts at 17 and the row ends at 22, so the integer accounts for 5 bytes. The BLOB adds 9,
// giving 31, which the table then rounds up to the next multiple of 8, 32.
TEST_F(Columns, RowLayoutCountsHeaderFlagBytesAndBlobSlots) {
  TNOXBaseTable& Table = NewTable(u"T");
  TNOXColumn& Id = AddColumn(Table, u"Id", dtInteger);
  Table.Validate();
  EXPECT_EQ(Table.Columns().RowsetRowSize(), 22);
  EXPECT_EQ(Id.RowOffset(), 17);

  TNOXColumn& Total = AddColumn(Table, u"Total", dtInteger);
  Total.SetComputed(true);
  Total.SetComputeExpression(u"Id * 2");
  TNOXColumn& Notes = AddColumn(Table, u"Notes", dtBlob);
  // Validated again because two columns were added since the last layout was read. Total and Notes
  // both report offset 22, since the computed Total leaves the running offset where it was.
  Table.Validate();
  EXPECT_EQ(Table.Columns().RowsetRowSize(), 31) << "a computed column takes no bytes, a BLOB slot 9";
  EXPECT_EQ(Total.RowOffset(), 22);
  EXPECT_EQ(Notes.RowOffset(), 22);
  EXPECT_EQ(Table.RowsetRowSize(), 32) << "the table rounds the row up to 8";
  EXPECT_EQ(Table.Columns().BlobColumns().Count(), 1);
  EXPECT_EQ(Table.Columns().ComputedColumns().Count(), 1);
  EXPECT_FALSE(Table.Columns().HasRequiredColumns());
}

TEST_F(Columns, ValidationMessages) {
  // Adjust is a plain function pointer, which works because the lambdas below capture nothing;
  // null means no extra settings. Message holds only a part of the expected error text.
  struct Case {
    int32_t DataType;
    int32_t Length;
    void (*Adjust)(TNOXColumn&);
    const char16_t* Message;  // nullptr: valid
  };
  // Limits are tested on both sides: lengths 0 and 1 as well as 1024 and 1025, and BLOB
  // compression 9 and 10. The remaining rows pair settings that exclude each other.
  const Case Cases[] = {
      {dtChar, 0, nullptr, u"The size is below the minimum of 1"},
      {dtChar, 1025, nullptr, u"The size is above the maximum of 1024"},
      {dtByte, 1024, nullptr, nullptr},
      {dtChar, 1, nullptr, nullptr},
      {dtBigInt, 0, [](TNOXColumn& C) { C.SetIdentity(true); }, u"The data type BigInt is invalid for an identity column"},
      {dtInteger, 0, [](TNOXColumn& C) { C.SetBlobCompression(1); }, u"The compression 1 is invalid"},
      {dtBlob, 0, [](TNOXColumn& C) { C.SetBlobCompression(10); }, u"The compression 10 is invalid"},
      {dtBlob, 0, [](TNOXColumn& C) { C.SetBlobCompression(9); }, nullptr},
      {dtInteger, 0,
       [](TNOXColumn& C) {
         C.SetIdentity(true);
         C.SetDefaulted(true);
       },
       u"Default expressions cannot be specified for identity columns"},
      {dtInteger, 0,
       [](TNOXColumn& C) {
         C.SetGenerated(true);
         C.SetIdentity(true);
       },
       u"Identity columns cannot be also generated columns"},
      {dtInteger, 0,
       [](TNOXColumn& C) {
         C.SetGenerated(true);
         C.SetDefaulted(true);
       },
       u"Default expressions cannot be specified for generated columns"},
      {dtUnknown, 0, nullptr, u"The data type Unknown is invalid"},
  };
  TNOXBaseTable& Table = NewTable(u"T");
  for (const Case& C : Cases) {
    TNOXColumn Column(&Config, &Catalog);
    Column.SetName(u"C");
    Column.SetDataType(C.DataType);
    // Length is set for the two sized types only; for the other rows the 0 in the table is a
    // filler.
    if (C.DataType == dtChar || C.DataType == dtByte) Column.SetLength(C.Length);
    if (C.Adjust) C.Adjust(Column);
    if (!C.Message) {
      EXPECT_NO_THROW(Table.Columns().Add(&Column));
      // Column lives on the stack of this iteration, so it has to leave the list before it is
      // destroyed. That also frees the name C for the next case.
      Table.Columns().Remove(&Column);
      continue;
    }
    const String Message = ErrorOf(ErrMetadata, [&] { Table.Columns().Add(&Column); });
    EXPECT_NE(Message.find(C.Message), String::npos) << ToUtf8(Message);
  }
}

TEST_F(Columns, DecimalScaleOutsideItsRangeIsAnErrorNotScaleZero) {
  TNOXColumn Column(&Config, &Catalog);
  Column.SetName(u"Amount");
  Column.SetDataType(dtDecimal);
  // A valid scale other than 0 is stored first, so the last check can tell a kept value from one
  // reset to zero.
  Column.SetScale(2);
  const String Message = ErrorOf(ErrMetadata, [&] { Column.SetScale(5); });
  EXPECT_NE(Message.find(u"The scale is above the maximum of 4"), String::npos) << ToUtf8(Message);
  EXPECT_NE(ErrorOf(ErrMetadata, [&] { Column.SetScale(-1); }).find(u"below the minimum of 0"), String::npos);
  EXPECT_EQ(Column.Scale(), 2) << "a refused scale leaves the stored one";
}

TEST_F(Columns, GeneratedAndComputedExcludeEachOtherAndStayReadOnly) {
  TNOXColumn Column(&Config, &Catalog);
  Column.SetDataType(dtInteger);
  Column.SetComputed(true);
  // Setting generated clears computed, so the flag set last wins.
  Column.SetGenerated(true);
  EXPECT_FALSE(Column.Computed());
  EXPECT_TRUE(Column.ReadOnly());
  // Turning generated off again does not make the column writable: at this point neither flag is
  // set and it still reads as read-only.
  Column.SetGenerated(false);
  EXPECT_TRUE(Column.ReadOnly());
  // This column was never made an identity column, so asking to restart its identity is refused.
  EXPECT_NE(ErrorOf(ErrMetadata, [&] { Column.SetAlterRestartIdentity(true); }).find(u"Only identity columns"),
            String::npos);
}

TEST_F(Columns, DescriptionChangeAltersNothingButTheColumn) {
  TNOXBaseTable& Table = NewTable(u"T");
  TNOXColumn& Old = AddColumn(Table, u"Name", dtChar, 30);
  AddIndex(Table, u"ByName", itPlain, {&Old});
  TNOXColumn New(&Config, &Catalog);
  // The copy starts out equal to Old, so the states reported below come from the description
  // alone.
  New.Assign(&Old, false);
  New.SetDescription(u"The name");
  const uint32_t Before = Old.CRC32();
  // The checksum leaves the description out, so a change of comment does not look like a change of
  // structure.
  EXPECT_EQ(New.CRC32(), Before);
  // The set is compared whole, so a rebuild state, or an altered state for the ByName index, would
  // fail the test.
  EXPECT_EQ(New.GetAlterState(&Old), (TNOXAlterStates{asColumnsAltered, asColumnAltered}));
}

TEST_F(Columns, TypeChangeRebuildsRowsAndDependentIndexesAndKeys) {
  TNOXBaseTable& Table = NewTable(u"T");
  TNOXColumn& Old = AddColumn(Table, u"Code", dtChar, 10);
  TNOXIndex& Index = AddIndex(Table, u"ByCode", itPlain, {&Old});
  TNOXConstraint& Key = AddConstraint(Table, u"UniqueCode", ctUnique, {&Old});
  TNOXColumn New(&Config, &Catalog);
  New.Assign(&Old, false);
  New.SetLength(20);
  // Called on Old because that column belongs to the table with the index and the constraint; New
  // has no parent list. The call does more than report: it marks the dependent objects as altered,
  // which is checked after the loop.
  const TNOXAlterStates States = Old.GetAlterState(&New);
  for (TNOXAlterState State : {asRebuild, asRebuildRows, asRebuildIndexes, asIndexesAltered, asConstraintsAltered,
                               asKeyConstraintAltered})
    EXPECT_TRUE(States.Contains(State)) << State;
  EXPECT_TRUE(Index.Altered());
  EXPECT_TRUE(Key.Altered());

  TNOXColumn Required(&Config, &Catalog);
  // A fresh copy of Old without the new length, so that the required flag is the only difference.
  // Requiring a value counts as a change to a check constraint.
  Required.Assign(&Old, false);
  Required.SetRequired(true);
  EXPECT_TRUE(Required.GetAlterState(&Old).Contains(asCheckConstraintAltered));
}

TEST_F(Columns, RecordRoundTripsAndOlderCatalogsLackErrorFields) {
  TNOXBaseTable& Table = NewTable(u"T");
  TNOXColumn& Column = AddColumn(Table, u"Qty", dtInteger);
  Column.SetRequired(true);
  Column.SetErrorCode(1234);
  Column.SetErrorMessage(u"Quantity missing");
  Column.SetDefaulted(true);
  Column.SetDefaultExpression(u"1");
  Column.SetOrigin(u"DB.Default.Orders.Qty");

  TNOXMemoryStream Stream(1);
  Column.Save(Stream, false);
  // Saving leaves the position at the end, so the stream is rewound before it is loaded.
  Stream.SetPosition(0);
  TNOXColumn Copy(&Config, &Catalog);
  Copy.Load(Stream);
  // Nothing may be left over: a field that is saved but not loaded, or read at the wrong size,
  // would shift whatever follows in a catalog.
  EXPECT_EQ(Stream.Available(), 0);
  EXPECT_TRUE(Copy.Compare(&Column, true));
  EXPECT_EQ(Copy.Origin(), Column.Origin());

  // The record format follows the catalog's version, so the same column now writes a shorter
  // record, and the load below has to expect the same one.
  Catalog.SetVersion(20300);
  TNOXMemoryStream Old(1);
  Column.Save(Old, false);
  // The message has 16 characters at 2 bytes each, 32 in all; with the two 4-byte fields the older
  // record is 40 bytes shorter.
  EXPECT_EQ(Old.Size(), Stream.Size() - 4 - 4 - 2 * 16) << "no ErrorCode and ErrorMessage before 2.04";
  Old.SetPosition(0);
  TNOXColumn OldCopy(&Config, &Catalog);
  OldCopy.SetParent(&Table.Columns());
  OldCopy.Load(Old);
  EXPECT_EQ(OldCopy.ErrorCode(), 0);
  EXPECT_TRUE(OldCopy.DefaultExpression() == u"1");
}

// The row layout adds up the stored sizes: a damaged one is refused before it can place a column
// outside its row or overflow the row size.
TEST_F(Columns, DamagedStoredSizesAreRefused) {
  TNOXBaseTable& Table = NewTable(u"T");
  TNOXColumn& Column = AddColumn(Table, u"Qty", dtInteger);
  TNOXMemoryStream Base(1);
  // The qualified call writes only the part of the record that belongs to the base class, so its
  // size tells where the column's own fields begin.
  Column.TNOXCatalogObject::Save(Base, false);
  const int32_t SizeAt = Base.Size() + 3 * 4;  // after DataType, SubType and Length
  // One value below the range, one just past the maximum of 2052, and the largest integer, which
  // would overflow any sum it entered.
  for (int32_t Size : {-1, 2053, INT32_MAX}) {
    TNOXMemoryStream Stream(1);
    Column.Save(Stream, false);
    // Overwrites the stored size in place, lowest byte first: 2053 is 0x805 and becomes 05 08 00
    // 00. The cast to unsigned keeps the shifts well defined for -1, which becomes four FF bytes.
    for (int32_t i = 0; i < 4; ++i)
      Stream.Memory()[SizeAt + i] = static_cast<uint8_t>(static_cast<uint32_t>(Size) >> (8 * i));
    Stream.SetPosition(0);
    TNOXColumn Copy(&Config, &Catalog);
    EXPECT_NE(ErrorOf(ErrMetadata, [&] { Copy.Load(Stream); }).find(Size < 0 ? u"below the minimum of 0" : u"above the maximum of 2052"),
              String::npos) << Size;
  }
  // The largest column of all, a Unicode VARCHAR(1024) with its length prefix, still loads.
  TNOXColumn& Widest = AddColumn(Table, u"Text", dtChar, 1024);
  // 1024 characters at 2 bytes make 2048, plus 2 for the prefix, which is still under the limit of
  // 2052.
  EXPECT_EQ(Widest.Size(), 2050) << "two bytes per character and the length prefix";
  TNOXMemoryStream Stream(1);
  Widest.Save(Stream, false);
  Stream.SetPosition(0);
  TNOXColumn Copy(&Config, &Catalog);
  EXPECT_NO_THROW(Copy.Load(Stream));
}

TEST_F(Columns, ALengthThatDoesNotFitTheSizeIsRefused) {
  TNOXBaseTable& Table = NewTable(u"T");
  TNOXColumn& Fixed = AddColumn(Table, u"Code", dtChar, 5);
  // A fixed and a varying text column of the same length, plus a byte column, cover the different
  // ways a size follows from a length.
  Fixed.SetSubType(dstFixed);
  TNOXColumn& Var = AddColumn(Table, u"Name", dtChar, 5);
  TNOXColumn& Bytes = AddColumn(Table, u"Raw", dtByte, 5);
  for (TNOXColumn* Column : {&Fixed, &Var, &Bytes}) {
    TNOXMemoryStream Base(1);
    Column->TNOXCatalogObject::Save(Base, false);
    const int32_t LengthAt = Base.Size() + 2 * 4;  // after DataType and SubType
    // The stored size still belongs to length 5. Lengths 1000 and 7 are valid on their own,
    // between 1 and 1024, so only a comparison with the size can refuse them; -1 is out of range
    // anyway.
    for (int32_t Length : {1000, 7, -1}) {
      TNOXMemoryStream Stream(1);
      Column->Save(Stream, false);
      for (int32_t i = 0; i < 4; ++i)
        Stream.Memory()[LengthAt + i] = static_cast<uint8_t>(static_cast<uint32_t>(Length) >> (8 * i));
      Stream.SetPosition(0);
      TNOXColumn Copy(&Config, &Catalog);
      SCOPED_TRACE(testing::Message() << ToUtf8(Column->GetName()) << " " << Length);
      // Only the error code is checked, because the message may differ from one combination to the
      // next.
      ErrorOf(ErrMetadata, [&] { Copy.Load(Stream); });
    }
  }
}

// An ALTER assigns the working copy to the table and then frees the copy: the copied reference
// selections must name the table's own columns, never the copy's.
TEST_F(Columns, CopiedReferenceListsNameTheTablesOwnColumns) {
  TNOXBaseTable& Table = NewTable(u"T");
  TNOXColumn& Price = AddColumn(Table, u"Price", dtInteger);
  TNOXColumn& Total = AddColumn(Table, u"Total", dtInteger);
  auto Copy = std::unique_ptr<TNOXBaseTable>(static_cast<TNOXBaseTable*>(TableList.GetNewObject()));
  // The copied columns keep their IDs, which is what lets the table match them to its own. No
  // system columns were created, so Price is at 0 and Total at 1.
  Copy->Assign(&Table, false);
  TNOXColumns& Columns = Copy->Columns();
  auto* CopyPrice = static_cast<TNOXColumn*>(Columns.GetColumn(0));
  auto* CopyTotal = static_cast<TNOXColumn*>(Columns.GetColumn(1));
  // The links are made between the copy's columns only, in both directions, so the table can get
  // them only through Assign.
  CopyTotal->ReferencedColumns().Add(CopyPrice);
  CopyTotal->ReferencedDefaultColumns().Add(CopyPrice);
  CopyPrice->ReferencingColumns().Add(CopyTotal);
  Table.Assign(Copy.get(), false);
  // Freed before the checks, as in a real ALTER. Comparing addresses below shows that the lists
  // hold the table's own columns and not merely equal ones.
  Copy.reset();
  EXPECT_EQ(Total.ReferencedColumns().FindColumnByID(Price.ID()), &Price);
  EXPECT_EQ(Total.ReferencedDefaultColumns().FindColumnByID(Price.ID()), &Price);
  EXPECT_EQ(Price.ReferencingColumns().FindColumnByID(Total.ID()), &Total);
}

TEST_F(Columns, ResultColumnsFollowTheirOriginToTheBaseTable) {
  TNOXBaseTable& Parts = NewTable(u"Parts");
  TNOXColumn& Id = AddColumn(Parts, u"Id", dtInteger);
  // The order of these two calls matters: both constraints cover Id, and the first one found
  // decides the flag.
  AddConstraint(Parts, u"UniqueId", ctUnique, {&Id});
  AddConstraint(Parts, u"Key", ctPrimaryKey, {&Id});
  TNOXColumn Result(&Config, &Catalog);
  Result.SetName(u"PartId");
  // An origin of two parts names table and column; the three-part form further down puts the
  // schema in front.
  Result.SetOrigin(u"Parts.Id");
  EXPECT_EQ(Result.BaseColumn(), &Id);
  Result.SetOriginConstraintInfo(nullptr);
  EXPECT_TRUE(Result.OriginUnique()) << "the unique constraint comes first";
  EXPECT_FALSE(Result.OriginKey());
  Result.SetOrigin(u"Default.Parts.Missing");
  // A column missing from an existing table raises an error rather than giving a null base column.
  ErrorOf(ErrDoesNotExist, [&] { Result.BaseColumn(); });
}

TEST_F(Columns, SystemColumnCannotBeChanged) {
  TNOXBaseTable& Table = NewTable(u"T");
  // The table is still empty, so the row ID created here is column 0.
  Table.CreateSystemColumns();
  TNOXColumn* RowID = Table.Columns().GetColumn(0);
  EXPECT_TRUE(RowID->Hidden());
  EXPECT_EQ(RowID->DataType(), dtInteger);
  ErrorOf(ErrSystemObject, [&] { RowID->CheckSystemObject(); });
}

}  // namespace
}  // namespace nox::test

#include "catalog_fixtures.h"

namespace nox::test {
namespace {

// The validater stand-in reports a column reference to the first column for every expression.
struct ColumnExpressions : ::testing::Test {
  ColumnExpressions() : Catalog(&Config), Table(&Config, &Catalog) {
    Config.OnValidate = [](TNOXCompiledExpr& Expr) {
      TNOXExprTree Reference = NewToken(ttCOLUMNREF, u"A");
      Reference->SetPosition(0);
      Expr.ColumnFound(*Reference);
      Expr.FunctionFound(*Reference);
    };
  }
  // Expressions parse with the real parser (table qualifiers allowed).
  void UseParser() {
    // The lambda uses the fixture's parser, so Initialize has to bind it to the current expression
    // before each parse.
    Config.ParseResult = [this](TNOXCompiledExpr& Expr) {
      Parser.Initialize(&Expr);
      return Parser.ParseExpr(TNOXParseOptions{poAllowTableQualifier});
    };
  }
  // Declared before Config so that it is destroyed after it, since Config's callback refers to it.
  TNOXExprParser Parser;
  TCatalogConfig Config;
  // Catalog and Table are constructed with pointers to the members above them, so this order of
  // declaration has to stay.
  TNOXCatalog Catalog;
  TNOXBaseTable Table;
};

TEST_F(ColumnExpressions, CompiledExpressionsRecordTheColumnsTheyUse) {
  TNOXColumn& A = TableTest::AddColumn(Table, u"A", dtInteger);
  // B is a BigInt so that the required type recorded last shows which expression was compiled
  // last: B's would leave dtBigInt, C's leaves dtInteger.
  TNOXColumn& B = TableTest::AddColumn(Table, u"B", dtBigInt);
  B.SetComputed(true);
  B.SetComputeExpression(u"A * 2");
  TNOXColumn& C = TableTest::AddColumn(Table, u"C", dtInteger);
  C.SetDefaulted(true);
  C.SetDefaultExpression(u"A + 1");
  Table.Columns().Compile();
  EXPECT_TRUE(B.ComputeExpr()->Compiled());
  EXPECT_EQ(Config.LastRequiredType, std::make_pair(dtInteger, 0)) << "the last compiled expression was C's";
  ASSERT_EQ(B.ReferencedColumns().Count(), 1);
  EXPECT_EQ(B.ReferencedColumns().GetColumn(0), &A);
  EXPECT_TRUE(B.ReferencesFunctions());
  ASSERT_TRUE(A.HasReferencingColumns());
  EXPECT_EQ(A.ReferencingColumns().GetColumn(0), &B) << "a default expression makes no referencing column";
  EXPECT_EQ(C.ReferencedDefaultColumns().GetColumn(0), &A);

  // A new text invalidates what the old one had recorded. The link is removed at both ends, from
  // B's referenced columns and from A's referencing columns.
  B.SetComputeExpression(u"A * 3");
  EXPECT_FALSE(B.ComputeExpr()->Compiled()) << "a new text decompiles";
  EXPECT_EQ(B.ReferencedColumns().Count(), 0);
  EXPECT_FALSE(A.HasReferencingColumns());
  EXPECT_FALSE(B.ReferencesFunctions());
}

// A computed column that is dropped or that a reload no longer finds leaves no pointer behind:
// decompiling another column that uses the same column walks that column's referencing columns.
TEST_F(ColumnExpressions, RemovedColumnLeavesNoReferenceBehind) {
  // The first pass removes B directly; the second lets a load drop it because the stored list no
  // longer contains it.
  for (const bool Reload : {false, true}) {
    TNOXBaseTable T(&Config, &Catalog);
    TNOXColumn& A = TableTest::AddColumn(T, u"A", dtInteger);
    TNOXColumn& B = TableTest::AddColumn(T, u"B", dtInteger);
    TNOXColumn& C = TableTest::AddColumn(T, u"C", dtInteger);
    for (TNOXColumn* Computed : {&B, &C}) {
      Computed->SetComputed(true);
      Computed->SetComputeExpression(u"A * 2");
    }
    T.Columns().Compile();
    ASSERT_EQ(A.ReferencingColumns().Count(), 2);
    if (Reload) {
      TNOXBaseTable Stored(&Config, &Catalog);
      Stored.Columns().Assign(&T.Columns(), false);
      TNOXConfigObject* StoredB = Stored.Columns().Objects(1);
      // Delete only takes the object out of the list, so its pointer is fetched beforehand and
      // freed separately.
      Stored.Columns().Delete(1);
      delete StoredB;
      TNOXMemoryStream Stream;
      Stored.Columns().Save(Stream, false);
      Stream.SetPosition(0);
      // Loads into the live list. A and C have to survive as the same objects, because the
      // references to them are used below; B is gone and must not be touched.
      T.Columns().Load(Stream);
      ASSERT_EQ(T.Columns().Count(), 2) << "B is no longer stored";
    } else {
      T.Columns().Remove(&B);
      delete &B;
    }
    ASSERT_EQ(A.ReferencingColumns().Count(), 1) << Reload;
    EXPECT_EQ(A.ReferencingColumns().GetColumn(0), &C);
    // A new text makes C drop its link to A, which walks A's referencing columns. A pointer left
    // behind by B would be followed here.
    C.SetComputeExpression(u"A * 3");
    EXPECT_FALSE(A.HasReferencingColumns());
  }
}

TEST_F(ColumnExpressions, CheckConditionsRecordTheirColumns) {
  TNOXColumn& A = TableTest::AddColumn(Table, u"A", dtInteger);
  auto Check = TableTest::NewConstraint(Table, u"Positive", ctCheck);
  Check->SetCheckExpression(u"A > 0");
  // Added through get() and released only afterwards, so the constraint is still freed if Add
  // throws.
  Table.Constraints().Add(Check.get());
  TNOXConstraint& Added = *Check.release();
  EXPECT_EQ(Added.CheckExpr()->TypeName(), u"Positive check constraint expression");
  Table.Compile();
  ASSERT_EQ(Added.ReferencedCheckColumns()->Count(), 1);
  A.RegisterDependency(&A);
  Table.RegisterDependency(&A);
  EXPECT_TRUE(A.GetHasDependencies()) << "the check depends on the column";
  // As with computed columns, a new condition drops the columns recorded for the old one until it
  // is compiled again.
  Added.SetCheckExpression(u"A >= 0");
  EXPECT_EQ(Added.ReferencedCheckColumns()->Count(), 0);
}

TEST_F(ColumnExpressions, RenamesRewriteTheExpressionsThatNameThem) {
  UseParser();
  Table.SetName(u"T");
  TNOXColumn& A = TableTest::AddColumn(Table, u"A", dtInteger);
  TNOXColumn& B = TableTest::AddColumn(Table, u"B", dtBigInt);
  B.SetComputed(true);
  // Covers a bare name and a qualified one in lower case; both have to be recognized as column A.
  B.SetComputeExpression(u"A * 2 + T.a");
  TNOXColumn& C = TableTest::AddColumn(Table, u"C", dtInteger);
  C.SetDefaulted(true);
  // The quoted identifier "A" names the column, while 'A' is a string literal and has to stay as
  // it is.
  C.SetDefaultExpression(u"\"A\" + LENGTH('A')");
  auto Check = TableTest::NewConstraint(Table, u"Positive", ctCheck);
  Check->SetCheckExpression(u"A > 0 AND t.A < B");
  Table.Constraints().Add(Check.get());
  TNOXConstraint& Positive = *Check.release();

  // A column of another table with the same name changes nothing here.
  TNOXBaseTable Other(&Config, &Catalog);
  TNOXColumn& OtherA = TableTest::AddColumn(Other, u"A", dtInteger);
  // Matching goes by the column object, not by its name, so the A of another table leaves these
  // texts alone.
  Table.ReferenceRenamed(&OtherA, u"Z");
  EXPECT_EQ(B.ComputeExpression(), u"A * 2 + T.a");

  // The space in the new name forces quotes wherever it is written. A qualifier in front of it
  // keeps its own spelling, as in t."Unit Price".
  Table.ReferenceRenamed(&A, u"Unit Price");
  EXPECT_EQ(B.ComputeExpression(), u"\"Unit Price\" * 2 + T.\"Unit Price\"");
  EXPECT_EQ(C.DefaultExpression(), u"\"Unit Price\" + LENGTH('A')");
  EXPECT_EQ(Positive.CheckExpression(), u"\"Unit Price\" > 0 AND t.\"Unit Price\" < B");

  // Renaming the table rewrites qualifiers only, T and t alike; names without a qualifier stay
  // bare.
  Table.ReferenceRenamed(&Table, u"Sales");
  EXPECT_EQ(B.ComputeExpression(), u"\"Unit Price\" * 2 + Sales.\"Unit Price\"");
  EXPECT_EQ(Positive.CheckExpression(), u"\"Unit Price\" > 0 AND Sales.\"Unit Price\" < B");
  EXPECT_NO_THROW(Table.Compile()) << "the rewritten texts parse";
}

TEST_F(ColumnExpressions, RenamingAColumnOrTableReachesTheExpressionsOfItsSchema) {
  UseParser();
  auto& Tables = Catalog.DefaultSchema()->Tables();
  auto Owned = std::unique_ptr<TNOXBaseTable>(static_cast<TNOXBaseTable*>(Tables.GetNewObject()));
  Owned->SetName(u"T");
  // The table is listed in the catalog's default schema, unlike the fixture's own Table, because
  // AlterDependencies is expected to reach the expressions through that schema.
  Tables.Add(Owned.get());
  TNOXBaseTable& Listed = *Owned.release();
  TNOXColumn& A = TableTest::AddColumn(Listed, u"A", dtInteger);
  TNOXColumn& B = TableTest::AddColumn(Listed, u"B", dtInteger);
  B.SetComputed(true);
  B.SetComputeExpression(u"T.A + 1");
  A.AlterDependencies(u"Qty");
  EXPECT_EQ(B.ComputeExpression(), u"T.Qty + 1");
  // The table rename works on the text left by the column rename, so both changes show up: T.A
  // became T.Qty and now Stock.Qty.
  Listed.AlterDependencies(u"Stock");
  EXPECT_EQ(B.ComputeExpression(), u"Stock.Qty + 1");
}

}  // namespace
}  // namespace nox::test
