// The component model the data-access components are built on: components with an owner that
// frees what it owns, notifications when components come and go, the loading, design-time and
// destroying states, the application's replaceable exception handler, the silent abort, the
// conversion error and a growable bit set.
//
// Nothing here is ever written to a file: the loading state only lets a component defer a
// recorded setting (an engine's Active, a connection's Connected) until Loaded.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "noxbitmap.h"
#include "noxdefs.h"

namespace nox {

class TComponent;

// A handler told which component fired it.
using TNotifyEvent = std::function<void(TComponent* Sender)>;

// Component state flags.
using TComponentState = uint32_t;
inline constexpr TComponentState csLoading = 1, csDesigning = 2, csDestroying = 4;

enum class TOperation { opInsert, opRemove };

// The silent abort: the application's exception handler shows no message for it.
class EAbort : public Exception {
public:
  EAbort();
};
// Raises the silent abort.
[[noreturn]] void Abort();

// A value could not be converted (text to number, date, ...).
class EConvertError : public Exception {
public:
  using Exception::Exception;
};

// Receives an exception that reached the application; E is never null.
using TExceptionEvent = std::function<void(TComponent* Sender, const std::exception_ptr& E)>;
// Replaces the application's exception handler; an empty handler restores the default, which
// writes the message to standard error and shows nothing for the silent abort.
void SetApplicationExceptionHandler(TExceptionEvent Handler);
// Hands the exception being handled to the application's exception handler; call inside catch.
void HandleApplicationException(TComponent* Sender);

class TComponent {
public:
  // Owner (may be null) then owns the component and frees it; a designing owner makes it designing.
  explicit TComponent(TComponent* AOwner);
  // Tells every component that asked for free notification, frees the owned components (last
  // first) and leaves the owner.
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  const String& Name() const { return FName; }
  virtual void SetName(const String& Value) { FName = Value; }
  TComponentState ComponentState() const { return FComponentState; }
  bool IsLoading() const { return (FComponentState & csLoading) != 0; }
  bool IsDesigning() const { return (FComponentState & csDesigning) != 0; }
  bool IsDestroying() const { return (FComponentState & csDestroying) != 0; }
  // Switches the design-time state of this component and of everything it owns.
  void SetDesigning(bool Value);

  int32_t ComponentCount() const { return static_cast<int32_t>(FComponents.size()); }
  // The owned component at Index (0 <= Index < ComponentCount).
  TComponent* Components(int32_t Index) const { return FComponents[Index]; }
  // Takes ownership of AComponent (leaving its old owner) and notifies opInsert.
  void InsertComponent(TComponent* AComponent);
  // Notifies opRemove and gives up ownership of AComponent without freeing it.
  void RemoveComponent(TComponent* AComponent);
  // Asks that AComponent be told (Notification opRemove) when this component is freed, and the
  // other way round.
  void FreeNotification(TComponent* AComponent);
  // Undoes FreeNotification.
  void RemoveFreeNotification(TComponent* AComponent);

  // Enters the loading state: settings that take effect on their own are recorded until Loaded.
  void BeginLoading();
  // Leaves the loading state through Loaded.
  void EndLoading();

protected:
  // Frees the owned components, last first. A subclass whose owned components use its own members
  // calls it in its destructor (the base's runs after those members are gone).
  void DestroyComponents();
  // Called when loading ends; overrides apply what they recorded, then call the base, which
  // clears the loading state.
  virtual void Loaded();
  // A component was inserted into or removed from the owner, or a component this one asked
  // about is being freed. The base forwards removals to the owned components.
  virtual void Notification(TComponent* AComponent, TOperation Operation);

private:
  void NotifyOwned(TComponent* AComponent, TOperation Operation);
  static void Unlink(std::vector<TComponent*>& List, TComponent* AComponent);

  TComponent* FOwner = nullptr;
  String FName;
  TComponentState FComponentState = 0;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
};

// A growable set of bits numbered from 0.
class TBits {
public:
  // The number of bits held (one past the highest bit ever set).
  int32_t Size() const { return FBits.BitCount(); }
  // Bit Index; False for bits past Size or below 0.
  bool Bit(int32_t Index) const;
  // Sets or clears bit Index (>= 0), growing the set as needed.
  void SetBit(int32_t Index, bool Value);
  // The lowest clear bit; Size when every bit is set.
  int32_t OpenBit() const;

private:
  TNOXBitmap FBits;  // bit N of the set is bitmap bit N + 1
};

}  // namespace nox
