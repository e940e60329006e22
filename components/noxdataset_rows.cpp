// The dataset's explicit record locks and its cursor streams: a lock taken on the active record's
// row stays until it is released (or the cursor closes), and SaveToStream and LoadFromStream move
// all visible rows as a cursor stream through an application's stream.
#include "noxcomperror.h"
#include "noxcursor.h"
#include "noxdataset.h"
#include "noxstreamwrapper.h"

namespace nox {

// ---- record locks -----------------------------------------------------------------------------------

void TNOXDataSet::LockCurrentRecord() {
  CheckBrowseMode();
  if (IsEmpty()) DatabaseError(SDataSetEmpty);
  PlaceCursorOnActiveRecord();
  CursorCall([this] { FHandle->LockRow(BufferRow(ActiveBuffer()), -1, -1); });
  GetCalcFields(ActiveBuffer());
  DataEvent(TDataEvent::deRecordChange, 0);
}

void TNOXDataSet::UnlockCurrentRecord() {
  CheckActive();
  if (IsEmpty()) return;
  PlaceCursorOnActiveRecord();
  CursorCall([this] { FHandle->UnlockRow(BufferRow(ActiveBuffer())); }, true);
}

void TNOXDataSet::UnlockAllRecords() {
  CheckActive();
  CursorCall([this] { FHandle->UnlockAllRows(); }, true);
}

bool TNOXDataSet::RecordIsLocked() {
  CheckActive();
  if (IsEmpty()) return false;
  PlaceCursorOnActiveRecord();
  bool Locked = false;
  CursorCall([&] { Locked = FHandle->GetRowLocked(); });
  return Locked;
}

// ---- cursor streams ---------------------------------------------------------------------------------

void TNOXDataSet::SaveToStream(TNOXStream& Stream) {
  CheckActive();
  TNOXStreamWrapper Wrapper(Stream);
  CursorCall([&] { FHandle->SaveToStream(Wrapper, false); });
}

void TNOXDataSet::LoadFromStream(TNOXStream& Stream) {
  CheckBrowseMode();
  Stream.SetPosition(0);
  TNOXStreamWrapper Wrapper(Stream);
  CursorCall([&] { FHandle->LoadFromStream(Wrapper, 0); });
  CursorPosChanged();
  if (IsEmpty())
    InternalFirst();
  else
    PlaceCursorOnActiveRecord();
  Resync(0);
}

}  // namespace nox
