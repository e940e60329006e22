// GRANT and REVOKE of privileges on stores, and COPY, RENAME and DELETE FILE with the privileges
// each needs: a copy within one store, a copy between stores with its progress, and a stopped copy;
// every other way of writing a store file (a saved stream, the store manager's own write) needs
// the same privileges.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <vector>

#include "local_fixture.h"
#include "noxconfig.h"
#include "noxerror.h"
#include "noxprivileges.h"
#include "noxstoremgr.h"
#include "noxstores.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxusers.h"
#include "error_fixtures.h"

namespace nox::test {
namespace {

namespace fs = std::filesystem;

// Fixture with two local stores, Files and Archive, each in a folder of its own. Tests put files
// straight on disk, let a session work on them through the stores, and check the result on disk
// again, so they do not rely on the code under test to report its own effect.
class TConfigFilesTest : public TLocalSessionTest {
protected:
  void SetUp() override {
    // Must come first, because the stores are created through the sessions and the folder that the
    // base class sets up.
    TLocalSessionTest::SetUp();
    AddStore(u"Files", u"files");
    AddStore(u"Archive", u"archive");
    // As CREATE USER would have: the stores' Select reaches Ann through Public.
    AdminSession->GrantRole(PlainUserName, u"Public");
    // Set after the stores exist, so their creation leaves no entry. It collects the
    // administrator's messages, not those of Ann's session.
    AdminSession->OnStatusMessage = [this](StringView Msg) { Messages.emplace_back(Msg); };
  }

  void AddStore(StringView Name, StringView Path) {
    // BeginCreateStore returns the store to be filled in, and EndCreateStore completes it, so the
    // settings belong between the two.
    TNOXStore* Store = AdminSession->BeginCreateStore(String(Name));
    Store->SetStoreType(stoLocal);
    Store->SetPath(Path);
    AdminSession->EndCreateStore(Store);
    fs::create_directories(ToOSPath(Folder.File("") + String(Path)));
  }
  // The path of the file Name in the store folder Path.
  std::string InStore(const char* Path, const char* Name) const {
    // An empty Name gives the folder itself, which the search for temporary files uses.
    return ToOSPath(Folder.File((std::string(Path) + "/" + Name).c_str()));
  }
  static void WriteStoreFile(const std::string& Path, size_t Size) {
    std::string Bytes(Size, '\0');
    // The second term shifts the pattern from one block of 256 bytes to the next: byte 0 is 0, and
    // byte 256 is 3328 + 1, which is 1 as a byte.
    for (size_t I = 0; I < Size; ++I) Bytes[I] = char(I * 13 + I / 256);
    // The stream is a temporary, so the file is closed and complete when the statement ends.
    std::ofstream(Path, std::ios::binary) << Bytes;
  }
  // Ann's privileges on the store Name.
  std::set<int32_t> AnnPrivileges(StringView Name) {
    auto* Store = static_cast<TNOXStore*>(AdminSession->Config().Stores().FindByName(Name, true));
    std::set<int32_t> Numbers;
    // Counts privileges granted to Ann by name. The Select she has through Public is not among
    // them, so the set can be empty while she still sees the store.
    for (int32_t I = 0; I < Store->Privileges().Count(); ++I)
      if (SameTextIgnoreCase(Store->Privileges().Privilege(I)->GrantedToName(), PlainUserName))
        Numbers.insert(Store->Privileges().Privilege(I)->Number());
    return Numbers;
  }
  std::vector<String> Messages;
};

TEST_F(TConfigFilesTest, GrantAllOnAStoreGrantsTheStorePrivilegesOnce) {
  TNOXLocalSessionManager& S = *AdminSession;
  S.GrantPrivilege(PlainUserName, u"Files", TNOXLocalSessionManager::otStore, prAll);
  EXPECT_EQ(u"The privilege All was granted successfully on the store Files", Messages.back());
  S.GrantPrivilege(PlainUserName, u"Files", TNOXLocalSessionManager::otStore, prAll);
  S.GrantPrivilege(PlainUserName, u"Files", TNOXLocalSessionManager::otStore, prCreate);
  // All stands for these four on a store, and granting Create again adds nothing to them.
  EXPECT_EQ((std::set<int32_t>{prSelect, prCreate, prAlter, prDrop}), AnnPrivileges(u"Files"));
  S.RevokePrivilege(PlainUserName, u"Files", TNOXLocalSessionManager::otStore, prAlter);
  EXPECT_EQ((std::set<int32_t>{prSelect, prCreate, prDrop}), AnnPrivileges(u"Files"));
  // Revoking All works although Alter is already gone, and removes the three that are left.
  S.RevokePrivilege(PlainUserName, u"Files", TNOXLocalSessionManager::otStore, prAll);
  EXPECT_TRUE(AnnPrivileges(u"Files").empty());

  EXPECT_EQ(ErrAdminRequired, ErrorCodeOf([&] {
              UserSession->GrantPrivilege(PlainUserName, u"Files", TNOXLocalSessionManager::otStore, prAll);
            }));
  // The number 12 is none of the four store privileges, and asking for it is an error rather than
  // being ignored.
  EXPECT_EQ(ErrDoesNotExist, ErrorCodeOf([&] {
              S.GrantPrivilege(PlainUserName, u"Files", TNOXLocalSessionManager::otStore, 12);
            }));
  // The object type decides where the name is looked up: Files is a store, and no database has
  // that name.
  EXPECT_EQ(ErrDoesNotExist, ErrorCodeOf([&] {
              S.GrantPrivilege(PlainUserName, u"Files", TNOXLocalSessionManager::otDatabase, prSelect);
            }));
}

TEST_F(TConfigFilesTest, ACopyWithinOneStoreNeedsOnlyCreateOnIt) {
  WriteStoreFile(InStore("files", "a.bin"), 1000);
  EXPECT_EQ(ErrNoPrivilege, ErrorCodeOf([&] { UserSession->CopyStoreFile(u"Files", u"a.bin", u"b.bin", u""); }));
  AdminSession->GrantPrivilege(PlainUserName, u"Files", TNOXLocalSessionManager::otStore, prCreate);
  // The store name is matched without regard to case, so "files" is the source store again and the
  // copy stays within it.
  UserSession->CopyStoreFile(u"Files", u"a.bin", u"b.bin", u"files");
  EXPECT_EQ(fs::file_size(InStore("files", "a.bin")), fs::file_size(InStore("files", "b.bin")));
  // Renaming needs Alter and deleting needs Drop, which Ann lacks.
  EXPECT_EQ(ErrNoPrivilege, ErrorCodeOf([&] { UserSession->RenameStoreFile(u"Files", u"b.bin", u"c.bin"); }));
  EXPECT_EQ(ErrNoPrivilege, ErrorCodeOf([&] { UserSession->DeleteStoreFile(u"Files", u"b.bin"); }));
  // The administrator repeats what Ann was refused, on the same file, so her refusals were about
  // privileges and not about the file.
  AdminSession->RenameStoreFile(u"Files", u"b.bin", u"c.bin");
  AdminSession->DeleteStoreFile(u"Files", u"c.bin");
  EXPECT_FALSE(fs::exists(InStore("files", "c.bin")));
  EXPECT_EQ(u"The file c.bin in the store Files was deleted successfully", Messages.back());
}

TEST_F(TConfigFilesTest, ACopyBetweenStoresReportsProgressAndAStopLeavesNoFile) {
  WriteStoreFile(InStore("files", "big.bin"), 3 * 65536 + 100);
  // Create on the destination is what counts; the source need only be visible.
  AdminSession->GrantPrivilege(PlainUserName, u"Archive", TNOXLocalSessionManager::otStore, prCreate);
  std::vector<int32_t> Percents;
  // An interval of 0 keeps reports from being held back, so even a quick copy calls the handler.
  UserSession->SetProgressInterval(0);
  UserSession->OnProgress = [&](int32_t Percent, bool&) { Percents.push_back(Percent); };
  UserSession->CopyStoreFile(u"Files", u"big.bin", u"big.bin", u"Archive");
  EXPECT_EQ(fs::file_size(InStore("files", "big.bin")), fs::file_size(InStore("archive", "big.bin")));
  ASSERT_FALSE(Percents.empty());
  EXPECT_EQ(100, Percents.back());
  // The reverse direction needs Create on Files, and Ann has it on Archive.
  EXPECT_EQ(ErrNoPrivilege,
            ErrorCodeOf([&] { UserSession->CopyStoreFile(u"Archive", u"big.bin", u"back.bin", u"Files"); }));

  AdminSession->SetProgressInterval(0);
  // The handler stops the copy at its first report by clearing the flag it gets by reference.
  AdminSession->OnProgress = [](int32_t, bool& Continue) { Continue = false; };
  // A stopped copy raises no error: the call returns normally, and the message tells that it did
  // not complete.
  AdminSession->CopyStoreFile(u"Files", u"big.bin", u"stopped.bin", u"Archive");
  EXPECT_FALSE(fs::exists(InStore("archive", "stopped.bin")));
  // Nor may the stopped copy leave a temporary file in the destination folder.
  EXPECT_EQ(TempFilesIn(FromUtf8(InStore("archive", ""))), std::vector<std::string>{});
  EXPECT_EQ(u"The copy of the file big.bin in the store Files did not complete", Messages.back());
  // A missing source fails the same way and is reported.
  AdminSession->OnProgress = nullptr;
  // The handler has been removed, so this failure comes from the missing source and not from a
  // stop. Unlike a stop, it does raise an error.
  EXPECT_NE(0, ErrorCodeOf([&] { AdminSession->CopyStoreFile(u"Files", u"none.bin", u"x.bin", u"Archive"); }));
  EXPECT_FALSE(fs::exists(InStore("archive", "x.bin")));
  EXPECT_EQ(u"The copy of the file none.bin in the store Files did not complete", Messages.back());
}

TEST_F(TConfigFilesTest, EveryWayOfWritingAStoreFileNeedsCreateAndDropToReplaceOne) {
  // The sizes 500, 700 and the 300 of the stream all differ, so the size of backup.bin tells who
  // wrote it last.
  WriteStoreFile(InStore("files", "backup.bin"), 500);
  WriteStoreFile(InStore("archive", "other.bin"), 700);
  const auto Size = [&] { return fs::file_size(InStore("files", "backup.bin")); };
  TNOXMemoryStream Bytes;
  Bytes.SetSize(300);
  const auto SaveStream = [&](StringView Name) {
    // The stream is used for several saves, so it is rewound to write all 300 bytes each time.
    Bytes.SetPosition(0);
    UserSession->SaveStreamToStoreFile(u"Files", String(Name), Bytes);
  };
  const auto BeginWrite = [&](StringView Name) {
    TNOXStoreManager* Store = UserSession->OpenStore(u"Files", ltShared, true);
    try {
      Store->BeginWriteFile(String(Name));
      // The test is about whether the write may begin, so a permitted one is cancelled and leaves
      // no file.
      Store->CancelWriteFile();
    } catch (...) {
      // The store is closed on the error path too, and the error is then passed on so that
      // ErrorCodeOf can see it.
      UserSession->CloseStore(Store);
      throw;
    }
    UserSession->CloseStore(Store);
  };
  const auto Copy = [&](StringView Name) { UserSession->CopyStoreFile(u"Files", u"backup.bin", String(Name), u""); };
  const auto CopyIn = [&](StringView Name) {
    UserSession->CopyStoreFile(u"Archive", u"other.bin", String(Name), u"Files");
  };
  // Ann sees the store (Select through Public) and may write nothing into it.
  for (const auto& Write : {std::function<void(StringView)>(SaveStream), std::function<void(StringView)>(BeginWrite),
                            std::function<void(StringView)>(CopyIn)}) {
    EXPECT_EQ(ErrNoPrivilege, ErrorCodeOf([&] { Write(u"backup.bin"); }));
    // Without Create a new name is refused just as an existing one is.
    EXPECT_EQ(ErrNoPrivilege, ErrorCodeOf([&] { Write(u"new.bin"); }));
  }
  EXPECT_EQ(500u, Size()) << "the administrator's file is untouched";
  // Create lets her add files, but replacing one needs Drop too, through every interface.
  AdminSession->GrantPrivilege(PlainUserName, u"Files", TNOXLocalSessionManager::otStore, prCreate);
  for (const auto& Write : {std::function<void(StringView)>(SaveStream), std::function<void(StringView)>(BeginWrite),
                            std::function<void(StringView)>(Copy), std::function<void(StringView)>(CopyIn)})
    EXPECT_EQ(ErrNoPrivilege, ErrorCodeOf([&] { Write(u"backup.bin"); }));
  // The copies would have changed the size to 700 and the stream to 300, so 500 means that nothing
  // got through.
  EXPECT_EQ(500u, Size());
  // No file of this name exists, so Create alone is enough.
  SaveStream(u"new.bin");
  EXPECT_EQ(300u, fs::file_size(InStore("files", "new.bin")));
  AdminSession->GrantPrivilege(PlainUserName, u"Files", TNOXLocalSessionManager::otStore, prDrop);
  // Ann now holds both Create and Drop, and the file she could not replace before goes from 500 to
  // 300 bytes.
  SaveStream(u"backup.bin");
  EXPECT_EQ(300u, Size());
}

}  // namespace
}  // namespace nox::test
