// The membership program's preference units: local preferences, window sizes, the envelope
// definition and the label printer's settings, each one record in a file of its own.
//
// Files (folders from Core):
//   local preferences  preferences folder, "ZEP Local Preferences FMX.HRW"      512 bytes
//   window sizes       preferences folder, window-sizes name + " FMX.HRW"       60 bytes
//   envelope           settings folder, "ZEPEnvelopeDefinition.HRW"             464 bytes
//   label printer      settings folder, "ZEPDymoPrinterInfo.HRW"                332 bytes
// The field layouts below give each field's offset; the defaults are in Preferences.cpp.
#pragma once

#include "ZEPRecord.h"

namespace zep {

enum class tFormalityOption : uint8_t { Formal, Informal };
enum class tfpFirstNameOption : uint8_t { UseFirstName, UseGoesBy, UseFirstNameFirst, UseGoesByFirst };
enum class tConEntryColor : uint8_t { cecGreen, cecCream, cecYellow, cecWhite, cecSilver, cecDarkGray, cecNone };
enum class tHelpFileType : uint8_t { XPVistaHelp, Win32Help };
enum class tSpeedButtonState : uint8_t { ShowButtons, ShowOutlookBar, HideAll };
enum class tStartUpFunction : uint8_t {
  suNone,
  suAddNames,
  suPrintNames,
  suContribEntry,
  suContribStatements,
  suAttEntry,
  suInterestFile,
  suClerk,
  suArchive,
  suQLAddNames,
  suLearning,
  suEvents,
  suOfficeTerms,
  suWorship,
  suDateFlags,
  suSnapShot,
  suPrayerList,
  suVisitation
};
enum class tEMailType : uint8_t { ToOutlook, ToCBWithComma, ToCBWithSemiColon };
enum class tConAccDropDown : uint8_t { AllowEdit, ListOnly };
enum class tNonConUserWarning : uint8_t { GiveWarning, HideWarning };
enum class tFamilyNameHistoryList : uint8_t { UseHistoryList, NoHistoryList };
enum class tFeedPosition : uint8_t { fpLeft, fpCenter, fpRight };
enum class tEnvOrientation : uint8_t { oPortrait, oLandscape };

// TLocalPrefsRecord, 512 bytes.
namespace LocalPrefsFields {
inline constexpr uint32_t Size = 512;
using L = TZEPLayout<Size>;
inline constexpr auto MemStatDefault = L::ShortString(u"MemStatDefault", 0, 30);
inline constexpr auto SSDefault = L::ShortString(u"SSDefault", 31, 30);
inline constexpr auto MarStatDefault = L::ShortString(u"MarStatDefault", 62, 30);
inline constexpr auto GenderDefault = L::ShortString(u"GenderDefault", 93, 30);
inline constexpr auto User4Default = L::ShortString(u"User4Default", 124, 30);
inline constexpr auto AffiliationDefault = L::ShortString(u"AffiliationDefault", 155, 30);
inline constexpr auto MemberHouseholdDefault = L::Boolean(u"MemberHouseholdDefault", 186);
inline constexpr auto IncFamInDirDefault = L::Boolean(u"IncFamInDirDefault", 187);
inline constexpr auto FrontDeskDefault = L::Boolean(u"FrontDeskDefault", 188);
inline constexpr auto IncIndInDirDefault = L::Boolean(u"IncIndInDirDefault", 189);
inline constexpr auto GetsNewsDefaultH = L::Boolean(u"GetsNewsDefaultH", 190);
inline constexpr auto GetsNewsDefaultW = L::Boolean(u"GetsNewsDefaultW", 191);
inline constexpr auto GetsNewsDefaultSA = L::Boolean(u"GetsNewsDefaultSA", 192);
inline constexpr auto GetsNewsDefaultSP = L::Boolean(u"GetsNewsDefaultSP", 193);
inline constexpr auto GetsNewsDefaultMC = L::Boolean(u"GetsNewsDefaultMC", 194);
inline constexpr auto GetsNewsDefaultAC = L::Boolean(u"GetsNewsDefaultAC", 195);
inline constexpr auto GetsNewsDefaultOD = L::Boolean(u"GetsNewsDefaultOD", 196);
inline constexpr auto GetsNewsDefaultP = L::Boolean(u"GetsNewsDefaultP", 197);
inline constexpr auto RegAttDefault = L::Boolean(u"RegAttDefault", 198);
inline constexpr auto nfMiddle = L::Boolean(u"nfMiddle", 199);
inline constexpr auto nfSuffix = L::Boolean(u"nfSuffix", 200);
inline constexpr auto nfLabels = L::Ordinal<tFormalityOption>(u"nfLabels", 201);
inline constexpr auto nfPostcards = L::Ordinal<tFormalityOption>(u"nfPostcards", 202);
inline constexpr auto nfEnvelopes = L::Ordinal<tFormalityOption>(u"nfEnvelopes", 203);
inline constexpr auto nfNameAddPhone = L::Ordinal<tFormalityOption>(u"nfNameAddPhone", 204);
inline constexpr auto nfOffices = L::Ordinal<tFormalityOption>(u"nfOffices", 205);
inline constexpr auto nfVisits = L::Ordinal<tFormalityOption>(u"nfVisits", 206);
inline constexpr auto nfContrib = L::Ordinal<tFormalityOption>(u"nfContrib", 207);
inline constexpr auto nfFamilyVisits = L::Ordinal<tFormalityOption>(u"nfFamilyVisits", 208);
inline constexpr auto fpFirstName = L::Ordinal<tfpFirstNameOption>(u"fpFirstName", 209);
inline constexpr auto LabelLeftOffset = L::Double(u"LabelLeftOffset", 216);
inline constexpr auto LabelTopOffset = L::Double(u"LabelTopOffset", 224);
inline constexpr auto nfNameOnly = L::Ordinal<tFormalityOption>(u"nfNameOnly", 232);
inline constexpr auto nfOtherForms = L::Ordinal<tFormalityOption>(u"nfOtherForms", 233);
inline constexpr auto ConEntryColor = L::Ordinal<tConEntryColor>(u"ConEntryColor", 234);
inline constexpr auto HelpFileType = L::Ordinal<tHelpFileType>(u"HelpFileType", 235);
inline constexpr auto SpeedButtonState = L::Ordinal<tSpeedButtonState>(u"SpeedButtonState", 236);
inline constexpr auto StartUpFunction = L::Ordinal<tStartUpFunction>(u"StartUpFunction", 237);
inline constexpr auto LineShade = L::Int16(u"LineShade", 238);
inline constexpr auto DefaultMergePath = L::ShortString(u"DefaultMergePath", 240, 60);
inline constexpr auto AutoBackupPath = L::ShortString(u"AutoBackupPath", 301, 60);
inline constexpr auto UserBackupPath = L::ShortString(u"UserBackupPath", 362, 60);
inline constexpr auto FirstDateToQuery = L::Int16(u"FirstDateToQuery", 424);
inline constexpr auto BirthFlagEnd = L::Int16(u"BirthFlagEnd", 426);
inline constexpr auto AnnivFlagEnd = L::Int16(u"AnnivFlagEnd", 428);
inline constexpr auto BaptismFlagEnd = L::Int16(u"BaptismFlagEnd", 430);
inline constexpr auto JoiningFlagEnd = L::Int16(u"JoiningFlagEnd", 432);
inline constexpr auto UD1FlagEnd = L::Int16(u"UD1FlagEnd", 434);
inline constexpr auto UD2FlagEnd = L::Int16(u"UD2FlagEnd", 436);
inline constexpr auto UD3FlagEnd = L::Int16(u"UD3FlagEnd", 438);
inline constexpr auto UD4FlagEnd = L::Int16(u"UD4FlagEnd", 440);
inline constexpr auto EMailType = L::Ordinal<tEMailType>(u"EMailType", 442);
inline constexpr auto ConAccDropDown = L::Ordinal<tConAccDropDown>(u"ConAccDropDown", 443);
inline constexpr auto NonConUserWarning = L::Ordinal<tNonConUserWarning>(u"NonConUserWarning", 444);
inline constexpr auto FamilyNameHistoryList = L::Ordinal<tFamilyNameHistoryList>(u"FamilyNameHistoryList", 445);
inline constexpr auto EMDHeight = L::Int32(u"EMDHeight", 448);
inline constexpr auto EMDWidth = L::Int32(u"EMDWidth", 452);
inline constexpr auto EMDScale = L::Single(u"EMDScale", 456);
inline constexpr auto IntHeight = L::Int32(u"IntHeight", 460);
inline constexpr auto IntWidth = L::Int32(u"IntWidth", 464);
inline constexpr auto IntScale = L::Single(u"IntScale", 468);
inline constexpr auto ConHeight = L::Int32(u"ConHeight", 472);
inline constexpr auto ConWidth = L::Int32(u"ConWidth", 476);
inline constexpr auto ConScale = L::Single(u"ConScale", 480);
inline constexpr auto PNHeight = L::Int32(u"PNHeight", 484);
inline constexpr auto PNWidth = L::Int32(u"PNWidth", 488);
inline constexpr auto PNScale = L::Int32(u"PNScale", 492);
inline constexpr auto CLHeight = L::Int32(u"CLHeight", 496);
inline constexpr auto CLWidth = L::Int32(u"CLWidth", 500);
inline constexpr auto CLScale = L::Single(u"CLScale", 504);
}  // namespace LocalPrefsFields

// tScreenSizeRecord, 60 bytes: width, height and scale in percent of five windows.
namespace ScreenSizeFields {
inline constexpr uint32_t Size = 60;
using L = TZEPLayout<Size>;
inline constexpr auto wEMD = L::Int32(u"wEMD", 0);
inline constexpr auto hEMD = L::Int32(u"hEMD", 4);
inline constexpr auto sEMD = L::Int32(u"sEMD", 8);
inline constexpr auto wInterest = L::Int32(u"wInterest", 12);
inline constexpr auto hInterest = L::Int32(u"hInterest", 16);
inline constexpr auto sInterest = L::Int32(u"sInterest", 20);
inline constexpr auto wContrib = L::Int32(u"wContrib", 24);
inline constexpr auto hContrib = L::Int32(u"hContrib", 28);
inline constexpr auto sContrib = L::Int32(u"sContrib", 32);
inline constexpr auto wPrint = L::Int32(u"wPrint", 36);
inline constexpr auto hPrint = L::Int32(u"hPrint", 40);
inline constexpr auto sPrint = L::Int32(u"sPrint", 44);
inline constexpr auto wLearning = L::Int32(u"wLearning", 48);
inline constexpr auto hLearning = L::Int32(u"hLearning", 52);
inline constexpr auto sLearning = L::Int32(u"sLearning", 56);
}  // namespace ScreenSizeFields

// TEnvDefRec, 464 bytes; positions in inches.
namespace EnvDefFields {
inline constexpr uint32_t Size = 464;
using L = TZEPLayout<Size>;
inline constexpr auto PrinterName = L::ShortString(u"PrinterName", 0, 255);
inline constexpr auto FeedPosition = L::Ordinal<tFeedPosition>(u"FeedPosition", 256);
inline constexpr auto EnvOrientation = L::Ordinal<tEnvOrientation>(u"EnvOrientation", 257);
inline constexpr auto PrintRetAdd = L::Boolean(u"PrintRetAdd", 258);
inline constexpr auto PrinterTray = L::Int32(u"PrinterTray", 260);
inline constexpr auto PrintBarCode = L::Boolean(u"PrintBarCode", 264);
inline constexpr auto ReturnTop = L::Double(u"ReturnTop", 272);
inline constexpr auto ReturnLeft = L::Double(u"ReturnLeft", 280);
inline constexpr auto ReturnNameFont =
    L::ZEPFont(288, u"ReturnNameFont.Name", u"ReturnNameFont.Size", u"ReturnNameFont.Style");
inline constexpr auto ReturnAddFont =
    L::ZEPFont(340, u"ReturnAddFont.Name", u"ReturnAddFont.Size", u"ReturnAddFont.Style");
inline constexpr auto DeliveryTop = L::Double(u"DeliveryTop", 392);
inline constexpr auto DeliveryLeft = L::Double(u"DeliveryLeft", 400);
inline constexpr auto DeliveryFont = L::ZEPFont(408, u"DeliveryFont.Name", u"DeliveryFont.Size", u"DeliveryFont.Style");
}  // namespace EnvDefFields

// tDymoRec, 332 bytes: the label printer's settings.
namespace DymoFields {
inline constexpr uint32_t Size = 332;
using L = TZEPLayout<Size>;
inline constexpr auto DymoPrinterName = L::ShortString(u"DymoPrinterName", 0, 255);
inline constexpr auto ntNameToPrint = L::Int16(u"ntNameToPrint", 256);
inline constexpr auto ntUseTitle = L::Boolean(u"ntUseTitle", 258);
inline constexpr auto ntPrintBorder = L::Boolean(u"ntPrintBorder", 259);
inline constexpr auto ntLabelSize = L::Int16(u"ntLabelSize", 260);
inline constexpr auto ntLabelSource = L::Int16(u"ntLabelSource", 262);
inline constexpr auto ntGeneralUse = L::Int16(u"ntGeneralUse", 264);
inline constexpr auto ntVaryFontSize = L::Boolean(u"ntVaryFontSize", 266);
inline constexpr auto ntFont = L::ZEPFont(268, u"ntFont.Name", u"ntFont.Size", u"ntFont.Style");
inline constexpr auto bcLabelSize = L::Int16(u"bcLabelSize", 320);
inline constexpr auto bcLabelSource = L::Int16(u"bcLabelSource", 322);
inline constexpr auto alLabelSize = L::Int16(u"alLabelSize", 324);
inline constexpr auto alLabelSource = L::Int16(u"alLabelSource", 326);
inline constexpr auto slLabelSize = L::Int16(u"slLabelSize", 328);
inline constexpr auto slLabelSource = L::Int16(u"slLabelSource", 330);
}  // namespace DymoFields

// The local preferences of the membership program.
class TLocalPreferences {
public:
  TZEPRecord LocalPrefsRec{LocalPrefsFields::Size};
  // The file's name: preferences folder and "ZEP Local Preferences FMX.HRW".
  static String LocalPrefsFile();
  // Reads the record; on an input/output error writes the defaults and reads again (an error of
  // that second read propagates).
  void ReadLocalPrefs();
  // Replaces the file by the record; raises EInOutError.
  void SaveLocalPrefs();
  // Sets the defaults (fields without one keep their value) and saves.
  void SetDefaultLocalPrefs();
  // Reads the record, sets AutoBackupPath to the backup base folder + "\ZEP 2018 Backups" and saves.
  void CheckInternalBackupPath();
};

// The sizes of the membership program's windows.
class TScreenSizes {
public:
  TZEPRecord ScreenSizeRec{ScreenSizeFields::Size};
  // The file's name: preferences folder and window-sizes name + " FMX.HRW".
  static String ScreenSizeFile();
  // Reads the record; on an input/output error writes the defaults and reads again.
  void ReadScreenSizes();
  // Replaces the file by the record; raises EInOutError.
  void SaveScreenSizes();
  // Sets the defaults and saves.
  void SetDefaultScreenSizes();
};

// The envelope printing definition.
class tEnvDef {
public:
  TZEPRecord EnvDefRec{EnvDefFields::Size};
  // The file's name: settings folder and "ZEPEnvelopeDefinition.HRW".
  static String EnvDefFile();
  // Reads the record; when the file cannot be opened or read, sets and writes the defaults.
  void ReadEnvDefs();
  // Replaces the file by the record; raises EInOutError.
  void WriteEnvDefs();
  // Sets the defaults and writes them.
  void SetEnvDefs();
};

// The label printer's settings.
class tDymoInfo {
public:
  TZEPRecord DymoRec{DymoFields::Size};
  // The file's name: settings folder and "ZEPDymoPrinterInfo.HRW".
  static String DymoFile();
  // Reads the record; a file that cannot be opened leaves the defaults in memory only. A file that
  // opens but is too short raises EInOutError.
  void ReadDymoInfo();
  // Replaces the file by the record; raises EInOutError.
  void WriteDymoInfo();
};

// Creates the unit's process-wide objects (again: afresh).
void PreferencesStartUp();
// Releases them.
void PreferencesShutDown();
// The process-wide objects; raise nox::Exception before PreferencesStartUp.
TLocalPreferences& LocalPreferences();
TScreenSizes& ScreenSizes();
tEnvDef& EnvDef();
tDymoInfo& DymoInfo();

}  // namespace zep
