// The request protocol of client/server access: the body of every request, reply, callback and
// answer, one codec per message, shared by the remote client and the server so that the two sides
// cannot drift.
//
// Field types (little-endian): int32, uint32, int64, byte, bool (one byte, 0 or 1), dbl (IEEE
// double), ver (int64 count of ten-thousandths: 2.25 travels as 22500), str (int32 character count,
// then UTF-16LE code units in a Unicode session or code-page bytes in an ANSI one), bytes (int32
// count, then the bytes). Composite records (parameters, values, keys, rows, columns, indexes, file
// and string lists) are written by their owners' Save and read by their Load; cursor streams and
// cached updates are carried as counted bytes and never parsed here.
//
// Cursor blocks:
//   SYNC   Key bookmark | bool BOF | bool EOF
//   N      int32 rows to read
//   STATE  int32 active index (-1 none) | bool filters | dbl filter time | bool range |
//          int32 row count | int32 total row count                                      (22 bytes)
//   BLOCK  bool BOF | bool EOF | int32 n | n bytes of entries | int32 start; an entry is an int32
//          row number and the row's record of exactly the row size; start is the offset of the
//          current entry (0 forward, the last entry backward, 0 for an empty block)
//   CURSOR int32 h; when h is not 0: str name | bool read-only | bool exclusive | Columns |
//          CursorColumns | Indexes | STATE
// Replies: code 0 and the reply's fields; an error is the error code with str message and, to
// peers of 1.09 or later, int32 line and int32 column; a non-engine error travels as 9999.
//
// Every codec has `Write` (Stream, PeerVersion) and `Read` (Stream, PeerVersion): the stream's
// position is the start of the body, and Read takes the body to its end. Optional fields appear only
// when the peer's version (this side is always 2.25) reaches their gate. Read checks every count,
// length and enumeration against the bytes left and its range before it uses it, and refuses a body
// with bytes after its last field: every such failure, and every failure of a composite record's
// Load, raises 1106 "The message received is invalid" (ErrInvalidMessage). Nothing is allocated
// beyond the bytes received.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "noxdefs.h"
#include "noxlocktype.h"
#include "noxsessionmgr.h"

namespace nox {

class TNOXCursor;
class TNOXCursorRow;
class TNOXKeyValues;
class TNOXMappedCursorColumns;
class TNOXMemoryStream;
class TNOXParamValues;
class TNOXRowValues;
class TNOXStoreFilesList;
class TNOXStringsList;
class TNOXValues;
class TNOXMessageReader;
class TNOXMessageWriter;

// A version in the protocol's fixed point (2.25 -> 22500).
constexpr int64_t ProtocolVersionOf(int32_t Major, int32_t Minor) { return int64_t(Major) * 10000 + int64_t(Minor) * 100; }
// What this engine reports in the handshake.
inline constexpr int64_t ProtocolVersion = ProtocolVersionOf(2, 25);
inline constexpr int32_t ProtocolBuild = 5;
inline constexpr char16_t ProtocolEngineType[] = u"VERURAZU";
// The longest user name or password a login request may carry.
inline constexpr int32_t MaxLoginTextLength = 40;

// Request codes, callback codes and the two answer codes.
enum TNOXRequestCode : int32_t {
  rqConnectSession = 2, rqLogin = 3, rqLogout = 4, rqReconnectSession = 5, rqSetRowLocking = 8,
  rqOpenDatabase = 33, rqCloseDatabase = 34, rqOpenStore = 38, rqCloseStore = 39,
  rqStartTransaction = 40, rqCommit = 41, rqRollback = 42, rqOpenTable = 123,
  rqRefreshCursor = 180, rqFlushCursor = 181, rqEmptyCursor = 183, rqFreeCursor = 184, rqReadBlob = 190,
  rqSetActiveIndex = 200, rqFirstRow = 210, rqLastRow = 211, rqNextRow = 212, rqPriorRow = 213,
  rqSetToSequenceNumber = 214, rqSetToRowNumber = 215, rqSetToRowValues = 216, rqSetToBookmark = 217,
  rqLocateRow = 218, rqFindRow = 219, rqSetRange = 220, rqCancelRange = 221, rqCreateFilter = 222,
  rqDropFilter = 223, rqActivateFilter = 224, rqDeactivateFilter = 225, rqSetSequenceRange = 226,
  rqCancelSequenceRange = 227, rqLockRow = 230, rqUnlockRow = 231, rqUnlockAllRows = 232,
  rqInitializeRow = 233, rqGetCurrentRow = 234, rqInsertRow = 235, rqUpdateRow = 236, rqDeleteRow = 237,
  rqCancelRow = 238, rqLoadFromStream = 240, rqSaveToStream = 241, rqApplyCachedUpdates = 243,
  rqPrepareStatement = 250, rqExecuteStatement = 251, rqFreeStatement = 252,
  rqPrepareProcedure = 260, rqExecuteProcedure = 261, rqFreeProcedure = 262,
  rqGetServerName = 300, rqGetServerDescription = 301, rqGetServerDateTime = 303, rqGetServerUTCDateTime = 304,
  rqPrepareScript = 360, rqExecuteScript = 361, rqFreeScript = 362, rqDebugScript = 363,
  rqGetScriptCursor = 364, rqSetBreakpoint = 365, rqBreakpointSet = 366, rqRemoveBreakpoint = 367,
  rqPauseScript = 368, rqStepOverScript = 369, rqStepIntoScript = 370, rqResumeScript = 371, rqStopScript = 372,
  rqGetVariableNames = 373, rqGetVariableData = 374,
  rqListStoreFiles = 401, rqBeginReadFile = 402, rqReadFile = 403, rqCancelReadFile = 404, rqEndReadFile = 405,
  rqBeginWriteFile = 406, rqWriteFile = 407, rqCancelWriteFile = 408, rqEndWriteFile = 409,
  rqCopyFile = 410, rqRenameFile = 411, rqDeleteFile = 412,
  rqPingServer = 800, rqUserDefined = 10000,
  cbLogin = 9000, cbProgress = 9001, cbStatusMessage = 9002, cbLogMessage = 9003,
  cbDebugNotification = 9004, cbDebugCompletion = 9005, cbLoginAnswer = 9998, cbAnswer = 9999
};

// Raises 1106 "The message received is invalid".
[[noreturn]] void RaiseInvalidMessage();

// The objects a reader loads composite records into when the message names none: made on first
// use over one cursor (the server's cursor named by the request's handle) and owned here.
class TNOXMessageTargets {
public:
  explicit TNOXMessageTargets(TNOXCursor* CursorToUse = nullptr);
  ~TNOXMessageTargets();
  TNOXMessageTargets(const TNOXMessageTargets&) = delete;
  TNOXMessageTargets& operator=(const TNOXMessageTargets&) = delete;

  TNOXCursor* Cursor() const { return FCursor; }
  // A row of the cursor (without computed columns).
  TNOXCursorRow& Row();
  // Key values of the cursor's active index: Slot 0 and 1 for a range's bounds or a search key,
  // slot 2 for the SYNC bookmark.
  TNOXKeyValues& Key(int32_t Slot);
  // The row values of Row().
  TNOXRowValues& RowValues();
  // A column mapping of the cursor, and values typed by it (made after the mapping was loaded).
  TNOXMappedCursorColumns& MappedColumns();
  TNOXValues& MappedValues();
  // A parameter list (owning; loads make their parameters from the records).
  TNOXParamValues& Params();
  TNOXStoreFilesList& FilesList();
  TNOXStringsList& Strings();

private:
  TNOXCursor* RequireCursor() const;

  TNOXCursor* FCursor;
  std::unique_ptr<TNOXCursorRow> FRow;
  std::unique_ptr<TNOXKeyValues> FKeys[3];
  std::unique_ptr<TNOXMappedCursorColumns> FMapped;
  std::unique_ptr<TNOXValues> FMappedValues;
  std::unique_ptr<TNOXParamValues> FParams;
  std::unique_ptr<TNOXStoreFilesList> FFilesList;
  std::unique_ptr<TNOXStringsList> FStrings;
};

// The handle at the start of a request body (every object request starts with it), read without
// moving; raises 1106 when the body is shorter.
int32_t PeekMessageHandle(const TNOXMemoryStream& Stream);

// Declares the codec of one message: Write, Read and the field list both run.
#define NOX_MESSAGE_CODEC                                                                     \
  /* Writes the body at Stream's position for a peer of PeerVersion. */                       \
  void Write(TNOXMemoryStream& Stream, int64_t PeerVersion) const;                            \
  /* Reads the body from Stream's position to its end (composite records go into the */      \
  /* pointers set, else into Targets); raises 1106 when it breaks the protocol. */            \
  void Read(TNOXMemoryStream& Stream, int64_t PeerVersion, TNOXMessageTargets* Targets = nullptr); \
  template <class TIO>                                                                        \
  void Transfer(TIO& IO)

// ---- blocks shared by many messages ------------------------------------------------------------

// An empty body (replies without fields, requests without payload).
struct TNOXEmptyMessage {
  NOX_MESSAGE_CODEC;
  bool operator==(const TNOXEmptyMessage&) const = default;
};

// The client's position: its current row's bookmark and its cached BOF and EOF.
struct TNOXCursorSync {
  TNOXKeyValues* Bookmark = nullptr;
  bool BOF = false;
  bool EOF_ = false;
  template <class TIO>
  void Transfer(TIO& IO);
};

// The server cursor's state after an operation.
struct TNOXCursorState {
  int32_t ActiveIndex = -1;
  bool FiltersInEffect = false;
  double FilterExecutionTime = 0;
  bool RangeInEffect = false;
  int32_t RowCount = 0;
  int32_t TotalRowCount = 0;
  template <class TIO>
  void Transfer(TIO& IO);
  bool operator==(const TNOXCursorState&) const = default;
};

// A block of rows. RowSize and MaxRows (the N the request sent) are not on the wire: the reader
// sets them and the block is refused unless n is a multiple of 4 + RowSize, holds at most MaxRows
// entries and Start is the offset of one of them (0 for an empty block).
struct TNOXRowBlock {
  bool BOF = false;
  bool EOF_ = false;
  TBytes Rows{};
  int32_t Start = 0;
  int32_t RowSize = 0;
  int32_t MaxRows = 0;
  // The start of a backward block of Rows: its last entry, 0 when it is empty.
  int32_t BackwardStart() const;
  template <class TIO>
  void Transfer(TIO& IO);
  bool operator==(const TNOXRowBlock&) const = default;
};

// Makes the client's cursor for a result cursor or an opened table from what the reply says of
// it; the cursor's lists are then loaded into it. The caller owns the cursor.
using TNOXCursorMaker = std::function<TNOXCursor*(int32_t Handle, const String& Name, bool ReadOnly, bool Exclusive)>;

// The CURSOR block: the writer's Cursor (nullptr and Handle 0 when there is none); the reader
// makes it with MakeCursor.
struct TNOXResultCursor {
  int32_t Handle = 0;
  TNOXCursor* Cursor = nullptr;
  TNOXCursorState State{};
  TNOXCursorMaker MakeCursor{};
  template <class TIO>
  void Transfer(TIO& IO);
};

// ---- error replies ------------------------------------------------------------------------------

// An error reply; Code travels as the message code, not in the body.
struct TNOXErrorReply {
  int32_t Code = 0;
  String Message{};
  int32_t Line = 0;
  int32_t Column = 0;
  // The reply for a failure: an engine error's code, message, line and column; any other
  // exception as 9999 with its message, line and column 0.
  static TNOXErrorReply FromException(const std::exception& E);
  // 1103 "An invalid or unknown request was sent to the server".
  static TNOXErrorReply UnknownRequest();
  NOX_MESSAGE_CODEC;
  bool operator==(const TNOXErrorReply&) const = default;
};

// ---- connection and session ----------------------------------------------------------------------

// 2 Connect Session.
struct TNOXConnectSessionRequest {
  int64_t ClientVersion = ProtocolVersion;
  int32_t ClientBuild = ProtocolBuild;
  String ClientType = ProtocolEngineType;
  bool Encrypted = false;
  String ProcessName{};
  String SessionName{};
  String SessionDescription{};
  int32_t ClientThreadID = 0;
  bool KeepTablesOpen = false;
  TNOXRowLockProtocol RowLockProtocol = rpPessimistic;
  int32_t RowLockRetries = 15;
  int32_t RowLockWait = 100;
  bool DetectRowChanges = false;
  bool FlushWrites = false;
  uint32_t ProgressInterval = 1000;
  // From clients of 2.01 or later.
  int32_t ODBCVersion = 0;
  NOX_MESSAGE_CODEC;
  bool operator==(const TNOXConnectSessionRequest&) const = default;
};

// The reply to 2; the unique ID travels when both sides are 2.16 or later. The handshake's
// messages (2, its reply and 5) carry the sender's version: a reader passes ProtocolVersion as
// PeerVersion, and the version in the message decides.
struct TNOXConnectSessionReply {
  int64_t ServerVersion = ProtocolVersion;
  int32_t ServerBuild = ProtocolBuild;
  String ServerType = ProtocolEngineType;
  int32_t SessionHandle = 0;
  String UniqueID{};
  NOX_MESSAGE_CODEC;
  bool operator==(const TNOXConnectSessionReply&) const = default;
};

// 5 Reconnect Session; the unique ID travels when both sides are 2.16 or later. Reply: empty.
struct TNOXReconnectSessionRequest {
  int64_t ClientVersion = ProtocolVersion;
  int32_t ClientBuild = ProtocolBuild;
  String ClientType = ProtocolEngineType;
  bool Encrypted = false;
  String ProcessName{};
  String SessionName{};
  int32_t ClientThreadID = 0;
  int32_t SessionHandle = 0;
  String UniqueID{};
  NOX_MESSAGE_CODEC;
  bool operator==(const TNOXReconnectSessionRequest&) const = default;
};

// 3 Login to Session. Read refuses a length prefix above 40 with 501 "Login failed (Login not
// allowed)" before the characters are read.
struct TNOXLoginRequest {
  String UserName{};
  String Password{};
  NOX_MESSAGE_CODEC;
  bool operator==(const TNOXLoginRequest&) const = default;
};

// 8 Set Session Row Locking Parameters.
struct TNOXRowLockingRequest {
  TNOXRowLockProtocol RowLockProtocol = rpPessimistic;
  int32_t RowLockRetries = 0;
  int32_t RowLockWait = 0;
  bool DetectRowChanges = false;
  NOX_MESSAGE_CODEC;
  bool operator==(const TNOXRowLockingRequest&) const = default;
};

// 33 Open Database, 38 Open Store.
struct TNOXOpenObjectRequest {
  String Name{};
  TNOXLockType LockType = ltNone;
  NOX_MESSAGE_CODEC;
  bool operator==(const TNOXOpenObjectRequest&) const = default;
};

// Requests of one handle: 34, 39, 42, 181, 184, 232, 233, 252, 262, 362, 364, 368 to 373, 404,
// 405, 408, 409.
struct TNOXHandleRequest {
  int32_t Handle = 0;
  NOX_MESSAGE_CODEC;
  bool operator==(const TNOXHandleRequest&) const = default;
};

// Replies of one int32: the handles of 33, 38, 222; 407's bytes written.
struct TNOXIntegerReply {
  int32_t Value = 0;
  NOX_MESSAGE_CODEC;
  bool operator==(const TNOXIntegerReply&) const = default;
};

// Replies of one str: 300, 301.
struct TNOXStringReply {
  String Value{};
  NOX_MESSAGE_CODEC;
  bool operator==(const TNOXStringReply&) const = default;
};

// Replies of one dbl date-time: 303, 304.
struct TNOXDateTimeReply {
  double Value = 0;
  NOX_MESSAGE_CODEC;
  bool operator==(const TNOXDateTimeReply&) const = default;
};

// Replies of one bool: 365, 366, 367.
struct TNOXBooleanReply {
  bool Value = false;
  NOX_MESSAGE_CODEC;
  bool operator==(const TNOXBooleanReply&) const = default;
};

// 10000 User-Defined Request.
struct TNOXUserRequest {
  String ProcedureName{};
  TNOXParamValues* Params = nullptr;
  NOX_MESSAGE_CODEC;
};

// The output parameters: reply to 10000.
struct TNOXOutParamsReply {
  TNOXParamValues* Params = nullptr;
  NOX_MESSAGE_CODEC;
};

// ---- databases -------------------------------------------------------------------------------

// 40 Start Transaction; the lock time-out travels to and from peers of 2.03 or later (-1 read
// otherwise). The table count is checked against the bytes left.
struct TNOXStartTransactionRequest {
  int32_t Handle = 0;
  std::vector<String> TableNames{};
  int32_t LockTimeout = -1;
  NOX_MESSAGE_CODEC;
  bool operator==(const TNOXStartTransactionRequest&) const = default;
};

// 41 Commit Transaction.
struct TNOXCommitRequest {
  int32_t Handle = 0;
  bool FlushAfterCommit = true;
  bool KeepLocks = false;
  NOX_MESSAGE_CODEC;
  bool operator==(const TNOXCommitRequest&) const = default;
};

// 123 Open Table.
struct TNOXOpenTableRequest {
  int32_t Handle = 0;
  String SchemaName{};
  String TableName{};
  bool OpenReadOnly = false;
  bool OpenExclusive = false;
  NOX_MESSAGE_CODEC;
  bool operator==(const TNOXOpenTableRequest&) const = default;
};

// The reply to 123: the cursor handle, then to peers of 1.06 or later read-only and Columns, to
// 2.03 or later also CursorColumns, Indexes and STATE. The reader makes its cursor with MakeCursor
// (read-only false from older peers).
struct TNOXOpenTableReply {
  int32_t CursorHandle = 0;
  bool ReadOnly = false;
  TNOXCursor* Cursor = nullptr;
  TNOXCursorState State{};
  TNOXCursorMaker MakeCursor{};
  NOX_MESSAGE_CODEC;
};

// 250 Prepare Statement, 260 Prepare Procedure, 360 Prepare Script: a handle and a text.
// Also 374's variable name, 401's mask, 402, 406 and 412's file name.
struct TNOXHandleTextRequest {
  int32_t Handle = 0;
  String Text{};
  NOX_MESSAGE_CODEC;
  bool operator==(const TNOXHandleTextRequest&) const = default;
};

// The reply to 250, 260, 360: the new handle and the parameters.
struct TNOXPrepareReply {
  int32_t Handle = 0;
  TNOXParamValues* Params = nullptr;
  NOX_MESSAGE_CODEC;
};

// ---- statements, procedures, scripts --------------------------------------------------------------

// 251 Execute Statement (the reserved int32 is written 0 and skipped).
struct TNOXExecuteStatementRequest {
  int32_t Handle = 0;
  bool WantLiveResult = false;
  bool WantConstrained = false;
  bool WantExecutionPlan = false;
  bool WantProgress = false;
  bool WantStatusMessages = false;
  bool WantLogMessages = false;
  TNOXParamValues* Params = nullptr;
  NOX_MESSAGE_CODEC;
};

// The reply to 251: to peers of 1.06 or later the output parameters, live result, plan, affected
// rows and elapsed time, to 2.08 or later the statement result; then CURSOR.
struct TNOXExecuteStatementReply {
  TNOXParamValues* OutParams = nullptr;
  bool LiveResult = false;
  String ExecutionPlan{};
  int32_t AffectedRowCount = 0;
  int32_t ElapsedTime = 0;
  bool StmtResult = false;
  TNOXResultCursor Cursor{};
  NOX_MESSAGE_CODEC;
};

// 261 Execute Procedure (the Want flags to peers of 1.02 or later) and 361 Execute Script
// (always; AlwaysWantFlags).
struct TNOXExecuteRoutineRequest {
  int32_t Handle = 0;
  bool AlwaysWantFlags = false;
  bool WantProgress = false;
  bool WantStatusMessages = false;
  bool WantLogMessages = false;
  TNOXParamValues* Params = nullptr;
  NOX_MESSAGE_CODEC;
};

// The reply to 261, 361 and 364: output parameters, to peers of 1.06 or later the elapsed time,
// CURSOR.
struct TNOXExecuteRoutineReply {
  TNOXParamValues* OutParams = nullptr;
  int32_t ElapsedTime = 0;
  TNOXResultCursor Cursor{};
  NOX_MESSAGE_CODEC;
};

// 363 Debug Script; WantDebugExceptions to peers of 2.02 or later. Reply: empty.
struct TNOXDebugScriptRequest {
  int32_t Handle = 0;
  bool WantProgress = false;
  bool WantStatusMessages = false;
  bool WantLogMessages = false;
  bool WantDebug = false;
  bool WantDebugExceptions = false;
  TNOXParamValues* Params = nullptr;
  NOX_MESSAGE_CODEC;
};

// A handle and an int32: 365 to 367 (line number).
struct TNOXHandleIntegerRequest {
  int32_t Handle = 0;
  int32_t Value = 0;
  NOX_MESSAGE_CODEC;
  bool operator==(const TNOXHandleIntegerRequest&) const = default;
};

// 403 Read File from Store: a handle and the bytes wanted, which Read refuses below 0.
struct TNOXReadFileRequest {
  int32_t Handle = 0;
  int32_t BytesWanted = 0;
  NOX_MESSAGE_CODEC;
  bool operator==(const TNOXReadFileRequest&) const = default;
};

// The reply to 373: the variable names.
struct TNOXStringsReply {
  TNOXStringsList* Strings = nullptr;
  NOX_MESSAGE_CODEC;
};

// The reply to 374.
struct TNOXVariableDataReply {
  String Name{};
  int32_t VariableType = 0;
  int32_t Line = 0;
  int32_t Column = 0;
  String DataType{};
  int32_t Count = 0;
  String Value{};
  NOX_MESSAGE_CODEC;
  bool operator==(const TNOXVariableDataReply&) const = default;
};

// ---- stores ------------------------------------------------------------------------------------

// The reply to 401.
struct TNOXFilesListReply {
  TNOXStoreFilesList* FilesList = nullptr;
  NOX_MESSAGE_CODEC;
};

// The reply to 402: the file size.
struct TNOXFileSizeReply {
  int64_t Size = 0;
  NOX_MESSAGE_CODEC;
  bool operator==(const TNOXFileSizeReply&) const = default;
};

// Counted bytes: the replies to 190 and 403 (at most MaxCount when it is 0 or more: the count the
// request asked for).
struct TNOXBytesReply {
  TBytes Bytes{};
  int32_t MaxCount = -1;
  NOX_MESSAGE_CODEC;
};

// 407 Write File to Store: a handle and counted bytes.
struct TNOXWriteFileRequest {
  int32_t Handle = 0;
  TBytes Bytes{};
  NOX_MESSAGE_CODEC;
  bool operator==(const TNOXWriteFileRequest&) const = default;
};

// 410 Copy File in Store, 411 Rename File in Store.
struct TNOXFileRenameRequest {
  int32_t Handle = 0;
  String FileName{};
  String NewFileName{};
  NOX_MESSAGE_CODEC;
  bool operator==(const TNOXFileRenameRequest&) const = default;
};

// ---- cursors -----------------------------------------------------------------------------------

// The cursor requests: a handle, the fields of the code, then (where the code has them) SYNC and N.
// Which fields travel is decided by Code:
//   180, 212, 213, 221, 227          h, SYNC, N
//   183                              h, bool IgnoreConstraints, N
//   190                              h, int32 RowVersion, int32 BlockNumber, bool Decompress
//   200                              h, int32 index, SYNC, N
//   210, 211                         h, N
//   214, 215                         h, int32 number, N
//   216                              h, RowValues, N
//   217                              h, Key bookmark, N
//   218                              h, MappedColumns, Values, int32 partial length, bool case-insensitive, SYNC, N
//   219                              h, Key, bool nearest, bool case-insensitive, SYNC, N
//   220                              h, Key start, Key end, SYNC, N
//   222                              h, str expression, bool case-insensitive, bool no partial, bool costs
//   223 to 225                       h, int32 filter h, SYNC, N
//   226                              h, int32 start, int32 end, SYNC, N
//   230                              h, Row(false,true), then to peers of 2.04 or later int32 retries, int32 wait
//   231, 238                         h, Row(false,true)
//   234, 237                         h, Row(false,true), SYNC, N
//   235                              h, Row(true,true), N
//   236                              h, Row(true,true), SYNC, N
//   240                              h, bytes of a cursor stream, SYNC, N
//   241                              h, SYNC, N
//   243                              h, bool IgnoreMissingUpdates, bytes of cached updates, SYNC, N
struct TNOXCursorRequest {
  int32_t Code = 0;
  int32_t Handle = 0;
  // 200 index, 214 sequence number, 215 row number, 223 to 225 filter handle, 226 start, 218
  // partial length, 190 row version.
  int32_t Number = 0;
  // 226 end, 190 block number, 230 retry count.
  int32_t Number2 = 0;
  // 230 wait time.
  int32_t Number3 = 0;
  // 183 IgnoreConstraints, 190 Decompress, 218 and 219 case-insensitive, 222 case-insensitive
  // match, 243 IgnoreMissingUpdates.
  bool Flag = false;
  // 219 nearest match, 222 no partial match.
  bool Flag2 = false;
  // 222 optimisation costs.
  bool Flag3 = false;
  // 222 the filter expression.
  String Text{};
  // 240 the cursor stream, 243 the cached updates.
  TBytes Bytes{};
  TNOXCursorRow* Row = nullptr;
  TNOXRowValues* RowValues = nullptr;
  // 217 bookmark, 219 search key, 220 range start.
  TNOXKeyValues* Key = nullptr;
  // 220 range end.
  TNOXKeyValues* Key2 = nullptr;
  TNOXMappedCursorColumns* MappedColumns = nullptr;
  TNOXValues* Values = nullptr;
  TNOXCursorSync Sync{};
  int32_t RowsToRead = 1;
  NOX_MESSAGE_CODEC;
};

// The replies of the positioning cursor requests: STATE and BLOCK, with before them 180's result
// (peers of 2.01 or later) or 241's cursor stream, and after them the found flag of 217 to 219.
// Code selects the form; Block.RowSize and Block.MaxRows are the reader's checks.
struct TNOXCursorReply {
  int32_t Code = 0;
  bool Result = false;
  TBytes Bytes{};
  TNOXCursorState State{};
  TNOXRowBlock Block{};
  bool Found = false;
  NOX_MESSAGE_CODEC;
  bool operator==(const TNOXCursorReply&) const = default;
};

// The reply to 233: the initialised row, Row(false,false) from peers below 2.05, Row(true,false)
// from 2.05 and 2.06, Row(true,true) from 2.07 on.
struct TNOXInitializeRowReply {
  TNOXCursorRow* Row = nullptr;
  NOX_MESSAGE_CODEC;
};

// ---- callbacks and answers ------------------------------------------------------------------------

// 9000 login callback.
struct TNOXLoginCallback {
  String UserName{};
  String Password{};
  bool Continue = true;
  NOX_MESSAGE_CODEC;
  bool operator==(const TNOXLoginCallback&) const = default;
};

// 9998, the answer to 9000: whether the client's handler handled it, then the callback's fields as
// the handler left them.
struct TNOXLoginAnswer {
  bool Handled = false;
  String UserName{};
  String Password{};
  bool Continue = true;
  NOX_MESSAGE_CODEC;
  bool operator==(const TNOXLoginAnswer&) const = default;
};

// 9001 progress callback.
struct TNOXProgressCallback {
  int32_t PercentDone = 0;
  NOX_MESSAGE_CODEC;
  bool operator==(const TNOXProgressCallback&) const = default;
};

// 9002 status message, 9003 log message: TNOXStringReply's body.
using TNOXMessageCallback = TNOXStringReply;

// 9004 debugger notification: the error's message, line and column travel when ErrorCode is not 0.
struct TNOXDebugNotificationCallback {
  int32_t LineNumber = 0;
  int32_t ErrorCode = 0;
  String ErrorMessage{};
  int32_t ErrorLine = 0;
  int32_t ErrorColumn = 0;
  NOX_MESSAGE_CODEC;
  bool operator==(const TNOXDebugNotificationCallback&) const = default;
};

// 9005 debugger completion (Stopped) and the 9999 answers (Continue, or True): one bool.
using TNOXDebugCompletionCallback = TNOXBooleanReply;
using TNOXCallbackAnswer = TNOXBooleanReply;

}  // namespace nox
