// The clerk's report parameters (see ClerkReports.h).
#include "ClerkReports.h"

#include "Core.h"
#include "ZEPRecordFile.h"

namespace zep {

namespace {

// Moves the clerk's report parameters between a settings file, one record and the report window.
// Reading fills the record and then the window, or gives the window fixed defaults when the file
// fails. Saving takes the window's values into the record first and then writes its whole image.
TZEPUnitObject<tClerkPrintParms> GClerkPrintParms;

// What the report window shows when the parameters cannot be read.
void ShowDefaults(TClerkReportView& View) {
  using namespace ClerkFields;
  View.ShowValue(OutputForm, int32_t(0));
  View.ShowValue(ReportTitle, String(u"Clerk's Membership Report"));
  View.ShowValue(ReportAddress, int32_t(-1));
  View.ClearFurtherTexts();
  View.ShowValue(InvertName, false);
}

}  // namespace

String tClerkPrintParms::ClerkParmsFile() {
  return SettingsFileName(CoreFolders().SettingsFolder, u"ZEPClerkPrintParms.HRW");
}

void tClerkPrintParms::GetClerkPrintParms(TClerkReportView& View) {
  try {
    ReadRecordFile(ClerkParmsFile(), ClerkPrintParms);
  } catch (const EInOutError&) {
    ShowDefaults(View);
    return;
  }
  ShowRecord(ClerkPrintParms, ClerkFields::Shown, View);
}

void tClerkPrintParms::SaveClerkPrintParms(TClerkReportView& View) {
  // Fields outside Shown, such as PrintSummary or Destination, go to the file as the record holds
  // them, so read before saving to keep the stored ones.
  TakeRecord(ClerkPrintParms, ClerkFields::Shown, View);
  ReplaceRecordFile(ClerkParmsFile(), ClerkPrintParms.Image());
}

void ClerkReportsStartUp() { GClerkPrintParms.StartUp(); }

void ClerkReportsShutDown() { GClerkPrintParms.ShutDown(); }

tClerkPrintParms& ClerkPrintParms() { return GClerkPrintParms.Get(u"ClerkReports"); }

}  // namespace zep
