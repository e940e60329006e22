// The component model: ownership, notifications, states, the application's exception handler,
// the silent abort and the growable bit set.
#include "noxdsclasses.h"

#include <algorithm>
#include <iostream>

namespace nox {

// Keeps a tree of owned components together with symmetric links between components that want to
// hear of each other's end. Insertion and removal pass through NotifyOwned, which tells the owner
// and the components it owns; destruction first tells the linked components, then frees the owned
// ones, then leaves the owner. Exceptions caught by the application go to one replaceable handler,
// and the bit set maps its zero-based indexes onto a bitmap numbered from 1.
EAbort::EAbort() : Exception(u"Operation aborted") {}

void Abort() { throw EAbort(); }

namespace {

// Set and read on the application's thread.
TExceptionEvent GApplicationExceptionHandler;

void ShowExceptionOnStdErr(const std::exception_ptr& E) {
  try {
    std::rethrow_exception(E);
  } catch (const EAbort&) {
  } catch (const std::exception& Ex) {
    std::cerr << Ex.what() << '\n';
  } catch (...) {
    std::cerr << "Unknown exception\n";
  }
}

}  // namespace

void SetApplicationExceptionHandler(TExceptionEvent Handler) { GApplicationExceptionHandler = std::move(Handler); }

void HandleApplicationException(TComponent* Sender) {
  std::exception_ptr E = std::current_exception();
  // Outside a catch block there is no current exception, so the call does nothing.
  if (!E) return;
  if (GApplicationExceptionHandler)
    GApplicationExceptionHandler(Sender, E);
  else
    ShowExceptionOnStdErr(E);
}

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner) {
    if (AOwner->IsDesigning()) FComponentState |= csDesigning;
    // The owner is notified while only the base part of this component is constructed, so a
    // Notification override must not use its subclass members on opInsert.
    AOwner->InsertComponent(this);
  }
}

TComponent::~TComponent() {
  FComponentState |= csDestroying;
  // Each link is popped and its reverse entry removed before the call, so the loop ends and Other
  // no longer points here even if its Notification changes the lists.
  while (!FFreeNotifies.empty()) {
    TComponent* Other = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    Unlink(Other->FFreeNotifies, this);
    Other->Notification(this, TOperation::opRemove);
  }
  DestroyComponents();
  if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    TComponent* Owned = FComponents.back();
    // Clears FOwner before the delete, so the destructor of Owned does not remove itself from this
    // list a second time.
    RemoveComponent(Owned);
    delete Owned;
  }
}

void TComponent::SetDesigning(bool Value) {
  if (Value)
    FComponentState |= csDesigning;
  else
    FComponentState &= ~csDesigning;
  for (TComponent* Owned : FComponents) Owned->SetDesigning(Value);
}

void TComponent::InsertComponent(TComponent* AComponent) {
  if (AComponent->FOwner == this) return;
  if (AComponent->FOwner) AComponent->FOwner->RemoveComponent(AComponent);
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
  NotifyOwned(AComponent, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (AComponent->FOwner != this) return;
  // Runs while AComponent is still in the list with its owner set, so handlers can still see where
  // it belonged.
  NotifyOwned(AComponent, TOperation::opRemove);
  Unlink(FComponents, AComponent);
  AComponent->FOwner = nullptr;
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  // Links are added and removed in pairs, so checking one side is enough to prevent duplicates.
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end()) {
    FFreeNotifies.push_back(AComponent);
    AComponent->FFreeNotifies.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (!AComponent) return;
  Unlink(FFreeNotifies, AComponent);
  Unlink(AComponent->FFreeNotifies, this);
}

void TComponent::BeginLoading() { FComponentState |= csLoading; }

void TComponent::EndLoading() {
  if (IsLoading()) Loaded();
}

void TComponent::Loaded() { FComponentState &= ~csLoading; }

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation != TOperation::opRemove) return;
  // Iterates over a copy because a handler may insert or remove components.
  for (TComponent* Owned : std::vector<TComponent*>(FComponents))
    if (Owned != AComponent) Owned->Notification(AComponent, Operation);
}

void TComponent::NotifyOwned(TComponent* AComponent, TOperation Operation) {
  Notification(AComponent, Operation);
  // Only insertion needs this loop, as the base Notification already forwards removals.
  if (Operation == TOperation::opInsert)
    for (TComponent* Owned : std::vector<TComponent*>(FComponents))
      if (Owned != AComponent) Owned->Notification(AComponent, Operation);
}

void TComponent::Unlink(std::vector<TComponent*>& List, TComponent* AComponent) {
  auto It = std::find(List.begin(), List.end(), AComponent);
  if (It != List.end()) List.erase(It);
}

bool TBits::Bit(int32_t Index) const { return Index >= 0 && Index < Size() && FBits.BitSet(Index + 1); }

void TBits::SetBit(int32_t Index, bool Value) {
  if (Index < 0) return;
  if (Index >= Size()) {
    // Bits past the end already read as clear, so clearing one does not grow the set.
    if (!Value) return;
    FBits.SetBitCount(Index + 1);
  }
  if (Value)
    FBits.SetBit(Index + 1);
  else
    FBits.ClearBit(Index + 1);
}

int32_t TBits::OpenBit() const {
  int32_t Value = 0;
  // With bits 0 and 1 set and bit 2 clear, the bitmap finds its bit 3 and the result is 2.
  return FBits.NextBitClear(Value) ? Value - 1 : Size();
}

}  // namespace nox
