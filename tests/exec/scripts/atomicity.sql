-- Outside a transaction every INSERT, UPDATE and DELETE, its triggers included, changes all it
-- should or nothing at all: each failure below leaves its tables exactly as they were.

-- An UPDATE of 1,000 wide rows that fails its check constraint at the row with k = 501, after
-- the statement's batches have written earlier rows to disk.
CREATE TABLE n (d INTEGER);
> ok
INSERT INTO n (d) VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9);
> affected 10
CREATE TABLE w (k INTEGER, v INTEGER, p1 VARCHAR(1000), p2 VARCHAR(1000), p3 VARCHAR(1000),
  CONSTRAINT small CHECK (v < 501));
> ok
INSERT INTO w (k, v, p1, p2, p3) SELECT a.d * 100 + b.d * 10 + c.d + 1, 0, REPEAT('x', 1000), REPEAT('x', 1000),
  REPEAT('x', 1000) FROM n a, n b, n c;
> affected 1000
UPDATE w SET v = k, p1 = REPEAT('y', 1000), p2 = REPEAT('y', 1000), p3 = REPEAT('y', 1000);
> error 1004: The check constraint small for the table w has been violated (Check expression evaluated to False)
SELECT COUNT(*), MIN(k), MAX(k), SUM(v) FROM w WHERE p1 = REPEAT('x', 1000) AND p3 = REPEAT('x', 1000);
> rows
| 1000|1|1000|0

-- A four-row INSERT whose third row breaks the primary key.
CREATE TABLE f (k INTEGER PRIMARY KEY);
> ok
INSERT INTO f (k) VALUES (1);
> affected 1
INSERT INTO f (k) VALUES (2), (3), (1), (4);
> error 1004: The primary key constraint PrimaryKey for the table f has been violated (Duplicate key 1 found)
SELECT k FROM f;
> rows
| 1

-- A DELETE whose BEFORE DELETE trigger raises on its third row.
INSERT INTO f (k) VALUES (2), (3), (4);
> affected 3
CREATE TRIGGER keep BEFORE DELETE ON f BEGIN IF OldRow.k = 3 THEN RAISE ERROR CODE 10003 MESSAGE 'kept'; END IF; END;
> ok
DELETE FROM f;
> error 10003: kept
SELECT k FROM f ORDER BY k;
> rows
| 1
| 2
| 3
| 4

-- AFTER INSERT and AFTER UPDATE triggers that raise after writing another table.
CREATE TABLE t (k INTEGER);
> ok
CREATE TABLE log (k INTEGER);
> ok
INSERT INTO t (k) VALUES (1);
> affected 1
CREATE TRIGGER ai AFTER INSERT ON t BEGIN DECLARE s STATEMENT;
  PREPARE s FROM 'INSERT INTO log (k) VALUES (?)'; EXECUTE s USING NewRow.k;
  IF NewRow.k > 1 THEN RAISE ERROR CODE 10001 MESSAGE 'no insert'; END IF; END;
> ok
CREATE TRIGGER au AFTER UPDATE ON t BEGIN DECLARE s STATEMENT;
  PREPARE s FROM 'INSERT INTO log (k) VALUES (?)'; EXECUTE s USING NewRow.k;
  RAISE ERROR CODE 10002 MESSAGE 'no update'; END;
> ok
INSERT INTO t (k) VALUES (2);
> error 10001: no insert
UPDATE t SET k = 5;
> error 10002: no update
SELECT k FROM t;
> rows
| 1
SELECT k FROM log;
> rows
-- A statement that succeeds keeps its triggers' work.
INSERT INTO t (k) VALUES (0);
> affected 1
SELECT k FROM log;
> rows
| 0

-- A trigger that inserts into its own table until the nesting limit stops it.
CREATE TABLE rec (k INTEGER);
> ok
CREATE TRIGGER again AFTER INSERT ON rec BEGIN DECLARE s STATEMENT;
  PREPARE s FROM 'INSERT INTO rec (k) VALUES (?)'; EXECUTE s USING NewRow.k + 1; END;
> ok
INSERT INTO rec (k) VALUES (1);
> error 903: An error occurred with the statement at line 3 and column 60 (An error occurred with the statement at line 3 and column 60 (An error occurred with the statement at line 3 and column 60 (An error occurred with the statement at line 3 and column 60 (An error occurred with the statement at line 3 and column 60 (An error occurred with the statement at line 3 and column 60 (An error occurred with the statement at line 3 and column 60 (An error occurred with the statement at line 3 and column 60 (An error occurred with the statement at line 3 and column 60 (An error occurred with the statement at line 3 and column 60 (An error occurred with the statement at line 3 and column 60 (An error occurred with the statement at line 3 and column 60 (An error occurred with the statement at line 3 and column 60 (An error occurred with the statement at line 3 and column 60 (An error occurred with the statement at line 3 and column 60 (An error occurred with the statement at line 3 and column 60 (An error occurred with the statement at line 3 and column 60 (An error occurred with the statement at line 3 and column 60 (An error occurred with the statement at line 3 and column 60 (An error occurred with the statement at line 3 and column 60 (Routines, triggers and dynamic statements cannot be nested more than 64 levels deep))))))))))))))))))))
SELECT COUNT(*) FROM rec;
> rows
| 0

-- A body that catches the failure of a statement it runs after that statement wrote rows (its
-- BEFORE trigger raised on its third row): the outer statement cannot keep half of it and fails.
CREATE TABLE g (k INTEGER);
> ok
CREATE TRIGGER no12 BEFORE INSERT ON g BEGIN IF NewRow.k = 12 THEN RAISE ERROR CODE 10012 MESSAGE 'no 12'; END IF; END;
> ok
CREATE TABLE h (k INTEGER);
> ok
CREATE TRIGGER feed AFTER INSERT ON h BEGIN
  BEGIN EXECUTE IMMEDIATE 'INSERT INTO g (k) VALUES (10), (11), (12)'; EXCEPTION END;
  EXECUTE IMMEDIATE 'INSERT INTO g (k) VALUES (20)'; END;
> ok
INSERT INTO h (k) VALUES (1);
> error 100: There is an error in the metadata for the table h (A statement run inside the statement failed and its changes were rolled back)
SELECT k FROM g;
> rows
SELECT k FROM h;
> rows

-- A small rows cache and 1,000 rows with CLOBs, so that a statement both holds back and writes
-- batches before it fails: an identity column, a unique index, a CLOB and a text index; an AFTER
-- trigger that writes a second such table and reads the old row. UPDATE and DELETE refused at
-- their last rows, and an INSERT refused after 400 rows (held back only): both tables come back
-- whole with their keys, identity counters, CLOBs and words.
CREATE TABLE d10 (d INTEGER);
> ok
INSERT INTO d10 (d) VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9);
> affected 10
CREATE TABLE hb (id INTEGER GENERATED ALWAYS AS IDENTITY, k INTEGER, t VARCHAR(40), c CLOB,
  CONSTRAINT hbk UNIQUE (k), CONSTRAINT hbsmall CHECK (k < 100000)) MAX ROW BUFFER SIZE 1;
> ok
CREATE TEXT INDEX hbt ON hb (t);
> ok
CREATE TABLE hblog (id INTEGER GENERATED ALWAYS AS IDENTITY, k INTEGER, c CLOB) MAX ROW BUFFER SIZE 1;
> ok
INSERT INTO hb (k, t, c) SELECT a.d * 100 + b.d * 10 + c.d, 'plain words', REPEAT('a', 1500)
  FROM d10 a, d10 b, d10 c ORDER BY 1;
> affected 1000
CREATE TRIGGER hblogged AFTER UPDATE ON hb BEGIN
  EXECUTE IMMEDIATE 'INSERT INTO hblog (k, c) VALUES (' || CAST(OldRow.k AS VARCHAR(10)) || ', ''' || CAST(LENGTH(OldRow.c) AS VARCHAR(10)) || ''')'; END;
> ok
UPDATE hb SET k = CASE WHEN k = 999 THEN 100000 ELSE k + 1000 END, t = 'fresh terms', c = REPEAT('b', 1600);
> error 1004: The check constraint hbsmall for the table hb has been violated (Check expression evaluated to False)
CREATE TRIGGER hbgone AFTER DELETE ON hb BEGIN
  EXECUTE IMMEDIATE 'INSERT INTO hblog (k, c) VALUES (' || CAST(OldRow.k AS VARCHAR(10)) || ', ''' || CAST(LENGTH(OldRow.c) AS VARCHAR(10)) || ''')';
  IF OldRow.k = 999 THEN RAISE ERROR CODE 10020 MESSAGE 'no 999'; END IF; END;
> ok
DELETE FROM hb;
> error 10020: no 999
INSERT INTO hb (k, t, c) SELECT 1000 + a.d * 100 + b.d * 10 + c.d, 'other', 'x' FROM d10 a, d10 b, d10 c
  WHERE a.d < 4 UNION ALL SELECT 5, 'dup', 'y' FROM d10 WHERE d = 0;
> error 1004: The unique constraint hbk for the table hb has been violated (Duplicate key 5 found)
SELECT COUNT(*), SUM(k), SUM(id), MIN(LENGTH(c)), MAX(LENGTH(c)), MIN(t), MAX(t) FROM hb;
> rows
| 1000|499500|500500|1500|1500|plain words|plain words
SELECT COUNT(*) FROM hb WHERE t CONTAINS 'fresh' OR t CONTAINS 'other';
> rows
| 0
SELECT COUNT(*) FROM hb WHERE t CONTAINS 'plain';
> rows
| 1000
SELECT COUNT(*) FROM hblog;
> rows
| 0
VERIFY TABLE hb;
> result FALSE
VERIFY TABLE hblog;
> result FALSE
INSERT INTO hb (k, t, c) VALUES (5000, 'last', 'z');
> affected 1
INSERT INTO hblog (k, c) VALUES (1, 'z');
> affected 1
SELECT hb.id, hb.k, hblog.id FROM hb, hblog WHERE hb.k = 5000;
> rows
| 1001|5000|1
