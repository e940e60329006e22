// Indexes: key and page sizes, index choice, validation, ALTER effects, definition text and record.
#include <gtest/gtest.h>

#include <climits>

#include "table_fixtures.h"

namespace nox::test {
namespace {

using Indexes = TableTest;

// Checks how an index derives its key and page sizes, which index a list picks for a set of column
// references, what validation refuses, and how an index is stored and altered. The tests build
// small tables through the fixture's helpers and then change one property at a time, so each
// expected number or message can be traced to that property. Collations are plain integers in
// which one bit marks case insensitivity; this constant is that bit, and both the choice of an
// index and the text index tests depend on it.
constexpr int32_t CaseInsensitive = 1 << 20;

TEST_F(Indexes, KeyAndPageSizes) {
  TNOXBaseTable& Table = NewTable(u"T");
  TNOXColumn& Id = AddColumn(Table, u"Id", dtInteger);
  TNOXColumn& Name = AddColumn(Table, u"Name", dtChar, 30);
  TNOXIndex& ById = AddIndex(Table, u"ById", itPlain, {&Id});
  // An INTEGER takes 4 bytes plus 1, hence 5. The page sizes expected in this test fit four keys
  // plus 52 bytes: 4 * 5 + 52 = 72, 4 * 63 + 52 = 304 and, for the longest word, 4 * 2051 + 52 =
  // 8256.
  EXPECT_EQ(ById.IndexColumns().KeySize(), 5);
  EXPECT_EQ(ById.IndexColumns().RequiredPageSize(), 72);

  TNOXIndex& Words = AddIndex(Table, u"Words", itText, {&Name});
  EXPECT_EQ(Words.IndexColumns().KeySize(), 63) << "2 bytes per character, 30 characters, 3 bytes";
  EXPECT_EQ(Words.IndexColumns().RequiredPageSize(), 304);
  // The key now has 2 * 1024 + 3 = 2051 bytes. That needs more than the table's page size, which
  // is why Validate raises below.
  Words.SetTextWordLength(1024);
  EXPECT_EQ(Words.IndexColumns().RequiredPageSize(), 8256);
  const String Message = ErrorOf(ErrMetadata, [&] { Table.Validate(); });
  EXPECT_NE(Message.find(u"The index page size is below the required of 8256"), String::npos) << ToUtf8(Message);
  // Exactly the required size is accepted, so the limit is inclusive.
  Table.SetIndexPageSize(8256);
  EXPECT_NO_THROW(Table.Validate());
}

TEST_F(Indexes, ValidationMessages) {
  TNOXBaseTable& Table = NewTable(u"T");
  TNOXColumn& Id = AddColumn(Table, u"Id", dtInteger);
  TNOXColumn& Memo = AddColumn(Table, u"Memo", dtBlob);
  TNOXColumn& Text = AddColumn(Table, u"Text", dtChar, 20);
  // The helper validates the index it adds, so the refusal is raised by AddIndex itself and no
  // separate Validate call is needed.
  EXPECT_NE(ErrorOf(ErrMetadata, [&] { AddIndex(Table, u"ByMemo", itPlain, {&Memo}); })
                .find(u"BLOB columns cannot be included in a non-text index"),
            String::npos);
  EXPECT_NE(ErrorOf(ErrMetadata, [&] { AddIndex(Table, u"IdWords", itText, {&Id}); })
                .find(u"cannot be included in a text index"),
            String::npos);
  TNOXIndex& Words = AddIndex(Table, u"Words", itText, {&Text});
  Words.SetTextWordLength(0);
  EXPECT_NE(ErrorOf(ErrMetadata, [&] { Words.Validate(); }).find(u"The word size is below the minimum of 1"),
            String::npos);
  // The larger page leaves room for a word of 1025 characters, whose key is 2 * 1025 + 3 = 2053
  // bytes. Without it the page size would be reported instead of the word length.
  Table.SetIndexPageSize(16384);
  Words.SetTextWordLength(1025);
  EXPECT_NE(ErrorOf(ErrMetadata, [&] { Words.Validate(); }).find(u"The word size is above the maximum of 1024"),
            String::npos);
  // A damaged record's word length: the key and page sizes saturate instead of overflowing.
  Words.SetTextWordLength(INT32_MAX);
  // The required size stops at 2147483647. The page size is reported here although the word length
  // is over 1024 as well.
  EXPECT_NE(ErrorOf(ErrMetadata, [&] { Words.Validate(); }).find(u"below the required of 2147483647"), String::npos);
  // Back to a valid length, so that the filter column, an INTEGER, is the one thing wrong with the
  // index.
  Words.SetTextWordLength(30);
  Words.SetTextFilterTypeColumn(&Id);
  EXPECT_NE(ErrorOf(ErrMetadata, [&] { Words.Validate(); }).find(u"The text filter type column must be a CHAR"),
            String::npos);
}

TEST_F(Indexes, ChoiceForColumnReferences) {
  TNOXBaseTable& Table = NewTable(u"T");
  TNOXColumn& A = AddColumn(Table, u"A", dtInteger);
  TNOXColumn& B = AddColumn(Table, u"B", dtChar, 10);
  TNOXColumn& C = AddColumn(Table, u"C", dtBigInt);
  // The list positions are the expected answers below: AC 0, AB 1, A1 2, A2 3, BA 4. The CHAR
  // column adds 2 * 10 + 3 = 23 bytes to a key.
  AddIndex(Table, u"AC", itPlain, {&A, &C});        // key 5 + 9
  AddIndex(Table, u"AB", itPlain, {&A, &B});        // key 5 + 23
  AddIndex(Table, u"A1", itPlain, {&A});            // key 5
  AddIndex(Table, u"A2", itPlain, {&A});            // key 5, later
  TNOXIndex& BDesc = AddIndex(Table, u"BA", itPlain, {&B, &A}, true);
  // AddIndex made both columns descending. Turning the second one back gives the mixed order B
  // DESC, A ASC.
  BDesc.IndexColumns().GetIndexColumn(1)->SetDescending(false);
  TNOXIndexes& List = Table.Indexes();

  // The lower-case name finds column A, so references are matched without regard to case. The
  // second member of a reference is its collation.
  const TNOXColumnReference RefA[] = {{u"a", 0}};
  EXPECT_EQ(List.GetIndexNumberForColumns(RefA), 2) << "smallest key, earlier on a tie";
  const TNOXColumnReference RefAB[] = {{u"A", 0}, {u"B", B.Collation()}};
  // AC also begins with A but continues with C, so AB is the one index here that leads with A and
  // then B.
  EXPECT_EQ(List.GetIndexNumberForColumns(RefAB), 1);
  const TNOXColumnReference RefABOtherCollation[] = {{u"A", 0}, {u"B", B.Collation() | CaseInsensitive}};
  // The columns match but the collation of B does not, and an index sorted by another collation
  // cannot be used; -1 means no index.
  EXPECT_EQ(List.GetIndexNumberForColumns(RefABOtherCollation), -1);
  const TNOXColumnReference RefBA[] = {{u"B", B.Collation()}, {u"A", 0}};
  EXPECT_EQ(List.GetIndexNumberForColumns(RefBA), -1) << "(b DESC, a ASC) does not serve (b, a)";
  const TNOXColumnReference RefB[] = {{u"B", B.Collation()}};
  // One leading column is enough, and its direction does not matter when it is referenced alone: B
  // DESC serves B, while the mixed pair above did not serve B, A.
  EXPECT_EQ(List.GetIndexNumberForColumns(RefB), 4);
  EXPECT_EQ(List.GetIndexNumberForType(itText), -1);
}

TEST_F(Indexes, TextIndexServesTheColumnsOwnCollation) {
  TNOXBaseTable& Table = NewTable(u"T");
  TNOXColumn& Text = AddColumn(Table, u"Text", dtChar, 40);
  TNOXIndex& Words = AddIndex(Table, u"Words", itText, {&Text});
  // A text index adds the case-insensitive bit to the collation of its column. A reference with
  // the column's own collation must still find it, as must one that has the bit set.
  EXPECT_EQ(Words.IndexColumns().GetIndexColumn(0)->Collation(), Text.Collation() | CaseInsensitive);
  const TNOXColumnReference Own[] = {{u"TEXT", Text.Collation()}};
  const TNOXColumnReference Insensitive[] = {{u"Text", Text.Collation() | CaseInsensitive}};
  const TNOXColumnReference Other[] = {{u"Other", Text.Collation()}};
  EXPECT_EQ(Table.Indexes().GetTextIndexNumberForColumns(Own), 0);
  EXPECT_EQ(Table.Indexes().GetTextIndexNumberForColumns(Insensitive), 0);
  EXPECT_EQ(Table.Indexes().GetTextIndexNumberForColumns(Other), -1);
  EXPECT_EQ(Table.Indexes().GetIndexNumberForColumns(Own), -1) << "text indexes do not serve comparisons";
}

TEST_F(Indexes, RecordKeepsWordGeneratorByNameFrom203AndByIDBefore) {
  TNOXBaseTable& Table = NewTable(u"T");
  TNOXColumn& Text = AddColumn(Table, u"Text", dtChar, 40);
  TNOXIndex& Words = AddIndex(Table, u"Words", itText, {&Text});
  Words.SetWordGeneratorName(u"Stems");
  Words.SetWordGeneratorID(77);
  // The catalog version decides which fields the record has: 20300 is 2.03, where the word
  // generator's name is written, and 20200 is 2.02, where its ID is. It is set before Save and
  // stays the same for Load.
  for (int64_t Version : {int64_t{20300}, int64_t{20200}}) {
    Catalog.SetVersion(Version);
    TNOXMemoryStream Stream(1);
    Words.Save(Stream, false);
    Stream.SetPosition(0);
    // Made by the list but not added to it, so the unique_ptr has to free it.
    auto* Copy = static_cast<TNOXIndex*>(Table.Indexes().GetNewObject());
    std::unique_ptr<TNOXIndex> Owned(Copy);
    Copy->Load(Stream);
    // Nothing may be left over. A field that is saved but not loaded would leave bytes here and
    // shift whatever follows it in a real stream.
    EXPECT_EQ(Stream.Available(), 0);
    EXPECT_EQ(Copy->WordGeneratorName(), Version >= 20300 ? u"Stems" : u"");
    // The member that the record does not carry stays at its initial value, 0 for the ID and empty
    // for the name.
    EXPECT_EQ(Copy->WordGeneratorID(), Version >= 20300 ? 0 : 77);
    EXPECT_EQ(Copy->IndexColumns().GetIndexColumn(0)->SourceColumnID(), Text.ID());
    // 63 is 2 * 30 + 3, although the column holds 40 characters: the key of a text index follows
    // its word length and not the column's length.
    EXPECT_EQ(Copy->IndexColumns().KeySize(), 63);
  }
}

TEST_F(Indexes, AlterEffectsAndStatements) {
  TNOXBaseTable& Table = NewTable(u"Orders");
  TNOXColumn& Id = AddColumn(Table, u"Id", dtInteger);
  TNOXColumn& No = AddColumn(Table, u"No", dtInteger);
  TNOXIndex& Old = AddIndex(Table, u"ById", itPlain, {&Id});
  TNOXIndex New(&Config, &Catalog);
  // New is not in the list. The parent is set by hand so that it belongs to the same table as Old.
  New.SetParent(&Table.Indexes());
  New.Assign(&Old, false);
  // Even an identical copy reports the index as altered; a rebuild is asked for only once the key
  // columns differ, as below.
  EXPECT_EQ(New.GetAlterState(&Old), TNOXAlterStates{asIndexAltered});
  New.IndexColumns().GetIndexColumn(0)->SetSourceColumn(&No);
  New.IndexColumns().GetIndexColumn(0)->SetDescending(true);
  New.SetDescription(u"By number");
  EXPECT_EQ(New.GetAlterState(&Old), (TNOXAlterStates{asIndexAltered, asRebuildIndex}));

  Old.BuildAlterSQL(atAlter, &New, u';');
  // The statement is built by Old but carries the columns and description of New.
  EXPECT_EQ(Old.GetAlterSQL(), u"ALTER INDEX \"ById\" ON \"Orders\" (\"No\" DESC)\r\nDESCRIPTION 'By number'");
  EXPECT_EQ(Old.GetDropSQL(false, false), u"DROP INDEX \"ById\" FROM \"Orders\"");
  Old.BuildAlterSQL(atAlter, &Old, u';');
  // Comparing an index with itself yields an empty text, which also shows that a build replaces
  // the result of the one before.
  EXPECT_EQ(Old.GetAlterSQL(), u"");
  // Undoes the link made by hand, so New is not tied to the table's list when it goes out of
  // scope.
  New.SetParent(nullptr);
}

}  // namespace
}  // namespace nox::test
