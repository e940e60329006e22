// The fillers of the Configuration tables that show the configuration itself: data types,
// collations, modules and the objects served by modules, migrator details, users, roles,
// databases, jobs, stores and privileges; and the row writing all fillers share.
#include <cmath>

#include "noxconfig.h"
#include "noxdatabases.h"
#include "noxenginesettings.h"
#include "noxinfotables.h"
#include "noxjobs.h"
#include "noxlocalconfigdb.h"
#include "noxlocalsession.h"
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

// ---- Row writing --------------------------------------------------------------------------------------

void TNOXConfigurationDatabase::NewRow() {
  FRow->Initialize();
  FRowValues->Clear();
}

void TNOXConfigurationDatabase::PostRow() {
  int32_t Number = 0;
  int32_t Version = 0;
  int32_t UpdateCounter = 0;
  FTableManager->Insert(*FRowValues, Number, Version, UpdateCounter, false);
}

// The position of ColumnName among Definition's columns, counting the hidden row ID as 0; a name
// the definition does not have is a fault of the filler.
static int32_t DefinitionColumn(const TNOXInfoTable& Definition, StringView ColumnName) {
  for (size_t i = 0; i < Definition.Columns.size(); ++i)
    if (Definition.Columns[i].Name == ColumnName) return static_cast<int32_t>(i) + 1;
  throw ENOXException(ErrOther, FormatMsg(u"Unknown column %s of the table %s", {ColumnName, Definition.Name}));
}

TNOXRowValue& TNOXConfigurationDatabase::Column(StringView ColumnName) {
  return FRowValues->RowValue(DefinitionColumn(*FDefinition, ColumnName));
}

void TNOXConfigurationDatabase::SetText(StringView ColumnName, StringView Value) { Column(ColumnName).SetAsString(Value); }

void TNOXConfigurationDatabase::SetTextWhenSet(StringView ColumnName, StringView Value) {
  if (!Value.empty()) SetText(ColumnName, Value);
}

void TNOXConfigurationDatabase::SetInteger(StringView ColumnName, int32_t Value) {
  Column(ColumnName).SetAsInteger(Value);
}

void TNOXConfigurationDatabase::SetBigInt(StringView ColumnName, int64_t Value) {
  Column(ColumnName).SetAsLargeInt(Value);
}

void TNOXConfigurationDatabase::SetBoolean(StringView ColumnName, bool Value) {
  Column(ColumnName).SetAsBoolean(Value);
}

void TNOXConfigurationDatabase::SetDecimal(StringView ColumnName, int64_t Value) {
  Column(ColumnName).SetAsCurrency(Value);
}

void TNOXConfigurationDatabase::SetDate(StringView ColumnName, int32_t Value) { Column(ColumnName).SetAsDate(Value); }

void TNOXConfigurationDatabase::SetTime(StringView ColumnName, int32_t Value) { Column(ColumnName).SetAsTime(Value); }

void TNOXConfigurationDatabase::SetTimeStamp(StringView ColumnName, int64_t Value) {
  Column(ColumnName).SetAsTimeStamp(Value);
}

void TNOXConfigurationDatabase::SetSecret(StringView ColumnName, StringView Value) {
  const int32_t Position = DefinitionColumn(*FDefinition, ColumnName);
  SetTextWhenSet(ColumnName, InfoColumnText(FDefinition->Columns[size_t(Position - 1)], Value,
                                            FSession.Settings().ShowPasswords()));
}

bool TNOXConfigurationDatabase::Visible(TNOXPrivilegedConfigObject& Object) {
  return FAdministrator || Object.ObjectVisible(FEffectiveUser);
}

bool TNOXConfigurationDatabase::UserVisible(TNOXUser& User) { return FAdministrator || &User == FEffectiveUser; }

bool TNOXConfigurationDatabase::GrantedToEffectiveUser(TNOXAuthorization* Grantee) {
  if (Grantee == nullptr || FEffectiveUser == nullptr) return false;
  if (Grantee == FEffectiveUser) return true;
  auto* Role = dynamic_cast<TNOXRole*>(Grantee);
  return Role != nullptr && FEffectiveUser->HasBeenGrantedRole(Role);
}

void TNOXConfigurationDatabase::AddPrivilegeRows(TNOXPrivilegedConfigObject& Object) {
  TNOXPrivileges& Privileges = Object.Privileges();
  for (int32_t i = 0; i < Privileges.Count(); ++i) {
    auto* Privilege = static_cast<TNOXPrivilege*>(Privileges.Objects(i));
    if (Privilege->GrantedToName().empty()) continue;
    if (!FAdministrator && !GrantedToEffectiveUser(Privilege->GrantedTo())) continue;
    NewRow();
    SetText(u"Name", Object.GetName());
    SetText(u"Privilege", GetPrivilegeName(Privilege->Number()));
    SetText(u"GrantedTo", Privilege->GrantedToName());
    SetTextWhenSet(u"GrantedBy", Privilege->GrantedByName());
    PostRow();
  }
}

bool TNOXConfigurationDatabase::HiddenDatabaseName(StringView Name) {
  const String Trimmed = TrimRightChar(Name, u' ');
  return SameTextIgnoreCase(Trimmed, u"Configuration") || SameTextIgnoreCase(Trimmed, u"__Cursor__Cache");
}

// ---- Data types and collations ---------------------------------------------------------------------------

void TNOXConfigurationDatabase::LoadDataTypes() {
  TNOXDataTypes& Types = FSession.Config().DataTypes();
  for (int32_t i = 0; i < Types.Count(); ++i) {
    TNOXDataType& Type = *Types.GetDataType(i);
    NewRow();
    SetText(u"Name", Type.GetName());
    SetTextWhenSet(u"Description", Type.Description());
    SetInteger(u"BinarySize", Type.BinarySize());
    PostRow();
  }
}

void TNOXConfigurationDatabase::LoadCollations() {
  TNOXCollations& Collations = FSession.Config().Collations();
  for (int32_t i = 0; i < Collations.Count(); ++i) {
    TNOXCollation& Collation = *Collations.GetCollation(i);
    NewRow();
    SetText(u"Name", Collation.GetName());
    SetTextWhenSet(u"Description", Collation.Description());
    PostRow();
  }
}

// ---- Modules and the objects they serve --------------------------------------------------------------------

void TNOXConfigurationDatabase::LoadModules() {
  TNOXModules& Modules = FSession.Config().Modules();
  for (int32_t i = 0; i < Modules.Count(); ++i) {
    TNOXModule& Module = *Modules.GetModule(i);
    NewRow();
    SetText(u"Name", Module.GetName());
    SetTextWhenSet(u"Description", Module.Description());
    if (Administrator()) SetTextWhenSet(u"FilePath", Module.Path());
    try {
      // Reading the table loads no library: what a library says of itself is shown only for a
      // module some user has loaded already.
      if (Module.Loaded()) {
        SetTextWhenSet(u"FileVersion", Module.ModuleVersion());
        SetTextWhenSet(u"FileDescription", Module.ModuleDescription());
        SetTextWhenSet(u"Type", ModuleTypeName(Module.KnownModuleType()));
        SetTextWhenSet(u"CharacterSet", ModuleCharSetName(Module.ModuleCharSet()));
      }
      SetText(u"CreateSQL", Module.GetCreateSQL(true, false, !Administrator()));
      SetText(u"DropSQL", Module.GetDropSQL(true, false));
    } catch (...) {
      // The row keeps what was set before the failure.
    }
    PostRow();
  }
}

void TNOXConfigurationDatabase::LoadTextFilters() {
  TNOXTextFilters& Filters = FSession.Config().TextFilters();
  for (int32_t i = 0; i < Filters.Count(); ++i) {
    auto& Filter = static_cast<TNOXTextFilter&>(*Filters.Objects(i));
    NewRow();
    SetText(u"Name", Filter.GetName());
    SetTextWhenSet(u"Description", Filter.Description());
    SetTextWhenSet(u"Type", Filter.FilterType());
    SetTextWhenSet(u"ModuleName", Filter.ModuleName());
    SetText(u"CreateSQL", Filter.GetCreateSQL(true, false, !Administrator()));
    SetText(u"DropSQL", Filter.GetDropSQL(true, false));
    PostRow();
  }
}

void TNOXConfigurationDatabase::LoadModuleUsers(TNOXConfigObjects& Users) {
  for (int32_t i = 0; i < Users.Count(); ++i) {
    auto& User = static_cast<TNOXModuleUser&>(*Users.Objects(i));
    NewRow();
    SetText(u"Name", User.GetName());
    SetTextWhenSet(u"Description", User.Description());
    // The built-in objects name no module of the user's.
    if (!User.SystemObject()) SetTextWhenSet(u"ModuleName", User.ModuleName());
    SetText(u"CreateSQL", User.GetCreateSQL(true, false, !Administrator()));
    SetText(u"DropSQL", User.GetDropSQL(true, false));
    PostRow();
  }
}

void TNOXConfigurationDatabase::LoadWordGenerators() { LoadModuleUsers(FSession.Config().WordGenerators()); }

void TNOXConfigurationDatabase::LoadMigrators() { LoadModuleUsers(FSession.Config().Migrators()); }

// Runs Work with the selected migrator's module open; the module is closed in every case.
template <class TWork>
static void WithMigratorModule(TNOXConfig& Config, const String& MigratorName, TWork&& Work) {
  auto& Migrator = static_cast<TNOXMigrator&>(*Config.Migrators().FindByName(MigratorName, true));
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
  if (FMigrator.empty()) return;
  static constexpr StringView ModeNames[] = {u"Unknown", u"In", u"Out", u"InOut"};
  WithMigratorModule(FSession.Config(), FMigrator, [&](TNOXMigrator& Migrator) {
    Migrator.GetParams();
    TNOXParamValues& Params = Migrator.ParamValues();
    for (int32_t i = 0; i < Params.Count(); ++i) {
      TNOXParamValue& Param = Params.Param(i);
      const int32_t Type = Param.DataType();
      NewRow();
      SetText(u"Name", Param.Name());
      const int32_t Mode = Param.ParamType();
      SetText(u"Mode", Mode >= 0 && Mode <= 3 ? ModeNames[Mode] : ModeNames[0]);
      SetText(u"Type", GetDataTypeName(Type, Param.SubType()));
      if (Type == dtChar || (Type == dtBlob && Param.SubType() == dstCLOB))
        SetTextWhenSet(u"Collation", FSession.GetCollationName(Param.Collation()));
      if (Type == dtChar || Type == dtByte) SetInteger(u"Length", Param.DefinedLength());
      if (Type == dtSmallInt || Type == dtInteger || Type == dtBigInt) SetInteger(u"Scale", Param.Scale());
      if (Type == dtFloat) SetInteger(u"Precision", 16);
      if (Type == dtDecimal) {
        SetInteger(u"Precision", 19);
        SetInteger(u"Scale", Param.Scale());
      }
      if (!Param.GetNull()) SetText(u"DefaultValue", Param.AsString());
      PostRow();
    }
  });
}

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
      NewRow();
      SetText(u"Name", Name);
      PostRow();
    }
  });
}

void TNOXConfigurationDatabase::LoadMigratorTables() { LoadMigratorNames(0); }
void TNOXConfigurationDatabase::LoadMigratorViews() { LoadMigratorNames(1); }
void TNOXConfigurationDatabase::LoadMigratorFunctions() { LoadMigratorNames(2); }
void TNOXConfigurationDatabase::LoadMigratorProcedures() { LoadMigratorNames(3); }

// ---- Users and roles ---------------------------------------------------------------------------------------

void TNOXConfigurationDatabase::LoadUsers() {
  TNOXUsers& Users = FSession.Config().Users();
  for (int32_t i = 0; i < Users.Count(); ++i) {
    TNOXUser& User = *Users.User(i);
    if (!UserVisible(User)) continue;
    NewRow();
    SetText(u"Name", User.GetName());
    // Only a verifier is kept: the column can say that a password exists, never what it is.
    SetSecret(u"Password", TNOXUser::DisplayPassword());
    if (User.PasswordChanged() != 0) SetTimeStamp(u"PasswordLastChanged", User.PasswordChanged());
    SetTextWhenSet(u"Description", User.Description());
    SetTextWhenSet(u"Attributes", User.Attributes());
    SetText(u"CreateSQL", User.GetCreateSQL(true, false, !Administrator()));
    SetText(u"DropSQL", User.GetDropSQL(true, false));
    PostRow();
  }
}

void TNOXConfigurationDatabase::LoadRoles() {
  TNOXRoles& Roles = FSession.Config().Roles();
  for (int32_t i = 0; i < Roles.Count(); ++i) {
    TNOXRole& Role = *Roles.Role(i);
    if (!FAdministrator && (FEffectiveUser == nullptr || !FEffectiveUser->HasBeenGrantedRole(&Role))) continue;
    NewRow();
    SetText(u"Name", Role.GetName());
    SetTextWhenSet(u"Description", Role.Description());
    SetTextWhenSet(u"Attributes", Role.Attributes());
    SetText(u"CreateSQL", Role.GetCreateSQL(true, false, !Administrator()));
    SetText(u"DropSQL", Role.GetDropSQL(true, false));
    PostRow();
  }
}

void TNOXConfigurationDatabase::LoadUserRoles() {
  TNOXUsers& Users = FSession.Config().Users();
  for (int32_t i = 0; i < Users.Count(); ++i) {
    TNOXUser& User = *Users.User(i);
    if (!UserVisible(User)) continue;
    TNOXUserRoles& Grants = User.UserRoles();
    for (int32_t k = 0; k < Grants.Count(); ++k) {
      TNOXUserRole& Grant = *Grants.UserRole(k);
      NewRow();
      SetText(u"Name", Grant.GetName());
      SetText(u"GrantedTo", User.GetName());
      SetTextWhenSet(u"GrantedBy", Grant.GrantedByName());
      SetText(u"CreateSQL", Grant.GetCreateSQL(true, false, !Administrator()));
      SetText(u"DropSQL", Grant.GetDropSQL(true, false));
      PostRow();
    }
  }
}

// ---- Databases ------------------------------------------------------------------------------------------------

void TNOXConfigurationDatabase::LoadDatabases() {
  TNOXDatabaseContainers& Databases = FSession.Config().Databases();
  const bool ShowCatalogInfo = FSession.Settings().ShowCatalogInfo();
  for (int32_t i = 0; i < Databases.Count(); ++i) {
    TNOXDatabaseContainer& Database = *Databases.GetDatabase(i);
    if (HiddenDatabaseName(Database.GetName()) || !Visible(Database)) continue;
    NewRow();
    SetText(u"Name", Database.GetName());
    SetTextWhenSet(u"Description", Database.Description());
    SetTextWhenSet(u"Attributes", Database.Attributes());
    if (Administrator() && !Database.SystemObject()) SetTextWhenSet(u"Path", Database.Path());
    SetBoolean(u"InMemory", Database.InMemory());
    SetBoolean(u"EncryptedCatalog", Database.EncryptedCatalog());
    SetTextWhenSet(u"DefaultCollation", FSession.GetCollationName(Database.DefaultCollation()));
    if (ShowCatalogInfo) {
      int32_t CharacterSet = -1;
      int64_t Version = 0;
      FSession.ReadCatalogInfo(Database, CharacterSet, Version);
      SetText(u"CatalogCharacterSet", CharacterSet == csAnsi      ? u"ANSI"
                                      : CharacterSet == csUnicode ? u"Unicode"
                                                                  : u"Unknown");
      SetDecimal(u"CatalogVersion", Version);
    }
    SetText(u"CreateSQL", Database.GetCreateSQL(true, false, !Administrator()));
    SetText(u"DropSQL", Database.GetDropSQL(true, false));
    PostRow();
  }
}

void TNOXConfigurationDatabase::LoadDatabasePrivileges() {
  TNOXDatabaseContainers& Databases = FSession.Config().Databases();
  for (int32_t i = 0; i < Databases.Count(); ++i) {
    TNOXDatabaseContainer& Database = *Databases.GetDatabase(i);
    if (HiddenDatabaseName(Database.GetName()) || !Visible(Database)) continue;
    AddPrivilegeRows(Database);
  }
}

// ---- Jobs --------------------------------------------------------------------------------------------------------

void TNOXConfigurationDatabase::LoadJobs() {
  if (!Administrator()) return;
  static constexpr StringView RunTypeNames[] = {u"Once",         u"Daily",         u"Weekly",       u"Monthly",
                                                u"Every X Days", u"Every X Weeks", u"Hourly",       u"Every X Hours",
                                                u"Every X Minutes", u"At Server Start"};
  TNOXEngineManager& Engine = FSession.EngineManager();
  TNOXJobs& Jobs = FSession.Config().Jobs();
  for (int32_t i = 0; i < Jobs.Count(); ++i) {
    TNOXJob& Job = *Jobs.GetJob(i);
    NewRow();
    SetText(u"Name", Job.GetName());
    SetTextWhenSet(u"Description", Job.Description());
    SetTextWhenSet(u"Attributes", Job.Attributes());
    SetDecimal(u"Version", Job.UserVersion());
    SetTextWhenSet(u"Category", Job.RunCategory());
    SetTextWhenSet(u"UserName", Job.RunUserName());
    SetDate(u"StartDate", Job.StartDate());
    SetDate(u"EndDate", Job.EndDate());
    const int32_t RunType = Job.RunType();
    if (RunType >= jrOnce && RunType <= jrAtServerStart) SetText(u"Type", RunTypeNames[RunType]);
    switch (RunType) {
      case jrDaily:
      case jrWeekly:
      case jrHourly:
        SetText(u"Days", Job.DayNames());
        break;
      case jrMonthly:
        if (Job.DayOfMonth() != 0)
          SetText(u"DayOfMonth", Job.DayOfMonthName());
        else
          SetInteger(u"DayNumber", Job.DayNumber());
        SetText(u"Months", Job.MonthNames());
        break;
      case jrEveryDays:
        SetInteger(u"Interval", Job.Interval());
        break;
      case jrEveryWeeks:
      case jrEveryHours:
      case jrEveryMinutes:
        SetInteger(u"Interval", Job.Interval());
        SetText(u"Days", Job.DayNames());
        break;
      default:
        break;
    }
    SetTime(u"StartTime", Job.StartTime());
    SetTime(u"EndTime", Job.EndTime());
    SetText(u"Definition", Job.Definition()->Expression());
    if (Job.LastRun() != 0) SetTimeStamp(u"LastRun", Job.LastRun());
    const bool Enabled = Engine.JobEnabled(Job.GetName());
    if (Enabled) {
      const int64_t NextRun = Job.NextRun();
      if (NextRun != 0) SetTimeStamp(u"NextRun", NextRun);
    }
    SetBoolean(u"Enabled", Enabled);
    SetText(u"CreateSQL", Job.GetCreateSQL(true, false, false));
    SetText(u"DropSQL", Job.GetDropSQL(true, false));
    PostRow();
  }
}

// ---- Stores ------------------------------------------------------------------------------------------------------

void TNOXConfigurationDatabase::LoadStores() {
  TNOXStores& Stores = FSession.Config().Stores();
  for (int32_t i = 0; i < Stores.Count(); ++i) {
    TNOXStore& Store = *Stores.GetStore(i);
    if (!Visible(Store)) continue;
    NewRow();
    SetText(u"Name", Store.GetName());
    SetTextWhenSet(u"Description", Store.Description());
    SetTextWhenSet(u"Attributes", Store.Attributes());
    if (Store.StoreType() == stoLocal) {
      SetText(u"Type", u"Local");
      if (Administrator() && !Store.SystemObject()) SetTextWhenSet(u"Path", Store.Path());
    } else if (Store.StoreType() == stoRemote) {
      SetText(u"Type", u"Remote");
      if (Administrator()) {
        SetTextWhenSet(u"Address", Store.Address());
        SetTextWhenSet(u"Host", Store.HostName());
        SetInteger(u"Port", Store.Port());
        SetTextWhenSet(u"Service", Store.Service());
        SetTextWhenSet(u"UserName", Store.UserName());
        SetSecret(u"Password", Store.Password());
        SetTextWhenSet(u"RemoteStore", Store.RemoteStore());
        SetSecret(u"Signature", Store.Signature());
        SetBoolean(u"Encrypted", Store.Encrypted());
        SetSecret(u"EncryptionPassword", Store.EncryptionPassword());
        SetInteger(u"Compression", Store.Compression());
        SetInteger(u"Timeout", Store.Timeout());
        SetBoolean(u"Ping", Store.Ping());
        SetInteger(u"PingInterval", Store.PingInterval());
      }
    }
    SetText(u"CreateSQL", Store.GetCreateSQL(true, false, !Administrator()));
    SetText(u"DropSQL", Store.GetDropSQL(true, false));
    PostRow();
  }
}

void TNOXConfigurationDatabase::LoadStorePrivileges() {
  TNOXStores& Stores = FSession.Config().Stores();
  for (int32_t i = 0; i < Stores.Count(); ++i) {
    TNOXStore& Store = *Stores.GetStore(i);
    if (Visible(Store)) AddPrivilegeRows(Store);
  }
}

}  // namespace nox
