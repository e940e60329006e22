// The configuration and catalog file manager: keeps one lockable root (the configuration or a
// database catalog) in step with its file, under the root's locks in the lock file.
//
// File layout (little-endian):
//   offset  size  field
//        0    16  signature digest (MD5 of the engine signature)
//       16     4  character set, int32: 0 ANSI, 1 Unicode
//       20     1  encrypted, Boolean
//       21    16  password digest (MD5 of the encryption password)
//       37     4  update counter, int32: 1 after the first write, +1 per write, 1 after 2,147,483,647
//       41     4  compression level, int32 (0; never applied to the body)
//       45     4  body size, int32: a multiple of 8
//       49     7  padding (zeros)
//       56     n  body: the root's Save stream, zero-padded to a multiple of 8
// When encrypted, the 56 header bytes and the body are each enciphered with Blowfish-CBC under the
// password digest, each chain starting from a zero vector.
//
// Rewriting never changes the file in place. The new file is written whole under the name
// "<file>.New", synced, and its folder synced, so that "<file>.New" is whole and named on disk
// before any rename can reach the disk; then the previous backup copy is set aside as
// "<backup copy>.Prior", the current file is renamed to the backup copy ("<file>" + the copy
// extension, ".Old" by default), "<file>.New" is renamed to "<file>" and the folder is synced
// again, so that a finished update survives a power cut; only then is the prior copy deleted. A
// cut at any point leaves a loadable file: before the first rename the old file is untouched;
// between the renames "<file>" is missing and the next read completes the rename from a whole
// "<file>.New", or puts the backup copy back when "<file>.New" is not whole. A prior copy a cut
// left is deleted by the next rewrite. A backup copy alone is what a drop leaves (a rewrite never
// leaves it, since "<file>.New" is durable before the first rename): opening then makes a new
// file. A rewrite that fails after a rename, its folder's last sync included, puts the old file
// back (the new one renamed back to "<file>.New" first, then deleted) and the prior backup copy
// back under its name, and syncs the folder before it raises, so the caller is told what the disk
// holds; when that sync fails as well, the change sequence is left odd and an empty
// "<file>.Unsettled" marks the folder, and every refresh syncs the folder before it reads (nothing
// is read until one succeeds, which drops the mark). A file that
// exists but does not load is read from its backup copy instead; the next write then takes a counter
// above both files' counters. The manager holds no descriptor
// between operations: every read opens the file by its name, so a reader always sees the file that
// the last rename put in place, and its update counter.
//
// Change sequence: a file on disk has a sequence in its folder's change region (noxchangeregion).
// Every change of the file by the engine (a rewrite, a drop, the completion of an interrupted
// rewrite, a journal's image put back) makes it odd before the first step and even after the last.
// A refresh loads the sequence before it looks at the file and remembers it when even; while the
// sequence still holds that value the file is the one last read or written, and a refresh answers
// "unchanged" without opening it. A writer killed in its rewrite, or one whose undoing of a failed
// rewrite could not be synced, leaves the sequence odd: refreshes sync the folder and read the file
// (and complete or undo the rewrite) until one under the read or transaction lock, which holds
// writers out, makes the sequence even again.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "noxchangeregion.h"
#include "noxcrypt.h"
#include "noxlockable.h"
#include "noxstream.h"

namespace nox {

class TNOXFileManager;
class TNOXFileStream;
class TNOXLockManager;

using TNOXConfigObjectNotifyEvent = std::function<void(TNOXConfigObject* ConfigObject)>;

// The points of a rewrite, in order; BeforeRewriteStep is called before each.
enum class TNOXRewriteStep { WriteNewFile, SyncNewFile, SetAside, RenameToBackupCopy, RenameNewFile };

class TNOXConfigObjectManager {
public:
  // The size of the file header in bytes.
  static constexpr int32_t HeaderSize = 56;

  // Keeps the three references (none owned).
  TNOXConfigObjectManager(TNOXLockableConfigObject* ConfigObjectToManage, TNOXFileManager* FileManagerToUse,
                          TNOXLockManager* LockManagerToUse);
  virtual ~TNOXConfigObjectManager();
  TNOXConfigObjectManager(const TNOXConfigObjectManager&) = delete;
  TNOXConfigObjectManager& operator=(const TNOXConfigObjectManager&) = delete;

  TNOXLockableConfigObject* ConfigObject() const { return FConfigObject; }
  TNOXFileManager* FileManager() const { return FFileManager; }
  TNOXLockManager* LockManager() const { return FLockManager; }
  const String& FileName() const { return FFileName; }
  void SetFileName(StringView Value) { FFileName = String(Value); }
  const String& BackupCopyFileName() const { return FBackupCopyFileName; }
  void SetBackupCopyFileName(StringView Value) { FBackupCopyFileName = String(Value); }
  int32_t ConfigObjectSize() const { return FConfigObjectSize; }
  const TNOXDigest& SignatureDigest() const { return FSignatureDigest; }
  int32_t CharacterSet() const { return FCharacterSet; }
  bool Encrypted() const { return FEncrypted; }
  const TNOXDigest& PasswordDigest() const { return FPasswordDigest; }
  bool Opened() const { return FOpened; }
  int32_t ReadLockCounter() const { return FReadLockCounter; }
  int32_t UpdateCounter() const { return FUpdateCounter; }
  int32_t CompressionLevel() const { return FCompressionLevel; }
  bool Updating() const { return FUpdating; }
  // Counts the root's changes this manager saw: each load, each write, and each update begun
  // (also one that changes only temporary objects or a temporary root, which are never written). An unchanged count means the root still
  // holds the definitions it held when the count was taken (after a BeginRead, also those of the
  // file).
  uint32_t ChangeCount() const { return FChangeCount; }
  // True when the file is known to be the one this manager last read or wrote: its change sequence
  // still holds the even value seen then. No system call; false for a file without a sequence (in
  // memory, a temporary root, a folder whose region cannot be used) or not yet read.
  bool FileUnchanged() const noexcept {
    return FSeenValid && FChangeRegion->Load(FChangeSlot) == FSeenSequence;
  }

  // Fired just before the root's Save (the owners set the root's version there).
  TNOXConfigObjectNotifyEvent OnSaveConfigObject;
  // Fired just before the root's Load.
  TNOXConfigObjectNotifyEvent OnLoadConfigObject;
  // Fired after every successful save or load.
  TNOXConfigObjectNotifyEvent ConfigObjectChanged;
  // Fired with a notice for the user when a file that does not load was read from its backup copy
  // (the root then lacks the file's last change), and when the next write sets that file aside.
  std::function<void(const String& Notice)> OnBackupCopyRead;

  // Takes the signature, character set, password and encryption switch from the subclass and keys
  // the streams. Called once before Open.
  void Initialize();
  // First call: opens (or creates) the file and reads it. Later calls: refreshes.
  void Open();
  // Forgets the file; nothing is held open between operations.
  void Close();
  // Renames the file to its backup copy and deletes a leftover "<file>.New"; errors are swallowed.
  // Nothing for a temporary root.
  void Drop();
  // Brackets a use of the root that must see the current file; nests.
  void BeginRead();
  void EndRead();
  // Brackets a change of the root: BeginUpdate, change, EndUpdate; on failure CancelUpdate.
  void BeginUpdate();
  // Writes the file when the root was modified, then ends the update. A failed write raises and
  // leaves the update open with the old file in place. AfterWrite, when given, runs once the file is
  // written, still under the update's lock; it must not raise.
  void EndUpdate(const std::function<void()>& AfterWrite = nullptr);
  // Returns the root to the file's state when it was modified, then ends the update.
  void CancelUpdate();
  // Re-reads the body when the file's update counter changed; true when it did.
  virtual bool RefreshConfigObject();

  // Folder and file name of the file.
  virtual String GetFullFileName();
  // Folder and file name of the backup copy.
  virtual String GetFullBackupCopyFileName();
  // Raises 100 for the root with Msg as its reason.
  [[noreturn]] virtual void MetadataError(StringView Msg);
  // Raises 101 "The file is read-only" for the root.
  [[noreturn]] virtual void ReadOnlyError();
  // Opens the file and reads it, or creates it from the root when there is none.
  virtual void OpenConfigFile();
  virtual void CloseConfigFile();
  // Digest of the engine signature written into new files.
  virtual TNOXDigest GetSignatureDigest() = 0;
  // True when Digest is the default or the current engine signature digest.
  virtual bool ValidateSignature(const TNOXDigest& Digest) = 0;
  // Whether the file is encrypted.
  virtual bool GetEncrypted() = 0;
  // Digest of the encryption password.
  virtual TNOXDigest GetPasswordDigest() = 0;

protected:
  // Called before each step of a rewrite; a raise there stops the rewrite as a failure would.
  virtual void BeforeRewriteStep(TNOXRewriteStep) {}

private:
  class TFileReader;

  bool TemporaryRoot() const { return FConfigObject->Temporary(); }
  String NewFileName() { return GetFullFileName() + u".New"; }
  // The name of the empty file that marks the folder unsettled (MarkUnsettled) until a refresh
  // synced it.
  String UnsettledFileName() { return GetFullFileName() + u".Unsettled"; }
  // The name the backup copy takes while a rewrite puts a new one in its place.
  String PriorBackupCopyFileName() { return GetFullBackupCopyFileName() + u".Prior"; }
  // Renames the backup copy to its prior name, after deleting one a crash left there; returns that
  // name, empty when there is no backup copy.
  String SetAsideBackupCopy();
  // Deletes the prior backup copy when there is one; a failure leaves it to the next rewrite.
  void DeletePriorBackupCopy();
  // Renames the file that did not load to the first free "<file>.UnreadN" (N from 1), claimed
  // without replacing a file; returns that name.
  String SetAsideUnreadFile();
  // Reads the header bytes of the open file into the header stream, deciphered when the file is
  // encrypted; false when the file is shorter than a header.
  bool ReadHeaderBlock(TFileReader& Reader);
  // The int32 at Offset of the header of the file at FullName, whatever the rest of it holds; 0
  // when there is no header to read.
  int32_t PeekHeaderInteger(const String& FullName, int32_t Offset) noexcept;
  // The update counter in the header of the file at FullName; 0 when there is no header.
  int32_t PeekUpdateCounter(const String& FullName) noexcept;
  // True when the file at FullName holds a header and the whole body it announces.
  bool FileIsWhole(const String& FullName) noexcept;
  // Reads the header fields from the open file and checks them.
  void ReadHeader(TFileReader& Reader);
  // Reads the body from the open file into the root.
  void ReadConfigObject(TFileReader& Reader);
  // Reads the file at FullName (header and body) unconditionally.
  void ReadFile(const String& FullName);
  // Reads the file, or its backup copy when the file does not load.
  void ReadFileOrBackupCopy();
  void ReadBackupCopyInstead(std::exception_ptr FileError);
  static bool WrittenByNewerEngine(std::exception_ptr FileError);
  // The root's Save stream padded to whole blocks (enciphered when encrypted) and its header.
  void BuildFileImage(TNOXMemoryStream& Image);
  // Writes Image as the new file through the rename protocol; answers the file's change sequence
  // after it (0 without one).
  uint32_t ReplaceFile(TNOXMemoryStream& Image);
  // Writes the root as the file.
  void WriteConfigObject();
  // Puts the old file back after a failed rename or a failed sync of the renames (MovedTo: the
  // name it was renamed to, empty when it was not; NewInPlace: the new file took the file's name)
  // and the backup copy set aside as PriorBackup (empty: none), deletes the new file, syncs the
  // folder and ends Change; a failed sync marks the file unsettled.
  void PutOldFileBack(const String& MovedTo, bool NewInPlace, const String& PriorBackup,
                      TNOXFileChangeScope& Change) noexcept;
  // Leaves the file's change sequence odd, so that every reader looks at the file again, and makes
  // the unsettled mark, so that every refresh settles the folder first.
  void MarkUnsettled() noexcept;
  // When the sequence Seen is odd or the unsettled mark is there: syncs the file's folder, so that
  // what it holds survives a crash before it is read, and drops the mark; raises the sync's error.
  void SettleFolder(uint32_t Seen);
  // Completes a rewrite cut between its two renames, or rolls it back to the backup copy when the
  // new file is not whole; only under the root's read or transaction lock, which no writer holds
  // at the same time.
  void RecoverInterruptedRewrite();
  void ReleaseLock(TNOXLockType LockType) noexcept;
  // Maps the change region of the file's folder and finds the file's sequence; none for a temporary
  // root, a file manager that keeps its files in memory or a region that cannot be used.
  void AttachChangeRegion();
  void DetachChangeRegion() noexcept;
  // The file's change sequence now (0 without one); loaded before the file is looked at.
  uint32_t ChangeSequence() const noexcept { return FChangeSlot != nullptr ? FChangeRegion->Load(FChangeSlot) : 0; }
  // The file now in the root was read after its sequence held Seen: an even Seen is remembered. An
  // odd one (a writer died in its change, or one still changing it moves the sequence again when it
  // ends) is made even and not trusted: the next refresh reads the file once more and remembers it.
  void FileReadAt(uint32_t Seen) noexcept;
  // Brackets one change of the file (odd from here to the end of the scope), by its own sequence
  // when attached, else found by name; nothing for a temporary root or files in memory.
  TNOXFileChangeScope FileChange();

  TNOXLockableConfigObject* FConfigObject;
  TNOXLockManager* FLockManager;
  TNOXFileManager* FFileManager;
  String FFileName;
  String FBackupCopyFileName;
  TNOXMemoryStream FHeaderStream;
  int32_t FConfigObjectSize = 0;
  TNOXDigest FSignatureDigest;
  int32_t FCharacterSet = 0;
  bool FEncrypted = false;
  TNOXDigest FPasswordDigest;
  bool FOpened = false;
  int32_t FReadLockCounter = 0;
  int32_t FUpdateCounter = 0;
  int32_t FCompressionLevel = 0;
  uint32_t FChangeCount = 0;
  bool FUpdating = false;
  // Set while the loaded version is the backup copy's: the file in place did not load.
  bool FReadFromBackupCopy = false;
  std::shared_ptr<TNOXChangeRegion> FChangeRegion;
  uint32_t* FChangeSlot = nullptr;
  uint32_t FSeenSequence = 0;
  bool FSeenValid = false;
};

}  // namespace nox
