// GRANT and REVOKE of roles to users and of privileges on databases and stores to users and roles,
// each one configuration update written as a whole.
#include "noxconfig.h"
#include "noxdatabases.h"
#include "noxerror.h"
#include "noxlocalconfigmgr.h"
#include "noxlocalsession.h"
#include "noxlocalsession_config.h"
#include "noxprivileges.h"
#include "noxschemamgr.h"
#include "noxstores.h"
#include "noxstring.h"
#include "noxusers.h"

namespace nox {

void TNOXLocalSessionManager::GrantRole(const String& UserName, const String& RoleName) {
  ChangeRole(soGrantRole, UserName, RoleName);
}

void TNOXLocalSessionManager::RevokeRole(const String& UserName, const String& RoleName) {
  ChangeRole(soRevokeRole, UserName, RoleName);
}

// Shared body of GrantRole and RevokeRole: any Operation other than soGrantRole takes the revoke
// branch. User and Role are declared outside the update because the completion message needs them
// after the lambda has returned.
void TNOXLocalSessionManager::ChangeRole(TNOXSessionOperation Operation, const String& UserName,
                                         const String& RoleName) {
  const bool Grant = Operation == soGrantRole;
  // Runs ahead of the update, so a refused operation raises before BeginUpdate and there is
  // nothing to cancel. The role comes first in the list, the reverse of the parameter order.
  const String OperationText = CheckOperation(Operation, {RoleName, UserName});
  TNOXUser* User = nullptr;
  TNOXRole* Role = nullptr;
  // An exception from a lookup, the check or the change itself cancels the whole update and is
  // raised again, so the completion message below is skipped.
  RunConfigUpdate(*FConfigManager, [&] {
    User = static_cast<TNOXUser*>(FConfig->Users().FindByName(UserName, true));
    // The user is checked before the role is looked up: a caller refused here gets that error even
    // when RoleName does not exist.
    CheckOperationObject(Operation, *User, OperationText);
    Role = static_cast<TNOXRole*>(FConfig->Roles().FindByName(RoleName, true));
    if (Grant) {
      GrantRoleStatusMessage(smStarted, *User, *Role);
      User->GrantRole(FCurrentUser, Role);
    } else {
      RevokeRoleStatusMessage(smStarted, *User, *Role);
      User->RevokeRole(Role);
    }
  });
  if (Grant)
    GrantRoleStatusMessage(smCompleted, *User, *Role);
  else
    RevokeRoleStatusMessage(smCompleted, *User, *Role);
}

void TNOXLocalSessionManager::GrantPrivilege(const String& AuthorizationName, const String& ObjectName,
                                             TNOXPrivilegedConfigObjectType ObjectType, int32_t PrivilegeToGrant) {
  ChangePrivilege(soGrantPrivilege, AuthorizationName, ObjectName, ObjectType, PrivilegeToGrant);
}

void TNOXLocalSessionManager::RevokePrivilege(const String& AuthorizationName, const String& ObjectName,
                                              TNOXPrivilegedConfigObjectType ObjectType, int32_t PrivilegeToRevoke) {
  ChangePrivilege(soRevokePrivilege, AuthorizationName, ObjectName, ObjectType, PrivilegeToRevoke);
}

// Shared body of GrantPrivilege and RevokePrivilege. The lookups come first and raise without any
// status message; from the started message on, a failed check or change is also reported as not
// completed.
void TNOXLocalSessionManager::ChangePrivilege(TNOXSessionOperation Operation, const String& AuthorizationName,
                                              const String& ObjectName, TNOXPrivilegedConfigObjectType ObjectType,
                                              int32_t Privilege) {
  const bool Grant = Operation == soGrantPrivilege;
  const String PrivilegeName = GetPrivilegeName(Privilege);
  const String OperationText = CheckOperation(Operation, {PrivilegeName, ObjectName, AuthorizationName});
  // Both bounds are valid values. Anything outside them, such as prAll + 1, raises with the number
  // itself in the message, before the update begins.
  if (Privilege < prSelect || Privilege > prAll)
    throw ENOXException(ErrDoesNotExist,
                        FormatObjectMsg(MsgDoesNotExist, u"privilege", IntegerToStr(Privilege), u"", u""));
  TNOXPrivilegedConfigObject* Object = nullptr;
  RunConfigUpdate(*FConfigManager, [&] {
    auto* Authorization =
        static_cast<TNOXAuthorization*>(FConfig->GetAuthorizations()->FindByName(AuthorizationName, true));
    // The cast gives both arms of the conditional the common base type. Every ObjectType other
    // than otStore is looked up among the databases.
    TNOXConfigObjects& Objects =
        ObjectType == otStore ? static_cast<TNOXConfigObjects&>(FConfig->Stores()) : FConfig->Databases();
    Object = static_cast<TNOXPrivilegedConfigObject*>(Objects.FindByName(ObjectName, true));
    if (Grant)
      GrantPrivilegeStatusMessage(smStarted, *Object, PrivilegeName);
    else
      RevokePrivilegeStatusMessage(smStarted, *Object, PrivilegeName);
    try {
      CheckOperationObject(Operation, *Object, OperationText);
      // ALL stands for the privileges of the object's own kind, each granted once.
      if (Grant && Privilege == prAll)
        Object->GrantAllPrivileges(FCurrentUser, Authorization);
      else if (Grant)
        Object->GrantPrivilege(FCurrentUser, Authorization, Privilege);
      else if (Privilege == prAll)
        Object->RevokeAllPrivileges(Authorization);
      else
        Object->RevokePrivilege(Authorization, Privilege);
    } catch (...) {
      // Reported here, before the exception reaches RunConfigUpdate: cancelling re-reads the
      // configuration, after which Object may no longer be relied on. Raising again is what makes
      // the update cancel; swallowing the exception would let EndUpdate write the configuration.
      if (Grant)
        GrantPrivilegeStatusMessage(smNotCompleted, *Object, PrivilegeName);
      else
        RevokePrivilegeStatusMessage(smNotCompleted, *Object, PrivilegeName);
      throw;
    }
  });
  // Reached only once EndUpdate has returned, so completion is never announced for an update that
  // was cancelled.
  if (Grant)
    GrantPrivilegeStatusMessage(smCompleted, *Object, PrivilegeName);
  else
    RevokePrivilegeStatusMessage(smCompleted, *Object, PrivilegeName);
}

}  // namespace nox
