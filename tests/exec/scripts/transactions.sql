-- START TRANSACTION, COMMIT and ROLLBACK run between statements, never inside one: a trigger body,
-- or a routine it calls, that tries one while its INSERT, UPDATE or DELETE runs is refused, and the
-- statement then changes nothing (a COMMIT of a transaction begun before the statement is refused
-- alike: see the DML tests).
CREATE TABLE t1 (k INTEGER);
> ok
CREATE TABLE t2 (k INTEGER);
> ok
CREATE TABLE t5 (k INTEGER);
> ok

-- A body that commits a transaction of its own and raises afterwards (for the second row).
CREATE TRIGGER own AFTER INSERT ON t1 BEGIN START TRANSACTION ON TABLES 't2';
  EXECUTE IMMEDIATE 'INSERT INTO t2 (k) VALUES (1)'; COMMIT;
  IF NewRow.k > 1 THEN RAISE ERROR CODE 10001 MESSAGE 'late'; END IF; END;
> ok
INSERT INTO t1 (k) VALUES (1), (2);
> error 404: Transaction error: This operation cannot be performed while a statement is running on the database d (START TRANSACTION ON d)
SELECT k FROM t1;
> rows
SELECT k FROM t2;
> rows
INSERT INTO t5 (k) VALUES (5);
> affected 1
SELECT INTRANSACTION FROM t5;
> rows
| FALSE

-- The same in a procedure the body calls, under an UPDATE.
CREATE PROCEDURE Audit () BEGIN START TRANSACTION; EXECUTE IMMEDIATE 'INSERT INTO t2 (k) VALUES (2)'; COMMIT; END;
> ok
CREATE TRIGGER called AFTER UPDATE ON t5 BEGIN CALL Audit(); END;
> ok
UPDATE t5 SET k = 6;
> error 404: An error occurred with the Audit routine at line 2 and column 12 (Transaction error: This operation cannot be performed while a statement is running on the database d (START TRANSACTION ON d))
SELECT k FROM t5;
> rows
| 5
SELECT k FROM t2;
> rows

-- A body that catches the refusal goes on: its statement commits whole, or fails whole.
DROP TRIGGER own FROM t1;
> ok
CREATE TRIGGER caught AFTER INSERT ON t1 BEGIN
  BEGIN START TRANSACTION ON TABLES 't2'; EXCEPTION END;
  EXECUTE IMMEDIATE 'INSERT INTO t2 (k) VALUES (10)';
  IF NewRow.k > 1 THEN RAISE ERROR CODE 10002 MESSAGE 'late'; END IF; END;
> ok
INSERT INTO t1 (k) VALUES (1);
> affected 1
INSERT INTO t1 (k) VALUES (1), (2);
> error 10002: late
SELECT k FROM t1;
> rows
| 1
SELECT k FROM t2;
> rows
| 10

-- DDL waits for the statement too: a body that drops a table its statement wrote is refused (the
-- statement could neither take the drop back nor end its writes to the dropped table's files), and
-- one that catches the refusal and fails later leaves the table as it was.
CREATE TABLE d1 (k INTEGER);
> ok
CREATE TABLE d2 (k INTEGER);
> ok
INSERT INTO d2 (k) VALUES (1);
> affected 1
CREATE TRIGGER dropping AFTER INSERT ON d1 BEGIN EXECUTE IMMEDIATE 'INSERT INTO d2 (k) VALUES (2)';
  EXECUTE IMMEDIATE 'DROP TABLE d2'; END;
> ok
INSERT INTO d1 (k) VALUES (1);
> error 404: An error occurred with the statement at line 3 and column 21 (Transaction error: This operation cannot be performed while a statement is running on the database d (DROP TABLE d2))
DROP TRIGGER dropping FROM d1;
> ok
CREATE TRIGGER caught AFTER INSERT ON d1 BEGIN EXECUTE IMMEDIATE 'INSERT INTO d2 (k) VALUES (3)';
  BEGIN EXECUTE IMMEDIATE 'DROP TABLE d2'; EXCEPTION END; RAISE ERROR CODE 10003 MESSAGE 'late'; END;
> ok
INSERT INTO d1 (k) VALUES (1);
> error 10003: late
SELECT k FROM d2;
> rows
| 1

-- Index DDL of a session's temporary table waits for the statement as its trigger DDL does: a body
-- that writes the temporary table and then indexes it, or drops one of its indexes, is refused, and
-- the table keeps the indexes it had.
CREATE TABLE i1 (k INTEGER);
> ok
CREATE TEMPORARY TABLE ti (k INTEGER);
> ok
CREATE INDEX tik ON ti (k);
> ok
CREATE TRIGGER indexing AFTER INSERT ON i1 BEGIN EXECUTE IMMEDIATE 'INSERT INTO ti (k) VALUES (2)';
  EXECUTE IMMEDIATE 'CREATE INDEX tik2 ON ti (k)'; END;
> ok
INSERT INTO i1 (k) VALUES (1);
> error 404: An error occurred with the statement at line 3 and column 21 (Transaction error: This operation cannot be performed while a statement is running on the database d (CREATE INDEX tik2 ON ti))
DROP TRIGGER indexing FROM i1;
> ok
CREATE TRIGGER unindexing AFTER INSERT ON i1 BEGIN EXECUTE IMMEDIATE 'INSERT INTO ti (k) VALUES (3)';
  EXECUTE IMMEDIATE 'DROP INDEX tik FROM ti'; END;
> ok
INSERT INTO i1 (k) VALUES (1);
> error 404: An error occurred with the statement at line 3 and column 21 (Transaction error: This operation cannot be performed while a statement is running on the database d (DROP INDEX tik FROM ti))
DROP INDEX tik2 FROM ti;
> error 401: The index tik2 does not exist in the temporary table ti
DROP INDEX tik FROM ti;
> ok
