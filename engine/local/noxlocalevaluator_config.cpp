// The statement handlers of configuration objects: CREATE, ALTER, DROP and RENAME of databases,
// users, roles, jobs, stores, modules, text filters, word generators and migrators. A handler reads
// the statement's argument slots and decides only what the statement asks for and which defaults
// apply; the session's Begin, End, Cancel, Drop and Rename operations check, lock and write.
//
// CREATE and ALTER run in three steps: Begin returns the new or existing object, the handler
// applies the statement's options to it, then End; when applying the options or End raises, Cancel
// gets the same object before the exception passes on, so no half-made object stays. ALTER
// DATABASE works on a temporary copy of the database that End or Cancel takes over.
#include <algorithm>

#include "noxconfig.h"
#include "noxdatabases.h"
#include "noxjobs.h"
#include "noxlocalevaluator.h"
#include "noxlocalsession.h"
#include "noxmoduleapi.h"
#include "noxmodules.h"
#include "noxschemamgr.h"
#include "noxstores.h"
#include "noxstring.h"
#include "noxusers.h"
#include "noxvalue.h"

namespace nox {

namespace {

using E = TNOXLocalExprEvaluator;

// ---- the three steps --------------------------------------------------------------------------

// The Begin, End and Cancel operations of one kind of configuration object.
template <class TObject>
struct TConfigSteps {
  TObject* (TNOXLocalSessionManager::*Begin)(const String&);
  void (TNOXLocalSessionManager::*End)(TObject*);
  void (TNOXLocalSessionManager::*Cancel)(TObject*);
};

// Begin for Name, Apply to the object, End; Cancel with the same object when Apply or End raises
// (a failing Cancel does not replace the statement's error).
template <class TObject, class FApply>
void RunConfigSteps(TNOXLocalSessionManager& Session, const TConfigSteps<TObject>& Steps, const String& Name,
                    FApply&& Apply) {
  TObject* Object = (Session.*Steps.Begin)(Name);
  try {
    Apply(*Object);
    (Session.*Steps.End)(Object);
  } catch (...) {
    RunIgnoringFailure([&] { (Session.*Steps.Cancel)(Object); });
    throw;
  }
}

// The steps of CREATE (Create) or ALTER of each kind.
template <class TObject>
TConfigSteps<TObject> Steps(bool Create, TObject* (TNOXLocalSessionManager::*BeginCreate)(const String&),
                            void (TNOXLocalSessionManager::*EndCreate)(TObject*),
                            void (TNOXLocalSessionManager::*CancelCreate)(TObject*),
                            TObject* (TNOXLocalSessionManager::*BeginAlter)(const String&),
                            void (TNOXLocalSessionManager::*EndAlter)(TObject*),
                            void (TNOXLocalSessionManager::*CancelAlter)(TObject*)) {
  return Create ? TConfigSteps<TObject>{BeginCreate, EndCreate, CancelCreate}
                : TConfigSteps<TObject>{BeginAlter, EndAlter, CancelAlter};
}

// ---- options shared by the kinds ----------------------------------------------------------------

// DESCRIPTION in Slot, when given.
void ApplyDescription(E& Evaluator, TNOXExprToken& Token, int32_t Slot, TNOXConfigObject& Object) {
  if (E::SlotGiven(Token, Slot)) Object.SetDescription(Evaluator.SlotText(Token, Slot));
}

// ATTRIBUTES in Slot, when given.
void ApplyAttributes(E& Evaluator, TNOXExprToken& Token, int32_t Slot, TNOXLockableConfigObject& Object) {
  if (E::SlotGiven(Token, Slot)) Object.SetAttributes(Evaluator.SlotText(Token, Slot));
}

// ---- databases, users, roles ----------------------------------------------------------------------

// PATH expr (slot 1) or IN MEMORY (slot 1 empty; the path emptied), [UN]ENCRYPTED CATALOG (2),
// DESCRIPTION (3), ATTRIBUTES (4).
void ApplyDatabaseOptions(E& Evaluator, TNOXExprToken& Token, TNOXDatabaseContainer& Database) {
  const bool InMemory = !E::SlotGiven(Token, 1);
  Database.SetInMemory(InMemory);
  Database.SetPath(InMemory ? String() : Evaluator.SlotText(Token, 1));
  if (E::SlotGiven(Token, 2)) Database.SetEncryptedCatalog(Evaluator.SlotValue(Token, 2).AsBoolean());
  ApplyDescription(Evaluator, Token, 3, Database);
  ApplyAttributes(Evaluator, Token, 4, Database);
}

// PASSWORD (slot 1, always given; the user keeps only its verifier), DESCRIPTION (2), ATTRIBUTES (3).
void ApplyUserOptions(E& Evaluator, TNOXExprToken& Token, TNOXUser& User) {
  User.SetPassword(Evaluator.SlotText(Token, 1));
  ApplyDescription(Evaluator, Token, 2, User);
  ApplyAttributes(Evaluator, Token, 3, User);
}

// DESCRIPTION (slot 1), ATTRIBUTES (2).
void ApplyRoleOptions(E& Evaluator, TNOXExprToken& Token, TNOXRole& Role) {
  ApplyDescription(Evaluator, Token, 1, Role);
  ApplyAttributes(Evaluator, Token, 2, Role);
}

// ---- jobs ---------------------------------------------------------------------------------------

// Slots of a job statement.
constexpr int32_t kJobRunUser = 1, kJobStartDate = 2, kJobEndDate = 3, kJobSchedule = 4, kJobEvery = 5,
                  kJobDays = 6, kJobDayNumber = 7, kJobWeekOfMonth = 8, kJobMonths = 9, kJobStartTime = 10,
                  kJobEndTime = 11, kJobCategory = 12, kJobDescription = 13, kJobVersion = 14, kJobAttributes = 15;

// Flag i (1 to Count) is set where the list in Slot names entry i-1; every flag without a list.
template <class FSet>
void ApplyFlagList(const TNOXExprToken& Token, int32_t Slot, int32_t Count, FSet&& Set) {
  const TNOXExprToken* List = Token.Argument(Slot);
  for (int32_t Index = 1; Index <= Count; ++Index) Set(Index, List == nullptr || List->Argument(Index - 1) != nullptr);
}

void ApplyJobDays(const TNOXExprToken& Token, TNOXJob& Job) {
  ApplyFlagList(Token, kJobDays, 7, [&](int32_t Day, bool On) { Job.SetDays(Day, On); });
}

// The schedule (slot 4 carries the run type in its token ID) with its interval, days, day of the
// month and months.
void ApplyJobSchedule(E& Evaluator, TNOXExprToken& Token, TNOXJob& Job) {
  const int32_t RunType = Token.Argument(kJobSchedule)->TokenID();
  Job.SetRunType(RunType);
  switch (RunType) {
    case jrDaily:
    case jrWeekly:
    case jrHourly: ApplyJobDays(Token, Job); break;
    case jrEveryWeeks:
    case jrEveryHours:
    case jrEveryMinutes:
      Job.SetInterval(Evaluator.SlotInteger(Token, kJobEvery));
      ApplyJobDays(Token, Job);
      break;
    case jrEveryDays: Job.SetInterval(Evaluator.SlotInteger(Token, kJobEvery)); break;
    case jrMonthly:
      if (E::SlotGiven(Token, kJobDayNumber)) {
        Job.SetDayNumber(Evaluator.SlotInteger(Token, kJobDayNumber));
      } else {
        // FIRST 1 .. LAST 5 as an integer constant, the weekday as its argument.
        TNOXExprToken& Week = *Token.Argument(kJobWeekOfMonth);
        Job.SetDayOfMonth(Evaluator.SlotInteger(Token, kJobWeekOfMonth));
        Job.SetDayOfWeek(Evaluator.SlotInteger(Week, 0));
      }
      ApplyFlagList(Token, kJobMonths, 12, [&](int32_t Month, bool On) { Job.SetMonths(Month, On); });
      break;
    default: break;
  }
}

// The definition (the statement's own text), RUN AS, the dates, the schedule from a clean slate,
// the times, CATEGORY (emptied when not given), DESCRIPTION, VERSION and ATTRIBUTES.
void ApplyJobOptions(E& Evaluator, TNOXExprToken& Token, TNOXJob& Job) {
  Job.Definition()->SetExpression(Token.TokenConstant());
  TNOXConfig& Config = Evaluator.Session().Config();
  Job.SetRunUser(static_cast<TNOXUser*>(Config.Users().FindByName(E::SlotName(Token, kJobRunUser), true)));
  Job.SetInterval(0);
  Job.SetStartDate(Evaluator.SlotValue(Token, kJobStartDate).AsDate());
  Job.SetEndDate(Evaluator.SlotValue(Token, kJobEndDate).AsDate());
  for (int32_t Day = 1; Day <= 7; ++Day) Job.SetDays(Day, false);
  Job.SetDayNumber(0);
  Job.SetDayOfWeek(0);
  Job.SetDayOfMonth(0);
  for (int32_t Month = 1; Month <= 12; ++Month) Job.SetMonths(Month, false);
  ApplyJobSchedule(Evaluator, Token, Job);
  Job.SetStartTime(Evaluator.SlotValue(Token, kJobStartTime).AsTime());
  Job.SetEndTime(Evaluator.SlotValue(Token, kJobEndTime).AsTime());
  Job.SetRunCategory(E::SlotGiven(Token, kJobCategory) ? Evaluator.SlotText(Token, kJobCategory) : String());
  ApplyDescription(Evaluator, Token, kJobDescription, Job);
  if (E::SlotGiven(Token, kJobVersion)) Job.SetUserVersion(Evaluator.SlotValue(Token, kJobVersion).AsCurrency());
  ApplyAttributes(Evaluator, Token, kJobAttributes, Job);
}

// ---- stores -------------------------------------------------------------------------------------

// What a remote store gets for a clause the statement leaves out (the signature and encryption
// password come from the session's settings).
constexpr int32_t kStoreDefaultCompression = 6;
constexpr int32_t kStoreDefaultTimeout = 180;
constexpr int32_t kStoreDefaultPingInterval = 60;
// The shortest ping interval in seconds: a smaller PING is raised to it.
constexpr int32_t kStoreMinPingInterval = 30;

// ADDRESS (slot 2) or HOST (3), PORT (4) or SERVICE (5), USER (6), PASSWORD (7), STORE (8),
// SIGNATURE (9), ENCRYPTED (10), the encryption password (11), COMPRESSION (12), TIMEOUT (13) and
// PING (14); each clause left out sets its default again.
void ApplyRemoteStoreOptions(E& Evaluator, TNOXExprToken& Token, TNOXStore& Store) {
  const TNOXEngineManagerSettings& Settings = Evaluator.Session().Settings();
  const auto TextOr = [&](int32_t Slot, const String& Default) {
    return E::SlotGiven(Token, Slot) ? Evaluator.SlotText(Token, Slot) : Default;
  };
  const auto IntegerOr = [&](int32_t Slot, int32_t Default) {
    return E::SlotGiven(Token, Slot) ? Evaluator.SlotInteger(Token, Slot) : Default;
  };
  Store.SetStoreType(stoRemote);
  if (E::SlotGiven(Token, 2)) {
    Store.SetAddress(Evaluator.SlotText(Token, 2));
    Store.SetHostName(u"");
  } else {
    Store.SetHostName(Evaluator.SlotText(Token, 3));
    Store.SetAddress(u"");
  }
  if (E::SlotGiven(Token, 4)) {
    Store.SetPort(Evaluator.SlotInteger(Token, 4));
    Store.SetService(u"");
  } else {
    Store.SetService(Evaluator.SlotText(Token, 5));
    Store.SetPort(0);
  }
  Store.SetSignature(TextOr(9, Settings.Signature()));
  Store.SetEncrypted(E::SlotGiven(Token, 10));
  Store.SetEncryptionPassword(TextOr(11, Settings.CommsEncryptionPassword()));
  Store.SetCompression(IntegerOr(12, kStoreDefaultCompression));
  Store.SetTimeout(IntegerOr(13, kStoreDefaultTimeout));
  const bool Ping = E::SlotGiven(Token, 14);
  Store.SetPing(Ping);
  Store.SetPingInterval(Ping ? std::max(Evaluator.SlotInteger(Token, 14), kStoreMinPingInterval)
                             : kStoreDefaultPingInterval);
  Store.SetUserName(E::SlotName(Token, 6));
  Store.SetPassword(Evaluator.SlotText(Token, 7));
  Store.SetRemoteStore(E::SlotName(Token, 8));
}

// AS LOCAL PATH expr (slot 1; the remote settings stay as they were) or AS REMOTE, DESCRIPTION
// (15), ATTRIBUTES (16).
void ApplyStoreOptions(E& Evaluator, TNOXExprToken& Token, TNOXStore& Store) {
  if (E::SlotGiven(Token, 1)) {
    Store.SetStoreType(stoLocal);
    Store.SetInMemory(false);
    Store.SetPath(Evaluator.SlotText(Token, 1));
  } else {
    ApplyRemoteStoreOptions(Evaluator, Token, Store);
  }
  ApplyDescription(Evaluator, Token, 15, Store);
  ApplyAttributes(Evaluator, Token, 16, Store);
}

// ---- modules and their users -----------------------------------------------------------------------

// What ModuleType answers for a library that is no module of this engine, or that cannot be loaded.
constexpr int32_t kModuleTypeInvalid = 0;
constexpr int32_t kModuleTypeMissing = 10;

// PATH (slot 1), DESCRIPTION (2); then the library must load and be a module of this engine.
void ApplyModuleOptions(E& Evaluator, TNOXExprToken& Token, TNOXModule& Module) {
  Module.SetPath(Evaluator.SlotText(Token, 1));
  ApplyDescription(Evaluator, Token, 2, Module);
  const int32_t Type = Module.ModuleType();
  if (Type == kModuleTypeInvalid)
    Evaluator.Session().RaiseModuleError(Module, FormatMsg(RsnModuleNotValid, {Module.Path()}));
  if (Type == kModuleTypeMissing)
    Evaluator.Session().RaiseModuleError(Module, FormatMsg(RsnModuleMissing, {Module.Path()}));
}

// MODULE name (Slot): the configuration's module of that name, which must be of ModuleType.
void ApplyModuleUser(E& Evaluator, TNOXExprToken& Token, int32_t Slot, int32_t ModuleType, TNOXModuleUser& User) {
  TNOXConfig& Config = Evaluator.Session().Config();
  auto* Module = static_cast<TNOXModule*>(Config.Modules().FindByName(E::SlotName(Token, Slot), true));
  User.SetModule(Module);
  Module->CheckModuleType(ModuleType);
}

// CREATE: TYPE (slot 1), MODULE (2); both: DESCRIPTION (3).
void ApplyTextFilterOptions(E& Evaluator, TNOXExprToken& Token, bool Create, TNOXTextFilter& Filter) {
  if (Create) {
    Filter.SetFilterType(Evaluator.SlotText(Token, 1));
    ApplyModuleUser(Evaluator, Token, 2, mtTextFilter, Filter);
  }
  ApplyDescription(Evaluator, Token, 3, Filter);
}

// CREATE: MODULE (slot 1) of ModuleType; both: DESCRIPTION (2). Word generators and migrators.
void ApplyModuleUserOptions(E& Evaluator, TNOXExprToken& Token, bool Create, int32_t ModuleType,
                            TNOXModuleUser& User) {
  if (Create) ApplyModuleUser(Evaluator, Token, 1, ModuleType, User);
  ApplyDescription(Evaluator, Token, 2, User);
}

// ---- CREATE and ALTER by kind ---------------------------------------------------------------------

using S = TNOXLocalSessionManager;

// CREATE (Create) or ALTER of every kind but databases' ALTER.
void RunCreateOrAlter(E& Evaluator, TNOXExprToken& Token, bool Create) {
  S& Session = Evaluator.Session();
  const String Name = E::SlotName(Token, 0);
  switch (Token.TokenID()) {
    case E::okDatabase:
      RunConfigSteps(Session, TConfigSteps<TNOXDatabaseContainer>{&S::BeginCreateDatabase, &S::EndCreateDatabase,
                                                                  &S::CancelCreateDatabase},
                     Name, [&](TNOXDatabaseContainer& D) { ApplyDatabaseOptions(Evaluator, Token, D); });
      break;
    case E::okUser:
      RunConfigSteps(Session,
                     Steps(Create, &S::BeginCreateUser, &S::EndCreateUser, &S::CancelCreateUser, &S::BeginAlterUser,
                           &S::EndAlterUser, &S::CancelAlterUser),
                     Name, [&](TNOXUser& User) { ApplyUserOptions(Evaluator, Token, User); });
      break;
    case E::okRole:
      RunConfigSteps(Session,
                     Steps(Create, &S::BeginCreateRole, &S::EndCreateRole, &S::CancelCreateRole, &S::BeginAlterRole,
                           &S::EndAlterRole, &S::CancelAlterRole),
                     Name, [&](TNOXRole& Role) { ApplyRoleOptions(Evaluator, Token, Role); });
      break;
    case E::okJob:
      RunConfigSteps(Session,
                     Steps(Create, &S::BeginCreateJob, &S::EndCreateJob, &S::CancelCreateJob, &S::BeginAlterJob,
                           &S::EndAlterJob, &S::CancelAlterJob),
                     Name, [&](TNOXJob& Job) { ApplyJobOptions(Evaluator, Token, Job); });
      break;
    case E::okStore:
      RunConfigSteps(Session,
                     Steps(Create, &S::BeginCreateStore, &S::EndCreateStore, &S::CancelCreateStore,
                           &S::BeginAlterStore, &S::EndAlterStore, &S::CancelAlterStore),
                     Name, [&](TNOXStore& Store) { ApplyStoreOptions(Evaluator, Token, Store); });
      break;
    case E::okModule:
      RunConfigSteps(Session,
                     Steps(Create, &S::BeginCreateModule, &S::EndCreateModule, &S::CancelCreateModule,
                           &S::BeginAlterModule, &S::EndAlterModule, &S::CancelAlterModule),
                     Name, [&](TNOXModule& Module) {
                       // A library loaded from the old path must not answer for the new one.
                       if (!Create) Module.ReleaseLibrary();
                       ApplyModuleOptions(Evaluator, Token, Module);
                     });
      break;
    case E::okTextFilter:
      RunConfigSteps(Session,
                     Steps(Create, &S::BeginCreateTextFilter, &S::EndCreateTextFilter, &S::CancelCreateTextFilter,
                           &S::BeginAlterTextFilter, &S::EndAlterTextFilter, &S::CancelAlterTextFilter),
                     Name, [&](TNOXTextFilter& Filter) { ApplyTextFilterOptions(Evaluator, Token, Create, Filter); });
      break;
    case E::okWordGenerator:
      RunConfigSteps(Session,
                     Steps(Create, &S::BeginCreateWordGenerator, &S::EndCreateWordGenerator,
                           &S::CancelCreateWordGenerator, &S::BeginAlterWordGenerator, &S::EndAlterWordGenerator,
                           &S::CancelAlterWordGenerator),
                     Name, [&](TNOXWordGenerator& Generator) {
                       ApplyModuleUserOptions(Evaluator, Token, Create, mtWordGenerator, Generator);
                     });
      break;
    case E::okMigrator:
      RunConfigSteps(Session,
                     Steps(Create, &S::BeginCreateMigrator, &S::EndCreateMigrator, &S::CancelCreateMigrator,
                           &S::BeginAlterMigrator, &S::EndAlterMigrator, &S::CancelAlterMigrator),
                     Name, [&](TNOXMigrator& Migrator) {
                       ApplyModuleUserOptions(Evaluator, Token, Create, mtMigrator, Migrator);
                     });
      break;
    default: E::RaiseNotAvailable(Token);
  }
}

// ALTER DATABASE: the options go to a temporary copy of the existing database (owned by the
// current user) that End or Cancel takes over.
void RunAlterDatabase(E& Evaluator, TNOXExprToken& Token) {
  S& Session = Evaluator.Session();
  TNOXDatabaseContainer* Existing = Session.BeginAlterDatabase(E::SlotName(Token, 0));
  TNOXDatabaseContainer* Definition = nullptr;
  try {
    Definition =
        static_cast<TNOXDatabaseContainer*>(Session.Config().Databases().GetNewObject(Session.CurrentUser()));
    Definition->Assign(Existing, true);
    Definition->SetTemporary(true);
    ApplyDatabaseOptions(Evaluator, Token, *Definition);
    Session.EndAlterDatabase(Existing, Definition);
  } catch (...) {
    RunIgnoringFailure([&] { Session.CancelAlterDatabase(Existing, Definition); });
    throw;
  }
}

}  // namespace

TNOXValue& TNOXLocalExprEvaluator::SlotValue(TNOXExprToken& Token, int32_t Slot) {
  TNOXExprToken* Argument = Token.Argument(Slot);
  Evaluate(Argument);
  return *Argument->Value();
}

String TNOXLocalExprEvaluator::SlotName(const TNOXExprToken& Token, int32_t Slot) {
  const TNOXExprToken* Argument = Token.Argument(Slot);
  return Argument == nullptr ? String() : Argument->Name();
}

std::vector<String> TNOXLocalExprEvaluator::SlotNames(const TNOXExprToken& Token, int32_t Slot) {
  std::vector<String> Names;
  if (const TNOXExprToken* List = Token.Argument(Slot)) {
    for (const TNOXExprToken* Item : List->ArgumentTokens())
      if (Item != nullptr) Names.push_back(Item->Name());
  }
  return Names;
}

String TNOXLocalExprEvaluator::TablesEventText(const std::vector<String>& Names) {
  if (Names.empty()) return u"All Tables";
  String Text;
  for (const String& Name : Names) {
    if (!Text.empty()) Text += u", ";
    Text += Name;
  }
  return Text;
}

void TNOXLocalExprEvaluator::ExecuteCreateConfigObject(TNOXExprToken& Token) { RunCreateOrAlter(*this, Token, true); }

void TNOXLocalExprEvaluator::ExecuteAlterConfigObject(TNOXExprToken& Token) {
  if (Token.TokenID() == okDatabase)
    RunAlterDatabase(*this, Token);
  else
    RunCreateOrAlter(*this, Token, false);
}

void TNOXLocalExprEvaluator::ExecuteDropConfigObject(TNOXExprToken& Token) {
  const String Name = SlotName(Token, 0);
  switch (Token.TokenID()) {
    case okDatabase: FSession.DropDatabase(Name, SlotGiven(Token, 1)); break;
    case okStore: FSession.DropStore(Name, SlotGiven(Token, 1)); break;
    case okUser: FSession.DropUser(Name); break;
    case okRole: FSession.DropRole(Name); break;
    case okJob: FSession.DropJob(Name); break;
    case okModule: FSession.DropModule(Name); break;
    case okTextFilter: FSession.DropTextFilter(Name); break;
    case okWordGenerator: FSession.DropWordGenerator(Name); break;
    case okMigrator: FSession.DropMigrator(Name); break;
    default: RaiseNotAvailable(Token);
  }
}

void TNOXLocalExprEvaluator::ExecuteRenameConfigObject(TNOXExprToken& Token) {
  const String Name = SlotName(Token, 0);
  const String NewName = SlotName(Token, 1);
  switch (Token.TokenID()) {
    case okDatabase: FSession.RenameDatabase(Name, NewName); break;
    case okStore: FSession.RenameStore(Name, NewName); break;
    case okUser: FSession.RenameUser(Name, NewName); break;
    case okRole: FSession.RenameRole(Name, NewName); break;
    case okJob: FSession.RenameJob(Name, NewName); break;
    case okModule: FSession.RenameModule(Name, NewName); break;
    case okTextFilter: FSession.RenameTextFilter(Name, NewName); break;
    case okWordGenerator: FSession.RenameWordGenerator(Name, NewName); break;
    case okMigrator: FSession.RenameMigrator(Name, NewName); break;
    default: RaiseNotAvailable(Token);
  }
}

}  // namespace nox
