// Fuzzes the table files (format in storagefiles_fuzz.h).
#include <fstream>
#include <string>
#include <vector>

#include "storagefiles_fuzz.h"

namespace {

using namespace noxfuzz::storagefiles;

// Real files written by the engine: rows with names and BLOBs, a BLOB file, a published-updates
// log. Mutations start from them.
std::vector<std::string> TableFileSeeds() {
  TFuzzTable T;
  T.Rows().CreateAndOpen();
  T.Blobs().CreateAndOpen();
  T.Updates().CreateAndOpen();
  TNOXRowsetNavigator Navigator(&T.Rows());
  TNOXRowsetRow Buffer(&T.Rows());
  TNOXRowsetRowValues Values(&T.Rows(), &T.Table().Columns(), false);
  Values.SetRow(&Buffer);
  TNOXMemoryStream Entry;
  for (int32_t i = 1; i <= 16; ++i) {
    Values.Clear();
    Values[0].SetAsInteger(T.Rows().GetLastRowID());
    Values[1].SetAsString(u"row");
    if (i % 3 == 0) {
      const std::string Blob(size_t(i * 9), char('a' + i));
      Values.RowValue(2).GetBlobStream()->Write(Blob.data(), int32_t(Blob.size()));
    }
    Values[3].SetAsCurrency(i * 10000);
    int32_t Number = 0, Counter = 0;
    Navigator.Insert(T.Rows().GetLastVersion(), Values, Number, Counter);
    if (i % 4 == 0) Navigator.Delete(Values, 2, Counter);
    Entry.SetSize(i * 11);
    T.Updates().WriteStream(Entry);
  }
  for (TNOXTableFileManager* M : {static_cast<TNOXTableFileManager*>(&T.Rows()), static_cast<TNOXTableFileManager*>(&T.Blobs()),
                                  static_cast<TNOXTableFileManager*>(&T.Updates())})
    M->FlushFile(false);
  std::string Blobs = T.InputImage(T.Blobs());
  Blobs.resize((Blobs.size() + 15) / 16 * 16);
  return {std::string("\0", 1) + char(Blobs.size() / 16) + T.InputImage(T.Rows()) + Blobs,
          std::string("\1\0", 2) + T.InputImage(T.Blobs()),
          std::string("\2\0", 2) + T.InputImage(T.Updates())};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TFuzzTable T;
  RunOne(T, Data, Size);
  return 0;
}

// Writes the seed inputs into the corpus folder (the last argument that is not a flag) when it
// has none of them yet.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  std::string Corpus;
  for (int i = 1; i < *argc; ++i)
    if ((*argv)[i][0] != '-') Corpus = (*argv)[i];
  if (Corpus.empty()) return 0;
  const std::vector<std::string> Seeds = TableFileSeeds();
  for (size_t i = 0; i < Seeds.size(); ++i) {
    std::ofstream(Corpus + "/seed-" + std::to_string(i), std::ios::binary) << Seeds[i];
  }
  return 0;
}
