// ExecuteStatement and its tables: which DDL or administration statement runs which handler, and
// the function code each statement's failure is written to the event log with. The handlers live
// in noxlocalevaluator_config*.cpp (configuration and administration), noxlocalevaluator_catalog*.cpp
// (catalog DDL), noxlocalevaluator_maint.cpp (table maintenance, COMPARE, MIGRATE),
// noxlocalevaluator_backup.cpp and noxlocalevaluator_publish.cpp. Every entry with a log code is
// first filled with StatementNotAvailable and its code, then takes its family's handler, so an
// entry no family claims refuses its statement (900) instead of ignoring it.
#include "noxlocalevaluator.h"

#include <utility>

#include "noxlocalsession.h"

namespace nox {

namespace {

// Operator and log code of a statement table entry.
struct TStatementCode {
  TNOXTokenOperator Operator;
  int32_t LogCode;
};

// The statements that run through the statements table itself, with their log codes (0: their
// failures are not logged).
constexpr TStatementCode StatementCodes[] = {
    {toBACKUPDB, 51},        {toBACKUPSSTORE, 52},  {toCOMPAREDB, 36},          {toCOPYFILE, 410},
    {toDELETEFILE, 412},     {toEMPTYTABLE, 129},   {toEXPORTTABLE, 127},       {toFILESSTORE, 400},
    {toGRANTPRIVILEGES, 80}, {toGRANTROLES, 82},    {toIMPORTTABLE, 126},       {toINFOCOLLATE, 10},
    {toLOADDBUPDATES, 59},   {toMIGRATEDB, 54},     {toOPTIMIZETABLE, 125},     {toPUBLISH, 55},
    {toRENAMEFILE, 411},     {toREPAIRTABLE, 124},  {toRESTOREDB, 53},          {toREVOKEPRIVILEGES, 81},
    {toREVOKEROLES, 83},     {toSAVEDBUPDATES, 57}, {toSETMIGRATOR, 50},        {toUNPUBLISH, 56},
    {toUPDATESSTORE, 58},    {toVERIFYTABLE, 119},
};

// Log codes of CREATE, ALTER, DROP and RENAME by object kind 1 to 16 (0: the entry is empty).
constexpr int32_t CreateCodes[] = {30, 160, 140, 90, 420, 114, 170, 70, 120, 100, 140, 150, 60, 130, 110, 20};
constexpr int32_t AlterCodes[] = {31, 161, 141, 91, 421, 115, 171, 71, 121, 101, 141, 151, 61, 131, 111, 21};
constexpr int32_t DropCodes[] = {32, 162, 142, 92, 422, 116, 172, 72, 122, 102, 0, 152, 62, 132, 112, 22};
constexpr int32_t RenameCodes[] = {35, 163, 143, 95, 423, 117, 173, 73, 128, 103, 0, 154, 63, 134, 113, 23};

}  // namespace

void TNOXLocalExprEvaluator::FillStatementsTables() {
  using E = TNOXLocalExprEvaluator;
  for (const TStatementCode& Code : StatementCodes)
    FStatementsTable[Code.Operator - toALTER] = {&E::StatementNotAvailable, Code.LogCode};
  FStatementsTable[toDISCONNECTSESSION - toALTER] = {&E::ExecuteDisconnectSession, 0};
  FStatementsTable[toREMOVESESSION - toALTER] = {&E::ExecuteRemoveSession, 0};

  auto FillKinds = [](TNOXDDLStatementsTable& Table, const int32_t (&Codes)[16]) {
    for (int32_t Kind = okDatabase; Kind <= okModule; ++Kind)
      if (Codes[Kind - 1] != 0) Table[Kind] = {&E::StatementNotAvailable, Codes[Kind - 1]};
  };
  FillKinds(FCreateStatementsTable, CreateCodes);
  FillKinds(FAlterStatementsTable, AlterCodes);
  FillKinds(FDropStatementsTable, DropCodes);
  FillKinds(FRenameStatementsTable, RenameCodes);
  FEnableStatementsTable[okJob] = {&E::StatementNotAvailable, 96};
  FEnableStatementsTable[okTrigger] = {&E::StatementNotAvailable, 155};
  FDisableStatementsTable[okJob] = {&E::StatementNotAvailable, 97};
  FDisableStatementsTable[okTrigger] = {&E::StatementNotAvailable, 156};
  FResetStatementsTable[okJob] = {&E::StatementNotAvailable, 98};
  FResetStatementsTable[okSessionStatistics] = {&E::ExecuteResetSessionStatistics, 0};

  // The configuration and administration statements (noxlocalevaluator_config*.cpp).
  for (int32_t Kind : {okDatabase, okJob, okStore, okMigrator, okRole, okTextFilter, okUser, okWordGenerator, okModule}) {
    FCreateStatementsTable[Kind].Handler = &E::ExecuteCreateConfigObject;
    FAlterStatementsTable[Kind].Handler = &E::ExecuteAlterConfigObject;
    FDropStatementsTable[Kind].Handler = &E::ExecuteDropConfigObject;
    FRenameStatementsTable[Kind].Handler = &E::ExecuteRenameConfigObject;
  }
  const std::pair<TNOXTokenOperator, TNOXStatementEvaluator> AdministrationHandlers[] = {
      {toGRANTPRIVILEGES, &E::ExecuteGrantPrivileges}, {toREVOKEPRIVILEGES, &E::ExecuteRevokePrivileges},
      {toGRANTROLES, &E::ExecuteGrantRoles},           {toREVOKEROLES, &E::ExecuteRevokeRoles},
      {toBACKUPSSTORE, &E::ExecuteSetSelection},       {toUPDATESSTORE, &E::ExecuteSetSelection},
      {toFILESSTORE, &E::ExecuteSetSelection},         {toSETMIGRATOR, &E::ExecuteSetSelection},
      {toINFOCOLLATE, &E::ExecuteSetSelection},        {toCOPYFILE, &E::ExecuteCopyFile},
      {toRENAMEFILE, &E::ExecuteRenameFile},           {toDELETEFILE, &E::ExecuteDeleteFile},
  };
  for (const auto& [Operator, Handler] : AdministrationHandlers) FStatementsTable[Operator - toALTER].Handler = Handler;
  FEnableStatementsTable[okJob].Handler = &E::ExecuteEnableJob;
  FDisableStatementsTable[okJob].Handler = &E::ExecuteDisableJob;
  FResetStatementsTable[okJob].Handler = &E::ExecuteResetJob;

  // The catalog statements (noxlocalevaluator_catalog*.cpp).
  FCreateStatementsTable[okTable].Handler = &E::ExecuteCreateTable;
  FAlterStatementsTable[okTable].Handler = &E::ExecuteAlterTable;
  for (int32_t Kind : {okIndex, okTextIndex, okTrigger, okView, okFunction, okProcedure}) {
    FCreateStatementsTable[Kind].Handler = &E::ExecuteCreateCatalogObject;
    FAlterStatementsTable[Kind].Handler = &E::ExecuteAlterCatalogObject;
  }
  for (int32_t Kind : {okTable, okIndex, okTrigger, okView, okFunction, okProcedure}) {
    FDropStatementsTable[Kind].Handler = &E::ExecuteDropCatalogObject;
    FRenameStatementsTable[Kind].Handler = &E::ExecuteRenameCatalogObject;
  }
  FEnableStatementsTable[okTrigger].Handler = &E::ExecuteEnableTrigger;
  FDisableStatementsTable[okTrigger].Handler = &E::ExecuteDisableTrigger;
  FStatementsTable[toEMPTYTABLE - toALTER].Handler = &E::ExecuteEmptyTable;

  // The maintenance statements (noxlocalevaluator_maint.cpp).
  // The session's forwarded operation logs COMPARE's failures itself.
  FStatementsTable[toCOMPAREDB - toALTER] = {&E::ExecuteCompareDatabase, 0};
  FStatementsTable[toMIGRATEDB - toALTER].Handler = &E::ExecuteMigrateDatabase;
  FStatementsTable[toOPTIMIZETABLE - toALTER].Handler = &E::ExecuteOptimizeTable;
  FStatementsTable[toREPAIRTABLE - toALTER].Handler = &E::ExecuteRepairTable;
  FStatementsTable[toVERIFYTABLE - toALTER].Handler = &E::ExecuteVerifyTable;
  FStatementsTable[toIMPORTTABLE - toALTER].Handler = &E::ExecuteImportTable;
  FStatementsTable[toEXPORTTABLE - toALTER].Handler = &E::ExecuteExportTable;
  // BACKUP and RESTORE DATABASE (noxlocalevaluator_backup.cpp): the session's forwarded operation
  // logs their failures, so the table logs nothing more.
  FStatementsTable[toBACKUPDB - toALTER] = {&E::ExecuteBackupDatabase, 0};
  FStatementsTable[toRESTOREDB - toALTER] = {&E::ExecuteRestoreDatabase, 0};

  // The replication statements (noxlocalevaluator_publish.cpp).
  FillPublishStatements();
}

const TNOXLocalExprEvaluator::TNOXStatementEntry& TNOXLocalExprEvaluator::StatementEntry(int32_t Operator,
                                                                                         int32_t Kind) const {
  static const TNOXStatementEntry Empty;
  const TNOXDDLStatementsTable* KindTable = nullptr;
  switch (Operator) {
    case toCREATE: KindTable = &FCreateStatementsTable; break;
    case toALTER: KindTable = &FAlterStatementsTable; break;
    case toDROP: KindTable = &FDropStatementsTable; break;
    case toRENAME: KindTable = &FRenameStatementsTable; break;
    case toENABLE: KindTable = &FEnableStatementsTable; break;
    case toDISABLE: KindTable = &FDisableStatementsTable; break;
    case toRESET: KindTable = &FResetStatementsTable; break;
    default:
      if (Operator < toALTER || Operator > toVERIFYTABLE) return Empty;
      return FStatementsTable[Operator - toALTER];
  }
  if (Kind < okDatabase || Kind > okSessionStatistics) return Empty;
  return (*KindTable)[Kind];
}

void TNOXLocalExprEvaluator::ExecuteStatement(TNOXExprToken& Token) {
  const TNOXStatementEntry& Entry = StatementEntry(Token.TokenOperator(), Token.TokenID());
  // The parser produces no statement with an empty entry, and SELECT, INSERT, UPDATE and DELETE
  // run elsewhere; a token that arrives here all the same is refused rather than ignored.
  if (Entry.Handler == nullptr) RaiseNotAvailable(Token);
  RunStatementEntry(Entry, Token);
}

void TNOXLocalExprEvaluator::RunStatementEntry(const TNOXStatementEntry& Entry, TNOXExprToken& Token) {
  if (Entry.LogCode == 0) {
    (this->*Entry.Handler)(Token);
    return;
  }
  try {
    (this->*Entry.Handler)(Token);
  } catch (...) {
    FSession.LogCurrentException(Entry.LogCode);
    throw;
  }
}

void TNOXLocalExprEvaluator::StatementNotAvailable(TNOXExprToken& Token) { RaiseNotAvailable(Token); }

void TNOXLocalExprEvaluator::ExecuteDisconnectSession(TNOXExprToken& Token) {
  FSession.DisconnectSession(Token.NumArguments() > 0 ? EvaluateOperand(*Token.Argument(0)).AsInteger() : 0);
}

void TNOXLocalExprEvaluator::ExecuteRemoveSession(TNOXExprToken& Token) {
  FSession.RemoveSession(Token.NumArguments() > 0 ? EvaluateOperand(*Token.Argument(0)).AsInteger() : 0);
}

void TNOXLocalExprEvaluator::ExecuteResetSessionStatistics(TNOXExprToken& Token) {
  if (Token.NumArguments() > 0) Evaluate(Token.Argument(0));
  FSession.LockedClearStatistics();
}

}  // namespace nox
