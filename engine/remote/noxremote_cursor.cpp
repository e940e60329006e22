// The remote cursor as its creators make it: registration, the server cursor's state, and the
// freeing of the server cursor. Navigation and editing are not part of this unit yet.
#include <stdexcept>
#include <string>

#include "noxenv.h"
#include "noxremote.h"

namespace nox {

namespace {

// Ties a client-side cursor object to a cursor the server holds under a handle. Construction
// records the manager and the handle and enters the object in the manager's cursor list;
// ApplyState then takes over the state the server reports; destruction leaves the list and sends
// the request that frees the server's cursor. The other navigation, editing, range, filter and
// caching operations end in this helper, which throws std::logic_error naming the operation.
// WriteBlob is the exception: it returns quietly.
[[noreturn]] void NotBuiltYet(const char* Operation) {
  throw std::logic_error(std::string("the remote cursor's ") + Operation + " is not built yet");
}

}  // namespace

// DatabaseManagerToUse is dereferenced for the character set while the base is being built, so it
// must not be null. The handle is the one the destructor later sends back, so each object stands
// for one cursor already open on the server.
TNOXRemoteCursor::TNOXRemoteCursor(TNOXRemoteDatabaseManager* DatabaseManagerToUse, int32_t ServerHandleToUse,
                                   StringView CursorName, bool OpenReadOnly, bool OpenExclusive)
    : TNOXCursor(CursorName, DatabaseManagerToUse->SessionManager().CharacterSet(), OpenReadOnly, OpenExclusive),
      FDatabaseManager(DatabaseManagerToUse),
      FServerHandle(ServerHandleToUse) {
  FDatabaseManager->Cursors().AddObject(this, false);
}

// The object leaves the manager's list before the free request goes out. Both steps go through
// FDatabaseManager, so the manager and its session must still exist when a cursor is destroyed.
// Name() is still usable here because the base part is destroyed after this body.
TNOXRemoteCursor::~TNOXRemoteCursor() {
  FDatabaseManager->Cursors().RemoveObject(this, true);
  FDatabaseManager->SessionManager().FreeServerObject(rqFreeCursor, FServerHandle, Name());
}

// Brings the local fields in line with a state the server sent; nothing is asked of the server by
// the assignments themselves.
void TNOXRemoteCursor::ApplyState(const TNOXCursorState& State) {
  // An unchanged or negative index is skipped. With FActiveIndex 0, a state of 2 runs the base's
  // change and then stores 2, while a state of -1 leaves the field at 0.
  if (State.ActiveIndex != FActiveIndex && State.ActiveIndex >= 0) {
    // The base compares with GetActiveIndex, so the number changes after it.
    TNOXCursor::SetActiveIndex(State.ActiveIndex);
    FActiveIndex = State.ActiveIndex;
  }
  // These fields are copied even when the index step above was skipped, so the row counts and the
  // filter and range flags follow each state applied.
  FFiltersInEffect = State.FiltersInEffect;
  FFilterExecutionTime = State.FilterExecutionTime;
  FRangeInEffect = State.RangeInEffect;
  FRowCount = State.RowCount;
  FTotalRowCount = State.TotalRowCount;
}

// The name is looked up in the local engine's environment for this cursor's character set, without
// a request to the server. The signed ID is converted to unsigned, so a negative one arrives there
// as a large number.
String TNOXRemoteCursor::GetCollationName(int32_t ID) {
  return FDatabaseManager->SessionManager().EngineManager()->Environment().GetCollationName(uint32_t(ID),
                                                                                            CharacterSet());
}

// Returns without touching its arguments, so both reference parameters keep the values the caller
// gave them.
void TNOXRemoteCursor::WriteBlob(int32_t, int32_t&, int32_t&, int32_t, TNOXMemoryStream&) {
  // BLOB contents reach the server inside the inserted and updated rows.
}

// The value-returning members below need no return statement because the helper is [[noreturn]];
// without that attribute their ends would count as reachable.
TNOXKeyValues* TNOXRemoteCursor::GetRangeStartValues() { NotBuiltYet("GetRangeStartValues"); }
TNOXKeyValues* TNOXRemoteCursor::GetRangeEndValues() { NotBuiltYet("GetRangeEndValues"); }
void TNOXRemoteCursor::SetRowNumber(int32_t) { NotBuiltYet("SetRowNumber"); }
void TNOXRemoteCursor::ReadCurrentRow(TNOXCursorRow&) { NotBuiltYet("ReadCurrentRow"); }
void TNOXRemoteCursor::MoveNext() { NotBuiltYet("MoveNext"); }
void TNOXRemoteCursor::MovePrior() { NotBuiltYet("MovePrior"); }
void TNOXRemoteCursor::ReadBlob(int32_t, int32_t, TNOXMemoryStream&, bool) { NotBuiltYet("ReadBlob"); }
void TNOXRemoteCursor::EvaluateColumnExpression(TNOXExprToken*, TNOXValue&, TNOXRowValues&) {
  NotBuiltYet("EvaluateColumnExpression");
}
void TNOXRemoteCursor::First() { NotBuiltYet("First"); }
void TNOXRemoteCursor::Next() { NotBuiltYet("Next"); }
void TNOXRemoteCursor::Prior() { NotBuiltYet("Prior"); }
void TNOXRemoteCursor::Last() { NotBuiltYet("Last"); }
bool TNOXRemoteCursor::Refresh() { NotBuiltYet("Refresh"); }
void TNOXRemoteCursor::GetCurrentRow(TNOXCursorRow&, bool) { NotBuiltYet("GetCurrentRow"); }
bool TNOXRemoteCursor::Insert(TNOXCursorRow&) { NotBuiltYet("Insert"); }
bool TNOXRemoteCursor::Update(TNOXCursorRow&) { NotBuiltYet("Update"); }
bool TNOXRemoteCursor::Delete(TNOXCursorRow&) { NotBuiltYet("Delete"); }
void TNOXRemoteCursor::Cancel(TNOXCursorRow&) { NotBuiltYet("Cancel"); }
void TNOXRemoteCursor::Flush() { NotBuiltYet("Flush"); }
bool TNOXRemoteCursor::SetToBookmark(TNOXKeyValues&) { NotBuiltYet("SetToBookmark"); }
void TNOXRemoteCursor::SetToSequenceNumber(int32_t) { NotBuiltYet("SetToSequenceNumber"); }
void TNOXRemoteCursor::SetToRowValues(TNOXRowValues&) { NotBuiltYet("SetToRowValues"); }
bool TNOXRemoteCursor::Locate(TNOXMappedCursorColumns&, TNOXValues&, int32_t, bool) { NotBuiltYet("Locate"); }
bool TNOXRemoteCursor::Find(TNOXKeyValues&, bool, bool) { NotBuiltYet("Find"); }
void TNOXRemoteCursor::SetRange(TNOXKeyValues&, TNOXKeyValues&) { NotBuiltYet("SetRange"); }
void TNOXRemoteCursor::CancelRange() { NotBuiltYet("CancelRange"); }
void TNOXRemoteCursor::SetSequenceRange(int32_t, int32_t) { NotBuiltYet("SetSequenceRange"); }
void TNOXRemoteCursor::CancelSequenceRange() { NotBuiltYet("CancelSequenceRange"); }
int32_t TNOXRemoteCursor::CreateFilter(StringView, bool, bool, bool) { NotBuiltYet("CreateFilter"); }
void TNOXRemoteCursor::DropFilter(int32_t) { NotBuiltYet("DropFilter"); }
void TNOXRemoteCursor::ActivateFilter(int32_t) { NotBuiltYet("ActivateFilter"); }
void TNOXRemoteCursor::DeactivateFilter(int32_t) { NotBuiltYet("DeactivateFilter"); }
void TNOXRemoteCursor::LoadFromStream(TNOXStream&, int32_t) { NotBuiltYet("LoadFromStream"); }
void TNOXRemoteCursor::SaveToStream(TNOXStream&, bool) { NotBuiltYet("SaveToStream"); }
void TNOXRemoteCursor::Copy(TNOXCursor&) { NotBuiltYet("Copy"); }
void TNOXRemoteCursor::Empty(bool) { NotBuiltYet("Empty"); }
TNOXCursor* TNOXRemoteCursor::StartCachedUpdates() { NotBuiltYet("StartCachedUpdates"); }
void TNOXRemoteCursor::ApplyCachedUpdates(bool) { NotBuiltYet("ApplyCachedUpdates"); }
void TNOXRemoteCursor::CancelCachedUpdates() { NotBuiltYet("CancelCachedUpdates"); }

}  // namespace nox
