// The power-cut recorder and replay (model in powercut.h).
#include "powercut.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace nox::test {

namespace {

// Turns a writer's file operations into the folders that a power cut could leave behind. The
// observer callbacks filter by folder and append to one operation list, and AfterCut replays a
// prefix of that list over in-memory files, without touching the disk. The replay tracks contents
// and folder entries separately, because a file sync settles the first and a folder sync the
// second. The two folder helpers move such file maps to and from a real folder. FMutex guards the
// list between the callbacks and its readers.
constexpr int64_t CutPageSize = 4096;

// Works on the text alone, so the file need not exist and links are not resolved. Trailing slashes
// go because "/a/b/" would otherwise differ from the "/a/b" that parent_path() yields; the size
// test keeps the root "/".
std::string CutNormalized(const std::string& Path) {
  std::string Text = std::filesystem::path(Path).lexically_normal().string();
  while (Text.size() > 1 && Text.back() == '/') Text.pop_back();
  return Text;
}

void CutWriteInto(std::string& Content, int64_t Offset, const char* Bytes, int64_t Count) {
  // A gap before Offset reads as zeros: 5 bytes at 100 into 10 bytes of content give 105 bytes,
  // with 10 to 99 zero. This occurs in a replay when a later page survives and an earlier one does
  // not.
  if (int64_t(Content.size()) < Offset + Count) Content.resize(size_t(Offset + Count), '\0');
  std::copy(Bytes, Bytes + Count, Content.begin() + Offset);
}

}  // namespace

const char* CutModelName(TCutModel Model) {
  // Indexed by the enum's value, so the order must follow TCutModel.
  static const char* const Names[] = {"drop", "pages", "prefix", "kill"};
  return Names[int(Model)];
}

TFolderFiles ReadFolderFiles(const std::string& Folder) {
  TFolderFiles Files;
  for (const auto& Entry : std::filesystem::directory_iterator(Folder)) {
    if (!Entry.is_regular_file()) continue;
    // Read in one piece: a copy per failed sync makes this the sweeps' busiest loop.
    std::ifstream In(Entry.path(), std::ios::binary);
    std::ostringstream Bytes;
    Bytes << In.rdbuf();
    Files[Entry.path().filename().string()] = std::move(Bytes).str();
  }
  return Files;
}

void WriteFolderFiles(const std::string& Folder, const TFolderFiles& Files) {
  // Subfolders go too, although ReadFolderFiles skips them and so cannot give them back.
  std::filesystem::remove_all(Folder);
  std::filesystem::create_directories(Folder);
  for (const auto& [Name, Bytes] : Files) {
    std::ofstream Out(std::filesystem::path(Folder) / Name, std::ios::binary | std::ios::trunc);
    Out.write(Bytes.data(), std::streamsize(Bytes.size()));
    if (!Out) throw std::runtime_error("cannot write " + Name);
  }
}

TFileOperationRecorder::TFileOperationRecorder(const std::string& Folder) : FFolder(CutNormalized(Folder)) {}

TFileOperationRecorder::~TFileOperationRecorder() { Stop(); }

void TFileOperationRecorder::Start() {
  // The observer is registered by address, so the recorder must stay in place until Stop.
  // Operations of an earlier run are kept, and new ones are appended.
  SetFileObserver(this);
  FInstalled = true;
}

void TFileOperationRecorder::Stop() {
  // Lets the destructor follow an explicit Stop without clearing an observer that was installed in
  // between.
  if (!FInstalled) return;
  SetFileObserver(nullptr);
  FInstalled = false;
}

size_t TFileOperationRecorder::Count() {
  std::lock_guard<std::mutex> Guard(FMutex);
  return FOperations.size();
}

std::string TFileOperationRecorder::Listing() {
  // In the order of TKind, whose value is the index.
  static const char* const Kinds[] = {"create", "write", "resize", "sync", "rename", "delete", "sync folder"};
  std::lock_guard<std::mutex> Guard(FMutex);
  std::string Text;
  for (size_t i = 0; i < FOperations.size(); ++i) {
    const TOperation& Op = FOperations[i];
    Text += std::to_string(i + 1) + " " + Kinds[int(Op.Kind)] + " " + (Op.From.empty() ? "" : Op.From + " -> ") + Op.Name;
    if (Op.Kind == TKind::Write) Text += " @" + std::to_string(Op.Offset) + " +" + std::to_string(Op.Bytes.size());
    if (Op.Kind == TKind::Resize) Text += " to " + std::to_string(Op.Offset);
    Text += "\n";
  }
  return Text;
}

bool TFileOperationRecorder::NameInFolder(const std::string& Path, std::string& Name) const {
  const std::filesystem::path File(CutNormalized(Path));
  // Only direct children match; a file in a subfolder has another parent. Name is left as it was
  // on false.
  if (File.parent_path().string() != FFolder) return false;
  Name = File.filename().string();
  return true;
}

void TFileOperationRecorder::Add(TOperation Operation) {
  std::lock_guard<std::mutex> Guard(FMutex);
  FOperations.push_back(std::move(Operation));
}

void TFileOperationRecorder::FileCreated(const std::string& Path) {
  std::string Name;
  if (NameInFolder(Path, Name)) Add({TKind::Create, Name, {}, 0, {}});
}

// The bytes are copied into the operation, as the replay needs them after the caller's buffer may
// have changed.
void TFileOperationRecorder::FileWritten(const std::string& Path, int64_t Offset, const void* Bytes, int32_t Count) {
  std::string Name;
  if (NameInFolder(Path, Name))
    Add({TKind::Write, Name, {}, Offset, std::string(static_cast<const char*>(Bytes), size_t(Count))});
}

void TFileOperationRecorder::FileResized(const std::string& Path, int64_t Size) {
  std::string Name;
  if (NameInFolder(Path, Name)) Add({TKind::Resize, Name, {}, Size, {}});
}

void TFileOperationRecorder::FileSynced(const std::string& Path) {
  std::string Name;
  if (NameInFolder(Path, Name)) Add({TKind::Sync, Name, {}, 0, {}});
}

void TFileOperationRecorder::FileRenamed(const std::string& From, const std::string& To) {
  std::string OldName, NewName;
  const bool FromHere = NameInFolder(From, OldName), ToHere = NameInFolder(To, NewName);
  // A file renamed out of the folder is, seen from here, a deletion of its old name.
  if (FromHere && ToHere) Add({TKind::Rename, NewName, OldName, 0, {}});
  else if (FromHere) Add({TKind::Delete, OldName, {}, 0, {}});
}

void TFileOperationRecorder::FileDeleted(const std::string& Path) {
  std::string Name;
  if (NameInFolder(Path, Name)) Add({TKind::Delete, Name, {}, 0, {}});
}

void TFileOperationRecorder::FolderSynced(const std::string& Folder) {
  if (CutNormalized(Folder) == FFolder) Add({TKind::SyncFolder, {}, {}, 0, {}});
}

TFolderFiles TFileOperationRecorder::AfterCut(const TFolderFiles& Before, size_t Cut, TCutModel Model,
                                              std::mt19937& Random) {
  // Held for the whole replay: the content changes point at bytes inside FOperations, which an
  // append could move.
  std::lock_guard<std::mutex> Guard(FMutex);
  // A file's contents: what is on disk, and the changes made since its last sync (a write, or a
  // size change when Bytes is null), each with the number of its operation.
  struct TContentChange {
    int64_t Offset;
    const std::string* Bytes;
    size_t Operation;
  };
  struct TFile {
    std::string OnDisk;
    std::vector<TContentChange> Unsynced;
  };
  // A folder operation since the folder's last sync: File named Name (Create), From renamed to
  // Name (Rename), or Name deleted (Delete), with the number of its operation.
  struct TEntryChange {
    TKind Kind;
    std::string Name, From;
    size_t File;
    size_t Operation = 0;
  };
  std::vector<TFile> Files;
  // Both map a name to an index in Files: Live as the running process sees the folder, OnDisk as
  // its last sync left it. Files never shrinks, so a deleted or replaced file keeps its contents
  // for a cut that undoes the deletion.
  std::map<std::string, size_t> Live, OnDisk;
  std::vector<TEntryChange> Unsynced;
  for (const auto& [Name, Bytes] : Before) {
    Live[Name] = OnDisk[Name] = Files.size();
    Files.push_back({Bytes, {}});
  }
  size_t i = 0;
  // Captures i by reference, so each change carries the number of the operation being replayed. A
  // name that is not live is ignored.
  const auto Change = [&](const std::string& Name, int64_t Offset, const std::string* Bytes) {
    if (const auto Found = Live.find(Name); Found != Live.end())
      Files[Found->second].Unsynced.push_back({Offset, Bytes, i});
  };
  const auto Apply = [](std::string& Content, const TContentChange& C) {
    if (C.Bytes == nullptr)
      Content.resize(size_t(C.Offset), '\0');
    else
      CutWriteInto(Content, C.Offset, C.Bytes->data(), int64_t(C.Bytes->size()));
  };
  for (; i < std::min(Cut, FOperations.size()); ++i) {
    const TOperation& Op = FOperations[i];
    switch (Op.Kind) {
      case TKind::Create:
        if (Live.count(Op.Name) != 0) {
          // Creating over a live name truncates it: the entry stays, and the new size 0 waits for
          // the file's own sync.
          Change(Op.Name, 0, nullptr);
        } else {
          Live[Op.Name] = Files.size();
          Files.push_back({});
          Unsynced.push_back({TKind::Create, Op.Name, {}, Live[Op.Name], i});
        }
        break;
      case TKind::Write: Change(Op.Name, Op.Offset, &Op.Bytes); break;
      case TKind::Resize: Change(Op.Name, Op.Offset, nullptr); break;
      case TKind::Sync:
        if (const auto Found = Live.find(Op.Name); Found != Live.end()) {
          TFile& File = Files[Found->second];
          // Settles contents only. A new file synced without a folder sync still has no entry
          // under "drop".
          for (const TContentChange& C : File.Unsynced) Apply(File.OnDisk, C);
          File.Unsynced.clear();
        }
        break;
      case TKind::Rename:
        if (const auto Found = Live.find(Op.From); Found != Live.end()) {
          const size_t File = Found->second;
          Live.erase(Found);
          // A file already called Op.Name loses its live name here, but OnDisk may still lead to
          // it until the rename survives.
          Live[Op.Name] = File;
          Unsynced.push_back({TKind::Rename, Op.Name, Op.From, File, i});
        }
        break;
      case TKind::Delete:
        Live.erase(Op.Name);
        Unsynced.push_back({TKind::Delete, Op.Name, {}, 0, i});
        break;
      case TKind::SyncFolder:
        // Settles names only: a file created and written but not itself synced is then present and
        // empty under "drop".
        OnDisk = Live;
        Unsynced.clear();
        break;
    }
  }
  // The prefix model keeps the unsynced operations numbered below KeptBelow.
  const size_t KeptBelow = Model == TCutModel::Prefix ? size_t(Random()) % (i + 1) : 0;
  // Under "pages" each call consumes a draw, so the order and number of calls decide what a given
  // seed yields.
  const auto Survives = [&](size_t Operation) {
    switch (Model) {
      case TCutModel::Drop: return false;
      case TCutModel::Pages: return (Random() & 1) != 0;
      case TCutModel::Prefix: return Operation < KeptBelow;
      case TCutModel::Kill: return true;
    }
    return false;
  };
  for (const TEntryChange& C : Unsynced) {
    if (!Survives(C.Operation)) continue;
    if (C.Kind == TKind::Create) {
      OnDisk[C.Name] = C.File;
    } else if (C.Kind == TKind::Delete) {
      // A rename takes effect only if its old name is on disk: when a file's create was lost, a
      // surviving rename of it yields no file.
      OnDisk.erase(C.Name);
    } else if (const auto Found = OnDisk.find(C.From); Found != OnDisk.end()) {
      const size_t File = Found->second;
      OnDisk.erase(Found);
      OnDisk[C.Name] = File;
    }
  }
  TFolderFiles After;
  for (const auto& [Name, Index] : OnDisk) {
    // Starts from the synced contents and adds the surviving changes in order; files without an
    // entry on disk are not visited and consume no draws.
    std::string Content = Files[Index].OnDisk;
    for (const TContentChange& C : Files[Index].Unsynced) {
      if (C.Bytes == nullptr) {
        if (Survives(C.Operation)) Apply(Content, C);
        continue;
      }
      const int64_t End = C.Offset + int64_t(C.Bytes->size());
      // Splits the write at page boundaries, one draw per piece. For 5000 bytes at 6000, End is
      // 11000 and Page starts at 4096, giving the pieces 6000 to 8192 and 8192 to 11000.
      for (int64_t Page = C.Offset / CutPageSize * CutPageSize; Page < End; Page += CutPageSize) {
        const int64_t From = std::max(Page, C.Offset), To = std::min(Page + CutPageSize, End);
        if (Survives(C.Operation)) CutWriteInto(Content, From, C.Bytes->data() + (From - C.Offset), To - From);
      }
    }
    After[Name] = std::move(Content);
  }
  return After;
}

}  // namespace nox::test
