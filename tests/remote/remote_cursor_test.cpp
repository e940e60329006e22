// The remote cursor against the scripted fake server: the requests each move sends with its row
// cache, the moves inside a block, blocks the cursor must refuse or read as no row, searches and
// filters, row edits by server version, streams and cached updates, and freeing the server cursor.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "fakeserver.h"
#include "noxenginemgr.h"
#include "noxenginesettings.h"
#include "noxerror.h"
#include "noxexecstart.h"
#include "noxremote.h"
#include "remote_fixtures.h"

namespace nox::remote_cursor_test {

using namespace nox::test;

constexpr int64_t V(int32_t Major, int32_t Minor) { return ProtocolVersionOf(Major, Minor); }

// The error code and message an action raised; code -1 when it raised nothing.
struct TRaised {
  // An ENOXException gives its own code and any other Exception gives 0, so -1 stays free to mean
  // that nothing was raised.
  int32_t Code = -1;
  String Message;
};

// Runs the action and turns what it raises into a value, so one test can go on to check the cursor
// after the error. An exception that matches neither handler passes through and fails the test.
TRaised Raised(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const ENOXException& E) {
    return {E.ErrorCode(), E.ErrorMsg()};
  } catch (const Exception& E) {
    return {0, E.Message()};
  }
  return {};
}

String LostText(StringView Reason) { return FormatMsg(MsgConnectionLost, {u"127.0.0.1", Reason}); }

// A state without a range or filter: the total equals the row count. An ActiveIndex of -1 stands
// for a cursor without an active index.
TNOXCursorState StateOf(int32_t RowCount, int32_t ActiveIndex = 0) {
  TNOXCursorState State;
  State.ActiveIndex = ActiveIndex;
  State.RowCount = RowCount;
  State.TotalRowCount = RowCount;
  return State;
}

// The script's start: connect, open database 4, open the table as cursor 9 with State.
void TableOpened(TFakeConnection& C, TFakeTable& Table, const TNOXCursorState& State, bool ReadOnly = false) {
  // The steps answer what the TClient constructor sends, in the same order: connect, open the
  // database, open the table. A change to one needs the same change to the other.
  C.Handshake();
  C.Expect<TNOXOpenObjectRequest>(rqOpenDatabase);
  C.Reply(TNOXIntegerReply{4});
  C.Expect<TNOXOpenTableRequest>(rqOpenTable);
  TNOXOpenTableReply Reply;
  Reply.CursorHandle = 9;
  Reply.ReadOnly = ReadOnly;
  // The reply borrows the table, whose columns and indexes the client's cursor is built from, so
  // the table must outlive the script.
  Reply.Cursor = &Table;
  Reply.State = State;
  C.Reply(Reply);
}

// The script's end once the cursor is freed: the database closed and the client gone.
void DatabaseClosed(TFakeConnection& C) {
  // The handle has to be the 4 that TableOpened gave out. Since the script then waits for the
  // client to leave, it ends after the session is gone.
  EXPECT_EQ(C.Expect<TNOXHandleRequest>(rqCloseDatabase).Handle, 4);
  C.ReplyEmpty();
  C.WaitForClose();
}

// A reply of state and block to the cursor request of Code.
void ReplyBlock(TFakeConnection& C, int32_t Code, const TNOXCursorState& State, const TNOXRowBlock& Block,
                bool Found = false) {
  // The code is part of the reply object because the layout differs by request; a refresh, for
  // instance, also carries a result.
  TNOXCursorReply Reply;
  Reply.Code = Code;
  Reply.State = State;
  Reply.Block = Block;
  Reply.Found = Found;
  C.Reply(Reply);
}

// The client's side: a session on the fake server with the table opened as a remote cursor.
class TClient {
public:
  // Opens session, database and table in the order TableOpened expects. RowsToRead sets how many
  // rows one block may bring.
  TClient(TNOXEngineManager& Engine, int32_t Port, int32_t RowsToRead = 1)
      : Session(std::make_unique<TNOXRemoteSessionManager>(&Engine, false)) {
    Session->SetPort(Port);
    Session->SetTimeout(30);
    // Without pings, the requests in the server's log are those the test's own calls caused, which
    // the exact comparisons of codes depend on.
    Session->SetPing(false);
    Session->Open(u"proc", u"S", u"tests");
    Database = Session->OpenDatabase(u"db", ltShared);
    // The database hands out a plain cursor pointer. From here on the unique_ptr owns it, and the
    // cast is valid because a remote session opens remote cursors.
    Cursor.reset(static_cast<TNOXRemoteCursor*>(Database->OpenTable(u"", u"Members", false, false)));
    Cursor->SetRowsToRead(RowsToRead);
    Row = Cursor->CreateRow(true);
  }
  ~TClient() {
    // Order matters: the row belongs to the cursor's layout and goes first, then the cursor, whose
    // request to free it must reach the server before the database closes. Resetting an already
    // empty pointer does nothing, so a test may free the cursor itself.
    Row.reset();
    Cursor.reset();
    Session->CloseDatabase(Database);
  }

  // The ID of the current row as ReadCurrentRow gives it.
  int32_t CurrentID() {
    Cursor->ReadCurrentRow(*Row);
    // The column values used in these tests are 1 for ID, 2 for Name, 3 for Amount and 4 for
    // Doubled.
    return Row->Values()[1].AsInteger();
  }

  // Declared first and so destroyed last, after the cursor and the row that depend on it.
  std::unique_ptr<TNOXRemoteSessionManager> Session;
  // Not owned here: the session closes it in the destructor.
  TNOXDatabaseManager* Database = nullptr;
  std::unique_ptr<TNOXRemoteCursor> Cursor;
  std::unique_ptr<TNOXCursorRow> Row;
};

class TRemoteCursorTest : public ::testing::Test {
protected:
  // Cached updates open cursors on the cache session's tables.
  static void SetUpTestSuite() { StartExecutionLayer(); }

  TNOXEngineManager Engine;
};

// ---- requests per move ---------------------------------------------------------------------------------

TEST_F(TRemoteCursorTest, EachMoveAsksTheServerOnlyPastTheEndsOfItsBlock) {
  using TMove = std::function<void(TNOXCursor&)>;
  // Captures by value, since the returned move runs long after the arguments of this call are
  // gone.
  const auto Repeat = [](int32_t Times, void (TNOXCursor::*Move)()) {
    return [=](TNOXCursor& C) {
      for (int32_t i = 0; i < Times; ++i) (C.*Move)();
    };
  };
  const auto Then = [](TMove A, TMove B) { return [=](TNOXCursor& C) { A(C); B(C); }; };
  // One or more moves and what must hold after them: the exact codes sent meanwhile, the current
  // row, with 0 for none, and the end-of-file flag.
  struct TStep {
    TMove Move;
    std::vector<int32_t> Codes;
    int32_t Row;
    bool EOF_;
  };
  // For 25 rows in blocks of 10, First brings 1 to 10, and the 24 steps after it need two more
  // requests, for 11 to 20 and 21 to 25. One Next more asks again, finds nothing further and
  // leaves the cursor on 25 with the end flag. Backwards, Last brings 16 to 25, nine steps reach
  // 16, and the tenth asks for 6 to 15.
  const struct {
    const char* Name;
    int32_t RowsToRead, RowCount;
    std::vector<TStep> Steps;
    int32_t FirstCached;  // the row number of the cache's first entry at the end
  } Cases[] = {
      {"one row per block", 1, 25,
       {{Then(Repeat(1, &TNOXCursor::First), Repeat(4, &TNOXCursor::Next)), {210, 212, 212, 212, 212}, 5, false}},
       5},
      {"forward to the end", 10, 25,
       {{Then(Repeat(1, &TNOXCursor::First), Repeat(24, &TNOXCursor::Next)), {210, 212, 212}, 25, false},
        {Repeat(1, &TNOXCursor::Next), {212}, 25, true}},
       25},
      {"backward from the end", 10, 25,
       {{Then(Repeat(1, &TNOXCursor::Last), Repeat(9, &TNOXCursor::Prior)), {211}, 16, false},
        {Repeat(1, &TNOXCursor::Prior), {213}, 15, false}},
       6},
      {"an empty table", 10, 0, {{Repeat(1, &TNOXCursor::First), {210}, 0, true}}, 0},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Table is declared before the server that uses it, so it's still there when the server is
    // taken down.
    TFakeTable Table;
    TFakeServer Server({[&](TFakeConnection& C) {
      TableOpened(C, Table, StateOf(Case.RowCount));
      ServeRows(C, Table, Case.RowCount);
      DatabaseClosed(C);
    }});
    TClient Client(Engine, Server.Port(), Case.RowsToRead);
    for (const TStep& Step : Case.Steps) {
      // The log also holds the requests that opened the table. Remembering its length limits the
      // comparison to this step.
      const size_t Before = Server.Log().Count();
      Step.Move(*Client.Cursor);
      EXPECT_EQ(Server.Log().CodesFrom(Before), Step.Codes);
      EXPECT_EQ(Client.Cursor->GetRowNumber(), Step.Row);
      EXPECT_EQ(Client.Cursor->GetEoF(), Step.EOF_);
      // An empty table has no current row, so reading one is left out there.
      if (Step.Row > 0) {
        EXPECT_EQ(Client.CurrentID(), Step.Row) << "the row read is the current one";
      }
    }
    const TNOXMemoryStream& Cache = Client.Cursor->CachedRowsStream();
    if (Case.FirstCached > 0) {
      ASSERT_GE(Cache.Size(), 4);
      // An entry starts with its row number, low byte first. Reading just that byte is enough here
      // because the numbers stay below 256.
      EXPECT_EQ(int32_t(Cache.Memory()[0]), Case.FirstCached);
    } else {
      EXPECT_EQ(Cache.Size(), 0);
      EXPECT_TRUE(Client.Cursor->GetBoF());
    }
  }
}

TEST_F(TRemoteCursorTest, MovesInsideABlockStepOverWholeEntriesAndClearTheFlags) {
  // A row size fixed at 100 makes the entries 104 bytes: 4 for the row number, then the row. The
  // positions checked below point at the row data, so they are 4, 108 and 212.
  TFakeTable Table(csUnicode, 100);
  ASSERT_EQ(Table.RowSize(), 100);
  TFakeServer Server({[&](TFakeConnection& C) {
    TableOpened(C, Table, StateOf(25));
    ServeRows(C, Table, 25);
    DatabaseClosed(C);
  }});
  TClient Client(Engine, Server.Port(), 3);
  TNOXRemoteCursor& Cursor = *Client.Cursor;
  const auto Position = [&] { return Cursor.CachedRowsStream().Position(); };
  Cursor.First();
  EXPECT_TRUE(Cursor.GetBoF()) << "the block's flag";
  EXPECT_EQ(Position(), 4);
  Cursor.Next();
  EXPECT_FALSE(Cursor.GetBoF()) << "a move inside the block clears it";
  EXPECT_EQ(Position(), 108);
  Cursor.Next();
  EXPECT_EQ(Position(), 212);
  EXPECT_EQ(Server.Log().CodesFrom(0).back(), rqFirstRow);
  // The third entry was the last of the block, so this Next fetches rows 4 to 6 and starts again
  // at position 4.
  Cursor.Next();
  EXPECT_EQ(Server.Log().CodesFrom(0).back(), rqNextRow);
  EXPECT_EQ(Cursor.GetRowNumber(), 4);
  EXPECT_EQ(Position(), 4);
  // Row 4 is the block's first, so the move goes to the server and brings rows 1 to 3. The cursor
  // stands on the last entry, at 208 + 4 = 212.
  Cursor.Prior();
  EXPECT_EQ(Server.Log().CodesFrom(0).back(), rqPriorRow) << "from the block's first row";
  EXPECT_EQ(Cursor.GetRowNumber(), 3);
  EXPECT_EQ(Position(), 212) << "a backward block ends at the current row";
  const size_t Before = Server.Log().Count();
  // Row 2 is in the block just fetched, so the step back goes from 212 to 108 without a request.
  Cursor.Prior();
  EXPECT_EQ(Position(), 108);
  EXPECT_EQ(Cursor.GetRowNumber(), 2);
  EXPECT_EQ(Client.CurrentID(), 2);
  EXPECT_EQ(Server.Log().Count(), Before);
}

TEST_F(TRemoteCursorTest, TheClientsRowFilterSkipsAcrossBlockEndsWithTheSkippedRowAsSync) {
  TFakeTable Table;
  TFakeServer Server({[&](TFakeConnection& C) {
    TableOpened(C, Table, StateOf(25));
    ServeRows(C, Table, 25);
    DatabaseClosed(C);
  }});
  TClient Client(Engine, Server.Port(), 10);
  TNOXRemoteCursor& Cursor = *Client.Cursor;
  // The row the cursor loads before it calls the filter function. The function reads this one and
  // not the client's own row.
  std::unique_ptr<TNOXCursorRow> FilterRow = Cursor.CreateRow(true);
  Cursor.SetFilterRow(FilterRow.get());
  // Rows 9 to 12 are refused: the first block ends inside them.
  Cursor.SetOnFilterRow([&](bool& Accept) {
    const int32_t ID = FilterRow->Values()[1].AsInteger();
    Accept = ID < 9 || ID > 12;
  });
  Cursor.First();
  // Seven steps from row 1 stay inside the first block, rows 1 to 10, and end on 8, the last row
  // before the refused ones.
  for (int32_t i = 0; i < 7; ++i) Cursor.Next();
  EXPECT_EQ(Cursor.GetRowNumber(), 8);
  const size_t Before = Server.Log().Count();
  // Rows 9 and 10 are refused inside the block. The cursor then asks for 11 to 20, refuses 11 and
  // 12 too, and stops on 13, so one request covers the whole skip.
  Cursor.Next();
  EXPECT_EQ(Cursor.GetRowNumber(), 13);
  EXPECT_EQ(Client.CurrentID(), 13);
  EXPECT_EQ(Server.Log().CodesFrom(Before), (std::vector<int32_t>{212}));
  // Going back refuses 12 and 11, fetches the block that ends at row 10, refuses 10 and 9, and
  // arrives at 8.
  Cursor.Prior();
  EXPECT_EQ(Cursor.GetRowNumber(), 8) << "back over the refused rows, asking for the rows before 11";
  EXPECT_EQ(Server.Log().CodesFrom(Before), (std::vector<int32_t>{212, 213}));
  // The function refers to FilterRow, a local that is destroyed before the client. It's removed
  // first so the cursor can't call it afterwards.
  Cursor.SetOnFilterRow(nullptr);
}

// ---- blocks the cursor refuses, reads as no row, or reads without an index ------------------------------

TEST_F(TRemoteCursorTest, AFirstStateWithoutIndexStillReadsBlocksAndANewIndexRemakesTheBookmark) {
  TFakeTable Table;
  TFakeServer Server({[&](TFakeConnection& C) {
    // The table is opened with ActiveIndex -1, so the client starts without an index to build a
    // bookmark from.
    TableOpened(C, Table, StateOf(3, -1));
    TNOXMessageTargets Targets(&Table);
    EXPECT_EQ(C.ExpectCursor(rqFirstRow, Targets).RowsToRead, 2);
    ReplyBlock(C, rqFirstRow, StateOf(3, -1), Table.Block(1, 2, false, true, false));
    // Each stage decodes with targets of its own, because the bookmark inside SYNC changes its
    // shape when an index becomes active.
    TNOXMessageTargets NoIndex(&Table);
    EXPECT_EQ(C.ExpectCursor(rqNextRow, NoIndex).Sync.Bookmark->Count(), 0) << "no index, no bookmark columns";
    // This reply names index 0 for the first time, with row 3 in its block. The client has to
    // rebuild its bookmark from the new index before it sends anything else.
    ReplyBlock(C, rqNextRow, StateOf(3, 0), Table.Block(3, 3, false, false, false));
    TNOXMessageTargets Indexed(&Table);
    // Proof of the rebuilt bookmark: the request after the change identifies row 3, where the one
    // before it had no key values at all.
    EXPECT_EQ(TFakeTable::SyncedRow(C.ExpectCursor(rqNextRow, Indexed)), 3);
    ReplyBlock(C, rqNextRow, StateOf(3, 0), Table.Block(3, 3, false, false, true));
    // The scripted part is over; this serves what the client still sends, such as freeing the
    // cursor.
    ServeRows(C, Table, 3);
    DatabaseClosed(C);
  }});
  TClient Client(Engine, Server.Port(), 2);
  TNOXRemoteCursor& Cursor = *Client.Cursor;
  EXPECT_EQ(Cursor.GetActiveIndex(), -1);
  Cursor.First();
  EXPECT_EQ(Client.CurrentID(), 1);
  Cursor.Next();
  EXPECT_EQ(Client.CurrentID(), 2);
  Cursor.Next();
  EXPECT_EQ(Cursor.GetActiveIndex(), 0);
  EXPECT_EQ(Cursor.GetRowNumber(), 3);
  Client.Row = Cursor.CreateRow(true);  // a row of the new index's bookmark
  EXPECT_EQ(Client.CurrentID(), 3);
  Cursor.Next();
  EXPECT_TRUE(Cursor.GetEoF());
}

TEST_F(TRemoteCursorTest, AnEmptyBlockKeepsTheClientOnItsRowWithTheBlocksFlags) {
  TFakeTable Table;
  TFakeServer Server({[&](TFakeConnection& C) {
    TableOpened(C, Table, StateOf(1));
    TNOXMessageTargets Targets(&Table);
    C.ExpectCursor(rqFirstRow, Targets);
    ReplyBlock(C, rqFirstRow, StateOf(1), Table.Block(1, 1, false, true, false));
    C.ExpectCursor(rqNextRow, Targets);
    // A range from 1 to 0 gives a block without rows. The state says 0 rows and both end flags are
    // set, as if the last row had been deleted meanwhile.
    ReplyBlock(C, rqNextRow, StateOf(0), Table.Block(1, 0, false, true, true));
    ServeRows(C, Table, 1);
    DatabaseClosed(C);
  }});
  TClient Client(Engine, Server.Port(), 10);
  Client.Cursor->First();
  Client.Cursor->Next();
  EXPECT_EQ(Client.Cursor->GetRowNumber(), 1);
  EXPECT_TRUE(Client.Cursor->GetBoF());
  EXPECT_TRUE(Client.Cursor->GetEoF());
  EXPECT_EQ(Client.CurrentID(), 1) << "no row was read from the empty block";
  // State and flags come from the reply even though the current row doesn't, so the count is 0
  // while row 1 can still be read from the kept entry.
  EXPECT_EQ(Client.Cursor->GetRowCount(), 0);
}

TEST_F(TRemoteCursorTest, ABlockThatBreaksItsRulesIsALostConnectionAndTheCacheStays) {
  // Two rows are asked for each time.
  const struct {
    const char* Name;
    // Builds the faulty second block from the case's own table. Each starts from a valid one, rows
    // 3 and 4, and breaks a single rule; three rows are too many because two were asked for.
    std::function<TNOXRowBlock(TFakeTable&)> Block;
    // The index named by the state. 5 doesn't exist in the client's cursor, so that case fails on
    // its state although its block is sound.
    int32_t ActiveIndex = 0;
  } Cases[] = {
      {"a cut entry", [](TFakeTable& T) { auto B = T.Block(3, 4, false, false, false); B.Rows.pop_back(); return B; }},
      {"more rows than asked for", [](TFakeTable& T) { return T.Block(3, 5, false, false, false); }},
      {"a start inside an entry", [](TFakeTable& T) { auto B = T.Block(3, 4, false, false, false); B.Start = 4; return B; }},
      {"a start past the rows",
       [](TFakeTable& T) { auto B = T.Block(3, 4, false, false, false); B.Start = int32_t(B.Rows.size()); return B; }},
      {"a state naming an index the cursor lacks", [](TFakeTable& T) { return T.Block(3, 4, false, false, false); }, 5},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TFakeTable Table;
    TFakeServer Server({[&](TFakeConnection& C) {
      TableOpened(C, Table, StateOf(25));
      TNOXMessageTargets Targets(&Table);
      C.ExpectCursor(rqFirstRow, Targets);
      ReplyBlock(C, rqFirstRow, StateOf(25), Table.Block(1, 2, false, true, false));
      C.ExpectCursor(rqNextRow, Targets);
      ReplyBlock(C, rqNextRow, StateOf(25, Case.ActiveIndex), Case.Block(Table));
      // The client has to hang up by itself after the damaged reply. If it kept the connection,
      // the script would still be waiting here.
      C.WaitForClose();
    }});
    TClient Client(Engine, Server.Port(), 2);
    Client.Cursor->First();
    // Moves to row 2 inside the first block. The next move is the one that gets the damaged reply.
    Client.Cursor->Next();
    const TRaised E = Raised([&] { Client.Cursor->Next(); });
    EXPECT_EQ(E.Code, ErrConnectionLost);
    EXPECT_EQ(E.Message, LostText(MsgInvalidMessage));
    // Row 2 must still be current and readable: the reply is checked before it replaces the cached
    // block.
    EXPECT_EQ(Client.Cursor->GetRowNumber(), 2);
    EXPECT_EQ(Client.CurrentID(), 2);
    // Waited for while the client still exists, which shows that the refusal ended the connection
    // and not the client's destructor.
    ASSERT_TRUE(Server.WaitForScripts());
  }
}

// ---- positioning, searches, ranges and filters --------------------------------------------------------

// Answers every positioning request with state and the block of row Row (forward, found as Found)
// and keeps the requests as decoded: their codes, numbers and SYNC bookmarks.
struct TRecorder {
  // A copy of what a request carried, because the decoded request and the row it points to belong
  // to the script's loop. Synced is the row number worked out from the SYNC bookmark.
  struct TSeen {
    int32_t Code, Number, Number2, Number3, Synced;
    bool Flag, Flag2;
    String Text;
    String RowName;  // the Name of a row the request carried
    TBytes Bytes;     // a stream's or cached updates' bytes
  };
  std::vector<TSeen> Seen;
  // The row the next positioning reply starts at. Tests set it before a call to decide where the
  // client lands.
  int32_t Row = 3;
  bool Found = true;
  // The server's filter handles start at 40 so that they can't be mistaken for the client's, which
  // start at 1.
  int32_t NextFilter = 40;
  // Sent in each state and changed by a request for another index. Tests set -1 for versions that
  // bring no indexes.
  int32_t ActiveIndex = 0;
  // What 241 brings.
  TBytes SavedStream{1, 2, 3, 4, 5};

  void operator()(TFakeConnection& C, TFakeTable& Table, const TNOXCursorRequest& R) {
    // Recorded before the reply goes out, so a test that has its call's answer also finds the
    // request here. The count of values is checked first because rows of old servers have no
    // columns and so no name.
    Seen.push_back({R.Code, R.Number, R.Number2, R.Number3, TFakeTable::SyncedRow(R), R.Flag, R.Flag2, R.Text,
                    R.Row != nullptr && R.Row->Values().Count() > 2 ? R.Row->Values()[2].AsString() : String(),
                    R.Bytes});
    // The table changes its index before the reply is built. From then on the state names the new
    // index, and later SYNC bookmarks are decoded by its columns.
    if (R.Code == rqSetActiveIndex) {
      ActiveIndex = R.Number;
      Table.SetActiveIndex(R.Number);
    }
    // Requests that aren't answered with a state and a block are finished inside the switch; the
    // rest leave it and share the reply below.
    switch (R.Code) {
      case rqCreateFilter:
        C.Reply(TNOXIntegerReply{NextFilter++});
        return;
      case rqInitializeRow: {
        // The server's defaults: Amount 70 (servers before 1.06 sent no columns, so the client's
        // rows have none).
        TStubCursor NoColumns(u"Members", csUnicode, false, false);
        // The cast gives both branches the same type, a reference to the base class, so the choice
        // refers to the existing cursor and copies nothing.
        std::unique_ptr<TNOXCursorRow> Defaults = (C.Version() >= V(1, 6) ? static_cast<TNOXCursor&>(Table) : NoColumns).CreateRow(false);
        if (C.Version() >= V(1, 6)) Defaults->Values()[3].SetAsInteger(70);
        C.Reply(TNOXInitializeRowReply{Defaults.get()});
        return;
      }
      case rqReadBlob:
        C.Reply(TNOXBytesReply{{7, 8, 9}});
        return;
      case rqLockRow: case rqUnlockRow: case rqUnlockAllRows: case rqCancelRow: case rqFlushCursor:
        C.ReplyEmpty();
        return;
      default:
        break;
    }
    TNOXCursorReply Reply;
    Reply.Code = R.Code;
    Reply.Result = true;
    Reply.State = StateOf(25, ActiveIndex);
    // True in the answer to rqSetRange and false in any other, so the next positioning reply of
    // any kind ends the range for the client.
    Reply.State.RangeInEffect = R.Code == rqSetRange;
    // Gives as many rows as asked for, at least one, up to row 25: from 10 with two rows, 10 and
    // 11. The outer max keeps the first row even past the limit, so the inserted row 26 gives the
    // block 26 to 26 and not an empty one.
    Reply.Block = Table.Block(Row, std::max(Row, std::min(25, Row + std::max(R.RowsToRead, 1) - 1)), false, false, false);
    Reply.Found = Found;
    Reply.Bytes = SavedStream;
    C.Reply(Reply);
  }
};

// A script that opens Table and answers its cursor's requests with Recorder.
TFakeScript Recorded(TFakeTable& Table, TRecorder& Recorder) {
  // Table and recorder are captured by reference. Both have to be declared before the server, and
  // changes a test makes to the recorder take effect on the next request.
  return [&Table, &Recorder](TFakeConnection& C) {
    TableOpened(C, Table, StateOf(25, Recorder.ActiveIndex));
    ServeCursor(C, Table, [&](TFakeConnection& C, const TNOXCursorRequest& R) { Recorder(C, Table, R); });
    DatabaseClosed(C);
  };
}

// A table with a second index, on Name.
void AddNameIndex(TFakeTable& Table) {
  // The lists create their own kind of object and return it by a base type, hence the casts. The
  // index is complete, with its column, before it joins the table, where it gets position 1 after
  // the existing index.
  auto* Index = static_cast<TNOXIndex*>(Table.Indexes().GetNewObject());
  Index->SetName(u"ByName");
  Index->SetIndexType(itPlain);
  auto* IndexColumn = static_cast<TNOXIndexColumn*>(Index->IndexColumns().GetNewObject());
  IndexColumn->SetSourceColumn(Table.Columns().GetColumn(2));
  Index->IndexColumns().Add(IndexColumn);
  Table.Indexes().Add(Index);
}

TEST_F(TRemoteCursorTest, PositioningRequestsCarryTheirNumbersAndTheClientsRowAndTakeTheBlock) {
  TFakeTable Table;
  AddNameIndex(Table);
  TRecorder Recorder;
  TFakeServer Server({Recorded(Table, Recorder)});
  TClient Client(Engine, Server.Port(), 2);
  TNOXRemoteCursor& Cursor = *Client.Cursor;
  Cursor.First();  // row 3: the client's row for the requests with SYNC
  // Returns a copy of the last entry, so the value doesn't depend on a vector that may move its
  // elements when the next request is recorded.
  const auto Last = [&] { return Recorder.Seen.back(); };
  Recorder.Row = 7;
  Cursor.SetRowNumber(7);
  EXPECT_EQ(Last().Code, rqSetToRowNumber);
  EXPECT_EQ(Last().Number, 7);
  EXPECT_EQ(Client.CurrentID(), 7);
  Recorder.Row = 8;
  Cursor.SetToSequenceNumber(8);
  EXPECT_EQ(Last().Code, rqSetToSequenceNumber);
  EXPECT_EQ(Last().Number, 8);
  EXPECT_EQ(Cursor.GetRowNumber(), 8);
  Recorder.Row = 9;
  // Key values take the shape of the active index, here the single ID.
  TNOXContainedCursorKeyValues Bookmark(&Cursor);
  Bookmark[0].SetAsInteger(9);
  Recorder.Found = false;
  // A miss still brings a block, and the cursor takes it: the next request's SYNC names row 9.
  EXPECT_FALSE(Cursor.SetToBookmark(Bookmark)) << "the server's flag";
  EXPECT_EQ(Last().Code, rqSetToBookmark);
  Recorder.Found = true;
  Recorder.Row = 10;
  // The request leaves from row 9 and its reply puts the client on row 10, which is the SYNC of
  // the cancel that follows.
  Cursor.SetSequenceRange(4, 12);
  EXPECT_EQ(Last().Code, rqSetSequenceRange);
  EXPECT_EQ(Last().Number, 4);
  EXPECT_EQ(Last().Number2, 12);
  EXPECT_EQ(Last().Synced, 9) << "SYNC names the row the client stood on";
  Cursor.CancelSequenceRange();
  EXPECT_EQ(Last().Code, rqCancelSequenceRange);
  EXPECT_EQ(Last().Synced, 10);
  TNOXContainedCursorKeyValues Start(&Cursor), End(&Cursor);
  Start[0].SetAsInteger(2);
  End[0].SetAsInteger(20);
  Cursor.SetRange(Start, End);
  EXPECT_EQ(Last().Code, rqSetRange);
  EXPECT_TRUE(Cursor.GetRangeInEffect());
  // The limits are kept on the client after the server has accepted the range, and cleared again
  // when it's cancelled.
  ASSERT_EQ(Cursor.GetRangeStartValues()->Count(), 1);
  EXPECT_EQ((*Cursor.GetRangeStartValues())[0].AsInteger(), 2);
  EXPECT_EQ((*Cursor.GetRangeEndValues())[0].AsInteger(), 20);
  Cursor.CancelRange();
  EXPECT_EQ(Last().Code, rqCancelRange);
  EXPECT_FALSE(Cursor.GetRangeInEffect());
  EXPECT_EQ(Cursor.GetRangeStartValues()->Count(), 0);
  // The reply's block starts at row 10 and holds two rows, 10 and 11, under the new index.
  Cursor.SetActiveIndex(1);
  EXPECT_EQ(Last().Code, rqSetActiveIndex);
  EXPECT_EQ(Last().Number, 1);
  EXPECT_EQ(Cursor.GetActiveIndex(), 1);
  EXPECT_EQ(Cursor.ActiveIndexName(), u"ByName");
  Recorder.Row = 11;
  // This step stays in the block and reaches row 11; the one after it needs the server.
  Cursor.Next();
  Cursor.Next();  // past the block (rows 10 and 11): SYNC carries the Name bookmark of row 11
  EXPECT_EQ(Last().Code, rqNextRow);
  EXPECT_EQ(Last().Synced, 11);
  EXPECT_TRUE(Cursor.Refresh());
  EXPECT_EQ(Last().Code, rqRefreshCursor);
}

TEST_F(TRemoteCursorTest, RefreshTakesTheServersResultFrom201On) {
  for (const int64_t Version : {ProtocolVersion, V(2, 0)}) {
    SCOPED_TRACE(testing::Message() << "server " << Version);
    TFakeTable Table;
    TRecorder Recorder;
    // Servers before 2.03 send no indexes with an opened table.
    Recorder.ActiveIndex = Version >= V(2, 3) ? 0 : -1;
    TFakeServer Server({Recorded(Table, Recorder)}, Version);
    TClient Client(Engine, Server.Port());
    // The fake server answers true at both versions. At 2.00 the reply has no field for it, so the
    // client reports false.
    EXPECT_EQ(Client.Cursor->Refresh(), Version >= V(2, 1));
    // The block arrives with either version, so the client is on row 3 whatever Refresh returned.
    EXPECT_EQ(Client.CurrentID(), 3);
  }
}

TEST_F(TRemoteCursorTest, LocateAndFindAnswerTheServerUnlessTheClientsFilterMovedOffTheRow) {
  // The reply holds rows 3 to 5. With the filter refusing row 3, the client moves on to row 4 and
  // must compare that row itself: "Row 4" isn't "Row 3", so a hit becomes a miss, while its first
  // 3 characters match "Row", so a miss becomes a hit. Without the filter the server's flag
  // stands.
  const struct {
    const char* Name;
    bool Find, Filtered, ServerFound;
    String Search;
    // 0 compares the whole value; 3 compares the first three characters.
    int32_t PartialLength;
    bool Expected;
    int32_t EndsOn;
  } Cases[] = {
      {"locate, found row stays", false, false, true, u"Row 3", 0, true, 3},
      {"locate, server's miss", false, false, false, u"Row 3", 0, false, 3},
      {"locate, filter moved to a row that differs", false, true, true, u"Row 3", 0, false, 4},
      {"locate, filter moved to a row that matches", false, true, false, u"Row", 3, true, 4},
      {"find, found row stays", true, false, true, u"3", 0, true, 3},
      {"find, filter moved to a row that differs", true, true, true, u"3", 0, false, 4},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TFakeTable Table;
    TRecorder Recorder;
    Recorder.Found = Case.ServerFound;
    TFakeServer Server({Recorded(Table, Recorder)});
    TClient Client(Engine, Server.Port(), 3);
    TNOXRemoteCursor& Cursor = *Client.Cursor;
    std::unique_ptr<TNOXCursorRow> FilterRow = Cursor.CreateRow(true);
    if (Case.Filtered) {
      Cursor.SetFilterRow(FilterRow.get());
      Cursor.SetOnFilterRow([&](bool& Accept) { Accept = FilterRow->Values()[1].AsInteger() != 3; });
    }
    bool Result = false;
    if (Case.Find) {
      TNOXContainedCursorKeyValues Key(&Cursor);
      // The key column is the integer ID, so the text "3" is converted when it's set.
      Key[0].SetAsString(Case.Search);
      Result = Cursor.Find(Key, false, false);
      EXPECT_EQ(Recorder.Seen.back().Code, rqFindRow);
    } else {
      std::unique_ptr<TNOXMappedCursorColumns> Columns = Cursor.GetColumnsForNames(u"Name");
      // The values are laid out by the mapped columns and point to them, so Columns has to live as
      // long as Values.
      TNOXContainedCursorColumnValues Values(Columns.get());
      Values[0].SetAsString(Case.Search);
      Result = Cursor.Locate(*Columns, Values, Case.PartialLength, true);
      EXPECT_EQ(Recorder.Seen.back().Code, rqLocateRow);
      EXPECT_EQ(Recorder.Seen.back().Number, Case.PartialLength);
      EXPECT_TRUE(Recorder.Seen.back().Flag) << "case-insensitive";
    }
    EXPECT_EQ(Result, Case.Expected);
    EXPECT_EQ(Cursor.GetRowNumber(), Case.EndsOn);
    EXPECT_EQ(Recorder.Seen.size(), 1u) << "the filter's move stayed inside the block";
    // Removes the function before FilterRow, which it reads, goes out of scope ahead of the
    // client.
    Cursor.SetOnFilterRow(nullptr);
  }
}

TEST_F(TRemoteCursorTest, FiltersHaveClientHandlesAndAnUnknownOrTheTwoHundredFiftySeventhSendsNothing) {
  TFakeTable Table;
  TRecorder Recorder;
  TFakeServer Server({Recorded(Table, Recorder)});
  TClient Client(Engine, Server.Port());
  TNOXRemoteCursor& Cursor = *Client.Cursor;
  // The client numbers its filters from 1 and keeps the server's handle for each: 1 stands for 40
  // and the next, 2, for 41. The requests further down show the translation.
  EXPECT_EQ(Cursor.CreateFilter(u"Amount > 50", true, false, false), 1);
  EXPECT_EQ(Recorder.Seen.back().Text, u"Amount > 50");
  EXPECT_TRUE(Recorder.Seen.back().Flag);
  EXPECT_EQ(Cursor.CreateFilter(u"ID < 9", false, true, false), 2);
  EXPECT_TRUE(Recorder.Seen.back().Flag2);
  Cursor.ActivateFilter(2);
  EXPECT_EQ(Recorder.Seen.back().Code, rqActivateFilter);
  EXPECT_EQ(Recorder.Seen.back().Number, 41) << "the server's handle travels";
  Cursor.DeactivateFilter(1);
  EXPECT_EQ(Recorder.Seen.back().Code, rqDeactivateFilter);
  EXPECT_EQ(Recorder.Seen.back().Number, 40);
  Cursor.DropFilter(1);
  EXPECT_EQ(Recorder.Seen.back().Code, rqDropFilter);
  EXPECT_EQ(Recorder.Seen.back().Number, 40);
  const size_t Sent = Server.Log().Count();
  // 1 has just been dropped and 7 was never given out; 0, -1 and 300 lie outside the range of
  // handles. The check happens on the client, before anything is sent.
  for (const int32_t Handle : {1, 7, 0, -1, 300}) {
    const TRaised E = Raised([&] { Cursor.DropFilter(Handle); });
    EXPECT_EQ(E.Code, ErrFilter) << Handle;
    EXPECT_EQ(E.Message, u"A filter error occurred (Filter not found)");
  }
  EXPECT_EQ(Raised([&] { Cursor.ActivateFilter(1); }).Code, ErrFilter);
  EXPECT_EQ(Server.Log().Count(), Sent) << "no request for a handle never returned";
  // 255 new filters join number 2, which is still there, and fill the container's 256 places.
  for (int32_t i = 1; i < 256; ++i) Cursor.CreateFilter(u"ID > 1", false, false, false);
  const size_t Full = Server.Log().Count();
  // The place is checked before the request goes out. In the other order the server would hold a
  // filter for which the client has no handle.
  const TRaised E = Raised([&] { Cursor.CreateFilter(u"ID > 2", false, false, false); });
  EXPECT_EQ(E.Message, u"Handle objects container capacity (256) exceeded");
  EXPECT_EQ(Server.Log().Count(), Full) << "no filter is left on the server that nobody could drop";
  // A dropped place is reused, so a handle is valid just until its filter is dropped and may later
  // mean another one.
  Cursor.DropFilter(1);  // the handle is free again
  EXPECT_EQ(Cursor.CreateFilter(u"ID > 3", false, false, false), 1);
}

// ---- rows, locks and edits ------------------------------------------------------------------------------

TEST_F(TRemoteCursorTest, InsertedRowsComeBackAsTheServerStoredThemAndColumnExpressionsStayOnTheClient) {
  TFakeTable Table;
  TRecorder Recorder;
  TFakeServer Server({[&](TFakeConnection& C) {
    TableOpened(C, Table, StateOf(25));
    ServeCursor(C, Table, [&](TFakeConnection& C, const TNOXCursorRequest& R) {
      // Set before the recorder builds its reply, so the answer to the insert is the block of row
      // 26. It stays at 26 until the test changes it.
      if (R.Code == rqInsertRow) Recorder.Row = 26;  // the identity the server gave it
      Recorder(C, Table, R);
    });
    DatabaseClosed(C);
  }});
  TClient Client(Engine, Server.Port());
  TNOXRemoteCursor& Cursor = *Client.Cursor;
  Cursor.First();
  const size_t Before = Server.Log().Count();
  Cursor.ReadCurrentRow(*Client.Row);
  // Amount is ten times the ID in this table, so row 3 has 30 and the expression gives 60. It
  // isn't among the values the server sends.
  EXPECT_EQ(Client.Row->Values()[4].AsInteger(), 60) << "Doubled = Amount * 2 of row 3";
  EXPECT_EQ(Server.Log().Count(), Before) << "evaluated on the client";

  std::unique_ptr<TNOXCursorRow> NewRow = Cursor.CreateRow(true);
  Cursor.InitializeRow(*NewRow);
  EXPECT_EQ(NewRow->Values()[3].AsInteger(), 70) << "the server's default";
  NewRow->Values()[2].SetAsString(u"New");
  // The row passed in is filled again from the reply: the identity 26, the amount 260 in place of
  // the default 70, and the expression evaluated anew as 520.
  EXPECT_TRUE(Cursor.Insert(*NewRow));
  EXPECT_EQ(Recorder.Seen.back().Code, rqInsertRow);
  EXPECT_EQ(Recorder.Seen.back().RowName, u"New");
  EXPECT_EQ(NewRow->Values()[1].AsInteger(), 26) << "the identity value from the block";
  EXPECT_EQ(NewRow->Values()[3].AsInteger(), 260) << "the stored amount";
  EXPECT_EQ(NewRow->Values()[4].AsInteger(), 520);
  EXPECT_EQ(Cursor.GetRowNumber(), 26);

  // The answer to the update is row 5, so the text "Changed" travels to the server and is then
  // replaced in the client's row by what the server returned.
  Recorder.Row = 5;
  Client.Row->Values()[2].SetAsString(u"Changed");
  EXPECT_TRUE(Cursor.Update(*Client.Row));
  EXPECT_EQ(Recorder.Seen.back().Code, rqUpdateRow);
  EXPECT_EQ(Recorder.Seen.back().RowName, u"Changed");
  EXPECT_EQ(Recorder.Seen.back().Synced, 26) << "from the inserted row";
  EXPECT_EQ(Client.Row->Values()[2].AsString(), u"Row 5");
  EXPECT_TRUE(Cursor.Delete(*Client.Row));
  EXPECT_EQ(Recorder.Seen.back().Code, rqDeleteRow);
  Cursor.GetCurrentRow(*Client.Row, true);
  EXPECT_EQ(Recorder.Seen.back().Code, rqGetCurrentRow);
  Cursor.Empty(true);
  EXPECT_EQ(Recorder.Seen.back().Code, rqEmptyCursor);
  EXPECT_TRUE(Recorder.Seen.back().Flag);
  Cursor.Flush();
  EXPECT_EQ(Recorder.Seen.back().Code, rqFlushCursor);
  TNOXMemoryStream Blob;
  // Puts 4 bytes into the stream beforehand. The 3 bytes of the BLOB must replace them and not be
  // added behind or leave a remainder.
  Blob.WriteInteger(123456);
  Cursor.ReadBlob(3, 17, Blob, true);
  EXPECT_EQ(Recorder.Seen.back().Code, rqReadBlob);
  EXPECT_EQ(Recorder.Seen.back().Number, 3);
  EXPECT_EQ(Recorder.Seen.back().Number2, 17);
  EXPECT_TRUE(Recorder.Seen.back().Flag);
  ASSERT_EQ(Blob.Size(), 3) << "exactly the server's bytes";
  EXPECT_EQ(Blob.Memory()[2], 9);
}

TEST_F(TRemoteCursorTest, InitializeCancelAndLockSendWhatTheServersVersionKnows) {
  const struct {
    int64_t Version;
    // 1.03 has no cancel request, so the client unlocks the row with 231 instead of sending 238.
    // 1.02 doesn't know 233 either, and InitializeRow then sends nothing.
    std::vector<int32_t> Codes;  // of InitializeRow, LockRow, Cancel, UnlockAllRows
    // Whether the lock request has its retry count and wait time, which travel from 2.04 on; an
    // older server reads them as 0.
    bool LockFields;
  } Cases[] = {
      {ProtocolVersion, {233, 230, 238, 232}, true},
      {V(2, 4), {233, 230, 238, 232}, true},
      {V(2, 3), {233, 230, 238, 232}, false},
      {V(1, 4), {233, 230, 238, 232}, false},
      {V(1, 3), {233, 230, 231, 232}, false},
      {V(1, 2), {230, 231, 232}, false},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::Message() << "server " << Case.Version);
    TFakeTable Table;
    // Servers before 1.06 sent no columns: the client's rows have none.
    TStubCursor NoColumns(u"Members", csUnicode, false, false);
    TRecorder Recorder;
    Recorder.ActiveIndex = Case.Version >= V(2, 3) ? 0 : -1;
    TFakeServer Server({[&](TFakeConnection& C) {
                         TableOpened(C, Table, StateOf(25, Recorder.ActiveIndex));
                         // The server side must decode rows with the layout the client has. Before
                         // 1.06 that's a row without columns, so the table itself would expect
                         // more bytes than arrive.
                         ServeCursor(C, Case.Version >= V(1, 6) ? static_cast<TNOXCursor&>(Table) : NoColumns,
                                     [&](TFakeConnection& C, const TNOXCursorRequest& R) { Recorder(C, Table, R); });
                         DatabaseClosed(C);
                       }},
                       Case.Version);
    TClient Client(Engine, Server.Port());
    TNOXRemoteCursor& Cursor = *Client.Cursor;
    std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
    Cursor.InitializeRow(*Row);
    // Locks are kept by row number, so the row gets one before it's locked and the list is then
    // searched for 4.
    Row->SetNumber(4);
    Cursor.LockRow(*Row, 5, 100);
    EXPECT_TRUE(Cursor.RowLocks().Find(4));
    Cursor.Cancel(*Row);
    Cursor.UnlockAllRows();
    EXPECT_FALSE(Cursor.RowLocks().Find(4));
    std::vector<int32_t> Codes;
    for (const auto& Seen : Recorder.Seen) Codes.push_back(Seen.Code);
    EXPECT_EQ(Codes, Case.Codes);
    // The lock is the second request where InitializeRow sent one, and the first at 1.02.
    const auto& Lock = Recorder.Seen[Case.Codes[0] == rqInitializeRow ? 1 : 0];
    EXPECT_EQ(Lock.Number2, Case.LockFields ? 5 : 0);
    EXPECT_EQ(Lock.Number3, Case.LockFields ? 100 : 0);
  }
}

// ---- streams, cached updates, freeing ---------------------------------------------------------------------

TEST_F(TRemoteCursorTest, ASavedStreamWithItsSizeLoadsBackExactlyThoseBytes) {
  TFakeTable Table;
  TRecorder Recorder;
  TFakeServer Server({Recorded(Table, Recorder)});
  TClient Client(Engine, Server.Port());
  TNOXRemoteCursor& Cursor = *Client.Cursor;
  TNOXMemoryStream Stream;
  Cursor.SaveToStream(Stream, true);
  EXPECT_EQ(Recorder.Seen.back().Code, rqSaveToStream);
  // 4 bytes for the size and the 5 bytes the recorder's stream holds.
  ASSERT_EQ(Stream.Size(), 9) << "the size, then the bytes";
  // Written behind the first copy, without a size in front: 9 + 5 = 14.
  Cursor.SaveToStream(Stream, false);
  EXPECT_EQ(Stream.Size(), 14) << "the bytes alone";
  EXPECT_EQ(Cursor.GetRowNumber(), 3) << "the reply's block was taken";
  Stream.SetPosition(0);
  const int32_t Size = Stream.ReadInteger();
  EXPECT_EQ(Size, 5);
  // Reads 5 bytes from position 4 and stops at 9, so data behind a cursor's bytes in the same
  // stream stays for the caller.
  Cursor.LoadFromStream(Stream, Size);
  EXPECT_EQ(Recorder.Seen.back().Code, rqLoadFromStream);
  EXPECT_EQ(Recorder.Seen.back().Bytes, (TBytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(Stream.Position(), 9) << "the trailing data stays unread and unsent";
  // With a size of 0 it takes the rest, positions 9 to 14, which is the second copy.
  Cursor.LoadFromStream(Stream, 0);
  EXPECT_EQ(Recorder.Seen.back().Bytes, (TBytes{1, 2, 3, 4, 5})) << "0: to the end";
  const size_t Sent = Server.Log().Count();
  // 4 bytes are left from here. Asking for 5 is too many and -1 isn't a length; both give the same
  // error before a request is made.
  Stream.SetPosition(10);
  for (const int32_t Bytes : {5, -1}) {
    const TRaised E = Raised([&] { Cursor.LoadFromStream(Stream, Bytes); });
    EXPECT_EQ(E.Code, ErrCursorStream);
    EXPECT_EQ(E.Message, FormatMsg(MsgCursorStream, {RsnStreamTruncated}));
  }
  EXPECT_EQ(Server.Log().Count(), Sent) << "a short stream sends nothing";
}

// A cursor stream of rows 1 to Count of Table (ID, Name and Amount), signed as every engine signs
// by default.
TBytes CursorStreamOf(TFakeTable& Table, int32_t Count) {
  TNOXMemoryStream Stream, Chunk;
  // Writes the collected chunk with its size in front, then empties it for the next one. The
  // stream is three such chunks: the signature with a number, the column names, and the values.
  const auto Flush = [&] {
    Stream.WriteInteger(Chunk.Size());
    Stream.Write(Chunk.Memory(), Chunk.Size());
    Chunk.Truncate();
  };
  TNOXEngineManagerSettings Settings(nullptr);
  Settings.DefaultSignatureDigest().Save(Chunk);
  Chunk.WriteCurrency(22500);
  Flush();
  Chunk.WriteInteger(3);
  // The column names have the same order as the values saved below; the two loops must change
  // together.
  for (const char16_t* Name : {u"ID", u"Name", u"Amount"}) Chunk.WriteString(Name);
  Flush();
  std::unique_ptr<TNOXCursorRow> Row = Table.CreateRow(false);
  for (int32_t n = 1; n <= Count; ++n) {
    Table.FillRow(*Row, n);
    // Columns 1 to 3 are ID, Name and Amount. The fourth is an expression and has no stored value
    // to send.
    for (int32_t Column = 1; Column <= 3; ++Column) Row->Values()[Column].Save(Chunk);
  }
  Flush();
  return TBytes(Stream.Memory(), Stream.Memory() + Stream.Size());
}

TEST_F(TRemoteCursorTest, CachedUpdatesSurviveAFailedApplyAndGoOnlyWithItsSuccess) {
  TFakeTable Table;
  TRecorder Recorder;
  // What the client receives when it asks for the rows to cache, so it has to be a stream the
  // client's engine can load and not just any bytes.
  Recorder.SavedStream = CursorStreamOf(Table, 3);
  // Two scripts for two connections: the first ends without answering the apply, which closes it
  // on the client; the second takes the client back and serves the rest.
  TFakeServer Server({[&](TFakeConnection& C) {
                        TableOpened(C, Table, StateOf(3));
                        TNOXMessageTargets Targets(&Table);
                        Recorder(C, Table, C.ExpectCursor(rqSaveToStream, Targets));
                        // Recorded by hand here, because the recorder would also send a reply and
                        // the request has to stay unanswered.
                        Recorder.Seen.push_back({});
                        Recorder.Seen.back().Bytes = C.ExpectCursor(rqApplyCachedUpdates, Targets).Bytes;
                        // and hangs up
                      },
                      [&](TFakeConnection& C) {
                        C.Reconnected();
                        ServeCursor(C, Table,
                                    [&](TFakeConnection& C, const TNOXCursorRequest& R) { Recorder(C, Table, R); });
                        DatabaseClosed(C);
                      }});
  TClient Client(Engine, Server.Port());
  TNOXRemoteCursor& Cursor = *Client.Cursor;
  // Fetches the rows through rqSaveToStream and loads them into a local cursor. The pointer isn't
  // owned by the test.
  TNOXCursor* Cache = Cursor.StartCachedUpdates();
  ASSERT_NE(Cache, nullptr);
  EXPECT_EQ(Cache->GetRowCount(), 3) << "the cache holds the streamed rows";
  std::unique_ptr<TNOXCursorRow> NewRow = Cache->CreateRow(false);
  Cache->InitializeRow(*NewRow);
  NewRow->Values()[1].SetAsInteger(99);
  NewRow->Values()[2].SetAsString(u"Cached");
  Cache->Insert(*NewRow);

  const TRaised Lost = Raised([&] { Cursor.ApplyCachedUpdates(false); });
  EXPECT_EQ(Lost.Code, ErrConnectionLost);
  // A copy, since the recorder adds further entries and the bytes are compared after the second
  // attempt.
  const TBytes First = Recorder.Seen.back().Bytes;
  EXPECT_FALSE(First.empty());
  // The session comes back with this call. The cache must still have its updates, because the
  // client can't count them as applied without a reply.
  Cursor.ApplyCachedUpdates(false);
  EXPECT_EQ(Recorder.Seen.back().Code, rqApplyCachedUpdates);
  EXPECT_EQ(Recorder.Seen.back().Bytes, First) << "the same updates again";
  EXPECT_EQ(Cursor.GetRowNumber(), 3) << "the reply's block";
  Cursor.ApplyCachedUpdates(true);
  EXPECT_TRUE(Recorder.Seen.back().Flag);
  // Nothing is pending after the success, so the next apply still goes out but without update
  // bytes.
  EXPECT_TRUE(Recorder.Seen.back().Bytes.empty()) << "the success discarded them";
  const size_t Sent = Server.Log().Count();
  // A different ID lets the same row object serve for a second insert, which exists just to be
  // cancelled.
  NewRow->Values()[1].SetAsInteger(100);
  Cache->Insert(*NewRow);
  // Cancelling happens on the client alone. The cached block goes as well, so there's no current
  // row until the next move.
  Cursor.CancelCachedUpdates();
  EXPECT_EQ(Server.Log().Count(), Sent);
  EXPECT_EQ(Cursor.GetRowNumber(), 0) << "the row cache is empty";
  Cursor.ApplyCachedUpdates(false);
  EXPECT_TRUE(Recorder.Seen.back().Bytes.empty()) << "cancelled";
}

TEST_F(TRemoteCursorTest, FreeingSendsOneFreeAndNothingOnALostConnection) {
  for (const bool Lost : {false, true}) {
    SCOPED_TRACE(Lost ? "lost" : "live");
    TFakeTable Table;
    TFakeServer Server({[&](TFakeConnection& C) {
      TableOpened(C, Table, StateOf(25));
      // Ending the script closes the connection, right after the table was opened.
      if (Lost) return;  // hangs up
      ServeRows(C, Table, 25);
      DatabaseClosed(C);
    }});
    {
      // The inner scope ends the client before the scripts are waited for; in the live case the
      // script finishes when the session closes.
      TClient Client(Engine, Server.Port());
      if (Lost) {
        // The server has hung up by the time First runs, so that call meets the loss and the
        // session knows of it before the cursor is freed.
        ASSERT_TRUE(Server.WaitForScripts());
        EXPECT_NE(Raised([&] { Client.Cursor->First(); }).Code, -1);
        // Set after the failed move, so an offer to reconnect from here on can come just from the
        // freeing, where it's recorded as a failure.
        Client.Session->OnReconnect = [](bool&, bool&, bool&) { ADD_FAILURE() << "freeing asked to reconnect"; };
      }
      // The cursor is freed with a lock still on its list, so cleaning up the locks has to work on
      // a lost connection too.
      Client.Cursor->RowLocks().Add(Client.Cursor.get(), 5, true);
      // Freed here and not by the client's destructor, which finds the pointer empty later. An
      // exception from it would be caught at this line.
      EXPECT_NO_THROW(Client.Cursor.reset());
    }
    ASSERT_TRUE(Server.WaitForScripts());
    const std::vector<int32_t> Codes = Server.Log().Codes();
    EXPECT_EQ(std::count(Codes.begin(), Codes.end(), int32_t(rqFreeCursor)), Lost ? 0 : 1);
  }
}

TEST_F(TRemoteCursorTest, AReadOnlyCursorRefusesEditsWithoutARequest) {
  TFakeTable Table;
  TRecorder Recorder;
  TFakeServer Server({[&](TFakeConnection& C) {
    // The reply that opens the table marks it read-only; that flag is all the client needs to
    // refuse the edits itself.
    TableOpened(C, Table, StateOf(25), true);
    ServeCursor(C, Table, [&](TFakeConnection& C, const TNOXCursorRequest& R) { Recorder(C, Table, R); });
    DatabaseClosed(C);
  }});
  TClient Client(Engine, Server.Port());
  TNOXRemoteCursor& Cursor = *Client.Cursor;
  TNOXMemoryStream Stream;
  // The stream has bytes to read from position 0, so loading it can't be refused for being too
  // short and the expected error is the one for a read-only cursor.
  Stream.WriteInteger(1);
  Stream.SetPosition(0);
  const std::function<void()> Edits[] = {
      [&] { Cursor.Insert(*Client.Row); }, [&] { Cursor.Update(*Client.Row); }, [&] { Cursor.Delete(*Client.Row); },
      [&] { Cursor.Empty(false); },        [&] { Cursor.LoadFromStream(Stream, 0); }};
  for (const auto& Edit : Edits) EXPECT_EQ(Raised(Edit).Code, ErrCursor);
  // The recorder sees the requests served for this cursor, so an empty list shows that none of the
  // five edits reached the server.
  EXPECT_TRUE(Recorder.Seen.empty());
}

}  // namespace nox::remote_cursor_test
