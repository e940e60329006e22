// The table manager's writes, transactions, batch updates and row locks: when each file of the
// set is switched, flushed, committed or rolled back, and the three row-lock sets.
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "noxerror.h"
#include "noxfilemgr.h"
#include "noxjournal.h"
#include "noxtablemgr.h"
#include "noxtables.h"

namespace nox {

// ---- the file set ----------------------------------------------------------------------------

void TNOXTableManager::DiscardFileSetChanges() noexcept {
  for (TNOXTableFileManager* File : FileSet()) {
    RunIgnoringFailure([&] { File->DiscardChanges(); });
  }
}

void TNOXTableManager::RollbackFileSet() noexcept {
  for (TNOXTableFileManager* File : FileSet()) {
    RunIgnoringFailure([&] { File->Rollback(); });
  }
}

bool TNOXTableManager::Journaled() {
  return !FFileManager->VirtualOnly() && !FTable->Temporary() && !FTable->TemporaryForSession() &&
         FTable->InfoTable() == nullptr;
}

void TNOXTableManager::RecoverJournals() {
  if (Journaled()) TNOXRollbackJournal::RecoverFolder(*FFileManager, DatabaseManager()->GetDatabaseFullPath());
}

void TNOXTableManager::RecoverHalfWrittenFiles() {
  if (!Journaled()) return;
  // An odd sequence while no writer can be writing: a writer died in its flush and left its files
  // half written (its journal still holds what they held), or another process is rolling such a
  // journal back. The dead writer's commit is rolled back (or that rollback waited for) before the
  // headers are read, so a reader never meets its half-written files.
  // Every file of the set: a published table's writer flushes its log with the others.
  const bool Blobs = FTable->Columns().HasBlobColumns();
  const bool Published = FTable->IsPublished();
  const auto HalfWritten = [&] {
    return FRowsetManager->HalfWritten() || FIndexManager->HalfWritten() || (Blobs && FBlobManager->HalfWritten()) ||
           (Published && FPublishedUpdatesManager->HalfWritten());
  };
  if (HalfWritten())
    TNOXRollbackJournal::RecoverHalfWritten(*FFileManager, DatabaseManager()->GetDatabaseFullPath(), HalfWritten,
                                            OwnJournalName());
}

const String& TNOXTableManager::OwnJournalName() {
  return DatabaseManager()->RollbackJournal(*FFileManager)->FileName();
}

void TNOXTableManager::RecoverBeforeWriting() {
  if (!Journaled()) return;
  std::vector<String> Names;
  for (TNOXTableFileManager* File : FileSet()) Names.push_back(File->FullFileName());
  TNOXRollbackJournal::RecoverForWriter(*FFileManager, DatabaseManager()->GetDatabaseFullPath(), Names,
                                        OwnJournalName());
}

template <class F>
void TNOXTableManager::JournaledStep(bool Sync, F&& WriteFiles) {
  if (!Journaled()) {
    WriteFiles(FileSet());
    return;
  }
  TNOXRollbackJournal& Journal = *DatabaseManager()->RollbackJournal(*FFileManager);
  Journal.BeginCommit();
  try {
    const std::vector<TNOXTableFileManager*> Files = FileSet();
    Journal.JournalFiles(Files, Sync);
    WriteFiles(Files);
  } catch (...) {
    if (Journal.InCommit()) Journal.AbortCommit();
    throw;
  }
  Journal.EndCommit(Sync);
}

void TNOXTableManager::FlushFileSet(bool FlushToDisk, bool SyncFiles) {
  JournaledStep(FlushToDisk, [&](const std::vector<TNOXTableFileManager*>& Files) {
    for (TNOXTableFileManager* File : Files) File->FlushFile(FlushToDisk && SyncFiles);
  });
}

void TNOXTableManager::CommitFileSet(bool FlushAfterCommit, bool AdjustBuffersAfterCommit) {
  JournaledStep(FlushAfterCommit, [&](const std::vector<TNOXTableFileManager*>& Files) {
    for (TNOXTableFileManager* File : Files) File->Commit(FlushAfterCommit, AdjustBuffersAfterCommit);
  });
}

TNOXRollbackJournal* TNOXTableManager::TransactionJournal() {
  if (!Opened() || !Journaled() || !FTable->InObjectState(osInTransaction)) return nullptr;
  return DatabaseManager()->RollbackJournal(*FFileManager);
}

void TNOXTableManager::DiscardRowOperation() noexcept {
  DiscardFileSetChanges();
  if (!FTable->InObjectState(osInTransaction)) return;
  FTransactionFailed = true;
  if (!FTable->InObjectState(osInBatchUpdate)) DatabaseManager()->NoteTransactionFailed();
}

void TNOXTableManager::StartWritingFiles() {
  if (FTable->InObjectState(osInTransaction)) return;
  // Inside a statement the table's changes wait in a batch for the statement's end.
  if (JoinsStatement()) {
    BeginBatchUpdate();
    DatabaseManager()->NoteStatementWrite();
    return;
  }
  RecoverBeforeWriting();
  WriteEarlierRowChanges();
  for (TNOXTableFileManager* File : FileSet()) File->StartWriting();
}

void TNOXTableManager::WriteEarlierRowChanges() {
  // A failed row operation drops every change waiting in the cache (DiscardRowOperation). A table
  // held exclusively keeps its finished operations there until the cache fills or it closes, so
  // they are written before the next operation changes the cache. The rows an alteration copies
  // into its new files go whole or not at all.
  if (!FTable->IsLocked(lsExclusiveLocked) || FTable->Maintenance()) return;
  const std::vector<TNOXTableFileManager*> Files = FileSet();
  if (std::any_of(Files.begin(), Files.end(), [](TNOXTableFileManager* File) { return File->HasPendingWrites(); }))
    Write(false);
}

void TNOXTableManager::WriteRowChange() {
  // Inside a transaction Write would only move the counters: they move here, without the
  // session's flush setting that only a write outside one reads.
  if (FTable->IsLocked(lsExclusiveLocked) || FTable->InObjectState(osInTransaction))
    MoveFileSetCounters();
  else
    Write(SessionManager().FlushWrites());
}

void TNOXTableManager::Write(bool FlushAfterWrite) {
  try {
    if (FTable->InObjectState(osInTransaction)) {
      MoveFileSetCounters();
    } else {
      FlushFileSet(FlushAfterWrite);
    }
  } catch (...) {
    DiscardFileSetChanges();
    throw;
  }
}

void TNOXTableManager::StartTransaction(bool RequireOpen) {
  if ((RequireOpen && !Opened()) || !FTable->InObjectState(osInTransaction) || FTable->InObjectState(osInBatchUpdate))
    return;
  SaveKeepOpen();
  FTransactionFailed = false;
  try {
    RecoverBeforeWriting();
    for (TNOXTableFileManager* File : FileSet()) File->StartTransaction();
  } catch (...) {
    RollbackFileSet();
    RestoreKeepOpen();
    throw;
  }
  SetKeepOpen(true);
}

void TNOXTableManager::Commit(bool FlushAfterCommit, bool KeepRowLocks) {
  if (!Opened() || !FTable->InObjectState(osInTransaction) || FTable->InObjectState(osInBatchUpdate)) return;
  if (FTransactionFailed) {
    Rollback();
    FailedTransactionError();
  }
  CommitFileSet(FlushAfterCommit, false);
  if (!KeepRowLocks) {
    EndTransactionOfHeldLocks();
    UnlockAll(nullptr);
  }
  RestoreKeepOpen();
}

bool TNOXTableManager::TransactionFailed() const {
  return FTransactionFailed && FTable->InObjectState(osInTransaction);
}

void TNOXTableManager::FailedTransactionError() {
  RaiseMetadataError(u"A row operation of the transaction failed and its changes were rolled back");
}

void TNOXTableManager::Rollback() {
  if (!Opened() || !FTable->InObjectState(osInTransaction) || FTable->InObjectState(osInBatchUpdate)) return;
  FTransactionFailed = false;
  RollbackFileSet();
  EndTransactionOfHeldLocks();
  UnlockAll(nullptr);
  RestoreKeepOpen();
}

// ---- batch updates -------------------------------------------------------------------------

void TNOXTableManager::BeginBatchUpdate() {
  if (FTable->InObjectState(osInTransaction)) return;
  SaveKeepOpen();
  LockObject(ltTransaction);
  try {
    RecoverBeforeWriting();
  } catch (...) {
    RestoreKeepOpen();
    RunIgnoringFailure([&] { UnlockObject(ltTransaction); });
    throw;
  }
  FTable->StartBatchUpdate();
  FTable->StartTransaction();
  try {
    for (TNOXTableFileManager* File : FileSet()) File->StartTransaction();
  } catch (...) {
    RollbackFileSet();
    RestoreKeepOpen();
    FTable->EndTransaction();
    FTable->EndBatchUpdate();
    RunIgnoringFailure([&] { UnlockObject(ltTransaction); });
    throw;
  }
  SetKeepOpen(true);
  if (!JoinsStatement()) return;
  FTransactionFailed = false;
  try {
    DatabaseManager()->JoinStatement(*this, *FFileManager);
  } catch (...) {
    RunIgnoringFailure([&] { RollbackBatch(); });
    throw;
  }
  FInStatement = true;
}

// Inside a statement a batch flush writes only once the table's changes in the cache reach this
// many batches (a batch: the rows cache's size, 32 KB by default, so 2 MB): each write syncs the
// journal's images, and a write per batch of a few hundred rows made a large UPDATE or DELETE pay a
// sync per few hundred rows. The statement's memory stays bounded by it.
constexpr int64_t StatementFlushBatches = 64;

// The images of a statement's waiting changes go to the journal each time they grow by this share
// of the flush limit, and start for the disk at once: the sync before the flush then waits for the
// last share only. The sync of a 2 MB flush's images took about 5 ms, and an UPDATE of half of 4
// million rows waited 0.6 s in 128 of them.
constexpr int64_t JournalAheadShares = 4;

int64_t TNOXTableManager::StatementFlushLimit() const {
  return StatementFlushBatches * FRowsetManager->ConfiguredBufferCount() * FRowsetManager->BufferStreamSize();
}

int64_t TNOXTableManager::StatementChangeBytes() {
  int64_t Bytes = 0;
  ForEachFile([&](TNOXTableFileManager& File) {
    if (&File != FIndexManager.get()) Bytes += int64_t(File.WriteBufferCount()) * File.BufferStreamSize();
  });
  return Bytes;
}

bool TNOXTableManager::StatementChangesFitCache() {
  const int64_t Limit = StatementFlushLimit();
  const int64_t Bytes = StatementChangeBytes();
  // The index pages a statement changes are scattered over its indexes (a second index of a few
  // keys with many rows each changes a leaf per row): they wait while they fill at most half the
  // index cache, which holds them anyway (whole indexes up to 80 MB), so that each page is written
  // once or a few times instead of at nearly every batch; the other half keeps the pages the
  // statement reads.
  if (Bytes >= Limit) return false;
  const int64_t PageBytes = FIndexManager->BufferStreamSize();
  const int64_t IndexBytes = int64_t(FIndexManager->WriteBufferCount()) * PageBytes;
  const int64_t HalfIndexCache = int64_t(FIndexManager->CacheCapacity() / 2) * PageBytes;
  return IndexBytes < std::max(Limit - Bytes, HalfIndexCache);
}

void TNOXTableManager::JournalStatementChangesAhead() {
  // Without syncs nothing would wait for the images.
  if (!SessionManager().FlushWrites()) return;
  const int64_t Bytes = StatementChangeBytes();
  if (Bytes < FJournaledAheadBytes + StatementFlushLimit() / JournalAheadShares) return;
  TNOXRollbackJournal* Journal = TransactionJournal();
  if (Journal == nullptr || !Journal->InCommit()) return;
  Journal->JournalAhead(FileSet());
  FJournaledAheadBytes = Bytes;
}

void TNOXTableManager::FlushBatchUpdate() {
  if (!FTable->InObjectState(osInBatchUpdate)) return;
  {
    // Every batch takes the write lock, also one whose write is held back: there a statement that
    // reads this table waits for this one, and two statements that read each other's targets meet
    // in a lock cycle, at the same batch as when each batch is written.
    TNOXObjectLockScope Write(*this, ltWrite);
    // Held back, the changes keep their row locks until they are written; their images may go to
    // the journal ahead of the flush.
    if (FInStatement && StatementChangesFitCache()) {
      JournalStatementChangesAhead();
      return;
    }
    FJournaledAheadBytes = 0;
    // What a statement writes is not committed before the statement ends (and put back when it
    // fails): its write lock stays taken to that end, so that no other session or process reads
    // part of it, as none reads an open transaction's changes.
    if (FInStatement && Write.Keep()) FStatementWriteLocked = true;
    // Inside a statement the flush joins the statement's journal commit: the images it overwrites
    // reach the journal, synced, before the files change, and the files are synced once, when the
    // statement commits, instead of three times a file at every flush.
    FlushFileSet(SessionManager().FlushWrites(), !FInStatement);
    // Written without a sync, the statement's bytes start for the disk now, while it goes on, so
    // that the commit's sync waits for little (the rows file's sync at the end of an UPDATE of
    // half of a million rows: 100-110 ms, with it 3-4 ms). Not the index file: its pages are
    // written again at later batches, and each write-back started sends them to the disk again
    // (a DELETE of half the rows wrote its index twice over, and the journal's syncs waited for it).
    if (FInStatement)
      for (TNOXTableFileManager* File : FileSet())
        if (File != FIndexManager.get()) File->StartWriteBack();
    for (TNOXTableFileManager* File : FileSet()) File->TrimCache(true);
  }
  UnlockAll(nullptr);
}

void TNOXTableManager::EndBatchUpdate() {
  if (!FTable->InObjectState(osInBatchUpdate) || FInStatement) return;
  try {
    CommitBatchFiles();
  } catch (...) {
    // The journal put back what the commit wrote; the batch's rows leave the cache and the batch
    // ends, so that the session reads what the disk holds and its next write commits on its own
    // instead of joining a batch that never commits.
    RunIgnoringFailure([&] { RollbackBatch(); });
    throw;
  }
  ReleaseBatch();
}

void TNOXTableManager::CommitBatchFiles() {
  TNOXObjectLockScope Write(*this, ltWrite);
  CommitFileSet(SessionManager().FlushWrites(), true);
}

void TNOXTableManager::ReleaseStatementWriteLock() {
  if (std::exchange(FStatementWriteLocked, false)) UnlockObject(ltWrite);
}

void TNOXTableManager::ReleaseBatch() {
  FJournaledAheadBytes = 0;
  // The bytes locked ahead go while the transaction lock still holds other writers out, so that
  // none of them meets them when it appends (a failure is reported by UnlockAll below).
  UnlockInsertAhead();
  ReleaseStatementWriteLock();
  UnlockObject(ltTransaction);
  UnlockAll(nullptr);
  RestoreKeepOpen();
  FTable->EndTransaction();
  FTable->EndBatchUpdate();
}

void TNOXTableManager::AbortBatchUpdate() {
  if (!FTable->InObjectState(osInBatchUpdate) || FInStatement) return;
  RollbackBatch();
}

void TNOXTableManager::RollbackBatch() {
  FJournaledAheadBytes = 0;
  RollbackFileSet();
  RunIgnoringFailure([&] { ReleaseStatementWriteLock(); });
  try {
    UnlockAll(nullptr);
  } catch (...) {
    RestoreKeepOpen();
    FTable->EndTransaction();
    FTable->EndBatchUpdate();
    UnlockObject(ltTransaction);
    throw;
  }
  RestoreKeepOpen();
  FTable->EndTransaction();
  FTable->EndBatchUpdate();
  UnlockObject(ltTransaction);
}

// ---- the statement's share -------------------------------------------------------------------

bool TNOXTableManager::JoinsStatement() { return Journaled() && DatabaseManager()->InStatement(); }

void TNOXTableManager::CommitStatement() { CommitBatchFiles(); }

void TNOXTableManager::EndStatement() {
  FInStatement = false;
  FTransactionFailed = false;
  ReleaseBatch();
}

void TNOXTableManager::AbortStatement() {
  FInStatement = false;
  FTransactionFailed = false;
  RollbackBatch();
}

// ---- row locks -----------------------------------------------------------------------------

bool TNOXTableManager::IsRowLocked(int32_t RowNumber, bool IncludeTransaction) {
  if (FRowLocks->Find(RowNumber)) return true;
  return IncludeTransaction && FTable->InObjectState(osInTransaction) &&
         (FTransactionRowLocks->Find(RowNumber) || FindTransactionRun(RowNumber) != FTransactionRuns.end());
}

std::vector<int32_t> TNOXTableManager::TransactionRowNumbers() const {
  std::vector<int32_t> Rows;
  for (int32_t RowNumber = 0; FTransactionRowLocks->FindNext(RowNumber);) Rows.push_back(RowNumber);
  for (const TNOXRowRun& Run : FTransactionRuns)
    for (int32_t RowNumber = Run.First;; ++RowNumber) {
      Rows.push_back(RowNumber);
      if (RowNumber == Run.Last) break;
    }
  std::sort(Rows.begin(), Rows.end());
  return Rows;
}

std::vector<TNOXRowRun>::iterator TNOXTableManager::FindTransactionRun(int32_t RowNumber) {
  // Rows are mostly asked for in ascending order, past every run (a set UPDATE's next row).
  if (FTransactionRuns.empty() || RowNumber > FTransactionRuns.back().Last) return FTransactionRuns.end();
  // The first run that ends at or after the row.
  const auto Run = std::lower_bound(FTransactionRuns.begin(), FTransactionRuns.end(), RowNumber,
                                    [](const TNOXRowRun& R, int32_t Row) { return R.Last < Row; });
  return Run != FTransactionRuns.end() && Run->First <= RowNumber ? Run : FTransactionRuns.end();
}

void TNOXTableManager::AddToTransactionRuns(const TNOXRowRun& Rows) {
  // Rows come mostly in ascending order: the last run grows in place.
  if (!FTransactionRuns.empty() && FTransactionRuns.back().Last == Rows.First - 1) {
    FTransactionRuns.back().Last = Rows.Last;
    return;
  }
  auto Next = std::lower_bound(FTransactionRuns.begin(), FTransactionRuns.end(), Rows.First,
                               [](const TNOXRowRun& R, int32_t Row) { return R.Last < Row; });
  const bool JoinsPrior = Next != FTransactionRuns.begin() && std::prev(Next)->Last == Rows.First - 1;
  const bool JoinsNext = Next != FTransactionRuns.end() && Next->First == Rows.Last + 1;
  if (JoinsPrior && JoinsNext) {
    std::prev(Next)->Last = Next->Last;
    FTransactionRuns.erase(Next);
  } else if (JoinsPrior) {
    std::prev(Next)->Last = Rows.Last;
  } else if (JoinsNext) {
    Next->First = Rows.First;
  } else {
    FTransactionRuns.insert(Next, Rows);
  }
}

bool TNOXTableManager::TakeFromTransactionRuns(int32_t RowNumber) {
  const auto Run = FindTransactionRun(RowNumber);
  if (Run == FTransactionRuns.end()) return false;
  const TNOXRowRun Whole = *Run;
  if (Whole.First == Whole.Last) {
    FTransactionRuns.erase(Run);
  } else if (RowNumber == Whole.First) {
    Run->First = RowNumber + 1;
  } else if (RowNumber == Whole.Last) {
    Run->Last = RowNumber - 1;
  } else {
    Run->Last = RowNumber - 1;
    FTransactionRuns.insert(std::next(Run), TNOXRowRun{RowNumber + 1, Whole.Last});
  }
  return true;
}

namespace {

// Rows the first lock ahead takes, and the most any one takes: a transaction appending N rows
// makes about log2 of N calls while short, then one per InsertAheadMost rows.
constexpr int32_t InsertAheadFirst = 16;
constexpr int32_t InsertAheadMost = 65536;

// Separate pieces (runs, and rows kept apart) of a table that a transaction keeps locked one by
// one, exactly; from this many on, the rows it locks next are coalesced with its runs. Every lock
// call of the kernel walks the file's list of locks, so that a lock for each row made a statement's
// cost grow with the square of its rows; the bound keeps that list short, and a transaction that
// changes a few rows keeps every row between them free for others.
constexpr size_t CoalesceAfterPieces = 64;

// Sleeps WaitMs; False (at once or within a short slice) once Session is being stopped. A client
// chooses its row-lock wait without limit: it is slept in slices, so that a session whose server
// stops or whose connection is gone gives up within one slice.
bool SleepUnlessStopped(TNOXSessionManager& Session, int32_t WaitMs) {
  constexpr std::chrono::steady_clock::duration Slice = std::chrono::milliseconds(50);
  const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(WaitMs, 0));
  for (;;) {
    if (Session.StopRequested()) return false;
    const auto Left = Until - std::chrono::steady_clock::now();
    if (Left <= std::chrono::steady_clock::duration::zero()) return true;
    std::this_thread::sleep_for(std::min(Left, Slice));
  }
}

}  // namespace

void TNOXTableManager::LockInsertAhead(int32_t RowNumber) {
  // Only bytes of rows that do not exist yet: nobody else can reach them before the transaction
  // ends (its transaction lock holds other writers out, and readers see only committed rows), and
  // its end gives them back with its runs.
  if (RowNumber != FRowsetManager->LastNumber() || FInsertAhead.First <= FInsertAhead.Last) return;
  const int32_t Step = int32_t(std::min<int64_t>(
      FInsertAheadStep == 0 ? InsertAheadFirst : std::min(FInsertAheadStep * 2, InsertAheadMost),
      int64_t(INT32_MAX) - RowNumber));
  if (Step <= 0 || !FRowsetManager->LockRowsInRun(RowNumber + 1, RowNumber + Step)) return;
  FInsertAheadStep = Step;
  FInsertAhead = TNOXRowRun{RowNumber + 1, RowNumber + Step};
}

bool TNOXTableManager::TakeFromInsertAhead(int32_t RowNumber) {
  if (RowNumber < FInsertAhead.First || RowNumber > FInsertAhead.Last) return false;
  // Rows come in order at the file's end; any byte skipped would stay locked for no row.
  if (RowNumber > FInsertAhead.First && !FRowsetManager->UnlockRows(FInsertAhead.First, RowNumber - 1)) RowUnlockError();
  FInsertAhead.First = RowNumber + 1;
  return true;
}

bool TNOXTableManager::UnlockInsertAhead() {
  FInsertAheadStep = 0;
  if (FInsertAhead.First > FInsertAhead.Last) return true;
  if (!FRowsetManager->UnlockRows(FInsertAhead.First, FInsertAhead.Last)) return false;
  FInsertAhead = TNOXRowRun{1, 0};
  return true;
}

bool TNOXTableManager::UnlockTransactionRuns() {
  if (!UnlockInsertAhead()) return false;
  while (!FTransactionRuns.empty()) {
    const TNOXRowRun Run = FTransactionRuns.back();
    FTransactionRuns.pop_back();
    if (!FRowsetManager->UnlockRows(Run.First, Run.Last)) return false;
  }
  return true;
}

bool TNOXTableManager::LockRowNumber(const void* LockOwner, int32_t RowNumber, bool KeepTrans) {
  if (FTable->IsLocked(lsExclusiveLocked)) return true;
  const bool InTransaction = FTable->InObjectState(osInTransaction);
  TNOXRowLock* Lock = nullptr;
  if (InTransaction && FTransactionRowLocks->Find(RowNumber, Lock)) {
    Lock->SetOwner(LockOwner);
    if (KeepTrans) Lock->SetKeepTransaction(true);
    // What the lock keeps once the transaction ended while its new holder still holds it.
    Lock->SetHolderKeepsTransaction(KeepTrans);
    FTransactionRowLocks->Delete(RowNumber);
    --FRowsKeptApart;
    FRowLocks->AddRowLock(RowNumber, Lock);
    return true;
  }
  // A row the transaction inserted leaves its run with its byte still locked, as a lock of its own
  // kept for the transaction.
  if (InTransaction && TakeFromTransactionRuns(RowNumber)) {
    Lock = FRowLocks->Add(LockOwner, RowNumber, KeepTrans);
    if (Lock != nullptr) Lock->SetKeepTransaction(true);
    return true;
  }
  if (!TakeFromChangeRun(RowNumber) && !(InTransaction && LockRowWithGap(RowNumber)) && !WaitForRowLock(RowNumber))
    return false;
  // A row held already keeps its lock and flags (nullptr).
  Lock = FRowLocks->Add(LockOwner, RowNumber, KeepTrans);
  if (InTransaction && Lock != nullptr) Lock->SetNewInTransaction(true);
  return true;
}

bool TNOXTableManager::WaitForRowLock(int32_t RowNumber) {
  const int32_t Retries = SessionManager().RowLockRetries();
  for (int32_t Attempts = 0; !FRowsetManager->LockRow(RowNumber);) {
    if (Retries > 0 && !SleepUnlessStopped(SessionManager(), SessionManager().RowLockWait())) return false;
    if (++Attempts >= Retries) return false;
  }
  return true;
}

bool TNOXTableManager::CoalescesRowLocks() const {
  return FTransactionRuns.size() + size_t(FRowsKeptApart) >= CoalesceAfterPieces;
}

bool TNOXTableManager::LockRowWithGap(int32_t RowNumber) {
  if (FTable->IsLocked(lsExclusiveLocked) || !CoalescesRowLocks()) return false;
  JoinRowsKeptApartToRuns();
  // The first run past the row (no run holds it: LockRowNumber took it from one before).
  const auto Above = std::lower_bound(FTransactionRuns.begin(), FTransactionRuns.end(), RowNumber,
                                      [](const TNOXRowRun& R, int32_t Row) { return R.Last < Row; });
  // One call for the row and the rows between: the kernel and the file's list refuse it whole when
  // anyone holds a byte of it, and it never waits, so a row held between costs only a try of the
  // run on the other side, then a lock of the row alone (with the waits of WaitForRowLock). Trying
  // both sides keeps rows taken in any order from starting a run each beside a held row.
  if (Above != FTransactionRuns.begin()) {
    TNOXRowRun& Below = *std::prev(Above);
    if (FRowsetManager->LockRowsInRun(Below.Last + 1, RowNumber)) {
      Below.Last = RowNumber - 1;
      return true;
    }
  }
  if (Above == FTransactionRuns.end() || !FRowsetManager->LockRowsInRun(RowNumber, Above->First - 1)) return false;
  Above->First = RowNumber + 1;
  return true;
}

void TNOXTableManager::JoinRowsKeptApartToRuns() {
  for (int32_t RowNumber = 0; FTransactionRowLocks->FindNext(RowNumber);) {
    FTransactionRowLocks->Remove(RowNumber);
    AddToTransactionRuns(RowNumber);
  }
  FRowsKeptApart = 0;
}

bool TNOXTableManager::LockChangeRun(int32_t First, int32_t Last) {
  if (!GiveBackChangeRun()) RowUnlockError();
  // A table held exclusively locks no rows; a run's bytes all free or none taken (a row held by
  // this session, another or another process refuses the whole run without a wait, and each row
  // is then locked alone, with the waits of WaitForRowLock).
  if (FTable->IsLocked(lsExclusiveLocked) || First >= Last || !FRowsetManager->LockRowsInRun(First, Last)) return false;
  FChangeRun = TNOXRowRun{First, Last};
  return true;
}

bool TNOXTableManager::LockChangeSpan(int32_t First, int32_t Last) {
  if (!GiveBackChangeRun()) RowUnlockError();
  if (FTable->IsLocked(lsExclusiveLocked) || !FTable->InObjectState(osInTransaction) || !CoalescesRowLocks() ||
      First >= Last)
    return false;
  JoinRowsKeptApartToRuns();
  // With the rows between the nearest run below and the span when they are free, as LockRowWithGap
  // takes them; else the span alone.
  const auto Above = std::lower_bound(FTransactionRuns.begin(), FTransactionRuns.end(), First,
                                      [](const TNOXRowRun& R, int32_t Row) { return R.Last < Row; });
  if (Above != FTransactionRuns.end() && Above->First <= Last) return false;
  if (Above != FTransactionRuns.begin() && FRowsetManager->LockRowsInRun(std::prev(Above)->Last + 1, Last)) {
    std::prev(Above)->Last = First - 1;
  } else if (!FRowsetManager->LockRowsInRun(First, Last)) {
    return false;
  }
  FChangeRun = TNOXRowRun{First, Last};
  FChangeRunKept = true;
  return true;
}

void TNOXTableManager::EndChangeRun() {
  if (!GiveBackChangeRun()) RowUnlockError();
}

bool TNOXTableManager::TakeFromChangeRun(int32_t RowNumber) {
  if (RowNumber < FChangeRun.First || RowNumber > FChangeRun.Last) return false;
  // A row the batch passed over (its change did not come) is not held while the batch goes on,
  // unless it lies between rows of a kept span.
  if (RowNumber > FChangeRun.First) {
    const TNOXRowRun Passed{FChangeRun.First, RowNumber - 1};
    if (FChangeRunKept)
      AddToTransactionRuns(Passed);
    else if (!FRowsetManager->UnlockRows(Passed.First, Passed.Last))
      RowUnlockError();
  }
  FChangeRun.First = RowNumber + 1;
  return true;
}

bool TNOXTableManager::GiveBackChangeRun() {
  if (FChangeRun.First <= FChangeRun.Last && !FRowsetManager->UnlockRows(FChangeRun.First, FChangeRun.Last))
    return false;
  FChangeRun = TNOXRowRun{1, 0};
  FChangeRunKept = false;
  return true;
}

bool TNOXTableManager::ReleaseRowLock(int32_t RowNumber, TNOXRowLock* Lock) {
  if (FTable->InObjectState(osInTransaction) && Lock->KeepTransaction()) {
    MoveToTransactionLocks(RowNumber, Lock);
    return true;
  }
  return DropRowLock(RowNumber);
}

void TNOXTableManager::MoveToTransactionLocks(int32_t RowNumber, TNOXRowLock* Lock) {
  FRefreshedRow.Number = 0;
  // A row taken again from either place gets a lock kept for the transaction, its owner and end
  // set anew, and never new in it: the object's flags carry nothing a run would lose. Coalescing,
  // the runs are few, and a run inserted in the middle moves few.
  if (FTransactionRuns.empty() || RowNumber > FTransactionRuns.back().Last || CoalescesRowLocks()) {
    FRowLocks->Remove(RowNumber);
    AddToTransactionRuns(RowNumber);
    return;
  }
  Lock->SetNewInTransaction(false);
  FRowLocks->Delete(RowNumber);
  FTransactionRowLocks->AddRowLock(RowNumber, Lock);
  ++FRowsKeptApart;
}

bool TNOXTableManager::DropRowLock(int32_t RowNumber) {
  FRefreshedRow.Number = 0;
  const bool Unlocked = FRowsetManager->UnlockRow(RowNumber);
  FRowLocks->Remove(RowNumber);
  return Unlocked;
}

bool TNOXTableManager::GiveBackRefusedRowLock(int32_t RowNumber) {
  if (FTable->IsLocked(lsExclusiveLocked)) return true;
  TNOXRowLock* Lock = nullptr;
  if (!FRowLocks->Find(RowNumber, Lock)) return false;
  // A lock the transaction held before the refused call goes back to it; a new one goes at once.
  if (Lock->NewInTransaction()) return DropRowLock(RowNumber);
  return ReleaseRowLock(RowNumber, Lock);
}

bool TNOXTableManager::UnlockRowNumber(int32_t RowNumber) {
  if (FTable->IsLocked(lsExclusiveLocked)) return true;
  TNOXRowLock* Lock = nullptr;
  if (!FRowLocks->Find(RowNumber, Lock)) return false;
  return ReleaseRowLock(RowNumber, Lock);
}

bool TNOXTableManager::UnlockOwnerRows(const void* LockOwner) {
  if (FTable->IsLocked(lsExclusiveLocked) || !FRowLocks) return true;
  int32_t RowNumber = 0;
  TNOXRowLock* Lock = nullptr;
  while (FRowLocks->FindNext(RowNumber, Lock)) {
    if (LockOwner != nullptr && Lock->Owner() != LockOwner) continue;
    if (!ReleaseRowLock(RowNumber, Lock)) return false;
  }
  return true;
}

void TNOXTableManager::EndTransactionOfHeldLocks() {
  int32_t RowNumber = 0;
  TNOXRowLock* Lock = nullptr;
  // Only its holder's give-back ends a lock: an edit under way or an explicit lock outlives the
  // transaction, which kept it (a row it changed) for itself only.
  while (FRowLocks->FindNext(RowNumber, Lock)) {
    Lock->SetKeepTransaction(Lock->HolderKeepsTransaction());
    Lock->SetNewInTransaction(false);
  }
}

std::vector<TNOXRowRun> TNOXTableManager::TransactionRanges() const {
  std::vector<TNOXRowRun> Ranges;
  const auto Add = [&Ranges](const TNOXRowRun& Run) {
    if (!Ranges.empty() && Ranges.back().Last >= Run.First - 1)
      Ranges.back().Last = std::max(Ranges.back().Last, Run.Last);
    else
      Ranges.push_back(Run);
  };
  auto Run = FTransactionRuns.begin();
  for (int32_t RowNumber = 0; FTransactionRowLocks->FindNext(RowNumber);) {
    for (; Run != FTransactionRuns.end() && Run->First < RowNumber; ++Run) Add(*Run);
    Add(TNOXRowRun{RowNumber, RowNumber});
  }
  for (; Run != FTransactionRuns.end(); ++Run) Add(*Run);
  return Ranges;
}

void TNOXTableManager::ForgetTransactionRange(const TNOXRowRun& Range) {
  while (!FTransactionRuns.empty() && FTransactionRuns.back().First >= Range.First) FTransactionRuns.pop_back();
  for (int32_t RowNumber = Range.First - 1; FTransactionRowLocks->FindNext(RowNumber);)
    FTransactionRowLocks->Remove(RowNumber);
}

bool TNOXTableManager::UnlockTransactionRows() {
  if (FTable->IsLocked(lsExclusiveLocked) || !FTransactionRowLocks) {
    FRowsKeptApart = 0;
    return UnlockTransactionRuns();
  }
  if (!UnlockInsertAhead()) return false;
  // Adjoining rows go as one range, one unlock for all of them, whether runs or rows kept apart
  // hold them: every byte of a range is this transaction's, so no other holder's lock lies inside
  // it, and the kernel, which joins adjoining locks of one holder, holds it as one lock. Given back
  // in pieces, that lock would be split once a piece, and the kernel's list of locks would grow with
  // every call. The file keeps its locks sorted by offset, and a row's lock offset grows with its
  // number: released from the last range down, each leaves the end of that list, not its front.
  const std::vector<TNOXRowRun> Ranges = TransactionRanges();
  for (auto Range = Ranges.rbegin(); Range != Ranges.rend(); ++Range) {
    const bool Unlocked = FRowsetManager->UnlockRows(Range->First, Range->Last);
    ForgetTransactionRange(*Range);
    if (!Unlocked) return false;
  }
  FRowsKeptApart = 0;
  return true;
}

void TNOXTableManager::UnlockAll(const void* LockOwner) {
  bool Unlocked = true;
  if (LockOwner != nullptr) {
    // A holder letting go of its rows (a cursor closed) gives each back as it would alone: inside
    // a transaction those kept for it stay until it ends, and none stays held by nobody.
    Unlocked = UnlockOwnerRows(LockOwner);
  } else {
    // Every row goes: those of a batch's run that no change took too.
    Unlocked = GiveBackChangeRun();
    if (FTable->InObjectState(osInTransaction)) {
      Unlocked = UnlockTransactionRows() && Unlocked;
    } else {
      Unlocked = UnlockOwnerRows(nullptr) && Unlocked;
      if (Unlocked) Unlocked = UnlockTransactionRuns();
    }
  }
  if (!Unlocked) RowUnlockError();
}

int32_t TNOXTableManager::CheckRowState(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter,
                                        bool SkipRowModifiedCheck, bool ForceRowModifiedCheck) {
  bool ReadTaken = false;
  try {
    CheckForChanges(false, ReadTaken);
    const int32_t State =
        RowStateOf(RowNumber, RowVersion, RowUpdateCounter, SkipRowModifiedCheck, ForceRowModifiedCheck);
    if (ReadTaken) UnlockObject(ltRead);
    return State;
  } catch (...) {
    if (ReadTaken) {
      RunIgnoringFailure([&] { UnlockObject(ltRead); });
    }
    throw;
  }
}

int32_t TNOXTableManager::RowStateOf(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter,
                                     bool SkipRowModifiedCheck, bool ForceRowModifiedCheck) {
  bool FoundChanges = false;
  // A row just taken from the locked run of a batch's changes comes with the rest of the run, whose
  // rows are checked (and changed) next; not from a kept span, most of whose rows no change takes.
  const int32_t RunRows =
      RowNumber + 1 == FChangeRun.First && !FChangeRunKept ? FChangeRun.Last - RowNumber + 1 : 1;
  if (!FRowsetNavigator->GotoNumberBeforeRun(RowNumber, RunRows, FoundChanges)) return 1;
  TNOXRowsetRow& Row = FRowsetNavigator->Row();
  if (Row.Status() == rsDeleted || Row.Version() != RowVersion) return 1;
  if (!SkipRowModifiedCheck && (ForceRowModifiedCheck || SessionManager().DetectRowChanges()) &&
      Row.UpdateCounter() != RowUpdateCounter)
    return 3;
  return 0;
}

bool TNOXTableManager::RefreshedUnderLock(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter,
                                          bool SkipRowModifiedCheck, bool ForceRowModifiedCheck) const {
  const TRefreshedRow& Last = FRefreshedRow;
  // Only while other writers are held out (a batch holds the transaction lock from its start to
  // its end): the check's look for their changes would find none, and no file is read again.
  const bool WritersHeldOut = FTable->IsLocked(lsTransactionLocked) || FTable->IsLocked(lsExclusiveLocked);
  return WritersHeldOut && Last.Number == RowNumber && RowNumber > 0 && Last.Version == RowVersion &&
         Last.UpdateCounter == RowUpdateCounter && Last.SkipRowModifiedCheck == SkipRowModifiedCheck &&
         Last.ForceRowModifiedCheck == ForceRowModifiedCheck && FRowsetNavigator->GetRowNumber() == RowNumber &&
         Last.RowsCounter == FRowsetManager->UpdateCounter() && Last.RowsRollbackCount == FRowsetManager->RollbackCount();
}

void TNOXTableManager::Refresh(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter,
                               bool SkipRowModifiedCheck, bool ForceRowModifiedCheck) {
  // A pessimistic edit checks its row as it locks it, and its change checks it again: while the
  // row stayed locked and untouched the second check is the first one over again.
  if (RefreshedUnderLock(RowNumber, RowVersion, RowUpdateCounter, SkipRowModifiedCheck, ForceRowModifiedCheck)) return;
  const int32_t State =
      CheckRowState(RowNumber, RowVersion, RowUpdateCounter, SkipRowModifiedCheck, ForceRowModifiedCheck);
  if (State == 1) RowDeletedError();
  if (State == 3) RowModifiedError();
}

bool TNOXTableManager::LockAndRefresh(const void* RowOwner, int32_t RowNumber, int32_t RowVersion,
                                      int32_t RowUpdateCounter, bool SkipRowModifiedCheck, bool ForceRowModifiedCheck,
                                      bool KeepTransactionLock) {
  TNOXRowLock* Lock = nullptr;
  if (FRowLocks->Find(RowNumber, Lock)) {
    if (Lock->Owner() != RowOwner) RowLockError();
    return false;
  }
  if (!LockRowNumber(RowOwner, RowNumber, KeepTransactionLock)) RowLockError();
  int32_t State = 0;
  try {
    State = CheckRowState(RowNumber, RowVersion, RowUpdateCounter, SkipRowModifiedCheck, ForceRowModifiedCheck);
  } catch (...) {
    GiveBackRefusedRowLock(RowNumber);
    throw;
  }
  if (State != 0) GiveBackRefusedRowLock(RowNumber);
  if (State == 1) RowDeletedError();
  if (State == 3) RowModifiedError();
  FRefreshedRow = TRefreshedRow{RowNumber,
                                RowVersion,
                                RowUpdateCounter,
                                SkipRowModifiedCheck,
                                ForceRowModifiedCheck,
                                FRowsetManager->UpdateCounter(),
                                FRowsetManager->RollbackCount()};
  return true;
}

void TNOXTableManager::CheckLockVisibility(int32_t LockedRowNumber, int32_t RowNumber) {
  if (LockedRowNumber == RowNumber) return;
  GiveBackRefusedRowLock(LockedRowNumber);
  RowNotVisibleError();
}

void TNOXTableManager::Unlock(int32_t RowNumber) {
  if (!UnlockRowNumber(RowNumber)) RowUnlockError();
}

void TNOXTableManager::UnlockOwnedRow(TNOXRowLockOwner Owner, int32_t RowNumber) {
  if (FTable->IsLocked(lsExclusiveLocked)) return;
  TNOXRowLock* Lock = nullptr;
  if (FRowLocks->Find(RowNumber, Lock) && Lock->Owner() == Owner && !ReleaseRowLock(RowNumber, Lock)) RowUnlockError();
}

void TNOXTableManager::GiveBackRefusedLock(int32_t RowNumber) {
  if (!GiveBackRefusedRowLock(RowNumber)) RowUnlockError();
}

// ---- transactions over every table of a database -------------------------------------------

namespace {

template <class F>
void ForEachTableManager(TNOXTableManagers& Managers, F&& Step) {
  int32_t Handle = 0;
  TNOXSchemaObjectManager* Manager = nullptr;
  while (Managers.NextManager(Handle, Manager)) Step(static_cast<TNOXTableManager&>(*Manager));
}

}  // namespace

void StartTableTransactions(TNOXTableManagers& Managers) {
  ForEachTableManager(Managers, [](TNOXTableManager& Manager) { Manager.StartTransaction(true); });
}

void CommitTableTransactions(TNOXTableManagers& Managers, bool FlushAfterCommit, bool KeepRowLocks) {
  TNOXRollbackJournal* Journal = nullptr;
  try {
    ForEachTableManager(Managers, [&](TNOXTableManager& Manager) {
      if (Journal == nullptr) {
        Journal = Manager.TransactionJournal();
        if (Journal != nullptr) Journal->BeginCommit();
      }
      Manager.Commit(FlushAfterCommit, KeepRowLocks);
    });
  } catch (...) {
    if (Journal != nullptr && Journal->InCommit()) Journal->AbortCommit();
    throw;
  }
  if (Journal != nullptr) Journal->EndCommit(FlushAfterCommit);
}

void RollbackTableTransactions(TNOXTableManagers& Managers) {
  ForEachTableManager(Managers, [](TNOXTableManager& Manager) { Manager.Rollback(); });
}

TNOXTableManager* FailedTableTransaction(TNOXTableManagers& Managers) {
  TNOXTableManager* Failed = nullptr;
  ForEachTableManager(Managers, [&](TNOXTableManager& Manager) {
    // A batch update's failure is its own: only a table of the transaction fails it.
    if (Failed == nullptr && Manager.TransactionFailed() && !Manager.BaseTable().InObjectState(osInBatchUpdate))
      Failed = &Manager;
  });
  return Failed;
}

}  // namespace nox
