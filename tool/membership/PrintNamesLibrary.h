// The name-printing window's parameters and the church directory's settings of the membership
// program, each one record in a file of its own in the preferences folder:
//   print parameters   the given name, "ZEPPrintNamesPrintParams.HRW" when none   2184 bytes
//   church directory   "ZEPChDirParams.HRW"                                        88 bytes
// A missing file is created empty and the record keeps its values; a file too short for its record
// is recreated empty. The window is not part of this program: copies to and from it go through a
// TZEPRecordView, field by field of the tables below.
#pragma once

#include "Preferences.h"
#include "ZEPRecord.h"

namespace zep {

// The enumerations from here on are saved as one-byte ordinals counted from 0, so ToDisk is stored
// as 2. Inserting, removing or reordering values changes the meaning of existing files; a new
// value belongs at the end.
enum class tDestination : uint8_t { ToPrinter, ToScreen, ToDisk, ToClipboard };
enum class tAdultStyle : uint8_t { aFamLine, aCell, aEMail, aCellandEMail };
// These ordinals do not match tSeparators: cdAnd is 2, which is sComma there, and cdNone is 3,
// which is sAnd. Convert between the two by name, never by casting the number.
enum class tChDirSeparators : uint8_t { cdAmper, cdSlash, cdAnd, cdNone };
enum class tSeparators : uint8_t { sAmper, sSlash, sComma, sAnd, sParen, sNone };
// DepMultiLine shifts the later values by one against tAdultStyle: DepCell is 2 while aCell is 1,
// and DepCellandEMail is 4 while aCellandEMail is 3. An adult style cannot be cast to a dependant
// style.
enum class tDependantStyle : uint8_t { DepSingleLine, DepMultiLine, DepCell, DepEMail, DepCellandEMail };
// Only the church directory record stores this type; the print parameters keep their AreaCodes as
// a plain Int16.
enum class tAreaCodes : uint8_t { acAll, acDifferent, acNone };
enum class tLabelDefinition : uint8_t { Laser2Up, Laser3Up, DymoMail };
enum class tPostcardDefinition : uint8_t { NormalCard, InvertedCard };
enum class tEnvelopeDefinition : uint8_t { SingleEnv, ContinuousEnv };
enum class tOfficesToPrint : uint8_t { OfficesNameAndPhone, RapSheet };
enum class tVisitReports : uint8_t { VisCards, VisRoster, VisLog, VisHistory };
enum class tVisitNames : uint8_t { AllNamesInFile, NamesInVisFile, NamesNotInVisFile };
// The ordinals run from 0 for PrintBirth to 9 for PrintLastUpd. PrintAnniv is also the name of a
// Boolean field in both tables below; the scoped enumeration keeps the two apart.
enum class tDateToPrint : uint8_t {
  PrintBirth,
  PrintAnniv,
  PrintBapt,
  PrintJoin,
  PrintLastVis,
  PrintUD1,
  PrintUD2,
  PrintUD3,
  PrintUD4,
  PrintLastUpd
};
// Used by the print parameters only. The church directory record expresses its date form with two
// separate Booleans, PrintMonthDay and PrintFullDate.
enum class tPrintedDateFormat : uint8_t { DayOnly, MonthAndDay, DayAndMonth, FullDate };
enum class tPhonesToPrint : uint8_t { HomeWorkCell, AllPhones };
enum class tPrintEMail : uint8_t { eAllNames, eNamesWithEMail, eNamesWithNoEMail };
enum class tRolodexStyle : uint8_t { Avery5385, RolodexLCC35, DotSmall, DotLarge };
enum class tHomePhonePlace : uint8_t { AfterAddress, BeforeName };
// The order differs from tfpFirstNameOption in Preferences.h: nsGoesBy is 0 and nsFirst is 1,
// whereas UseFirstName is 0 and UseGoesBy is 1. Copying the ordinal from one to the other would
// swap the two names.
enum class tNameSelection : uint8_t { nsGoesBy, nsFirst, nsMiddle };
enum class tPageOrientation : uint8_t { Portrait, Landscape };
// One type serves both OddPageNumbers and EvenPageNumbers, so a value added here becomes possible
// for both sides.
enum class tPageNumbers : uint8_t { NoPgNum, LeftPgNum, CenterPgNum, RightPgNum };

// tPrintParmsRecord, 2184 bytes. The sub-fields of FontRecord (tFontRecord) and
// FullInfoDefinition (tFullInfoDefinition) are fields of their own.
namespace PrintParmsFields {
// The size is a multiple of 8, as the Doubles in the record sit on multiples of 8. It is also the
// length below which an existing file counts as too short, so enlarging it makes every file saved
// earlier unreadable and has it recreated empty.
inline constexpr uint32_t Size = 2184;
using L = TZEPLayout<Size>;
// The first five fields are two-byte numbers without an enumeration, so the table itself does not
// limit their values.
inline constexpr auto OutputForm = L::Int16(u"OutputForm", 0);
inline constexpr auto SortOrder = L::Int16(u"SortOrder", 2);
inline constexpr auto CaseStatus = L::Int16(u"CaseStatus", 4);
inline constexpr auto AddressPriority = L::Int16(u"AddressPriority", 6);
// Two bytes here, but a one-byte tAreaCodes ordinal in the church directory record. The fields
// share a name and not a layout, so bytes cannot be copied between the records.
inline constexpr auto AreaCodes = L::Int16(u"AreaCodes", 8);
inline constexpr auto BulkMail = L::Boolean(u"BulkMail", 10);
inline constexpr auto UseBarcodes = L::Boolean(u"UseBarcodes", 11);
inline constexpr auto PCRetAdd = L::Boolean(u"PCRetAdd", 12);
inline constexpr auto EnvRetAdd = L::Boolean(u"EnvRetAdd", 13);
inline constexpr auto UseTitles = L::Boolean(u"UseTitles", 14);
inline constexpr auto InvertName = L::Boolean(u"InvertName", 15);
inline constexpr auto IncludeSpouse = L::Boolean(u"IncludeSpouse", 16);
inline constexpr auto BlankAddress = L::Boolean(u"BlankAddress", 17);
inline constexpr auto UseLabelText = L::Boolean(u"UseLabelText", 18);
inline constexpr auto EMailOK = L::Boolean(u"EMailOK", 19);
inline constexpr auto TopOfFile = L::Boolean(u"TopOfFile", 20);
inline constexpr auto PrintDate = L::Boolean(u"PrintDate", 21);
inline constexpr auto PrintTotals = L::Boolean(u"PrintTotals", 22);
// Byte 23 is unused: PrintTotals ends at 22 and an Int16 starts on an even offset. Gaps like this
// one belong to the file format and must stay when fields are changed.
inline constexpr auto PCSize = L::Int16(u"PCSize", 24);
inline constexpr auto PCFeed = L::Int16(u"PCFeed", 26);
inline constexpr auto MergeTitle = L::Boolean(u"MergeTitle", 28);
inline constexpr auto MergeFirstName = L::Boolean(u"MergeFirstName", 29);
inline constexpr auto MergeGoesBy = L::Boolean(u"MergeGoesBy", 30);
inline constexpr auto MergeMiddle = L::Boolean(u"MergeMiddle", 31);
inline constexpr auto MergeLastName = L::Boolean(u"MergeLastName", 32);
inline constexpr auto MergeSuffix = L::Boolean(u"MergeSuffix", 33);
inline constexpr auto MergeAddress = L::Boolean(u"MergeAddress", 34);
inline constexpr auto MergeCity = L::Boolean(u"MergeCity", 35);
inline constexpr auto MergeState = L::Boolean(u"MergeState", 36);
inline constexpr auto MergeZip = L::Boolean(u"MergeZip", 37);
inline constexpr auto MergeHomePhone = L::Boolean(u"MergeHomePhone", 38);
inline constexpr auto MergeBirth = L::Boolean(u"MergeBirth", 39);
inline constexpr auto MergeAnniv = L::Boolean(u"MergeAnniv", 40);
inline constexpr auto eDirOffices = L::Boolean(u"eDirOffices", 41);
inline constexpr auto eDirTalents = L::Boolean(u"eDirTalents", 42);
inline constexpr auto eDirActivities = L::Boolean(u"eDirActivities", 43);
inline constexpr auto eDirUser1 = L::Boolean(u"eDirUser1", 44);
inline constexpr auto eDirUser2 = L::Boolean(u"eDirUser2", 45);
// Each ordinal takes a single byte, which is why four of them fit at 46 to 49 directly before the
// FullInfoDefinition Booleans. Widening one of the enumerations would make it overlap its
// neighbour.
inline constexpr auto Destination = L::Ordinal<tDestination>(u"Destination", 46);
inline constexpr auto LabelDefinition = L::Ordinal<tLabelDefinition>(u"LabelDefinition", 47);
inline constexpr auto PostcardDefinition = L::Ordinal<tPostcardDefinition>(u"PostcardDefinition", 48);
inline constexpr auto EnvelopeDefinition = L::Ordinal<tEnvelopeDefinition>(u"EnvelopeDefinition", 49);
// The ten sub-fields fill bytes 50 to 59 without a gap. Their name strings carry the
// FullInfoDefinition prefix, while the constants use the short FullInfo form because an identifier
// cannot contain a dot.
inline constexpr auto FullInfoOffices = L::Boolean(u"FullInfoDefinition.Offices", 50);
inline constexpr auto FullInfoTalents = L::Boolean(u"FullInfoDefinition.Talents", 51);
inline constexpr auto FullInfoActivities = L::Boolean(u"FullInfoDefinition.Activities", 52);
inline constexpr auto FullInfoUser1 = L::Boolean(u"FullInfoDefinition.User1", 53);
inline constexpr auto FullInfoUser2 = L::Boolean(u"FullInfoDefinition.User2", 54);
inline constexpr auto FullInfoIndComments = L::Boolean(u"FullInfoDefinition.IndComments", 55);
inline constexpr auto FullInfoFamComments = L::Boolean(u"FullInfoDefinition.FamComments", 56);
inline constexpr auto FullInfoIndividualPrint = L::Boolean(u"FullInfoDefinition.IndividualPrint", 57);
inline constexpr auto FullInfoFamilyPrint = L::Boolean(u"FullInfoDefinition.FamilyPrint", 58);
inline constexpr auto FullInfoOnePerPage = L::Boolean(u"FullInfoDefinition.OnePerPage", 59);
inline constexpr auto OfficesToPrint = L::Ordinal<tOfficesToPrint>(u"OfficesToPrint", 60);
inline constexpr auto VisitationReport = L::Ordinal<tVisitReports>(u"VisitationReport", 61);
inline constexpr auto VisitationNames = L::Ordinal<tVisitNames>(u"VisitationNames", 62);
inline constexpr auto DateToPrint = L::Ordinal<tDateToPrint>(u"DateToPrint", 63);
inline constexpr auto PrintedDateFormat = L::Ordinal<tPrintedDateFormat>(u"PrintedDateFormat", 64);
inline constexpr auto MaskOutBlankDates = L::Boolean(u"MaskOutBlankDates", 65);
inline constexpr auto PhonesToPrint = L::Ordinal<tPhonesToPrint>(u"PhonesToPrint", 66);
inline constexpr auto EMailWithPhones = L::Boolean(u"EMailWithPhones", 67);
inline constexpr auto PrintEMail = L::Ordinal<tPrintEMail>(u"PrintEMail", 68);
// A short string takes its length byte plus its maximum length: 1 + 30 = 31 bytes, 70 to 100. Byte
// 101 is then skipped so that the size lands on the even offset 102.
inline constexpr auto FontRecordName = L::ShortString(u"FontRecord.Name", 70, 30);
// This font consists of name and size only. It is laid out by hand because L::ZEPFont, used in
// Preferences.h, also has a style and takes more room.
inline constexpr auto FontRecordSize = L::Int16(u"FontRecord.Size", 102);
// Three characters and the length byte make 4 bytes per field, so the six fields run from 104 to
// 127 and MixedAADCID follows at 128.
inline constexpr auto SCF1 = L::ShortString(u"SCF1", 104, 3);
inline constexpr auto SCF2 = L::ShortString(u"SCF2", 108, 3);
inline constexpr auto SCF3 = L::ShortString(u"SCF3", 112, 3);
inline constexpr auto SCF4 = L::ShortString(u"SCF4", 116, 3);
inline constexpr auto SCF5 = L::ShortString(u"SCF5", 120, 3);
inline constexpr auto SCF6 = L::ShortString(u"SCF6", 124, 3);
inline constexpr auto MixedAADCID = L::ShortString(u"MixedAADCID", 128, 30);
// MixedAADCID takes 31 bytes, 128 to 158, which leaves exactly this one byte before the Int16 at
// 160.
inline constexpr auto RolodexStyle = L::Ordinal<tRolodexStyle>(u"RolodexStyle", 159);
inline constexpr auto DirectoryFormat = L::Int16(u"DirectoryFormat", 160);
// DirectoryFormat ends at 161; bytes 162 to 167 are unused so that the Double starts on a multiple
// of 8.
inline constexpr auto FormatATab = L::Double(u"FormatATab", 168);
inline constexpr auto FormatBTab = L::Double(u"FormatBTab", 176);
inline constexpr auto FormatCTab = L::Double(u"FormatCTab", 184);
inline constexpr auto PrintWork = L::Boolean(u"PrintWork", 192);
inline constexpr auto PrintFax = L::Boolean(u"PrintFax", 193);
inline constexpr auto PrintCell = L::Boolean(u"PrintCell", 194);
inline constexpr auto PrintPager = L::Boolean(u"PrintPager", 195);
inline constexpr auto PrintOther = L::Boolean(u"PrintOther", 196);
inline constexpr auto HomePhonePlace = L::Ordinal<tHomePhonePlace>(u"HomePhonePlace", 197);
// From here to IncludeOtherAfterAddress many fields have a counterpart in ChDirFields, but
// offsets, some names and some types differ. Transfer them one by one, not as a block of bytes.
inline constexpr auto AdultStyle = L::Ordinal<tAdultStyle>(u"AdultStyle", 198);
inline constexpr auto DepStyle = L::Ordinal<tDependantStyle>(u"DepStyle", 199);
inline constexpr auto IncludeEMail = L::Boolean(u"IncludeEMail", 200);
inline constexpr auto IncludeParish = L::Boolean(u"IncludeParish", 201);
inline constexpr auto ParishLabelBefore = L::Boolean(u"ParishLabelBefore", 202);
// Holds at most 20 characters: with the length byte it covers 203 to 223, and OverridePhone
// follows at once at 224.
inline constexpr auto ParishLabel = L::ShortString(u"ParishLabel", 203, 20);
inline constexpr auto OverridePhone = L::Boolean(u"OverridePhone", 224);
inline constexpr auto OverrideEMail = L::Boolean(u"OverrideEMail", 225);
inline constexpr auto LastNameInBold = L::Boolean(u"LastNameInBold", 226);
inline constexpr auto LastNameInUpperCase = L::Boolean(u"LastNameInUpperCase", 227);
inline constexpr auto HomePhoneInBold = L::Boolean(u"HomePhoneInBold", 228);
inline constexpr auto NameSelection = L::Ordinal<tNameSelection>(u"NameSelection", 229);
inline constexpr auto IncludeSuffix = L::Boolean(u"IncludeSuffix", 230);
// Spelled with a capital P, unlike HHSpSeparator in the church directory table. The type is
// tSeparators in both, so here the ordinals do agree.
inline constexpr auto HHSPSeparator = L::Ordinal<tSeparators>(u"HHSPSeparator", 231);
// Typed tSeparators here but tChDirSeparators in the church directory record. A stored 2 means
// sComma in this field and cdAnd in that one.
inline constexpr auto TitlesSeparator = L::Ordinal<tSeparators>(u"TitlesSeparator", 232);
// Byte 233 is unused to reach an even offset. The church directory's counterpart is named
// LastNameFontAdjust.
inline constexpr auto LastNameFontAdj = L::Int16(u"LastNameFontAdj", 234);
inline constexpr auto LinesBetween = L::Int16(u"LinesBetween", 236);
inline constexpr auto IncludePicture = L::Boolean(u"IncludePicture", 238);
inline constexpr auto IncludeEMailAfterAddress = L::Boolean(u"IncludeEMailAfterAddress", 239);
inline constexpr auto IncludeCellAfterAddress = L::Boolean(u"IncludeCellAfterAddress", 240);
inline constexpr auto IncludeWorkAfterAddress = L::Boolean(u"IncludeWorkAfterAddress", 241);
inline constexpr auto IncludeOtherAfterAddress = L::Boolean(u"IncludeOtherAfterAddress", 242);
// An array of 300 short strings of at most 5 characters, 6 bytes each: 300 * 6 = 1800 bytes, from
// 243 to 2042. It makes up most of the record, and a change to either number moves every field
// after it.
inline constexpr auto StatusMarkers = L::ShortStrings(u"StatusMarkers", 243, 5, 300);
// Bytes 2043 to 2047 are unused, as the marker array ends at 2042 and the Double needs a multiple
// of 8.
inline constexpr auto TopMargin = L::Double(u"TopMargin", 2048);
inline constexpr auto BottomMargin = L::Double(u"BottomMargin", 2056);
inline constexpr auto LeftMargin = L::Double(u"LeftMargin", 2064);
inline constexpr auto RightMargin = L::Double(u"RightMargin", 2072);
inline constexpr auto PageOrientation = L::Ordinal<tPageOrientation>(u"PageOrientation", 2080);
// The orientation takes only byte 2080; 2081 to 2083 are skipped so that this Int32 starts on a
// multiple of 4. It ends at 2087, directly before Col1Start.
inline constexpr auto PageColumns = L::Int32(u"PageColumns", 2084);
inline constexpr auto Col1Start = L::Double(u"Col1Start", 2088);
inline constexpr auto Col2Start = L::Double(u"Col2Start", 2096);
inline constexpr auto Col3Start = L::Double(u"Col3Start", 2104);
inline constexpr auto NewPageForNewLetter = L::Boolean(u"NewPageForNewLetter", 2112);
inline constexpr auto OddPageNumbers = L::Ordinal<tPageNumbers>(u"OddPageNumbers", 2113);
inline constexpr auto EvenPageNumbers = L::Ordinal<tPageNumbers>(u"EvenPageNumbers", 2114);
// The Boolean is separated from its line's measurements: bytes 2116 to 2119 are unused and vl1Left
// starts at 2120.
inline constexpr auto VerticalLine1 = L::Boolean(u"VerticalLine1", 2115);
inline constexpr auto vl1Left = L::Double(u"vl1Left", 2120);
inline constexpr auto vl1Top = L::Double(u"vl1Top", 2128);
inline constexpr auto vl1Height = L::Double(u"vl1Height", 2136);
// An Int32, unlike the line's other three measurements, which are Doubles. Code that handles the
// four together has to treat the width separately.
inline constexpr auto vl1Width = L::Int32(u"vl1Width", 2144);
// The second line's fields do not lie at one constant distance from the first's: the Boolean is 33
// bytes further on, the measurements 32. Use the named fields rather than computing an offset.
inline constexpr auto VerticalLine2 = L::Boolean(u"VerticalLine2", 2148);
inline constexpr auto vl2Left = L::Double(u"vl2Left", 2152);
inline constexpr auto vl2Top = L::Double(u"vl2Top", 2160);
inline constexpr auto vl2Height = L::Double(u"vl2Height", 2168);
inline constexpr auto vl2Width = L::Int32(u"vl2Width", 2176);
// These three Booleans stand at the end of the record, apart from the other directory fields.
// ChDirFields also has a PrintFullDate, for which this table has no field.
inline constexpr auto PrintBD = L::Boolean(u"PrintBD", 2180);
inline constexpr auto PrintAnniv = L::Boolean(u"PrintAnniv", 2181);
// The last field is at 2182 and byte 2183 is unused. A new field must also be entered in All
// below: the file holds the whole record, but the window copies handle only the fields listed
// there.
inline constexpr auto PrintMonthDay = L::Boolean(u"PrintMonthDay", 2182);
// Every field, in record order: what the window copies exchange.
inline constexpr TZEPField All[] = {
    OutputForm, SortOrder, CaseStatus, AddressPriority, AreaCodes, BulkMail, UseBarcodes, PCRetAdd, EnvRetAdd,
    UseTitles, InvertName, IncludeSpouse, BlankAddress, UseLabelText, EMailOK, TopOfFile, PrintDate, PrintTotals,
    PCSize, PCFeed, MergeTitle, MergeFirstName, MergeGoesBy, MergeMiddle, MergeLastName, MergeSuffix, MergeAddress,
    MergeCity, MergeState, MergeZip, MergeHomePhone, MergeBirth, MergeAnniv, eDirOffices, eDirTalents,
    eDirActivities, eDirUser1, eDirUser2, Destination, LabelDefinition, PostcardDefinition, EnvelopeDefinition,
    FullInfoOffices, FullInfoTalents, FullInfoActivities, FullInfoUser1, FullInfoUser2, FullInfoIndComments,
    FullInfoFamComments, FullInfoIndividualPrint, FullInfoFamilyPrint, FullInfoOnePerPage, OfficesToPrint,
    VisitationReport, VisitationNames, DateToPrint, PrintedDateFormat, MaskOutBlankDates, PhonesToPrint,
    EMailWithPhones, PrintEMail, FontRecordName, FontRecordSize, SCF1, SCF2, SCF3, SCF4, SCF5, SCF6, MixedAADCID,
    RolodexStyle, DirectoryFormat, FormatATab, FormatBTab, FormatCTab, PrintWork, PrintFax, PrintCell, PrintPager,
    PrintOther, HomePhonePlace, AdultStyle, DepStyle, IncludeEMail, IncludeParish, ParishLabelBefore, ParishLabel,
    OverridePhone, OverrideEMail, LastNameInBold, LastNameInUpperCase, HomePhoneInBold, NameSelection, IncludeSuffix,
    HHSPSeparator, TitlesSeparator, LastNameFontAdj, LinesBetween, IncludePicture, IncludeEMailAfterAddress,
    IncludeCellAfterAddress, IncludeWorkAfterAddress, IncludeOtherAfterAddress, StatusMarkers, TopMargin,
    BottomMargin, LeftMargin, RightMargin, PageOrientation, PageColumns, Col1Start, Col2Start, Col3Start,
    NewPageForNewLetter, OddPageNumbers, EvenPageNumbers, VerticalLine1, vl1Left, vl1Top, vl1Height, vl1Width,
    VerticalLine2, vl2Left, vl2Top, vl2Height, vl2Width, PrintBD, PrintAnniv, PrintMonthDay};
}  // namespace PrintParmsFields

// tChDirParmsRecord, 88 bytes: the church directory's settings.
namespace ChDirFields {
// A multiple of 8, which keeps the Double at 32 aligned. CustomizedOrder ends at byte 87, so the
// record has no spare bytes at its end.
inline constexpr uint32_t Size = 88;
using L = TZEPLayout<Size>;
// The type comes from Preferences.h, where Formal is 0 and Informal is 1; reordering it there
// would change this file's meaning as well.
inline constexpr auto NameFormality = L::Ordinal<tFormalityOption>(u"NameFormality", 0);
inline constexpr auto AdultStyle = L::Ordinal<tAdultStyle>(u"AdultStyle", 1);
inline constexpr auto TitlesSeparator = L::Ordinal<tChDirSeparators>(u"TitlesSeparator", 2);
inline constexpr auto HHSpSeparator = L::Ordinal<tSeparators>(u"HHSpSeparator", 3);
// The only field that SetDefaultChDirParms leaves wholly alone; after the defaults it still has
// the value it had before.
inline constexpr auto PrintLastName = L::Boolean(u"PrintLastName", 4);
inline constexpr auto InvertName = L::Boolean(u"InvertName", 5);
inline constexpr auto LastNameInBold = L::Boolean(u"LastNameInBold", 6);
inline constexpr auto LastNameInUpperCase = L::Boolean(u"LastNameInUpperCase", 7);
inline constexpr auto LastNameFontAdjust = L::Int16(u"LastNameFontAdjust", 8);
inline constexpr auto DepStyle = L::Ordinal<tDependantStyle>(u"DepStyle", 10);
inline constexpr auto PrintBD = L::Boolean(u"PrintBD", 11);
inline constexpr auto PrintAnniv = L::Boolean(u"PrintAnniv", 12);
// The defaults turn this on and PrintFullDate off. The record does not tie the two together, so it
// can also hold both on or both off.
inline constexpr auto PrintMonthDay = L::Boolean(u"PrintMonthDay", 13);
inline constexpr auto PrintFullDate = L::Boolean(u"PrintFullDate", 14);
inline constexpr auto IncludeAddress = L::Boolean(u"IncludeAddress", 15);
inline constexpr auto IncludePicture = L::Boolean(u"IncludePicture", 16);
inline constexpr auto IncludeBlankAddresses = L::Boolean(u"IncludeBlankAddresses", 17);
inline constexpr auto PrintSecondAddress = L::Boolean(u"PrintSecondAddress", 18);
inline constexpr auto IncludeEMailAfterAddress = L::Boolean(u"IncludeEMailAfterAddress", 19);
inline constexpr auto IncludeCellAfterAddress = L::Boolean(u"IncludeCellAfterAddress", 20);
inline constexpr auto IncludeWorkAfterAddress = L::Boolean(u"IncludeWorkAfterAddress", 21);
inline constexpr auto IncludeOtherAfterAddress = L::Boolean(u"IncludeOtherAfterAddress", 22);
inline constexpr auto OverridePhoneConfidentiality = L::Boolean(u"OverridePhoneConfidentiality", 23);
inline constexpr auto OverrideEMailConfidentiality = L::Boolean(u"OverrideEMailConfidentiality", 24);
inline constexpr auto HomePhoneInBold = L::Boolean(u"HomePhoneInBold", 25);
// The last of the small fields; bytes 27 to 31 are unused so that TabSpace starts at 32.
inline constexpr auto AreaCodes = L::Ordinal<tAreaCodes>(u"AreaCodes", 26);
inline constexpr auto TabSpace = L::Double(u"TabSpace", 32);
inline constexpr auto LinesBetween = L::Int16(u"LinesBetween", 40);
inline constexpr auto IncludeParish = L::Boolean(u"IncludeParish", 42);
inline constexpr auto ParishLabelBefore = L::Boolean(u"ParishLabelBefore", 43);
// The default text has 15 characters, including the space after the colon, and so fits the limit
// of 20. With the length byte the field covers 44 to 64.
inline constexpr auto ParishLabel = L::ShortString(u"ParishLabel", 44, 20);
// Raw bytes need no alignment, so the field starts at the odd offset 65 and fills the record: 65 +
// 23 = 88. The defaults set only its first 15 bytes.
inline constexpr auto CustomizedOrder = L::Bytes(u"CustomizedOrder", 65, 23);
// Every field, in record order.
inline constexpr TZEPField All[] = {
    NameFormality, AdultStyle, TitlesSeparator, HHSpSeparator, PrintLastName, InvertName, LastNameInBold,
    LastNameInUpperCase, LastNameFontAdjust, DepStyle, PrintBD, PrintAnniv, PrintMonthDay, PrintFullDate,
    IncludeAddress, IncludePicture, IncludeBlankAddresses, PrintSecondAddress, IncludeEMailAfterAddress,
    IncludeCellAfterAddress, IncludeWorkAfterAddress, IncludeOtherAfterAddress, OverridePhoneConfidentiality,
    OverrideEMailConfidentiality, HomePhoneInBold, AreaCodes, TabSpace, LinesBetween, IncludeParish,
    ParishLabelBefore, ParishLabel, CustomizedOrder};
}  // namespace ChDirFields

// The name-printing window's parameters.
class tPrintParms {
public:
  // One record serves every ParamsFile. Reading a second name replaces the values of the first,
  // and if that second file is missing or too short, the first one's values remain in the record.
  TZEPRecord PrintParmsRec{PrintParmsFields::Size};
  // The file's name: preferences folder and ParamsFile, "ZEPPrintNamesPrintParams.HRW" when empty.
  static String PrintParmsFile(const String& ParamsFile);
  // Reads the record and shows it in View; a missing file is created empty and a file too short is
  // recreated empty, the record keeping its values and View untouched.
  void ReadPrintParms(const String& ParamsFile, TZEPRecordView& View);
  // Takes the record from View and replaces the file by it; raises EInOutError.
  void SavePrintParms(const String& ParamsFile, TZEPRecordView& View);
  // Shows every field in View.
  void GetPrintParms(TZEPRecordView& View) const;
  // Takes every field from View.
  void SetPrintParms(TZEPRecordView& View);
};

// The church directory's settings.
class tChDirParms {
public:
  // Code that changes this public record must call SaveChDirParms to keep the change, as neither
  // the defaults nor the copy to the window writes the file.
  TZEPRecord ChDirParmsRec{ChDirFields::Size};
  // The file's name: preferences folder and "ZEPChDirParams.HRW".
  static String ChDirParmsFile();
  // Reads the record. A missing file is created empty (the record keeps its values); a file too
  // short is recreated empty and this object takes the defaults, in memory only.
  void ReadChDirParms();
  // Replaces the file by the record; raises EInOutError.
  void SaveChDirParms();
  // Sets the defaults on this object (fields without one keep their value).
  void SetDefaultChDirParms();
  // Shows every field in the name-printing window View.
  void SetChDirParmsToPrintNamesForm(TZEPRecordView& View) const;
};

// Creates the unit's process-wide objects (again: afresh).
void PrintNamesLibraryStartUp();
// Releases them.
void PrintNamesLibraryShutDown();
// The process-wide objects; raise nox::Exception before PrintNamesLibraryStartUp.
tPrintParms& PrintParms();
// The reference belongs to the current process-wide object; fetch it again after a further
// start-up and do not use it after PrintNamesLibraryShutDown.
tChDirParms& ChDirParms();

}  // namespace zep
