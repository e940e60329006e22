// The checks of a local session's configuration operations: logged in (500), administrator (502),
// configuration writable (403), system object (200) and privilege (503), and the one table that
// says which operation makes which checks in which order.
#include <array>

#include "noxconfig.h"
#include "noxerror.h"
#include "noxlocalsession.h"
#include "noxprivileges.h"
#include "noxstring.h"
#include "noxusers.h"

namespace nox {

namespace {

// The checks an operation makes; CheckOperation runs the first three in this order.
enum TOperationCheck : uint32_t {
  ocLoggedIn = 1,          // L: somebody is logged in
  ocAdministrator = 2,     // A: the current user is an administrator
  ocWritable = 4,          // W: the configuration is writable
  ocSystemObject = 8,      // S: the object is no system object
  ocSystemObjectUser = 16, // S*: the same, except for the System user
  ocExclusive = 32,        // X: the object is locked exclusively while the operation runs
  ocPrivilege = 64,        // P: the current user holds the operation's privilege on the object
  ocSelf = 128,            // A and X are not needed when the user names itself (ALTER USER)
};

struct TOperationRule {
  const char16_t* SQL;  // the operation's SQL form, filled with the object names
  uint32_t Checks;
  int32_t Privilege;  // for P
};

constexpr uint32_t LAW = ocLoggedIn | ocAdministrator | ocWritable;

// One entry per TNOXSessionOperation, in its order.
using TNOXSessionOperation = TNOXLocalSessionManager::TNOXSessionOperation;

constexpr std::array<TOperationRule, TNOXLocalSessionManager::soOperationCount> OperationRules{{
    {u"CREATE DATABASE %s", LAW, 0},
    {u"CREATE USER %s", LAW, 0},
    {u"CREATE ROLE %s", LAW, 0},
    {u"CREATE JOB %s", LAW, 0},
    {u"CREATE STORE %s", LAW, 0},
    {u"CREATE MODULE %s", LAW, 0},
    {u"CREATE TEXT FILTER %s", LAW, 0},
    {u"CREATE WORD GENERATOR %s", LAW, 0},
    {u"CREATE MIGRATOR %s", LAW, 0},
    {u"ALTER DATABASE %s", LAW | ocSystemObject, 0},
    {u"ALTER ROLE %s", LAW | ocSystemObject, 0},
    {u"ALTER USER %s", LAW | ocSystemObject | ocExclusive | ocSelf, 0},
    {u"ALTER JOB %s", LAW | ocExclusive, 0},
    {u"ALTER STORE %s", LAW | ocExclusive, 0},
    {u"ALTER MODULE %s", LAW | ocExclusive, 0},
    {u"ALTER TEXT FILTER %s", LAW, 0},
    {u"ALTER WORD GENERATOR %s", LAW, 0},
    {u"ALTER MIGRATOR %s", LAW, 0},
    {u"DROP DATABASE %s", LAW | ocSystemObjectUser, 0},
    {u"DROP ROLE %s", LAW | ocSystemObjectUser, 0},
    {u"DROP STORE %s", LAW | ocSystemObjectUser, 0},
    {u"DROP USER %s", LAW | ocSystemObjectUser | ocExclusive, 0},
    {u"DROP JOB %s", LAW | ocSystemObjectUser | ocExclusive, 0},
    {u"DROP MODULE %s", LAW | ocSystemObject | ocExclusive, 0},
    {u"DROP TEXT FILTER %s", LAW | ocSystemObject, 0},
    {u"DROP WORD GENERATOR %s", LAW | ocSystemObject, 0},
    {u"DROP MIGRATOR %s", LAW | ocSystemObject, 0},
    {u"RENAME DATABASE %s TO %s", LAW | ocSystemObjectUser, 0},
    {u"RENAME ROLE %s TO %s", LAW | ocSystemObjectUser, 0},
    {u"RENAME STORE %s TO %s", LAW | ocSystemObjectUser, 0},
    {u"RENAME USER %s TO %s", LAW | ocSystemObjectUser | ocExclusive, 0},
    {u"RENAME JOB %s TO %s", LAW | ocSystemObjectUser | ocExclusive, 0},
    {u"RENAME MODULE %s TO %s", LAW | ocSystemObject | ocExclusive, 0},
    {u"RENAME TEXT FILTER %s TO %s", LAW | ocSystemObject, 0},
    {u"RENAME WORD GENERATOR %s TO %s", LAW | ocSystemObject, 0},
    {u"RENAME MIGRATOR %s TO %s", LAW | ocSystemObject, 0},
    {u"GRANT %s TO %s", LAW | ocSystemObjectUser, 0},
    {u"REVOKE %s FROM %s", LAW | ocSystemObjectUser, 0},
    {u"GRANT %s ON %s TO %s", LAW | ocSystemObjectUser, 0},
    {u"REVOKE %s ON %s FROM %s", LAW | ocSystemObjectUser, 0},
    {u"ENABLE JOB %s", ocLoggedIn | ocAdministrator | ocSystemObjectUser, 0},
    {u"DISABLE JOB %s", ocLoggedIn | ocAdministrator | ocSystemObjectUser, 0},
    {u"ENABLE JOBS", ocLoggedIn | ocAdministrator | ocSystemObjectUser, 0},
    {u"DISABLE JOBS", ocLoggedIn | ocAdministrator | ocSystemObjectUser, 0},
    {u"RESET JOB %s", LAW | ocSystemObjectUser | ocExclusive, 0},
    {u"PREPARE JOB %s", ocLoggedIn, 0},
    {u"EXECUTE JOB %s", ocLoggedIn | ocExclusive, 0},
    {u"OPEN DATABASE %s", ocLoggedIn, 0},
    {u"OPEN STORE %s", ocLoggedIn, 0},
    {u"BACKUP DATABASE %s", ocLoggedIn | ocSystemObject, 0},
    {u"RESTORE DATABASE %s", ocLoggedIn | ocSystemObject, 0},
    {u"COMPARE DATABASE %s TO %s", ocLoggedIn | ocSystemObject, 0},
    {u"SAVE UPDATES TO DATABASE %s", ocLoggedIn | ocSystemObject, 0},
    {u"LOAD UPDATES FOR DATABASE %s", ocLoggedIn | ocSystemObject, 0},
    {u"PUBLISH DATABASE %s", ocLoggedIn | ocWritable | ocSystemObject, 0},
    {u"UNPUBLISH DATABASE %s", ocLoggedIn | ocWritable | ocSystemObject, 0},
    {u"COPY FILE %s TO %s", ocPrivilege, prCreate},
    {u"RENAME FILE %s IN STORE %s TO %s", ocPrivilege, prAlter},
    {u"DELETE FILE %s", ocPrivilege, prDrop},
}};

const TOperationRule& RuleOf(TNOXSessionOperation Operation) { return OperationRules[size_t(Operation)]; }

}  // namespace

// ---- the single checks -----------------------------------------------------------------------

void TNOXLocalSessionManager::CheckAdministrator(StringView OperationText) {
  if (!IsAdministrator()) RaiseAdministratorError(OperationText);
}

void TNOXLocalSessionManager::CheckConfigWritable(StringView OperationText) {
  if (Config().ReadOnly()) RaiseReadOnlyError(OperationText);
}

void TNOXLocalSessionManager::CheckPrivilege(TNOXPrivilegedConfigObject& Object, int32_t PrivilegeNumber,
                                             StringView OperationText) {
  if (!Object.CheckPrivilege(CurrentUser(), PrivilegeNumber)) RaisePrivilegeError(OperationText);
}

void TNOXLocalSessionManager::RaiseAdministratorError(StringView OperationText) {
  throw ENOXException(ErrAdminRequired, FormatMsg(MsgAdminRequired, {OperationText}));
}

void TNOXLocalSessionManager::RaiseReadOnlyError(StringView OperationText) {
  throw ENOXException(ErrReadOnly, FormatMsg(MsgReadOnly, {Config().GetTypeName(), Config().GetName(), OperationText}));
}

void TNOXLocalSessionManager::RaisePrivilegeError(StringView OperationText) {
  throw ENOXException(ErrNoPrivilege, FormatMsg(MsgNoPrivilege, {OperationText}));
}

// ---- the operation table ---------------------------------------------------------------------

String TNOXLocalSessionManager::CheckOperation(TNOXSessionOperation Operation,
                                               std::initializer_list<StringView> Names) {
  const TOperationRule& Rule = RuleOf(Operation);
  String Text = FormatMsg(Rule.SQL, Names);
  if (Rule.Checks & ocLoggedIn) CheckLoggedIn(Text);
  if ((Rule.Checks & ocAdministrator) && !IsSelfOperation(Operation, Names)) CheckAdministrator(Text);
  if (Rule.Checks & ocWritable) CheckConfigWritable(Text);
  return Text;
}

void TNOXLocalSessionManager::CheckOperationObject(TNOXSessionOperation Operation, TNOXConfigObject& Object,
                                                   StringView OperationText) {
  const TOperationRule& Rule = RuleOf(Operation);
  if (Rule.Checks & ocSystemObject) Object.CheckSystemObject();
  if ((Rule.Checks & ocSystemObjectUser) && !IsSystemUser()) Object.CheckSystemObject();
  if (Rule.Checks & ocPrivilege) {
    // Only privileged objects (databases and stores) carry privileges; the table names no other.
    auto* Privileged = dynamic_cast<TNOXPrivilegedConfigObject*>(&Object);
    if (Privileged == nullptr) RaisePrivilegeError(OperationText);
    CheckPrivilege(*Privileged, Rule.Privilege, OperationText);
  }
}

bool TNOXLocalSessionManager::OperationLocksObject(TNOXSessionOperation Operation,
                                                   std::initializer_list<StringView> Names) {
  return (RuleOf(Operation).Checks & ocExclusive) && !IsSelfOperation(Operation, Names);
}

bool TNOXLocalSessionManager::IsSelfOperation(TNOXSessionOperation Operation,
                                              std::initializer_list<StringView> Names) const {
  if (!(RuleOf(Operation).Checks & ocSelf) || Names.size() == 0 || CurrentUser() == nullptr) return false;
  return SameTextIgnoreCase(*Names.begin(), CurrentUser()->GetName());
}

}  // namespace nox
