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

-- Columns from position 63 on share the last bit of a mask: a change of one of them looks at the
-- keys of all of them, and a key among them still moves with its own column.
CREATE TABLE wk (k INTEGER PRIMARY KEY, c1 INTEGER, c2 INTEGER, c3 INTEGER, c4 INTEGER, c5 INTEGER, c6 INTEGER, c7 INTEGER, c8 INTEGER, c9 INTEGER, c10 INTEGER, c11 INTEGER, c12 INTEGER, c13 INTEGER, c14 INTEGER, c15 INTEGER, c16 INTEGER, c17 INTEGER, c18 INTEGER, c19 INTEGER, c20 INTEGER, c21 INTEGER, c22 INTEGER, c23 INTEGER, c24 INTEGER, c25 INTEGER, c26 INTEGER, c27 INTEGER, c28 INTEGER, c29 INTEGER, c30 INTEGER, c31 INTEGER, c32 INTEGER, c33 INTEGER, c34 INTEGER, c35 INTEGER, c36 INTEGER, c37 INTEGER, c38 INTEGER, c39 INTEGER, c40 INTEGER, c41 INTEGER, c42 INTEGER, c43 INTEGER, c44 INTEGER, c45 INTEGER, c46 INTEGER, c47 INTEGER, c48 INTEGER, c49 INTEGER, c50 INTEGER, c51 INTEGER, c52 INTEGER, c53 INTEGER, c54 INTEGER, c55 INTEGER, c56 INTEGER, c57 INTEGER, c58 INTEGER, c59 INTEGER, c60 INTEGER, c61 INTEGER, c62 INTEGER, c63 INTEGER, c64 INTEGER, c65 INTEGER, c66 INTEGER, c67 INTEGER, c68 INTEGER, c69 INTEGER);
> ok
CREATE INDEX wk68 ON wk (c68);
> ok
CREATE INDEX wk1 ON wk (c1);
> ok
INSERT INTO wk VALUES (1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69), (2, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143, 144, 145, 146, 147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161, 162, 163, 164, 165, 166, 167, 168, 169);
> affected 2
UPDATE wk SET c66 = 0 WHERE k = 1;
> affected 1
UPDATE wk SET c68 = 500, c2 = 0 WHERE k = 2;
> affected 1
UPDATE wk SET c1 = 7 WHERE k = 1;
> affected 1
VERIFY TABLE wk;
> result FALSE
SELECT k, c1, c66, c68 FROM wk WHERE c68 >= 0 ORDER BY c68;
> rows
| 1|7|0|68
| 2|101|166|500
SELECT k, c1, c66, c68 FROM wk WHERE c68 + 0 >= 0 ORDER BY c68;
> rows
| 1|7|0|68
| 2|101|166|500
SELECT k FROM wk WHERE c1 = 7;
> rows
| 1

-- Indexes, keys and columns changed between statements (the catalog refuses them inside a
-- transaction): an index made, one dropped before it, a column dropped before the key columns and
-- a unique key added; each UPDATE after moves and checks the keys as they stand then.
CREATE TABLE ak (k INTEGER PRIMARY KEY, a INTEGER, b INTEGER, c INTEGER, d INTEGER);
> ok
CREATE INDEX aka ON ak (a);
> ok
INSERT INTO ak VALUES (1, 1, 1, 1, 0), (2, 2, 2, 2, 0);
> affected 2
CREATE INDEX akc ON ak (c);
> ok
UPDATE ak SET c = c + 10, d = 1;
> affected 2
DROP INDEX aka FROM ak;
> ok
UPDATE ak SET c = c + 10 WHERE k = 1;
> affected 1
ALTER TABLE ak DROP COLUMN b;
> ok
UPDATE ak SET c = c + 100 WHERE k = 2;
> affected 1
UPDATE ak SET d = 2 WHERE k = 2;
> affected 1
ALTER TABLE ak ADD CONSTRAINT akd UNIQUE (d);
> ok
UPDATE ak SET d = 2, a = 9 WHERE k = 1;
> error 1004: The unique constraint akd for the table ak has been violated (Duplicate key 2 found)
UPDATE ak SET a = 9 WHERE k = 1;
> affected 1
VERIFY TABLE ak;
> result FALSE
SELECT k, a, c, d FROM ak WHERE c >= 0 ORDER BY c;
> rows
| 1|9|21|1
| 2|2|112|2
SELECT k, a, c, d FROM ak WHERE c + 0 >= 0 ORDER BY c;
> rows
| 1|9|21|1
| 2|2|112|2
SELECT k FROM ak WHERE d = 2;
> rows
| 2

-- A computed column that reads a computed column: a key on the second moves with the stored
-- column the first reads.
CREATE TABLE nk (k INTEGER PRIMARY KEY, i INTEGER, d INTEGER, x INTEGER COMPUTED ALWAYS AS i * 2, y INTEGER COMPUTED ALWAYS AS x + 1);
> ok
CREATE INDEX nky ON nk (y);
> ok
INSERT INTO nk (k, i, d) VALUES (1, 1, 0), (2, 2, 0);
> affected 2
UPDATE nk SET d = 1;
> affected 2
UPDATE nk SET i = 10 WHERE k = 1;
> affected 1
VERIFY TABLE nk;
> result FALSE
SELECT k, y FROM nk WHERE y >= 0 ORDER BY y;
> rows
| 2|5
| 1|21
SELECT k FROM nk WHERE y = 3;
> rows
