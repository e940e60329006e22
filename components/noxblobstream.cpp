// The BLOB stream over a row value's in-memory BLOB contents.
#include "noxblobstream.h"

#include "noxcommon.h"
#include "noxcomperror.h"
#include "noxdataset.h"
#include "noxrow.h"
#include "noxstring.h"

namespace nox {

namespace {

// The field's own modified flag: only BLOB and memo fields keep one.
bool FieldModified(const TField& Field) {
  // The cast gives null for other field kinds, so they count as unmodified.
  const auto* Blob = dynamic_cast<const TBlobField*>(&Field);
  return Blob && Blob->Modified();
}

[[noreturn]] void FieldReadOnly(const TField& Field) { DatabaseError(FormatMsg(SFieldReadOnly, {Field.DisplayName()})); }

// In these two states the field's modified flag is not consulted: a stream opened there cannot
// pass for an edit already under way, and its contents are unloaded on destruction.
bool ReadsOnly(TDataSetState State) { return State == TDataSetState::dsFilter || State == TDataSetState::dsOldValue; }

}  // namespace

TNOXBlobStream::TNOXBlobStream(TField& Field, int32_t Mode)
    : FField(&Field), FDataSet(dynamic_cast<TNOXDataSet*>(Field.DataSet())), FCreateMode(Mode) {
  // The cast gives null for a field without a dataset as well as for a dataset of another class.
  if (!FDataSet) DatabaseError(SDataSetClosed);
  FBuffer = FDataSet->GetActiveRecordBuffer();
  // FRowValue stays null, which turns the other methods into no-ops and the reads into 0.
  if (!FBuffer) return;
  const TDataSetState State = FDataSet->State();
  const bool WasModified = !ReadsOnly(State) && FieldModified(Field);
  if (!WasModified && Mode != bmRead) {
    if (Field.ReadOnly() && Field.FieldKind() != TFieldKind::fkInternalCalc) FieldReadOnly(Field);
    if (State != TDataSetState::dsEdit && State != TDataSetState::dsInsert && State != TDataSetState::dsSetKey)
      DatabaseError(SNotEditing);
  }
  try {
    TNOXRowValue& Value = FDataSet->FieldRowValue(FBuffer, Field);
    Value.LoadBlobStream();
    // The stream belongs to the row value and stays loaded after an earlier edit, so its position
    // may be left over.
    Value.GetBlobStream()->SetPosition(0);
    // Only bmWrite empties the contents; bmReadWrite keeps them for changing in place.
    if (Mode == bmWrite) {
      Value.GetBlobStream()->SetSize(0);
      Value.SetNull(true);
      FModified = true;
    }
    // Registered last: a stream whose set-up fails is freed and must not stay in the dataset's list.
    FDataSet->RegisterBlobStream(*this);
    // Set only after the set-up has succeeded, as a non-null FRowValue tells the destructor to
    // unregister.
    FRowValue = &Value;
  } catch (const ENOXAbortException&) {
    // An aborted load is swallowed: the object exists, but reads as empty.
    FRowValue = nullptr;
  } catch (...) {
    RaiseComponentError();
  }
}

TNOXBlobStream::~TNOXBlobStream() {
  if (!FRowValue) return;
  FDataSet->UnregisterBlobStream(*this);
  auto* BlobField = dynamic_cast<TBlobField*>(FField);
  // Must come before the test below, which would otherwise unload contents that were just written.
  if ((FModified || FCreateMode == bmWrite) && BlobField) BlobField->SetModified(true);
  if (ReadsOnly(FDataSet->State()) || !FieldModified(*FField)) {
    try {
      FRowValue->UnloadBlobStream();
    } catch (...) {
      HandleApplicationException(FDataSet);
    }
  }
  // A bmWrite stream counts as modified from its opening, so it notifies even when nothing was
  // written.
  if (!FModified) return;
  try {
    FDataSet->DataEvent(TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(FField));
  } catch (...) {
    HandleApplicationException(FDataSet);
  }
}

void TNOXBlobStream::Detach() { FRowValue = nullptr; }

// Needs a non-null FRowValue; callers test it first.
TNOXMemoryStream& TNOXBlobStream::Blob() const { return *FRowValue->GetBlobStream(); }

void TNOXBlobStream::CheckWritable() const {
  if (FCreateMode == bmRead) FieldReadOnly(*FField);
}

int64_t TNOXBlobStream::GetPosition() const { return FRowValue ? Blob().GetPosition() : 0; }

void TNOXBlobStream::SetPosition(int64_t Value) {
  if (FRowValue) Blob().SetPosition(Value);
}

int64_t TNOXBlobStream::GetSize() const { return FRowValue ? Blob().GetSize() : 0; }

void TNOXBlobStream::SetSize(int64_t Value) {
  if (!FRowValue) return;
  Blob().SetSize(Value);
  FModified = true;
}

int64_t TNOXBlobStream::Seek(int64_t Offset, TNOXStreamOrigin Origin) {
  if (!FRowValue) return 0;
  switch (Origin) {
    case orBeginning:
    case orCurrent:
    case orEnd:
      return Blob().Seek(Offset, Origin);
    default:
      return 0;
  }
}

int32_t TNOXBlobStream::Read(TBytes& Buffer, int32_t Offset, int32_t Count) {
  return FRowValue ? Blob().Read(Buffer, Offset, Count) : 0;
}

int32_t TNOXBlobStream::Read(void* Buffer, int32_t Count) { return FRowValue ? Blob().Read(Buffer, Count) : 0; }

int32_t TNOXBlobStream::Write(const TBytes& Buffer, int32_t Offset, int32_t Count) {
  if (!FRowValue) return 0;
  CheckWritable();
  const int32_t Written = Blob().Write(Buffer, Offset, Count);
  // Set whatever count comes back, so a write of 0 bytes marks the stream too.
  FModified = true;
  return Written;
}

int32_t TNOXBlobStream::Write(const void* Buffer, int32_t Count) {
  if (!FRowValue) return 0;
  CheckWritable();
  const int32_t Written = Blob().Write(Buffer, Count);
  FModified = true;
  return Written;
}

void TNOXBlobStream::Truncate() {
  if (!FRowValue) return;
  CheckWritable();
  // With 10 bytes and the position at 4, the first 4 bytes remain.
  Blob().SetSize(Blob().GetPosition());
  FModified = true;
}

}  // namespace nox
