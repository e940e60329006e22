// A scripted database server for the remote session's tests. It listens on 127.0.0.1 and claims
// whatever version the test gives it; each accepted connection runs the next script of its list on
// the server's thread. A script reads each request through the protocol's codecs (a request of
// another code is a test failure), and plays replies, error replies, callbacks, silences and
// hang-ups. A script that returns hangs up; once every script has run the listener is closed, so
// that the server is gone for any further connect. The server records the code and body of every
// message it receives. A TFakeTable is a small table whose rows a script sends as row blocks
// written by the protocol's codecs, and ServeRows answers a cursor's moves over such rows.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cursor_stub.h"
#include "noxcommsmgr.h"
#include "noxcompressmgr.h"
#include "noxenginesettings.h"
#include "noxprotocol.h"
#include "noxstring.h"

namespace nox {
class TNOXSocketWrapper;
}

namespace nox::test {

// The server side's communications manager: a failure raises, a time-out gives up.
class TFakeCommsManager : public TNOXCommsManager {
public:
  explicit TFakeCommsManager(TNOXEngineManagerSettings& Settings);

protected:
  void DoTimeout(bool& StayConnected) override { StayConnected = false; }
  void DoSendProgress(int64_t, int32_t) override {}
  void DoReceiveProgress(int64_t, int32_t) override {}
  void DoError(StringView Msg) override { throw Exception(String(Msg)); }
  void DoTrace(TNOXCommsTrace&) override {}

private:
  TNOXCompressionManager FCompressor;
};

// What the server received, in order, over all its connections.
class TFakeLog {
public:
  void Add(int32_t Code, TBytes Body);
  std::vector<int32_t> Codes() const;
  std::vector<TBytes> Bodies() const;
  // The codes received from the Start-th message on.
  std::vector<int32_t> CodesFrom(size_t Start) const;
  size_t Count() const;

private:
  mutable std::mutex FLock;
  std::vector<int32_t> FCodes;
  std::vector<TBytes> FBodies;
};

// One accepted connection as its script sees it.
class TFakeConnection {
public:
  TFakeConnection(TNOXSocketWrapper& Socket, int64_t Version, bool Encrypted, TFakeLog* Log = nullptr);
  ~TFakeConnection();

  // The version the server claims.
  int64_t Version() const { return FVersion; }
  // The last message received (the body starts at its position).
  TNOXCommsMemoryStream& Received() { return FRequest->ReadStream(); }
  // The body of the last message received.
  TBytes ReceivedBody();

  // Receives the next message and answers its code; a failure of the test when none comes.
  int32_t ReceiveAny();
  // Receives the next message; a failure of the test unless its code is Code.
  TNOXMemoryStream& ExpectRaw(int32_t Code);
  // Receives the next message of Code and decodes it for the claimed version.
  template <class TMessage>
  TMessage Expect(int32_t Code, TNOXMessageTargets* Targets = nullptr) {
    TNOXMemoryStream& Body = ExpectRaw(Code);
    TMessage Message{};
    Message.Read(Body, ReadVersion(Code), Targets);
    return Message;
  }
  // Receives the next cursor request of Code, its records read into Targets.
  TNOXCursorRequest ExpectCursor(int32_t Code, TNOXMessageTargets& Targets);
  // Decodes the last message received as the cursor request of its code.
  TNOXCursorRequest DecodeCursor(TNOXMessageTargets& Targets);
  // Sends message Code with the body Write writes (a reply is code 0, an error its code).
  void Send(int32_t Code, const std::function<void(TNOXMemoryStream& Body)>& Write);
  template <class TMessage>
  void Reply(const TMessage& Message) {
    Send(0, [&](TNOXMemoryStream& Body) { Message.Write(Body, WriteVersion()); });
  }
  void ReplyEmpty() { Reply(TNOXEmptyMessage{}); }
  // The error reply Code for the claimed version.
  void Error(int32_t Code, const String& Message, int32_t Line = 0, int32_t Column = 0);
  // Sends a reply whose header carries the signature of the engine signature Signature.
  void ReplyWithSignature(const String& Signature);

  // Request 2 answered with the claimed version, Handle and UniqueID.
  TNOXConnectSessionRequest Handshake(int32_t Handle = 7, const String& UniqueID = u"U-1");
  // Request 5 answered with an empty reply.
  TNOXReconnectSessionRequest Reconnected();
  // Request 3 answered with an empty reply.
  TNOXLoginRequest LoggedIn();
  // Waits for the client to close the connection; a failure of the test if a message comes first.
  void WaitForClose();
  // True when nothing arrives within Ms milliseconds.
  bool Quiet(int32_t Ms);

private:
  // The handshake's messages carry their own versions.
  int64_t ReadVersion(int32_t Code) const;
  int64_t WriteVersion() const;

  TNOXSocketWrapper& FSocket;
  int64_t FVersion;
  TFakeLog* FLog;
  TNOXEngineManagerSettings FSettings{nullptr};
  std::unique_ptr<TFakeCommsManager> FComms;
  std::unique_ptr<TNOXCommsRequest> FRequest;
  bool FHandshaking = true;
};

using TFakeScript = std::function<void(TFakeConnection& Connection)>;

class TFakeServer {
public:
  // Listens on an ephemeral loopback port and serves Scripts, one per connection, in order.
  TFakeServer(std::vector<TFakeScript> Scripts, int64_t Version = ProtocolVersion, bool Encrypted = false);
  // Closes the listener and waits for the running script.
  ~TFakeServer();

  int32_t Port() const { return FPort; }
  // Connections accepted so far.
  int32_t Connections() const { return FConnections.load(); }
  // Waits until every script has run (bounded).
  bool WaitForScripts();
  // Every message received so far.
  const TFakeLog& Log() const { return FLog; }

private:
  void Run();

  std::vector<TFakeScript> FScripts;
  int64_t FVersion;
  bool FEncrypted;
  TFakeLog FLog;
  std::unique_ptr<TNOXSocketWrapper> FListener;
  int32_t FPort = 0;
  std::atomic<int32_t> FConnections{0};
  std::atomic<bool> FDone{false};
  std::thread FThread;
};

// A port on 127.0.0.1 where nothing listens.
int32_t ClosedPort();

// A table as a server holds it: a hidden row ID, ID (the primary key, active index 0), Name
// VarChar(10), Amount Integer and the computed column Doubled "Amount * 2"; with RowSize a padding
// Byte column makes the rowset row exactly that many bytes. Row n has ID n, Name "Row n" and Amount
// n * 10.
class TFakeTable : public TStubCursor {
public:
  explicit TFakeTable(int32_t CharacterSet = csUnicode, int32_t RowSize = 0);

  int32_t GetActiveIndex() const override { return FActive; }
  void SetActiveIndex(int32_t Value) override;
  int32_t RowSize() const { return Columns().RowsetRowSize(); }
  // Row n into Row.
  void FillRow(TNOXCursorRow& Row, int32_t Number);
  // The block of rows First to Last (none when First > Last), current at the first (forward) or
  // the last (backward).
  TNOXRowBlock Block(int32_t First, int32_t Last, bool Backward, bool BOF, bool EOF_);
  // The row the SYNC bookmark of a request names (its row ID, or for the primary key its ID).
  static int32_t SyncedRow(const TNOXCursorRequest& Request);

private:
  TNOXColumn* AddColumn(StringView Name, int32_t DataType, int32_t Length);

  int32_t FActive = -1;
};

// Answers every request of a cursor with Answer (the request's records read over Cursor) until the
// cursor is freed (184), which is answered too.
using TCursorAnswer = std::function<void(TFakeConnection& Connection, const TNOXCursorRequest& Request)>;
void ServeCursor(TFakeConnection& Connection, TNOXCursor& Cursor, const TCursorAnswer& Answer);

// Answers the cursor requests 210 to 213 over rows 1 to RowCount of Table as a server cursor would
// (BOF after First and EOF after Last, or when a move found no row past an end; blocks of up to N rows,
// forward from the current row, backward ending at it) until the cursor is freed (184), which is
// answered too.
void ServeRows(TFakeConnection& Connection, TFakeTable& Table, int32_t RowCount);

}  // namespace nox::test
