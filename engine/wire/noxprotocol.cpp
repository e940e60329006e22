// The request protocol's codecs: one field list per message (Transfer), run by a writer that
// encodes and by a reader that decodes and checks, so that both directions come from one place.
#include "noxprotocol.h"

#include <algorithm>
#include <stdexcept>

#include "noxcursor.h"
#include "noxerror.h"
#include "noxnavigate.h"
#include "noxparam.h"
#include "noxrow.h"
#include "noxstoremgr.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxstrings.h"
#include "noxtype.h"
#include "noxvalues.h"

namespace nox {

// The reader's checks on lengths, ranges and trailing bytes end here, so callers see one error
// code whichever field failed. Record uses that code to tell an error already raised from one it
// has to convert.
void RaiseInvalidMessage() { throw ENOXException(ErrInvalidMessage, String(MsgInvalidMessage)); }

// ---- targets ------------------------------------------------------------------------------------

TNOXMessageTargets::TNOXMessageTargets(TNOXCursor* CursorToUse) : FCursor(CursorToUse) {}

TNOXMessageTargets::~TNOXMessageTargets() = default;

TNOXCursor* TNOXMessageTargets::RequireCursor() const {
  // A null cursor is a mistake of the calling code, not of the message. It raises
  // std::logic_error, which the reader does not turn into an invalid message.
  if (FCursor == nullptr) throw std::logic_error("a cursor record is read without a cursor");
  return FCursor;
}

TNOXCursorRow& TNOXMessageTargets::Row() {
  // Created on first use and then kept, so messages read through the same targets share one row.
  // RowValues hands out the values of this same row.
  if (!FRow) FRow = RequireCursor()->CreateRow(false);
  return *FRow;
}

TNOXKeyValues& TNOXMessageTargets::Key(int32_t Slot) {
  // Separate slots let one message hold several keys: TNOXCursorRequest uses 0 for Key and 1 for
  // Key2, TNOXCursorSync uses 2 for its bookmark. A slot outside the range is clamped, so 5 yields
  // the key of slot 2.
  std::unique_ptr<TNOXKeyValues>& key = FKeys[std::clamp(Slot, 0, 2)];
  if (!key) key = std::make_unique<TNOXContainedCursorKeyValues>(RequireCursor());
  return *key;
}

TNOXRowValues& TNOXMessageTargets::RowValues() { return Row().Values(); }

TNOXMappedCursorColumns& TNOXMessageTargets::MappedColumns() {
  if (!FMapped) FMapped = std::make_unique<TNOXMappedCursorColumns>(RequireCursor());
  return *FMapped;
}

TNOXValues& TNOXMessageTargets::MappedValues() {
  // The values are built over the mapped columns, so the columns have to be loaded before the
  // values are; rqLocateRow transfers them in that order.
  if (!FMappedValues) FMappedValues = std::make_unique<TNOXContainedCursorColumnValues>(&MappedColumns());
  return *FMappedValues;
}

TNOXParamValues& TNOXMessageTargets::Params() {
  // Unlike rows and keys, parameters can be read without a cursor, with csUnicode as the character
  // set. The set matters only on the first call, which creates the object.
  const int32_t characterSet = FCursor != nullptr ? FCursor->CharacterSet() : csUnicode;
  if (!FParams) FParams = std::make_unique<TNOXParamValues>(characterSet);
  return *FParams;
}

TNOXStoreFilesList& TNOXMessageTargets::FilesList() {
  if (!FFilesList) FFilesList = std::make_unique<TNOXStoreFilesList>();
  return *FFilesList;
}

TNOXStringsList& TNOXMessageTargets::Strings() {
  if (!FStrings) FStrings = std::make_unique<TNOXStringsList>();
  return *FStrings;
}

int32_t PeekMessageHandle(const TNOXMemoryStream& Stream) {
  // The position does not move, so the message can still be read from its start afterwards. Bytes
  // are joined lowest first: 01 02 00 00 gives 1 + 2 * 256 = 513.
  if (Stream.Available() < 4) RaiseInvalidMessage();
  const uint8_t* p = Stream.Memory() + Stream.Position();
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// ---- the two field runners ---------------------------------------------------------------------------

namespace {

// The catalog version a list of the cursor is written or read with, restored afterwards.
template <class TList, class TWork>
void WithCatalogVersion(TList& List, int64_t Version, bool Restore, TWork Work) {
  // The writer passes Restore as true, because sending to one peer must leave the cursor's lists
  // at the version they had.
  const int64_t saved = List.CatalogVersion();
  List.SetCatalogVersion(Version);
  Work();
  if (Restore) List.SetCatalogVersion(saved);
}

}  // namespace

// Encodes fields into the stream.
class TNOXMessageWriter {
public:
  TNOXMessageWriter(TNOXMemoryStream& Stream, int64_t PeerVersion) : S(Stream), FPeerVersion(PeerVersion) {}

  // Transfer tests this flag with if constexpr, so steps such as making a cursor or setting a
  // default are compiled only for the direction that needs them.
  static constexpr bool Reading = false;
  int64_t PeerVersion() const { return FPeerVersion; }
  bool PeerAtLeast(int64_t Version) const { return FPeerVersion >= Version; }

  void Int32(int32_t& V) { S.WriteInteger(V); }
  // The minimum is ignored here, as the maximum is in Enum: ranges are checked only by the reader,
  // so a value out of range is written as it stands.
  void Int32Min(int32_t& V, int32_t) { S.WriteInteger(V); }
  void UInt32(uint32_t& V) { S.WriteLongWord(V); }
  void Int64(int64_t& V) { S.WriteLargeInt(V); }
  void Version(int64_t& V) { S.WriteCurrency(V); }
  void Double(double& V) { S.WriteDouble(V); }
  void Bool(bool& V) { S.WriteBoolean(V); }
  template <class TEnum>
  void Enum(TEnum& V, int32_t) { S.WriteByte(uint8_t(V)); }
  void Str(String& V) { S.WriteString(V); }
  void LoginStr(String& V) { S.WriteString(V); }
  void Bytes(TBytes& V, int32_t = -1) {
    // The count is written even for an empty value, because the reader expects it. The data call
    // is skipped at size zero, where data() may be null.
    S.WriteInteger(int32_t(V.size()));
    if (!V.empty()) S.Write(V.data(), int32_t(V.size()));
  }
  void StrList(std::vector<String>& V) {
    S.WriteInteger(int32_t(V.size()));
    for (String& s : V) Str(s);
  }
  void Params(TNOXParamValues*& P) { Require(P).Save(S); }
  void OutParams(TNOXParamValues*& P) { Require(P).SaveOutputParams(S); }
  void Values(TNOXValues*& P) { Require(P).Save(S); }
  void Key(TNOXKeyValues*& P, int32_t) { Require(P).Save(S); }
  void RowValues(TNOXRowValues*& P) { Require(P).Save(S, false); }
  void Row(TNOXCursorRow*& P, bool Modified, bool Blobs) { Require(P).Save(S, Modified, Blobs); }
  void MappedColumns(TNOXMappedCursorColumns*& P) { Require(P).Save(S, false); }
  void FilesList(TNOXStoreFilesList*& P) { Require(P).Save(S); }
  void Strings(TNOXStringsList*& P) { Require(P).Save(S); }
  // The cursor's Columns, and with AllLists its CursorColumns and Indexes, written with the peer's
  // version as catalog version.
  void CursorLists(TNOXCursor*& Cursor, bool AllLists) {
    TNOXCursor& cursor = Require(Cursor);
    WithCatalogVersion(cursor.Columns(), FPeerVersion, true, [&] { cursor.Columns().Save(S, false); });
    if (!AllLists) return;
    WithCatalogVersion(cursor.CursorColumns(), FPeerVersion, true, [&] { cursor.CursorColumns().Save(S, false); });
    WithCatalogVersion(cursor.Indexes(), FPeerVersion, true, [&] { cursor.Indexes().Save(S, false); });
  }

private:
  template <class T>
  static T& Require(T* P) {
    // The writer creates no objects, so the sender has to set the pointer. This raises before the
    // record is written, but earlier fields are already in the stream.
    if (P == nullptr) throw std::logic_error("a message record is written without its object");
    return *P;
  }

  TNOXMemoryStream& S;
  int64_t FPeerVersion;
};

// Decodes fields from the stream, checking each against the bytes left and its range.
class TNOXMessageReader {
public:
  // Targets may be null when a message has only plain fields or its objects are preset; it is
  // needed only once a null object pointer is met. The reader does not own it or the stream, so
  // both must outlive the reader.
  TNOXMessageReader(TNOXMemoryStream& Stream, int64_t PeerVersion, TNOXMessageTargets* Targets)
      : S(Stream), FPeerVersion(PeerVersion), FTargets(Targets) {}

  static constexpr bool Reading = true;
  int64_t PeerVersion() const { return FPeerVersion; }
  bool PeerAtLeast(int64_t Version) const { return FPeerVersion >= Version; }

  void Int32(int32_t& V) {
    // Need is called with the exact width before each fixed-size read, so a truncated message
    // raises before the stream is touched.
    Need(4);
    V = S.ReadInteger();
  }
  // An int32 of at least Min.
  void Int32Min(int32_t& V, int32_t Min) {
    Int32(V);
    // V already holds the refused value when this raises, so a message whose Read failed is partly
    // filled and must not be used.
    if (V < Min) RaiseInvalidMessage();
  }
  void UInt32(uint32_t& V) {
    Need(4);
    V = S.ReadLongWord();
  }
  void Int64(int64_t& V) {
    Need(8);
    V = S.ReadLargeInt();
  }
  void Version(int64_t& V) { Int64(V); }
  void Double(double& V) {
    Need(8);
    V = S.ReadDouble();
  }
  void Bool(bool& V) {
    Need(1);
    const uint8_t b = S.ReadByte();
    // Only 0 and 1 pass. Taking any other byte as true would hide that the two sides disagree on
    // the field order.
    if (b > 1) RaiseInvalidMessage();
    V = b != 0;
  }
  // A byte enumeration of 0 to Max.
  template <class TEnum>
  void Enum(TEnum& V, int32_t Max) {
    Need(1);
    const uint8_t b = S.ReadByte();
    // Max itself is allowed. Testing before the cast means V is not changed by a refused byte.
    if (b > Max) RaiseInvalidMessage();
    V = TEnum(b);
  }
  void Str(String& V) {
    Need(4);
    const int32_t count = S.ReadInteger();
    ReadChars(V, count);
  }
  // A login text: a prefix above 40 is the login error, checked before anything else.
  void LoginStr(String& V) {
    Need(4);
    const int32_t count = S.ReadInteger();
    // Raised before the characters are read, so an oversized prefix gives ErrLoginFailed even if
    // the announced text is not there. A negative prefix passes this test and is refused by
    // ReadChars as an invalid message.
    if (count > MaxLoginTextLength)
      throw ENOXException(ErrLoginFailed, FormatMsg(MsgLoginFailed, {RsnLoginNotAllowed}));
    ReadChars(V, count);
  }
  // Counted bytes, at most MaxCount when it is 0 or more.
  void Bytes(TBytes& V, int32_t MaxCount = -1) {
    Need(4);
    const int32_t count = S.ReadInteger();
    // Tested before the copy, so a false count can neither size a huge buffer nor read beyond the
    // message. With 20 bytes left and MaxCount 16, a count of 16 passes and 17 is refused.
    if (count < 0 || count > S.Available() || (MaxCount >= 0 && count > MaxCount)) RaiseInvalidMessage();
    V.assign(S.Memory() + S.Position(), S.Memory() + S.Position() + count);
    S.SetPosition(S.Position() + count);
  }
  // A count of texts (each takes at least its 4-byte prefix), then the texts.
  void StrList(std::vector<String>& V) {
    Need(4);
    const int32_t count = S.ReadInteger();
    // Bounds the allocation before the vector is sized: with 40 bytes left at most 10 texts can
    // follow, so a count of 11 is refused at once.
    if (count < 0 || count > S.Available() / 4) RaiseInvalidMessage();
    V.assign(size_t(count), String());
    for (String& s : V) Str(s);
  }
  void Params(TNOXParamValues*& P) {
    // The object is resolved outside Record, so only failures of the load itself are converted.
    // The other record readers follow the same two steps.
    TNOXParamValues& params = Target(P, [this] { return &Targets().Params(); });
    Record([&](TNOXMemoryStream& R) { params.Load(R); });
  }
  void OutParams(TNOXParamValues*& P) {
    TNOXParamValues& params = Target(P, [this] { return &Targets().Params(); });
    Record([&](TNOXMemoryStream& R) { params.LoadOutputParams(R); });
  }
  void Values(TNOXValues*& P) {
    TNOXValues& values = Target(P, [this] { return &Targets().MappedValues(); });
    Record([&](TNOXMemoryStream& R) { values.Load(R); });
  }
  void Key(TNOXKeyValues*& P, int32_t Slot) {
    TNOXKeyValues& key = Target(P, [this, Slot] { return &Targets().Key(Slot); });
    Record([&](TNOXMemoryStream& R) { key.Load(R); });
  }
  void RowValues(TNOXRowValues*& P) {
    TNOXRowValues& values = Target(P, [this] { return &Targets().RowValues(); });
    Record([&](TNOXMemoryStream& R) { values.Load(R, false); });
  }
  // A row; the row's load refuses a BLOB part that lacks a BLOB column marked modified.
  void Row(TNOXCursorRow*& P, bool Modified, bool Blobs) {
    TNOXCursorRow& row = Target(P, [this] { return &Targets().Row(); });
    Record([&](TNOXMemoryStream& R) { row.Load(R, Modified, Blobs); });
  }
  void MappedColumns(TNOXMappedCursorColumns*& P) {
    TNOXMappedCursorColumns& columns = Target(P, [this] { return &Targets().MappedColumns(); });
    Record([&](TNOXMemoryStream& R) { columns.Load(R); });
  }
  void FilesList(TNOXStoreFilesList*& P) {
    TNOXStoreFilesList& files = Target(P, [this] { return &Targets().FilesList(); });
    Record([&](TNOXMemoryStream& R) { files.Load(R); });
  }
  void Strings(TNOXStringsList*& P) {
    TNOXStringsList& strings = Target(P, [this] { return &Targets().Strings(); });
    Record([&](TNOXMemoryStream& R) { strings.Load(R); });
  }
  // The lists of a cursor made already (Cursor set by the caller's maker), read with the peer's
  // version as catalog version, which the lists keep.
  void CursorLists(TNOXCursor*& Cursor, bool AllLists) {
    if (Cursor == nullptr) throw std::logic_error("cursor lists are read without a cursor");
    TNOXCursor& cursor = *Cursor;
    WithCatalogVersion(cursor.Columns(), FPeerVersion, false,
                       [&] { Record([&](TNOXMemoryStream& R) { cursor.Columns().Load(R); }); });
    if (!AllLists) return;
    WithCatalogVersion(cursor.CursorColumns(), FPeerVersion, false,
                       [&] { Record([&](TNOXMemoryStream& R) { cursor.CursorColumns().Load(R); }); });
    WithCatalogVersion(cursor.Indexes(), FPeerVersion, false,
                       [&] { Record([&](TNOXMemoryStream& R) { cursor.Indexes().Load(R); }); });
  }
  // Nothing may follow the last field.
  void End() {
    // Read calls this after Transfer. Bytes left over mean that the two sides disagree on the
    // field list, so the message is refused although each field decoded.
    if (S.Available() != 0) RaiseInvalidMessage();
  }
  void Need(int32_t Count) {
    if (S.Available() < Count) RaiseInvalidMessage();
  }
  TNOXMemoryStream& Stream() { return S; }

private:
  TNOXMessageTargets& Targets() {
    if (FTargets == nullptr) throw std::logic_error("a message record is read without a target");
    return *FTargets;
  }
  template <class T, class TMake>
  static T& Target(T*& P, TMake Make) {
    // A pointer preset by the caller wins and is loaded in place. Otherwise P ends up pointing to
    // an object owned by the targets, which must then outlive the message's use of it.
    if (P == nullptr) P = Make();
    return *P;
  }
  // Count characters of the session's width, within the bytes left.
  void ReadChars(String& V, int32_t Count) {
    // The prefix counts characters, not bytes, and the product is taken in 64 bits because a
    // 32-bit one could overflow and pass the test. In a Unicode session a count of 10 needs 20
    // bytes, so it is refused with 18 left.
    const int64_t width = S.CharacterSet() == csUnicode ? 2 : 1;
    if (Count < 0 || int64_t(Count) * width > S.Available()) RaiseInvalidMessage();
    V = S.ReadFixedString(Count);
  }
  // Loads a composite record through its owner from a view of the bytes left, so that it cannot
  // read past the message; any failure of the owner's Load is an invalid message.
  template <class TLoad>
  void Record(TLoad Load) {
    TNOXMemoryStream view(S.CharacterSet());
    // The view starts at the current position. S itself stays where it is until the record has
    // loaded, so a failed load does not move it.
    view.SetMemory(S.Memory() + S.Position(), S.Available());
    try {
      Load(view);
    } catch (const ENOXException& E) {
      // An error that already has the right code is passed on unchanged; any other engine error is
      // replaced, so a damaged record does not surface as an unrelated failure.
      if (E.ErrorCode() == ErrInvalidMessage) throw;
      RaiseInvalidMessage();
    } catch (const Exception&) {
      // Some owners refuse a record with a plain engine exception.
      RaiseInvalidMessage();
    }
    // A load may run off the end without raising, so the view's flag is tested too, before S skips
    // what the record used. With S at 10 and the view at 24, S moves to 34.
    if (view.ReadPastEnd()) RaiseInvalidMessage();
    S.SetPosition(S.Position() + view.Position());
  }

  TNOXMemoryStream& S;
  int64_t FPeerVersion;
  TNOXMessageTargets* FTargets;
};

// Defines Write and Read of a message from its Transfer.
#define NOX_MESSAGE_IMPL(T)                                                                  \
  void T::Write(TNOXMemoryStream& Stream, int64_t PeerVersion) const {                       \
    TNOXMessageWriter IO(Stream, PeerVersion);                                               \
    const_cast<T*>(this)->Transfer(IO);                                                      \
  }                                                                                          \
  void T::Read(TNOXMemoryStream& Stream, int64_t PeerVersion, TNOXMessageTargets* Targets) { \
    TNOXMessageReader IO(Stream, PeerVersion, Targets);                                      \
    Transfer(IO);                                                                            \
    IO.End();                                                                                \
  }

// ---- blocks -----------------------------------------------------------------------------------------

template <class TIO>
void TNOXEmptyMessage::Transfer(TIO&) {}
// Read still calls End, so a body of even one byte is refused. The generated Write casts away
// const because Transfer serves both directions; a Transfer must therefore leave the message
// unchanged when TIO is the writer.
NOX_MESSAGE_IMPL(TNOXEmptyMessage)

template <class TIO>
void TNOXCursorSync::Transfer(TIO& IO) {
  // Slot 2 keeps the bookmark apart from the keys in slots 0 and 1, which a cursor request may
  // have read before it reaches this block.
  IO.Key(Bookmark, 2);
  IO.Bool(BOF);
  IO.Bool(EOF_);
}

template <class TIO>
void TNOXCursorState::Transfer(TIO& IO) {
  // An index of -1 is the lowest accepted, while the two row counts below must not be negative.
  IO.Int32Min(ActiveIndex, -1);
  IO.Bool(FiltersInEffect);
  IO.Double(FilterExecutionTime);
  IO.Bool(RangeInEffect);
  IO.Int32Min(RowCount, 0);
  IO.Int32Min(TotalRowCount, 0);
}

int32_t TNOXRowBlock::BackwardStart() const {
  // The offset of the last entry, an entry being RowSize bytes plus 4. With RowSize 100 and three
  // rows, Rows holds 312 bytes and the result is 312 - 104 = 208.
  return Rows.empty() ? 0 : int32_t(Rows.size()) - RowSize - 4;
}

template <class TIO>
void TNOXRowBlock::Transfer(TIO& IO) {
  IO.Bool(BOF);
  IO.Bool(EOF_);
  if constexpr (TIO::Reading) {
    // RowSize and MaxRows are not in the stream, so the caller must set them before reading. With
    // RowSize 100 and MaxRows 3 an entry takes 104 bytes and at most 312 bytes are accepted.
    const int64_t entry = int64_t(RowSize) + 4;
    IO.Bytes(Rows, int32_t(std::min<int64_t>(entry * std::max(MaxRows, 0), INT32_MAX)));
    IO.Int32(Start);
    const int64_t n = int64_t(Rows.size());
    // Start has to be the offset of an entry: in 208 bytes of 104-byte entries only 0 and 104
    // pass. An empty block must carry 0.
    const bool startOnEntry = n == 0 ? Start == 0 : Start >= 0 && Start < n && Start % entry == 0;
    // RowSize is tested first, so the remainder is not computed with an entry of zero, which a
    // RowSize of -4 would give.
    if (RowSize < 0 || n % entry != 0 || !startOnEntry) RaiseInvalidMessage();
  } else {
    IO.Bytes(Rows);
    // A local value is sent, so an empty block carries the 0 the reader demands while Start itself
    // stays unchanged.
    int32_t start = Rows.empty() ? 0 : Start;
    IO.Int32(start);
  }
}

template <class TIO>
void TNOXResultCursor::Transfer(TIO& IO) {
  IO.Int32Min(Handle, 0);
  // Handle 0 means no result cursor and ends the block. Nothing more is transferred, and the
  // reader leaves Cursor and State as they were.
  if (Handle == 0) return;
  String name;
  bool readOnly = false;
  bool exclusive = false;
  if constexpr (!TIO::Reading) {
    // A null Cursor with a non-zero Handle gets through these lines with defaults, but then raises
    // in CursorLists.
    name = Cursor != nullptr ? Cursor->Name() : String();
    readOnly = Cursor != nullptr && Cursor->ReadOnly();
    exclusive = Cursor != nullptr && Cursor->Exclusive();
  }
  IO.Str(name);
  IO.Bool(readOnly);
  IO.Bool(exclusive);
  if constexpr (TIO::Reading) {
    if (!MakeCursor) throw std::logic_error("a result cursor is read without a cursor maker");
    // The cursor has to exist before its lists can be loaded into it, which is why the name and
    // both flags precede the lists in the stream.
    Cursor = MakeCursor(Handle, name, readOnly, exclusive);
  }
  IO.CursorLists(Cursor, true);
  State.Transfer(IO);
}

// ---- errors -----------------------------------------------------------------------------------------

TNOXErrorReply TNOXErrorReply::FromException(const std::exception& E) {
  TNOXErrorReply reply;
  // Only the engine's exception supplies a code and a position, so it is tested first. Others get
  // code 9999 and leave Line and Column at the values of a new reply.
  if (const auto* engine = dynamic_cast<const ENOXException*>(&E)) {
    reply.Code = engine->ErrorCode();
    reply.Message = engine->ErrorMsg();
    reply.Line = engine->ErrorLine();
    reply.Column = engine->ErrorColumn();
  } else {
    reply.Code = 9999;
    const auto* own = dynamic_cast<const Exception*>(&E);
    // The text of an exception from outside the engine is converted as UTF-8.
    reply.Message = own != nullptr ? own->Message() : FromUtf8(E.what());
  }
  return reply;
}

TNOXErrorReply TNOXErrorReply::UnknownRequest() {
  TNOXErrorReply reply;
  reply.Code = ErrUnknownRequest;
  reply.Message = MsgUnknownRequest;
  return reply;
}

template <class TIO>
void TNOXErrorReply::Transfer(TIO& IO) {
  // Code is not among the fields: it has to travel outside this body, and Read leaves it alone. A
  // peer before 1.9 exchanges the text only.
  IO.Str(Message);
  if (IO.PeerAtLeast(ProtocolVersionOf(1, 9))) {
    IO.Int32(Line);
    IO.Int32(Column);
  }
}
NOX_MESSAGE_IMPL(TNOXErrorReply)

// ---- connection and session -----------------------------------------------------------------------

template <class TIO>
void TNOXConnectSessionRequest::Transfer(TIO& IO) {
  IO.Version(ClientVersion);
  IO.Int32(ClientBuild);
  IO.Str(ClientType);
  IO.Bool(Encrypted);
  IO.Str(ProcessName);
  IO.Str(SessionName);
  IO.Str(SessionDescription);
  IO.Int32(ClientThreadID);
  IO.Bool(KeepTablesOpen);
  IO.Enum(RowLockProtocol, rpOptimistic);
  IO.Int32(RowLockRetries);
  IO.Int32(RowLockWait);
  IO.Bool(DetectRowChanges);
  IO.Bool(FlushWrites);
  IO.UInt32(ProgressInterval);
  // ClientVersion was transferred first, so the reader knows it by now and both sides can apply
  // the lower of the two versions. With a peer at 2.16 and ClientVersion 2.0 the field is absent.
  if (std::min(IO.PeerVersion(), ClientVersion) >= ProtocolVersionOf(2, 1)) IO.Int32(ODBCVersion);
}
NOX_MESSAGE_IMPL(TNOXConnectSessionRequest)

template <class TIO>
void TNOXConnectSessionReply::Transfer(TIO& IO) {
  IO.Version(ServerVersion);
  IO.Int32(ServerBuild);
  IO.Str(ServerType);
  IO.Int32(SessionHandle);
  // The lower version decides here too, with ServerVersion as the first field. Below 2.16 nothing
  // is transferred and UniqueID keeps its value.
  if (std::min(IO.PeerVersion(), ServerVersion) >= ProtocolVersionOf(2, 16)) IO.Str(UniqueID);
}
NOX_MESSAGE_IMPL(TNOXConnectSessionReply)

template <class TIO>
void TNOXReconnectSessionRequest::Transfer(TIO& IO) {
  IO.Version(ClientVersion);
  IO.Int32(ClientBuild);
  IO.Str(ClientType);
  IO.Bool(Encrypted);
  IO.Str(ProcessName);
  IO.Str(SessionName);
  IO.Int32(ClientThreadID);
  IO.Int32(SessionHandle);
  if (std::min(IO.PeerVersion(), ClientVersion) >= ProtocolVersionOf(2, 16)) IO.Str(UniqueID);
}
NOX_MESSAGE_IMPL(TNOXReconnectSessionRequest)

template <class TIO>
void TNOXLoginRequest::Transfer(TIO& IO) {
  // With LoginStr an overlong name or password fails as a login error instead of an invalid
  // message.
  IO.LoginStr(UserName);
  IO.LoginStr(Password);
}
NOX_MESSAGE_IMPL(TNOXLoginRequest)

template <class TIO>
void TNOXRowLockingRequest::Transfer(TIO& IO) {
  IO.Enum(RowLockProtocol, rpOptimistic);
  IO.Int32(RowLockRetries);
  IO.Int32(RowLockWait);
  IO.Bool(DetectRowChanges);
}
NOX_MESSAGE_IMPL(TNOXRowLockingRequest)

template <class TIO>
void TNOXOpenObjectRequest::Transfer(TIO& IO) {
  IO.Str(Name);
  IO.Enum(LockType, ltTransaction);
}
NOX_MESSAGE_IMPL(TNOXOpenObjectRequest)

template <class TIO>
void TNOXHandleRequest::Transfer(TIO& IO) {
  IO.Int32(Handle);
}
NOX_MESSAGE_IMPL(TNOXHandleRequest)

template <class TIO>
void TNOXIntegerReply::Transfer(TIO& IO) {
  IO.Int32(Value);
}
NOX_MESSAGE_IMPL(TNOXIntegerReply)

template <class TIO>
void TNOXStringReply::Transfer(TIO& IO) {
  IO.Str(Value);
}
NOX_MESSAGE_IMPL(TNOXStringReply)

template <class TIO>
void TNOXDateTimeReply::Transfer(TIO& IO) {
  IO.Double(Value);
}
NOX_MESSAGE_IMPL(TNOXDateTimeReply)

template <class TIO>
void TNOXBooleanReply::Transfer(TIO& IO) {
  IO.Bool(Value);
}
NOX_MESSAGE_IMPL(TNOXBooleanReply)

template <class TIO>
void TNOXUserRequest::Transfer(TIO& IO) {
  IO.Str(ProcedureName);
  IO.Params(Params);
}
NOX_MESSAGE_IMPL(TNOXUserRequest)

template <class TIO>
void TNOXOutParamsReply::Transfer(TIO& IO) {
  IO.OutParams(Params);
}
NOX_MESSAGE_IMPL(TNOXOutParamsReply)

// ---- databases -------------------------------------------------------------------------------------

template <class TIO>
void TNOXStartTransactionRequest::Transfer(TIO& IO) {
  IO.Int32(Handle);
  IO.StrList(TableNames);
  // A peer before 2.3 has no time-out field. The reader then sets -1, so a reused message does not
  // keep an earlier value; the writer leaves the value out.
  if (IO.PeerAtLeast(ProtocolVersionOf(2, 3)))
    IO.Int32(LockTimeout);
  else if constexpr (TIO::Reading)
    LockTimeout = -1;
}
NOX_MESSAGE_IMPL(TNOXStartTransactionRequest)

template <class TIO>
void TNOXCommitRequest::Transfer(TIO& IO) {
  IO.Int32(Handle);
  IO.Bool(FlushAfterCommit);
  IO.Bool(KeepLocks);
}
NOX_MESSAGE_IMPL(TNOXCommitRequest)

template <class TIO>
void TNOXOpenTableRequest::Transfer(TIO& IO) {
  IO.Int32(Handle);
  IO.Str(SchemaName);
  IO.Str(TableName);
  IO.Bool(OpenReadOnly);
  IO.Bool(OpenExclusive);
}
NOX_MESSAGE_IMPL(TNOXOpenTableRequest)

template <class TIO>
void TNOXOpenTableReply::Transfer(TIO& IO) {
  IO.Int32(CursorHandle);
  // There are three layouts: before 1.6 only the handle, from 1.6 also ReadOnly and Columns, and
  // from 2.3 CursorColumns, Indexes and State as well.
  const bool withColumns = IO.PeerAtLeast(ProtocolVersionOf(1, 6));
  if (withColumns)
    IO.Bool(ReadOnly);
  else if constexpr (TIO::Reading)
    ReadOnly = false;
  if constexpr (TIO::Reading) {
    if (!MakeCursor) throw std::logic_error("a table cursor is read without a cursor maker");
    // The maker is called for each of the layouts, even when no lists follow. The reply has no
    // name field, so the maker gets an empty one.
    Cursor = MakeCursor(CursorHandle, String(), ReadOnly, false);
  }
  if (!withColumns) return;
  const bool allLists = IO.PeerAtLeast(ProtocolVersionOf(2, 3));
  IO.CursorLists(Cursor, allLists);
  if (allLists) State.Transfer(IO);
}
NOX_MESSAGE_IMPL(TNOXOpenTableReply)

template <class TIO>
void TNOXHandleTextRequest::Transfer(TIO& IO) {
  IO.Int32(Handle);
  IO.Str(Text);
}
NOX_MESSAGE_IMPL(TNOXHandleTextRequest)

template <class TIO>
void TNOXPrepareReply::Transfer(TIO& IO) {
  IO.Int32(Handle);
  IO.Params(Params);
}
NOX_MESSAGE_IMPL(TNOXPrepareReply)

// ---- statements, procedures, scripts -------------------------------------------------------------

template <class TIO>
void TNOXExecuteStatementRequest::Transfer(TIO& IO) {
  IO.Int32(Handle);
  IO.Bool(WantLiveResult);
  IO.Bool(WantConstrained);
  IO.Bool(WantExecutionPlan);
  // Holds four bytes of the layout: written as zero, and discarded on reading whatever they
  // contain. Dropping them would shift the fields that follow.
  int32_t reserved = 0;
  IO.Int32(reserved);
  IO.Bool(WantProgress);
  IO.Bool(WantStatusMessages);
  IO.Bool(WantLogMessages);
  IO.Params(Params);
}
NOX_MESSAGE_IMPL(TNOXExecuteStatementRequest)

template <class TIO>
void TNOXExecuteStatementReply::Transfer(TIO& IO) {
  // Read from a peer before 1.6, these fields keep their earlier values, whereas StmtResult below
  // is reset to false when its field is absent.
  if (IO.PeerAtLeast(ProtocolVersionOf(1, 6))) {
    IO.OutParams(OutParams);
    IO.Bool(LiveResult);
    IO.Str(ExecutionPlan);
    IO.Int32(AffectedRowCount);
    IO.Int32(ElapsedTime);
  }
  if (IO.PeerAtLeast(ProtocolVersionOf(2, 8)))
    IO.Bool(StmtResult);
  else if constexpr (TIO::Reading)
    StmtResult = false;
  Cursor.Transfer(IO);
}
NOX_MESSAGE_IMPL(TNOXExecuteStatementReply)

template <class TIO>
void TNOXExecuteRoutineRequest::Transfer(TIO& IO) {
  IO.Int32(Handle);
  // AlwaysWantFlags is not transferred, so both sides must set it alike beforehand. If they differ
  // for a peer before 1.2, Params is read from the wrong position.
  if (AlwaysWantFlags || IO.PeerAtLeast(ProtocolVersionOf(1, 2))) {
    IO.Bool(WantProgress);
    IO.Bool(WantStatusMessages);
    IO.Bool(WantLogMessages);
  }
  IO.Params(Params);
}
NOX_MESSAGE_IMPL(TNOXExecuteRoutineRequest)

template <class TIO>
void TNOXExecuteRoutineReply::Transfer(TIO& IO) {
  IO.OutParams(OutParams);
  if (IO.PeerAtLeast(ProtocolVersionOf(1, 6))) IO.Int32(ElapsedTime);
  Cursor.Transfer(IO);
}
NOX_MESSAGE_IMPL(TNOXExecuteRoutineReply)

template <class TIO>
void TNOXDebugScriptRequest::Transfer(TIO& IO) {
  IO.Int32(Handle);
  IO.Bool(WantProgress);
  IO.Bool(WantStatusMessages);
  IO.Bool(WantLogMessages);
  IO.Bool(WantDebug);
  if (IO.PeerAtLeast(ProtocolVersionOf(2, 2)))
    IO.Bool(WantDebugExceptions);
  else if constexpr (TIO::Reading)
    WantDebugExceptions = false;
  IO.Params(Params);
}
NOX_MESSAGE_IMPL(TNOXDebugScriptRequest)

template <class TIO>
void TNOXHandleIntegerRequest::Transfer(TIO& IO) {
  IO.Int32(Handle);
  IO.Int32(Value);
}
NOX_MESSAGE_IMPL(TNOXHandleIntegerRequest)

template <class TIO>
void TNOXReadFileRequest::Transfer(TIO& IO) {
  IO.Int32(Handle);
  IO.Int32Min(BytesWanted, 0);
}
NOX_MESSAGE_IMPL(TNOXReadFileRequest)

template <class TIO>
void TNOXStringsReply::Transfer(TIO& IO) {
  IO.Strings(Strings);
}
NOX_MESSAGE_IMPL(TNOXStringsReply)

template <class TIO>
void TNOXVariableDataReply::Transfer(TIO& IO) {
  IO.Str(Name);
  IO.Int32(VariableType);
  IO.Int32(Line);
  IO.Int32(Column);
  IO.Str(DataType);
  IO.Int32(Count);
  IO.Str(Value);
}
NOX_MESSAGE_IMPL(TNOXVariableDataReply)

// ---- stores -------------------------------------------------------------------------------------------

template <class TIO>
void TNOXFilesListReply::Transfer(TIO& IO) {
  IO.FilesList(FilesList);
}
NOX_MESSAGE_IMPL(TNOXFilesListReply)

template <class TIO>
void TNOXFileSizeReply::Transfer(TIO& IO) {
  IO.Int64(Size);
}
NOX_MESSAGE_IMPL(TNOXFileSizeReply)

template <class TIO>
void TNOXBytesReply::Transfer(TIO& IO) {
  // MaxCount limits only what the reader accepts and must be set before Read. A negative value
  // leaves the bytes left in the message as the only bound.
  IO.Bytes(Bytes, MaxCount);
}
NOX_MESSAGE_IMPL(TNOXBytesReply)

template <class TIO>
void TNOXWriteFileRequest::Transfer(TIO& IO) {
  IO.Int32(Handle);
  IO.Bytes(Bytes);
}
NOX_MESSAGE_IMPL(TNOXWriteFileRequest)

template <class TIO>
void TNOXFileRenameRequest::Transfer(TIO& IO) {
  IO.Int32(Handle);
  IO.Str(FileName);
  IO.Str(NewFileName);
}
NOX_MESSAGE_IMPL(TNOXFileRenameRequest)

// ---- cursors ------------------------------------------------------------------------------------------

namespace {

// Whether a cursor request of Code carries SYNC.
bool CursorRequestHasSync(int32_t Code) {
  // A code not listed here has no sync block, whereas CursorRequestHasRowsToRead answers true for
  // a code it does not list. A new request code therefore has to be checked against both switches.
  switch (Code) {
    case rqRefreshCursor: case rqSetActiveIndex: case rqNextRow: case rqPriorRow: case rqLocateRow:
    case rqFindRow: case rqSetRange: case rqCancelRange: case rqDropFilter: case rqActivateFilter:
    case rqDeactivateFilter: case rqSetSequenceRange: case rqCancelSequenceRange: case rqGetCurrentRow:
    case rqUpdateRow: case rqDeleteRow: case rqLoadFromStream: case rqSaveToStream: case rqApplyCachedUpdates:
      return true;
    default:
      return false;
  }
}

// Whether a cursor request of Code ends with N.
bool CursorRequestHasRowsToRead(int32_t Code) {
  switch (Code) {
    case rqReadBlob: case rqCreateFilter: case rqLockRow: case rqUnlockRow: case rqCancelRow:
      return false;
    default:
      return true;
  }
}

}  // namespace

template <class TIO>
void TNOXCursorRequest::Transfer(TIO& IO) {
  IO.Int32(Handle);
  // Code is not in the stream and must be set before Read, because it selects the fields. Members
  // such as Number and Flag are shared by several requests.
  switch (Code) {
    case rqEmptyCursor:
      IO.Bool(Flag);
      break;
    case rqReadBlob:
      IO.Int32(Number);
      IO.Int32(Number2);
      IO.Bool(Flag);
      break;
    case rqSetActiveIndex: case rqSetToSequenceNumber: case rqSetToRowNumber: case rqDropFilter:
    case rqActivateFilter: case rqDeactivateFilter:
      IO.Int32(Number);
      break;
    case rqSetToRowValues:
      IO.RowValues(RowValues);
      break;
    case rqSetToBookmark:
      IO.Key(Key, 0);
      break;
    case rqLocateRow:
      IO.MappedColumns(MappedColumns);
      IO.Values(Values);
      IO.Int32(Number);
      IO.Bool(Flag);
      break;
    case rqFindRow:
      IO.Key(Key, 0);
      // Flag2 goes before Flag here, the reverse of rqCreateFilter. Both take one byte, so a swap
      // on one side would still decode and no check would notice it.
      IO.Bool(Flag2);
      IO.Bool(Flag);
      break;
    case rqSetRange:
      // Separate slots give the two keys their own objects; with a single slot the second load
      // would go into the object of the first.
      IO.Key(Key, 0);
      IO.Key(Key2, 1);
      break;
    case rqCreateFilter:
      IO.Str(Text);
      IO.Bool(Flag);
      IO.Bool(Flag2);
      IO.Bool(Flag3);
      break;
    case rqSetSequenceRange:
      IO.Int32(Number);
      IO.Int32(Number2);
      break;
    case rqLockRow:
      IO.Row(Row, false, true);
      // For a peer before 2.4 the request ends with the row, and a reader leaves both numbers as
      // they were.
      if (IO.PeerAtLeast(ProtocolVersionOf(2, 4))) {
        IO.Int32(Number2);
        IO.Int32(Number3);
      }
      break;
    case rqUnlockRow: case rqCancelRow: case rqGetCurrentRow: case rqDeleteRow:
      IO.Row(Row, false, true);
      break;
    case rqInsertRow: case rqUpdateRow:
      IO.Row(Row, true, true);
      break;
    case rqLoadFromStream:
      IO.Bytes(Bytes);
      break;
    case rqApplyCachedUpdates:
      IO.Bool(Flag);
      IO.Bytes(Bytes);
      break;
    default:
      break;
  }
  // Both parts follow the fields of the request itself. So rqNextRow is Handle, Sync and
  // RowsToRead, rqInsertRow has the count but no sync block, and rqReadBlob has neither.
  if (CursorRequestHasSync(Code)) Sync.Transfer(IO);
  if (CursorRequestHasRowsToRead(Code)) IO.Int32(RowsToRead);
}
NOX_MESSAGE_IMPL(TNOXCursorRequest)

template <class TIO>
void TNOXCursorReply::Transfer(TIO& IO) {
  // The reader must be given the request's Code, and the RowSize and MaxRows of Block, before
  // Read, since none of them is in the reply.
  if (Code == rqRefreshCursor) {
    if (IO.PeerAtLeast(ProtocolVersionOf(2, 1)))
      IO.Bool(Result);
    else if constexpr (TIO::Reading)
      Result = false;
  }
  if (Code == rqSaveToStream) IO.Bytes(Bytes);
  State.Transfer(IO);
  Block.Transfer(IO);
  // For other codes nothing is transferred and Found keeps its value.
  if (Code == rqSetToBookmark || Code == rqLocateRow || Code == rqFindRow) IO.Bool(Found);
}
NOX_MESSAGE_IMPL(TNOXCursorReply)

template <class TIO>
void TNOXInitializeRowReply::Transfer(TIO& IO) {
  // The peer's version sets the row layout: both parts are off before 2.5, Modified is on at 2.5
  // and 2.6, and BLOBs join from 2.7.
  IO.Row(Row, IO.PeerAtLeast(ProtocolVersionOf(2, 5)), IO.PeerAtLeast(ProtocolVersionOf(2, 7)));
}
NOX_MESSAGE_IMPL(TNOXInitializeRowReply)

// ---- callbacks ----------------------------------------------------------------------------------------

template <class TIO>
void TNOXLoginCallback::Transfer(TIO& IO) {
  IO.Str(UserName);
  IO.Str(Password);
  IO.Bool(Continue);
}
NOX_MESSAGE_IMPL(TNOXLoginCallback)

template <class TIO>
void TNOXLoginAnswer::Transfer(TIO& IO) {
  // The remaining fields follow even when Handled is false, so the layout does not depend on it.
  IO.Bool(Handled);
  IO.Str(UserName);
  IO.Str(Password);
  IO.Bool(Continue);
}
NOX_MESSAGE_IMPL(TNOXLoginAnswer)

template <class TIO>
void TNOXProgressCallback::Transfer(TIO& IO) {
  IO.Int32(PercentDone);
}
NOX_MESSAGE_IMPL(TNOXProgressCallback)

template <class TIO>
void TNOXDebugNotificationCallback::Transfer(TIO& IO) {
  IO.Int32(LineNumber);
  IO.Int32(ErrorCode);
  // Code 0 means no error, so the text and position are left out. The reader has just read
  // ErrorCode and stops at the same point, leaving the error fields at their earlier values.
  if (ErrorCode == 0) return;
  IO.Str(ErrorMessage);
  IO.Int32(ErrorLine);
  IO.Int32(ErrorColumn);
}
NOX_MESSAGE_IMPL(TNOXDebugNotificationCallback)

}  // namespace nox
