-- A correlation name hides its table's name: a qualified column that names the table means a
-- table of that name further out, and a derived table cannot reach one.
CREATE TABLE pk (id INTEGER, a INTEGER);
> ok
INSERT INTO pk (id, a) VALUES (1, 1), (2, 11), (3, 21);
> affected 3
SELECT pk.id FROM pk WHERE EXISTS (SELECT * FROM (SELECT p2.id FROM pk p2 WHERE p2.a = pk.a + 10) d);
> error 700: An error was found in the statement at line 1 and column 88 (Invalid expression "pk"."a" found, a derived table or a query of a set operation cannot refer to a table of an outer query)
SELECT pk.id FROM pk WHERE EXISTS (SELECT d.id FROM (SELECT pk.id FROM pk WHERE pk.a > 5) d WHERE d.id = pk.id) ORDER BY pk.id;
> rows
| 2
| 3
SELECT pk.id FROM pk WHERE pk.id IN (SELECT p2.id FROM pk p2 WHERE p2.a = 1 UNION SELECT p3.id FROM pk p3 WHERE p3.a = pk.a);
> error 700: An error was found in the statement at line 1 and column 120 (Invalid expression "pk"."a" found, a derived table or a query of a set operation cannot refer to a table of an outer query)
-- A sub-query that is no derived table reaches the outer table.
SELECT pk.id FROM pk WHERE EXISTS (SELECT p2.id FROM pk p2 WHERE p2.a = pk.a + 10) ORDER BY pk.id;
> rows
| 1
| 2
SELECT pk.id, p2.id FROM pk JOIN pk p2 ON p2.a = pk.a + 10 ORDER BY pk.id;
> rows
| 1|2
| 2|3
-- Without a table of that name further out, the name still finds its table.
SELECT pk.id FROM pk p2 WHERE pk.a = 11;
> rows
| 2
-- A derived table's name is its own: tables, a view and a temporary table named as its
-- correlation name and a number neither refuse the query nor lend it their rows, whether the query
-- reads them too or not, and a table the statement itself creates takes such a name too.
CREATE TABLE d1 (k INTEGER);
> ok
INSERT INTO d1 (k) VALUES (7);
> affected 1
CREATE VIEW e1 AS SELECT k + 1 AS k FROM d1;
> ok
CREATE TEMPORARY TABLE f1 (k INTEGER);
> ok
INSERT INTO f1 (k) VALUES (9);
> affected 1
SELECT d.x FROM (SELECT id AS x FROM pk) d ORDER BY d.x;
> rows
| 1
| 2
| 3
SELECT d.x, d1.k, e.y, e1.k, f.z, f1.k FROM (SELECT id AS x FROM pk WHERE id = 1) d, d1, (SELECT id AS y FROM pk WHERE id = 2) e, e1, (SELECT id AS z FROM pk WHERE id = 3) f, f1;
> rows
| 1|7|2|8|3|9
SELECT d2.x FROM (SELECT k + 1 AS x FROM (SELECT k FROM d1) d) d2, (SELECT 5 AS w FROM d1) d3;
> rows
| 8
CREATE TABLE g1 AS SELECT g.x FROM (SELECT id AS x FROM pk WHERE id > 1) g WITH DATA;
> ok
SELECT x FROM g1 ORDER BY x;
> rows
| 2
| 3
