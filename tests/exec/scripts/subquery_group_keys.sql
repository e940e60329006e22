-- GROUP BY a sub-query: the key is computed from each source row before grouping, whether the
-- query has aggregates or not, the key is named by expression or by the alias of its select item,
-- or it stands beside a column key; the select item equal to the key shows the group's value.
CREATE TABLE g (id INTEGER, a INTEGER);
> ok
CREATE TABLE t2 (a INTEGER, c INTEGER);
> ok
INSERT INTO g (id, a) VALUES (1, 1), (2, 2), (3, 2), (4, NULL);
> affected 4
INSERT INTO t2 (a, c) VALUES (1, 10), (2, 20), (2, 21);
> affected 3
-- Without ORDER BY the groups come out in the order of their keys.
SELECT (SELECT MAX(y.c) FROM t2 y WHERE y.a = x.a) AS k, COUNT(*) AS n FROM g x GROUP BY (SELECT MAX(y.c) FROM t2 y WHERE y.a = x.a);
> rows
| NULL|1
| 10|1
| 21|2
SELECT COUNT(*) FROM g x GROUP BY (SELECT COUNT(*) FROM t2 y WHERE y.a = x.a);
> rows
| 1
| 1
| 2
SELECT (SELECT MAX(y.c) FROM t2 y WHERE y.a = x.a) AS k, MIN(x.id) FROM g x GROUP BY k;
> rows
| NULL|4
| 10|1
| 21|2
-- By expression and by alias, shown or not, beside aggregates and alone, ordered by the key.
SELECT (SELECT MAX(y.c) FROM t2 y WHERE y.a = x.a) AS k, COUNT(*), SUM(x.id) FROM g x GROUP BY (SELECT MAX(y.c) FROM t2 y WHERE y.a = x.a) ORDER BY k DESC;
> rows
| 21|2|5
| 10|1|1
| NULL|1|4
SELECT MIN(x.id), MAX(x.id) FROM g x GROUP BY (SELECT COUNT(*) FROM t2 y WHERE y.a = x.a) ORDER BY 1;
> rows
| 1|1
| 2|3
| 4|4
SELECT (SELECT COUNT(*) FROM t2 y WHERE y.a = x.a) AS k FROM g x GROUP BY k ORDER BY k;
> rows
| 0
| 1
| 2
SELECT (SELECT COUNT(*) FROM t2 y WHERE y.a = x.a) FROM g x GROUP BY (SELECT COUNT(*) FROM t2 y WHERE y.a = x.a) ORDER BY 1;
> rows
| 0
| 1
| 2
-- The same groups through a derived table, and a key with a column beside the sub-query.
SELECT d.k, COUNT(*) FROM (SELECT (SELECT MAX(y.c) FROM t2 y WHERE y.a = x.a) AS k FROM g x) d GROUP BY d.k ORDER BY d.k;
> rows
| NULL|1
| 10|1
| 21|2
SELECT x.a + (SELECT COUNT(*) FROM t2 y WHERE y.a = x.a) AS k, COUNT(*) FROM g x GROUP BY x.a + (SELECT COUNT(*) FROM t2 y WHERE y.a = x.a) ORDER BY k;
> rows
| NULL|1
| 2|1
| 4|2
-- A key over a column that is not grouped splits a column's group.
SELECT x.a, (SELECT COUNT(*) FROM t2 y WHERE y.c > x.id * 7) AS k, COUNT(*) FROM g x GROUP BY x.a, k ORDER BY x.a, k;
> rows
| NULL|0|1
| 1|3|1
| 2|0|1
| 2|2|1
-- A key correlated to the joined table of a join.
SELECT (SELECT COUNT(*) FROM t2 y WHERE y.c > z.c) AS k, COUNT(*), SUM(x.id) FROM g x JOIN t2 z ON z.a = x.a GROUP BY k ORDER BY k;
> rows
| 0|2|5
| 1|2|5
| 2|1|1

-- Uncorrelated keys: one group of a source with rows, none of an empty one, and beside a column.
SELECT (SELECT MAX(c) FROM t2) AS k, COUNT(*) FROM g x GROUP BY k;
> rows
| 21|4
SELECT COUNT(*) FROM g x GROUP BY (SELECT MAX(c) FROM t2);
> rows
| 4
SELECT COUNT(*) FROM g x WHERE x.id > 10 GROUP BY (SELECT MAX(c) FROM t2);
> rows
SELECT COUNT(*) FROM g x WHERE x.id > 10 GROUP BY (SELECT MAX(y.c) FROM t2 y WHERE y.a = x.a);
> rows
SELECT x.a, (SELECT MAX(c) FROM t2) AS k, COUNT(*) FROM g x GROUP BY x.a, k ORDER BY x.a;
> rows
| NULL|21|1
| 1|21|1
| 2|21|2

-- CASE over the sub-query as the key, and CASE beside an aggregate in a query grouped by one.
SELECT CASE WHEN (SELECT COUNT(*) FROM t2 y WHERE y.a = x.a) > 0 THEN 'some' ELSE 'none' END AS k, COUNT(*) FROM g x GROUP BY k ORDER BY k;
> rows
| none|1
| some|3
SELECT (SELECT COUNT(*) FROM t2 y WHERE y.a = x.a) AS k, CASE WHEN COUNT(*) > 1 THEN (SELECT MAX(y.c) FROM t2 y WHERE y.a = x.a) ELSE -1 END FROM g x GROUP BY k ORDER BY k;
> rows
| 0|-1
| 1|-1
| 2|21

-- ORDER BY a sub-query: the key's own, one beside an aggregate, and one over a column group.
SELECT MIN(x.id), COUNT(*) FROM g x GROUP BY (SELECT MAX(y.c) FROM t2 y WHERE y.a = x.a) ORDER BY (SELECT MAX(y.c) FROM t2 y WHERE y.a = x.a) DESC;
> rows
| 2|2
| 1|1
| 4|1
SELECT (SELECT MAX(y.c) FROM t2 y WHERE y.a = x.a) AS k, COUNT(*) * 100 + (SELECT COUNT(*) FROM t2 y WHERE y.a = x.a) AS s FROM g x GROUP BY k ORDER BY s DESC;
> rows
| 21|202
| 10|101
| NULL|100
SELECT x.a, COUNT(*) FROM g x GROUP BY x.a ORDER BY (SELECT MAX(y.c) FROM t2 y WHERE y.a = x.a) DESC;
> rows
| 2|2
| 1|1
| NULL|1

-- HAVING over groups of a sub-query key: an aggregate, the key by alias and by expression, IN.
SELECT (SELECT MAX(y.c) FROM t2 y WHERE y.a = x.a) AS k, COUNT(*) FROM g x GROUP BY k HAVING COUNT(*) > 1;
> rows
| 21|2
SELECT (SELECT MAX(y.c) FROM t2 y WHERE y.a = x.a) AS k, MIN(x.id) FROM g x GROUP BY k HAVING k IS NULL OR k < 20 ORDER BY k;
> rows
| NULL|4
| 10|1
SELECT COUNT(*), MIN(x.id) FROM g x GROUP BY (SELECT MAX(y.c) FROM t2 y WHERE y.a = x.a) HAVING (SELECT MAX(y.c) FROM t2 y WHERE y.a = x.a) < 20;
> rows
| 1|1
SELECT (SELECT COUNT(*) FROM t2 y WHERE y.a = x.a) AS k, COUNT(*) FROM g x GROUP BY k HAVING MAX(x.a) IN (SELECT w.a FROM t2 w) ORDER BY k;
> rows
| 1|1
| 2|2

-- The sub-queries probe an index on their column, and the source is read through one.
CREATE INDEX t2a ON t2 (a);
> ok
CREATE INDEX ga ON g (a);
> ok
SELECT (SELECT MAX(y.c) FROM t2 y WHERE y.a = x.a) AS k, COUNT(*) AS n FROM g x WHERE x.a >= 1 GROUP BY (SELECT MAX(y.c) FROM t2 y WHERE y.a = x.a) ORDER BY k;
> rows
| 10|1
| 21|2
SELECT COUNT(*) FROM g x GROUP BY (SELECT COUNT(*) FROM t2 y WHERE y.a = x.a) ORDER BY 1;
> rows
| 1
| 1
| 2

-- A constant key makes one group of a source with rows and none of an empty one.
SELECT COUNT(*) FROM g GROUP BY 'x';
> rows
| 4
SELECT COUNT(*) FROM g WHERE id > 10 GROUP BY 'x';
> rows
-- A key is no aggregate, written as one or named by the alias of an item that holds one; a name
-- that is such an alias and a column of the source reads the column.
SELECT COUNT(*) AS a FROM g GROUP BY a;
> rows
| 1
| 1
| 2
SELECT MAX(id) AS a, COUNT(*) FROM g GROUP BY a HAVING MAX(id) > 1;
> rows
| 4|1
| 3|2
SELECT COUNT(*) AS k FROM g GROUP BY k;
> error 700: An error was found in the statement at line 1 and column 38 (Invalid expression COUNT(*) found, aggregate functions not allowed in the GROUP BY clause)
SELECT COUNT(*) + (SELECT MAX(c) FROM t2) AS k FROM g GROUP BY k;
> error 700: An error was found in the statement at line 1 and column 64 (Invalid expression COUNT(*) + (SELECT ALL MAX("c") AS "MAX of c" FROM "t2") found, aggregate functions not allowed in the GROUP BY clause)
SELECT COUNT(*) FROM g GROUP BY COUNT(*);
> error 700: An error was found in the statement at line 1 and column 33 (Invalid expression COUNT found, aggregate functions not allowed)

-- DISTINCT over the groups, and groups of sub-query keys in both members of a set operation.
SELECT DISTINCT COUNT(*) FROM g x GROUP BY (SELECT COUNT(*) FROM t2 y WHERE y.a = x.a) ORDER BY 1;
> rows
| 1
| 2
SELECT COUNT(*) AS n FROM g x GROUP BY (SELECT MAX(y.c) FROM t2 y WHERE y.a = x.a) UNION ALL SELECT COUNT(*) FROM g x GROUP BY (SELECT MAX(c) FROM t2) ORDER BY n;
> rows
| 1
| 1
| 2
| 4

-- Every way to the same groups: a derived table, a view, INSERT ... SELECT and CREATE TABLE ... AS
-- (whose table has no group index and finds its groups on the rows it writes).
SELECT d.k, d.n FROM (SELECT (SELECT MAX(y.c) FROM t2 y WHERE y.a = x.a) AS k, COUNT(*) AS n FROM g x GROUP BY k) d ORDER BY d.k;
> rows
| NULL|1
| 10|1
| 21|2
CREATE VIEW gv AS SELECT (SELECT MAX(y.c) FROM t2 y WHERE y.a = x.a) AS k, COUNT(*) AS n FROM g x GROUP BY k;
> ok
SELECT k, n FROM gv ORDER BY k;
> rows
| NULL|1
| 10|1
| 21|2
CREATE TABLE gi (k INTEGER, n INTEGER);
> ok
INSERT INTO gi (k, n) SELECT (SELECT MAX(y.c) FROM t2 y WHERE y.a = x.a), COUNT(*) FROM g x GROUP BY (SELECT MAX(y.c) FROM t2 y WHERE y.a = x.a);
> affected 3
CREATE TABLE gt AS SELECT (SELECT COUNT(*) FROM t2 y WHERE y.a = x.a) AS k, COUNT(*) AS n FROM g x GROUP BY k WITH DATA;
> ok
SELECT k, n FROM gi ORDER BY k;
> rows
| NULL|1
| 10|1
| 21|2
SELECT k, n FROM gt ORDER BY k;
> rows
| 0|1
| 1|1
| 2|2
