-- CREATE TABLE ... AS: the new table takes the query's result shape; WITH DATA fills it with the
-- query's rows, WITH NO DATA leaves it empty.

CREATE TABLE t (cat VARCHAR(10) COLLATE UNI_CI, v INTEGER, price DECIMAL(8,2));
> ok
INSERT INTO t (cat, v, price) VALUES ('a', 1, 1.50), ('b', 2, 2.25), ('a', 3, 3.00), ('c', 4, NULL), ('b', 5, 5.75);
> affected 5

-- A grouped query with its rows.
CREATE TABLE c AS SELECT cat, COUNT(*) AS n FROM t GROUP BY cat WITH DATA;
> ok
SELECT cat, n FROM c ORDER BY cat;
> rows
| a|2
| b|2
| c|1

-- WITH NO DATA: the columns as the query gives them (types, sizes, collations), no rows.
CREATE TABLE e AS SELECT cat, v * 2 AS dbl, price, CAST(cat AS CHAR(3)) AS code FROM t WITH NO DATA;
> ok
SELECT TableName, Name, CreateSQL FROM Information.TableColumns WHERE TableName IN ('t', 'e') ORDER BY TableName, OrdinalPos;
> rows
| e|cat|"cat" VARCHAR(10) COLLATE "UNI_CI"
| e|dbl|"dbl" INTEGER
| e|price|"price" DECIMAL(19,2)
| e|code|"code" CHAR(3) COLLATE "UNI"
| t|cat|"cat" VARCHAR(10) COLLATE "UNI_CI"
| t|v|"v" INTEGER
| t|price|"price" DECIMAL(19,2)
SELECT COUNT(*) FROM e;
> rows
| 0
-- The new table is an ordinary table: it takes, changes and gives back rows.
INSERT INTO e (cat, dbl, price, code) VALUES ('x', 10, 1.25, 'xyz');
> affected 1
UPDATE e SET dbl = dbl + 1 WHERE cat = 'X';
> affected 1
SELECT cat, dbl, price, code FROM e;
> rows
| x|11|1.25|xyz

-- An element list renames the query's columns in order; its count must match the query's.
CREATE TABLE r (a, b) AS SELECT cat, SUM(v) FROM t GROUP BY cat WITH DATA;
> ok
SELECT a, b FROM r WHERE b > 3 ORDER BY a;
> rows
| a|4
| b|7
| c|4
-- The new names may be the query's own names in another order.
CREATE TABLE swapped (v, cat) AS SELECT cat, v FROM t WHERE v < 3 WITH DATA;
> ok
SELECT v, cat FROM swapped ORDER BY cat;
> rows
| a|1
| b|2
CREATE TABLE star (x, y, z) AS SELECT * FROM t WITH NO DATA;
> ok
SELECT x, y, z FROM star;
> rows
CREATE TABLE r2 (a, b, z) AS SELECT cat, v FROM t WITH DATA;
> error 700: An error was found in the statement at line 1 and column 18 (Invalid expression "a" found, the number of column names does not match the number of query columns)
CREATE TABLE r2 (a, a) AS SELECT cat, v FROM t WITH DATA;
> error 400: The column a already exists in the table r2
SELECT * FROM r2;
> error 700: An error was found in the statement at line 1 and column 15 (The table or view r2 does not exist in the schema Default)
CREATE TABLE r2 (a, b INTEGER) AS SELECT cat, v FROM t WITH DATA;
> error 700: An error was found in the statement at line 1 and column 23 (Expected ) but instead found INTEGER)

-- A join with a sub-query fills the table as the query returns it.
CREATE TABLE j AS SELECT t.cat, t.v, c.n FROM t, c WHERE t.cat = c.cat AND t.v > (SELECT MIN(v) FROM t) WITH DATA;
> ok
SELECT cat, v, n FROM j ORDER BY v;
> rows
| b|2|2
| a|3|2
| c|4|1
| b|5|2

-- A view's rows and a set operation's rows fill the table as the query returns them.
CREATE VIEW big AS SELECT cat, v FROM t WHERE v > 2;
> ok
CREATE TABLE fromview AS SELECT cat, v FROM big WITH DATA;
> ok
SELECT cat, v FROM fromview ORDER BY v;
> rows
| a|3
| c|4
| b|5
CREATE TABLE merged AS SELECT cat FROM t WHERE v < 2 UNION SELECT cat FROM t WHERE v > 4 WITH DATA;
> ok
SELECT cat FROM merged ORDER BY cat;
> rows
| a
| b

-- A name that exists raises the catalog's error and changes nothing.
CREATE TABLE c AS SELECT v FROM t WITH DATA;
> error 400: The table c already exists in the schema Default
SELECT cat, n FROM c ORDER BY cat;
> rows
| a|2
| b|2
| c|1

-- A failure while the rows are written comes after the table was created: the table stays, with
-- its complete definition and the rows written before the failure, and takes rows afterwards.
CREATE TABLE f AS SELECT v, CAST(CASE WHEN v = 4 THEN 'x' ELSE '7' END AS INTEGER) AS q FROM t WITH DATA;
> error 1011: An error occurred with the value x (A conversion error occurred with the value x)
SELECT v, q FROM f;
> rows
| 1|7
| 2|7
| 3|7
INSERT INTO f (v, q) VALUES (9, 9);
> affected 1
SELECT v, q FROM f ORDER BY v;
> rows
| 1|7
| 2|7
| 3|7
| 9|9

-- A temporary table is made the same way, for this session only.
CREATE TEMPORARY TABLE tmp AS SELECT v FROM t WHERE v > 3 WITH DATA;
> ok
SELECT v FROM tmp ORDER BY v;
> rows
| 4
| 5
