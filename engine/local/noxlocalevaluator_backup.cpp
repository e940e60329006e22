// The evaluator's BACKUP DATABASE and RESTORE DATABASE: the statement's slots become the session's
// BackupDatabase and RestoreDatabase arguments, and a completed operation writes an Information
// event that names the database, the backup, the store and the options.
//
// BACKUP slots: 0 database, 1 backup name, 2 store, 3 TABLES list, 4 DESCRIPTION, 5 COMPRESSION,
// 6 INCLUDE CATALOG, 7 ONLY, 8 EXCLUDE PUBLISHED UPDATES. RESTORE slots: 0 database, 1 backup
// name, 2 store, 3 TABLES list, 4 INCLUDE CATALOG, 5 ONLY, 6 RESET PUBLISHED TABLES.
#include <vector>

#include "noxlocalevaluator.h"
#include "noxlocalsession.h"
#include "noxstring.h"

namespace nox {

namespace {

// Function codes of the two statements' events.
constexpr int32_t fcBackupDatabase = 51;
constexpr int32_t fcRestoreDatabase = 53;
// The compression of a backup without COMPRESSION.
constexpr int32_t DefaultBackupCompression = 6;

StringView YesNo(bool Value) { return Value ? u"Yes" : u"No"; }

// What a BACKUP DATABASE statement asks for.
struct TBackupArguments {
  String Database, BackupName, StoreName;
  std::vector<String> Tables;
  String Description;
  int32_t Compression = DefaultBackupCompression;
  bool Catalog = false, CatalogOnly = false, ExcludeUpdates = false;
};

}  // namespace

void TNOXLocalExprEvaluator::ExecuteBackupDatabase(TNOXExprToken& Token) {
  TBackupArguments Args;
  try {
    Args.Database = SlotName(Token, 0);
    Args.BackupName = SlotName(Token, 1);
    Args.StoreName = SlotName(Token, 2);
    Args.Tables = SlotNames(Token, 3);
    if (SlotGiven(Token, 4)) Args.Description = SlotText(Token, 4);
    if (SlotGiven(Token, 5)) Args.Compression = SlotInteger(Token, 5);
    Args.Catalog = SlotGiven(Token, 6);
    Args.CatalogOnly = SlotGiven(Token, 7);
    Args.ExcludeUpdates = SlotGiven(Token, 8);
  } catch (...) {
    FSession.LogCurrentException(fcBackupDatabase);
    throw;
  }
  if (!FSession.BackupDatabase(Args.Database, Args.BackupName, Args.StoreName, Args.Tables, Args.Description,
                               Args.Compression, Args.Catalog, Args.CatalogOnly, !Args.ExcludeUpdates))
    return;
  FSession.LogEvent(lcInformation, fcBackupDatabase,
                    FormatMsg(u"Database: %s Backup Name: %s Destination: %s Tables: %s Description: %s "
                              u"Compression: %s Catalog Included: %s Published Updates Excluded: %s",
                              {Args.Database, Args.BackupName, Args.StoreName, TablesEventText(Args.Tables),
                               Args.Description, IntegerToStr(Args.Compression), YesNo(Args.Catalog),
                               YesNo(Args.ExcludeUpdates)}),
                    0);
}

void TNOXLocalExprEvaluator::ExecuteRestoreDatabase(TNOXExprToken& Token) {
  const String Database = SlotName(Token, 0);
  const String BackupName = SlotName(Token, 1);
  const String StoreName = SlotName(Token, 2);
  const std::vector<String> Tables = SlotNames(Token, 3);
  const bool Catalog = SlotGiven(Token, 4);
  const bool ResetPublished = SlotGiven(Token, 6);
  if (!FSession.RestoreDatabase(Database, BackupName, StoreName, Tables, Catalog, SlotGiven(Token, 5),
                                ResetPublished))
    return;
  FSession.LogEvent(lcInformation, fcRestoreDatabase,
                    FormatMsg(u"Database: %s Backup Name: %s Destination: %s Tables: %s Catalog Included: %s "
                              u"Published Tables Reset: %s",
                              {Database, BackupName, StoreName, TablesEventText(Tables), YesNo(Catalog),
                               YesNo(ResetPublished)}),
                    0);
}

}  // namespace nox
