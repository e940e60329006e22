// The entry functions of the two request-protocol fuzz targets, shared with the replay test of
// tests/remote, which runs the seeds and the saved findings through them under GCC.
//
// Input: a selector byte (which message), a version byte (which peer version), a flag byte (bit 0:
// ANSI session; bits 1 to 7: the rows a cursor request asked for), then the message body.
//   server direction  the selector picks a request code; the body goes through its request codec
//   client direction  the selector picks a reply (of a request code), the error reply or a callback
// A body is refused with "The message received is invalid" (1106), the login error (501) or
// decoded; a decoded body encodes again, and that encoding decodes and encodes to the same bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "cursor_stub.h"
#include "noxcolumns.h"
#include "noxerror.h"
#include "noxindexes.h"
#include "noxnavigate.h"
#include "noxparam.h"
#include "noxprotocol.h"
#include "noxstoremgr.h"
#include "noxstream.h"
#include "noxstrings.h"
#include "noxtype.h"

namespace noxfuzz::protocol {

using namespace nox;
using Bytes = std::vector<uint8_t>;

// The peer versions a body is read for: every gate of the protocol lies between two of them.
inline constexpr int64_t Versions[] = {
    ProtocolVersionOf(1, 1), ProtocolVersionOf(1, 5), ProtocolVersionOf(1, 6), ProtocolVersionOf(1, 8),
    ProtocolVersionOf(1, 9), ProtocolVersionOf(2, 0), ProtocolVersionOf(2, 1), ProtocolVersionOf(2, 2),
    ProtocolVersionOf(2, 3), ProtocolVersionOf(2, 4), ProtocolVersionOf(2, 5), ProtocolVersionOf(2, 7),
    ProtocolVersionOf(2, 8), ProtocolVersionOf(2, 15), ProtocolVersionOf(2, 16), ProtocolVersion};
inline constexpr size_t CurrentVersionIndex = std::size(Versions) - 1;

// Every request code and the two answers to callbacks, in the order of the server selector.
inline constexpr int32_t RequestCodes[] = {
    2, 3, 4, 5, 8, 33, 34, 38, 39, 40, 41, 42, 123, 180, 181, 183, 184, 190, 200, 210, 211, 212, 213, 214, 215,
    216, 217, 218, 219, 220, 221, 222, 223, 224, 225, 226, 227, 230, 231, 232, 233, 234, 235, 236, 237, 238,
    240, 241, 243, 250, 251, 252, 260, 261, 262, 300, 301, 303, 304, 360, 361, 362, 363, 364, 365, 366, 367,
    368, 369, 370, 371, 372, 373, 374, 401, 402, 403, 404, 405, 406, 407, 408, 409, 410, 411, 412, 800, 10000,
    9998, 9999};

// What the client reads: the reply of each request code, the error reply (code 1) and the
// callbacks, in the order of the client selector.
inline std::vector<int32_t> ClientCodes() {
  std::vector<int32_t> codes(std::begin(RequestCodes), std::end(RequestCodes));
  for (int32_t code : {1, 9000, 9001, 9002, 9003, 9004, 9005}) codes.push_back(code);
  return codes;
}

// A cursor of three columns (Integer ID, VarChar(8) Name, BLOB Data) with a primary index on ID
// as its active index.
class TProtocolCursor : public test::TStubCursor {
public:
  explicit TProtocolCursor(int32_t CharacterSet) : TStubCursor(u"Members", CharacterSet, false, false) {
    TNOXColumn* id = AddColumn(u"ID", dtInteger, 0);
    AddColumn(u"Name", dtChar, 8);
    AddColumn(u"Data", dtBlob, 0);
    Columns().SetupColumns();
    MapDefaultTableColumns();
    auto* index = static_cast<TNOXIndex*>(Indexes().GetNewObject());
    index->SetName(u"ByID");
    index->SetIndexType(itPrimaryKey);
    auto* indexColumn = static_cast<TNOXIndexColumn*>(index->IndexColumns().GetNewObject());
    indexColumn->SetSourceColumn(id);
    index->IndexColumns().Add(indexColumn);
    Indexes().Add(index);
    SetActiveIndex(0);
  }
  int32_t GetActiveIndex() const override { return FActive; }
  void SetActiveIndex(int32_t Value) override {
    TNOXCursor::SetActiveIndex(Value);
    FActive = Value;
  }
  // The size of a row's record in a block.
  int32_t RowSize() const { return Columns().RowsetRowSize(); }

private:
  TNOXColumn* AddColumn(StringView Name, int32_t DataType, int32_t Length) {
    auto* column = static_cast<TNOXColumn*>(Columns().CreateObject());
    column->SetName(Name);
    column->SetID(Columns().Count() + 1);
    column->SetDataType(DataType);
    if (Length > 0) column->SetLength(Length);
    Columns().Add(column);
    return column;
  }

  int32_t FActive = -1;
};

// An empty cursor that the result-cursor and open-table replies load their lists into.
class TResultCursor : public test::TStubCursor {
public:
  using TStubCursor::TStubCursor;
};

// A parameter list of an INOUT Integer and an IN VarChar(20), as a prepared statement has.
inline std::unique_ptr<TNOXParamValues> MakeParams(int32_t CharacterSet) {
  auto params = std::make_unique<TNOXParamValues>(CharacterSet);
  TNOXParamValue& count = params->CreateNew();
  count.SetName(u"Count");
  count.SetParamType(ptInputOutput);
  count.SetDataType(dtInteger);
  count.SetAsInteger(42);
  TNOXParamValue& name = params->CreateNew();
  name.SetName(u"Name");
  name.SetParamType(ptInput);
  name.SetDataType(dtChar);
  name.SetLength(20);
  name.SetAsString(u"Smith");
  return params;
}

// Everything a message of the selected code reads into or writes from, for one character set.
struct TWorld {
  explicit TWorld(int32_t CharacterSetToUse)
      : CharacterSet(CharacterSetToUse), Cursor(CharacterSetToUse), Targets(&Cursor), Params(MakeParams(CharacterSetToUse)) {}

  // A new result cursor, kept until the world ends.
  TNOXCursor* MakeCursor(int32_t, const String& Name, bool ReadOnly, bool Exclusive) {
    Results.push_back(std::make_unique<TResultCursor>(Name.empty() ? String(u"Result") : Name, CharacterSet, ReadOnly, Exclusive));
    return Results.back().get();
  }
  TNOXCursorMaker Maker() {
    return [this](int32_t Handle, const String& Name, bool ReadOnly, bool Exclusive) {
      return MakeCursor(Handle, Name, ReadOnly, Exclusive);
    };
  }

  int32_t CharacterSet;
  TProtocolCursor Cursor;
  TNOXMessageTargets Targets;
  std::unique_ptr<TNOXParamValues> Params;
  std::vector<std::unique_ptr<TNOXCursor>> Results;
};

// The bytes of Stream from Start to its end.
inline Bytes Tail(const TNOXMemoryStream& Stream, int32_t Start) {
  return Bytes(Stream.Memory() + Start, Stream.Memory() + Stream.Size());
}

// Reads Body into Message (whose context the caller set) and answers its encoding.
template <class TMessage, class TPrepare>
Bytes Cycle(TWorld& World, const Bytes& Body, int64_t Version, TPrepare Prepare) {
  TNOXMemoryStream in(World.CharacterSet);
  if (!Body.empty()) in.Write(Body.data(), int32_t(Body.size()));
  in.SetPosition(0);
  TMessage message;
  Prepare(message);
  message.Read(in, Version, &World.Targets);
  TNOXMemoryStream out(World.CharacterSet);
  message.Write(out, Version);
  return Tail(out, 0);
}

template <class TMessage>
Bytes Cycle(TWorld& World, const Bytes& Body, int64_t Version) {
  return Cycle<TMessage>(World, Body, Version, [](TMessage&) {});
}

// A cursor request or reply of Code.
inline Bytes CycleCursorRequest(TWorld& World, int32_t Code, const Bytes& Body, int64_t Version) {
  return Cycle<TNOXCursorRequest>(World, Body, Version, [Code](TNOXCursorRequest& m) { m.Code = Code; });
}
inline Bytes CycleCursorReply(TWorld& World, int32_t Code, int32_t RowsToRead, const Bytes& Body, int64_t Version) {
  return Cycle<TNOXCursorReply>(World, Body, Version, [&](TNOXCursorReply& m) {
    m.Code = Code;
    m.Block.RowSize = World.Cursor.RowSize();
    m.Block.MaxRows = RowsToRead;
  });
}

// Decodes Body as the request of Code and answers its encoding; raises what the codec raises.
inline Bytes CycleRequest(TWorld& World, int32_t Code, const Bytes& Body, int64_t Version) {
  switch (Code) {
    case 2: return Cycle<TNOXConnectSessionRequest>(World, Body, Version);
    case 3: return Cycle<TNOXLoginRequest>(World, Body, Version);
    case 5: return Cycle<TNOXReconnectSessionRequest>(World, Body, Version);
    case 8: return Cycle<TNOXRowLockingRequest>(World, Body, Version);
    case 33: case 38: return Cycle<TNOXOpenObjectRequest>(World, Body, Version);
    case 40: return Cycle<TNOXStartTransactionRequest>(World, Body, Version);
    case 41: return Cycle<TNOXCommitRequest>(World, Body, Version);
    case 123: return Cycle<TNOXOpenTableRequest>(World, Body, Version);
    case 250: case 260: case 360: case 374: case 401: case 402: case 406: case 412:
      return Cycle<TNOXHandleTextRequest>(World, Body, Version);
    case 251: return Cycle<TNOXExecuteStatementRequest>(World, Body, Version);
    case 261: case 361:
      return Cycle<TNOXExecuteRoutineRequest>(World, Body, Version,
                                              [Code](TNOXExecuteRoutineRequest& m) { m.AlwaysWantFlags = Code == 361; });
    case 363: return Cycle<TNOXDebugScriptRequest>(World, Body, Version);
    case 365: case 366: case 367: return Cycle<TNOXHandleIntegerRequest>(World, Body, Version);
    case 403:
      return Cycle<TNOXReadFileRequest>(World, Body, Version);
    case 407: return Cycle<TNOXWriteFileRequest>(World, Body, Version);
    case 410: case 411: return Cycle<TNOXFileRenameRequest>(World, Body, Version);
    case 10000: return Cycle<TNOXUserRequest>(World, Body, Version);
    case 9998: return Cycle<TNOXLoginAnswer>(World, Body, Version);
    case 9999: return Cycle<TNOXCallbackAnswer>(World, Body, Version);
    case 4: case 300: case 301: case 303: case 304: case 800: return Cycle<TNOXEmptyMessage>(World, Body, Version);
    case 34: case 39: case 42: case 181: case 184: case 232: case 233: case 252: case 262: case 362: case 364:
    case 368: case 369: case 370: case 371: case 372: case 373: case 404: case 405: case 408: case 409:
      return Cycle<TNOXHandleRequest>(World, Body, Version);
    default: return CycleCursorRequest(World, Code, Body, Version);
  }
}

// Decodes Body as the reply to the request of Code (1: an error reply; 9000 to 9005: a callback)
// and answers its encoding.
inline Bytes CycleReply(TWorld& World, int32_t Code, int32_t RowsToRead, const Bytes& Body, int64_t Version) {
  auto withParams = [&World](auto& m) { m.Params = World.Params.get(); };
  auto withOutParams = [&World](auto& m) {
    m.OutParams = World.Params.get();
    m.Cursor.MakeCursor = World.Maker();
  };
  switch (Code) {
    case 1: return Cycle<TNOXErrorReply>(World, Body, Version);
    case 2: return Cycle<TNOXConnectSessionReply>(World, Body, Version);
    case 33: case 38: case 222: case 407: return Cycle<TNOXIntegerReply>(World, Body, Version);
    case 123:
      return Cycle<TNOXOpenTableReply>(World, Body, Version, [&World](TNOXOpenTableReply& m) { m.MakeCursor = World.Maker(); });
    case 190: return Cycle<TNOXBytesReply>(World, Body, Version);
    case 403:
      return Cycle<TNOXBytesReply>(World, Body, Version, [RowsToRead](TNOXBytesReply& m) { m.MaxCount = RowsToRead; });
    case 233:
      return Cycle<TNOXInitializeRowReply>(World, Body, Version,
                                           [&World](TNOXInitializeRowReply& m) { m.Row = &World.Targets.Row(); });
    case 250: case 260: case 360: return Cycle<TNOXPrepareReply>(World, Body, Version, withParams);
    case 251: return Cycle<TNOXExecuteStatementReply>(World, Body, Version, withOutParams);
    case 261: case 361: case 364: return Cycle<TNOXExecuteRoutineReply>(World, Body, Version, withOutParams);
    case 10000:
      return Cycle<TNOXOutParamsReply>(World, Body, Version, withParams);
    case 300: case 301: case 9002: case 9003: return Cycle<TNOXStringReply>(World, Body, Version);
    case 303: case 304: return Cycle<TNOXDateTimeReply>(World, Body, Version);
    case 365: case 366: case 367: case 9005: return Cycle<TNOXBooleanReply>(World, Body, Version);
    case 373: return Cycle<TNOXStringsReply>(World, Body, Version);
    case 374: return Cycle<TNOXVariableDataReply>(World, Body, Version);
    case 401: return Cycle<TNOXFilesListReply>(World, Body, Version);
    case 402: return Cycle<TNOXFileSizeReply>(World, Body, Version);
    case 9000: return Cycle<TNOXLoginCallback>(World, Body, Version);
    case 9001: return Cycle<TNOXProgressCallback>(World, Body, Version);
    case 9004: return Cycle<TNOXDebugNotificationCallback>(World, Body, Version);
    case 180: case 183: case 200: case 210: case 211: case 212: case 213: case 214: case 215: case 216: case 217:
    case 218: case 219: case 220: case 221: case 223: case 224: case 225: case 226: case 227: case 234: case 235:
    case 236: case 237: case 240: case 241: case 243:
      return CycleCursorReply(World, Code, RowsToRead, Body, Version);
    default: return Cycle<TNOXEmptyMessage>(World, Body, Version);
  }
}

// Stops the run when a property does not hold.
inline void Check(bool Condition, const char* What) {
  if (!Condition) {
    fprintf(stderr, "check failed: %s\n", What);
    abort();
  }
}

// Runs one input through the request or the reply codecs (see the top of this file).
inline void RunOne(const uint8_t* Data, size_t Size, bool ServerDirection) {
  if (Size < 3) return;
  static const std::vector<int32_t> clientCodes = ClientCodes();
  const int32_t code = ServerDirection ? RequestCodes[Data[0] % std::size(RequestCodes)]
                                       : clientCodes[Data[0] % clientCodes.size()];
  const int64_t version = Versions[Data[1] % std::size(Versions)];
  const int32_t characterSet = (Data[2] & 1) != 0 ? csAnsi : csUnicode;
  const int32_t rowsToRead = Data[2] >> 1;
  const Bytes body(Data + 3, Data + Size);
  auto cycle = [&](const Bytes& b) {
    TWorld world(characterSet);
    return ServerDirection ? CycleRequest(world, code, b, version) : CycleReply(world, code, rowsToRead, b, version);
  };
  Bytes once;
  try {
    once = cycle(body);
  } catch (const ENOXException& E) {
    Check(E.ErrorCode() == ErrInvalidMessage || (code == 3 && E.ErrorCode() == ErrLoginFailed), "a refusal is 1106");
    return;
  }
  Bytes twice;
  try {
    twice = cycle(once);
  } catch (const ENOXException&) {
    Check(false, "an encoding of a decoded body decodes");
  }
  Check(twice == once, "an encoding of a decoded body encodes to itself");
}

// ---- seeds: one message of every code, written by the codecs ----------------------------------

// Fills the world's cursor row with a row of values.
inline TNOXCursorRow& SampleRow(TWorld& World) {
  TNOXCursorRow& row = World.Targets.Row();
  row.SetNumber(3);
  row.SetVersion(2);
  row.Values()[0].SetAsInteger(7);
  row.Values()[1].SetAsString(u"Anna");
  row.ResetBookmarkValues();
  return row;
}

// A key of the cursor's active index in slot Slot.
inline TNOXKeyValues& SampleKey(TWorld& World, int32_t Slot, int32_t Value) {
  TNOXKeyValues& key = World.Targets.Key(Slot);
  key[0].SetAsInteger(Value);
  key.SetRowID(Value);
  return key;
}

// A block of Count rows of the cursor.
inline TNOXRowBlock SampleBlock(TWorld& World, int32_t Count, bool Backward) {
  TNOXRowBlock block;
  block.RowSize = World.Cursor.RowSize();
  block.MaxRows = Count;
  TNOXMemoryStream rows(World.CharacterSet);
  TNOXCursorRow& row = SampleRow(World);
  for (int32_t i = 0; i < Count; ++i) {
    rows.WriteInteger(i + 1);
    row.Save(rows);
  }
  block.Rows = Tail(rows, 0);
  block.Start = Backward ? block.BackwardStart() : 0;
  block.EOF_ = true;
  return block;
}

// The request of Code with sample values, as the body its codec writes for Version.
inline Bytes SampleRequest(TWorld& World, int32_t Code, int64_t Version) {
  TNOXMemoryStream out(World.CharacterSet);
  auto write = [&](const auto& m) { m.Write(out, Version); };
  switch (Code) {
    case 2: {
      TNOXConnectSessionRequest m;
      m.ProcessName = u"h:1";
      m.SessionName = u"S";
      m.ClientThreadID = 7;
      write(m);
      break;
    }
    case 3: write(TNOXLoginRequest{u"Administrator", u"secret"}); break;
    case 5: {
      TNOXReconnectSessionRequest m;
      m.ProcessName = u"h:1";
      m.SessionName = u"S";
      m.ClientThreadID = 7;
      m.SessionHandle = 3;
      m.UniqueID = u"{0F2A}";
      write(m);
      break;
    }
    case 8: write(TNOXRowLockingRequest{rpOptimistic, 15, 100, true}); break;
    case 33: case 38: write(TNOXOpenObjectRequest{u"Members", ltShared}); break;
    case 40: write(TNOXStartTransactionRequest{1, {u"A", u"B"}, 30}); break;
    case 41: write(TNOXCommitRequest{1, true, false}); break;
    case 123: write(TNOXOpenTableRequest{1, u"Default", u"Members", false, true}); break;
    case 250: case 260: case 360: case 374: case 401: case 402: case 406: case 412:
      write(TNOXHandleTextRequest{1, u"SELECT * FROM Members"});
      break;
    case 251: {
      TNOXExecuteStatementRequest m;
      m.Handle = 1;
      m.WantProgress = true;
      m.Params = World.Params.get();
      write(m);
      break;
    }
    case 261: case 361: {
      TNOXExecuteRoutineRequest m;
      m.Handle = 1;
      m.AlwaysWantFlags = Code == 361;
      m.WantLogMessages = true;
      m.Params = World.Params.get();
      write(m);
      break;
    }
    case 363: {
      TNOXDebugScriptRequest m;
      m.Handle = 1;
      m.WantDebug = true;
      m.WantDebugExceptions = true;
      m.Params = World.Params.get();
      write(m);
      break;
    }
    case 365: case 366: case 367: write(TNOXHandleIntegerRequest{1, 12}); break;
    case 403: write(TNOXReadFileRequest{1, 12}); break;
    case 407: write(TNOXWriteFileRequest{1, {1, 2, 3, 4, 5}}); break;
    case 410: case 411: write(TNOXFileRenameRequest{1, u"a.NOXBkp", u"b.NOXBkp"}); break;
    case 10000: {
      TNOXUserRequest m;
      m.ProcedureName = u"Ping";
      m.Params = World.Params.get();
      write(m);
      break;
    }
    case 9998: write(TNOXLoginAnswer{true, u"Administrator", u"secret", true}); break;
    case 9999: write(TNOXCallbackAnswer{true}); break;
    case 4: case 300: case 301: case 303: case 304: case 800: write(TNOXEmptyMessage{}); break;
    case 34: case 39: case 42: case 181: case 184: case 232: case 233: case 252: case 262: case 362: case 364:
    case 368: case 369: case 370: case 371: case 372: case 373: case 404: case 405: case 408: case 409:
      write(TNOXHandleRequest{1});
      break;
    default: {
      TNOXCursorRequest m;
      m.Code = Code;
      m.Handle = 1;
      m.Number = 2;
      m.Number2 = 9;
      m.Number3 = 100;
      m.Flag = true;
      m.Text = u"Name = 'Anna'";
      m.Bytes = {9, 8, 7};
      m.Row = &SampleRow(World);
      m.RowValues = &m.Row->Values();
      m.Key = &SampleKey(World, 0, 1);
      m.Key2 = &SampleKey(World, 1, 9);
      m.MappedColumns = &World.Targets.MappedColumns();
      if (m.MappedColumns->Count() == 0) m.MappedColumns->Add(World.Cursor.CursorColumns().Objects(1));
      m.Values = &World.Targets.MappedValues();
      (*m.Values)[0].SetAsString(u"An");
      m.Sync.Bookmark = &SampleKey(World, 2, 7);
      m.RowsToRead = 10;
      write(m);
      break;
    }
  }
  return Tail(out, 0);
}

// The reply to the request of Code (1: an error; 9000 to 9005: the callback) with sample values.
inline Bytes SampleReply(TWorld& World, int32_t Code, int64_t Version) {
  TNOXMemoryStream out(World.CharacterSet);
  auto write = [&](const auto& m) { m.Write(out, Version); };
  TNOXResultCursor result;
  result.Handle = 5;
  result.Cursor = &World.Cursor;
  switch (Code) {
    case 1: write(TNOXErrorReply{ErrLoginFailed, u"Login failed (Login not allowed)", 3, 5}); break;
    case 2: write(TNOXConnectSessionReply{ProtocolVersion, ProtocolBuild, ProtocolEngineType, 4, u"{0F2A}"}); break;
    case 33: case 38: case 222: case 407: write(TNOXIntegerReply{6}); break;
    case 123: {
      TNOXOpenTableReply m;
      m.CursorHandle = 5;
      m.ReadOnly = true;
      m.Cursor = &World.Cursor;
      write(m);
      break;
    }
    case 190: case 403: {
      TNOXBytesReply m;
      m.Bytes = {1, 2, 3};
      write(m);
      break;
    }
    case 233: {
      TNOXInitializeRowReply m;
      m.Row = &SampleRow(World);
      write(m);
      break;
    }
    case 250: case 260: case 360: {
      TNOXPrepareReply m;
      m.Handle = 2;
      m.Params = World.Params.get();
      write(m);
      break;
    }
    case 251: {
      TNOXExecuteStatementReply m;
      m.OutParams = World.Params.get();
      m.ExecutionPlan = u"Plan";
      m.AffectedRowCount = 3;
      m.ElapsedTime = 12;
      m.StmtResult = true;
      m.Cursor = result;
      write(m);
      break;
    }
    case 261: case 361: case 364: {
      TNOXExecuteRoutineReply m;
      m.OutParams = World.Params.get();
      m.ElapsedTime = 12;
      write(m);
      break;
    }
    case 10000: {
      TNOXOutParamsReply m;
      m.Params = World.Params.get();
      write(m);
      break;
    }
    case 300: case 301: case 9002: case 9003: write(TNOXStringReply{u"Noxbase Server"}); break;
    case 303: case 304: write(TNOXDateTimeReply{46000.5}); break;
    case 365: case 366: case 367: case 9005: write(TNOXBooleanReply{true}); break;
    case 373: {
      TNOXStringsList names;
      names.Add(u"x");
      names.Add(u"y");
      TNOXStringsReply m;
      m.Strings = &names;
      write(m);
      break;
    }
    case 374: write(TNOXVariableDataReply{u"x", 1, 2, 3, u"INTEGER", 1, u"5"}); break;
    case 401: {
      TNOXStoreFilesList files;
      auto file = std::make_unique<TNOXStoreFile>();
      file->SetName(u"a.NOXBkp");
      file->SetSize(100);
      files.AddStoreFile(std::move(file));
      TNOXFilesListReply m;
      m.FilesList = &files;
      write(m);
      break;
    }
    case 402: write(TNOXFileSizeReply{1 << 20}); break;
    case 9000: write(TNOXLoginCallback{u"Administrator", u"", true}); break;
    case 9001: write(TNOXProgressCallback{50}); break;
    case 9004: write(TNOXDebugNotificationCallback{4, 700, u"Syntax error", 4, 2}); break;
    case 180: case 183: case 200: case 210: case 211: case 212: case 213: case 214: case 215: case 216: case 217:
    case 218: case 219: case 220: case 221: case 223: case 224: case 225: case 226: case 227: case 234: case 235:
    case 236: case 237: case 240: case 241: case 243: {
      TNOXCursorReply m;
      m.Code = Code;
      m.Result = true;
      m.Bytes = {4, 3};
      m.State = TNOXCursorState{0, true, 1.5, false, 3, 25};
      m.Block = SampleBlock(World, 3, Code == 211 || Code == 213);
      m.Found = true;
      write(m);
      break;
    }
    default: write(TNOXEmptyMessage{}); break;
  }
  return Tail(out, 0);
}

// One seed per code of a direction: the prefix for a current peer in a Unicode session asking for
// 10 rows, then the body.
inline std::vector<Bytes> Seeds(bool ServerDirection) {
  std::vector<Bytes> seeds;
  const std::vector<int32_t> codes =
      ServerDirection ? std::vector<int32_t>(std::begin(RequestCodes), std::end(RequestCodes)) : ClientCodes();
  for (size_t i = 0; i < codes.size(); ++i) {
    TWorld world(csUnicode);
    Bytes seed = {uint8_t(i), uint8_t(CurrentVersionIndex), uint8_t(10 << 1)};
    const Bytes body = ServerDirection ? SampleRequest(world, codes[i], ProtocolVersion)
                                       : SampleReply(world, codes[i], ProtocolVersion);
    seed.insert(seed.end(), body.begin(), body.end());
    seeds.push_back(std::move(seed));
  }
  return seeds;
}

}  // namespace noxfuzz::protocol
