// The print parameters of the membership program's clerk's report: one 86-byte record in the
// settings folder's "ZEPClerkPrintParms.HRW". The report window shows and gives back four of its
// fields (OutputForm, ReportTitle, ReportAddress, InvertName) through a TClerkReportView.
#pragma once

#include "PrintNamesLibrary.h"
#include "ZEPRecord.h"

namespace zep {

// tClerkPrintParmRecord, 86 bytes.
namespace ClerkFields {
inline constexpr uint32_t Size = 86;
using L = TZEPLayout<Size>;
inline constexpr auto OutputForm = L::Int16(u"OutputForm", 0);
inline constexpr auto ReportTitle = L::ShortString(u"ReportTitle", 2, 40);
inline constexpr auto ReportAddress = L::Int16(u"ReportAddress", 44);
inline constexpr auto PrintSummary = L::Boolean(u"PrintSummary", 46);
inline constexpr auto PrintIncoming = L::Boolean(u"PrintIncoming", 47);
inline constexpr auto PrintOutgoing = L::Boolean(u"PrintOutgoing", 48);
inline constexpr auto PrintAddressChange = L::Boolean(u"PrintAddressChange", 49);
inline constexpr auto InvertName = L::Boolean(u"InvertName", 50);
inline constexpr auto Destination = L::Ordinal<tDestination>(u"Destination", 51);
inline constexpr auto FontRecordName = L::ShortString(u"FontRecord.Name", 52, 30);
inline constexpr auto FontRecordSize = L::Int16(u"FontRecord.Size", 84);
// The fields the report window shows.
inline constexpr TZEPField Shown[] = {OutputForm, ReportTitle, ReportAddress, InvertName};
}  // namespace ClerkFields

// The clerk's report window: the four shown fields, and two further text fields of its own.
class TClerkReportView : public TZEPRecordView {
public:
  // Empties the window's two further text fields.
  virtual void ClearFurtherTexts() = 0;
};

// The clerk's report parameters.
class tClerkPrintParms {
public:
  TZEPRecord ClerkPrintParms{ClerkFields::Size};
  // The file's name: settings folder and "ZEPClerkPrintParms.HRW".
  static String ClerkParmsFile();
  // Reads the record and shows its four fields in View. When the file cannot be opened or read,
  // View shows the first output form (0), the title "Clerk's Membership Report", no address
  // choice (-1), InvertName off, and empties its further texts; the record keeps its values.
  void GetClerkPrintParms(TClerkReportView& View);
  // Takes the four fields from View and replaces the file by the record; raises EInOutError.
  void SaveClerkPrintParms(TClerkReportView& View);
};

// Creates the unit's process-wide object (again: afresh).
void ClerkReportsStartUp();
// Releases it.
void ClerkReportsShutDown();
// The process-wide object; raises nox::Exception before ClerkReportsStartUp.
tClerkPrintParms& ClerkPrintParms();

}  // namespace zep
