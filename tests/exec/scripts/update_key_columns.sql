-- An UPDATE keeps every index, key and foreign key right whether or not its SET list names a key
-- column: an index none of whose key columns the row changes keeps its entry, any other moves.
-- Each change is followed by VERIFY and by the same query served by the index and row by row
-- (the key column inside an expression that no index serves).

-- Plain, multi-column unique and primary keys; d is in no key.
CREATE TABLE uk (k INTEGER PRIMARY KEY, a INTEGER, b INTEGER, c VARCHAR(10), d INTEGER, CONSTRAINT ukbc UNIQUE (b, c));
> ok
CREATE INDEX uka ON uk (a);
> ok
INSERT INTO uk VALUES (1, 10, 1, 'x', 0), (2, 20, 1, 'y', 0), (3, 30, 2, 'x', 0), (4, 40, 2, 'y', 0);
> affected 4
UPDATE uk SET d = d + 1 WHERE k >= 2;
> affected 3
UPDATE uk SET a = a + 1, d = d + 1 WHERE k >= 3;
> affected 2
UPDATE uk SET c = 'z' WHERE k = 2;
> affected 1
UPDATE uk SET c = 'x' WHERE k = 2;
> error 1004: The unique constraint ukbc for the table uk has been violated (Duplicate key 1,x found)
UPDATE uk SET k = k + 10 WHERE k = 4;
> affected 1
VERIFY TABLE uk;
> result FALSE
SELECT k, a, b, c, d FROM uk WHERE a >= 20 ORDER BY a;
> rows
| 2|20|1|z|1
| 3|31|2|x|2
| 14|41|2|y|2
SELECT k, a, b, c, d FROM uk WHERE a + 0 >= 20 ORDER BY a;
> rows
| 2|20|1|z|1
| 3|31|2|x|2
| 14|41|2|y|2
SELECT k, d FROM uk WHERE b = 1 AND c = 'z';
> rows
| 2|1
SELECT k, d FROM uk WHERE b + 0 = 1 AND c || '' = 'z';
> rows
| 2|1
SELECT k FROM uk WHERE k = 14;
> rows
| 14
SELECT k FROM uk WHERE k = 4;
> rows

-- Inside a transaction a failed UPDATE is taken back alone: its first row, changed before by the
-- transaction's UPDATE of a column in no key, gets back that value and its old unique key.
@transaction start
UPDATE uk SET d = 100;
> affected 4
UPDATE uk SET c = 'q', d = 200 WHERE k <= 2;
> error 1004: The unique constraint ukbc for the table uk has been violated (Duplicate key 1,q found)
@transaction commit
VERIFY TABLE uk;
> result FALSE
SELECT k, c, d FROM uk WHERE b = 1 ORDER BY c;
> rows
| 1|x|100
| 2|z|100
SELECT k, c, d FROM uk WHERE b + 0 = 1 ORDER BY c;
> rows
| 1|x|100
| 2|z|100
SELECT k FROM uk WHERE b = 1 AND c = 'q';
> rows

-- A BEFORE UPDATE trigger that sets a key column the SET list does not name moves that key.
CREATE TABLE tk (k INTEGER PRIMARY KEY, a INTEGER, d INTEGER);
> ok
CREATE INDEX tka ON tk (a);
> ok
CREATE TRIGGER tkset BEFORE UPDATE ON tk BEGIN SET NewRow.a = NewRow.d * 100; END;
> ok
INSERT INTO tk VALUES (1, 1, 1), (2, 2, 2);
> affected 2
UPDATE tk SET d = 7 WHERE k = 1;
> affected 1
VERIFY TABLE tk;
> result FALSE
SELECT k, a FROM tk WHERE a = 700;
> rows
| 1|700
SELECT k, a FROM tk WHERE a + 0 = 700;
> rows
| 1|700
SELECT k FROM tk WHERE a = 1;
> rows

-- A key over a case-insensitive collation: a row stored with a new spelling of its key that
-- compares equal has its entry written again, and is found by either spelling through the index as
-- row by row.
CREATE TABLE ck (k INTEGER PRIMARY KEY, t VARCHAR(20) COLLATE DEU_CI, d INTEGER);
> ok
CREATE INDEX ckt ON ck (t);
> ok
INSERT INTO ck VALUES (1, 'apple', 0), (2, 'Pear', 0);
> affected 2
UPDATE ck SET t = 'APPLE', d = 1 WHERE k = 1;
> affected 1
UPDATE ck SET t = 'plum', d = 1 WHERE k = 2;
> affected 1
VERIFY TABLE ck;
> result FALSE
SELECT k, t FROM ck WHERE t = 'Apple';
> rows
| 1|APPLE
SELECT k, t FROM ck WHERE t || '' = 'Apple';
> rows
| 1|APPLE
SELECT k, t FROM ck WHERE t >= 'a' ORDER BY t;
> rows
| 1|APPLE
| 2|plum
SELECT k FROM ck WHERE t = 'pear';
> rows

-- A text index keeps its words when another column changes and takes the new words when its
-- text does.
CREATE TABLE xk (k INTEGER PRIMARY KEY, body VARCHAR(40), d INTEGER);
> ok
CREATE TEXT INDEX xkb ON xk (body);
> ok
INSERT INTO xk VALUES (1, 'red apple', 0), (2, 'green pear', 0);
> affected 2
UPDATE xk SET d = 5;
> affected 2
UPDATE xk SET body = 'blue plum' WHERE k = 2;
> affected 1
VERIFY TABLE xk;
> result FALSE
SELECT k FROM xk WHERE body CONTAINS 'apple' OR body CONTAINS 'plum' ORDER BY k;
> rows
| 1
| 2
SELECT k FROM xk WHERE (body CONTAINS 'apple' OR body CONTAINS 'plum' OR k = 0) ORDER BY k;
> rows
| 1
| 2
SELECT k FROM xk WHERE body CONTAINS 'pear';
> rows

-- Foreign keys both ways: a change of other columns of a referred row or a referring row passes
-- them by; a change of the referred key or of the reference is checked.
CREATE TABLE fp (id INTEGER PRIMARY KEY, d INTEGER);
> ok
CREATE TABLE fc (id INTEGER PRIMARY KEY, pid INTEGER, d INTEGER, FOREIGN KEY (pid) REFERENCES fp (id));
> ok
INSERT INTO fp VALUES (1, 0), (2, 0);
> affected 2
INSERT INTO fc VALUES (1, 1, 0), (2, 1, 0);
> affected 2
UPDATE fp SET d = d + 1;
> affected 2
UPDATE fc SET d = d + 1;
> affected 2
UPDATE fp SET id = 3 WHERE id = 1;
> error 1004: The foreign key constraint ForeignKey_1 for the table fc has been violated (Foreign keys exist which refer to the primary or unique key 1 in the table fp)
UPDATE fc SET pid = 5 WHERE id = 1;
> error 1004: The foreign key constraint ForeignKey_1 for the table fc has been violated (The foreign key 5 does not match any existing primary or unique key in the table fp)
UPDATE fc SET pid = 2 WHERE id = 2;
> affected 1
UPDATE fp SET id = 3 WHERE id = 2;
> error 1004: The foreign key constraint ForeignKey_1 for the table fc has been violated (Foreign keys exist which refer to the primary or unique key 2 in the table fp)
VERIFY TABLE fp;
> result FALSE
VERIFY TABLE fc;
> result FALSE
SELECT id, pid, d FROM fc WHERE pid >= 1 ORDER BY id;
> rows
| 1|1|1
| 2|2|1
SELECT id, d FROM fp ORDER BY id;
> rows
| 1|1
| 2|1
