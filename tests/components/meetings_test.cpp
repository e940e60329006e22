// The data-access components where they meet each other, a second session and the engine, each
// case once on local sessions and once on remote sessions of the in-process database server: a
// session closed or freed under open datasets and BLOB streams, two sessions posting one row, an
// edit of a row another session deleted and replaced, a query opened again after its table's
// columns changed, cached updates applied after another session deleted their row, a rollback after
// a commit whose sync failed, and a master scrolled while its detail edits. (There is no component
// of its own for a stored procedure: a script returning a cursor stands for one.)
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "config_fixtures.h"
#include "failing_syncs.h"
#include "noxblobstream.h"
#include "noxcomperror.h"
#include "noxcomps.h"
#include "noxdatabase.h"
#include "noxdsdatalink.h"
#include "noxerror.h"
#include "noxquery.h"
#include "noxscript.h"
#include "noxserver.h"
#include "noxsession.h"
#include "noxtable.h"
#include "session_fixtures.h"

namespace nox {
namespace {

using testing_support::ComponentErrorCode;
using testing_support::IntVariant;

enum class TWay { Local, Remote };

class TComponentMeetingsTest : public ::testing::TestWithParam<TWay> {
protected:
  void SetUp() override {
    if (GetParam() == TWay::Remote) {
      Server.Settings().SetConfigPath(ServerFolder.File(""));
      Server.Port = 0;
      Server.AuthorizedAddresses = {u"*"};
      Server.Open();
    }
    Engine.SetConfigPath(Folder.File(""));
    First = NewSession(u"S1");
    First->Open();
    First->Execute(u"CREATE DATABASE d PATH 'd'");
    Database = NewDatabase(*First, u"DB1");
    Database->Execute(u"CREATE TABLE People (Id INTEGER, Name VARCHAR(20), Notes CLOB, PRIMARY KEY (Id))");
    Database->Execute(u"INSERT INTO People (Id, Name) VALUES (1, 'Ann'), (2, 'Bob'), (3, 'Cid')");
    Database->Execute(u"CREATE TABLE Orders (Id INTEGER, PersonId INTEGER, Item VARCHAR(10), PRIMARY KEY (Id))");
    Database->Execute(u"CREATE INDEX ByPerson ON Orders (PersonId)");
    Database->Execute(u"INSERT INTO Orders VALUES (10, 1, 'Pen'), (11, 2, 'Ink'), (12, 1, 'Pad')");
    Second = NewSession(u"S2");
    Second->SetRecordLockRetryCount(1);
    Second->SetRecordLockWaitTime(0);
    Second->Open();
    OtherDatabase = NewDatabase(*Second, u"DB2");
  }
  void TearDown() override {
    DataSets.clear();
    Sources.clear();
    Second.reset();
    First.reset();
    if (GetParam() == TWay::Remote) Server.Close();
  }

  // A session component Name logged in as the Administrator, local or remote as the test runs.
  std::unique_ptr<TNOXSession> NewSession(const String& Name) {
    auto Made = std::make_unique<TNOXSession>(nullptr);
    Made->SetSessionName(Name);
    Made->SetLoginUser(u"Administrator");
    Made->SetLoginPassword(Engine.Handle().Settings().AdministratorPassword());
    if (GetParam() == TWay::Remote) {
      Made->SetSessionType(stRemote);
      Made->SetRemoteAddress(u"127.0.0.1");
      Made->SetRemotePort(Server.ListeningPort());
      Made->SetRemotePing(false);
    }
    return Made;
  }
  // An open database component Name of Owner on the database d.
  static TNOXDatabase* NewDatabase(TNOXSession& Owner, const String& Name) {
    auto* Made = new TNOXDatabase(&Owner);
    Made->SetDatabaseName(Name);
    Made->SetDatabase(u"d");
    Made->Open();
    return Made;
  }
  // A closed DB dataset of class T on database component DatabaseName of session SessionName.
  template <class T>
  T& NewDataSet(const String& SessionName = u"S1", const String& DatabaseName = u"DB1") {
    auto Made = std::make_unique<T>(nullptr);
    T& Component = *Made;
    DataSets.push_back(std::move(Made));
    Component.SetSessionName(SessionName);
    Component.SetDatabaseName(DatabaseName);
    return Component;
  }
  TNOXTable& NewTable(const String& TableName, bool OfSecond = false) {
    auto& Table = OfSecond ? NewDataSet<TNOXTable>(u"S2", u"DB2") : NewDataSet<TNOXTable>();
    Table.SetTableName(TableName);
    return Table;
  }
  TNOXQuery& NewQuery(const String& SQL, bool OfSecond = false) {
    auto& Query = OfSecond ? NewDataSet<TNOXQuery>(u"S2", u"DB2") : NewDataSet<TNOXQuery>();
    Query.SetSQLText(SQL);
    return Query;
  }
  // Opens Master (over People) and a detail table over Orders that shows Master's person's orders.
  TNOXTable& OpenOrdersOf(TNOXTable& Master) {
    Master.Open();
    TNOXTable& Detail = NewTable(u"Orders");
    Detail.SetIndexName(u"ByPerson");
    Detail.SetMasterSource(&NewSource(Master));
    Detail.SetMasterFields(u"Id");
    Detail.Open();
    return Detail;
  }
  TDataSource& NewSource(TDataSet& DataSet) {
    Sources.push_back(std::make_unique<TDataSource>(nullptr));
    Sources.back()->SetDataSet(&DataSet);
    return *Sources.back();
  }
  static void GoToId(TDataSet& DS, int32_t Id) { ASSERT_TRUE(DS.Locate(u"Id", {IntVariant(Id)}, 0)); }
  static void SetName(TDataSet& DS, const String& Name) {
    DS.Edit();
    DS.FieldByName(u"Name").SetAsString(Name);
  }
  // A column of the rows that a fresh query of the second session reads, in Id order.
  std::vector<String> Read(const String& Column, const String& Table = u"People") {
    TNOXQuery& Query = NewQuery(u"SELECT " + Column + u" FROM " + Table + u" ORDER BY Id", true);
    Query.Open();
    std::vector<String> Values;
    for (; !Query.Eof(); Query.Next()) Values.push_back(Query.Fields(0)->AsString());
    Query.Close();
    return Values;
  }
  // The names of DS's records, first to last.
  static std::vector<String> Names(TDataSet& DS) {
    std::vector<String> Values;
    for (DS.First(); !DS.Eof(); DS.Next()) Values.push_back(DS.FieldByName(u"Name").AsString());
    return Values;
  }
  static std::vector<String> Texts(std::initializer_list<const char16_t*> Items) {
    return std::vector<String>(Items.begin(), Items.end());
  }

  test::TTempFolder Folder, ServerFolder;
  TNOXServerEngineManager Server;
  TNOXEngine Engine{nullptr};
  std::unique_ptr<TNOXSession> First, Second;
  TNOXDatabase* Database = nullptr;
  TNOXDatabase* OtherDatabase = nullptr;
  std::vector<std::unique_ptr<TDataSource>> Sources;
  std::vector<std::unique_ptr<TNOXDBDataSet>> DataSets;
};

INSTANTIATE_TEST_SUITE_P(Ways, TComponentMeetingsTest, ::testing::Values(TWay::Local, TWay::Remote),
                         [](const auto& Info) { return Info.param == TWay::Local ? "Local" : "Remote"; });

// ---- a session closed or freed under its datasets ------------------------------------------------

TEST_P(TComponentMeetingsTest, ClosingTheSessionClosesItsDataSetsAndCutsTheirStreamsLoose) {
  Database->Execute(u"UPDATE People SET Notes = 'first notes' WHERE Id = 1");
  TNOXTable& Table = NewTable(u"People");
  Table.Open();
  TNOXQuery& Query = NewQuery(u"SELECT * FROM People WHERE Id > :Id");
  Query.ParamByName(u"Id").SetValue(IntVariant(1));
  Query.Open();
  auto& Script = NewDataSet<TNOXScript>();
  Script.SetSQLText(
      u"SCRIPT\nBEGIN\n  DECLARE c CURSOR WITH RETURN FOR st;\n  PREPARE st FROM 'SELECT * FROM Orders';\n"
      u"  OPEN c;\nEND");
  Script.ExecScript();
  ASSERT_TRUE(Script.Active());
  std::unique_ptr<TNOXStream> Stream = Table.CreateBlobStream(&Table.FieldByName(u"Notes"), bmRead);
  ASSERT_GT(Stream->GetSize(), 0);
  Table.Edit();
  std::unique_ptr<TNOXStream> Writer = Table.CreateBlobStream(&Table.FieldByName(u"Notes"), bmWrite);
  Writer->Write("lost", 4);

  First->Close();
  for (TNOXDBDataSet* DS : {static_cast<TNOXDBDataSet*>(&Table), static_cast<TNOXDBDataSet*>(&Query),
                            static_cast<TNOXDBDataSet*>(&Script)}) {
    EXPECT_FALSE(DS->Active());
    EXPECT_EQ(DS->Database(), nullptr);
  }
  EXPECT_FALSE(Query.Prepared());
  EXPECT_FALSE(Script.Prepared());
  EXPECT_EQ(Stream->GetSize(), 0);
  EXPECT_EQ(Writer->Write("more", 4), 0);
  Stream.reset();
  Writer.reset();
  EXPECT_EQ(Read(u"Notes"), Texts({u"first notes", u"", u""}));

  // Opened again, everything works on the session opened anew.
  Table.Open();
  EXPECT_EQ(Table.RecordCount(), 3);
  Query.Open();
  EXPECT_EQ(Query.RecordCount(), 2);
  Script.ExecScript();
  EXPECT_EQ(Script.RecordCount(), 3);
}

TEST_P(TComponentMeetingsTest, FreeingTheSessionLeavesItsDataSetsClosedAndHarmless) {
  TNOXTable& Table = NewTable(u"People");
  Table.Open();
  TNOXQuery& Query = NewQuery(u"SELECT * FROM Orders");
  Query.Open();
  std::unique_ptr<TNOXStream> Stream = Table.CreateBlobStream(&Table.FieldByName(u"Notes"), bmRead);
  First.reset();
  EXPECT_FALSE(Table.Active());
  EXPECT_FALSE(Query.Active());
  EXPECT_EQ(Table.Database(), nullptr);
  EXPECT_EQ(Stream->GetSize(), 0);
  Stream.reset();
  // Without its session the dataset cannot open again, and says so.
  EXPECT_THROW(Table.Open(), EDatabaseError);
  EXPECT_FALSE(Table.Active());
}

// ---- a BLOB stream on a record that a shrinking ring drops -------------------------------------

// A grid of three shows the first three people; a stream on the first is cut loose when the grid
// shrinks to one and the first record's buffer goes, while a stream on the record kept reads on.
TEST_P(TComponentMeetingsTest, AShrinkingRingCutsLooseOnlyTheStreamsOnTheBuffersItFrees) {
  Database->Execute(u"UPDATE People SET Notes = Name || ' notes'");
  TNOXTable& Table = NewTable(u"People");
  Table.Open();
  TDataLink Grid;
  Grid.SetBufferCount(3);
  Grid.SetDataSource(&NewSource(Table));
  TField& Notes = Table.FieldByName(u"Notes");
  std::unique_ptr<TNOXStream> Dropped = Table.CreateBlobStream(&Notes, bmRead);
  ASSERT_GT(Dropped->GetSize(), 0);
  Table.Next();
  Table.Next();
  std::unique_ptr<TNOXStream> Kept = Table.CreateBlobStream(&Notes, bmRead);
  const auto ReadAll = [&Kept] {
    std::vector<uint8_t> Bytes(static_cast<size_t>(Kept->GetSize()));
    Kept->SetPosition(0);
    EXPECT_EQ(Kept->Read(Bytes.data(), static_cast<int32_t>(Bytes.size())), static_cast<int32_t>(Bytes.size()));
    return Bytes;
  };
  const std::vector<uint8_t> Contents = ReadAll();
  ASSERT_FALSE(Contents.empty());
  Grid.SetBufferCount(1);
  EXPECT_EQ(Dropped->GetSize(), 0);
  EXPECT_EQ(ReadAll(), Contents);
  Dropped.reset();
  Kept.reset();
  EXPECT_EQ(Notes.AsString(), u"Cid notes");
  Grid.SetBufferCount(3);
  Table.First();
  EXPECT_EQ(Notes.AsString(), u"Ann notes");
}

// ---- two sessions posting one row ----------------------------------------------------------------

// Pessimistic locking refuses the second edit; optimistic locking with change detection refuses the
// second post; optimistic locking without it lets the last post win, as that setting says.
TEST_P(TComponentMeetingsTest, TheSecondEditOrPostOfOneRowIsRefused) {
  const struct {
    TNOXRecordLockProtocol Protocol;
    bool DetectChanges;
    const char* Name;
  } Cases[] = {{lpPessimistic, false, "pessimistic"},
               {lpOptimistic, true, "optimistic, changes detected"},
               {lpOptimistic, false, "optimistic, last post wins"}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const TNOXRecordLockProtocol Protocol = Case.Protocol;
    for (TNOXSession* S : {First.get(), Second.get()}) {
      S->Close();
      S->SetRecordLockProtocol(Protocol);
      S->SetRecordChangeDetection(Case.DetectChanges);
      S->Open();
    }
    TNOXTable& Mine = NewTable(u"People");
    TNOXTable& Theirs = NewTable(u"People", true);
    Mine.Open();
    Theirs.Open();
    GoToId(Mine, 2);
    GoToId(Theirs, 2);
    SetName(Mine, u"Mine");
    if (Protocol == lpPessimistic) {
      EXPECT_EQ(ComponentErrorCode([&] { SetName(Theirs, u"Theirs"); }), ErrRowLock);
      EXPECT_EQ(Theirs.State(), TDataSetState::dsBrowse);
      Mine.Post();
    } else if (Case.DetectChanges) {
      SetName(Theirs, u"Theirs");
      Mine.Post();
      EXPECT_EQ(ComponentErrorCode([&] { Theirs.Post(); }), ErrRowModified);
      EXPECT_EQ(Theirs.State(), TDataSetState::dsEdit);
      Theirs.Cancel();
    } else {
      SetName(Theirs, u"Theirs");
      Mine.Post();
      Theirs.Post();
      EXPECT_EQ(Read(u"Name"), Texts({u"Ann", u"Theirs", u"Cid"}));
      GoToId(Mine, 2);
      SetName(Mine, u"Mine");
      Mine.Post();
    }
    EXPECT_EQ(Read(u"Name"), Texts({u"Ann", u"Mine", u"Cid"}));
    // Read again, the row can be edited by the other session.
    Theirs.Refresh();
    GoToId(Theirs, 2);
    EXPECT_EQ(Theirs.FieldByName(u"Name").AsString(), u"Mine");
    SetName(Theirs, u"Bob");
    Theirs.Post();
    EXPECT_EQ(Read(u"Name"), Texts({u"Ann", u"Bob", u"Cid"}));
  }
}

// A row deleted elsewhere whose place a new row took (a table with no key: the bookmark is the row
// number) is refused with 1007, and the new row keeps its values; rows only changed or passed by
// other sessions, or inserted, cached or filtered here, are edited as usual.
TEST_P(TComponentMeetingsTest, AnEditOfARowWhosePlaceAnotherRowTookIsRefused) {
  Database->Execute(u"CREATE TABLE Loose (Id INTEGER, Name VARCHAR(20))");
  Database->Execute(u"INSERT INTO Loose VALUES (1, 'Ann'), (2, 'Bob'), (3, 'Cid')");
  for (const TNOXRecordLockProtocol Protocol : {lpPessimistic, lpOptimistic}) {
    SCOPED_TRACE(Protocol == lpPessimistic ? "pessimistic" : "optimistic");
    for (TNOXSession* S : {First.get(), Second.get()}) {
      S->Close();
      S->SetRecordLockProtocol(Protocol);
      S->Open();
    }
    auto Rename = [](TDataSet& DS, const String& Name) {
      SetName(DS, Name);
      DS.Post();
    };
    TNOXTable& T = NewTable(u"Loose");
    T.Open();
    GoToId(T, 2);
    OtherDatabase->Execute(u"UPDATE Loose SET Name = 'X' WHERE Id = 2");
    OtherDatabase->Execute(u"INSERT INTO Loose (Id, Name) VALUES (0, 'Zed')");
    Rename(T, u"B1");
    T.Append();
    T.FieldByName(u"Id").SetAsInteger(5);
    T.Post();
    Rename(T, u"Eve");
    T.SetFilterText(u"Id >= 2");
    T.SetFiltered(true);
    GoToId(T, 3);
    Rename(T, u"C1");
    T.SetFiltered(false);
    EXPECT_EQ(Read(u"Name", u"Loose"), Texts({u"Zed", u"Ann", u"B1", u"C1", u"Eve"}));
    OtherDatabase->Execute(u"DELETE FROM Loose WHERE Id IN (0, 5)");
    GoToId(T, 3);
    OtherDatabase->Execute(u"DELETE FROM Loose WHERE Id = 3");
    OtherDatabase->Execute(u"INSERT INTO Loose (Id, Name) VALUES (7, 'New')");
    EXPECT_EQ(ComponentErrorCode([&] { SetName(T, u"Lost"); }), ErrRowDeleted);
    EXPECT_EQ(T.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Read(u"Name", u"Loose"), Texts({u"Ann", u"B1", u"New"}));
    T.Close();
    OtherDatabase->Execute(u"DELETE FROM Loose");
    OtherDatabase->Execute(u"INSERT INTO Loose VALUES (1, 'Ann'), (2, 'Bob'), (3, 'Cid')");
  }
}

// Inside a transaction, an edit refused with 1007 (the row shown was deleted elsewhere and another
// stored in its slot before the transaction began) gives back the lock it took on the row the cursor
// landed on, while the lock that the transaction keeps for the edit it cancelled stays until its end.
TEST_P(TComponentMeetingsTest, AnEditRefusedInATransactionGivesBackOnlyTheLockItTook) {
  Database->Execute(u"CREATE TABLE Loose (Id INTEGER, Name VARCHAR(20))");
  Database->Execute(u"INSERT INTO Loose VALUES (1, 'Ann'), (2, 'Bob'), (3, 'Cid')");
  TNOXTable& Mine = NewTable(u"Loose");
  TNOXTable& Theirs = NewTable(u"Loose", true);
  Mine.Open();
  GoToId(Mine, 3);
  OtherDatabase->Execute(u"DELETE FROM Loose WHERE Id = 3");
  OtherDatabase->Execute(u"INSERT INTO Loose (Id, Name) VALUES (7, 'New')");
  Theirs.Open();
  Database->StartTransaction(std::vector<String>{}, 0);
  EXPECT_EQ(ComponentErrorCode([&] { SetName(Mine, u"Lost"); }), ErrRowDeleted);
  EXPECT_EQ(Mine.State(), TDataSetState::dsBrowse);
  GoToId(Mine, 1);
  SetName(Mine, u"A1");
  Mine.Cancel();
  // The other session can take the new row's lock, not the one the transaction keeps.
  GoToId(Theirs, 7);
  SetName(Theirs, u"Neo");
  Theirs.Cancel();
  GoToId(Theirs, 1);
  EXPECT_EQ(ComponentErrorCode([&] { SetName(Theirs, u"Other"); }), ErrRowLock);
  Database->Rollback();
  SetName(Theirs, u"Other");
  Theirs.Post();
  EXPECT_EQ(Read(u"Name", u"Loose"), Texts({u"Other", u"Bob", u"New"}));
}

// ---- a query opened again after its table changed ------------------------------------------------

TEST_P(TComponentMeetingsTest, AQueryOpenedAfterItsTablesColumnsChangedShowsTheNewColumns) {
  TNOXQuery& Query = NewQuery(u"SELECT * FROM Orders WHERE PersonId = :P ORDER BY Id");
  Query.ParamByName(u"P").SetValue(IntVariant(1));
  Query.Open();
  EXPECT_EQ(Query.FieldByName(u"Item").AsString(), u"Pen");
  Query.Close();
  // The prepared statement keeps the table open: the change is refused until it is unprepared.
  EXPECT_EQ(ComponentErrorCode([&] { OtherDatabase->Execute(u"ALTER TABLE Orders DROP COLUMN Item"); }), 300);
  Query.UnPrepare();
  OtherDatabase->Execute(u"ALTER TABLE Orders DROP COLUMN Item");
  OtherDatabase->Execute(u"ALTER TABLE Orders ADD COLUMN Qty INTEGER");
  OtherDatabase->Execute(u"ALTER TABLE Orders ADD COLUMN Label VARCHAR(30)");
  OtherDatabase->Execute(u"UPDATE Orders SET Qty = Id * 2, Label = 'L' || CAST(Id AS VARCHAR(5))");
  Query.ParamByName(u"P").SetValue(IntVariant(2));
  Query.Open();
  EXPECT_EQ(Query.FindField(u"Item"), nullptr);
  EXPECT_EQ(Query.FieldByName(u"Id").AsInteger(), 11);
  EXPECT_EQ(Query.FieldByName(u"Qty").AsInteger(), 22);
  EXPECT_EQ(Query.FieldByName(u"Label").AsString(), u"L11");
}

TEST_P(TComponentMeetingsTest, ATableOpenedAfterItsColumnsChangedShowsTheNewColumns) {
  TNOXTable& Table = NewTable(u"Orders");
  Table.Open();
  EXPECT_EQ(Table.FieldByName(u"Item").AsString(), u"Pen");
  Table.Close();
  OtherDatabase->Execute(u"ALTER TABLE Orders DROP COLUMN Item");
  OtherDatabase->Execute(u"ALTER TABLE Orders ADD COLUMN Qty INTEGER");
  OtherDatabase->Execute(u"UPDATE Orders SET Qty = Id * 2");
  Table.Open();
  EXPECT_EQ(Table.FindField(u"Item"), nullptr);
  EXPECT_EQ(Table.FieldByName(u"PersonId").AsInteger(), 1);
  EXPECT_EQ(Table.FieldByName(u"Qty").AsInteger(), 20);
}

// ---- cached updates meeting a row deleted elsewhere ----------------------------------------------

TEST_P(TComponentMeetingsTest, CachedUpdatesOfARowDeletedElsewhereFailWholeAndApplyWhenTold) {
  TNOXTable& Table = NewTable(u"People");
  Table.Open();
  Table.BeginCachedUpdates();
  GoToId(Table, 1);
  SetName(Table, u"Ann2");
  Table.Post();
  GoToId(Table, 3);
  SetName(Table, u"Cid2");
  Table.Post();
  OtherDatabase->Execute(u"DELETE FROM People WHERE Id = 3");
  EXPECT_THROW(Table.ApplyCachedUpdates(false), ENOXException);  // the engine's error, passed through
  EXPECT_TRUE(Table.CachingUpdates());
  EXPECT_EQ(Read(u"Name"), Texts({u"Ann", u"Bob"}));
  Table.ApplyCachedUpdates(true);
  EXPECT_FALSE(Table.CachingUpdates());
  EXPECT_EQ(Read(u"Name"), Texts({u"Ann2", u"Bob"}));
}

// Applied over a row another session changed meanwhile, cached updates write the columns they
// changed and keep the other session's change of the others.
TEST_P(TComponentMeetingsTest, CachedUpdatesOverARowChangedElsewhereKeepItsOtherColumns) {
  TNOXTable& Table = NewTable(u"People");
  Table.Open();
  Table.BeginCachedUpdates();
  GoToId(Table, 2);
  SetName(Table, u"Bob2");
  Table.Post();
  OtherDatabase->Execute(u"UPDATE People SET Notes = 'theirs' WHERE Id = 2");
  Table.ApplyCachedUpdates(false);
  EXPECT_FALSE(Table.CachingUpdates());
  EXPECT_EQ(Read(u"Name"), Texts({u"Ann", u"Bob2", u"Cid"}));
  EXPECT_EQ(Read(u"Notes"), Texts({u"", u"theirs", u""}));
  EXPECT_EQ(Names(Table), Texts({u"Ann", u"Bob2", u"Cid"}));
}

// ---- a filter or range meeting another session's inserts -----------------------------------------

TEST_P(TComponentMeetingsTest, AFilteredOrRangedTableRefreshedAfterAnotherSessionsInsertShowsOnlyItsRows) {
  TNOXTable& Filtered = NewTable(u"People");
  Filtered.SetFilterText(u"Id >= 2");
  Filtered.SetFiltered(true);
  Filtered.Open();
  TNOXTable& Ranged = NewTable(u"People");
  Ranged.SetFilterText(u"Name <> 'Cid'");
  Ranged.SetFiltered(true);
  Ranged.Open();
  Ranged.SetRange({IntVariant(2)}, {IntVariant(4)});
  EXPECT_EQ(Names(Ranged), Texts({u"Bob"}));
  OtherDatabase->Execute(u"INSERT INTO People (Id, Name) VALUES (0, 'Zed'), (4, 'Dan'), (9, 'Ida')");
  Filtered.Refresh();
  Ranged.Refresh();
  EXPECT_EQ(Names(Filtered), Texts({u"Bob", u"Cid", u"Dan", u"Ida"}));
  EXPECT_EQ(Filtered.RecordCount(), 4);
  EXPECT_EQ(Names(Ranged), Texts({u"Bob", u"Dan"}));
  // A row changed elsewhere leaves or joins them on the next refresh.
  OtherDatabase->Execute(u"UPDATE People SET Name = 'Cid' WHERE Id = 4");
  OtherDatabase->Execute(u"UPDATE People SET Id = -1 WHERE Id = 9");
  Filtered.Refresh();
  Ranged.Refresh();
  EXPECT_EQ(Names(Filtered), Texts({u"Bob", u"Cid", u"Cid"}));
  EXPECT_EQ(Names(Ranged), Texts({u"Bob"}));
}

// ---- a table and a live query of two sessions on one table ----------------------------------------

TEST_P(TComponentMeetingsTest, ALiveQueryOfOneSessionFollowsAndRespectsATableOfAnother) {
  TNOXQuery& Query = NewQuery(u"SELECT Id, Name FROM People WHERE Id >= 2", true);
  Query.SetRequestSensitive(true);
  Query.Open();
  ASSERT_TRUE(Query.Sensitive());
  TNOXTable& Table = NewTable(u"People");
  Table.Open();
  GoToId(Table, 2);
  SetName(Table, u"Bo");
  GoToId(Query, 2);
  EXPECT_EQ(ComponentErrorCode([&] { SetName(Query, u"Q"); }), ErrRowLock);
  EXPECT_EQ(Query.State(), TDataSetState::dsBrowse);
  Table.Post();
  Table.Append();
  Table.FieldByName(u"Id").SetAsInteger(5);
  Table.FieldByName(u"Name").SetAsString(u"Eve");
  Table.Post();
  Query.Refresh();
  EXPECT_EQ(Names(Query), Texts({u"Bo", u"Cid", u"Eve"}));
  GoToId(Query, 3);
  SetName(Query, u"Cy");
  Query.Post();
  Table.Refresh();
  EXPECT_EQ(Names(Table), Texts({u"Ann", u"Bo", u"Cy", u"Eve"}));
}

// ---- a BLOB written in a transaction that rolls back ----------------------------------------------

TEST_P(TComponentMeetingsTest, ABlobWrittenInATransactionThatRollsBackKeepsItsCommittedContents) {
  Database->Execute(u"UPDATE People SET Notes = 'kept' WHERE Id = 1");
  TNOXTable& Table = NewTable(u"People");
  Table.Open();
  TField& Notes = Table.FieldByName(u"Notes");
  // A CLOB of a Unicode session holds UTF-16 text.
  const auto Write = [&](const String& Text) {
    const auto Size = static_cast<int32_t>(Text.size() * sizeof(char16_t));
    Table.Edit();
    std::unique_ptr<TNOXStream> Writer = Table.CreateBlobStream(&Notes, bmWrite);
    EXPECT_EQ(Writer->Write(Text.data(), Size), Size);
    Writer.reset();
    Table.Post();
  };
  Database->StartTransaction(std::vector<String>{}, 0);
  Write(u"rolled back");
  EXPECT_EQ(Notes.AsString(), u"rolled back");
  Database->Rollback();
  Table.Refresh();
  EXPECT_EQ(Notes.AsString(), u"kept");
  std::unique_ptr<TNOXStream> Reader = Table.CreateBlobStream(&Notes, bmRead);
  EXPECT_EQ(Reader->GetSize(), 8);
  Reader.reset();
  EXPECT_EQ(Read(u"Notes"), Texts({u"kept", u"", u""}));
  // The row and its BLOB take a new value at once after.
  Write(u"again");
  EXPECT_EQ(Read(u"Notes"), Texts({u"again", u"", u""}));
}

// ---- a transaction whose commit failed ----------------------------------------------------------

// A COMMIT whose journal sync fails ends the engine's transaction rolled back. The application's
// usual answer, a rollback, ends the component's transaction too: the next one starts and commits,
// and the rows are those from before the failed commit.
TEST_P(TComponentMeetingsTest, ARollbackAfterACommitWhoseSyncFailedEndsTheTransaction) {
  test::TFailingSyncs Syncs(ToUtf8((GetParam() == TWay::Remote ? ServerFolder : Folder).File("d")));
  Database->StartTransaction(std::vector<String>{}, 0);
  Database->Execute(u"UPDATE People SET Name = 'Lost' WHERE Id = 1");
  Database->Execute(u"INSERT INTO Orders VALUES (13, 3, 'Cup')");
  Syncs.FailAt("journal", 1);
  EXPECT_NE(ComponentErrorCode([&] { Database->Commit(true); }), -1);
  Syncs.Disarm();
  ASSERT_TRUE(Syncs.Injected());
  EXPECT_TRUE(Database->InTransaction());
  Database->Rollback();
  EXPECT_FALSE(Database->InTransaction());
  EXPECT_EQ(Read(u"Name"), Texts({u"Ann", u"Bob", u"Cid"}));
  EXPECT_EQ(Read(u"Item", u"Orders"), Texts({u"Pen", u"Ink", u"Pad"}));
  EXPECT_EQ(testing_support::DatabaseErrorText([&] { Database->Rollback(); }),
            u"Database 'DB1' has no active transaction");

  Database->StartTransaction(std::vector<String>{}, 0);
  Database->Execute(u"UPDATE People SET Name = 'Al' WHERE Id = 1");
  Database->Commit(true);
  EXPECT_FALSE(Database->InTransaction());
  EXPECT_EQ(Read(u"Name"), Texts({u"Al", u"Bob", u"Cid"}));
}

// A rollback asked for while a query of the transaction builds its result is refused by the engine
// (404, a statement runs): the refusal is raised, and the transaction stays open in the component as
// in the engine, so that its later commit writes what it changed.
TEST_P(TComponentMeetingsTest, ARollbackRefusedWhileAQueryBuildsItsResultLeavesTheTransactionOpen) {
  Database->Execute(u"CREATE TABLE Big (Id INTEGER)");
  Database->Execute(u"INSERT INTO Big VALUES (1)");
  // A session that reports progress at its shortest interval (100 ms); only a report between the
  // start and the end of the build comes while the query runs.
  std::unique_ptr<TNOXSession> Third = NewSession(u"S3");
  Third->SetProgressTimeInterval(0);
  Third->Open();
  TNOXDatabase* Own = NewDatabase(*Third, u"DB3");
  Own->StartTransaction(std::vector<String>{}, 0);
  Own->Execute(u"UPDATE People SET Name = 'Al' WHERE Id = 1");
  TNOXQuery& Query = NewDataSet<TNOXQuery>(u"S3", u"DB3");
  Query.SetSQLText(u"SELECT a.Id, b.Id FROM Big a, Big b WHERE b.Id <= 10 ORDER BY a.Id DESC");
  int32_t Refused = 0;
  Query.OnProgress = [&](TComponent*, int32_t Percent, bool& Continue) {
    Continue = true;
    if (Refused == 0 && Percent > 0 && Percent < 100) Refused = ComponentErrorCode([&] { Own->Rollback(); });
  };
  // The result (Big joined with its first 10 rows) doubles, inside the transaction, until its build
  // outlasts an interval: however fast the machine, a report comes while the query runs.
  for (int32_t Rows = 1; Refused == 0; Rows *= 2) {
    ASSERT_LT(Rows, 1 << 22) << "no progress report while the result was built";
    Query.Open();
    Query.Close();
    if (Refused == 0) Own->Execute(u"INSERT INTO Big SELECT Id + " + IntegerToStr(Rows) + u" FROM Big");
  }
  EXPECT_EQ(Refused, ErrTransaction);
  EXPECT_TRUE(Own->InTransaction());
  Own->Execute(u"INSERT INTO Orders VALUES (13, 3, 'Cup')");
  Own->Commit(true);
  EXPECT_FALSE(Own->InTransaction());
  EXPECT_EQ(Read(u"Name"), Texts({u"Al", u"Bob", u"Cid"}));
  EXPECT_EQ(Read(u"Item", u"Orders"), Texts({u"Pen", u"Ink", u"Pad", u"Cup"}));
  DataSets.pop_back();
}

// ---- a master scrolled while its detail edits ----------------------------------------------------

TEST_P(TComponentMeetingsTest, ScrollingTheMasterPostsTheDetailsEditFirst) {
  TNOXTable& Master = NewTable(u"People");
  TNOXTable& Detail = OpenOrdersOf(Master);
  Detail.Edit();
  Detail.FieldByName(u"Item").SetAsString(u"Quill");
  Master.Next();
  EXPECT_EQ(Detail.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Detail.FieldByName(u"Item").AsString(), u"Ink");
  EXPECT_EQ(Read(u"Item", u"Orders"), Texts({u"Quill", u"Ink", u"Pad"}));
  // So is a new detail record, with the key of the master it was made under.
  Detail.Append();
  Detail.FieldByName(u"Id").SetAsInteger(13);
  Detail.FieldByName(u"Item").SetAsString(u"Nib");
  Master.Next();
  EXPECT_EQ(Detail.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Read(u"PersonId", u"Orders"), Texts({u"1", u"2", u"1", u"2"}));
  EXPECT_EQ(Read(u"Item", u"Orders"), Texts({u"Quill", u"Ink", u"Pad", u"Nib"}));
  Master.Prior();

  // A detail query follows the master as well.
  TNOXQuery& Orders = NewQuery(u"SELECT Item FROM Orders WHERE PersonId = :Id ORDER BY Id");
  Orders.SetDataSource(&NewSource(Master));
  Orders.Open();
  EXPECT_EQ(Orders.FieldByName(u"Item").AsString(), u"Ink");
  Master.Prior();
  EXPECT_EQ(Orders.FieldByName(u"Item").AsString(), u"Quill");
}

TEST_P(TComponentMeetingsTest, ADetailEditThatCannotPostStopsTheMasterScroll) {
  TNOXTable& Master = NewTable(u"People");
  TNOXTable& Detail = OpenOrdersOf(Master);
  Detail.Edit();
  Detail.FieldByName(u"Id").SetAsInteger(11);  // the key of order 11
  EXPECT_EQ(ComponentErrorCode([&] { Master.Next(); }), ErrConstraint);
  EXPECT_EQ(Master.FieldByName(u"Id").AsInteger(), 1);
  EXPECT_EQ(Detail.State(), TDataSetState::dsEdit);
  EXPECT_EQ(Detail.FieldByName(u"Id").AsInteger(), 11);
  Detail.Cancel();
  EXPECT_EQ(Read(u"Item", u"Orders"), Texts({u"Pen", u"Ink", u"Pad"}));
}

}  // namespace
}  // namespace nox
