// Data sources, data links and the master data link.
#include "noxdsdatalink.h"

#include <algorithm>

namespace nox {

namespace {

// A link compares this answer before and after a state change, so going straight from one of these
// states to another, such as edit to insert, raises no EditingChanged.
bool IsEditingState(TDataSetState State) {
  return State == TDataSetState::dsEdit || State == TDataSetState::dsInsert || State == TDataSetState::dsSetKey;
}

}  // namespace

// ---- TDataSource -------------------------------------------------------------------------------------

TDataSource::TDataSource(TComponent* AOwner) : TComponent(AOwner) {}

TDataSource::~TDataSource() {
  // Leaves the dataset directly, not through SetDataSet, so no OnStateChange is raised while the
  // source is dying. Each link then goes inactive through its own SetDataSource(nullptr), which
  // also takes it off FDataLinks and so ends the loop.
  if (FDataSet) FDataSet->RemoveDataSource(this);
  FDataSet = nullptr;
  while (!FDataLinks.empty()) FDataLinks.back()->SetDataSource(nullptr);
}

void TDataSource::SetDataSet(TDataSet* Value) {
  if (Value == FDataSet) return;
  // Tested before anything changes, so a refused dataset leaves the source joined to its old one.
  // If this source drives detail D through a master link, SetDataSet(D) raises, since D would
  // become its own master.
  if (Value && IsLinkedTo(Value)) DatabaseError(SCircularDataLink);
  if (FDataSet) FDataSet->RemoveDataSource(this);
  FDataSet = Value;
  // Joining an open dataset recounts its buffers, so the ring already fits the links' windows when
  // UpdateState wakes them.
  if (Value) Value->AddDataSource(this);
  UpdateState();
}

void TDataSource::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  UpdateState();
}

// Searches downwards, from each link's detail to the sources on that detail and their links in
// turn.
bool TDataSource::IsLinkedTo(TDataSet* DataSet) const {
  for (TDataLink* Link : FDataLinks) {
    TDataSet* Detail = Link->GetDetailDataSet();
    if (!Detail) continue;
    if (Detail == DataSet) return true;
    for (TDataSource* Source : Detail->FDataSources)
      if (Source->IsLinkedTo(DataSet)) return true;
  }
  return false;
}

void TDataSource::UpdateState() {
  const TDataSetState State = FDataSet && FEnabled ? FDataSet->State() : TDataSetState::dsInactive;
  const bool Changed = State != FState;
  FState = State;
  // A handler may add or remove links, which would invalidate iterators into FDataLinks, so the
  // loop runs over a copy.
  const std::vector<TDataLink*> Links = FDataLinks;
  for (TDataLink* Link : Links) Link->UpdateState();
  if (Changed && OnStateChange) OnStateChange(this);
}

void TDataSource::DataEvent(TDataEvent Event, intptr_t Info) {
  // Handled before the inactive test below, because this event is what brings an inactive source
  // to life.
  if (Event == TDataEvent::deUpdateState) {
    UpdateState();
    return;
  }
  if (FState == TDataSetState::dsInactive) return;
  // By index: a link may leave the source while the event goes round.
  for (size_t I = 0; I < FDataLinks.size(); ++I) FDataLinks[I]->DataEvent(Event, Info);
  switch (Event) {
    case TDataEvent::deFieldChange:
    case TDataEvent::deRecordChange:
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deLayoutChange:
      // Info is a field pointer only for a field change; a scroll, for one, carries a distance
      // there.
      if (OnDataChange) OnDataChange(this, Event == TDataEvent::deFieldChange ? reinterpret_cast<TField*>(Info) : nullptr);
      break;
    case TDataEvent::deUpdateRecord:
      if (OnUpdateData) OnUpdateData(this);
      break;
    default:
      break;
  }
}

void TDataSource::AddDataLink(TDataLink* Link) {
  FDataLinks.push_back(Link);
  if (FDataSet && FDataSet->Active()) FDataSet->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink* Link) { std::erase(FDataLinks, Link); }

// ---- TDataLink ---------------------------------------------------------------------------------------

TDataLink::~TDataLink() {
  if (FDataSource) FDataSource->RemoveDataLink(this);
}

void TDataLink::SetDataSource(TDataSource* Value) {
  if (Value == FDataSource) return;
  if (FDataSource) FDataSource->RemoveDataLink(this);
  FDataSource = Value;
  if (Value) Value->AddDataLink(this);
  UpdateState();
}

void TDataLink::SetBufferCount(int32_t Value) {
  // While inactive the number is just stored; the dataset collects it when it opens or the link
  // joins. While active the ring is resized first, since that may move the active record the
  // window must hold.
  FBufferCount = std::max(1, Value);
  if (!FActive) return;
  DataSet()->UpdateBufferCount();
  UpdateRange();
}

int32_t TDataLink::ActiveRecord() const { return FActive ? DataSet()->FActiveRecord - FFirstRecord : 0; }

void TDataLink::SetActiveRecord(int32_t Value) {
  if (FActive) DataSet()->FActiveRecord = FFirstRecord + Value;
}

int32_t TDataLink::RecordCount() const {
  if (!FActive) return 0;
  // With 10 records in the ring, a window starting at 8 and a buffer count of 5, the link has 2
  // records.
  return std::clamp(DataSet()->FRecordCount - FFirstRecord, 0, FBufferCount);
}

// Moves the window no further than needed. With 5 buffers and active record 7 the first record
// must lie in 3..7, so 0 becomes 3, 9 becomes 7 and 4 stays.
void TDataLink::UpdateRange() {
  TDataSet* Set = DataSet();
  const int32_t Active = Set->FActiveRecord;
  const int32_t Low = std::max(0, Active - FBufferCount + 1);
  FFirstRecord = std::clamp(FFirstRecord, Low, Active);
}

void TDataLink::UpdateState() {
  const bool NowActive = FDataSource && FDataSource->State() != TDataSetState::dsInactive;
  if (NowActive != FActive) {
    // Set before ActiveChanged runs, so an override already reads the new value from Active().
    FActive = NowActive;
    if (NowActive) {
      FFirstRecord = 0;
      UpdateRange();
    }
    ActiveChanged();
  }
  const bool NowEditing = FActive && IsEditingState(FDataSource->State());
  if (NowEditing != FEditing) {
    FEditing = NowEditing;
    EditingChanged();
  }
}

void TDataLink::DataEvent(TDataEvent Event, intptr_t Info) {
  switch (Event) {
    case TDataEvent::deFieldChange:
    case TDataEvent::deRecordChange:
      // While UpdateData writes this link's value into a field, the change it causes must not come
      // back and reload the link.
      if (!FUpdating) RecordChanged(reinterpret_cast<TField*>(Info));
      break;
    case TDataEvent::deDataSetScroll: {
      // Info is how far the dataset's buffer indexes moved; the window follows its records first.
      const int32_t Followed = FFirstRecord + static_cast<int32_t>(Info);
      FFirstRecord = Followed;
      UpdateRange();
      // Say the full ring drops its first record, the active record stays at 9 and a 5-record
      // window starts at 5. Info is -1, Followed is 4, UpdateRange moves it back to 5, and the
      // link is told 1.
      DataSetScrolled(FFirstRecord - Followed);
      break;
    }
    case TDataEvent::deDataSetChange:
      UpdateRange();
      DataSetChanged();
      break;
    case TDataEvent::deLayoutChange:
      UpdateRange();
      LayoutChanged();
      break;
    case TDataEvent::deUpdateRecord:
      FUpdating = true;
      try {
        UpdateData();
      } catch (...) {
        FUpdating = false;
        throw;
      }
      FUpdating = false;
      break;
    case TDataEvent::deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case TDataEvent::deFocusControl:
      FocusControl(reinterpret_cast<TField*>(Info));
      break;
    default:
      break;
  }
}

// ---- TMasterDataLink ---------------------------------------------------------------------------------

void TMasterDataLink::SetFieldNames(const String& Value) {
  FFieldNames = Value;
  ActiveChanged();
}

// Also runs when the field names or the master's layout change, so the field pointers are looked
// up afresh each time. A closed or dying detail gets no callback; an active master without field
// names counts as disabled.
void TMasterDataLink::ActiveChanged() {
  FFields.clear();
  if (Active()) FFields = DataSet()->GetFieldList(FFieldNames);
  if (!FDataSet->Active() || FDataSet->IsDestroying()) return;
  if (Active() && !FFields.empty()) {
    if (OnMasterChange) OnMasterChange();
  } else if (OnMasterDisable) {
    OnMasterDisable();
  }
}

// A null Field means the whole record changed, which is also how scrolls and dataset changes
// arrive through DataSetChanged. A single field matters only if it is one of the master fields.
void TMasterDataLink::RecordChanged(TField* Field) {
  if (DataSource()->State() == TDataSetState::dsSetKey || !FDataSet->Active() || FFields.empty()) return;
  if (Field && std::find(FFields.begin(), FFields.end(), Field) == FFields.end()) return;
  if (OnMasterChange) OnMasterChange();
}

void TMasterDataLink::CheckBrowseMode() {
  // The detail's pending edit is posted or cancelled before the master leaves its record. The test
  // is needed because CheckBrowseMode raises on a closed dataset.
  if (FDataSet->Active()) FDataSet->CheckBrowseMode();
}

}  // namespace nox
