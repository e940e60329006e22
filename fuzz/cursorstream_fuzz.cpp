// Fuzzes the cursor stream as a local cursor loads it: the first byte picks the reading (bit 0: the
// next four bytes are the size prefix, passed on as BytesToLoad as a caller does; otherwise the
// whole rest is loaded), the rest is the stream. The target table has a primary key and columns of
// the fixed-width, text and byte types. Every input ends in success or an engine error, and a load
// that fails leaves the table with the rows it had.
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "fuzz_seed.h"
#include "noxcatalog.h"
#include "noxdatabases.h"
#include "noxdblockmgr.h"
#include "noxenginemgr.h"
#include "noxenginesettings.h"
#include "noxerror.h"
#include "noxindexedcursor.h"
#include "noxlocaldbmgr.h"
#include "noxlocalsession.h"
#include "noxstring.h"
#include "noxvalue.h"
#include "table_builder.h"

using namespace nox;

namespace {

// A local session on a configuration folder of its own with database "f" and its table "T".
struct TStreamFuzzEngine {
  TStreamFuzzEngine() {
    char Template[] = "/tmp/noxstreamfuzzXXXXXX";
    Folder = mkdtemp(Template);
    RegisterLocalCursorFactory();
    Session = std::make_unique<TNOXLocalSessionManager>(&Engine, false, true);
    Session->LocalSettings().SetConfigPath(FromUtf8(Folder + "/"));
    Session->Open(u"host:1", u"Fuzz", u"Fuzz session");
    Session->Login(u"Administrator", Engine.Settings().AdministratorPassword());
    TNOXDatabaseContainer* Entry = Session->BeginCreateDatabase(u"f");
    Entry->SetPath(u"f");
    Session->EndCreateDatabase(Entry);
    Database = static_cast<TNOXLocalDatabaseManager*>(Session->OpenDatabase(u"f", ltShared));
    AddTable();
    Cursor = Database->OpenTable(u"", u"T", false, false);
  }
  ~TStreamFuzzEngine() {
    Database->Close(true);
    Session.reset();
    std::filesystem::remove_all(Folder);
  }

  void AddTable() {
    TNOXCatalogManager& Catalogs = Database->CatalogManager();
    Catalogs.BeginUpdate();
    test::TTableBuilder Builder(Database->Catalog().DefaultSchema()->Tables(), u"T");
    TNOXBaseTable& Table = Builder.Table();
    Table.SetInternalName(u"T");
    Table.GrantDefaultPrivileges();
    Table.SetLockSlot(Database->Catalog().GetNewVirtualTableLockSlot());
    TNOXColumn* Id = Builder.Column(u"Id", dtInteger);
    Builder.Column(u"Name", dtChar, [](TNOXColumn& Column) { Column.SetLength(20); });
    Builder.Column(u"Code", dtChar, [](TNOXColumn& Column) {
      Column.SetSubType(1);
      Column.SetLength(4);
    });
    Builder.Column(u"Data", dtByte, [](TNOXColumn& Column) { Column.SetLength(16); });
    Builder.Column(u"Ratio", dtFloat);
    Builder.Column(u"Price", dtDecimal, [](TNOXColumn& Column) {
      Column.SetLength(10);
      Column.SetScale(2);
    });
    Builder.Column(u"Flag", dtBoolean);
    Builder.Column(u"Stamp", dtTimeStamp);
    TNOXConstraint* Key = Builder.Constraint(u"T", ctPrimaryKey, {Id});
    TNOXIndex* KeyIndex = Builder.Index(u"T", itPrimaryKey, {Id});
    KeyIndex->SetOwnerConstraint(Key);
    Key->SetEnforcingIndex(KeyIndex);
    Table.Columns().SetupColumns();
    Table.SetRowsetRowSize(Table.Columns().RowsetRowSize());
    for (int32_t I = 0; I < Table.Indexes().Count(); ++I) Table.Indexes().GetIndex(I)->Validate();
    Table.SetCheckSum();
    Database->Catalog().DefaultSchema()->RefreshVirtualTables();
    Catalogs.EndUpdate();
  }

  // Inserts a row with every column set from Id.
  void InsertRow(int32_t RowId) {
    std::unique_ptr<TNOXCursorRow> Row = Cursor->CreateRow(false);
    Cursor->InitializeRow(*Row);
    TNOXCursorRowValues& Values = Row->Values();
    auto Column = [&](StringView Name) -> TNOXValue& {
      return Values[Cursor->Columns().FindByName(Name, true)->Position()];
    };
    Column(u"Id").SetAsInteger(RowId);
    Column(u"Name").SetAsString(u"row " + LargeIntToStr(RowId));
    Column(u"Code").SetAsString(u"AB");
    Column(u"Ratio").SetAsDouble(RowId / 4.0);
    Column(u"Price").SetAsCurrency(RowId * 12345);
    Column(u"Flag").SetAsBoolean(RowId % 2 == 0);
    Cursor->Insert(*Row);
  }

  std::string Folder;
  TNOXEngineManager Engine;
  std::unique_ptr<TNOXLocalSessionManager> Session;
  TNOXLocalDatabaseManager* Database = nullptr;
  TNOXCursor* Cursor = nullptr;
};

TStreamFuzzEngine* Fuzz = nullptr;

void FreeFuzzEngine() {
  delete Fuzz;
  Fuzz = nullptr;
}

// The table's saved rows, with or without the size prefix, behind the selector byte.
noxfuzz::Seed SavedSeed(bool WriteSize) {
  TNOXMemoryStream Stream(csUnicode);
  Fuzz->Cursor->SaveToStream(Stream, WriteSize);
  return noxfuzz::StreamSeed(Stream, {uint8_t(WriteSize ? 1 : 0)});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  Fuzz = new TStreamFuzzEngine();
  atexit(FreeFuzzEngine);
  std::vector<noxfuzz::Seed> Seeds = {SavedSeed(false)};
  for (int32_t Id = 1; Id <= 3; ++Id) Fuzz->InsertRow(Id);
  Seeds.push_back(SavedSeed(false));
  Seeds.push_back(SavedSeed(true));
  Fuzz->Cursor->Empty(false);
  noxfuzz::WriteSeeds(argc, argv, Seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1 || Size > 1 << 20) return 0;
  const bool WithPrefix = (Data[0] & 1) != 0;
  TNOXMemoryStream Stream(csUnicode);
  noxfuzz::FillStream(Stream, Data + 1, Size - 1);
  int32_t BytesToLoad = 0;
  if (WithPrefix) {
    if (Size < 5) return 0;
    std::memcpy(&BytesToLoad, Data + 1, 4);
    Stream.SetPosition(4);
  }
  TNOXCursor& Cursor = *Fuzz->Cursor;
  const int32_t Before = Cursor.GetTotalRowCount();
  try {
    Cursor.LoadFromStream(Stream, BytesToLoad);
  } catch (const ENOXException&) {
    NOXFUZZ_CHECK(Cursor.GetTotalRowCount() == Before);
    return 0;
  }
  if (Cursor.GetTotalRowCount() != Before) Cursor.Empty(false);
  return 0;
}
