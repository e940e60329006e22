// The replication statement handlers of the local evaluator: PUBLISH, UNPUBLISH, SAVE UPDATES and
// LOAD UPDATES. Each reads its statement's slots, calls the session's forwarded operation (which
// checks, runs the database's operation and logs a failure with the statement's function code)
// and, once the operation completed, writes an Information event describing what it did.
#include <vector>

#include "noxenginesettings.h"
#include "noxlocalevaluator.h"
#include "noxlocalsession.h"
#include "noxstring.h"

namespace nox {

namespace {

// Function codes of the statements' events and failures.
constexpr int32_t PublishLogCode = 55;
constexpr int32_t UnpublishLogCode = 56;
constexpr int32_t SaveUpdatesLogCode = 57;
constexpr int32_t LoadUpdatesLogCode = 59;
// Compression of SAVE UPDATES without a COMPRESSION clause.
constexpr int32_t DefaultUpdatesCompression = 6;

constexpr char16_t PublishEventText[] = u"Database: %s Tables: %s";
constexpr char16_t SaveUpdatesEventText[] =
    u"Database: %s Updates Name: %s Destination: %s Tables: %s Description: %s Compression: %s";
constexpr char16_t LoadUpdatesEventText[] = u"Database: %s Updates Name: %s Destination: %s Tables: %s";

}  // namespace

void TNOXLocalExprEvaluator::FillPublishStatements() {
  // The forwarded operations log their own failures; the handlers log only what fails before.
  FStatementsTable[toPUBLISH - toALTER] = {&TNOXLocalExprEvaluator::ExecutePublish, 0};
  FStatementsTable[toUNPUBLISH - toALTER] = {&TNOXLocalExprEvaluator::ExecuteUnpublish, 0};
  FStatementsTable[toSAVEDBUPDATES - toALTER] = {&TNOXLocalExprEvaluator::ExecuteSaveUpdates, 0};
  FStatementsTable[toLOADDBUPDATES - toALTER] = {&TNOXLocalExprEvaluator::ExecuteLoadUpdates, 0};
}

void TNOXLocalExprEvaluator::ExecutePublish(TNOXExprToken& Token) {
  const String Database = SlotName(Token, 0);
  const std::vector<String> Tables = SlotNames(Token, 1);
  // BY ROW carries 1 in its token ID, BY COLUMN 0; without the clause 0.
  const int32_t PublishBy = SlotGiven(Token, 2) ? Token.Argument(2)->TokenID() : 0;
  if (!FSession.PublishDatabase(Database, Tables, PublishBy)) return;
  FSession.LogEvent(lcInformation, PublishLogCode, FormatMsg(PublishEventText, {Database, TablesEventText(Tables)}), 0);
}

void TNOXLocalExprEvaluator::ExecuteUnpublish(TNOXExprToken& Token) {
  const String Database = SlotName(Token, 0);
  const std::vector<String> Tables = SlotNames(Token, 1);
  if (!FSession.UnpublishDatabase(Database, Tables)) return;
  FSession.LogEvent(lcInformation, UnpublishLogCode,
                    FormatMsg(PublishEventText, {Database, TablesEventText(Tables)}), 0);
}

void TNOXLocalExprEvaluator::ExecuteSaveUpdates(TNOXExprToken& Token) {
  const String Database = SlotName(Token, 0);
  const String UpdatesName = SlotName(Token, 1);
  const String StoreName = SlotName(Token, 2);
  const std::vector<String> Tables = SlotNames(Token, 3);
  String Description;
  int32_t Compression = DefaultUpdatesCompression;
  try {
    if (SlotGiven(Token, 4)) Description = SlotText(Token, 4);
    if (SlotGiven(Token, 5)) Compression = SlotInteger(Token, 5);
  } catch (...) {
    FSession.LogCurrentException(SaveUpdatesLogCode);
    throw;
  }
  if (!FSession.SaveDatabaseUpdates(Database, UpdatesName, StoreName, Tables, Description, Compression,
                                    SlotGiven(Token, 6)))
    return;
  FSession.LogEvent(lcInformation, SaveUpdatesLogCode,
                    FormatMsg(SaveUpdatesEventText, {Database, UpdatesName, StoreName, TablesEventText(Tables),
                                                     Description, IntegerToStr(Compression)}),
                    0);
}

void TNOXLocalExprEvaluator::ExecuteLoadUpdates(TNOXExprToken& Token) {
  const String Database = SlotName(Token, 0);
  const String UpdatesName = SlotName(Token, 1);
  const String StoreName = SlotName(Token, 2);
  const std::vector<String> Tables = SlotNames(Token, 3);
  if (!FSession.LoadDatabaseUpdates(Database, UpdatesName, StoreName, Tables, SlotGiven(Token, 4), SlotGiven(Token, 5)))
    return;
  FSession.LogEvent(lcInformation, LoadUpdatesLogCode,
                    FormatMsg(LoadUpdatesEventText, {Database, UpdatesName, StoreName, TablesEventText(Tables)}),
                    0);
}

}  // namespace nox
