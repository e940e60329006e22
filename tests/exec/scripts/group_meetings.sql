-- Grouping where it meets other features: ORDER BY over a column computed from aggregates, HAVING
-- with sub-queries and without groups, and set operations between grouped members or between
-- members whose columns differ in width.

-- ORDER BY a select column computed from an aggregate sorts by its final value and keeps it.
CREATE TABLE f1 (g INTEGER, v INTEGER);
> ok
INSERT INTO f1 (g, v) VALUES (1, 5), (1, 6), (2, 7), (3, NULL);
> affected 4
SELECT g, MAX(v) + 1 AS m FROM f1 GROUP BY g ORDER BY m;
> rows
| 3|NULL
| 1|7
| 2|8
SELECT g, MAX(v) + 1 AS m FROM f1 GROUP BY g ORDER BY 2;
> rows
| 3|NULL
| 1|7
| 2|8
SELECT g, MAX(v) + 1 AS m FROM f1 GROUP BY g ORDER BY m DESC;
> rows
| 2|8
| 1|7
| 3|NULL
-- Two computed columns, one of them in HAVING, sorted by both.
SELECT g, MAX(v) - MIN(v) AS d, COUNT(*) * 10 AS c FROM f1 GROUP BY g HAVING MAX(v) - MIN(v) >= 0 ORDER BY c DESC, d;
> rows
| 1|1|20
| 2|0|10

-- HAVING with sub-queries: the operands of IN and EXISTS stay queries, however many rows they
-- give; a scalar sub-query still gives one value.
CREATE TABLE f3 (g INTEGER, v INTEGER);
> ok
INSERT INTO f3 (g, v) VALUES (1, 1), (1, 2), (2, 3), (3, 4), (3, 5), (3, 6);
> affected 6
SELECT g, COUNT(*) FROM f3 GROUP BY g HAVING COUNT(*) IN (SELECT v FROM f3 WHERE v <= 2) ORDER BY g;
> rows
| 1|2
| 2|1
SELECT g FROM f3 GROUP BY g HAVING EXISTS (SELECT v FROM f3 WHERE v > 5) ORDER BY g;
> rows
| 1
| 2
| 3
SELECT g FROM f3 GROUP BY g HAVING EXISTS (SELECT v FROM f3 WHERE v > 6);
> rows
SELECT g FROM f3 GROUP BY g HAVING NOT EXISTS (SELECT v FROM f3 WHERE v > 6) AND COUNT(*) > 1 ORDER BY g;
> rows
| 1
| 3
SELECT g, COUNT(*) FROM f3 GROUP BY g HAVING COUNT(*) = (SELECT MAX(g) FROM f3);
> rows
| 3|3
-- NOT IN over no row, one row and several rows.
SELECT g, COUNT(*) FROM f3 GROUP BY g HAVING COUNT(*) NOT IN (SELECT v FROM f3 WHERE v > 6) ORDER BY g;
> rows
| 1|2
| 2|1
| 3|3
SELECT g, COUNT(*) FROM f3 GROUP BY g HAVING COUNT(*) NOT IN (SELECT v FROM f3 WHERE v = 2) ORDER BY g;
> rows
| 2|1
| 3|3
SELECT g, COUNT(*) FROM f3 GROUP BY g HAVING COUNT(*) NOT IN (SELECT v FROM f3 WHERE v < 3) ORDER BY g;
> rows
| 3|3
-- Correlated sub-queries see the group's own columns.
SELECT g FROM f3 o GROUP BY g HAVING EXISTS (SELECT * FROM f3 i WHERE i.v = o.g * 3) ORDER BY g;
> rows
| 1
| 2
SELECT g FROM f3 o GROUP BY g HAVING o.g + 1 IN (SELECT i.g FROM f3 i WHERE i.v > o.g) ORDER BY g;
> rows
| 1
| 2
SELECT g, COUNT(*) FROM f3 o GROUP BY g HAVING COUNT(*) IN (SELECT i.v - 1 FROM f3 i WHERE i.g = o.g);
> rows
| 3|3
SELECT g, SUM(v) FROM f3 o GROUP BY g HAVING SUM(v) NOT IN (SELECT i.v * 3 FROM f3 i WHERE i.g >= o.g) ORDER BY g;
> rows
| 2|3

-- HAVING without groups or aggregates treats the whole table as one group: one row or none.
SELECT 'x' FROM f3 HAVING 1 = 0;
> rows
SELECT 'x' FROM f3 HAVING 1 = 1;
> rows
| x
SELECT 'x' FROM f3 WHERE g > 5 HAVING EXISTS (SELECT * FROM f3 WHERE v = 6);
> rows
| x
SELECT 'x' FROM f3 HAVING 1 = 1 UNION ALL SELECT 'y' FROM f3 WHERE g > 5 HAVING 2 = 2;
> rows
| x
| y
-- A column has no single value in that group.
SELECT 'x' FROM f3 HAVING g > 1;
> error 700: An error was found in the statement at line 1 and column 27 (Invalid expression "g" found, GROUP BY clause required for any column references)
SELECT 'x' FROM f3 o HAVING EXISTS (SELECT * FROM f1 WHERE f1.g = o.g);
> error 700: An error was found in the statement at line 1 and column 67 (Invalid expression "o"."g" found, GROUP BY clause required for any column references)
SELECT 'x' FROM f3 HAVING 1 = 1 ORDER BY g;
> error 700: An error was found in the statement at line 1 and column 42 (Invalid expression "g" found, GROUP BY clause required for any column references)

-- Set operations between grouped members: only the shown columns take part, whatever the
-- types of the columns each member groups by.
CREATE TABLE f5 (a INTEGER, s VARCHAR(5));
> ok
INSERT INTO f5 (a, s) VALUES (1, 'ab'), (2, 'ab'), (2, 'x');
> affected 3
SELECT COUNT(*) FROM f5 GROUP BY s INTERSECT SELECT COUNT(*) FROM f5 GROUP BY a ORDER BY 1;
> rows
| 1
| 2
SELECT COUNT(*) FROM f5 GROUP BY a UNION SELECT COUNT(*) FROM f5 GROUP BY s ORDER BY 1;
> rows
| 1
| 2
SELECT COUNT(*) FROM f5 GROUP BY a UNION ALL SELECT COUNT(*) FROM f5 GROUP BY s ORDER BY 1;
> rows
| 1
| 1
| 2
| 2
SELECT COUNT(*) FROM f5 GROUP BY a EXCEPT SELECT COUNT(*) FROM f5 WHERE s = 'x' GROUP BY s;
> rows
| 2
SELECT COUNT(*) FROM f5 GROUP BY a, s INTERSECT SELECT COUNT(*) FROM f5 GROUP BY s;
> rows
| 1
-- A member's ORDER BY column outside the select list still sorts the partner's rows.
SELECT a FROM f5 WHERE s = 'ab' UNION ALL SELECT a + 10 FROM f5 WHERE s = 'x' ORDER BY s DESC, 1;
> rows
| 12
| 1
| 2

-- A set operation compares whole values, also with a partner whose column is narrower.
CREATE TABLE p1 (s VARCHAR(10));
> ok
INSERT INTO p1 (s) VALUES ('a'), ('ab'), ('abc'), ('b');
> affected 4
CREATE TABLE p2 (s VARCHAR(2));
> ok
INSERT INTO p2 (s) VALUES ('a'), ('ab');
> affected 2
SELECT s FROM p1 INTERSECT SELECT 'a' FROM p2;
> rows
| a
SELECT s FROM p1 INTERSECT ALL SELECT 'a' FROM p2;
> rows
| a
SELECT s FROM p1 EXCEPT SELECT 'a' FROM p2 ORDER BY 1;
> rows
| ab
| abc
| b
SELECT s FROM p1 INTERSECT SELECT s FROM p2 ORDER BY 1;
> rows
| a
| ab
SELECT s FROM p1 EXCEPT SELECT s FROM p2 ORDER BY 1;
> rows
| abc
| b
SELECT 'a' FROM p2 EXCEPT SELECT s FROM p1 WHERE s > 'a';
> rows
| a
SELECT s FROM p2 EXCEPT SELECT 'abc' FROM p1 ORDER BY 1;
> rows
| a
| ab
