// The table component and the DB dataset base: database flags and names, opening by schema and
// table name, field and index definitions, the active index by name or fields, index fields, key
// search, ranges, master-detail, GotoCurrent and the provider operations.
#include <gtest/gtest.h>

#include <vector>

#include "dataset_fixtures.h"
#include "noxcollation.h"
#include "noxcolumns.h"
#include "noxcursor.h"
#include "noxdatabase.h"
#include "noxdsdatalink.h"
#include "noxerror.h"
#include "noxindexedcursor.h"
#include "noxquery.h"
#include "noxschemas.h"
#include "noxstmtmgr.h"
#include "noxtable.h"
#include "noxtype.h"

namespace nox {
namespace {

using testing_support::DatabaseErrorText;
using testing_support::IntVariant;
using testing_support::TextVariant;

class TNOXTableTest : public testing_support::TDataSetComponentTest {
protected:
  void SetUp() override {
    TDataSetComponentTest::SetUp();
    // Members: Id (primary key), Name Char(20) (index "Name Order"), Grp (index ByGrp, descending).
    AddPersonTable(u"Members", [](test::TTableBuilder& B, TNOXColumn* Name, TNOXColumn* Grp) {
      B.Index(u"Name Order", itPlain, {Name});
      B.Index(u"ByGrp", itPlain, {Grp}, {Grp});
    });
    // Orders: Id (primary key), MemberId (index ByMember), Item Char(10) (unique index ItemKey,
    // case-insensitive).
    AddTable(u"Orders", [](test::TTableBuilder& B) {
      TNOXColumn* Id = B.Column(u"Id", dtInteger);
      TNOXColumn* Member = B.Column(u"MemberId", dtInteger);
      TNOXColumn* Item = B.Column(u"Item", dtChar, [](TNOXColumn& C) { C.SetLength(10); });
      test::AddPrimaryKey(B, u"Orders", {Id});
      B.Index(u"ByMember", itPlain, {Member});
      B.Index(u"ItemKey", itUnique, {Item})->IndexColumns().GetIndexColumn(0)->SetCollation(1 << CollationCaseInsensitiveBit);
    });
    // Notes: Text only; index ByRow over the row ID.
    AddTable(u"Notes", [](test::TTableBuilder& B) {
      B.Column(u"Text", dtChar, [](TNOXColumn& C) { C.SetLength(10); });
      auto* RowID = static_cast<TNOXColumn*>(B.Table().Columns().FindByName(RowIDColumnName, true));
      B.Index(u"ByRow", itPlain, {RowID});
    });
    TNOXTable& Fill = NewTable(u"Members");
    Fill.Open();
    AddPersons(Fill, {{1, u"Dora", 2}, {2, u"Bob", 1}, {3, u"Carol", 3}, {4, u"Alice", 2}, {5, u"Eve", 1}});
    TNOXTable& Orders = NewTable(u"Orders");
    Orders.Open();
    const std::tuple<int32_t, int32_t, const char16_t*> OrderRows[] = {
        {10, 1, u"Pen"}, {11, 2, u"Ink"}, {12, 1, u"Pad"}, {13, 3, u"Nib"}};
    for (const auto& [Id, Member, Item] : OrderRows) {
      Orders.Append();
      Orders.FieldByName(u"Id").SetAsInteger(Id);
      Orders.FieldByName(u"MemberId").SetAsInteger(Member);
      Orders.FieldByName(u"Item").SetAsString(Item);
      Orders.Post();
    }
    Fill.Close();
    Orders.Close();
  }
  void TearDown() override {
    Sources.clear();
    TDataSetComponentTest::TearDown();
  }

  // A closed table component over TableName of the fixture's database component "DB".
  TNOXTable& NewTable(const String& TableName) {
    TNOXTable& Table = NewDBDataSet<TNOXTable>();
    Table.SetTableName(TableName);
    return Table;
  }
  TDataSource& NewSource(TDataSet& DataSet) {
    Sources.push_back(std::make_unique<TDataSource>(nullptr));
    Sources.back()->SetDataSet(&DataSet);
    return *Sources.back();
  }
  static std::vector<String> Texts(std::initializer_list<const char16_t*> Items) {
    return std::vector<String>(Items.begin(), Items.end());
  }
  static String Current(TDataSet& DS, StringView Field) { return DS.FieldByName(Field).AsString(); }
  static TNOXVariant Big(int64_t Value) { return TNOXVariant{TNOXVariantKind::Int64, Value, 0, 0, {}, {}, {}}; }

  std::vector<std::unique_ptr<TDataSource>> Sources;
};

// ---- database flags and names ---------------------------------------------------------------------------

TEST_F(TNOXTableTest, TheDatabaseIsHeldExactlyWhileAFlagIsSet) {
  TNOXTable& T = NewTable(u"Members");
  EXPECT_EQ(T.Database(), nullptr);
  const int32_t Before = Database->RefCount();
  T.Open();
  EXPECT_EQ(T.Database(), Database);
  EXPECT_TRUE(T.HasDatabaseFlag(TNOXDatabaseFlag::dbfOpened));
  EXPECT_EQ(T.DBHandle(), Database->Handle());
  EXPECT_EQ(T.DBSession(), Session.get());
  EXPECT_EQ(Database->RefCount(), Before + 1);
  // A second flag takes no second reference; clearing one of two keeps the database.
  EXPECT_FALSE(T.SetDatabaseFlag(TNOXDatabaseFlag::dbfProvider, true));
  EXPECT_TRUE(T.SetDatabaseFlag(TNOXDatabaseFlag::dbfProvider, true));
  EXPECT_EQ(Database->RefCount(), Before + 1);
  EXPECT_TRUE(T.SetDatabaseFlag(TNOXDatabaseFlag::dbfProvider, false));
  EXPECT_EQ(T.Database(), Database);
  T.Close();
  EXPECT_EQ(T.DatabaseFlags(), 0);
  EXPECT_EQ(T.Database(), nullptr);
  EXPECT_EQ(Database->RefCount(), Before);
}

// A table cursor whose first read fails as a damaged table's does while *Fail is set.
class TFirstReadFailingCursor : public TNOXIndexedLocalCursor {
public:
  using TNOXIndexedLocalCursor::TNOXIndexedLocalCursor;
  const bool* Fail = nullptr;
  void First() override {
    if (*Fail) throw ENOXException(ErrCorrupt, u"The table Members is corrupt");
    TNOXIndexedLocalCursor::First();
  }
};

// An open that fails at its first read leaves nothing of itself behind: no key or record buffer,
// no database reference, and no filter handle of its cursor that the next open would drop from
// its own cursor in place of the filter it has just made.
TEST_F(TNOXTableTest, AnOpenThatFailsAtItsFirstReadLeavesNothingToTheNextOpen) {
  TNOXTable& T = NewTable(u"Members");
  const int32_t Before = Database->RefCount();
  T.SetFilterText(u"Grp = 2");
  T.SetFiltered(true);
  bool Fail = true;
  const testing_support::TIndexedTableCursorsOf<TFirstReadFailingCursor> Cursors(
      [&Fail](TFirstReadFailingCursor& Cursor) { Cursor.Fail = &Fail; });
  EXPECT_NE(DatabaseErrorText([&] { T.Open(); }), u"");
  EXPECT_FALSE(T.Active());
  EXPECT_EQ(T.FieldCount(), 0);
  EXPECT_EQ(T.DatabaseFlags(), 0);
  EXPECT_EQ(Database->RefCount(), Before);
  Fail = false;
  T.Open();
  std::vector<int32_t> Ids;
  for (T.First(); !T.Eof(); T.Next()) Ids.push_back(T.FieldByName(u"Id").AsInteger());
  EXPECT_EQ(Ids, (std::vector<int32_t>{1, 4}));
  T.Close();
}

TEST_F(TNOXTableTest, NamesAreCheckedBeforeTheyChange) {
  TNOXTable& T = NewTable(u"Members");
  T.SetSessionName(u"Nope");
  EXPECT_EQ(DatabaseErrorText([&] { T.Open(); }), u"Session name 'Nope' is not valid");
  EXPECT_FALSE(T.Active());
  EXPECT_EQ(T.DatabaseFlags(), 0);
  T.SetSessionName(u"S");
  T.Open();
  EXPECT_EQ(DatabaseErrorText([&] { T.SetDatabaseName(u"Other"); }), SDataSetOpen);
  EXPECT_EQ(DatabaseErrorText([&] { T.SetSessionName(u"Other"); }), SDataSetOpen);
  EXPECT_EQ(DatabaseErrorText([&] { T.SetTableName(u"Orders"); }), SDataSetOpen);
  EXPECT_EQ(DatabaseErrorText([&] { T.SetExclusive(true); }), SDataSetOpen);
  T.Close();
  // A flag still held keeps the database component: its name may not change.
  T.SetDatabaseFlag(TNOXDatabaseFlag::dbfProvider, true);
  EXPECT_EQ(DatabaseErrorText([&] { T.SetDatabaseName(u"Other"); }), SOpenDatabase);
  T.SetDatabaseName(u"db ");  // the same name without case and trailing blanks: nothing changes
  EXPECT_EQ(T.DatabaseName(), u"DB");
  T.SetDatabaseFlag(TNOXDatabaseFlag::dbfProvider, false);
  T.SetDatabaseName(u"Other");
  EXPECT_EQ(T.DatabaseName(), u"Other");
}

TEST_F(TNOXTableTest, ClosingTheDatabaseClosesItsDataSetsFirst) {
  TNOXTable& A = NewTable(u"Members");
  TNOXTable& B = NewTable(u"Orders");
  A.Open();
  B.Open();
  B.SetDatabaseFlag(TNOXDatabaseFlag::dbfProvider, true);
  EXPECT_EQ(Database->DataSetCount(), 2);
  Database->Close();
  EXPECT_FALSE(A.Active());
  EXPECT_FALSE(B.Active());
  EXPECT_EQ(B.DatabaseFlags(), 0);
  EXPECT_EQ(A.Database(), nullptr);
  EXPECT_EQ(Database->DataSetCount(), 0);
  A.Open();  // opens the database again
  EXPECT_TRUE(Database->Connected());
  EXPECT_EQ(A.RecordCount(), 5);
  // A temporary database component made for a table goes with the session's disconnect.
  TNOXTable& T = NewTable(u"Members");
  T.SetDatabaseName(u"Main");
  T.Open();
  ASSERT_NE(T.Database(), nullptr);
  EXPECT_TRUE(T.Database()->Temporary());
  Session->SetConnected(false);
  EXPECT_FALSE(T.Active());
  EXPECT_FALSE(A.Active());
  EXPECT_EQ(T.Database(), nullptr);
}

TEST_F(TNOXTableTest, ProviderTransactionsHoldTheDatabaseWhileOpen) {
  TNOXTable& T = NewTable(u"Members");
  EXPECT_FALSE(T.PSInTransaction());
  T.PSStartTransaction();
  EXPECT_TRUE(T.HasDatabaseFlag(TNOXDatabaseFlag::dbfProvider));
  EXPECT_TRUE(T.PSInTransaction());
  T.PSEndTransaction(false);
  EXPECT_FALSE(T.PSInTransaction());
  EXPECT_EQ(T.Database(), nullptr);
  EXPECT_FALSE(T.PSIsSQLBased());
  EXPECT_EQ(T.PSGetQuoteChar(), u"\"");
}

// ---- opening -----------------------------------------------------------------------------------------------

TEST_F(TNOXTableTest, TableNameNamesSchemaAndTable) {
  // Archive.Members: a table of schema Archive beside Members of the default schema.
  TNOXSchema& Archive = test::AddCatalogSchema(Manager(), u"Archive");
  test::AddCatalogTable(Manager(), Archive, u"Members", [](test::TTableBuilder& B) {
    B.Table().SetInternalName(u"ArchiveMembers");
    test::AddPrimaryKey(B, u"ArchiveMembers", {B.Column(u"Year", dtInteger)});
  });
  TNOXTable& T = NewTable(u"Archive.Members");
  T.Open();
  EXPECT_EQ(T.FieldCount(), 1);
  EXPECT_NE(T.FindField(u"Year"), nullptr);
  EXPECT_EQ(T.RecordCount(), 0);
  T.Close();
  for (const char16_t* Name : {u"Members", u"Default.Members"}) {
    T.SetTableName(Name);
    T.Open();
    EXPECT_EQ(T.RecordCount(), 5);
    T.Close();
  }
  T.SetTableName(u"Nowhere.Members");
  const String Error = DatabaseErrorText([&] { T.Open(); });
  EXPECT_NE(Error.find(u"Nowhere"), String::npos);
  EXPECT_FALSE(T.Active());
  EXPECT_EQ(T.Database(), nullptr);
  T.SetTableName(u"");
  EXPECT_EQ(DatabaseErrorText([&] { T.Open(); }), SMissingTableName);
  EXPECT_EQ(T.DatabaseFlags(), 0);
}

// ---- definitions ---------------------------------------------------------------------------------------------

TEST_F(TNOXTableTest, FieldDefinitionsOfAClosedTableComeFromAMomentaryCursor) {
  TNOXTable& T = NewTable(u"Members");
  T.FieldDefs().Update();
  ASSERT_EQ(T.FieldDefs().Count(), 3);
  EXPECT_EQ(T.FieldDefs().Items(0).Name, u"Id");
  EXPECT_EQ(T.FieldDefs().Items(1).Name, u"Name");
  const TFieldType NameType = T.FieldDefs().Items(1).DataType;
  EXPECT_EQ(T.FieldDefs().Items(2).Name, u"Grp");
  EXPECT_FALSE(T.Active());
  EXPECT_EQ(T.Database(), nullptr);
  EXPECT_EQ(T.DatabaseFlags(), 0);
  T.Open();  // the same definitions as the open cursor's
  EXPECT_EQ(T.FieldDefs().Items(1).DataType, NameType);
  EXPECT_EQ(T.FieldByName(u"Name").DataType(), NameType);
  TNOXTable& Unnamed = NewTable(u"");
  EXPECT_EQ(DatabaseErrorText([&] { Unnamed.InitFieldDefs(); }), SMissingTableName);
  EXPECT_EQ(Unnamed.DatabaseFlags(), 0);
}

TEST_F(TNOXTableTest, IndexDefinitionsComeFromTheTablesIndexes) {
  TNOXTable& T = NewTable(u"Orders");
  std::vector<String> Names;
  T.GetIndexNames(Names);
  EXPECT_EQ(Names, Texts({u"Orders", u"ByMember", u"ItemKey"}));
  EXPECT_FALSE(T.Active());
  EXPECT_EQ(T.Database(), nullptr);
  EXPECT_EQ(T.IndexDefs().Find(u"Orders")->Options, ixPrimary);
  EXPECT_EQ(T.IndexDefs().Find(u"ItemKey")->Options, ixUnique);
  EXPECT_EQ(T.IndexDefs().Find(u"ByMember")->Options, 0u);
  EXPECT_EQ(T.IndexDefs().Find(u"ByMember")->Fields, u"MemberId");
  EXPECT_EQ(T.IndexDefs().Find(u"ItemKey")->CaseInsFields, u"Item");
  EXPECT_EQ(T.IndexDefs().Find(u"ByMember")->CaseInsFields, u"");

  TNOXTable& M = NewTable(u"Members");
  M.Open();  // the open cursor's indexes
  M.IndexDefs().Update();
  const TIndexDef* ByGrp = M.IndexDefs().Find(u"ByGrp");
  ASSERT_NE(ByGrp, nullptr);
  EXPECT_EQ(ByGrp->DescFields, u"Grp");
  EXPECT_EQ(M.IndexDefs().Find(u"Name Order")->DescFields, u"");
  // A property change marks them out of date.
  M.Close();
  M.SetTableName(u"Orders");
  M.GetIndexNames(Names);
  EXPECT_EQ(Names, Texts({u"Orders", u"ByMember", u"ItemKey"}));
}

// ---- the active index ---------------------------------------------------------------------------------------

TEST_F(TNOXTableTest, IndexFieldNamesChooseTheIndexOverThoseFields) {
  TNOXTable& T = NewTable(u"Members");
  T.SetIndexFieldNames(u"Name");
  T.Open();
  EXPECT_EQ(T.Handle()->ActiveIndexName(), u"Name Order");
  EXPECT_EQ(T.IndexName(), u"");
  EXPECT_EQ(T.IndexFieldNames(), u"Name");
  EXPECT_EQ(Column(T, u"Name"), Texts({u"Alice", u"Bob", u"Carol", u"Dora", u"Eve"}));
  // Switching while open keeps the current record and reorders the rows.
  T.First();
  T.Next();  // Bob
  T.SetIndexName(u"ByGrp");
  EXPECT_EQ(T.IndexFieldNames(), u"");
  EXPECT_EQ(T.IndexName(), u"ByGrp");
  EXPECT_EQ(Current(T, u"Name"), u"Bob");
  EXPECT_EQ(T.BookmarkSize(), T.Handle()->BookmarkRowID() ? 5 + 4 : 5);
  EXPECT_EQ(Column(T, u"Grp"), Texts({u"3", u"2", u"2", u"1", u"1"}));
  T.SetIndexFieldNames(u"Id");
  EXPECT_EQ(T.Handle()->ActiveIndexName(), u"Members");
  EXPECT_EQ(Column(T, u"Id"), Texts({u"1", u"2", u"3", u"4", u"5"}));
  EXPECT_EQ(DatabaseErrorText([&] { T.SetIndexFieldNames(u"Grp;Name"); }), u"No index for fields 'Grp;Name'");
  EXPECT_TRUE(T.Active());
  EXPECT_EQ(T.IndexFieldNames(), u"Id");
  // A closed table keeps such names: its definitions still read, only opening fails.
  TNOXTable& Closed = NewTable(u"Members");
  Closed.SetIndexFieldNames(u"Grp;Name");
  std::vector<String> Names;
  Closed.GetIndexNames(Names);
  EXPECT_EQ(Names.size(), 3u);
  EXPECT_EQ(DatabaseErrorText([&] { Closed.Open(); }), u"No index for fields 'Grp;Name'");
  EXPECT_EQ(Closed.DatabaseFlags(), 0);
}

TEST_F(TNOXTableTest, IndexFieldsAreTheActiveIndexsColumns) {
  TNOXTable& T = NewTable(u"Members");
  T.SetIndexName(u"Name Order");
  T.Open();
  EXPECT_EQ(T.IndexFieldCount(), 1);
  // The key takes what the bookmark's key columns take.
  EXPECT_EQ(T.KeySize(), T.BookmarkSize() - (T.Handle()->BookmarkRowID() ? 4 : 0));
  EXPECT_EQ(T.IndexFields(0), T.FindField(u"Name"));
  EXPECT_TRUE(T.GetIsIndexField(T.FindField(u"Name")));
  EXPECT_FALSE(T.GetIsIndexField(T.FindField(u"Id")));
  EXPECT_EQ(DatabaseErrorText([&] { T.IndexFields(1); }), SFieldIndexError);
  EXPECT_EQ(DatabaseErrorText([&] { T.IndexFields(-1); }), SFieldIndexError);
  T.Edit();
  T.SetIndexFields(0, TextVariant(u"Abe"));
  EXPECT_EQ(Current(T, u"Name"), u"Abe");
  T.Cancel();

  TNOXTable& Notes = NewTable(u"Notes");
  Notes.SetIndexName(u"ByRow");
  Notes.Open();
  EXPECT_EQ(DatabaseErrorText([&] { Notes.IndexFields(0); }), u"Cannot access index field '__RowID'");
  EXPECT_EQ(Notes.IndexFieldCount(), 1);
}

TEST_F(TNOXTableTest, RecordCountsAndRangeState) {
  TNOXTable& T = NewTable(u"Members");
  EXPECT_EQ(DatabaseErrorText([&] { T.PhysicalRecordCount(); }), SDataSetClosed);
  EXPECT_FALSE(T.Ranged());
  T.Open();
  T.SetRange({IntVariant(2)}, {IntVariant(3)});
  EXPECT_TRUE(T.Ranged());
  EXPECT_EQ(T.RecordCount(), 2);
  EXPECT_EQ(T.PhysicalRecordCount(), 5);
}

// ---- keys -----------------------------------------------------------------------------------------------------

TEST_F(TNOXTableTest, FindKeyAndFindNearest) {
  TNOXTable& T = NewTable(u"Members");
  T.SetIndexFieldNames(u"Name");
  T.Open();
  EXPECT_TRUE(T.FindKey({TextVariant(u"Carol")}));
  EXPECT_EQ(Current(T, u"Id"), u"3");
  // Not found: the current record stays.
  EXPECT_FALSE(T.FindKey({TextVariant(u"Zed")}));
  EXPECT_EQ(Current(T, u"Id"), u"3");
  T.Next();
  EXPECT_EQ(Current(T, u"Name"), u"Dora");
  T.FindNearest({TextVariant(u"Bz")});
  EXPECT_EQ(Current(T, u"Name"), u"Carol");
  // Two values on a one-column index: the second has no index field.
  EXPECT_EQ(DatabaseErrorText([&] {
              T.FindKey({TextVariant(u"Bob"), IntVariant(2)});
            }),
            SFieldIndexError);
  EXPECT_EQ(T.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Current(T, u"Name"), u"Carol");
  // A 64-bit value reaches an integer key.
  T.SetIndexFieldNames(u"Id");
  EXPECT_TRUE(T.FindKey({Big(5)}));
  EXPECT_EQ(Current(T, u"Name"), u"Eve");
}

TEST_F(TNOXTableTest, SetKeyEditsTheLookupKeyThroughTheFields) {
  TNOXTable& T = NewTable(u"Members");
  T.SetIndexFieldNames(u"Name");
  T.Open();
  EXPECT_EQ(DatabaseErrorText([&] { T.KeyFieldCount(); }), SNotEditing);
  T.SetKey();
  EXPECT_EQ(T.State(), TDataSetState::dsSetKey);
  EXPECT_TRUE(T.FieldByName(u"Name").IsNull());
  T.FieldByName(u"Name").SetAsString(u"Eve");
  EXPECT_EQ(T.KeyFieldCount(), 0);
  EXPECT_TRUE(T.GotoKey());  // posts the key edit first
  EXPECT_EQ(T.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Current(T, u"Id"), u"5");
  // EditKey starts from the key as it is; Cancel puts it back.
  T.EditKey();
  EXPECT_EQ(Current(T, u"Name"), u"Eve");
  T.FieldByName(u"Name").SetAsString(u"Bob");
  T.Cancel();
  EXPECT_EQ(T.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Current(T, u"Name"), u"Eve");  // the record again
  T.First();
  EXPECT_TRUE(T.GotoKey());
  EXPECT_EQ(Current(T, u"Name"), u"Eve");
  // GotoNearest past the last key leaves the dataset on its last record.
  T.SetKey();
  T.FieldByName(u"Name").SetAsString(u"Zoe");
  T.GotoNearest();
  EXPECT_EQ(T.State(), TDataSetState::dsBrowse);
}

// ---- ranges -----------------------------------------------------------------------------------------------------

TEST_F(TNOXTableTest, RangesRestrictTheRowsUntilCancelled) {
  TNOXTable& T = NewTable(u"Members");
  T.SetIndexFieldNames(u"Name");
  T.Open();
  T.SetRange({TextVariant(u"B")}, {TextVariant(u"D")});
  EXPECT_EQ(Column(T, u"Name"), Texts({u"Bob", u"Carol"}));
  T.CancelRange();
  EXPECT_FALSE(T.Ranged());
  EXPECT_EQ(Column(T, u"Name"), Texts({u"Alice", u"Bob", u"Carol", u"Dora", u"Eve"}));
  // Range start and end edited through the fields, then applied.
  T.SetRangeStart();
  T.FieldByName(u"Name").SetAsString(u"Carol");
  T.SetRangeEnd();
  T.FieldByName(u"Name").SetAsString(u"Eve");
  T.ApplyRange();
  EXPECT_EQ(Column(T, u"Name"), Texts({u"Carol", u"Dora", u"Eve"}));
  // EditRangeEnd keeps the start; a narrower end applies at once.
  T.EditRangeEnd();
  EXPECT_EQ(Current(T, u"Name"), u"Eve");
  T.FieldByName(u"Name").SetAsString(u"Dora");
  T.ApplyRange();
  EXPECT_EQ(Column(T, u"Name"), Texts({u"Carol", u"Dora"}));
  // Switching the index drops the range.
  T.SetIndexName(u"ByGrp");
  EXPECT_FALSE(T.Ranged());
  EXPECT_EQ(T.RecordCount(), 5);
  EXPECT_EQ(DatabaseErrorText([&] {
              T.SetRange({IntVariant(1), IntVariant(1)}, {IntVariant(2)});
            }),
            SFieldIndexError);
  EXPECT_FALSE(T.Ranged());
}

// ---- master-detail ------------------------------------------------------------------------------------------

TEST_F(TNOXTableTest, ADetailShowsItsMastersRowsOnly) {
  TNOXTable& Master = NewTable(u"Members");
  Master.Open();
  TDataSource& Source = NewSource(Master);
  TNOXTable& Detail = NewTable(u"Orders");
  Detail.SetIndexName(u"ByMember");
  Detail.SetMasterSource(&Source);
  Detail.SetMasterFields(u"Id");
  Detail.Open();
  EXPECT_EQ(Column(Detail, u"Item"), Texts({u"Pen", u"Pad"}));  // member 1
  Master.Next();
  EXPECT_EQ(Column(Detail, u"Item"), Texts({u"Ink"}));
  // A new detail record takes the master's key.
  Detail.Append();
  EXPECT_EQ(Current(Detail, u"MemberId"), u"2");
  Detail.Cancel();
  std::vector<TField*> MasterFields, DetailFields;
  Detail.GetDetailLinkFields(MasterFields, DetailFields);
  ASSERT_EQ(MasterFields.size(), 1u);
  EXPECT_EQ(MasterFields[0], Master.FindField(u"Id"));
  ASSERT_EQ(DetailFields.size(), 1u);
  EXPECT_EQ(DetailFields[0], Detail.FindField(u"MemberId"));
  // Disabling the master's source shows every row.
  Source.SetEnabled(false);
  EXPECT_FALSE(Detail.Ranged());
  EXPECT_EQ(Detail.RecordCount(), 4);
  Source.SetEnabled(true);
  EXPECT_EQ(Column(Detail, u"Item"), Texts({u"Ink"}));
  // A source that leads back to the detail is refused.
  TDataSource& DetailSource = NewSource(Detail);
  EXPECT_EQ(DatabaseErrorText([&] { Master.SetMasterSource(&DetailSource); }), SCircularDataLink);
  EXPECT_EQ(Master.MasterSource(), nullptr);
}

TEST_F(TNOXTableTest, CachedUpdatesSuspendTheMasterLinkAndKeepTheRange) {
  TNOXTable& Master = NewTable(u"Members");
  Master.Open();
  TDataSource& Source = NewSource(Master);
  TNOXTable& Detail = NewTable(u"Orders");
  Detail.SetIndexName(u"ByMember");
  Detail.SetMasterSource(&Source);
  Detail.SetMasterFields(u"Id");
  Detail.Open();
  Detail.BeginCachedUpdates();
  EXPECT_EQ(Detail.MasterSource(), nullptr);
  EXPECT_EQ(Column(Detail, u"Item"), Texts({u"Pen", u"Pad"}));
  Master.Next();  // the detail does not follow while caching
  EXPECT_EQ(Column(Detail, u"Item"), Texts({u"Pen", u"Pad"}));
  Detail.CancelCachedUpdates();
  EXPECT_EQ(Detail.MasterSource(), &Source);
  EXPECT_EQ(Detail.MasterFields(), u"Id");
  EXPECT_EQ(Column(Detail, u"Item"), Texts({u"Ink"}));  // member 2, the master's record now

  // A range of a plain table is in effect again after caching, with its key buffers.
  TNOXTable& T = NewTable(u"Members");
  T.SetIndexFieldNames(u"Name");
  T.Open();
  T.SetRange({TextVariant(u"B")}, {TextVariant(u"D")});
  T.BeginCachedUpdates();
  EXPECT_EQ(Column(T, u"Name"), Texts({u"Bob", u"Carol"}));
  T.ApplyCachedUpdates();
  EXPECT_TRUE(T.Ranged());
  EXPECT_EQ(Column(T, u"Name"), Texts({u"Bob", u"Carol"}));
  T.EditRangeStart();
  EXPECT_EQ(Current(T, u"Name"), u"B");
  T.Cancel();
  // Closing while caching puts the master link back too.
  Detail.BeginCachedUpdates();
  Detail.Close();
  EXPECT_EQ(Detail.MasterSource(), &Source);
}

TEST_F(TNOXTableTest, GotoCurrentFollowsAnotherTableOnTheSameTable) {
  TNOXTable& A = NewTable(u"Members");
  TNOXTable& B = NewTable(u"members");
  A.Open();
  B.SetIndexFieldNames(u"Name");
  B.Open();
  ASSERT_TRUE(B.FindKey({TextVariant(u"Dora")}));
  A.GotoCurrent(B);
  EXPECT_EQ(Current(A, u"Id"), u"1");
  TNOXTable& Orders = NewTable(u"Orders");
  Orders.Open();
  EXPECT_EQ(DatabaseErrorText([&] { A.GotoCurrent(Orders); }), SIncompatibleTables);
}

// ---- provider support ----------------------------------------------------------------------------------------

TEST_F(TNOXTableTest, ProviderDefinitionsOrderAndKeys) {
  TNOXTable& T = NewTable(u"Orders");
  EXPECT_EQ(T.PSGetTableName(), u"Orders");
  T.PSSetCommandText(u"");
  EXPECT_EQ(T.TableName(), u"Orders");
  T.Open();
  EXPECT_EQ(T.PSGetIndexDefs(ixUnique).size(), 1u);
  EXPECT_EQ(T.PSGetIndexDefs(0).size(), 3u);
  EXPECT_EQ(T.PSGetKeyFields(), u"Item");
  EXPECT_EQ(T.PSGetDefaultOrder()->Name, u"Orders");
  T.SetIndexFieldNames(u"MemberId");
  EXPECT_EQ(T.PSGetDefaultOrder()->Name, u"ByMember");
  T.Close();
  // Without a unique constraint the primary key gives the key fields.
  T.PSSetCommandText(u"Members");
  EXPECT_EQ(T.TableName(), u"Members");
  T.SetIndexFieldNames(u"");
  T.Open();
  EXPECT_EQ(T.PSGetKeyFields(), u"Id");
}

TEST_F(TNOXTableTest, ProviderParametersSetAndCancelTheRange) {
  TNOXTable& T = NewTable(u"Members");
  T.SetIndexName(u"ByGrp");
  TParams Params;
  Params.AddParam(std::make_unique<TParam>(u"", ftInteger, ptInput)).SetValue(IntVariant(2));
  T.PSSetParams(Params);
  EXPECT_TRUE(T.Active());
  EXPECT_EQ(Column(T, u"Name"), Texts({u"Dora", u"Alice"}));
  T.PSSetParams(TParams());
  EXPECT_FALSE(T.Ranged());
  EXPECT_EQ(T.RecordCount(), 5);
  // A parameter naming no field leaves the table browsing without a range.
  TParams Unknown;
  Unknown.AddParam(std::make_unique<TParam>(u"Nope", ftInteger, ptInput)).SetValue(IntVariant(2));
  EXPECT_EQ(DatabaseErrorText([&] { T.PSSetParams(Unknown); }), u"Field 'Nope' not found");
  EXPECT_EQ(T.State(), TDataSetState::dsBrowse);
  EXPECT_FALSE(T.Ranged());
}

// The provider's statements need the statement layer itself.
class TNOXDBDataSetStatementTest : public testing_support::TDataSetComponentTest {
protected:
  void SetUp() override {
    TDataSetComponentTest::SetUp();
    SetStatementPrepareFactory([](TNOXLocalDatabaseManager& Database, const String& Text, int32_t, int32_t) {
      auto Statement = std::make_unique<TNOXLocalStatementManager>(Database);
      Statement->Prepare(Text);
      return std::unique_ptr<TNOXStatementManager>(std::move(Statement));
    });
    Database->Execute(u"CREATE TABLE Stock (Id INTEGER, Qty INTEGER, PRIMARY KEY (Id))");
    Database->Execute(u"INSERT INTO Stock VALUES (1, 5), (2, 7), (3, 5)");
  }
};

TEST_F(TNOXDBDataSetStatementTest, ProviderStatementsRunOnTheDatabaseWhileHeld) {
  TNOXTable T(nullptr);
  T.SetSessionName(u"S");
  T.SetDatabaseName(u"DB");
  TParams Params;
  // A parameter of unknown kind is an input parameter.
  Params.AddParam(std::make_unique<TParam>(u"Qty", ftInteger, ptUnknown)).SetValue(
      TNOXVariant{TNOXVariantKind::Integer, 5, 0, 0, {}, {}, {}});
  EXPECT_EQ(T.PSExecuteStatement(u"UPDATE Stock SET Qty = 6 WHERE Qty = :Qty", Params), 2);
  EXPECT_EQ(Params.Items(0).ParamType(), ptInput);
  EXPECT_EQ(T.DatabaseFlags(), 0);
  EXPECT_EQ(T.Database(), nullptr);
  TParams None;
  std::unique_ptr<TNOXQuery> Result;
  T.PSExecuteStatement(u"SELECT Id FROM Stock WHERE Qty = 6", None, Result);
  ASSERT_NE(Result, nullptr);
  EXPECT_TRUE(Result->Active());
  EXPECT_EQ(Result->RecordCount(), 2);
  // A failing statement still lets the database go.
  EXPECT_NE(testing_support::ComponentErrorCode([&] { T.PSExecuteStatement(u"UPDATE Nowhere SET A = 1", None); }), -1);
  EXPECT_EQ(T.DatabaseFlags(), 0);
}

}  // namespace
}  // namespace nox
