// The contribution-statement print parameters (see Statements.h).
#include "Statements.h"

#include "Core.h"
#include "ZEPRecordFile.h"

namespace zep {

namespace {

// Carries print parameters between file, record and window: reading goes from file to record to
// view, saving from view to record to file. The record stays in the process-wide object between
// calls, and a save writes its whole image, gaps included.
TZEPUnitObject<tStatementsPrintParms> GStatementsPrintParms;

}  // namespace

String tStatementsPrintParms::StatementsPrintParmFile() {
  return SettingsFileName(CoreFolders().SettingsFolder, u"ZEPStatementsPrintParms.HRW");
}

void tStatementsPrintParms::ReadPrintParms(TZEPRecordView& View) {
  if (ReadOrCreateEmpty(StatementsPrintParmFile(), StatementsPrintParmRec) == TZEPReadResult::Read) GetPrintParms(View);
}

void tStatementsPrintParms::SavePrintParms(TZEPRecordView& View) {
  // Taken before the file is touched: a value the record refuses raises here, and the old file
  // stays.
  SetPrintParms(View);
  ReplaceRecordFile(StatementsPrintParmFile(), StatementsPrintParmRec.Image());
}

void tStatementsPrintParms::GetPrintParms(TZEPRecordView& View) const {
  ShowRecord(StatementsPrintParmRec, StatementsFields::All, View);
}

void tStatementsPrintParms::SetPrintParms(TZEPRecordView& View) {
  TakeRecord(StatementsPrintParmRec, StatementsFields::All, View);
}

void StatementsStartUp() { GStatementsPrintParms.StartUp(); }

void StatementsShutDown() { GStatementsPrintParms.ShutDown(); }

tStatementsPrintParms& StatementsPrintParms() { return GStatementsPrintParms.Get(u"Statements"); }

}  // namespace zep
