// Index files are outside input: random and mutated index files of a table with a unique and a
// non-unique index are opened; every tree is dumped, measured, walked both ways and searched, the
// file is verified, then verified with repair (after which it must verify clean and hold no
// trees), and an entry is inserted and deleted and the file flushed. An engine error or success
// is fine; a crash, a hang, a leak or an allocation beyond what the file holds is a finding.
//
// Input: one byte of flags (bit 0: the table is a system table, whose header area is smaller),
// then the file: its header image, with the fields that tie a file to its engine (checksum,
// signature, character set, password digest) and the Writing byte made valid so that the walks
// get past the header checks, then its pages.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_seed.h"
#include "fuzz_tablefile.h"
#include "noxindexes.h"
#include "noxindexfile.h"
#include "noxindexnav.h"
#include "noxtype.h"

namespace {

using namespace nox;
using noxfuzz::Quietly;

constexpr int32_t PageSize = 128;
// Steps of a walk along the leaf chain: a loop of links in a damaged file must end.
constexpr int32_t MaxPageSteps = 20000;

// A table with columns A (Integer) and Name (VarChar 4), a primary key on A and a plain index on
// Name and A descending, in 128-byte pages.
class TFuzzIndexTable : public noxfuzz::TFuzzTableOwner {
public:
  explicit TFuzzIndexTable(bool SystemTable) {
    FTable.SetSystemObject(SystemTable);
    TNOXColumn* A = AddColumn(u"A", dtInteger, 0);
    TNOXColumn* Name = AddColumn(u"Name", dtChar, 4);
    FTable.Columns().SetupColumns();
    FTable.SetRowsetRowSize(FTable.Columns().RowsetRowSize());
    FTable.SetIndexPageSize(PageSize);
    AddIndex(u"Key", itPrimaryKey, {A}, nullptr);
    AddIndex(u"ByName", itPlain, {Name, A}, A);
    FIndex = std::make_unique<TNOXIndexManager>(this);
  }

  int32_t RowsLastNumber() override { return 1000; }
  TNOXIndexManager& Index() { return *FIndex; }

private:
  void AddIndex(StringView Name, int32_t Type, std::initializer_list<TNOXColumn*> Columns, TNOXColumn* Descending) {
    auto* Index = static_cast<TNOXIndex*>(FTable.Indexes().GetNewObject());
    Index->SetName(Name);
    Index->SetIndexType(Type);
    for (TNOXColumn* Column : Columns) {
      auto* Part = static_cast<TNOXIndexColumn*>(Index->IndexColumns().GetNewObject());
      Part->SetSourceColumn(Column);
      Part->SetDescending(Column == Descending);
      Index->IndexColumns().Add(Part);
    }
    FTable.Indexes().Add(Index);
    Index->Validate();
  }

  std::unique_ptr<TNOXIndexManager> FIndex;
};

// Key values of index Number for row Row.
void SetKey(TNOXContainedIndexKeyValues& Key, int32_t Number, int32_t Row) {
  if (Number == 0) {
    Key[0].SetAsInteger(Row);
  } else {
    Key[0].SetAsString(String(size_t(1 + Row % 4), char16_t(u'a' + Row % 26)));
    Key[1].SetAsInteger(Row);
  }
  Key.SetRowID(Row);
}

// Walks index Number forward and backward and answers the entries met forward.
int32_t Walk(TFuzzIndexTable& T, int32_t Number) {
  TNOXIndexNavigator Navigator(&T.Index(), Number);
  bool Changes = false;
  int32_t Forward = 0;
  Quietly([&] {
    for (bool More = Navigator.First(Changes); More && Forward < MaxPageSteps; More = Navigator.Next(Changes))
      ++Forward;
  });
  Quietly([&] {
    int32_t Steps = 0;
    for (bool More = Navigator.Last(Changes); More && Steps < MaxPageSteps; More = Navigator.Prior(Changes)) ++Steps;
  });
  Quietly([&] {
    TNOXContainedIndexKeyValues Search(csUnicode, T.Table().Indexes().GetIndex(Number));
    SetKey(Search, Number, 7);
    Navigator.Search(Search, 0, false, Changes);
    Navigator.GotoKey(Search, Changes);
  });
  return Forward;
}

void ReadIndexes(TFuzzIndexTable& T) {
  TNOXIndexManager& M = T.Index();
  M.Open();
  for (int32_t i = 0; i < 2; ++i) {
    Quietly([&] { (void)M.DumpIndex(i, true); });
    Quietly([&] { (void)M.CalculateSpace(i); });
    Quietly([&] { (void)M.CalculateSlackSpace(i); });
    Quietly([&] { (void)M.CalculateInternalPages(i); });
    Walk(T, i);
  }
  bool Found = false;
  Quietly([&] { M.Verify(Found, false); });
  // A repaired file verifies clean; when its trees were damaged it holds none.
  bool Repaired = false;
  Quietly([&] {
    M.Verify(Found, true);
    M.FlushFile(false);
    Repaired = true;
  });
  if (Repaired) {
    bool Again = false;
    NOXFUZZ_CHECK(M.Verify(Again, false));
    NOXFUZZ_CHECK(!Again);
    for (int32_t i = 0; i < 2; ++i) NOXFUZZ_CHECK(Walk(T, i) == M.IndexHeader(i).ExternalKeys);
  }
  // A change through the damaged free list and counters, then a flush.
  for (int32_t i = 0; i < 2; ++i)
    Quietly([&] {
      TNOXIndexNavigator Navigator(&M, i);
      TNOXContainedIndexKeyValues Key(csUnicode, T.Table().Indexes().GetIndex(i));
      SetKey(Key, i, 999);
      Navigator.Insert(Key, 999);
      Navigator.Delete(Key, 999);
    });
  Quietly([&] { M.FlushFile(false); });
}

// Real files written by the engine: trees of one page and of several levels, with a free list.
std::vector<noxfuzz::Seed> IndexPageSeeds() {
  std::vector<noxfuzz::Seed> Seeds;
  for (int32_t Rows : {5, 300}) {
    TFuzzIndexTable T(false);
    T.Index().CreateAndOpen();
    for (int32_t i = 0; i < 2; ++i) {
      TNOXIndexNavigator Navigator(&T.Index(), i);
      TNOXContainedIndexKeyValues Key(csUnicode, T.Table().Indexes().GetIndex(i));
      for (int32_t Row = 1; Row <= Rows; ++Row) {
        SetKey(Key, i, Row * 7 % 311);
        Navigator.Insert(Key, Row);
      }
      for (int32_t Row = 1; Row <= Rows; Row += 3) {
        SetKey(Key, i, Row * 7 % 311);
        Navigator.Delete(Key, Row);
      }
    }
    T.Index().FlushFile(false);
    const std::string Image = T.InputImage(T.Index());
    noxfuzz::Seed Seed = {0};
    Seed.insert(Seed.end(), Image.begin(), Image.end());
    Seeds.push_back(std::move(Seed));
  }
  return Seeds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  TFuzzIndexTable T((Data[0] & 1) != 0);
  Quietly([&] {
    T.WriteFile(T.Index(), T.Settings().IndexExtension(), Data + 1, Size - 1);
    ReadIndexes(T);
  });
  return 0;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  noxfuzz::WriteSeeds(argc, argv, IndexPageSeeds());
  return 0;
}
