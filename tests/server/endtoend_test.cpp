// The ZEPServer program end to end: started on a settings file (127.0.0.1, a free port, a fresh
// Data folder), it reports ready; a remote session logs in, creates a database and a table with a
// BLOB column, writes rows through prepared INSERTs in a transaction and reads them and a 100 KB
// BLOB back; a local session of the same configuration (another process on the same files) sees
// them while the server runs, and a second server on the same file fails on the taken port while the
// first serves on; SIGTERM with a client still logged in stops it cleanly, the event log records the
// start, the failed start and the stop, and the port can be served again at once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "noxerror.h"
#include "noxparam.h"
#include "noxstream.h"
#include "served_fixture.h"

namespace zep {
namespace {

using testing_support::TRows;
using testing_support::TServedConfiguration;
using testing_support::TServerChild;
using testing_support::TSqlDatabase;
using testing_support::TStatement;

constexpr int32_t BlobSize = 100 * 1024;

// Byte I of the test BLOB: a pattern that a shifted or truncated copy cannot match.
uint8_t BlobByte(int32_t I) { return uint8_t((I * 31 + I / 251) & 0xFF); }

// Row 2's BLOB read through Database's session is the 100 KB written, byte for byte.
void ExpectTheBlob(TSqlDatabase& Database) {
  TStatement Query = Database.Prepare(u"SELECT doc FROM t WHERE id = 2");
  std::unique_ptr<nox::TNOXCursor> Cursor(Query->Execute());
  std::unique_ptr<nox::TNOXCursorRow> Row = Cursor->CreateRow(false);
  Cursor->First();
  ASSERT_FALSE(Cursor->GetEoF());
  Cursor->ReadCurrentRow(*Row);
  const nox::TBytes Bytes = Row->Values()[TSqlDatabase::VisibleColumns(*Cursor).front()].AsBytes();
  ASSERT_EQ(int32_t(Bytes.size()), BlobSize);
  int32_t Mismatches = 0;
  for (int32_t I = 0; I < BlobSize; ++I) Mismatches += Bytes[size_t(I)] != BlobByte(I);
  EXPECT_EQ(Mismatches, 0);
}

// The category and function of the event log's entries, through a local session of the
// configuration, each as "Category/Function".
std::vector<std::string> LoggedFunctions(const TServedConfiguration& Served) {
  auto Local = Served.Local();
  TSqlDatabase Configuration(*Local, u"Configuration");
  std::vector<std::string> Functions;
  for (const auto& Row : Configuration.Rows(u"SELECT Category, Function FROM LogEvents"))
    Functions.push_back(Row.at(0) + "/" + Row.at(1));
  return Functions;
}

TEST(ServerEndToEnd, ServesARemoteSessionStopsOnSigtermAndServesTheSamePortAgain) {
  TServedConfiguration Served;
  std::unique_ptr<TServerChild> Server = Served.StartServer();
  ASSERT_TRUE(Server->WaitReady()) << Server->Stderr();
  EXPECT_EQ(Server->Ready(), "starting\nready\n");

  auto Remote = Served.Remote(u"Writer");
  EXPECT_EQ(nox::ToUtf8(Remote->GetRemoteServerName()), "ZEPServer");
  {
    TSqlDatabase Configuration(*Remote, u"Configuration");
    Configuration.Run(u"CREATE DATABASE e2e PATH 'e2e'");
  }
  {
    TSqlDatabase Database(*Remote, u"e2e");
    Database.Run(u"CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20), doc BLOB)");
    nox::TNOXMemoryStream Blob;
    for (int32_t I = 0; I < BlobSize; ++I) {
      const uint8_t Byte = BlobByte(I);
      Blob.Write(&Byte, 1);
    }
    Database.Database().StartTransaction({}, -1);
    TStatement Insert = Database.Prepare(u"INSERT INTO t (id, name, doc) VALUES (?, ?, ?)");
    for (int32_t Id = 1; Id <= 3; ++Id) {
      nox::TNOXParamValues& P = Insert->ParamValues();
      P[0].SetAsInteger(Id);
      P[1].SetAsString(u"row " + nox::IntegerToStr(Id));
      if (Id == 2)
        P[2].SetAsBlob(Blob);
      else
        P[2].SetNull(true);
      Insert->Execute();
      EXPECT_EQ(Insert->AffectedRowCount(), 1);
    }
    Database.Database().Commit(true, false);
  }
  {  // Read back through the server: the rows, and the BLOB whole.
    TSqlDatabase Database(*Remote, u"e2e");
    EXPECT_EQ((TRows{{"1", "row 1"}, {"2", "row 2"}, {"3", "row 3"}}), Database.Rows(u"SELECT id, name FROM t ORDER BY id"));
    ExpectTheBlob(Database);
  }
  {  // A second server on the same file, while the first serves: the port is taken, it exits 1
     // without reporting ready, and the first goes on serving the logged-in client.
    const auto Second = testing_support::RunServerProgram(ZEP_SERVER_BINARY, {"--ini", Served.IniFile()}, "pipe");
    EXPECT_EQ(Second.ExitCode, 1) << Second.Stderr;
    EXPECT_NE(Second.Stderr.find("The Noxbase server cannot be started (Socket error: Address already in use (98), on API 'bind')"),
              std::string::npos)
        << Second.Stderr;
    EXPECT_EQ(Second.Ready, "starting\n");
    EXPECT_EQ(nox::ToUtf8(Remote->GetRemoteServerName()), "ZEPServer");
  }
  {  // Another process reads the same committed rows from the files the server writes.
    auto Local = Served.Local();
    TSqlDatabase Database(*Local, u"e2e");
    EXPECT_EQ((TRows{{"3", "6"}}), Database.Rows(u"SELECT COUNT(*), SUM(id) FROM t"));
    ExpectTheBlob(Database);
  }

  // SIGTERM while the remote session is still logged in: a clean stop within 10 s.
  const auto Stopping = std::chrono::steady_clock::now();
  Server->Signal(SIGTERM);
  EXPECT_EQ(Server->WaitExit(std::chrono::seconds(10)), 0) << Server->Stderr();
  EXPECT_LT(std::chrono::steady_clock::now() - Stopping, std::chrono::seconds(10));
  EXPECT_NE(Server->Stderr().find("ZEPServer: server ZEPServer started, listening on 127.0.0.1:" +
                                  std::to_string(Served.Port())),
            std::string::npos)
      << Server->Stderr();
  EXPECT_NE(Server->Stderr().find("ZEPServer: server ZEPServer stopped (SIGTERM)"), std::string::npos) << Server->Stderr();
  // The client whose server went away gets the engine's connection error, not a hang.
  try {
    Remote->GetRemoteServerName();
    ADD_FAILURE() << "a request to a stopped server succeeded";
  } catch (const nox::ENOXException& Error) {
    EXPECT_TRUE(Error.ErrorCode() == 1100 || Error.ErrorCode() == 1101) << nox::ToUtf8(Error.ErrorMsg());
  }
  Remote.reset();

  // The served start and stop, and the second server's failed start, in the one event log.
  const std::vector<std::string> Functions = LoggedFunctions(Served);
  EXPECT_EQ(std::count(Functions.begin(), Functions.end(), "Information/Start Server"), 1);
  EXPECT_EQ(std::count(Functions.begin(), Functions.end(), "Error/Start Server"), 1);
  EXPECT_EQ(std::count(Functions.begin(), Functions.end(), "Information/Stop Server"), 1);
  EXPECT_EQ(std::count(Functions.begin(), Functions.end(), "Error/Stop Server"), 0);

  // The same port at once: the listener's address is reusable, and the data is still there.
  Server = Served.StartServer();
  ASSERT_TRUE(Server->WaitReady()) << Server->Stderr();
  {
    auto Again = Served.Remote(u"Again");
    EXPECT_EQ(nox::ToUtf8(Again->GetRemoteServerName()), "ZEPServer");
    TSqlDatabase Database(*Again, u"e2e");
    Database.Run(u"INSERT INTO t (id, name) VALUES (4, 'row 4')");
    EXPECT_EQ((TRows{{"4", "10"}}), Database.Rows(u"SELECT COUNT(*), SUM(id) FROM t"));
  }
  Server->Signal(SIGINT);
  EXPECT_EQ(Server->WaitExit(std::chrono::seconds(10)), 0) << Server->Stderr();
  auto Local = Served.Local();
  TSqlDatabase Database(*Local, u"e2e");
  EXPECT_EQ((TRows{{"4"}}), Database.Rows(u"SELECT COUNT(*) FROM t"));
}

// Whether a file under Folder holds Text, as UTF-8 or as UTF-16 (little-endian).
bool AFileHolds(const std::string& Folder, const std::string& Text) {
  std::string Wide;
  for (const char C : Text) Wide += std::string{C, '\0'};
  for (const auto& Entry : std::filesystem::recursive_directory_iterator(Folder)) {
    if (!Entry.is_regular_file()) continue;
    std::ifstream File(Entry.path(), std::ios::binary);
    const std::string Content((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
    if (Content.find(Text) != std::string::npos || Content.find(Wide) != std::string::npos) {
      ADD_FAILURE() << Entry.path() << " holds the text";
      return true;
    }
  }
  return false;
}

// The server stopped while a client's transaction is open: after a restart the committed rows are
// all there, none of the open transaction's changes is, and the table verifies clean. Wrong
// passwords tried before reach neither the server's stderr nor any file under the drive.
TEST(ServerEndToEnd, AStopWithATransactionOpenKeepsTheCommittedRowsOnlyAndNoTriedPassword) {
  TServedConfiguration Served;
  std::unique_ptr<TServerChild> Server = Served.StartServer();
  ASSERT_TRUE(Server->WaitReady()) << Server->Stderr();
  const std::string Tried = "Wr0ng-Secret-7319";
  for (int32_t Attempt = 0; Attempt < 3; ++Attempt)
    EXPECT_THROW(Served.Remote(u"Guesser", nox::FromUtf8(Tried)), nox::ENOXException);
  {
    auto Remote = Served.Remote(u"Writer");
    {
      TSqlDatabase Configuration(*Remote, u"Configuration");
      Configuration.Run(u"CREATE DATABASE e2e PATH 'e2e'");
    }
    TSqlDatabase Database(*Remote, u"e2e");
    Database.Run(u"CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20))");
    Database.Run(u"INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    Database.Database().StartTransaction({}, -1);
    Database.Run(u"INSERT INTO t VALUES (4, 'd'), (5, 'e')");
    Database.Run(u"UPDATE t SET name = 'changed' WHERE id = 1");
    Database.Run(u"DELETE FROM t WHERE id = 2");
    Server->Signal(SIGTERM);
    EXPECT_EQ(Server->WaitExit(std::chrono::seconds(10)), 0) << Server->Stderr();
  }
  EXPECT_EQ(Server->Stderr().find(Tried), std::string::npos) << Server->Stderr();
  Server = Served.StartServer();
  ASSERT_TRUE(Server->WaitReady()) << Server->Stderr();
  {
    auto Again = Served.Remote(u"Again");
    TSqlDatabase Database(*Again, u"e2e");
    EXPECT_EQ((TRows{{"1", "a"}, {"2", "b"}, {"3", "c"}}), Database.Rows(u"SELECT id, name FROM t ORDER BY id"));
    TStatement Verify = Database.Prepare(u"VERIFY TABLE t");
    std::unique_ptr<nox::TNOXCursor> None(Verify->Execute());
    EXPECT_FALSE(Verify->StmtResult()) << "VERIFY TABLE found a fault";
  }
  Server->Signal(SIGTERM);
  EXPECT_EQ(Server->WaitExit(std::chrono::seconds(10)), 0) << Server->Stderr();
  EXPECT_FALSE(AFileHolds(Served.Drive().Path(), Tried));
}

}  // namespace
}  // namespace zep
