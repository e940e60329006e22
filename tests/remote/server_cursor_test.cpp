// The database server's cursor requests through the raw client, against a local session on the
// same table: positioning from the client's row (SYNC) and its row blocks compared with a local
// cursor doing the same, edits and row locks meeting the local session's, BLOB reads and the BLOB
// block numbers a client row carries, streams, cached updates, a commit that keeps its locks and a
// session logged out while it holds a lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "cursor_stub.h"
#include "noxcolumns.h"
#include "noxcursor.h"
#include "noxdatabasemgr.h"
#include "noxindexedcursor.h"
#include "noxlocalcache.h"
#include "noxlocalsession.h"
#include "noxnavigate.h"
#include "noxremote.h"
#include "noxrow.h"
#include "remote_fixtures.h"

namespace nox::test {
namespace {

constexpr int32_t PeopleCount = 25;

// Server and local session on one database "d" with People (Id Integer primary key, Name
// VarChar(20), Grp Integer indexed by ByGrp, Notes BLOB), rows Id 1 to 25 named "p<Id>" with Grp =
// Id % 3, inserted in Id order (row number = Id). The raw client has the table open remotely; its
// last row block is its cache, whose current row is the SYNC it sends.
class TNOXServerCursorTest : public TNOXServerTest {
protected:
  // A client of the Administrator whose row locks wait up to 45 retries of 1 s (a client may choose
  // hours): a wait the tests end, never its retries; nullptr when it cannot connect and log in.
  std::unique_ptr<TRawClient> PatientClient() {
    TNOXConnectSessionRequest Request = TRawClient::Defaults();
    Request.RowLockRetries = 45;
    Request.RowLockWait = 1000;
    auto Patient = std::make_unique<TRawClient>(Server);
    if (Patient->Connect(Request) != 0 || Patient->Login(AdminName, AdminPassword()) != 0) {
      ADD_FAILURE() << "the patient client cannot log in: " << ToUtf8(Patient->LastError);
      return nullptr;
    }
    return Patient;
  }
  void SetUp() override {
    TNOXServerTest::SetUp();
    Server.Open();
    Client = LoggedIn();
    ASSERT_EQ(Client->RunSQL(u"CREATE DATABASE d PATH '" + Folder.File("d") + u"'"), 0) << ToUtf8(Client->LastError);
    ASSERT_EQ(Client->RunSQL(u"CREATE TABLE People (Id INTEGER PRIMARY KEY, Name VARCHAR(20), Grp INTEGER, Notes BLOB)",
                             {}, u"d"),
              0)
        << ToUtf8(Client->LastError);
    ASSERT_EQ(Client->RunSQL(u"CREATE INDEX ByGrp ON People (Grp)", {}, u"d"), 0) << ToUtf8(Client->LastError);
    Local = std::make_unique<TNOXLocalSessionManager>(&LocalEngine, false, true);
    Local->LocalSettings().SetConfigPath(Folder.File(""));
    Local->Open(u"host:2", u"L", u"local session");
    Local->Login(AdminName, LocalEngine.Settings().AdministratorPassword());
    LocalDatabase = Local->OpenDatabase(u"d", ltShared);
    LocalCursor = LocalDatabase->OpenTable(u"", u"People", false, false);
    PrimaryIndex = LocalCursor->GetActiveIndex();
    for (int32_t Id = 1; Id <= PeopleCount; ++Id) InsertPerson(Id);
    ASSERT_EQ(Client->OpenDatabase(u"d", RemoteDatabase), 0);
    RemoteCursor = OpenRemoteTable();
    ASSERT_GT(RemoteCursor, 0);
  }
  void TearDown() override {
    if (LocalCursor != nullptr) {
      LocalDatabase->Cursors().RemoveObject(LocalCursor, true);
      delete LocalCursor;
    }
    if (Local) Local->Close();
    Local.reset();
    Client.reset();
    TNOXServerTest::TearDown();
  }

  // ---- the local side ----
  TNOXRowValue& Value(TNOXCursorRow& Row, StringView Column) {
    return Row.Values().RowValue(LocalCursor->Columns().FindByName(Column, true)->Position());
  }
  void InsertPerson(int32_t Id) {
    std::unique_ptr<TNOXCursorRow> Row = LocalCursor->CreateRow(false);
    LocalCursor->InitializeRow(*Row);
    Value(*Row, u"Id").SetAsInteger(Id);
    Value(*Row, u"Name").SetAsString(u"p" + IntegerToStr(Id));
    Value(*Row, u"Grp").SetAsInteger(Id % 3);
    LocalCursor->Insert(*Row);
  }
  // The rows the local cursor sees now.
  int32_t LocalRowCount() {
    LocalCursor->Refresh();
    return LocalCursor->GetRowCount();
  }
  // Key values of the local cursor's active index (one value per index column).
  std::unique_ptr<TNOXContainedCursorKeyValues> Key(std::initializer_list<int32_t> Values) {
    auto Key = std::make_unique<TNOXContainedCursorKeyValues>(LocalCursor);
    int32_t Position = 0;
    for (int32_t V : Values) (*Key)[Position++].SetAsInteger(V);
    return Key;
  }
  // The local cursor's current row (Number 0 without one).
  std::unique_ptr<TNOXCursorRow> LocalRow() {
    std::unique_ptr<TNOXCursorRow> Row = LocalCursor->CreateRow(false);
    LocalCursor->ReadCurrentRow(*Row);
    return Row;
  }
  int32_t LocalId() {
    std::unique_ptr<TNOXCursorRow> Row = LocalRow();
    return Row->Number() > 0 ? Value(*Row, u"Id").AsInteger() : 0;
  }
  // Puts the local cursor on the row with Id (primary key active) and answers that row.
  std::unique_ptr<TNOXCursorRow> LocalRowOf(int32_t Id) {
    EXPECT_TRUE(LocalCursor->Find(*Key({Id}), false, false)) << Id;
    return LocalRow();
  }
  // The contents of the row's BLOB column Notes as read through the local cursor.
  String LocalNotes(int32_t Id) {
    std::unique_ptr<TNOXCursorRow> Row = LocalRowOf(Id);
    TNOXMemoryStream* Blob = Value(*Row, u"Notes").GetBlobStream();
    return String(reinterpret_cast<const char16_t*>(Blob->Memory()), size_t(Blob->Size() / 2));
  }
  // Stores Text as row Id's Notes through the local cursor.
  void SetLocalNotes(int32_t Id, StringView Text) {
    std::unique_ptr<TNOXCursorRow> Row = LocalRowOf(Id);
    LocalCursor->GetCurrentRow(*Row, true);
    TNOXMemoryStream* Blob = Value(*Row, u"Notes").GetBlobStream();
    Blob->SetSize(0);
    Blob->Write(Text.data(), int32_t(Text.size() * 2));
    ASSERT_TRUE(LocalCursor->Update(*Row));
  }
  // Whether the local session can lock row Id now (the lock is released again at once).
  bool LocalCanLock(int32_t Id) {
    std::unique_ptr<TNOXCursorRow> Row = LocalRowOf(Id);
    try {
      LocalCursor->LockRow(*Row, 0, 0);
    } catch (const ENOXException& E) {
      EXPECT_EQ(E.ErrorCode(), ErrRowLock) << ToUtf8(E.ErrorMsg());
      return false;
    }
    LocalCursor->UnlockRow(*Row);
    return true;
  }

  // ---- the remote side ----
  int32_t OpenRemoteTable() { return OpenRemoteTable(*Client, RemoteDatabase); }
  // Opens Table on Database through Raw: the cursor's handle, 0 when refused.
  int32_t OpenRemoteTable(TRawClient& Raw, int32_t Database, const String& Table = u"People") {
    TNOXOpenTableRequest Open{Database, u"", Table, false, false};
    TNOXOpenTableReply Reply;
    std::unique_ptr<TStubCursor> Shape;
    Reply.MakeCursor = [&](int32_t, const String& Name, bool ReadOnly, bool Exclusive) {
      Shape = std::make_unique<TStubCursor>(Name, csUnicode, ReadOnly, Exclusive);
      return Shape.get();
    };
    if (Raw.Call(rqOpenTable, [&](TNOXMemoryStream& S) { Open.Write(S, ProtocolVersion); },
                 [&](TNOXMemoryStream& S) { Reply.Read(S, ProtocolVersion); }) != 0)
      return 0;
    return Reply.CursorHandle;
  }
  // Sends cursor request Code with the client's current row as SYNC (its flags cleared for Next and
  // Prior, which the client sends after a failed move inside its cache) and RowsToRead; Fill sets
  // the request's own fields. SyncBookmark, when given, is the client's bookmark taken before the
  // local cursor changed its index. On success the reply's block becomes the cache. The reply code.
  int32_t Remote(int32_t Code, const std::function<void(TNOXCursorRequest&)>& Fill, TNOXCursorReply& Reply,
                 std::unique_ptr<TNOXKeyValues> SyncBookmark = nullptr) {
    TNOXCursorRequest Message;
    Message.Code = Code;
    Message.Handle = RemoteCursor;
    Message.RowsToRead = RowsToRead;
    std::unique_ptr<TNOXKeyValues> Bookmark = SyncBookmark ? std::move(SyncBookmark) : CachedBookmark();
    Message.Sync.Bookmark = Bookmark.get();
    const bool Moves = Code == rqNextRow || Code == rqPriorRow;
    Message.Sync.BOF = !Moves && Cache.BOF;
    Message.Sync.EOF_ = !Moves && Cache.EOF_;
    if (Fill) Fill(Message);
    Reply = TNOXCursorReply();
    Reply.Code = Code;
    Reply.Block.RowSize = LocalCursor->Columns().RowsetRowSize();
    Reply.Block.MaxRows = std::clamp(RowsToRead, 1, MaxBlockRows);  // what the server sends at most
    const int32_t Result = Client->Call(Code, [&](TNOXMemoryStream& S) { Message.Write(S, ProtocolVersion); },
                                        [&](TNOXMemoryStream& S) { Reply.Read(S, ProtocolVersion); });
    if (Result == 0) Cache = Reply.Block;
    return Result;
  }
  int32_t Remote(int32_t Code, const std::function<void(TNOXCursorRequest&)>& Fill = {}) {
    TNOXCursorReply Reply;
    return Remote(Code, Fill, Reply);
  }
  // A request answered without a block (its reply body read by Read).
  int32_t RemoteOther(int32_t Code, const std::function<void(TNOXCursorRequest&)>& Fill,
                      const std::function<void(TNOXMemoryStream&)>& Read = {}) {
    TNOXCursorRequest Message;
    Message.Code = Code;
    Message.Handle = RemoteCursor;
    if (Fill) Fill(Message);
    return Client->Call(Code, [&](TNOXMemoryStream& S) { Message.Write(S, ProtocolVersion); }, Read);
  }
  // Makes the user Ann, who holds on People only Rights (none through Public), and makes the client
  // hers, its remote cursor on People standing on the first row.
  void ConnectAsAnnHolding(StringView Rights) {
    ASSERT_EQ(Client->RunSQL(u"CREATE USER Ann PASSWORD 'Ann-Secret1'"), 0) << ToUtf8(Client->LastError);
    ASSERT_EQ(Client->RunSQL(u"REVOKE ALL PRIVILEGES ON TABLE People FROM \"Public\"", {}, u"d"), 0)
        << ToUtf8(Client->LastError);
    ASSERT_EQ(Client->RunSQL(u"GRANT " + String(Rights) + u" ON TABLE People TO Ann", {}, u"d"), 0)
        << ToUtf8(Client->LastError);
    Client = std::make_unique<TRawClient>(Server);
    ASSERT_EQ(Client->Connect(), 0);
    ASSERT_EQ(Client->Login(u"Ann", u"Ann-Secret1"), 0) << ToUtf8(Client->LastError);
    ASSERT_EQ(Client->OpenDatabase(u"d", RemoteDatabase), 0);
    RemoteCursor = OpenRemoteTable();
    ASSERT_GT(RemoteCursor, 0);
    ASSERT_EQ(Remote(rqFirstRow), 0);
  }
  // The row at Offset of a block, as the client loads it.
  std::unique_ptr<TNOXCursorRow> RowAt(const TNOXRowBlock& Block, int32_t Offset) {
    std::unique_ptr<TNOXCursorRow> Row = LocalCursor->CreateRow(false);
    TNOXMemoryStream S(LocalCursor->CharacterSet());
    S.Write(Block.Rows.data() + Offset + 4, LocalCursor->Columns().RowsetRowSize());
    S.SetPosition(0);
    Row->Load(S);
    return Row;
  }
  // The client's current row: its cache's row at the block's start; nullptr for an empty cache.
  std::unique_ptr<TNOXCursorRow> CachedRow() { return Cache.Rows.empty() ? nullptr : RowAt(Cache, Cache.Start); }
  // The bookmark of the client's current row (empty without one), as the client keeps it.
  std::unique_ptr<TNOXKeyValues> CachedBookmark() {
    auto Bookmark = std::make_unique<TNOXContainedBookmarkValues>(LocalCursor);
    if (std::unique_ptr<TNOXCursorRow> Row = CachedRow()) Bookmark->Assign(Row->BookmarkValues());
    return Bookmark;
  }
  int32_t CachedId() {
    std::unique_ptr<TNOXCursorRow> Row = CachedRow();
    return Row ? Value(*Row, u"Id").AsInteger() : 0;
  }
  std::vector<int32_t> CachedIds() {
    std::vector<int32_t> Ids;
    const int32_t Entry = 4 + LocalCursor->Columns().RowsetRowSize();
    for (int32_t Offset = 0; Offset < int32_t(Cache.Rows.size()); Offset += Entry)
      Ids.push_back(Value(*RowAt(Cache, Offset), u"Id").AsInteger());
    return Ids;
  }
  // A request whose only field is the handle (181, 232, 233 and 184).
  int32_t RemoteHandle(int32_t Code, const std::function<void(TNOXMemoryStream&)>& Read = {}) {
    TNOXHandleRequest Message{RemoteCursor};
    return Client->Call(Code, [&](TNOXMemoryStream& S) { Message.Write(S, ProtocolVersion); }, Read);
  }
  // Reads BLOB (RowVersion, BlockNumber) through the remote cursor: the reply code; Bytes the contents.
  int32_t RemoteReadBlob(int32_t RowVersion, int32_t BlockNumber, TBytes* Bytes = nullptr) {
    return RemoteOther(
        rqReadBlob,
        [&](TNOXCursorRequest& M) {
          M.Number = RowVersion;
          M.Number2 = BlockNumber;
        },
        [&](TNOXMemoryStream& S) {
          TNOXBytesReply Reply;
          Reply.Read(S, ProtocolVersion);
          if (Bytes != nullptr) *Bytes = Reply.Bytes;
        });
  }
  static String Text(const TBytes& Bytes) {
    return String(reinterpret_cast<const char16_t*>(Bytes.data()), Bytes.size() / 2);
  }

  std::unique_ptr<TRawClient> Client;
  int32_t RemoteDatabase = 0;
  int32_t RemoteCursor = 0;
  int32_t RowsToRead = 1;
  TNOXRowBlock Cache;
  TNOXEngineManager LocalEngine;
  std::unique_ptr<TNOXLocalSessionManager> Local;
  TNOXDatabaseManager* LocalDatabase = nullptr;
  TNOXCursor* LocalCursor = nullptr;
  int32_t PrimaryIndex = -1;
};


// Visible orders of People: by Id, by Grp (then row), and under a range, filter or sequence range.
std::vector<int32_t> Ids(int32_t From, int32_t To, int32_t Step = 1) {
  std::vector<int32_t> Result;
  for (int32_t Id = From; Id <= To; Id += Step) Result.push_back(Id);
  return Result;
}
std::vector<int32_t> ByGrp() {
  std::vector<int32_t> Result = Ids(3, 24, 3);
  for (int32_t First : {1, 2}) {
    const std::vector<int32_t> More = Ids(First, PeopleCount, 3);
    Result.insert(Result.end(), More.begin(), More.end());
  }
  return Result;
}

// Every positioning request, from the client's row, leaves the remote cursor where a local cursor
// doing the same stands (row, flags, row count, found flags), and its block holds the visible rows
// from that row on (after Last and Prior: up to it), at 1, 7 and 100 rows a block.
TEST_F(TNOXServerCursorTest, PositioningFromTheClientsRowMatchesALocalCursor) {
  int32_t LocalFilter = 0, RemoteFilter = 0;
  int32_t ByGrpIndex = -1;
  std::unique_ptr<TNOXContainedCursorKeyValues> K1, K2;
  std::unique_ptr<TNOXCursorRow> Values;
  std::unique_ptr<TNOXMappedCursorColumns> Columns;
  std::unique_ptr<TNOXContainedCursorColumnValues> Searched;
  struct TStep {
    const char* Name;
    int32_t Code;
    std::function<bool(TNOXCursor&)> Local;  // answers the found flag (or Refresh's result)
    std::function<void(TNOXCursorRequest&)> Fill;
    std::vector<int32_t> Order;
  };
  const std::vector<int32_t> All = Ids(1, PeopleCount);
  const std::vector<int32_t> Grp1 = Ids(1, PeopleCount, 3);
  auto Plain = [](void (TNOXCursor::*Move)()) {
    return [Move](TNOXCursor& C) {
      (C.*Move)();
      return false;
    };
  };
  const std::vector<TStep> Steps = {
      {"First", rqFirstRow, Plain(&TNOXCursor::First), {}, All},
      {"Next", rqNextRow, Plain(&TNOXCursor::Next), {}, All},
      {"Next", rqNextRow, Plain(&TNOXCursor::Next), {}, All},
      {"Prior", rqPriorRow, Plain(&TNOXCursor::Prior), {}, All},
      {"Last", rqLastRow, Plain(&TNOXCursor::Last), {}, All},
      {"Prior", rqPriorRow, Plain(&TNOXCursor::Prior), {}, All},
      {"Next", rqNextRow, Plain(&TNOXCursor::Next), {}, All},
      {"Next at the end", rqNextRow, Plain(&TNOXCursor::Next), {}, All},
      {"SetRange 5..12", rqSetRange,
       [&](TNOXCursor& C) {
         K1 = Key({5});
         K2 = Key({12});
         C.SetRange(*K1, *K2);
         return false;
       },
       [&](TNOXCursorRequest& M) {
         M.Key = K1.get();
         M.Key2 = K2.get();
       },
       Ids(5, 12)},
      {"First in range", rqFirstRow, Plain(&TNOXCursor::First), {}, Ids(5, 12)},
      {"Prior at the range's start", rqPriorRow, Plain(&TNOXCursor::Prior), {}, Ids(5, 12)},
      {"Last in range", rqLastRow, Plain(&TNOXCursor::Last), {}, Ids(5, 12)},
      {"CancelRange", rqCancelRange, Plain(&TNOXCursor::CancelRange), {}, All},
      {"Find 17", rqFindRow,
       [&](TNOXCursor& C) {
         K1 = Key({17});
         return C.Find(*K1, false, false);
       },
       [&](TNOXCursorRequest& M) { M.Key = K1.get(); },
       All},
      {"Find nearest 100", rqFindRow,
       [&](TNOXCursor& C) {
         K1 = Key({100});
         return C.Find(*K1, true, false);
       },
       [&](TNOXCursorRequest& M) {
         M.Key = K1.get();
         M.Flag2 = true;
       },
       All},
      {"Locate Name p9", rqLocateRow,
       [&](TNOXCursor& C) {
         Columns = C.GetColumnsForNames(u"Name");
         Searched = std::make_unique<TNOXContainedCursorColumnValues>(Columns.get());
         (*Searched)[0].SetAsString(u"p9");
         return C.Locate(*Columns, *Searched, 0, false);
       },
       [&](TNOXCursorRequest& M) {
         M.MappedColumns = Columns.get();
         M.Values = Searched.get();
       },
       All},
      {"SetToBookmark 20", rqSetToBookmark,
       [&](TNOXCursor& C) {
         K1 = Key({20});
         return C.SetToBookmark(*K1);
       },
       [&](TNOXCursorRequest& M) { M.Key = K1.get(); },
       All},
      {"SetToRowValues 7", rqSetToRowValues,
       [&](TNOXCursor& C) {
         Values = C.CreateRow(false);
         Value(*Values, u"Id").SetAsInteger(7);
         C.SetToRowValues(Values->Values());
         return false;
       },
       [&](TNOXCursorRequest& M) { M.RowValues = &Values->Values(); },
       All},
      {"SetRowNumber 10", rqSetToRowNumber,
       [&](TNOXCursor& C) {
         C.SetRowNumber(10);
         return false;
       },
       [&](TNOXCursorRequest& M) { M.Number = 10; }, All},
      {"SetToSequenceNumber 4", rqSetToSequenceNumber,
       [&](TNOXCursor& C) {
         C.SetToSequenceNumber(4);
         return false;
       },
       [&](TNOXCursorRequest& M) { M.Number = 4; }, All},
      {"Activate filter Grp = 1", rqActivateFilter,
       [&](TNOXCursor& C) {
         LocalFilter = C.CreateFilter(u"Grp = 1", false, false, false);
         EXPECT_EQ(RemoteOther(
                       rqCreateFilter, [](TNOXCursorRequest& M) { M.Text = u"Grp = 1"; },
                       [&](TNOXMemoryStream& S) {
                         TNOXIntegerReply R;
                         R.Read(S, ProtocolVersion);
                         RemoteFilter = R.Value;
                       }),
                   0);
         C.ActivateFilter(LocalFilter);
         return false;
       },
       [&](TNOXCursorRequest& M) { M.Number = RemoteFilter; }, Grp1},
      {"First filtered", rqFirstRow, Plain(&TNOXCursor::First), {}, Grp1},
      {"Next filtered", rqNextRow, Plain(&TNOXCursor::Next), {}, Grp1},
      {"Last filtered", rqLastRow, Plain(&TNOXCursor::Last), {}, Grp1},
      {"Prior filtered", rqPriorRow, Plain(&TNOXCursor::Prior), {}, Grp1},
      {"Deactivate filter", rqDeactivateFilter,
       [&](TNOXCursor& C) {
         C.DeactivateFilter(LocalFilter);
         return false;
       },
       [&](TNOXCursorRequest& M) { M.Number = RemoteFilter; }, All},
      {"Drop filter", rqDropFilter,
       [&](TNOXCursor& C) {
         C.DropFilter(LocalFilter);
         return false;
       },
       [&](TNOXCursorRequest& M) { M.Number = RemoteFilter; }, All},
      {"SetSequenceRange 3..5", rqSetSequenceRange,
       [&](TNOXCursor& C) {
         C.SetSequenceRange(3, 5);
         return false;
       },
       [&](TNOXCursorRequest& M) {
         M.Number = 3;
         M.Number2 = 5;
       },
       Ids(3, 5)},
      {"First in sequence range", rqFirstRow, Plain(&TNOXCursor::First), {}, Ids(3, 5)},
      {"Next in sequence range", rqNextRow, Plain(&TNOXCursor::Next), {}, Ids(3, 5)},
      {"Last in sequence range", rqLastRow, Plain(&TNOXCursor::Last), {}, Ids(3, 5)},
      {"CancelSequenceRange", rqCancelSequenceRange, Plain(&TNOXCursor::CancelSequenceRange), {}, All},
      {"SetActiveIndex ByGrp", rqSetActiveIndex,
       [&](TNOXCursor& C) {
         C.SetActiveIndexName(u"ByGrp");
         ByGrpIndex = C.GetActiveIndex();
         return false;
       },
       [&](TNOXCursorRequest& M) { M.Number = ByGrpIndex; }, ByGrp()},
      {"First by Grp", rqFirstRow, Plain(&TNOXCursor::First), {}, ByGrp()},
      {"Next by Grp", rqNextRow, Plain(&TNOXCursor::Next), {}, ByGrp()},
      {"Last by Grp", rqLastRow, Plain(&TNOXCursor::Last), {}, ByGrp()},
      {"Prior by Grp", rqPriorRow, Plain(&TNOXCursor::Prior), {}, ByGrp()},
      {"Refresh", rqRefreshCursor, [](TNOXCursor& C) { return C.Refresh(); }, {}, ByGrp()},
      {"SetActiveIndex primary key", rqSetActiveIndex,
       [&](TNOXCursor& C) {
         C.SetActiveIndex(PrimaryIndex);
         return false;
       },
       [&](TNOXCursorRequest& M) { M.Number = PrimaryIndex; }, All},
  };
  for (const int32_t N : {1, 7, 100}) {
    RowsToRead = N;
    Cache = TNOXRowBlock();
    for (const TStep& Step : Steps) {
      SCOPED_TRACE(std::string(Step.Name) + " at " + std::to_string(N));
      // The client's bookmark is of the index active before the step.
      std::unique_ptr<TNOXKeyValues> Bookmark = CachedBookmark();
      const bool LocalFound = Step.Local(*LocalCursor);
      TNOXCursorReply Reply;
      ASSERT_EQ(Remote(Step.Code, Step.Fill, Reply, std::move(Bookmark)), 0) << ToUtf8(Client->LastError);
      const int32_t Id = LocalId();
      EXPECT_EQ(CachedId(), Id);
      EXPECT_EQ(Reply.Block.BOF, LocalCursor->GetBoF());
      EXPECT_EQ(Reply.Block.EOF_, LocalCursor->GetEoF());
      EXPECT_EQ(Reply.State.RowCount, LocalCursor->GetRowCount());
      EXPECT_EQ(Reply.State.ActiveIndex, LocalCursor->GetActiveIndex());
      EXPECT_EQ(Reply.State.RangeInEffect, LocalCursor->GetRangeInEffect());
      EXPECT_EQ(Reply.State.FiltersInEffect, LocalCursor->GetFiltersInEffect());
      if (Step.Code == rqFindRow || Step.Code == rqLocateRow || Step.Code == rqSetToBookmark) {
        EXPECT_EQ(Reply.Found, LocalFound);
      } else if (Step.Code == rqRefreshCursor) {
        EXPECT_EQ(Reply.Result, LocalFound);
      }
      // The block: the visible rows from the current one on, or ending at it after Last and Prior.
      const auto At = std::find(Step.Order.begin(), Step.Order.end(), Id);
      ASSERT_NE(At, Step.Order.end()) << Id;
      const bool Backward = Step.Code == rqLastRow || Step.Code == rqPriorRow;
      const int64_t Before = At - Step.Order.begin();
      const int64_t Count = Backward ? std::min<int64_t>(N, Before + 1) : std::min<int64_t>(N, Step.Order.end() - At);
      const auto From = Backward ? At + 1 - Count : At;
      EXPECT_EQ(CachedIds(), std::vector<int32_t>(From, From + Count));
    }
  }
}

// Searches and filters that name what the cursor does not have fail with the cursor's errors;
// the connection stays and the cursor goes on.
TEST_F(TNOXServerCursorTest, UnknownFiltersAndBadRowsAreErrorsOfTheCursor) {
  ASSERT_EQ(Remote(rqFirstRow), 0);
  EXPECT_EQ(Remote(rqDropFilter, [](TNOXCursorRequest& M) { M.Number = 77; }), ErrFilter);
  EXPECT_EQ(RemoteOther(rqCreateFilter, [](TNOXCursorRequest& M) { M.Text = u"Nope = 1"; }), ErrFilter);
  // Row locks of a row number that is none.
  std::unique_ptr<TNOXCursorRow> Row = LocalCursor->CreateRow(false);
  EXPECT_EQ(RemoteOther(rqLockRow, [&](TNOXCursorRequest& M) { M.Row = Row.get(); }), ErrCursor);
  // BLOB reads before the cursor sent any BLOB, and a handle that is none.
  EXPECT_EQ(RemoteReadBlob(1, 1), ErrUnknownRequest);
  EXPECT_EQ(Remote(rqNextRow), 0);
  EXPECT_EQ(CachedId(), 2);
}


// Initialise, insert, lock, update, cancel and delete a row through the server while a local
// session meets its locks; a lock the local session holds fails the remote update and the cursor
// goes on.
TEST_F(TNOXServerCursorTest, EditsAndRowLocksMeetALocalSession) {
  std::unique_ptr<TNOXCursorRow> Row = LocalCursor->CreateRow(false);
  ASSERT_EQ(RemoteHandle(rqInitializeRow,
                         [&](TNOXMemoryStream& S) {
                           TNOXInitializeRowReply Reply{Row.get()};
                           Reply.Read(S, ProtocolVersion);
                         }),
            0);
  EXPECT_TRUE(Value(*Row, u"Id").Null());
  Value(*Row, u"Id").SetAsInteger(100);
  Value(*Row, u"Name").SetAsString(u"new");
  Value(*Row, u"Grp").SetAsInteger(1);
  TNOXMemoryStream* Notes = Value(*Row, u"Notes").GetBlobStream();
  Notes->Write(u"hello", 10);
  ASSERT_EQ(Remote(rqInsertRow, [&](TNOXCursorRequest& M) { M.Row = Row.get(); }), 0) << ToUtf8(Client->LastError);
  // The block brings the row as stored; its BLOB is read through the cursor.
  ASSERT_EQ(CachedId(), 100);
  std::unique_ptr<TNOXCursorRow> Stored = CachedRow();
  TBytes Blob;
  ASSERT_EQ(RemoteReadBlob(Stored->Version(), Value(*Stored, u"Notes").GetBlobBlockNumber(), &Blob), 0);
  EXPECT_EQ(Text(Blob), u"hello");
  EXPECT_EQ(LocalNotes(100), u"hello");
  // Read with a lock (pessimistic): the local session cannot lock it until the remote update.
  ASSERT_EQ(Remote(rqGetCurrentRow, [&](TNOXCursorRequest& M) { M.Row = Stored.get(); }), 0);
  EXPECT_FALSE(LocalCanLock(100));
  std::unique_ptr<TNOXCursorRow> Edited = CachedRow();
  Value(*Edited, u"Name").SetAsString(u"changed");
  ASSERT_EQ(Remote(rqUpdateRow, [&](TNOXCursorRequest& M) { M.Row = Edited.get(); }), 0) << ToUtf8(Client->LastError);
  EXPECT_EQ(Value(*LocalRowOf(100), u"Name").AsString(), u"changed");
  EXPECT_EQ(LocalNotes(100), u"hello");
  EXPECT_TRUE(LocalCanLock(100));
  // Cancel gives a read lock's row back.
  ASSERT_EQ(Remote(rqGetCurrentRow, [&](TNOXCursorRequest& M) { M.Row = Edited.get(); }), 0);
  EXPECT_FALSE(LocalCanLock(100));
  std::unique_ptr<TNOXCursorRow> Current = CachedRow();
  ASSERT_EQ(RemoteOther(rqCancelRow, [&](TNOXCursorRequest& M) { M.Row = Current.get(); }), 0);
  EXPECT_TRUE(LocalCanLock(100));
  // Explicit row locks: one at a time, or all at once.
  ASSERT_EQ(RemoteOther(rqLockRow, [&](TNOXCursorRequest& M) { M.Row = Current.get(); }), 0);
  EXPECT_FALSE(LocalCanLock(100));
  ASSERT_EQ(RemoteOther(rqUnlockRow, [&](TNOXCursorRequest& M) { M.Row = Current.get(); }), 0);
  EXPECT_TRUE(LocalCanLock(100));
  ASSERT_EQ(RemoteOther(rqLockRow, [&](TNOXCursorRequest& M) { M.Row = Current.get(); }), 0);
  ASSERT_EQ(RemoteHandle(rqUnlockAllRows), 0);
  EXPECT_TRUE(LocalCanLock(100));
  // Delete: the row goes, and the cursor stands on a neighbour.
  ASSERT_EQ(Remote(rqDeleteRow, [&](TNOXCursorRequest& M) { M.Row = Current.get(); }), 0) << ToUtf8(Client->LastError);
  EXPECT_FALSE(LocalCursor->Find(*Key({100}), false, false));
  EXPECT_EQ(LocalCursor->GetRowCount(), PeopleCount);
  // A row the local session holds: the remote update fails with the lock error, the connection
  // and the cursor stay.
  std::unique_ptr<TNOXCursorRow> Held = LocalRowOf(5);
  LocalCursor->LockRow(*Held, 0, 0);
  ASSERT_EQ(Remote(rqFindRow,
                   [&](TNOXCursorRequest& M) {
                     static std::unique_ptr<TNOXContainedCursorKeyValues> Five;
                     Five = Key({5});
                     M.Key = Five.get();
                   }),
            0);
  std::unique_ptr<TNOXCursorRow> Fifth = CachedRow();
  Value(*Fifth, u"Name").SetAsString(u"blocked");
  EXPECT_EQ(Remote(rqGetCurrentRow, [&](TNOXCursorRequest& M) { M.Row = Fifth.get(); }), ErrRowLock);
  LocalCursor->UnlockRow(*Held);
  EXPECT_EQ(Value(*LocalRowOf(5), u"Name").AsString(), u"p5");
  EXPECT_EQ(Remote(rqFirstRow), 0);
  EXPECT_EQ(CachedId(), 1);
  // Flush and a read-only Refresh are served too.
  EXPECT_EQ(RemoteHandle(rqFlushCursor), 0);
  EXPECT_EQ(Remote(rqRefreshCursor), 0);
}

// A client's row names BLOBs by block number. The server reads only BLOBs of the rows it sent last;
// an update keeps the row's own BLOB chain, an insert takes none of another row, and a delete
// removes the stored row's keys and BLOBs, whatever block numbers and values the client's row says.
TEST_F(TNOXServerCursorTest, ClientBlobBlockNumbersNeverReachAnotherRow) {
  SetLocalNotes(1, u"one");
  SetLocalNotes(2, u"two");
  std::unique_ptr<TNOXCursorRow> Two = LocalRowOf(2);
  const int32_t TwoVersion = Two->Version();
  const int32_t TwoBlock = Value(*Two, u"Notes").GetBlobBlockNumber();
  const int32_t TwoSize = Value(*Two, u"Notes").GetBlobSize();
  ASSERT_GT(TwoBlock, 0);
  // Reads: row 1 is in the block, row 2 is not until the cursor moves there.
  ASSERT_EQ(Remote(rqFirstRow), 0);
  std::unique_ptr<TNOXCursorRow> One = CachedRow();
  const int32_t OneBlock = Value(*One, u"Notes").GetBlobBlockNumber();
  TBytes Blob;
  EXPECT_EQ(RemoteReadBlob(One->Version(), OneBlock, &Blob), 0);
  EXPECT_EQ(Text(Blob), u"one");
  EXPECT_EQ(RemoteReadBlob(TwoVersion, TwoBlock), ErrUnknownRequest);
  EXPECT_EQ(RemoteReadBlob(One->Version(), OneBlock + 1000), ErrUnknownRequest);
  ASSERT_EQ(Remote(rqNextRow), 0);
  EXPECT_EQ(RemoteReadBlob(TwoVersion, TwoBlock, &Blob), 0);
  EXPECT_EQ(Text(Blob), u"two");
  // A client that read ahead still reads the BLOB of a row an earlier block sent it.
  EXPECT_EQ(RemoteReadBlob(One->Version(), OneBlock, &Blob), 0);
  EXPECT_EQ(Text(Blob), u"one");
  EXPECT_EQ(RemoteReadBlob(One->Version() + 1, OneBlock), ErrUnknownRequest);
  ASSERT_EQ(Remote(rqPriorRow), 0);
  // Update of row 1 naming row 2's BLOB, first unchanged, then changed.
  for (const bool Changed : {false, true}) {
    SCOPED_TRACE(Changed);
    std::unique_ptr<TNOXCursorRow> Forged = CachedRow();
    ASSERT_EQ(Remote(rqGetCurrentRow, [&](TNOXCursorRequest& M) { M.Row = Forged.get(); }), 0);
    Forged = CachedRow();
    Value(*Forged, u"Name").SetAsString(Changed ? u"uno" : u"one");
    if (Changed) {
      TNOXMemoryStream* Notes = Value(*Forged, u"Notes").GetBlobStream();
      Notes->SetSize(0);
      Notes->Write(u"uno", 6);
    }
    Value(*Forged, u"Notes").SetBlobBlockNumber(TwoBlock);
    if (!Changed) Value(*Forged, u"Notes").SetBlobSize(TwoSize);
    ASSERT_EQ(Remote(rqUpdateRow, [&](TNOXCursorRequest& M) { M.Row = Forged.get(); }), 0) << ToUtf8(Client->LastError);
    EXPECT_EQ(LocalNotes(1), Changed ? u"uno" : u"one");
    EXPECT_EQ(LocalNotes(2), u"two");
  }
  // Insert naming row 2's BLOB without contents: the new row has none.
  std::unique_ptr<TNOXCursorRow> New = LocalCursor->CreateRow(false);
  LocalCursor->InitializeRow(*New);
  Value(*New, u"Id").SetAsInteger(30);
  Value(*New, u"Grp").SetAsInteger(0);
  Value(*New, u"Notes").SetBlobBlockNumber(TwoBlock);
  Value(*New, u"Notes").SetBlobSize(TwoSize);
  ASSERT_EQ(Remote(rqInsertRow, [&](TNOXCursorRequest& M) { M.Row = New.get(); }), 0) << ToUtf8(Client->LastError);
  EXPECT_EQ(LocalNotes(30), u"");
  EXPECT_NE(Value(*LocalRowOf(30), u"Notes").GetBlobBlockNumber(), TwoBlock);
  // Delete of row 30 with a forged key and BLOB: the stored row's go.
  std::unique_ptr<TNOXCursorRow> Doomed = CachedRow();
  ASSERT_EQ(Value(*Doomed, u"Id").AsInteger(), 30);
  Value(*Doomed, u"Id").SetAsInteger(4);
  Value(*Doomed, u"Notes").SetBlobBlockNumber(TwoBlock);
  Value(*Doomed, u"Notes").SetBlobSize(TwoSize);
  ASSERT_EQ(Remote(rqDeleteRow, [&](TNOXCursorRequest& M) { M.Row = Doomed.get(); }), 0) << ToUtf8(Client->LastError);
  EXPECT_FALSE(LocalCursor->Find(*Key({30}), false, false));
  EXPECT_TRUE(LocalCursor->Find(*Key({4}), false, false));
  EXPECT_EQ(LocalNotes(2), u"two");
  LocalCursor->First();
  std::vector<int32_t> Seen;
  for (int32_t Before = -1; LocalCursor->GetRowNumber() > 0 && LocalCursor->GetRowNumber() != Before;) {
    Seen.push_back(LocalId());
    Before = LocalCursor->GetRowNumber();
    LocalCursor->Next();
  }
  EXPECT_EQ(Seen, Ids(1, PeopleCount));
  // A row the cursor cannot show cannot be updated through it.
  std::unique_ptr<TNOXCursorRow> Gone = LocalCursor->CreateRow(false);
  Gone->SetNumber(PeopleCount + 50);
  EXPECT_NE(Remote(rqUpdateRow, [&](TNOXCursorRequest& M) { M.Row = Gone.get(); }), 0);
}


// A row changed or deleted through a cursor must be one the cursor shows, also in a table without
// BLOB columns: a client row naming a row outside the cursor's range, with that row's own number,
// version and values, is refused and the row stays; a row the cursor shows is changed.
TEST_F(TNOXServerCursorTest, AForgedRowOutsideTheCursorIsNeitherUpdatedNorDeleted) {
  ASSERT_EQ(Client->RunSQL(u"CREATE TABLE Plain (Id INTEGER PRIMARY KEY, Name VARCHAR(20))", {}, u"d"), 0)
      << ToUtf8(Client->LastError);
  // The fixture's helpers work on this test's local and remote cursors of Plain until the end.
  struct TOnPlain {
    TNOXDatabaseManager* Database;
    TNOXCursor*& Cursor;
    int32_t& Remote;
    TNOXCursor* People;
    int32_t PeopleRemote;
    ~TOnPlain() {
      Database->Cursors().RemoveObject(Cursor, true);
      delete Cursor;
      Cursor = People;
      Remote = PeopleRemote;
    }
  } OnPlain{LocalDatabase, LocalCursor, RemoteCursor, LocalCursor, RemoteCursor};
  LocalCursor = LocalDatabase->OpenTable(u"", u"Plain", false, false);
  for (int32_t Id = 1; Id <= 5; ++Id) {
    std::unique_ptr<TNOXCursorRow> Row = LocalCursor->CreateRow(false);
    LocalCursor->InitializeRow(*Row);
    Value(*Row, u"Id").SetAsInteger(Id);
    Value(*Row, u"Name").SetAsString(u"p" + IntegerToStr(Id));
    LocalCursor->Insert(*Row);
  }
  ASSERT_FALSE(LocalCursor->Columns().HasBlobColumns());
  RemoteCursor = OpenRemoteTable(*Client, RemoteDatabase, u"Plain");
  ASSERT_GT(RemoteCursor, 0);
  const auto From = Key({1}), To = Key({2});
  ASSERT_EQ(Remote(rqSetRange,
                   [&](TNOXCursorRequest& M) {
                     M.Key = From.get();
                     M.Key2 = To.get();
                   }),
            0)
      << ToUtf8(Client->LastError);
  for (const int32_t Code : {int32_t(rqUpdateRow), int32_t(rqDeleteRow)}) {
    SCOPED_TRACE(Code);
    std::unique_ptr<TNOXCursorRow> Forged = LocalRowOf(5);
    Value(*Forged, u"Name").SetAsString(u"forged");
    EXPECT_NE(Remote(Code, [&](TNOXCursorRequest& M) { M.Row = Forged.get(); }), 0);
    EXPECT_EQ(Value(*LocalRowOf(5), u"Name").AsString(), u"p5");
  }
  ASSERT_EQ(Remote(rqFirstRow), 0);
  std::unique_ptr<TNOXCursorRow> Shown = CachedRow();
  ASSERT_EQ(CachedId(), 1);
  Value(*Shown, u"Name").SetAsString(u"changed");
  EXPECT_EQ(Remote(rqUpdateRow, [&](TNOXCursorRequest& M) { M.Row = Shown.get(); }), 0) << ToUtf8(Client->LastError);
  EXPECT_EQ(Value(*LocalRowOf(1), u"Name").AsString(), u"changed");
}

// Numbers a client sends are outside input: an index, row, sequence number, range or filter that
// names nothing, and a block size outside 1 to 4,096, are answered (with the cursor's error or
// within bounds), never fatal; the connection and the cursor go on.
TEST_F(TNOXServerCursorTest, OutOfRangeNumbersAreAnsweredAndTheCursorGoesOn) {
  constexpr int32_t Big = std::numeric_limits<int32_t>::max(), Small = std::numeric_limits<int32_t>::min();
  struct TCase {
    int32_t Code, Number, Number2;
  };
  const TCase Cases[] = {{rqSetActiveIndex, 99, 0},       {rqSetActiveIndex, Small, 0},  {rqSetToRowNumber, -1, 0},
                         {rqSetToRowNumber, Big, 0},       {rqSetToSequenceNumber, Small, 0},
                         {rqSetToSequenceNumber, Big, 0},  {rqSetSequenceRange, Big, Small},
                         {rqSetSequenceRange, Small, Big}, {rqActivateFilter, -1, 0},    {rqDeactivateFilter, Big, 0},
                         {rqDropFilter, Small, 0}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(testing::Message() << Case.Code << " " << Case.Number << " " << Case.Number2);
    const int32_t Answer = Remote(Case.Code, [&](TNOXCursorRequest& M) {
      M.Number = Case.Number;
      M.Number2 = Case.Number2;
    });
    EXPECT_GE(Answer, 0) << ToUtf8(Client->LastError);
    EXPECT_EQ(Remote(rqCancelSequenceRange), 0);
    ASSERT_EQ(Remote(rqSetActiveIndex, [&](TNOXCursorRequest& M) { M.Number = PrimaryIndex; }), 0);
    ASSERT_EQ(Remote(rqFirstRow), 0) << ToUtf8(Client->LastError);
    EXPECT_EQ(CachedId(), 1);
  }
  // Block sizes: at least one row, at most what the cursor has.
  for (const int32_t N : {0, -5, Small, Big}) {
    SCOPED_TRACE(N);
    RowsToRead = N;
    ASSERT_EQ(Remote(rqFirstRow), 0);
    EXPECT_EQ(CachedIds(), N == Big ? Ids(1, PeopleCount) : std::vector<int32_t>{1});
  }
  RowsToRead = 1;
  EXPECT_EQ(RemoteReadBlob(1, -1), ErrUnknownRequest);
  EXPECT_EQ(RemoteReadBlob(Small, Big), ErrUnknownRequest);
  ASSERT_EQ(Remote(rqNextRow), 0);
  EXPECT_EQ(CachedId(), 2);
}

// Two clients on People, one in a transaction, the other reading through its table cursor: the
// reader sees the committed rows only (the writer's change, insert and delete are unseen, also by
// the local session), is refused the row the writer changed, and sees all three once the writer
// commits; a rollback leaves the table as it was.
TEST_F(TNOXServerCursorTest, AnotherClientsTransactionIsUnseenUntilItCommits) {
  auto Writer = LoggedIn();
  int32_t WriterDatabase = 0;
  ASSERT_EQ(Writer->OpenDatabase(u"d", WriterDatabase), 0);
  const auto Transaction = [&](int32_t Code) {
    if (Code == rqStartTransaction) {
      TNOXStartTransactionRequest Start{WriterDatabase};
      return Writer->Call(Code, [&](TNOXMemoryStream& S) { Start.Write(S, ProtocolVersion); });
    }
    if (Code == rqRollback) {
      TNOXHandleRequest End{WriterDatabase};
      return Writer->Call(Code, [&](TNOXMemoryStream& S) { End.Write(S, ProtocolVersion); });
    }
    TNOXCommitRequest End{WriterDatabase};
    return Writer->Call(Code, [&](TNOXMemoryStream& S) { End.Write(S, ProtocolVersion); });
  };
  const auto Names = [&] {
    std::vector<String> Seen;
    const int32_t Entry = 4 + LocalCursor->Columns().RowsetRowSize();
    for (int32_t Offset = 0; Offset < int32_t(Cache.Rows.size()); Offset += Entry) {
      std::unique_ptr<TNOXCursorRow> Row = RowAt(Cache, Offset);
      Seen.push_back(IntegerToStr(Value(*Row, u"Id").AsInteger()) + u"=" + Value(*Row, u"Name").AsString());
    }
    return Seen;
  };
  std::vector<String> Before;
  for (int32_t Id = 1; Id <= PeopleCount; ++Id) Before.push_back(IntegerToStr(Id) + u"=p" + IntegerToStr(Id));
  RowsToRead = 100;
  for (const int32_t End : {rqRollback, rqCommit}) {
    SCOPED_TRACE(End == rqCommit ? "commit" : "rollback");
    ASSERT_EQ(Transaction(rqStartTransaction), 0) << ToUtf8(Writer->LastError);
    for (const char16_t* SQL : {u"UPDATE People SET Name = 'changed' WHERE Id = 3",
                                u"INSERT INTO People (Id, Name, Grp) VALUES (100, 'new', 1)",
                                u"DELETE FROM People WHERE Id = 25"})
      ASSERT_EQ(Writer->RunSQL(SQL, {}, u"d"), 0) << ToUtf8(Writer->LastError);
    ASSERT_EQ(Remote(rqFirstRow), 0) << ToUtf8(Client->LastError);
    EXPECT_EQ(Names(), Before);
    EXPECT_EQ(LocalRowCount(), PeopleCount);
    EXPECT_FALSE(LocalCanLock(3));
    ASSERT_EQ(Transaction(End), 0) << ToUtf8(Writer->LastError);
    ASSERT_EQ(Remote(rqFirstRow), 0) << ToUtf8(Client->LastError);
    if (End == rqRollback) {
      EXPECT_EQ(Names(), Before);
      EXPECT_TRUE(LocalCanLock(3));
    }
  }
  std::vector<String> After = Before;
  After[2] = u"3=changed";
  After.back() = u"100=new";
  EXPECT_EQ(Names(), After);
  EXPECT_EQ(LocalRowCount(), PeopleCount);
}

// Damaged bodies from a logged-in client: every request the server serves, sent with a body that
// names one of the client's handles (database, cursor, statement) followed by bytes that break its
// layout (random, cut short, or counts and sizes at their largest), is refused with an error reply,
// ends the connection, or (a body whose extra bytes are ignored) is served. Nothing is changed, and the server serves on: another client's statement
// and the client itself once it has logged in again.
TEST_F(TNOXServerCursorTest, DamagedRequestBodiesAreRefusedAndTheServerServesOn) {
  const std::vector<int32_t> Codes = {
      rqSetRowLocking, rqOpenDatabase, rqOpenStore, rqCloseStore, rqStartTransaction, rqCommit, rqRollback,
      rqOpenTable, rqRefreshCursor, rqFlushCursor, rqReadBlob, rqSetActiveIndex, rqFirstRow, rqLastRow, rqNextRow,
      rqPriorRow, rqSetToSequenceNumber, rqSetToRowNumber, rqSetToRowValues, rqSetToBookmark, rqLocateRow, rqFindRow,
      rqSetRange, rqCancelRange, rqCreateFilter, rqDropFilter, rqActivateFilter, rqDeactivateFilter,
      rqSetSequenceRange, rqCancelSequenceRange, rqLockRow, rqUnlockRow, rqUnlockAllRows, rqInitializeRow,
      rqGetCurrentRow, rqInsertRow, rqUpdateRow, rqDeleteRow, rqCancelRow, rqLoadFromStream, rqSaveToStream,
      rqApplyCachedUpdates, rqPrepareStatement, rqExecuteStatement, rqPrepareProcedure, rqExecuteProcedure,
      rqFreeProcedure, rqPrepareScript, rqExecuteScript, rqFreeScript, rqDebugScript, rqGetScriptCursor,
      rqSetBreakpoint, rqBreakpointSet, rqRemoveBreakpoint, rqPauseScript, rqStepOverScript, rqStepIntoScript,
      rqResumeScript, rqStopScript, rqGetVariableNames, rqGetVariableData, rqListStoreFiles, rqBeginReadFile,
      rqReadFile, rqCancelReadFile, rqEndReadFile, rqBeginWriteFile, rqWriteFile, rqCancelWriteFile,
      rqEndWriteFile, rqCopyFile, rqRenameFile, rqDeleteFile, rqUserDefined};
  auto Watcher = LoggedIn();
  TNOXParamValues Params(1);
  const auto Reopen = [&] {
    Client = LoggedIn();
    ASSERT_EQ(Client->PrepareSQL(u"SELECT Id FROM People WHERE Id = 1", Params, u"d"), 0);
    RemoteDatabase = Client->LastDatabase;
    RemoteCursor = OpenRemoteTable();
    ASSERT_GT(RemoteCursor, 0);
  };
  Reopen();
  std::mt19937 Random(20261215);
  int32_t Refused = 0, Closed = 0;
  for (const int32_t Code : Codes) {
    for (int32_t Shape = 0; Shape < 12; ++Shape) {
      const int32_t Handles[] = {RemoteDatabase, RemoteCursor, Client->LastStatement};
      TBytes Body(size_t(Shape * 5), 0);
      for (uint8_t& Byte : Body) Byte = Shape % 4 == 3 ? 0xFF : uint8_t(Random());
      if (Shape % 4 == 2)  // counts and sizes at their largest after the handle
        for (size_t At = 0; At + 4 <= Body.size(); At += 4) Body[At + 3] = 0x7F;
      const int32_t Result = Client->Call(Code, [&](TNOXMemoryStream& S) {
        S.WriteInteger(Handles[Shape % 3]);
        if (!Body.empty()) S.Write(Body.data(), int32_t(Body.size()));
      });
      if (Result == -1) {
        ++Closed;
        Reopen();
      } else if (Result != 0) {
        ++Refused;
      }
    }
  }
  EXPECT_GT(Refused, int32_t(Codes.size()));
  EXPECT_EQ(LocalRowCount(), PeopleCount);
  EXPECT_EQ(LocalNotes(1), u"");
  EXPECT_EQ(Watcher->RunSQL(u"SELECT Name FROM People", {}, u"d"), 0) << ToUtf8(Watcher->LastError);
  EXPECT_EQ(Remote(rqFirstRow), 0) << ToUtf8(Client->LastError) << " after " << Closed << " closed connections";
  EXPECT_EQ(CachedId(), 1);
}

// Emptying a table through a cursor deletes every row: a user without the DELETE privilege on it
// is refused, as his row deletes and EMPTY TABLE are, and the rows stay.
TEST_F(TNOXServerCursorTest, EmptyNeedsTheDeletePrivilege) {
  ASSERT_NO_FATAL_FAILURE(ConnectAsAnnHolding(u"SELECT, INSERT, UPDATE"));
  EXPECT_EQ(Remote(rqEmptyCursor), ErrNoPrivilege) << ToUtf8(Client->LastError);
  EXPECT_EQ(LocalRowCount(), PeopleCount);
}

// Ann may only read People: her client's edit of a row and her UPDATE of many rows are both refused
// with the privilege error, and no row changes.
TEST_F(TNOXServerCursorTest, AClientsEditNeedsTheUpdatePrivilege) {
  ASSERT_NO_FATAL_FAILURE(ConnectAsAnnHolding(u"SELECT"));
  std::unique_ptr<TNOXCursorRow> Edited = CachedRow();
  ASSERT_NE(Edited, nullptr);
  Value(*Edited, u"Name").SetAsString(u"changed");
  EXPECT_EQ(Remote(rqUpdateRow, [&](TNOXCursorRequest& M) { M.Row = Edited.get(); }), ErrNoPrivilege)
      << ToUtf8(Client->LastError);
  EXPECT_EQ(Client->RunSQL(u"UPDATE People SET Grp = Grp + 1 WHERE Id > 1", {}, u"d"), ErrNoPrivilege)
      << ToUtf8(Client->LastError);
  EXPECT_EQ(Value(*LocalRowOf(1), u"Name").AsString(), u"p1");
  EXPECT_EQ(Value(*LocalRowOf(2), u"Grp").AsInteger(), 2);
}

// A save whose stream is larger than the connection's message limit is refused with 1003 before
// any reply is sent (the client would refuse the message and lose the connection): the session
// goes on.
TEST_F(TNOXServerCursorTest, ASaveLargerThanTheMessageLimitIsRefusedAndTheSessionGoesOn) {
  constexpr int32_t Rows = 1000;
  for (int32_t Id = PeopleCount + 1; Id <= Rows; ++Id) InsertPerson(Id);
  constexpr int32_t Limit = 8192;
  Server.MaxMessageSize = Limit;
  Client = LoggedIn();
  Client->SetMaxMessageSize(Limit);
  ASSERT_EQ(Client->OpenDatabase(u"d", RemoteDatabase), 0);
  RemoteCursor = OpenRemoteTable();
  ASSERT_GT(RemoteCursor, 0);
  EXPECT_EQ(Remote(rqSaveToStream), ErrCursorStream);
  EXPECT_NE(Client->LastError.find(u"larger than the message size allowed (8192 bytes)"), String::npos)
      << ToUtf8(Client->LastError);
  TNOXCursorReply Reply;
  ASSERT_EQ(Remote(rqLastRow, {}, Reply), 0) << ToUtf8(Client->LastError);
  EXPECT_EQ(Reply.State.RowCount, Rows);
}

// The limit holds for the reply as the wire carries it, padded to a multiple of 8: a reply whose own
// size is within a limit that is no multiple of 8 but whose padded size is not is refused as well
// (the peer would drop the connection), and a limit of the padded size lets it through.
TEST_F(TNOXServerCursorTest, ASaveIsMeasuredByItsPaddedSizeAgainstTheMessageLimit) {
  // A fresh client's first save of the table: the same reply each time.
  const auto SaveOnNewClient = [&](int32_t Limit) {
    Server.MaxMessageSize = Limit;
    Client = LoggedIn();
    Client->SetMaxMessageSize(Limit);
    EXPECT_EQ(Client->OpenDatabase(u"d", RemoteDatabase), 0);
    RemoteCursor = OpenRemoteTable();
    Cache = decltype(Cache)();
    return Remote(rqSaveToStream);
  };
  // A person more until the reply's size is no multiple of 8.
  int32_t Size = 0;
  for (int32_t Id = PeopleCount + 1; Id <= PeopleCount + 8; ++Id) {
    ASSERT_EQ(SaveOnNewClient(DefaultMaxMessageSize), 0) << ToUtf8(Client->LastError);
    Size = Client->LastReplySize;
    if (Size % 8 != 0) break;
    InsertPerson(Id);
  }
  ASSERT_NE(Size % 8, 0);
  EXPECT_EQ(SaveOnNewClient(Size), ErrCursorStream);
  EXPECT_NE(Client->LastError.find(u"larger than the message size allowed (" + IntegerToStr(Size) + u" bytes)"),
            String::npos)
      << ToUtf8(Client->LastError);
  TNOXCursorReply Reply;
  ASSERT_EQ(Remote(rqLastRow, {}, Reply), 0) << ToUtf8(Client->LastError);
  EXPECT_EQ(SaveOnNewClient(int32_t(CommsWireSize(Size))), 0) << ToUtf8(Client->LastError);
  EXPECT_EQ(Client->LastReplySize, Size);
}

// The BLOB starts a cursor remembers are the most recent ones: the oldest goes first once the ring
// is full, and the ring goes on wrapping.
TEST(TNOXSentBlobsTest, KeepsTheMostRecentStarts) {
  TNOXSentBlobs Sent;
  constexpr int32_t Max = int32_t(TNOXSentBlobs::MaxSentBlobs);
  for (int32_t Block = 1; Block <= Max + 1; ++Block) Sent.Add(TNOXBlobStart{1, Block});
  EXPECT_FALSE(Sent.Contains(TNOXBlobStart{1, 1}));
  EXPECT_TRUE(Sent.Contains(TNOXBlobStart{1, 2}));
  EXPECT_TRUE(Sent.Contains(TNOXBlobStart{1, Max + 1}));
  for (int32_t Block = Max + 2; Block <= 2 * Max + 1; ++Block) Sent.Add(TNOXBlobStart{1, Block});
  EXPECT_FALSE(Sent.Contains(TNOXBlobStart{1, Max + 1}));
  EXPECT_TRUE(Sent.Contains(TNOXBlobStart{1, Max + 2}));
  EXPECT_TRUE(Sent.Contains(TNOXBlobStart{1, 2 * Max + 1}));
  EXPECT_FALSE(Sent.Contains(TNOXBlobStart{2, 2 * Max + 1}));
}

// The reads from unwritten changes a cursor remembers: below the bound a row sent from written
// contents names no count; past it the forgotten reads come back with the oldest forgotten count
// (before, they came back with none, and a change through one went through unchecked after a
// rollback), a remembered read with its own, and a row sent again from written contents with none.
TEST_F(TNOXServerCursorTest, SentReadsPastTheirBoundStillNameAForgottenRead) {
  TNOXSentReads Sent;
  std::unique_ptr<TNOXCursorRow> Row = LocalCursor->CreateRow(false);
  constexpr int32_t Max = int32_t(TNOXSentReads::MaxSentReads);
  const auto Send = [&](int32_t Number, uint64_t Count) {
    Row->SetNumber(Number);
    Row->SetVersion(1);
    Row->SetUpdateCounter(Number);
    Row->SetReadRollbackCount(Count);
    Sent.Note(*Row);
  };
  const auto Restored = [&](int32_t Number) {
    Row->SetNumber(Number);
    Row->SetVersion(1);
    Row->SetUpdateCounter(Number);
    Row->SetReadRollbackCount(NoReadRollbackCount);
    Sent.Restore(*Row);
    return Row->ReadRollbackCount();
  };
  Send(1, NoReadRollbackCount);
  EXPECT_EQ(Restored(1), NoReadRollbackCount);
  Send(1, 5);
  EXPECT_EQ(Restored(1), 5u);
  for (int32_t Number = 2; Number <= Max + 1; ++Number) Send(Number, 7);
  EXPECT_EQ(Restored(1), 5u);
  EXPECT_EQ(Restored(2), 5u);
  EXPECT_EQ(Restored(Max + 1), 7u);
  Send(1, NoReadRollbackCount);
  EXPECT_EQ(Restored(1), NoReadRollbackCount);
  EXPECT_EQ(Restored(0), NoReadRollbackCount);
}

// Save the rows to a cursor stream, empty the table, load a cut stream (refused, nothing loaded)
// and the whole one; then apply the updates a local caching cursor recorded, and a cut copy of them.
TEST_F(TNOXServerCursorTest, StreamsAndCachedUpdatesRoundTrip) {
  TNOXCursorReply Reply;
  ASSERT_EQ(Remote(rqSaveToStream, {}, Reply), 0) << ToUtf8(Client->LastError);
  const TBytes Saved = Reply.Bytes;
  ASSERT_FALSE(Saved.empty());
  ASSERT_EQ(Remote(rqEmptyCursor, {}, Reply), 0) << ToUtf8(Client->LastError);
  EXPECT_EQ(Reply.State.RowCount, 0);
  EXPECT_TRUE(Reply.Block.Rows.empty());
  EXPECT_EQ(LocalRowCount(), 0);
  const TBytes Cut(Saved.begin(), Saved.begin() + Saved.size() / 2);
  EXPECT_EQ(Remote(rqLoadFromStream, [&](TNOXCursorRequest& M) { M.Bytes = Cut; }), ErrCursorStream);
  EXPECT_EQ(LocalRowCount(), 0);
  ASSERT_EQ(Remote(rqLoadFromStream, [&](TNOXCursorRequest& M) { M.Bytes = Saved; }, Reply), 0)
      << ToUtf8(Client->LastError);
  EXPECT_EQ(Reply.State.RowCount, PeopleCount);
  EXPECT_EQ(Value(*LocalRowOf(9), u"Name").AsString(), u"p9");
  // Cached updates recorded locally: row 50 inserted, row 3 deleted.
  auto* Cache = static_cast<TNOXIndexedLocalCursor*>(LocalCursor->StartCachedUpdates());
  std::unique_ptr<TNOXCursorRow> Row = Cache->CreateRow(false);
  Cache->InitializeRow(*Row);
  Row->Values().RowValue(LocalCursor->Columns().FindByName(u"Id", true)->Position()).SetAsInteger(50);
  Cache->Insert(*Row);
  auto Three = std::make_unique<TNOXContainedCursorKeyValues>(Cache);
  (*Three)[0].SetAsInteger(3);
  ASSERT_TRUE(Cache->Find(*Three, false, false));
  Cache->ReadCurrentRow(*Row);
  Cache->Delete(*Row);
  TNOXMemoryStream Updates(LocalCursor->CharacterSet());
  Local->GetCachedUpdatesManager()->GetUpdatesForCursor(*Cache, Updates, false);
  LocalCursor->CancelCachedUpdates();
  const TBytes Recorded(Updates.Memory(), Updates.Memory() + Updates.Size());
  const TBytes CutUpdates(Recorded.begin(), Recorded.end() - 3);
  EXPECT_EQ(Remote(rqApplyCachedUpdates, [&](TNOXCursorRequest& M) { M.Bytes = CutUpdates; }), ErrLoadUpdates);
  EXPECT_FALSE(LocalCursor->Find(*Key({50}), false, false));
  EXPECT_TRUE(LocalCursor->Find(*Key({3}), false, false));
  ASSERT_EQ(Remote(rqApplyCachedUpdates, [&](TNOXCursorRequest& M) { M.Bytes = Recorded; }, Reply), 0)
      << ToUtf8(Client->LastError);
  EXPECT_EQ(Reply.State.RowCount, PeopleCount);
  EXPECT_TRUE(LocalCursor->Find(*Key({50}), false, false));
  EXPECT_FALSE(LocalCursor->Find(*Key({3}), false, false));
}

// A commit with KeepLocks makes the changes visible and keeps the transaction's row locks; a commit
// without them releases them.
TEST_F(TNOXServerCursorTest, CommitWithKeepLocksKeepsRowLocks) {
  TNOXStartTransactionRequest Start;
  Start.Handle = RemoteDatabase;
  ASSERT_EQ(Client->Call(rqStartTransaction, [&](TNOXMemoryStream& S) { Start.Write(S, ProtocolVersion); }), 0)
      << ToUtf8(Client->LastError);
  auto UpdateName = [&](int32_t Id, const String& Name) {
    static std::unique_ptr<TNOXContainedCursorKeyValues> Wanted;
    Wanted = Key({Id});
    ASSERT_EQ(Remote(rqFindRow, [&](TNOXCursorRequest& M) { M.Key = Wanted.get(); }), 0);
    std::unique_ptr<TNOXCursorRow> Row = CachedRow();
    ASSERT_EQ(Remote(rqGetCurrentRow, [&](TNOXCursorRequest& M) { M.Row = Row.get(); }), 0) << ToUtf8(Client->LastError);
    Row = CachedRow();
    Value(*Row, u"Name").SetAsString(Name);
    ASSERT_EQ(Remote(rqUpdateRow, [&](TNOXCursorRequest& M) { M.Row = Row.get(); }), 0) << ToUtf8(Client->LastError);
  };
  auto Commit = [&](bool KeepLocks) {
    TNOXCommitRequest Request{RemoteDatabase, true, KeepLocks};
    return Client->Call(rqCommit, [&](TNOXMemoryStream& S) { Request.Write(S, ProtocolVersion); });
  };
  UpdateName(5, u"kept");
  ASSERT_EQ(Commit(true), 0) << ToUtf8(Client->LastError);
  EXPECT_EQ(Value(*LocalRowOf(5), u"Name").AsString(), u"kept");
  EXPECT_FALSE(LocalCanLock(5));
  UpdateName(6, u"second");
  ASSERT_EQ(Commit(false), 0) << ToUtf8(Client->LastError);
  EXPECT_EQ(Value(*LocalRowOf(6), u"Name").AsString(), u"second");
  EXPECT_TRUE(LocalCanLock(5));
  EXPECT_TRUE(LocalCanLock(6));
}

// A row lock outlives the connection with its session and goes when the session logs out.
TEST_F(TNOXServerCursorTest, ALoggedOutSessionsRowLocksGo) {
  ASSERT_EQ(Remote(rqFirstRow), 0);
  std::unique_ptr<TNOXCursorRow> Row = CachedRow();
  ASSERT_EQ(RemoteOther(rqLockRow, [&](TNOXCursorRequest& M) { M.Row = Row.get(); }), 0);
  EXPECT_FALSE(LocalCanLock(1));
  Client->Send(rqLogout);
  EXPECT_TRUE(Client->Closed());
  EXPECT_TRUE(SessionsBecome(0));
  EXPECT_TRUE(LocalCanLock(1));
}

// Two clients on row 1: the holder (the fixture's client) locks it; the waiter, in a transaction
// that already inserted Id 100, sends an UPDATE of the row with row-lock retries and a wait that
// would keep it waiting 45 seconds (a client may choose hours).
class TNOXServerRowWaitTest : public TNOXServerCursorTest {
protected:
  void SetUp() override {
    TNOXServerCursorTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Remote(rqFirstRow), 0);
    std::unique_ptr<TNOXCursorRow> Row = CachedRow();
    ASSERT_EQ(RemoteOther(rqLockRow, [&](TNOXCursorRequest& M) { M.Row = Row.get(); }), 0);
    Waiter = PatientClient();
    ASSERT_NE(Waiter, nullptr);
    TNOXStartTransactionRequest Start;
    ASSERT_EQ(Waiter->OpenDatabase(u"d", Start.Handle), 0);
    ASSERT_EQ(Waiter->Call(rqStartTransaction, [&](TNOXMemoryStream& S) { Start.Write(S, ProtocolVersion); }), 0)
        << ToUtf8(Waiter->LastError);
    ASSERT_EQ(Waiter->RunSQL(u"INSERT INTO People (Id, Name, Grp) VALUES (100, 'w', 0)", {}, u"d"), 0)
        << ToUtf8(Waiter->LastError);
    ASSERT_EQ(Waiter->PrepareSQL(u"UPDATE People SET Grp = 9 WHERE Id = 1", Params, u"d"), 0)
        << ToUtf8(Waiter->LastError);
    Waiter->SendExecute(Params);
    // The statement reaches its row-lock wait (a stop or hang-up that comes earlier ends it too).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  void TearDown() override {
    Waiter.reset();
    TNOXServerCursorTest::TearDown();
  }

  std::unique_ptr<TRawClient> Waiter;
  TNOXParamValues Params{1};
};

// The stop does not wait out the client's retries; it frees both sessions as it always does: the
// holder's lock goes and the waiter's transaction is rolled back.
TEST_F(TNOXServerRowWaitTest, AServerStopEndsTheWaitPromptly) {
  std::future<void> Stop = std::async(std::launch::async, [&] { Server.Close(); });
  EXPECT_EQ(Stop.wait_for(std::chrono::milliseconds(PatientWait)), std::future_status::ready)
      << "the stop waited for the client's row-lock wait";
  Stop.get();
  EXPECT_EQ(LocalRowCount(), PeopleCount);
  EXPECT_EQ(Value(*LocalRowOf(1), u"Grp").AsInteger(), 1);
  EXPECT_TRUE(LocalCanLock(1));
}

// A waiter that hangs up ends its wait: its connection's reset follows at once, and its UPDATE
// never runs, also once the holder lets the row go.
TEST_F(TNOXServerRowWaitTest, AClientThatHangsUpEndsItsWait) {
  ASSERT_EQ(Server.ConnectedSessionCount(), 2);
  Waiter->Disconnect();
  EXPECT_TRUE(WaitUntil([&] { return Server.ConnectedSessionCount() == 1; }))
      << "the request kept waiting for a client that is gone";
  ASSERT_EQ(Remote(rqFirstRow), 0);
  std::unique_ptr<TNOXCursorRow> Row = CachedRow();
  ASSERT_EQ(RemoteOther(rqUnlockRow, [&](TNOXCursorRequest& M) { M.Row = Row.get(); }), 0);
  EXPECT_TRUE(LocalCanLock(1)) << "the waiter took the row after all";
  EXPECT_EQ(Value(*LocalRowOf(1), u"Grp").AsInteger(), 1);
}


// A client without a transaction hangs up while its UPDATE of every row waits for row 13 (the local
// session holds it) after changing rows 1 to 12: the statement ends at once and none of its changes
// stays, also once row 13 is free (the session itself lives on, disconnected).
TEST_F(TNOXServerCursorTest, AStatementWhoseClientHangsUpMidwayChangesNoRow) {
  std::unique_ptr<TNOXCursorRow> Held = LocalRowOf(13);
  LocalCursor->LockRow(*Held, 0, 0);
  std::unique_ptr<TRawClient> Waiter = PatientClient();
  ASSERT_NE(Waiter, nullptr);
  TNOXParamValues Params(1);
  ASSERT_EQ(Waiter->PrepareSQL(u"UPDATE People SET Grp = 9", Params, u"d"), 0) << ToUtf8(Waiter->LastError);
  Waiter->SendExecute(Params);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Waiter->Disconnect();
  EXPECT_TRUE(WaitUntil([&] { return Server.ConnectedSessionCount() == 1; }))
      << "the statement kept waiting for a client that is gone";
  LocalCursor->UnlockRow(*Held);
  for (int32_t Id = 1; Id <= PeopleCount; ++Id) {
    EXPECT_EQ(Value(*LocalRowOf(Id), u"Grp").AsInteger(), Id % 3) << Id;
    EXPECT_TRUE(LocalCanLock(Id)) << Id;
  }
}

// A client that dies inside its transaction (its connection cut, as by a kill) after it updated
// row 1 and inserted Id 100, while another client's UPDATE of row 1 waits with retries: the sweep
// frees the dead session, its changes are rolled back and its locks go, the waiting UPDATE goes
// through, and Id 100 is free for the other client.
class TNOXServerSweepTest : public TNOXServerCursorTest {
protected:
  void SetUp() override {
    Server.DeadSessionInterval = 1;
    Server.DeadSessionExpiration = 2;
    TNOXServerCursorTest::SetUp();
  }
};

TEST_F(TNOXServerSweepTest, AClientThatDiesInItsTransactionIsSweptAndAWaitingClientGoesOn) {
  std::unique_ptr<TRawClient> Dying = LoggedIn();
  TNOXStartTransactionRequest Start;
  ASSERT_EQ(Dying->OpenDatabase(u"d", Start.Handle), 0);
  ASSERT_EQ(Dying->Call(rqStartTransaction, [&](TNOXMemoryStream& S) { Start.Write(S, ProtocolVersion); }), 0)
      << ToUtf8(Dying->LastError);
  ASSERT_EQ(Dying->RunSQL(u"UPDATE People SET Name = 'dead' WHERE Id = 1", {}, u"d"), 0) << ToUtf8(Dying->LastError);
  ASSERT_EQ(Dying->RunSQL(u"INSERT INTO People (Id, Name, Grp) VALUES (100, 'dead', 0)", {}, u"d"), 0)
      << ToUtf8(Dying->LastError);
  std::unique_ptr<TRawClient> Waiter = PatientClient();
  ASSERT_NE(Waiter, nullptr);
  TNOXParamValues Params(1);
  ASSERT_EQ(Waiter->PrepareSQL(u"UPDATE People SET Name = 'waiter' WHERE Id = 1", Params, u"d"), 0)
      << ToUtf8(Waiter->LastError);
  Waiter->SendExecute(Params);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Dying->Disconnect();
  std::unique_ptr<TNOXCommsRequest> Reply = Waiter->Receive();
  ASSERT_NE(Reply, nullptr);
  ASSERT_EQ(Reply->Stream().Code(), 0) << "the waiting UPDATE failed instead of going on";
  Reply.reset();
  EXPECT_EQ(Waiter->RunSQL(u"INSERT INTO People (Id, Name, Grp) VALUES (100, 'waiter', 0)", {}, u"d"), 0)
      << ToUtf8(Waiter->LastError);
  EXPECT_TRUE(SessionsBecome(2)) << "the dead session was not swept";
  EXPECT_EQ(Value(*LocalRowOf(1), u"Name").AsString(), u"waiter");
  EXPECT_EQ(Value(*LocalRowOf(100), u"Name").AsString(), u"waiter");
  EXPECT_EQ(LocalRowCount(), PeopleCount + 1);
  EXPECT_TRUE(LocalCanLock(1));
}

// ---- through a remote session -------------------------------------------------------------------

// A remote session of the Administrator on the test's server, with database d open.
class TNOXRemoteCursorServerTest : public TNOXServerCursorTest {
protected:
  void SetUp() override {
    TNOXServerCursorTest::SetUp();
    if (HasFatalFailure()) return;
    Session = std::make_unique<TNOXRemoteSessionManager>(&RemoteEngine, false);
    Session->SetAddress(Loopback);
    Session->SetPort(Server.ListeningPort());
    Session->SetTimeout(30);
    Session->SetPing(false);
    Session->Open(u"host:3", u"R", u"remote session");
    Session->Login(AdminName, AdminPassword());
    RemoteDb = Session->OpenDatabase(u"d", ltShared);
  }
  void TearDown() override {
    for (TNOXCursor* Cursor : RemoteCursors) {
      RemoteDb->Cursors().RemoveObject(Cursor, true);
      delete Cursor;
    }
    if (Session) Session->Close();
    Session.reset();
    TNOXServerCursorTest::TearDown();
  }
  TNOXCursor* OpenRemote() {
    RemoteCursors.push_back(RemoteDb->OpenTable(u"", u"People", false, false));
    return RemoteCursors.back();
  }
  // The Id of a cursor's current row (0 without one).
  int32_t IdOf(TNOXCursor& Cursor) {
    std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
    Cursor.GetCurrentRow(*Row, false);
    return Row->Number() > 0 ? Value(*Row, u"Id").AsInteger() : 0;
  }

  TNOXEngineManager RemoteEngine;
  std::unique_ptr<TNOXRemoteSessionManager> Session;
  TNOXDatabaseManager* RemoteDb = nullptr;
  std::vector<TNOXCursor*> RemoteCursors;
};

// A table of move sequences (navigation, range, find, filter, sequence range) gives the same rows
// and flags on a remote cursor as on a local one, at 1, 7 and 100 rows a block.
TEST_F(TNOXRemoteCursorServerTest, RemoteAndLocalCursorsGiveTheSameRows) {
  using TMove = std::function<void(TNOXCursor&)>;
  auto Times = [](int32_t Count, void (TNOXCursor::*Move)()) {
    return TMove([Count, Move](TNOXCursor& C) {
      for (int32_t i = 0; i < Count; ++i) (C.*Move)();
    });
  };
  struct TSequence {
    const char* Name;
    std::vector<TMove> Moves;
  };
  // Keys and filters are made per cursor (each cursor's own index and filter handles).
  auto Range = [this](int32_t From, int32_t To) {
    return TMove([From, To](TNOXCursor& C) {
      TNOXContainedCursorKeyValues Start(&C), End(&C);
      Start[0].SetAsInteger(From);
      End[0].SetAsInteger(To);
      C.SetRange(Start, End);
    });
  };
  auto Find = [](int32_t Id, bool Nearest) {
    return TMove([Id, Nearest](TNOXCursor& C) {
      TNOXContainedCursorKeyValues Wanted(&C);
      Wanted[0].SetAsInteger(Id);
      C.Find(Wanted, Nearest, false);
    });
  };
  const TMove Filter = [](TNOXCursor& C) { C.ActivateFilter(C.CreateFilter(u"Grp = 1", false, false, false)); };
  const TMove SeqRange = [](TNOXCursor& C) { C.SetSequenceRange(3, 9); };
  const std::vector<TSequence> Sequences = {
      {"walk", {Times(1, &TNOXCursor::First), Times(3, &TNOXCursor::Next), Times(2, &TNOXCursor::Prior),
                Times(1, &TNOXCursor::Last), Times(4, &TNOXCursor::Prior), Times(9, &TNOXCursor::Next),
                Times(30, &TNOXCursor::Next), Times(30, &TNOXCursor::Prior)}},
      {"range", {Range(5, 12), Times(1, &TNOXCursor::First), Times(5, &TNOXCursor::Next), Times(1, &TNOXCursor::Last),
                 Times(9, &TNOXCursor::Prior), Times(1, &TNOXCursor::CancelRange)}},
      {"find", {Find(17, false), Times(2, &TNOXCursor::Next), Find(8, true), Times(3, &TNOXCursor::Prior),
                Find(99, true), Times(1, &TNOXCursor::Prior)}},
      {"filter", {Filter, Times(1, &TNOXCursor::First), Times(3, &TNOXCursor::Next), Times(1, &TNOXCursor::Last),
                  Times(2, &TNOXCursor::Prior), Find(13, false), Times(1, &TNOXCursor::Next)}},
      {"sequence range", {SeqRange, Times(1, &TNOXCursor::First), Times(8, &TNOXCursor::Next),
                          Times(1, &TNOXCursor::Last), Times(4, &TNOXCursor::Prior),
                          Times(1, &TNOXCursor::CancelSequenceRange), Times(2, &TNOXCursor::Next)}},
  };
  for (const int32_t N : {1, 7, 100}) {
    for (const TSequence& Sequence : Sequences) {
      TNOXCursor& Remote = *OpenRemote();
      TNOXCursor& Here = *LocalDatabase->OpenTable(u"", u"People", false, false);
      Remote.SetRowsToRead(N);
      int32_t Step = 0;
      for (const TMove& Move : Sequence.Moves) {
        SCOPED_TRACE(std::string(Sequence.Name) + " step " + std::to_string(++Step) + " at " + std::to_string(N));
        Move(Here);
        Move(Remote);
        EXPECT_EQ(IdOf(Remote), IdOf(Here));
        EXPECT_EQ(Remote.GetBoF(), Here.GetBoF());
        EXPECT_EQ(Remote.GetEoF(), Here.GetEoF());
        EXPECT_EQ(Remote.GetRowCount(), Here.GetRowCount());
      }
      LocalDatabase->Cursors().RemoveObject(&Here, true);
      delete &Here;
    }
  }
}

// Rows written through a remote cursor (a BLOB among them) are the rows a local session reads, and
// the remote cursor reads back what it stored.
TEST_F(TNOXRemoteCursorServerTest, AnEditRoundTripThroughARemoteCursor) {
  TNOXCursor& Remote = *OpenRemote();
  Remote.SetRowsToRead(7);
  std::unique_ptr<TNOXCursorRow> Row = Remote.CreateRow(false);
  Remote.InitializeRow(*Row);
  Value(*Row, u"Id").SetAsInteger(60);
  Value(*Row, u"Name").SetAsString(u"sixty");
  Value(*Row, u"Grp").SetAsInteger(0);
  Value(*Row, u"Notes").GetBlobStream()->Write(u"remote", 12);
  ASSERT_TRUE(Remote.Insert(*Row));
  EXPECT_EQ(IdOf(Remote), 60);
  EXPECT_EQ(LocalNotes(60), u"remote");
  // Read back through the remote cursor, BLOB included; then update it and delete it.
  std::unique_ptr<TNOXCursorRow> Back = Remote.CreateRow(false);
  Remote.GetCurrentRow(*Back, true);
  TNOXMemoryStream* Notes = Value(*Back, u"Notes").GetBlobStream();
  EXPECT_EQ(String(reinterpret_cast<const char16_t*>(Notes->Memory()), size_t(Notes->Size() / 2)), u"remote");
  Value(*Back, u"Name").SetAsString(u"LX");
  ASSERT_TRUE(Remote.Update(*Back));
  EXPECT_EQ(Value(*LocalRowOf(60), u"Name").AsString(), u"LX");
  EXPECT_EQ(LocalNotes(60), u"remote");
  Remote.GetCurrentRow(*Back, false);
  ASSERT_TRUE(Remote.Delete(*Back));
  EXPECT_FALSE(LocalCursor->Find(*Key({60}), false, false));
  EXPECT_EQ(LocalRowCount(), PeopleCount);
}

// A client's edit begun inside its transaction keeps the row locked past the COMMIT or ROLLBACK,
// until the client's update, which then writes the row and gives the lock back (before, the
// transaction's end released it under the edit).
TEST_F(TNOXRemoteCursorServerTest, AClientsEditBegunInATransactionKeepsItsRowLockedUntilItsUpdate) {
  TNOXCursor& Remote = *OpenRemote();
  std::unique_ptr<TNOXCursorRow> Row = Remote.CreateRow(false);
  for (bool Commit : {true, false}) {
    SCOPED_TRACE(Commit ? "commit" : "rollback");
    const String Name = Commit ? u"committed" : u"rolled back";
    Remote.First();
    RemoteDb->StartTransaction({}, -1);
    Remote.GetCurrentRow(*Row, true);
    const int32_t Id = Value(*Row, u"Id").AsInteger();
    if (Commit)
      RemoteDb->Commit(false, false);
    else
      RemoteDb->Rollback();
    EXPECT_FALSE(LocalCanLock(Id));
    Value(*Row, u"Name").SetAsString(Name);
    ASSERT_TRUE(Remote.Update(*Row));
    EXPECT_TRUE(LocalCanLock(Id));
    EXPECT_EQ(Value(*LocalRowOf(Id), u"Name").AsString(), Name);
  }
}

// A row the remote cursor was sent from a transaction's unwritten insert is gone with the client's
// rollback, also when another session's commit then gives its slot the same version and update
// counter: the client's update, delete or lock of the row as it was sent fails with "modified since
// last cached" and the committed row stays; sent again, the committed row takes the change.
TEST_F(TNOXRemoteCursorServerTest, AChangeOfARowSentInARolledBackTransactionLeavesALaterCommitAlone) {
  enum TChange { Update, Delete, Lock };
  for (TChange Change : {Update, Delete, Lock}) {
    SCOPED_TRACE(int(Change));
    TNOXCursor& Remote = *OpenRemote();
    std::unique_ptr<TNOXCursorRow> Row = Remote.CreateRow(false);
    RemoteDb->StartTransaction({}, -1);
    Remote.InitializeRow(*Row);
    Value(*Row, u"Id").SetAsInteger(60);
    Value(*Row, u"Name").SetAsString(u"mine");
    Value(*Row, u"Grp").SetAsInteger(0);
    ASSERT_TRUE(Remote.Insert(*Row));
    Remote.GetCurrentRow(*Row, false);
    RemoteDb->Rollback();
    InsertPerson(60);
    Value(*Row, u"Name").SetAsString(u"LX");
    EXPECT_EQ(ErrorCodeOf([&] {
                if (Change == Update) Remote.Update(*Row);
                if (Change == Delete) Remote.Delete(*Row);
                if (Change == Lock) Remote.LockRow(*Row, 0, 0);
              }),
              ErrRowModified);
    EXPECT_EQ(Value(*LocalRowOf(60), u"Name").AsString(), u"p60");
    Remote.Refresh();
    Remote.GetCurrentRow(*Row, true);
    EXPECT_EQ(Value(*Row, u"Name").AsString(), u"p60");
    Value(*Row, u"Name").SetAsString(u"LX");
    ASSERT_TRUE(Remote.Update(*Row));
    EXPECT_EQ(Value(*LocalRowOf(60), u"Name").AsString(), u"LX");
    std::unique_ptr<TNOXCursorRow> Local = LocalRowOf(60);
    ASSERT_TRUE(LocalCursor->Delete(*Local));
  }
}

// Results of queries without ORDER BY (live on a table with a primary key and on one without, which
// reads in its natural order, and a copy) move like the same local results at 1, 7 and 10 rows a
// block: forward across blocks, back across a forward block's start, Last and back across the
// backward block's start; and an update of a live one after moving back across a block start
// changes the row the client stands on.
TEST_F(TNOXRemoteCursorServerTest, AnUnorderedResultMovesAndUpdatesLikeALocalOne) {
  ASSERT_EQ(Client->RunSQL(u"CREATE TABLE U (Id INTEGER, Name VARCHAR(20))", {}, u"d"), 0) << ToUtf8(Client->LastError);
  ASSERT_EQ(Client->RunSQL(u"INSERT INTO U SELECT Id, Name FROM People", {}, u"d"), 0) << ToUtf8(Client->LastError);
  using TMove = void (TNOXCursor::*)();
  const std::vector<std::pair<int32_t, TMove>> Moves = {
      {1, &TNOXCursor::First}, {10, &TNOXCursor::Next}, {2, &TNOXCursor::Prior}, {2, &TNOXCursor::Next},
      {1, &TNOXCursor::Prior}, {6, &TNOXCursor::Next}, {12, &TNOXCursor::Prior}, {1, &TNOXCursor::Last},
      {12, &TNOXCursor::Prior}, {3, &TNOXCursor::Next}, {30, &TNOXCursor::Prior}, {30, &TNOXCursor::Next}};
  // A live result of each table, and a copy (read-only, in the order its rows were read).
  const std::vector<std::pair<String, bool>> Results = {{u"People", true}, {u"U", true}, {u"People", false}};
  for (const auto& [Table, Live] : Results) {
    const String SQL = u"SELECT Id, Name FROM " + Table;
    for (const int32_t N : {1, 7, 10}) {
      SCOPED_TRACE(ToUtf8(SQL) + (Live ? " live" : " copy") + " at " + std::to_string(N));
      std::unique_ptr<TNOXStatementManager> RemoteStatement(RemoteDb->PrepareStatement(SQL));
      RemoteStatement->SetWantLiveResult(Live);
      std::unique_ptr<TNOXCursor> Remote(RemoteStatement->Execute());
      std::unique_ptr<TNOXStatementManager> LocalStatement(LocalDatabase->PrepareStatement(SQL));
      LocalStatement->SetWantLiveResult(Live);
      std::unique_ptr<TNOXCursor> Here(LocalStatement->Execute());
      ASSERT_NE(Remote, nullptr);
      ASSERT_NE(Here, nullptr);
      Remote->SetRowsToRead(N);
      int32_t Step = 0;
      for (const auto& [Count, Move] : Moves) {
        for (int32_t i = 0; i < Count; ++i) {
          SCOPED_TRACE("move " + std::to_string(++Step));
          ((*Here).*Move)();
          ((*Remote).*Move)();
          ASSERT_EQ(IdOf(*Remote), IdOf(*Here));
          EXPECT_EQ(Remote->GetBoF(), Here->GetBoF());
          EXPECT_EQ(Remote->GetEoF(), Here->GetEoF());
        }
      }
      if (!Live) continue;
      // From row 11 (a block's first row at 1 and 10 rows a block) one back is row 10.
      Remote->First();
      for (int32_t i = 0; i < 10; ++i) Remote->Next();
      Remote->Prior();
      ASSERT_EQ(IdOf(*Remote), 10);
      std::unique_ptr<TNOXCursorRow> Row = Remote->CreateRow(false);
      Remote->GetCurrentRow(*Row, true);
      const String Name = u"u" + IntegerToStr(N);
      Value(*Row, u"Name").SetAsString(Name);
      ASSERT_TRUE(Remote->Update(*Row));
      EXPECT_EQ(IdOf(*Remote), 10);
      for (Here->First(); !Here->GetEoF(); Here->Next()) {
        std::unique_ptr<TNOXCursorRow> Stored = Here->CreateRow(false);
        Here->GetCurrentRow(*Stored, false);
        const int32_t Id = Value(*Stored, u"Id").AsInteger();
        EXPECT_EQ(Value(*Stored, u"Name").AsString(), Id == 10 ? Name : u"p" + IntegerToStr(Id)) << Id;
      }
    }
  }
}

// Result cursors are the client's: one freed by 184, or left by the client and replaced by the
// next execution of its statement, leaves nothing on the server, so one open database serves more
// executions than a database holds cursor handles (4,096); a statement freed after its result, and
// one freed with its result still open, go cleanly.
TEST_F(TNOXRemoteCursorServerTest, ResultCursorsFreedOrReplacedLeaveNothingBehind) {
  constexpr int32_t Executions = 5000;
  std::unique_ptr<TNOXStatementManager> Statement(RemoteDb->PrepareStatement(u"SELECT Name FROM People WHERE Id = 7"));
  for (int32_t i = 0; i < Executions; ++i) {
    std::unique_ptr<TNOXCursor> Result(Statement->Execute());
    ASSERT_NE(Result, nullptr) << i;
    ASSERT_EQ(Result->GetRowCount(), 1) << i;
    if (i + 1 < Executions) continue;
    Result->First();
    std::unique_ptr<TNOXCursorRow> Row = Result->CreateRow(false);
    Result->GetCurrentRow(*Row, false);
    EXPECT_EQ(Row->Values().RowValue(Result->Columns().FindByName(u"Name", true)->Position()).AsString(), u"p7");
  }
  Statement.reset();
  // The raw client executes its statement again and again without freeing the results.
  ASSERT_EQ(Client->RunSQL(u"SELECT Name FROM People WHERE Id = 7", {}, u"d"), 0) << ToUtf8(Client->LastError);
  TNOXParamValues Params(1);
  TNOXExecuteStatementRequest Execute;
  Execute.Handle = Client->LastStatement;
  Execute.Params = &Params;
  for (int32_t i = 0; i < Executions; ++i)
    ASSERT_EQ(Client->Call(rqExecuteStatement, [&](TNOXMemoryStream& S) { Execute.Write(S, ProtocolVersion); }), 0)
        << i << " " << ToUtf8(Client->LastError);
  TNOXHandleRequest Free{Client->LastStatement};
  EXPECT_EQ(Client->Call(rqFreeStatement, [&](TNOXMemoryStream& S) { Free.Write(S, ProtocolVersion); }), 0);
  // The database and the cursors the client holds go on.
  EXPECT_EQ(LocalRowCount(), PeopleCount);
  TNOXCursor& Table = *OpenRemote();
  Table.Last();
  EXPECT_EQ(IdOf(Table), PeopleCount);
}

// A prepared statement holds its database open on the server as well. Once the client has closed
// its one open of the database, nothing made on it is the client's any more: its statement and its
// table cursor answer 1103, also after freeing the statement has let the database close and free
// the cursor, and a further close cannot close an open the client did not make.
TEST_F(TNOXServerCursorTest, ADatabaseTheClientClosedLeavesItNoHandles) {
  auto Other = LoggedIn();
  int32_t Database = 0;
  ASSERT_EQ(Other->OpenDatabase(u"d", Database), 0);
  const int32_t Table = OpenRemoteTable(*Other, Database);
  ASSERT_GT(Table, 0);
  TNOXHandleTextRequest Prepare{Database, u"SELECT Id FROM People"};
  TNOXParamValues Params(1);
  TNOXPrepareReply Prepared;
  Prepared.Params = &Params;
  ASSERT_EQ(Other->Call(rqPrepareStatement, [&](TNOXMemoryStream& S) { Prepare.Write(S, ProtocolVersion); },
                        [&](TNOXMemoryStream& S) { Prepared.Read(S, ProtocolVersion); }),
            0);
  auto Send = [&](int32_t Code, int32_t Handle) {
    TNOXHandleRequest Request{Handle};
    return Other->Call(Code, [&](TNOXMemoryStream& S) { Request.Write(S, ProtocolVersion); });
  };
  auto FirstRow = [&] {
    TNOXCursorRequest Request;
    Request.Code = rqFirstRow;
    Request.Handle = Table;
    Request.RowsToRead = 1;
    return Other->Call(rqFirstRow, [&](TNOXMemoryStream& S) { Request.Write(S, ProtocolVersion); });
  };
  ASSERT_EQ(FirstRow(), 0);
  EXPECT_EQ(Send(rqCloseDatabase, Database), 0) << ToUtf8(Other->LastError);
  EXPECT_EQ(Send(rqFreeStatement, Prepared.Handle), ErrUnknownRequest);
  EXPECT_EQ(FirstRow(), ErrUnknownRequest);
  EXPECT_EQ(Send(rqCloseDatabase, Database), ErrUnknownRequest);
  // The client opens the database again and works on; its session then ends with all of it.
  ASSERT_EQ(Other->OpenDatabase(u"d", Database), 0);
  EXPECT_EQ(Other->Call(rqPrepareStatement, [&](TNOXMemoryStream& S) { Prepare.Write(S, ProtocolVersion); }), 0);
  Other->Send(rqLogout);
  EXPECT_TRUE(Other->Closed());
  EXPECT_TRUE(SessionsBecome(1));
  EXPECT_EQ(LocalRowCount(), PeopleCount);
}

// DROP DATABASE ... KEEP CONTENTS leaves the files but not anyone's open: it is refused while
// another process (the local session of its own engine) or another client holds the database
// open. A client's statements that it never freed are no open of its own once it has closed the
// database: the drop goes through, and the kept files serve the database made again.
TEST_F(TNOXServerCursorTest, DropKeepingContentsWaitsForOtherOpensButNotForForgottenStatements) {
  auto Other = LoggedIn();
  const String Drop = u"DROP DATABASE d KEEP CONTENTS";
  const auto Refused = [&](const char* Holder) {
    EXPECT_EQ(Other->RunSQL(Drop), ErrLock) << Holder;
    EXPECT_EQ(Other->LastError, u"Cannot lock the database d for exclusive access") << Holder;
  };
  Refused("another process and a client");
  LocalDatabase->Cursors().RemoveObject(LocalCursor, true);
  delete std::exchange(LocalCursor, nullptr);
  Local->CloseDatabase(LocalDatabase);
  Refused("a client");
  // The client's setup opened d for its DDL too: all but its last open go first. Then it prepares
  // two statements on d, runs one of them and frees neither.
  TNOXHandleRequest Close{RemoteDatabase};
  const auto CloseOnce = [&] {
    return Client->Call(rqCloseDatabase, [&](TNOXMemoryStream& S) { Close.Write(S, ProtocolVersion); });
  };
  ASSERT_EQ(CloseOnce(), 0);
  ASSERT_EQ(CloseOnce(), 0);
  TNOXParamValues Params(1);
  for (const char16_t* SQL : {u"SELECT Id FROM People WHERE Id < 5", u"SELECT Name FROM People"}) {
    TNOXHandleTextRequest Prepare{RemoteDatabase, SQL};
    TNOXPrepareReply Prepared;
    Prepared.Params = &Params;
    ASSERT_EQ(Client->Call(rqPrepareStatement, [&](TNOXMemoryStream& S) { Prepare.Write(S, ProtocolVersion); },
                           [&](TNOXMemoryStream& S) { Prepared.Read(S, ProtocolVersion); }),
              0)
        << ToUtf8(Client->LastError);
    Client->LastStatement = Prepared.Handle;
  }
  Client->SendExecute(Params);
  ASSERT_NE(Client->Receive(), nullptr);
  ASSERT_EQ(CloseOnce(), 0);
  EXPECT_EQ(Client->RunSQL(Drop), 0) << ToUtf8(Client->LastError);
  ASSERT_EQ(Other->RunSQL(u"CREATE DATABASE d PATH '" + Folder.File("d") + u"'"), 0) << ToUtf8(Other->LastError);
  EXPECT_EQ(Other->RunSQL(u"SELECT Name FROM People WHERE Id = 25", {}, u"d"), 0) << ToUtf8(Other->LastError);
}

// DROP DATABASE meets another client's open of the same database while the drop waits for the
// configuration (a third session, another process's, reads it). The drop holds the configuration
// from its check that nobody has the database open until the configuration without it is written:
// the open that came first refuses the drop, and the database serves on. Both forms of the drop.
TEST_F(TNOXServerCursorTest, ADropWaitingForTheConfigurationIsRefusedByAnOpenThatCameMeanwhile) {
  auto Dropper = LoggedIn();
  for (const String& Name : {String(u"Kept"), String(u"Deleted")}) {
    SCOPED_TRACE(ToUtf8(Name));
    const String Drop = u"DROP DATABASE " + Name + (Name == u"Kept" ? u" KEEP CONTENTS" : u"");
    ASSERT_EQ(Dropper->RunSQL(u"CREATE DATABASE " + Name + u" PATH '" + Folder.File(ToUtf8(Name).c_str()) + u"'"), 0)
        << ToUtf8(Dropper->LastError);
    auto Opener = LoggedIn();
    Local->ConfigManager().BeginRead();
    std::future<int32_t> Dropped = std::async(std::launch::async, [&] { return Dropper->RunSQL(Drop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int32_t Database = 0;
    const int32_t Opened = Opener->OpenDatabase(Name, Database);
    Local->ConfigManager().EndRead();
    EXPECT_EQ(Opened, 0) << ToUtf8(Opener->LastError);
    EXPECT_EQ(Dropped.get(), ErrLock) << ToUtf8(Dropper->LastError);
    EXPECT_EQ(Opener->RunSQL(u"CREATE TABLE T (Id INTEGER)", {}, Name), 0) << ToUtf8(Opener->LastError);
    EXPECT_EQ(Opener->RunSQL(u"SELECT Id FROM T", {}, Name), 0) << ToUtf8(Opener->LastError);
  }
}

// Two clients on People (a table cursor and a prepared UPDATE) beside a local session, and a third
// client's DDL on the table: refused while any of them holds the table, with their work going on;
// once they let go it goes through, and a statement prepared again sees the new column.
TEST_F(TNOXServerCursorTest, AThirdClientsTableDDLWaitsForTheOthersAndTheirWorkGoesOn) {
  auto Writer = LoggedIn();
  TNOXParamValues Params(1);
  ASSERT_EQ(Writer->PrepareSQL(u"UPDATE People SET Grp = 7 WHERE Id = 3", Params, u"d"), 0);
  auto Changer = LoggedIn();
  const String Alter = u"ALTER TABLE People ADD COLUMN Extra INTEGER";
  for (const String& DDL : {Alter, String(u"DROP TABLE People")}) {
    EXPECT_EQ(Changer->RunSQL(DDL, {}, u"d"), ErrLock) << ToUtf8(DDL);
    EXPECT_EQ(Changer->LastError, u"Cannot lock the table People in the schema Default for exclusive access");
  }
  const auto Send = [](TRawClient& Raw, int32_t Code, int32_t Handle) {
    TNOXHandleRequest Request{Handle};
    return Raw.Call(Code, [&](TNOXMemoryStream& S) { Request.Write(S, ProtocolVersion); });
  };
  Writer->SendExecute(Params);
  const std::unique_ptr<TNOXCommsRequest> Executed = Writer->Receive();
  ASSERT_NE(Executed, nullptr);
  EXPECT_EQ(Executed->Stream().Code(), 0);
  EXPECT_EQ(Remote(rqFirstRow), 0);
  EXPECT_EQ(LocalRowCount(), PeopleCount);
  EXPECT_EQ(Send(*Writer, rqFreeStatement, Writer->LastStatement), 0);
  EXPECT_EQ(Send(*Client, rqFreeCursor, RemoteCursor), 0);
  LocalDatabase->Cursors().RemoveObject(LocalCursor, true);
  delete std::exchange(LocalCursor, nullptr);
  EXPECT_EQ(Changer->RunSQL(Alter, {}, u"d"), 0) << ToUtf8(Changer->LastError);
  EXPECT_EQ(Writer->RunSQL(u"UPDATE People SET Extra = Grp WHERE Id = 3", {}, u"d"), 0) << ToUtf8(Writer->LastError);
}

// One database opened twice on a remote session (two database components on one session) is one
// database on the server, opened twice: closing the second open leaves the statement, the result
// and the table cursor of the first working, and the last close frees them all.
TEST_F(TNOXRemoteCursorServerTest, ClosingOneOfTwoOpensOfADatabaseLeavesTheOtherOpensObjects) {
  std::unique_ptr<TNOXStatementManager> Count(RemoteDb->PrepareStatement(u"SELECT Id FROM People WHERE Id <= 5"));
  std::unique_ptr<TNOXCursor> Result(Count->Execute());
  TNOXCursor& Table = *OpenRemote();
  TNOXDatabaseManager* Second = Session->OpenDatabase(u"d", ltShared);
  {
    std::unique_ptr<TNOXStatementManager> Other(Second->PrepareStatement(u"SELECT Id FROM People"));
    std::unique_ptr<TNOXCursor> OtherResult(Other->Execute());
    ASSERT_NE(OtherResult, nullptr);
  }
  Session->CloseDatabase(Second);
  Result->Last();
  EXPECT_EQ(IdOf(*Result), 5);
  Table.Last();
  EXPECT_EQ(IdOf(Table), PeopleCount);
  Result.reset();
  EXPECT_EQ(ErrorCodeOf([&] { Result.reset(Count->Execute()); }), 0);
  ASSERT_NE(Result, nullptr);
  EXPECT_EQ(Result->GetRowCount(), 5);
}

// A login as another user, or as the same user with a wrong password, on a session that is logged
// in is refused: the session stays the Administrator's, says so and goes on. The same user with the
// password (a client whose login reply was lost) is kept.
TEST_F(TNOXRemoteCursorServerTest, ALoginAsAnotherUserOnALoggedInSessionIsRefused) {
  EXPECT_EQ(ErrorCodeOf([&] { Session->Login(u"Someone", u"wrong"); }), ErrLoginFailed);
  EXPECT_EQ(ErrorCodeOf([&] { Session->Login(AdminName, u"wrong"); }), ErrLoginFailed);
  EXPECT_EQ(Session->CurrentUserName(), AdminName);
  EXPECT_EQ(ErrorCodeOf([&] { Session->Login(AdminName, AdminPassword()); }), 0);
  TNOXCursor& Table = *OpenRemote();
  Table.Last();
  EXPECT_EQ(IdOf(Table), PeopleCount);
}

// A remote cursor walking its table block by block meets another client's deletes made through
// the server between its moves: the row its SYNC names may be gone (the last of its block, or the
// first when walking back), and the walk goes on from that row's place. It sees the rows, in key
// order and each once, that a local cursor sees that stood on the same row when the rows went
// (rows of the block the remote cursor held may still show as they were read; they are left out).
TEST_F(TNOXRemoteCursorServerTest, AWalkMeetsAnotherClientsDeletesAtItsBlockEnds) {
  TNOXCursor& Remote = *OpenRemote();
  TNOXCursor& Here = *LocalDatabase->OpenTable(u"", u"People", false, false);
  Remote.SetRowsToRead(5);
  struct TWalk {
    bool Forward;
    int32_t Steps;                   // moves of the local cursor before the delete: onto the block's end
    String Delete;                   // the rows another client deletes meanwhile
    std::vector<int32_t> CachedGone; // rows of the remote block that the delete removed
    int32_t Met;                     // the first row the walk meets past its block
  };
  // Forward the block holds 1 to 5, backward (after the forward walk's delete) 21 to 25.
  const std::vector<TWalk> Walks = {{true, 4, u"3, 5, 6", {3, 5}, 7}, {false, 4, u"20, 21, 24", {21, 24}, 19}};
  for (const TWalk& Walk : Walks) {
    SCOPED_TRACE(Walk.Forward ? "forward" : "backward");
    auto Start = [&](TNOXCursor& C) { Walk.Forward ? C.First() : C.Last(); };
    auto Step = [&](TNOXCursor& C) { Walk.Forward ? C.Next() : C.Prior(); };
    auto AtEnd = [&](TNOXCursor& C) { return Walk.Forward ? C.GetEoF() : C.GetBoF(); };
    Start(Remote);
    Start(Here);
    std::vector<int32_t> Local{IdOf(Here)};
    for (int32_t i = 0; i < Walk.Steps; ++i) {
      Step(Here);
      Local.push_back(IdOf(Here));
    }
    ASSERT_EQ(Client->RunSQL(u"DELETE FROM People WHERE Id IN (" + Walk.Delete + u")", {}, u"d"), 0)
        << ToUtf8(Client->LastError);
    for (Step(Here); !AtEnd(Here); Step(Here)) Local.push_back(IdOf(Here));
    std::vector<int32_t> Seen{IdOf(Remote)};
    for (Step(Remote); !AtEnd(Remote); Step(Remote)) Seen.push_back(IdOf(Remote));
    for (std::vector<int32_t>* Ids : {&Local, &Seen})
      std::erase_if(*Ids, [&](int32_t Id) { return std::count(Walk.CachedGone.begin(), Walk.CachedGone.end(), Id) > 0; });
    EXPECT_EQ(Seen, Local);
    EXPECT_NE(std::find(Seen.begin(), Seen.end(), Walk.Met), Seen.end()) << "the row after the block's lost end skipped";
    EXPECT_TRUE(Walk.Forward ? std::is_sorted(Seen.begin(), Seen.end()) : std::is_sorted(Seen.rbegin(), Seen.rend()));
    EXPECT_EQ(std::adjacent_find(Seen.begin(), Seen.end()), Seen.end()) << "a row seen twice";
  }
  LocalDatabase->Cursors().RemoveObject(&Here, true);
  delete &Here;
}

// A prepared point query run again through the server, its result freed after each run (deleted
// on the server's connection thread, where the statement keeps it for the next run), reads each
// run's key, a row another session changed between runs and no row for a missing key.
TEST_F(TNOXRemoteCursorServerTest, APreparedPointQueryRunAgainReadsEachKeyAndAnotherSessionsChange) {
  std::unique_ptr<TNOXStatementManager> Statement(RemoteDb->PrepareStatement(u"SELECT Id, Name FROM People WHERE Id = ?"));
  auto NameOf = [&](int32_t Id) {
    Statement->ParamValues().Param(0).SetAsInteger(Id);
    std::unique_ptr<TNOXCursor> Result(Statement->Execute());
    Result->First();
    if (Result->GetEoF()) return String(u"<none>");
    std::unique_ptr<TNOXCursorRow> Row = Result->CreateRow(false);
    Result->GetCurrentRow(*Row, false);
    return Value(*Row, u"Name").AsString();
  };
  for (int32_t Id = 1; Id <= 20; ++Id) EXPECT_EQ(NameOf(Id), u"p" + IntegerToStr(Id)) << Id;
  std::unique_ptr<TNOXStatementManager> Rename(LocalDatabase->PrepareStatement(u"UPDATE People SET Name = 'x7' WHERE Id = 7"));
  std::unique_ptr<TNOXCursor>(Rename->Execute());
  EXPECT_EQ(NameOf(7), u"x7");
  EXPECT_EQ(NameOf(PeopleCount + 1), u"<none>");
  EXPECT_EQ(NameOf(8), u"p8");
}

}  // namespace
}  // namespace nox::test
