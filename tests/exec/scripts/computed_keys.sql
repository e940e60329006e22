-- Keys on computed columns where they meet other features.

-- A computed column that reads a CLOB: the key takes the new text of an inserted or changed row,
-- which lies in no blocks yet.
CREATE TABLE cm (k INTEGER PRIMARY KEY, m CLOB, x VARCHAR(10) COMPUTED ALWAYS AS SUBSTRING(m FROM 1 FOR 5));
> ok
CREATE INDEX cmx ON cm (x);
> ok
INSERT INTO cm (k, m) VALUES (1, 'hello world'), (2, 'abcdefgh'), (3, NULL);
> affected 3
SELECT k, x FROM cm WHERE x = 'hello';
> rows
| 1|hello
UPDATE cm SET m = 'zzzzzzz' WHERE k = 2;
> affected 1
UPDATE cm SET m = 'hello there' WHERE k = 3;
> affected 1
SELECT k, x FROM cm WHERE x >= 'a' ORDER BY x, k;
> rows
| 1|hello
| 3|hello
| 2|zzzzz
VERIFY TABLE cm;
> result FALSE

-- A computed value that cannot be evaluated refuses the row and leaves the index as it was.
CREATE TABLE ce (k INTEGER PRIMARY KEY, i VARCHAR(5), x INTEGER COMPUTED ALWAYS AS CAST(i AS INTEGER));
> ok
CREATE INDEX cex ON ce (x);
> ok
INSERT INTO ce (k, i) VALUES (1, '1'), (2, '2');
> affected 2
INSERT INTO ce (k, i) VALUES (3, 'abc');
> error 1011: An error occurred with the value abc (A conversion error occurred with the value abc)
UPDATE ce SET i = 'abc' WHERE k = 1;
> error 1011: An error occurred with the value abc (A conversion error occurred with the value abc)
SELECT k, x FROM ce WHERE x >= 0 ORDER BY x;
> rows
| 1|1
| 2|2
VERIFY TABLE ce;
> result FALSE

-- A BEFORE UPDATE trigger that sets the column read moves the key; a change of another column
-- keeps it; the column read given a wider type and a column added keep every key.
CREATE TABLE ct (k INTEGER PRIMARY KEY, i INTEGER, j INTEGER, x INTEGER COMPUTED ALWAYS AS i * 2);
> ok
CREATE INDEX ctx ON ct (x);
> ok
CREATE TRIGGER cti BEFORE UPDATE ON ct BEGIN SET NewRow.i = NewRow.j; END;
> ok
INSERT INTO ct (k, i, j) VALUES (1, 1, 1), (2, 2, 2);
> affected 2
UPDATE ct SET j = 5 WHERE k = 1;
> affected 1
SELECT k, x FROM ct WHERE x = 10;
> rows
| 1|10
UPDATE ct SET k = 3 WHERE k = 2;
> affected 1
SELECT k, x FROM ct WHERE x = 4;
> rows
| 3|4
ALTER TABLE ct ALTER COLUMN i AS BIGINT;
> ok
ALTER TABLE ct ADD COLUMN z INTEGER;
> ok
INSERT INTO ct (k, i, j, z) VALUES (7, 7, 7, 7);
> affected 1
SELECT k, x FROM ct WHERE x >= 10 ORDER BY x;
> rows
| 1|10
| 7|14
VERIFY TABLE ct;
> result FALSE

-- A unique key on a computed column is refused over rows that share a value.
CREATE TABLE cu (k INTEGER PRIMARY KEY, i INTEGER, x INTEGER COMPUTED ALWAYS AS i - i MOD 2);
> ok
INSERT INTO cu (k, i) VALUES (1, 2), (2, 3);
> affected 2
ALTER TABLE cu ADD CONSTRAINT cuu UNIQUE (x);
> error 1004: The unique constraint cuu for the table cu has been violated (Duplicate key 2 found)
INSERT INTO cu (k, i) VALUES (3, 3);
> affected 1
SELECT k FROM cu WHERE x = 2 ORDER BY k;
> rows
| 1
| 2
| 3

-- A check constraint reading a computed column sees the row's computed value, at a table level and
-- at a column level: on insert, on an update of the column read, on an update of another column.
-- A refused row leaves the table as it was.
CREATE TABLE pc (k INTEGER PRIMARY KEY, i INTEGER, j INTEGER, x INTEGER COMPUTED ALWAYS AS i * 2,
  y INTEGER COMPUTED ALWAYS AS i + j CHECK (y > 0), CONSTRAINT pcx CHECK (x < 10));
> ok
INSERT INTO pc (k, i, j) VALUES (1, 2, 0), (2, 4, 0);
> affected 2
INSERT INTO pc (k, i, j) VALUES (3, 5, 0);
> error 1004: The check constraint pcx for the table pc has been violated (Check expression evaluated to False)
INSERT INTO pc (k, i, j) VALUES (3, 1, 0 - 1);
> error 1004: The check constraint Check_y for the table pc has been violated (Check expression evaluated to False)
UPDATE pc SET i = 3 WHERE k = 1;
> affected 1
UPDATE pc SET i = 7 WHERE k = 2;
> error 1004: The check constraint pcx for the table pc has been violated (Check expression evaluated to False)
UPDATE pc SET j = 9;
> affected 2
UPDATE pc SET j = 0 - 9 WHERE k = 2;
> error 1004: The check constraint Check_y for the table pc has been violated (Check expression evaluated to False)
SELECT k, i, j, x, y FROM pc ORDER BY k;
> rows
| 1|3|9|6|12
| 2|4|9|8|13
VERIFY TABLE pc;
> result FALSE

-- Inside a trigger body: the row the body inserts is checked with its computed value, and a refused
-- one undoes the statement that fired the trigger.
CREATE TABLE pcsrc (k INTEGER, i INTEGER);
> ok
CREATE TRIGGER pcins AFTER INSERT ON pcsrc BEGIN DECLARE s STATEMENT;
  PREPARE s FROM 'INSERT INTO pc (k, i, j) VALUES (?, ?, 0)'; EXECUTE s USING NewRow.k, NewRow.i; END;
> ok
INSERT INTO pcsrc (k, i) VALUES (5, 1);
> affected 1
INSERT INTO pcsrc (k, i) VALUES (6, 8);
> error 1004: An error occurred with the statement at line 3 and column 71 (The check constraint pcx for the table pc has been violated (Check expression evaluated to False))
SELECT k FROM pcsrc;
> rows
| 5
SELECT k, x FROM pc WHERE k > 2;
> rows
| 5|2

-- A check added to a table with rows is tried on the computed value of each row.
ALTER TABLE pc ADD CONSTRAINT pcx2 CHECK (x < 7);
> error 1004: The check constraint pcx2 for the table pc has been violated (Check expression evaluated to False)
ALTER TABLE pc ADD CONSTRAINT pcx2 CHECK (x <> 4);
> ok
UPDATE pc SET i = 2 WHERE k = 5;
> error 1004: The check constraint pcx2 for the table pc has been violated (Check expression evaluated to False)
UPDATE pc SET i = 3 WHERE k = 5;
> affected 1
SELECT k, x FROM pc ORDER BY k;
> rows
| 1|6
| 2|8
| 5|6
VERIFY TABLE pc;
> result FALSE

-- A computed column over a CLOB changed in the same UPDATE as another column, with an index on it
-- (cb) and without (cn): the stored value is the new one. Their checks read a CLOB itself beside
-- the computed column (cn's one no computed column reads) and see the new text too.
CREATE TABLE cb (k INTEGER PRIMARY KEY, m CLOB, j INTEGER, x VARCHAR(5) COMPUTED ALWAYS AS SUBSTRING(m FROM 1 FOR 5),
  CONSTRAINT cbc CHECK (x <> 'bad' AND SUBSTRING(m FROM 6 FOR 3) <> 'bad'));
> ok
CREATE INDEX cbx ON cb (x);
> ok
CREATE TABLE cn (k INTEGER PRIMARY KEY, m CLOB, j INTEGER, x VARCHAR(5) COMPUTED ALWAYS AS SUBSTRING(m FROM 1 FOR 5),
  n CLOB, CONSTRAINT cnc CHECK (x <> 'bad' AND SUBSTRING(n FROM 1 FOR 3) <> 'bad'));
> ok
INSERT INTO cb (k, m, j) VALUES (1, 'first text', 1), (2, 'other text', 2);
> affected 2
INSERT INTO cn (k, m, j) VALUES (1, 'first text', 1), (2, 'other text', 2);
> affected 2
UPDATE cb SET m = 'fresh words', j = 10 WHERE k = 1;
> affected 1
UPDATE cn SET m = 'fresh words', j = 10 WHERE k = 1;
> affected 1
UPDATE cb SET m = 'some bad one', j = 20 WHERE k = 2;
> error 1004: The check constraint cbc for the table cb has been violated (Check expression evaluated to False)
UPDATE cn SET j = 20, n = 'bad news' WHERE k = 2;
> error 1004: The check constraint cnc for the table cn has been violated (Check expression evaluated to False)
UPDATE cn SET n = 'good news' WHERE k = 2;
> affected 1
SELECT k, j, x FROM cb WHERE x >= 'a' ORDER BY x;
> rows
| 1|10|fresh
| 2|2|other
SELECT k, j, x, n FROM cn ORDER BY k;
> rows
| 1|10|fresh|NULL
| 2|2|other|good news
VERIFY TABLE cb;
> result FALSE
VERIFY TABLE cn;
> result FALSE
