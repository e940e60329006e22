// Opening, closing and logging in to a local session.
#include <filesystem>

#include "local_fixture.h"
#include "noxerror.h"

namespace nox::test {

TEST_F(TLocalSessionTest, OpenOnAFreshFolderMakesTheConfigurationFiles) {
  for (const char* Name : {"NOXConfig.NOXCfg", "NOXConfig.NOXLck", "NOXConfig.NOXLog"})
    EXPECT_TRUE(std::filesystem::exists(ToUtf8(Folder.File(Name)))) << Name;
  EXPECT_TRUE(AdminSession->LoggedIn());
  EXPECT_EQ(UserSession->CurrentUserName(), PlainUserName);
}

}  // namespace nox::test
