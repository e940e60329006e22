// The Information tables of a database, read through their table managers as a query will: what a
// plain user and an administrator see, definitions kept from others than the owner, session
// temporary tables, disabled triggers, the types' precision and scale, the cached-updates
// database without Information tables, and refilling after a catalog change only.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <vector>

#include "local_fixture.h"
#include "noxcatalog.h"
#include "noxconfig.h"
#include "noxerror.h"
#include "noxdatabases.h"
#include "noxdblockmgr.h"
#include "noxlocalconfigmgr.h"
#include "noxlocaldbmgr.h"
#include "noxlocalsystable.h"
#include "noxparam.h"
#include "noxroutines.h"
#include "noxschemas.h"
#include "noxstring.h"
#include "noxtablemgr.h"
#include "noxtriggers.h"
#include "noxusers.h"
#include "noxviews.h"
#include "table_builder.h"

namespace nox::test {
namespace {

using TInfoRows = std::vector<std::vector<String>>;

// Builds one database with a small catalog and opens it in two sessions, an administrator's and a
// plain user's, so that each test can compare what the two read from the same Information table.
// SetUp writes the configuration and catalog through the administrator and then lets the user's
// session read them. Each session holds its own copy of both, so a change made through Admin
// reaches User only after a BeginRead and EndRead on the manager concerned. Rows finds a table in
// the given session's catalog and returns its contents as texts, which the tests compare with
// literal rows.
class TInformationSchemaTest : public TLocalSessionTest {
protected:
  // The order matters: the database entry must exist before a privilege on it can be granted, and
  // the catalog is built before the user's session opens the database. The user's session reads
  // the configuration again first, because the entry and the grants were written by the other
  // session.
  void SetUp() override {
    TLocalSessionTest::SetUp();
    TNOXConfig& Config = AdminSession->Config();
    TNOXDatabaseContainer* Entry = AdminSession->BeginCreateDatabase(u"d");
    Entry->SetPath(u"d");
    AdminSession->EndCreateDatabase(Entry);
    AdminSession->ConfigManager().BeginUpdate();
    // This object belongs to the administrator session's configuration, which is why it serves as
    // grantee for the grants made through Admin.
    Ann = static_cast<TNOXUser*>(Config.Users().FindByName(PlainUserName, true));
    Ann->GrantRole(AdminSession->CurrentUser(), Config.GetPublicRole());  // as CREATE USER does
    static_cast<TNOXDatabaseContainer*>(Config.Databases().FindByName(u"d", true))
        ->GrantPrivilege(AdminSession->CurrentUser(), Ann, prSelect);
    AdminSession->ConfigManager().EndUpdate();
    Admin = &static_cast<TNOXLocalDatabaseManager&>(*AdminSession->OpenDatabase(u"d", ltShared));
    BuildCatalog();
    UserSession->ConfigManager().BeginRead();
    UserSession->ConfigManager().EndRead();
    User = &static_cast<TNOXLocalDatabaseManager&>(*UserSession->OpenDatabase(u"d", ltShared));
  }

  // "Orders" (granted to Ann) with a key, an index and a trigger, "Payroll" (not granted) with a
  // key and a trigger (neither granted to Public), and the view "Totals" owned by the Administrator and granted to Ann.
  void BuildCatalog() {
    // All additions lie between one BeginUpdate and EndUpdate, so the other session finds the
    // complete catalog when it opens the database.
    TNOXCatalogManager& Catalogs = Admin->CatalogManager();
    TNOXSchema& Schema = *Admin->Catalog().DefaultSchema();
    Catalogs.BeginUpdate();
    TNOXBaseTable& Orders = AddTable(u"Orders");
    TTableBuilder Builder(Orders);
    Builder.Column(u"Amount", dtDecimal, [](TNOXColumn& C) { (void)C.SetScale(2); });
    Builder.Column(u"Ratio", dtFloat);
    TNOXColumn* Note = Builder.Column(u"Note", dtChar, [](TNOXColumn& C) { C.SetLength(30); });
    TNOXIndex* NoteIndex = Builder.Index(u"ByNote", itPlain, {Note});
    NoteIndex->Validate();
    // Finish comes after the last column and index, because it works out the row size and checksum
    // from what the table holds at that moment.
    Finish(Orders);
    AddTrigger(Orders, u"OrdersAudit");
    Orders.GrantPrivilege(AdminSession->CurrentUser(), Ann, prSelect);
    TNOXBaseTable& Payroll = AddTable(u"Payroll");
    Finish(Payroll);
    AddTrigger(Payroll, u"PayrollAudit");
    auto* View = static_cast<TNOXView*>(Schema.Views().GetNewObject(AdminSession->CurrentUser()));
    View->SetName(u"Totals");
    View->Definition().SetExpression(u"SELECT Amount FROM Orders");
    View->SetLockSlot(Admin->Catalog().GetNewVirtualTableLockSlot());
    // The view keeps its default privileges, while AddTable takes the Public ones away from
    // tables. The explicit grant below gives Ann the right to read the view without making her its
    // owner, which the tests of hidden definitions depend on.
    View->GrantDefaultPrivileges();
    Schema.Views().Add(View);
    View->GrantPrivilege(AdminSession->CurrentUser(), Ann, prSelect);
    // Run after the tables and the view have been added and before the catalog is written, so that
    // the refresh covers all of them.
    Schema.RefreshVirtualTables();
    Catalogs.EndUpdate();
  }

  // A table Name of the Default schema with the integer key Id, nothing granted to Public.
  TNOXBaseTable& AddTable(StringView Name) {
    TTableBuilder Builder(Admin->Catalog().DefaultSchema()->Tables(), Name);
    TNOXBaseTable& Table = Builder.Table();
    Table.SetInternalName(Name);
    Table.GrantDefaultPrivileges();
    // Ann holds the Public role, so any privilege left to Public would let her see Payroll and
    // spoil every comparison between the two sessions.
    Table.RevokeAllPrivileges(AdminSession->Config().GetPublicRole());
    Table.SetLockSlot(Admin->Catalog().GetNewVirtualTableLockSlot());
    TNOXColumn* Id = Builder.Column(u"Id", dtInteger);
    // The key is named after the table, so Orders gets OrdersKey and Payroll gets PayrollKey. The
    // test of dependencies looks the constraints up by these names.
    AddPrimaryKey(Builder, String(Name) + u"Key", {Id});
    return Table;
  }

  // Brings a table's derived values up to date. The columns are set up before the row size is
  // taken from them, and the checksum is set last, when columns, row size and indexes have their
  // final form. It has to run again whenever a test adds columns or constraints.
  static void Finish(TNOXBaseTable& Table) {
    Table.Columns().SetupColumns();
    Table.SetRowsetRowSize(Table.Columns().RowsetRowSize());
    for (int32_t I = 0; I < Table.Indexes().Count(); ++I) Table.Indexes().GetIndex(I)->Validate();
    Table.SetCheckSum();
  }

  // Adds an insert trigger with an empty body, since the tests only look at how it is listed and
  // never fire it.
  static TNOXTrigger& AddTrigger(TNOXBaseTable& Table, StringView Name) {
    auto* Trigger = static_cast<TNOXTrigger*>(Table.Triggers().GetNewObject());
    Trigger->SetName(Name);
    Trigger->SetActionTime(tatAfter);
    Trigger->SetActionType(tetInsert);
    Trigger->Definition().SetExpression(u"TRIGGER \"" + String(Name) + u"\"\r\nBEGIN\r\nEND");
    Table.Triggers().Add(Trigger);
    return *Trigger;
  }

  // The rows of the Information table TableName as Database's session reads it now, each row the
  // texts of Columns in order, "NULL" for a NULL.
  static TInfoRows Rows(TNOXLocalDatabaseManager& Database, StringView TableName,
                        std::initializer_list<StringView> Columns) {
    // The lookup goes through the catalog and current user of the session that owns Database, so
    // passing Admin or User decides whose view of the table is returned.
    auto* Table = static_cast<TNOXBaseTable*>(
        Database.Catalog().InformationSchema()->Tables().FindByName(TableName, Database.LocalSession().CurrentUser(),
                                                                    true));
    return ReadSystemTableRows(Database, *Table, Columns);
  }

  // The first column of every row.
  static std::vector<String> FirstColumn(const TInfoRows& Rows) {
    std::vector<String> Result;
    // At least one column must have been asked for: at(0) throws on a row read with an empty
    // column list.
    for (const auto& Row : Rows) Result.push_back(Row.at(0));
    return Result;
  }

  TNOXUser* Ann = nullptr;
  // Two managers of the same database, one per session, each with its own catalog and its own
  // filled Information tables.
  TNOXLocalDatabaseManager* Admin = nullptr;
  TNOXLocalDatabaseManager* User = nullptr;
};

using TInfoNames = std::vector<String>;

TEST_F(TInformationSchemaTest, APlainUserSeesOnlyTheTablesItMayReadAndAnAdministratorSeesAll) {
  struct TCase {
    StringView Table;
    TInfoNames Admin;
    TInfoNames User;
  };
  // The counts follow from BuildCatalog. Orders has the columns Id, Amount, Ratio and Note, hence
  // four rows against one for Payroll. Its primary key is listed as an index beside ByNote, hence
  // two index rows, while only the key counts as a constraint.
  const TCase Cases[] = {
      {u"Tables", {u"Orders", u"Payroll"}, {u"Orders"}},
      {u"TableColumns",
       {u"Orders", u"Orders", u"Orders", u"Orders", u"Payroll"},
       {u"Orders", u"Orders", u"Orders", u"Orders"}},
      {u"Indexes", {u"Orders", u"Orders", u"Payroll"}, {u"Orders", u"Orders"}},
      {u"Constraints", {u"Orders", u"Payroll"}, {u"Orders"}},
      {u"Triggers", {u"Orders", u"Payroll"}, {u"Orders"}},
  };
  for (const TCase& C : Cases) {
    // Tables names the table itself in Name; the other four name the table a row belongs to in
    // TableName.
    const StringView First = C.Table == u"Tables" ? StringView(u"Name") : StringView(u"TableName");
    EXPECT_EQ(FirstColumn(Rows(*Admin, C.Table, {First})), C.Admin) << ToUtf8(C.Table);
    EXPECT_EQ(FirstColumn(Rows(*User, C.Table, {First})), C.User) << ToUtf8(C.Table);
  }
  // Privilege rows: the user sees only its own grants, the administrator every grant with a grantee.
  const TInfoRows Granted = Rows(*User, u"TablePrivileges", {u"Name", u"Privilege", u"GrantedTo", u"GrantedBy"});
  EXPECT_EQ(Granted, (TInfoRows{{u"Orders", u"Select", PlainUserName, AdminName}}));
  EXPECT_GT(Rows(*Admin, u"TablePrivileges", {u"Name"}).size(), Granted.size());
}

TEST_F(TInformationSchemaTest, AViewsDefinitionIsShownOnlyToItsOwnerAndAdministrators) {
  // The right to select from the view is enough to list it, but its three SQL texts come back as
  // NULL. Name and Updateable stay visible.
  const TInfoRows AsUser = Rows(*User, u"Views", {u"Name", u"Definition", u"CreateSQL", u"DropSQL", u"Updateable"});
  EXPECT_EQ(AsUser, (TInfoRows{{u"Totals", u"NULL", u"NULL", u"NULL", u"FALSE"}}));
  const TInfoRows AsAdmin = Rows(*Admin, u"Views", {u"Name", u"Definition", u"CreateSQL", u"DropSQL"});
  ASSERT_EQ(AsAdmin.size(), 1u);
  EXPECT_EQ(AsAdmin[0][1], u"SELECT Amount FROM Orders");
  EXPECT_NE(AsAdmin[0][2], u"NULL");
  EXPECT_NE(AsAdmin[0][3], u"NULL");
}

TEST_F(TInformationSchemaTest, ColumnTypesShowTheirPrecisionScaleLengthAndCollation) {
  // Decimal and Float show a precision of 19 and 16 though BuildCatalog sets only the scale of
  // Amount. Note is created as dtChar and listed as VarChar. OrdinalPos starts at 1 in each table,
  // so the Id of Payroll in the last row is 1 again.
  const TInfoRows Columns = Rows(*Admin, u"TableColumns",
                                 {u"Name", u"Type", u"Length", u"Precision", u"Scale", u"Nullable", u"OrdinalPos"});
  EXPECT_EQ(Columns, (TInfoRows{{u"Id", u"Integer", u"NULL", u"NULL", u"0", u"TRUE", u"1"},
                                {u"Amount", u"Decimal", u"NULL", u"19", u"2", u"TRUE", u"2"},
                                {u"Ratio", u"Float", u"NULL", u"16", u"NULL", u"TRUE", u"3"},
                                {u"Note", u"VarChar", u"30", u"NULL", u"NULL", u"TRUE", u"4"},
                                {u"Id", u"Integer", u"NULL", u"NULL", u"0", u"TRUE", u"1"}}));
  const TInfoRows Note = Rows(*Admin, u"IndexColumns", {u"IndexName", u"ColumnName", u"Collation"});
  // Row 0 belongs to the primary key of Orders, so ByNote is row 1. Note was given no collation,
  // and the name expected is the one the session has for collation 0.
  EXPECT_EQ(Note.at(1), (std::vector<String>{u"ByNote", u"Note", AdminSession->GetCollationName(0)}));
}

TEST_F(TInformationSchemaTest, SessionTemporaryTablesAreListedAndInternalOnesNever) {
  TNOXSchema& Schema = *User->Catalog().DefaultSchema();
  // This first read also fills the table while it is empty, so the later result shows that marking
  // it leads to a new fill.
  EXPECT_TRUE(Rows(*User, u"TemporaryTables", {u"Name"}).empty());
  // One pass adds a table marked temporary for the session, the other a table that is only
  // temporary, as a query result would be. Both go into the same collection, so the filler has to
  // tell them apart by the flag.
  for (const bool Session : {true, false}) {
    auto* Table = static_cast<TNOXBaseTable*>(Schema.TemporaryTables().GetNewObject(UserSession->CurrentUser()));
    Table->SetName(Session ? u"Scratch" : u"QueryResult");
    Table->SetInternalName(Table->GetName());
    if (Session) Table->SetTemporaryForSession(true);
    else Table->SetTemporary(true);
    Table->GrantDefaultPrivileges();
    Schema.TemporaryTables().Add(Table);
  }
  // CREATE TEMPORARY TABLE marks the table to be filled again.
  User->InvalidateInformationTable(u"TemporaryTables");
  EXPECT_EQ(FirstColumn(Rows(*User, u"TemporaryTables", {u"Name"})), TInfoNames{u"Scratch"});
}

TEST_F(TInformationSchemaTest, ADisabledTriggerShowsEnabledFalse) {
  EXPECT_EQ(Rows(*Admin, u"Triggers", {u"Name", u"Enabled", u"ActionTime", u"ActionType"}),
            (TInfoRows{{u"OrdersAudit", u"TRUE", u"After", u"Insert"},
                       {u"PayrollAudit", u"TRUE", u"After", u"Insert"}}));
  // DISABLE TRIGGER: the flag of this session's catalog, the catalog saved, the table marked.
  TNOXCatalogManager& Catalogs = Admin->CatalogManager();
  // The trigger is fetched inside the update, so the flag is set on the object of the catalog then
  // in use.
  Catalogs.BeginUpdate();
  auto* Orders = static_cast<TNOXBaseTable*>(Admin->Catalog().DefaultSchema()->Tables().FindByName(u"Orders", true));
  static_cast<TNOXTrigger*>(Orders->Triggers().FindByName(u"OrdersAudit", true))->SetEnabled(false);
  Catalogs.EndUpdate();
  Admin->InvalidateInformationTable(u"Triggers");
  EXPECT_EQ(Rows(*Admin, u"Triggers", {u"Name", u"Enabled"}),
            (TInfoRows{{u"OrdersAudit", u"FALSE"}, {u"PayrollAudit", u"TRUE"}}));
  // User does not read the catalog again here, and its trigger object is separate from the one
  // changed through Admin, so it still shows TRUE.
  EXPECT_EQ(Rows(*User, u"Triggers", {u"Name", u"Enabled"}), (TInfoRows{{u"OrdersAudit", u"TRUE"}}))
      << "the flag belongs to the catalog of the session that disabled it";
}

TEST_F(TInformationSchemaTest, TheTablesAreFilledAgainAfterACatalogChangeAndOnlyThen) {
  auto* Orders = static_cast<TNOXBaseTable*>(Admin->Catalog().DefaultSchema()->Tables().FindByName(u"Orders", true));
  // Orders comes before Payroll, so the first row is the one whose description changes.
  const auto Description = [&] { return Rows(*Admin, u"Tables", {u"Description"}).at(0).at(0); };
  EXPECT_EQ(Description(), u"NULL");
  // A change only in memory leaves the rows as they were filled.
  Orders->SetDescription(u"In memory only");
  EXPECT_EQ(Description(), u"NULL");
  // A change written to the catalog file refills the rows at the next read.
  TNOXCatalogManager& Catalogs = Admin->CatalogManager();
  Catalogs.BeginUpdate();
  // Orders is looked up again after BeginUpdate instead of using the earlier pointer, so that the
  // description is set on the object that EndUpdate writes.
  Orders = static_cast<TNOXBaseTable*>(Admin->Catalog().DefaultSchema()->Tables().FindByName(u"Orders", true));
  Orders->SetDescription(u"Customer orders");
  Catalogs.EndUpdate();
  EXPECT_EQ(Description(), u"Customer orders");
  // Another session sees it once it reads the catalog again.
  User->CatalogManager().BeginRead();
  User->CatalogManager().EndRead();
  // The user gets a single row, since Payroll stays hidden from it.
  EXPECT_EQ(Rows(*User, u"Tables", {u"Description"}), (TInfoRows{{u"Customer orders"}}));
}

TEST_F(TInformationSchemaTest, EveryTableFillsForAPlainUserAndAnAdministrator) {
  const TNOXBaseTables& Tables = Admin->Catalog().InformationSchema()->Tables();
  for (int32_t I = 0; I < Tables.Count(); ++I) {
    const String Name = Tables.Objects(I)->GetName();
    // An empty column list still makes Rows fill the table, and filling is all that is tested: no
    // filler may throw, whether it runs for a user with few rights or for an administrator.
    EXPECT_NO_THROW(Rows(*Admin, Name, {})) << ToUtf8(Name);
    EXPECT_NO_THROW(Rows(*User, Name, {})) << ToUtf8(Name);
  }
}

TEST_F(TInformationSchemaTest, SchemaObjectsKeepTheTextOfAViewFromOthersThanItsOwner) {
  const auto Texts = [&](TNOXLocalDatabaseManager& Database) {
    TInfoRows Result;
    // The SQL is reduced to whether there is any, so the test does not depend on the exact wording
    // of the generated statements.
    for (auto& Row : Rows(Database, u"SchemaObjects", {u"Name", u"Type", u"CreateSQL", u"DropSQL"}))
      Result.push_back({Row[0], Row[1], Row[2] == u"NULL" ? u"NULL" : u"text", Row[3] == u"NULL" ? u"NULL" : u"text"});
    return Result;
  };
  // Orders shows its SQL even though the user does not own it; only the view's text is withheld.
  EXPECT_EQ(Texts(*User), (TInfoRows{{u"Orders", u"Table", u"text", u"text"}, {u"Totals", u"View", u"NULL", u"NULL"}}));
  const TInfoRows AsAdmin = Texts(*Admin);
  // Checked with ASSERT because the next line indexes row 2. The tables Orders and Payroll come
  // first, so the view is the third row.
  ASSERT_EQ(AsAdmin.size(), 3u);
  EXPECT_EQ(AsAdmin[2], (std::vector<String>{u"Totals", u"View", u"text", u"text"}));
}

TEST_F(TInformationSchemaTest, AFailedFillLeavesTheTableNotLoadedAndTheUserAsItWas) {
  auto* Table = static_cast<TNOXBaseTable*>(
      Admin->Catalog().InformationSchema()->Tables().FindByName(u"Tables", AdminSession->CurrentUser(), true));
  // The table is opened directly instead of through Rows, because FillSystemTable needs its
  // manager and the test supplies a filler of its own.
  auto* Manager = static_cast<TNOXTableManager*>(Admin->TableManagers().Open(Table, ltShared));
  // A row is posted before the throw, so the failure comes halfway through the fill. The final
  // read must then return Orders and Payroll without the row left by this attempt.
  const auto Failing = [](TNOXSystemTableRows& Rows) {
    Rows.NewRow();
    Rows.SetText(u"Name", u"Half written");
    Rows.PostRow();
    throw ENOXException(ErrOther, u"The filler failed");
  };
  EXPECT_THROW(FillSystemTable(*AdminSession, *Manager, *Table->InfoTable(), Failing), ENOXException);
  EXPECT_FALSE(Table->TableLoaded());
  EXPECT_EQ(AdminSession->CurrentUser()->GetName(), AdminName) << "the System user is popped again";
  Manager->Close(false, true, true);
  // The next read fills the table afresh.
  EXPECT_EQ(FirstColumn(Rows(*Admin, u"Tables", {u"Name"})), (TInfoNames{u"Orders", u"Payroll"}));
}

TEST_F(TInformationSchemaTest, DependenciesListWhatRefersToEachObjectTheUserSees) {
  TNOXCatalogManager& Catalogs = Admin->CatalogManager();
  Catalogs.BeginUpdate();
  TNOXSchema& Schema = *Admin->Catalog().DefaultSchema();
  auto* Orders = static_cast<TNOXBaseTable*>(Schema.Tables().FindByName(u"Orders", true));
  auto* Payroll = static_cast<TNOXBaseTable*>(Schema.Tables().FindByName(u"Payroll", true));
  TTableBuilder Builder(*Orders);
  TNOXColumn* PayrollId = Builder.Column(u"PayrollId", dtInteger);
  // The two tables end up referring to each other: OrdersPayroll points from Orders to Payroll,
  // and PayrollOrders points back. This gives one case where the object referred to is hidden from
  // the user and one where only the object referring to it is.
  Builder.ForeignKey(u"OrdersPayroll", {PayrollId}, *Payroll,
                     static_cast<TNOXConstraint*>(Payroll->Constraints().FindByName(u"PayrollKey", true)),
                     {static_cast<TNOXColumn*>(Payroll->Columns().FindByName(u"Id", true))});
  // Run again because the new column changes the row size and the checksum worked out in
  // BuildCatalog.
  Finish(*Orders);
  // Payroll refers to Orders: the user may see Orders but not what Payroll holds.
  TTableBuilder PayrollBuilder(*Payroll);
  TNOXColumn* OrderId = PayrollBuilder.Column(u"OrderId", dtInteger);
  PayrollBuilder.ForeignKey(u"PayrollOrders", {OrderId}, *Orders,
                            static_cast<TNOXConstraint*>(Orders->Constraints().FindByName(u"OrdersKey", true)),
                            {static_cast<TNOXColumn*>(Orders->Columns().FindByName(u"Id", true))});
  Finish(*Payroll);
  Catalogs.EndUpdate();
  const auto Dependencies = [&](TNOXLocalDatabaseManager& Database) {
    return Rows(Database, u"Dependencies",
                {u"Name", u"Type", u"DependentParentName", u"DependentName", u"DependentType"});
  };
  // Payroll, what refers to it and what of it refers to Orders are listed for the administrator only.
  const TInfoRows AsAdmin = Dependencies(*Admin);
  // The two rows are searched for instead of comparing the whole result, since the administrator's
  // list holds other dependencies as well.
  for (const std::vector<String>& Hidden :
       {std::vector<String>{u"Payroll", u"Table", u"Orders", u"OrdersPayroll", u"Constraint"},
        std::vector<String>{u"Orders", u"Table", u"Payroll", u"PayrollOrders", u"Constraint"}})
    EXPECT_NE(std::find(AsAdmin.begin(), AsAdmin.end(), Hidden), AsAdmin.end()) << ToUtf8(Hidden[3]);
  User->CatalogManager().BeginRead();
  User->CatalogManager().EndRead();
  // PayrollOrders is left out although it refers to Orders, because it belongs to the hidden
  // Payroll. OrdersPayroll stays, because it is part of Orders, and is listed under its column
  // PayrollId. The parent of a constraint or index is its table, while that of the view Totals is
  // the schema Default.
  EXPECT_EQ(Dependencies(*User), (TInfoRows{{u"Orders", u"Table", u"Default", u"Totals", u"View"},
                                            {u"Id", u"Column", u"Orders", u"OrdersKey", u"Constraint"},
                                            {u"Note", u"Column", u"Orders", u"ByNote", u"Index"},
                                            {u"PayrollId", u"Column", u"Orders", u"OrdersPayroll", u"Constraint"}}));
}

TEST_F(TInformationSchemaTest, FunctionsShowTheirResultTypeAndParametersAndHideTheirDefinition) {
  TNOXCatalogManager& Catalogs = Admin->CatalogManager();
  Catalogs.BeginUpdate();
  TNOXSchema& Schema = *Admin->Catalog().DefaultSchema();
  auto* Tax = static_cast<TNOXFunction*>(Schema.Functions().GetNewObject(AdminSession->CurrentUser()));
  Tax->SetName(u"Tax");
  Tax->Definition().SetExpression(u"FUNCTION \"Tax\" (IN \"Rate\" DECIMAL(19,2)) RETURNS FLOAT\r\nBEGIN\r\nEND");
  Tax->SetLockSlot(Admin->Catalog().GetNewRoutineLockSlot());
  auto* Rate = static_cast<TNOXRoutineParam*>(Tax->Params().GetNewObject());
  Rate->SetName(u"Rate");
  Rate->SetParamType(ptInput);
  Rate->SetDataType(dtDecimal);
  Rate->SetScale(2);
  Tax->Params().Add(Rate);
  // The result is kept apart from the parameters, so the function counts one parameter in
  // NumParams, and Type, Precision and Scale describe the result: Float, 16 and NULL.
  Tax->ResultParam().SetParamType(ptResult);
  Tax->ResultParam().SetDataType(dtFloat);
  Tax->GrantDefaultPrivileges();
  Schema.Functions().Add(Tax);
  // Execute is the privilege that lets Ann see the function at all. She is still not its owner, so
  // Definition and CreateSQL stay NULL for her.
  Tax->GrantPrivilege(AdminSession->CurrentUser(), Ann, prExecute);
  Schema.RefreshRoutines();
  Catalogs.EndUpdate();
  User->CatalogManager().BeginRead();
  User->CatalogManager().EndRead();

  const std::initializer_list<StringView> Columns = {u"Name",      u"Implementation", u"Definition", u"NumParams",
                                                     u"Type",      u"Precision",      u"Scale",      u"CreateSQL"};
  EXPECT_EQ(Rows(*User, u"Functions", Columns),
            (TInfoRows{{u"Tax", u"SQL", u"NULL", u"1", u"Float", u"16", u"NULL", u"NULL"}}));
  EXPECT_NE(Rows(*Admin, u"Functions", {u"Definition"}).at(0).at(0), u"NULL");
  EXPECT_EQ(Rows(*User, u"FunctionParams", {u"FunctionName", u"Name", u"Mode", u"Type", u"Precision", u"Scale"}),
            (TInfoRows{{u"Tax", u"Rate", u"In", u"Decimal", u"19", u"2"}}));
}

TEST_F(TInformationSchemaTest, ARoleGrantedInTheConfigurationShowsItsTablesAtTheNextRead) {
  TNOXConfig& Config = AdminSession->Config();
  AdminSession->ConfigManager().BeginUpdate();
  // The unique_ptr keeps the role until Add has returned, so it is not lost if SetName or Add
  // throws. Ownership is given up only afterwards, when the collection holds the role.
  auto Clerks = std::make_unique<TNOXRole>(&Config);
  Clerks->SetName(u"Clerks");
  Config.Roles().Add(Clerks.get());
  TNOXRole* Role = Clerks.release();
  AdminSession->ConfigManager().EndUpdate();
  // The user's session learns of the role before it reads a catalog whose grants refer to it.
  UserSession->ConfigManager().BeginRead();
  UserSession->ConfigManager().EndRead();
  TNOXCatalogManager& Catalogs = Admin->CatalogManager();
  Catalogs.BeginUpdate();
  static_cast<TNOXBaseTable*>(Admin->Catalog().DefaultSchema()->Tables().FindByName(u"Payroll", true))
      ->GrantPrivilege(AdminSession->CurrentUser(), Role, prSelect);
  Catalogs.EndUpdate();
  User->CatalogManager().BeginRead();
  User->CatalogManager().EndRead();
  // Clerks may read Payroll by now, but the user does not hold that role yet, so the table stays
  // hidden.
  EXPECT_EQ(FirstColumn(Rows(*User, u"Tables", {u"Name"})), TInfoNames{u"Orders"});
  // Granting the role changes only the configuration file.
  AdminSession->ConfigManager().BeginUpdate();
  static_cast<TNOXUser*>(Config.Users().FindByName(PlainUserName, true))
      ->GrantRole(AdminSession->CurrentUser(), static_cast<TNOXRole*>(Config.Roles().FindByName(u"Clerks", true)));
  AdminSession->ConfigManager().EndUpdate();
  // Only the configuration is read again, not the catalog. The rows filled a moment ago must
  // nevertheless be replaced, so a filled table has to depend on the configuration as well as on
  // the catalog.
  UserSession->ConfigManager().BeginRead();
  UserSession->ConfigManager().EndRead();
  EXPECT_EQ(FirstColumn(Rows(*User, u"Tables", {u"Name"})), (TInfoNames{u"Orders", u"Payroll"}));
}

TEST_F(TInformationSchemaTest, EveryDatabaseButTheCachedUpdatesOneHasTheTwentyFiveTables) {
  const TNOXBaseTables& Tables = Admin->Catalog().InformationSchema()->Tables();
  // ASSERT stops the test on a wrong count, because the checks below use the positions 0 and 24.
  // Together they fix the order of the tables at both ends.
  ASSERT_EQ(Tables.Count(), 25);
  EXPECT_EQ(Tables.Objects(0)->GetName(), u"SchemaObjects");
  EXPECT_EQ(Tables.Objects(24)->GetName(), u"FunctionParams");
  TNOXLocalDatabaseManager& Cache = AdminSession->GetLocalDatabaseManager(*AdminSession->Config().CacheDatabase());
  // The cache database is asked before it is opened, and then opened to show that its Information
  // schema exists but holds no tables.
  EXPECT_FALSE(Cache.CreateSchemaInformation());
  Cache.Open(ltShared);
  EXPECT_EQ(Cache.Catalog().InformationSchema()->Tables().Count(), 0);
  Cache.Close(true);
}

}  // namespace
}  // namespace nox::test
