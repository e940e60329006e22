-- Two features in one statement: a sub-query on the statement's own table beside a trigger, a
-- cascade a trigger makes beside a constraint, a grouped, distinct or ordered source going into a
-- table with defaults and a unique key.

-- UPDATE whose SET and WHERE read its own table, with a trigger logging each change: every row's
-- sub-queries see the table as the statement found it, and the log holds one line per row.
CREATE TABLE s (k INTEGER PRIMARY KEY, v INTEGER);
> ok
CREATE TABLE slog (k INTEGER, oldv INTEGER, newv INTEGER);
> ok
INSERT INTO s (k, v) VALUES (1, 10), (2, 20), (3, 30), (4, 40);
> affected 4
CREATE TRIGGER su AFTER UPDATE ON s BEGIN DECLARE st STATEMENT;
  PREPARE st FROM 'INSERT INTO slog (k, oldv, newv) VALUES (?, ?, ?)'; EXECUTE st USING NewRow.k, OldRow.v, NewRow.v; END;
> ok
UPDATE s SET v = (SELECT MAX(v) FROM s) + k WHERE v < (SELECT MAX(v) FROM s);
> affected 3
SELECT k, v FROM s ORDER BY k;
> rows
| 1|41
| 2|42
| 3|43
| 4|40
SELECT k, oldv, newv FROM slog ORDER BY k;
> rows
| 1|10|41
| 2|20|42
| 3|30|43

-- The same with a BEFORE trigger that refuses the third row: no row changes and no line is logged.
CREATE TRIGGER sb BEFORE UPDATE ON s BEGIN IF OldRow.k = 3 THEN RAISE ERROR CODE 10004 MESSAGE 'not 3'; END IF; END;
> ok
UPDATE s SET v = (SELECT MIN(v) FROM s) - k WHERE k IN (SELECT k FROM s WHERE v > 0);
> error 10004: not 3
SELECT k, v FROM s ORDER BY k;
> rows
| 1|41
| 2|42
| 3|43
| 4|40
SELECT COUNT(*) FROM slog;
> rows
| 3

-- DELETE of parents whose trigger deletes their children, beside a foreign key and a check: the
-- children go with their parents; when a child's own trigger refuses, nothing goes.
CREATE TABLE parent (id INTEGER PRIMARY KEY, name VARCHAR(10));
> ok
CREATE TABLE child (id INTEGER PRIMARY KEY, pid INTEGER, CHECK (pid > 0), FOREIGN KEY (pid) REFERENCES parent (id));
> ok
INSERT INTO parent (id, name) VALUES (1, 'one'), (2, 'two'), (3, 'three');
> affected 3
INSERT INTO child (id, pid) VALUES (10, 1), (11, 1), (20, 2), (30, 3);
> affected 4
CREATE TRIGGER cascade BEFORE DELETE ON parent BEGIN DECLARE st STATEMENT;
  PREPARE st FROM 'DELETE FROM child WHERE pid = ?'; EXECUTE st USING OldRow.id; END;
> ok
CREATE TRIGGER keep BEFORE DELETE ON child BEGIN IF OldRow.id = 30 THEN RAISE ERROR CODE 10005 MESSAGE 'child 30 stays'; END IF; END;
> ok
-- The refusal comes at the last parent: the parents and children deleted before it come back.
DELETE FROM parent;
> error 10005: An error occurred with the statement at line 3 and column 62 (child 30 stays)
SELECT id FROM parent ORDER BY id;
> rows
| 1
| 2
| 3
SELECT id, pid FROM child ORDER BY id;
> rows
| 10|1
| 11|1
| 20|2
| 30|3
DELETE FROM parent WHERE id < 3;
> affected 2
SELECT id FROM parent ORDER BY id;
> rows
| 3
SELECT id, pid FROM child ORDER BY id;
> rows
| 30|3
-- A child moved to no parent is refused by the foreign key, to parent 0 by the check as well.
UPDATE child SET pid = 0;
> error 1004: The check constraint Check_1 for the table child has been violated (Check expression evaluated to False)
SELECT id, pid FROM child ORDER BY id;
> rows
| 30|3

-- INSERT ... SELECT with DISTINCT, GROUP BY and ORDER BY into a table with defaults, an identity
-- and a unique key: the defaults fill what the list leaves out, and a source row that repeats a
-- key (or a key already there) leaves nothing of its statement behind.
CREATE TABLE src (g INTEGER, n VARCHAR(10));
> ok
INSERT INTO src (g, n) VALUES (1, 'a'), (1, 'b'), (2, 'c'), (2, 'c'), (3, 'd');
> affected 5
CREATE TABLE dst (id INTEGER GENERATED ALWAYS AS IDENTITY, g INTEGER, cnt INTEGER DEFAULT 7,
  note VARCHAR(10) DEFAULT 'none', UNIQUE (g));
> ok
INSERT INTO dst (g) SELECT DISTINCT g FROM src ORDER BY g DESC;
> affected 3
SELECT id, g, cnt, note FROM dst ORDER BY id;
> rows
| 1|3|7|none
| 2|2|7|none
| 3|1|7|none
INSERT INTO dst (g, cnt) SELECT g, COUNT(*) FROM src GROUP BY g;
> error 1004: The unique constraint UniqueKey_1 for the table dst has been violated (Duplicate key 1 found)
INSERT INTO dst (g, note) SELECT DISTINCT g + 20, n FROM src ORDER BY 2;
> error 1004: The unique constraint UniqueKey_1 for the table dst has been violated (Duplicate key 21 found)
INSERT INTO dst (g, cnt) SELECT g + 10, COUNT(*) FROM src GROUP BY g ORDER BY 2 DESC, 1;
> affected 3
SELECT g, cnt, note FROM dst ORDER BY id;
> rows
| 3|7|none
| 2|7|none
| 1|7|none
| 11|2|none
| 12|2|none
| 13|1|none
SELECT COUNT(*), COUNT(DISTINCT id) FROM dst;
> rows
| 6|6
VERIFY TABLE dst;
> result FALSE

-- DISTINCT, ORDER BY and RANGE over outer joins with NULLs on both sides: the range counts the
-- distinct rows in their order (NULLs first ascending, last descending), after the join.
CREATE TABLE ja (id INTEGER, g INTEGER, n VARCHAR(10));
> ok
CREATE TABLE jb (id INTEGER, g INTEGER, m VARCHAR(10));
> ok
INSERT INTO ja (id, g, n) VALUES (1, 1, 'a'), (2, NULL, 'b'), (3, 2, NULL), (4, NULL, NULL), (5, 1, 'a'), (6, 3, 'c'), (7, 1, 'b');
> affected 7
INSERT INTO jb (id, g, m) VALUES (1, 1, 'x'), (2, NULL, 'y'), (3, 2, NULL), (4, 1, 'x'), (5, 4, 'z');
> affected 5
SELECT DISTINCT ja.n, jb.m FROM ja LEFT OUTER JOIN jb ON ja.g = jb.g ORDER BY ja.n, jb.m RANGE 2 TO 4;
> rows
| a|x
| b|NULL
| b|x
SELECT DISTINCT ja.n, jb.m FROM ja LEFT OUTER JOIN jb ON ja.g = jb.g ORDER BY ja.n DESC, jb.m DESC RANGE 3 TO 5;
> rows
| b|NULL
| a|x
| NULL|NULL
SELECT DISTINCT ja.g, jb.g FROM ja RIGHT OUTER JOIN jb ON ja.g = jb.g ORDER BY 1, 2 RANGE 1 TO 3;
> rows
| NULL|NULL
| NULL|4
| 1|1
CREATE INDEX jan ON ja (n);
> ok
CREATE INDEX jbg ON jb (g);
> ok
SELECT DISTINCT jb.m, ja.n FROM jb LEFT OUTER JOIN ja ON jb.g = ja.g ORDER BY jb.m DESC, ja.n RANGE 1 TO 4;
> rows
| z|NULL
| y|NULL
| x|a
| x|b
SELECT DISTINCT ja.n FROM ja LEFT OUTER JOIN jb ON ja.g = jb.g WHERE jb.m IS NULL ORDER BY ja.n RANGE 1 TO 2;
> rows
| NULL
| b
SELECT ja.n, COUNT(jb.id) FROM ja LEFT OUTER JOIN jb ON ja.g = jb.g GROUP BY ja.n ORDER BY ja.n RANGE 2 TO 3;
> rows
| a|4
| b|2

-- GROUP BY an expression with HAVING on an aggregate of a correlated sub-query, or compared with
-- an uncorrelated one.
SELECT g * 10 + 1 AS e, COUNT(*) FROM ja GROUP BY g * 10 + 1 HAVING AVG(id) > (SELECT AVG(id) FROM jb) ORDER BY e;
> rows
| 11|3
| 31|1
SELECT UPPER(COALESCE(n, '-')) AS u, SUM((SELECT COUNT(*) FROM jb WHERE jb.g = ja.g)) AS s FROM ja
  GROUP BY UPPER(COALESCE(n, '-')) HAVING SUM((SELECT COUNT(*) FROM jb WHERE jb.g = ja.g)) > 0 ORDER BY u;
> rows
| -|1
| A|4
| B|2

-- A correlated sub-query on the target in UPDATE's SET: every row reads the table as the
-- statement found it, also for the key and an indexed column it changes.
CREATE TABLE cu (id INTEGER PRIMARY KEY, g INTEGER, v INTEGER);
> ok
CREATE INDEX cug ON cu (g);
> ok
INSERT INTO cu (id, g, v) VALUES (1, 1, 10), (2, 1, 20), (3, 2, 30), (4, 2, 40), (5, NULL, 50);
> affected 5
UPDATE cu SET v = (SELECT SUM(c2.v) FROM cu c2 WHERE c2.g = cu.g AND c2.id <> cu.id);
> affected 5
UPDATE cu SET g = (SELECT MAX(c2.g) FROM cu c2 WHERE c2.id < cu.id), v = (SELECT MIN(c3.id) FROM cu c3 WHERE c3.g = cu.g) + v;
> affected 5
SELECT id, g, v FROM cu ORDER BY id;
> rows
| 1|NULL|21
| 2|1|11
| 3|1|43
| 4|2|33
| 5|2|NULL
UPDATE cu SET id = (SELECT MAX(c2.id) FROM cu c2) + cu.id, g = (SELECT COUNT(*) FROM cu c2 WHERE c2.g = cu.g);
> affected 5
SELECT id, g, v FROM cu WHERE g >= 0 ORDER BY id;
> rows
| 6|0|21
| 7|2|11
| 8|2|43
| 9|2|33
| 10|2|NULL
VERIFY TABLE cu;
> result FALSE

-- Large BLOBs and CLOBs through INSERT ... SELECT (also from the target itself) and scalar
-- sub-queries: every copy whole, and compared whole.
CREATE TABLE bl (id INTEGER, b BLOB, c CLOB);
> ok
CREATE TABLE bl2 (id INTEGER, b BLOB, c CLOB);
> ok
INSERT INTO bl (id, c) VALUES (1, 'abc');
> affected 1
UPDATE bl SET c = REPEAT(c, 100000);
> affected 1
UPDATE bl SET b = CAST(c AS BLOB);
> affected 1
INSERT INTO bl2 (id, b, c) SELECT id + 1, b, c FROM bl;
> affected 1
INSERT INTO bl2 (id, b, c) SELECT id + 2, b, c || 'x' FROM bl;
> affected 1
INSERT INTO bl (id, b, c) SELECT id * 10, b, c FROM bl2 WHERE b = (SELECT b FROM bl WHERE id = 1);
> affected 2
INSERT INTO bl (id, b, c) SELECT id * 100, b, c FROM bl;
> affected 3
INSERT INTO bl (id, b, c) SELECT id + 5000, (SELECT b FROM bl2 WHERE id = 3), (SELECT c FROM bl2 WHERE id = 3) FROM bl WHERE id = 1;
> affected 1
SELECT id, LENGTH(c), LENGTH(b), SUBSTRING(c FROM 299998 FOR 5) FROM bl ORDER BY id;
> rows
| 1|300000|600000|abc
| 20|300000|600000|abc
| 30|300001|600000|abcx
| 100|300000|600000|abc
| 2000|300000|600000|abc
| 3000|300001|600000|abcx
| 5001|300001|600000|abcx
SELECT COUNT(*) FROM bl WHERE b = (SELECT b FROM bl2 WHERE id = 2) AND c = (SELECT c FROM bl2 WHERE id = 2);
> rows
| 4
VERIFY TABLE bl;
> result FALSE

-- Date arithmetic at month and leap-year ends, in expressions, conditions served by an index and
-- an UPDATE.
SELECT DATE '2019-01-31' + INTERVAL '1' MONTH, DATE '2020-01-31' + INTERVAL '1' MONTH, DATE '2020-02-29' + INTERVAL '1' YEAR,
  DATE '2020-03-31' - INTERVAL '1' MONTH, DATE '2020-12-31' + INTERVAL '2' MONTH, DATE '2021-02-28' + INTERVAL '1' DAY FROM ja RANGE 1 TO 1;
> rows
| 2019-02-28|2020-02-29|2021-02-28|2020-02-29|2021-02-28|2021-03-01
SELECT TIMESTAMP '2020-02-29 23:30:00' + INTERVAL '1' HOUR, TIMESTAMP '2020-03-01 00:00:00' - INTERVAL '1' MSECOND,
  (DATE '2021-03-01' - DATE '2020-03-01') DAY, (TIMESTAMP '2020-03-01 00:00:00' - TIMESTAMP '2020-02-28 12:00:00') DAY TO HOUR FROM ja RANGE 1 TO 1;
> rows
| 2020-03-01 00:30|2020-02-29 23:59:59.999|365|1 12
CREATE TABLE dt (id INTEGER, d DATE, ts TIMESTAMP);
> ok
INSERT INTO dt (id, d, ts) VALUES (1, DATE '2020-01-31', TIMESTAMP '2020-01-31 10:00:00'), (2, DATE '2020-02-29', TIMESTAMP '2020-02-29 23:00:00'),
  (3, DATE '2019-12-31', TIMESTAMP '2019-12-31 23:59:59');
> affected 3
CREATE INDEX dtd ON dt (d);
> ok
SELECT id FROM dt WHERE d BETWEEN DATE '2020-02-29' - INTERVAL '1' MONTH AND DATE '2020-02-29' ORDER BY id;
> rows
| 1
| 2
UPDATE dt SET d = d + INTERVAL '1' MONTH, ts = ts + INTERVAL '1' DAY;
> affected 3
SELECT id, d, ts FROM dt WHERE d >= DATE '2020-01-01' ORDER BY d;
> rows
| 3|2020-01-31|2020-01-01 23:59:59
| 1|2020-02-29|2020-02-01 10:00
| 2|2020-03-29|2020-03-01 23:00

-- SUM and AVG past their operands' range: Integer and SmallInt sums grow, BigInt and Decimal sums
-- that leave their range are refused, never wrapped.
CREATE TABLE ov (i INTEGER, s SMALLINT, b BIGINT, d DECIMAL(19,4), d2 DECIMAL(10,2));
> ok
INSERT INTO ov (i, s, b, d, d2) VALUES (2147483647, 32767, 9223372036854775807, 900000000000000.0000, 99999999.99),
  (2147483647, 32767, 9223372036854775807, 900000000000000.0000, 99999999.99);
> affected 2
SELECT SUM(i), SUM(s), AVG(i), AVG(s), SUM(d2), AVG(d2) FROM ov;
> rows
| 4294967294|65534|2147483647|32767|199999999.98|99999999.99
SELECT SUM(b) FROM ov;
> error 1011: An error occurred with the value 9223372036854775807 (The value is out of the range of permissible values for the BigInt type)
SELECT i, AVG(b) FROM ov GROUP BY i;
> error 1011: An error occurred with the value 9223372036854775807 (The value is out of the range of permissible values for the BigInt type)
SELECT AVG(d) FROM ov;
> error 1011: An error occurred with the value 9000000000000000000 (The value is out of the range of permissible values for the Decimal type)
SELECT RUNSUM(b) FROM ov;
> error 1011: An error occurred with the value 9223372036854775807 (The value is out of the range of permissible values for the BigInt type)

-- A trigger whose procedure changes the trigger's own table: other rows are changed; a row the
-- firing statement holds is refused with the lock error and the whole statement undone; a key
-- the procedure repeats undoes the statement's rows and the procedure's.
CREATE TABLE tp (id INTEGER PRIMARY KEY, v INTEGER, note VARCHAR(20));
> ok
CREATE PROCEDURE bump (IN k INTEGER) BEGIN DECLARE s STATEMENT; PREPARE s FROM 'UPDATE tp SET note = ''bumped'' WHERE id <> ?'; EXECUTE s USING k; END;
> ok
CREATE TRIGGER tpa AFTER INSERT ON tp BEGIN CALL bump(NewRow.id); END;
> ok
INSERT INTO tp (id, v) VALUES (1, 10), (2, 20), (3, 30);
> affected 3
SELECT id, v, note FROM tp ORDER BY id;
> rows
| 1|10|bumped
| 2|20|bumped
| 3|30|NULL
CREATE PROCEDURE setv (IN k INTEGER) BEGIN DECLARE s STATEMENT; PREPARE s FROM 'UPDATE tp SET v = v * 10 WHERE id = ?'; EXECUTE s USING k; END;
> ok
CREATE TRIGGER tpb BEFORE UPDATE ON tp BEGIN CALL setv(NewRow.id); END;
> ok
UPDATE tp SET v = v + 1 WHERE id = 2;
> error 1005: An error occurred with the setv routine at line 2 and column 12 (An error occurred with the statement at line 1 and column 124 (Cannot lock the row in the table tp))
SELECT id, v FROM tp ORDER BY id;
> rows
| 1|10
| 2|20
| 3|30
CREATE TABLE tr (id INTEGER PRIMARY KEY, v INTEGER);
> ok
CREATE PROCEDURE dupe (IN k INTEGER) BEGIN DECLARE s STATEMENT; PREPARE s FROM 'INSERT INTO tr (id, v) VALUES (?, 0)'; EXECUTE s USING k; END;
> ok
CREATE TRIGGER tra AFTER INSERT ON tr BEGIN IF NewRow.v > 0 THEN CALL dupe(NewRow.id + 1); END IF; END;
> ok
INSERT INTO tr (id, v) VALUES (1, 1), (2, 1);
> error 1004: The primary key constraint PrimaryKey for the table tr has been violated (Duplicate key 2 found)
INSERT INTO tr (id, v) VALUES (10, 1), (12, 1);
> affected 2
SELECT id, v FROM tr ORDER BY id;
> rows
| 10|1
| 11|0
| 12|1
| 13|0
VERIFY TABLE tr;
> result FALSE

-- An UPDATE over a table with a computed column that assigns every row what it holds already: the
-- rows stay as they were (the computed column is never stored, so nothing compares its bytes), an
-- UPDATE that changes the column it reads moves it, and a trigger body doing the same works too.
CREATE TABLE ub (k INTEGER PRIMARY KEY, i INTEGER, x INTEGER COMPUTED ALWAYS AS i * 2);
> ok
INSERT INTO ub (k, i) VALUES (101, 0), (102, 0), (103, 5);
> affected 3
UPDATE ub SET i = 0 WHERE k < 103;
> affected 2
UPDATE ub SET i = 5, k = k WHERE k = 103;
> affected 1
SELECT k, i, x FROM ub ORDER BY k;
> rows
| 101|0|0
| 102|0|0
| 103|5|10
UPDATE ub SET i = 7 WHERE k = 102;
> affected 1
SELECT k, i, x FROM ub ORDER BY k;
> rows
| 101|0|0
| 102|7|14
| 103|5|10
CREATE TABLE ubt (n INTEGER);
> ok
CREATE TRIGGER ubs AFTER INSERT ON ubt BEGIN DECLARE st STATEMENT;
  PREPARE st FROM 'UPDATE ub SET i = ? WHERE k > 100'; EXECUTE st USING NewRow.n; END;
> ok
INSERT INTO ubt (n) VALUES (7);
> affected 1
INSERT INTO ubt (n) VALUES (7);
> affected 1
SELECT k, i, x FROM ub ORDER BY k;
> rows
| 101|7|14
| 102|7|14
| 103|7|14

-- An index on a computed column keys each row by the column's value: built over the rows already
-- there, kept by inserts and by updates of the column it reads, taken back with a rolled-back update,
-- and a query through it finds the rows the table scan finds.
CREATE TABLE cx (k INTEGER PRIMARY KEY, i INTEGER, x INTEGER COMPUTED ALWAYS AS i * 2);
> ok
INSERT INTO cx (k, i) VALUES (1, 1), (2, 2), (3, 3);
> affected 3
CREATE INDEX cxx ON cx (x);
> ok
INSERT INTO cx (k, i) VALUES (4, 4), (5, 2), (6, NULL);
> affected 3
UPDATE cx SET i = 10 WHERE k = 1;
> affected 1
UPDATE cx SET i = i + 1 WHERE x = 4;
> affected 2
SELECT k, x FROM cx WHERE x = 6 ORDER BY k;
> rows
| 2|6
| 3|6
| 5|6
SELECT k FROM cx WHERE x = 2 OR x = 4;
> rows
SELECT k, x FROM cx WHERE x > 6 ORDER BY x;
> rows
| 4|8
| 1|20
SELECT k FROM cx WHERE x IS NULL;
> rows
| 6
@transaction start
UPDATE cx SET i = 0 WHERE k <= 3;
> affected 3
SELECT k FROM cx WHERE x = 0 ORDER BY k;
> rows
| 1
| 2
| 3
@transaction rollback
SELECT k FROM cx WHERE x = 0;
> rows
SELECT k FROM cx WHERE x = 20;
> rows
| 1
DELETE FROM cx WHERE x = 6;
> affected 3
VERIFY TABLE cx;
> result FALSE

-- The table restructured: the computed column given another expression, and a stored column with
-- an index and a unique key given a wider type. Each index on the changed column is built again
-- from the new values.
ALTER TABLE cx ALTER COLUMN x AS INTEGER COMPUTED ALWAYS AS i * 3;
> ok
SELECT k, x FROM cx WHERE x = 30;
> rows
| 1|30
SELECT k, x FROM cx WHERE x >= 12 ORDER BY x;
> rows
| 4|12
| 1|30
VERIFY TABLE cx;
> result FALSE
CREATE TABLE cw (k INTEGER PRIMARY KEY, a INTEGER UNIQUE, b INTEGER);
> ok
INSERT INTO cw (k, a, b) VALUES (1, 5, 50), (2, 7, 70);
> affected 2
CREATE INDEX cwb ON cw (b);
> ok
ALTER TABLE cw ALTER COLUMN a AS BIGINT, ALTER COLUMN b AS BIGINT;
> ok
SELECT k FROM cw WHERE a = 7 AND b = 70;
> rows
| 2
INSERT INTO cw (k, a, b) VALUES (3, 5, 50);
> error 1004: The unique constraint UniqueKey_a for the table cw has been violated (Duplicate key 5 found)
VERIFY TABLE cw;
> result FALSE

-- A unique constraint on a computed column refuses a second row of the same value.
CREATE TABLE cxu (k INTEGER PRIMARY KEY, i INTEGER, x INTEGER COMPUTED ALWAYS AS i + 1, UNIQUE (x));
> ok
INSERT INTO cxu (k, i) VALUES (1, 1), (2, 2);
> affected 2
UPDATE cxu SET i = 1 WHERE k = 2;
> error 1004: The unique constraint UniqueKey_1 for the table cxu has been violated (Duplicate key 2 found)
INSERT INTO cxu (k, i) VALUES (3, 5);
> affected 1
SELECT k FROM cxu WHERE x = 6;
> rows
| 3
