// Damaged configuration and catalog bodies, shared by the damage tests and the fuzz targets: valid
// bodies written by the engine, the damage done to them (cuts, duplicated and deleted chunks,
// boundary integers), and the work a damaged body must survive: load, validation, a reload over the
// loaded state, use of every object (owners, visibility, definitions) and a save. Every step ends in
// success or an engine error (ENOXException); anything else is a fault.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "noxcatalog.h"
#include "noxconfig.h"
#include "noxdatabases.h"
#include "noxerror.h"
#include "noxjobs.h"
#include "noxtriggers.h"
#include "noxmodules.h"
#include "noxprivileges.h"
#include "noxschemas.h"
#include "noxstores.h"
#include "noxstream.h"
#include "noxusers.h"
#include "table_builder.h"

namespace nox::test {

// ---- valid bodies ---------------------------------------------------------------------------------

inline TBytes StreamBytes(const TNOXMemoryStream& Stream) {
  return TBytes(Stream.Memory(), Stream.Memory() + Stream.Size());
}

// The body the configuration or catalog file holds for Root.
template <class TRoot>
TBytes RootBody(TRoot& Root) {
  Root.SetVersion(CatalogFormatVersion);
  TNOXMemoryStream Stream(Root.GetConfigCharacterSet());
  Root.Save(Stream, false);
  return StreamBytes(Stream);
}

// A user Name with a password, a lock slot and the role Granted (when given).
inline TNOXUser* AddDamageUser(TNOXConfig& Config, StringView Name, TNOXRole* Granted) {
  auto User = std::make_unique<TNOXUser>(&Config);
  User->SetName(Name);
  User->SetPassword(u"Secret-" + String(Name));
  User->SetLockSlot(Config.GetNewUserLockSlot());
  if (Granted) User->GrantRole(Config.GetSystemUser(), Granted);
  Config.Users().Add(User.get());
  return User.release();
}

// Fills a configuration with one object of every kind it saves, owned by and granted to users and
// roles of its own: a user "Anna" in role "Clerks", a user "Ben", a database "Sales" owned by Anna,
// a job run by Ben, a store with secrets, a module with a text filter, a word generator and a
// migrator that use it.
inline void FillDamageConfig(TNOXConfig& Config) {
  auto Clerks = std::make_unique<TNOXRole>(&Config);
  Clerks->SetName(u"Clerks");
  Config.Roles().Add(Clerks.get());
  TNOXRole* Role = Clerks.release();
  TNOXUser* Anna = AddDamageUser(Config, u"Anna", Role);
  TNOXUser* Ben = AddDamageUser(Config, u"Ben", nullptr);

  auto Database = std::make_unique<TNOXDatabaseContainer>(&Config, Anna);
  Database->SetName(u"Sales");
  Database->SetPath(u"/data/sales");
  Config.Databases().Add(Database.get());
  TNOXDatabaseContainer* Sales = Database.release();
  Sales->GrantDefaultPrivileges();
  Sales->GrantAllPrivileges(Anna, Role);
  Sales->GrantRestrictedPrivileges(Anna, Ben);

  auto Job = std::make_unique<TNOXJob>(&Config);
  Job->SetName(u"Nightly");
  Job->SetRunUser(Ben);
  Job->SetLockSlot(Config.GetNewJobLockSlot());
  Config.Jobs().Add(Job.release());

  auto* Store = static_cast<TNOXStore*>(Config.Stores().GetNewObject(Anna));
  Store->SetName(u"Backups");
  Store->SetPath(u"/data/backups");
  Config.Stores().Add(Store);
  Store->GrantDefaultPrivileges();
  Store->GrantAllPrivileges(Anna, Ben);
  Store->SetPassword(u"Remote-Secret");

  auto Module = std::make_unique<TNOXModule>(&Config);
  Module->SetName(u"Filters");
  Module->SetPath(u"/lib/filters.so");
  Module->SetLockSlot(Config.GetNewModuleLockSlot());
  Config.Modules().Add(Module.get());
  TNOXModule* Library = Module.release();
  auto Filter = std::make_unique<TNOXTextFilter>(&Config);
  Filter->SetName(u"Pdf");
  Filter->SetFilterType(u"PDF");
  Filter->SetModule(Library);
  Config.TextFilters().Add(Filter.release());
  auto Generator = std::make_unique<TNOXWordGenerator>(&Config);
  Generator->SetName(u"Stems");
  Generator->SetModule(Library);
  Config.WordGenerators().Add(Generator.release());
  auto Migrator = std::make_unique<TNOXMigrator>(&Config);
  Migrator->SetName(u"Legacy");
  Migrator->SetModule(Library);
  Config.Migrators().Add(Migrator.release());
}

// A base table Name of List owned by Owner, with its system columns.
inline TNOXBaseTable& AddDamageTable(TNOXBaseTables& List, StringView Name, TNOXUser* Owner) {
  auto Table = std::unique_ptr<TNOXBaseTable>(static_cast<TNOXBaseTable*>(List.GetNewObject(Owner)));
  Table->SetName(Name);
  Table->CreateSystemColumns();
  List.Add(Table.get());
  Table->GrantDefaultPrivileges();
  return *Table.release();
}

// Fills a catalog of Config (filled by FillDamageConfig) with two schemas of tables owned by its
// users: columns of every kind of type, key, unique, foreign-key and check constraints, plain and
// text indexes, and grants to a user and a role.
inline void FillDamageCatalog(TNOXConfig& Config, TNOXCatalog& Catalog) {
  TNOXUser* Anna = static_cast<TNOXUser*>(Config.Users().FindByName(u"Anna", false));
  TNOXUser* Ben = static_cast<TNOXUser*>(Config.Users().FindByName(u"Ben", false));
  auto* Clerks = static_cast<TNOXRole*>(Config.Roles().FindByName(u"Clerks", false));

  TTableBuilder Customers(AddDamageTable(Catalog.DefaultSchema()->Tables(), u"Customers", Anna));
  TNOXColumn* ID = Customers.Column(u"ID", dtInteger, [](TNOXColumn& C) { C.SetRequired(true); });
  TNOXColumn* Name = Customers.Column(u"Name", dtChar, [](TNOXColumn& C) { C.SetLength(30); });
  TNOXColumn* Code = Customers.Column(u"Code", dtChar, [](TNOXColumn& C) {
    C.SetSubType(dstFixed);
    C.SetLength(4);
  });
  Customers.Column(u"Photo", dtBlob);
  TNOXColumn* Notes = Customers.Column(u"Notes", dtBlob, [](TNOXColumn& C) { C.SetSubType(dstCLOB); });
  Customers.Column(u"Balance", dtDecimal, [](TNOXColumn& C) { C.SetScale(2); });
  Customers.Column(u"Born", dtDate);
  Customers.Column(u"Since", dtTimeStamp);
  Customers.Column(u"Term", dtDayTimeInterval, [](TNOXColumn& C) { C.SetSubType(iqDayToSecond); });
  TNOXConstraint* Key = Customers.Constraint(u"CustomerKey", ctPrimaryKey, {ID});
  Customers.Constraint(u"UniqueCode", ctUnique, {Code});
  Customers.Constraint(u"PositiveID", ctCheck, {}, [](TNOXConstraint& C) { C.SetCheckExpression(u"ID > 0"); });
  Customers.Index(u"CustomerKey", itPrimaryKey, {ID});
  Customers.Index(u"ByName", itPlain, {Name, ID}, {ID});
  Customers.Index(u"NoteWords", itText, {Notes});
  Customers.Table().GrantAllPrivileges(Anna, Clerks);

  TTableBuilder Orders(AddDamageTable(Catalog.DefaultSchema()->Tables(), u"Orders", Ben));
  TNOXColumn* Number = Orders.Column(u"Number", dtBigInt);
  TNOXColumn* Customer = Orders.Column(u"Customer", dtInteger);
  Orders.Column(u"Paid", dtBoolean);
  Orders.Column(u"Amount", dtFloat);
  Orders.Constraint(u"OrderKey", ctPrimaryKey, {Number});
  Orders.ForeignKey(u"OrderCustomer", {Customer}, Customers.Table(), Key, {ID});
  Orders.Index(u"ByCustomer", itPlain, {Customer});
  Orders.Table().GrantRestrictedPrivileges(Ben, Anna);

  auto Archive = std::unique_ptr<TNOXSchema>(static_cast<TNOXSchema*>(Catalog.Schemas().GetNewObject(Anna)));
  Archive->SetName(u"Archive");
  Catalog.Schemas().Add(Archive.get());
  TNOXSchema* Schema = Archive.release();
  Schema->GrantDefaultPrivileges();
  TTableBuilder Old(AddDamageTable(Schema->Tables(), u"OldOrders", Anna));
  Old.Column(u"Number", dtBigInt);
  Old.Column(u"Raw", dtByte, [](TNOXColumn& C) { C.SetLength(16); });
}

// ---- damage ---------------------------------------------------------------------------------------

// Integers at the edges of the counts, lengths, IDs and versions a body holds.
inline constexpr int32_t BoundaryIntegers[] = {0, 1, -1, 2, 255, 256, 4095, 4096, 32767, 32768, 65535, 65536,
                                                INT32_MAX, INT32_MIN, INT32_MAX - 1, 20500, 20600};

// A copy of Body with one to three pieces of damage, drawn from Random: a cut, a chunk duplicated
// in place, a chunk deleted, or a boundary integer written over four bytes.
inline TBytes DamageBody(const TBytes& Body, std::mt19937& Random) {
  TBytes Damaged = Body;
  const int Steps = 1 + int(Random() % 3);
  for (int Step = 0; Step < Steps && !Damaged.empty(); ++Step) {
    const size_t At = Random() % Damaged.size();
    const size_t Length = 1 + Random() % std::min<size_t>(64, Damaged.size() - At);
    switch (Random() % 4) {
      case 0:
        Damaged.resize(At);
        break;
      case 1:
        Damaged.insert(Damaged.begin() + long(At + Length), Damaged.begin() + long(At),
                       Damaged.begin() + long(At + Length));
        break;
      case 2:
        Damaged.erase(Damaged.begin() + long(At), Damaged.begin() + long(At + Length));
        break;
      default: {
        const int32_t Value = BoundaryIntegers[Random() % std::size(BoundaryIntegers)];
        for (size_t i = 0; i < 4 && At + i < Damaged.size(); ++i) Damaged[At + i] = uint8_t(uint32_t(Value) >> (8 * i));
        break;
      }
    }
  }
  return Damaged;
}

// ---- the work a body must survive -------------------------------------------------------------------

// Runs Step; an engine error ends it and is reported as false.
template <class F>
bool EngineStep(F&& Step) {
  try {
    Step();
    return true;
  } catch (const ENOXException&) {
    return false;
  }
}

inline void LoadBody(TNOXLockableConfigObject& Root, const TBytes& Body) {
  TNOXMemoryStream Stream(Root.GetConfigCharacterSet());
  Stream.Write(Body.data(), int32_t(Body.size()));
  Stream.SetPosition(0);
  Root.Load(Stream);
}

// The users of the configuration that the checks of visibility run as.
inline std::vector<TNOXUser*> DamageUsers(TNOXConfig& Config) {
  std::vector<TNOXUser*> Users;
  for (int32_t i = 0; i < Config.Users().Count(); ++i) Users.push_back(static_cast<TNOXUser*>(Config.Users().Objects(i)));
  return Users;
}

inline void UseObject(TNOXConfigObject* Object, const std::vector<TNOXUser*>& Users);

// Uses every element of List.
inline void UseList(TNOXConfigObjects& List, const std::vector<TNOXUser*>& Users) {
  for (int32_t i = 0; i < List.Count(); ++i) UseObject(List.Objects(i), Users);
}

// Reads an object the way sessions do: its definition texts, its owner and who can see it, and
// then the same of every object it holds.
inline void UseObject(TNOXConfigObject* Object, const std::vector<TNOXUser*>& Users) {
  EngineStep([&] { Object->GetCreateSQL(true, false, false); });
  EngineStep([&] { Object->GetDropSQL(false, false); });
  if (auto* Privileged = dynamic_cast<TNOXPrivilegedConfigObject*>(Object)) {
    EngineStep([&] { Privileged->Owner(); });
    for (TNOXUser* User : Users) EngineStep([&] { Privileged->ObjectVisible(User); });
  }
  if (auto* List = dynamic_cast<TNOXConfigObjects*>(Object)) UseList(*List, Users);
  if (auto* User = dynamic_cast<TNOXUser*>(Object)) UseList(User->UserRoles(), Users);
  if (auto* Schema = dynamic_cast<TNOXSchema*>(Object)) {
    UseList(Schema->Tables(), Users);
    UseList(Schema->Views(), Users);
    UseList(Schema->Procedures(), Users);
    UseList(Schema->Functions(), Users);
  }
  if (auto* Table = dynamic_cast<TNOXVirtualTable*>(Object)) {
    UseList(Table->Columns(), Users);
    UseList(Table->Indexes(), Users);
    UseList(Table->Triggers(), Users);
  }
  if (auto* Table = dynamic_cast<TNOXBaseTable*>(Object)) UseList(Table->Constraints(), Users);
  if (auto* Index = dynamic_cast<TNOXIndex*>(Object)) UseList(Index->IndexColumns(), Users);
}

// Every list a configuration saves, used as a session uses it.
inline void UseConfig(TNOXConfig& Config) {
  const std::vector<TNOXUser*> Users = DamageUsers(Config);
  for (TNOXConfigObjects* List : std::initializer_list<TNOXConfigObjects*>{
           &Config.TextFilters(), &Config.WordGenerators(), &Config.Migrators(), &Config.Users(), &Config.Roles(),
           &Config.Databases(), &Config.Jobs(), &Config.Stores(), &Config.Modules()})
    UseList(*List, Users);
  for (TNOXUser* User : Users) Config.IsAdministrator(User);
}

inline void UseCatalog(TNOXConfig& Config, TNOXCatalog& Catalog) {
  const std::vector<TNOXUser*> Users = DamageUsers(Config);
  UseList(Catalog.Schemas(), Users);
}

// Loads Body into Root, then validates it and loads the body again over the loaded state. A body
// that does not load is followed by Valid, as a reader that fails on a file reads its backup copy.
inline void LoadDamagedBody(TNOXLockableConfigObject& Root, const TBytes& Body, const TBytes& Valid) {
  if (!EngineStep([&] { LoadBody(Root, Body); })) {
    EngineStep([&] { LoadBody(Root, Valid); });
    return;
  }
  EngineStep([&] { Root.Validate(); });
  EngineStep([&] { LoadBody(Root, Body); });
}

// Saves Root and loads what it saved into Copy.
inline void SaveAndReload(TNOXLockableConfigObject& Root, TNOXLockableConfigObject& Copy) {
  TNOXMemoryStream Saved(Root.GetConfigCharacterSet());
  if (!EngineStep([&] { Root.Save(Saved, false); })) return;
  Saved.SetPosition(0);
  EngineStep([&] { Copy.Load(Saved); });
}

// The whole work on a configuration body: Config and Copy are fresh configurations.
inline void ExerciseConfigBody(TNOXConfig& Config, TNOXConfig& Copy, const TBytes& Body, const TBytes& Valid) {
  LoadDamagedBody(Config, Body, Valid);
  UseConfig(Config);
  SaveAndReload(Config, Copy);
}

// The whole work on a catalog body: Catalog and Copy are fresh catalogs of Config.
inline void ExerciseCatalogBody(TNOXConfig& Config, TNOXCatalog& Catalog, TNOXCatalog& Copy, const TBytes& Body,
                                const TBytes& Valid) {
  LoadDamagedBody(Catalog, Body, Valid);
  UseCatalog(Config, Catalog);
  SaveAndReload(Catalog, Copy);
}

}  // namespace nox::test
