-- Conditions of AND, OR and NOT over indexed columns give the rows a scan gives: each condition is
-- asked through the indexes and again with "+ 0" on every column, which no index serves. The
-- indexed form builds a row bitmap for each side and combines them; an AND whose sides find no
-- common row empties nodes of that bitmap, which a later OR or NOT then fills again.
CREATE TABLE t (k INTEGER, x INTEGER, y INTEGER, z INTEGER);
> ok
CREATE INDEX ix ON t (x);
> ok
CREATE INDEX iy ON t (y);
> ok
CREATE INDEX iz ON t (z);
> ok
INSERT INTO t VALUES (1, 1, 0, 0), (2, 1, 0, 0), (3, 0, 0, 3), (4, 0, 0, 0);
> affected 4

-- One side of the AND finds rows, the other none.
SELECT k FROM t WHERE z = 3 OR (y = 2 AND x = 1) ORDER BY k;
> rows
| 3
SELECT k FROM t WHERE z + 0 = 3 OR (y + 0 = 2 AND x + 0 = 1) ORDER BY k;
> rows
| 3
SELECT k FROM t WHERE z = 3 OR (x = 1 AND y = 2) ORDER BY k;
> rows
| 3
SELECT k FROM t WHERE z = 3 OR (y IN (7, 8) AND x BETWEEN 1 AND 2) ORDER BY k;
> rows
| 3
SELECT k FROM t WHERE z + 0 = 3 OR (y + 0 IN (7, 8) AND x + 0 BETWEEN 1 AND 2) ORDER BY k;
> rows
| 3
SELECT k FROM t WHERE (y = 2 AND x = 1) OR z = 3 OR (y = 5 AND x = 0) ORDER BY k;
> rows
| 3
SELECT k FROM t WHERE (y + 0 = 2 AND x + 0 = 1) OR z + 0 = 3 OR (y + 0 = 5 AND x + 0 = 0) ORDER BY k;
> rows
| 3
SELECT k FROM t WHERE NOT (z <> 3 AND (y <> 2 OR x <> 1)) ORDER BY k;
> rows
| 3
SELECT COUNT(*) FROM t WHERE z = 3 OR (y = 2 AND x = 1);
> rows
| 1

-- Which operand order meets it depends on how the rows lie.
CREATE TABLE u (k INTEGER, x INTEGER, y INTEGER, z INTEGER);
> ok
CREATE INDEX ux ON u (x);
> ok
CREATE INDEX uy ON u (y);
> ok
CREATE INDEX uz ON u (z);
> ok
INSERT INTO u VALUES (1, 0, 2, 0), (2, 1, 0, 0), (3, 0, 0, 3), (4, NULL, 2, NULL), (5, 0, NULL, 0);
> affected 5
SELECT k FROM u WHERE z = 3 OR (x = 9 AND y = 2) ORDER BY k;
> rows
| 3
SELECT k FROM u WHERE z = 3 OR (y = 2 AND x = 9) ORDER BY k;
> rows
| 3
SELECT k FROM u WHERE z + 0 = 3 OR (x + 0 = 9 AND y + 0 = 2) ORDER BY k;
> rows
| 3
SELECT k FROM u WHERE NOT (z <> 3 AND (x <> 9 OR y <> 2)) ORDER BY k;
> rows
| 3
SELECT k FROM u WHERE NOT (z + 0 <> 3 AND (x + 0 <> 9 OR y + 0 <> 2)) ORDER BY k;
> rows
| 3

-- 1,000 rows over four leaves of the bitmap: x = 9 on rows 1-250 and NULL on rows 701-720, y = 2 on
-- rows 601-1000, z = 3 on every tenth row. The two sides of each AND find rows, never the same row.
CREATE TABLE dg (d INTEGER);
> ok
INSERT INTO dg VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9);
> affected 10
CREATE TABLE big (k INTEGER, x INTEGER, y INTEGER, z INTEGER, w INTEGER);
> ok
CREATE INDEX bx ON big (x);
> ok
CREATE INDEX by_ ON big (y);
> ok
CREATE INDEX bz ON big (z);
> ok
INSERT INTO big (k) SELECT a.d * 100 + b.d * 10 + c.d + 1 FROM dg a, dg b, dg c ORDER BY 1;
> affected 1000
UPDATE big SET x = CASE WHEN k <= 250 THEN 9 ELSE 0 END, y = CASE WHEN k > 600 THEN 2 ELSE 0 END,
  z = CASE WHEN k MOD 10 = 0 THEN 3 ELSE 0 END, w = 0;
> affected 1000
UPDATE big SET x = NULL WHERE k BETWEEN 701 AND 720;
> affected 20
SELECT COUNT(*) FROM big WHERE z = 3 OR (x = 9 AND y = 2);
> rows
| 100
SELECT COUNT(*) FROM big WHERE z = 3 OR (y = 2 AND x = 9);
> rows
| 100
SELECT COUNT(*) FROM big WHERE (x = 9 AND y = 2) OR z = 3;
> rows
| 100
SELECT COUNT(*) FROM big WHERE NOT (z <> 3 AND (x <> 9 OR y <> 2));
> rows
| 100
SELECT COUNT(*) FROM big WHERE z + 0 = 3 OR (x + 0 = 9 AND y + 0 = 2);
> rows
| 100
SELECT COUNT(*) FROM big WHERE z = 3 OR (x = 9 AND x IS NULL);
> rows
| 100
SELECT COUNT(*) FROM big WHERE z = 3 OR (x IS NULL AND x = 9);
> rows
| 100
SELECT MIN(k), MAX(k), SUM(k) FROM big WHERE z = 3 OR (x = 9 AND y = 2);
> rows
| 10|1000|50500
-- An UPDATE and a DELETE with such a condition change its rows only.
UPDATE big SET w = 1 WHERE z = 3 OR (x = 9 AND y = 2);
> affected 100
SELECT COUNT(*) FROM big WHERE w + 0 = 1;
> rows
| 100
UPDATE big SET w = 2 WHERE NOT (z <> 3 AND (x <> 9 OR y <> 2));
> affected 100
SELECT COUNT(*) FROM big WHERE w + 0 = 2;
> rows
| 100
DELETE FROM big WHERE z = 3 OR (y = 2 AND x = 9);
> affected 100
SELECT COUNT(*) FROM big;
> rows
| 900
-- After the DELETE, COUNT(*) counts the rows the same SELECT returns.
SELECT COUNT(*) FROM big WHERE x = 9 OR (y = 2 AND x < 3);
> rows
| 567
SELECT COUNT(*) FROM big WHERE x + 0 = 9 OR (y + 0 = 2 AND x + 0 < 3);
> rows
| 567
SELECT COUNT(*) FROM big WHERE k > 990 OR (x = 9 AND y = 2);
> rows
| 9
SELECT k FROM big WHERE k > 990 OR (x IS NULL AND x = 9) ORDER BY k;
> rows
| 991
| 992
| 993
| 994
| 995
| 996
| 997
| 998
| 999

-- A text index meets the same: CONTAINS of two words of which one is in no row is an AND that
-- empties every node.
CREATE TABLE txt (Id INTEGER, Body VARCHAR(40), k INTEGER);
> ok
CREATE TEXT INDEX TxtWords ON txt (Body);
> ok
CREATE INDEX tk ON txt (k);
> ok
INSERT INTO txt VALUES (1, 'red apple', 1), (2, 'green tree', 2), (3, 'red wine', 3);
> affected 3
SELECT Id FROM txt WHERE Body CONTAINS 'green' OR Body CONTAINS 'red zebra' ORDER BY Id;
> rows
| 2
SELECT Id FROM txt WHERE k = 2 OR Body CONTAINS 'red zebra' ORDER BY Id;
> rows
| 2
SELECT Id FROM txt WHERE k + 0 = 2 OR Body CONTAINS 'red zebra' ORDER BY Id;
> rows
| 2
SELECT Id FROM txt WHERE Body DOES NOT CONTAIN 'red zebra' ORDER BY Id;
> rows
| 1
| 2
| 3
SELECT Id, Body DOES NOT CONTAIN 'red zebra', NOT (Body DOES NOT CONTAIN 'green') OR Body DOES NOT CONTAIN 'red zebra'
  FROM txt ORDER BY Id;
> rows
| 1|TRUE|TRUE
| 2|TRUE|TRUE
| 3|TRUE|TRUE
SELECT COUNT(*) FROM txt WHERE Body DOES NOT CONTAIN 'red zebra';
> rows
| 3
UPDATE txt SET k = k + 10 WHERE k = 2 OR Body CONTAINS 'red zebra';
> affected 1
DELETE FROM txt WHERE Body CONTAINS 'green' OR Body CONTAINS 'red zebra';
> affected 1
SELECT Id, k FROM txt ORDER BY Id;
> rows
| 1|1
| 3|3
