// Saving a record file: a writer killed at any point of a save leaves the old file or the new one,
// whole; leftovers of a killed save and files that may not be written.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "Preferences.h"
#include "ZEPRecordFile.h"
#include "membership_fixtures.h"

namespace zep::test {
namespace {

using Saving = MembershipTest;

constexpr const char* PrefsFile = "ZEP Local Preferences FMX.HRW";

TEST_F(Saving, KilledWriterLeavesOldOrNewFileWhole) {
  TLocalPreferences Prefs;
  Prefs.SetDefaultLocalPrefs();
  const TBytes Old = ImageOf(Prefs.LocalPrefsRec);
  Prefs.LocalPrefsRec.Set(LocalPrefsFields::MemStatDefault, u"Changed");
  Prefs.LocalPrefsRec.Set(LocalPrefsFields::CLWidth, 1234);
  const TBytes New = ImageOf(Prefs.LocalPrefsRec);

  std::mt19937 Random(40);
  int NewSeen = 0;
  for (int Round = 0; Round < 40; ++Round) {
    int Saved[2];
    ASSERT_EQ(pipe(Saved), 0);
    const pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      // Alternates the two images until killed; tells the parent when the first (new) one is saved.
      close(Saved[0]);
      try {
        for (bool Next = true;; Next = !Next) {
          Prefs.LocalPrefsRec.Assign(Next ? New : Old);
          Prefs.SaveLocalPrefs();
          if (Saved[1] < 0) continue;
          if (write(Saved[1], "s", 1) != 1) _exit(1);
          close(Saved[1]);
          Saved[1] = -1;
        }
      } catch (...) {
        _exit(1);
      }
    }
    close(Saved[1]);
    char Byte = 0;
    const bool FirstSaved = read(Saved[0], &Byte, 1) == 1;  // however slow the machine is
    close(Saved[0]);
    if (FirstSaved) std::this_thread::sleep_for(std::chrono::microseconds(Random() % 20000));
    ASSERT_EQ(kill(Child, SIGKILL), 0);
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    ASSERT_TRUE(WIFSIGNALED(Status)) << "the writer failed";
    const TBytes OnDisk = ReadFileBytes(Path(PrefsFile));
    ASSERT_TRUE(OnDisk == Old || OnDisk == New) << "round " << Round << ": " << OnDisk.size() << " bytes";
    NewSeen += OnDisk == New;
  }
  EXPECT_GT(NewSeen, 0);

  // A later save in this process overwrites whatever temporary file the killed writer left.
  Prefs.LocalPrefsRec.Assign(New);
  Prefs.SaveLocalPrefs();
  EXPECT_EQ(ReadFileBytes(Path(PrefsFile)), New);
  EXPECT_FALSE(FileExists(Path(std::string(PrefsFile) + ".Tmp")));
}

TEST_F(Saving, LeftoverTemporaryFileAndKeptPermissions) {
  WriteFileBytes(Path(std::string(PrefsFile) + ".Tmp"), TBytes(9000, 0xEE));
  TLocalPreferences Prefs;
  Prefs.SetDefaultLocalPrefs();
  EXPECT_EQ(ReadFileBytes(Path(PrefsFile)), ImageOf(Prefs.LocalPrefsRec));

  ASSERT_EQ(chmod(Path(PrefsFile).c_str(), 0640), 0);
  Prefs.SaveLocalPrefs();
  struct stat Info {};
  ASSERT_EQ(stat(Path(PrefsFile).c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 07777, 0640u);
}

TEST_F(Saving, NonRegularTemporaryFileIsReplacedNeverWrittenThrough) {
  const std::string Temporary = Path(std::string(PrefsFile) + ".Tmp");
  const std::string Victim = Path("victim");
  for (const bool Fifo : {false, true}) {
    WriteFileBytes(Victim, TBytes(100, 0x5A));
    std::remove(Temporary.c_str());
    if (Fifo)
      ASSERT_EQ(mkfifo(Temporary.c_str(), 0600), 0);  // a write would block forever on it
    else
      ASSERT_EQ(symlink(Victim.c_str(), Temporary.c_str()), 0);
    TLocalPreferences Prefs;
    Prefs.SetDefaultLocalPrefs();
    Prefs.LocalPrefsRec.Set(LocalPrefsFields::CLWidth, Fifo ? 77 : 78);
    Prefs.SaveLocalPrefs();
    EXPECT_EQ(ReadFileBytes(Victim), TBytes(100, 0x5A)) << Fifo;
    EXPECT_EQ(ReadFileBytes(Path(PrefsFile)), ImageOf(Prefs.LocalPrefsRec)) << Fifo;
    struct stat Info {};
    EXPECT_EQ(lstat(Path(PrefsFile).c_str(), &Info), 0);
    EXPECT_TRUE(S_ISREG(Info.st_mode)) << Fifo;
    EXPECT_FALSE(FileExists(Temporary)) << Fifo;
  }
}

TEST_F(Saving, FailedSaveRaisesAndKeepsNothingBehind) {
  CoreFolders().PreferencesFolder = nox::FromUtf8(Path("missing folder"));
  TLocalPreferences Prefs;
  try {
    Prefs.SaveLocalPrefs();
    FAIL() << "the save did not fail";
  } catch (const EInOutError& Error) {
    EXPECT_EQ(Error.ErrorCode(), ENOENT);
  }
  // A reading that cannot recover lets the second error through.
  EXPECT_THROW(Prefs.ReadLocalPrefs(), EInOutError);
}

}  // namespace
}  // namespace zep::test
