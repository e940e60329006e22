// The file layer: path helpers, the registry, in-process and cross-process locks, files on disk
// and memory files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "background_sync.h"
#include "limited_filesystems.h"
#include "noxenv.h"
#include "noxerror.h"
#include "noxfilemgr.h"
#include "noxmemfilemgr.h"
#include "noxosfilemgr.h"
#include "noxstrings.h"

namespace nox {
namespace {

// A fresh temporary folder per test, removed afterwards.
class TempFolder {
public:
  TempFolder() {
    char pattern[] = "/tmp/noxfileXXXXXX";
    FPath = mkdtemp(pattern);
  }
  ~TempFolder() { std::system(("rm -rf '" + FPath + "'").c_str()); }
  String operator/(const std::string& name) const { return FromUtf8(FPath + "/" + name); }
  std::string Os(const std::string& name) const { return FPath + "/" + name; }
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
};

// The reason of a 600 error raised by Action, or "" when none was raised.
String FileError(const std::function<void()>& action) {
  try {
    action();
  } catch (const ENOXException& e) {
    EXPECT_EQ(e.ErrorCode(), ErrFileManager);
    const String head = u"File manager error (";
    return e.ErrorMsg().substr(head.size(), e.ErrorMsg().size() - head.size() - 1);
  }
  return String();
}

// The description of a write lock on the byte at Offset.
struct flock WriteLockOfByte(int64_t Offset) {
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = Offset;
  range.l_len = 1;
  return range;
}

void WriteText(TNOXStream& stream, const std::string& text) { stream.Write(text.data(), int32_t(text.size())); }

std::string ReadText(TNOXStream& stream, int32_t count) {
  std::string text(size_t(count), '\0');
  text.resize(size_t(std::max(stream.Read(text.data(), count), 0)));
  return text;
}

std::vector<String> Names(TNOXFileManager& manager, const String& mask, bool extensions) {
  TNOXStringsList list;
  manager.GetFileNames(mask, extensions, list);
  std::vector<String> names = list.Items();
  std::sort(names.begin(), names.end());
  return names;
}

// ---- Paths -----------------------------------------------------------------------------------

TEST(FilePaths, Helpers) {
  EXPECT_EQ(ToOSPath(u"C:\\ZEP-HRW\\Data/x.NOXTbl"), "C:/ZEP-HRW/Data/x.NOXTbl");
  EXPECT_TRUE(IsRelativePath(u"Table.NOXTbl"));
  EXPECT_FALSE(IsRelativePath(u"C:\\Data"));
  EXPECT_FALSE(IsRelativePath(u"\\Data"));
  EXPECT_FALSE(IsRelativePath(u"/data"));

  EXPECT_EQ(StripFileName(u"a\\b/c.txt"), u"a\\b");
  EXPECT_EQ(StripFileName(u"c.txt"), u"c.txt");
  EXPECT_EQ(StripFilePath(u"a\\b/c.txt"), u"c.txt");
  EXPECT_EQ(StripTrailingBackslash(u" \\Data\\ "), u"\\Data");
  EXPECT_EQ(StripTrailingBackslash(u"/data/"), u"/data");
  EXPECT_EQ(AddTrailingBackslash(u" /data\r\n"), u"/data/");
  EXPECT_EQ(AddTrailingBackslash(u"C:\\Data\\"), u"C:\\Data\\");
  EXPECT_EQ(AddTrailingBackslash(u""), u"");

  EXPECT_EQ(GetFileExtension(u"dir/Table.NOXTbl"), u".NOXTbl");
  EXPECT_EQ(GetFileExtension(u"dir.old/Table"), u"");  // a dot in a folder is no extension
  EXPECT_EQ(RemoveFileExtension(u"a\\Table.NOXTbl"), u"a\\Table");
  EXPECT_EQ(RemoveFileExtension(u"Table.NOXTbl", u".noxtbl"), u"Table");
  EXPECT_EQ(RemoveFileExtension(u"Table.NOXTbl", u".NOXIdx"), u"Table.NOXTbl");
  EXPECT_EQ(ReplaceFileExtension(u"Table.NOXTbl", u".NOXIdx"), u"Table.NOXIdx");
  EXPECT_EQ(ReplaceFileExtension(u"Table", u".NOXIdx"), u"Table");
  EXPECT_EQ(ForceFileExtension(u" Backup.Tmp ", u".tmp", u".NOXBkp"), u"Backup.NOXBkp");
  EXPECT_EQ(ForceFileExtension(u"Backup.Tmp", u".zip", u".NOXBkp"), u"Backup.Tmp.NOXBkp");
}

// ---- Registry and memory files ---------------------------------------------------------------

TEST(TNOXFileManager, SharingAndExclusiveOpens) {
  TNOXMemoryFileManager manager(nullptr);
  auto created = manager.CreateFile(u"\\db\\T.NOXTbl", false, false, false);
  WriteText(*created, "0123456789abcdef");
  created.reset();
  EXPECT_EQ(manager.NumFiles(), 1);  // memory files stay registered

  auto first = manager.OpenFile(u"\\DB\\t.noxtbl  ", false, false, false);  // case and trailing blanks
  auto second = manager.OpenFile(u"\\db\\T.NOXTbl", false, true, false);
  EXPECT_EQ(first->FileObject(), second->FileObject());
  EXPECT_EQ(first->FileObject()->UseCount(), 2);
  EXPECT_TRUE(second->ReadOnly());

  // Each stream keeps its own position.
  EXPECT_EQ(ReadText(*first, 10), "0123456789");
  EXPECT_EQ(ReadText(*second, 3), "012");

  const String denied = u"Access denied to the file \\db\\T.NOXTbl";
  EXPECT_EQ(FileError([&] { manager.OpenFile(u"\\db\\T.NOXTbl", true, false, false); }), denied);
  EXPECT_EQ(FileError([&] { manager.CreateFile(u"\\db\\T.NOXTbl", false, false, false); }), denied);
  EXPECT_EQ(FileError([&] { manager.DeleteFile(u"\\db\\T.NOXTbl"); }), denied);
  EXPECT_EQ(ReadText(*first, 3), "abc");  // the refused calls left the open stream alone

  first.reset();
  EXPECT_EQ(second->FileObject()->UseCount(), 1);
  second.reset();
  auto exclusive = manager.OpenFile(u"\\db\\T.NOXTbl", true, false, false);
  EXPECT_EQ(FileError([&] { manager.OpenFile(u"\\db\\T.NOXTbl", false, false, false); }), denied);
}

TEST(TNOXFileManager, VirtualNamesRenamesAndTemporaryFiles) {
  TNOXMemoryFileManager manager(nullptr);
  EXPECT_EQ(FileError([&] { manager.OpenFile(u"missing", false, false, false); }), u"File missing not found");
  EXPECT_EQ(FileError([&] { manager.RenameFile(u"missing", u"other"); }), u"File missing not found");
  EXPECT_EQ(FileError([&] { manager.DeleteFile(u"missing"); }), u"File missing not found");

  manager.CreateFile(u"a.NOXTbl", false, false, false).reset();
  manager.CreateFile(u"b.NOXTbl", false, false, false).reset();
  EXPECT_EQ(FileError([&] { manager.RenameFile(u"a.NOXTbl", u"B.noxtbl"); }), u"Access denied to the file B.noxtbl");
  manager.RenameFile(u"a.NOXTbl", u"c.NOXTbl");
  EXPECT_FALSE(manager.FileExists(u"a.NOXTbl"));
  EXPECT_TRUE(manager.FileExists(u"C.NOXTBL"));
  EXPECT_EQ(manager.Files(0)->FileName(), u"b.NOXTbl");  // still sorted

  {
    auto temporary = manager.CreateFile(u"work.tmp", false, true, false);
    EXPECT_TRUE(manager.FileExists(u"work.tmp"));
  }
  EXPECT_FALSE(manager.FileExists(u"work.tmp"));

  manager.DeleteFile(u"b.NOXTbl");
  EXPECT_EQ(manager.NumFiles(), 1);
}

TEST(TNOXFileManager, FileNameMasks) {
  TNOXMemoryFileManager manager(nullptr);
  for (const char16_t* name : {u"\\d\\Customers.NOXTbl", u"\\d\\Orders.NOXTbl", u"\\d\\Orders.NOXIdx", u"\\e\\x.NOXTbl"}) {
    manager.CreateFile(name, false, false, false).reset();
  }
  EXPECT_EQ(Names(manager, u"\\d\\*.NOXTbl", false), (std::vector<String>{u"Customers", u"Orders"}));
  EXPECT_EQ(Names(manager, u"\\D\\*.noxtbl", true), (std::vector<String>{u"Customers.NOXTbl", u"Orders.NOXTbl"}));
  EXPECT_EQ(Names(manager, u"*Orders*", true), (std::vector<String>{u"Orders.NOXIdx", u"Orders.NOXTbl"}));
  EXPECT_TRUE(Names(manager, u"\\d\\*.NOXBlb", true).empty());
}

TEST(TNOXFile, InProcessLockList) {
  TNOXMemoryFileManager manager(nullptr);
  auto stream = manager.CreateFile(u"locks", false, false, false);
  TNOXFile& file = *stream->FileObject();
  EXPECT_TRUE(file.Lock(100, 10));
  EXPECT_FALSE(file.Lock(105, 1));
  EXPECT_FALSE(file.Lock(100, 10));  // no owner is recorded: the same caller is refused too
  EXPECT_FALSE(file.Lock(95, 6));
  EXPECT_TRUE(file.Lock(110, 5));
  EXPECT_TRUE(file.Lock(90, 10));  // ends at 99
  EXPECT_FALSE(file.Lock(0, 0));
  EXPECT_FALSE(file.Lock(-1, 5));
  EXPECT_EQ(file.NumLocks(), 3);
  EXPECT_EQ(file.FileLocks()[1].EndOffset, 109);
  EXPECT_TRUE(stream->LockRegion(100, 999, false));  // only the offset is compared
  EXPECT_FALSE(file.Unlock(100, 10));
  EXPECT_TRUE(file.Lock(105, 1));
}

TEST(TNOXFileStream, LockedStreamsAndThreadsSharingAFile) {
  TNOXMemoryFileManager manager(nullptr);
  auto first = manager.CreateFile(u"shared", false, false, false);
  WriteText(*first, "0123456789");
  auto second = manager.OpenFile(u"shared", false, false, false);

  // While locked, a stream runs at the file's own position, without re-seeking in between.
  first->LockStream();
  first->LockStream();  // nests
  first->SetPosition(2);
  EXPECT_EQ(ReadText(*first, 3), "234");
  EXPECT_EQ(ReadText(*first, 2), "56");
  first->UnlockStream();
  first->UnlockStream();
  first->UnlockStream();  // nothing left to leave
  EXPECT_EQ(first->LockCount(), 0);

  // Streams on several threads, each writing its own records at its own positions.
  constexpr int kThreads = 4, kRecords = 200;
  std::vector<std::unique_ptr<TNOXFileStream>> streams;
  for (int t = 0; t < kThreads; ++t) streams.push_back(manager.OpenFile(u"shared", false, false, false));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRecords; ++r) {
        streams[size_t(t)]->SetPosition(int64_t(r * kThreads + t) * 4);
        const int32_t value = r * kThreads + t;
        streams[size_t(t)]->Write(&value, 4);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  second->SetPosition(0);
  for (int32_t i = 0; i < kThreads * kRecords; ++i) {
    int32_t value = -1;
    ASSERT_EQ(second->Read(&value, 4), 4);
    ASSERT_EQ(value, i);
  }
}

TEST(TNOXMemoryFile, BuffersSizesAndReopening) {
  TNOXMemoryFileManager manager(nullptr);
  {
    auto stream = manager.CreateFile(u"mem", false, false, false);
    std::string data(20000, 'x');
    WriteText(*stream, data);
    auto& file = static_cast<TNOXMemoryFile&>(*stream->FileObject());
    EXPECT_EQ(file.NumBuffers(), 2);
    stream->SetSize(100);
    EXPECT_EQ(file.NumBuffers(), 2);
    EXPECT_EQ(stream->GetPosition(), 100);
    stream->SetSize(20000);  // bytes past the old end read as zeros, not as the old data
    stream->SetPosition(100);
    EXPECT_EQ(ReadText(*stream, 5), std::string(5, '\0'));
    stream->SetSize(0);
    EXPECT_EQ(file.NumBuffers(), 0);

    stream->Seek(40000, orBeginning);
    EXPECT_EQ(ReadText(*stream, 5), "");  // beyond the size
    WriteText(*stream, "end");
    EXPECT_EQ(stream->GetSize(), 40003);
    stream->SetPosition(39990);
    EXPECT_EQ(ReadText(*stream, 20), std::string(10, '\0') + "end");
    EXPECT_EQ(stream->CalculateCRC32(0), stream->CalculateCRC32(40003));
    stream->Seek(-5, orBeginning);
    EXPECT_EQ(stream->Write("x", 1), -1);  // before the start
    stream->Seek(INT64_MAX, orBeginning);
    EXPECT_EQ(stream->Write("x", 1), -1);  // far past the largest file
  }
  auto again = manager.OpenFile(u"MEM", false, false, false);
  EXPECT_EQ(again->GetSize(), 40003);
  again->Seek(-3, orEnd);
  EXPECT_EQ(ReadText(*again, 3), "end");
}

// ---- Files on disk ---------------------------------------------------------------------------

TEST(TNOXOSFile, CreateOpenReadWrite) {
  TempFolder folder;
  TNOXOSFileManager manager(nullptr);
  {
    auto stream = manager.CreateFile(folder / "Data.NOXTbl", false, false, false);
    WriteText(*stream, "abc");
    EXPECT_EQ(stream->CalculateCRC32(0), 0xCADBBE3Du);  // the generic stream CRC, position kept
    EXPECT_EQ(stream->GetPosition(), 3);
    stream->Flush();
    EXPECT_GT(stream->Modified(), 0);
  }
  EXPECT_EQ(manager.NumFiles(), 0);  // closed files leave the registry
  EXPECT_EQ(manager.FileSize(folder / "Data.NOXTbl"), 3);
  EXPECT_GT(manager.FileModification(folder / "Data.NOXTbl"), 0);
  EXPECT_GT(manager.FileCreation(folder / "Data.NOXTbl"), 0);

  // An existing name is also found without case; CreateFile truncates.
  {
    auto stream = manager.OpenFile(folder / "data.noxtbl", false, false, false);
    EXPECT_EQ(ReadText(*stream, 10), "abc");
    TNOXMemoryStream copy;
    EXPECT_EQ(copy.CopyFrom(*stream, 0), 3);
  }
  manager.CreateFile(folder / "DATA.NOXTBL", false, false, false).reset();
  EXPECT_EQ(manager.FileSize(folder / "Data.NOXTbl"), 0);
  EXPECT_EQ(access(folder.Os("DATA.NOXTBL").c_str(), F_OK), -1);  // truncated, not doubled
  // A temporary file is made under its exact name: a file of another spelling keeps its contents,
  // and only the temporary file goes when it is released.
  WriteText(*manager.CreateFile(folder / "Keep.NOXTbl", false, false, false), "abc");
  {
    auto stream = manager.CreateFile(folder / "KEEP.NOXTBL", true, true, false);
    WriteText(*stream, "xy");
    EXPECT_EQ(access(folder.Os("KEEP.NOXTBL").c_str(), F_OK), 0);
  }
  EXPECT_EQ(access(folder.Os("KEEP.NOXTBL").c_str(), F_OK), -1);
  EXPECT_EQ(manager.FileSize(folder / "Keep.NOXTbl"), 3);
  // A temporary file removed from outside before its release: the release deletes no other spelling.
  {
    auto stream = manager.CreateFile(folder / "KEEP.NOXTBL", true, true, false);
    ASSERT_EQ(unlink(folder.Os("KEEP.NOXTBL").c_str()), 0);
  }
  EXPECT_EQ(manager.FileSize(folder / "Keep.NOXTbl"), 3);
  // Beyond ASCII too (the case table's Latin letters); an ASCII name is never another's upper case.
  manager.CreateFile(folder / "\xC3\x84rger.NOXTbl", false, false, false).reset();
  EXPECT_TRUE(manager.FileExists(folder / "\xC3\xA4RGER.noxtbl"));
  EXPECT_FALSE(manager.FileExists(folder / "Arger.NOXTbl"));
  EXPECT_FALSE(manager.FileExists(folder / "ARGER.NOXTbl"));

  const String missing = folder / "none.NOXTbl";
  EXPECT_EQ(FileError([&] { manager.OpenFile(missing, false, false, false); }),
            u"Cannot open file " + missing + u" (OS Error: No such file or directory)");
  EXPECT_EQ(FileError([&] { manager.CreateFile(folder / "no/such/x", false, false, false); }),
            u"Cannot create file " + (folder / "no/such/x") + u" (OS Error: No such file or directory)");
  EXPECT_EQ(manager.NumFiles(), 0);
}

TEST(TNOXOSFile, ReadOnlyFiles) {
  TempFolder folder;
  TNOXOSFileManager manager(nullptr);
  manager.CreateFile(folder / "ro", false, false, false).reset();
  ASSERT_EQ(chmod(folder.Os("ro").c_str(), 0444), 0);
  auto stream = manager.OpenFile(folder / "ro", false, false, false);
  EXPECT_TRUE(stream->MarkedReadOnly());
  EXPECT_TRUE(stream->ReadOnly());
  EXPECT_EQ(stream->Write("x", 1), -1);
}

TEST(TNOXOSFile, RenameNeverReplacesAndDelete) {
  TempFolder folder;
  TNOXOSFileManager manager(nullptr);
  manager.CreateFile(folder / "a", false, false, false).reset();
  manager.CreateFile(folder / "b", false, false, false).reset();
  EXPECT_EQ(FileError([&] { manager.RenameFile(folder / "a", folder / "b"); }),
            u"Cannot rename the file " + (folder / "a") + u" to " + (folder / "b") + u" (OS Error: File exists)");
  EXPECT_TRUE(manager.FileExists(folder / "a"));
  manager.RenameFile(folder / "A", folder / "c");
  EXPECT_FALSE(manager.FileExists(folder / "a"));
  EXPECT_TRUE(manager.FileExists(folder / "c"));
  manager.DeleteFile(folder / "c");
  EXPECT_FALSE(manager.FileExists(folder / "c"));
  EXPECT_EQ(FileError([&] { manager.DeleteFile(folder / "c"); }),
            u"Cannot delete the file " + (folder / "c") + u" (OS Error: No such file or directory)");

  {
    auto temporary = manager.CreateFile(folder / "t.tmp", false, true, false);
    EXPECT_TRUE(manager.FileExists(folder / "t.tmp"));
  }
  EXPECT_FALSE(manager.FileExists(folder / "t.tmp"));
}

// A rename that must not replace, on each class of file system: a taken name (a file, or a link to
// nothing) is refused with EEXIST and both files stay as they were; a free name is taken, through
// the primitive and through the file layer.
class RenameNoReplaceTest : public ::testing::TestWithParam<test::TFileSystemClass> {};

// The bytes of the file at Path.
std::string FileText(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

TEST_P(RenameNoReplaceTest, TakesOnlyAFreeName) {
  test::TLimitedFileSystem Limited(GetParam());
  TempFolder folder;
  std::ofstream(folder.Os("a")) << "first";
  std::ofstream(folder.Os("b")) << "second";
  ASSERT_EQ(::symlink("nowhere", folder.Os("dangling").c_str()), 0);
  for (const char* Taken : {"b", "dangling"}) {
    EXPECT_EQ(RenameNoReplace(folder.Os("a").c_str(), folder.Os(Taken).c_str()), EEXIST) << Taken;
    EXPECT_EQ(FileText(folder.Os("a")), "first");
  }
  EXPECT_EQ(FileText(folder.Os("b")), "second");
  EXPECT_EQ(RenameNoReplace(folder.Os("missing").c_str(), folder.Os("c").c_str()), ENOENT);
  EXPECT_EQ(RenameNoReplace(folder.Os("a").c_str(), folder.Os("c").c_str()), 0);
  EXPECT_EQ(FileText(folder.Os("c")), "first");
  EXPECT_FALSE(std::filesystem::exists(folder.Os("a")));

  TNOXOSFileManager manager(nullptr);
  EXPECT_EQ(FileError([&] { manager.RenameFile(folder / "c", folder / "b"); }),
            u"Cannot rename the file " + (folder / "c") + u" to " + (folder / "b") + u" (OS Error: File exists)");
  manager.RenameFile(folder / "C", folder / "d");
  EXPECT_EQ(FileText(folder.Os("d")), "first");
  EXPECT_EQ(FileText(folder.Os("b")), "second");
}

INSTANTIATE_TEST_SUITE_P(FileSystems, RenameNoReplaceTest, ::testing::ValuesIn(test::AllFileSystemClasses),
                         [](const auto& Info) { return std::string(test::FileSystemClassName(Info.param)); });

// A create-only file is made anew or not at all: an existing file on disk (of the exact name; one of
// another spelling is another file) or a registered one is never taken over, and what is made is
// held exclusively, by this process's other managers (sessions) and by other descriptors alike.
TEST(TNOXOSFile, CreateNewFileTakesOverNoFileAndIsHeldExclusively) {
  TempFolder folder;
  TNOXOSFileManager manager(nullptr), other(nullptr);
  {
    auto existing = manager.CreateFile(folder / "x", false, false, false);
    WriteText(*existing, "kept");
    EXPECT_EQ(FileError([&] { manager.CreateNewFile(folder / "x"); }),
              u"Cannot create file " + (folder / "x") + u" (OS Error: File exists)");
  }
  EXPECT_NE(FileError([&] { other.CreateNewFile(folder / "x"); }), u"");
  auto stream = manager.OpenFile(folder / "x", false, true, false);
  EXPECT_EQ(ReadText(*stream, 10), "kept");
  stream.reset();

  auto made = manager.CreateNewFile(folder / "X");
  WriteText(*made, "new");
  EXPECT_NE(FileError([&] { manager.OpenFile(folder / "X", false, true, false); }), u"");
  EXPECT_NE(FileError([&] { other.OpenFile(folder / "X", false, true, false); }), u"");
  EXPECT_NE(FileError([&] { other.CreateFile(folder / "X", false, false, false); }), u"");
  made.reset();
  stream = manager.OpenFile(folder / "X", false, true, false);
  EXPECT_EQ(ReadText(*stream, 10), "new");
}

TEST(TNOXOSFileManager, FoldersAndMasks) {
  TempFolder folder;
  TNOXOSFileManager manager(nullptr);
  EXPECT_TRUE(manager.CreatePath(folder / "one\\two\\"));
  EXPECT_TRUE(manager.PathExists(folder / "one/two"));
  EXPECT_TRUE(manager.CreatePath(u"C:"));
  EXPECT_TRUE(manager.FileExists(folder / "one"));
  EXPECT_EQ(manager.FileSize(folder / "one"), 0);
  EXPECT_EQ(manager.FileCreation(folder / "one"), 0);
  EXPECT_EQ(manager.FileModification(folder / "missing"), 0);

  manager.CreateFile(folder / "one/x.NOXTbl", false, false, false).reset();
  manager.CreateFile(folder / "one/y.NOXTbl", false, false, false).reset();
  manager.CreateFile(folder / "one/y.NOXIdx", false, false, false).reset();
  manager.CreatePath(folder / "one/z.NOXTbl");  // a folder that matches is skipped
  EXPECT_EQ(Names(manager, folder / "one\\*.noxtbl", false), (std::vector<String>{u"x", u"y"}));
  EXPECT_EQ(Names(manager, folder / "one/*.*", true), (std::vector<String>{u"x.NOXTbl", u"y.NOXIdx", u"y.NOXTbl"}));
  EXPECT_TRUE(Names(manager, folder / "missing/*", true).empty());

  EXPECT_FALSE(manager.DeletePath(folder / "one"));  // not empty
  EXPECT_TRUE(manager.DeletePath(folder / "one/two/"));
  EXPECT_FALSE(manager.PathExists(folder / "one/two"));
}

// ---- Locks between sessions and processes ----------------------------------------------------

// Runs Check in a forked child and returns its exit code (the child never returns).
int InChild(const std::function<int()>& check) {
  const pid_t pid = fork();
  if (pid == 0) _exit(check());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A lock file of two sessions of this process, the first holding bytes 100..109.
struct THeldRange {
  THeldRange() {
    session1.CreateFile(name, false, false, false).reset();
    held = session1.OpenFile(name, false, false, false);
    taken = held->LockRegion(100, 10, true);
  }
  TempFolder folder;
  const String name = folder / "Config.NOXLck";
  TNOXOSFileManager session1{nullptr}, session2{nullptr};
  std::unique_ptr<TNOXFileStream> held;
  bool taken = false;
};

TEST(TNOXOSFile, SessionsOfOneProcessExcludeEachOtherLikeProcesses) {
  THeldRange files;
  ASSERT_TRUE(files.taken);
  const String& name = files.name;
  TNOXOSFileManager& session1 = files.session1;
  TNOXOSFileManager& session2 = files.session2;
  auto& held = files.held;
  auto sameSession = session1.OpenFile(name, false, false, false);  // shares the descriptor
  EXPECT_FALSE(sameSession->LockRegion(105, 1, true));

  // Another session of this process: its own descriptor, refused as another process would be.
  auto other = session2.OpenFile(name, false, false, false);
  EXPECT_FALSE(other->LockRegion(105, 1, true));
  EXPECT_TRUE(other->LockRegion(90, 10, true));
  TNOXOSFileManager session3(nullptr);
  EXPECT_EQ(FileError([&] { session3.OpenFile(name, true, false, false); }),
            u"Cannot open file " + name + u" (OS Error: Resource temporarily unavailable)");

  // A forked process: refused the held range and an exclusive open, granted a free range.
  const int child = InChild([&] {
    TNOXOSFileManager manager(nullptr);
    auto stream = manager.OpenFile(name, false, false, false);
    if (stream->LockRegion(100, 1, true)) return 1;
    if (!stream->LockRegion(200, 1, true)) return 2;
    try {
      manager.OpenFile(name + u"x", false, false, false);
      return 3;
    } catch (const ENOXException&) {
    }
    TNOXOSFileManager exclusive(nullptr);
    try {
      exclusive.OpenFile(name, true, false, false);
      return 4;
    } catch (const ENOXException&) {
    }
    return 0;
  });
  EXPECT_EQ(child, 0);

  // Once released, the range is free for the other session.
  EXPECT_TRUE(held->LockRegion(100, 10, false));
  EXPECT_TRUE(other->LockRegion(100, 10, true));
}

// Locks taken as a run are one entry of the list, yet another session meets every byte of it as
// before; a byte refused to the run leaves the run as it was; a byte cut out of the middle is free
// for others while the bytes around it stay held; one call gives back the whole run.
TEST(TNOXOSFile, ARunOfAdjoiningLocksIsOneEntryThatOthersMeetByteByByte) {
  TempFolder folder;
  const String name = folder / "Orders.NOXRows";
  TNOXOSFileManager session1(nullptr), session2(nullptr);
  session1.CreateFile(name, false, false, false).reset();
  auto held = session1.OpenFile(name, false, false, false);
  auto other = session2.OpenFile(name, false, false, false);
  const TNOXFile& list = *held->FileObject();
  const auto othersMay = [&](int64_t offset) {
    if (!other->LockRegion(offset, 1, true)) return false;
    EXPECT_TRUE(other->LockRegion(offset, 1, false));
    return true;
  };
  for (int64_t offset = 101; offset < 104; ++offset) ASSERT_TRUE(held->LockAdjoining(offset, 1));
  ASSERT_TRUE(held->LockAdjoining(100, 1)) << "a run also grows at its beginning";
  EXPECT_EQ(list.NumLocks(), 1);
  ASSERT_TRUE(other->LockRegion(104, 1, true));
  EXPECT_FALSE(held->LockAdjoining(104, 1));
  EXPECT_EQ(list.NumLocks(), 1);
  EXPECT_TRUE(other->LockRegion(104, 1, false));
  for (int64_t offset = 100; offset < 104; ++offset) EXPECT_FALSE(othersMay(offset)) << offset;

  EXPECT_TRUE(held->UnlockRange(101, 1));
  EXPECT_EQ(list.NumLocks(), 2);
  EXPECT_TRUE(othersMay(101));
  for (int64_t offset : {100, 102, 103}) EXPECT_FALSE(othersMay(offset)) << offset;
  EXPECT_TRUE(InChild([&] {
    TNOXOSFileManager manager(nullptr);
    auto stream = manager.OpenFile(name, false, false, false);
    return stream->LockRegion(100, 1, true) || stream->LockRegion(103, 1, true) || !stream->LockRegion(101, 1, true);
  }) == 0);

  EXPECT_TRUE(held->UnlockRange(100, 4));
  EXPECT_EQ(list.NumLocks(), 0);
  for (int64_t offset = 100; offset < 104; ++offset) EXPECT_TRUE(othersMay(offset)) << offset;
}

TEST(TNOXOSFile, RangeLocksOnAReadOnlyFileAreExclusive) {
  TempFolder folder;
  const String name = folder / "Config.NOXLck";
  TNOXOSFileManager session1(nullptr), session2(nullptr);
  session1.CreateFile(name, false, false, false).reset();
  ASSERT_EQ(chmod(folder.Os("Config.NOXLck").c_str(), 0444), 0);
  auto held = session1.OpenFile(name, false, false, false);
  ASSERT_TRUE(held->ReadOnly());
  ASSERT_TRUE(held->LockRegion(100, 10, true));
  auto other = session2.OpenFile(name, false, false, false);
  EXPECT_FALSE(other->LockRegion(105, 1, true)) << "two sessions must never share a slot";
  EXPECT_TRUE(other->LockRegion(200, 1, true));
  // Another process, and one that may not write the file at all (a reader of a read-only database).
  const auto refusedHeldRange = [&] {
    TNOXOSFileManager manager(nullptr), second(nullptr);
    auto stream = manager.OpenFile(name, false, false, false);
    if (stream->LockRegion(100, 1, true) || stream->LockRegion(200, 1, true)) return 1;
    if (!stream->LockRegion(300, 1, true)) return 2;
    if (second.OpenFile(name, false, false, false)->LockRegion(300, 1, true)) return 3;
    if (!stream->LockRegion(300, 1, false) || !second.OpenFile(name, false, false, false)->LockRegion(300, 1, true))
      return 4;
    return 0;
  };
  EXPECT_EQ(InChild(refusedHeldRange), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
    EXPECT_EQ(InChild([&] { return setgid(65534) == 0 && setuid(65534) == 0 ? refusedHeldRange() : 5; }), 0);
  }
}

// LockFree answers what a Lock of the range would, and takes nothing: the in-process list, another
// session's descriptor, another process, and a process that may not write the file (its locks go
// through the side file) all meet the same answers as their takes.
TEST(TNOXOSFile, LockFreeAnswersAsALockWouldWithoutTakingIt) {
  THeldRange files;
  ASSERT_TRUE(files.taken);
  const String& name = files.name;
  auto& held = files.held;
  auto sameSession = files.session1.OpenFile(name, false, false, false);
  auto other = files.session2.OpenFile(name, false, false, false);
  for (auto* stream : {sameSession.get(), other.get()}) {
    EXPECT_FALSE(stream->LockFree(105, 1));
    EXPECT_FALSE(stream->LockFree(95, 10));  // reaches into the held range
    EXPECT_TRUE(stream->LockFree(90, 10));
    EXPECT_FALSE(stream->LockFree(-1, 1));
    EXPECT_FALSE(stream->LockFree(200, 0));
  }
  ASSERT_TRUE(other->LockRegion(300, 1, true));
  EXPECT_FALSE(held->LockFree(300, 1));
  EXPECT_TRUE(held->LockFree(200, 1));
  EXPECT_TRUE(other->LockRegion(200, 1, true)) << "asking took nothing";
  EXPECT_TRUE(other->LockRegion(200, 1, false));

  // A process-associated lock that this process took on its own descriptor (code outside the
  // engine) refuses the engine's take, and the answer says so too.
  const int classic = open(files.folder.Os("Config.NOXLck").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(classic, 0);
  struct flock range = WriteLockOfByte(500);
  ASSERT_EQ(fcntl(classic, F_SETLK, &range), 0);
  EXPECT_FALSE(held->LockFree(500, 1));
  EXPECT_FALSE(held->LockRegion(500, 1, true));
  close(classic);  // drops the process's locks on the file
  EXPECT_TRUE(held->LockFree(500, 1));

  ASSERT_EQ(chmod(files.folder.Os("Config.NOXLck").c_str(), 0444), 0);
  const auto answersOfAnotherProcess = [&] {
    TNOXOSFileManager manager(nullptr);
    auto stream = manager.OpenFile(name, false, false, false);
    if (stream->LockFree(105, 1) || stream->LockFree(300, 1)) return 1;
    if (!stream->LockFree(400, 1) || !stream->LockRegion(400, 1, true)) return 2;
    // The parent's answer about the range this process now holds.
    return other->LockFree(400, 1) ? 3 : 0;
  };
  EXPECT_EQ(InChild(answersOfAnotherProcess), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(files.folder.Path().c_str(), 0755), 0);
    EXPECT_EQ(InChild([&] { return setgid(65534) == 0 && setuid(65534) == 0 ? answersOfAnotherProcess() : 5; }), 0);
  }
}

// The text of the plain exception Action raises, or "" when it raises none.
String PlainError(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return String();
}

// A sync started in the background keeps its failure: the system reports a write-back error once
// per open file description, so the background sync is the only one to learn of it. The next Flush
// raises it (once: the Flush after it syncs again), or the Close when no Flush came, which still
// closes the file.
TEST(TNOXOSFile, ABackgroundSyncsFailureIsRaisedByTheNextFlushOrElseTheClose) {
  TempFolder folder;
  TNOXOSFileManager manager(nullptr);
  const String noSpace = GetOSErrorText(ENOSPC);
  for (const bool byFlush : {true, false}) {
    SCOPED_TRACE(byFlush ? "flush" : "close");
    auto stream = manager.CreateFile(folder / "Journal", false, false, false);
    WriteText(*stream, "abc");
    TBackgroundSyncHook sync(ENOSPC);
    stream->StartSync();
    if (byFlush) {
      EXPECT_EQ(PlainError([&] { stream->Flush(); }), noSpace);
      EXPECT_EQ(PlainError([&] { stream->Flush(); }), u"");
    }
    EXPECT_EQ(PlainError([&] { stream->Close(); }), byFlush ? u"" : noSpace);
    EXPECT_EQ(sync.Ended(), 1);
    EXPECT_EQ(manager.NumFiles(), 0) << "closed, also when the close raised";
  }
}

// A file whose background sync still runs is closed once the sync has ended: the descriptor, and
// with it the sharing lock and the range locks of its open file description, goes only then, so
// that another description takes them as soon as Close returns (a journal released while its sync
// runs must not look held to another process's recovery).
TEST(TNOXOSFile, CloseWaitsForARunningBackgroundSyncAndLeavesNoLockBehind) {
  TempFolder folder;
  TNOXOSFileManager manager(nullptr);
  const String name = folder / "Journal";
  auto stream = manager.CreateFile(name, false, false, false);
  ASSERT_TRUE(stream->LockRegion(100, 1, true));
  TBackgroundSyncHook sync(0, true);
  stream->StartSync();
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sync.Release();
  });
  stream->Close();
  EXPECT_EQ(sync.Ended(), 1);
  const int other = open(folder.Os("Journal").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  struct flock range = WriteLockOfByte(100);
  EXPECT_EQ(fcntl(other, F_OFD_SETLK, &range), 0);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
  releaser.join();
}

// A manager with exclusive access keeps closed files registered and their locks in process.
class TExclusiveManager : public TNOXOSFileManager {
public:
  using TNOXOSFileManager::TNOXOSFileManager;
  bool ExclusiveFileAccess() const override { return true; }
};

TEST(TNOXOSFile, ExclusiveAccessManager) {
  TempFolder folder;
  const String name = folder / "x";
  TExclusiveManager manager(nullptr);
  {
    auto stream = manager.CreateFile(name, false, false, false);
    EXPECT_TRUE(stream->LockRegion(0, 4, true));
  }
  EXPECT_EQ(manager.NumFiles(), 1);
  EXPECT_EQ(manager.Files(0)->NumLocks(), 1);
  manager.CreateNewFile(folder / "once").reset();
  EXPECT_EQ(manager.NumFiles(), 1) << "a create-only file stays registered";
  auto stream = manager.OpenFile(name, false, false, false);
  EXPECT_FALSE(stream->LockRegion(2, 1, true));
  EXPECT_EQ(InChild([&] {
              TNOXOSFileManager other(nullptr);
              try {
                other.OpenFile(name, false, false, false);
                return 1;
              } catch (const ENOXException&) {
                return 0;
              }
            }),
            0);
}

}  // namespace
}  // namespace nox
