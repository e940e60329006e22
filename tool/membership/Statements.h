// The membership program's contribution-statement print parameters: one 80-byte record in the
// settings folder's "ZEPStatementsPrintParms.HRW", read with the print parameters' rule (a missing
// file is created empty, a short one recreated empty) and copied to and from the statements
// window through a TZEPRecordView.
#pragma once

#include "PrintNamesLibrary.h"
#include "ZEPRecord.h"

namespace zep {

enum class tPledgersOptions : uint8_t { PledgeOnly, AltAlso };
enum class tNonPledgersOptions : uint8_t { NoStatement, UseDetail, UseSummary, UseCurrent, UseYTD };
enum class tStatementMessage : uint8_t { Before, After, None };

// tStatementsPrintRec, 80 bytes; margins and name position in inches.
namespace StatementsFields {
inline constexpr uint32_t Size = 80;
using L = TZEPLayout<Size>;
inline constexpr auto Statement = L::Int16(u"Statement", 0);
inline constexpr auto PledgersOptions = L::Ordinal<tPledgersOptions>(u"PledgersOptions", 2);
inline constexpr auto NonPledgersOptions = L::Ordinal<tNonPledgersOptions>(u"NonPledgersOptions", 3);
inline constexpr auto ShowNonPledgeGiving = L::Boolean(u"ShowNonPledgeGiving", 4);
inline constexpr auto UseUnpaidBalance = L::Boolean(u"UseUnpaidBalance", 5);
inline constexpr auto SortOrder = L::Int16(u"SortOrder", 6);
inline constexpr auto EnvType = L::Int16(u"EnvType", 8);
inline constexpr auto TopOfFile = L::Boolean(u"TopOfFile", 10);
inline constexpr auto Individuals = L::Boolean(u"Individuals", 11);
inline constexpr auto PrintEnvNum = L::Boolean(u"PrintEnvNum", 12);
inline constexpr auto StatementMessage = L::Ordinal<tStatementMessage>(u"StatementMessage", 13);
inline constexpr auto Destination = L::Ordinal<tDestination>(u"Destination", 14);
inline constexpr auto FontRecordName = L::ShortString(u"FontRecord.Name", 16, 30);
inline constexpr auto FontRecordSize = L::Int16(u"FontRecord.Size", 48);
inline constexpr auto TopMargin = L::Double(u"TopMargin", 56);
inline constexpr auto BottomMargin = L::Double(u"BottomMargin", 64);
inline constexpr auto NamePos = L::Double(u"NamePos", 72);
// Every field, in record order.
inline constexpr TZEPField All[] = {
    Statement, PledgersOptions, NonPledgersOptions, ShowNonPledgeGiving, UseUnpaidBalance, SortOrder, EnvType,
    TopOfFile, Individuals, PrintEnvNum, StatementMessage, Destination, FontRecordName, FontRecordSize, TopMargin,
    BottomMargin, NamePos};
}  // namespace StatementsFields

// The statements window's print parameters.
class tStatementsPrintParms {
public:
  TZEPRecord StatementsPrintParmRec{StatementsFields::Size};
  // The file's name: settings folder and "ZEPStatementsPrintParms.HRW".
  static String StatementsPrintParmFile();
  // Reads the record and shows it in View; a missing file is created empty and a file too short
  // is recreated empty, the record keeping its values and View untouched.
  void ReadPrintParms(TZEPRecordView& View);
  // Takes the record from View and replaces the file by it; raises EInOutError.
  void SavePrintParms(TZEPRecordView& View);
  // Shows every field in View.
  void GetPrintParms(TZEPRecordView& View) const;
  // Takes every field from View.
  void SetPrintParms(TZEPRecordView& View);
};

// Creates the unit's process-wide object (again: afresh).
void StatementsStartUp();
// Releases it.
void StatementsShutDown();
// The process-wide object; raises nox::Exception before StatementsStartUp.
tStatementsPrintParms& StatementsPrintParms();

}  // namespace zep
