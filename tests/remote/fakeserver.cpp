// The scripted fake server (see fakeserver.h).
#include "fakeserver.h"

#include <chrono>

#include "noxcolumns.h"
#include "noxenv.h"
#include "noxerror.h"
#include "noxindexes.h"
#include "noxnavigate.h"
#include "noxsocket.h"
#include "noxstring.h"
#include "noxtype.h"
#include "remote_fixtures.h"

namespace nox::test {

namespace {

// How long the server waits for a client's message (s): far beyond any test's own waits.
constexpr int32_t ServerTimeout = 30;

// A script that stops on a failed expectation (already reported).
struct TScriptStopped {};

}  // namespace

// The base class gets only the address of FCompressor here: as a member it is constructed after
// the base, so it is not usable until the base constructor has returned.
TFakeCommsManager::TFakeCommsManager(TNOXEngineManagerSettings& Settings)
    : TNOXCommsManager(&TTestCommsManager::Environment(), &Settings, &FCompressor) {
  SetTimeout(ServerTimeout);
  SetAdaptiveCompression(true);
}

// ---- log ---------------------------------------------------------------------------------------------

void TFakeLog::Add(int32_t Code, TBytes Body) {
  // Scripts add on the server's thread while the test reads from its own. Both vectors grow under
  // one lock, so entry i of FCodes and entry i of FBodies belong to the same message.
  std::lock_guard<std::mutex> Guard(FLock);
  FCodes.push_back(Code);
  FBodies.push_back(std::move(Body));
}

// Returns a copy, so the caller can walk it while the server goes on receiving.
std::vector<int32_t> TFakeLog::Codes() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FCodes;
}

std::vector<TBytes> TFakeLog::Bodies() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FBodies;
}

std::vector<int32_t> TFakeLog::CodesFrom(size_t Start) const {
  std::lock_guard<std::mutex> Guard(FLock);
  // Start is clamped to the size: with 3 codes logged, Start 1 gives the last two and Start 5
  // gives an empty vector instead of an iterator past the end.
  return std::vector<int32_t>(FCodes.begin() + std::min(Start, FCodes.size()), FCodes.end());
}

size_t TFakeLog::Count() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FCodes.size();
}

// ---- connection ------------------------------------------------------------------------------------

TFakeConnection::TFakeConnection(TNOXSocketWrapper& Socket, int64_t Version, bool Encrypted, TFakeLog* Log)
    : FSocket(Socket), FVersion(Version), FLog(Log), FComms(std::make_unique<TFakeCommsManager>(FSettings)) {
  FComms->SetEncrypted(Encrypted);
  // Stays set until Handshake or Reconnected clears it together with FHandshaking.
  FComms->SetInitializingConnection(true);
  FComms->Open(&FSocket);
  // One request object serves every receive, so each new message replaces what Received() shows.
  FRequest = FComms->GetNewRequest();
}

TFakeConnection::~TFakeConnection() {
  FComms->PutRequest(std::move(FRequest));
  FComms->Close();
}

// The connect request is read before the client can know the claimed version, so it uses
// ProtocolVersion. All other codes use FVersion.
int64_t TFakeConnection::ReadVersion(int32_t Code) const {
  return Code == rqConnectSession ? ProtocolVersion : FVersion;
}

// This goes by state and not by code, because a reply is sent as code 0 whatever it answers.
int64_t TFakeConnection::WriteVersion() const { return FHandshaking ? ProtocolVersion : FVersion; }

TBytes TFakeConnection::ReceivedBody() {
  TNOXCommsMemoryStream& Stream = Received();
  // Copies from the end of the header whatever the current read position is, so the body can be
  // taken before or after decoding.
  return TBytes(Stream.Memory() + CommsHeaderSize, Stream.Memory() + Stream.Size());
}

int32_t TFakeConnection::ReceiveAny() {
  bool StayConnected = false;
  FComms->Receive(FRequest, StayConnected);
  // A time-out ends here, since DoTimeout clears StayConnected. The exception unwinds the whole
  // script up to Run, which does not report it a second time.
  if (!StayConnected) {
    ADD_FAILURE() << "the client sent nothing where a request was expected";
    throw TScriptStopped();
  }
  FRequest->StartReading();
  // Logged before the caller checks the code, so an unexpected message is in the log as well.
  if (FLog != nullptr) FLog->Add(FRequest->ReadStream().Code(), ReceivedBody());
  return FRequest->ReadStream().Code();
}

TNOXCursorRequest TFakeConnection::ExpectCursor(int32_t Code, TNOXMessageTargets& Targets) {
  ExpectRaw(Code);
  return DecodeCursor(Targets);
}

TNOXCursorRequest TFakeConnection::DecodeCursor(TNOXMessageTargets& Targets) {
  TNOXCursorRequest Message;
  Message.Code = Received().Code();
  // Reads on from the stream's current position, so a received message can be decoded only once.
  Message.Read(Received(), FVersion, &Targets);
  return Message;
}

TNOXMemoryStream& TFakeConnection::ExpectRaw(int32_t Code) {
  const int32_t Got = ReceiveAny();
  if (Got != Code) {
    ADD_FAILURE() << "the client sent " << Got << " where " << Code << " was expected";
    throw TScriptStopped();
  }
  return FRequest->ReadStream();
}

void TFakeConnection::Send(int32_t Code, const std::function<void(TNOXMemoryStream& Body)>& Write) {
  // The reply gets its own request object, which leaves the message in FRequest readable while the
  // answer is written.
  std::unique_ptr<TNOXCommsRequest> Out = FComms->GetNewRequest();
  Out->StartWriting(Code);
  Write(Out->Stream());
  Out->FinishWriting();
  FComms->Send(*Out);
  FComms->PutRequest(std::move(Out));
}

void TFakeConnection::Error(int32_t Code, const String& Message, int32_t Line, int32_t Column) {
  TNOXErrorReply Reply{Code, Message, Line, Column};
  Send(Code, [&](TNOXMemoryStream& Body) { Reply.Write(Body, WriteVersion()); });
}

void TFakeConnection::ReplyWithSignature(const String& Signature) {
  // A second manager with its own settings writes to the same socket, so only this one reply
  // carries the other signature and FComms keeps its own.
  TNOXEngineManagerSettings Other(nullptr);
  Other.SetSignature(Signature);
  TFakeCommsManager OtherComms(Other);
  OtherComms.Open(&FSocket);
  std::unique_ptr<TNOXCommsRequest> Out = OtherComms.GetNewRequest();
  Out->StartWriting(0);
  Out->FinishWriting();
  OtherComms.Send(*Out);
  OtherComms.PutRequest(std::move(Out));
  OtherComms.Close();
}

TNOXConnectSessionRequest TFakeConnection::Handshake(int32_t Handle, const String& UniqueID) {
  auto Request = Expect<TNOXConnectSessionRequest>(rqConnectSession);
  TNOXConnectSessionReply Reply;
  Reply.ServerVersion = FVersion;
  Reply.SessionHandle = Handle;
  Reply.UniqueID = UniqueID;
  Reply.ServerBuild = 3;
  Reply.ServerType = u"FAKE";
  Send(0, [&](TNOXMemoryStream& Body) { Reply.Write(Body, ProtocolVersion); });
  // Cleared only after the reply is sent: from here on WriteVersion gives the claimed version,
  // which the client has just learned from ServerVersion.
  FHandshaking = false;
  FComms->SetInitializingConnection(false);
  return Request;
}

TNOXReconnectSessionRequest TFakeConnection::Reconnected() {
  auto Request = Expect<TNOXReconnectSessionRequest>(rqReconnectSession);
  Send(0, [](TNOXMemoryStream&) {});
  FHandshaking = false;
  FComms->SetInitializingConnection(false);
  return Request;
}

// Accepts any login and hands the request back for the test to check. It leaves the handshake
// state alone, so Handshake or Reconnected comes first.
TNOXLoginRequest TFakeConnection::LoggedIn() {
  auto Request = Expect<TNOXLoginRequest>(rqLogin);
  ReplyEmpty();
  return Request;
}

void TFakeConnection::WaitForClose() {
  bool StayConnected = false;
  try {
    // Receives directly and not through ReceiveAny, so a message that arrives here is reported but
    // not logged.
    FComms->Receive(FRequest, StayConnected);
  } catch (const Exception&) {
    return;  // the client closed the connection
  }
  if (StayConnected) ADD_FAILURE() << "the client sent " << FRequest->ReadStream().Code() << " instead of closing";
}

bool TFakeConnection::Quiet(int32_t Ms) { return !FSocket.WaitForData(Ms); }

// ---- server ----------------------------------------------------------------------------------------------

TFakeServer::TFakeServer(std::vector<TFakeScript> Scripts, int64_t Version, bool Encrypted)
    : FScripts(std::move(Scripts)),
      FVersion(Version),
      FEncrypted(Encrypted),
      FListener(std::make_unique<TNOXSocketWrapper>()) {
  // Port 0 lets the system choose a free port, which LocalPort then reads back.
  FListener->Listen(u"", Loopback, u"", 0, true);
  FPort = FListener->LocalPort();
  // Started last, because Run uses the listener, the scripts and the log from its first moment.
  FThread = std::thread([this] { Run(); });
}

TFakeServer::~TFakeServer() {
  // The listener is closed first so that Run does not sit in Accept for a client that never comes,
  // which would block the join.
  FListener->Disconnect();
  FThread.join();
}

bool TFakeServer::WaitForScripts() {
  // FDone is also set when Run stops early on a failed accept, which is reported as a test
  // failure.
  return WaitUntil([this] { return FDone.load(); });
}

// Connections are served strictly one after another: a second client gets its script only when the
// first script has returned. An exception ends just its own script, and the loop goes on to the
// next.
void TFakeServer::Run() {
  for (size_t i = 0; i < FScripts.size(); ++i) {
    const int Handle = FListener->Accept();
    if (Handle < 0) {
      ADD_FAILURE() << "script " << i + 1 << " of " << FScripts.size() << " never got a connection";
      break;
    }
    ++FConnections;
    // Declared outside the try block so that it outlives Scripted, whose destructor still closes
    // its manager over this socket.
    TNOXSocketWrapper Connection(Handle);
    try {
      TFakeConnection Scripted(Connection, FVersion, FEncrypted, &FLog);
      FScripts[i](Scripted);
    } catch (const TScriptStopped&) {
      // Reported where it stopped.
    } catch (const std::exception& E) {
      ADD_FAILURE() << "script " << i + 1 << " failed: " << E.what();
    }
    // After the last script the server is gone before its last connection ends, so that the
    // client's reconnect finds nobody listening.
    if (i + 1 == FScripts.size()) FListener->Disconnect();
    Connection.Disconnect();
  }
  // Covers the ways out that did not close the listener in the loop: a failed accept and an empty
  // script list.
  FListener->Disconnect();
  // Set last, so a test that sees it can rely on the listener being closed.
  FDone = true;
}

int32_t ClosedPort() {
  TNOXSocketWrapper Listener;
  Listener.Listen(u"", Loopback, u"", 0, true);
  // The port has to be read while the listener is still open.
  const int32_t Port = Listener.LocalPort();
  Listener.Disconnect();
  return Port;
}

// ---- table ---------------------------------------------------------------------------------------------

TFakeTable::TFakeTable(int32_t CharacterSet, int32_t RowSize) : TStubCursor(u"Members", CharacterSet, false, false) {
  // The order of the columns matters: FillRow addresses them by position, from 0 for the row ID to
  // 3 for Amount.
  AddColumn(u"__RowID", dtInteger, 0)->SetHidden(true);
  TNOXColumn* ID = AddColumn(u"ID", dtInteger, 0);
  AddColumn(u"Name", dtChar, 10);
  AddColumn(u"Amount", dtInteger, 0);
  TNOXColumn* Doubled = AddColumn(u"Doubled", dtInteger, 0);
  Doubled->SetComputed(true);
  Doubled->SetComputeExpression(u"Amount * 2");
  Columns().SetupColumns();
  if (RowSize > 0) {
    // A VarByte column: its flag, count and bytes.
    TNOXColumn* Pad = AddColumn(u"Pad", dtByte, 1);
    // The row's overhead for the column is not known beforehand, so each pass corrects Length by
    // the remaining difference. If Length 61 gave a row of 106 bytes where 100 are wanted, the
    // next Length is 61 + 100 - 106 = 55.
    for (int32_t Try = 0; Try < 3 && Columns().RowsetRowSize() != RowSize; ++Try) {
      Pad->SetLength(Pad->Length() + RowSize - Columns().RowsetRowSize());
      Columns().SetupColumns();
    }
  }
  MapDefaultTableColumns();
  auto* Index = static_cast<TNOXIndex*>(Indexes().GetNewObject());
  Index->SetName(u"ByID");
  Index->SetIndexType(itPrimaryKey);
  auto* IndexColumn = static_cast<TNOXIndexColumn*>(Index->IndexColumns().GetNewObject());
  IndexColumn->SetSourceColumn(ID);
  Index->IndexColumns().Add(IndexColumn);
  Indexes().Add(Index);
  // Index 0 is the one just added, so this has to follow Indexes().Add.
  SetActiveIndex(0);
}

TNOXColumn* TFakeTable::AddColumn(StringView Name, int32_t DataType, int32_t Length) {
  auto* Column = static_cast<TNOXColumn*>(Columns().CreateObject());
  Column->SetName(Name);
  Column->SetID(Columns().Count() + 1);
  Column->SetDataType(DataType);
  // Length 0 leaves the column's length untouched, as for the integer columns.
  if (Length > 0) Column->SetLength(Length);
  Columns().Add(Column);
  return Column;
}

void TFakeTable::SetActiveIndex(int32_t Value) {
  TNOXCursor::SetActiveIndex(Value);
  FActive = Value;
}

void TFakeTable::FillRow(TNOXCursorRow& Row, int32_t Number) {
  // Block fills one row object again and again, so the previous row's values are reset first.
  // Doubled is not set here.
  Row.Initialize();
  Row.SetNumber(Number);
  // Row ID and ID are equal, which lets SyncedRow return either of them as the row number.
  Row.Values()[0].SetAsInteger(Number);
  Row.Values()[1].SetAsInteger(Number);
  Row.Values()[2].SetAsString(u"Row " + IntegerToStr(Number));
  Row.Values()[3].SetAsInteger(Number * 10);
}

TNOXRowBlock TFakeTable::Block(int32_t First, int32_t Last, bool Backward, bool BOF, bool EOF_) {
  TNOXRowBlock Block;
  Block.BOF = BOF;
  Block.EOF_ = EOF_;
  Block.RowSize = RowSize();
  std::unique_ptr<TNOXCursorRow> Row = CreateRow(false);
  TNOXMemoryStream Rows(CharacterSet());
  for (int32_t n = First; n <= Last; ++n) {
    FillRow(*Row, n);
    // Each record in the block is the row number followed by the saved row.
    Rows.WriteInteger(n);
    Row->Save(Rows, false, false);
  }
  Block.Rows.assign(Rows.Memory(), Rows.Memory() + Rows.Size());
  // BackwardStart is asked only once RowSize and Rows are filled in.
  Block.Start = Backward ? Block.BackwardStart() : 0;
  return Block;
}

int32_t TFakeTable::SyncedRow(const TNOXCursorRequest& Request) {
  // An index other than the primary key carries the row ID, the primary key the ID.
  const TNOXKeyValues* Bookmark = Request.Sync.Bookmark;
  // 0 stands for no current row, here and in ServeRows. Real rows start at 1.
  if (Bookmark == nullptr) return 0;
  if (Bookmark->GetRowID() != 0) return Bookmark->GetRowID();
  return Bookmark->Count() > 0 && !(*Bookmark)[0].GetNull() ? (*Bookmark)[0].AsInteger() : 0;
}

void ServeCursor(TFakeConnection& Connection, TNOXCursor& Cursor, const TCursorAnswer& Answer) {
  for (;;) {
    const int32_t Code = Connection.ReceiveAny();
    if (Code == rqFreeCursor || Code == rqFlushCursor || Code == rqUnlockAllRows || Code == rqInitializeRow) {
      // Requests of the handle alone.
      TNOXCursorRequest Request;
      // The handle is copied into a cursor request so that Answer gets the same type for every
      // code. Freeing is answered here and never reaches Answer.
      Request.Code = Code;
      TNOXHandleRequest Handle;
      Handle.Read(Connection.Received(), Connection.Version());
      Request.Handle = Handle.Handle;
      if (Code == rqFreeCursor) {
        Connection.ReplyEmpty();
        return;
      }
      Answer(Connection, Request);
      continue;
    }
    TNOXMessageTargets Targets(&Cursor);
    Answer(Connection, Connection.DecodeCursor(Targets));
  }
}

void ServeRows(TFakeConnection& Connection, TFakeTable& Table, int32_t RowCount) {
  int32_t Current = 0;
  ServeCursor(Connection, Table, [&](TFakeConnection& C, const TNOXCursorRequest& Request) {
    const int32_t Code = Request.Code;
    const int32_t N = std::max(Request.RowsToRead, 1);
    // The client may have moved inside its last block, so its bookmark and not the server's last
    // position decides where the move starts. Without a bookmark Current is 0, and a next move
    // goes to row 1.
    if (Code == rqNextRow || Code == rqPriorRow) Current = TFakeTable::SyncedRow(Request);
    bool BOF = false, EOF_ = false, Backward = false;
    switch (Code) {
      // An empty table sets both BOF and EOF_ and leaves Current at 0.
      case rqFirstRow: Current = RowCount > 0 ? 1 : 0; BOF = true; EOF_ = RowCount == 0; break;
      case rqLastRow: Current = RowCount; Backward = true; BOF = RowCount == 0; EOF_ = true; break;
      // On the last row Current stays put and EOF_ is set, so the block repeats that single row.
      case rqNextRow: if (Current < RowCount) ++Current; else EOF_ = true; break;
      // Backward is set whether or not the move found a row.
      case rqPriorRow: if (Current > 1) --Current; else BOF = true; Backward = true; break;
      default: ADD_FAILURE() << "ServeRows got request " << Code; return;
    }
    TNOXCursorReply Reply;
    Reply.Code = Code;
    Reply.State.ActiveIndex = 0;
    Reply.State.RowCount = RowCount;
    Reply.State.TotalRowCount = RowCount;
    // With 10 rows and N = 4, first sends rows 1 to 4, next from row 4 sends 5 to 8, and last
    // sends 7 to 10. Both ends are clamped: prior from row 3 sends rows 1 and 2. Block(1, 0) is
    // the empty block.
    if (Current == 0)
      Reply.Block = Table.Block(1, 0, false, BOF, EOF_);
    else if (Backward)
      Reply.Block = Table.Block(std::max(1, Current - N + 1), Current, true, BOF, EOF_);
    else
      Reply.Block = Table.Block(Current, EOF_ ? Current : std::min(RowCount, Current + N - 1), false, BOF, EOF_);
    C.Reply(Reply);
  });
}

}  // namespace nox::test
