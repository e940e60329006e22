-- Configuration statements run on the database "d" and show in the Configuration database's
-- tables.

-- Databases: made, renamed, altered and dropped by name; IN MEMORY keeps no path, also when
-- altered from a folder.
Create DATABASE "ZEPStartupDB" PATH '' DESCRIPTION 'ZEP Startup 2019';
> ok
Create DATABASE "a" PATH 'a' DESCRIPTION 'first';
> ok
Rename Database "a" TO "b";
> ok
Alter Database "b" Path 'p' Description 'd';
> ok
CREATE DATABASE m IN MEMORY;
> ok
CREATE DATABASE f PATH 'f' ATTRIBUTES 'a=1';
> ok
ALTER DATABASE f IN MEMORY;
> ok
CREATE DATABASE "ZEPStartupDB" PATH 'x';
> error 400: The database ZEPStartupDB already exists
RENAME DATABASE "none" TO "other";
> error 401: The database none does not exist
ALTER DATABASE "none" PATH 'x';
> error 401: The database none does not exist
@database Configuration
SELECT Name, Description, Path, InMemory, Attributes FROM Databases WHERE Name <> 'd' ORDER BY Name;
> rows
| b|d|p|FALSE|NULL
| f|NULL|NULL|TRUE|a=1
| m|NULL|NULL|TRUE|NULL
| ZEPStartupDB|ZEP Startup 2019|NULL|FALSE|NULL
@database d
Drop Database "b" KEEP CONTENTS;
> ok
DROP DATABASE "none" KEEP CONTENTS;
> error 401: The database none does not exist
@database Configuration
SELECT Name FROM Databases WHERE Name IN ('a', 'b');
> rows

-- GRANT ALL gives the object kind's own privileges once each; REVOKE takes them back.
@database d
CREATE STORE s AS LOCAL PATH 's';
> ok
GRANT ALL PRIVILEGES ON DATABASE m TO "Ann";
> ok
GRANT SELECT, BACKUP ON STORE s TO "Ann", "Public";
> ok
@database Configuration
SELECT Privilege FROM DatabasePrivileges WHERE Name = 'm' AND GrantedTo = 'Ann' ORDER BY Privilege;
> rows
| Alter
| Backup
| Create
| Drop
| Maintain
| Restore
| Select
SELECT GrantedTo, Privilege FROM StorePrivileges WHERE Name = 's' AND GrantedTo IN ('Ann', 'Public')
  ORDER BY GrantedTo, Privilege;
> rows
| Ann|Backup
| Ann|Select
| Public|Backup
| Public|Select
@database d
REVOKE ALL PRIVILEGES ON DATABASE m FROM "Ann";
> ok
REVOKE BACKUP ON STORE s FROM "Public";
> ok
@database Configuration
SELECT Privilege FROM DatabasePrivileges WHERE Name = 'm' AND GrantedTo = 'Ann';
> rows
SELECT GrantedTo, Privilege FROM StorePrivileges WHERE Name = 's' AND GrantedTo IN ('Ann', 'Public')
  ORDER BY GrantedTo, Privilege;
> rows
| Ann|Backup
| Ann|Select
| Public|Select

-- Users and roles: made, granted, revoked, renamed and dropped.
@database d
CREATE USER "Bob" PASSWORD 'Bob-Secret1' DESCRIPTION 'clerk' ATTRIBUTES 'desk=3';
> ok
CREATE ROLE "Clerks" DESCRIPTION 'all clerks';
> ok
GRANT "Clerks" TO "Bob", "Ann";
> ok
@database Configuration
SELECT Name, Description, Attributes FROM Users WHERE Name = 'Bob';
> rows
| Bob|clerk|desk=3
SELECT Name, GrantedTo FROM UserRoles WHERE Name = 'Clerks' ORDER BY GrantedTo;
> rows
| Clerks|Ann
| Clerks|Bob
@database d
REVOKE "Clerks" FROM "Ann";
> ok
RENAME ROLE "Clerks" TO "Tellers";
> ok
@database Configuration
SELECT Name, Description FROM Roles WHERE Name IN ('Clerks', 'Tellers');
> rows
| Tellers|all clerks
SELECT Name, GrantedTo FROM UserRoles WHERE Name IN ('Clerks', 'Tellers');
> rows
| Tellers|Bob
@database d
DROP USER "Bob";
> ok
@database Configuration
SELECT Name FROM Users WHERE Name = 'Bob';
> rows
