// The remote cursor against the scripted fake server: the requests each move sends with its row
// cache, the moves inside a block, blocks the cursor must refuse or read as no row, searches and
// filters, row edits by server version, streams and cached updates, and freeing the server cursor.
#include <gtest/gtest.h>

#include <functional>

#include "fakeserver.h"
#include "noxenginemgr.h"
#include "noxerror.h"
#include "noxremote.h"
#include "remote_fixtures.h"

namespace nox::remote_cursor_test {

using namespace nox::test;

constexpr int64_t V(int32_t Major, int32_t Minor) { return ProtocolVersionOf(Major, Minor); }

// The error code and message an action raised; code -1 when it raised nothing.
struct TRaised {
  int32_t Code = -1;
  String Message;
};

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

TNOXCursorState StateOf(int32_t RowCount, int32_t ActiveIndex = 0) {
  TNOXCursorState State;
  State.ActiveIndex = ActiveIndex;
  State.RowCount = RowCount;
  State.TotalRowCount = RowCount;
  return State;
}

// The script's start: connect, open database 4, open the table as cursor 9 with State.
void TableOpened(TFakeConnection& C, TFakeTable& Table, const TNOXCursorState& State) {
  C.Handshake();
  C.Expect<TNOXOpenObjectRequest>(rqOpenDatabase);
  C.Reply(TNOXIntegerReply{4});
  C.Expect<TNOXOpenTableRequest>(rqOpenTable);
  TNOXOpenTableReply Reply;
  Reply.CursorHandle = 9;
  Reply.Cursor = &Table;
  Reply.State = State;
  C.Reply(Reply);
}

// The script's end once the cursor is freed: the database closed and the client gone.
void DatabaseClosed(TFakeConnection& C) {
  EXPECT_EQ(C.Expect<TNOXHandleRequest>(rqCloseDatabase).Handle, 4);
  C.ReplyEmpty();
  C.WaitForClose();
}

// A reply of state and block to the cursor request of Code.
void ReplyBlock(TFakeConnection& C, int32_t Code, const TNOXCursorState& State, const TNOXRowBlock& Block,
                bool Found = false) {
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
  TClient(TNOXEngineManager& Engine, int32_t Port, int32_t RowsToRead = 1)
      : Session(std::make_unique<TNOXRemoteSessionManager>(&Engine, false)) {
    Session->SetPort(Port);
    Session->SetTimeout(30);
    Session->SetPing(false);
    Session->Open(u"proc", u"S", u"tests");
    Database = Session->OpenDatabase(u"db", ltShared);
    Cursor.reset(static_cast<TNOXRemoteCursor*>(Database->OpenTable(u"", u"Members", false, false)));
    Cursor->SetRowsToRead(RowsToRead);
    Row = Cursor->CreateRow(true);
  }
  ~TClient() {
    Row.reset();
    Cursor.reset();
    Session->CloseDatabase(Database);
  }

  // The ID of the current row as ReadCurrentRow gives it.
  int32_t CurrentID() {
    Cursor->ReadCurrentRow(*Row);
    return Row->Values()[1].AsInteger();
  }

  std::unique_ptr<TNOXRemoteSessionManager> Session;
  TNOXDatabaseManager* Database = nullptr;
  std::unique_ptr<TNOXRemoteCursor> Cursor;
  std::unique_ptr<TNOXCursorRow> Row;
};

class TRemoteCursorTest : public ::testing::Test {
protected:
  TNOXEngineManager Engine;
};

// ---- requests per move ---------------------------------------------------------------------------------

TEST_F(TRemoteCursorTest, EachMoveAsksTheServerOnlyPastTheEndsOfItsBlock) {
  using TMove = std::function<void(TNOXCursor&)>;
  const auto Repeat = [](int32_t Times, void (TNOXCursor::*Move)()) {
    return [=](TNOXCursor& C) {
      for (int32_t i = 0; i < Times; ++i) (C.*Move)();
    };
  };
  const auto Then = [](TMove A, TMove B) { return [=](TNOXCursor& C) { A(C); B(C); }; };
  struct TStep {
    TMove Move;
    std::vector<int32_t> Codes;
    int32_t Row;
    bool EOF_;
  };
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
    TFakeTable Table;
    TFakeServer Server({[&](TFakeConnection& C) {
      TableOpened(C, Table, StateOf(Case.RowCount));
      ServeRows(C, Table, Case.RowCount);
      DatabaseClosed(C);
    }});
    TClient Client(Engine, Server.Port(), Case.RowsToRead);
    for (const TStep& Step : Case.Steps) {
      const size_t Before = Server.Log().Count();
      Step.Move(*Client.Cursor);
      EXPECT_EQ(Server.Log().CodesFrom(Before), Step.Codes);
      EXPECT_EQ(Client.Cursor->GetRowNumber(), Step.Row);
      EXPECT_EQ(Client.Cursor->GetEoF(), Step.EOF_);
      if (Step.Row > 0) {
        EXPECT_EQ(Client.CurrentID(), Step.Row) << "the row read is the current one";
      }
    }
    const TNOXMemoryStream& Cache = Client.Cursor->CachedRowsStream();
    if (Case.FirstCached > 0) {
      ASSERT_GE(Cache.Size(), 4);
      EXPECT_EQ(int32_t(Cache.Memory()[0]), Case.FirstCached);
    } else {
      EXPECT_EQ(Cache.Size(), 0);
      EXPECT_TRUE(Client.Cursor->GetBoF());
    }
  }
}

TEST_F(TRemoteCursorTest, MovesInsideABlockStepOverWholeEntriesAndClearTheFlags) {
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
  Cursor.Next();
  EXPECT_EQ(Server.Log().CodesFrom(0).back(), rqNextRow);
  EXPECT_EQ(Cursor.GetRowNumber(), 4);
  EXPECT_EQ(Position(), 4);
  Cursor.Prior();
  EXPECT_EQ(Server.Log().CodesFrom(0).back(), rqPriorRow) << "from the block's first row";
  EXPECT_EQ(Cursor.GetRowNumber(), 3);
  EXPECT_EQ(Position(), 212) << "a backward block ends at the current row";
  const size_t Before = Server.Log().Count();
  Cursor.Prior();
  EXPECT_EQ(Position(), 108);
  EXPECT_EQ(Cursor.GetRowNumber(), 2);
  EXPECT_EQ(Client.CurrentID(), 2);
  EXPECT_EQ(Server.Log().Count(), Before);
}

// ---- blocks the cursor refuses, reads as no row, or reads without an index ------------------------------

TEST_F(TRemoteCursorTest, AFirstStateWithoutIndexStillReadsBlocksAndANewIndexRemakesTheBookmark) {
  TFakeTable Table;
  TFakeServer Server({[&](TFakeConnection& C) {
    TableOpened(C, Table, StateOf(3, -1));
    TNOXMessageTargets Targets(&Table);
    EXPECT_EQ(C.ExpectCursor(rqFirstRow, Targets).RowsToRead, 2);
    ReplyBlock(C, rqFirstRow, StateOf(3, -1), Table.Block(1, 2, false, true, false));
    TNOXMessageTargets NoIndex(&Table);
    EXPECT_EQ(C.ExpectCursor(rqNextRow, NoIndex).Sync.Bookmark->Count(), 0) << "no index, no bookmark columns";
    ReplyBlock(C, rqNextRow, StateOf(3, 0), Table.Block(3, 3, false, false, false));
    TNOXMessageTargets Indexed(&Table);
    EXPECT_EQ(TFakeTable::SyncedRow(C.ExpectCursor(rqNextRow, Indexed)), 3);
    ReplyBlock(C, rqNextRow, StateOf(3, 0), Table.Block(3, 3, false, false, true));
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
  EXPECT_EQ(Client.Cursor->GetRowCount(), 0);
}

TEST_F(TRemoteCursorTest, ABlockThatBreaksItsRulesIsALostConnectionAndTheCacheStays) {
  // Two rows are asked for each time.
  const struct {
    const char* Name;
    std::function<TNOXRowBlock(TFakeTable&)> Block;
  } Cases[] = {
      {"a cut entry", [](TFakeTable& T) { auto B = T.Block(3, 4, false, false, false); B.Rows.pop_back(); return B; }},
      {"more rows than asked for", [](TFakeTable& T) { return T.Block(3, 5, false, false, false); }},
      {"a start inside an entry", [](TFakeTable& T) { auto B = T.Block(3, 4, false, false, false); B.Start = 4; return B; }},
      {"a start past the rows",
       [](TFakeTable& T) { auto B = T.Block(3, 4, false, false, false); B.Start = int32_t(B.Rows.size()); return B; }},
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
      ReplyBlock(C, rqNextRow, StateOf(25), Case.Block(Table));
      C.WaitForClose();
    }});
    TClient Client(Engine, Server.Port(), 2);
    Client.Cursor->First();
    Client.Cursor->Next();
    const TRaised E = Raised([&] { Client.Cursor->Next(); });
    EXPECT_EQ(E.Code, ErrConnectionLost);
    EXPECT_EQ(E.Message, LostText(MsgInvalidMessage));
    EXPECT_EQ(Client.Cursor->GetRowNumber(), 2);
    EXPECT_EQ(Client.CurrentID(), 2);
    ASSERT_TRUE(Server.WaitForScripts());
  }
}

}  // namespace nox::remote_cursor_test
