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
