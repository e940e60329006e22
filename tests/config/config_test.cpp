// The configuration root: built-in objects and their IDs, the body and its version gates, lock
// slots, assignment, run users of jobs, and a configuration kept in its encrypted file.
#include <gtest/gtest.h>

#include "config_fixtures.h"
#include "noxconfig.h"
#include "noxdatabases.h"
#include "noxinfotables.h"
#include "noxjobs.h"
#include "noxmodules.h"
#include "noxobjmgr.h"
#include "noxosfilemgr.h"
#include "noxprivileges.h"
#include "noxstores.h"
#include "noxstream.h"

namespace nox::test {
namespace {

// The second argument becomes the administrator's password, which the login check further down
// uses. Objects made with a raw pointer to this configuration need it to outlive them.
std::unique_ptr<TNOXConfig> NewConfig() { return std::make_unique<TNOXConfig>(nullptr, u"Start123"); }

// The name has to be set before Add, since Add checks it against the elements already there. The
// list then holds the object, and the caller keeps a borrowed pointer of the concrete type, so no
// cast is needed.
template <class T, class TList>
T* AddNamed(TList& List, StringView Name, T* Object) {
  Object->SetName(Name);
  List.Add(Object);
  return Object;
}

// The IDs come back in list order, so comparing them with Range also proves that they ascend
// without a gap.
std::vector<int32_t> PrivilegeIDs(TNOXDatabaseContainer* Database) {
  std::vector<int32_t> IDs;
  for (int32_t i = 0; i < Database->Privileges().Count(); ++i) IDs.push_back(Database->Privileges().Privilege(i)->ID());
  return IDs;
}

// Both ends are included: Range(9, 17) gives nine numbers. If From is above To, the result is
// empty.
std::vector<int32_t> Range(int32_t From, int32_t To) {
  std::vector<int32_t> Result;
  for (int32_t i = From; i <= To; ++i) Result.push_back(i);
  return Result;
}

// Building a configuration uses up the IDs to 34. Contained objects draw theirs before their
// container: the administrator's role grant has 7 and the user 8, and the privileges 9 to 17 come
// before their database, 18. Saved bodies are merged by these IDs, so a change in the order of
// creation would break the match.
TEST(Config, BuiltInObjectsTakeFixedIDs) {
  auto Config = NewConfig();
  // The last built-in object, the cache database, holds 34, so the first object added later gets
  // 35. Several tests below count on that.
  EXPECT_EQ(Config->LastID(), 34);
  EXPECT_EQ(Config->ID(), 1);
  EXPECT_EQ(Config->DefaultWordGenerator()->ID(), 3);
  EXPECT_EQ(Config->GetSystemUser()->ID(), 4);
  EXPECT_EQ(Config->GetAdminRole()->ID(), 5);
  EXPECT_EQ(Config->GetPublicRole()->ID(), 6);
  EXPECT_EQ(Config->AdminUser()->UserRoles().UserRole(0)->ID(), 7);
  EXPECT_EQ(Config->AdminUser()->ID(), 8);
  // Lock slots are numbered apart from IDs. Slots 1 and 2 are taken from the start, so the next
  // user gets 3.
  EXPECT_EQ(Config->AdminUser()->LockSlot(), 2);
  EXPECT_EQ(Config->GetSystemUser()->LockSlot(), 1);
  EXPECT_EQ(Config->ConfigDatabase()->ID(), 18);
  EXPECT_EQ(Config->ConfigDatabase()->GetName(), u"Configuration");
  EXPECT_TRUE(Config->ConfigDatabase()->ReadOnly());
  EXPECT_EQ(Config->CacheDatabase()->ID(), 34);
  EXPECT_EQ(Config->CacheDatabase()->GetName(), u"__Cursor__Cache");
  EXPECT_EQ(PrivilegeIDs(Config->ConfigDatabase()), Range(9, 17));
  EXPECT_EQ(PrivilegeIDs(Config->CacheDatabase()), Range(19, 33));
  // A new configuration counts as changed until it has been saved or loaded once.
  EXPECT_TRUE(Config->Modified());
  EXPECT_TRUE(Config->IsAdministrator(Config->AdminUser()));
  EXPECT_TRUE(Config->IsAdministrator(Config->GetSystemUser()));
  EXPECT_TRUE(Config->AdminUser()->Login(u"Start123"));
  EXPECT_EQ(Config->GetAuthorizations()->Count(), 4);
}

TEST(Config, BodyStartsWithVersionAndLastID) {
  auto Config = NewConfig();
  // Save writes the version that the configuration holds, so it has to be set first. Versions are
  // scaled by 10000: 20500 stands for 2.05.
  Config->SetVersion(CatalogFormatVersion);
  TNOXMemoryStream Body;
  Config->Save(Body, false);
  EXPECT_FALSE(Config->Modified());
  Body.SetPosition(0);
  EXPECT_EQ(Body.ReadCurrency(), 20500);
  EXPECT_EQ(Body.ReadInteger(), 34);
  EXPECT_EQ(Body.ReadInteger(), 0);  // text filters
  EXPECT_EQ(Body.ReadInteger(), 0);  // word generators: "Default" is a system object
  EXPECT_EQ(Body.ReadInteger(), 0);  // migrators
  EXPECT_EQ(Body.ReadInteger(), 1);  // users: only "Administrator"
  // The first user record starts with the administrator's ID. The system user, ID 4, comes earlier
  // in the list but is not stored.
  EXPECT_EQ(TNOXConfigObject::PeekID(Body), 8);

  // A second new configuration has the same built-in IDs, which is what lets the stored
  // administrator find its counterpart.
  auto Copy = NewConfig();
  TNOXUser* Admin = Copy->AdminUser();
  Body.SetPosition(0);
  Copy->Load(Body);
  // Reading to the exact end shows that Load expects the same lists, in the same number, as Save
  // writes.
  EXPECT_EQ(Body.Position(), Body.Size());
  EXPECT_EQ(Copy->AdminUser(), Admin);  // merged by ID, not re-created
  // The system user stays although the body does not mention it. Objects missing from a body are
  // dropped only if they are not system objects.
  EXPECT_EQ(Copy->Users().Count(), 2);
  EXPECT_FALSE(Copy->Modified());
}

// A body of the given version with the lists that version carries: one text filter, everything
// else empty. Text filters have no version gates of their own.
TNOXMemoryStream& WriteOldBody(TNOXMemoryStream& Body, int64_t Version, int32_t Lists) {
  Body.WriteCurrency(Version);
  // The stored LastID must not be below any ID in use. 50 clears both the built-in 34 and the few
  // objects that the calling test adds.
  Body.WriteInteger(50);
  // This configuration only supplies a valid text filter record. Its own version and LastID never
  // reach the body.
  TNOXConfig Source(nullptr, u"x");
  auto* Filter = AddNamed(Source.TextFilters(), u"Pdf", new TNOXTextFilter(&Source));
  Filter->SetFilterType(u"PDF");
  Source.TextFilters().Save(Body, false);
  // The loop starts at 1 because the text filters are already written. An empty list is just a
  // count of 0, so 6 lists mean one real list and five zeros.
  for (int32_t i = 1; i < Lists; ++i) Body.WriteInteger(0);
  Body.SetPosition(0);
  return Body;
}

// A list that the body's version carries is read, and being empty here it drops the local object.
// A list that the version does not know is skipped, and the local object stays. Two lists more at
// 20000 are the migrators and stores, and one more at 20400 is the modules.
TEST(Config, VersionGatesOfTheBody) {
  const struct {
    int64_t Version;
    int32_t Lists;  // lists in the body
    bool MigratorKept, StoreKept, ModuleKept;
  } Cases[] = {
      {10200, 6, true, true, true},
      {20000, 8, false, false, true},
      {20400, 9, false, false, false},
  };
  for (const auto& C : Cases) {
    auto Config = NewConfig();
    AddNamed(Config->Migrators(), u"M", new TNOXMigrator(Config.get()));
    AddNamed(Config->Stores(), u"S", new TNOXStore(Config.get(), nullptr));
    AddNamed(Config->Modules(), u"X", new TNOXModule(Config.get()));
    TNOXMemoryStream Body;
    Config->Load(WriteOldBody(Body, C.Version, C.Lists));
    // A gate set at the wrong version would read one list too many or too few, and the position
    // would not meet the end.
    EXPECT_EQ(Body.Position(), Body.Size()) << C.Version;
    // The stored LastID replaces the current one, which stood at 37 after the three additions.
    EXPECT_EQ(Config->LastID(), 50);
    ASSERT_EQ(Config->TextFilters().Count(), 1) << C.Version;
    EXPECT_EQ(Config->TextFilters().GetTextFilter(0)->FilterType(), u"PDF");
    EXPECT_EQ(Config->Migrators().Count() == 1, C.MigratorKept) << C.Version;
    EXPECT_EQ(Config->Stores().Count() == 1, C.StoreKept) << C.Version;
    EXPECT_EQ(Config->Modules().Count() == 1, C.ModuleKept) << C.Version;
  }
}

// The version is read and kept before it is checked, so it shows 20600 after the failure, while
// nothing behind it is taken over.
TEST(Config, NewerBodyIsRefusedBeforeLastID) {
  auto Config = NewConfig();
  Config->SetName(u"ZEP");
  TNOXMemoryStream Body;
  Body.WriteCurrency(20600);
  // A marker: if LastID were read before the refusal, it would be 99 at the end and not 34.
  Body.WriteInteger(99);
  Body.SetPosition(0);
  EXPECT_EQ(ErrorOf(ErrMetadata, [&] { Config->Load(Body); }),
            u"There is an error in the metadata for the configuration ZEP (The object has been updated by a newer "
            u"version of the engine)");
  EXPECT_EQ(Config->Version(), 20600);
  EXPECT_EQ(Config->LastID(), 34);
}

// A stored LastID below an ID in use (a saved object's or a built-in one's) would hand that ID to
// the next new object: the body is refused.
TEST(Config, LastIDBelowAnIDInUseIsRefused) {
  auto Source = NewConfig();
  Source->SetVersion(CatalogFormatVersion);
  // The role takes 35, so the highest ID in use lies in the saved list and not among the built-in
  // objects.
  AddNamed(Source->Roles(), u"Ops", new TNOXRole(Source.get()));
  ASSERT_EQ(Source->LastID(), 35);
  TNOXMemoryStream Body;
  Source->Save(Body, false);
  const struct {
    int32_t LastID;
    bool Refused;
  } Cases[] = {{35, false}, {1000, false}, {34, true}, {20, true}, {-1, true}};
  for (const auto& C : Cases) {
    // The version takes the first 8 bytes, so LastID starts at offset 8. Only its 4 bytes are
    // overwritten and the rest of the body stays valid.
    Body.SetPosition(8);
    Body.WriteInteger(C.LastID);
    Body.SetPosition(0);
    auto Config = NewConfig();
    if (!C.Refused) {
      Config->Load(Body);
      EXPECT_EQ(Config->LastID(), C.LastID);
      continue;
    }
    // The message names the highest ID in use, 35, even for 20 or -1, which lie below many others
    // as well.
    EXPECT_NE(ErrorOf(ErrMetadata, [&] { Config->Load(Body); }).find(u"is below the ID 35 in use"), String::npos)
        << C.LastID;
  }
}

// A stored grant that names a role ID above LastID would hand that role to the user as soon as a
// new role took the ID: the body is refused.
TEST(Config, GrantOfARoleAboveLastIDIsRefused) {
  auto Source = NewConfig();
  Source->SetVersion(CatalogFormatVersion);
  // A second configuration serves to make a role with a high ID. Its counter is driven up to 49,
  // so the role gets 50, an ID unknown to Source.
  auto Other = NewConfig();
  while (Other->LastID() < 49) Other->GetNextID();
  TNOXRole* Later = AddNamed(Other->Roles(), u"Later", new TNOXRole(Other.get()));
  // The grant itself draws 35 from Source, but it points to role 50. The stored LastID therefore
  // covers each saved object and fails only for the ID inside the grant.
  Source->AdminUser()->GrantRole(Source->GetSystemUser(), Later);
  ASSERT_EQ(Source->LastID(), 35);
  TNOXMemoryStream Body;
  Source->Save(Body, false);
  Body.SetPosition(0);
  auto Config = NewConfig();
  EXPECT_NE(ErrorOf(ErrMetadata, [&] { Config->Load(Body); }).find(u"(35) is below the ID 50 in use"), String::npos);
}

TEST(Config, ObjectsTheFileNoLongerHoldsAreReported) {
  auto Config = NewConfig();
  Config->SetVersion(CatalogFormatVersion);
  TNOXMemoryStream Body;
  Config->Save(Body, false);
  // The job is added after the body was saved, so to the reload it looks like an object that was
  // dropped from the file.
  AddNamed(Config->Jobs(), u"Gone", new TNOXJob(Config.get()));
  std::vector<String> Removed;
  // The callback runs while the object can still be read. It keeps the name and not the pointer,
  // because the object leaves the list.
  Config->OnObjectRemoved = [&](TNOXConfigObject* Object) { Removed.push_back(Object->GetName()); };
  Body.SetPosition(0);
  Config->Load(Body);
  EXPECT_EQ(Removed, std::vector<String>{u"Gone"});
  EXPECT_EQ(Config->Jobs().Count(), 0);
}

TEST(Config, LockSlotsAreReused) {
  auto Config = NewConfig();
  auto* User = AddNamed(Config->Users(), u"Ann", new TNOXUser(Config.get()));
  // The call returns the lowest free slot, and the slot counts as taken once a user carries it.
  User->SetLockSlot(Config->GetNewUserLockSlot());
  EXPECT_EQ(User->LockSlot(), 3);
  TNOXUser* Admin = Config->AdminUser();
  // Remove only takes the user out of the list, so the caller has to delete it. That frees slot 2
  // while 3 stays in use.
  Config->Users().Remove(Admin);
  delete Admin;
  EXPECT_EQ(Config->GetNewUserLockSlot(), 2);
  // Jobs have their own numbering: 1 is free for them although the system user holds slot 1.
  EXPECT_EQ(Config->GetNewJobLockSlot(), 1);
}

// The built-in administrator is looked up when asked: neither a copy of a configuration whose
// administrator was dropped nor a reload that no longer holds it leaves a stale answer.
TEST(Config, AdminUserIsLookedUpWhenAsked) {
  auto Source = NewConfig();
  Source->SetVersion(CatalogFormatVersion);
  TNOXUser* SourceAdmin = Source->AdminUser();
  Source->Users().Remove(SourceAdmin);
  delete SourceAdmin;
  // Ann takes both the list position and the lock slot that the administrator had, so a lookup by
  // either would wrongly answer with her.
  AddNamed(Source->Users(), u"Ann", new TNOXUser(Source.get()))->SetLockSlot(2);
  EXPECT_EQ(Source->AdminUser(), nullptr);

  auto Copy = NewConfig();
  Copy->Assign(Source.get(), false);
  EXPECT_EQ(Copy->AdminUser(), nullptr) << "the administrator's place now holds Ann";

  TNOXMemoryStream Body;
  Source->Save(Body, false);
  Body.SetPosition(0);
  // This configuration starts with an administrator of its own. Loading drops it, as the body has
  // no user with ID 8, and a pointer kept from before would dangle.
  auto Reloaded = NewConfig();
  Reloaded->Load(Body);
  EXPECT_EQ(Reloaded->AdminUser(), nullptr);
  EXPECT_EQ(Reloaded->Users().Count(), 2);
}

TEST(Config, ResetAfterAnUpdateKeepsWhenJobsLastRan) {
  auto Config = NewConfig();
  auto* Job = AddNamed(Config->Jobs(), u"Once", new TNOXJob(Config.get()));
  Job->SetLastRun(1000);
  Job->SetPrepareError(true);
  // Reset clears the error mark of a job but keeps its last run time, which is a fact about the
  // past and not a passing state.
  Config->Reset();
  EXPECT_EQ(Job->LastRun(), 1000);
  EXPECT_FALSE(Job->PrepareError());
}

TEST(Config, AssignedConfigurationsShareNoList) {
  auto Source = NewConfig();
  AddNamed(Source->Jobs(), u"Nightly", new TNOXJob(Source.get()));
  Source->SetVersion(20500);
  auto Target = NewConfig();
  Target->Assign(Source.get(), false);
  // The source is destroyed before the checks, so a list or job that the target merely shared
  // would now be gone.
  Source.reset();
  EXPECT_EQ(Target->Version(), 20500);
  ASSERT_EQ(Target->Jobs().Count(), 1);
  EXPECT_EQ(Target->Jobs().GetJob(0)->GetName(), u"Nightly");
}

TEST(Config, JobsRunOnlyAsAKnownUser) {
  auto Config = NewConfig();
  auto* Job = AddNamed(Config->Jobs(), u"Nightly", new TNOXJob(Config.get()));
  EXPECT_EQ(Job->RunUser(), nullptr);
  // The job keeps a name and looks the user up on each call, ignoring case.
  Job->SetRunUserName(u"administrator");
  EXPECT_EQ(Job->RunUser(), Config->AdminUser());
  // An unknown name resolves to no user but is kept as text, so the generated SQL still shows it.
  Job->SetRunUserName(u"Nobody");
  EXPECT_EQ(Job->RunUser(), nullptr);
  EXPECT_NE(Job->GetCreateSQL(false, false, false).find(u"RUN AS \"Nobody\""), String::npos);

  Job->SetRunUser(Config->AdminUser());
  Job->RegisterDependency(Config->AdminUser());
  EXPECT_EQ(Config->AdminUser()->Dependencies().Count(), 1);
  // The administrator is still in the user list here. The null answer below comes from the cleared
  // name, not from a failed lookup.
  Job->ReferenceDropped(Config->AdminUser());
  EXPECT_EQ(Job->RunUserName(), u"");
  EXPECT_EQ(Job->RunUser(), nullptr);
}

TEST(Config, DataTypesAndCollations) {
  for (int32_t CharacterSet : {0, 1}) {
    TNOXConfig Config(nullptr, u"x");
    // Sizes depend on the character set, so it is set before the types are added: one character of
    // VarChar takes 2 bytes for set 1 and 1 byte for set 0.
    Config.SetCharacterSet(CharacterSet);
    Config.DataTypes().AddEngineDataTypes();
    ASSERT_EQ(Config.DataTypes().Count(), 34);
    // The 34 data types draw no IDs from the configuration. That both numbers are 34 is a
    // coincidence.
    EXPECT_EQ(Config.LastID(), 34);
    auto* Interval = static_cast<TNOXDataType*>(Config.DataTypes().FindByName(u"Interval Day To MSecond", true));
    EXPECT_EQ(Interval->DataType(), 14);
    EXPECT_EQ(Interval->SubType(), 248);
    EXPECT_EQ(Config.DataTypes().GetDataType(1)->BinarySize(), CharacterSet == 1 ? 2 : 1);  // VarChar
    Config.Collations().AddCollation(0, u"UNI", u"Unicode (Binary)");
    // Collations carry the ID passed in and may repeat a name, unlike lists that refuse
    // duplicates.
    Config.Collations().AddCollation(1033, u"UNI", u"Duplicate name");
    EXPECT_EQ(Config.Collations().GetCollation(1)->ID(), 1033);
  }
}

// A configuration file manager as the session makes one.
class TConfigManager : public TNOXConfigObjectManager {
public:
  TConfigManager(TNOXConfig* Config, TNOXFileManager* Files, TNOXLockManager* Locks, String Folder)
      : TNOXConfigObjectManager(Config, Files, Locks), FFolder(std::move(Folder)) {
    SetFileName(u"ZEP.NOXCfg");
    SetBackupCopyFileName(u"ZEP.NOXCfg.Old");
    // This runs as part of saving and stamps the current format version on the configuration. The
    // lambda holds a raw pointer, so the configuration must outlive the manager.
    OnSaveConfigObject = [Config](TNOXConfigObject*) { Config->SetVersion(CatalogFormatVersion); };
    // Initialize comes last, when the file names, the folder and the callback are all set.
    Initialize();
  }
  // The parts are joined without a separator, so the folder has to end with one.
  String GetFullFileName() override { return FFolder + FileName(); }
  String GetFullBackupCopyFileName() override { return FFolder + BackupCopyFileName(); }
  TNOXDigest GetSignatureDigest() override { return Digest(u"sig"); }
  bool ValidateSignature(const TNOXDigest& D) override { return D.Compare(Digest(u"sig")); }
  bool GetEncrypted() override { return true; }
  // Writer and reader must answer with the same digest, or the reader could not decrypt what the
  // writer saved.
  TNOXDigest GetPasswordDigest() override { return Digest(u"pw"); }
  static TNOXDigest Digest(StringView Text) {
    TNOXDigest D;
    D.SetAsString(Text);
    return D;
  }

private:
  String FFolder;
};

// Two configurations, each with its own lock manager and file manager, share one catalog file and
// one lock file. What the writer changes between BeginUpdate and EndUpdate must come back when the
// reader opens the file.
TEST(Config, KeptInItsFile) {
  // Declared first and so destroyed last, after the managers that use files in the folder.
  TTempFolder Folder;
  TNOXOSFileManager Files(nullptr);
  auto Writer = NewConfig();
  TSessionLockManager WriterLocks(Writer.get(), &Files, Folder.File("ZEP.NOXLck"));
  WriterLocks.Open();
  TConfigManager WriterFile(Writer.get(), &Files, &WriterLocks, Folder.File(""));
  WriterFile.Open();
  WriterFile.BeginUpdate();
  auto* Job = AddNamed(Writer->Jobs(), u"Nightly", new TNOXJob(Writer.get()));
  Job->SetRunUser(Writer->AdminUser());
  Job->SetLockSlot(Writer->GetNewJobLockSlot());
  // The user passed in becomes the owner of the new store, which the reader checks by name below.
  auto* Store = static_cast<TNOXStore*>(Writer->Stores().GetNewObject(Writer->AdminUser()));
  Store->SetName(u"Backups");
  Writer->Stores().Add(Store);
  Store->GrantDefaultPrivileges();
  Store->SetPassword(u"Remote-Secret");
  WriterFile.EndUpdate();

  auto Reader = NewConfig();
  TSessionLockManager ReaderLocks(Reader.get(), &Files, Folder.File("ZEP.NOXLck"));
  ReaderLocks.Open();
  TConfigManager ReaderFile(Reader.get(), &Files, &ReaderLocks, Folder.File(""));
  ReaderFile.Open();
  EXPECT_EQ(Reader->Version(), 20500);
  ASSERT_EQ(Reader->Jobs().Count(), 1);
  // The run user has to be the reader's own administrator object, found again in its list, and not
  // the writer's.
  EXPECT_EQ(Reader->Jobs().GetJob(0)->RunUser(), Reader->AdminUser());
  ASSERT_EQ(Reader->Stores().Count(), 1);
  EXPECT_EQ(Reader->Stores().GetStore(0)->Password(), u"Remote-Secret");
  EXPECT_EQ(Reader->Stores().GetStore(0)->OwnerName(), u"Administrator");
  // With equal counters, the next object made on either side would not reuse an ID that is already
  // stored.
  EXPECT_EQ(Reader->LastID(), Writer->LastID());
}

}  // namespace
}  // namespace nox::test
