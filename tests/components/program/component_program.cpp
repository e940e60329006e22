// A program built as an application is: linked with the components library and its link interface
// only, no test fixture, no registration of its own. It starts the engine on a temporary
// configuration folder, logs in, creates a database and a table with a BLOB column, inserts three
// rows through a query component with parameters inside a transaction, reads them through a table
// component, runs a script and stops the engine. Any failing step ends it with exit code 1.
#include <stdlib.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "noxcomps.h"
#include "noxdatabase.h"
#include "noxenginesettings.h"
#include "noxquery.h"
#include "noxscript.h"
#include "noxsession.h"
#include "noxdefs.h"
#include "noxtable.h"

namespace {

using namespace nox;

int Failures = 0;

void Check(bool Condition, const char* What) {
  if (Condition) return;
  std::fprintf(stderr, "FAILED: %s\n", What);
  ++Failures;
}

TNOXVariant Variant(int32_t Value) {
  TNOXVariant Result;
  Result.Kind = TNOXVariantKind::Integer;
  Result.Int = Value;
  return Result;
}

TNOXVariant Variant(const String& Value) {
  TNOXVariant Result;
  Result.Kind = TNOXVariantKind::UnicodeString;
  Result.Text = Value;
  return Result;
}

TNOXVariant Photo(int32_t Id) {
  TNOXVariant Result;
  Result.Kind = TNOXVariantKind::ByteArray;
  for (int32_t I = 0; I < 300 * Id; ++I) Result.Bytes.push_back(static_cast<uint8_t>(I * Id));
  return Result;
}

void Run(const std::string& Folder) {
  TNOXEngine Engine(nullptr);
  Engine.SetConfigPath(FromUtf8(Folder + "/"));
  Engine.SetActive(true);
  Check(Engine.Active(), "the engine starts");

  TNOXSession Session(nullptr);
  Session.SetSessionName(u"App");
  Session.SetLoginUser(u"Administrator");
  Session.SetLoginPassword(DefaultAdministratorPassword);
  Session.Open();
  Check(Session.Connected(), "the session logs in");

  Session.Execute(u"CREATE DATABASE Zep PATH '" + FromUtf8(Folder) + u"/Zep'");
  TNOXDatabase Database(nullptr);
  Database.SetSessionName(u"App");
  Database.SetDatabaseName(u"ZepDB");
  Database.SetDatabase(u"Zep");
  Database.Open();
  Database.Execute(u"CREATE TABLE Members (Id INTEGER, Name VARCHAR(40), Photo BLOB, PRIMARY KEY (Id))");

  TNOXQuery Insert(nullptr);
  Insert.SetSessionName(u"App");
  Insert.SetDatabaseName(u"ZepDB");
  Insert.SetSQLText(u"INSERT INTO Members VALUES (:Id, :Name, :Photo)");
  Insert.ParamByName(u"Id").SetDataType(ftInteger);
  Insert.ParamByName(u"Name").SetDataType(ftWideString);
  Insert.ParamByName(u"Photo").SetDataType(ftBlob);
  Database.StartTransaction(std::vector<String>{u"Members"}, 0);
  const String Names[] = {u"Ann", u"Bob", u"Cid"};
  for (int32_t Id = 1; Id <= 3; ++Id) {
    Insert.ParamByName(u"Id").SetValue(Variant(Id));
    Insert.ParamByName(u"Name").SetValue(Variant(Names[Id - 1]));
    Insert.ParamByName(u"Photo").SetValue(Photo(Id));
    Insert.ExecSQL();
    Check(Insert.RowsAffected() == 1, "each INSERT adds one row");
  }
  Database.Commit(true);
  Check(!Database.InTransaction(), "the transaction commits");

  TNOXTable Table(nullptr);
  Table.SetSessionName(u"App");
  Table.SetDatabaseName(u"ZepDB");
  Table.SetTableName(u"Members");
  Table.Open();
  int32_t Read = 0;
  for (Table.First(); !Table.Eof(); Table.Next()) {
    ++Read;
    const int32_t Id = Table.FieldByName(u"Id").AsInteger();
    Check(Id == Read, "the table lists the rows by key");
    Check(Table.FieldByName(u"Name").AsString() == Names[Read - 1], "the table reads each name");
    Check(Table.FieldByName(u"Photo").AsBytes() == Photo(Read).Bytes, "the table reads each BLOB");
  }
  Check(Read == 3, "the table reads three rows");
  Table.Close();

  Database.ExecuteScript(
      u"SCRIPT ()\r\nBEGIN\r\n  EXECUTE IMMEDIATE 'UPDATE Members SET Name = Name + ''!'' WHERE Id > 1';\r\nEND");
  TNOXQuery Select(nullptr);
  Select.SetSessionName(u"App");
  Select.SetDatabaseName(u"ZepDB");
  Select.SetSQLText(u"SELECT COUNT(*) AS Marked FROM Members WHERE Name LIKE '%!'");
  Select.Open();
  Check(Select.FieldByName(u"Marked").AsInteger() == 2, "the script changes two rows");
  Select.Close();

  Database.Close();
  Session.Close();
  Engine.SetActive(false);
  Check(!Engine.Active(), "the engine stops");
}

}  // namespace

int main() {
  char Template[] = "/tmp/nox-program-XXXXXX";
  const char* Folder = mkdtemp(Template);
  if (Folder == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  try {
    Run(Folder);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "FAILED: %s\n", E.what());
    ++Failures;
  }
  std::error_code Ignored;
  std::filesystem::remove_all(Folder, Ignored);
  if (Failures == 0) std::puts("every step succeeded");
  return Failures == 0 ? 0 : 1;
}
