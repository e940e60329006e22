// The event log: function code names, the event record, the circular log file and its readers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "config_fixtures.h"
#include "noxlogmgr.h"
#include "noxosfilemgr.h"
#include "noxstream.h"
#include "noxstring.h"

namespace nox::test {
namespace {

// The event log as a lockable object of the configuration lock file.
class TTestLog : public TNOXLockableConfigObject {
public:
  // The type name and this name meet in error texts: "the log Log" is GetTypeName followed by the
  // object's name.
  explicit TTestLog(TNOXConfigObject* OwnerConfig) : TNOXLockableConfigObject(OwnerConfig) { SetName(u"Log"); }
  String GetTypeName() const override { return u"log"; }
  int64_t GetLockOffset(TNOXLockType T) override { return GetLockArea(TNOXLockObjectKind::EventLog, T, 0).Offset; }
  int64_t GetLockRange(TNOXLockType T) override { return GetLockArea(TNOXLockObjectKind::EventLog, T, 0).Length; }
};

// One session's view of the log: its configuration, log object, lock manager and log manager.
struct TLogSession {
  // Each member is built from pointers to the ones before it, so the initialisation order has to
  // stay Root, Log, Locks, Manager. The lock file is opened before the manager, which takes its
  // locks through it.
  TLogSession(TNOXFileManager* Files, const String& LockFile, const String& LogFile, int32_t CharacterSet)
      : Root(CharacterSet), Log(&Root), Locks(&Root, Files, LockFile), Manager(&Log, &Locks, Files) {
    Locks.Open();
    Manager.SetFileName(LogFile);
    // With 1024-byte Unicode records after a 4-byte header, 255 records fit (4 + 255 * 1024 =
    // 261124); a 256th would need 262148 bytes, just over this limit.
    Manager.SetMaximumFileSize(262144);
    Manager.Open();
  }
  // Writes an event whose ErrorCode is Number.
  void Write(int32_t Number) {
    TNOXLogEvent Event(&Manager);
    Event.ErrorCode = Number;
    Event.Description = u"Event " + IntegerToStr(Number);
    Manager.LogEvent(Event);
  }
  // The ErrorCodes of every event, oldest first.
  std::vector<int32_t> ReadAll() {
    std::vector<int32_t> Numbers;
    TNOXLogEvent Event(&Manager);
    Manager.BeginRead();
    // First and Next refill the same Event, so its ErrorCode has to be copied out before the next
    // step.
    for (bool Found = Manager.First(Event); Found; Found = Manager.Next(Event)) Numbers.push_back(Event.ErrorCode);
    Manager.EndRead();
    return Numbers;
  }

  TLockedRoot Root;
  TTestLog Log;
  TSessionLockManager Locks;
  TNOXLogManager Manager;
};

class LogManagerTest : public ::testing::Test {
protected:
  // A session of a Unicode (1) or ANSI (0) configuration over this test's files.
  std::unique_ptr<TLogSession> Session(int32_t CharacterSet = 1) {
    return std::make_unique<TLogSession>(&Files, LockFile, LogFile, CharacterSet);
  }
  // The header and size of the log file as the disk has them.
  std::pair<int32_t, int64_t> HeaderAndSize() {
    // Opens the file apart from any session's manager, so the result is what was really written.
    // The header is the 4-byte integer at the start: the 1-based number of the record that the
    // next event goes to.
    auto Stream = Files.OpenFile(LogFile, false, true, false);
    int32_t Header = 0;
    Stream->ReadInteger(Header);
    return {Header, Stream->GetSize()};
  }
  // The numbers From..To.
  static std::vector<int32_t> Range(int32_t From, int32_t To) {
    std::vector<int32_t> Result;
    for (int32_t i = From; i <= To; ++i) Result.push_back(i);
    return Result;
  }

  // Folder comes first because the two paths below are built from it. Sessions keep a pointer to
  // Files, so a test holds them as locals that end before the fixture does.
  TTempFolder Folder;
  TNOXOSFileManager Files{nullptr};
  String LockFile = Folder.File("config.lck");
  String LogFile = Folder.File("config.log");
};

TEST(FunctionCodes, Names) {
  EXPECT_EQ(FunctionCodeToName(119), u"Verify Table");
  EXPECT_EQ(FunctionCodeToName(0), u"None");
  EXPECT_EQ(FunctionCodeToName(9), u"None");
  EXPECT_EQ(FunctionCodeToName(1), u"Open Session");
  EXPECT_EQ(FunctionCodeToName(800), u"Ping Server");
  EXPECT_EQ(FunctionCodeToName(10000), u"User-Defined Request");
  EXPECT_EQ(FunctionCodeToName(-1), u"None");
}

TEST(LogEventRecord, FieldsRoundTripAndCategoryNames) {
  TNOXLogEvent Event(nullptr);
  Event.Category = lcError;
  Event.FunctionCode = 33;
  Event.ErrorCode = 401;
  // Longer than the 300 characters that a Unicode record keeps, so that the cut on saving shows
  // below.
  Event.Description = String(400, u'd');
  Event.DateTime = 63000000000000;
  Event.Version = 22500;
  Event.Build = 5;
  Event.UserName = u"Administrator";
  Event.Address = u"192.168.100.200";
  Event.Encrypted = true;
  TNOXMemoryStream Stream(1);
  Event.Save(Stream);
  EXPECT_EQ(Stream.Position(), 1024);
  Stream.SetPosition(0);
  TNOXLogEvent Loaded(nullptr);
  Loaded.Load(Stream);
  EXPECT_EQ(Stream.Position(), 1024);
  EXPECT_EQ(Loaded.Description, String(300, u'd'));
  // The cut description is the one expected difference; putting the full text back lets Compare
  // judge the remaining fields.
  Loaded.Description = Event.Description;
  EXPECT_TRUE(Loaded.Compare(Event));
  EXPECT_EQ(Loaded.FunctionName(), u"Open Database");
  EXPECT_EQ(Loaded.CategoryName(), u"Error");
  Loaded.Category = 3;
  EXPECT_EQ(Loaded.CategoryName(), u"");
}

TEST(LogEventRecord, AnsiEventAtMaximumLengthsFitsItsRecordWhole) {
  TNOXLogEvent Event(nullptr);
  Event.Description = String(300, u'd');
  Event.ProductType = String(10, u'p');
  Event.UserName = String(30, u'u');
  Event.ProcessName = String(30, u'r');
  Event.SessionName = String(30, u's');
  Event.SessionDescription = String(60, u'e');
  Event.Address = String(16, u'a');
  Event.Encrypted = true;
  TNOXMemoryStream Stream(0);
  Event.Save(Stream);
  EXPECT_EQ(Stream.Size(), 512);
  Stream.SetPosition(0);
  TNOXLogEvent Loaded(nullptr);
  Loaded.Load(Stream);
  // At these lengths the 8-bit record cannot hold everything in 512 bytes, so the description
  // gives way: 267 of its 300 characters stay, while the fields checked below come back whole.
  EXPECT_EQ(Loaded.Description, String(267, u'd'));
  EXPECT_EQ(Loaded.SessionDescription, Event.SessionDescription);
  EXPECT_EQ(Loaded.Address, Event.Address);
  EXPECT_TRUE(Loaded.Encrypted);
}

TEST_F(LogManagerTest, FirstEventOfAUnicodeLog) {
  auto S = Session();
  EXPECT_EQ(S->ReadAll(), std::vector<int32_t>{});
  S->Write(1);
  EXPECT_EQ(HeaderAndSize(), std::make_pair(2, int64_t{1028}));
  S->Write(2);
  S->Write(3);
  EXPECT_EQ(S->ReadAll(), Range(1, 3));
}

TEST_F(LogManagerTest, LogWrapsAtItsMaximumSizeAndReadsBackOldestFirst) {
  auto S = Session();
  for (int32_t i = 1; i <= 255; ++i) S->Write(i);
  EXPECT_EQ(HeaderAndSize(), std::make_pair(256, int64_t{261124}));
  // No room is left for a 256th record, so this event overwrites record 1: the header goes back to
  // 2 and the file keeps its size.
  S->Write(256);
  EXPECT_EQ(HeaderAndSize(), std::make_pair(2, int64_t{261124}));
  EXPECT_EQ(S->ReadAll(), Range(2, 256));
  // These 98 events fill records 2 to 99. Record 100 still holds event 100, now the oldest, so
  // reading starts there, runs to record 255 and goes on from record 1 up to event 354.
  for (int32_t i = 257; i <= 354; ++i) S->Write(i);  // the next write goes to record 100
  EXPECT_EQ(HeaderAndSize().first, 100);
  EXPECT_EQ(S->ReadAll(), Range(100, 354));
}

TEST_F(LogManagerTest, AnEmptiedLogStartsAgainAtRecord1) {
  auto S = Session();
  for (int32_t i = 1; i <= 3; ++i) S->Write(i);
  // Empties the file through a second handle while S stays open. The next write must therefore go
  // by the file as it is, not by a remembered record number, which would be 4.
  Files.OpenFile(LogFile, false, false, false)->SetSize(0);
  S->Write(4);
  EXPECT_EQ(HeaderAndSize(), std::make_pair(2, int64_t{1028}));
  EXPECT_EQ(S->ReadAll(), std::vector<int32_t>{4});
}

TEST_F(LogManagerTest, ReaderNoticesAnotherSessionsEvents) {
  auto Reader = Session();
  auto Writer = Session();
  int Notified = 0;
  Reader->Manager.SetLogEventsChanged([&](TNOXLockableConfigObject* Log) {
    EXPECT_EQ(Log, &Reader->Log);
    ++Notified;
  });
  // The event reaches the reader's log behind its back; the reader learns of it at its next
  // BeginRead, not at the time of writing.
  Writer->Write(7);
  Reader->Manager.BeginRead();
  EXPECT_EQ(Notified, 1);
  Reader->Manager.BeginRead();  // nested: no second check
  EXPECT_EQ(Notified, 1);
  Reader->Manager.EndRead();
  // Reads are counted: the inner EndRead leaves the lock in place, and the outer one releases it.
  EXPECT_TRUE(Reader->Log.IsLocked(lsReadLocked));
  Reader->Manager.EndRead();
  EXPECT_FALSE(Reader->Log.IsLocked(lsReadLocked));
  EXPECT_EQ(Writer->ReadAll(), std::vector<int32_t>{7});
}

TEST_F(LogManagerTest, AnsiLogUses512ByteRecords) {
  auto S = Session(0);
  S->Write(1);
  EXPECT_EQ(HeaderAndSize(), std::make_pair(2, int64_t{516}));
  EXPECT_EQ(S->ReadAll(), std::vector<int32_t>{1});
}

TEST_F(LogManagerTest, ReadOnlyLogRefusesEvents) {
  auto S = Session();
  S->Log.SetReadOnly(true);
  EXPECT_EQ(ErrorOf(ErrUpdate, [&] { S->Write(1); }),
            u"There was an error updating the log Log (The file is read-only: " + S->Manager.GetFullFileName() + u")");
  // The refused write must not leave its transaction lock behind, or other sessions would be kept
  // out of the log.
  EXPECT_EQ(S->Log.TransactionLockCount(), 0);
}

// A log file that this process may read but not write (opened for reading only, as on a read-only
// mount): the failed write names the file. Root writes any file, so the session runs in a child
// under the unprivileged user 65534, which hands back the error's text through a pipe.
TEST_F(LogManagerTest, AnEventThatCannotBeWrittenNamesTheLogFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the session as another user";
  // The temporary session creates the log with event 1 and is gone before the fork, so the child
  // inherits no open session.
  Session()->Write(1);
  const std::string FolderPath = std::filesystem::path(ToUtf8(LogFile)).parent_path().string();
  // Lets the other user enter the folder and read its entries, but not write to it.
  ASSERT_EQ(chmod(FolderPath.c_str(), 0755), 0);
  int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    close(Pipe[0]);
    // The group has to change first: once the process has given up user 0 it may no longer switch
    // groups.
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
    TNOXOSFileManager ChildFiles(nullptr);
    const std::string Text =
        ToUtf8(ErrorOf(ErrUpdate, [&] { TLogSession(&ChildFiles, LockFile, LogFile, 1).Write(2); }));
    // _exit skips the destructors and the test framework's reporting, which belong to the parent.
    // Status 3 stands for a text that was not written whole, 2 for a failed change of user.
    _exit(write(Pipe[1], Text.data(), Text.size()) == ssize_t(Text.size()) ? 0 : 3);
  }
  // The parent has to close its copy of the write end, or the read loop below would never see the
  // end of the data.
  close(Pipe[1]);
  std::string Text;
  char Buffer[512];
  for (ssize_t Read; (Read = read(Pipe[0], Buffer, sizeof Buffer)) > 0;) Text.append(Buffer, size_t(Read));
  close(Pipe[0]);
  int Status = 0;
  // Waiting comes after the pipe is drained; the other way round, a child blocked on a full pipe
  // would never exit.
  waitpid(Child, &Status, 0);
  ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
  EXPECT_EQ(Text, "There was an error updating the log Log (The event could not be written: " + ToUtf8(LogFile) + ")");
  EXPECT_EQ(Session()->ReadAll(), std::vector<int32_t>{1});
}

}  // namespace
}  // namespace nox::test
