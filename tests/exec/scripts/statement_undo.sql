-- Inside a transaction a statement that fails is taken back alone: its rows, index keys and its
-- triggers' writes go, everything the transaction did before it stays, and the transaction goes on.

-- An UPDATE that breaks a unique key at its 20th row, with a trigger logging each changed row;
-- the statements before and after it commit.
CREATE TABLE u (k INTEGER PRIMARY KEY, v INTEGER, CONSTRAINT uv UNIQUE (v));
> ok
CREATE TABLE ulog (k INTEGER, newv INTEGER);
> ok
CREATE TABLE n (d INTEGER);
> ok
INSERT INTO n (d) VALUES (0), (1), (2);
> affected 3
INSERT INTO u (k, v) SELECT a.d * 10 + b.d + 1, (a.d * 10 + b.d + 1) * 10 FROM n a, (SELECT d FROM n UNION SELECT d + 3 FROM n UNION SELECT d + 6 FROM n UNION SELECT 9 FROM n) b;
> affected 30
UPDATE u SET v = 201 WHERE k = 21;
> affected 1
CREATE TRIGGER logged AFTER UPDATE ON u BEGIN EXECUTE IMMEDIATE 'INSERT INTO ulog (k, newv) VALUES (' || CAST(NewRow.k AS VARCHAR(10)) || ', ' || CAST(NewRow.v AS VARCHAR(10)) || ')'; END;
> ok
@transaction start
INSERT INTO u (k, v) VALUES (100, 1000);
> affected 1
UPDATE u SET v = v + 1 WHERE k < 100 AND k <> 21;
> error 1004: The unique constraint uv for the table u has been violated (Duplicate key 201 found)
SELECT COUNT(*), SUM(v), MIN(v), MAX(v) FROM u;
> rows
| 31|5641|10|1000
SELECT k, newv FROM ulog;
> rows
UPDATE u SET v = 5 WHERE k = 1;
> affected 1
SELECT k FROM u WHERE v = 20;
> rows
| 2
@transaction commit
SELECT COUNT(*), SUM(v), MIN(v), MAX(v) FROM u;
> rows
| 31|5636|5|1000
SELECT k, newv FROM ulog;
> rows
| 1|5
VERIFY TABLE u;
> result FALSE

-- A trigger that raises after writing its log line: the row and the log line are both gone.
CREATE TRIGGER late AFTER INSERT ON u BEGIN EXECUTE IMMEDIATE 'INSERT INTO ulog (k, newv) VALUES (' || CAST(NewRow.k AS VARCHAR(10)) || ', 0)';
  IF NewRow.k = 203 THEN RAISE ERROR CODE 10001 MESSAGE 'late'; END IF; END;
> ok
@transaction start
INSERT INTO u (k, v) VALUES (201, 2010);
> affected 1
INSERT INTO u (k, v) VALUES (202, 2020), (203, 2030);
> error 10001: late
SELECT k FROM u WHERE k > 200;
> rows
| 201
SELECT k FROM ulog WHERE k > 200;
> rows
| 201
@transaction commit
SELECT k FROM ulog WHERE k > 200;
> rows
| 201

-- A DELETE refused at a late row: the deleted rows come back into their slots with their keys,
-- and new rows then take free slots as before.
CREATE TRIGGER kept BEFORE DELETE ON u BEGIN IF OldRow.k = 25 THEN RAISE ERROR CODE 10002 MESSAGE 'kept'; END IF; END;
> ok
@transaction start
DELETE FROM u WHERE k = 30;
> affected 1
DELETE FROM u WHERE k > 10;
> error 10002: kept
SELECT COUNT(*), SUM(k) FROM u;
> rows
| 31|736
INSERT INTO u (k, v) VALUES (300, 3000);
> affected 1
@transaction commit
SELECT COUNT(*), SUM(k) FROM u WHERE v > 0;
> rows
| 32|1036
VERIFY TABLE u;
> result FALSE

-- ROLLBACK after a failed statement still takes back everything the transaction did.
@transaction start
UPDATE u SET v = v + 1000 WHERE k < 5;
> affected 4
DELETE FROM u WHERE k > 10;
> error 10002: kept
@transaction rollback
SELECT COUNT(*), SUM(k), SUM(v) FROM u;
> rows
| 32|1036|10346

-- A failed INSERT ... SELECT of rows far past the cache (about 4 MB, written ahead of the commit)
-- that fails at its last row: none stays, and the rows inserted before and after it commit.
CREATE TABLE ten (d INTEGER);
> ok
INSERT INTO ten (d) SELECT d FROM n UNION SELECT d + 3 FROM n UNION SELECT d + 6 FROM n UNION SELECT 9 FROM n;
> affected 10
CREATE TABLE big (k INTEGER PRIMARY KEY, p VARCHAR(1000), q VARCHAR(1000), CONSTRAINT small CHECK (k < 999))
  MAX ROW BUFFER SIZE 1;
> ok
@transaction start
INSERT INTO big (k, p, q) VALUES (-1, 'first', 'row');
> affected 1
INSERT INTO big (k, p, q) SELECT a.d * 100 + b.d * 10 + c.d, REPEAT('x', 1000), REPEAT('y', 1000)
  FROM ten a, ten b, ten c ORDER BY 1;
> error 1004: The check constraint small for the table big has been violated (Check expression evaluated to False)
SELECT COUNT(*), MAX(k) FROM big;
> rows
| 1|-1
INSERT INTO big (k, p, q) VALUES (1, 'second', 'row');
> affected 1
@transaction commit
SELECT k, p FROM big ORDER BY k;
> rows
| -1|first
| 1|second
VERIFY TABLE big;
> result FALSE
INSERT INTO big (k, p, q) SELECT a.d * 100 + b.d * 10 + c.d + 2, 'x', 'y' FROM ten a, ten b, ten c WHERE a.d < 5;
> affected 500
SELECT COUNT(*), SUM(k) FROM big;
> rows
| 502|125750
-- Outside a transaction the statement goes back whole from the journal and its dropped cache: an
-- UPDATE refused at its 500th row, after many batches were held back (500 rows stay below the size
-- at which a statement's batches are written).
UPDATE big SET q = 'z', k = CASE WHEN k = 500 THEN 1000 ELSE k END;
> error 1004: The check constraint small for the table big has been violated (Check expression evaluated to False)
SELECT COUNT(*), SUM(k), MIN(q), MAX(q) FROM big;
> rows
| 502|125750|row|y
VERIFY TABLE big;
> result FALSE

-- An UPDATE of a table with a CLOB that changes no CLOB, refused at its last row: every CLOB stays.
CREATE TABLE b (k INTEGER PRIMARY KEY, n INTEGER, c CLOB, CONSTRAINT bn CHECK (n < 100));
> ok
INSERT INTO b (k, n, c) VALUES (1, 1, REPEAT('a', 3000)), (2, 2, REPEAT('b', 3000)), (3, 99, REPEAT('c', 3000));
> affected 3
@transaction start
UPDATE b SET n = n + 1;
> error 1004: The check constraint bn for the table b has been violated (Check expression evaluated to False)
SELECT k, n, LENGTH(c), SUBSTRING(c FROM 2999 FOR 2) FROM b ORDER BY k;
> rows
| 1|1|3000|aa
| 2|2|3000|bb
| 3|99|3000|cc
@transaction commit
SELECT k, n, LENGTH(c), SUBSTRING(c FROM 2999 FOR 2) FROM b ORDER BY k;
> rows
| 1|1|3000|aa
| 2|2|3000|bb
| 3|99|3000|cc

-- A DELETE whose trigger inserts into the same table, refused at its second row: each insert took
-- the slot just freed and wrote its CLOB over the deleted row's, so the deleted rows cannot come
-- back whole and the transaction can only be rolled back: the statements after it fail at once,
-- its COMMIT says so, and nothing is lost.
CREATE TRIGGER bd AFTER DELETE ON b BEGIN EXECUTE IMMEDIATE 'INSERT INTO b (k, n, c) VALUES (' || CAST(OldRow.k + 10 AS VARCHAR(10)) || ', 0, ''zz'')';
  IF OldRow.k = 2 THEN RAISE ERROR CODE 10003 MESSAGE 'bd'; END IF; END;
> ok
@transaction start
DELETE FROM b WHERE k < 3;
> error 10003: bd
INSERT INTO b (k, n, c) VALUES (7, 7, 'q');
> error 100: There is an error in the metadata for the table b (A row operation of the transaction failed and could not be taken back: the transaction can only be rolled back)
SELECT COUNT(*) FROM u;
> error 100: There is an error in the metadata for the table b (A row operation of the transaction failed and could not be taken back: the transaction can only be rolled back)
@transaction commit refused
SELECT k, n, LENGTH(c), SUBSTRING(c FROM 1 FOR 2) FROM b ORDER BY k;
> rows
| 1|1|3000|aa
| 2|2|3000|bb
| 3|99|3000|cc
VERIFY TABLE b;
> result FALSE

-- A nested statement that fails and is caught by a trigger body's EXCEPTION part is taken back
-- alone: the outer INSERT goes on and commits with the body's later statement.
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
@transaction start
INSERT INTO h (k) VALUES (1);
> affected 1
SELECT k FROM g;
> rows
| 20
@transaction commit
SELECT k FROM g;
> rows
| 20
SELECT k FROM h;
> rows
| 1

-- A trigger body's UPDATE of another table fails at a late row of that table: the body's changes of
-- rows committed before the transaction and of a row the transaction had changed go back with the
-- firing UPDATE's (dst is enciphered: its rows are read back from the file deciphered), and the
-- transaction commits what it did besides.
CREATE TABLE src (k INTEGER PRIMARY KEY, v INTEGER);
> ok
CREATE TABLE dst (k INTEGER PRIMARY KEY, v INTEGER, CONSTRAINT dv CHECK (v < 100)) ENCRYPTED;
> ok
INSERT INTO src (k, v) VALUES (1, 1), (2, 2);
> affected 2
INSERT INTO dst (k, v) SELECT a.d * 10 + b.d, a.d * 10 + b.d FROM ten a, ten b;
> affected 100
CREATE TRIGGER spread AFTER UPDATE ON src BEGIN
  IF NewRow.k = 2 THEN EXECUTE IMMEDIATE 'UPDATE dst SET v = v + 1'; END IF; END;
> ok
@transaction start
UPDATE dst SET v = 0 WHERE k = 50;
> affected 1
UPDATE src SET v = v + 10;
> error 1004: An error occurred with the statement at line 3 and column 42 (The check constraint dv for the table dst has been violated (Check expression evaluated to False))
SELECT COUNT(*), SUM(v), MIN(v), MAX(v) FROM dst;
> rows
| 100|4900|0|99
SELECT k, v FROM src ORDER BY k;
> rows
| 1|1
| 2|2
@transaction commit
SELECT COUNT(*), SUM(v), MIN(v), MAX(v) FROM dst;
> rows
| 100|4900|0|99
VERIFY TABLE dst;
> result FALSE


-- A long transaction whose rows outgrow the cache (written ahead, dropped from it): an UPDATE of
-- every row refused at its last one gives back each row's state in the transaction, not the
-- committed one: rows committed and changed before (k < 10, 50..59), rows inserted and changed
-- again after they went ahead (1000..1009), rows inserted only.
CREATE TABLE lt (k INTEGER PRIMARY KEY, v INTEGER, p VARCHAR(1000), CONSTRAINT lv CHECK (v < 1000))
  MAX ROW BUFFER SIZE 1;
> ok
INSERT INTO lt (k, v, p) SELECT a.d * 10 + b.d, a.d * 10 + b.d, REPEAT('c', 1000) FROM ten a, ten b;
> affected 100
@transaction start
UPDATE lt SET v = v + 500 WHERE k < 10;
> affected 10
INSERT INTO lt (k, v, p) SELECT 1000 + a.d * 100 + b.d * 10 + c.d, 0, REPEAT('x', 1000) FROM ten a, ten b, ten c;
> affected 1000
UPDATE lt SET v = 1 WHERE k >= 1000 AND k < 1010;
> affected 10
UPDATE lt SET v = 2 WHERE k >= 50 AND k < 60;
> affected 10
INSERT INTO lt (k, v, p) SELECT 3000 + a.d * 100 + b.d * 10 + c.d, 0, REPEAT('y', 1000) FROM ten a, ten b, ten c;
> affected 1000
UPDATE lt SET v = 995 WHERE k = 3999;
> affected 1
UPDATE lt SET v = v + 10;
> error 1004: The check constraint lv for the table lt has been violated (Check expression evaluated to False)
SELECT k, v FROM lt WHERE k < 10 OR (k >= 1000 AND k < 1003) OR k = 55 OR k = 3999 ORDER BY k;
> rows
| 0|500
| 1|501
| 2|502
| 3|503
| 4|504
| 5|505
| 6|506
| 7|507
| 8|508
| 9|509
| 55|2
| 1000|1
| 1001|1
| 1002|1
| 3999|995
@transaction commit
SELECT COUNT(*), SUM(v), MIN(LENGTH(p)) FROM lt;
> rows
| 2100|10430|1000
VERIFY TABLE lt;
> result FALSE

-- The rows a statement changes share one undo entry while they run on; a trigger's nested UPDATE
-- changes a row again (2: taken back from its copy) and one ahead of the run (6, changed again by
-- the outer UPDATE), and row 0 had changed before the statement. Everything goes back to the
-- transaction's state.
CREATE TABLE r (k INTEGER PRIMARY KEY, v INTEGER, CONSTRAINT rv CHECK (v < 100));
> ok
INSERT INTO r (k, v) SELECT d, d * 10 FROM ten;
> affected 10
UPDATE r SET v = 99 WHERE k = 8;
> affected 1
CREATE TRIGGER rt AFTER UPDATE ON r BEGIN IF NewRow.k = 4 THEN EXECUTE IMMEDIATE 'UPDATE r SET v = v + 2 WHERE k = 2 OR k = 6'; END IF; END;
> ok
@transaction start
UPDATE r SET v = v + 1 WHERE k = 0;
> affected 1
UPDATE r SET v = v + 1;
> error 1004: The check constraint rv for the table r has been violated (Check expression evaluated to False)
@transaction commit
SELECT k, v FROM r ORDER BY k;
> rows
| 0|1
| 1|10
| 2|20
| 3|30
| 4|40
| 5|50
| 6|60
| 7|70
| 8|99
| 9|90
VERIFY TABLE r;
> result FALSE

-- A DELETE whose trigger inserts into the slots it frees (no BLOBs), refused at a late row: the
-- inserts go, the deleted rows return to their slots, and a row changed before keeps its change.
CREATE TABLE s (k INTEGER PRIMARY KEY, v INTEGER);
> ok
INSERT INTO s (k, v) SELECT d, d * 10 FROM ten;
> affected 10
CREATE TRIGGER sd AFTER DELETE ON s BEGIN IF OldRow.k < 5 THEN EXECUTE IMMEDIATE 'INSERT INTO s (k, v) VALUES (' || CAST(OldRow.k + 100 AS VARCHAR(10)) || ', 7)'; END IF;
  IF OldRow.k = 7 THEN RAISE ERROR CODE 10009 MESSAGE 'sd'; END IF; END;
> ok
@transaction start
UPDATE s SET v = 1 WHERE k = 9;
> affected 1
DELETE FROM s WHERE k > 1;
> error 10009: sd
INSERT INTO s (k, v) VALUES (50, 5);
> affected 1
@transaction commit
SELECT COUNT(*), SUM(k), SUM(v), MAX(k) FROM s;
> rows
| 11|95|366|50
VERIFY TABLE s;
> result FALSE

-- A set UPDATE of Decimal columns, on a table without triggers, that overflows at its last row:
-- inside a transaction the statement alone goes back (the change before it stays, the work after
-- it commits); outside one it goes back whole. Negative, NULL and scaled values add exactly; a
-- column of scale 2 rounds halves away from 0.
CREATE TABLE dm (k INTEGER PRIMARY KEY, cat INTEGER, amount DECIMAL(19,4), p DECIMAL(8,2));
> ok
CREATE INDEX dm_cat ON dm (cat);
> ok
INSERT INTO dm (k, cat, amount, p) SELECT d, d, d * 1.25 - 5, d * 0.5 FROM ten;
> affected 10
INSERT INTO dm (k, cat, amount, p) VALUES (10, 10, NULL, NULL), (11, 11, 922337203685477, 1);
> affected 2
@transaction start
UPDATE dm SET amount = amount - 1 WHERE k = 0;
> affected 1
UPDATE dm SET amount = amount + 1, p = p + 1 WHERE cat >= 5;
> error 1011: An error occurred with the value 922337203685478 (The value is out of the range of permissible values for the Decimal type)
SELECT COUNT(*), SUM(amount), SUM(p), COUNT(amount) FROM dm WHERE k < 11;
> rows
| 11|5.25|22.5|10
UPDATE dm SET amount = CAST(0.0001 AS DECIMAL(19,4)) - amount, p = p - CAST(0.005 AS DECIMAL(10,3)) WHERE cat BETWEEN 1 AND 3;
> affected 3
@transaction commit
SELECT k, amount, p FROM dm WHERE k < 5 OR k = 10 ORDER BY k;
> rows
| 0|-6|0
| 1|3.7501|0.5
| 2|2.5001|1
| 3|1.2501|1.5
| 4|0|2
| 10|NULL|NULL
UPDATE dm SET amount = amount + 1, p = p + 1 WHERE cat >= 5;
> error 1011: An error occurred with the value 922337203685478 (The value is out of the range of permissible values for the Decimal type)
SELECT SUM(amount), SUM(p) FROM dm WHERE cat >= 5 AND k < 11;
> rows
| 18.75|17.5
UPDATE dm SET amount = amount + 1, p = p + 1 WHERE cat >= 5 AND k < 11;
> affected 6
SELECT SUM(amount), SUM(p), COUNT(amount), COUNT(p) FROM dm WHERE cat >= 5 AND k < 11;
> rows
| 23.75|22.5|5|5
VERIFY TABLE dm;
> result FALSE

-- A trigger body catches the failure of a nested UPDATE of a table without triggers, refused at
-- its third row: the nested statement alone goes back, the body's next statement and the outer
-- INSERT stay.
CREATE TABLE w (k INTEGER PRIMARY KEY, v INTEGER, CONSTRAINT wv CHECK (v < 10));
> ok
INSERT INTO w (k, v) VALUES (1, 1), (2, 5), (3, 9);
> affected 3
CREATE TABLE wt (k INTEGER);
> ok
CREATE TRIGGER wbump AFTER INSERT ON wt BEGIN
  BEGIN EXECUTE IMMEDIATE 'UPDATE w SET v = v + 1'; EXCEPTION END;
  EXECUTE IMMEDIATE 'UPDATE w SET v = v - 1 WHERE k = 1'; END;
> ok
@transaction start
INSERT INTO wt (k) VALUES (1);
> affected 1
@transaction commit
SELECT k, v FROM w ORDER BY k;
> rows
| 1|0
| 2|5
| 3|9
SELECT COUNT(*) FROM wt;
> rows
| 1
VERIFY TABLE w;
> result FALSE
