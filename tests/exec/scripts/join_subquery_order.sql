-- A join's ON condition whose sub-query reads a table written before the joined table: the
-- sub-query's reads do not choose the table the join goes beneath (its own columns do), but the
-- join is searched after every entry whose tables the sub-query reads, so each is positioned
-- before the condition reads it; inner, outer and turned RIGHT joins alike. A sub-query reading a
-- table written after the joined table stays refused. Each query runs over scans, then over
-- indexes on the join columns.
CREATE TABLE t5 (a INTEGER);
> ok
CREATE TABLE t1 (a INTEGER);
> ok
CREATE TABLE t2 (a INTEGER);
> ok
CREATE TABLE t3 (a INTEGER, d INTEGER);
> ok
CREATE TABLE t4 (a INTEGER);
> ok
INSERT INTO t5 (a) VALUES (1), (2), (3), (NULL);
> affected 4
INSERT INTO t1 (a) VALUES (1), (2), (2), (NULL);
> affected 4
INSERT INTO t2 (a) VALUES (1), (3), (NULL);
> affected 3
INSERT INTO t3 (a, d) VALUES (1, 100), (2, 200), (3, 300), (3, 301);
> affected 4
INSERT INTO t4 (a) VALUES (1), (3), (9);
> affected 3

-- The sub-query reads the middle table, which the join's own columns skip.
SELECT t5.a, t3.d FROM t5 JOIN t1 ON t5.a = t1.a JOIN t3 ON t3.a = t5.a AND EXISTS (SELECT 1 FROM t2 q WHERE q.a = t1.a);
> rows
| 1|100
SELECT t5.a, t1.a, t3.d FROM t5 LEFT JOIN t1 ON t5.a = t1.a LEFT JOIN t3 ON t3.a = t5.a AND EXISTS (SELECT 1 FROM t2 q WHERE q.a = t1.a) ORDER BY t5.a, t1.a;
> rows
| NULL|NULL|NULL
| 1|1|100
| 2|2|NULL
| 2|2|NULL
| 3|NULL|NULL
-- The inner join goes beneath t5 after the outer join to t1: rows of t5 it drops are gone, and
-- where t1 found no partner the sub-query reads NULL.
SELECT t5.a, t1.a, t3.d FROM t5 LEFT JOIN t1 ON t5.a = t1.a JOIN t3 ON t3.a = t5.a AND NOT EXISTS (SELECT 1 FROM t2 q WHERE q.a = t1.a) ORDER BY t5.a, t1.a, t3.d;
> rows
| 2|2|200
| 2|2|200
| 3|NULL|300
| 3|NULL|301
SELECT t4.a, t5.a, t3.d FROM t5 LEFT JOIN t1 ON t5.a = t1.a LEFT JOIN t3 ON t3.a = t5.a AND EXISTS (SELECT 1 FROM t2 q WHERE q.a = t1.a) RIGHT JOIN t4 ON t4.a = t5.a ORDER BY t4.a;
> rows
| 1|1|100
| 3|3|NULL
| 9|NULL|NULL
-- A scalar sub-query reading a table joined beneath another table than the join's.
SELECT t5.a, t4.a, t3.d FROM t5 LEFT JOIN t1 ON t5.a = t1.a JOIN t4 ON t4.a = t5.a JOIN t3 ON t3.a = t4.a AND t3.d > (SELECT COUNT(*) FROM t2 q WHERE q.a <= t1.a) * 100 ORDER BY t3.d;
> rows
| 3|3|300
| 3|3|301
-- The sub-query reads the driving table.
SELECT t5.a, t3.d FROM t5 JOIN t1 ON t5.a = t1.a JOIN t3 ON t3.a = t1.a AND t3.d IN (SELECT q.a * 100 FROM t2 q WHERE q.a = t5.a);
> rows
| 1|100
-- A sub-query reading a table written after the joined table is refused.
SELECT t5.a, t3.d FROM t5 JOIN t3 ON t3.a = t5.a AND EXISTS (SELECT 1 FROM t2 q WHERE q.a = t1.a) JOIN t1 ON t5.a = t1.a;
> error 700: An error was found in the statement at line 1 and column 38 (Invalid expression "t3"."a" = "t5"."a" AND EXISTS (SELECT ALL 1 AS "Expression" FROM "t2" AS "q" WHERE "q"."a" = "t1"."a") = TRUE found, this expression refers to a table or column that is not in scope yet)

CREATE INDEX t5a ON t5 (a);
> ok
CREATE INDEX t1a ON t1 (a);
> ok
CREATE INDEX t2a ON t2 (a);
> ok
CREATE INDEX t3a ON t3 (a);
> ok
CREATE INDEX t4a ON t4 (a);
> ok
-- The sub-query reads the middle table, which the join's own columns skip.
SELECT t5.a, t3.d FROM t5 JOIN t1 ON t5.a = t1.a JOIN t3 ON t3.a = t5.a AND EXISTS (SELECT 1 FROM t2 q WHERE q.a = t1.a);
> rows
| 1|100
SELECT t5.a, t1.a, t3.d FROM t5 LEFT JOIN t1 ON t5.a = t1.a LEFT JOIN t3 ON t3.a = t5.a AND EXISTS (SELECT 1 FROM t2 q WHERE q.a = t1.a) ORDER BY t5.a, t1.a;
> rows
| NULL|NULL|NULL
| 1|1|100
| 2|2|NULL
| 2|2|NULL
| 3|NULL|NULL
-- The inner join goes beneath t5 after the outer join to t1: rows of t5 it drops are gone, and
-- where t1 found no partner the sub-query reads NULL.
SELECT t5.a, t1.a, t3.d FROM t5 LEFT JOIN t1 ON t5.a = t1.a JOIN t3 ON t3.a = t5.a AND NOT EXISTS (SELECT 1 FROM t2 q WHERE q.a = t1.a) ORDER BY t5.a, t1.a, t3.d;
> rows
| 2|2|200
| 2|2|200
| 3|NULL|300
| 3|NULL|301
SELECT t4.a, t5.a, t3.d FROM t5 LEFT JOIN t1 ON t5.a = t1.a LEFT JOIN t3 ON t3.a = t5.a AND EXISTS (SELECT 1 FROM t2 q WHERE q.a = t1.a) RIGHT JOIN t4 ON t4.a = t5.a ORDER BY t4.a;
> rows
| 1|1|100
| 3|3|NULL
| 9|NULL|NULL
-- A scalar sub-query reading a table joined beneath another table than the join's.
SELECT t5.a, t4.a, t3.d FROM t5 LEFT JOIN t1 ON t5.a = t1.a JOIN t4 ON t4.a = t5.a JOIN t3 ON t3.a = t4.a AND t3.d > (SELECT COUNT(*) FROM t2 q WHERE q.a <= t1.a) * 100 ORDER BY t3.d;
> rows
| 3|3|300
| 3|3|301
-- The sub-query reads the driving table.
SELECT t5.a, t3.d FROM t5 JOIN t1 ON t5.a = t1.a JOIN t3 ON t3.a = t1.a AND t3.d IN (SELECT q.a * 100 FROM t2 q WHERE q.a = t5.a);
> rows
| 1|100
-- A sub-query reading a table written after the joined table is refused.
SELECT t5.a, t3.d FROM t5 JOIN t3 ON t3.a = t5.a AND EXISTS (SELECT 1 FROM t2 q WHERE q.a = t1.a) JOIN t1 ON t5.a = t1.a;
> error 700: An error was found in the statement at line 1 and column 38 (Invalid expression "t3"."a" = "t5"."a" AND EXISTS (SELECT ALL 1 AS "Expression" FROM "t2" AS "q" WHERE "q"."a" = "t1"."a") = TRUE found, this expression refers to a table or column that is not in scope yet)
