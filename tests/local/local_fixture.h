// Sessions of the local engine on a fresh temporary configuration folder: one logged in as the
// Administrator and one as a plain user, both on the same configuration.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "config_fixtures.h"
#include "noxenginemgr.h"
#include "noxlocalsession.h"

namespace nox {
class TNOXBaseTable;
class TNOXColumn;
class TNOXLocalDatabaseManager;
class TNOXSchema;
class TNOXStorageDatabaseManager;
}  // namespace nox

namespace nox::test {

class TTableBuilder;

inline constexpr char16_t AdminName[] = u"Administrator";
inline constexpr char16_t PlainUserName[] = u"Ann";
inline constexpr char16_t PlainUserPassword[] = u"Ann-Secret1";

// The fields of a logged event that tests compare.
struct TLoggedEvent {
  int32_t Category;
  int32_t FunctionCode;
  int32_t ErrorCode;
  String Description;
  String UserName;
};

// Adds table Name to Manager's catalog file as CREATE TABLE would: internal name, default
// privileges and a lock slot; Build adds the columns, constraints and indexes; then the columns
// are set up, the indexes validated and the catalog saved.
TNOXBaseTable& AddCatalogTable(TNOXLocalDatabaseManager& Manager, StringView Name,
                               const std::function<void(TTableBuilder&)>& Build);
// The same in Schema of Manager's catalog (Build may give the table an internal name of its own
// when another schema has a table of the same name).
TNOXBaseTable& AddCatalogTable(TNOXLocalDatabaseManager& Manager, TNOXSchema& Schema, StringView Name,
                               const std::function<void(TTableBuilder&)>& Build);
// Adds schema Name to Manager's catalog file and saves the catalog.
TNOXSchema& AddCatalogSchema(TNOXLocalDatabaseManager& Manager, StringView Name);
// Adds the primary key Name on Columns with its enforcing index of the same name.
void AddPrimaryKey(TTableBuilder& Builder, StringView Name, std::initializer_list<TNOXColumn*> Columns);

// The rows of the system table Table of Database as a query reads them now (the table filled when
// it is not loaded, its source refreshed first on a ManualRefresh), each row the texts of Columns
// in order, "NULL" for a NULL.
std::vector<std::vector<String>> ReadSystemTableRows(TNOXStorageDatabaseManager& Database, TNOXBaseTable& Table,
                                                     std::initializer_list<StringView> Columns,
                                                     bool ManualRefresh = false);

// The names in the folder Folder that end in ".Tmp" (any case), sorted: the temporary files of
// store writes and whatever a crash or an administrator left under such a name.
std::vector<std::string> TempFilesIn(const String& Folder);

class TLocalSessionTest : public ::testing::Test {
protected:
  // Opens AdminSession as the Administrator, adds the plain user to the configuration and opens
  // UserSession as that user.
  void SetUp() override;

  // The configuration folder (ending in a separator).
  String FolderPath() const { return Folder.File(""); }
  // A new unopened session of Engine on the folder.
  std::unique_ptr<TNOXLocalSessionManager> NewSession();
  // A new session opened under SessionName (not logged in).
  std::unique_ptr<TNOXLocalSessionManager> OpenedSession(const String& SessionName);
  // Adds an enabled user Name with Password to Session's configuration file.
  TNOXUser* AddUser(TNOXLocalSessionManager& Session, StringView Name, StringView Password);
  // Every event of Session's log, oldest first.
  static std::vector<TLoggedEvent> LoggedEvents(TNOXLocalSessionManager& Session);

  TTempFolder Folder;
  TNOXEngineManager Engine;
  std::unique_ptr<TNOXLocalSessionManager> AdminSession;
  std::unique_ptr<TNOXLocalSessionManager> UserSession;
};

}  // namespace nox::test
