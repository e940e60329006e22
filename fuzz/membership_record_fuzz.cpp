// The membership settings records: the first byte picks a record and a code page, the rest is the
// record's image (cut or zero-padded to its size). Every field is read, shown in a window and taken
// back: no input may crash, values read from a record are always accepted back, and a record that
// the membership program copies through a window comes back byte for byte. The seeds are each
// record kind's empty image.
#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "ArchiveFile.h"
#include "ClerkReports.h"
#include "Preferences.h"
#include "PrintNamesLibrary.h"
#include "SendEMailFMX.h"
#include "Statements.h"
#include "fuzz_seed.h"
#include "noxenv.h"

namespace {

using namespace zep;

class TKeepingView : public TZEPRecordView {
public:
  void ShowValue(const TZEPField& Field, const TZEPValue& Value) override { Values[String(Field.Name)] = Value; }
  TZEPValue TakeValue(const TZEPField& Field) override { return Values.at(String(Field.Name)); }
  std::map<String, TZEPValue> Values;
};

struct TRecordKind {
  uint32_t Size;
  std::span<const TZEPField> Fields;
  bool Window;  // the record's window copies take every field it shows
};

// The fields of the records without a window table, enough to reach every kind of field.
constexpr TZEPField PreferenceFields[] = {
    LocalPrefsFields::MemStatDefault, LocalPrefsFields::MemberHouseholdDefault, LocalPrefsFields::fpFirstName,
    LocalPrefsFields::LabelLeftOffset, LocalPrefsFields::LineShade, LocalPrefsFields::UserBackupPath,
    LocalPrefsFields::EMDScale, LocalPrefsFields::PNScale};
constexpr TZEPField DymoFontFields[] = {DymoFields::DymoPrinterName, DymoFields::ntFont.Name, DymoFields::ntFont.Size,
                                        DymoFields::ntFont.Style};

const TRecordKind Kinds[] = {
    {LocalPrefsFields::Size, PreferenceFields, false},   {DymoFields::Size, DymoFontFields, false},
    {PrintParmsFields::Size, PrintParmsFields::All, true}, {ChDirFields::Size, ChDirFields::All, true},
    {StatementsFields::Size, StatementsFields::All, true}, {ClerkFields::Size, ClerkFields::Shown, true},
    {ArcFields::Size, ArcFields::Shown, true}};

const int32_t CodePages[] = {1252, 1251, 932, 936, 1250};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  std::vector<noxfuzz::Seed> Seeds;
  for (size_t Kind = 0; Kind < std::size(Kinds); ++Kind) Seeds.push_back({uint8_t(Kind)});
  noxfuzz::WriteSeeds(argc, argv, Seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const TRecordKind& Kind = Kinds[Data[0] % std::size(Kinds)];
  nox::SetSystemAnsiCodePage(CodePages[Data[0] / std::size(Kinds) % std::size(CodePages)]);
  TBytes Image(Kind.Size, 0);
  std::copy_n(Data + 1, std::min<size_t>(Size - 1, Kind.Size), Image.begin());
  TZEPRecord Record(Kind.Size);
  Record.Assign(Image);
  TKeepingView View;
  ShowRecord(Record, Kind.Fields, View);
  TakeRecord(Record, Kind.Fields, View);
  if (Kind.Window && !std::ranges::equal(Record.Image(), Image)) __builtin_trap();
  return 0;
}
