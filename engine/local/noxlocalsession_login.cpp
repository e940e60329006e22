// Login, logout and the current-user stack of the local session.
#include "noxconfig.h"
#include "noxerror.h"
#include "noxlocalconfigmgr.h"
#include "noxlocalsession.h"
#include "noxlocalsession_config.h"
#include "noxstring.h"
#include "noxusers.h"

namespace nox {

namespace {

// Why a login on a session logged in as another user is refused.
constexpr char16_t RsnLoggedInAsAnother[] = u"The session is logged in as another user";

}  // namespace

void TNOXLocalSessionManager::RaiseLoginError(StringView Reason) {
  throw ENOXException(ErrLoginFailed, FormatMsg(MsgLoginFailed, {Reason}));
}

void TNOXLocalSessionManager::RaiseNotLoggedInError(StringView OperationText) {
  throw ENOXException(ErrNotLoggedIn, FormatMsg(MsgNotLoggedIn, {OperationText}));
}

void TNOXLocalSessionManager::CheckLoggedIn(StringView OperationText) {
  if (FCurrentUser == nullptr) RaiseNotLoggedInError(OperationText);
}

// A login reads the user's verifier under the configuration's read lock and checks the password
// after it: neither the login handler's peer nor the password gate's line holds up a change of the
// configuration. The user becomes current under the lock again, only if its verifier is still the
// one checked.

TNOXLocalSessionManager::TLoginVerifier TNOXLocalSessionManager::ReadLoginVerifier(const String& UserName,
                                                                                 bool Again) {
  const TNOXConfigReadScope Reading(*FConfigManager);
  auto* User = static_cast<TNOXUser*>(FConfig->Users().FindByName(UserName, false));
  // A logged-in session stays its user's: a login as someone else would leave the caller believing
  // it is that user.
  if (Again && User != FCurrentUser) RaiseLoginError(RsnLoggedInAsAnother);
  if (User == nullptr) return {};
  String Verifier = User->LoginVerifier();
  // Only a user who may log in is checked as an administrator (System and a disabled one may not).
  const bool Administrator = !Verifier.empty() && FConfig->IsAdministrator(User);
  return {std::move(Verifier), Administrator};
}

TNOXUser* TNOXLocalSessionManager::UserStillChecked(const String& UserName, const String& Verifier) {
  auto* User = static_cast<TNOXUser*>(FConfig->Users().FindByName(UserName, false));
  return User != nullptr && User->LoginVerifier() == Verifier ? User : nullptr;
}

bool TNOXLocalSessionManager::StillLoggedInAs(const String& UserName, const String& Verifier) {
  const TNOXConfigReadScope Reading(*FConfigManager);
  TNOXUser* User = UserStillChecked(UserName, Verifier);
  return User != nullptr && User == FCurrentUser;
}

bool TNOXLocalSessionManager::BecomeUser(const String& UserName, const String& Verifier) {
  const TNOXConfigReadScope Reading(*FConfigManager);
  TNOXUser* User = UserStillChecked(UserName, Verifier);
  if (User == nullptr) return false;
  // The user is locked before it becomes current: a user whose lock fails is never logged in.
  FLockManager->LockObject(User, ltShared, -1);
  FCurrentUser = User;
  FCurrentUserID = User->ID();
  FCurrentUserName = User->GetName();
  try {
    LogEvent(lcInformation, fcLoginSession, {}, 0);
  } catch (...) {
    FCurrentUser = nullptr;
    FCurrentUserID = 0;
    FCurrentUserName.clear();
    FLockManager->UnlockObject(User, ltShared);
    throw;
  }
  return true;
}

bool TNOXLocalSessionManager::TryLoginUser(const String& UserName, const String& Password, bool Again) {
  FLastPasswordCheck = TNOXPasswordCheck::Refused;
  const TLoginVerifier Read = ReadLoginVerifier(UserName, Again);
  const String& Verifier = Read.Verifier;
  FLastPasswordCheck = CheckLoginPassword(
      Verifier, Password, {FPasswordLane, UserName, FPasswordWithdrawn, FPasswordLow || Again, Read.Administrator});
  if (FLastPasswordCheck == TNOXPasswordCheck::LaneFull) RaiseLoginError(RsnLoginsBusy);
  if (FLastPasswordCheck == TNOXPasswordCheck::Withdrawn) RaiseLoginError(RsnLoginAborted);
  if (FLastPasswordCheck != TNOXPasswordCheck::Matched) return false;
  if (Again ? StillLoggedInAs(UserName, Verifier) : BecomeUser(UserName, Verifier)) return true;
  // Changed or dropped while its password was checked: the password checked is no longer its.
  FLastPasswordCheck = TNOXPasswordCheck::Refused;
  return false;
}

void TNOXLocalSessionManager::Login(const String& UserName, const String& Password) {
  if (!FInitialized) throw ENOXException(ErrNotOpen, FormatMsg(MsgNotOpen, {TextSession, Name(), u"LOGIN"}));
  FLastPasswordCheck = TNOXPasswordCheck::Refused;
  try {
    String Name = UserName;
    String Pass = Password;
    bool Continue = true;
    bool Supplied = !Name.empty() && !Pass.empty();
    int32_t FailedAttempts = 0;
    // A session that is logged in checks the password all the same, and stays logged in when the
    // login fails.
    const bool Again = FCurrentUser != nullptr;
    for (;;) {
      if (!Supplied) Supplied = DoLogin(Name, Pass, Continue);
      if (!Supplied) RaiseLoginError(RsnBadUserOrPassword);
      if (!Continue) RaiseLoginError(RsnLoginAborted);
      if (TryLoginUser(Name, Pass, Again)) break;
      Name.clear();
      Pass.clear();
      if (++FailedAttempts > 2) RaiseLoginError(RsnTooManyLoginAttempts);
      Supplied = false;
    }
  } catch (...) {
    LogCurrentException(fcLoginSession);
    throw;
  }
  LoggedInUserChanged();
}

void TNOXLocalSessionManager::Logout() {
  if (FCurrentUser == nullptr) return;
  TNOXUser* User = FCurrentUser;
  try {
    FLockManager->UnlockObject(User, ltShared);
    LogEvent(lcInformation, fcLogoutSession, {}, 0);
  } catch (...) {
    // The user is logged out whatever failed: its lock goes with the session's slot at Close.
    FCurrentUser = nullptr;
    LogCurrentException(fcLogoutSession);
    FCurrentUserID = 0;
    FCurrentUserName.clear();
    LoggedInUserChanged();
    throw;
  }
  FCurrentUser = nullptr;
  FCurrentUserID = 0;
  FCurrentUserName.clear();
  LoggedInUserChanged();
}

// ---- Current-user stack -----------------------------------------------------------------------------

String TNOXLocalSessionManager::CurrentUserName() {
  TNOXUser* Reported = ReportedUser();
  return Reported == nullptr ? String() : Reported->GetName();
}

// The reported user is the bottom of the stack, or the current user while the stack is empty:
// a push, a pop and a change of the current user over a pushed one leave it (and its name, which
// every table open's system-user scope would otherwise copy three times) as it was.

void TNOXLocalSessionManager::PushCurrentUser() {
  ++FNumCurrentUsers;
  if (static_cast<int32_t>(FCurrentUsers.size()) < FNumCurrentUsers) FCurrentUsers.resize(FNumCurrentUsers);
  FCurrentUsers[FNumCurrentUsers - 1] = FCurrentUser;
}

void TNOXLocalSessionManager::SetCurrentUser(TNOXUser* User) {
  FCurrentUser = User;
  if (FNumCurrentUsers == 0) FCurrentUserName = CurrentUserName();
}

void TNOXLocalSessionManager::PopCurrentUser() {
  if (FNumCurrentUsers == 0) return;
  FCurrentUser = FCurrentUsers[FNumCurrentUsers - 1];
  --FNumCurrentUsers;
}

TNOXUser* TNOXLocalSessionManager::GetEffectiveUser() const {
  return FNumCurrentUsers >= 1 ? FCurrentUsers[FNumCurrentUsers - 1] : nullptr;
}

bool TNOXLocalSessionManager::IsSystemUser(TNOXUser* User) const {
  TNOXUser* Which = User != nullptr ? User : FCurrentUser;
  return Which != nullptr && FConfig != nullptr && Which == FConfig->GetSystemUser();
}

bool TNOXLocalSessionManager::IsAdministrator(TNOXUser* User) const {
  TNOXUser* Which = User != nullptr ? User : FCurrentUser;
  return Which != nullptr && FConfig != nullptr && FConfig->IsAdministrator(Which);
}

}  // namespace nox
