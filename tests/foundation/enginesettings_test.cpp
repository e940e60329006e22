// Engine settings: defaults, digests, the closed-engine rule and the engine's OS file managers.
#include <gtest/gtest.h>

#include "noxcrypt.h"
#include "noxenginemgr.h"
#include "noxenginesettings.h"
#include "noxerror.h"

using namespace nox;

namespace {

// MD5 of the UTF-16LE and of the Windows-1252 bytes of the texts.
constexpr char16_t SignatureUnicodeMD5[] = u"59FB61893A5144DF28D578BED05A113C";
constexpr char16_t SignatureAnsiMD5[] = u"264A683261A0E5B654C7834487B97126";
constexpr char16_t PasswordUnicodeMD5[] = u"84DAA7FBF793EB105BC2417367277962";
constexpr char16_t PasswordAnsiMD5[] = u"C29610E3814B56B1A77B687FD1103DBF";
// Has no Windows-1252 counterpart, because its text is only ever digested while the character set
// is csUnicode.
constexpr char16_t SecretUnicodeMD5[] = u"A4A367C9924F49C6B647AE7BEE0D67BC";

// Digests the text as UTF-16, so the result can match a settings object's signature digest only
// while that object uses csUnicode, its default.
TNOXDigest DigestOf(StringView Text) {
  TNOXDigest Digest;
  Digest.SetAsUnicodeString(Text);
  return Digest;
}

// Needs an engine that is already open. FAIL returns from this helper only, so the calling test
// goes on to its next check. An exception of another type is not caught here and ends the test as
// a failure.
void ExpectEngineOpenError(const std::function<void()>& Change) {
  try {
    Change();
    FAIL() << "no error while the engine is open";
  } catch (const ENOXException& E) {
    EXPECT_EQ(E.ErrorCode(), 408);
    EXPECT_EQ(E.ErrorMsg(), u"The Noxbase engine cannot be open when performing this operation (MODIFY ENGINE)");
  }
}

}  // namespace

TEST(EngineSettings, DefaultsAndTheirDigests) {
  TNOXEngineManager Engine;
  const TNOXEngineManagerSettings& S = Engine.Settings();
  EXPECT_EQ(S.CharacterSet(), csUnicode);
  EXPECT_TRUE(S.StandardNullBehavior());
  EXPECT_FALSE(S.LargeFileSupport());
  EXPECT_FALSE(S.ExclusiveFileAccess());
  // The built-in defaults, pinned: files and peers of other installations rely on them.
  EXPECT_EQ(S.Signature(), u"pkl_quorumfax");
  EXPECT_EQ(S.EncryptionPassword(), u"quillmarket");
  EXPECT_EQ(S.CommsEncryptionPassword(), u"quillmarket");
  EXPECT_EQ(S.AdministratorPassword(), u"KarstWheel");
  EXPECT_EQ(S.SignatureDigest().AsString(), SignatureUnicodeMD5);
  EXPECT_EQ(S.DefaultSignatureDigest().AsString(), SignatureUnicodeMD5);
  EXPECT_EQ(S.EncryptionPasswordDigest().AsString(), PasswordUnicodeMD5);
  EXPECT_EQ(S.CommsEncryptionPasswordDigest().AsString(), PasswordUnicodeMD5);
  EXPECT_FALSE(S.ConfigMemory());
  EXPECT_EQ(S.ConfigPath(), u"");
  EXPECT_EQ(S.ConfigName(), u"NOXConfig");
  EXPECT_EQ(S.CatalogName(), u"NOXDatabase");
  EXPECT_EQ(S.MaximumLogFileSize(), 1048576);
  // 7 is 1 + 2 + 4, the three lowest category bits; the 4 is lcError, as the next test shows.
  EXPECT_EQ(S.LogCategories(), 7);
  const std::pair<String, String> Extensions[] = {
      {S.ConfigExtension(), u".NOXCfg"}, {S.LockExtension(), u".NOXLck"},    {S.LogExtension(), u".NOXLog"},
      {S.CatalogExtension(), u".NOXCat"}, {S.RowExtension(), u".NOXTbl"},    {S.IndexExtension(), u".NOXIdx"},
      {S.BlobExtension(), u".NOXBlb"},    {S.PublishExtension(), u".NOXPbl"}, {S.CopyExtension(), u".Old"},
      {S.BackupExtension(), u".NOXBkp"},  {S.UpdateExtension(), u".NOXUpd"}};
  for (const auto& [Actual, Expected] : Extensions) EXPECT_EQ(Actual, Expected);
  EXPECT_FALSE(S.TempTablesPath().empty());
  EXPECT_FALSE(S.ShowPasswords());  // passwords are not shown unless asked for
  EXPECT_TRUE(S.ShowCatalogInfo());
  EXPECT_FALSE(S.CacheModuleDLLs());
}

TEST(EngineSettings, LogCategoriesAreBits) {
  TNOXLogCategories Categories = 0;
  IncludeLogCategory(Categories, lcError);
  EXPECT_EQ(Categories, 4);
  EXPECT_TRUE(IsLogCategoryIncluded(Categories, lcError));
  EXPECT_FALSE(IsLogCategoryIncluded(Categories, lcInformation));
}

TEST(EngineSettings, MaximumLogFileSizeHasAFloor) {
  TNOXEngineManager Engine;
  TNOXEngineManagerSettings& S = Engine.Settings();
  // The floor is 262144 (256 * 1024). Smaller values, negative ones included, are raised to it and
  // not refused; 262144 and 262145 pin the boundary from both sides.
  const std::pair<int32_t, int32_t> Cases[] = {{100000, 262144}, {-1, 262144}, {262144, 262144}, {262145, 262145}};
  for (const auto& [Value, Stored] : Cases) {
    S.SetMaximumLogFileSize(Value);
    EXPECT_EQ(S.MaximumLogFileSize(), Stored) << Value;
  }
}

TEST(EngineSettings, ChangesOnlyWhileTheEngineIsClosed) {
  TNOXEngineManager Engine;
  TNOXEngineManagerSettings& S = Engine.Settings();
  Engine.Open();
  ExpectEngineOpenError([&] { S.SetConfigName(u"Other"); });
  ExpectEngineOpenError([&] { S.SetSignature(u"PKL_QUORUMFAX"); });  // the signature is case-sensitive
  // Even raised to the floor, 1 would become 262144 and differ from the stored 1048576, so this is
  // a real change and is refused.
  ExpectEngineOpenError([&] { S.SetMaximumLogFileSize(1); });
  ExpectEngineOpenError([&] { S.SetCharacterSet(csAnsi); });
  ExpectEngineOpenError([&] { S.SetLargeFileSupport(true); });
  TNOXEngineManagerSettings Other(nullptr);
  ExpectEngineOpenError([&] { S.Assign(&Other); });
  // A refused setter must leave the stored value as it was, not store it first and raise the error
  // afterwards.
  EXPECT_EQ(S.ConfigName(), u"NOXConfig");
  EXPECT_EQ(S.Signature(), DefaultEngineSignature);
  EXPECT_EQ(S.MaximumLogFileSize(), 1048576);

  // Equal values change nothing, so they pass while the engine is open.
  S.SetConfigName(u"noxconfig  ");
  // A trailing space does not make a signature different, while case does: the upper-case one
  // above was refused.
  S.SetSignature(String(DefaultEngineSignature) + u" ");
  S.SetLargeFileSupport(false);
  // A null source is accepted as nothing to copy, even with the engine open, whereas assigning
  // from Other raised the error.
  S.Assign(nullptr);
  // An equal value is dropped, not stored: the lower-case text with trailing spaces has not
  // replaced the original spelling.
  EXPECT_EQ(S.ConfigName(), u"NOXConfig");

  Engine.Close();
  S.SetConfigName(u"Other");
  EXPECT_EQ(S.ConfigName(), u"Other");
}

// Paths are compared with case, unlike ConfigName, since on a case-sensitive file system two
// spellings are two directories. Compared like names, the second pair of calls would be dropped as
// equal and the getters would still return the first spelling.
TEST(EngineSettings, PathsChangeWithCaseOnly) {
  TNOXEngineManager Engine;
  TNOXEngineManagerSettings& S = Engine.Settings();
  S.SetConfigPath(u"/data/nox");
  S.SetTempTablesPath(u"/tmp/nox");
  S.SetConfigPath(u"/data/Nox");
  S.SetTempTablesPath(u"/tmp/NOX");
  EXPECT_EQ(S.ConfigPath(), u"/data/Nox");
  EXPECT_EQ(S.TempTablesPath(), u"/tmp/NOX");
  Engine.Open();
  ExpectEngineOpenError([&] { S.SetConfigPath(u"/data/nox"); });
  ExpectEngineOpenError([&] { S.SetTempTablesPath(u"/tmp/nox"); });
  Engine.Close();
}

TEST(EngineSettings, DigestsFollowTextAndCharacterSet) {
  TNOXEngineManager Engine;
  TNOXEngineManagerSettings& S = Engine.Settings();
  S.SetEncryptionPassword(u"Secret");
  EXPECT_EQ(S.EncryptionPasswordDigest().AsString(), SecretUnicodeMD5);

  // Back to the default text, so that the pinned Windows-1252 digests apply after the switch.
  S.SetEncryptionPassword(DefaultEncryptionPassword);
  // Changing the character set alone must renew all four digests, with no text set again. The
  // 13-character signature, for example, is hashed as 26 bytes in UTF-16LE but as 13 in
  // Windows-1252.
  S.SetCharacterSet(csAnsi);
  EXPECT_EQ(S.SignatureDigest().AsString(), SignatureAnsiMD5);
  EXPECT_EQ(S.DefaultSignatureDigest().AsString(), SignatureAnsiMD5);
  EXPECT_EQ(S.EncryptionPasswordDigest().AsString(), PasswordAnsiMD5);
  EXPECT_EQ(S.CommsEncryptionPasswordDigest().AsString(), PasswordAnsiMD5);
  // Switching back must give the first digests again, so they have to be computed from the stored
  // texts each time the set changes.
  S.SetCharacterSet(csUnicode);
  EXPECT_EQ(S.SignatureDigest().AsString(), SignatureUnicodeMD5);
  EXPECT_EQ(S.EncryptionPasswordDigest().AsString(), PasswordUnicodeMD5);
}

TEST(EngineSettings, OnlyTheConfiguredSignatureIsAccepted) {
  TNOXEngineManager Engine;
  TNOXEngineManagerSettings& S = Engine.Settings();
  EXPECT_TRUE(S.ValidateSignature(DigestOf(DefaultEngineSignature)));
  EXPECT_FALSE(S.ValidateSignature(DigestOf(u"mine")));

  S.SetSignature(u"mine");
  EXPECT_TRUE(S.ValidateSignature(DigestOf(u"mine")));
  // A custom signature keeps out files and peers signed with the built-in default.
  EXPECT_FALSE(S.ValidateSignature(DigestOf(DefaultEngineSignature)));
  // This digest stays with the built-in signature whatever SetSignature stores; only the character
  // set changes it.
  EXPECT_EQ(S.DefaultSignatureDigest().AsString(), SignatureUnicodeMD5);
}

TEST(EngineSettings, AssignCopiesEverySettingButKeepsTheOwner) {
  TNOXEngineManager Engine;
  // Settings without an engine can be changed freely. The values set here differ from the
  // defaults, so a setting that Assign skipped would show; 300000 lies above the log size floor
  // and is stored unchanged.
  TNOXEngineManagerSettings From(nullptr);
  From.SetSignature(u"mine");
  From.SetCharacterSet(csAnsi);
  From.SetMaximumLogFileSize(300000);
  From.SetRowExtension(u".Tbl");
  From.SetExclusiveFileAccess(true);
  From.SetAdministratorPassword(u"other");

  TNOXEngineManagerSettings& S = Engine.Settings();
  S.Assign(&From);
  // From has a null owner; copying that too would cut these settings off from their engine.
  EXPECT_EQ(S.EngineManager(), &Engine);
  EXPECT_EQ(S.Signature(), u"mine");
  EXPECT_EQ(S.CharacterSet(), csAnsi);
  EXPECT_EQ(S.MaximumLogFileSize(), 300000);
  EXPECT_EQ(S.RowExtension(), u".Tbl");
  EXPECT_TRUE(S.ExclusiveFileAccess());
  EXPECT_EQ(S.AdministratorPassword(), u"other");
  // The digests must arrive in step with the texts and character set. S started with csUnicode, so
  // digests left over from before Assign would not match those of From, which uses csAnsi.
  EXPECT_TRUE(S.SignatureDigest().Compare(From.SignatureDigest()));
  EXPECT_TRUE(S.DefaultSignatureDigest().Compare(From.DefaultSignatureDigest()));
  EXPECT_TRUE(S.EncryptionPasswordDigest().Compare(From.EncryptionPasswordDigest()));
}

TEST(EngineSettings, EngineFileManagersFollowTheSettings) {
  TNOXEngineManager Engine;
  TNOXFileManager& Small = Engine.GetFileManagerForStore(false);
  TNOXFileManager& Large = Engine.GetFileManagerForStore(true);
  EXPECT_EQ(Small.MaximumFileSize(), 4000000000LL);
  // The small limit stays below 2^32 (4294967296), and locking may reach the whole file. For the
  // large manager the locked limit, 128000000000, is well below the file limit.
  EXPECT_EQ(Small.MaximumLockedFileSize(), 4000000000LL);
  EXPECT_EQ(Large.MaximumFileSize(), 1000000000000LL);
  EXPECT_EQ(Large.MaximumLockedFileSize(), 128000000000LL);
  EXPECT_FALSE(Small.ExclusiveFileAccess());
  // Both references were taken before this change and are not fetched again, so the setting must
  // reach file managers that already exist.
  Engine.Settings().SetExclusiveFileAccess(true);
  EXPECT_TRUE(Small.ExclusiveFileAccess());
  EXPECT_TRUE(Large.ExclusiveFileAccess());
}
