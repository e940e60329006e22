// The local store manager: opening and locking, bare file names, writes that appear only when
// complete, copies, listings of backup and update headers from damaged files, and DROP STORE.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "local_fixture.h"
#include "noxconfig.h"
#include "noxcrypt.h"
#include "noxdatabases.h"
#include "noxerror.h"
#include "noxlocalconfigmgr.h"
#include "noxlocalstores.h"
#include "noxstores.h"
#include "noxusers.h"
#include "noxstream.h"
#include "noxstring.h"
#include "error_fixtures.h"

namespace nox::test {
namespace {

namespace fs = std::filesystem;

// Checks a store manager against real files: tests put bytes straight into the store's folder,
// call the manager, then read the folder back, so a result is judged by what is on disk as well as
// by what the manager returns. ArchiveFile turns a THeaderShape into the bytes of a backup or
// update file, and the listing tests feed whole and damaged ones to RefreshFiles. The fixture
// registers stores in the Administrator's configuration, opens them through the session and
// collects its status messages. A store must be registered before its manager is asked for, and
// opened before its files are used.
std::string OSPath(const String& Path) { return ToOSPath(Path); }

// The stream is a temporary, so the bytes are flushed and the file closed when the statement ends,
// before the manager can look at it. An existing file is replaced. The parent folder must already
// exist, since the stream creates only the file.
void WriteBytes(const String& Path, const std::string& Bytes) {
  std::ofstream(OSPath(Path), std::ios::binary) << Bytes;
}

// Reads through stream buffer iterators, which skip no whitespace. A missing file gives an empty
// string, the same as an empty file, so tests for absence use fs::exists instead.
std::string ReadBytes(const String& Path) {
  std::ifstream In(OSPath(Path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

std::string Pattern(size_t Size) {
  std::string Bytes(Size, '\0');
  // The I / 251 term keeps the bytes from simply repeating every 256. Byte 0 is 0, while byte
  // 65536 is 5 (65536 * 7 ends in a zero byte, and 65536 / 251 = 261, which is 5 modulo 256). A
  // 65536-byte chunk written twice or out of order therefore shows up in a comparison.
  for (size_t I = 0; I < Size; ++I) Bytes[I] = char(I * 7 + I / 251);
  return Bytes;
}

// What a backup or update header holds; the fields a test damages.
struct THeaderShape {
  // When false, the file has neither the catalog fields nor the long word that a backup stores
  // with each table.
  bool IsBackup = true;
  bool WithCatalog = true;
  // Kept apart from WrittenTables so that a header can promise more entries than it holds, or a
  // negative number of them.
  int32_t ClaimedTables = 2;  // the stored count
  int32_t WrittenTables = 2;  // the entries actually written
  std::optional<int32_t> HeaderLength{};  // the stored length when not the real one
  // Null means the signature passed to ArchiveFile. The digest is not owned and must outlive the
  // shape.
  const TNOXDigest* Digest = nullptr;
};

// A backup or update file: HeaderLength, the header, then a few bytes of table data.
std::string ArchiveFile(const TNOXDigest& Signature, const THeaderShape& Shape) {
  // The header is built in a stream of its own because its length has to be written in front of it
  // and is known only once it is finished.
  TNOXMemoryStream Header(csUnicode);
  (Shape.Digest ? *Shape.Digest : Signature).Save(Header);
  Header.WriteString(u"Nightly");
  Header.WriteString(u"Sales");
  Header.WriteString(u"data/sales");
  Header.WriteLargeInt(63'800'000'000'000);
  Header.WriteString(u"Administrator");
  Header.WriteInteger(6);
  if (Shape.IsBackup) {
    Header.WriteBoolean(Shape.WithCatalog);
    Header.WriteInteger(Shape.WithCatalog ? 12 : 0);
    if (Shape.WithCatalog) {
      Header.WriteLargeInt(20500);
      Header.WriteInteger(0);
    }
  }
  Header.WriteInteger(Shape.ClaimedTables);
  // Entries are numbered from 1 and their last value is 4096 times that number, so two tables give
  // T1 with 4096 and T2 with 8192, the values the listing test expects.
  for (int32_t I = 0; I < Shape.WrittenTables; ++I) {
    Header.WriteString(u"T" + IntegerToStr(I + 1));
    if (Shape.IsBackup) Header.WriteLongWord(0xABCD);
    Header.WriteLargeInt(1000 + I);
    Header.WriteLargeInt(4096 * (I + 1));
  }
  TNOXMemoryStream File(csUnicode);
  // The override changes only the stored length. The header bytes that follow are complete either
  // way, so a wrong length is the single fault in the file.
  File.WriteInteger(Shape.HeaderLength.value_or(Header.Size()));
  // Writing left the position at the end of the header; the copy has to start at its first byte.
  Header.SetPosition(0);
  File.CopyFrom(Header, Header.Size());
  File.WriteString(u"table data");
  return std::string(reinterpret_cast<const char*>(File.Memory()), size_t(File.Size()));
}

class TLocalStoreTest : public TLocalSessionTest {
protected:
  void SetUp() override {
    TLocalSessionTest::SetUp();
    // The handler gets a view, so each message is stored as a String of its own, in the order of
    // arrival. Tests compare the whole list or its last entry.
    AdminSession->OnStatusMessage = [this](StringView Msg) { Messages.emplace_back(Msg); };
  }

  // Adds a store Name with Path (and Type) to the Administrator's configuration.
  TNOXStore& AddStore(StringView Name, StringView Path, int32_t Type = stoLocal) {
    TNOXConfig& Config = AdminSession->Config();
    // The configuration is changed between BeginUpdate and EndUpdate, and the lock slot is drawn
    // inside the same update that adds the store.
    AdminSession->ConfigManager().BeginUpdate();
    auto Store = std::make_unique<TNOXStore>(&Config, nullptr);
    Store->SetName(Name);
    Store->SetStoreType(Type);
    Store->SetPath(Path);
    Store->SetLockSlot(Config.GetNewStoreLockSlot());
    // As CREATE STORE would have: the Administrator, who runs these tests, may write into it.
    Store->GrantAllPrivileges(Config.GetSystemUser(), static_cast<TNOXUser*>(Config.Users().FindByName(AdminName, true)));
    Config.Stores().Add(Store.get());
    AdminSession->ConfigManager().EndUpdate();
    // Gives up ownership without deleting: the object is now in the configuration's store list,
    // and the caller's reference is to that same object.
    return *Store.release();
  }

  // Each call adds one use of the manager. A test that goes on to Drop closes the store first.
  TNOXLocalStoreManager& OpenStore(TNOXStore& Store) {
    TNOXLocalStoreManager* Manager = AdminSession->GetStoreManager(Store);
    Manager->Open(ltShared);
    return *Manager;
  }

  // A store "Files" in the folder "files" of the configuration, opened.
  TNOXLocalStoreManager& FilesStore() { return OpenStore(AddStore(u"Files", u"files")); }
  // Right only for the store made by FilesStore, whose folder is "files".
  String StoreFile(const char* Name) const { return Folder.File((std::string("files/") + Name).c_str()); }
  // The temporary files of writes in the store's folder.
  std::vector<std::string> TempFiles() const { return TempFilesIn(Folder.File("files")); }
  // A header must carry this digest to be listed as a backup or update; the damaged-header test
  // uses a different one to show the refusal.
  const TNOXDigest& Signature() const { return AdminSession->Settings().SignatureDigest(); }

  std::vector<String> Messages;
};

TEST_F(TLocalStoreTest, OpenCreatesTheFolderCountsUsesAndHoldsASharedLock) {
  TNOXStore& Store = AddStore(u"Deep", u"one/two");
  TNOXLocalStoreManager& Manager = OpenStore(Store);
  EXPECT_TRUE(fs::is_directory(OSPath(Folder.File("one/two"))));
  EXPECT_TRUE(Store.IsLocked(lsSharedLocked));
  // The second Open makes two uses. The first Close(false) leaves one, so the store stays open;
  // the second leaves none, and the shared lock goes with it.
  Manager.Open(ltShared);
  Manager.Close(false);
  EXPECT_TRUE(Manager.Opened());
  Manager.Close(false);
  EXPECT_FALSE(Manager.Opened());
  EXPECT_FALSE(Store.IsLocked(lsSharedLocked));

  // A folder that cannot be made is 401, and the failed open leaves no lock behind.
  WriteBytes(Folder.File("plainfile"), "x");
  TNOXStore& Blocked = AddStore(u"Blocked", u"plainfile/sub");
  EXPECT_EQ(ErrDoesNotExist, ErrorCodeOf([&] { AdminSession->GetStoreManager(Blocked)->Open(ltShared); }));
  EXPECT_FALSE(Blocked.IsLocked(lsSharedLocked));
}

TEST_F(TLocalStoreTest, ARemoteStoreIsRefusedInsteadOfUsingTheConfigurationFolder) {
  TNOXStore& Store = AddStore(u"Far", u"", stoRemote);
  TNOXLocalStoreManager* Manager = AdminSession->GetStoreManager(Store);
  // A try block is used here because the message is checked too, not just the code. FAIL covers
  // the case where Open returns normally.
  try {
    Manager->Open(ltShared);
    FAIL() << "a remote store opened locally";
  } catch (const ENOXException& E) {
    EXPECT_EQ(ErrStore, E.ErrorCode());
    EXPECT_NE(String::npos, E.ErrorMsg().find(u"remote store"));
  }
  EXPECT_FALSE(Manager->Opened());
  EXPECT_FALSE(Store.IsLocked(lsSharedLocked));
}

TEST_F(TLocalStoreTest, FileNamesMustBeBareNamesBeforeAnyFileIsTouched) {
  TNOXLocalStoreManager& Store = FilesStore();
  // Both files exist so that a name let through would do visible harm: "a" is a valid source for
  // copying and renaming, and "../outside" would reach a real file.
  WriteBytes(StoreFile("a"), "keep");
  WriteBytes(Folder.File("outside"), "outside");
  // The last name needs its length of 3, since a string built from the literal alone would end at
  // the embedded null and become the valid name "a".
  const String BadNames[] = {u"", u".", u"..", u"../outside", u"sub/x", u"sub\\x", u"/tmp/x", String(u"a\0b", 3)};
  for (const String& Bad : BadNames) {
    SCOPED_TRACE(ToUtf8(Bad));
    // Two-name operations are tried with the bad name on either side, the other name being a good
    // one, so neither argument can go unchecked.
    const std::vector<std::function<void()>> Operations = {
        [&] { Store.BeginReadFile(Bad); },      [&] { Store.BeginWriteFile(Bad); },
        [&] { Store.CopyFile(u"a", Bad); },     [&] { Store.CopyFile(Bad, u"b"); },
        [&] { Store.RenameFile(u"a", Bad); },   [&] { Store.RenameFile(Bad, u"b"); },
        [&] { Store.DeleteFile(Bad); },         [&] { Store.RefreshFiles(Bad); },
    };
    for (const auto& Operation : Operations) EXPECT_EQ(ErrStore, ErrorCodeOf(Operation));
  }
  EXPECT_EQ("keep", ReadBytes(StoreFile("a")));
  EXPECT_EQ("outside", ReadBytes(Folder.File("outside")));
  EXPECT_FALSE(fs::exists(OSPath(StoreFile("b"))));
}

TEST_F(TLocalStoreTest, AWrittenFileAppearsUnderItsNameOnlyWhenComplete) {
  TNOXLocalStoreManager& Store = FilesStore();
  WriteBytes(StoreFile("f.dat"), "old contents");
  const std::string Data = Pattern(100'000);
  TNOXMemoryStream Buffer;
  Buffer.Write(Data.data(), int32_t(Data.size()));

  // An abandoned write leaves the older file as it was and no temporary file.
  Store.BeginWriteFile(u"f.dat");
  // Filling the buffer left its position at the end, and WriteFile takes bytes from the current
  // position.
  Buffer.SetPosition(0);
  EXPECT_EQ(1000, Store.WriteFile(Buffer, 1000));
  ASSERT_EQ(1u, TempFiles().size());
  // rfind with position 0 can match only at the start, so a result of 0 means that the temporary
  // name begins with "f.dat.".
  EXPECT_EQ(0u, TempFiles()[0].rfind("f.dat.", 0));
  Store.CancelWriteFile();
  EXPECT_EQ("old contents", ReadBytes(StoreFile("f.dat")));
  EXPECT_EQ(std::vector<std::string>{}, TempFiles());

  // A new Begin cancels the pending write; a completed one replaces the older file.
  Store.BeginWriteFile(u"g.dat");
  // One temporary file, named after f.dat, must remain: the one for g.dat went away when this
  // second write began.
  Store.BeginWriteFile(u"f.dat");
  ASSERT_EQ(1u, TempFiles().size());
  EXPECT_EQ(0u, TempFiles()[0].rfind("f.dat.", 0));
  Buffer.SetPosition(0);
  EXPECT_EQ(int32_t(Data.size()), Store.WriteFile(Buffer, int32_t(Data.size())));
  // All 100,000 bytes are written by now, yet the old contents still stand under the name. Only
  // EndWriteFile puts the new ones there.
  EXPECT_EQ("old contents", ReadBytes(StoreFile("f.dat")));
  Store.EndWriteFile();
  EXPECT_TRUE(Data == ReadBytes(StoreFile("f.dat")));
  EXPECT_EQ(std::vector<std::string>{}, TempFiles());

  // Reading it back in chunks gives the same bytes; Close cancels a pending read.
  ASSERT_EQ(int64_t(Data.size()), Store.BeginReadFile(u"f.dat"));
  TNOXMemoryStream Read;
  // ReadFile appends to the stream and returns the number of bytes read, with 0 at the end. Full
  // chunks give 65536, then 34464, then 0.
  while (Store.ReadFile(Read, 65536) > 0) {
  }
  EXPECT_TRUE(Data == std::string(reinterpret_cast<const char*>(Read.Memory()), size_t(Read.Size())));
  Store.Close(true);
  EXPECT_FALSE(Store.Reading());
}

// A name near the longest a folder takes (in bytes: ASCII, two-byte and four-byte characters) is
// written through a temporary file whose name fits, starting as much of the name as fits.
TEST_F(TLocalStoreTest, ANameNearTheLongestIsWrittenThroughATemporaryFileThatFits) {
  TNOXLocalStoreManager& Store = FilesStore();
  String Emoji;
  for (int I = 0; I < 60; ++I) Emoji += u"\U0001F600";
  // The names take 250, 240 and 240 bytes in UTF-8. With 21 more bytes for the temporary suffix
  // each would pass 255, so the name part has to be cut to at most 234 bytes. Counting characters
  // instead would miss this: the second name has only 120.
  for (const String& Name : {String(250, u'n'), String(120, u'\u00e9'), Emoji}) {
    const std::string Bytes = "contents of " + ToUtf8(Name);
    TNOXMemoryStream Buffer;
    Buffer.Write(Bytes.data(), int32_t(Bytes.size()));
    Buffer.SetPosition(0);
    Store.BeginWriteFile(Name);
    EXPECT_EQ(int32_t(Bytes.size()), Store.WriteFile(Buffer, int32_t(Bytes.size())));
    ASSERT_EQ(1u, TempFiles().size());
    EXPECT_LE(TempFiles()[0].size(), 255u);
    // Drops the 21-byte suffix and checks that the full name starts with what is left.
    EXPECT_EQ(0u, ToUtf8(Name).rfind(TempFiles()[0].substr(0, TempFiles()[0].size() - 21), 0));
    Store.EndWriteFile();
    EXPECT_EQ(Bytes, ReadBytes(StoreFile(ToUtf8(Name).c_str())));
    EXPECT_EQ(std::vector<std::string>{}, TempFiles());
  }
}

TEST_F(TLocalStoreTest, CopyFileCopiesInChunksAndReportsItsPhases) {
  TNOXLocalStoreManager& Store = FilesStore();
  const std::string Data = Pattern(200'000);
  WriteBytes(StoreFile("a.bin"), Data);
  Store.CopyFile(u"a.bin", u"b.bin");
  EXPECT_TRUE(Data == ReadBytes(StoreFile("b.bin")));
  // The whole list is compared, so this must come before the other copies add messages. The first
  // message names the destination, the second the source.
  EXPECT_EQ((std::vector<String>{u"Copying the file b.bin in the store Files...",
                                 u"The file a.bin in the store Files was copied successfully"}),
            Messages);

  // A file copied onto itself stays intact, and an empty file copies too.
  Store.CopyFile(u"a.bin", u"a.bin");
  EXPECT_TRUE(Data == ReadBytes(StoreFile("a.bin")));
  WriteBytes(StoreFile("empty"), "");
  Store.CopyFile(u"empty", u"empty2");
  EXPECT_TRUE(fs::exists(OSPath(StoreFile("empty2"))));
  // A source named like a ".Tmp" file of the destination's name is copied and stays as it was.
  WriteBytes(StoreFile("d.Tmp"), "source");
  Store.CopyFile(u"d.Tmp", u"d");
  EXPECT_EQ("source", ReadBytes(StoreFile("d.Tmp")));
  EXPECT_EQ("source", ReadBytes(StoreFile("d")));
  // A well-formed name with no file behind it fails with ErrFileManager, unlike a malformed name,
  // which gives ErrStore.
  EXPECT_EQ(ErrFileManager, ErrorCodeOf([&] { Store.CopyFile(u"missing", u"c.bin"); }));
  // The source d.Tmp itself matches the search for temporary files, so it is the one entry
  // expected.
  EXPECT_EQ(std::vector<std::string>{"d.Tmp"}, TempFiles());
}

TEST_F(TLocalStoreTest, ACancelledCopyLeavesNoFile) {
  TNOXLocalStoreManager& Store = FilesStore();
  WriteBytes(StoreFile("a.bin"), Pattern(200'000));
  WriteBytes(StoreFile("b.bin"), "older b");
  // An interval of 0 lets the progress handler be called even in a copy this short; without a call
  // nothing would cancel it.
  AdminSession->SetProgressInterval(0);
  AdminSession->OnProgress = [](int32_t, bool& Continue) { Continue = false; };
  // A cancelled copy raises nothing. The caller learns of it from the status message alone.
  Store.CopyFile(u"a.bin", u"b.bin");
  EXPECT_EQ("older b", ReadBytes(StoreFile("b.bin")));
  Store.CopyFile(u"a.bin", u"c.bin");
  EXPECT_FALSE(fs::exists(OSPath(StoreFile("c.bin"))));
  EXPECT_EQ(std::vector<std::string>{}, TempFiles());
  EXPECT_EQ(u"The copy of the file a.bin in the store Files did not complete", Messages.back());
}

TEST_F(TLocalStoreTest, ACopyBrokenByAReadErrorLeavesNoFile) {
  TNOXLocalStoreManager& Store = FilesStore();
  WriteBytes(StoreFile("a.bin"), Pattern(200'000));
  WriteBytes(StoreFile("b.bin"), "older b");
  // The source shrinks after the first chunk: the next read finds no byte.
  AdminSession->SetProgressInterval(0);
  AdminSession->OnProgress = [&](int32_t PercentDone, bool&) {
    // A call at 0 percent is skipped so that the copy has begun with the full size. After one
    // chunk of 65536 out of 200,000 bytes about 32 percent is done, and the cut then leaves
    // nothing beyond that chunk. Continue is not touched, so the copy ends by the read error and
    // not by a cancel.
    if (PercentDone > 0) fs::resize_file(OSPath(StoreFile("a.bin")), 65536);
  };
  // One target already exists and must keep its contents; the other does not and must not appear.
  for (const char* Target : {"b.bin", "c.bin"}) {
    SCOPED_TRACE(Target);
    try {
      Store.CopyFile(u"a.bin", FromUtf8(Target));
      FAIL() << "a copy of a shrunken file succeeded";
    } catch (const ENOXException& E) {
      EXPECT_EQ(ErrStore, E.ErrorCode());
      EXPECT_NE(String::npos, E.ErrorMsg().find(u"Error reading from the file a.bin"));
    }
    EXPECT_EQ(std::vector<std::string>{}, TempFiles());
    EXPECT_EQ(u"The copy of the file a.bin in the store Files did not complete", Messages.back());
    // Restores the full size, as the handler has cut the source and the next target needs the same
    // start.
    WriteBytes(StoreFile("a.bin"), Pattern(200'000));
  }
  EXPECT_EQ("older b", ReadBytes(StoreFile("b.bin")));
  EXPECT_FALSE(fs::exists(OSPath(StoreFile("c.bin"))));
}

TEST_F(TLocalStoreTest, RenameAndDeleteWorkInsideTheFolder) {
  TNOXLocalStoreManager& Store = FilesStore();
  WriteBytes(StoreFile("a"), "a");
  Store.RenameFile(u"a", u"b");
  EXPECT_EQ("a", ReadBytes(StoreFile("b")));
  EXPECT_FALSE(fs::exists(OSPath(StoreFile("a"))));
  Store.DeleteFile(u"b");
  Store.DeleteFile(u"b");  // a missing file is no error
  EXPECT_FALSE(fs::exists(OSPath(StoreFile("b"))));
}

TEST_F(TLocalStoreTest, ListingReadsBackupAndUpdateHeaders) {
  TNOXLocalStoreManager& Store = FilesStore();
  WriteBytes(StoreFile("full.NOXBkp"), ArchiveFile(Signature(), {}));
  // The extension is in lower case here and must still be recognized as a backup.
  WriteBytes(StoreFile("bare.noxbkp"), ArchiveFile(Signature(), {.WithCatalog = false, .ClaimedTables = 0, .WrittenTables = 0}));
  WriteBytes(StoreFile("changes.NOXUpd"), ArchiveFile(Signature(), {.IsBackup = false, .ClaimedTables = 1, .WrittenTables = 1}));
  WriteBytes(StoreFile("noext"), "plain");
  // The mask also has to match "noext", which has no dot; hence four files.
  Store.RefreshFiles(u"*.*");
  ASSERT_EQ(4, Store.FilesList().NumStoreFiles());
  // Looking files up by name keeps the test independent of the list's order. The pointers lead
  // into the list, so they are used only before the next RefreshFiles fills it again.
  std::map<String, const TNOXStoreFile*> Files;
  for (int32_t I = 0; I < Store.FilesList().NumStoreFiles(); ++I)
    Files[Store.FilesList().StoreFile(I).Name()] = &Store.FilesList().StoreFile(I);

  const TNOXStoreFile& Full = *Files.at(u"full.NOXBkp");
  EXPECT_EQ(sfBackup, Full.FileType());
  EXPECT_EQ(u"Nightly", Full.Description());
  EXPECT_EQ(u"Sales", Full.DatabaseName());
  EXPECT_EQ(u"data/sales", Full.DatabasePath());
  EXPECT_EQ(63'800'000'000'000, Full.CreatedOn());
  EXPECT_EQ(u"Administrator", Full.CreatedBy());
  EXPECT_EQ(6, Full.CompressionLevel());
  EXPECT_TRUE(Full.IncludesCatalog());
  EXPECT_EQ(20500, Full.CatalogVersion());
  // Each table is listed as its name, a tab and the last number of its entry.
  EXPECT_EQ((std::vector<String>{u"T1\t4096", u"T2\t8192"}), Full.Tables());
  EXPECT_EQ(int64_t(fs::file_size(OSPath(StoreFile("full.NOXBkp")))), Full.Size());
  EXPECT_NE(0, Full.ModifiedOn());

  const TNOXStoreFile& Bare = *Files.at(u"bare.noxbkp");
  EXPECT_EQ(sfBackup, Bare.FileType());
  EXPECT_FALSE(Bare.IncludesCatalog());
  EXPECT_EQ(0, Bare.CatalogVersion());
  EXPECT_EQ(0, Bare.NumTables());

  const TNOXStoreFile& Update = *Files.at(u"changes.NOXUpd");
  EXPECT_EQ(sfUpdate, Update.FileType());
  EXPECT_EQ((std::vector<String>{u"T1\t4096"}), Update.Tables());
  EXPECT_EQ(sfPlain, Files.at(u"noext")->FileType());
  EXPECT_EQ(5, Files.at(u"noext")->Size());

  Store.RefreshFiles(u"*.NOXUpd");
  ASSERT_EQ(1, Store.FilesList().NumStoreFiles());
  EXPECT_EQ(u"changes.NOXUpd", Store.FilesList().StoreFile(0).Name());
}

TEST_F(TLocalStoreTest, DamagedHeadersListAsOrdinaryFiles) {
  TNOXLocalStoreManager& Store = FilesStore();
  TNOXDigest Other;
  Other.SetAsString(u"another signature");
  // Each shape has one fault. The case of 4097 tables has all its entries, so the count itself
  // must be refused. With 3 claimed and 2 written, the header ends where the third entry should
  // start, though the file goes on with table data.
  const std::pair<const char*, THeaderShape> Damaged[] = {
      {"other signature", {.Digest = &Other}},
      {"4097 tables", {.ClaimedTables = 4097, .WrittenTables = 4097}},
      {"more tables than bytes", {.ClaimedTables = 3, .WrittenTables = 2}},
      {"negative table count", {.ClaimedTables = -1, .WrittenTables = 0}},
      {"huge header length", {.HeaderLength = 0x7FFFFFFF}},
      {"negative header length", {.HeaderLength = -5}},
  };
  for (const auto& [What, Shape] : Damaged) {
    SCOPED_TRACE(What);
    WriteBytes(StoreFile("x.NOXBkp"), ArchiveFile(Signature(), Shape));
    Store.RefreshFiles(u"*.*");
    ASSERT_EQ(1, Store.FilesList().NumStoreFiles());
    const TNOXStoreFile& File = Store.FilesList().StoreFile(0);
    EXPECT_EQ(sfPlain, File.FileType());
    EXPECT_EQ(int64_t(fs::file_size(OSPath(StoreFile("x.NOXBkp")))), File.Size());
    EXPECT_NE(0, File.ModifiedOn());
    // Tables read before the fault was found must not stay behind in the entry.
    EXPECT_EQ(0, File.NumTables());
  }
}

TEST_F(TLocalStoreTest, EveryShortenedHeaderListsAsAnOrdinaryFile) {
  TNOXLocalStoreManager& Store = FilesStore();
  for (bool IsBackup : {true, false}) {
    const std::string Whole = ArchiveFile(Signature(), {.IsBackup = IsBackup});
    TNOXMemoryStream Reader;
    // Only the first four bytes are needed, as they hold the stored length.
    Reader.Write(Whole.data(), 4);
    Reader.SetPosition(0);
    const int32_t RealLength = Reader.ReadInteger();
    // Tries each length short of the real one, so the cut falls inside every field in turn. The
    // bytes past it are still in the file, and a reader that ignored the stated length would
    // accept them.
    for (int32_t Length = 0; Length < RealLength; ++Length) {
      std::string Cut = Whole;
      // Replaces the two low bytes of the length, low byte first: 300 becomes 0x2C, 0x01. The
      // upper two stay as they were, which works while the header is shorter than 65536 bytes.
      Cut[0] = char(Length & 0xFF);
      Cut[1] = char(Length >> 8);
      WriteBytes(StoreFile(IsBackup ? "x.NOXBkp" : "x.NOXUpd"), Cut);
      Store.RefreshFiles(u"*.*");
      ASSERT_EQ(1, Store.FilesList().NumStoreFiles());
      ASSERT_EQ(sfPlain, Store.FilesList().StoreFile(0).FileType()) << "header length " << Length;
    }
    // Without this the backup file would still be there in the update round, and the listing would
    // hold two files.
    fs::remove(OSPath(StoreFile(IsBackup ? "x.NOXBkp" : "x.NOXUpd")));
  }
}

TEST_F(TLocalStoreTest, DropDeletesPlainFilesAndAnEmptiedFolderOnly) {
  TNOXStore& Kept = AddStore(u"Kept", u"kept");
  // Opening creates the folder and closing gives up the use, so that Drop starts with a store that
  // is not open.
  OpenStore(Kept).Close(true);
  WriteBytes(Folder.File("kept/a"), "a");
  // True keeps the files; the later calls pass false and delete them.
  AdminSession->GetStoreManager(Kept)->Drop(true);
  EXPECT_TRUE(fs::exists(OSPath(Folder.File("kept/a"))));

  TNOXStore& Gone = AddStore(u"Gone", u"gone");
  OpenStore(Gone).Close(true);
  WriteBytes(Folder.File("gone/a"), "a");
  WriteBytes(Folder.File("gone/b.NOXBkp"), "b");
  AdminSession->GetStoreManager(Gone)->Drop(false);
  EXPECT_FALSE(fs::exists(OSPath(Folder.File("gone"))));

  TNOXStore& Nested = AddStore(u"Nested", u"nested");
  OpenStore(Nested).Close(true);
  WriteBytes(Folder.File("nested/a"), "a");
  fs::create_directory(OSPath(Folder.File("nested/sub")));
  WriteBytes(Folder.File("nested/sub/inner"), "inner");
  // Drop does not go down into subfolders: "a" is deleted, but "sub" and its file stay, and so the
  // store's folder does too.
  AdminSession->GetStoreManager(Nested)->Drop(false);
  EXPECT_FALSE(fs::exists(OSPath(Folder.File("nested/a"))));
  EXPECT_EQ("inner", ReadBytes(Folder.File("nested/sub/inner")));
}

TEST_F(TLocalStoreTest, DropRefusesTheConfigurationFolderAndADatabaseFolder) {
  const std::string Config = ReadBytes(Folder.File("NOXConfig.NOXCfg"));
  // Makes sure the configuration file is there to begin with, so that finding it after the refused
  // Drop means something.
  ASSERT_FALSE(Config.empty());
  TNOXStore& Root = AddStore(u"Root", u"");
  EXPECT_EQ(ErrStore, ErrorCodeOf([&] { AdminSession->GetStoreManager(Root)->Drop(false); }));
  EXPECT_TRUE(fs::exists(OSPath(Folder.File("NOXConfig.NOXCfg"))));
  EXPECT_TRUE(fs::exists(OSPath(Folder.File("NOXConfig.NOXLck"))));
  // The refusal must not leave the store exclusively locked.
  EXPECT_FALSE(Root.IsLocked(lsExclusiveLocked));

  // A store given the configuration folder by another spelling is refused as well.
  TNOXStore& Spelled = AddStore(u"Spelled", Folder.File("."));
  EXPECT_EQ(ErrStore, ErrorCodeOf([&] { AdminSession->GetStoreManager(Spelled)->Drop(false); }));

  TNOXConfig& ConfigRoot = AdminSession->Config();
  AdminSession->ConfigManager().BeginUpdate();
  auto Database = std::make_unique<TNOXDatabaseContainer>(&ConfigRoot, nullptr);
  Database->SetName(u"Sales");
  Database->SetPath(u"sales");
  ConfigRoot.Databases().Add(Database.get());
  // Released only after Add, so the container is freed if Add throws; from here on the list holds
  // it.
  Database.release();
  AdminSession->ConfigManager().EndUpdate();
  fs::create_directory(OSPath(Folder.File("sales")));
  WriteBytes(Folder.File("sales/Orders.NOXTbl"), "rows");
  // Store and database share the path "sales", and the table file in it is what a Drop would
  // destroy.
  TNOXStore& OnDatabase = AddStore(u"OnDatabase", u"sales");
  EXPECT_EQ(ErrStore, ErrorCodeOf([&] { AdminSession->GetStoreManager(OnDatabase)->Drop(false); }));
  EXPECT_EQ("rows", ReadBytes(Folder.File("sales/Orders.NOXTbl")));
}

}  // namespace
}  // namespace nox::test
