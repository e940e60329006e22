// Fuzzes the text import of a local cursor (IMPORT TABLE of delimited or tagged text): the first
// byte picks the options, the rest is the file, imported into the keyed table of fuzz_localtable.h.
// Options byte: bit 0 tagged (else delimited); bits 1-2 the encoding (0 ANSI, 1 UTF-16LE, else
// detected from the byte-order mark); bit 3 the first line holds column names; bit 4 no quote
// character; bit 5 ';' delimits (else ','); bit 6 ',' is the decimal character; bit 7 at most two
// rows. Every input ends in success or an engine error, and an import of at most two rows adds no
// more.
#include <memory>
#include <string>

#include "fuzz_localtable.h"
#include "fuzz_seed.h"
#include "noxcursortext.h"
#include "noxerror.h"
#include "noxlocalcursor.h"
#include "noxmemfilemgr.h"

using namespace nox;

namespace {

TNOXLocalCursor& Cursor() { return static_cast<TNOXLocalCursor&>(*noxfuzz::LocalTable().Cursor); }

// The options the input's first byte picks (the same for the export that makes a seed).
TNOXTextOptions OptionsOf(uint8_t Bits) {
  TNOXTextOptions Options;
  Options.Format = (Bits & 1) != 0 ? tfTagged : tfDelimited;
  const int32_t Encoding = (Bits >> 1) & 3;
  Options.Encoding = Encoding == 0 ? teAnsi : Encoding == 1 ? teUnicode : teDefault;
  Options.UseHeaders = (Bits & 8) != 0;
  if ((Bits & 16) != 0) Options.QuoteChar = 0;
  if ((Bits & 32) != 0) Options.DelimiterChar = u';';
  if ((Bits & 64) != 0) Options.DecimalChar = u',';
  if ((Bits & 128) != 0) Options.MaxRows = 2;
  return Options;
}

// The table's rows exported with the options of Bits, behind that byte.
noxfuzz::Seed ExportSeed(uint8_t Bits) {
  TNOXMemoryFileManager Files(nullptr);
  std::unique_ptr<TNOXFileStream> File = Files.CreateFile(u"export.txt", false, false, false);
  Cursor().ExportTo(*File, OptionsOf(Bits));
  noxfuzz::Seed Seed(size_t(File->GetSize()) + 1, Bits);
  File->SetPosition(0);
  File->Read(Seed.data() + 1, int32_t(Seed.size() - 1));
  return Seed;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int32_t Id = 1; Id <= 3; ++Id) noxfuzz::LocalTable().InsertRow(Id);
  std::vector<noxfuzz::Seed> Seeds;
  // Delimited and tagged, ANSI and UTF-16LE, with and without headers, quotes and ',' decimals.
  for (uint8_t Bits : {0x00, 0x08, 0x02, 0x0A, 0x01, 0x09, 0x03, 0x0B, 0x78, 0x06, 0x88})
    Seeds.push_back(ExportSeed(Bits));
  noxfuzz::LocalTable().Cursor->Empty(false);
  noxfuzz::WriteSeeds(argc, argv, Seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1 || Size > 1 << 20) return 0;
  TNOXMemoryFileManager Files(nullptr);
  std::unique_ptr<TNOXFileStream> File = Files.CreateFile(u"import.txt", false, false, false);
  File->Write(Data + 1, int32_t(Size - 1));
  File->SetPosition(0);
  const TNOXTextOptions Options = OptionsOf(Data[0]);
  try {
    Cursor().ImportFrom(*File, Options);
  } catch (const ENOXException&) {
    // Refused with an engine error: a valid end.
  }
  if (Options.MaxRows >= 0) NOXFUZZ_CHECK(noxfuzz::LocalTable().Cursor->GetTotalRowCount() <= Options.MaxRows);
  if (noxfuzz::LocalTable().Cursor->GetTotalRowCount() != 0) noxfuzz::LocalTable().Cursor->Empty(false);
  return 0;
}
