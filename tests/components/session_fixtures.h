// The session and database component tests' fixture: an engine on a fresh configuration folder and
// a session component logged in as the Administrator. Statements run through the engine's own
// statement layer, which the engine's start sets up as it does in any program.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "config_fixtures.h"
#include "noxcomperror.h"
#include "noxcursor.h"
#include "noxdatabases.h"
#include "noxdatabase.h"
#include "noxlocaldbmgr.h"
#include "noxlocalsession.h"
#include "noxsession.h"

namespace nox::testing_support {

class TSessionComponentTest : public ::testing::Test {
protected:
  void SetUp() override {
    Engine.SetConfigPath(Folder.File(""));
    Session = NewSession(u"S");
  }
  void TearDown() override { Session.reset(); }

  // A session component named Name that logs in as the Administrator.
  std::unique_ptr<TNOXSession> NewSession(const String& Name, TComponent* Owner = nullptr) {
    auto Made = std::make_unique<TNOXSession>(Owner);
    Made->SetSessionName(Name);
    Made->SetLoginUser(u"Administrator");
    Made->SetLoginPassword(Engine.Handle().Settings().AdministratorPassword());
    return Made;
  }
  TNOXLocalSessionManager& Local() { return dynamic_cast<TNOXLocalSessionManager&>(*Session->Handle()); }
  // Adds database Name in the folder's subfolder of the same name.
  void CreateDatabase(const String& Name) {
    TNOXDatabaseContainer* Database = Local().BeginCreateDatabase(Name);
    Database->SetPath(Name);
    Local().EndCreateDatabase(Database);
  }

  test::TTempFolder Folder;
  TNOXEngine Engine{nullptr};
  std::unique_ptr<TNOXSession> Session;
};

// The engine code of an ENOXError that Action raises; -1 when it raises none.
inline int32_t ComponentErrorCode(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const ENOXError& E) {
    return E.ErrorCode();
  }
  return -1;
}

// An Integer variant.
inline TNOXVariant IntVariant(int64_t Value) {
  TNOXVariant Result;
  Result.Kind = TNOXVariantKind::Integer;
  Result.Int = Value;
  return Result;
}

// A UnicodeString variant.
inline TNOXVariant TextVariant(const String& Value) {
  TNOXVariant Result;
  Result.Kind = TNOXVariantKind::UnicodeString;
  Result.Text = Value;
  return Result;
}

// The message of the database error that Action raises; empty when it raises none.
inline String DatabaseErrorText(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EDatabaseError& E) {
    return E.Message();
  }
  return String();
}

}  // namespace nox::testing_support
