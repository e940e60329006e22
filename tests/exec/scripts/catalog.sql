-- Catalog statements that are refused leave the catalog as it was.

-- A system column cannot be dropped or moved, a missing column not dropped; the table keeps its
-- columns and takes a new one afterwards.
CREATE TABLE t (a INTEGER);
> ok
INSERT INTO t (a) VALUES (1);
> affected 1
ALTER TABLE t DROP COLUMN "__RowID";
> error 200: This operation cannot be performed on the system column __RowID in the table t or any privileges granted to it
ALTER TABLE t ALTER COLUMN "__RowID" MOVE TO 2;
> error 200: This operation cannot be performed on the system column __RowID in the table t or any privileges granted to it
ALTER TABLE t DROP COLUMN nothere;
> error 401: The column nothere does not exist in the table t
SELECT * FROM t;
> rows
| 1
ALTER TABLE t ADD COLUMN b INTEGER;
> ok
SELECT * FROM t;
> rows
| 1|NULL

-- A foreign key that cascades deletes is refused and its table is not created.
CREATE TABLE p (id INTEGER PRIMARY KEY);
> ok
CREATE TABLE c1 (pid INTEGER REFERENCES p (id) ON DELETE CASCADE);
> error 100: There is an error in the metadata for the constraint ForeignKey_pid in the table c1 (The constraint update or delete action is invalid or not supported)
SELECT * FROM c1;
> error 700: An error was found in the statement at line 1 and column 15 (The table or view c1 does not exist in the schema Default)

-- CREATE TABLE ... AS over a name that exists is refused and leaves that table as it was.
CREATE TABLE t AS SELECT 1 AS x WITH DATA;
> error 400: The table t already exists in the schema Default
SELECT * FROM t;
> rows
| 1|NULL

-- A renamed table answers to its new name only; EMPTY TABLE keeps the table without its rows,
-- DROP TABLE removes it.
CREATE TABLE r (a INTEGER, b VARCHAR(10));
> ok
INSERT INTO r (a, b) VALUES (1, 'x'), (2, 'y');
> affected 2
RENAME TABLE r TO r2;
> ok
SELECT a FROM r;
> error 700: An error was found in the statement at line 1 and column 15 (The table or view r does not exist in the schema Default)
SELECT a, b FROM r2 ORDER BY a;
> rows
| 1|x
| 2|y
EMPTY TABLE r2;
> ok
SELECT a FROM r2;
> rows
DROP TABLE r2;
> ok
SELECT a FROM r2;
> error 700: An error was found in the statement at line 1 and column 15 (The table or view r2 does not exist in the schema Default)

-- Tables, temporary tables and views share one name space, and so do functions and procedures: a
-- RENAME onto another one's name is refused as a CREATE under that name is, and the permanent
-- table is not shadowed by the session's temporary one.
CREATE TABLE perm (a INTEGER);
> ok
INSERT INTO perm (a) VALUES (1);
> affected 1
CREATE TEMPORARY TABLE tmp (a INTEGER);
> ok
INSERT INTO tmp (a) VALUES (2);
> affected 1
CREATE VIEW vw AS SELECT a FROM perm;
> ok
CREATE TEMPORARY TABLE perm (a INTEGER);
> error 400: The table perm already exists in the schema Default
RENAME TABLE tmp TO perm;
> error 400: The table perm already exists in the schema Default
RENAME TABLE tmp TO vw;
> error 400: The view vw already exists in the schema Default
RENAME TABLE perm TO tmp;
> error 400: The temporary table tmp already exists in the schema Default
RENAME TABLE perm TO vw;
> error 400: The view vw already exists in the schema Default
RENAME VIEW vw TO tmp;
> error 400: The temporary table tmp already exists in the schema Default
SELECT a FROM perm;
> rows
| 1
SELECT a FROM tmp;
> rows
| 2
CREATE FUNCTION f () RETURNS INTEGER BEGIN RETURN 1; END;
> ok
CREATE PROCEDURE p () BEGIN END;
> ok
RENAME PROCEDURE p TO f;
> error 400: The function f already exists in the schema Default
RENAME FUNCTION f TO p;
> error 400: The procedure p already exists in the schema Default
SELECT f() FROM perm;
> rows
| 1

-- A view cannot read a session's temporary table (its stored query compiles without them, so it
-- could never be read), neither when made nor when altered, also through a derived table.
CREATE VIEW tv AS SELECT a FROM tmp;
> error 902: An error occurred with the view tv (A view cannot read the temporary table tmp)
CREATE VIEW tv AS SELECT a FROM perm WHERE a IN (SELECT a FROM (SELECT a FROM tmp) d);
> error 902: An error occurred with the view tv (A view cannot read the temporary table tmp)
ALTER VIEW vw AS SELECT a FROM tmp;
> error 902: An error occurred with the view vw (A view cannot read the temporary table tmp)
SELECT a FROM vw;
> rows
| 1
