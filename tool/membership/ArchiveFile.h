// The print parameters of the membership program's archive report: one 8-byte record in the
// archive folder's "WPrt-Par.Arc". The archive window shows and gives back ListSelection,
// OutputForm, SortOrder and InvertName through a TArchiveView, and SortOrder picks the index of
// the archive table it shows.
#pragma once

#include "ZEPRecord.h"

namespace zep {

enum class tSeeReport : uint8_t { OnPrinter, OnScreen, OnDisk };

// tArcPrintRecord, 8 bytes.
namespace ArcFields {
inline constexpr uint32_t Size = 8;
using L = TZEPLayout<Size>;
inline constexpr auto ListSelection = L::Int16(u"ListSelection", 0);
inline constexpr auto OutputForm = L::Int16(u"OutputForm", 2);
inline constexpr auto SortOrder = L::Int16(u"SortOrder", 4);
inline constexpr auto InvertName = L::Boolean(u"InvertName", 6);
inline constexpr auto SeeReport = L::Ordinal<tSeeReport>(u"SeeReport", 7);
// The fields the archive window shows.
inline constexpr TZEPField Shown[] = {ListSelection, OutputForm, SortOrder, InvertName};
}  // namespace ArcFields

// The archive window: the four shown fields and the index of its archive table.
class TArchiveView : public TZEPRecordView {
public:
  // Sets the index the archive table is shown in.
  virtual void SetArchiveIndexName(const String& IndexName) = 0;
};

// The archive report parameters.
class tArcPrintParms {
public:
  TZEPRecord ArcPrintParms{ArcFields::Size};
  // The file's name: archive folder and "WPrt-Par.Arc".
  static String ArcParmsFile();
  // Reads the record and shows its four fields in View; SortOrder 0 sets the index "Last Name and
  // Goes By Order", 1 "Archive Date Order". When the file cannot be opened or read, View shows 0,
  // 0, 0 and off; the record keeps its values.
  void GetArcPrintParms(TArchiveView& View);
  // Takes the four fields from View and replaces the file by the record; raises EInOutError.
  void SaveArcPrintParms(TArchiveView& View);
};

// Creates the unit's process-wide object (again: afresh).
void ArchiveFileStartUp();
// Releases it.
void ArchiveFileShutDown();
// The process-wide object; raises nox::Exception before ArchiveFileStartUp.
tArcPrintParms& ArcPrintParms();

}  // namespace zep
