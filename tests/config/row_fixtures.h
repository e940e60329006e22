// Column lists and row values for the row, cursor-row and cursor tests: columns are added by type
// and laid out as a table lays them out; a row keeps its BLOB contents in a map and evaluates its
// computed columns as the sum of the first two columns.
#pragma once

#include <map>

#include "config_fixtures.h"
#include "noxcolumns.h"
#include "noxrow.h"
#include "noxtype.h"

namespace nox::test {

// Adds a column with an ID (its position + 1, so that IDs are unique without a catalog).
inline TNOXColumn* AddColumn(TNOXColumns& Columns, StringView Name, int32_t DataType, int32_t Length = 0,
                             int32_t SubType = 0) {
  auto* Column = static_cast<TNOXColumn*>(Columns.CreateObject());
  Column->SetName(Name);
  Column->SetID(Columns.Count() + 1);
  Column->SetDataType(DataType);
  if (SubType != 0) Column->SetSubType(SubType);
  if (Length != 0) Column->SetLength(Length);
  Columns.Add(Column);
  return Column;
}

// Makes Column a computed column over the given columns of its list.
inline void MakeComputed(TNOXColumns& Columns, TNOXColumn* Column, std::initializer_list<TNOXColumn*> Uses) {
  Column->SetComputed(true);
  for (TNOXColumn* Used : Uses) Column->ReferencedColumns().Add(Used);
  Columns.SetupReferencingColumns();
}

// Row values whose BLOB contents live in a map keyed by block number.
class TTestRowValues : public TNOXRowValues {
public:
  using TNOXRowValues::TNOXRowValues;

  void ReadBlobStream(int32_t BlockNumber, TNOXMemoryStream& Stream, bool) override {
    ++Reads;
    const TBytes& Bytes = Blobs.at(BlockNumber);
    Stream.SetPosition(0);
    Stream.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  }
  void WriteBlobStream(int32_t, int32_t& BlockNumber, int32_t& Size, int32_t, TNOXMemoryStream& Stream) override {
    BlockNumber = NextBlock++;
    Blobs[BlockNumber] = TBytes(Stream.Memory(), Stream.Memory() + Stream.Size());
    Size = Stream.Size();
  }
  // The sum of the first two columns (NULL when either is NULL).
  void EvaluateComputedColumn(TNOXExprToken*, TNOXValue& Value) override {
    ++Evaluations;
    if (RowValue(0).Null() || RowValue(1).Null()) Value.SetNull(true);
    else Value.SetAsInteger(RowValue(0).AsInteger() + RowValue(1).AsInteger());
  }

  std::map<int32_t, TBytes> Blobs;
  int32_t NextBlock = 1;
  int32_t Reads = 0;
  int32_t Evaluations = 0;
};

// A row buffer of the columns' row size over row values.
struct TTestRow {
  TTestRow(int32_t CharacterSet, TNOXColumns& Columns, bool CreateComputed = true)
      : Buffer(CharacterSet), Values(CharacterSet, &Columns, CreateComputed) {
    Buffer.SetSize(Columns.RowsetRowSize());
    Values.SetBufferStream(&Buffer);
  }
  // The buffer's bytes from Offset.
  TBytes Bytes(int32_t Offset, int32_t Count) const {
    return TBytes(Buffer.Memory() + Offset, Buffer.Memory() + Offset + Count);
  }

  TNOXMemoryStream Buffer;
  TTestRowValues Values;
};

}  // namespace nox::test
