// Index changes of the table manager: CREATE INDEX over stored rows, a cancelled creation, DROP
// INDEX renumbering the later indexes, a repair rebuild of a primary key with duplicate rows, and a
// build that fails on a full index file instead of leaving rows out.
#include <random>

#include "noxcollation.h"
#include "noxindexbuild.h"
#include "rowops_fixture.h"

namespace nox::test {
namespace {

// Files in memory whose size is limited to Limit bytes.
class TLimitedFileManager : public TNOXMemoryFileManager {
public:
  TLimitedFileManager() : TNOXMemoryFileManager(nullptr) {}
  int64_t MaximumFileSize() const override { return Limit; }
  int64_t Limit = 2000000000;
};

struct TableIndexTest : RowOperationsTest {
  TableIndexTest() : Table(AddItemsTable(Database)) {}

  // Stores rows (Id, Name, Amount) through the manager.
  void AddRows(TNOXTableManager& Manager, std::initializer_list<std::tuple<int32_t, const char16_t*, int32_t>> Rows) {
    for (const auto& [Id, Name, Amount] : Rows)
      Insert(Manager, [&](TTestRow& R) {
        R[1].SetAsInteger(Id);
        R[2].SetAsString(Name);
        R[3].SetAsInteger(Amount);
      });
  }
  // A plain index on Amount added to the catalog table, as CREATE INDEX does before the files
  // change; its number.
  int32_t AddAmountIndex() {
    TTableBuilder Builder(Table);
    Builder.Index(u"ByAmount", itPlain, {Table.Columns().GetColumn(3)})->Validate();
    return Table.Indexes().Count() - 1;
  }
  // A plain index on Columns added to the catalog table; its number.
  int32_t AddIndex(StringView Name, std::initializer_list<TNOXColumn*> Columns) {
    TTableBuilder Builder(Table);
    Builder.Index(Name, itPlain, Columns)->Validate();
    return Table.Indexes().Count() - 1;
  }
  // The verification's checks of the trees and of every row's entry find nothing.
  void ExpectVerified(TNOXTableManager& Manager) {
    Session.Messages.clear();
    bool FoundErrors = false;
    EXPECT_TRUE(Manager.Verify(FoundErrors, false, false));
    EXPECT_FALSE(FoundErrors);
    for (const String& Line : Session.Messages)
      EXPECT_FALSE(Line.starts_with(u"Verification error")) << ToUtf8(Line);
  }

  TNOXBaseTable& Table;
};

TEST_F(TableIndexTest, CreateIndexBuildsFromTheStoredRows) {
  TNOXTableManager& Items = Open(Table);
  AddRows(Items, {{1, u"a", 30}, {2, u"b", 10}, {3, u"c", 20}});
  const int32_t Index = AddAmountIndex();
  EXPECT_TRUE(Items.CreateIndex(Index, false));
  EXPECT_EQ(IndexRows(Items, Index), (std::vector<int32_t>{2, 3, 1}));
  // The new index is kept with the rows that follow.
  AddRows(Items, {{4, u"d", 15}});
  EXPECT_EQ(IndexRows(Items, Index), (std::vector<int32_t>{2, 4, 3, 1}));
}

TEST_F(TableIndexTest, AnIndexBuiltInKeyOrderEqualsOneBuiltKeyByKeyAndTakesLaterChanges) {
  // Two indexes on (Name descending, Amount): the first exists before the rows and takes their
  // keys one by one, the second is built from the stored rows in key order. Many equal keys,
  // NULLs and names of one key spelt apart (trailing blanks), over rows enough for inner pages.
  const auto AddNameIndex = [&](StringView Name) {
    TTableBuilder Builder(Table);
    TNOXColumn* NameColumn = Table.Columns().GetColumn(2);
    Builder.Index(Name, itPlain, {NameColumn, Table.Columns().GetColumn(3)}, {NameColumn})->Validate();
    return Table.Indexes().Count() - 1;
  };
  TNOXTableManager& Items = Open(Table);
  const int32_t KeyByKey = AddNameIndex(u"KeyByKey");
  ASSERT_TRUE(Items.CreateIndex(KeyByKey, true));
  std::vector<std::unique_ptr<TTestRow>> Rows;
  for (int32_t i = 1; i <= 300; ++i)
    Rows.push_back(Insert(Items, [&](TTestRow& R) {
      R[1].SetAsInteger(i);
      if (i % 7 == 0)
        R[2].SetNull(true);
      else
        R[2].SetAsString(i % 3 == 0 ? String(u"same  ") : u"n" + IntegerToStr(i % 40));
      R[3].SetAsInteger(i % 5);
    }));
  const int32_t InKeyOrder = AddNameIndex(u"InKeyOrder");
  ASSERT_TRUE(Items.CreateIndex(InKeyOrder, false));
  const std::vector<int32_t> Expected = IndexRows(Items, KeyByKey);
  ASSERT_EQ(Expected.size(), 300u);
  EXPECT_EQ(IndexRows(Items, InKeyOrder), Expected);
  ExpectVerified(Items);

  // Updates and deletes find their keys in the built index as in the other.
  for (int32_t i = 0; i < 300; i += 4) {
    if (i % 8 == 0) {
      Delete(Items, *Rows[size_t(i)]);
      continue;
    }
    Update(Items, *Rows[size_t(i)], [&](TTestRow& R) {
      if (i % 3 == 0) R[2].SetNull(true);
      else R[2].SetAsString(u"same");
    });
  }
  EXPECT_EQ(IndexRows(Items, InKeyOrder), IndexRows(Items, KeyByKey));
  EXPECT_EQ(IndexRows(Items, InKeyOrder).size(), 300u - 38u);
  ExpectVerified(Items);
}

// Keys in key order into an empty index build it bottom-up (TNOXIndexBulkBuilder). Small pages
// (a key of Name and Amount takes 56 of 1,024 bytes) give trees of three levels; Name descends,
// ignores case and holds NULLs and a key of a thousand rows that spans leaves and separators.
// The built index walks as the one built key by key, both ways, and takes inserts, updates and
// deletes as it does, also after the files are opened again.
TEST_F(TableIndexTest, BottomUpBuildsOfDeepTreesWalkAndChangeAsKeyByKeyOnes) {
  TNOXColumn* Name = Table.Columns().GetColumn(2);
  TNOXColumn* Amount = Table.Columns().GetColumn(3);
  Name->SetCollation(1 << CollationCaseInsensitiveBit);
  Table.SetIndexPageSize(1024);
  const auto AddNameIndex = [&](StringView IndexName) {
    TTableBuilder Builder(Table);
    Builder.Index(IndexName, itPlain, {Name, Amount}, {Name})->Validate();
    return Table.Indexes().Count() - 1;
  };
  TNOXTableManager* Items = &Open(Table);
  const int32_t KeyByKey = AddNameIndex(u"KeyByKey");
  ASSERT_TRUE(Items->CreateIndex(KeyByKey, true));
  constexpr int32_t RowCount = 3000;
  std::vector<std::unique_ptr<TTestRow>> Rows;
  const auto Fill = [&](TTestRow& R, int32_t i) {
    R[1].SetAsInteger(i);
    if (i % 11 == 0) R[2].SetNull(true);
    else if (i % 5 == 0) R[2].SetAsString(i % 2 == 0 ? u"Same" : u"sAME");
    else R[2].SetAsString((i % 3 == 0 ? u"N" : u"n") + IntegerToStr((i * 7919) % 700));
    R[3].SetAsInteger(i % 5 == 0 ? 7 : i % 3);
  };
  for (int32_t i = 1; i <= RowCount; ++i) Rows.push_back(Insert(*Items, [&](TTestRow& R) { Fill(R, i); }));
  const int32_t BottomUp = AddNameIndex(u"BottomUp");
  ASSERT_TRUE(Items->CreateIndex(BottomUp, false));
  const std::vector<int32_t> Expected = IndexRows(*Items, KeyByKey);
  ASSERT_EQ(Expected.size(), size_t(RowCount));
  EXPECT_EQ(IndexRows(*Items, BottomUp), Expected);
  TNOXIndexManager& IndexFile = *Items->GetIndexManager();
  IndexFile.SetIndexNumber(BottomUp);
  EXPECT_GE(IndexFile.InternalPages(), 4) << "three levels";
  ExpectVerified(*Items);
  // Walked backwards from the last entry.
  std::vector<int32_t> Backwards;
  TNOXIndexNavigator& Walk = Items->GetIndexNavigator(BottomUp);
  bool Changes = false;
  ASSERT_TRUE(Walk.Last(Changes));
  do Backwards.push_back(Walk.GetRowNumber());
  while (Walk.Prior(Changes));
  EXPECT_EQ(std::vector<int32_t>(Backwards.rbegin(), Backwards.rend()), Expected);

  for (int32_t i = 0; i < RowCount; i += 3) {
    if (i % 2 == 0) Delete(*Items, *Rows[size_t(i)]);
    else Update(*Items, *Rows[size_t(i)], [&](TTestRow& R) {
      Fill(R, i * 13 + 1);
      R[1].SetAsInteger(i + 1);
    });
  }
  for (int32_t i = RowCount + 1; i <= RowCount + 400; ++i) Insert(*Items, [&](TTestRow& R) { Fill(R, i * 3); });
  EXPECT_EQ(IndexRows(*Items, BottomUp), IndexRows(*Items, KeyByKey));
  ExpectVerified(*Items);
  Rows.clear();
  CloseAll();
  Items = &Open(Table);
  EXPECT_EQ(IndexRows(*Items, BottomUp), IndexRows(*Items, KeyByKey));
  ExpectVerified(*Items);
}

// A build its caller gives up (a failure reading the rows) leaves the index holding the entries
// added so far, a tree that walks whole; an empty build an empty index.
TEST_F(TableIndexTest, AnAbandonedBottomUpBuildKeepsTheEntriesAddedSoFar) {
  Table.SetIndexPageSize(1024);
  TNOXTableManager& Items = Open(Table);
  const int32_t KeyByKey = AddAmountIndex();
  ASSERT_TRUE(Items.CreateIndex(KeyByKey, true));
  for (int32_t i = 1; i <= 3000; ++i)
    Insert(Items, [&](TTestRow& R) {
      R[1].SetAsInteger(i);
      R[3].SetAsInteger(i / 4);
    });
  const std::vector<int32_t> All = IndexRows(Items, KeyByKey);
  TNOXIndexManager& IndexFile = *Items.GetIndexManager();
  for (const size_t Added : {size_t(0), size_t(1), size_t(1001)}) {
    SCOPED_TRACE(Added);
    const int32_t Built = AddIndex(u"Built" + IntegerToStr(int32_t(Added)), {Table.Columns().GetColumn(3)});
    ASSERT_TRUE(Items.CreateIndex(Built, true));
    ASSERT_TRUE(TNOXIndexBulkBuilder::Applies(IndexFile, Built));
    TNOXIndexBulkBuilder Builder(IndexFile, Built, Items.Settings().CharacterSet());
    TNOXIndexNavigator& Walk = Items.GetIndexNavigator(KeyByKey);
    bool Changes = false;
    ASSERT_TRUE(Walk.First(Changes));
    int32_t PriorAmount = -1;
    for (size_t i = 0; i < Added; ++i, Walk.Next(Changes)) {
      const int32_t Amount = Walk.Key()[0].AsInteger();
      Builder.Add(Walk.Key(), Walk.GetRowNumber(), Amount == PriorAmount);
      PriorAmount = Amount;
    }
    Builder.Abandon();
    EXPECT_EQ(IndexRows(Items, Built), std::vector<int32_t>(All.begin(), All.begin() + std::ptrdiff_t(Added)));
    EXPECT_FALSE(TNOXIndexBulkBuilder::Applies(IndexFile, Built) && Added > 0);
  }
}

TEST_F(TableIndexTest, KeyOrderBuildsOfKeysEqualFarPastTheirFirstBytesEqualKeyByKeyOnes) {
  // Names share a long prefix, then differ in length (one a prefix of another) and in a last
  // character; about 21 rows hold each key, so the sort tells many keys apart only dozens of bytes
  // into their sort forms, and then by RowID. Ascending and descending names.
  TNOXColumn* Name = Table.Columns().GetColumn(2);
  TNOXColumn* Amount = Table.Columns().GetColumn(3);
  const auto AddDescending = [&](StringView IndexName) {
    TTableBuilder Builder(Table);
    Builder.Index(IndexName, itPlain, {Name, Amount}, {Name})->Validate();
    return Table.Indexes().Count() - 1;
  };
  TNOXTableManager& Items = Open(Table);
  const int32_t AscendingByKey = AddIndex(u"AscendingByKey", {Name, Amount});
  ASSERT_TRUE(Items.CreateIndex(AscendingByKey, true));
  const int32_t DescendingByKey = AddDescending(u"DescendingByKey");
  ASSERT_TRUE(Items.CreateIndex(DescendingByKey, true));
  for (int32_t i = 1; i <= 900; ++i)
    Insert(Items, [&](TTestRow& R) {
      R[1].SetAsInteger(i);
      R[2].SetAsString(u"commonprefix" + String(size_t(i % 7), u'z') + ((i / 7) % 2 == 0 ? u"a" : u""));
      R[3].SetAsInteger((i / 14) % 3);
    });
  const int32_t Ascending = AddIndex(u"Ascending", {Name, Amount});
  ASSERT_TRUE(Items.CreateIndex(Ascending, false));
  const int32_t Descending = AddDescending(u"Descending");
  ASSERT_TRUE(Items.CreateIndex(Descending, false));
  ASSERT_EQ(IndexRows(Items, AscendingByKey).size(), 900u);
  EXPECT_EQ(IndexRows(Items, Ascending), IndexRows(Items, AscendingByKey));
  EXPECT_EQ(IndexRows(Items, Descending), IndexRows(Items, DescendingByKey));
  ExpectVerified(Items);
}

TEST_F(TableIndexTest, AKeyOrderBuildOverARowsFileLargerThanItsCacheEqualsAKeyByKeyOne) {
  // The rows file outgrows its cache and has deleted rows, so the build reads most rows past the
  // cache. Amount has runs of equal keys; Name is case-insensitive, its values equal in other
  // cases, and they differ only past the first twelve bytes that tell the sort forms apart.
  TNOXColumn* Name = Table.Columns().GetColumn(2);
  TNOXColumn* Amount = Table.Columns().GetColumn(3);
  Name->SetCollation(1 << CollationCaseInsensitiveBit);
  Table.SetMaxRowBufferSize(4096);
  TNOXTableManager& Writer = Open(Table);
  const int32_t AmountKeyByKey = AddIndex(u"AmountKeyByKey", {Amount});
  ASSERT_TRUE(Writer.CreateIndex(AmountKeyByKey, true));
  const int32_t NameKeyByKey = AddIndex(u"NameKeyByKey", {Name, Amount});
  ASSERT_TRUE(Writer.CreateIndex(NameKeyByKey, true));
  constexpr int32_t RowCount = 3400;
  std::vector<std::unique_ptr<TTestRow>> Rows;
  // One transaction: the rows are written at its commit, not one by one.
  Table.StartTransaction();
  Writer.StartTransaction(true);
  for (int32_t i = 1; i <= RowCount; ++i)
    Rows.push_back(Insert(Writer, [&](TTestRow& R) {
      R[1].SetAsInteger(i);
      const String Filler = i % 4 < 2 ? u"-long-filler" : u"-LONG-Filler";
      R[2].SetAsString((i % 2 == 0 ? u"x" : u"X") + IntegerToStr(i % 3) + Filler + IntegerToStr(i % 50));
      R[3].SetAsInteger((i * 7919) % 613);
    }));
  for (int32_t i = 0; i < RowCount; i += 7) Delete(Writer, *Rows[size_t(i)]);
  Writer.Commit(false);
  Table.EndTransaction();
  // Opened again, the table holds none of its rows in its cache.
  Rows.clear();
  CloseAll();
  TNOXTableManager& Items = Open(Table);
  ASSERT_GT(Items.GetRowsetManager()->LastNumber() * Items.GetRowsetManager()->BufferSize(), 256 * 1024);
  const int32_t AmountInKeyOrder = AddIndex(u"AmountInKeyOrder", {Amount});
  ASSERT_TRUE(Items.CreateIndex(AmountInKeyOrder, false));
  const int32_t NameInKeyOrder = AddIndex(u"NameInKeyOrder", {Name, Amount});
  ASSERT_TRUE(Items.CreateIndex(NameInKeyOrder, false));
  EXPECT_EQ(IndexRows(Items, AmountInKeyOrder).size(), size_t(RowCount - (RowCount + 6) / 7));
  EXPECT_EQ(IndexRows(Items, AmountInKeyOrder), IndexRows(Items, AmountKeyByKey));
  EXPECT_EQ(IndexRows(Items, NameInKeyOrder), IndexRows(Items, NameKeyByKey));
  ExpectVerified(Items);
}

TEST_F(TableIndexTest, KeyOrderBuildsOfSignedDescendingAndMixedKeysEqualKeyByKeyOnes) {
  // Each shape is built key by key (before the rows) and in key order (after them): amounts at
  // the ends of their range, negative and NULL, names equal without case that share their first
  // twelve bytes, descending columns alone and mixed with ascending ones.
  TNOXColumn* Id = Table.Columns().GetColumn(1);
  TNOXColumn* Name = Table.Columns().GetColumn(2);
  TNOXColumn* Amount = Table.Columns().GetColumn(3);
  Name->SetCollation(1 << CollationCaseInsensitiveBit);
  // Each shape adds its index to the builder under the given name.
  using TShape = std::function<TNOXIndex*(TTableBuilder&, StringView)>;
  const std::vector<TShape> Shapes = {
      [&](TTableBuilder& B, StringView N) { return B.Index(N, itPlain, {Amount}); },
      [&](TTableBuilder& B, StringView N) { return B.Index(N, itPlain, {Amount}, {Amount}); },
      [&](TTableBuilder& B, StringView N) { return B.Index(N, itPlain, {Amount, Name}, {Amount}); },
      [&](TTableBuilder& B, StringView N) { return B.Index(N, itPlain, {Name, Amount}, {Amount}); },
      [&](TTableBuilder& B, StringView N) { return B.Index(N, itPlain, {Name, Id}, {Name}); },
      [&](TTableBuilder& B, StringView N) { return B.Index(N, itPlain, {Id}, {Id}); }};
  const auto AddShape = [&](const TShape& Shape, StringView IndexName) {
    TTableBuilder Builder(Table);
    Shape(Builder, IndexName)->Validate();
    return Table.Indexes().Count() - 1;
  };
  TNOXTableManager& Items = Open(Table);
  std::vector<int32_t> KeyByKey;
  for (size_t s = 0; s < Shapes.size(); ++s) {
    KeyByKey.push_back(AddShape(Shapes[s], u"KeyByKey" + IntegerToStr(int32_t(s))));
    ASSERT_TRUE(Items.CreateIndex(KeyByKey.back(), true));
  }
  const std::vector<int32_t> Amounts = {INT32_MIN, INT32_MIN + 1, -65536, -256, -1, 0, 1, 255, 256, INT32_MAX};
  for (int32_t i = 1; i <= 700; ++i)
    Insert(Items, [&](TTestRow& R) {
      R[1].SetAsInteger(i % 2 == 0 ? i : -i);
      if (i % 11 == 0)
        R[2].SetNull(true);
      else
        R[2].SetAsString(String(i % 3 == 0 ? u"shared-prefix-" : u"SHARED-PREFIX-") + IntegerToStr(i % 4));
      if (i % 13 == 0)
        R[3].SetNull(true);
      else
        R[3].SetAsInteger(Amounts[size_t(i * 7) % Amounts.size()]);
    });
  for (size_t s = 0; s < Shapes.size(); ++s) {
    const int32_t InKeyOrder = AddShape(Shapes[s], u"InKeyOrder" + IntegerToStr(int32_t(s)));
    ASSERT_TRUE(Items.CreateIndex(InKeyOrder, false));
    EXPECT_EQ(IndexRows(Items, InKeyOrder), IndexRows(Items, KeyByKey[s])) << "shape " << s;
  }
  ExpectVerified(Items);
}

TEST_F(TableIndexTest, KeyOrderBuildsFromStoredRowsOfEveryKeyTypeEqualKeyByKeyOnes) {
  // A table of every type whose keys are read from the stored rows: random values from small
  // domains (ties), a NULL in about one row of seven, fixed and variable text, descending and
  // multi-column keys. Each shape is built key by key (before the rows) and in key order (after
  // them, over deleted rows too); both hold the same rows in the same order and verify.
  TNOXBaseTable& Typed = AddTable(u"Typed", [](TTableBuilder& B) {
    B.Column(u"Id", dtInteger);
    B.Column(u"Flag", dtBoolean);
    B.Column(u"Small", dtSmallInt);
    B.Column(u"Big", dtBigInt);
    B.Column(u"Money", dtDecimal, [](TNOXColumn& C) { C.SetScale(2); });
    B.Column(u"Day", dtDate);
    B.Column(u"Stamp", dtTimeStamp);
    B.Column(u"Code", dtChar, [](TNOXColumn& C) {
      C.SetSubType(dstFixed);
      C.SetLength(4);
    });
    B.Column(u"Word", dtChar, [](TNOXColumn& C) { C.SetLength(9); });
  });
  const auto Column = [&](int32_t Position) { return Typed.Columns().GetColumn(Position); };
  using TShape = std::function<TNOXIndex*(TTableBuilder&, StringView)>;
  std::vector<TShape> Shapes;
  for (int32_t Position = 2; Position <= 9; ++Position)
    Shapes.push_back([&, Position](TTableBuilder& B, StringView N) { return B.Index(N, itPlain, {Column(Position)}); });
  Shapes.push_back([&](TTableBuilder& B, StringView N) {
    return B.Index(N, itPlain, {Column(9), Column(6), Column(3)}, {Column(9), Column(3)});
  });
  Shapes.push_back([&](TTableBuilder& B, StringView N) {
    return B.Index(N, itForeignKey, {Column(8), Column(5)}, {Column(5)});
  });
  const auto AddShape = [&](const TShape& Shape, StringView IndexName) {
    TTableBuilder Builder(Typed);
    Shape(Builder, IndexName)->Validate();
    return Typed.Indexes().Count() - 1;
  };
  TNOXTableManager& Manager = Open(Typed);
  std::vector<int32_t> KeyByKey;
  for (size_t s = 0; s < Shapes.size(); ++s) {
    KeyByKey.push_back(AddShape(Shapes[s], u"KeyByKey" + IntegerToStr(int32_t(s))));
    ASSERT_TRUE(Manager.CreateIndex(KeyByKey.back(), true));
  }
  std::mt19937 Random(87);
  const auto Pick = [&](int32_t Count) { return int32_t(Random() % uint32_t(Count)); };
  const std::vector<String> Words = {u"", u"a", u"A", u"ab", u"ab ", u"abc", u"b", u"zz", u"\u00e9t\u00e9", String(u"a\0b", 3)};
  std::vector<std::unique_ptr<TTestRow>> Rows;
  for (int32_t i = 1; i <= 900; ++i)
    Rows.push_back(Insert(Manager, [&](TTestRow& R) {
      R[1].SetAsInteger(i);
      for (int32_t Position = 2; Position <= 9; ++Position) {
        TNOXRowValue& Value = R[Position];
        if (Pick(7) == 0) {
          Value.SetNull(true);
          continue;
        }
        switch (Position) {
          case 2: Value.SetAsBoolean(Pick(2) == 1); break;
          case 3: Value.SetAsInteger(Pick(9) - 4 + (Pick(2) == 0 ? 0 : 32000 * (Pick(2) * 2 - 1))); break;
          case 4: Value.SetAsLargeInt((int64_t(Pick(7)) - 3) << (8 * Pick(8))); break;
          case 5: Value.SetAsCurrency(int64_t(Pick(11) - 5) * 2500); break;
          case 6: Value.SetAsDate(730000 + Pick(13)); break;
          case 7: Value.SetAsTimeStamp(int64_t(Pick(5)) * 86400000 + Pick(3)); break;
          case 8: Value.SetAsString(Words[size_t(Pick(int32_t(Words.size())))].substr(0, 4)); break;
          default: Value.SetAsString(Words[size_t(Pick(int32_t(Words.size())))]); break;
        }
      }
    }));
  for (int32_t i = 0; i < 900; i += 11) Delete(Manager, *Rows[size_t(i)]);
  for (size_t s = 0; s < Shapes.size(); ++s) {
    const int32_t InKeyOrder = AddShape(Shapes[s], u"InKeyOrder" + IntegerToStr(int32_t(s)));
    ASSERT_TRUE(Manager.CreateIndex(InKeyOrder, false));
    const std::vector<int32_t> Expected = IndexRows(Manager, KeyByKey[s]);
    ASSERT_EQ(Expected.size(), size_t(900 - 82)) << "shape " << s;
    EXPECT_EQ(IndexRows(Manager, InKeyOrder), Expected) << "shape " << s;
  }
  ExpectVerified(Manager);
}

TEST_F(TableIndexTest, AKeyOrderBuildTakesRowsChangedInTheCacheOfAFileLargerThanIt) {
  // Held exclusively, the rows and their later changes wait in the small cache or go to the file
  // as it fills: the pass must read the changed, deleted and unwritten rows as the cache holds them.
  Table.SetMaxRowBufferSize(4096);
  TNOXTableManager& Items = Open(Table, ltExclusive);
  const int32_t KeyByKey = AddIndex(u"KeyByKey", {Table.Columns().GetColumn(3)});
  ASSERT_TRUE(Items.CreateIndex(KeyByKey, true));
  std::vector<std::unique_ptr<TTestRow>> Rows;
  for (int32_t i = 1; i <= 3500; ++i)
    Rows.push_back(Insert(Items, [&](TTestRow& R) {
      R[1].SetAsInteger(i);
      R[2].SetAsString(u"row" + IntegerToStr(i));
      R[3].SetAsInteger((i * 7919) % 401);
    }));
  ASSERT_GT(Items.GetRowsetManager()->LastNumber() * Items.GetRowsetManager()->BufferSize(), 256 * 1024);
  for (int32_t i = 0; i < 3500; i += 5) Update(Items, *Rows[size_t(i)], [&](TTestRow& R) { R[3].SetAsInteger(-i); });
  for (int32_t i = 3; i < 3500; i += 7) Delete(Items, *Rows[size_t(i)]);
  const int32_t InKeyOrder = AddIndex(u"InKeyOrder", {Table.Columns().GetColumn(3)});
  ASSERT_TRUE(Items.CreateIndex(InKeyOrder, false));
  EXPECT_EQ(IndexRows(Items, InKeyOrder), IndexRows(Items, KeyByKey));
  ExpectVerified(Items);
}

TEST_F(TableIndexTest, IndexesAreCreatedOnATableThatNeverHeldARow) {
  // The index file is only its header, and CREATE INDEX opens the table once the new index is in
  // the catalog: the new index's header entry lies past the end of the file.
  Open(Table);
  CloseAll();
  const int32_t First = AddAmountIndex();
  ASSERT_TRUE(Open(Table, ltExclusive).CreateIndex(First, false));
  CloseAll();
  TTableBuilder(Table).Index(u"ByNameToo", itPlain, {Table.Columns().GetColumn(2)})->Validate();
  TNOXTableManager& Items = Open(Table, ltExclusive);
  ASSERT_TRUE(Items.CreateIndex(First + 1, false));
  AddRows(Items, {{1, u"b", 30}, {2, u"a", 10}});
  EXPECT_EQ(IndexRows(Items, First), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(IndexRows(Items, First + 1), (std::vector<int32_t>{2, 1}));
}

TEST_F(TableIndexTest, CancelledCreateIndexLeavesTheIndexFileAsItWas) {
  TNOXTableManager& Items = Open(Table);
  AddRows(Items, {{1, u"a", 30}, {2, u"b", 10}});
  const TBytes Before = FileOnDisk(*Items.GetIndexManager());
  const int32_t Index = AddAmountIndex();
  Session.StopProgress = true;
  EXPECT_FALSE(Items.CreateIndex(Index, false));
  EXPECT_EQ(FileOnDisk(*Items.GetIndexManager()), Before);
  EXPECT_FALSE(Database.Files().FileExists(Items.GetIndexManager()->FullBackupCopyFileName()));
}

TEST_F(TableIndexTest, CancelledCreateIndexKeepsRowsNotYetWritten) {
  // Held exclusively, the table writes its changes at its next flush only.
  TNOXTableManager& Items = Open(Table, ltExclusive);
  AddRows(Items, {{1, u"a", 30}, {2, u"b", 10}});
  const int32_t Index = AddAmountIndex();
  Session.StopProgress = true;
  EXPECT_FALSE(Items.CreateIndex(Index, false));
  EXPECT_EQ(Items.GetRowCount(), 2);
  EXPECT_EQ((*Read(Items, 2))[1].AsInteger(), 2);
  EXPECT_EQ(IndexRows(Items, 0), (std::vector<int32_t>{1, 2}));
}

TEST_F(TableIndexTest, DropIndexRenumbersTheLaterIndexes) {
  TNOXTableManager& Items = Open(Table);
  AddRows(Items, {{1, u"b", 30}, {2, u"a", 10}});
  const int32_t Amount = AddAmountIndex();
  ASSERT_TRUE(Items.CreateIndex(Amount, false));
  EXPECT_TRUE(Items.DropIndex(1, true));
  TNOXIndex* Dropped = Table.Indexes().GetIndex(1);
  Table.Indexes().Remove(Dropped);
  delete Dropped;
  EXPECT_EQ(Items.GetIndexNavigator(1).IndexNumber(), 1);
  EXPECT_EQ(IndexRows(Items, 1), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(IndexRows(Items, 0), (std::vector<int32_t>{1, 2}));
}

TEST_F(TableIndexTest, RebuildOfAPrimaryKeyDeletesOrSkipsDuplicateRows) {
  // Rows with equal keys, as a damaged table may hold them: stored around the constraint.
  Table.Constraints().GetConstraint(0)->SetHidden(true);
  TNOXTableManager& Items = Open(Table);
  TNOXIndex* Key = Table.Indexes().GetIndex(0);
  Items.BeginAlterIndex(0);
  Key->SetIndexType(itPlain);  // no unique keys while the rows go in
  Key->Validate();
  Items.EndAlterIndex(0, false);
  AddRows(Items, {{1, u"a", 1}, {1, u"b", 2}, {2, u"c", 3}});

  // The definition changes between the two steps, as ALTER INDEX changes it.
  Items.BeginAlterIndex(0);
  Key->SetIndexType(itPrimaryKey);
  Key->Validate();
  EXPECT_TRUE(Items.EndAlterIndex(0, false));
  EXPECT_EQ(IndexRows(Items, 0), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(Items.GetRowCount(), 3);

  Items.BeginAlterIndex(0);
  EXPECT_TRUE(Items.EndAlterIndex(0, true));
  EXPECT_TRUE(Items.IndexBuildDeletedRows());
  EXPECT_EQ(IndexRows(Items, 0), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(Read(Items, 2)->Buffer().Status(), rsDeleted);
  EXPECT_EQ(Read(Items, 1)->Buffer().Status(), rsActive);
}

TEST_F(TableIndexTest, FullIndexFileFailsTheBuildInsteadOfLeavingRowsOut) {
  TLimitedFileManager Files;
  Database.TableFiles = &Files;
  TNOXTableManager& Items = Open(Table);
  for (int32_t i = 1; i <= 600; ++i)
    Insert(Items, [&](TTestRow& R) {
      R[1].SetAsInteger(i);
      R[3].SetAsInteger(1000 - i);
    });
  const int32_t Index = AddAmountIndex();
  TNOXIndexManager& IndexFile = *Items.GetIndexManager();
  const TBytes Before = FileOnDisk(IndexFile);
  // Room for one more page: the new tree needs several.
  Files.Limit = int64_t(Before.size()) + IndexFile.BufferSize();
  EXPECT_EQ(ErrorCodeOf([&] { Items.CreateIndex(Index, false); }), ErrTableFull);
  Files.Limit = 2000000000;
  EXPECT_EQ(FileOnDisk(IndexFile), Before);
  CloseAll();  // before the files they use
}

// Another manager of the same files (standing in for another process) changes rows at both ends of
// a table whose index file outgrows its cache, between two index builds of the first: after the
// check for changes the second build takes its pages from the free list and page count that
// writer left, and both indexes walk whole.
TEST_F(TableIndexTest, ABuildAfterAnotherManagersChangesTakesThePagesTheFileLeft) {
  Table.SetMaxIndexBufferSize(8192);
  TNOXTableManager& Items = Open(Table, ltExclusive);
  std::vector<std::unique_ptr<TTestRow>> Rows;
  for (int32_t i = 1; i <= 2000; ++i)
    Rows.push_back(Insert(Items, [&](TTestRow& R) {
      R[1].SetAsInteger(i);
      R[2].SetAsString(u"n" + IntegerToStr(i));
      R[3].SetAsInteger(i);
    }));
  const int32_t First = AddAmountIndex();
  ASSERT_TRUE(Items.CreateIndex(First, false));
  Items.Flush();
  {
    // The other manager closes without a flush of its own: the close writes its changes.
    TNOXTableManager Other(&Database, &Table);
    Other.Open(false);
    for (int32_t Id = 1; Id <= 2000; ++Id) {
      if (Id > 200 && Id <= 1800) continue;
      std::unique_ptr<TTestRow> Row = Read(Other, Rows[size_t(Id - 1)]->Number);
      ASSERT_NE(Row, nullptr);
      if (Id % 4 != 1) Delete(Other, *Row);
      else Update(Other, *Row, [&](TTestRow& R) { R[3].SetAsInteger(Id + 100000); });
    }
    Other.Close(false, false, true);
  }
  TTableBuilder Builder(Table);
  Builder.Index(u"ByName2", itPlain, {Table.Columns().GetColumn(2)})->Validate();
  const int32_t Second = Table.Indexes().Count() - 1;
  ASSERT_TRUE(Items.CheckForChanges());
  ASSERT_TRUE(Items.CreateIndex(Second, false));
  EXPECT_EQ(IndexRows(Items, Second).size(), 1700u);
  EXPECT_EQ(IndexRows(Items, First).size(), 1700u);
  bool FoundErrors = false;
  EXPECT_TRUE(Items.Verify(FoundErrors, false, false));
  EXPECT_FALSE(FoundErrors);
}

}  // namespace
}  // namespace nox::test
