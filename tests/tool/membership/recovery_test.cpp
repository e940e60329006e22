// Reading the ten record files: what a missing, short or empty file leads to, the round trip of a
// read and a save, the church directory's defaults, and the window copies.
#include <functional>
#include <random>

#include "ArchiveFile.h"
#include "ClerkReports.h"
#include "Preferences.h"
#include "PrintNamesLibrary.h"
#include "SendEMailFMX.h"
#include "Statements.h"
#include "ZEPRecordFile.h"
#include "membership_fixtures.h"

namespace zep::test {
namespace {

using Recovery = MembershipTest;

// No file can have this size, which keeps a missing file apart from an empty one, whose size is 0.
constexpr int32_t Absent = -1;

// The records recover in three ways. Local preferences, window sizes and envelope write their
// defaults to a full-sized file. Label printer and e-mail take defaults in memory and leave the
// disk as it was. Print parameters, church directory and statements leave an empty file behind.
TEST_F(Recovery, MissingShortAndEmptyFiles) {
  struct Case {
    const char* Name;
    const char* File;
    int32_t Initial;  // bytes in the file before the read, or Absent
    // Gets an empty view. Only the print parameter and statements reads take it; the other cases
    // work on their process-wide object alone.
    std::function<void(TRecordView&)> Act;
    int32_t SizeAfter;  // bytes in the file afterwards, or Absent
    std::function<void(const TRecordView&)> Check;
  };
  const Case Cases[] = {
      {"local preferences missing", "ZEP Local Preferences FMX.HRW", Absent,
       [](TRecordView&) { LocalPreferences().ReadLocalPrefs(); }, 512,
       [](const TRecordView&) { EXPECT_EQ(LocalPreferences().LocalPrefsRec.Get(LocalPrefsFields::LineShade), 8); }},
      {"local preferences short", "ZEP Local Preferences FMX.HRW", 100,
       [](TRecordView&) { LocalPreferences().ReadLocalPrefs(); }, 512,
       [](const TRecordView&) { EXPECT_EQ(LocalPreferences().LocalPrefsRec.Get(LocalPrefsFields::EMDWidth), 1008); }},
      {"window sizes missing", " FMX.HRW", Absent, [](TRecordView&) { ScreenSizes().ReadScreenSizes(); }, 60,
       [](const TRecordView&) { EXPECT_EQ(ScreenSizes().ScreenSizeRec.Get(ScreenSizeFields::wEMD), 1008); }},
      {"envelope missing", "ZEPEnvelopeDefinition.HRW", Absent, [](TRecordView&) { EnvDef().ReadEnvDefs(); }, 464,
       [](const TRecordView&) { EXPECT_EQ(EnvDef().EnvDefRec.Get(EnvDefFields::DeliveryLeft), 4.75); }},
      {"envelope short", "ZEPEnvelopeDefinition.HRW", 10, [](TRecordView&) { EnvDef().ReadEnvDefs(); }, 464,
       [](const TRecordView&) { EXPECT_EQ(EnvDef().EnvDefRec.Get(EnvDefFields::ReturnTop), 2.3); }},
      {"label printer missing", "ZEPDymoPrinterInfo.HRW", Absent, [](TRecordView&) { DymoInfo().ReadDymoInfo(); },
       Absent, [](const TRecordView&) { EXPECT_EQ(DymoInfo().DymoRec.Get(DymoFields::ntFont.Size), 48); }},
      {"e-mail missing", "E-MailSetup.HRW", Absent, [](TRecordView&) { EMailSetup().ReadEMailSetup(); }, Absent,
       [](const TRecordView&) { EXPECT_EQ(EMailSetup().EMailRec.Get(EMailFields::Port), 25); }},
      {"e-mail short", "E-MailSetup.HRW", 3, [](TRecordView&) { EMailSetup().ReadEMailSetup(); }, 3,
       [](const TRecordView&) { EXPECT_EQ(EMailSetup().EMailRec.Get(EMailFields::Port), 25); }},
      {"print parameters missing", "ZEPPrintNamesPrintParams.HRW", Absent,
       [](TRecordView& View) {
         // A value set only in memory, to show that the failed read leaves the record as it was
         // instead of resetting it.
         PrintParms().PrintParmsRec.Set(PrintParmsFields::PageColumns, 3);
         // An empty name stands for the default file name, the one this case looks for on disk.
         PrintParms().ReadPrintParms(u"", View);
       },
       0,
       [](const TRecordView& View) {
         EXPECT_EQ(PrintParms().PrintParmsRec.Get(PrintParmsFields::PageColumns), 3);
         EXPECT_TRUE(View.Values.empty());
       }},
      {"print parameters short", "Named.HRW", 2184 - 1,
       [](TRecordView& View) { PrintParms().ReadPrintParms(u"Named.HRW", View); }, 0,
       [](const TRecordView& View) { EXPECT_TRUE(View.Values.empty()); }},
      {"church directory missing", "ZEPChDirParams.HRW", Absent, [](TRecordView&) { ChDirParms().ReadChDirParms(); }, 0,
       [](const TRecordView&) { EXPECT_EQ(ChDirParms().ChDirParmsRec.Get(ChDirFields::ParishLabel), u""); }},
      {"church directory empty", "ZEPChDirParams.HRW", 0, [](TRecordView&) { ChDirParms().ReadChDirParms(); }, 0,
       [](const TRecordView&) {
         // The empty file gives the defaults, while the missing file in the case before gives an
         // empty label and creates an empty file. A change that treats both alike breaks one of
         // the two cases.
         EXPECT_EQ(ChDirParms().ChDirParmsRec.Get(ChDirFields::ParishLabel), u"Parish Group : ");
       }},
      {"statements missing", "ZEPStatementsPrintParms.HRW", Absent,
       [](TRecordView& View) { StatementsPrintParms().ReadPrintParms(View); }, 0,
       [](const TRecordView& View) { EXPECT_TRUE(View.Values.empty()); }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The framework has already run SetUp once and runs TearDown once more at the end, so tearing
    // down first keeps the calls paired.
    TearDown();  // each case in a fresh folder with fresh objects
    SetUp();
    // With an Initial of 0 this still creates the file, only without content.
    if (C.Initial != Absent) WriteFileBytes(Path(C.File), TBytes(size_t(C.Initial), 0x5A));
    TRecordView View;
    C.Act(View);
    // The size is taken before Check runs, so it shows what the read alone did to the disk.
    EXPECT_EQ(FileExists(Path(C.File)) ? int32_t(ReadFileBytes(Path(C.File)).size()) : Absent, C.SizeAfter);
    C.Check(View);
  }
}

// Both windows go through a read without a file, a save and a read by a new object. The new object
// has nothing in memory, so what it shows must come from the file.
TEST_F(Recovery, ClerkAndArchiveWindows) {
  TClerkView Clerk;
  ClerkPrintParms().GetClerkPrintParms(Clerk);  // no file
  EXPECT_EQ(std::get<String>(Clerk.Values.at(u"ReportTitle")), u"Clerk's Membership Report");
  EXPECT_EQ(std::get<int32_t>(Clerk.Values.at(u"OutputForm")), 0);
  EXPECT_EQ(std::get<int32_t>(Clerk.Values.at(u"ReportAddress")), -1);
  EXPECT_FALSE(std::get<bool>(Clerk.Values.at(u"InvertName")));
  EXPECT_TRUE(Clerk.FurtherTextsCleared);

  Clerk.Values[u"ReportTitle"] = String(u"Year-end report");
  Clerk.Values[u"InvertName"] = true;
  ClerkPrintParms().SaveClerkPrintParms(Clerk);
  TClerkView Again;
  tClerkPrintParms Fresh;
  Fresh.GetClerkPrintParms(Again);
  EXPECT_EQ(std::get<String>(Again.Values.at(u"ReportTitle")), u"Year-end report");
  EXPECT_TRUE(std::get<bool>(Again.Values.at(u"InvertName")));
  // The flag tells the two outcomes apart: set when no file was there, clear after a read that
  // succeeded.
  EXPECT_FALSE(Again.FurtherTextsCleared);

  // The index text is not among the saved values; the read chooses it from SortOrder. Order 0
  // gives the name index, 1 the date index and 2 an empty text.
  for (const auto& [Order, Index] :
       {std::pair{0, u"Last Name and Goes By Order"}, {1, u"Archive Date Order"}, {2, u""}}) {
    TArchiveWindow Archive;
    Archive.Values = {{u"ListSelection", int32_t(2)},
                      {u"OutputForm", int32_t(1)},
                      {u"SortOrder", int32_t(Order)},
                      {u"InvertName", true}};
    ArcPrintParms().SaveArcPrintParms(Archive);
    TArchiveWindow Shown;
    tArcPrintParms().GetArcPrintParms(Shown);
    EXPECT_EQ(Shown.Values, Archive.Values);
    EXPECT_EQ(Shown.Index, Index);
  }
  std::filesystem::remove(Path("WPrt-Par.Arc"));
  TArchiveWindow Failed;
  // The same object has just saved 2, 1, 2 and true, so the zeros below show that a failed read
  // does not hand out the values from memory.
  ArcPrintParms().GetArcPrintParms(Failed);
  EXPECT_EQ(Failed.Values, (std::map<String, TZEPValue>{{u"ListSelection", int32_t(0)},
                                                        {u"OutputForm", int32_t(0)},
                                                        {u"SortOrder", int32_t(0)},
                                                        {u"InvertName", false}}));
}

// The record is filled with 0xAA first, so each byte the defaults skip stays visible. Byte 4 is
// one of them. The label's length byte is at 44 and its 15 characters at 45 to 59, so 60 to 64
// also keep 0xAA.
TEST_F(Recovery, ChurchDirectoryDefaultsKeepTheOtherBytes) {
  tChDirParms Own;
  Own.ChDirParmsRec.Assign(TBytes(88, 0xAA));
  Own.SetDefaultChDirParms();
  // The parentheses matter: this is 15 bytes of value 13, while braces would make two bytes, 15
  // and 13.
  const TBytes Order(15, 13);
  EXPECT_EQ(ImageOf(Own.ChDirParmsRec),
            Golden(88,
                   {{0, {1, 0, 0, 0}},  // Informal, aFamLine, cdAmper, sAmper; 4 PrintLastName unchanged
                    {5, {1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                    {32, {0, 0, 0, 0, 0, 0, 0xD0, 0x3F}},  // 0.25
                    {40, {1, 0, 1, 1}},
                    {44, Text("Parish Group : ")},
                    {65, Order}},
                   0xAA));

  // A failed read sets the defaults on the object read, not on the process-wide one.
  WriteFileBytes(Path("ZEPChDirParams.HRW"), {});
  // Taken before the other object reads, so that the last check can show whether that read changed
  // the shared one.
  const TBytes Global = ImageOf(ChDirParms().ChDirParmsRec);
  tChDirParms Other;
  Other.ReadChDirParms();
  EXPECT_EQ(Other.ChDirParmsRec.Get(ChDirFields::TabSpace), 0.25);
  EXPECT_EQ(ImageOf(ChDirParms().ChDirParmsRec), Global);
}

// Saving what was just read must give back the same bytes, even where the values are not valid. A
// window copy that wrote a Boolean of 0x7F back as 1 would fail here, although both read as true.
TEST_F(Recovery, ReadAndSavedAgainIsByteIdentical) {
  struct Case {
    const char* File;
    uint32_t Size;
    // The comma operators in these functions guarantee that the read has finished before the save
    // starts.
    std::function<void(TRecordView&)> ReadAndSave;
  };
  // The clerk and archive calls take window types of their own, so their functions capture these
  // two and ignore the view passed in.
  TClerkView Clerk;
  TArchiveWindow Archive;
  const Case Cases[] = {
      {"ZEP Local Preferences FMX.HRW", 512,
       [](TRecordView&) { LocalPreferences().ReadLocalPrefs(), LocalPreferences().SaveLocalPrefs(); }},
      {" FMX.HRW", 60, [](TRecordView&) { ScreenSizes().ReadScreenSizes(), ScreenSizes().SaveScreenSizes(); }},
      {"ZEPEnvelopeDefinition.HRW", 464, [](TRecordView&) { EnvDef().ReadEnvDefs(), EnvDef().WriteEnvDefs(); }},
      {"ZEPDymoPrinterInfo.HRW", 332, [](TRecordView&) { DymoInfo().ReadDymoInfo(), DymoInfo().WriteDymoInfo(); }},
      {"ZEPChDirParams.HRW", 88, [](TRecordView&) { ChDirParms().ReadChDirParms(), ChDirParms().SaveChDirParms(); }},
      {"ZEPPrintNamesPrintParams.HRW", 2184,
       [](TRecordView& View) { PrintParms().ReadPrintParms(u"", View), PrintParms().SavePrintParms(u"", View); }},
      {"ZEPStatementsPrintParms.HRW", 80,
       [](TRecordView& View) {
         StatementsPrintParms().ReadPrintParms(View), StatementsPrintParms().SavePrintParms(View);
       }},
      {"ZEPClerkPrintParms.HRW", 86,
       [&](TRecordView&) {
         ClerkPrintParms().GetClerkPrintParms(Clerk), ClerkPrintParms().SaveClerkPrintParms(Clerk);
       }},
      {"WPrt-Par.Arc", 8,
       [&](TRecordView&) { ArcPrintParms().GetArcPrintParms(Archive), ArcPrintParms().SaveArcPrintParms(Archive); }},
  };
  // A fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 Random(40);
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.File);
    // Random bytes: Booleans above 1, NULs inside strings and length bytes above N come back as
    // read, through the window copies too.
    TBytes Image(C.Size);
    for (uint8_t& Byte : Image) Byte = uint8_t(Random());
    // The local preferences start with a text of at most 30 characters: it reads as 30 long, yet
    // the 200 must return to the file.
    Image[0] = 200;  // a length byte above N
    WriteFileBytes(Path(C.File), Image);
    TRecordView View;
    C.ReadAndSave(View);
    EXPECT_EQ(ReadFileBytes(Path(C.File)), Image);
  }
  EMailSetup().ReadEMailSetup();  // read only: the e-mail record is never written here
}

TEST_F(Recovery, WindowCopiesExchangeEveryField) {
  TRecordView View;
  ChDirParms().SetDefaultChDirParms();
  ChDirParms().SetChDirParmsToPrintNamesForm(View);
  // The values are keyed by field name, so two fields sharing a name would collapse into one and
  // make the count too small.
  EXPECT_EQ(View.Values.size(), std::size(ChDirFields::All));
  EXPECT_EQ(std::get<String>(View.Values.at(u"ParishLabel")), u"Parish Group : ");

  // Without this the church directory's names would still be in the view and be counted below.
  View.Values.clear();
  PrintParms().GetPrintParms(View);
  EXPECT_EQ(View.Values.size(), std::size(PrintParmsFields::All));
  auto Markers = std::get<std::vector<String>>(View.Values.at(u"StatusMarkers"));
  // Stops the test here if the count is wrong, because the next line writes to index 299.
  ASSERT_EQ(Markers.size(), 300u);
  Markers[299] = u"LAST";
  View.Values[u"StatusMarkers"] = Markers;
  View.Values[u"FontRecord.Size"] = int32_t(11);
  View.Values[u"vl2Width"] = int32_t(-7);
  PrintParms().SetPrintParms(View);
  const TZEPRecord& R = PrintParms().PrintParmsRec;
  // Read by raw offset, so the layout is checked apart from the field definitions. A marker takes
  // 6 bytes, a length byte plus 5 characters, which puts the last one at 243 + 299 * 6 = 2037.
  EXPECT_EQ(R.GetShortString(243 + 299 * 6, 5), u"LAST");
  EXPECT_EQ(R.GetInt16(102), 11);
  EXPECT_EQ(R.GetInt32(2176), -7);

  View.Values[u"OutputForm"] = int32_t(40000);  // a value the 16-bit field cannot hold
  // The largest 16-bit value is 32767. The refusal has to come before the file is created, which
  // the next line checks.
  EXPECT_THROW(PrintParms().SavePrintParms(u"", View), nox::Exception);
  EXPECT_FALSE(FileExists(Path("ZEPPrintNamesPrintParams.HRW")));
}

TEST_F(Recovery, RecordSizes) {
  TRecordView View;
  TClerkView Clerk;
  TArchiveWindow Archive;
  // Filled by hand because no read fills this window before it is saved.
  Archive.Values = {
      {u"ListSelection", int32_t(0)}, {u"OutputForm", int32_t(0)}, {u"SortOrder", int32_t(0)}, {u"InvertName", false}};
  // The views are filled before the saves below, which take their values from them.
  ClerkPrintParms().GetClerkPrintParms(Clerk);
  PrintParms().GetPrintParms(View);
  StatementsPrintParms().GetPrintParms(View);
  LocalPreferences().SaveLocalPrefs();
  ScreenSizes().SaveScreenSizes();
  EnvDef().WriteEnvDefs();
  DymoInfo().WriteDymoInfo();
  PrintParms().SavePrintParms(u"", View);
  ChDirParms().SaveChDirParms();
  StatementsPrintParms().SavePrintParms(View);
  ClerkPrintParms().SaveClerkPrintParms(Clerk);
  ArcPrintParms().SaveArcPrintParms(Archive);
  const std::pair<const char*, size_t> Files[] = {{"ZEP Local Preferences FMX.HRW", 512},
                                                  {" FMX.HRW", 60},
                                                  {"ZEPEnvelopeDefinition.HRW", 464},
                                                  {"ZEPDymoPrinterInfo.HRW", 332},
                                                  {"ZEPPrintNamesPrintParams.HRW", 2184},
                                                  {"ZEPChDirParams.HRW", 88},
                                                  {"ZEPStatementsPrintParms.HRW", 80},
                                                  {"ZEPClerkPrintParms.HRW", 86},
                                                  {"WPrt-Par.Arc", 8}};
  for (const auto& [File, Size] : Files) EXPECT_EQ(ReadFileBytes(Path(File)).size(), Size) << File;
  // The e-mail record is only read, never saved, so its size is checked in memory instead of on
  // disk.
  EXPECT_EQ(EMailSetup().EMailRec.Size(), 488u);
}

}  // namespace
}  // namespace zep::test
