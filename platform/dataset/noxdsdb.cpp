// Database errors, parameter lists and the connection base.
#include "noxdsdb.h"

#include "noxstring.h"

namespace nox {

// Raises database errors, keeps parameters in an owning list searched by name, and runs the
// connect and disconnect sequence with its events. A connected state set during loading is stored,
// then replayed through the same setter once loading ends.
void DatabaseError(String Msg) { throw EDatabaseError(std::move(Msg)); }

TParam& TParams::CreateParam(TFieldType DataType, const String& Name, TParamType ParamType) {
  return AddParam(std::make_unique<TParam>(Name, DataType, ParamType));
}

TParam& TParams::AddParam(std::unique_ptr<TParam> Param) {
  FItems.push_back(std::move(Param));
  // The list holds pointers, so this reference stays valid when later additions make the vector
  // grow.
  return *FItems.back();
}

TParam* TParams::FindParam(StringView Name) const {
  for (const auto& Item : FItems)
    if (SameTextIgnoreCase(Item->Name(), Name)) return Item.get();
  return nullptr;
}

TParam& TParams::ParamByName(StringView Name) const {
  TParam* Found = FindParam(Name);
  if (!Found) DatabaseError(FormatMsg(u"Parameter '%s' not found", {Name}));
  return *Found;
}

void TCustomConnection::SetConnected(bool Value) {
  if (IsLoading()) {
    FStreamedConnected = Value;
    return;
  }
  if (Value == GetConnected()) return;
  const TNotifyEvent& Before = Value ? BeforeConnect : BeforeDisconnect;
  const TNotifyEvent& After = Value ? AfterConnect : AfterDisconnect;
  // An exception here or in the connect step leaves at once, so the After event does not run.
  if (Before) Before(this);
  if (Value)
    DoConnect();
  else
    DoDisconnect();
  if (After) After(this);
}

void TCustomConnection::Loaded() {
  TComponent::Loaded();
  if (!FStreamedConnected) return;
  // Cleared before the attempt, so a failed connect is not replayed.
  FStreamedConnected = false;
  try {
    SetConnected(true);
  } catch (...) {
    // A designer keeps the component loaded and shows the error; a program gets it.
    if (!IsDesigning()) throw;
    HandleApplicationException(this);
  }
}

}  // namespace nox
