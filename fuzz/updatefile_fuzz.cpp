// Fuzzes a table's section of an update file as LOAD UPDATES reads it: the first byte picks the
// reading (bit 0: the records are compressed; bit 1: described into an updates table instead of
// applied; bit 2: read whole as a cursor's stream), the rest is the section. Every input is read
// to its end or fails with 1305; no record makes the loader read past the data or loop.
#include <memory>

#include "fuzz_database.h"
#include "fuzz_seed.h"
#include "noxerror.h"
#include "noxtablemgr.h"
#include "table_builder.h"

using namespace nox;
using noxfuzz::TFuzzDatabase;
using noxfuzz::TFuzzSession;

namespace {

// Id (Integer, the primary key), Name (VarChar 20), Amount (Integer), Notes (CLOB).
TNOXBaseTable& AddPeople(TFuzzDatabase& Database, StringView Name, bool Published) {
  TNOXBaseTable& Table = Database.AddTable(Name, [&](test::TTableBuilder& B) {
    TNOXColumn* Id = B.Column(u"Id", dtInteger);
    B.Column(u"Name", dtChar, [](TNOXColumn& C) { C.SetLength(20); });
    B.Column(u"Amount", dtInteger);
    B.Column(u"Stamp", dtTimeStamp);
    TNOXConstraint* Key = B.Constraint(u"Key" + String(Name), ctPrimaryKey, {Id});
    TNOXIndex* Index = B.Index(u"Key" + String(Name), itPrimaryKey, {Id});
    Index->SetOwnerConstraint(Key);
    Key->SetEnforcingIndex(Index);
  });
  if (Published) {
    Table.SetIsPublished(true);
    Table.SetCheckSum();
  }
  return Table;
}

// The session, its database, a published source table whose log makes the seeds, the target the
// inputs are loaded into and the updates table they are described into; made once per run.
struct TUpdateWorld {
  TFuzzSession Session;
  TFuzzDatabase Database{Session};
  TNOXTableManager& Source = Database.OpenManager(AddPeople(Database, u"Source", true));
  TNOXTableManager& Target = Database.OpenManager(AddPeople(Database, u"Target", false));
  TNOXTableManager& Updates = Database.OpenManager(Database.AddTable(u"Updates", [](test::TTableBuilder& B) {
    for (StringView Name : {u"TableName", u"UpdateType"}) B.Column(Name, dtChar, [](TNOXColumn& C) { C.SetLength(40); });
    B.Column(u"UpdateTimeStamp", dtTimeStamp);
    for (StringView Name : {u"Manifest", u"KeyData", u"RowData"})
      B.Column(Name, dtChar, [](TNOXColumn& C) { C.SetLength(1000); });
  }));
};

TUpdateWorld& UpdateWorld() {
  static TUpdateWorld* Instance = new TUpdateWorld();
  return *Instance;
}

// Inserts, updates and deletes on the source, whose log then makes a section.
void MakeChanges(TNOXTableManager& Source) {
  auto Row = Source.CreateNewRow();
  TNOXRowsetRowValues Values(Source.GetRowsetManager(), &Source.GetColumns(), true);
  Values.SetRow(Row.get());
  int32_t Number = 0, Version = 0, Counter = 0;
  for (int32_t Id = 1; Id <= 3; ++Id) {
    Values.Clear();
    Values.RowValue(1).SetAsInteger(Id);
    Values.RowValue(2).SetAsString(u"name");
    Values.RowValue(3).SetAsInteger(Id * 10);
    Source.Insert(Values, Number, Version, Counter, false);
  }
  Values.RowValue(2).SetAsString(u"other");
  Source.Update(&Source, Values, Number, Version, Counter, true);
  Source.Delete(&Source, Values, Number, Version, Counter);
  Values.SetRow(nullptr);
}

noxfuzz::Seed SectionSeed(TUpdateWorld& W, int32_t Compression) {
  TNOXMemoryStream Section(csUnicode);
  int64_t Current = 0;
  int64_t Last = 0;
  W.Source.SaveUpdates(Section, W.Source.PublishedUpdatesSize(), Current, Last, Compression);
  return noxfuzz::StreamSeed(Section, {uint8_t(Compression > 0 ? 1 : 0)});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  TUpdateWorld& W = UpdateWorld();
  MakeChanges(W.Source);
  noxfuzz::Seed Plain = SectionSeed(W, 0);
  noxfuzz::Seed Described = Plain;
  Described[0] = 2;
  noxfuzz::Seed Whole = Plain;
  Whole[0] = 4;
  noxfuzz::WriteSeeds(argc, argv, {Plain, SectionSeed(W, 6), Described, Whole});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  TUpdateWorld& W = UpdateWorld();
  W.Session.StartInput();
  const int32_t Compression = (data[0] & 1) != 0 ? 6 : 0;
  const bool Describe = (data[0] & 2) != 0;
  const bool Whole = (data[0] & 4) != 0;
  TNOXMemoryStream Section(csUnicode);
  noxfuzz::FillStream(Section, data + 1, size - 1);
  try {
    W.Target.Empty(true);
    W.Updates.Empty(true);
    W.Target.BeginLoadUpdates(true);
    if (Whole) {
      W.Target.LoadUpdatesFromStream(Section, Section.Size(), (data[0] & 8) != 0);
    } else {
      int64_t Current = 0;
      while (Section.Position() < Section.Size()) {
        const int32_t Taken = W.Target.LoadNextUpdate(Section, 0, Current, Compression);
        NOXFUZZ_CHECK(Taken >= 4 && Current <= Section.Size());
        if (Describe)
          W.Target.LoadUpdatesIntoTable(W.Updates);
        else
          W.Target.LoadUpdate((data[0] & 8) != 0);
      }
    }
  } catch (const ENOXException& E) {
    NOXFUZZ_CHECK(E.ErrorCode() == ErrLoadUpdates);
  }
  W.Target.EndLoadUpdates(true);
  return 0;
}
