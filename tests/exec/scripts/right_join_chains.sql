-- A RIGHT JOIN after a chain of inner joins whose conditions read other tables of its left side
-- (with their own columns or through a sub-query): the chain turns around beneath the RIGHT
-- JOIN's table, and each such condition goes with the join of the last table it reads. The same
-- queries run over scans, then over indexes on the join columns.
CREATE TABLE d7_a (k INTEGER, v INTEGER);
> ok
CREATE TABLE d7_b (k INTEGER, v INTEGER);
> ok
CREATE TABLE d7_c (k INTEGER, v INTEGER);
> ok
CREATE TABLE d7_d (k INTEGER, v INTEGER);
> ok
CREATE TABLE d7_e (k INTEGER, v INTEGER);
> ok
INSERT INTO d7_a VALUES (1, 1), (2, 2), (3, 3);
> affected 3
INSERT INTO d7_b VALUES (1, 10), (2, 20), (2, 21);
> affected 3
INSERT INTO d7_c VALUES (1, 100), (2, 200), (3, 300);
> affected 3
INSERT INTO d7_d VALUES (1, 10), (3, 30), (2, 21);
> affected 3
INSERT INTO d7_e VALUES (1, 5), (3, 7), (4, 15), (NULL, 9);
> affected 4

SELECT a.k, b.v, c.v, w.k FROM d7_a a JOIN d7_b b ON b.k = a.k JOIN d7_c c ON c.k = b.k AND c.v > a.v RIGHT JOIN d7_d w ON w.k = c.k ORDER BY w.k, b.v;
> rows
| 1|10|100|1
| 2|20|200|2
| 2|21|200|2
| NULL|NULL|NULL|3
SELECT a.k, b.v, c.v, w.k FROM d7_a a JOIN d7_b b ON b.k = a.k JOIN d7_c c ON c.k = b.k AND EXISTS (SELECT 1 FROM d7_e z WHERE z.k = a.k) RIGHT JOIN d7_d w ON w.k = c.k ORDER BY w.k, b.v;
> rows
| 1|10|100|1
| NULL|NULL|NULL|2
| NULL|NULL|NULL|3
SELECT a.k, b.v, c.v, e.v, w.k FROM d7_a a JOIN d7_b b ON b.k = a.k JOIN d7_c c ON c.k = b.k AND c.v >= 100 * a.v + b.v - 20 JOIN d7_e e ON e.k = c.k + 2 AND e.v < b.v - a.k RIGHT JOIN d7_d w ON w.k = e.k - 2 ORDER BY w.k, b.v;
> rows
| 1|10|100|7|1
| 2|20|200|15|2
| NULL|NULL|NULL|NULL|3
SELECT a.k, b.v, c.v, w.v FROM d7_a a JOIN d7_b b ON b.k = a.k JOIN d7_c c ON c.k = a.k AND c.v IN (SELECT 100 * z.k FROM d7_e z WHERE z.k = b.k OR z.v = a.v + 13) RIGHT JOIN d7_d w ON w.v = b.v ORDER BY w.v;
> rows
| 1|10|100|10
| NULL|NULL|NULL|21
| NULL|NULL|NULL|30
SELECT a.k, b.v, c.v, w.k, e.v FROM d7_a a JOIN d7_b b ON b.k = a.k JOIN d7_c c ON c.k = b.k AND c.v > a.v RIGHT JOIN d7_d w ON w.k = c.k LEFT JOIN d7_e e ON e.k = a.k ORDER BY w.k, b.v;
> rows
| 1|10|100|1|5
| 2|20|200|2|NULL
| 2|21|200|2|NULL
| NULL|NULL|NULL|3|NULL
SELECT a.k, b.v, c.v, w.k, e.k FROM d7_a a JOIN d7_b b ON b.k = a.k JOIN d7_c c ON c.k = b.k AND c.v > a.v RIGHT JOIN d7_d w ON w.k = c.k JOIN d7_b b2 ON b2.v = w.v RIGHT JOIN d7_e e ON e.k = b2.k + 2 ORDER BY e.k, b.v;
> rows
| NULL|NULL|NULL|NULL|NULL
| NULL|NULL|NULL|NULL|1
| 1|10|100|1|3
| 2|20|200|2|4
| 2|21|200|2|4
-- An OR at the top of an operand moves whole; a sub-query reads tables at two depths.
SELECT a.k, b.v, c.v, w.k FROM d7_a a JOIN d7_b b ON b.k = a.k JOIN d7_c c ON c.k = b.k AND (c.v > 100 * a.v OR b.v = 21) RIGHT JOIN d7_d w ON w.k = c.k ORDER BY w.k;
> rows
| NULL|NULL|NULL|1
| 2|21|200|2
| NULL|NULL|NULL|3
SELECT a.k, b.v, c.v, w.k FROM d7_a a JOIN d7_b b ON b.k = a.k JOIN d7_c c ON c.k = b.k AND EXISTS (SELECT 1 FROM d7_e y WHERE y.k = a.k AND EXISTS (SELECT 1 FROM d7_b q WHERE q.k = c.k AND q.v >= b.v)) RIGHT JOIN d7_d w ON w.k = c.k ORDER BY w.k;
> rows
| 1|10|100|1
| NULL|NULL|NULL|2
| NULL|NULL|NULL|3
-- A condition whose one operand moves leaves its join without one; an outer join between the
-- moved operand's old and new places, and a RIGHT JOIN row whose partners all fail it, read NULL.
SELECT a.k, c.v, b.v, w.v FROM d7_a a JOIN d7_c c ON c.k = a.k JOIN d7_b b ON b.v = c.v / 10 + a.v - a.k RIGHT JOIN d7_d w ON w.v = b.v ORDER BY w.v;
> rows
| 1|100|10|10
| NULL|NULL|NULL|21
| NULL|NULL|NULL|30
SELECT a.k, b.v, c.v, x.v, w.k FROM d7_a a JOIN d7_b b ON b.k = a.k LEFT JOIN d7_e x ON x.k = b.k JOIN d7_c c ON c.k = b.k AND c.v >= 100 * a.v + b.v - 10 RIGHT JOIN d7_d w ON w.k = c.k ORDER BY w.k;
> rows
| 1|10|100|5|1
| NULL|NULL|NULL|NULL|2
| NULL|NULL|NULL|NULL|3
-- An inner join off the RIGHT JOIN's condition table reads a table outer-joined to the first one.
SELECT a.k, b.v, x.v, z.v, w.k FROM d7_a a LEFT JOIN d7_e x ON x.k = a.k JOIN d7_b b ON b.k = a.k JOIN d7_c c ON c.k = b.k AND c.v > a.v JOIN d7_d z ON z.k = c.k AND EXISTS (SELECT 1 FROM d7_e q WHERE q.v = x.v) RIGHT JOIN d7_d w ON w.k = c.k ORDER BY w.k;
> rows
| 1|10|5|10|1
| NULL|NULL|NULL|NULL|2
| NULL|NULL|NULL|NULL|3
-- Still refused: an inner join's sub-query reads a table the left side reaches through an outer join.
SELECT a.k, w.k FROM d7_a a JOIN d7_b b ON b.k = a.k LEFT JOIN d7_e x ON x.k = a.k JOIN d7_c c ON c.k = b.k AND EXISTS (SELECT 1 FROM d7_d z WHERE z.k = x.k) RIGHT JOIN d7_d w ON w.k = c.k;
> error 700: An error was found in the statement at line 1 and column 170 (Invalid expression "d7_d" AS "w" found, a RIGHT OUTER JOIN can follow only inner joins and its condition can refer to only one table before it; write its table first and join the others to it with LEFT OUTER JOIN, or write the tables before it as a derived table)
-- Still refused: an inner join off the first table reads a table outer-joined nearer the RIGHT
-- JOIN's condition table; a condition reads a table written after its own, as without a RIGHT JOIN.
SELECT a.k, w.k FROM d7_a a JOIN d7_b b ON b.k = a.k LEFT JOIN d7_e x ON x.k = b.k JOIN d7_c c ON c.k = b.k JOIN d7_d z ON z.k = a.k AND EXISTS (SELECT 1 FROM d7_e q WHERE q.v = x.v) RIGHT JOIN d7_d w ON w.k = c.k;
> error 700: An error was found in the statement at line 1 and column 195 (Invalid expression "d7_d" AS "w" found, a RIGHT OUTER JOIN can follow only inner joins and its condition can refer to only one table before it; write its table first and join the others to it with LEFT OUTER JOIN, or write the tables before it as a derived table)
SELECT a.k, w.k FROM d7_a a JOIN d7_b b ON b.k = a.k AND b.v = 10 * c.k JOIN d7_c c ON c.k = a.k RIGHT JOIN d7_d w ON w.k = a.k;
> error 700: An error was found in the statement at line 1 and column 44 (Invalid expression "b"."k" = "a"."k" AND "b"."v" = 10 * "c"."k" found, this expression refers to a table or column that is not in scope yet)

-- The same over indexes on every join column.
CREATE INDEX d7_a_k ON d7_a (k);
> ok
CREATE INDEX d7_a_v ON d7_a (v);
> ok
CREATE INDEX d7_b_k ON d7_b (k);
> ok
CREATE INDEX d7_b_v ON d7_b (v);
> ok
CREATE INDEX d7_c_k ON d7_c (k);
> ok
CREATE INDEX d7_c_v ON d7_c (v);
> ok
CREATE INDEX d7_d_k ON d7_d (k);
> ok
CREATE INDEX d7_d_v ON d7_d (v);
> ok
CREATE INDEX d7_e_k ON d7_e (k);
> ok
CREATE INDEX d7_e_v ON d7_e (v);
> ok

SELECT a.k, b.v, c.v, w.k FROM d7_a a JOIN d7_b b ON b.k = a.k JOIN d7_c c ON c.k = b.k AND c.v > a.v RIGHT JOIN d7_d w ON w.k = c.k ORDER BY w.k, b.v;
> rows
| 1|10|100|1
| 2|20|200|2
| 2|21|200|2
| NULL|NULL|NULL|3
SELECT a.k, b.v, c.v, w.k FROM d7_a a JOIN d7_b b ON b.k = a.k JOIN d7_c c ON c.k = b.k AND EXISTS (SELECT 1 FROM d7_e z WHERE z.k = a.k) RIGHT JOIN d7_d w ON w.k = c.k ORDER BY w.k, b.v;
> rows
| 1|10|100|1
| NULL|NULL|NULL|2
| NULL|NULL|NULL|3
SELECT a.k, b.v, c.v, e.v, w.k FROM d7_a a JOIN d7_b b ON b.k = a.k JOIN d7_c c ON c.k = b.k AND c.v >= 100 * a.v + b.v - 20 JOIN d7_e e ON e.k = c.k + 2 AND e.v < b.v - a.k RIGHT JOIN d7_d w ON w.k = e.k - 2 ORDER BY w.k, b.v;
> rows
| 1|10|100|7|1
| 2|20|200|15|2
| NULL|NULL|NULL|NULL|3
SELECT a.k, b.v, c.v, w.v FROM d7_a a JOIN d7_b b ON b.k = a.k JOIN d7_c c ON c.k = a.k AND c.v IN (SELECT 100 * z.k FROM d7_e z WHERE z.k = b.k OR z.v = a.v + 13) RIGHT JOIN d7_d w ON w.v = b.v ORDER BY w.v;
> rows
| 1|10|100|10
| NULL|NULL|NULL|21
| NULL|NULL|NULL|30
SELECT a.k, b.v, c.v, w.k, e.v FROM d7_a a JOIN d7_b b ON b.k = a.k JOIN d7_c c ON c.k = b.k AND c.v > a.v RIGHT JOIN d7_d w ON w.k = c.k LEFT JOIN d7_e e ON e.k = a.k ORDER BY w.k, b.v;
> rows
| 1|10|100|1|5
| 2|20|200|2|NULL
| 2|21|200|2|NULL
| NULL|NULL|NULL|3|NULL
SELECT a.k, b.v, c.v, w.k, e.k FROM d7_a a JOIN d7_b b ON b.k = a.k JOIN d7_c c ON c.k = b.k AND c.v > a.v RIGHT JOIN d7_d w ON w.k = c.k JOIN d7_b b2 ON b2.v = w.v RIGHT JOIN d7_e e ON e.k = b2.k + 2 ORDER BY e.k, b.v;
> rows
| NULL|NULL|NULL|NULL|NULL
| NULL|NULL|NULL|NULL|1
| 1|10|100|1|3
| 2|20|200|2|4
| 2|21|200|2|4
-- An OR at the top of an operand moves whole; a sub-query reads tables at two depths.
SELECT a.k, b.v, c.v, w.k FROM d7_a a JOIN d7_b b ON b.k = a.k JOIN d7_c c ON c.k = b.k AND (c.v > 100 * a.v OR b.v = 21) RIGHT JOIN d7_d w ON w.k = c.k ORDER BY w.k;
> rows
| NULL|NULL|NULL|1
| 2|21|200|2
| NULL|NULL|NULL|3
SELECT a.k, b.v, c.v, w.k FROM d7_a a JOIN d7_b b ON b.k = a.k JOIN d7_c c ON c.k = b.k AND EXISTS (SELECT 1 FROM d7_e y WHERE y.k = a.k AND EXISTS (SELECT 1 FROM d7_b q WHERE q.k = c.k AND q.v >= b.v)) RIGHT JOIN d7_d w ON w.k = c.k ORDER BY w.k;
> rows
| 1|10|100|1
| NULL|NULL|NULL|2
| NULL|NULL|NULL|3
-- A condition whose one operand moves leaves its join without one; an outer join between the
-- moved operand's old and new places, and a RIGHT JOIN row whose partners all fail it, read NULL.
SELECT a.k, c.v, b.v, w.v FROM d7_a a JOIN d7_c c ON c.k = a.k JOIN d7_b b ON b.v = c.v / 10 + a.v - a.k RIGHT JOIN d7_d w ON w.v = b.v ORDER BY w.v;
> rows
| 1|100|10|10
| NULL|NULL|NULL|21
| NULL|NULL|NULL|30
SELECT a.k, b.v, c.v, x.v, w.k FROM d7_a a JOIN d7_b b ON b.k = a.k LEFT JOIN d7_e x ON x.k = b.k JOIN d7_c c ON c.k = b.k AND c.v >= 100 * a.v + b.v - 10 RIGHT JOIN d7_d w ON w.k = c.k ORDER BY w.k;
> rows
| 1|10|100|5|1
| NULL|NULL|NULL|NULL|2
| NULL|NULL|NULL|NULL|3
-- An inner join off the RIGHT JOIN's condition table reads a table outer-joined to the first one.
SELECT a.k, b.v, x.v, z.v, w.k FROM d7_a a LEFT JOIN d7_e x ON x.k = a.k JOIN d7_b b ON b.k = a.k JOIN d7_c c ON c.k = b.k AND c.v > a.v JOIN d7_d z ON z.k = c.k AND EXISTS (SELECT 1 FROM d7_e q WHERE q.v = x.v) RIGHT JOIN d7_d w ON w.k = c.k ORDER BY w.k;
> rows
| 1|10|5|10|1
| NULL|NULL|NULL|NULL|2
| NULL|NULL|NULL|NULL|3
-- Still refused: an inner join's sub-query reads a table the left side reaches through an outer join.
SELECT a.k, w.k FROM d7_a a JOIN d7_b b ON b.k = a.k LEFT JOIN d7_e x ON x.k = a.k JOIN d7_c c ON c.k = b.k AND EXISTS (SELECT 1 FROM d7_d z WHERE z.k = x.k) RIGHT JOIN d7_d w ON w.k = c.k;
> error 700: An error was found in the statement at line 1 and column 170 (Invalid expression "d7_d" AS "w" found, a RIGHT OUTER JOIN can follow only inner joins and its condition can refer to only one table before it; write its table first and join the others to it with LEFT OUTER JOIN, or write the tables before it as a derived table)
