// The catalog root, its schemas and the table lists: the fresh catalog's file body, IDs, the
// schema-wide name check, the limit of tables and views, locks passed to transaction tables,
// what a schema record holds, and the orders of reference lists.
#include <gtest/gtest.h>

#include "catalog_fixtures.h"
#include "error_fixtures.h"
#include "noxcolumns.h"
#include "noxerror.h"
#include "noxinfotables.h"
#include "noxschemas.h"
#include "noxstream.h"
#include "noxtables.h"
#include "noxtype.h"
#include "table_fixtures.h"

namespace nox::test {
namespace {

struct CatalogTest : ::testing::Test {
  TCatalogConfig Config;
  TNOXCatalog* Catalog = Config.AddCatalog(u"Sales");
  TNOXSchema& Default = *Catalog->DefaultSchema();

  // A table of the Default schema with the row ID and one Integer column.
  TNOXBaseTable* AddTable(StringView Name, TNOXBaseTables* List = nullptr) {
    if (!List) List = &Default.Tables();
    auto Table = std::unique_ptr<TNOXBaseTable>(static_cast<TNOXBaseTable*>(List->GetNewObject(nullptr)));
    Table->SetName(Name);
    Table->CreateSystemColumns();
    List->Add(Table.get());
    return Table.release();
  }
};

TEST_F(CatalogTest, AFreshCatalogSavesLastID4AndOnlyTheDefaultSchema) {
  EXPECT_EQ(Catalog->InformationSchema()->ID(), 3);
  EXPECT_EQ(Default.ID(), 4);
  EXPECT_FALSE(Catalog->Modified());
  TNOXMemoryStream Stream(1);
  Catalog->Save(Stream, false);
  Stream.SetPosition(0);
  EXPECT_EQ(Stream.ReadCurrency(), 20500);
  EXPECT_EQ(Stream.ReadInteger(), 4);
  EXPECT_EQ(Stream.ReadInteger(), 1) << "the Information schema is never written";

  AddTable(u"Orders");
  TNOXMemoryStream Saved(1);
  Catalog->Save(Saved, false);
  Saved.SetPosition(0);
  TNOXCatalog Copy(&Config);
  Copy.Load(Saved);
  EXPECT_EQ(Copy.LastID(), Catalog->LastID());
  EXPECT_EQ(Copy.Schemas().Count(), 2);
  ASSERT_EQ(Copy.DefaultSchema()->Tables().Count(), 1);
  EXPECT_EQ(Copy.DefaultSchema()->VirtualTables().Count(), 1) << "the combined list is rebuilt after a load";
  EXPECT_TRUE(Copy.Compare(Catalog, true));
  EXPECT_FALSE(Copy.Modified());
}

TEST_F(CatalogTest, ANewerCatalogVersionIsRefused) {
  TNOXMemoryStream Stream(1);
  Stream.WriteCurrency(20600);
  Stream.WriteInteger(4);
  Stream.SetPosition(0);
  TNOXCatalog Copy(&Config);
  ErrorOf(ErrMetadata, [&] { Copy.Load(Stream); });
  EXPECT_EQ(Copy.Version(), 20600);
}

// A damaged body without the Default schema's record (ID 4) must not leave the catalog pointing at
// the schema that the merge by ID dropped.
TEST_F(CatalogTest, ABodyWithoutTheDefaultSchemaRecordKeepsADefaultSchema) {
  AddTable(u"Orders");
  const int32_t OtherID = Catalog->GetNextID();
  Default.SetID(OtherID);  // the stored "Default" record carries another ID
  TNOXMemoryStream Renumbered(1);
  Catalog->Save(Renumbered, false);
  TNOXMemoryStream NoSchemas(1);
  NoSchemas.WriteCurrency(20500);
  NoSchemas.WriteInteger(4);
  NoSchemas.WriteInteger(0);
  struct Case {
    TNOXMemoryStream* Body;
    int32_t Tables;
  };
  for (Case C : {Case{&Renumbered, 1}, Case{&NoSchemas, 0}}) {
    C.Body->SetPosition(0);
    TNOXCatalog Copy(&Config);
    Copy.Load(*C.Body);
    TNOXSchema* Loaded = Copy.DefaultSchema();
    ASSERT_EQ(Copy.Schemas().FindByName(u"Default", false), Loaded);
    EXPECT_EQ(Loaded->GetName(), u"Default");
    EXPECT_EQ(Loaded->ID(), C.Tables ? OtherID : 4) << "a new Default schema takes its usual ID";
    EXPECT_EQ(Loaded->Tables().Count(), C.Tables);
    EXPECT_TRUE(Copy.Modified()) << "the mended body is written back";
  }
}

TEST_F(CatalogTest, TheTableOrViewThatFillsASchemaIsRefused) {
  for (int32_t i = 1; i < 4096; ++i) AddTable(u"T" + IntegerToStr(i));
  EXPECT_EQ(Default.VirtualTables().Count(), 4095);
  auto Extra = std::unique_ptr<TNOXBaseTable>(static_cast<TNOXBaseTable*>(Default.Tables().GetNewObject(nullptr)));
  Extra->SetName(u"T4096");
  const String Msg = ErrorOf(ErrMaximumReached, [&] { Default.Tables().Add(Extra.get()); });
  EXPECT_NE(Msg.find(u"table or view"), String::npos) << ToUtf8(Msg);
  EXPECT_EQ(Default.Tables().Count(), 4095) << "the refused table is not in the list";
  EXPECT_EQ(Default.VirtualTables().Count(), 4095);
  EXPECT_EQ(Catalog->GetNewVirtualTableLockSlot(), 1) << "no table has a lock slot yet";
}

TEST_F(CatalogTest, NamesAreUniqueAcrossTablesAndTemporaryTables) {
  TNOXBaseTable* Orders = AddTable(u"Orders");
  ErrorOf(ErrAlreadyExists, [&] {
    auto Temporary = std::unique_ptr<TNOXBaseTable>(
        static_cast<TNOXBaseTable*>(Default.TemporaryTables().GetNewObject(nullptr)));
    Temporary->SetName(u"ORDERS");
    Default.TemporaryTables().Add(Temporary.get());
  });
  // The working copy of a table under alteration carries the table's name.
  auto Copy = std::unique_ptr<TNOXBaseTable>(static_cast<TNOXBaseTable*>(Default.TemporaryTables().GetNewObject(nullptr)));
  Copy->SetName(Orders->GetName());
  Copy->SetMaintenance(true);
  Default.TemporaryTables().Add(Copy.release());
  EXPECT_EQ(Default.TemporaryTables().Count(), 1);
  AddTable(u"Scratch", &Default.TemporaryTables());
  ErrorOf(ErrAlreadyExists, [&] { AddTable(u"scratch"); });
}

TEST_F(CatalogTest, ASchemaRecordHoldsNoTemporaryTables) {
  AddTable(u"Orders");
  AddTable(u"Scratch", &Default.TemporaryTables());
  TNOXMemoryStream Stream(1);
  Default.Save(Stream, false);
  Stream.SetPosition(0);
  TNOXSchema Copy(&Config, Catalog);
  Copy.Load(Stream);
  EXPECT_EQ(Copy.Tables().Count(), 1);
  EXPECT_EQ(Copy.TemporaryTables().Count(), 0);
}

TEST_F(CatalogTest, OnlyWriteAndTransactionLocksReachTheTransactionTables) {
  TNOXBaseTable* Orders = AddTable(u"Orders");
  Default.TransactionTables().Add(Orders);
  Default.Lock(ltRead);
  EXPECT_TRUE(Default.IsLocked(lsReadLocked));
  EXPECT_FALSE(Orders->IsLocked(lsReadLocked));
  Default.Lock(ltTransaction);
  EXPECT_TRUE(Orders->IsLocked(lsTransactionLocked));
  Default.StartTransaction();
  EXPECT_TRUE(Orders->InObjectState(osInTransaction));
  Default.EndTransaction();
  Default.Unlock(ltTransaction);
  EXPECT_FALSE(Orders->IsLocked(lsTransactionLocked));
  EXPECT_FALSE(Default.IsLocked(lsTransactionLocked));
}

// A table of a user that is gone passes to System; her function keeps her name, so that it never
// runs (503 naming it), neither as System nor as anyone else.
TEST_F(CatalogTest, OwnersThatAreGoneAreReconciledWhenTheCatalogIsRead) {
  TNOXUser* Anna = Config.AddUser(u"Anna");
  auto Table = std::unique_ptr<TNOXBaseTable>(static_cast<TNOXBaseTable*>(Default.Tables().GetNewObject(Anna)));
  Table->SetName(u"Orders");
  Default.Tables().Add(Table.release());
  auto Function = std::unique_ptr<TNOXPrivilegedConfigObject>(Default.Functions().GetNewObject(Anna));
  Function->SetName(u"Leak");
  Default.Functions().Add(Function.release());
  TNOXMemoryStream Stream(1);
  Catalog->Save(Stream, false);
  Config.Drop(Anna);
  Stream.SetPosition(0);
  TNOXCatalog Copy(&Config);
  Copy.Load(Stream);
  auto* Orders = static_cast<TNOXBaseTable*>(Copy.DefaultSchema()->Tables().Objects(0));
  EXPECT_EQ(Orders->OwnerName(), u"System");
  EXPECT_TRUE(Copy.Modified()) << "the reconciled catalog is written on its next update";
  auto* Leak = static_cast<TNOXPrivilegedConfigObject*>(Copy.DefaultSchema()->Functions().Objects(0));
  EXPECT_EQ(Leak->OwnerName(), u"Anna");
  EXPECT_EQ(Leak->Owner(), nullptr);
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Leak->BodyOwner(); }, &Message), ErrNoPrivilege);
  EXPECT_NE(Message.find(u"function Leak, whose owner Anna is no user"), String::npos) << ToUtf8(Message);
  EXPECT_EQ(Copy.FindBodyNotOwnedBy(u"Bert"), Leak);
  EXPECT_EQ(Copy.FindBodyNotOwnedBy(u"anna"), nullptr);
}

// A fresh catalog body whose Default schema has an empty stored owner name: the owner goes to
// System at load, so that the catalog can be saved again.
TEST_F(CatalogTest, AnEmptyStoredOwnerIsHandedToSystem) {
  const std::string Hex =
      "145000000000000004000000010000000400000007000000440065006600610075006c0074000e00000044006500660061007500"
      "6c007400200053006300680065006d006100000000000000000000000000000000000000000000000000000000000000";
  TNOXMemoryStream Body(1);
  for (size_t i = 0; i + 1 < Hex.size(); i += 2) Body.WriteByte(uint8_t(std::stoi(Hex.substr(i, 2), nullptr, 16)));
  Body.SetPosition(0);
  TNOXCatalog Copy(&Config);
  Copy.Load(Body);
  Copy.Validate();
  EXPECT_EQ(Copy.DefaultSchema()->OwnerName(), u"System");
  EXPECT_EQ(Copy.DefaultSchema()->Owner(), Config.System);
  TNOXMemoryStream Saved(1);
  Copy.Save(Saved, false);
}

// A stored LastID below an ID that a loaded object carries would hand that ID out again.
TEST_F(CatalogTest, ALastIDBelowAnIDInUseIsRefused) {
  AddTable(u"Orders");
  TNOXMemoryStream Body(1);
  Catalog->Save(Body, false);
  Body.SetPosition(8);
  Body.WriteInteger(4);
  Body.SetPosition(0);
  TNOXCatalog Copy(&Config);
  EXPECT_NE(ErrorOf(ErrMetadata, [&] { Copy.Load(Body); }).find(u"The stored last ID (4) is below the ID"),
            String::npos);
}

// A stand-in view (views come with the SQL parser) that refers to one object and counts how often
// it is decompiled.
class TTestView : public TNOXVirtualTable {
public:
  TTestView(TNOXConfigObject* Config, TNOXCatalog* Catalog, TNOXConfigObject* Source)
      : TNOXVirtualTable(Config, Catalog), FSource(Source) {}
  void RegisterDependency(TNOXConfigObject* Referenced) override {
    TNOXVirtualTable::RegisterDependency(Referenced);
    if (Referenced == FSource) Referenced->Dependencies().Add(this);
  }
  void Decompile() override {
    ++Decompiles;
    TNOXVirtualTable::Decompile();
  }
  int32_t Decompiles = 0;

private:
  TNOXConfigObject* FSource;
};

TEST_F(CatalogTest, ATableDecompilesTheViewsThatUseIt) {
  TNOXBaseTable* Orders = AddTable(u"Orders");
  TNOXBaseTable* Items = AddTable(u"Items");
  Orders->UpdateDependencies();  // before the views exist: what refers to Orders must be found anew
  TTestView* Views[2] = {new TTestView(&Config, Catalog, Orders), new TTestView(&Config, Catalog, Items)};
  for (TTestView* View : Views) {
    View->SetName(View == Views[0] ? u"OrderView" : u"ItemView");
    Default.Views().Add(View);
  }
  Orders->DecompileDependentViews();
  EXPECT_EQ(Views[0]->Decompiles, 1);
  EXPECT_EQ(Views[1]->Decompiles, 0);
}

TEST_F(CatalogTest, ReferenceListsSortAndDropDuplicates) {
  TNOXBaseTable* A = AddTable(u"A");
  TNOXBaseTable* B = AddTable(u"B");
  TNOXBaseTable* C = AddTable(u"C");
  A->SetLockSlot(3);
  B->SetLockSlot(1);
  C->SetLockSlot(2);
  TNOXReferencedTables& List = Default.BatchTables();
  for (TNOXBaseTable* T : {A, B, C, B}) List.Add(T);
  List.SortByLockSlot();
  List.RemoveDuplicates();
  ASSERT_EQ(List.Count(), 3);
  EXPECT_EQ(List.GetTable(0), B);
  EXPECT_EQ(List.GetTable(1), C);
  EXPECT_EQ(List.GetTable(2), A);
  EXPECT_EQ(Default.Tables().Count(), 3) << "a reference list owns nothing";
}

TEST_F(CatalogTest, TheListsDefineTheirInformationTables) {
  ExpectInfoTables(&Config, Catalog,
                   {{FindTableListInfoTable(u"tables"), 20, u"Name"},
                    {FindTableListInfoTable(u"TemporaryTables"), 12, u"Name"},
                    {FindTableListInfoTable(u"TablePrivileges"), 4, u"GrantedTo"},
                    {FindSchemaInfoTable(u"Schema"), 2, u"Name"},
                    {FindSchemaInfoTable(u"schemaobjects"), 8, u"Type"},
                    {FindSchemaInfoTable(u"SchemaDifference"), 5, u"Type"}});
  EXPECT_EQ(FindTableListInfoTable(u"Schema"), nullptr);
}

}  // namespace
}  // namespace nox::test
