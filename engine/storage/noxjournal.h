// The rollback journal: makes a commit atomic over every table file it writes.
//
// Before a commit overwrites anything, the on-disk images of every byte range its flushes will
// overwrite (each file's header and the buffers that lie within the file's current length, the
// whole file when it was emptied) and each file's length go into the writing session's journal
// file, which is synced first. The files are then flushed and synced, and the journal is emptied.
// A crash at any point leaves either a journal whose images put every file back as it was before
// the commit, or no journal entry at all; the next process to open a table (or take its write
// lock) rolls back a journal left by a dead writer before it reads.
//
// Journal file: "Journal-<process id>-<sequence>.NOXJnl" in the database's folder, one per writing
// session (and database); it stays while the session writes and holds no commit between commits.
// Its writer holds a range lock on it for as long as it lives, so a journal that can be locked
// belongs to a dead writer.
//
// A commit's first record goes out with the header in one write, and the sync of the records is
// the journal's only sync before the files are written. A commit is ended by overwriting the
// header with zeros (synced): a journal whose header is not valid holds nothing to roll back. The
// file keeps its length (and its blocks) between commits, so that neither the end of a commit nor
// the next commit's records change its length: a sync then writes data only, and bytes past the
// running commit's records are stale records of earlier commits, which carry other CommitIDs. A
// journal longer than 1 MB after a commit is then cut back to nothing, in the background.
//
// A large statement flushes many times in one commit: the images of its waiting changes may be
// journaled ahead of each flush (JournalAhead), their sync started in the background, so that the
// sync before the flush waits only for what was journaled last.
//
// Layout (little-endian):
//   header  0  8  Magic "NOXJRNL1"
//           8  8  CommitID   new for every commit; records of another commit are stale
//          16  4  CRC-32 of bytes 0..15
//   records, one per file and journaling step, each:
//           0  4  RecordSize  bytes of the whole record, this field and the CRC included
//           4  8  CommitID
//          12  8  FileLength  the file's length before the commit
//          20  4  NameLength  UTF-16 code units of the file's name, then the name: always a
//                             file of the journal's folder, without the folder
//           ..  4  RangeCount, then per range: Offset int64, Count int32, the Count bytes
//           ..  4  CRC-32 of every byte of the record before it
// A record is applied only when it is whole, carries the header's CommitID and matches its CRC;
// reading stops at the first that does not (a record cut short by a crash belongs to a file the
// crash reached before the file was touched). Records are applied last to first, so that the
// oldest image of a range (the one from before the commit) is the one that stays; each file is
// then cut back to the length its first record saw and synced, and the journal is emptied and
// deleted. A rollback therefore needs only the first image of each range in a commit: a commit
// that flushes a file many times (a large statement) journals each range once, and bytes past the
// file's length at its first record not at all. A record whose
// name is not a plain file name (a folder, a separator, "..") fails the rollback with an engine
// error before anything is written: a journal never writes outside its folder.
//
// A restored header carries an update counter moved past every value the interrupted commit
// could have written, so that other processes that read the commit's files drop their caches.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "noxdefs.h"

namespace nox {

class TNOXFileManager;
class TNOXFileStream;
class TNOXMemoryStream;
class TNOXTableFileManager;
struct TNOXFileRange;

// The file extension of journal files.
inline constexpr char16_t JournalFileExtension[] = u".NOXJnl";

// One writing session's rollback journal over the table files of one database folder.
//
// A commit, possibly spanning several tables:
//   BeginCommit();
//   for each table: JournalFiles(its open file managers, Sync), then FlushFile of each of them;
//   EndCommit(Sync);
// When a flush raises, AbortCommit() puts every journaled file back and drops their caches.
// Begin and End nest: a table's own commit inside a database transaction's commit joins it.
class TNOXRollbackJournal {
public:
  // A journal over the table files of Folder, which go through Files. Its own file (made at the
  // first commit, in Folder) goes through JournalFiles when given (kept alive by the caller), else
  // through a disk file manager of the journal's own, so that the journal may outlive Files as
  // long as no commit runs.
  TNOXRollbackJournal(TNOXFileManager& Files, const String& Folder, TNOXFileManager* JournalFiles = nullptr);
  // Deletes an empty journal file; one that still holds a commit is left for recovery.
  ~TNOXRollbackJournal();
  TNOXRollbackJournal(const TNOXRollbackJournal&) = delete;
  TNOXRollbackJournal& operator=(const TNOXRollbackJournal&) = delete;

  // The journal file's full name; empty until the first commit.
  const String& FileName() const { return FFileName; }
  // True between the outermost BeginCommit and its EndCommit.
  bool InCommit() const { return FDepth > 0; }

  // Starts a commit (or joins the one running). The first begin of a commit makes the journal
  // file when needed and takes a new CommitID.
  void BeginCommit();
  // Appends the images of what the next flush of each open manager of Files overwrites and, with
  // Sync, syncs the journal: call it before those files are flushed. Files with nothing to write
  // add nothing, nor do ranges whose image from before the commit the journal holds already.
  // Raises outside a commit.
  void JournalFiles(const std::vector<TNOXTableFileManager*>& Files, bool Sync);
  // JournalFiles ahead of the flush, without the sync: appends the images of what each open
  // manager of Files would overwrite now and starts their sync in the background, so that the
  // JournalFiles before the flush adds only what changed since and its sync waits for little. The
  // files do not count as journaled; each is still flushed through JournalFiles. Raises outside a
  // commit.
  void JournalAhead(const std::vector<TNOXTableFileManager*>& Files);
  // Appends the image of the whole file FileName (not a table file: the catalog, say) and its
  // length, before the commit rewrites it; no image when it does not exist (Sync still syncs the
  // journal). Raises outside a commit and for a file outside the journal's folder (as JournalFiles
  // does).
  void JournalWholeFile(const String& FileName, bool Sync);
  // Ends one BeginCommit; the outermost empties the journal (synced with Sync): every journaled
  // file must then be flushed (and synced when Sync). When the emptying fails, the commit is rolled
  // back (as AbortCommit) before its error is raised, and is over.
  void EndCommit(bool Sync);
  // After a failed flush: puts every file journaled since the outermost BeginCommit back as it
  // was (one only journaled ahead was never written and is left as it is), drops the caches of
  // their managers (DiscardChanges) and empties the journal; the commit
  // is over. When the files cannot be put back, the journal file is left, unlocked, for the next
  // process that opens or locks the tables (the written files' change sequences left odd, so that
  // every check under a lock rolls it back before reading them), and the next commit uses a new
  // journal file. Raises the failure of the restore then.
  void AbortCommit();

  // Rolls back every journal in Folder whose writer is dead (no lock held on it) and deletes it;
  // waits for a journal another process is rolling back. Empty journals are not opened; the folder
  // is listed only when it changed since the last listing. Raises when the folder cannot be listed
  // or a journal with images cannot be opened. Answers how many were rolled back. Nothing for a
  // file manager that keeps its files in memory.
  static int32_t RecoverFolder(TNOXFileManager& Files, const String& Folder);
  // RecoverFolder for a reader that found a file of Folder half written while no writer can be
  // writing it: tried again, for at most the wait for another process's rollback, while a journal
  // with images still looks held (other than OwnJournal, the caller's session's) and HalfWritten
  // answers true.
  static void RecoverHalfWritten(TNOXFileManager& Files, const String& Folder, const std::function<bool()>& HalfWritten,
                                 const String& OwnJournal);
  // RecoverFolder for a writer about to write the files FileNames (full names, of Folder) under
  // the transaction or exclusive lock of their table. Every live writer holds those locks of each
  // table its journal names, so a journal other than OwnJournal (the caller's session's) that still
  // looks held and names one of them is a dying writer's: it is waited for and rolled back, for at
  // most the wait for another process's rollback, then 600 is raised rather than writing over it.
  static void RecoverForWriter(TNOXFileManager& Files, const String& Folder, const std::vector<String>& FileNames,
                               const String& OwnJournal);

private:
  // RecoverFolder; with IncludeEmpty the empty journals of dead writers are deleted too; Held (when
  // given) receives the full names of the journals with images whose writer holds them. Own (the
  // caller's session's journal, when it has one) is passed over.
  static int32_t RecoverFolder(TNOXFileManager& Files, const String& Folder, bool IncludeEmpty,
                               std::vector<String>* Held, const String& Own = String());
  // RecoverFolder passing over Own, tried again while a journal it leaves held is one that Dying
  // answers true for, for at most the wait for another process's rollback: answers that journal
  // then, else empty.
  static String RecoverWhileDying(TNOXFileManager& Files, const String& Folder, const String& Own,
                                  const std::function<bool(const String& Journal)>& Dying);
  void CreateJournalFile();
  // Appends the header of the running commit to Bytes.
  void WriteHeader(TNOXMemoryStream& Bytes) const;
  // Appends the images of File's pending writes (AppendRanges); Ahead as there.
  void AppendRecord(TNOXTableFileManager& File, bool Ahead);
  // Notes File among those the commit journaled (their caches go when it aborts).
  void NoteJournaled(TNOXTableFileManager& File);
  // Appends records of the parts of Ranges (sorted by offset) of FileName, read from Source, that
  // the commit has not journaled yet; a range at offset 0 of HeaderOwner's file is its header,
  // whose counter moves on. Ahead: journaled before the file's flush (JournalAhead), else for it.
  void AppendRanges(const String& FileName, TNOXFileStream& Source, const std::vector<TNOXFileRange>& Ranges,
                    TNOXTableFileManager* HeaderOwner, bool Ahead = false);
  // Writes one record per about RecordBytes of Ranges (of the file Name, Length bytes long).
  void WriteRecords(const String& Name, int64_t Length, TNOXFileStream& Source,
                    const std::vector<TNOXFileRange>& Ranges, TNOXTableFileManager* HeaderOwner);
  // Writes one record of Pieces (Bytes of images in all), each read whole from Source.
  void WriteRecord(const String& Name, int64_t Length, TNOXFileStream& Source, const std::vector<TNOXFileRange>& Pieces,
                   int64_t Bytes, TNOXTableFileManager* HeaderOwner);
  // Syncs the journal when records were written since its last sync.
  void SyncRecords();
  // FileName without the folder; raises when it is not a file of the journal's folder.
  String RecordedName(const String& FileName) const;
  // AbortCommit; RestoreHeader: the commit's header was overwritten (a failed emptying) and goes
  // back, synced, before any file is put back.
  void RollBack(bool RestoreHeader);
  // Leaves the change sequences of the files Names (of the folder) odd, as a writer that died in
  // its flush leaves them.
  void MarkHalfWritten(const std::vector<String>& Names) noexcept;
  void Truncate(bool Sync);
  // Empties the journal after a commit: its header overwritten, synced with Sync (a long one is
  // then cut in the background).
  void Invalidate(bool Sync);
  void ReleaseFile() noexcept;

  TNOXFileManager& FFiles;
  std::unique_ptr<TNOXFileManager> FOwnJournalFiles;
  TNOXFileManager* FJournalFiles;
  String FFolder;
  String FFileName;
  std::unique_ptr<TNOXFileStream> FStream;
  int32_t FDepth = 0;
  uint64_t FCommitID = 0;
  int64_t FEnd = 0;  // where the next record goes; 0 until the commit's header is written
  bool FUnsynced = false;  // records written since the journal's last sync
  std::unique_ptr<TNOXMemoryStream> FRecord;  // the record being written, kept for the next one
  std::vector<TNOXTableFileManager*> FJournaled;
  // Per file (by recorded name) the bytes whose image from before the running commit the journal
  // holds, and those past the file's length at its first record, which the rollback cuts off:
  // spans [From, To), sorted and apart; they stop growing before 65,536 spans a file (ranges
  // not kept are journaled again when rewritten). Emptied when a commit begins and ends.
  // Ahead: the spans journaled ahead since the file's last flush, all kept (a flush's worth at
  // most, as the file has not overwritten them yet); its next flush moves them to Spans. Flushed:
  // journaled for a flush (else only ahead, and the file is as the commit found it).
  struct TJournaledFile {
    String Name;
    std::vector<std::pair<int64_t, int64_t>> Spans;
    std::vector<std::pair<int64_t, int64_t>> Ahead;
    bool Flushed = false;
  };
  std::vector<TJournaledFile> FJournaledFiles;
  // Adds New (journaled now, outside File's spans) to File's spans: to Ahead when journaled ahead,
  // else to Spans, with what was journaled ahead.
  static void NoteSpans(TJournaledFile& File, const std::vector<TNOXFileRange>& New, bool Ahead);
};

}  // namespace nox
