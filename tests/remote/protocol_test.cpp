// The request protocol's codecs: exact bytes and sizes, version gates, refusals of damaged bodies,
// round trips, a framed message end to end, and the replay of the fuzz seeds and saved findings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "noxprotocol.h"
#include "noxstrings.h"
#include "protocol_fuzz.h"
#include "remote_fixtures.h"
#include "error_fixtures.h"

using namespace nox;
using namespace nox::test;
namespace pf = noxfuzz::protocol;

namespace protocoltest {

using Bytes = std::vector<uint8_t>;

// The bytes a message writes for Version.
template <class TMessage>
Bytes Encode(const TMessage& Message, int64_t Version, int32_t CharacterSet = csUnicode) {
  // Strings are encoded in the stream's character set, so the same message can give bodies of
  // different length for csUnicode and csAnsi. Tests that compare sizes or hand-made bytes rely on
  // the Unicode default.
  TNOXMemoryStream out(CharacterSet);
  Message.Write(out, Version);
  return pf::Tail(out, 0);
}

// Decodes Body into Message (context set by the caller) for Version.
template <class TMessage>
void Decode(TMessage& Message, const Bytes& Body, int64_t Version, TNOXMessageTargets* Targets = nullptr,
            int32_t CharacterSet = csUnicode) {
  // The reader must use the character set the body was written with. A refused body raises out of
  // Message.Read, which is how the refusal tests see the error code.
  TNOXMemoryStream in(CharacterSet);
  if (!Body.empty()) in.Write(Body.data(), int32_t(Body.size()));
  // Writing leaves the position at the end of the bytes, so without the rewind Read would find
  // nothing left to decode.
  in.SetPosition(0);
  Message.Read(in, Version, Targets);
}

// Little-endian writers for hand-made bodies.
void PutInt(Bytes& B, int32_t V) {
  // The cast to unsigned makes the shift well defined for negative values: -1 becomes FF FF FF FF,
  // and 0x40000000 becomes 00 00 00 40.
  for (int i = 0; i < 4; ++i) B.push_back(uint8_t(uint32_t(V) >> (8 * i)));
}
// Writes the Unicode form of a string: a count of characters, not bytes, then two bytes per
// character. u"pw" gives 02 00 00 00 70 00 77 00. Bodies built with it are meant for decoding with
// csUnicode.
void PutStr(Bytes& B, std::u16string_view S) {
  PutInt(B, int32_t(S.size()));
  for (char16_t c : S) {
    // The low byte goes first; the narrowing cast drops the high byte, which the next line adds.
    B.push_back(uint8_t(c));
    B.push_back(uint8_t(c >> 8));
  }
}

constexpr int64_t V(int32_t Major, int32_t Minor) { return ProtocolVersionOf(Major, Minor); }

}  // namespace protocoltest

using namespace protocoltest;

// Request 2 framed as the client sends it: exact sizes, header fields and the first body bytes, and
// the server's codec reads the framed body back to the same request.
TEST(TNOXProtocol, ConnectRequestGoldenBytesThroughTheFrame) {
  TNOXEngineManagerSettings settings{nullptr};
  TTestCommsManager manager{settings};
  manager.SetInitializingConnection(true);
  std::unique_ptr<TNOXCommsRequest> request = manager.GetNewRequest();
  TNOXConnectSessionRequest sent;
  sent.ProcessName = u"h:1";
  sent.SessionName = u"S";
  sent.ClientThreadID = 7;
  request->StartWriting(rqConnectSession);
  sent.Write(request->Stream(), ProtocolVersion);
  // The body starts with 32 bytes: 8 for the version, 4 for an integer, and 4 + 16 for a string of
  // 8 characters. The process name takes 4 + 6, the session name 4 + 2. Any change to the field
  // list or a field's width moves this total.
  EXPECT_EQ(request->WriteStream().BodySize(), 77);
  request->FinishWriting();
  TNOXCommsMemoryStream& framed = request->WriteStream();
  // 77 body bytes and 32 more in front make the unaligned 109; alignment rounds that up to 112,
  // which adds 3 bytes of padding.
  EXPECT_EQ(framed.AlignedSize(), 112);
  EXPECT_EQ(framed.UnalignedSize(), 109);
  EXPECT_EQ(framed.Compression(), 0);
  EXPECT_EQ(framed.Code(), 2);
  const Bytes head(framed.Memory() + CommsHeaderSize, framed.Memory() + CommsHeaderSize + 20);
  // Read as little-endian fields: 0x57E4 = 22500 in eight bytes, the integer 5, the character
  // count 8, then the first two characters, V and E.
  EXPECT_EQ(head, (Bytes{0xE4, 0x57, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 8, 0, 0, 0, 0x56, 0, 0x45, 0}));

  TNOXCommsMemoryStream& in = request->ReadStream();
  // The request serves as both client and server here: the framed bytes are copied to its read
  // side. The header has to be read before StartReading, which prepares the body for the codec.
  in.Assign(framed);
  in.ReadHeader();
  request->StartReading();
  TNOXConnectSessionRequest received;
  received.Read(in, ProtocolVersion);
  EXPECT_EQ(received, sent);
  // The request goes back to its manager while the manager still exists; both are locals of this
  // test.
  manager.PutRequest(std::move(request));
}

// The login request travels encrypted even on a plain connection; the server's codec reads it back
// after decryption, and a 41-character name is the login error, not a codec error.
TEST(TNOXProtocol, LoginThroughTheEncryptedFrameAndItsLengthLimit) {
  TNOXEngineManagerSettings settings{nullptr};
  TTestCommsManager manager{settings};
  std::unique_ptr<TNOXCommsRequest> request = manager.GetNewRequest();
  const TNOXLoginRequest sent{u"Administrator", u"pw"};
  request->StartWriting(rqLogin);
  sent.Write(request->Stream(), ProtocolVersion);
  request->FinishWriting();
  // The same message encoded without a frame is the yardstick. The slice taken from the wire skips
  // the header and has the same length, so a difference comes from the contents and not from the
  // size.
  const Bytes plain = Encode(sent, ProtocolVersion);
  const Bytes wire(request->WriteStream().Memory() + CommsHeaderSize,
                   request->WriteStream().Memory() + CommsHeaderSize + plain.size());
  EXPECT_NE(wire, plain);
  request->ReadStream().Assign(request->WriteStream());
  request->ReadStream().ReadHeader();
  request->StartReading();
  TNOXLoginRequest received;
  received.Read(request->ReadStream(), ProtocolVersion);
  EXPECT_EQ(received, sent);
  manager.PutRequest(std::move(request));

  // Built by hand, since this body must hold one character more than the limit. Apart from the
  // length of the name it is well formed, with a complete password after it.
  Bytes tooLong;
  PutStr(tooLong, String(41, u'a'));
  PutStr(tooLong, u"pw");
  TNOXLoginRequest refused;
  try {
    Decode(refused, tooLong, ProtocolVersion);
    // Reached when Decode returns without raising. FAIL records the failure and leaves the test
    // function, so the checks below it don't run in that case.
    FAIL() << "a 41-character user name was read";
  } catch (const ENOXException& E) {
    EXPECT_EQ(E.ErrorCode(), ErrLoginFailed);
    EXPECT_EQ(E.ErrorMsg(), u"Login failed (Login not allowed)");
  }
  // The other side of the boundary: 40 characters pass, for the name and for the password alike.
  Bytes exact;
  PutStr(exact, String(40, u'a'));
  PutStr(exact, String(40, u'b'));
  Decode(refused, exact, ProtocolVersion);
  EXPECT_EQ(refused.UserName, String(40, u'a'));
}

TEST(TNOXProtocol, ErrorRepliesAndTheirSizes) {
  const TNOXErrorReply login{ErrLoginFailed, u"Login failed (Login not allowed)", 0, 0};
  // The text has 32 characters, so it takes 4 + 32 * 2 = 68 bytes. Line and column add 4 bytes
  // each from 1.09 on, which gives 76. The error code isn't part of the body.
  EXPECT_EQ(Encode(login, V(2, 25)).size(), 76u);
  EXPECT_EQ(Encode(login, V(1, 8)).size(), 68u);

  TNOXErrorReply read;
  // Written and read as 1.08, the position 3, 5 is dropped on the way, so the reader is left with
  // zeros and not with an error.
  Decode(read, Encode(TNOXErrorReply{700, u"Syntax", 3, 5}, V(1, 8)), V(1, 8));
  EXPECT_EQ(read.Line, 0);
  EXPECT_EQ(read.Column, 0);

  const TNOXErrorReply other = TNOXErrorReply::FromException(std::runtime_error("disk on fire"));
  EXPECT_EQ(other.Code, 9999);
  EXPECT_EQ(other.Message, u"disk on fire");
  EXPECT_EQ(other.Line, 0);
  const TNOXErrorReply engine = TNOXErrorReply::FromException(ENOXException(700, u"Syntax", 3, 5));
  EXPECT_EQ(engine, (TNOXErrorReply{700, u"Syntax", 3, 5}));
  EXPECT_EQ(TNOXErrorReply::UnknownRequest().Code, ErrUnknownRequest);
}

// STATE, BLOCK and CURSOR sizes and the block's start rules.
TEST(TNOXProtocol, CursorBlockSizes) {
  // STATE takes 22 bytes. The 10 after it are a BLOCK without rows: two single bytes, a 4-byte
  // length and a 4-byte start.
  EXPECT_EQ(Encode(TNOXCursorReply{rqFirstRow}, ProtocolVersion).size(), 22u + 10u);

  TNOXRowBlock block;
  block.RowSize = 100;
  block.MaxRows = 3;
  // Each entry is 4 bytes longer than the row, so three rows of 100 bytes take 3 * 104 = 312
  // bytes, and the BLOCK 10 + 312 = 322.
  block.Rows.assign(3 * 104, 0);
  TNOXCursorReply reply{rqFirstRow};
  reply.Block = block;
  const Bytes forward = Encode(reply, ProtocolVersion);
  EXPECT_EQ(forward.size(), 22u + 322u);
  // Row size and row limit don't travel in the body. The reader sets them beforehand, from what it
  // asked for, and the decoder measures the block against them.
  TNOXCursorReply read{rqFirstRow};
  read.Block.RowSize = 100;
  read.Block.MaxRows = 3;
  Decode(read, forward, ProtocolVersion);
  EXPECT_EQ(read.Block.Rows.size(), 312u);
  EXPECT_EQ(read.Block.Start, 0);
  // A backward block starts at its last entry: 312 - 104 = 208.
  EXPECT_EQ(block.BackwardStart(), 208);

  // An empty block is written with start 0, whatever the backward rule gives.
  TNOXCursorReply empty{rqLastRow};
  empty.Block.RowSize = 100;
  // -104 is what the length minus one entry would give for no rows. BackwardStart answers 0 in
  // that case, and the writer also puts 0 on the wire in place of this value.
  empty.Block.Start = -104;
  EXPECT_EQ(empty.Block.BackwardStart(), 0);
  TNOXCursorReply emptyRead{rqLastRow};
  emptyRead.Block.RowSize = 100;
  emptyRead.Block.MaxRows = 3;
  Decode(emptyRead, Encode(empty, ProtocolVersion), ProtocolVersion);
  EXPECT_EQ(emptyRead.Block.Start, 0);
  EXPECT_TRUE(emptyRead.Block.Rows.empty());

  TNOXExecuteStatementReply none;
  none.Cursor.Handle = 0;
  const Bytes noCursor = Encode(none, V(1, 5));
  EXPECT_EQ(noCursor.size(), 4u) << "CURSOR with handle 0 is the handle alone";
}

// Each optional field appears exactly from its version on: the body grows by the field's bytes
// between the last version without it and the first with it.
TEST(TNOXProtocol, VersionGates) {
  pf::TWorld world(csUnicode);
  TNOXCursorRow& row = pf::SampleRow(world);
  // The expected growth of the row replies is measured from the sample row itself, so the gates
  // below hold when that row's columns change. The two flags of Save add the modified flags and
  // the BLOB part.
  const int32_t rowPlain = [&] {
    TNOXMemoryStream s;
    row.Save(s, false, false);
    return s.Size();
  }();
  auto rowSize = [&](bool m, bool b) {
    TNOXMemoryStream s;
    row.Save(s, m, b);
    return int32_t(s.Size());
  };
  struct TGate {
    const char* Name;
    std::function<Bytes(int64_t)> Body;
    int64_t Without, With;
    // The exact number of added bytes, or -1 where the size depends on the lists written and the
    // test asks just for growth.
    int32_t Grows;
  };
  // The messages that need a row, parameters or a cursor are built once here. The gate functions
  // capture them by reference, so they have to stay in scope until the loop is done.
  TNOXCursorRequest lockRow{rqLockRow, 1};
  lockRow.Row = &row;
  TNOXExecuteRoutineRequest procedure{1};
  procedure.Params = world.Params.get();
  TNOXDebugScriptRequest debug{1};
  debug.Params = world.Params.get();
  TNOXExecuteStatementReply statement;
  statement.OutParams = world.Params.get();
  TNOXInitializeRowReply initialized;
  initialized.Row = &row;
  // A string field grows the body by its count and characters: the unique ID u"ID" is 4 + 2 * 2 =
  // 8 bytes. Two integers also make 8, an integer 4 and three flags 3. Without and With are
  // neighbouring versions, so a gate moved by one version fails.
  const TGate gates[] = {
      {"2 reply: unique ID", [](int64_t v) { return Encode(TNOXConnectSessionReply{V(2, 25), 5, u"VERURAZU", 4, u"ID"}, v); },
       V(2, 15), V(2, 16), 8},
      {"5: unique ID", [](int64_t v) { return Encode(TNOXReconnectSessionRequest{V(2, 25), 5, u"VERURAZU", false, u"p", u"s", 7, 4, u"ID"}, v); },
       V(2, 15), V(2, 16), 8},
      {"40: lock time-out", [](int64_t v) { return Encode(TNOXStartTransactionRequest{1, {}, 30}, v); }, V(2, 2), V(2, 3), 4},
      {"123 reply: read-only and Columns",
       [&](int64_t v) { TNOXOpenTableReply m; m.CursorHandle = 5; m.Cursor = &world.Cursor; return Encode(m, v); },
       V(1, 5), V(1, 6), -1},
      {"180 reply: result", [](int64_t v) { return Encode(TNOXCursorReply{rqRefreshCursor}, v); }, V(2, 0), V(2, 1), 1},
      {"230: retry count and wait", [&](int64_t v) { return Encode(lockRow, v); }, V(2, 3), V(2, 4), 8},
      {"233 reply: modified flags", [&](int64_t v) { return Encode(initialized, v); }, V(2, 4), V(2, 5),
       rowSize(true, false) - rowPlain},
      {"233 reply: BLOB part", [&](int64_t v) { return Encode(initialized, v); }, V(2, 6), V(2, 7),
       rowSize(true, true) - rowSize(true, false)},
      {"251 reply: statement result", [&](int64_t v) { return Encode(statement, v); }, V(2, 7), V(2, 8), 1},
      {"261: Want flags", [&](int64_t v) { return Encode(procedure, v); }, V(1, 1), V(1, 2), 3},
      {"363: WantDebugExceptions", [&](int64_t v) { return Encode(debug, v); }, V(2, 1), V(2, 2), 1},
      {"error reply: line and column", [](int64_t v) { return Encode(TNOXErrorReply{700, u"x", 1, 2}, v); }, V(1, 8), V(1, 9), 8},
  };
  for (const TGate& gate : gates) {
    const int64_t without = int64_t(gate.Body(gate.Without).size());
    const int64_t with = int64_t(gate.Body(gate.With).size());
    if (gate.Grows >= 0)
      EXPECT_EQ(with - without, gate.Grows) << gate.Name;
    else
      EXPECT_GT(with, without) << gate.Name;
  }
}

// The reply to 123 by version: the handle alone, then read-only and Columns, then the lists and
// STATE; the reader's cursor gets what its version carries.
TEST(TNOXProtocol, OpenTableReplyByVersion) {
  pf::TWorld world(csUnicode);
  TNOXOpenTableReply sent;
  sent.CursorHandle = 5;
  sent.ReadOnly = true;
  sent.Cursor = &world.Cursor;
  sent.State.ActiveIndex = 0;
  sent.State.RowCount = 25;
  // At 1.05 the body is the 4-byte handle and nothing else, although the sender has set the
  // read-only flag, a cursor and a state.
  EXPECT_EQ(Encode(sent, V(1, 5)).size(), 4u);
  // One version from each stage of the reply. The checks below derive the expected value from the
  // version, so fields that didn't travel are expected at their defaults: false, no columns, no
  // indexes and 0 rows.
  for (int64_t version : {V(1, 5), V(1, 6), V(2, 3)}) {
    TNOXOpenTableReply read;
    // The reader supplies a function that makes its cursor. It gets one even from 1.05, where no
    // lists arrive to fill it.
    read.MakeCursor = world.Maker();
    Decode(read, Encode(sent, version), version);
    ASSERT_NE(read.Cursor, nullptr);
    EXPECT_EQ(read.CursorHandle, 5);
    EXPECT_EQ(read.ReadOnly, version >= V(1, 6));
    EXPECT_EQ(read.Cursor->Columns().Count(), version >= V(1, 6) ? 3 : 0);
    EXPECT_EQ(read.Cursor->Indexes().Count(), version >= V(2, 3) ? 1 : 0);
    if (version >= V(1, 6)) {
      EXPECT_EQ(read.Cursor->Columns().CatalogVersion(), version) << "the lists keep the server's version";
    }
    EXPECT_EQ(read.State.RowCount, version >= V(2, 3) ? 25 : 0);
  }
  // The sender's cursor was encoded for three older or equal formats in the loop; a version left
  // behind in its lists would change what the next writer of that cursor produces.
  EXPECT_EQ(world.Cursor.Columns().CatalogVersion(), CatalogFormatVersion) << "the writer's lists are restored";
}

// Bodies that break the protocol are refused with 1106 before anything is made of their counts.
TEST(TNOXProtocol, RefusesDamagedBodies) {
  // Expects exactly ErrInvalidMessage. ErrorCodeOf gives 0 when nothing was raised, so a body that
  // is accepted fails here too, under the name of its case.
  auto refuse = [](const char* name, const std::function<void()>& decode) {
    EXPECT_EQ(ErrorCodeOf(decode), ErrInvalidMessage) << name;
  };
  auto blockReply = [](const Bytes& body, int32_t rows) {
    // The body is captured by value because the returned function runs after the temporary passed
    // in by the caller may be gone. MaxRows varies by case so that one rule at a time is broken.
    return [body, rows] {
      TNOXCursorReply m{rqFirstRow};
      m.Block.RowSize = 100;
      m.Block.MaxRows = rows;
      Decode(m, body, ProtocolVersion);
    };
  };
  // STATE then a BLOCK of n entry bytes, start.
  auto block = [](int32_t n, int32_t start) {
    // 22 bytes of STATE, of which the first integer is set to -1 and the rest stay zero. The two
    // single bytes of the BLOCK, its length, its entries and its start follow.
    Bytes b(22, 0);
    b[0] = 0xFF, b[1] = 0xFF, b[2] = 0xFF, b[3] = 0xFF;
    b.push_back(0);
    b.push_back(0);
    PutInt(b, n);
    // A negative length adds no entry bytes; converted to size_t unclamped it would ask for an
    // enormous vector.
    b.resize(b.size() + size_t(std::max(n, 0)), 0);
    PutInt(b, start);
    return b;
  };
  Bytes strMinus;
  PutInt(strMinus, -1);
  refuse("str count -1", [&] { TNOXStringReply m; Decode(m, strMinus, ProtocolVersion); });
  Bytes huge;
  // Two bytes per character turn this count into 0x80000000, one more than a signed 32-bit integer
  // holds, so a size check that multiplies first could wrap. The ANSI case covers the same count
  // without the doubling. Just 96 bytes follow it.
  PutInt(huge, 0x40000000);
  huge.resize(100, 0);
  refuse("str count 0x40000000 in 100 bytes", [&] { TNOXStringReply m; Decode(m, huge, ProtocolVersion); });
  refuse("str count 0x40000000 in an ANSI session", [&] { TNOXStringReply m; Decode(m, huge, ProtocolVersion, nullptr, csAnsi); });
  Bytes tables;
  PutInt(tables, 1);
  // Even an empty name needs its 4-byte count, so the 10 bytes that follow can't hold a million of
  // them.
  PutInt(tables, 1000000);
  tables.resize(tables.size() + 10, 0);
  refuse("40 with 1,000,000 tables", [&] { TNOXStartTransactionRequest m; Decode(m, tables, ProtocolVersion); });
  Bytes wanting;
  PutInt(wanting, 1);
  PutInt(wanting, -5);
  refuse("403 wanting -5", [&] { TNOXReadFileRequest m; Decode(m, wanting, ProtocolVersion); });
  Bytes write;
  // A handle and a length of 50 with 10 bytes behind it. Requests 407 and 240 are both fed this
  // body.
  PutInt(write, 1);
  PutInt(write, 50);
  write.resize(write.size() + 10, 0);
  refuse("407 with n beyond the bytes", [&] { TNOXWriteFileRequest m; Decode(m, write, ProtocolVersion); });
  refuse("240 with n beyond the bytes", [&] {
    pf::TWorld world(csUnicode);
    TNOXCursorRequest m{rqLoadFromStream};
    Decode(m, write, ProtocolVersion, &world.Targets);
  });
  Bytes readReply;
  // The body is consistent in itself: it announces 8 bytes and has 8. It's refused because the
  // reader asked for 4 at most, which MaxCount tells it.
  PutInt(readReply, 8);
  readReply.resize(readReply.size() + 8, 0);
  refuse("403's reply beyond the count asked", [&] { TNOXBytesReply m; m.MaxCount = 4; Decode(m, readReply, ProtocolVersion); });
  refuse("bool 2", [] { TNOXBooleanReply m; Decode(m, {2}, ProtocolVersion); });
  // A complete object name with one byte for the lock type, so the value 6 is the sole fault in
  // the body.
  Bytes lock;
  PutStr(lock, u"Members");
  lock.push_back(6);
  refuse("lock type 6", [&] { TNOXOpenObjectRequest m; Decode(m, lock, ProtocolVersion); });
  // The length is right for this message: one byte, two integers and a flag make 10. The refusal
  // is for the first byte's value.
  refuse("row-lock protocol 2", [] { TNOXRowLockingRequest m; Decode(m, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ProtocolVersion); });
  // A body must be used up exactly: the handle takes 4 bytes and the fifth is left over. The next
  // case is the opposite, with 3 bytes of the 4.
  refuse("one byte after a complete 34", [] { TNOXHandleRequest m; Decode(m, {1, 0, 0, 0, 0}, ProtocolVersion); });
  refuse("a field cut short", [] { TNOXHandleRequest m; Decode(m, {1, 0, 0}, ProtocolVersion); });
  // 313 isn't a multiple of 104. The limit of 4 rows would allow 416 bytes, so the entry size is
  // what refuses it.
  refuse("BLOCK with n 313", blockReply(block(313, 0), 4));
  // 416 = 4 * 104 is made of whole entries, but one more than the reader allows.
  refuse("BLOCK of 4 entries for N 3", blockReply(block(416, 0), 3));
  // A start must be the offset of an entry, as 0, 104 and 208 are. The next case, 312, is a
  // multiple of 104 but lies at the end, where no entry begins.
  refuse("BLOCK starting at 100", blockReply(block(312, 100), 3));
  refuse("BLOCK starting past its end", blockReply(block(312, 312), 3));
  refuse("empty BLOCK starting at -104", blockReply(block(0, -104), 3));
  // A negative length is a damaged body and gives the protocol's code, unlike a name that is
  // merely too long, which gives the login error.
  refuse("login name of -1 characters", [] { TNOXLoginRequest m; Decode(m, {0xFF, 0xFF, 0xFF, 0xFF}, ProtocolVersion); });
  refuse("a parameter list promising more than it holds", [] {
    pf::TWorld world(csUnicode);
    TNOXUserRequest m;
    Bytes body;
    PutStr(body, u"p");
    PutInt(body, 1000);
    Decode(m, body, ProtocolVersion, &world.Targets);
  });
  refuse("a row cut short", [] {
    pf::TWorld world(csUnicode);
    TNOXCursorRequest m{rqInsertRow};
    // A handle, then 4 bytes where the whole row should be.
    Decode(m, {1, 0, 0, 0, 3, 0, 0, 0}, ProtocolVersion, &world.Targets);
  });
  refuse("373's reply with more names than bytes", [] {
    TNOXStringsList names;
    TNOXStringsReply m;
    m.Strings = &names;
    Decode(m, {0x0F, 0x14, 0x02, 0x00}, ProtocolVersion);
  });
  refuse("235 marking a BLOB modified without its contents", [] {
    pf::TWorld world(csUnicode);
    TNOXMemoryStream row;
    pf::SampleRow(world).Save(row, true, false);
    Bytes body;
    // Handle, row with modified flags, empty BLOB part and a closing integer: everything is in
    // place. Setting the last flag afterwards makes the row claim a changed BLOB that the body
    // doesn't bring.
    PutInt(body, 1);
    body.insert(body.end(), row.Memory(), row.Memory() + row.Size());
    body.back() = 1;  // the Data column's modified flag
    PutInt(body, 0);  // an empty BLOB part
    PutInt(body, 10);
    TNOXCursorRequest m{rqInsertRow};
    Decode(m, body, ProtocolVersion, &world.Targets);
  });
  // The counterpart to the refusals: 208 is the last of three entries, so the same helper has to
  // give a body that decodes.
  EXPECT_EQ(ErrorCodeOf(blockReply(block(312, 208), 3)), 0) << "a backward block of 3 rows is fine";
}

// decode(encode(x)) = x for the messages of plain fields, over values and versions.
TEST(TNOXProtocol, PlainMessagesRoundTrip) {
  auto same = [](const auto& sent, int64_t version, int32_t characterSet = csUnicode) {
    // The target starts from its defaults, so a field that a version leaves out compares equal
    // only if the sender also holds that default. That's why several values below depend on the
    // version.
    std::remove_cvref_t<decltype(sent)> read;
    const int32_t error = ErrorCodeOf([&] { Decode(read, Encode(sent, version, characterSet), version, nullptr, characterSet); });
    EXPECT_EQ(error, 0) << typeid(sent).name() << " at " << version << " in character set " << characterSet;
    return read == sent;
  };
  for (int64_t version : {V(1, 1), V(2, 15), V(2, 25)}) {
    for (int32_t cs : {csUnicode, csAnsi}) {
      TNOXConnectSessionRequest connect;
      connect.ProcessName = u"host:42";
      connect.SessionDescription = u"Tool";
      connect.RowLockProtocol = rpOptimistic;
      connect.ProgressInterval = 0xFFFFFFFFu;
      // Not carried at 1.01, so there the sender has to hold the 0 that the reader ends up with.
      connect.ODBCVersion = version >= V(2, 1) ? 3 : 0;
      EXPECT_TRUE(same(connect, version, cs));
      // The unique ID travels from 2.16 on; the empty string is what a reader of an older body
      // keeps.
      const String id = version >= V(2, 16) ? u"{A1}" : u"";
      EXPECT_TRUE(same(TNOXConnectSessionReply{V(2, 25), 5, u"VERURAZU", 9, id}, version, cs));
      EXPECT_TRUE(same(TNOXReconnectSessionRequest{V(2, 25), 5, u"VERURAZU", true, u"p", u"s", 7, 4, id}, version, cs));
      EXPECT_TRUE(same(TNOXLoginRequest{u"", String(40, u'z')}, version, cs));
      // A negative number and the largest 32-bit integer show that the full signed range goes
      // through.
      EXPECT_TRUE(same(TNOXRowLockingRequest{rpOptimistic, -1, 0x7FFFFFFF, true}, version, cs));
      EXPECT_TRUE(same(TNOXOpenObjectRequest{u"", ltTransaction}, version, cs));
      // The list includes an empty name, which still takes its count. -1 is the time-out a reader
      // holds when none was sent, as before 2.03.
      EXPECT_TRUE(same(TNOXStartTransactionRequest{1, {u"A", u"", u"Customers"}, version >= V(2, 3) ? 30 : -1}, version, cs));
      EXPECT_TRUE(same(TNOXStartTransactionRequest{1, {}, -1}, version, cs));
      EXPECT_TRUE(same(TNOXCommitRequest{3, false, true}, version, cs));
      EXPECT_TRUE(same(TNOXOpenTableRequest{3, u"Default", u"Members", true, false}, version, cs));
      EXPECT_TRUE(same(TNOXHandleTextRequest{3, u"SELECT 1"}, version, cs));
      EXPECT_TRUE(same(TNOXHandleIntegerRequest{3, -7}, version, cs));
      EXPECT_TRUE(same(TNOXReadFileRequest{3, 0}, version, cs));
      EXPECT_TRUE(same(TNOXWriteFileRequest{3, {}}, version, cs));
      EXPECT_TRUE(same(TNOXWriteFileRequest{3, {0, 255, 7}}, version, cs));
      EXPECT_TRUE(same(TNOXFileRenameRequest{3, u"a", u"b"}, version, cs));
      EXPECT_TRUE(same(TNOXVariableDataReply{u"x", 1, 2, 3, u"INTEGER", 4, u"5"}, version, cs));
      EXPECT_TRUE(same(TNOXFileSizeReply{int64_t(1) << 40}, version, cs));
      EXPECT_TRUE(same(TNOXDateTimeReply{-0.25}, version, cs));
      EXPECT_TRUE(same(TNOXLoginCallback{u"u", u"p", false}, version, cs));
      EXPECT_TRUE(same(TNOXLoginAnswer{true, u"u", u"p", false}, version, cs));
      EXPECT_TRUE(same(TNOXDebugNotificationCallback{4, 0, u"", 0, 0}, version, cs));
      EXPECT_TRUE(same(TNOXDebugNotificationCallback{4, 700, u"Syntax", 4, 2}, version, cs));
      // The error's code travels as the message code, not in the body.
      EXPECT_TRUE(same(TNOXErrorReply{0, u"Locked", version >= V(1, 9) ? 2 : 0, version >= V(1, 9) ? 9 : 0}, version, cs));
    }
  }
}

// encode(decode(b)) = b for the seed of every code, in both directions, in a Unicode session.
TEST(TNOXProtocol, SeedsDecodeAndEncodeToTheSameBytes) {
  for (bool server : {true, false}) {
    // Seeds come without their codes, so both lists must have the same order. The size check below
    // is an ASSERT because a mismatch would pair bodies with the wrong codes.
    const std::vector<int32_t> codes =
        server ? std::vector<int32_t>(std::begin(pf::RequestCodes), std::end(pf::RequestCodes)) : pf::ClientCodes();
    const std::vector<pf::Bytes> seeds = pf::Seeds(server);
    ASSERT_EQ(seeds.size(), codes.size());
    for (size_t i = 0; i < seeds.size(); ++i) {
      // The three bytes in front of a seed aren't part of the message body, so they're dropped
      // before decoding.
      const pf::Bytes body(seeds[i].begin() + 3, seeds[i].end());
      // A fresh world for each body keeps what one message changed in rows, parameters or cursors
      // from affecting the next.
      pf::TWorld world(csUnicode);
      const pf::Bytes again = server ? pf::CycleRequest(world, codes[i], body, ProtocolVersion)
                                     : pf::CycleReply(world, codes[i], 10, body, ProtocolVersion);
      EXPECT_EQ(again, body) << (server ? "request " : "reply ") << codes[i];
    }
  }
}

// The result cursor of 251 arrives with the writer's columns, indexes and state.
TEST(TNOXProtocol, ResultCursorCarriesTheCursor) {
  pf::TWorld world(csUnicode);
  TNOXExecuteStatementReply sent;
  sent.OutParams = world.Params.get();
  sent.AffectedRowCount = 3;
  sent.Cursor.Handle = 9;
  sent.Cursor.Cursor = &world.Cursor;
  sent.Cursor.State.TotalRowCount = 25;
  // The reader gets a world of its own. Its parameter list and its cursor maker are what Decode
  // fills, apart from the sender's objects.
  pf::TWorld client(csUnicode);
  TNOXExecuteStatementReply read;
  read.OutParams = client.Params.get();
  read.Cursor.MakeCursor = client.Maker();
  Decode(read, Encode(sent, ProtocolVersion), ProtocolVersion);
  ASSERT_NE(read.Cursor.Cursor, nullptr);
  EXPECT_EQ(read.Cursor.Handle, 9);
  EXPECT_EQ(read.Cursor.Cursor->Name(), u"Members");
  EXPECT_EQ(read.Cursor.Cursor->Columns().Count(), 3);
  EXPECT_EQ(read.Cursor.Cursor->CursorColumns().Count(), 3);
  EXPECT_EQ(read.Cursor.Cursor->Indexes().Count(), 1);
  EXPECT_EQ(read.Cursor.State.TotalRowCount, 25);
  EXPECT_EQ(read.AffectedRowCount, 3);
  EXPECT_EQ(client.Params->Param(0).AsInteger(), 42);
}

// The fuzz targets' seeds and every saved finding replay through the targets' entry functions.
TEST(TNOXProtocol, FuzzSeedsAndFindingsReplay) {
  for (bool server : {true, false}) {
    // There's nothing to compare: an input passes when RunOne returns without a crash or an
    // exception that ends the test.
    for (const pf::Bytes& seed : pf::Seeds(server)) pf::RunOne(seed.data(), seed.size(), server);
    const std::filesystem::path folder =
        std::filesystem::path(NOX_FIXTURES_DIR) / "protocol" / (server ? "server" : "client");
    // A folder of saved inputs is optional, so its absence skips the replay for that direction and
    // isn't a failure.
    if (!std::filesystem::is_directory(folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      // Binary mode keeps the platform from translating line ends, so the input is replayed byte
      // for byte.
      std::ifstream file(entry.path(), std::ios::binary);
      const pf::Bytes input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      SCOPED_TRACE(entry.path().string());
      pf::RunOne(input.data(), input.size(), server);
    }
  }
}
