// The membership program's preference units (see Preferences.h): defaults, reading with recovery,
// and saving through ReplaceRecordFile.
#include "Preferences.h"

#include "Core.h"
#include "ZEPRecordFile.h"

namespace zep {

namespace {

// Keeps four settings records, each with its own file, behind process-wide objects that exist
// between PreferencesStartUp and PreferencesShutDown. The records differ in how they recover from
// a failed read: local preferences and screen sizes write a default file and read it back,
// envelope definitions write one without reading it again, and the label printer's defaults stay
// in memory. File names and default backup paths come from CoreFolders, so Core must be started
// and its folders set before anything is read or saved.
TZEPUnitObject<TLocalPreferences> GLocalPreferences;
TZEPUnitObject<TScreenSizes> GScreenSizes;
TZEPUnitObject<tEnvDef> GEnvDef;
TZEPUnitObject<tDymoInfo> GDymoInfo;

constexpr StringView DefaultText = u"Unknown/Undefined";
constexpr StringView BackupsFolder = u"\\ZEP 2018 Backups";
constexpr StringView DefaultFontName = u"Times New Roman";

// Reads Record from FileName; on an input/output error SetDefaults writes the defaults and the
// file is read once more, an error of that attempt propagating.
template <typename SetDefaultsFn>
void ReadOrRecreate(const String& FileName, TZEPRecord& Record, SetDefaultsFn SetDefaults) {
  try {
    ReadRecordFile(FileName, Record);
  } catch (const EInOutError&) {
    // SetDefaults must save the file as well as fill the record, or the second read would fail
    // again on a missing file. An error raised here or below leaves the function, since a handler
    // does not catch its own exceptions.
    SetDefaults();
    ReadRecordFile(FileName, Record);
  }
}

// The separator comes from BackupsFolder, so the base should not end in one: "C:\Data" gives
// "C:\Data\ZEP 2018 Backups".
String DefaultBackupPath() { return CoreFolders().BackupBaseFolder + String(BackupsFolder); }

void SetFont(TZEPRecord& Record, const TZEPFontFields& Font, int32_t Size, TFontStyles Style) {
  Record.Set(Font.Name, String(DefaultFontName));
  Record.Set(Font.Size, Size);
  Record.Set(Font.Style, Style);
}

}  // namespace

// ---- TLocalPreferences -----------------------------------------------------------------------

String TLocalPreferences::LocalPrefsFile() {
  // The name is built anew on each call, so a changed PreferencesFolder takes effect at the next
  // read or save.
  return SettingsFileName(CoreFolders().PreferencesFolder, u"ZEP Local Preferences FMX.HRW");
}

void TLocalPreferences::ReadLocalPrefs() {
  ReadOrRecreate(LocalPrefsFile(), LocalPrefsRec, [this] { SetDefaultLocalPrefs(); });
}

void TLocalPreferences::SaveLocalPrefs() { ReplaceRecordFile(LocalPrefsFile(), LocalPrefsRec.Image()); }

// Fills the record and saves it at once, replacing the stored preferences; ReadLocalPrefs relies
// on that save for its second read.
void TLocalPreferences::SetDefaultLocalPrefs() {
  using namespace LocalPrefsFields;
  using enum tFormalityOption;
  TZEPRecord& R = LocalPrefsRec;
  for (const auto& Field : {MemStatDefault, SSDefault, MarStatDefault, User4Default, AffiliationDefault})
    R.Set(Field, String(DefaultText));
  R.Set(GenderDefault, u"Unknown");
  for (const auto& Field :
       {MemberHouseholdDefault, IncFamInDirDefault, FrontDeskDefault, IncIndInDirDefault, GetsNewsDefaultH,
        GetsNewsDefaultSA, GetsNewsDefaultSP, GetsNewsDefaultAC, GetsNewsDefaultP, RegAttDefault})
    R.Set(Field, true);
  for (const auto& Field : {GetsNewsDefaultW, GetsNewsDefaultMC, GetsNewsDefaultOD, nfMiddle, nfSuffix})
    R.Set(Field, false);
  for (const auto& Field : {nfLabels, nfPostcards, nfEnvelopes, nfContrib}) R.Set(Field, Formal);
  for (const auto& Field : {nfNameAddPhone, nfOffices, nfVisits, nfFamilyVisits, nfNameOnly, nfOtherForms})
    R.Set(Field, Informal);
  R.Set(fpFirstName, tfpFirstNameOption::UseGoesBy);
  R.Set(LabelLeftOffset, 0.0);
  R.Set(LabelTopOffset, 0.0);
  R.Set(ConEntryColor, tConEntryColor::cecGreen);
  R.Set(HelpFileType, tHelpFileType::XPVistaHelp);
  R.Set(SpeedButtonState, tSpeedButtonState::ShowButtons);
  R.Set(StartUpFunction, tStartUpFunction::suNone);
  R.Set(LineShade, 8);
  // The merge path is the base folder itself with a closing backslash, while the two backup paths
  // name a subfolder and have none.
  R.Set(DefaultMergePath, CoreFolders().BackupBaseFolder + u"\\");
  R.Set(AutoBackupPath, DefaultBackupPath());
  R.Set(UserBackupPath, DefaultBackupPath());
  for (const auto& Field : {FirstDateToQuery, BirthFlagEnd, AnnivFlagEnd, BaptismFlagEnd, JoiningFlagEnd, UD1FlagEnd,
                            UD2FlagEnd, UD3FlagEnd, UD4FlagEnd})
    R.Set(Field, 0);
  R.Set(EMailType, tEMailType::ToOutlook);
  R.Set(ConAccDropDown, tConAccDropDown::AllowEdit);
  R.Set(NonConUserWarning, tNonConUserWarning::GiveWarning);
  R.Set(FamilyNameHistoryList, tFamilyNameHistoryList::UseHistoryList);
  R.Set(EMDHeight, 765);
  R.Set(EMDWidth, 1008);
  R.Set(IntHeight, 676);
  R.Set(IntWidth, 966);
  R.Set(ConHeight, 629);
  R.Set(ConWidth, 935);
  R.Set(PNHeight, 750);
  R.Set(PNWidth, 1000);
  // PNScale gets the integer 100 and stays out of the loop below, which gives the other scales the
  // floating-point value 100.0f.
  R.Set(PNScale, 100);
  R.Set(CLHeight, 750);
  R.Set(CLWidth, 1000);
  for (const auto& Field : {EMDScale, IntScale, ConScale, CLScale}) R.Set(Field, 100.0f);
  SaveLocalPrefs();
}

void TLocalPreferences::CheckInternalBackupPath() {
  // Saving writes the whole record, so the stored preferences are read first; otherwise the other
  // fields in the file would be overwritten by whatever the record held.
  ReadLocalPrefs();
  // The path is set without comparing it, so a different AutoBackupPath in the file is replaced on
  // every call. UserBackupPath keeps its value.
  LocalPrefsRec.Set(LocalPrefsFields::AutoBackupPath, DefaultBackupPath());
  SaveLocalPrefs();
}

// ---- TScreenSizes ----------------------------------------------------------------------------

String TScreenSizes::ScreenSizeFile() {
  const TCoreFolders& Folders = CoreFolders();
  // WindowSizesName "Main" gives "Main FMX.HRW"; an empty one gives a file name that starts with a
  // blank.
  return SettingsFileName(Folders.PreferencesFolder, Folders.WindowSizesName + u" FMX.HRW");
}

void TScreenSizes::ReadScreenSizes() {
  ReadOrRecreate(ScreenSizeFile(), ScreenSizeRec, [this] { SetDefaultScreenSizes(); });
}

void TScreenSizes::SaveScreenSizes() { ReplaceRecordFile(ScreenSizeFile(), ScreenSizeRec.Image()); }

// The widths and heights repeat the numbers of SetDefaultLocalPrefs, but they live in a separate
// record and file, so a change to one set does not reach the other. Here the scales are integers.
void TScreenSizes::SetDefaultScreenSizes() {
  using namespace ScreenSizeFields;
  TZEPRecord& R = ScreenSizeRec;
  R.Set(wEMD, 1008);
  R.Set(hEMD, 765);
  R.Set(wInterest, 966);
  R.Set(hInterest, 676);
  R.Set(wContrib, 935);
  R.Set(hContrib, 629);
  for (const auto& Field : {wPrint, wLearning}) R.Set(Field, 1000);
  for (const auto& Field : {hPrint, hLearning}) R.Set(Field, 750);
  for (const auto& Field : {sEMD, sInterest, sContrib, sPrint, sLearning}) R.Set(Field, 100);
  SaveScreenSizes();
}

// ---- tEnvDef ---------------------------------------------------------------------------------

String tEnvDef::EnvDefFile() { return SettingsFileName(CoreFolders().SettingsFolder, u"ZEPEnvelopeDefinition.HRW"); }

void tEnvDef::ReadEnvDefs() {
  try {
    ReadRecordFile(EnvDefFile(), EnvDefRec);
  } catch (const EInOutError&) {
    // No second read is needed, because SetEnvDefs has already put the defaults in the record. If
    // its write fails, that error reaches the caller with the record already filled.
    SetEnvDefs();
  }
}

void tEnvDef::WriteEnvDefs() { ReplaceRecordFile(EnvDefFile(), EnvDefRec.Image()); }

void tEnvDef::SetEnvDefs() {
  using namespace EnvDefFields;
  TZEPRecord& R = EnvDefRec;
  R.Set(PrinterName, String());
  R.Set(FeedPosition, tFeedPosition::fpCenter);
  R.Set(EnvOrientation, tEnvOrientation::oLandscape);
  R.Set(PrintRetAdd, false);
  R.Set(PrinterTray, 0);
  R.Set(PrintBarCode, false);
  R.Set(ReturnTop, 2.3);
  R.Set(ReturnLeft, 0.4);
  R.Set(DeliveryTop, 4.25);
  R.Set(DeliveryLeft, 4.75);
  // The three fonts start out alike: Times New Roman, size 12, with an empty style set.
  for (const auto& Font : {ReturnNameFont, ReturnAddFont, DeliveryFont}) SetFont(R, Font, 12, TFontStyles());
  WriteEnvDefs();
}

// ---- tDymoInfo -------------------------------------------------------------------------------

String tDymoInfo::DymoFile() { return SettingsFileName(CoreFolders().SettingsFolder, u"ZEPDymoPrinterInfo.HRW"); }

void tDymoInfo::ReadDymoInfo() {
  using namespace DymoFields;
  TZEPRecordFile File;
  try {
    // Opening stands alone in the try block, so only a failure to open the file leads to the
    // defaults.
    File.Open(DymoFile());
  } catch (const EInOutError&) {
    // These defaults are not written to disk; the file appears once WriteDymoInfo is called, and
    // until then each read comes back here.
    TZEPRecord& R = DymoRec;
    R.Set(DymoPrinterName, String());
    for (const auto& Field : {ntNameToPrint, ntLabelSize, ntLabelSource, ntGeneralUse, bcLabelSize, bcLabelSource,
                              alLabelSize, alLabelSource, slLabelSize, slLabelSource})
      R.Set(Field, 0);
    R.Set(ntUseTitle, false);
    R.Set(ntPrintBorder, true);
    R.Set(ntVaryFontSize, true);
    // Sets the one bit numbered by fsBold in an otherwise empty set, so the label font is bold and
    // nothing else.
    SetFont(R, ntFont, 48, TFontStyles().set(size_t(TFontStyle::fsBold)));
    return;
  }
  // Outside the try block, so an error while reading an opened file goes to the caller and no
  // defaults are set.
  File.Read(DymoRec);
}

void tDymoInfo::WriteDymoInfo() { ReplaceRecordFile(DymoFile(), DymoRec.Image()); }

// ---- unit ------------------------------------------------------------------------------------

void PreferencesStartUp() {
  // Start-up creates the objects without reading any file; the Read methods must be called before
  // the stored settings are in the records.
  GLocalPreferences.StartUp();
  GScreenSizes.StartUp();
  GEnvDef.StartUp();
  GDymoInfo.StartUp();
}

void PreferencesShutDown() {
  GDymoInfo.ShutDown();
  GEnvDef.ShutDown();
  GScreenSizes.ShutDown();
  GLocalPreferences.ShutDown();
}

// All four accessors pass the same unit name, so the error before start-up names Preferences
// whichever object was asked for.
TLocalPreferences& LocalPreferences() { return GLocalPreferences.Get(u"Preferences"); }
TScreenSizes& ScreenSizes() { return GScreenSizes.Get(u"Preferences"); }
tEnvDef& EnvDef() { return GEnvDef.Get(u"Preferences"); }
tDymoInfo& DymoInfo() { return GDymoInfo.Get(u"Preferences"); }

}  // namespace zep
