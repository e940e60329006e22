// What the SQL benchmark drivers share: a scratch folder under /tmp, prepared statements freed
// with their database's handle, the visible columns of a result, a timer and the decimal text of
// an amount. Drivers drive engine sessions directly (no components), local or remote alike.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "noxcursor.h"
#include "noxdatabasemgr.h"
#include "noxdatabases.h"
#include "noxdatetime.h"
#include "noxenginemgr.h"
#include "noxlocaldbmgr.h"
#include "noxlocalsession.h"
#include "noxparam.h"
#include "noxstring.h"

namespace nox::bench {

using TClock = std::chrono::steady_clock;

// A prepared statement of a benchmark's database, freed with it.
struct TStatementFree {
  TNOXDatabaseManager* Database;
  void operator()(TNOXStatementManager* Statement) const {
    Database->StatementManagers().RemoveObject(Statement, true);
    delete Statement;
  }
};
using TStatement = std::unique_ptr<TNOXStatementManager, TStatementFree>;

// A folder under /tmp named Prefix plus six random characters, removed at the end.
class TBenchFolder {
public:
  explicit TBenchFolder(const std::string& Prefix) {
    std::string Template = "/tmp/" + Prefix + "XXXXXX";
    if (mkdtemp(Template.data()) == nullptr) throw std::runtime_error("cannot create a folder under /tmp");
    FPath = Template;
  }
  ~TBenchFolder() { std::filesystem::remove_all(FPath); }
  TBenchFolder(const TBenchFolder&) = delete;
  TBenchFolder& operator=(const TBenchFolder&) = delete;
  // The folder as an engine path with a trailing separator.
  String Path() const { return FromUtf8(FPath + "/"); }
  const std::string& Utf8Path() const { return FPath; }

private:
  std::string FPath;
};

// Makes Session a benchmark session of the Administrator (described by Description) on a
// configuration in Folder, creates the database Name there and answers it opened in the session.
inline TNOXLocalDatabaseManager* OpenScratchDatabase(TNOXEngineManager& Engine,
                                                     std::unique_ptr<TNOXLocalSessionManager>& Session,
                                                     const TBenchFolder& Folder, StringView Name,
                                                     StringView Description) {
  Session = std::make_unique<TNOXLocalSessionManager>(&Engine, false, true);
  Session->LocalSettings().SetConfigPath(Folder.Path());
  Session->Open(u"host:1", u"Bench", String(Description));
  Session->Login(u"Administrator", Engine.Settings().AdministratorPassword());
  TNOXDatabaseContainer* Entry = Session->BeginCreateDatabase(String(Name));
  Entry->SetPath(String(Name));
  Session->EndCreateDatabase(Entry);
  return static_cast<TNOXLocalDatabaseManager*>(Session->OpenDatabase(String(Name), ltShared));
}

inline double SecondsSince(TClock::time_point Start) {
  return std::chrono::duration<double>(TClock::now() - Start).count();
}

// Decimal ten-thousandths as text with four decimals.
inline std::string DecimalText(int64_t TenThousandths) {
  char Text[48];
  snprintf(Text, sizeof Text, "%s%lld.%04lld", TenThousandths < 0 ? "-" : "", llabs(TenThousandths) / 10000LL,
           llabs(TenThousandths) % 10000LL);
  return Text;
}

// The row positions of the columns a cursor shows, in select-list order (a live result's cursor
// maps them through its cursor columns onto the table's row).
inline std::vector<int32_t> VisibleColumns(TNOXCursor& Cursor) {
  std::vector<int32_t> Visible;
  TNOXCursorColumns& Mapped = Cursor.CursorColumns();
  for (int32_t C = 0; C < Mapped.Count(); ++C) Visible.push_back(Mapped.GetCursorColumn(C)->SourceColumn()->Position());
  if (!Visible.empty()) return Visible;
  for (int32_t C = 0; C < Cursor.Columns().Count(); ++C)
    if (!Cursor.Columns().GetColumn(C)->Hidden()) Visible.push_back(C);
  return Visible;
}

// Rows 1 to RowCount of t (id, cat, name, amount, created) through one prepared INSERT with
// parameters: row i = (i, i mod 1000, 'name' || i mod 1000, i x 0.25, 2019-01-01 00:00:00). The
// caller holds the transaction.
inline void InsertRowsOfT(TNOXDatabaseManager& Database, int32_t RowCount) {
  std::vector<String> Names(1000);
  for (int32_t I = 0; I < 1000; ++I) Names[I] = u"name" + IntegerToStr(I);
  int64_t Created = 0;
  EncodeTimeStamp(TNOXTimeStampParts{2019, 1, 1, 0, 0, 0, 0}, false, Created);
  TStatement Insert(Database.PrepareStatement(u"INSERT INTO t (id, cat, name, amount, created) VALUES (?, ?, ?, ?, ?)"),
                    {&Database});
  TNOXParamValues& P = Insert->ParamValues();
  for (int32_t I = 1; I <= RowCount; ++I) {
    P[0].SetAsInteger(I);
    P[1].SetAsInteger(I % 1000);
    P[2].SetAsString(Names[I % 1000]);
    P[3].SetAsCurrency(int64_t(I) * 2500);
    P[4].SetAsTimeStamp(Created);
    Insert->Execute();
  }
}

// The id of point query I (from 1) over N rows: (I x 7919) mod N + 1.
inline int32_t PointQueryId(int32_t I, int32_t RowCount) { return int32_t(int64_t(I) * 7919 % RowCount) + 1; }

// The amount of the first row of a point query's result (its only column), 0 when it has no row.
// AmountColumn is the column's row position, found on the first call (pass -1).
inline int64_t ReadPointAmount(TNOXCursor& Cursor, int32_t& AmountColumn) {
  // A row belongs to its cursor, and each run gives a cursor of its own.
  std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
  if (AmountColumn < 0) AmountColumn = VisibleColumns(Cursor).front();
  Cursor.First();
  if (Cursor.GetEoF()) return 0;
  Cursor.ReadCurrentRow(*Row);
  return Row->Values()[AmountColumn].AsCurrency();
}

}  // namespace nox::bench
