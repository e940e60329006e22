-- Configuration statements run on the database "d" and show in the Configuration database's
-- tables (a read-only database: its queries' static results still take their rows).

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
-- The Configuration database is read-only: its tables take no changes.
UPDATE Users SET Description = 'x' WHERE Name = 'Ann';
> error 1000: An error occurred with the cursor Users (An attempt was made to update a read-only cursor)
DELETE FROM Users;
> error 1000: An error occurred with the cursor Users (An attempt was made to update a read-only cursor)

-- Jobs: the schedule comes from the clauses; ALTER without CATEGORY clears it, and a schedule
-- without a day list runs on every day. A job for a missing user is not made; jobs are switched,
-- reset, renamed and dropped by name.
@database d
CREATE JOB j RUN AS "Administrator" FROM DATE '2026-01-01' TO DATE '2026-12-31' WEEKLY ON Mon, Fri
  BETWEEN TIME '08:00' AND TIME '17:00' CATEGORY 'nightly' BEGIN END VERSION 1.5;
> ok
@database Configuration
SELECT Name, Type, Days, Category, UserName, StartDate, StartTime FROM Jobs;
> rows
| j|Weekly|Mon, Fri|nightly|Administrator|2026-01-01|08:00
@database d
ALTER JOB j RUN AS "Administrator" FROM DATE '2026-01-01' TO DATE '2026-12-31' DAILY
  BETWEEN TIME '08:00' AND TIME '17:00' BEGIN END;
> ok
@database Configuration
SELECT Name, Type, Days, Category FROM Jobs;
> rows
| j|Daily|Mon, Tue, Wed, Thu, Fri, Sat, Sun|NULL
@database d
CREATE JOB n RUN AS nobody FROM DATE '2026-01-01' TO DATE '2026-12-31' ONCE
  BETWEEN TIME '08:00' AND TIME '17:00' BEGIN END;
> error 401: The user nobody does not exist in the configuration NOXConfig
DISABLE JOB j;
> ok
ENABLE JOB j;
> ok
DISABLE JOBS;
> ok
ENABLE JOBS;
> ok
RESET JOB j;
> ok
RENAME JOB j TO k;
> ok
ENABLE JOB j;
> error 401: The job j does not exist in the configuration NOXConfig
DISABLE JOB j;
> error 401: The job j does not exist in the configuration NOXConfig
RESET JOB j;
> error 401: The job j does not exist in the configuration NOXConfig
@database Configuration
SELECT Name FROM Jobs;
> rows
| k
@database d
DROP JOB k;
> ok
@database Configuration
SELECT Name FROM Jobs;
> rows

-- Stores: a remote store gets the defaults of every clause left out; altered to a local one it
-- shows its folder and keeps its description.
@database d
CREATE STORE r AS REMOTE ADDRESS '10.0.0.1' PORT 12010 USER u PASSWORD 'p' STORE rs DESCRIPTION 'remote';
> ok
@database Configuration
SELECT Name, Type, Compression, Timeout, Ping, PingInterval, Description FROM Stores WHERE Name = 'r';
> rows
| r|Remote|6|180|FALSE|60|remote
@database d
ALTER STORE r AS LOCAL PATH 'here';
> ok
@database Configuration
SELECT Name, Type, Path, Description FROM Stores WHERE Name = 'r';
> rows
| r|Local|here|remote

-- Server session statements do nothing in a local session.
@database d
DISCONNECT SERVER SESSION 5;
> ok
REMOVE SERVER SESSION 5;
> ok
