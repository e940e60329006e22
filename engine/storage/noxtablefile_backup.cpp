// Table file manager: renames, backup copies, the records a file travels in inside a database
// backup, and the file-level checks of verification.
//
// Backup records: int32 length, then that many bytes (a raw chunk of at most 65,536 bytes of the
// file, or its zlib stream when the backup is compressed); a length of 0 ends the file. Restore
// refuses (1301) a record that holds or expands to more than 65,536 bytes.
#include <algorithm>

#include "noxchangeregion.h"
#include "noxcompressmgr.h"
#include "noxerror.h"
#include "noxfilemgr.h"
#include "noxstring.h"
#include "noxtablefile.h"
#include "noxtables.h"

namespace nox {

namespace {

constexpr int32_t BackupChunkSize = 65536;

// Round(Current / Total x 100), 100 for an empty total.
int32_t ProgressPercent(int64_t Current, int64_t Total) {
  return Total <= 0 ? 100 : int32_t((Current * 100 + Total / 2) / Total);
}

}  // namespace

// ---- names and copies -----------------------------------------------------------------------

void TNOXTableFileManager::Rename(const String& NewName) {
  InitializeHeader();
  CheckFilePathName(NewName);
  TNOXFileManager& Files = FTableManager->FileManager();
  if (!Files.FileExists(FullFileName())) return;
  // Both names now name other contents: a reader holding either's sequence must look again.
  TNOXFileChangeScope Gone(FullFileName(), Files.VirtualOnly() || IsTemporaryTable());
  TNOXFileChangeScope Came(Path() + NewName + FFileExtension, Files.VirtualOnly() || IsTemporaryTable());
  Files.RenameFile(FullFileName(), Path() + NewName + FFileExtension);
}

void TNOXTableFileManager::CopyWholeFile(TNOXFileStream& Source, TNOXFileStream& Target) {
  Target.SetPosition(0);
  Source.SetPosition(0);
  if (Target.CopyFrom(Source, 0) != Source.GetSize()) CorruptError(u"Error copying the file");
  Target.Flush();
}

void TNOXTableFileManager::CreateBackupCopy(bool UseRename) {
  TNOXFileManager& Files = FTableManager->FileManager();
  if (UseRename) {
    InitializeHeader();
    DropBackupCopy();
    if (Files.FileExists(FullFileName())) Files.RenameFile(FullFileName(), FullBackupCopyFileName());
    return;
  }
  std::unique_ptr<TNOXFileStream> Copy = Files.CreateFile(FullBackupCopyFileName(), true, false, false);
  TNOXStreamLock CopyLock(*Copy);
  TNOXStreamLock FileLock(*FFileStream);
  CopyWholeFile(*FFileStream, *Copy);
}

void TNOXTableFileManager::RestoreBackupCopy(bool UseRename) {
  TNOXFileManager& Files = FTableManager->FileManager();
  if (UseRename) {
    InitializeHeader();
    Drop();
    TNOXFileChangeScope Change(FullFileName(), Files.VirtualOnly() || IsTemporaryTable());
    if (Files.FileExists(FullBackupCopyFileName())) Files.RenameFile(FullBackupCopyFileName(), FullFileName());
    return;
  }
  if (!Files.FileExists(FullBackupCopyFileName())) return;
  std::unique_ptr<TNOXFileStream> Copy = Files.OpenFile(FullBackupCopyFileName(), true, false, false);
  TNOXStreamLock CopyLock(*Copy);
  TNOXStreamLock FileLock(*FFileStream);
  TNOXFileChangeScope Change(FullFileName(), Files.VirtualOnly());
  FFileStream->SetSize(0);
  CopyWholeFile(*Copy, *FFileStream);
}

void TNOXTableFileManager::DropBackupCopy() {
  InitializeHeader();
  TNOXFileManager& Files = FTableManager->FileManager();
  if (Files.FileExists(FullBackupCopyFileName())) Files.DeleteFile(FullBackupCopyFileName());
}

void TNOXTableFileManager::Drop() {
  InitializeHeader();
  TNOXFileManager& Files = FTableManager->FileManager();
  // A temporary table's file went when it was released (FileExists looks for none on disk).
  if (!FileExists()) return;
  // A file made again under this name must not look unchanged to a reader of the old one.
  TNOXFileChangeScope Change(FullFileName(), Files.VirtualOnly() || IsTemporaryTable());
  Files.DeleteFile(FullFileName());
}

// ---- backup records ---------------------------------------------------------------------------

void TNOXTableFileManager::BackupError(StringView Template, StringView Extra) {
  throw ENOXException(ErrBackup, FormatMsg(MsgBackup, {FTableManager->DatabaseTypeName(), FTableManager->DatabaseName(),
                                                       FormatMsg(Template, {FullFileName(), Extra})}));
}

void TNOXTableFileManager::RestoreError(StringView Template, StringView Extra) {
  throw ENOXException(ErrRestore, FormatMsg(MsgRestore, {FTableManager->DatabaseTypeName(), FTableManager->DatabaseName(),
                                                         FormatMsg(Template, {FullFileName(), Extra})}));
}

bool TNOXTableFileManager::Backup(TNOXStream& TargetFileStream, int64_t TotalBackupSize, int64_t& CurrentSize,
                                  int32_t BackupCompression, bool WriteEmpty) {
  TNOXStreamLock FileLock(*FFileStream);
  bool Result = true;
  try {
    if (!WriteEmpty) {
      TNOXMemoryStream Chunk(EngineCharacterSet());
      TNOXMemoryStream Compressed(EngineCharacterSet());
      Compressed.SetBlockSize(BackupChunkSize);
      TNOXCompressionManager OwnCompression;
      FFileStream->SetPosition(0);
      const int64_t FileSize = FFileStream->GetSize();
      while (FFileStream->GetPosition() < FileSize) {
        Chunk.SetSize(std::min<int64_t>(BackupChunkSize, FileSize - FFileStream->GetPosition()));
        const int32_t Read = FFileStream->Read(Chunk.Memory(), Chunk.Size());
        if (Read <= 0) BackupError(u"Error reading the file %s");
        Chunk.SetSize(Read);
        TNOXMemoryStream* Body = &Chunk;
        if (BackupCompression > 0) {
          TNOXCompressionManager* Compression = FTableManager->CompressionManager();
          if (Compression == nullptr) Compression = &OwnCompression;
          Compression->SetCompressionLevel(BackupCompression);
          Compressed.SetSize(0);
          Compressed.SetCapacity(Read);
          Chunk.SetPosition(0);
          Compression->Compress(Chunk, Compressed);
          Body = &Compressed;
        }
        TargetFileStream.WriteInteger(Body->Size());
        if (TargetFileStream.Write(Body->Memory(), Body->Size()) != Body->Size())
          BackupError(u"Error writing the file %s to the backup");
        CurrentSize += Read;
        if (!FTableManager->CheckProgressInterval(ProgressPercent(CurrentSize, TotalBackupSize))) {
          Result = false;
          break;
        }
      }
    }
    TargetFileStream.WriteInteger(0);
  } catch (const ENOXException& E) {
    if (E.ErrorCode() == ErrBackup) throw;
    BackupError(u"Unknown error occurred with the file %s (%s)", E.Message());
  } catch (const Exception& E) {
    BackupError(u"Unknown error occurred with the file %s (%s)", E.Message());
  }
  return Result;
}

bool TNOXTableFileManager::Restore(TNOXStream& SourceFileStream, int64_t TotalBackupSize, int64_t& CurrentSize,
                                   int32_t BackupCompression) {
  TNOXStreamLock FileLock(*FFileStream);
  TNOXFileChangeScope Change(FullFileName(), FTableManager->FileManager().VirtualOnly());
  DropScanRun();
  try {
    FFileStream->SetSize(0);
    FFileStream->SetPosition(0);
    TNOXMemoryStream Record(EngineCharacterSet());
    TNOXMemoryStream Expanded(EngineCharacterSet());
    TNOXCompressionManager OwnCompression;
    for (;;) {
      int32_t Length = 0;
      SourceFileStream.ReadInteger(Length);
      if (Length <= 0) break;
      // A record never holds more than the source has left, nor more than Backup writes into one
      // raw record: checked before it is allocated.
      if (Length > SourceFileStream.GetSize() - SourceFileStream.GetPosition() ||
          (BackupCompression == 0 && Length > BackupChunkSize))
        RestoreError(u"Error reading the file %s from the backup");
      Record.SetSize(Length);
      if (SourceFileStream.Read(Record.Memory(), Length) != Length) RestoreError(u"Error reading the file %s from the backup");
      TNOXMemoryStream* Body = &Record;
      if (BackupCompression > 0) {
        Expanded.SetSize(0);
        Record.SetPosition(0);
        TNOXCompressionManager* Compression = FTableManager->CompressionManager();
        if (Compression == nullptr) Compression = &OwnCompression;
        // Backup compresses chunks of at most BackupChunkSize bytes: a record that expands further
        // is damaged, and is refused before it takes more memory than one chunk.
        try {
          Compression->Decompress(Record, Expanded, BackupChunkSize);
        } catch (const ENOXException& E) {
          RestoreError(u"Error reading the file %s from the backup (%s)", E.Message());
        }
        Body = &Expanded;
      }
      if (FFileStream->Write(Body->Memory(), Body->Size()) != Body->Size()) RestoreError(u"Error writing the backup to the file %s");
      CurrentSize += Body->Size();
      if (!FTableManager->CheckProgressInterval(ProgressPercent(CurrentSize, TotalBackupSize))) return false;
    }
  } catch (const ENOXException& E) {
    if (E.ErrorCode() == ErrRestore) throw;
    RestoreError(u"Unknown error occurred with the file %s (%s)", E.Message());
  } catch (const Exception& E) {
    RestoreError(u"Unknown error occurred with the file %s (%s)", E.Message());
  }
  return true;
}

// ---- verification ---------------------------------------------------------------------------

bool TNOXTableFileManager::Verify(bool& FoundErrors, bool RepairErrors) {
  bool Result = VerifyHeader(FoundErrors, RepairErrors);
  if (Result) Result = VerifyBuffers(FoundErrors, RepairErrors);
  return Result;
}

void TNOXTableFileManager::LogVerifyError(StringView Msg, bool Fixed) {
  MarkRepaired(Fixed);
  FTableManager->LogMessage(FormatMsg(u"Verification error for the %s %s file %s (%s) - %s",
                                      {Table().GetName(), Table().GetTypeName(), FullFileName(), Msg,
                                       Fixed ? u"Fixed" : u"Not Fixed"}));
}

void TNOXTableFileManager::MarkRepaired(bool Fixed) {
  // A fix lives in memory until the header is written: marked modified at once, the header is
  // not reread by a change check (a cache miss) in the middle of the repair, which would undo it.
  if (Fixed) FModified = true;
}

bool TNOXTableFileManager::VerifyHeader(bool& FoundErrors, bool Repair) {
  TNOXStreamLock Lock(*FFileStream);
  const auto Finding = [&](StringView Msg) {
    FoundErrors = true;
    LogVerifyError(Msg, Repair);
  };
  const String Name = BufferName();
  if (FWriting) {
    Finding(u"Write interrupted");
    if (Repair) FWriting = false;
  }
  const int64_t FileSize = FFileStream->GetSize();
  const int32_t Available = AvailableHeaderSize();
  if (FileSize <= Available) {
    if (FNextNumber != 1) {
      Finding(FormatMsg(u"Invalid total %s count (%s)", {Name, IntegerToStr(FNextNumber - 1)}));
      if (Repair) FNextNumber = 1;
    }
    if (FNextFreeNumber != 0) {
      Finding(FormatMsg(u"Invalid free %s list pointer (%s)", {Name, IntegerToStr(FNextFreeNumber)}));
      if (Repair) FNextFreeNumber = 0;
    }
    return true;
  }
  const int64_t Count = (FileSize - Available) / BufferSize();
  if ((FileSize - Available) % BufferSize() != 0) {
    Finding(FormatMsg(u"Invalid %s boundary detected", {Name}));
    if (Repair) {
      TNOXFileChangeScope Change(FullFileName(), FTableManager->FileManager().VirtualOnly() || IsTemporaryTable());
      FFileStream->SetSize(Available + Count * BufferSize());
    }
  }
  if (Count + 1 != FNextNumber) {
    Finding(FormatMsg(u"Invalid total %s count (%s)", {Name, IntegerToStr(FNextNumber - 1)}));
    if (Repair) FNextNumber = int32_t(std::min<int64_t>(Count + 1, INT32_MAX));
  }
  if (FNextFreeNumber < 0 || FNextFreeNumber >= FNextNumber) {
    Finding(FormatMsg(u"Invalid free %s list pointer (%s)", {Name, IntegerToStr(FNextFreeNumber)}));
    if (Repair) FNextFreeNumber = 0;
  }
  return true;
}

bool TNOXTableFileManager::VerifyBuffers(bool&, bool) { return true; }

}  // namespace nox
