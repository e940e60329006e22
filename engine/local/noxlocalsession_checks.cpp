// The checks a configuration operation makes of its caller: logged in, administrator,
// configuration writable, privilege.
#include "noxconfig.h"
#include "noxerror.h"
#include "noxlocalsession.h"
#include "noxprivileges.h"
#include "noxstring.h"

namespace nox {

void TNOXLocalSessionManager::RaiseAdministratorError(StringView OperationText) {
  throw ENOXException(ErrAdminRequired, FormatMsg(MsgAdminRequired, {OperationText}));
}

void TNOXLocalSessionManager::RaiseReadOnlyError(StringView OperationText) {
  throw ENOXException(ErrReadOnly, FormatMsg(MsgReadOnly, {FConfig->GetTypeName(), FConfig->GetName(), OperationText}));
}

void TNOXLocalSessionManager::RaisePrivilegeError(StringView OperationText) {
  throw ENOXException(ErrNoPrivilege, FormatMsg(MsgNoPrivilege, {OperationText}));
}

void TNOXLocalSessionManager::CheckAdministrator(StringView OperationText) {
  if (!IsAdministrator()) RaiseAdministratorError(OperationText);
}

void TNOXLocalSessionManager::CheckConfigWritable(StringView OperationText) {
  if (FConfig->ReadOnly()) RaiseReadOnlyError(OperationText);
}

void TNOXLocalSessionManager::CheckPrivilege(TNOXPrivilegedConfigObject& Object, int32_t PrivilegeNumber,
                                             StringView OperationText) {
  if (!Object.CheckPrivilege(FCurrentUser, PrivilegeNumber)) RaisePrivilegeError(OperationText);
}

String TNOXLocalSessionManager::GetFixedText(bool Fixed) { return Fixed ? u"Fixed" : u"Not Fixed"; }

}  // namespace nox
