// View, function and procedure DDL of the local database manager, and GRANT and REVOKE of
// privileges on tables, views and routines. Views and routines have no files: each change is a
// catalog update, with the object's manager held exclusively while it is altered, dropped or
// renamed.
#include "noxcatalog.h"
#include "noxconfig.h"
#include "noxdatabases.h"
#include "noxdblockmgr.h"
#include "noxerror.h"
#include "noxlocalconfigmgr.h"
#include "noxlocaldbmgr.h"
#include "noxlocaldbmgr_names.h"
#include "noxlocalsession.h"
#include "noxroutines.h"
#include "noxschemamgr.h"
#include "noxschemas.h"
#include "noxstring.h"
#include "noxtablelists.h"
#include "noxtables.h"
#include "noxusers.h"
#include "noxviews.h"

namespace nox {

namespace {

// FormatMsg fills the %s slots in order, so the templates fix the argument order their callers
// must use. A view named Orders gives "DROP VIEW Orders", and that text goes to the access,
// transaction and privilege checks as the name of the operation.
constexpr char16_t CreateViewText[] = u"CREATE VIEW %s";
constexpr char16_t AlterViewText[] = u"ALTER VIEW %s";
constexpr char16_t DropViewText[] = u"DROP VIEW %s";
constexpr char16_t RenameViewText[] = u"RENAME VIEW %s TO %s";
constexpr char16_t CreateFunctionText[] = u"CREATE FUNCTION %s";
constexpr char16_t AlterFunctionText[] = u"ALTER FUNCTION %s";
constexpr char16_t DropFunctionText[] = u"DROP FUNCTION %s";
constexpr char16_t RenameFunctionText[] = u"RENAME FUNCTION %s TO %s";
constexpr char16_t CreateProcedureText[] = u"CREATE PROCEDURE %s";
constexpr char16_t AlterProcedureText[] = u"ALTER PROCEDURE %s";
constexpr char16_t DropProcedureText[] = u"DROP PROCEDURE %s";
constexpr char16_t RenameProcedureText[] = u"RENAME PROCEDURE %s TO %s";
// Takes the privilege, the object and the grantee in that order. RevokeText has the same order, so
// ChangePrivilege can fill either one from a single argument list.
constexpr char16_t GrantText[] = u"GRANT %s ON %s TO %s";
constexpr char16_t RevokeText[] = u"REVOKE %s ON %s FROM %s";
// Passed to InvalidateInformationTable after the list of temporary views, or a name in it, has
// changed.
constexpr char16_t TemporaryViewsInfoTable[] = u"TemporaryViews";

// Whether Object is an element of List.
bool InList(TNOXConfigObjects& List, TNOXConfigObject* Object) {
  // A position alone does not prove membership, because it may be an index into another list. A
  // temporary view at position 2 checked against five catalog views passes the range test, but
  // Objects(2) is a different pointer, so the result is false. A negative position means the
  // object is in no list.
  const int32_t Position = Object->Position();
  return Position >= 0 && Position < List.Count() && List.Objects(Position) == Object;
}

// Takes or gives back the exclusive lock of a view or routine: through its manager when there is
// one (a kept manager first gives up its own shared lock), else in the database lock file. Not for
// a temporary view: it has no lock slot, and slot 0 would lie over the catalog's read and write
// locks; no other session sees it anyway.
bool LockSchemaObject(TNOXSchemaObjectManagers& Managers, TNOXLockManager& Locks, TNOXPrivilegedConfigObject* Object) {
  // The manager is looked up without insisting on one, so a view or routine without a manager
  // takes the branch below and is locked directly.
  if (TNOXSchemaObjectManager* Manager = Managers.Get(static_cast<TNOXPrivilegedSchemaObject*>(Object), false))
    return Manager->LockObject(ltExclusive);
  return Locks.LockObject(Object, ltExclusive, -1);
}

// Chooses the path by the same lookup as LockSchemaObject, so a manager must neither appear nor go
// away between locking and unlocking. That is why DropSchemaObject removes the manager only after
// this call.
void UnlockSchemaObject(TNOXSchemaObjectManagers& Managers, TNOXLockManager& Locks, TNOXPrivilegedConfigObject* Object) {
  if (TNOXSchemaObjectManager* Manager = Managers.Get(static_cast<TNOXPrivilegedSchemaObject*>(Object), false))
    Manager->UnlockObject(ltExclusive);
  else
    Locks.UnlockObject(Object, ltExclusive);
}

}  // namespace

// ---- Shared steps -----------------------------------------------------------------------------------------

TNOXPrivilegedConfigObject* TNOXLocalDatabaseManager::FindDDLSchemaObject(TNOXPrivilegedConfigObjects& List,
                                                                          TNOXPrivilegedConfigObjects* TemporaryList,
                                                                          StringView Name) {
  // The temporary list is searched first and without raising an error, so a temporary view hides a
  // catalog view of the same name. Routines pass null here and go straight to the catalog list.
  if (TemporaryList != nullptr)
    if (auto* Found = TemporaryList->FindByName(Name, nullptr, false)) return Found;
  // Callers use the result without a null test, so this lookup has to fail by throwing when the
  // name is missing.
  return List.FindByName(Name, FSessionManager->CurrentUser(), true);
}

// Leaves a catalog update open and returns an object that is in no list yet. The caller fills it
// in and must then pass it to EndCreateSchemaObject or CancelCreateSchemaObject, which close the
// update.
TNOXPrivilegedConfigObject* TNOXLocalDatabaseManager::BeginCreateSchemaObject(TNOXPrivilegedConfigObjects& List,
                                                                              const String& Name,
                                                                              StringView Template) {
  const String Text = FormatMsg(Template, {Name});
  // These checks run before the update begins, so a refusal here has nothing to undo.
  CheckDDLAccess(Text);
  CheckNoTransaction(Text);
  CheckDDLPrivilege(*FDatabase, prCreate, Text);
  CheckDDLSystemObject(*FDatabase);
  BeginCatalogUpdate();
  TNOXPrivilegedConfigObject* Object = nullptr;
  try {
    Object = List.GetNewObject(FSessionManager->CurrentUser());
    Object->SetName(Name);
    // One routine serves views, functions and procedures, so the run-time type decides which
    // series of lock slots to draw from. Views have their own series, while functions and
    // procedures share the routine one.
    if (auto* View = dynamic_cast<TNOXVirtualTable*>(Object))
      View->SetLockSlot(FCatalog->GetNewVirtualTableLockSlot());
    else if (auto* Routine = dynamic_cast<TNOXRoutine*>(Object))
      Routine->SetLockSlot(FCatalog->GetNewRoutineLockSlot());
    Object->GrantDefaultPrivileges();
    FSessionManager->CreationStatusMessage(smStarted, *Object);
  } catch (...) {
    // The object has not been added to the list yet, so it is still owned here. It may also be
    // null if GetNewObject threw, and deleting null does nothing.
    delete Object;
    CancelCatalogUpdate();
    throw;
  }
  return Object;
}

// Takes over NewObject. On success the list holds it. On failure it is deleted and the update
// cancelled before the exception leaves, so the caller must not use the pointer again or pass it
// to the cancel method.
void TNOXLocalDatabaseManager::EndCreateSchemaObject(TNOXPrivilegedConfigObjects& List,
                                                     TNOXPrivilegedConfigObject* NewObject) {
  try {
    List.Add(NewObject);
    FCatalogManager->EndUpdate();
  } catch (...) {
    // Sent while the object still exists, since the message refers to it. Its own failure is
    // swallowed so that the first exception is the one rethrown.
    RunIgnoringFailure([&] { FSessionManager->CreationStatusMessage(smNotCompleted, *NewObject); });
    // Add may have thrown before or after inserting the object, so membership is tested first.
    // List.Delete only takes the object out of the list, so freeing it is a separate step.
    if (InList(List, NewObject)) List.Delete(NewObject->Position());
    delete NewObject;
    CancelCatalogUpdate();
    throw;
  }
  // Stands outside the try block: the update has ended by now, so a failure in the message must
  // not undo the creation.
  FSessionManager->CreationStatusMessage(smCompleted, *NewObject);
}

// Accepts null, in which case just the catalog update is cancelled.
void TNOXLocalDatabaseManager::CancelCreateSchemaObject(TNOXPrivilegedConfigObject* NewObject) {
  if (NewObject != nullptr) {
    RunIgnoringFailure([&] { FSessionManager->CreationStatusMessage(smNotCompleted, *NewObject); });
    // A negative position means that no list holds the object, so it must be freed here. An object
    // that is in a list stays with that list.
    if (NewObject->Position() < 0) delete NewObject;
  }
  CancelCatalogUpdate();
}

// Returns with the catalog update open and the object locked exclusively. EndAlterSchemaObject or
// CancelAlterSchemaObject must follow, with the same Managers, to release both.
TNOXPrivilegedConfigObject* TNOXLocalDatabaseManager::BeginAlterSchemaObject(TNOXPrivilegedConfigObjects& List,
                                                                             TNOXSchemaObjectManagers& Managers,
                                                                             const String& Name,
                                                                             StringView Template) {
  const String Text = FormatMsg(Template, {Name});
  CheckDDLAccess(Text);
  CheckNoTransaction(Text);
  BeginCatalogUpdate();
  TNOXPrivilegedConfigObject* Object = nullptr;
  try {
    Object = static_cast<TNOXPrivilegedConfigObject*>(List.FindByName(Name, true));
    // Sent before the privilege checks, so a refused change is reported as started and then as not
    // completed. If the lookup itself fails, Object stays null and neither message is sent.
    FSessionManager->AlterationStatusMessage(smStarted, *Object, u"");
    CheckDDLPrivilege(*FDatabase, prAlter, Text);
    CheckBodyOwner(*Object, Text);
    // Locking is the last step of the try block, so the handler below has no lock to give back.
    LockSchemaObject(Managers, *FLockManager, Object);
  } catch (...) {
    if (Object != nullptr)
      RunIgnoringFailure([&] { FSessionManager->AlterationStatusMessage(smNotCompleted, *Object, u""); });
    CancelCatalogUpdate();
    throw;
  }
  return Object;
}

void TNOXLocalDatabaseManager::EndAlterSchemaObject(TNOXPrivilegedConfigObject* Object,
                                                    TNOXSchemaObjectManagers& Managers) {
  try {
    UnlockSchemaObject(Managers, *FLockManager, Object);
    FCatalogManager->EndUpdate();
  } catch (...) {
    // Cancels here on behalf of the caller, who therefore must not cancel again after this method
    // throws.
    CancelAlterSchemaObject(Object, Managers);
    throw;
  }
  FSessionManager->AlterationStatusMessage(smCompleted, *Object, u"");
}

// An exception that escaped a noexcept method would end the program, so unlocking and reporting
// are wrapped separately. A failure in the first does not keep the second, or the cancelling of
// the update, from running.
void TNOXLocalDatabaseManager::CancelAlterSchemaObject(TNOXPrivilegedConfigObject* Object,
                                                       TNOXSchemaObjectManagers& Managers) noexcept {
  if (Object != nullptr) {
    RunIgnoringFailure([&] { UnlockSchemaObject(Managers, *FLockManager, Object); });
    RunIgnoringFailure([&] { FSessionManager->AlterationStatusMessage(smNotCompleted, *Object, u""); });
  }
  CancelCatalogUpdate();
}

// Takes the object out of its list, ends the catalog update, and frees the object only after that.
// Until then it can be put back at its old position if a step fails.
void TNOXLocalDatabaseManager::DropSchemaObject(TNOXPrivilegedConfigObjects& List,
                                                TNOXPrivilegedConfigObjects* TemporaryList,
                                                TNOXSchemaObjectManagers& Managers, const String& Name,
                                                StringView Template) {
  const String Text = FormatMsg(Template, {Name});
  CheckDDLAccess(Text);
  CheckNoTransaction(Text);
  BeginCatalogUpdate();
  TNOXPrivilegedConfigObject* Object = nullptr;
  TNOXPrivilegedConfigObjects* Owner = nullptr;
  // Stays -1 until the object is about to leave its list, which tells the handler whether there is
  // anything to put back.
  int32_t TakenFrom = -1;
  bool Locked = false;
  try {
    Object = FindDDLSchemaObject(List, TemporaryList, Name);
    // The lookup does not say which list the name came from, so membership decides. Owner is never
    // null after this line, so for routines, whose TemporaryList is null, the later comparisons
    // with TemporaryList are false.
    Owner = TemporaryList != nullptr && InList(*TemporaryList, Object) ? TemporaryList : &List;
    // Temporary views live in this session only: the catalog file is neither locked nor written.
    if (Owner == TemporaryList) CancelCatalogUpdate();
    FSessionManager->DropStatusMessage(smStarted, *Object);
    // A session's own temporary view needs no drop privilege on the database.
    if (!Object->TemporaryForSession()) CheckDDLPrivilege(*FDatabase, prDrop, Text);
    CheckDDLSystemObject(*Object);
    // Runs before the lock and the removal, so a refusal leaves the list as it was.
    Object->CheckDependencies(u"dropped");
    if (Owner != TemporaryList) Locked = LockSchemaObject(Managers, *FLockManager, Object);
    // The position must be read while the object is still listed. For a view at position 3,
    // Delete(3) moves the later ones down, and a failing EndUpdate leads to Insert(3, Object),
    // which restores the former order.
    TakenFrom = Object->Position();
    Owner->Delete(TakenFrom);
    if (Owner == TemporaryList) InvalidateInformationTable(TemporaryViewsInfoTable);
    FCatalogManager->EndUpdate();
  } catch (...) {
    if (Locked) RunIgnoringFailure([&] { UnlockSchemaObject(Managers, *FLockManager, Object); });
    if (Object != nullptr) RunIgnoringFailure([&] { FSessionManager->DropStatusMessage(smNotCompleted, *Object); });
    if (TakenFrom >= 0) RunIgnoringFailure([&] { Owner->Insert(TakenFrom, Object); });
    CancelCatalogUpdate();
    throw;
  }
  // The drop is already complete, so a failure to unlock is ignored rather than reported as a
  // failed drop.
  if (Locked) RunIgnoringFailure([&] { UnlockSchemaObject(Managers, *FLockManager, Object); });
  // Comes after unlocking, which may go through this manager, and before the delete, because
  // managers are found by the object's pointer.
  Managers.Remove(static_cast<TNOXPrivilegedSchemaObject*>(Object));
  FSessionManager->DropStatusMessage(smCompleted, *Object);
  // Freed last, since the completion message above still refers to the object.
  delete Object;
}

// Changes the name in place, so the object keeps its list position and its lock slot. For a
// temporary view the catalog update is cancelled early and no lock is taken, as in
// DropSchemaObject.
void TNOXLocalDatabaseManager::RenameSchemaObject(TNOXPrivilegedConfigObjects& List,
                                                  TNOXPrivilegedConfigObjects* TemporaryList,
                                                  TNOXSchemaObjectManagers& Managers, const String& Name,
                                                  const String& NewName, StringView Template) {
  const String Text = FormatMsg(Template, {Name, NewName});
  CheckDDLAccess(Text);
  CheckNoTransaction(Text);
  BeginCatalogUpdate();
  TNOXPrivilegedConfigObject* Object = nullptr;
  bool Locked = false;
  // Empty until the name is about to change, so the handler can tell whether there is a name to
  // restore.
  String OldName;
  try {
    Object = FindDDLSchemaObject(List, TemporaryList, Name);
    TNOXPrivilegedConfigObjects& Owner =
        TemporaryList != nullptr && InList(*TemporaryList, Object) ? *TemporaryList : List;
    if (&Owner == TemporaryList) CancelCatalogUpdate();
    FSessionManager->RenameStatusMessage(smStarted, *Object);
    // Renaming asks for the alter privilege on the database and has no privilege of its own.
    // Temporary views are exempt.
    if (!Object->TemporaryForSession()) CheckDDLPrivilege(*FDatabase, prAlter, Text);
    CheckDDLSystemObject(*Object);
    // This check covers the list that holds the object. The one after it works on the whole
    // schema, with separate rules for views and for routines.
    Owner.CheckRename(Object, NewName);
    if (dynamic_cast<TNOXVirtualTable*>(Object) != nullptr)
      CheckTableOrViewNameFree(*FCatalog->DefaultSchema(), Object, NewName);
    else
      CheckRoutineNameFree(*FCatalog->DefaultSchema(), Object, NewName);
    if (&Owner != TemporaryList) Locked = LockSchemaObject(Managers, *FLockManager, Object);
    OldName = Object->GetName();
    // Called while the object still carries its old name, so it must stay ahead of SetName.
    Object->AlterDependencies(NewName);
    Object->SetName(NewName);
    // The internal name follows the new name for catalog objects. A temporary view keeps the one
    // it has.
    if (!Object->TemporaryForSession()) Object->SetInternalName(NewName);
    if (&Owner == TemporaryList) InvalidateInformationTable(TemporaryViewsInfoTable);
    FCatalogManager->EndUpdate();
  } catch (...) {
    // When renaming Orders to Sales fails in EndUpdate, the object is called Sales by then and
    // gets Orders back here. This comes before the failure message, which then refers to the
    // object under its old name.
    if (!OldName.empty()) Object->SetName(OldName);
    if (Locked) RunIgnoringFailure([&] { UnlockSchemaObject(Managers, *FLockManager, Object); });
    if (Object != nullptr) RunIgnoringFailure([&] { FSessionManager->RenameStatusMessage(smNotCompleted, *Object); });
    CancelCatalogUpdate();
    throw;
  }
  if (Locked) RunIgnoringFailure([&] { UnlockSchemaObject(Managers, *FLockManager, Object); });
  FSessionManager->RenameStatusMessage(smCompleted, *Object);
}

// ---- Views ------------------------------------------------------------------------------------------------

TNOXView* TNOXLocalDatabaseManager::BeginCreateView(const String& NewViewName) {
  // The downcast relies on the Views list creating view objects in GetNewObject.
  return static_cast<TNOXView*>(BeginCreateSchemaObject(FCatalog->DefaultSchema()->Views(), NewViewName, CreateViewText));
}
void TNOXLocalDatabaseManager::EndCreateView(TNOXView* NewView) {
  EndCreateSchemaObject(FCatalog->DefaultSchema()->Views(), NewView);
}
void TNOXLocalDatabaseManager::CancelCreateView(TNOXView* NewView) { CancelCreateSchemaObject(NewView); }

TNOXView* TNOXLocalDatabaseManager::BeginAlterView(const String& ExistingViewName) {
  // No temporary list is passed, unlike in DropView and RenameView, so the name is looked up among
  // the catalog's views alone.
  return static_cast<TNOXView*>(
      BeginAlterSchemaObject(FCatalog->DefaultSchema()->Views(), *FViewManagers, ExistingViewName, AlterViewText));
}
void TNOXLocalDatabaseManager::EndAlterView(TNOXView* ExistingView) { EndAlterSchemaObject(ExistingView, *FViewManagers); }
void TNOXLocalDatabaseManager::CancelAlterView(TNOXView* ExistingView) {
  CancelAlterSchemaObject(ExistingView, *FViewManagers);
}

void TNOXLocalDatabaseManager::DropView(const String& ViewName) {
  TNOXSchema* Schema = FCatalog->DefaultSchema();
  // With a temporary and a catalog view both called Orders, the first DROP VIEW Orders removes the
  // temporary one and a second removes the catalog one.
  DropSchemaObject(Schema->Views(), &Schema->TemporaryViews(), *FViewManagers, ViewName, DropViewText);
}

void TNOXLocalDatabaseManager::RenameView(const String& ExistingViewName, const String& NewViewName) {
  TNOXSchema* Schema = FCatalog->DefaultSchema();
  RenameSchemaObject(Schema->Views(), &Schema->TemporaryViews(), *FViewManagers, ExistingViewName, NewViewName,
                     RenameViewText);
}

// Removes the views directly, without privilege or dependency checks, status messages or a catalog
// update. One view that fails does not stop the rest: the first exception is kept and thrown at
// the end.
void TNOXLocalDatabaseManager::DropAllTemporaryViews() {
  std::exception_ptr Failure;
  TNOXTemporaryViews& Views = FCatalog->DefaultSchema()->TemporaryViews();
  // Runs from the end because Delete(I) shifts the elements behind it. With three views the order
  // is 2, 1, 0, and the indexes still to be visited stay valid.
  for (int32_t I = Views.Count() - 1; I >= 0; --I) {
    try {
      auto* View = static_cast<TNOXView*>(Views.Objects(I));
      // The view leaves the list and loses its manager before it is freed, so neither is left with
      // a dangling pointer.
      Views.Delete(I);
      FViewManagers->Remove(View);
      delete View;
    } catch (...) {
      if (!Failure) Failure = std::current_exception();
    }
  }
  // Reached even after a failure, because some of the views may already be gone.
  InvalidateInformationTable(TemporaryViewsInfoTable);
  if (Failure) std::rethrow_exception(Failure);
}

// ---- Functions and procedures -----------------------------------------------------------------------------

TNOXFunction* TNOXLocalDatabaseManager::BeginCreateFunction(const String& NewFunctionName) {
  return static_cast<TNOXFunction*>(
      BeginCreateSchemaObject(FCatalog->DefaultSchema()->Functions(), NewFunctionName, CreateFunctionText));
}
void TNOXLocalDatabaseManager::EndCreateFunction(TNOXFunction* NewFunction) {
  EndCreateSchemaObject(FCatalog->DefaultSchema()->Functions(), NewFunction);
}
void TNOXLocalDatabaseManager::CancelCreateFunction(TNOXFunction* NewFunction) { CancelCreateSchemaObject(NewFunction); }
TNOXFunction* TNOXLocalDatabaseManager::BeginAlterFunction(const String& ExistingFunctionName) {
  // Functions and procedures share FRoutineManagers. The matching end and cancel methods must pass
  // the same collection, because the exclusive lock may be held by a manager in it.
  return static_cast<TNOXFunction*>(BeginAlterSchemaObject(FCatalog->DefaultSchema()->Functions(), *FRoutineManagers,
                                                           ExistingFunctionName, AlterFunctionText));
}
void TNOXLocalDatabaseManager::EndAlterFunction(TNOXFunction* ExistingFunction) {
  EndAlterSchemaObject(ExistingFunction, *FRoutineManagers);
}
void TNOXLocalDatabaseManager::CancelAlterFunction(TNOXFunction* ExistingFunction) {
  CancelAlterSchemaObject(ExistingFunction, *FRoutineManagers);
}
void TNOXLocalDatabaseManager::DropFunction(const String& FunctionName) {
  // The null stands for the temporary list: routines have none, so the drop always goes through
  // the catalog update and the lock.
  DropSchemaObject(FCatalog->DefaultSchema()->Functions(), nullptr, *FRoutineManagers, FunctionName, DropFunctionText);
}
void TNOXLocalDatabaseManager::RenameFunction(const String& ExistingFunctionName, const String& NewFunctionName) {
  RenameSchemaObject(FCatalog->DefaultSchema()->Functions(), nullptr, *FRoutineManagers, ExistingFunctionName,
                     NewFunctionName, RenameFunctionText);
}

TNOXProcedure* TNOXLocalDatabaseManager::BeginCreateProcedure(const String& NewProcedureName) {
  return static_cast<TNOXProcedure*>(
      BeginCreateSchemaObject(FCatalog->DefaultSchema()->Procedures(), NewProcedureName, CreateProcedureText));
}
void TNOXLocalDatabaseManager::EndCreateProcedure(TNOXProcedure* NewProcedure) {
  EndCreateSchemaObject(FCatalog->DefaultSchema()->Procedures(), NewProcedure);
}
void TNOXLocalDatabaseManager::CancelCreateProcedure(TNOXProcedure* NewProcedure) {
  CancelCreateSchemaObject(NewProcedure);
}
TNOXProcedure* TNOXLocalDatabaseManager::BeginAlterProcedure(const String& ExistingProcedureName) {
  // Differs from BeginAlterFunction in the list searched, so a function's name is not found here.
  return static_cast<TNOXProcedure*>(BeginAlterSchemaObject(FCatalog->DefaultSchema()->Procedures(),
                                                            *FRoutineManagers, ExistingProcedureName,
                                                            AlterProcedureText));
}
void TNOXLocalDatabaseManager::EndAlterProcedure(TNOXProcedure* ExistingProcedure) {
  EndAlterSchemaObject(ExistingProcedure, *FRoutineManagers);
}
void TNOXLocalDatabaseManager::CancelAlterProcedure(TNOXProcedure* ExistingProcedure) {
  CancelAlterSchemaObject(ExistingProcedure, *FRoutineManagers);
}
void TNOXLocalDatabaseManager::DropProcedure(const String& ProcedureName) {
  DropSchemaObject(FCatalog->DefaultSchema()->Procedures(), nullptr, *FRoutineManagers, ProcedureName,
                   DropProcedureText);
}
void TNOXLocalDatabaseManager::RenameProcedure(const String& ExistingProcedureName, const String& NewProcedureName) {
  // As with functions, the null temporary list means the rename is always a catalog change made
  // under the lock.
  RenameSchemaObject(FCatalog->DefaultSchema()->Procedures(), nullptr, *FRoutineManagers, ExistingProcedureName,
                     NewProcedureName, RenameProcedureText);
}

// ---- GRANT and REVOKE -------------------------------------------------------------------------------------

void TNOXLocalDatabaseManager::GrantPrivilege(const String& AuthorizationName, const String& ObjectName,
                                              TNOXPrivilegedCatalogObjectType ObjectType, int32_t PrivilegeToGrant) {
  ChangePrivilege(AuthorizationName, ObjectName, ObjectType, PrivilegeToGrant, true);
}

void TNOXLocalDatabaseManager::RevokePrivilege(const String& AuthorizationName, const String& ObjectName,
                                               TNOXPrivilegedCatalogObjectType ObjectType, int32_t PrivilegeToRevoke) {
  ChangePrivilege(AuthorizationName, ObjectName, ObjectType, PrivilegeToRevoke, false);
}

// Holds a read on the configuration around the whole catalog update, so the grantee is looked up
// and used within it. The read is begun first and ended last, on success and on failure.
void TNOXLocalDatabaseManager::ChangePrivilege(const String& AuthorizationName, const String& ObjectName,
                                               TNOXPrivilegedCatalogObjectType ObjectType, int32_t Privilege,
                                               bool Grant) {
  const String PrivilegeName = GetPrivilegeName(Privilege);
  const String Text = FormatMsg(Grant ? GrantText : RevokeText, {PrivilegeName, ObjectName, AuthorizationName});
  CheckOpen(Text);
  FSessionManager->CheckAdministrator(Text);
  CheckWritable(Text);
  TNOXConfigManager& ConfigManager = FSessionManager->ConfigManager();
  ConfigManager.BeginRead();
  TNOXPrivilegedConfigObject* Object = nullptr;
  // Tells the handler whether a catalog update is open. The configuration read needs no such flag,
  // because it begins before the try block.
  bool Updating = false;
  // Dereferences Object, so it may be called only once the lookup has set it. The handler tests
  // for null first.
  auto Status = [&](int32_t Phase) {
    if (Grant)
      FSessionManager->GrantPrivilegeStatusMessage(Phase, *Object, PrivilegeName);
    else
      FSessionManager->RevokePrivilegeStatusMessage(Phase, *Object, PrivilegeName);
  };
  try {
    BeginCatalogUpdate();
    Updating = true;
    TNOXConfig& Config = FSessionManager->Config();
    // Must come before the grantee lookup, so that the name is searched in the refreshed
    // authorizations.
    Config.RefreshAuthorizations();
    auto* Grantee =
        static_cast<TNOXAuthorization*>(Config.GetAuthorizations()->FindByName(AuthorizationName, true));
    TNOXSchema* Schema = FCatalog->DefaultSchema();
    // Indexed directly by ObjectType, so the order must match the enumeration: tables at 0, then
    // views, procedures and functions at 3. A new object type needs an entry here and a wider
    // range check below.
    TNOXPrivilegedConfigObjects* Lists[] = {&Schema->Tables(), &Schema->Views(), &Schema->Procedures(),
                                            &Schema->Functions()};
    // Has to precede the indexing, which would otherwise read outside the array. Object is still
    // null at this point, so the handler sends no status message.
    if (ObjectType < otTable || ObjectType > otFunction)
      throw ENOXException(ErrOther, FormatMsg(MsgInvalidObjectType, {IntegerToStr(int32_t(ObjectType)), Text}));
    Object = static_cast<TNOXPrivilegedConfigObject*>(Lists[ObjectType]->FindByName(ObjectName, true));
    Status(smStarted);
    CheckDDLSystemObject(*Object);
    TNOXUser* CurrentUser = FSessionManager->CurrentUser();
    // prAll goes to the calls that handle all privileges together instead of being passed as a
    // single privilege. Granting also hands over the current user, while revoking needs just the
    // grantee.
    if (Grant && Privilege == prAll)
      Object->GrantAllPrivileges(CurrentUser, Grantee);
    else if (Grant)
      Object->GrantPrivilege(CurrentUser, Grantee, Privilege);
    else if (Privilege == prAll)
      Object->RevokeAllPrivileges(Grantee);
    else
      Object->RevokePrivilege(Grantee, Privilege);
    FCatalogManager->EndUpdate();
    // Cleared as soon as the update has ended, so an exception from the completion message does
    // not cancel an update that is already finished.
    Updating = false;
    Status(smCompleted);
  } catch (...) {
    if (Object != nullptr) RunIgnoringFailure([&] { Status(smNotCompleted); });
    if (Updating) CancelCatalogUpdate();
    // A failure to end the read is swallowed here so that the original exception reaches the
    // caller. On the success path below it is allowed to propagate.
    RunIgnoringFailure([&] { ConfigManager.EndRead(); });
    throw;
  }
  ConfigManager.EndRead();
}

}  // namespace nox
