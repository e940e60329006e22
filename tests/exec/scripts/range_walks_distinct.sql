-- Index range walks over many leaves and DISTINCT sets fed in row order, where they meet writes
-- driven by the same walk, descending and two-column indexes, bounds of another type than the
-- column, NULL keys and values that are equal under another stored form.
CREATE TABLE d10 (d INTEGER);
> ok

INSERT INTO d10 (d) VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9);
> affected 10

-- 10,000 rows in key order: amt rises in steps of 0.50, each amount on 10 neighbouring rows.
CREATE TABLE sr (k INTEGER PRIMARY KEY, amt DECIMAL(10,2), n INTEGER, g INTEGER, t VARCHAR(8) COLLATE UNI_CI);
> ok

INSERT INTO sr (k, amt, n, g, t) SELECT a.d * 1000 + b.d * 100 + c.d * 10 + e.d, (a.d * 100 + b.d * 10 + c.d) * 0.5,
  a.d * 1000 + b.d * 100 + c.d * 10 + e.d, e.d, 'x' FROM d10 a, d10 b, d10 c, d10 e;
> affected 10000

INSERT INTO sr (k, amt, n, g, t) VALUES (20001, NULL, NULL, 1, 'a'), (20002, NULL, NULL, 2, 'a '), (20003, 1.0, NULL, 3, 'A'),
  (20004, 1.00, NULL, 4, 'A  '), (20005, 250, NULL, 5, NULL);
> affected 5

CREATE INDEX sramt ON sr (amt);
> ok

CREATE INDEX srn ON sr (n DESC);
> ok

CREATE INDEX srgk ON sr (g, k);
> ok

-- DISTINCT sets: a run with repeats, a run that drops and rises again, NULLs, one value in two
-- scales, equal texts under the collation, and one set per group over many groups.
SELECT COUNT(DISTINCT amt), COUNT(DISTINCT k), COUNT(DISTINCT k MOD 5000), COUNT(DISTINCT n), COUNT(DISTINCT t) FROM sr;
> rows
| 1000|10005|5000|10000|2

-- A rising run with a few values below its end (two rows of each thousand on one new odd value,
-- kept beside the run), and a falling one, which leaves the run for the table.
SELECT COUNT(DISTINCT CASE WHEN k MOD 1000 IN (500, 501) THEN (k - k MOD 1000) * 2 - 1 ELSE k * 2 END),
  COUNT(DISTINCT 20000 - k) FROM sr WHERE k < 10000;
> rows
| 9990|10000

SELECT SUM(DISTINCT amt), SUM(DISTINCT k MOD 3) FROM sr WHERE k < 10000;
> rows
| 249750|3

SELECT COUNT(*), MIN(c), MAX(c), SUM(c) FROM (SELECT k MOD 1000 AS m, COUNT(DISTINCT amt) AS c FROM sr WHERE k < 10000 GROUP BY k MOD 1000) q;
> rows
| 1000|10|10|10000

SELECT g, COUNT(DISTINCT amt), COUNT(DISTINCT k / 7) FROM sr WHERE k < 10000 AND g IN (0, 9) GROUP BY g ORDER BY g;
> rows
| 0|1000|1000
| 9|1000|1000

-- The stored form that marks a free slot in the set, among values above and below it.
CREATE TABLE fb (b BIGINT);
> ok

INSERT INTO fb VALUES (1), (2), (-9223372036854775807), (3), (-9223372036854775807), (2), (-9223372036854775806), (4);
> affected 8

SELECT COUNT(DISTINCT b) FROM fb;
> rows
| 6

-- One COUNT(DISTINCT) over integers and decimals: 2 and 2.00 are one value.
SELECT COUNT(DISTINCT x) FROM (SELECT k AS x FROM sr WHERE k < 10 UNION ALL SELECT amt FROM sr WHERE k < 30) u;
> rows
| 11

-- Range walks over many leaves, on the descending index, with an integer bound on the DECIMAL
-- column, on the two-column index, over NULL keys and empty ranges.
SELECT COUNT(*), MIN(k), MAX(k) FROM sr WHERE n BETWEEN 1234 AND 8765;
> rows
| 7532|1234|8765

SELECT COUNT(*), MIN(k), MAX(k) FROM sr WHERE n > 9000;
> rows
| 999|9001|9999

SELECT COUNT(*), MIN(k), MAX(k) FROM sr WHERE n <= 10;
> rows
| 11|0|10

SELECT COUNT(*) FROM sr WHERE n < 3 OR n IS NULL;
> rows
| 8

SELECT COUNT(*), MIN(k), MAX(k) FROM sr WHERE amt BETWEEN 10 AND 20;
> rows
| 210|200|409

SELECT COUNT(*), MIN(k), MAX(k) FROM sr WHERE amt > 499;
> rows
| 10|9990|9999

SELECT COUNT(*) FROM sr WHERE amt >= 1;
> rows
| 9983

SELECT COUNT(*) FROM sr WHERE amt < 1;
> rows
| 20

SELECT COUNT(*), MIN(k) FROM sr WHERE amt BETWEEN 10.25 AND 10.75;
> rows
| 10|210

SELECT COUNT(*), MIN(k), MAX(k) FROM sr WHERE g BETWEEN 2 AND 3;
> rows
| 2002|2|20003

SELECT COUNT(*) FROM sr WHERE n BETWEEN 20000 AND 30000 OR n BETWEEN 10 AND 5 OR amt > 1000;
> rows
| 0

-- Writes driven by a range walk over the column they change.
UPDATE sr SET n = n + 20000 WHERE n BETWEEN 1000 AND 2999;
> affected 2000

SELECT COUNT(*), MIN(k), MAX(k) FROM sr WHERE n >= 20000;
> rows
| 2000|1000|2999

SELECT COUNT(*) FROM sr WHERE n BETWEEN 1000 AND 2999;
> rows
| 0

UPDATE sr SET amt = amt + 1000 WHERE amt >= 100;
> affected 8001

SELECT COUNT(*), MIN(amt), MAX(amt) FROM sr WHERE amt >= 100;
> rows
| 8001|1100|1499.5

@transaction start
DELETE FROM sr WHERE n > 15000;
> affected 2000

DELETE FROM sr WHERE amt BETWEEN 0 AND 9.5;
> affected 202

SELECT COUNT(*), COUNT(DISTINCT amt), COUNT(DISTINCT n) FROM sr;
> rows
| 7803|780|7800

@transaction rollback
SELECT COUNT(*), COUNT(DISTINCT amt) FROM sr WHERE n > 15000 OR amt BETWEEN 0 AND 9.5;
> rows
| 2202|220
