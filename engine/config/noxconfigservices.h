// What users, roles, privileged objects and database entries ask of the configuration that holds
// them: its lists of authorizations, the built-in authorizations, the lists whose objects name an
// authorization, and the catalog events through which a rename or drop reaches a database's
// catalog. The configuration root implements this interface beside its configuration-object base;
// a catalog root implements it by forwarding to its configuration. The objects reach it through
// ConfigServices(Config()).
#pragma once

#include "noxconfigobj.h"

namespace nox {

class TNOXUser;
class TNOXRole;
class TNOXUsers;
class TNOXRoles;
class TNOXAuthorizations;
class TNOXDatabaseContainer;
class TNOXExprLanguage;

class TNOXConfigServices {
public:
  virtual ~TNOXConfigServices() = default;

  virtual TNOXUsers* GetUsers() = 0;
  virtual TNOXRoles* GetRoles() = 0;
  // All users, then all roles (not owning).
  virtual TNOXAuthorizations* GetAuthorizations() = 0;
  // The built-in user "System": never logs in, owns what nobody else owns.
  virtual TNOXUser* GetSystemUser() = 0;
  // The built-in role "Administrators".
  virtual TNOXRole* GetAdminRole() = 0;
  // The built-in role "Public".
  virtual TNOXRole* GetPublicRole() = 0;
  // The lists whose elements may name an authorization as owner, grantee, grantor or run user;
  // nullptr for a list the configuration does not have.
  virtual TNOXConfigObjects* GetDatabases() = 0;
  virtual TNOXConfigObjects* GetJobs() = 0;
  virtual TNOXConfigObjects* GetStores() = 0;
  // Rebuilds the authorization list from the users and roles lists.
  virtual void RefreshAuthorizations() = 0;
  // The SQL language the configuration was handed for its expressions; nullptr for none.
  virtual TNOXExprLanguage* GetLanguage() = 0;

  // Before an operation reads Database's catalog; afterwards Database->Catalog() is the catalog.
  virtual void DoBeginReadCatalog(TNOXDatabaseContainer* Database) = 0;
  // After that operation, also when it failed.
  virtual void DoEndReadCatalog(TNOXDatabaseContainer* Database) = 0;
  // Before a rename or drop is passed into Database's catalog; afterwards Catalog() is set.
  virtual void DoBeginUpdateCatalog(TNOXDatabaseContainer* Database) = 0;
  // After the catalog objects were updated: the catalog file is written.
  virtual void DoEndUpdateCatalog(TNOXDatabaseContainer* Database) = 0;
  // When updating the catalog failed: the update is abandoned.
  virtual void DoCancelUpdateCatalog(TNOXDatabaseContainer* Database) = 0;
};

// The services of Root (an object's Config()); nullptr when it has none.
inline TNOXConfigServices* ConfigServices(TNOXConfigObject* Root) { return dynamic_cast<TNOXConfigServices*>(Root); }
// The services of Object's root; nullptr when it has none.
inline TNOXConfigServices* ObjectServices(const TNOXConfigObject* Object) { return ConfigServices(Object->Config()); }

}  // namespace nox
