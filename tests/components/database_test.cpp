// The database component: names within a session, temporary components, opening and closing,
// transactions and their table lists.
#include <gtest/gtest.h>

#include "local_fixture.h"
#include "noxcatalog.h"
#include "noxtype.h"
#include "session_fixtures.h"
#include "table_builder.h"

namespace nox {
namespace {

using testing_support::ComponentErrorCode;
using testing_support::DatabaseErrorText;
using testing_support::TSessionComponentTest;

// Exercises database components inside one session, all reaching an engine database that SetUp
// creates as Main. A component's own name and the engine database it opens are separate, and many
// tests turn on that difference. Opening a name through the session finds its component or makes a
// temporary one, and counts a reference that CloseDatabase gives back. Transactions need an open
// component and end when it closes. The last tests check what is left when a session closes, fails
// while closing, or is destroyed first.
class TDatabaseComponentTest : public TSessionComponentTest {
protected:
  void SetUp() override {
    TSessionComponentTest::SetUp();
    CreateDatabase(u"Main");
  }
  // A named component of the session for the engine database Main.
  TNOXDatabase* NamedDatabase(const String& Name) {
    // The session is passed as owner, so the tests keep a plain pointer and do not delete it.
    auto* Database = new TNOXDatabase(Session.get());
    Database->SetDatabaseName(Name);
    Database->SetDatabase(u"Main");
    return Database;
  }
};

TEST_F(TDatabaseComponentTest, ANameIsHeldOnceUnlessTheHolderIsAnUnreferencedTemporary) {
  TNOXDatabase* First = NamedDatabase(u"X");
  EXPECT_EQ(First->Session(), Session.get());
  auto* Second = new TNOXDatabase(Session.get());
  // Names compare without case and trailing blanks, so "x " clashes with "X". The message shows
  // the name as given, and the failed call leaves the component unnamed.
  EXPECT_EQ(DatabaseErrorText([&] { Second->SetDatabaseName(u"x "); }), u"Database name 'x ' already exists");
  EXPECT_TRUE(Second->DatabaseName().empty());

  // No component is called Main yet, so the session makes a temporary one and counts this caller
  // as its first reference.
  TNOXDatabase* Temporary = Session->OpenDatabase(u"Main");
  EXPECT_TRUE(Temporary->Temporary());
  EXPECT_EQ(Temporary->RefCount(), 1);
  EXPECT_EQ(DatabaseErrorText([&] { Second->SetDatabaseName(u"Main"); }), u"Database name 'Main' already exists");
  Session->CloseDatabase(Temporary);
  EXPECT_EQ(Session->FindDatabase(u"Main"), Temporary);  // KeepConnections keeps it
  // The temporary component has no references left, so it gives up the name and goes, as the count
  // of 2 shows. Temporary must not be used after this line.
  Second->SetDatabaseName(u"Main");
  EXPECT_EQ(Session->FindDatabase(u"MAIN"), Second);
  EXPECT_EQ(Session->DatabaseCount(), 2);
  std::vector<String> Names;
  Session->GetDatabaseNames(Names);
  EXPECT_EQ(Names, (std::vector<String>{u"Main", u"X"}));
}

TEST_F(TDatabaseComponentTest, ATemporaryComponentGoesWithItsLastReference) {
  // Without kept connections, a temporary component is freed as soon as its last reference is
  // closed.
  Session->SetKeepConnections(false);
  TNOXDatabase* Temporary = Session->OpenDatabase(u"Main");
  // The same component is found again despite the different case, and the count rises to 2. The
  // first close below leaves 1, and the second frees it.
  EXPECT_EQ(Session->OpenDatabase(u"main"), Temporary);
  EXPECT_EQ(Temporary->RefCount(), 2);
  Session->CloseDatabase(Temporary);
  EXPECT_EQ(Session->FindDatabase(u"Main"), Temporary);
  Session->CloseDatabase(Temporary);
  EXPECT_EQ(Session->FindDatabase(u"Main"), nullptr);

  EXPECT_EQ(ComponentErrorCode([&] { Session->OpenDatabase(u"Missing"); }), 401);
  // The temporary component made for the failed open must not stay behind under its name.
  EXPECT_EQ(Session->FindDatabase(u"Missing"), nullptr);
}

TEST_F(TDatabaseComponentTest, TransactionsNeedAnOpenComponentAndOneAtATime) {
  TNOXDatabase* Database = NamedDatabase(u"X");
  EXPECT_EQ(DatabaseErrorText([&] { Database->StartTransaction(std::vector<String>{}, 0); }),
            u"Cannot perform this operation on a closed database");
  Database->Open();
  EXPECT_EQ(DatabaseErrorText([&] { Database->Commit(false); }), u"Database 'X' has no active transaction");
  EXPECT_EQ(DatabaseErrorText([&] { Database->Rollback(); }), u"Database 'X' has no active transaction");
  // The engine database cannot be exchanged under an open connection, so the component has to be
  // closed first.
  EXPECT_EQ(DatabaseErrorText([&] { Database->SetDatabase(u"Other"); }),
            u"Cannot perform this operation on an open database");
  Database->StartTransaction(std::vector<String>{}, 0);
  EXPECT_TRUE(Database->InTransaction());
  EXPECT_EQ(DatabaseErrorText([&] { Database->StartTransaction(std::vector<String>{}, 0); }),
            u"Database 'X' already has an active transaction");
  Database->Commit(true);
  EXPECT_FALSE(Database->InTransaction());

  const TNOXVariant Number = testing_support::IntVariant(5);
  const TNOXVariant Text = testing_support::TextVariant(u"a");
  // Positions count from 0: two texts stand at 0 and 1, and the number at 2 is refused. The check
  // below shows that no transaction was left open by the refusal.
  EXPECT_EQ(DatabaseErrorText([&] { Database->StartTransaction(VarArrayOf({Text, Text, Number}), 0); }),
            u"Invalid table name passed to StartTransaction in position 2");
  EXPECT_FALSE(Database->InTransaction());
}

TEST_F(TDatabaseComponentTest, TableInTransactionForATableListAndForTheWholeDatabase) {
  TNOXDatabase* Database = NamedDatabase(u"X");
  Database->Open();
  // Tables are added straight through the local manager behind the handle, which is there only
  // while the component is open.
  test::AddCatalogTable(static_cast<TNOXLocalDatabaseManager&>(*Database->Handle()), u"People", [](test::TTableBuilder& B) {
    B.Column(u"Id", dtInteger);
    B.Column(u"Name", dtInteger);
  });
  test::AddCatalogTable(static_cast<TNOXLocalDatabaseManager&>(*Database->Handle()), u"Places", [](test::TTableBuilder& B) {
    B.Column(u"Id", dtInteger);
  });
  test::AddCatalogTable(static_cast<TNOXLocalDatabaseManager&>(*Database->Handle()), u"Caf\u00e9", [](test::TTableBuilder& B) {
    B.Column(u"Id", dtInteger);
  });
  EXPECT_FALSE(Database->TableInTransaction(u"People"));

  const TNOXVariant People = testing_support::TextVariant(u"People");
  TNOXVariant Cafe;  // 8-bit text in the system code page
  Cafe.Kind = TNOXVariantKind::AnsiString;
  // One byte, 0xE9, has to be converted through the code page to match the table name containing
  // U+00E9.
  Cafe.Ansi = "Caf\xe9";
  // With a list, the transaction covers just the tables named, so Places is outside it although it
  // exists in the same database.
  Database->StartTransaction(VarArrayOf({People, Cafe}), 0);
  EXPECT_TRUE(Database->TableInTransaction(u"people  "));
  EXPECT_TRUE(Database->TableInTransaction(u"Caf\u00e9"));
  EXPECT_FALSE(Database->TableInTransaction(u"Places"));
  Database->Rollback();

  Database->StartTransaction(std::vector<String>{}, 0);
  EXPECT_TRUE(Database->TableInTransaction(u"PLACES"));
  EXPECT_TRUE(Database->TableInTransaction(u"People"));
  // An empty list covers the whole database, but a name without a table is still not in the
  // transaction.
  EXPECT_FALSE(Database->TableInTransaction(u"Nowhere"));
  Database->Rollback();

  std::vector<String> Tables;
  Session->GetTableNames(u"Main", Tables);
  EXPECT_EQ(Tables, (std::vector<String>{u"Caf\u00e9", u"People", u"Places"}));
}

TEST_F(TDatabaseComponentTest, ClosingEndsTheTransactionAndDropsEveryReference) {
  TNOXDatabase* Database = NamedDatabase(u"X");
  // The session finds the named component and opens it; the two calls leave two references for the
  // single Close to drop.
  EXPECT_EQ(Session->OpenDatabase(u"X"), Database);
  EXPECT_EQ(Session->OpenDatabase(u"X"), Database);
  Database->StartTransaction(std::vector<String>{}, 0);
  Database->Close();
  EXPECT_FALSE(Database->InTransaction());
  EXPECT_EQ(Database->RefCount(), 0);
  EXPECT_EQ(Database->Handle(), nullptr);
  // Opening again must start clean, without the transaction that was active at the close.
  Database->Open();
  EXPECT_FALSE(Database->InTransaction());

  // Disconnecting the session closes named components and frees temporary ones.
  TNOXDatabase* Temporary = Session->OpenDatabase(u"Main");
  EXPECT_TRUE(Temporary->Temporary());
  Session->Close();
  EXPECT_FALSE(Database->Connected());
  EXPECT_EQ(Session->FindDatabase(u"Main"), nullptr);
  // Unlike the temporary component, the named one survives the session's close and can still be
  // found, though it is disconnected.
  EXPECT_EQ(Session->FindDatabase(u"X"), Database);
}

TEST_F(TDatabaseComponentTest, ADisconnectThatFailsOnOneDatabaseStillClosesEveryOne) {
  TNOXDatabase* First = NamedDatabase(u"A");
  TNOXDatabase* Second = NamedDatabase(u"B");
  First->Open();
  Second->Open();
  // Makes one disconnect fail. The session has to finish closing both databases and still report
  // this error to the caller.
  Second->BeforeDisconnect = [](TComponent*) { throw ENOXException(ErrNotOpen, u"refused"); };
  EXPECT_EQ(ComponentErrorCode([&] { Session->Close(); }), ErrNotOpen);
  EXPECT_FALSE(Session->Connected());
  // Their database managers went with the session manager: neither component may keep one.
  EXPECT_EQ(First->Handle(), nullptr);
  EXPECT_EQ(Second->Handle(), nullptr);
  // Removed so that closing or destroying the component during tear-down cannot throw the error
  // again.
  Second->BeforeDisconnect = nullptr;
}

TEST_F(TDatabaseComponentTest, ADatabaseOutlivingItsSessionForgetsIt) {
  auto Other = NewSession(u"Other");
  // Has no owner and is tied to the session by name alone, so destroying the session does not
  // destroy it.
  TNOXDatabase Database(nullptr);
  Database.SetSessionName(u"Other");
  EXPECT_EQ(Database.Session(), Other.get());
  Database.SetDatabaseName(u"D");
  Database.SetDatabase(u"Main");
  Database.Open();
  // The session goes while the database is still open, so it has to close the database and clear
  // its session link and name, or the component would keep a dangling pointer.
  Other.reset();
  EXPECT_EQ(Database.Session(), nullptr);
  EXPECT_TRUE(Database.SessionName().empty());
  EXPECT_FALSE(Database.Connected());
}

}  // namespace
}  // namespace nox
