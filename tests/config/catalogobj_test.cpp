// Catalog objects and lists answer version, change flag and IDs from their catalog.
#include <gtest/gtest.h>

#include <climits>

#include "config_fixtures.h"
#include "noxcatalog.h"
#include "noxcatalogobj.h"
#include "noxstream.h"

namespace nox::test {
namespace {

class TItem : public TNOXCatalogObject {
public:
  using TNOXCatalogObject::TNOXCatalogObject;
  String GetTypeName() const override { return u"item"; }
};

class TItems : public TNOXCatalogObjects {
public:
  using TNOXCatalogObjects::TNOXCatalogObjects;
  // Passes on the list's catalog, null or not, so an item answers from the same catalog as its
  // list.
  TNOXConfigObject* CreateObject() override { return new TItem(Config(), Catalog()); }
};

struct CatalogObjects : ::testing::Test {
  TTestRoot Config{0};
  TNOXCatalog Catalog{&Config};
};

TEST_F(CatalogObjects, ObjectsInACatalogDrawIDsAndReportChangesThere) {
  TItems List(&Config, &Catalog);
  auto* First = List.GetNewObject();
  First->SetName(u"a");
  // A new catalog's last ID is 4, so the first item added gets 4 + 1 = 5, counted in the catalog
  // while the configuration's count stays.
  List.Add(First);
  EXPECT_EQ(First->ID(), 5) << "after the schemas Information (3) and Default (4)";
  EXPECT_EQ(Catalog.LastID(), 5);
  EXPECT_EQ(Config.LastID, 2) << "the configuration hands out no catalog IDs";
  EXPECT_TRUE(First->GetModified());
  EXPECT_FALSE(Config.Modified);

  Catalog.SetModified(false);
  First->SetDescription(u"changed");
  EXPECT_TRUE(Catalog.Modified());

  Catalog.SetModified(false);
  // Made temporary before the change: the flag was just cleared, so neither this call nor the new
  // description may set it.
  First->SetTemporary(true);
  First->SetDescription(u"again");
  EXPECT_FALSE(Catalog.Modified()) << "temporary objects never mark the catalog";

  // Set after list and item exist, which shows that both follow the catalog's version and keep no
  // copy from their creation.
  Catalog.SetVersion(20300);
  EXPECT_EQ(First->GetConfigVersion(), 20300);
  EXPECT_EQ(List.CatalogVersion(), 20300);
  EXPECT_EQ(List.GetConfigCharacterSet(), 0) << "the catalog's character set is the configuration's";
}

TEST_F(CatalogObjects, ObjectsWithoutACatalogKeepTheirOwnSettings) {
  TItems List(&Config, nullptr);
  List.SetCatalogVersion(20100);
  List.SetCatalogCharacterSet(0);
  auto* Item = List.GetNewObject();
  Item->SetName(u"a");
  List.Add(Item);
  EXPECT_EQ(Item->ID(), 0);
  // The item does not fall back on the list's 20100; without a catalog its version stays 0.
  EXPECT_EQ(Item->GetConfigVersion(), 0);
  EXPECT_FALSE(Item->GetModified());
  EXPECT_EQ(List.CatalogVersion(), 20100);
  EXPECT_EQ(List.GetConfigCharacterSet(), 0);
  EXPECT_FALSE(Config.Modified);
}

TEST_F(CatalogObjects, PrivilegedObjectsUseTheCatalogToo) {
  TNOXPrivilegedCatalogObject Object(&Config, &Catalog);
  Object.AssignNewID();
  EXPECT_EQ(Object.ID(), 5);
  Catalog.SetModified(false);
  Object.SetDescription(u"x");
  EXPECT_FALSE(Catalog.Modified()) << "an object outside any list reports nothing";
  TNOXPrivilegedCatalogObjects Owner(&Config, &Catalog);
  // SetParent alone links the object to the list without adding it, as the object lives on the
  // stack; the parent is what lets the change reach the catalog.
  Object.SetParent(&Owner);
  Object.SetDescription(u"y");
  EXPECT_TRUE(Catalog.Modified());
}

TEST(Catalog, NextIDWrapsAfterTheLargestInteger) {
  TTestRoot Config;
  TNOXCatalog Catalog(&Config);
  EXPECT_EQ(Catalog.ID(), 1);
  EXPECT_FALSE(Catalog.Modified());
  TNOXMemoryStream Stream(1);
  // The body in the order Load reads it: version, last ID, number of schemas. A last ID one below
  // the largest makes the next draw INT32_MAX and the one after it 1, where adding 1 would
  // overflow.
  Stream.WriteCurrency(CatalogFormatVersion);
  Stream.WriteInteger(INT32_MAX - 1);
  Stream.WriteInteger(0);  // no schema records
  Stream.SetPosition(0);
  Catalog.Load(Stream);
  EXPECT_EQ(Catalog.GetNextID(), INT32_MAX);
  EXPECT_EQ(Catalog.GetNextID(), 1);
  EXPECT_TRUE(Catalog.Modified());
}

}  // namespace
}  // namespace nox::test
