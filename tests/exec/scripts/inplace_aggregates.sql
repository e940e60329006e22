-- Single-row aggregates (SUM, COUNT(*), COUNT, COUNT(DISTINCT)) over a key range or a whole table
-- read their rows where the row navigator holds them once the first row has started each total:
-- where that meets NULLs before and after the first value, empty ranges, deleted rows, this
-- session's uncommitted changes, a total that overflows, and a table larger than its row cache.
CREATE TABLE d10 (d INTEGER);
> ok

INSERT INTO d10 (d) VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9);
> affected 10

-- 10,000 rows of about 450 bytes (more than the row cache holds): amt NULL where k ends in 7, n
-- NULL where it ends in 3.
CREATE TABLE ip (k INTEGER PRIMARY KEY, amt DECIMAL(12,2), n INTEGER, b BIGINT, pad VARCHAR(200));
> ok

INSERT INTO ip (k, amt, n, b) SELECT a.d * 1000 + b.d * 100 + c.d * 10 + e.d,
  CASE WHEN e.d = 7 THEN NULL ELSE (a.d * 1000 + b.d * 100 + c.d * 10 + e.d) * 0.25 END,
  CASE WHEN e.d = 3 THEN NULL ELSE e.d END, (a.d * 1000 + b.d * 100 + c.d * 10 + e.d) * 100000000000000
  FROM d10 a, d10 b, d10 c, d10 e;
> affected 10000

SELECT SUM(amt), COUNT(*), COUNT(amt), COUNT(DISTINCT n) FROM ip WHERE k BETWEEN 2000 AND 2999;
> rows
| 562325|1000|900|9

-- An empty range, a range of one NULL, and a range whose first row is NULL.
SELECT SUM(amt), COUNT(*), COUNT(amt), COUNT(DISTINCT n) FROM ip WHERE k BETWEEN 20000 AND 30000;
> rows
| NULL|0|0|0

SELECT SUM(amt), COUNT(*), COUNT(amt), COUNT(DISTINCT n) FROM ip WHERE k BETWEEN 7 AND 7;
> rows
| NULL|1|0|1

SELECT SUM(amt), COUNT(*), COUNT(amt), COUNT(DISTINCT n) FROM ip WHERE k BETWEEN 7 AND 12;
> rows
| 12.5|6|5|6

-- The whole table, no filter.
SELECT COUNT(DISTINCT n), COUNT(*), SUM(n) FROM ip;
> rows
| 9|10000|42000

-- A BIGINT total that leaves its range raises, as row by row.
SELECT SUM(b) FROM ip WHERE k >= 5000;
> error 1011: An error occurred with the value 9015300000000000000 (The value is out of the range of permissible values for the BigInt type)

-- Deleted rows inside the range.
DELETE FROM ip WHERE k BETWEEN 2100 AND 2199;
> affected 100

SELECT SUM(amt), COUNT(*), COUNT(amt), COUNT(DISTINCT n) FROM ip WHERE k BETWEEN 2000 AND 2999;
> rows
| 513967.5|900|810|9

-- This session's uncommitted changes are read, and are gone after the rollback.
@transaction start
UPDATE ip SET amt = amt + 1 WHERE k BETWEEN 2500 AND 2509;
> affected 10

INSERT INTO ip (k, amt, n) VALUES (-1, 100.5, 3);
> affected 1

SELECT SUM(amt), COUNT(*), COUNT(amt), COUNT(DISTINCT n) FROM ip WHERE k BETWEEN 2000 AND 2999;
> rows
| 513976.5|900|810|9

SELECT SUM(amt), COUNT(*), COUNT(amt), COUNT(DISTINCT n) FROM ip WHERE k BETWEEN -5 AND 5;
> rows
| 104.25|7|7|6

@transaction rollback
SELECT SUM(amt), COUNT(*), COUNT(amt), COUNT(DISTINCT n) FROM ip WHERE k BETWEEN -5 AND 5;
> rows
| 3.75|6|6|5

SELECT SUM(amt), COUNT(*) FROM ip WHERE k BETWEEN 2000 AND 2999;
> rows
| 513967.5|900

-- The whole table again with its last rows deleted: the walk ends on deleted rows.
DELETE FROM ip WHERE k >= 9990;
> affected 10

SELECT COUNT(DISTINCT n), COUNT(*), SUM(n) FROM ip;
> rows
| 9|9890|41538
