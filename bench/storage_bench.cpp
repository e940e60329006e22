// Table storage below SQL: 1,000,000 rows of an Integer key, an Integer, a VarChar(40), a Decimal
// and a TimeStamp inserted into a rows file through the cache, flushed to disk with the Writing
// protocol's syncs, then read back in row order. The table is opened exclusively, as a bulk load
// is: the cache writes its buffers in runs when it fills. bench/storage_vs_sqlite.sh runs this
// beside the SQLite reference workload of the same rows.
//
// The index benchmarks insert 1,000,000 Integer keys in random order into a primary-key index
// (4 KB pages, a 64 MB index cache) through the index navigator and flush the file, and run
// 100,000 random point lookups (navigator Search) on that index; pages_per_lookup counts the
// cache page gets per lookup (the tree's depth).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <numeric>
#include <random>

#include "noxcolumns.h"
#include "noxenginesettings.h"
#include "noxindexes.h"
#include "noxindexnav.h"
#include "noxlocktype.h"
#include "noxosfilemgr.h"
#include "noxrowsetfile.h"
#include "noxstring.h"
#include "noxtables.h"
#include "noxtype.h"

namespace nox {
namespace {

constexpr int32_t RowsToInsert = 1000000;

class TBenchRoot : public TNOXConfigObject {
public:
  TBenchRoot() : TNOXConfigObject(nullptr) {}
  int32_t GetConfigCharacterSet() const override { return csUnicode; }
  bool GetNameRequired() const override { return false; }
  bool GetNameValidation() const override { return false; }
  String GetTypeName() const override { return u"configuration"; }
};

class TBenchTable : public TNOXTableFileOwner {
public:
  explicit TBenchTable(const std::string& Folder, int32_t CacheBytes = 1 << 20)
      : FTable(&FRoot, nullptr), FFiles(nullptr), FSettings(nullptr), FFolder(FromUtf8(Folder)) {
    FTable.SetName(u"t");
    FTable.SetInternalName(u"t");
    FTable.CreateSystemColumns();
    Add(u"id", dtInteger, 0);
    Add(u"cat", dtInteger, 0);
    Add(u"name", dtChar, 40);
    Add(u"amount", dtDecimal, 0);
    Add(u"created", dtTimeStamp, 0);
    FTable.Columns().SetupColumns();
    FTable.SetRowsetRowSize(FTable.Columns().RowsetRowSize());
    FTable.SetMaxRowBufferSize(CacheBytes);
    FTable.Lock(ltExclusive);
  }
  TNOXBaseTable& Table() override { return FTable; }
  TNOXFileManager& FileManager() override { return FFiles; }
  const TNOXEngineManagerSettings& Settings() override { return FSettings; }
  TNOXTableFilePathParts PathParts() override {
    TNOXTableFilePathParts Parts;
    Parts.DatabaseFullPath = FFolder;
    return Parts;
  }
  bool CheckForChanges() override { return false; }  // the table is locked exclusively
  // A primary key on "id" with 4 KB pages and a 64 MB cache.
  void AddKeyIndex() {
    FTable.SetIndexPageSize(4096);
    FTable.SetMaxIndexBufferSize(64 << 20);
    auto* Index = static_cast<TNOXIndex*>(FTable.Indexes().GetNewObject());
    Index->SetName(u"pk");
    Index->SetIndexType(itPrimaryKey);
    auto* Part = static_cast<TNOXIndexColumn*>(Index->IndexColumns().GetNewObject());
    Part->SetSourceColumn(FTable.Columns().GetColumn(1));
    Index->IndexColumns().Add(Part);
    FTable.Indexes().Add(Index);
    Index->Validate();
  }

private:
  void Add(StringView Name, int32_t DataType, int32_t Length) {
    auto* Column = static_cast<TNOXColumn*>(FTable.Columns().GetNewObject());
    Column->SetName(Name);
    Column->SetID(FTable.Columns().Count() + 1);
    Column->SetDataType(DataType);
    if (Length != 0) Column->SetLength(Length);
    FTable.Columns().Add(Column);
  }

  TBenchRoot FRoot;
  TNOXBaseTable FTable;
  TNOXOSFileManager FFiles;
  TNOXEngineManagerSettings FSettings;
  String FFolder;
};

std::string MakeFolder() {
  char Template[] = "/tmp/noxbenchXXXXXX";
  return mkdtemp(Template);
}

void InsertRows(TBenchTable& Table, TNOXRowsetManager& Rows) {
  TNOXRowsetNavigator Navigator(&Rows);
  TNOXRowsetRow Buffer(&Rows);
  TNOXRowsetRowValues Values(&Rows, &Table.Table().Columns(), false);
  Values.SetRow(&Buffer);
  Values.Clear();
  const int64_t Created = 63676022400000;  // 2019-01-01 00:00:00
  String Name;
  for (int32_t i = 1; i <= RowsToInsert; ++i) {
    Values[0].SetAsInteger(Rows.GetLastRowID());
    Values[1].SetAsInteger(i);
    Values[2].SetAsInteger(i % 1000);
    Name.assign(u"name");
    Name += IntegerToStr(i % 1000);
    Values[3].SetAsString(Name);
    Values[4].SetAsCurrency(int64_t(i) * 2500);
    Values[5].SetAsTimeStamp(Created);
    int32_t Number = 0, Counter = 0;
    Navigator.Insert(Rows.GetLastVersion(), Values, Number, Counter);
  }
}

int64_t ReadRows(TNOXRowsetManager& Rows) {
  TNOXRowsetNavigator Navigator(&Rows);
  bool Changes = false;
  int64_t Sum = 0;
  for (bool More = Navigator.First(Changes); More; More = Navigator.Next(Changes))
    Sum += Navigator.RowValues()[1].AsInteger() + Navigator.RowValues()[4].AsCurrency();
  return Sum;
}

// Insert 1M rows through the cache and flush them to disk (synced).
void BM_StorageInsertAndFlush1M(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string Folder = MakeFolder();
    {
      TBenchTable Table(Folder);
      TNOXRowsetManager Rows(&Table);
      Rows.CreateAndOpen();
      state.ResumeTiming();
      InsertRows(Table, Rows);
      Rows.FlushFile(true);
      state.PauseTiming();
      state.counters["file_MB"] = double(Rows.AvailableHeaderSize() + int64_t(Rows.LastNumber()) * Rows.BufferSize()) / 1e6;
    }
    std::filesystem::remove_all(Folder);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * RowsToInsert);
}

// Read the 1M rows back in row order from a freshly opened file (cold cache, warm page cache).
void BM_StorageReadBack1M(benchmark::State& state) {
  const std::string Folder = MakeFolder();
  {
    TBenchTable Table(Folder);
    TNOXRowsetManager Rows(&Table);
    Rows.CreateAndOpen();
    InsertRows(Table, Rows);
    Rows.FlushFile(true);
  }
  for (auto _ : state) {
    TBenchTable Table(Folder);
    TNOXRowsetManager Rows(&Table);
    Rows.Open();
    benchmark::DoNotOptimize(ReadRows(Rows));
  }
  state.SetItemsProcessed(state.iterations() * RowsToInsert);
  std::filesystem::remove_all(Folder);
}

// The 1M keys in a random order (the same order in every run).
std::vector<int32_t> ShuffledKeys() {
  std::vector<int32_t> Keys(RowsToInsert);
  std::iota(Keys.begin(), Keys.end(), 1);
  std::shuffle(Keys.begin(), Keys.end(), std::mt19937(2019));
  return Keys;
}

void InsertKeys(TNOXIndexManager& Index, const std::vector<int32_t>& Keys) {
  TNOXIndexNavigator Navigator(&Index, 0);
  TNOXContainedIndexKeyValues Values(csUnicode, Index.Table().Indexes().GetIndex(0));
  for (int32_t Key : Keys) {
    Values[0].SetAsInteger(Key);
    Navigator.Insert(Values, Key);
  }
}

// Insert 1M Integer keys in random order into a primary-key index and flush it (synced).
void BM_IndexInsertRandom1M(benchmark::State& state) {
  const std::vector<int32_t> Keys = ShuffledKeys();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string Folder = MakeFolder();
    {
      TBenchTable Table(Folder);
      Table.AddKeyIndex();
      TNOXIndexManager Index(&Table);
      Index.CreateAndOpen();
      state.ResumeTiming();
      InsertKeys(Index, Keys);
      Index.FlushFile(true);
      state.PauseTiming();
      state.counters["pages"] = Index.LastNumber();
    }
    std::filesystem::remove_all(Folder);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * RowsToInsert);
}

// 100k random point lookups through the navigator on the 1M-key index (warm cache).
void BM_IndexLookup100k(benchmark::State& state) {
  constexpr int32_t Lookups = 100000;
  const std::string Folder = MakeFolder();
  TBenchTable Table(Folder);
  Table.AddKeyIndex();
  TNOXIndexManager Index(&Table);
  Index.CreateAndOpen();
  InsertKeys(Index, ShuffledKeys());
  Index.FlushFile(true);
  TNOXIndexNavigator Navigator(&Index, 0);
  TNOXContainedIndexKeyValues Values(csUnicode, Table.Table().Indexes().GetIndex(0));
  std::mt19937 Random(22);
  int64_t Gets = 0, Found = 0;
  for (auto _ : state) {
    const int64_t Before = Index.Hits() + Index.Misses();
    for (int32_t i = 0; i < Lookups; ++i) {
      Values[0].SetAsInteger(int32_t(Random() % RowsToInsert) + 1);
      bool Changes = false;
      Found += Navigator.Search(Values, 0, false, Changes) == 0;
    }
    Gets += Index.Hits() + Index.Misses() - Before;
  }
  benchmark::DoNotOptimize(Found);
  state.counters["pages_per_lookup"] = double(Gets) / double(state.iterations() * Lookups);
  state.SetItemsProcessed(state.iterations() * Lookups);
  Index.Close();
  std::filesystem::remove_all(Folder);
}

BENCHMARK(BM_IndexInsertRandom1M)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_IndexLookup100k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StorageInsertAndFlush1M)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StorageReadBack1M)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace nox
