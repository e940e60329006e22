// The fillers of the Configuration tables that show the configuration itself: data types,
// collations, modules and the objects served by modules, migrator details, users, roles,
// databases, jobs, stores and privileges.
#include <cmath>

#include "noxconfig.h"
#include "noxdatabases.h"
#include "noxenginesettings.h"
#include "noxinfotables.h"
#include "noxjobs.h"
#include "noxlocalconfigdb.h"
#include "noxlocalsession.h"
#include "noxlocalsystable.h"
#include "noxmodules.h"
#include "noxparam.h"
#include "noxprivileges.h"
#include "noxroutines.h"
#include "noxrow.h"
#include "noxrowsetfile.h"
#include "noxstores.h"
#include "noxstring.h"
#include "noxstrings.h"
#include "noxtablemgr.h"
#include "noxtype.h"
#include "noxusers.h"

namespace nox {

// ---- Visibility ---------------------------------------------------------------------------------------

bool TNOXConfigurationDatabase::UserVisible(TNOXUser& User) {
  // The comparison is by address, so EffectiveUser() must return the very object held in the Users
  // collection, not a copy with the same name. A null effective user matches nobody, because the
  // address of a referenced user is never null; only an administrator then sees rows.
  return FRows->Administrator() || &User == FRows->EffectiveUser();
}

// LoadDatabases and LoadDatabasePrivileges both drop these names before they test the asker's
// rights, so administrators do not see them either. Trailing spaces and case do not matter:
// "configuration  " is cut to "configuration" and still matches. Leading spaces are kept, so a
// name that starts with one does not match.
bool TNOXConfigurationDatabase::HiddenDatabaseName(StringView Name) {
  const String Trimmed = TrimRightChar(Name, u' ');
  return SameTextIgnoreCase(Trimmed, u"Configuration") || SameTextIgnoreCase(Trimmed, u"__Cursor__Cache");
}

// ---- Data types and collations ---------------------------------------------------------------------------

void TNOXConfigurationDatabase::LoadDataTypes() {
  TNOXDataTypes& Types = FSession.Config().DataTypes();
  for (int32_t i = 0; i < Types.Count(); ++i) {
    TNOXDataType& Type = *Types.GetDataType(i);
    // Each row is built between NewRow and PostRow, and the fillers share the one FRows object, so
    // a row must be posted before the next is begun. A column that no setter touches stays unset.
    FRows->NewRow();
    FRows->SetText(u"Name", Type.GetName());
    FRows->SetTextWhenSet(u"Description", Type.Description());
    FRows->SetInteger(u"BinarySize", Type.BinarySize());
    FRows->PostRow();
  }
}

void TNOXConfigurationDatabase::LoadCollations() {
  TNOXCollations& Collations = FSession.Config().Collations();
  for (int32_t i = 0; i < Collations.Count(); ++i) {
    TNOXCollation& Collation = *Collations.GetCollation(i);
    FRows->NewRow();
    FRows->SetText(u"Name", Collation.GetName());
    FRows->SetTextWhenSet(u"Description", Collation.Description());
    FRows->PostRow();
  }
}

// ---- Modules and the objects they serve --------------------------------------------------------------------

void TNOXConfigurationDatabase::LoadModules() {
  TNOXModules& Modules = FSession.Config().Modules();
  for (int32_t i = 0; i < Modules.Count(); ++i) {
    TNOXModule& Module = *Modules.GetModule(i);
    FRows->NewRow();
    FRows->SetText(u"Name", Module.GetName());
    FRows->SetTextWhenSet(u"Description", Module.Description());
    if (FRows->Administrator()) FRows->SetTextWhenSet(u"FilePath", Module.Path());
    // The guard covers one module at a time, so a module that fails does not end the listing of
    // the others. PostRow stands after the handler and runs either way. If ModuleDescription
    // throws, for example, the row still goes out with its name and FileVersion, but without the
    // file description, type, character set and both SQL columns.
    try {
      // Reading the table loads no library: what a library says of itself is shown only for a
      // module some user has loaded already.
      if (Module.Loaded()) {
        FRows->SetTextWhenSet(u"FileVersion", Module.ModuleVersion());
        FRows->SetTextWhenSet(u"FileDescription", Module.ModuleDescription());
        FRows->SetTextWhenSet(u"Type", ModuleTypeName(Module.KnownModuleType()));
        FRows->SetTextWhenSet(u"CharacterSet", ModuleCharSetName(Module.ModuleCharSet()));
      }
      // The third argument is true for anyone but an administrator. The fillers that ordinary
      // users can read pass it in the same way; LoadJobs passes a plain false because it has
      // already turned everyone else away. Keep this argument in step when adding a table.
      FRows->SetText(u"CreateSQL", Module.GetCreateSQL(true, false, !FRows->Administrator()));
      FRows->SetText(u"DropSQL", Module.GetDropSQL(true, false));
    } catch (...) {
      // The row keeps what was set before the failure.
    }
    FRows->PostRow();
  }
}

void TNOXConfigurationDatabase::LoadTextFilters() {
  TNOXTextFilters& Filters = FSession.Config().TextFilters();
  for (int32_t i = 0; i < Filters.Count(); ++i) {
    auto& Filter = static_cast<TNOXTextFilter&>(*Filters.Objects(i));
    FRows->NewRow();
    FRows->SetText(u"Name", Filter.GetName());
    FRows->SetTextWhenSet(u"Description", Filter.Description());
    FRows->SetTextWhenSet(u"Type", Filter.FilterType());
    FRows->SetTextWhenSet(u"ModuleName", Filter.ModuleName());
    FRows->SetText(u"CreateSQL", Filter.GetCreateSQL(true, false, !FRows->Administrator()));
    FRows->SetText(u"DropSQL", Filter.GetDropSQL(true, false));
    FRows->PostRow();
  }
}

// Shared by the word generators and the migrators, whose rows have the same columns. The cast
// below is unchecked, so a collection may be passed here only if its objects all derive from
// TNOXModuleUser. Text filters have their own filler because they also show a type.
void TNOXConfigurationDatabase::LoadModuleUsers(TNOXConfigObjects& Users) {
  for (int32_t i = 0; i < Users.Count(); ++i) {
    auto& User = static_cast<TNOXModuleUser&>(*Users.Objects(i));
    FRows->NewRow();
    FRows->SetText(u"Name", User.GetName());
    FRows->SetTextWhenSet(u"Description", User.Description());
    // The built-in objects name no module of the user's.
    if (!User.SystemObject()) FRows->SetTextWhenSet(u"ModuleName", User.ModuleName());
    FRows->SetText(u"CreateSQL", User.GetCreateSQL(true, false, !FRows->Administrator()));
    FRows->SetText(u"DropSQL", User.GetDropSQL(true, false));
    FRows->PostRow();
  }
}

void TNOXConfigurationDatabase::LoadWordGenerators() { LoadModuleUsers(FSession.Config().WordGenerators()); }

void TNOXConfigurationDatabase::LoadMigrators() { LoadModuleUsers(FSession.Config().Migrators()); }

// Runs Work with the selected migrator's module open; the module is closed in every case.
template <class TWork>
static void WithMigratorModule(TNOXConfig& Config, const String& MigratorName, TWork&& Work) {
  // The cast is unchecked and relies on the Migrators collection holding nothing but TNOXMigrator
  // objects. The reference is used until the module is closed again, so Work must not remove the
  // migrator from the configuration.
  auto& Migrator = static_cast<TNOXMigrator&>(*Config.Migrators().FindByName(MigratorName, true));
  // The open stands before the try on purpose: if it throws, there is no opened module to close
  // and the error goes straight to the caller. Once it has succeeded, exactly one CloseModule
  // follows, either in the handler before the rethrow or after Work returns.
  Migrator.OpenModule();
  try {
    Work(Migrator);
  } catch (...) {
    Migrator.CloseModule();
    throw;
  }
  Migrator.CloseModule();
}

void TNOXConfigurationDatabase::LoadMigratorParams() {
  // With no migrator selected the table is simply empty. The test comes before the lookup, so no
  // module is opened for it.
  if (FMigrator.empty()) return;
  WithMigratorModule(FSession.Config(), FMigrator, [&](TNOXMigrator& Migrator) {
    // The parameters are asked for first, while the module is open, and only then is the
    // migrator's value list walked. The rows are also posted inside the callback, before the
    // module closes, because Params refers to the migrator's own list.
    Migrator.GetParams();
    TNOXParamValues& Params = Migrator.ParamValues();
    for (int32_t i = 0; i < Params.Count(); ++i) {
      TNOXParamValue& Param = Params.Param(i);
      FRows->NewRow();
      FRows->SetText(u"Name", Param.Name());
      FRows->SetParamMode(Param.ParamType());
      FRows->SetTypeColumns(Param.DataType(), Param.SubType(), Param.DefinedLength(), Param.Scale(), Param.Collation(),
                            true);
      // A null value leaves DefaultValue unset instead of being turned into text, so a parameter
      // without a default does not look like one whose default is some string.
      if (!Param.GetNull()) FRows->SetText(u"DefaultValue", Param.AsString());
      FRows->PostRow();
    }
  });
}

// Kind picks the list: 0 tables, 1 views, 2 functions, and any other value procedures. The names
// are collected completely before the first row is made, so a module that fails while listing adds
// no partial set of rows.
void TNOXConfigurationDatabase::LoadMigratorNames(int32_t Kind) {
  if (FMigrator.empty()) return;
  WithMigratorModule(FSession.Config(), FMigrator, [&](TNOXMigrator& Migrator) {
    TNOXStringsList Names;
    switch (Kind) {
      case 0: Migrator.GetTableNames(Names); break;
      case 1: Migrator.GetViewNames(Names); break;
      case 2: Migrator.GetFunctionNames(Names); break;
      default: Migrator.GetProcedureNames(Names); break;
    }
    for (const String& Name : Names.Items()) {
      FRows->NewRow();
      FRows->SetText(u"Name", Name);
      FRows->PostRow();
    }
  });
}

// The numbers in these four wrappers must agree with the switch in LoadMigratorNames. A new kind
// needs its own case there, since a number without one falls to the default and lists procedures.
void TNOXConfigurationDatabase::LoadMigratorTables() { LoadMigratorNames(0); }
void TNOXConfigurationDatabase::LoadMigratorViews() { LoadMigratorNames(1); }
void TNOXConfigurationDatabase::LoadMigratorFunctions() { LoadMigratorNames(2); }
void TNOXConfigurationDatabase::LoadMigratorProcedures() { LoadMigratorNames(3); }

// ---- Users and roles ---------------------------------------------------------------------------------------

void TNOXConfigurationDatabase::LoadUsers() {
  TNOXUsers& Users = FSession.Config().Users();
  for (int32_t i = 0; i < Users.Count(); ++i) {
    TNOXUser& User = *Users.User(i);
    // An ordinary user gets at most one row, their own. LoadUserRoles applies the same test, so
    // the two tables agree about whose data is shown.
    if (!UserVisible(User)) continue;
    FRows->NewRow();
    FRows->SetText(u"Name", User.GetName());
    // Only a verifier is kept: the column can say that a password exists, never what it is.
    FRows->SetSecret(u"Password", TNOXUser::DisplayPassword());
    // Zero stands for no recorded change. It is skipped so that the column stays unset and does
    // not show the time that a zero timestamp would stand for.
    if (User.PasswordChanged() != 0) FRows->SetTimeStamp(u"PasswordLastChanged", User.PasswordChanged());
    FRows->SetTextWhenSet(u"Description", User.Description());
    FRows->SetTextWhenSet(u"Attributes", User.Attributes());
    FRows->SetText(u"CreateSQL", User.GetCreateSQL(true, false, !FRows->Administrator()));
    FRows->SetText(u"DropSQL", User.GetDropSQL(true, false));
    FRows->PostRow();
  }
}

void TNOXConfigurationDatabase::LoadRoles() {
  TNOXRoles& Roles = FSession.Config().Roles();
  for (int32_t i = 0; i < Roles.Count(); ++i) {
    TNOXRole& Role = *Roles.Role(i);
    TNOXUser* EffectiveUser = FRows->EffectiveUser();
    // Administrators see every role, others only the roles granted to them. The null test must
    // come before the call through the pointer; an asker with no effective user sees no roles.
    if (!FRows->Administrator() && (EffectiveUser == nullptr || !EffectiveUser->HasBeenGrantedRole(&Role))) continue;
    FRows->NewRow();
    FRows->SetText(u"Name", Role.GetName());
    FRows->SetTextWhenSet(u"Description", Role.Description());
    FRows->SetTextWhenSet(u"Attributes", Role.Attributes());
    FRows->SetText(u"CreateSQL", Role.GetCreateSQL(true, false, !FRows->Administrator()));
    FRows->SetText(u"DropSQL", Role.GetDropSQL(true, false));
    FRows->PostRow();
  }
}

void TNOXConfigurationDatabase::LoadUserRoles() {
  TNOXUsers& Users = FSession.Config().Users();
  for (int32_t i = 0; i < Users.Count(); ++i) {
    TNOXUser& User = *Users.User(i);
    if (!UserVisible(User)) continue;
    // The table has one row for each grant, not for each user: a visible user with three roles
    // gives three rows, and one with none gives no row.
    TNOXUserRoles& Grants = User.UserRoles();
    for (int32_t k = 0; k < Grants.Count(); ++k) {
      TNOXUserRole& Grant = *Grants.UserRole(k);
      FRows->NewRow();
      FRows->SetText(u"Name", Grant.GetName());
      FRows->SetText(u"GrantedTo", User.GetName());
      FRows->SetTextWhenSet(u"GrantedBy", Grant.GrantedByName());
      FRows->SetText(u"CreateSQL", Grant.GetCreateSQL(true, false, !FRows->Administrator()));
      FRows->SetText(u"DropSQL", Grant.GetDropSQL(true, false));
      FRows->PostRow();
    }
  }
}

// ---- Databases ------------------------------------------------------------------------------------------------

void TNOXConfigurationDatabase::LoadDatabases() {
  TNOXDatabaseContainers& Databases = FSession.Config().Databases();
  // Read once before the loop, so all rows of one filling agree on whether the catalog columns are
  // shown. When it is off, ReadCatalogInfo is not called at all and both catalog columns stay
  // unset.
  const bool ShowCatalogInfo = FSession.Settings().ShowCatalogInfo();
  for (int32_t i = 0; i < Databases.Count(); ++i) {
    TNOXDatabaseContainer& Database = *Databases.GetDatabase(i);
    if (HiddenDatabaseName(Database.GetName()) || !FRows->Visible(Database)) continue;
    FRows->NewRow();
    FRows->SetText(u"Name", Database.GetName());
    FRows->SetTextWhenSet(u"Description", Database.Description());
    FRows->SetTextWhenSet(u"Attributes", Database.Attributes());
    // The path is shown only to administrators, and not even to them for a system database.
    // LoadStores keeps the same rule for local stores.
    if (FRows->Administrator() && !Database.SystemObject()) FRows->SetTextWhenSet(u"Path", Database.Path());
    FRows->SetBoolean(u"InMemory", Database.InMemory());
    FRows->SetBoolean(u"EncryptedCatalog", Database.EncryptedCatalog());
    FRows->SetTextWhenSet(u"DefaultCollation", FSession.GetCollationName(Database.DefaultCollation()));
    if (ShowCatalogInfo) {
      int32_t CharacterSet = -1;
      int64_t Version = 0;
      // The call fills both variables by reference, and they are declared inside the loop so that
      // one database's values cannot carry over to the next. Any character set other than the two
      // named constants shows as Unknown.
      FSession.ReadCatalogInfo(Database, CharacterSet, Version);
      FRows->SetText(u"CatalogCharacterSet", CharacterSet == csAnsi      ? u"ANSI"
                                      : CharacterSet == csUnicode ? u"Unicode"
                                                                  : u"Unknown");
      FRows->SetDecimal(u"CatalogVersion", Version);
    }
    FRows->SetText(u"CreateSQL", Database.GetCreateSQL(true, false, !FRows->Administrator()));
    FRows->SetText(u"DropSQL", Database.GetDropSQL(true, false));
    FRows->PostRow();
  }
}

void TNOXConfigurationDatabase::LoadDatabasePrivileges() {
  TNOXDatabaseContainers& Databases = FSession.Config().Databases();
  for (int32_t i = 0; i < Databases.Count(); ++i) {
    TNOXDatabaseContainer& Database = *Databases.GetDatabase(i);
    // This must stay the same test as in LoadDatabases. Otherwise the privileges table would name
    // databases that the databases table keeps from the asker.
    if (HiddenDatabaseName(Database.GetName()) || !FRows->Visible(Database)) continue;
    FRows->AddPrivilegeRows(Database);
  }
}

// ---- Jobs --------------------------------------------------------------------------------------------------------

void TNOXConfigurationDatabase::LoadJobs() {
  // Jobs are for administrators only: anyone else gets an empty table and no error. The columns
  // below therefore need no further check of the asker.
  if (!FRows->Administrator()) return;
  static constexpr StringView RunTypeNames[] = {u"Once",         u"Daily",         u"Weekly",       u"Monthly",
                                                u"Every X Days", u"Every X Weeks", u"Hourly",       u"Every X Hours",
                                                u"Every X Minutes", u"At Server Start"};
  TNOXEngineManager& Engine = FSession.EngineManager();
  TNOXJobs& Jobs = FSession.Config().Jobs();
  for (int32_t i = 0; i < Jobs.Count(); ++i) {
    TNOXJob& Job = *Jobs.GetJob(i);
    FRows->NewRow();
    FRows->SetText(u"Name", Job.GetName());
    FRows->SetTextWhenSet(u"Description", Job.Description());
    FRows->SetTextWhenSet(u"Attributes", Job.Attributes());
    FRows->SetDecimal(u"Version", Job.UserVersion());
    FRows->SetTextWhenSet(u"Category", Job.RunCategory());
    FRows->SetTextWhenSet(u"UserName", Job.RunUserName());
    FRows->SetDate(u"StartDate", Job.StartDate());
    FRows->SetDate(u"EndDate", Job.EndDate());
    const int32_t RunType = Job.RunType();
    // The run type is used directly as the index, so the ten names must stay in the order of the
    // jr constants, from jrOnce at 0 to jrAtServerStart at 9. A value outside the range leaves
    // Type unset and is not used to index the table.
    if (RunType >= jrOnce && RunType <= jrAtServerStart) FRows->SetText(u"Type", RunTypeNames[RunType]);
    // Only the columns that mean something for the run type are filled. A job run every X hours
    // shows an interval and its days, one run every X days shows the interval alone, and one run
    // once or at server start shows none of these columns.
    switch (RunType) {
      case jrDaily:
      case jrWeekly:
      case jrHourly:
        FRows->SetText(u"Days", Job.DayNames());
        break;
      case jrMonthly:
        // A monthly job names its day in one of two ways: a nonzero DayOfMonth is shown by name,
        // and zero means that the plain day number applies. A row thus never has both columns set.
        if (Job.DayOfMonth() != 0)
          FRows->SetText(u"DayOfMonth", Job.DayOfMonthName());
        else
          FRows->SetInteger(u"DayNumber", Job.DayNumber());
        FRows->SetText(u"Months", Job.MonthNames());
        break;
      case jrEveryDays:
        FRows->SetInteger(u"Interval", Job.Interval());
        break;
      case jrEveryWeeks:
      case jrEveryHours:
      case jrEveryMinutes:
        FRows->SetInteger(u"Interval", Job.Interval());
        FRows->SetText(u"Days", Job.DayNames());
        break;
      default:
        break;
    }
    FRows->SetTime(u"StartTime", Job.StartTime());
    FRows->SetTime(u"EndTime", Job.EndTime());
    FRows->SetText(u"Definition", Job.Definition()->Expression());
    if (Job.LastRun() != 0) FRows->SetTimeStamp(u"LastRun", Job.LastRun());
    // The engine manager, not the job object, is asked whether the job is enabled, and it is asked
    // by name. The answer is kept so that NextRun and the Enabled column of one row cannot
    // contradict each other; a disabled job shows no next run.
    const bool Enabled = Engine.JobEnabled(Job.GetName());
    if (Enabled) {
      const int64_t NextRun = Job.NextRun();
      if (NextRun != 0) FRows->SetTimeStamp(u"NextRun", NextRun);
    }
    FRows->SetBoolean(u"Enabled", Enabled);
    FRows->SetText(u"CreateSQL", Job.GetCreateSQL(true, false, false));
    FRows->SetText(u"DropSQL", Job.GetDropSQL(true, false));
    FRows->PostRow();
  }
}

// ---- Stores ------------------------------------------------------------------------------------------------------

void TNOXConfigurationDatabase::LoadStores() {
  TNOXStores& Stores = FSession.Config().Stores();
  for (int32_t i = 0; i < Stores.Count(); ++i) {
    TNOXStore& Store = *Stores.GetStore(i);
    if (!FRows->Visible(Store)) continue;
    FRows->NewRow();
    FRows->SetText(u"Name", Store.GetName());
    FRows->SetTextWhenSet(u"Description", Store.Description());
    FRows->SetTextWhenSet(u"Attributes", Store.Attributes());
    // A store that is neither local nor remote is still listed, but with no type and no location.
    if (Store.StoreType() == stoLocal) {
      FRows->SetText(u"Type", u"Local");
      if (FRows->Administrator() && !Store.SystemObject()) FRows->SetTextWhenSet(u"Path", Store.Path());
    } else if (Store.StoreType() == stoRemote) {
      FRows->SetText(u"Type", u"Remote");
      // Ordinary users learn that a visible store is remote, but none of its connection details.
      // The password, signature and encryption password go through SetSecret, not SetText, even
      // for administrators.
      if (FRows->Administrator()) {
        FRows->SetTextWhenSet(u"Address", Store.Address());
        FRows->SetTextWhenSet(u"Host", Store.HostName());
        FRows->SetInteger(u"Port", Store.Port());
        FRows->SetTextWhenSet(u"Service", Store.Service());
        FRows->SetTextWhenSet(u"UserName", Store.UserName());
        FRows->SetSecret(u"Password", Store.Password());
        FRows->SetTextWhenSet(u"RemoteStore", Store.RemoteStore());
        FRows->SetSecret(u"Signature", Store.Signature());
        FRows->SetBoolean(u"Encrypted", Store.Encrypted());
        FRows->SetSecret(u"EncryptionPassword", Store.EncryptionPassword());
        FRows->SetInteger(u"Compression", Store.Compression());
        FRows->SetInteger(u"Timeout", Store.Timeout());
        FRows->SetBoolean(u"Ping", Store.Ping());
        FRows->SetInteger(u"PingInterval", Store.PingInterval());
      }
    }
    FRows->SetText(u"CreateSQL", Store.GetCreateSQL(true, false, !FRows->Administrator()));
    FRows->SetText(u"DropSQL", Store.GetDropSQL(true, false));
    FRows->PostRow();
  }
}

void TNOXConfigurationDatabase::LoadStorePrivileges() {
  TNOXStores& Stores = FSession.Config().Stores();
  for (int32_t i = 0; i < Stores.Count(); ++i) {
    TNOXStore& Store = *Stores.GetStore(i);
    // The same visibility test as in LoadStores, so privileges are listed only for stores the
    // asker can see there. AddPrivilegeRows makes its own rows, which is why no NewRow or PostRow
    // appears here.
    if (FRows->Visible(Store)) FRows->AddPrivilegeRows(Store);
  }
}

}  // namespace nox
