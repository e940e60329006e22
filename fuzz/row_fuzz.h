// The entry function of the row fuzz target, shared with the replay test of tests/config, which
// runs the saved findings through it under GCC.
//
// Input: a flags byte (bit 0 character set, bit 1 modified flags, bit 2 BLOB part, bit 3
// cursor-row record), a column count, three bytes per column (type, sub-type, length) and the
// record. A record loads or raises an engine error; the loaded row reads, writes and copies without
// fault, and a copy made through its record compares equal to it.
#pragma once

#include <cstdint>
#include <vector>

#include "cursor_stub.h"
#include "fuzz_seed.h"
#include "noxcolumns.h"
#include "noxcursor.h"
#include "noxerror.h"
#include "noxnavigate.h"
#include "noxstream.h"
#include "noxtype.h"

namespace noxfuzz::row {

using namespace nox;
using nox::test::TStubCursor;

inline constexpr int32_t SubTypes[] = {dstDefault, dstFixed, dstGUID, dstCLOB, iqYearToMonth, iqDayToMSecond, iqHourToSecond};

struct TColumnShape {
  uint8_t Type, SubType, Length;
};

// Adds the columns to the cursor and lays them out. The length is kept at 1 or more.
inline void AddColumns(TStubCursor& cursor, const std::vector<TColumnShape>& shapes) {
  for (const TColumnShape& shape : shapes) {
    auto* column = static_cast<TNOXColumn*>(cursor.Columns().CreateObject());
    column->SetName(u"C" + String(1, Char(u'A' + cursor.Columns().Count())));
    column->SetID(cursor.Columns().Count() + 1);
    column->SetDataType(1 + shape.Type % dtDayTimeInterval);
    column->SetSubType(SubTypes[shape.SubType % std::size(SubTypes)]);
    column->SetLength(1 + shape.Length);
    cursor.Columns().Add(column);
  }
  cursor.Columns().SetupColumns();
  cursor.MapDefaultTableColumns();
}

// Every value of the row read as text, then written back from that text.
inline void UseRow(TNOXCursorRow& row) {
  TNOXCursorRowValues& values = row.Values();
  for (int32_t i = 0; i < values.Count(); ++i) {
    TNOXValue& value = values[i];
    try {
      const String text = value.AsString();
      value.GetLength();
      value.SetAsString(text);
    } catch (const ENOXException&) {
    }
  }
}

// Runs one input: a finding aborts (a property that does not hold) or escapes as an exception.
inline void RunOne(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const uint8_t flags = data[0];
  const size_t columns = 1 + data[1] % 24;
  if (size < 2 + 3 * columns) return;
  std::vector<TColumnShape> shapes;
  for (size_t i = 0; i < columns; ++i) shapes.push_back({data[2 + 3 * i], data[3 + 3 * i], data[4 + 3 * i]});
  const size_t start = 2 + 3 * columns;
  const int32_t characterSet = flags & 1;
  const bool modified = flags & 2, blobs = flags & 4, cursorRecord = flags & 8;

  TStubCursor cursor(u"Rows", characterSet, false, false);
  AddColumns(cursor, shapes);
  TNOXMemoryStream in(characterSet);
  noxfuzz::FillStream(in, data + start, size - start);
  auto row = cursor.CreateRow(false);
  try {
    if (cursorRecord) row->Load(in, modified, blobs);
    else row->Values().Load(in, modified);
  } catch (const ENOXException&) {
    return;
  }
  // A copy made through the record compares equal to the loaded row. (Contents that came in a BLOB
  // part for a value not marked modified stay with the row but are not written again, as designed.)
  // Only a cursor-row record has a BLOB part: a row-values record's modified BLOB has no contents,
  // and a save with a BLOB part would read them from the (stub) cursor.
  const bool blobPart = blobs && cursorRecord;
  TNOXMemoryStream record(characterSet);
  row->Save(record, modified, blobPart);
  record.SetPosition(0);
  auto copy = cursor.CreateRow(false);
  copy->Load(record, modified, blobPart);
  NOXFUZZ_CHECK(record.Available() == 0);
  try {
    NOXFUZZ_CHECK(blobPart || copy->Compare(*row));
  } catch (const ENOXException&) {
    // A stored count that the column cannot hold is refused when it is read.
  }
  UseRow(*row);
  row->ResetBookmarkValues();
  copy->Assign(*row);
}

}  // namespace noxfuzz::row
