-- A new row's primary key is searched once, by its uniqueness check, and the row's index insert
-- takes the path that search found. Around that: a composite key with a foreign key to
-- itself, a unique key and a check; a BEFORE trigger that moves the key after the statement built
-- it; an AFTER trigger that inserts into the same table between the rows of one statement,
-- splitting the leaves the next row goes to; rows that fail in the middle; an INSERT ... SELECT
-- from the table itself and an UPDATE of keys. VERIFY must find the table whole after each.
CREATE TABLE n (d INTEGER);
> ok
INSERT INTO n (d) VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9);
> affected 10
CREATE TABLE k (a VARCHAR(80), b INTEGER, p VARCHAR(80), q INTEGER, u INTEGER,
  PRIMARY KEY (a, b), UNIQUE (u), FOREIGN KEY (p, q) REFERENCES k (a, b), CHECK (b >= 0));
> ok
CREATE TRIGGER shift BEFORE INSERT ON k BEGIN IF NewRow.b >= 5000 THEN SET NewRow.b = NewRow.b - 5000; END IF; END;
> ok
CREATE TRIGGER spawn AFTER INSERT ON k BEGIN DECLARE s STATEMENT;
  IF NewRow.b < 1000 THEN PREPARE s FROM 'INSERT INTO k (a, b, p, q, u) VALUES (?, ?, ?, ?, ?)';
  EXECUTE s USING NewRow.a, NewRow.b + 1000, NewRow.a, NewRow.b, NewRow.u + 100000; END IF; END;
> ok
INSERT INTO k (a, b, u) SELECT REPEAT('k', 60) || CAST(y.d AS VARCHAR(1)), x.d * 10 + z.d + 5000,
  y.d * 100 + x.d * 10 + z.d FROM n x, n y, n z WHERE y.d < 2;
> affected 200
VERIFY TABLE k;
> result FALSE
SELECT COUNT(*), COUNT(DISTINCT a), SUM(b), MIN(b), MAX(b) FROM k;
> rows
| 400|2|219800|0|1099

-- Failures after the key was searched: a duplicate made by the BEFORE trigger, a foreign key
-- with no target, a unique key and a check; each statement changes nothing, and the next row goes in.
INSERT INTO k (a, b, u) VALUES ('z', 1, 1000), ('z', 5001, 1001);
> error 1004: The primary key constraint PrimaryKey for the table k has been violated (Duplicate key z,1 found)
INSERT INTO k (a, b, p, q, u) VALUES ('y', 2000, 'none', 1, 1002);
> error 1004: The foreign key constraint ForeignKey_1 for the table k has been violated (The foreign key none,1 does not match any existing primary or unique key in the table k)
INSERT INTO k (a, b, u) VALUES ('y', 2001, 0);
> error 1004: The unique constraint UniqueKey_1 for the table k has been violated (Duplicate key 0 found)
INSERT INTO k (a, b, u) VALUES ('y', 2001, 1003), ('y', 0 - 1, 1004);
> error 1004: The check constraint Check_1 for the table k has been violated (Check expression evaluated to False)
INSERT INTO k (a, b, u) VALUES ('z', 5001, 1001);
> affected 1
VERIFY TABLE k;
> result FALSE

-- The table's own rows inserted again under new keys, then keys changed by an UPDATE.
INSERT INTO k (a, b, u) SELECT a, b + 2000, u + 200000 FROM k WHERE b < 1000 AND a <> 'z';
> affected 200
UPDATE k SET b = b + 3000 WHERE b >= 2000;
> affected 200
VERIFY TABLE k;
> result FALSE
SELECT COUNT(*), SUM(b), MIN(b), MAX(b) FROM k;
> rows
| 602|1230702|0|5099
SELECT a, b, p, q FROM k WHERE a = 'z' ORDER BY b;
> rows
| z|1|NULL|NULL
| z|1001|z|1

-- A check that inserts into its own table: a row goes in between the check of a new row's key
-- and the insert of that key, splitting the leaf the key was found to belong in. Every key is then
-- found through the index, in order, and the rows file's last row version is not left below the
-- nested rows' versions. (The flag is cleared before VERIFY, which evaluates the check again.)
CREATE FUNCTION AddNext (IN v INTEGER, IN o INTEGER) RETURNS INTEGER BEGIN DECLARE s STATEMENT;
  IF o = 1 THEN PREPARE s FROM 'INSERT INTO c (a, o) VALUES (?, 0)'; EXECUTE s USING v + 1; END IF;
  RETURN 1; END;
> ok
CREATE TABLE c (a INTEGER PRIMARY KEY, o INTEGER, CHECK (AddNext(a, o) = 1));
> ok
INSERT INTO c (a, o) SELECT 2 * (x.d * 100 + y.d * 10 + z.d), 1 FROM n x, n y, n z;
> affected 1000
SELECT COUNT(*), SUM(a), MIN(a), MAX(a), SUM(o) FROM c;
> rows
| 2000|1999000|0|1999|1000
SELECT COUNT(*) FROM c WHERE a BETWEEN 2 AND 1997;
> rows
| 1996
SELECT a, o FROM c WHERE a IN (0, 1, 2, 3, 998, 999, 1998, 1999) ORDER BY a;
> rows
| 0|1
| 1|0
| 2|1
| 3|0
| 998|1
| 999|0
| 1998|1
| 1999|0
UPDATE c SET o = 0 WHERE o = 1;
> affected 1000
VERIFY TABLE c;
> result FALSE
