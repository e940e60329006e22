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
