// Store writes on file systems that refuse renameat2's flags or hard links (limited_filesystems.h):
// every write into a store (BACKUP, SAVE UPDATES, EXPORT, COPY FILE, a raw write) lands under a new
// name and over an older file, and what it wrote is read back by RESTORE, LOAD UPDATES and a read;
// a failed SAVE UPDATES puts the older file back; a write whose folder sync fails tells exactly
// what its name then holds; a write whose older file another program deleted lands under the free
// name. Each test runs under every class.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "failing_syncs.h"
#include "limited_filesystems.h"
#include "noxstream.h"
#include "routine_fixture.h"

namespace nox::test {
namespace {

// A rename seam over the file system class: once armed, it acts on the first rename that names
// Target (the full path of a store file) before the class answers it.
class TRenameTrap {
public:
  enum class TAction {
    DeleteTargetFirst,  // another program deletes the file under Target first
    RefuseTakeBack,     // a rename from Target to a temporary name fails with EIO
    RunBeforeRename,    // Before runs first when a rename moves the file under Target
    RunBeforePlainRenameTo,  // Before runs first when a rename without flags moves a file to Target
  };
  TRenameTrap(std::string Target, TAction Action, std::function<void()> Before = {}) {
    FTarget = std::move(Target);
    FAction = Action;
    FBefore = std::move(Before);
    FSprung = false;
    FPrior = SetOSRename(&Rename);
  }
  ~TRenameTrap() { SetOSRename(FPrior); }
  TRenameTrap(const TRenameTrap&) = delete;
  TRenameTrap& operator=(const TRenameTrap&) = delete;

  static bool Sprung() { return FSprung; }

private:
  static int Rename(const char* From, const char* To, unsigned Flags) {
    if (!FSprung && FAction == TAction::DeleteTargetFirst && (FTarget == From || FTarget == To)) {
      FSprung = true;
      ::unlink(FTarget.c_str());
    } else if (!FSprung && FAction == TAction::RefuseTakeBack && FTarget == From && std::string(To).ends_with(".Tmp")) {
      FSprung = true;
      errno = EIO;
      return -1;
    } else if (!FSprung && ((FAction == TAction::RunBeforeRename && FTarget == From) ||
                            (FAction == TAction::RunBeforePlainRenameTo && FTarget == To && Flags == 0))) {
      FSprung = true;
      FBefore();
    }
    return FPrior(From, To, Flags);
  }

  static inline std::string FTarget;
  static inline TAction FAction = TAction::DeleteTargetFirst;
  static inline std::function<void()> FBefore;
  static inline bool FSprung = false;
  static inline TRenameFunction FPrior = nullptr;
};

// Whether a flock of the file Path is waited for (a blocked request in /proc/locks).
bool FlockAwaited(const std::string& Path) {
  struct stat Info {};
  if (::stat(Path.c_str(), &Info) != 0) return false;
  const std::string Inode = ":" + std::to_string(Info.st_ino) + " ";
  std::ifstream Locks("/proc/locks");
  for (std::string Line; std::getline(Locks, Line);)
    if (Line.find("->") != std::string::npos && Line.find("FLOCK") != std::string::npos &&
        Line.find(Inode) != std::string::npos)
      return true;
  return false;
}

class TStoreFileSystemTest : public TNOXRoutineTest, public ::testing::WithParamInterface<TFileSystemClass> {
protected:
  void SetUp() override {
    TNOXRoutineTest::SetUp();
    Config = &OpenDatabase(*AdminSession, u"Configuration");
    for (const char16_t* Text : {u"CREATE STORE s AS LOCAL PATH 'store'", u"CREATE DATABASE e PATH 'e'"})
      ASSERT_EQ(ToUtf8(RunSqlScriptStatement(*Config, Text)), "ok") << ToUtf8(Text);
    E = &OpenDatabase(*AdminSession, u"e");
    for (const auto& [Db, Name] : {std::pair{Database, u"d"}, std::pair{E, u"e"}})
      for (const char16_t* Text : {u"CREATE TABLE t (a INTEGER PRIMARY KEY, b VARCHAR(10))", u"PUBLISH DATABASE %s TABLES t"})
        ASSERT_EQ(ToUtf8(RunSqlScriptStatement(*Db, FormatMsg(Text, {Name}))), "ok");
    ASSERT_EQ(ToUtf8(Sql(u"INSERT INTO t VALUES (1, 'one')")), "affected 1");
    FileSystem = std::make_unique<TLimitedFileSystem>(GetParam());
  }

  void TearDown() override {
    FileSystem.reset();
    E->Close(false);
    Config->Close(false);
    TNOXRoutineTest::TearDown();
  }

  std::string StoreFolder() const { return ToUtf8(Folder.File("store")); }
  std::string StorePath(const std::string& Name) const { return StoreFolder() + "/" + Name; }
  // Every file of the store's folder by name, with its bytes.
  std::map<std::string, std::string> StoreFiles() const {
    std::map<std::string, std::string> Files;
    DIR* Dir = ::opendir(StoreFolder().c_str());
    if (Dir == nullptr) return Files;
    while (const dirent* Entry = ::readdir(Dir)) {
      const std::string Name = Entry->d_name;
      if (Name == "." || Name == "..") continue;
      std::ostringstream Bytes;
      Bytes << std::ifstream(StorePath(Name), std::ios::binary).rdbuf();
      Files[Name] = Bytes.str();
    }
    ::closedir(Dir);
    return Files;
  }
  // The names of the store's folder that only a write under way or cut short leaves.
  std::vector<std::string> LeftOvers() const {
    std::vector<std::string> Names;
    for (const auto& [Name, Bytes] : StoreFiles())
      if (Name.ends_with(".Tmp") || Name.find(".Prior") != std::string::npos) Names.push_back(Name);
    return Names;
  }
  // Writes Bytes as the store file Name through the session's stream copy (a raw write); the
  // outcome in the script notation ("ok" or the error).
  std::string WriteRaw(const String& Name, const std::string& Bytes) {
    TNOXMemoryStream Source;
    Source.Write(Bytes.data(), int32_t(Bytes.size()));
    Source.SetPosition(0);
    try {
      AdminSession->SaveStreamToStoreFile(u"s", Name, Source);
      return "ok";
    } catch (const Exception& Error) {
      return "error: " + ToUtf8(Error.Message());
    }
  }
  // Starts Session's write of Bytes as the store file Name in another thread and returns once it
  // has ended or waits for the store's folder; the future answers its outcome as WriteRaw does.
  std::future<std::string> WriteInAnotherThread(TNOXLocalSessionManager& Session, const String& Name,
                                                const std::string& Bytes) {
    return InAnotherThread([&Session, Name, Bytes] {
      TNOXMemoryStream Source;
      Source.Write(Bytes.data(), int32_t(Bytes.size()));
      Source.SetPosition(0);
      Session.SaveStreamToStoreFile(u"s", Name, Source);
      return std::string("ok");
    });
  }
  // Runs Step in another thread and returns once it has ended or waits for the store's folder; the
  // future answers what Step answers, or "error: " and the message it raised.
  std::future<std::string> InAnotherThread(std::function<std::string()> Step) {
    std::future<std::string> Outcome = std::async(std::launch::async, [Step = std::move(Step)]() -> std::string {
      try {
        return Step();
      } catch (const Exception& Error) {
        return "error: " + ToUtf8(Error.Message());
      }
    });
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Outcome.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
           !FlockAwaited(StoreFolder()) && std::chrono::steady_clock::now() < Deadline) {
    }
    return Outcome;
  }
  // A statement of e's run from d (a RESTORE takes e to itself).
  std::string OnE(const String& Text) {
    E->Close(false);
    const std::string Outcome = ToUtf8(Sql(Text));
    E = &OpenDatabase(*AdminSession, u"e");
    return Outcome;
  }

  TNOXLocalDatabaseManager* Config = nullptr;
  TNOXLocalDatabaseManager* E = nullptr;
  std::unique_ptr<TLimitedFileSystem> FileSystem;
};

// Each write lands under a new name, then over the older file it made, twice with other bytes;
// nothing is left beside it, and RESTORE and LOAD UPDATES read what the last ones wrote.
TEST_P(TStoreFileSystemTest, EveryStoreWriteLandsUnderANewNameAndOverAnOlderFile) {
  struct TWrite {
    const char16_t* Sql;  // nullptr: a raw write
    std::string File;
  };
  const TWrite Writes[] = {{u"BACKUP DATABASE d AS b TO STORE s INCLUDE CATALOG", "b.NOXBkp"},
                           {u"SAVE UPDATES FOR DATABASE d AS u TO STORE s TABLES t", "u.NOXUpd"},
                           {u"EXPORT TABLE t TO \"t.txt\" IN STORE s", "t.txt"},
                           {u"COPY FILE \"t.txt\" IN STORE s TO \"c.txt\"", "c.txt"},
                           {nullptr, "r.bin"}};
  std::map<std::string, std::string> Before;
  for (int Round = 1; Round <= 2; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    ASSERT_EQ(ToUtf8(Sql(FormatMsg(u"INSERT INTO t VALUES (%s, 'row')", {IntegerToStr(Round + 1)}))), "affected 1");
    for (const TWrite& Write : Writes) {
      const std::string Outcome =
          Write.Sql == nullptr ? WriteRaw(u"r.bin", "round " + std::to_string(Round)) : ToUtf8(Sql(Write.Sql));
      EXPECT_EQ(Outcome, "ok") << Write.File;
      const std::map<std::string, std::string> Files = StoreFiles();
      ASSERT_EQ(Files.count(Write.File), 1u) << Write.File;
      EXPECT_NE(Files.at(Write.File), Before[Write.File]) << Write.File << " is not the new file";
      Before[Write.File] = Files.at(Write.File);
    }
    EXPECT_EQ(LeftOvers(), std::vector<std::string>{});
  }
  EXPECT_EQ(Before.size(), std::size(Writes));
  EXPECT_EQ(ToUtf8(RunSqlScriptStatement(*E, u"LOAD UPDATES FOR DATABASE e FROM u IN STORE s")), "ok");
  EXPECT_EQ(ToUtf8(RunSqlScriptStatement(*E, u"SELECT a FROM t ORDER BY a")), "rows\n3");
  EXPECT_EQ(OnE(u"RESTORE DATABASE e FROM b IN STORE s INCLUDE CATALOG"), "ok");
  EXPECT_EQ(ToUtf8(RunSqlScriptStatement(*E, u"SELECT a FROM t ORDER BY a")), "rows\n1\n2\n3");
}

// The commit that empties the logs fails after the save's file took its name: the older update
// file is back under it (kept aside where hard links are refused), the new name holds nothing,
// the logs keep their entries, and the next save holds them once.
TEST_P(TStoreFileSystemTest, AFailedSaveUpdatesLeavesTheStoreAsItWas) {
  ASSERT_EQ(ToUtf8(Sql(u"SAVE UPDATES FOR DATABASE d AS u TO STORE s TABLES t")), "ok");
  ASSERT_EQ(ToUtf8(Sql(u"INSERT INTO t VALUES (2, 'two')")), "affected 1");
  const std::map<std::string, std::string> Store = StoreFiles();
  for (const char16_t* Name : {u"u", u"u2"}) {
    SCOPED_TRACE(ToUtf8(Name));
    TFailingSyncs Syncs(ToUtf8(Folder.File("d")));
    Syncs.FailAt("t.NOXPbl", 1);
    std::string Outcome;
    try {
      Outcome = ToUtf8(Sql(u"SAVE UPDATES FOR DATABASE d AS " + String(Name) + u" TO STORE s TABLES t"));
    } catch (const Exception& Error) {  // a failed sync may raise the plain exception
      Outcome = "error: " + ToUtf8(Error.Message());
    }
    Syncs.Disarm();
    ASSERT_TRUE(Syncs.Injected());
    EXPECT_EQ(Outcome.rfind("error", 0), 0u) << Outcome;
    EXPECT_TRUE(StoreFiles() == Store) << "the store is not as it was";
  }
  ASSERT_EQ(ToUtf8(Sql(u"SAVE UPDATES FOR DATABASE d AS u3 TO STORE s TABLES t")), "ok");
  ASSERT_EQ(ToUtf8(Sql(u"CREATE TABLE saved FROM UPDATES u3 IN STORE s")), "ok");
  EXPECT_EQ(ToUtf8(Sql(u"SELECT COUNT(*) FROM saved")), "rows\n1");
  EXPECT_EQ(LeftOvers(), std::vector<std::string>{});
}

// The folder's sync after a write over an older file fails. Put back and synced: the failed rename,
// the older file under the name, nothing beside it. The put-back's own sync fails too: the older
// file is under the name, the error says a crash may still leave the new one there and where it
// is kept. The put-back itself fails: the error says the name holds the new file and where the
// older one lies, and so it is.
TEST_P(TStoreFileSystemTest, AWriteWhoseFolderSyncFailsTellsWhatTheNameHolds) {
  ASSERT_EQ(WriteRaw(u"x.txt", "older"), "ok");
  {
    TFailingSyncs Syncs(StoreFolder());
    Syncs.FailAt("folder", 1);
    const std::string Outcome = WriteRaw(u"x.txt", "new");
    ASSERT_TRUE(Syncs.Injected());
    EXPECT_NE(Outcome.find("Cannot rename the file"), std::string::npos) << Outcome;
    EXPECT_EQ(Outcome.find("holds"), std::string::npos) << Outcome;
    EXPECT_EQ(StoreFiles(), (std::map<std::string, std::string>{{"x.txt", "older"}}));
  }
  {
    TFailingSyncs Syncs(StoreFolder());
    Syncs.FailAt("folder", 1, [&] { Syncs.FailAt("folder", 1); });
    const std::string Outcome = WriteRaw(u"x.txt", "new");
    EXPECT_NE(Outcome.find("holds what it held before, but the folder could not be synced after the put-back"),
              std::string::npos)
        << Outcome;
    const std::vector<std::string> Kept = LeftOvers();
    ASSERT_EQ(Kept.size(), 1u);
    EXPECT_NE(Outcome.find(Kept[0]), std::string::npos) << Outcome;
    EXPECT_EQ(StoreFiles(), (std::map<std::string, std::string>{{"x.txt", "older"}, {Kept[0], "new"}}));
    std::filesystem::remove(StorePath(Kept[0]));
  }
  {
    TFailingSyncs Syncs(StoreFolder());
    Syncs.FailAt("folder", 1);
    TRenameTrap Trap(StorePath("x.txt"), TRenameTrap::TAction::RefuseTakeBack);
    const std::string Outcome = WriteRaw(u"x.txt", "new");
    ASSERT_TRUE(TRenameTrap::Sprung());
    EXPECT_NE(Outcome.find("the name " + StorePath("x.txt") + " holds the new file, and the older one lies under "),
              std::string::npos)
        << Outcome;
    const std::vector<std::string> Kept = LeftOvers();
    ASSERT_EQ(Kept.size(), 1u);
    EXPECT_NE(Outcome.find(Kept[0]), std::string::npos) << Outcome;
    EXPECT_EQ(StoreFiles(), (std::map<std::string, std::string>{{"x.txt", "new"}, {Kept[0], "older"}}));
  }
}

// Another program deletes the older file after the write held it, before its rename: the write
// lands under the free name, as one under a new name does, and leaves nothing beside it.
TEST_P(TStoreFileSystemTest, AWriteWhoseOlderFileWentLandsUnderTheFreeName) {
  EXPECT_EQ(WriteRaw(u"x.txt", "older"), "ok");
  TRenameTrap Trap(StorePath("x.txt"), TRenameTrap::TAction::DeleteTargetFirst);
  EXPECT_EQ(WriteRaw(u"x.txt", "new"), "ok");
  ASSERT_TRUE(TRenameTrap::Sprung());
  EXPECT_EQ(StoreFiles(), (std::map<std::string, std::string>{{"x.txt", "new"}}));
}

// A failed SAVE UPDATES puts its older file back while another session writes the same name: the
// put-back keeps every other write of the store out from its check of the name through its rename,
// so the other write, told it succeeded, is what the name holds afterwards (not lost under the
// put-back's rename).
TEST_P(TStoreFileSystemTest, AFailedSaveUpdatesPutsBackWithoutLosingAnotherWrite) {
  ASSERT_EQ(ToUtf8(Sql(u"SAVE UPDATES FOR DATABASE d AS u TO STORE s TABLES t")), "ok");
  ASSERT_EQ(ToUtf8(Sql(u"INSERT INTO t VALUES (2, 'two')")), "affected 1");
  std::unique_ptr<TNOXLocalSessionManager> Other = OtherAdminSession();
  std::future<std::string> OtherWrite;
  const auto WriteMeanwhile = [&] { OtherWrite = WriteInAnotherThread(*Other, u"u.NOXUpd", "other"); };
  TFailingSyncs Syncs(ToUtf8(Folder.File("d")));
  Syncs.FailAt("t.NOXPbl", 1);
  TRenameTrap Trap(StorePath("u.NOXUpd.Prior1"), TRenameTrap::TAction::RunBeforeRename, WriteMeanwhile);
  std::string Outcome;
  try {
    Outcome = ToUtf8(Sql(u"SAVE UPDATES FOR DATABASE d AS u TO STORE s TABLES t"));
  } catch (const Exception& Error) {
    Outcome = "error: " + ToUtf8(Error.Message());
  }
  Syncs.Disarm();
  ASSERT_TRUE(TRenameTrap::Sprung());
  EXPECT_EQ(Outcome.rfind("error", 0), 0u) << Outcome;
  ASSERT_EQ(OtherWrite.get(), "ok");
  EXPECT_EQ(StoreFiles(), (std::map<std::string, std::string>{{"u.NOXUpd", "other"}}));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, TStoreFileSystemTest, ::testing::ValuesIn(AllFileSystemClasses),
                         [](const auto& Info) { return std::string(FileSystemClassName(Info.param)); });

// Where neither the rename flag nor links keep a name from being replaced, a write checks that the
// name is free and renames: Ann, who may create files but not replace them, writes a new name while
// the Administrator's write of it comes between her check and her rename. The store folder's lock
// keeps the other write out until hers has landed: she never replaces a file she had no right to.
class TBareStoreFileSystemTest : public TStoreFileSystemTest {};

TEST_P(TBareStoreFileSystemTest, AWriteUnderAFreeNameReplacesNoFileThatCameMeanwhile) {
  ASSERT_EQ(ToUtf8(RunSqlScriptStatement(*Config, u"GRANT SELECT, CREATE ON STORE s TO \"Ann\"")), "ok");
  std::unique_ptr<TNOXLocalSessionManager> Other = OtherAdminSession();
  std::future<std::string> OtherWrite;
  TRenameTrap Trap(StorePath("n.txt"), TRenameTrap::TAction::RunBeforePlainRenameTo,
                   [&] { OtherWrite = WriteInAnotherThread(*Other, u"n.txt", "administrator"); });
  TNOXMemoryStream Source;
  Source.Write("ann", 3);
  Source.SetPosition(0);
  UserSession->SaveStreamToStoreFile(u"s", u"n.txt", Source);
  ASSERT_TRUE(TRenameTrap::Sprung());
  ASSERT_EQ(OtherWrite.get(), "ok");
  EXPECT_EQ(StoreFiles(), (std::map<std::string, std::string>{{"n.txt", "administrator"}}));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, TBareStoreFileSystemTest, ::testing::Values(TFileSystemClass::Bare),
                         [](const auto& Info) { return std::string(FileSystemClassName(Info.param)); });

}  // namespace
}  // namespace nox::test
