-- CREATE INDEX over an enciphered table whose rows file is larger than its cache (the build reads
-- the keys from deciphered images read past the cache), with a BLOB column in each row, NULL keys,
-- deleted rows and rows stored again in their slots: the new indexes find what the rows hold, and
-- the table verifies.
CREATE TABLE ten (d INTEGER);
> ok
INSERT INTO ten (d) VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9);
> affected 10
CREATE TABLE e (id INTEGER, amt INTEGER, name VARCHAR(12), note BLOB, pad VARCHAR(1000)) ENCRYPTED
  MAX ROW BUFFER SIZE 1;
> ok
INSERT INTO e (id, amt, pad) SELECT a.d * 100 + b.d * 10 + c.d, a.d * 7 + b.d * 3 + c.d, REPEAT('p', 1000)
  FROM ten a, ten b, ten c;
> affected 1000
UPDATE e SET name = 'n' || CAST(amt AS VARCHAR(12));
> affected 1000
UPDATE e SET amt = NULL WHERE id < 100;
> affected 100
DELETE FROM e WHERE id BETWEEN 300 AND 449;
> affected 150
INSERT INTO e (id, amt, name, pad) VALUES (2000, 100, 'reused', 'r'), (2001, 100, 'reused', 'r');
> affected 2
UPDATE e SET amt = 100, name = 'changed' WHERE id BETWEEN 900 AND 949;
> affected 50
DELETE FROM e WHERE id BETWEEN 940 AND 959;
> affected 20
INSERT INTO e (id, amt, name) VALUES (5000, 100, 'late'), (5001, NULL, 'late');
> affected 2
CREATE INDEX ea ON e (amt);
> ok
CREATE INDEX en ON e (name, amt);
> ok
SELECT COUNT(*) FROM e WHERE amt = 100;
> rows
| 43
SELECT COUNT(*) FROM e WHERE amt IS NULL;
> rows
| 101
SELECT COUNT(*) FROM e WHERE amt BETWEEN 0 AND 99;
> rows
| 690
SELECT COUNT(*) FROM e WHERE name = 'changed';
> rows
| 40
SELECT COUNT(*) FROM e WHERE name = 'n30';
> rows
| 9
VERIFY TABLE e;
> result FALSE
