// The archive report parameters (see ArchiveFile.h).
#include "ArchiveFile.h"

#include "Core.h"
#include "ZEPRecordFile.h"

namespace zep {

namespace {

// Keeps the archive report's parameters in one record shared by file and window. GetArcPrintParms
// goes from file through record to view, SaveArcPrintParms goes the other way. The shared object
// exists between start-up and shut-down.
TZEPUnitObject<tArcPrintParms> GArcPrintParms;

// The archive table's index for each sort order.
constexpr StringView ArchiveIndexNames[] = {u"Last Name and Goes By Order", u"Archive Date Order"};

}  // namespace

String tArcPrintParms::ArcParmsFile() { return SettingsFileName(CoreFolders().ArchiveFolder, u"WPrt-Par.Arc"); }

void tArcPrintParms::GetArcPrintParms(TArchiveView& View) {
  using namespace ArcFields;
  try {
    ReadRecordFile(ArcParmsFile(), ArcPrintParms);
  } catch (const EInOutError&) {
    // This path returns before SetArchiveIndexName, so it sets no index for the archive table.
    for (const auto& Field : {ListSelection, OutputForm, SortOrder}) View.ShowValue(Field, int32_t(0));
    View.ShowValue(InvertName, false);
    return;
  }
  ShowRecord(ArcPrintParms, Shown, View);
  const int16_t Order = ArcPrintParms.Get(SortOrder);
  // The file may hold any 16-bit number, but only 0 and 1 are subscripts of the two names; 7, say,
  // would read past the array.
  if (Order == 0 || Order == 1) View.SetArchiveIndexName(String(ArchiveIndexNames[Order]));
}

void tArcPrintParms::SaveArcPrintParms(TArchiveView& View) {
  TakeRecord(ArcPrintParms, ArcFields::Shown, View);
  ReplaceRecordFile(ArcParmsFile(), ArcPrintParms.Image());
}

void ArchiveFileStartUp() { GArcPrintParms.StartUp(); }

void ArchiveFileShutDown() { GArcPrintParms.ShutDown(); }

tArcPrintParms& ArcPrintParms() { return GArcPrintParms.Get(u"ArchiveFile"); }

}  // namespace zep
