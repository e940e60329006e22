-- An UPDATE stores the spelling it was given, also where the column's collation finds it equal to
-- the stored value (case, trailing blanks): on a column in no index, in an index, in a unique key
-- and in the primary key. Reads through the index and around it give the new spelling, the keys
-- stay unique under the collation, a column trigger sees the change, and a transaction's rollback
-- and a failed statement's undo bring the old spelling back in the row and its entries.
CREATE TABLE sp (id INTEGER PRIMARY KEY, t VARCHAR(20) COLLATE UNI_CI, u VARCHAR(20) COLLATE UNI_CI,
  w VARCHAR(20) COLLATE DEU_CI, n INTEGER, CONSTRAINT spw UNIQUE (w));
> ok
CREATE INDEX spu ON sp (u);
> ok
CREATE TABLE splog (id INTEGER, o VARCHAR(20), nw VARCHAR(20));
> ok
CREATE TRIGGER spt AFTER UPDATE OF t ON sp BEGIN DECLARE s STATEMENT;
  PREPARE s FROM 'INSERT INTO splog VALUES (?, ?, ?)'; EXECUTE s USING NewRow.id, OldRow.t, NewRow.t; END;
> ok
INSERT INTO sp VALUES (1, 'apple', 'apple', 'apple', 0), (2, 'pear', 'pear', 'pear', 0), (3, 'kiwi', 'kiwi', 'kiwi', 0);
> affected 3

-- Each change alone: no index, no index with trailing blanks, an index, an index with trailing
-- blanks beside a change of another column, the unique key.
UPDATE sp SET t = 'APPLE' WHERE id = 1;
> affected 1
UPDATE sp SET t = 'pear  ' WHERE id = 2;
> affected 1
UPDATE sp SET u = 'APPLE' WHERE id = 1;
> affected 1
UPDATE sp SET u = 'kiwi ', n = 1 WHERE id = 3;
> affected 1
UPDATE sp SET w = 'Apple' WHERE id = 1;
> affected 1
SELECT id, '[' || t || ']', '[' || u || ']', '[' || w || ']', n FROM sp ORDER BY id;
> rows
| 1|[APPLE]|[APPLE]|[Apple]|0
| 2|[pear  ]|[pear]|[pear]|0
| 3|[kiwi]|[kiwi ]|[kiwi]|1
SELECT id, o, '[' || nw || ']' FROM splog ORDER BY id;
> rows
| 1|apple|[APPLE]
| 2|pear|[pear  ]
VERIFY TABLE sp;
> result FALSE

-- Through the index (a key, ORDER BY, DISTINCT, MIN and MAX, a LIKE prefix) and around it.
SELECT id, u FROM sp WHERE u = 'apple';
> rows
| 1|APPLE
SELECT id, u FROM sp WHERE u || '' = 'apple';
> rows
| 1|APPLE
SELECT u, LENGTH(u) FROM sp ORDER BY u;
> rows
| APPLE|5
| kiwi |5
| pear|4
SELECT DISTINCT u, LENGTH(u) FROM sp WHERE u >= 'a' ORDER BY u;
> rows
| APPLE|5
| kiwi |5
| pear|4
SELECT MIN(u), MAX(u) FROM sp;
> rows
| APPLE|pear
SELECT id FROM sp WHERE u LIKE 'kiwi %';
> rows
| 3
SELECT id FROM sp WHERE u || '' LIKE 'kiwi %';
> rows
| 3
SELECT id FROM sp WHERE u LIKE 'APP%';
> rows
| 1

-- The unique key still refuses another row's spelling of it, and takes a new one of its own row.
INSERT INTO sp VALUES (4, 'x', 'x', 'APPLE', 0);
> error 1004: The unique constraint spw for the table sp has been violated (Duplicate key APPLE found)
UPDATE sp SET w = 'APPLE' WHERE id = 1;
> affected 1
SELECT w FROM sp WHERE w = 'apple';
> rows
| APPLE

-- A rollback, and a failed statement inside a transaction, bring the old spellings back.
@transaction start
UPDATE sp SET u = 'PEAR' WHERE id = 2;
> affected 1
UPDATE sp SET u = 'Kiwi', w = 'Kiwi' WHERE id = 3;
> affected 1
UPDATE sp SET u = 'apple', w = CASE WHEN id = 1 THEN 'apple' ELSE 'pear' END WHERE id IN (1, 3);
> error 1004: The unique constraint spw for the table sp has been violated (Duplicate key pear found)
SELECT id, u, w FROM sp WHERE u >= 'a' ORDER BY u;
> rows
| 1|APPLE|APPLE
| 3|Kiwi|Kiwi
| 2|PEAR|pear
@transaction rollback
SELECT id, '[' || u || ']', w FROM sp WHERE u >= 'a' ORDER BY u;
> rows
| 1|[APPLE]|APPLE
| 3|[kiwi ]|kiwi
| 2|[pear]|pear
VERIFY TABLE sp;
> result FALSE

-- A primary key over a case-insensitive collation.
CREATE TABLE spk (k VARCHAR(10) COLLATE UNI_CI PRIMARY KEY, n INTEGER);
> ok
INSERT INTO spk VALUES ('apple', 0), ('pear', 0);
> affected 2
UPDATE spk SET k = 'APPLE' WHERE k = 'apple';
> affected 1
SELECT k FROM spk WHERE k = 'Apple';
> rows
| APPLE
SELECT k FROM spk ORDER BY k;
> rows
| APPLE
| pear
INSERT INTO spk VALUES ('aPPle', 1);
> error 1004: The primary key constraint PrimaryKey for the table spk has been violated (Duplicate key aPPle found)
VERIFY TABLE spk;
> result FALSE

-- A CLOB's text compares as stored too: a new spelling is written, and so is an emptied text.
CREATE TABLE sc (id INTEGER PRIMARY KEY, c CLOB);
> ok
INSERT INTO sc VALUES (1, 'abc'), (2, 'abc');
> affected 2
UPDATE sc SET c = 'ABC' WHERE id = 1;
> affected 1
UPDATE sc SET c = '' WHERE id = 2;
> affected 1
SELECT id, '[' || c || ']', CHAR_LENGTH(c) FROM sc ORDER BY id;
> rows
| 1|[ABC]|3
| 2|[]|0
