// The event log of the local session: what a local session writes into each event, and which
// exceptions it logs.
#include "noxdatetime.h"
#include "noxenv.h"
#include "noxerror.h"
#include "noxlocalconfigmgr.h"
#include "noxlocalsession.h"

namespace nox {

// The product type every event of this engine carries.
static constexpr char16_t LogProductType[] = u"DUZOV";

void TNOXLocalSessionManager::InitializeLogEvent() {
  TNOXLogEvent& E = *FEvent;
  E.Version = EngineManager().Version();
  E.Build = EngineManager().BuildNumber();
  E.ProductType = LogProductType;
  E.UserName = FCurrentUserName;
  E.ProcessName = ProcessName();
  E.ThreadID = EngineManager().Environment().ThreadID();
  E.SessionID = Handle();
  E.SessionName = Name();
  E.SessionDescription = Description();
}

void TNOXLocalSessionManager::LogEvent(int32_t EventCategory, int32_t EventFunctionCode, StringView EventDescription,
                                       int32_t EventErrorCode) {
  // A row changed or gone under a cursor is expected in shared use: a warning, not an error.
  if (EventErrorCode == ErrRowModified || EventErrorCode == ErrRowNotVisible) EventCategory = lcWarning;
  if (!IsLogCategoryIncluded(FSettings->LogCategories(), static_cast<TNOXLogCategory>(EventCategory))) return;
  // Before the configuration is open there is no log to write to.
  if (!FLogManager || !FLogManager->Opened()) return;
  FEvent->Category = EventCategory;
  FEvent->FunctionCode = EventFunctionCode;
  FEvent->ErrorCode = EventErrorCode;
  FEvent->Description = String(EventDescription);
  FEvent->DateTime = CurrentTimeStamp(false);
  InitializeLogEvent();
  FLogManager->LogEvent(*FEvent);
}

void TNOXLocalSessionManager::LogException(const std::exception& E, int32_t FunctionCode) noexcept {
  try {
    if (const auto* Engine = dynamic_cast<const ENOXException*>(&E)) {
      // A failed row lock is an everyday outcome of shared use and is not logged.
      if (Engine->ErrorCode() != ErrRowLock) LogEvent(lcError, FunctionCode, Engine->ErrorMsg(), Engine->ErrorCode());
    } else if (const auto* Other = dynamic_cast<const Exception*>(&E)) {
      LogEvent(lcError, FunctionCode, Other->Message(), ErrOther);
    } else {
      LogEvent(lcError, FunctionCode, FromUtf8(E.what()), ErrOther);
    }
  } catch (...) {
    // A log that cannot be written must not replace the exception being reported.
  }
}

void TNOXLocalSessionManager::LogCurrentException(int32_t FunctionCode) noexcept {
  try {
    throw;
  } catch (const std::exception& Failure) {
    LogException(Failure, FunctionCode);
  } catch (...) {
    try {
      LogEvent(lcError, FunctionCode, {}, ErrOther);
    } catch (...) {
      // As above.
    }
  }
}

}  // namespace nox
