// The cursor stream: the visible rows of a local cursor written column by column into a stream
// (SaveToStream) and inserted into a local cursor's table from one (LoadFromStream). Cached
// updates, the remote cursor and the server carry cursors in this form.
//
// Format (all integers little-endian). The stream is a sequence of chunks, each an Int32 byte
// length L followed by L bytes; it may be preceded by an Int32 holding the bytes that follow
// (the sum of 4 + L over all chunks):
//   chunk 1    16 bytes  signature digest of the writing engine's settings
//               8 bytes  version as a currency value (22500 = 2.25)
//   chunk 2    Int32 column count C (the table's columns less the leading row identifier), then
//              C names, each an Int32 character count and the characters (UTF-16LE in a Unicode
//              stream, code-page bytes in an ANSI stream)
//   chunk 3..  rows back to back, each the C values in the order of chunk 2 in the value record
//              form; a row never spans two chunks, and a chunk is closed once it holds more than
//              65,536 bytes. A cursor without rows writes no row chunk; a chunk is never empty.
//
// A stream is outside input: every length is checked against the bytes left in the stream and
// in BytesToLoad before anything is read or allocated for it. A cut length field, a chunk shorter
// than its length, a value running past its chunk or a stream ending before BytesToLoad raises
// 1003 and the batch is aborted, so the table keeps exactly what it held. An empty chunk 1 or 2 is
// a truncation; an empty row chunk ends the rows.
#include <cstdint>
#include <vector>

#include "noxcolumns.h"
#include "noxcrypt.h"
#include "noxenginesettings.h"
#include "noxerror.h"
#include "noxlocalcursor.h"
#include "noxnavigate.h"
#include "noxrowsetfile.h"
#include "noxstorageservices.h"
#include "noxstream.h"
#include "noxtype.h"
#include "noxvalue.h"

namespace nox {

namespace {

// The version the stream's first chunk carries.
constexpr int64_t CursorStreamVersion = 22500;
// The size of the first chunk: the digest and the version.
constexpr int32_t SignatureChunkSize = 16 + 8;
// A row chunk is closed as soon as it holds more than this.
constexpr int32_t RowChunkSize = 65536;

// Writes Chunk as one chunk (length and bytes) and empties it; 1003 when Destination takes less.
void WriteChunk(TNOXLocalCursor& Cursor, TNOXStream& Destination, TNOXMemoryStream& Chunk) {
  const int32_t Size = Chunk.Size();
  if (Destination.WriteInteger(Size) != 4 || Destination.Write(Chunk.Memory(), Size) != Size)
    Cursor.RaiseStreamError(RsnStreamNotWritten);
  Chunk.Truncate();
}

// Reads the chunks of one load, never past BytesToLoad (0: the rest of the stream) nor past the
// end of the stream.
class TNOXStreamChunkReader {
public:
  TNOXStreamChunkReader(TNOXLocalCursor& Cursor, TNOXStream& Source, int32_t BytesToLoad)
      : FCursor(Cursor), FSource(Source) {
    if (BytesToLoad < 0) Truncated();
    FLeft = BytesToLoad > 0 ? BytesToLoad : StreamLeft();
  }

  // Reads the next chunk into Chunk (its position at 0); False when the load's bytes are used up.
  // A cut length field, a negative length or a body the stream or the load cannot hold raises 1003.
  bool Next(TNOXMemoryStream& Chunk) {
    if (FLeft == 0) return false;
    int32_t Length = 0;
    if (FLeft < 4 || FSource.ReadInteger(Length) != 4) Truncated();
    FLeft -= 4;
    if (Length < 0 || Length > FLeft || Length > StreamLeft()) Truncated();
    Chunk.SetSize(Length);
    Chunk.SetPosition(0);
    if (Length > 0 && FSource.Read(Chunk.Memory(), Length) != Length) Truncated();
    FLeft -= Length;
    return true;
  }

  // Next for a chunk the stream cannot do without: missing or empty is a truncation.
  void Required(TNOXMemoryStream& Chunk) {
    if (!Next(Chunk) || Chunk.Size() == 0) Truncated();
  }

  // 1003 "truncated or invalid" (RaiseStreamError never returns).
  void Truncated() { FCursor.RaiseStreamError(RsnStreamTruncated); }

private:
  int64_t StreamLeft() const {
    const int64_t Left = FSource.GetSize() - FSource.GetPosition();
    return Left > 0 ? Left : 0;
  }

  TNOXLocalCursor& FCursor;
  TNOXStream& FSource;
  int64_t FLeft = 0;
};

// Checks chunk 1: its digest must pass the signature check of the session's settings; the
// version is not checked.
void ReadSignatureChunk(TNOXLocalCursor& Cursor, TNOXStreamChunkReader& Reader, TNOXMemoryStream& Chunk) {
  Reader.Required(Chunk);
  if (Chunk.Size() < SignatureChunkSize) Reader.Truncated();
  TNOXDigest Digest;
  Digest.Load(Chunk);
  if (!Cursor.Session().Settings().ValidateSignature(Digest)) Cursor.RaiseStreamError(RsnStreamSignature);
}

// Reads chunk 2: the positions in the cursor's columns of the streamed columns, in stream order.
// A name that is no column of the table raises 401.
std::vector<int32_t> ReadColumnChunk(TNOXLocalCursor& Cursor, TNOXStreamChunkReader& Reader,
                                     TNOXMemoryStream& Chunk) {
  Reader.Required(Chunk);
  if (Chunk.Available() < 4) Reader.Truncated();
  const int32_t Count = Chunk.ReadInteger();
  if (Count < 1) Cursor.RaiseStreamError(RsnStreamColumnCount);
  // Every name takes at least its count.
  if (Count > Chunk.Available() / 4) Reader.Truncated();
  std::vector<int32_t> Positions;
  Positions.reserve(size_t(Count));
  for (int32_t i = 0; i < Count; ++i) {
    const String Name = Chunk.ReadString();
    if (Chunk.ReadPastEnd()) Reader.Truncated();
    auto* Column = static_cast<TNOXColumn*>(Cursor.Columns().FindByName(Name, true));
    Positions.push_back(Column->Position());
  }
  return Positions;
}

// Loads one value record of a row chunk into Value; a record running past the chunk or that
// cannot be read as the column's type raises 1003.
void LoadStreamedValue(TNOXLocalCursor& Cursor, TNOXStreamChunkReader& Reader, TNOXValue& Value,
                       TNOXMemoryStream& Chunk) {
  if (Chunk.Available() < 1) Reader.Truncated();
  const bool IsNull = Chunk.Memory()[Chunk.Position()] != 0;
  // Fixed-width values read a short record as zeros: their width is checked here; the counted
  // records (texts, bytes, BLOBs: width 0 here) check their counts themselves.
  if (!IsNull && Chunk.Available() - 1 < GetDataTypeStorageSize(Cursor.CharacterSet(), Value.DataType(), 0))
    Reader.Truncated();
  try {
    Value.Load(Chunk);
  } catch (const ENOXException&) {
    Reader.Truncated();
  }
}

// Inserts the rows of every row chunk through the cursor; the columns the stream does not carry
// reach the insert as NULL, so that the table's identity and default rules fill them.
void LoadRowChunks(TNOXLocalCursor& Cursor, TNOXStreamChunkReader& Reader, TNOXMemoryStream& Chunk,
                   const std::vector<int32_t>& Positions) {
  std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
  while (Reader.Next(Chunk) && Chunk.Size() > 0) {
    while (Chunk.Available() > 0) {
      Row->Initialize();
      Row->SetNumber(0);
      Row->SetStatus(rsActive);
      for (const int32_t Position : Positions) LoadStreamedValue(Cursor, Reader, Row->Values()[Position], Chunk);
      Cursor.Insert(*Row);
    }
  }
}

}  // namespace

void TNOXLocalCursor::SaveToStream(TNOXStream& DestinationStream, bool WriteSize) {
  Logged(fcSaveToStream, [&] {
    TNOXMemoryStream Chunk(CharacterSet());
    Chunk.SetBlockSize(RowChunkSize);
    Chunk.SetCapacity(RowChunkSize);
    const int64_t Start = DestinationStream.GetPosition();
    if (WriteSize && DestinationStream.WriteInteger(0) != 4) RaiseStreamError(RsnStreamNotWritten);

    Session().Settings().SignatureDigest().Save(Chunk);
    Chunk.WriteCurrency(CursorStreamVersion);
    WriteChunk(*this, DestinationStream, Chunk);

    TNOXColumns& TableColumns = Columns();
    Chunk.WriteInteger(TableColumns.Count() - 1);
    for (int32_t i = 1; i < TableColumns.Count(); ++i) Chunk.WriteString(TableColumns.GetColumn(i)->GetName());
    WriteChunk(*this, DestinationStream, Chunk);

    // A cursor in row order without filters visits deleted rows: they are not streamed.
    std::unique_ptr<TNOXCursorRow> Row = CreateRow(false);
    First();
    while (GetRowNumber() > 0) {
      ReadCurrentRow(*Row);
      if (Row->Status() != rsDeleted)
        for (int32_t i = 1; i < TableColumns.Count(); ++i) Row->Values()[i].Save(Chunk);
      if (Chunk.Size() > RowChunkSize) WriteChunk(*this, DestinationStream, Chunk);
      const int32_t Before = GetRowNumber();
      Next();
      if (GetRowNumber() == Before) break;
    }
    if (Chunk.Size() > 0) WriteChunk(*this, DestinationStream, Chunk);

    if (!WriteSize) return;
    const int64_t End = DestinationStream.GetPosition();
    const int64_t Total = End - Start - 4;
    if (Total > INT32_MAX) RaiseStreamError(RsnStreamNotWritten);
    // The stream returns to the end of the chunks also when the size cannot be written.
    DestinationStream.SetPosition(Start);
    int32_t Written = 0;
    try {
      Written = DestinationStream.WriteInteger(int32_t(Total));
    } catch (...) {
      DestinationStream.SetPosition(End);
      throw;
    }
    DestinationStream.SetPosition(End);
    if (Written != 4) RaiseStreamError(RsnStreamNotWritten);
  });
}

void TNOXLocalCursor::LoadFromStream(TNOXStream& SourceStream, int32_t BytesToLoad) {
  Logged(fcLoadFromStream, [&] {
    BeginUpdate();
    try {
      TNOXStreamChunkReader Reader(*this, SourceStream, BytesToLoad);
      TNOXMemoryStream Chunk(CharacterSet());
      ReadSignatureChunk(*this, Reader, Chunk);
      const std::vector<int32_t> Positions = ReadColumnChunk(*this, Reader, Chunk);
      LoadRowChunks(*this, Reader, Chunk, Positions);
      Resync();
      EndUpdate();
    } catch (...) {
      try {
        AbortUpdate();
      } catch (...) {
        // The load's own failure is the one the caller must see.
      }
      throw;
    }
    SkipFilteredRows(0);
  });
}

}  // namespace nox
