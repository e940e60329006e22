// The service routines (see WinServices.h): each opens the services folder, does one thing and
// waits, bounded by the wait limit, for the state it aims at.
#include "WinServices.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "noxguidialogs.h"
#include "noxservices.h"
#include "noxstring.h"

namespace zep {

using namespace nox;

namespace {

TServiceSettings& Settings() {
  static TServiceSettings Current;
  return Current;
}

bool IsThisComputer(const String& Machine) {
  return Machine.empty() || SameTextIgnoreCase(Machine, LocalComputerName());
}

std::unique_ptr<TServiceManager> OpenManager(const String& Machine, bool FullAccess) {
  String Reason;
  return IsThisComputer(Machine) ? TServiceManager::Open(Settings().Folder, FullAccess, Reason) : nullptr;
}

void ShowServiceBox(const String& Service, const String& Text, TMsgDlgType Type) {
  TMessageRequest Request;
  Request.Text = Text;
  Request.Caption = Service;
  Request.Type = Type;
  Request.TopMost = true;
  GuiDialogs().MessageBox(nullptr, Request);
}

// The services folder opened for changes; null, after an error box, when it cannot be.
std::unique_ptr<TServiceManager> OpenManagerForChanges(const String& Service) {
  auto Manager = OpenManager(String(), true);
  if (!Manager) ShowServiceBox(Service, u"Error trying to open SC Manager", TMsgDlgType::mtError);
  return Manager;
}

// Says in an error box that Service could not be Done ("installed", "removed") for Reason.
void ShowServiceFailure(const String& Service, const char16_t* Done, String Reason) {
  if (!Reason.empty() && Reason.back() == u'.') Reason.pop_back();
  ShowServiceBox(Service, u"The service " + Service + u" could not be " + Done + u" (" + Reason + u").",
                 TMsgDlgType::mtError);
}

// Polls while the service is in Pending, until the wait limit has passed, a query fails or the
// check point goes back; True when the last state read is Target.
bool WaitForState(TServiceManager& Manager, const String& Service, TServiceStatus Status, int32_t Pending,
                  int32_t Target) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point Deadline = Clock::now() + std::chrono::milliseconds(Settings().WaitLimitMs);
  while (Status.CurrentState == Pending) {
    const uint32_t Kept = Status.CheckPoint;
    const Clock::time_point Now = Clock::now();
    if (Now >= Deadline) break;
    const auto Hint = std::chrono::milliseconds(std::max<uint32_t>(Status.WaitHint, 10));
    std::this_thread::sleep_for(std::min<Clock::duration>(Hint, Deadline - Now));
    if (!Manager.QueryStatus(Service, Status) || Status.CheckPoint < Kept) break;
  }
  return Status.CurrentState == Target;
}

// Starts or stops Service and waits for Target; a failure's reason, when known, goes to Reason:
// the services' refusal, or the last line a service that ended during its start wrote to its log.
bool ControlService(const String& Machine, const String& Service, bool Start, String& Reason) {
  auto Manager = OpenManager(Machine, false);
  TServiceStatus Status;
  if (!Manager || !Manager->Exists(Service)) return false;
  const int64_t LogStart = Manager->LogSize(Service);
  const bool Sent = Start ? Manager->Start(Service, Reason) : Manager->Stop(Service, Reason);
  if (!Sent || !Manager->QueryStatus(Service, Status)) return false;
  const bool Reached = Start ? WaitForState(*Manager, Service, Status, ssStartPending, ssRunning)
                             : WaitForState(*Manager, Service, Status, ssStopPending, ssStopped);
  if (Start && !Reached && Manager->QueryStatus(Service, Status) && Status.CurrentState == ssStopped)
    Reason = Manager->LastLogLine(Service, LogStart);
  return Reached;
}

}  // namespace

void SetServiceSettings(const TServiceSettings& NewSettings) { Settings() = NewSettings; }

String LocalComputerName() {
  char Name[256] = {};
  if (gethostname(Name, sizeof(Name) - 1) != 0) return String();
  return FromUtf8(Name);
}

int32_t ServiceGetStatus(const String& Machine, const String& Service) {
  auto Manager = OpenManager(Machine, false);
  TServiceStatus Status;
  if (!Manager || !Manager->QueryStatus(Service, Status)) return ssNotInstalled;
  return Status.CurrentState;
}

bool ServiceStart(const String& Machine, const String& Service, String& Reason) {
  return ControlService(Machine, Service, true, Reason);
}

bool ServiceStart(const String& Machine, const String& Service) {
  String Reason;
  return ServiceStart(Machine, Service, Reason);
}

bool ServiceStop(const String& Machine, const String& Service) {
  String Reason;
  return ControlService(Machine, Service, false, Reason);
}

bool ServiceInstall(const String& Service, const String& DisplayName, const String& Group, bool Silent,
                    const String& Binary) {
  auto Manager = OpenManagerForChanges(Service);
  if (!Manager) return false;
  String Reason;
  if (!Manager->Create({Service, DisplayName, Binary, u"auto", Group}, Reason)) {
    ShowServiceFailure(Service, u"installed", std::move(Reason));
    return false;
  }
  if (!Silent) ShowServiceBox(Service, u"Your service was Installed sucesfuly!", TMsgDlgType::mtInformation);
  return true;
}

bool ServiceUninstall(const String& Service, bool Silent) {
  // A removal refused (a service started meanwhile, a services folder that may not be written) is
  // said: the page would otherwise show the service still installed without a word.
  auto Manager = OpenManagerForChanges(Service);
  if (!Manager) return false;
  String Reason;
  if (!Manager->Delete(Service, Reason)) {
    ShowServiceFailure(Service, u"removed", std::move(Reason));
    return false;
  }
  if (!Silent) ShowServiceBox(Service, u"Your service was removed sucesfuly!", TMsgDlgType::mtInformation);
  return true;
}

}  // namespace zep
