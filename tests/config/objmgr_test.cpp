// The configuration file manager: file layout and encryption, header checks, refresh through the
// update counter (also from another process) and, for an unchanged file, through its change
// sequence without a read, the change flag across nested reads, and the rewrite
// surviving a failure or a crash at each of its steps.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>

#include "config_fixtures.h"
#include "noxchangeregion.h"
#include "noxmemfilemgr.h"
#include "noxobjmgr.h"
#include "noxosfilemgr.h"
#include "noxstream.h"
#include "read_counting_files.h"

namespace nox::test {
namespace {

// A root with a list of items and a blob of bytes; its body is Version, LastID, the items, the blob.
class TFileRoot : public TLockedRoot {
public:
  explicit TFileRoot(int32_t CharacterSet = 1) : TLockedRoot(CharacterSet), Items(this) {
    SetName(u"Cfg");
    Items.SetParent(this);
  }
  void Save(TNOXMemoryStream& Stream, bool) override {
    Stream.WriteCurrency(Version);
    Stream.WriteInteger(LastID);
    Items.Save(Stream, false);
    Stream.WriteBytes(Blob);
    Modified = false;
  }
  void Load(TNOXMemoryStream& Stream) override {
    Version = Stream.ReadCurrency();
    CheckVersion(Version);
    LastID = Stream.ReadInteger();
    Items.Load(Stream);
    Stream.ReadBytes(Blob);
    ++Loads;
  }
  bool GetNameValidation() const override { return false; }
  String ItemNames() const {
    String Names;
    for (int32_t i = 0; i < Items.Count(); ++i) Names += Items.Item(i)->GetName() + u";";
    return Names;
  }

  TTestItems Items;
  TBytes Blob;
  int32_t Loads = 0;
};

// A manager with a fixed signature and password, that can fail or crash before a rewrite step.
class TTestManager : public TNOXConfigObjectManager {
public:
  TTestManager(TNOXLockableConfigObject* Root, TNOXFileManager* Files, TNOXLockManager* Locks, String Folder,
               bool Encrypt = true, String Password = u"secret")
      : TNOXConfigObjectManager(Root, Files, Locks), FFolder(std::move(Folder)), FEncrypt(Encrypt),
        FPassword(std::move(Password)) {
    SetFileName(u"nox.cfg");
    SetBackupCopyFileName(u"nox.cfg.Old");
    Initialize();
  }
  String GetFullFileName() override { return FFolder + u"/" + FileName(); }
  String GetFullBackupCopyFileName() override { return FFolder + u"/" + BackupCopyFileName(); }
  TNOXDigest GetSignatureDigest() override { return Digest(u"signature"); }
  bool ValidateSignature(const TNOXDigest& D) override { return D.Compare(Digest(u"signature")); }
  bool GetEncrypted() override { return FEncrypt; }
  TNOXDigest GetPasswordDigest() override { return Digest(FPassword); }
  static TNOXDigest Digest(StringView Text) {
    TNOXDigest D;
    D.SetAsString(Text);
    return D;
  }

  bool HasFailAt = false, HasCrashAt = false;
  TNOXRewriteStep FailAt{}, CrashAt{};

protected:
  void BeforeRewriteStep(TNOXRewriteStep Step) override {
    if (HasCrashAt && Step == CrashAt) _exit(0);
    if (HasFailAt && Step == FailAt) throw Exception(u"disk full");
  }

private:
  String FFolder;
  bool FEncrypt;
  String FPassword;
};

// One session: a root, its lock manager and its file manager.
struct TFileSession {
  explicit TFileSession(TTempFolder& Folder, TNOXFileManager& Files, int32_t CharacterSet = 1, bool Encrypt = true,
                    String Password = u"secret")
      : Root(CharacterSet), Locks(&Root, &Files, Folder.File("nox.lck")),
        Manager(&Root, &Files, &Locks, Folder.File(""), Encrypt, std::move(Password)) {
    Locks.Open();
  }
  TFileRoot Root;
  TSessionLockManager Locks;
  TTestManager Manager;
};

TBytes ReadAll(const String& Name) {
  std::ifstream In(ToUtf8(Name), std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(In), {});
}

void WriteAll(const String& Name, const TBytes& Bytes) {
  std::ofstream Out(ToUtf8(Name), std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

// Flips the bits of the body of the file Name (from just after the header), so that it no longer loads.
void DamageBody(const String& Name) {
  TBytes File = ReadAll(Name);
  for (size_t i = 60; i < File.size(); ++i) File[i] ^= 0x5A;
  WriteAll(Name, File);
}

// Deciphers Count bytes of Bytes from Offset with the digest of Password.
TBytes Decipher(const TBytes& Bytes, int32_t Offset, int32_t Count, StringView Password) {
  TNOXMemoryStream Stream;
  Stream.Write(Bytes.data() + Offset, Count);
  Stream.InitEncryption(TTestManager::Digest(Password));
  Stream.SetPosition(0);
  Stream.Decrypt(Count);
  return TBytes(Stream.Memory(), Stream.Memory() + Count);
}

int32_t IntAt(const TBytes& Bytes, size_t Offset) {
  return int32_t(uint32_t(Bytes[Offset]) | uint32_t(Bytes[Offset + 1]) << 8 | uint32_t(Bytes[Offset + 2]) << 16 |
                 uint32_t(Bytes[Offset + 3]) << 24);
}

// Adds an item in one update.
void AddItem(TFileSession& S, StringView Name) {
  S.Manager.BeginUpdate();
  S.Root.Items.AddNamed(Name);
  S.Manager.EndUpdate();
}

// Runs Work on a session of its own in a child process, which ends with Work's result (a rewrite
// cut off by the test's crash ends it with 0); true when the child ended with 0.
bool InChildSession(TTempFolder& Folder, const std::function<int(TFileSession&)>& Work) {
  const pid_t Child = fork();
  if (Child < 0) return false;
  if (Child == 0) {
    TNOXOSFileManager ChildFiles(nullptr);
    TFileSession C(Folder, ChildFiles);
    _exit(Work(C));
  }
  int Status = 0;
  waitpid(Child, &Status, 0);
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

// Adds "New" in a child process whose rewrite is cut off at Step, and waits for it to end there.
void AddNewInChildCutAt(TTempFolder& Folder, TNOXRewriteStep Step) {
  ASSERT_TRUE(InChildSession(Folder, [Step](TFileSession& C) {
    C.Manager.Open();
    C.Manager.HasCrashAt = true;
    C.Manager.CrashAt = Step;
    AddItem(C, u"New");
    return 1;
  })) << int(Step);
}

class ConfigFileTest : public ::testing::Test {
protected:
  TTempFolder Folder;
  TNOXOSFileManager Files{nullptr};
  String FileName() { return Folder.File("nox.cfg"); }
  // Opens S, adds "First" and then "Second" (the backup copy holds "First") and damages the file.
  void WriteTwoItemsAndDamage(TFileSession& S) {
    S.Manager.Open();
    AddItem(S, u"First");
    AddItem(S, u"Second");
    DamageBody(FileName());
  }
};

TEST_F(ConfigFileTest, LayoutHeaderAndBodyEncryptedSeparately) {
  TFileSession S(Folder, Files);
  S.Root.Blob.assign(33, 0xAB);  // body: 8 + 4 + 4 + 4 + 33 = 53 bytes
  S.Manager.Open();
  const TBytes File = ReadAll(FileName());
  ASSERT_EQ(File.size(), 56u + 56u);
  const TBytes Header = Decipher(File, 0, 56, u"secret");
  EXPECT_EQ(TBytes(Header.begin(), Header.begin() + 16), TTestManager::Digest(u"signature").AsBytes());
  EXPECT_EQ(IntAt(Header, 16), 1);  // Unicode
  EXPECT_EQ(Header[20], 1);         // encrypted
  EXPECT_EQ(TBytes(Header.begin() + 21, Header.begin() + 37), TTestManager::Digest(u"secret").AsBytes());
  EXPECT_EQ(IntAt(Header, 37), 1);  // update counter
  EXPECT_EQ(IntAt(Header, 41), 0);  // compression level
  EXPECT_EQ(IntAt(Header, 45), 56);  // body size
  const TBytes Body = Decipher(File, 56, 56, u"secret");
  EXPECT_EQ(IntAt(Body, 0), 20500);
  EXPECT_EQ(Body[52], 0xAB);
  EXPECT_EQ(Body[53], 0);  // padding
  EXPECT_EQ(S.Manager.ConfigObjectSize(), 56);
}

TEST_F(ConfigFileTest, NothingIsWrittenWithoutAChange) {
  TFileSession S(Folder, Files);
  S.Manager.Open();
  const TBytes Before = ReadAll(FileName());
  S.Manager.BeginUpdate();
  S.Manager.BeginUpdate();  // updates do not nest
  S.Manager.EndUpdate();
  EXPECT_FALSE(S.Manager.Updating());
  EXPECT_FALSE(S.Root.IsLocked(lsTransactionLocked));
  EXPECT_EQ(ReadAll(FileName()), Before);
  EXPECT_EQ(S.Manager.UpdateCounter(), 1);
  EXPECT_FALSE(Files.FileExists(Folder.File("nox.cfg.Old")));
}

TEST_F(ConfigFileTest, ChangesBeforeANestedReadAreWritten) {
  TFileSession S(Folder, Files);
  S.Manager.Open();
  S.Manager.BeginUpdate();
  S.Root.Items.AddNamed(u"Kept");
  S.Manager.BeginRead();
  S.Manager.EndRead();
  EXPECT_TRUE(S.Root.Modified);
  S.Manager.EndUpdate();
  TFileSession Other(Folder, Files);
  Other.Manager.Open();
  EXPECT_EQ(Other.Root.ItemNames(), u"Kept;");
}

TEST_F(ConfigFileTest, SecondSessionReloadsOnlyAfterAChange) {
  TFileSession A(Folder, Files), B(Folder, Files);
  A.Manager.Open();
  B.Manager.Open();
  EXPECT_EQ(B.Root.Loads, 1);
  B.Manager.BeginRead();
  B.Manager.EndRead();
  EXPECT_EQ(B.Root.Loads, 1);
  AddItem(A, u"One");
  B.Manager.BeginRead();
  B.Manager.EndRead();
  EXPECT_EQ(B.Root.Loads, 2);
  EXPECT_EQ(B.Root.ItemNames(), u"One;");
  EXPECT_EQ(B.Manager.UpdateCounter(), 2);
}

// A refresh of a file nobody changed since the session last read or wrote it reads nothing (its
// change sequence says so); another session's rewrite is read at the next refresh, and the
// session's own write needs no read afterwards.
TEST_F(ConfigFileTest, AnUnchangedFileIsRefreshedWithoutReadingIt) {
  TReadCountingFileManager Counting;
  TFileSession A(Folder, Files), B(Folder, Counting);
  A.Manager.Open();
  B.Manager.Open();
  const int32_t Opened = Counting.Reads;
  B.Manager.BeginRead();
  B.Manager.EndRead();
  EXPECT_TRUE(B.Manager.FileUnchanged());
  EXPECT_EQ(Counting.Reads, Opened);

  AddItem(A, u"One");
  EXPECT_FALSE(B.Manager.FileUnchanged());
  B.Manager.BeginRead();
  B.Manager.EndRead();
  EXPECT_GT(Counting.Reads, Opened);
  EXPECT_EQ(B.Root.ItemNames(), u"One;");

  AddItem(B, u"Two");
  const int32_t Written = Counting.Reads;
  B.Manager.BeginRead();
  B.Manager.EndRead();
  EXPECT_EQ(Counting.Reads, Written);
  A.Manager.BeginRead();
  A.Manager.EndRead();
  EXPECT_EQ(A.Root.ItemNames(), u"One;Two;");
}

TEST_F(ConfigFileTest, AnotherProcessChangeIsSeenThroughTheUpdateCounter) {
  TFileSession A(Folder, Files);
  A.Manager.Open();
  A.Manager.BeginRead();
  A.Manager.EndRead();
  ASSERT_TRUE(InChildSession(Folder, [](TFileSession& C) {
    C.Manager.Open();
    AddItem(C, u"FromChild");
    return C.Manager.UpdateCounter() == 2 ? 0 : 1;
  }));
  A.Manager.BeginRead();
  A.Manager.EndRead();
  EXPECT_EQ(A.Root.Loads, 1);  // A created the file and had not read it before
  EXPECT_EQ(A.Root.ItemNames(), u"FromChild;");
}

TEST_F(ConfigFileTest, HeaderChecks) {
  {
    TFileSession Writer(Folder, Files);
    Writer.Manager.Open();
  }
  const struct {
    const char* What;
    int32_t CharacterSet;
    bool Encrypt;
    const char16_t* Password;
    const char16_t* Reason;
  } Cases[] = {
      {"other password", 1, true, u"other", RsnEncryptionPassword},
      {"expects no encryption", 1, false, u"secret", RsnEncryptionStatus},
      {"other character set", 0, true, u"secret", RsnCharacterSet},
  };
  for (const auto& C : Cases) {
    TFileSession Reader(Folder, Files, C.CharacterSet, C.Encrypt, C.Password);
    const String Msg = ErrorOf(ErrMetadata, [&] { Reader.Manager.Open(); });
    EXPECT_EQ(Msg, u"There is an error in the metadata for the configuration Cfg (" + String(C.Reason) + u")")
        << C.What;
    EXPECT_EQ(Reader.Manager.UpdateCounter(), 0);
    EXPECT_FALSE(Reader.Root.IsLocked(lsReadLocked));
  }
}

TEST_F(ConfigFileTest, ReadOnlyRootRefusesUpdates) {
  TFileSession S(Folder, Files);
  S.Manager.Open();
  S.Root.SetReadOnly(true);
  EXPECT_EQ(ErrorOf(ErrUpdate, [&] { S.Manager.BeginUpdate(); }),
            u"There was an error updating the configuration Cfg (The file is read-only: " +
                S.Manager.GetFullFileName() + u")");
  EXPECT_FALSE(S.Root.IsLocked(lsTransactionLocked));
}

const TNOXRewriteStep AllSteps[] = {TNOXRewriteStep::WriteNewFile, TNOXRewriteStep::SyncNewFile,
                                    TNOXRewriteStep::SetAside, TNOXRewriteStep::RenameToBackupCopy,
                                    TNOXRewriteStep::RenameNewFile};

TEST_F(ConfigFileTest, FailedRewriteKeepsTheOldFileAndTheUpdateOpen) {
  for (TNOXRewriteStep Step : AllSteps) {
    TTempFolder Fresh;
    TFileSession S(Fresh, Files);
    S.Manager.Open();
    AddItem(S, u"Old");
    const TBytes Backup = ReadAll(Fresh.File("nox.cfg.Old"));
    ASSERT_FALSE(Backup.empty());
    S.Manager.HasFailAt = true;
    S.Manager.FailAt = Step;
    S.Manager.BeginUpdate();
    S.Root.Items.AddNamed(u"New");
    EXPECT_THROW(S.Manager.EndUpdate(), Exception) << int(Step);
    EXPECT_EQ(ReadAll(Fresh.File("nox.cfg.Old")), Backup) << "the backup copy as it was, " << int(Step);
    EXPECT_TRUE(S.Manager.Updating());
    EXPECT_FALSE(S.Root.IsLocked(lsWriteLocked));
    S.Manager.CancelUpdate();
    EXPECT_EQ(S.Root.ItemNames(), u"Old;") << int(Step);
    EXPECT_FALSE(S.Root.IsLocked(lsTransactionLocked));

    TFileSession Reader(Fresh, Files);
    Reader.Manager.Open();
    EXPECT_EQ(Reader.Root.ItemNames(), u"Old;") << int(Step);
    S.Manager.HasFailAt = false;
    AddItem(S, u"Later");
    Reader.Manager.BeginRead();
    Reader.Manager.EndRead();
    EXPECT_EQ(Reader.Root.ItemNames(), u"Old;Later;") << int(Step);
  }
}

// Folder syncs that fail (after really syncing, as a write-back error reports) from the First-th
// to the Last-th one counted since Install, while installed.
struct TFailingFolderSyncs {
  static inline int Count = 0, First = 0, Last = 0;
  static int Sync(int Handle) {
    const int Result = ::fsync(Handle);
    ++Count;
    if (Result != 0 || Count < First || Count > Last) return Result;
    errno = EIO;
    return -1;
  }
  TFailingFolderSyncs(int FirstFailed, int LastFailed) : Prior(SetFolderSync(&Sync)) {
    Count = 0;
    First = FirstFailed;
    Last = LastFailed;
  }
  ~TFailingFolderSyncs() { SetFolderSync(Prior); }
  TSyncFunction Prior;
};

// The folder's sync after the renames fails: EndUpdate raises with the old file back in its place
// on disk, so the update's cancel, another session and a fresh one read it. When the sync after
// the putting back fails too (Double), a crash could still keep either file: no refresh reads the
// folder until a sync of it succeeds, not even once another file sharing the sequence's slot has
// ended a change of its own (which makes the sequence even).
TEST_F(ConfigFileTest, AFailedSyncOfTheRenamesPutsTheOldFileBackBeforeTheErrorIsRaised) {
  for (const bool Double : {false, true}) {
    TTempFolder Fresh;
    TFileSession S(Fresh, Files);
    S.Manager.Open();
    AddItem(S, u"Old");
    const TBytes Backup = ReadAll(Fresh.File("nox.cfg.Old"));
    TFileSession Reader(Fresh, Files);
    Reader.Manager.Open();
    S.Manager.BeginUpdate();
    S.Root.Items.AddNamed(u"New");
    {
      // The rewrite syncs the folder once "<file>.New" is made, then after the renames.
      TFailingFolderSyncs Failing(2, Double ? 3 : 2);
      EXPECT_THROW(S.Manager.EndUpdate(), Exception) << Double;
      EXPECT_EQ(TFailingFolderSyncs::Count, 3) << "the putting back is synced";
    }
    EXPECT_EQ(ReadAll(Fresh.File("nox.cfg.Old")), Backup) << "the backup copy as it was, " << Double;
    S.Manager.CancelUpdate();
    EXPECT_EQ(S.Root.ItemNames(), u"Old;") << Double;
    if (Double) {
      const String Name = S.Manager.GetFullFileName();
      if (std::shared_ptr<TNOXChangeRegion> Region = TNOXChangeRegion::ForFile(Name))
        Region->EndChange(Region->Slot(Name));
      TFailingFolderSyncs Failing(1, 1);
      EXPECT_THROW(Reader.Manager.BeginRead(), Exception) << "an unsettled folder is not read";
    }
    {
      TFailingFolderSyncs Counting(0, 0);
      Reader.Manager.BeginRead();
      Reader.Manager.EndRead();
      EXPECT_EQ(Reader.Root.ItemNames(), u"Old;") << Double;
      EXPECT_EQ(TFailingFolderSyncs::Count, Double ? 1 : 0) << "settled once";
      TFileSession Later(Fresh, Files);
      Later.Manager.Open();
      EXPECT_EQ(Later.Root.ItemNames(), u"Old;") << Double;
      EXPECT_EQ(TFailingFolderSyncs::Count, Double ? 1 : 0);
    }
    AddItem(S, u"Later");
    TFileSession Again(Fresh, Files);
    Again.Manager.Open();
    EXPECT_EQ(Again.Root.ItemNames(), u"Old;Later;") << Double;
  }
}

TEST_F(ConfigFileTest, CrashAtEachRewriteStepLeavesALoadableFile) {
  for (TNOXRewriteStep Step : AllSteps) {
    TTempFolder Fresh;
    {
      TFileSession S(Fresh, Files);
      S.Manager.Open();
      AddItem(S, u"Old");
    }
    TFileSession Early(Fresh, Files);
    Early.Manager.Open();
    ASSERT_NO_FATAL_FAILURE(AddNewInChildCutAt(Fresh, Step));
    // A session that was open before the crash reads the file as one that opens after it.
    const String Expected = Step == TNOXRewriteStep::RenameNewFile ? u"Old;New;" : u"Old;";
    Early.Manager.BeginRead();
    Early.Manager.EndRead();
    EXPECT_EQ(Early.Root.ItemNames(), Expected) << int(Step);
    TFileSession Reader(Fresh, Files);
    Reader.Manager.Open();
    EXPECT_EQ(Reader.Root.ItemNames(), Expected) << int(Step);
    AddItem(Reader, u"After");
    EXPECT_FALSE(Files.FileExists(Fresh.File("nox.cfg.Old.Prior"))) << "the next rewrite deletes what the cut left";
    TFileSession Again(Fresh, Files);
    Again.Manager.Open();
    EXPECT_EQ(Again.Root.ItemNames(), Expected + u"After;") << int(Step);
  }
}

// What a power cut may leave of a rewrite of "Old;" into "Old;New;" (the file gone, its backup
// copy and the new file in any state): the open completes a whole new file and otherwise puts the
// backup copy back. A backup copy alone is what a drop leaves: the open makes a new file.
TEST_F(ConfigFileTest, OpeningCompletesOrRollsBackAnInterruptedRewrite) {
  TBytes OldFile, NewFile;
  {
    TFileSession S(Folder, Files);
    S.Manager.Open();
    AddItem(S, u"Old");
    OldFile = ReadAll(FileName());
    AddItem(S, u"New");
    NewFile = ReadAll(FileName());
  }
  const struct {
    const char* What;
    bool HasNew;
    size_t NewBytes;  // of the new file
    const char16_t* Expected;
  } Cases[] = {
      {"whole new file", true, NewFile.size(), u"Old;New;"},
      {"new file cut short", true, 60, u"Old;"},
      {"new file empty", true, 0, u"Old;"},
      {"backup copy alone", false, 0, u""},
  };
  for (const auto& C : Cases) {
    std::remove(ToUtf8(FileName()).c_str());
    std::remove(ToUtf8(FileName() + u".New").c_str());
    WriteAll(FileName() + u".Old", OldFile);
    if (C.HasNew) WriteAll(FileName() + u".New", TBytes(NewFile.begin(), NewFile.begin() + long(C.NewBytes)));
    TFileSession Reader(Folder, Files);
    Reader.Manager.Open();
    Reader.Manager.BeginRead();
    Reader.Manager.EndRead();
    EXPECT_EQ(Reader.Root.ItemNames(), C.Expected) << C.What;
    EXPECT_FALSE(Files.FileExists(FileName() + u".New")) << C.What;
  }
}

TEST_F(ConfigFileTest, DamagedFileIsReadFromItsBackupCopy) {
  TFileSession S(Folder, Files);
  WriteTwoItemsAndDamage(S);
  TFileSession Reader(Folder, Files);
  std::vector<String> Notices;
  Reader.Manager.OnBackupCopyRead = [&](const String& Notice) { Notices.push_back(Notice); };
  Reader.Manager.Open();
  EXPECT_EQ(Reader.Root.ItemNames(), u"First;");
  // The user is told: the configuration lacks its last change.
  ASSERT_EQ(Notices.size(), 1u);
  const String Full = Reader.Manager.GetFullFileName();
  EXPECT_EQ(Notices[0].rfind(u"The file " + Full + u" cannot be read (", 0), 0u) << ToUtf8(Notices[0]);
  EXPECT_NE(Notices[0].find(u"): its backup copy " + Reader.Manager.GetFullBackupCopyFileName() +
                            u", one change older, has been read in its place"),
            String::npos);
}

// A write after reading the backup copy takes a counter above both files': a session that knows
// the damaged file's counter still sees the change.
TEST_F(ConfigFileTest, WriteAfterReadingTheBackupCopyIsSeenByReadersOfTheFile) {
  TFileSession S(Folder, Files);
  WriteTwoItemsAndDamage(S);
  TFileSession Other(Folder, Files);
  Other.Manager.Open();
  AddItem(Other, u"Third");
  EXPECT_EQ(Other.Manager.UpdateCounter(), S.Manager.UpdateCounter() + 1);
  S.Manager.BeginRead();
  S.Manager.EndRead();
  EXPECT_EQ(S.Root.ItemNames(), u"First;Third;");
}

// The write that follows a read of the backup copy keeps that copy as the backup copy (the version
// it follows) and drops the damaged file: the file damaged again is mended again, one change older.
// Made the backup copy, the damaged file left nothing to read.
TEST_F(ConfigFileTest, WriteAfterReadingTheBackupCopyKeepsItForTheNextDamage) {
  TFileSession S(Folder, Files);
  WriteTwoItemsAndDamage(S);
  TFileSession Writer(Folder, Files);
  Writer.Manager.Open();
  AddItem(Writer, u"Third");
  DamageBody(FileName());
  TFileSession Reader(Folder, Files);
  Reader.Manager.Open();
  EXPECT_EQ(Reader.Root.ItemNames(), u"First;");
  // Undamaged, the next write is plain again: the file becomes the backup copy.
  AddItem(Reader, u"Fourth");
  AddItem(Reader, u"Fifth");
  DamageBody(FileName());
  TFileSession Last(Folder, Files);
  Last.Manager.Open();
  EXPECT_EQ(Last.Root.ItemNames(), u"First;Fourth;");
}

// A file that does not load here may load for a process with another password: the write that
// follows the read of its backup copy sets it aside whole, under the next free number, and says where.
TEST_F(ConfigFileTest, AFileThatDidNotLoadIsSetAsideWholeByTheNextWrite) {
  TTempFolder Other;
  {
    TFileSession O(Other, Files, 1, true, u"other");
    O.Manager.Open();
    AddItem(O, u"Theirs");
  }
  const TBytes Theirs = ReadAll(Other.File("nox.cfg"));
  TFileSession S(Folder, Files);
  S.Manager.Open();
  AddItem(S, u"First");
  AddItem(S, u"Second");
  const String Full = S.Manager.GetFullFileName();
  for (const char16_t* Number : {u"1", u"2"}) {
    WriteAll(FileName(), Theirs);
    TFileSession Writer(Folder, Files);
    std::vector<String> Notices;
    Writer.Manager.OnBackupCopyRead = [&](const String& Notice) { Notices.push_back(Notice); };
    Writer.Manager.Open();
    EXPECT_EQ(Writer.Root.ItemNames(), u"First;");
    AddItem(Writer, u"Mine");
    EXPECT_EQ(ReadAll(FileName() + u".Unread" + Number), Theirs);
    ASSERT_FALSE(Notices.empty());
    EXPECT_EQ(Notices.back(), u"The file " + Full + u", which could not be read, has been replaced and is kept as " + Full +
                              u".Unread" + Number);
  }
  EXPECT_EQ(ReadAll(FileName() + u".Unread1"), Theirs);
  TFileSession Reader(Folder, Files);
  Reader.Manager.Open();
  EXPECT_EQ(Reader.Root.ItemNames(), u"First;Mine;");
}

// A write after a read of the backup copy that fails at any step leaves the files as they were; cut
// at any step, it leaves the file that did not load and a file that loads.
TEST_F(ConfigFileTest, AWriteAfterReadingTheBackupCopyFailedOrCutAtEachStepLosesNoFile) {
  for (const bool Crash : {false, true})
    for (TNOXRewriteStep Step : AllSteps) {
      // The file that did not load is set aside, not made the backup copy.
      if (Step == TNOXRewriteStep::RenameToBackupCopy) continue;
      TTempFolder Fresh;
      {
        TFileSession S(Fresh, Files);
        S.Manager.Open();
        AddItem(S, u"Old");
        AddItem(S, u"Lost");
      }
      DamageBody(Fresh.File("nox.cfg"));
      const TBytes Damaged = ReadAll(Fresh.File("nox.cfg"));
      if (Crash) {
        ASSERT_NO_FATAL_FAILURE(AddNewInChildCutAt(Fresh, Step));
      } else {
        TFileSession S(Fresh, Files);
        S.Manager.Open();
        S.Manager.HasFailAt = true;
        S.Manager.FailAt = Step;
        S.Manager.BeginUpdate();
        S.Root.Items.AddNamed(u"New");
        EXPECT_THROW(S.Manager.EndUpdate(), Exception) << int(Step);
        S.Manager.CancelUpdate();
        EXPECT_EQ(S.Root.ItemNames(), u"Old;") << int(Step);
        EXPECT_EQ(ReadAll(Fresh.File("nox.cfg")), Damaged) << int(Step);
      }
      const bool Damage = ReadAll(Fresh.File("nox.cfg")) == Damaged;
      EXPECT_TRUE(Damage || ReadAll(Fresh.File("nox.cfg.Unread1")) == Damaged) << Crash << int(Step);
      TFileSession Reader(Fresh, Files);
      Reader.Manager.Open();
      const String Items = Reader.Root.ItemNames();
      EXPECT_TRUE(Items == u"Old;" || (!Damage && Items == u"Old;New;")) << Crash << int(Step) << ToUtf8(Items);
    }
}

TEST_F(ConfigFileTest, FileOfANewerEngineIsNotReplacedByItsBackupCopy) {
  TFileSession S(Folder, Files);
  S.Manager.Open();
  AddItem(S, u"First");
  S.Root.Version = 20600;
  AddItem(S, u"Newer");
  TFileSession Reader(Folder, Files);
  EXPECT_NE(ErrorOf(ErrMetadata, [&] { Reader.Manager.Open(); }).find(RsnNewerVersion), String::npos);
  EXPECT_EQ(Reader.Root.ItemNames(), u"");
}

// The drop also finds a "<file>.New" that a rewrite left when it crashed while writing it: beside
// the backup copy it must not pass for a rewrite cut between its renames.
TEST_F(ConfigFileTest, DroppedFileIsNotRevived) {
  TFileSession S(Folder, Files);
  S.Manager.Open();
  AddItem(S, u"First");
  const TBytes File = ReadAll(FileName());
  WriteAll(FileName() + u".New", TBytes(File.begin(), File.begin() + 40));
  S.Manager.Drop();
  EXPECT_FALSE(Files.FileExists(FileName()));
  TFileSession Fresh(Folder, Files);
  Fresh.Manager.Open();
  EXPECT_EQ(Fresh.Root.ItemNames(), u"");
  EXPECT_EQ(Fresh.Manager.UpdateCounter(), 1);
}

// The first file written after a drop is cut by a crash before it was synced (the test cuts the
// new file as a power loss may); the dropped file's backup copy must not be read in its place.
TEST_F(ConfigFileTest, DroppedFileIsNotRevivedAfterACrashedFirstWrite) {
  {
    TFileSession S(Folder, Files);
    S.Manager.Open();
    AddItem(S, u"First");
    S.Manager.Drop();
  }
  ASSERT_TRUE(InChildSession(Folder, [](TFileSession& C) {
    C.Manager.HasCrashAt = true;
    C.Manager.CrashAt = TNOXRewriteStep::SyncNewFile;
    C.Manager.Open();
    return 1;
  }));
  const TBytes Written = ReadAll(FileName() + u".New");
  ASSERT_GT(Written.size(), 40u);
  WriteAll(FileName() + u".New", TBytes(Written.begin(), Written.begin() + 40));
  TFileSession Fresh(Folder, Files);
  Fresh.Manager.Open();
  EXPECT_EQ(Fresh.Root.ItemNames(), u"");
}

TEST(ConfigFileInMemory, RewritesKeepNoBackupCopy) {
  TTempFolder Folder;  // for the lock file
  TNOXOSFileManager LockFiles(nullptr);
  TNOXMemoryFileManager Files(nullptr);
  TFileRoot RootA, RootB;
  TSessionLockManager LocksA(&RootA, &LockFiles, Folder.File("nox.lck"));
  TSessionLockManager LocksB(&RootB, &LockFiles, Folder.File("nox.lck"));
  LocksA.Open();
  LocksB.Open();
  TTestManager A(&RootA, &Files, &LocksA, u"mem"), B(&RootB, &Files, &LocksB, u"mem");
  A.Open();
  A.BeginUpdate();
  RootA.Items.AddNamed(u"One");
  A.EndUpdate();
  B.Open();
  EXPECT_EQ(RootB.ItemNames(), u"One;");
  EXPECT_FALSE(Files.FileExists(u"mem/nox.cfg.Old"));
  EXPECT_FALSE(Files.FileExists(u"mem/nox.cfg.New"));
}

}  // namespace
}  // namespace nox::test
