// The name-printing window's parameters and the church directory's settings (see
// PrintNamesLibrary.h).
#include "PrintNamesLibrary.h"

#include <algorithm>

#include "Core.h"
#include "ZEPRecordFile.h"

namespace zep {

namespace {

TZEPUnitObject<tPrintParms> GPrintParms;
TZEPUnitObject<tChDirParms> GChDirParms;

// The first bytes of CustomizedOrder that the defaults set, and their value.
constexpr size_t DefaultOrderCount = 15;
// The defaults write bytes 0 to 14 of the 23-byte field. std::fill_n checks no bounds, so the
// count must not exceed the field's length.
constexpr uint8_t DefaultOrderValue = 13;

}  // namespace

// ---- tPrintParms -----------------------------------------------------------------------------

String tPrintParms::PrintParmsFile(const String& ParamsFile) {
  // Both branches are made StringViews so that the conditional has one type and copies no string;
  // the view borrows ParamsFile, which outlives the call.
  return SettingsFileName(CoreFolders().PreferencesFolder,
                          ParamsFile.empty() ? StringView(u"ZEPPrintNamesPrintParams.HRW") : StringView(ParamsFile));
}

void tPrintParms::ReadPrintParms(const String& ParamsFile, TZEPRecordView& View) {
  // With a missing file the first call creates it with 0 bytes, and a second call finds 0 of 2184
  // bytes and recreates it. View is filled only after SavePrintParms has written a whole record.
  if (ReadOrCreateEmpty(PrintParmsFile(ParamsFile), PrintParmsRec) == TZEPReadResult::Read) GetPrintParms(View);
}

void tPrintParms::SavePrintParms(const String& ParamsFile, TZEPRecordView& View) {
  // The record is taken before the file is touched, so when the write raises, PrintParmsRec
  // already holds the window's values.
  SetPrintParms(View);
  ReplaceRecordFile(PrintParmsFile(ParamsFile), PrintParmsRec.Image());
}

void tPrintParms::GetPrintParms(TZEPRecordView& View) const { ShowRecord(PrintParmsRec, PrintParmsFields::All, View); }

void tPrintParms::SetPrintParms(TZEPRecordView& View) { TakeRecord(PrintParmsRec, PrintParmsFields::All, View); }

// ---- tChDirParms -----------------------------------------------------------------------------

String tChDirParms::ChDirParmsFile() {
  return SettingsFileName(CoreFolders().PreferencesFolder, u"ZEPChDirParams.HRW");
}

void tChDirParms::ReadChDirParms() {
  // Only the too-short case sets defaults. A missing file therefore gives none on the first read,
  // but the empty file it leaves is too short on the next one, which does.
  if (ReadOrCreateEmpty(ChDirParmsFile(), ChDirParmsRec) == TZEPReadResult::RecreatedEmpty) SetDefaultChDirParms();
}

void tChDirParms::SaveChDirParms() { ReplaceRecordFile(ChDirParmsFile(), ChDirParmsRec.Image()); }

// PrintLastName is the one field left out entirely; of CustomizedOrder, bytes 15 to 22 also keep
// their value.
void tChDirParms::SetDefaultChDirParms() {
  using namespace ChDirFields;
  TZEPRecord& R = ChDirParmsRec;
  R.Set(NameFormality, tFormalityOption::Informal);
  R.Set(AdultStyle, tAdultStyle::aFamLine);
  R.Set(TitlesSeparator, tChDirSeparators::cdAmper);
  R.Set(HHSpSeparator, tSeparators::sAmper);
  for (const auto& Field : {InvertName, LastNameInBold, PrintMonthDay, IncludeAddress, IncludeBlankAddresses,
                            IncludeParish, ParishLabelBefore})
    R.Set(Field, true);
  for (const auto& Field :
       {LastNameInUpperCase, PrintBD, PrintAnniv, PrintFullDate, IncludePicture, PrintSecondAddress,
        IncludeEMailAfterAddress, IncludeCellAfterAddress, IncludeWorkAfterAddress, IncludeOtherAfterAddress,
        OverridePhoneConfidentiality, OverrideEMailConfidentiality, HomePhoneInBold})
    R.Set(Field, false);
  R.Set(LastNameFontAdjust, 0);
  R.Set(DepStyle, tDependantStyle::DepSingleLine);
  R.Set(AreaCodes, tAreaCodes::acAll);
  R.Set(TabSpace, 0.25);
  R.Set(LinesBetween, 1);
  R.Set(ParishLabel, u"Parish Group : ");
  // Order is a local copy, so the filled bytes reach the record only through the Set below, which
  // also puts back the untouched tail.
  TBytes Order = R.Get(CustomizedOrder);
  std::fill_n(Order.begin(), DefaultOrderCount, DefaultOrderValue);
  R.Set(CustomizedOrder, Order);
}

void tChDirParms::SetChDirParmsToPrintNamesForm(TZEPRecordView& View) const {
  ShowRecord(ChDirParmsRec, ChDirFields::All, View);
}

// ---- unit ------------------------------------------------------------------------------------

void PrintNamesLibraryStartUp() {
  GPrintParms.StartUp();
  GChDirParms.StartUp();
}

void PrintNamesLibraryShutDown() {
  GChDirParms.ShutDown();
  GPrintParms.ShutDown();
}

tPrintParms& PrintParms() { return GPrintParms.Get(u"PrintNamesLibrary"); }
tChDirParms& ChDirParms() { return GChDirParms.Get(u"PrintNamesLibrary"); }

}  // namespace zep
