// The administration statement handlers of the local evaluator: GRANT and REVOKE of privileges and
// roles, the SET statements of the session's selections, COPY, RENAME and DELETE FILE in stores,
// and ENABLE, DISABLE and RESET of jobs. Each reads its statement's slots and calls the session
// (or the current database), which checks and writes.
#include <vector>

#include "noxconfigobj.h"
#include "noxlocaldbmgr.h"
#include "noxlocalevaluator.h"
#include "noxlocalsession.h"

namespace nox {

namespace {

using S = TNOXLocalSessionManager;
using D = TNOXLocalDatabaseManager;

// Grants or revokes Privilege on the table, view, procedure or function ObjectToken names.
void ChangeCatalogPrivilege(D& Database, bool Grant, const String& Authorization, const TNOXExprToken& ObjectToken,
                            int32_t Privilege) {
  D::TNOXPrivilegedCatalogObjectType ObjectType = D::otTable;
  switch (ObjectToken.TokenType()) {
    case ttTABLE: ObjectType = D::otTable; break;
    case ttVIEW: ObjectType = D::otView; break;
    case ttPROCEDURE: ObjectType = D::otProcedure; break;
    case ttFUNCTION: ObjectType = D::otFunction; break;
    default: TNOXLocalExprEvaluator::RaiseNotAvailable(ObjectToken);
  }
  if (Grant)
    Database.GrantPrivilege(Authorization, ObjectToken.Name(), ObjectType, Privilege);
  else
    Database.RevokePrivilege(Authorization, ObjectToken.Name(), ObjectType, Privilege);
}

// The names of the tokens of the list in Slot, in order.
std::vector<String> ListNames(const TNOXExprToken& Token, int32_t Slot) {
  std::vector<String> Names;
  const TNOXExprToken* List = Token.Argument(Slot);
  if (List == nullptr) return Names;
  for (int32_t Index = 0; Index < List->NumArguments(); ++Index)
    if (const TNOXExprToken* Item = List->Argument(Index)) Names.push_back(Item->Name());
  return Names;
}

}  // namespace

// ---- GRANT and REVOKE ---------------------------------------------------------------------------

void TNOXLocalExprEvaluator::ChangePrivilege(bool Grant, const String& Authorization, const TNOXExprToken& ObjectToken,
                                             int32_t Privilege) {
  const TNOXTokenType Type = ObjectToken.TokenType();
  if (Type != ttDATABASE && Type != ttSTORE) {
    // Privileges on tables, views, procedures and functions are database DDL.
    ChangeCatalogPrivilege(StatementDatabase(ObjectToken), Grant, Authorization, ObjectToken, Privilege);
    return;
  }
  const S::TNOXPrivilegedConfigObjectType ObjectType = Type == ttDATABASE ? S::otDatabase : S::otStore;
  if (Grant)
    FSession.GrantPrivilege(Authorization, ObjectToken.Name(), ObjectType, Privilege);
  else
    FSession.RevokePrivilege(Authorization, ObjectToken.Name(), ObjectType, Privilege);
}

namespace {

// Privileges (slot 0) on the object (slot 1) to or from the grantees (slot 2): privilege by
// privilege, grantee by grantee, one Change (Grantee, Object, Privilege) each. ALL is passed on as
// one privilege: the session or database grants the object kind's own privileges once each.
template <class FChange>
void ChangePrivileges(const TNOXExprToken& Token, FChange&& Change) {
  const TNOXExprToken& Object = *Token.Argument(1);
  const std::vector<String> Grantees = ListNames(Token, 2);
  for (const String& PrivilegeName : ListNames(Token, 0)) {
    const int32_t Privilege = GetPrivilegeNumber(PrivilegeName);
    for (const String& Grantee : Grantees) Change(Grantee, Object, Privilege);
  }
}

// Roles (slot 0) to or from users (slot 1): role by role, user by user.
void ChangeRoles(S& Session, const TNOXExprToken& Token, void (S::*Change)(const String&, const String&)) {
  const std::vector<String> Users = ListNames(Token, 1);
  for (const String& Role : ListNames(Token, 0))
    for (const String& User : Users) (Session.*Change)(User, Role);
}

}  // namespace

void TNOXLocalExprEvaluator::ExecuteGrantPrivileges(TNOXExprToken& Token) {
  ChangePrivileges(Token, [this](const String& Grantee, const TNOXExprToken& Object, int32_t Privilege) {
    ChangePrivilege(true, Grantee, Object, Privilege);
  });
}

void TNOXLocalExprEvaluator::ExecuteRevokePrivileges(TNOXExprToken& Token) {
  ChangePrivileges(Token, [this](const String& Grantee, const TNOXExprToken& Object, int32_t Privilege) {
    ChangePrivilege(false, Grantee, Object, Privilege);
  });
}

void TNOXLocalExprEvaluator::ExecuteGrantRoles(TNOXExprToken& Token) { ChangeRoles(FSession, Token, &S::GrantRole); }

void TNOXLocalExprEvaluator::ExecuteRevokeRoles(TNOXExprToken& Token) { ChangeRoles(FSession, Token, &S::RevokeRole); }

// ---- SET ----------------------------------------------------------------------------------------

void TNOXLocalExprEvaluator::ExecuteSetSelection(TNOXExprToken& Token) {
  const String Name = SlotName(Token, 0);
  switch (Token.TokenOperator()) {
    case toBACKUPSSTORE: FSession.SetBackupsStore(Name); break;
    case toUPDATESSTORE: FSession.SetUpdatesStore(Name); break;
    case toFILESSTORE: FSession.SetFilesStore(Name); break;
    // The USING list (slot 1) is not kept: the Migrator tables ask the module with its own
    // parameters, and MIGRATE takes its parameters from its own USING list.
    case toSETMIGRATOR: FSession.SetMigrator(Name); break;
    // No collation named: the empty name.
    case toINFOCOLLATE: FSession.SetInformationCollation(Name); break;
    default: RaiseNotAvailable(Token);
  }
}

// ---- store files --------------------------------------------------------------------------------

void TNOXLocalExprEvaluator::ExecuteCopyFile(TNOXExprToken& Token) {
  FSession.CopyStoreFile(SlotName(Token, 1), SlotName(Token, 0), SlotName(Token, 2), SlotName(Token, 3));
}

void TNOXLocalExprEvaluator::ExecuteRenameFile(TNOXExprToken& Token) {
  FSession.RenameStoreFile(SlotName(Token, 1), SlotName(Token, 0), SlotName(Token, 2));
}

void TNOXLocalExprEvaluator::ExecuteDeleteFile(TNOXExprToken& Token) {
  FSession.DeleteStoreFile(SlotName(Token, 1), SlotName(Token, 0));
}

// ---- jobs ---------------------------------------------------------------------------------------

void TNOXLocalExprEvaluator::ExecuteEnableJob(TNOXExprToken& Token) {
  FSession.SetJobScheduling(SlotName(Token, 0), true);
}

void TNOXLocalExprEvaluator::ExecuteDisableJob(TNOXExprToken& Token) {
  FSession.SetJobScheduling(SlotName(Token, 0), false);
}

void TNOXLocalExprEvaluator::ExecuteResetJob(TNOXExprToken& Token) { FSession.ResetJob(SlotName(Token, 0)); }

}  // namespace nox
