-- A join whose ON conditions read only a table written earlier moves to that table's join list,
-- and the tables joined beneath it go along. There it is searched after every join whose tables
-- its own conditions, or the conditions of the joins beneath it, read: t3's join moves to t1, and
-- t4 beneath it reads t2, so t2 is positioned first, whether t3's join is inner or outer and
-- whether t2's is (an inner join otherwise goes before the outer joins). Each query runs over
-- scans, then over indexes on the join columns. Tables with NULLs and repeated keys.
CREATE TABLE t1 (a INTEGER, b INTEGER, s VARCHAR(5));
> ok
CREATE TABLE t2 (a INTEGER, c INTEGER, s VARCHAR(5));
> ok
CREATE TABLE t3 (a INTEGER, d INTEGER);
> ok
CREATE TABLE t4 (a INTEGER, e INTEGER);
> ok
INSERT INTO t1 (a, b, s) VALUES (1, 10, 'x'), (1, 10, 'x'), (2, 20, 'y'), (3, NULL, 'z'), (NULL, 30, NULL), (4, 40, 'x');
> affected 6
INSERT INTO t2 (a, c, s) VALUES (1, 5, 'x'), (2, 6, 'y'), (2, 6, 'y'), (5, NULL, NULL), (NULL, 7, 'w'), (3, 8, 'z');
> affected 6
INSERT INTO t3 (a, d) VALUES (1, 100), (3, 300), (3, 300), (NULL, NULL), (6, 600);
> affected 5
INSERT INTO t4 (a, e) VALUES (2, 1), (3, NULL), (7, 2), (NULL, 2);
> affected 4

SELECT t1.a, t2.a, t3.a, t4.a FROM t1 JOIN t2 ON t1.a = t2.a JOIN t3 ON t1.a = t3.a JOIN t4 ON t2.a = t4.a AND t3.a = t4.a;
> rows
| 3|3|3|3
| 3|3|3|3
SELECT t1.a, t2.a, t3.a, t4.a FROM t1 JOIN t2 ON t1.a = t2.a LEFT JOIN t3 ON t1.a = t3.a JOIN t4 ON t2.a = t4.a AND t3.a = t4.a ORDER BY t1.a;
> rows
| 1|1|NULL|NULL
| 1|1|NULL|NULL
| 2|2|NULL|NULL
| 2|2|NULL|NULL
| 3|3|3|3
| 3|3|3|3
SELECT t1.a, t2.a, t3.a, t4.a FROM t1 LEFT JOIN t2 ON t1.a = t2.a JOIN t3 ON t1.a = t3.a JOIN t4 ON t2.a = t4.a AND t3.a = t4.a ORDER BY t1.a;
> rows
| 3|3|3|3
| 3|3|3|3

CREATE INDEX t1a ON t1 (a);
> ok
CREATE INDEX t2a ON t2 (a);
> ok
CREATE INDEX t3a ON t3 (a);
> ok
CREATE INDEX t4a ON t4 (a);
> ok
SELECT t1.a, t2.a, t3.a, t4.a FROM t1 JOIN t2 ON t1.a = t2.a JOIN t3 ON t1.a = t3.a JOIN t4 ON t2.a = t4.a AND t3.a = t4.a;
> rows
| 3|3|3|3
| 3|3|3|3
SELECT t1.a, t2.a, t3.a, t4.a FROM t1 JOIN t2 ON t1.a = t2.a LEFT JOIN t3 ON t1.a = t3.a JOIN t4 ON t2.a = t4.a AND t3.a = t4.a ORDER BY t1.a;
> rows
| 1|1|NULL|NULL
| 1|1|NULL|NULL
| 2|2|NULL|NULL
| 2|2|NULL|NULL
| 3|3|3|3
| 3|3|3|3
SELECT t1.a, t2.a, t3.a, t4.a FROM t1 LEFT JOIN t2 ON t1.a = t2.a JOIN t3 ON t1.a = t3.a JOIN t4 ON t2.a = t4.a AND t3.a = t4.a ORDER BY t1.a;
> rows
| 3|3|3|3
| 3|3|3|3
