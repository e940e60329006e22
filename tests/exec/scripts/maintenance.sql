-- Maintenance, import and export, backup, restore and publishing statements on the database "d" (People: Id primary
-- key, Name, Grp with the index ByGrp), with a local store s for their files.
CREATE STORE s AS LOCAL PATH 'store';
> ok
INSERT INTO People (Id, Name, Grp) VALUES (1, 'Ada', 1), (2, 'Bo', 0);
> affected 2

-- VERIFY and REPAIR of a sound table find no errors: STMTRESULT() is FALSE. A missing table or
-- index is named.
VERIFY TABLE People;
> result FALSE
REPAIR TABLE People STRUCTURE ONLY;
> result FALSE
REPAIR TABLE People;
> result FALSE
VERIFY TABLE missing;
> error 401: The table missing does not exist in the schema Default
OPTIMIZE TABLE People USING Nowhere;
> error 401: The index Nowhere does not exist in the table People
OPTIMIZE TABLE People USING ByGrp;
> ok
SELECT Id, Name, Grp FROM People ORDER BY Id;
> rows
| 1|Ada|1
| 2|Bo|0
COMPARE DATABASE d TO nowhere;
> error 401: The database nowhere does not exist

-- Indexes on a table that has never held a row: the index file is only its header, which ends
-- before the entry of each new index.
CREATE TABLE Fresh (id INTEGER PRIMARY KEY, a INTEGER);
> ok
CREATE INDEX i1 ON Fresh (a);
> ok
CREATE INDEX i2 ON Fresh (a, id);
> ok
INSERT INTO Fresh (id, a) VALUES (1, 20), (2, 10);
> affected 2
SELECT id FROM Fresh ORDER BY a;
> rows
| 2
| 1
DROP TABLE Fresh;
> ok

-- A table exported to a file of the store and imported into another gives the same rows; a file
-- name that leaves the store is refused.
CREATE TABLE Copy (Id INTEGER, Name VARCHAR(20), Grp INTEGER);
> ok
EXPORT TABLE People TO "p.csv" IN STORE s ENCODING ANSI INCLUDE HEADERS;
> ok
IMPORT TABLE Copy FROM "p.csv" IN STORE s USE HEADERS;
> ok
SELECT Id, Name, Grp FROM Copy ORDER BY Id;
> rows
| 1|Ada|1
| 2|Bo|0
EXPORT TABLE People TO "../out.csv" IN STORE s;
> error 1306: Error with the store s (The name '../out.csv' cannot be used as part of a file path)
IMPORT TABLE Copy FROM "../store/p.csv" IN STORE s;
> error 1306: Error with the store s (The name '../store/p.csv' cannot be used as part of a file path)
DROP TABLE Copy;
> ok

-- A backup's tables come back as they were; a restore locks the database, so it runs from
-- another one.
BACKUP DATABASE d AS b TO STORE s;
> ok
BACKUP DATABASE d AS c TO STORE s INCLUDE CATALOG ONLY;
> ok
INSERT INTO People (Id, Name, Grp) VALUES (3, 'Cy', 1);
> affected 1
CREATE TABLE later (a INTEGER);
> ok
RESTORE DATABASE d FROM b IN STORE s;
> error 300: Cannot lock the database d for exclusive access
@database Configuration
RESTORE DATABASE d FROM b IN STORE s;
> ok
RESTORE DATABASE d FROM b IN STORE s INCLUDE CATALOG;
> error 1301: Error restoring the database d (Cannot restore the catalog, the backup does not contain a catalog)
RESTORE DATABASE d FROM b IN STORE s TABLES People INCLUDE CATALOG;
> error 1301: Error restoring the database d (Restoration of individual tables is not permitted when also restoring the database catalog)
@database d
SELECT Id FROM People ORDER BY Id;
> rows
| 1
| 2
SELECT a FROM later;
> rows

-- A backup of the catalog alone restores the catalog alone: the later table goes, the rows stay.
INSERT INTO People (Id, Name, Grp) VALUES (3, 'Cy', 1);
> affected 1
@database Configuration
RESTORE DATABASE d FROM c IN STORE s INCLUDE CATALOG ONLY;
> ok
@database d
SELECT a FROM later;
> error 700: An error was found in the statement at line 1 and column 15 (The table or view later does not exist in the schema Default)
SELECT Id FROM People ORDER BY Id;
> rows
| 1
| 2
| 3

-- Publishing: only published tables' changes are saved, and only while they are published.
SAVE UPDATES FOR DATABASE d AS u TO STORE s;
> error 1304: Error saving updates for the database d (The table People is not published)
PUBLISH DATABASE d TABLES nosuch;
> error 401: The table nosuch does not exist in the schema Default
PUBLISH DATABASE d TABLES People BY ROW;
> ok
DELETE FROM People WHERE Id = 3;
> affected 1
INSERT INTO People (Id, Name, Grp) VALUES (4, 'Di', 0);
> affected 1
SAVE UPDATES FOR DATABASE d AS u TO STORE s;
> ok
-- CREATE TABLE ... FROM UPDATES describes the file's records as rows.
CREATE TABLE described FROM UPDATES u IN STORE s;
> ok
SELECT TableName, UpdateType FROM described ORDER BY UpdateType;
> rows
| People|Delete
| People|Insert
UNPUBLISH DATABASE d;
> ok
SAVE UPDATES FOR DATABASE d AS w TO STORE s;
> error 1304: Error saving updates for the database d (The table People is not published)
SET UPDATES STORE TO Missing;
> error 401: The store Missing does not exist in the configuration NOXConfig
