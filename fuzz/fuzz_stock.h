// Shared by the targets that put the files of a real table through a reader (repair_fuzz,
// restore_fuzz): the table "Stock" of a fuzz database (Id Integer, the primary key; Name VarChar 12
// with the plain index ByName; Photo a BLOB in 64-byte blocks; 256-byte index pages), the rows that
// fill its rows, index and BLOB files, and a reading of every row.
#pragma once

#include <algorithm>
#include <cstdio>
#include <memory>

#include "fuzz_database.h"
#include "fuzz_seed.h"
#include "noxerror.h"
#include "noxindexes.h"
#include "noxrowsetfile.h"
#include "noxstring.h"
#include "noxtablemgr.h"
#include "table_builder.h"

namespace noxfuzz::stock {

using namespace nox;

// Adds the table "Stock" to Database.
inline TNOXBaseTable& AddStock(TFuzzDatabase& Database) {
  return Database.AddTable(u"Stock", [](test::TTableBuilder& B) {
    TNOXColumn* Id = B.Column(u"Id", dtInteger);
    TNOXColumn* Name = B.Column(u"Name", dtChar, [](TNOXColumn& C) { C.SetLength(12); });
    B.Column(u"Photo", dtBlob);
    TNOXConstraint* Key = B.Constraint(u"StockKey", ctPrimaryKey, {Id});
    TNOXIndex* Index = B.Index(u"StockKey", itPrimaryKey, {Id});
    Index->SetOwnerConstraint(Key);
    Key->SetEnforcingIndex(Index);
    B.Index(u"ByName", itPlain, {Name});
    B.Table().SetBlobBlockSize(64);
    B.Table().SetIndexPageSize(256);
  });
}

// Closes the database's tables and frees their managers.
inline void CloseTables(TFuzzDatabase& Database) {
  Database.TableManagers().CloseAll();
  Database.TableManagers().RemoveAllUnused();
}

// One row of the table over a detached buffer.
struct TRow {
  explicit TRow(TNOXTableManager& Manager)
      : Buffer(Manager.CreateNewRow()), Values(Manager.GetRowsetManager(), &Manager.GetColumns(), true) {
    Values.SetRow(Buffer.get());
    Values.Clear();
  }
  ~TRow() { Values.SetRow(nullptr); }
  void SetPhoto(int32_t Size, uint8_t Fill) {
    TNOXMemoryStream& Photo = *Values.RowValue(3).GetBlobStream();
    Photo.SetSize(Size);
    std::fill_n(Photo.Memory(), Size, Fill);
  }

  std::unique_ptr<TNOXRowsetRow> Buffer;
  TNOXRowsetRowValues Values;
  int32_t Number = 0, Version = 0, Counter = 0;
};

inline void Insert(TNOXTableManager& Manager, int32_t Id, StringView Name, int32_t PhotoSize) {
  TRow Row(Manager);
  Row.Values.RowValue(1).SetAsInteger(Id);
  Row.Values.RowValue(2).SetAsString(Name);
  if (PhotoSize > 0) Row.SetPhoto(PhotoSize, uint8_t(Id));
  Manager.Insert(Row.Values, Row.Number, Row.Version, Row.Counter, false);
}

// Reads every row slot and each active row's values and BLOB; Strict: nothing may fail.
inline int32_t ReadRows(TNOXTableManager& Manager, bool Strict) {
  int32_t Active = 0;
  // Before the repair the count may be damaged: slots past the file are not walked one by one.
  TNOXRowsetManager& Rows = *Manager.GetRowsetManager();
  const int64_t Stored = (Rows.FileStream()->GetSize() - Rows.AvailableHeaderSize()) / Rows.BufferSize() + 1;
  const int32_t Last = int32_t(std::min<int64_t>(Rows.LastNumber(), Stored));
  for (int32_t n = 1; n <= Last; ++n) {
    try {
      TRow Row(Manager);
      if (!Manager.ReadRow(n, *Row.Buffer)) continue;
      Row.Values.Reset();
      if (Row.Buffer->Status() == rsDeleted) continue;
      ++Active;
      (void)Row.Values[1].AsString();
      (void)Row.Values[2].AsString();
      (void)Row.Values.RowValue(3).GetBlobStream()->Size();
    } catch (const Exception& E) {
      if (!Strict) continue;
      fprintf(stderr, "row %d does not read: %s\n", n, E.what());
      NOXFUZZ_CHECK(!"a row of a repaired table reads");
    }
  }
  return Active;
}
// Rows 1..12 with BLOBs of none to eleven blocks, one deleted and two changed, written out, so that
// the files hold chains, free row slots and index pages of both indexes.
inline void FillStock(TNOXTableManager& Manager) {
  for (int32_t Id = 1; Id <= 12; ++Id) Insert(Manager, Id, u"item " + IntegerToStr(13 - Id), (Id % 4) * Id * 60);
  for (int32_t n : {2, 7}) {
    TRow Row(Manager);
    Manager.ReadRow(n, *Row.Buffer);
    Row.Values.Reset();
    Row.Number = n;
    Row.Version = Row.Buffer->Version();
    Row.Counter = Row.Buffer->UpdateCounter();
    Row.SetPhoto(n * 50, uint8_t(n));
    Manager.Update(&Manager, Row.Values, Row.Number, Row.Version, Row.Counter, true);
  }
  {
    TRow Row(Manager);
    Manager.ReadRow(5, *Row.Buffer);
    Row.Values.Reset();
    Row.Counter = Row.Buffer->UpdateCounter();
    Manager.Delete(&Manager, Row.Values, 5, Row.Buffer->Version(), Row.Counter);
  }
  Manager.Write(true);
}

}  // namespace noxfuzz::stock
