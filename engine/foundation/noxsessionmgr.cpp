// The session manager base and the session's progress.
#include "noxsessionmgr.h"

#include <algorithm>

#include "noxenv.h"
#include "noxerror.h"
#include "noxstream.h"
#include "noxstring.h"

namespace nox {

// ---- TNOXSessionProgress ----

TNOXSessionProgress::TNOXSessionProgress(TNOXSessionManager* SessionManagerToUse)
    : FSessionManager(SessionManagerToUse) {}

// The progress object has no clock and no handlers of its own. Its overrides hand each call to the
// owning session, where a derived session supplies the ticks. The pointer is neither owned nor
// checked, so the session must outlive this object.
uint32_t TNOXSessionProgress::GetTicks() { return FSessionManager->GetTicks(); }

uint32_t TNOXSessionProgress::TicksBetween(uint32_t StartTicks, uint32_t EndTicks) const {
  return FSessionManager->TicksBetween(StartTicks, EndTicks);
}

// The percentage comes from the stored progress info, so it must be set there before a report is
// triggered. The session's answer goes back unchanged, and false asks the operation to stop.
bool TNOXSessionProgress::DoProgress() { return FSessionManager->DoProgress(ProgressInfo().PercentDone()); }

void TNOXSessionProgress::DoStatus(StringView Msg) { FSessionManager->DoStatusMessage(Msg); }

void TNOXSessionProgress::DoLog(StringView Msg) { FSessionManager->DoLogMessage(Msg); }

// ---- TNOXSessionManager ----

TNOXSessionManager::TNOXSessionManager()
    : FUniqueID(NewGUIDString()),
      FDatabaseManagers(std::make_unique<TNOXHandleObjects>(MaxSessionDatabases, false)),
      FStoreManagers(std::make_unique<TNOXHandleObjects>(MaxSessionStores, false)),
      FCursors(std::make_unique<TNOXHandleObjects>(MaxSessionCursors, false)),
      FStatementManagers(std::make_unique<TNOXHandleObjects>(MaxSessionStatements, false)),
      FProcedureManagers(std::make_unique<TNOXHandleObjects>(MaxSessionProcedures, false)),
      FScriptManagers(std::make_unique<TNOXHandleObjects>(MaxSessionScripts, false)),
      FProgress(std::make_unique<TNOXSessionProgress>(this)) {}

// The registries go in the reverse of their creation order. FProgress is reset explicitly at the
// end because it is declared after the registries, so leaving all this to implicit member
// destruction would free it before them.
TNOXSessionManager::~TNOXSessionManager() {
  FScriptManagers.reset();
  FProcedureManagers.reset();
  FStatementManagers.reset();
  FCursors.reset();
  FStoreManagers.reset();
  FDatabaseManagers.reset();
  FProgress.reset();
}

// The new value is stored before the hook runs, so an override of RowLockSettingsChanged reads the
// new setting. Assigning the current value again does not call the hook; the other three setters
// follow the same pattern.
void TNOXSessionManager::SetRowLockProtocol(TNOXRowLockProtocol Value) {
  if (Value == FRowLockProtocol) return;
  FRowLockProtocol = Value;
  RowLockSettingsChanged();
}

void TNOXSessionManager::SetRowLockRetries(int32_t Value) {
  if (Value == FRowLockRetries) return;
  FRowLockRetries = Value;
  RowLockSettingsChanged();
}

void TNOXSessionManager::SetRowLockWait(int32_t Value) {
  if (Value == FRowLockWait) return;
  FRowLockWait = Value;
  RowLockSettingsChanged();
}

void TNOXSessionManager::SetDetectRowChanges(bool Value) {
  if (Value == FDetectRowChanges) return;
  FDetectRowChanges = Value;
  RowLockSettingsChanged();
}

// Calls must be paired with RestoreEvents and must not nest: a second suspension would save the
// already cleared handlers over the real ones.
void TNOXSessionManager::SuspendEvents() {
  FSaveOnLogin = std::move(OnLogin);
  FSaveOnProgress = std::move(OnProgress);
  FSaveOnStatusMessage = std::move(OnStatusMessage);
  FSaveOnLogMessage = std::move(OnLogMessage);
  FSaveOnDebugNotification = std::move(OnDebugNotification);
  FSaveOnDebugCompletion = std::move(OnDebugCompletion);
  // A moved-from std::function is valid but its content is unspecified, so each handler is cleared
  // explicitly; the Do methods test the handlers to decide whether to call.
  OnLogin = nullptr;
  OnProgress = nullptr;
  OnStatusMessage = nullptr;
  OnLogMessage = nullptr;
  OnDebugNotification = nullptr;
  OnDebugCompletion = nullptr;
}

// Overwrites whatever was assigned to the handlers during the suspension. The saved copies stay
// filled afterwards.
void TNOXSessionManager::RestoreEvents() {
  OnLogin = FSaveOnLogin;
  OnProgress = FSaveOnProgress;
  OnStatusMessage = FSaveOnStatusMessage;
  OnLogMessage = FSaveOnLogMessage;
  OnDebugNotification = FSaveOnDebugNotification;
  OnDebugCompletion = FSaveOnDebugCompletion;
}

// Without a handler the result is false and all three arguments stay as passed, so the caller must
// initialise Continue.
bool TNOXSessionManager::DoLogin(String& UserName, String& Password, bool& Continue) {
  bool Handled = false;
  if (OnLogin) OnLogin(Handled, UserName, Password, Continue);
  return Handled;
}

bool TNOXSessionManager::DoProgress(int32_t PercentDone) {
  bool Continue = true;
  if (OnProgress) OnProgress(PercentDone, Continue);
  return Continue;
}

void TNOXSessionManager::DoStatusMessage(StringView Msg) {
  if (OnStatusMessage) OnStatusMessage(Msg);
}

void TNOXSessionManager::DoLogMessage(StringView Msg) {
  if (OnLogMessage) OnLogMessage(Msg);
}

// The copy loops carry on directly after a Raise call and count on it to throw, so an override
// must throw as well. Otherwise a read of zero bytes would repeat without end.
void TNOXSessionManager::RaiseStoreError(StringView StoreName, StringView Msg) {
  throw ENOXException(ErrStore, FormatMsg(MsgStore, {TextStore, StoreName, Msg}));
}

// This and the next three build the specific text first, which RaiseStoreError then wraps in the
// general store message.
void TNOXSessionManager::RaiseFileReadError(StringView StoreName, StringView FileName) {
  RaiseStoreError(StoreName, FormatMsg(MsgStoreFileRead, {FileName}));
}

void TNOXSessionManager::RaiseFileWriteError(StringView StoreName, StringView FileName) {
  RaiseStoreError(StoreName, FormatMsg(MsgStoreFileWrite, {FileName}));
}

void TNOXSessionManager::RaiseStreamReadError(StringView StoreName, StringView FileName) {
  RaiseStoreError(StoreName, FormatMsg(MsgStoreStreamRead, {FileName}));
}

void TNOXSessionManager::RaiseStreamWriteError(StringView StoreName, StringView FileName) {
  RaiseStoreError(StoreName, FormatMsg(MsgStoreStreamWrite, {FileName}));
}

void TNOXSessionManager::Open(const String& SessionProcessName, const String& SessionName,
                              const String& SessionDescription) {
  FOpened = true;
  FProcessName = SessionProcessName;
  FName = SessionName;
  FDescription = SessionDescription;
}

// Only the flag changes: the names and the registries keep their contents.
void TNOXSessionManager::Close() { FOpened = false; }

// A null variable is accepted. Since the parameter is a reference, the caller's own pointer
// becomes null and cannot be used for a second close.
void TNOXSessionManager::CloseDatabase(TNOXDatabaseManager*& DatabaseManagerToClose) {
  if (DatabaseManagerToClose != nullptr) DatabaseManagerToClose->Close(false);
  DatabaseManagerToClose = nullptr;
}

void TNOXSessionManager::CloseStore(TNOXStoreManager*& StoreManagerToClose) {
  if (StoreManagerToClose != nullptr) StoreManagerToClose->Close(false);
  StoreManagerToClose = nullptr;
}

void TNOXSessionManager::StartProgress() { FProgress->Start(); }

bool TNOXSessionManager::CheckProgressInterval(int32_t PercentDone) {
  // The percentage is stored first because a report made by CheckInterval takes it from the
  // progress info through DoProgress.
  FProgress->ProgressInfo().SetPercentDone(PercentDone);
  return FProgress->CheckInterval();
}

bool TNOXSessionManager::CheckProgressInterval() { return FProgress->CheckInterval(); }

bool TNOXSessionManager::SetProgress(int32_t PercentDone) {
  FProgress->ProgressInfo().SetPercentDone(PercentDone);
  return FProgress->UpdateProgress();
}

void TNOXSessionManager::EndProgress() { FProgress->Finish(); }

// The message takes a detour through the progress object, which decides whether it may pass and
// returns it through DoStatus to DoStatusMessage.
void TNOXSessionManager::StatusMessage(StringView Msg, bool UserStatus) { FProgress->Status(Msg, UserStatus); }

void TNOXSessionManager::LogMessage(StringView Msg) { FProgress->Log(Msg); }

void TNOXSessionManager::NoteRecovery(StringView Notice) {
  // The search also covers notices already taken, which is why they stay in the list: a repeat of
  // one that was handed out is not reported again.
  for (const String& Kept : FRecoveryNotices)
    if (Kept == Notice) return;
  FRecoveryNotices.emplace_back(Notice);
}

std::vector<String> TNOXSessionManager::TakeRecoveryNotices() {
  // Only the tail beyond the taken count is returned. With A and B taken the count is 2; after C
  // is noted, the next call starts at index 2, returns only C and sets the count to 3. With
  // nothing new the result is empty.
  const auto From = FRecoveryNotices.begin() + static_cast<std::ptrdiff_t>(FRecoveryNoticesTaken);
  FRecoveryNoticesTaken = FRecoveryNotices.size();
  return std::vector<String>(From, FRecoveryNotices.end());
}

void TNOXSessionManager::DebugNotification(int32_t LineNumber, const std::exception* Exception,
                                           bool PauseOnException) {
  // The handler runs from its saved copy because the public one is now empty. Work that it starts
  // on this session therefore raises no nested events. Both the normal and the throwing path must
  // restore the handlers, or the session would stay silent.
  SuspendEvents();
  try {
    if (FSaveOnDebugNotification) FSaveOnDebugNotification(LineNumber, Exception, PauseOnException);
  } catch (...) {
    RestoreEvents();
    throw;
  }
  RestoreEvents();
}

void TNOXSessionManager::DebugCompletion(bool Stopped) {
  if (OnDebugCompletion) OnDebugCompletion(Stopped);
}

// The messages are sent with UserStatus false, so they pass only while no progress runs.
// RunStoreCopy therefore sends them before StartProgress and after EndProgress.
void TNOXSessionManager::CopyStatus(TCopyStatus Kind, StringView StoreName, StringView FileName) {
  switch (Kind) {
    case csCopying:
      StatusMessage(FormatMsg(MsgStatusCopyingFile, {TextCopying, FileName, TextStore, StoreName}), false);
      break;
    case csNotCompleted:
      StatusMessage(FormatMsg(MsgStatusFileNotCompleted, {TextCopy, FileName, TextStore, StoreName}), false);
      break;
    case csCompleted:
      StatusMessage(FormatMsg(MsgStatusFileCompleted, {FileName, TextStore, StoreName, TextCopied}), false);
      break;
  }
}

void TNOXSessionManager::RunStoreCopy(
    const String& StoreName, const String& FileName,
    const std::function<bool(TNOXStoreManager& Store, TNOXMemoryStream& Buffer)>& Copy) {
  // Opened outside the try block: if this throws, there is no store to close. From here on, each
  // way out goes through CloseStore.
  TNOXStoreManager* Store = OpenStore(StoreName, ltShared, false);
  try {
    CopyStatus(csCopying, StoreName, FileName);
    StartProgress();
    bool Continue;
    // The inner block covers the time in which progress runs, so a failing copy ends the progress
    // and reports itself before the outer handler closes the store.
    try {
      TNOXMemoryStream Buffer;
      Buffer.SetSize(StoreFileChunkSize);
      Continue = Copy(*Store, Buffer);
    } catch (...) {
      EndProgress();
      CopyStatus(csNotCompleted, StoreName, FileName);
      throw;
    }
    EndProgress();
    // A copy stopped by the user arrives here as false, not as an exception, and is reported as
    // not completed.
    CopyStatus(Continue ? csCompleted : csNotCompleted, StoreName, FileName);
  } catch (...) {
    CloseStore(Store);
    throw;
  }
  CloseStore(Store);
}

namespace {

// Size must be above zero, which holds because the callers divide only inside loops that need Done
// < Size. The result is rounded down: 65536 of 200000 bytes gives 32.
int32_t PercentOf(int64_t Done, int64_t Size) { return static_cast<int32_t>(Done * 100 / Size); }

}  // namespace

void TNOXSessionManager::SaveStoreFileToStream(const String& StoreName, const String& FileName,
                                               TNOXStream& DestStream) {
  RunStoreCopy(StoreName, FileName, [&](TNOXStoreManager& Store, TNOXMemoryStream& Buffer) {
    // Begun outside the try block, so CancelReadFile runs only for a read that did begin. A size
    // of zero skips the loop and counts as a completed copy.
    const int64_t Size = Store.BeginReadFile(FileName);
    bool Continue = true;
    try {
      int64_t Done = 0;
      while (Continue && Done < Size) {
        // The one buffer serves every chunk: it is rewound before it is filled and again before it
        // is drained. A file of 150000 bytes travels as 65536, 65536 and 18928 bytes, reporting
        // 43, 87 and 100 percent.
        Buffer.SetPosition(0);
        int32_t Count = Store.ReadFile(Buffer, StoreFileChunkSize);
        // Nothing read before Done reaches Size means the data ended early; Done would no longer
        // advance.
        if (Count <= 0) RaiseStreamReadError(StoreName, FileName);
        Done += Count;
        // A stop takes effect at the loop condition, so the chunk already read is still written to
        // DestStream, which then keeps what it received.
        Continue = CheckProgressInterval(PercentOf(Done, Size));
        Buffer.SetPosition(0);
        if (DestStream.CopyFrom(Buffer, Count) != Count) RaiseStreamWriteError(StoreName, FileName);
      }
    } catch (...) {
      Store.CancelReadFile();
      throw;
    }
    Store.EndReadFile();
    return Continue;
  });
}

void TNOXSessionManager::SaveStreamToStoreFile(const String& StoreName, const String& FileName,
                                               TNOXStream& SourceStream) {
  RunStoreCopy(StoreName, FileName, [&](TNOXStoreManager& Store, TNOXMemoryStream& Buffer) {
    // Only the bytes from the current position onwards are copied, and the size is found before
    // the store file is begun.
    const int64_t Size = SourceStream.GetSize() - SourceStream.GetPosition();
    Store.BeginWriteFile(FileName);
    bool Continue = true;
    try {
      int64_t Done = 0;
      while (Continue && Done < Size) {
        Buffer.SetPosition(0);
        // The last request is cut to what remains, so 100000 bytes are asked for as 65536 and then
        // 34464.
        int64_t Wanted = std::min<int64_t>(StoreFileChunkSize, Size - Done);
        int32_t Count = static_cast<int32_t>(Buffer.CopyFrom(SourceStream, Wanted));
        if (Count <= 0) RaiseStreamReadError(StoreName, FileName);
        Done += Count;
        Continue = CheckProgressInterval(PercentOf(Done, Size));
        Buffer.SetPosition(0);
        if (Store.WriteFile(Buffer, Count) != Count) RaiseStreamWriteError(StoreName, FileName);
      }
    } catch (...) {
      Store.CancelWriteFile();
      throw;
    }
    // A copy stopped by the user is abandoned like a failed one: no partial file under FileName.
    if (Continue)
      Store.EndWriteFile();
    else
      Store.CancelWriteFile();
    return Continue;
  });
}

}  // namespace nox
