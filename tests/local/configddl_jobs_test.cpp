// Jobs beyond their DDL: ENABLE and DISABLE with the caller's checks, RESET, and preparing and
// running a job's body, whose failures are logged rather than raised.
#include <gtest/gtest.h>

#include <functional>

#include "local_fixture.h"
#include "noxconfig.h"
#include "noxerror.h"
#include "noxjobs.h"
#include "noxlocalconfigmgr.h"
#include "noxstring.h"

namespace nox::test {
namespace {

// The engine error Action raises (code and message without its prefix); code 0 for none.
std::pair<int32_t, String> JobErrorOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const ENOXException& E) {
    return {E.ErrorCode(), E.ErrorMsg()};
  }
  return {0, String()};
}

class TConfigJobsTest : public TLocalSessionTest {
protected:
  // A job Name with the body Body (between BEGIN and END), created through the session.
  TNOXJob& AddJob(StringView Name, StringView Body) {
    TNOXJob* Job = AdminSession->BeginCreateJob(String(Name));
    Job->SetDescription(u"nightly work");
    Job->SetRunUserName(AdminName);
    Job->Definition()->SetExpression(u"JOB \"" + String(Name) + u"\"\r\nBEGIN\r\n" + String(Body) + u"\r\nEND");
    AdminSession->EndCreateJob(Job);
    return *Job;
  }
  // The events of the job runs (function code 94) and preparations (93) in Session's log.
  static std::vector<TLoggedEvent> JobEvents(TNOXLocalSessionManager& Session) {
    std::vector<TLoggedEvent> Events;
    for (const TLoggedEvent& Event : LoggedEvents(Session))
      if (Event.FunctionCode == 93 || Event.FunctionCode == 94) Events.push_back(Event);
    return Events;
  }
};

TEST_F(TConfigJobsTest, EnablingAndDisablingJobsNeedsAnAdministrator) {
  TNOXJob& Job = AddJob(u"j", u"");
  const std::pair<int32_t, String> Refused{
      ErrAdminRequired, u"Administrator privileges are required to perform this operation (ENABLE JOB j)"};
  EXPECT_EQ(Refused, JobErrorOf([&] { UserSession->EnableJob(u"j"); }));
  // The statements' path to the engine's scheduling makes the same checks first.
  EXPECT_EQ(Refused, JobErrorOf([&] { UserSession->SetJobScheduling(u"j", true); }));
  EXPECT_EQ(ErrAdminRequired, JobErrorOf([&] { UserSession->SetJobScheduling(u"", false); }).first);
  EXPECT_EQ(u"Administrator privileges are required to perform this operation (DISABLE JOBS)",
            JobErrorOf([&] { UserSession->DisableJobs(); }).second);
  EXPECT_EQ(ErrDoesNotExist, JobErrorOf([&] { AdminSession->SetJobScheduling(u"missing", true); }).first);

  AdminSession->DisableJob(u"J");
  EXPECT_FALSE(Job.Enabled());
  EXPECT_FALSE(AdminSession->JobEnabled(u"j"));
  AdminSession->EnableJobs();
  EXPECT_TRUE(AdminSession->JobEnabled(u"j"));
  EXPECT_FALSE(AdminSession->JobEnabled(u"missing"));
  AdminSession->SetJobScheduling(u"j", false);
}

TEST_F(TConfigJobsTest, ARunStampsLastRunAndAFailedRunIsLoggedAndKeepsIt) {
  TNOXJob& Good = AddJob(u"Good", u"  DECLARE n INTEGER;\r\n  SET n = 1;");
  TNOXJob& Bad = AddJob(u"Bad", u"  RAISE ERROR CODE 10001 MESSAGE 'boom';");
  AdminSession->ConfigManager().BeginUpdate();
  Bad.SetLastRun(1234);
  AdminSession->ConfigManager().EndUpdate();

  ASSERT_EQ(&Good, AdminSession->PrepareJob(u"Good"));
  AdminSession->ExecuteJob(&Good);
  EXPECT_GT(Good.LastRun(), 0);
  EXPECT_FALSE(Good.IsLocked(lsExclusiveLocked));

  ASSERT_EQ(&Bad, AdminSession->PrepareJob(u"Bad"));
  EXPECT_NO_THROW(AdminSession->ExecuteJob(&Bad));
  EXPECT_EQ(1234, Bad.LastRun());
  EXPECT_FALSE(Bad.IsLocked(lsExclusiveLocked));

  const std::vector<TLoggedEvent> Events = JobEvents(*AdminSession);
  ASSERT_EQ(3u, Events.size());
  EXPECT_EQ(lcInformation, Events[0].Category);
  EXPECT_EQ(u"Job: Good Description: nightly work", Events[0].Description);
  EXPECT_EQ(u"Job: Bad Description: nightly work", Events[1].Description);
  EXPECT_EQ(lcError, Events[2].Category);
  EXPECT_EQ(94, Events[2].FunctionCode);
  // The written configuration has the stamp of the good run only.
  auto Other = OpenedSession(u"Other");
  EXPECT_EQ(Good.LastRun(), static_cast<TNOXJob*>(Other->Config().Jobs().FindByName(u"Good", true))->LastRun());
  EXPECT_EQ(1234, static_cast<TNOXJob*>(Other->Config().Jobs().FindByName(u"Bad", true))->LastRun());
}

TEST_F(TConfigJobsTest, APreparationThatFailsIsLoggedAndAnswersNothing) {
  AddJob(u"Broken", u"  SET = ;");
  EXPECT_EQ(nullptr, AdminSession->PrepareJob(u"Broken"));
  EXPECT_EQ(nullptr, AdminSession->PrepareJob(u"Missing"));
  auto LoggedOut = OpenedSession(u"Nobody");
  EXPECT_EQ(nullptr, LoggedOut->PrepareJob(u"Broken"));
  const std::vector<TLoggedEvent> Events = JobEvents(*AdminSession);
  ASSERT_EQ(3u, Events.size());
  for (const TLoggedEvent& Event : Events) {
    EXPECT_EQ(lcError, Event.Category);
    EXPECT_EQ(93, Event.FunctionCode);
  }
  EXPECT_EQ(ErrNotLoggedIn, Events[2].ErrorCode);
}

TEST_F(TConfigJobsTest, ResetJobForgetsTheLastRun) {
  TNOXJob& Job = AddJob(u"j", u"");
  // A run without its preparation compiles the body itself.
  AdminSession->ExecuteJob(&Job);
  ASSERT_GT(Job.LastRun(), 0);
  EXPECT_EQ(ErrAdminRequired, JobErrorOf([&] { UserSession->ResetJob(u"j"); }).first);
  AdminSession->ResetJob(u"j");
  EXPECT_EQ(0, Job.LastRun());
  auto Other = OpenedSession(u"Other");
  EXPECT_EQ(0, static_cast<TNOXJob*>(Other->Config().Jobs().FindByName(u"j", true))->LastRun());
}

}  // namespace
}  // namespace nox::test
