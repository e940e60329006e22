-- Sub-queries in the select items, ORDER BY and HAVING of a grouped query that read the group's
-- own columns: each group's sub-query reads that group's values, whether it stands beside an
-- aggregate, inside CASE or a function, under EXISTS or IN, or names the group's column in its
-- own select list.
CREATE TABLE ga (id INTEGER, a INTEGER);
> ok
CREATE TABLE gb (id INTEGER, a INTEGER);
> ok
INSERT INTO ga (id, a) VALUES (1, 1), (2, 2), (3, 3);
> affected 3
INSERT INTO gb (id, a) VALUES (1, 1), (2, 5), (3, 3);
> affected 3
SELECT ga.id, COUNT(*) + (SELECT MAX(gb.a) FROM gb WHERE gb.id = ga.id) FROM ga GROUP BY ga.id;
> rows
| 1|2
| 2|6
| 3|4

-- Groups of several rows, one without a partner in gb, and a NULL group.
CREATE TABLE gc (id INTEGER, a INTEGER);
> ok
INSERT INTO gc (id, a) VALUES (1, 10), (1, 11), (2, 20), (4, 40), (4, 41), (4, 42), (NULL, 50), (NULL, 51);
> affected 8
SELECT id, COUNT(*) + (SELECT MAX(gb.a) FROM gb WHERE gb.id = gc.id) FROM gc GROUP BY id ORDER BY id;
> rows
| NULL|NULL
| 1|3
| 2|6
| 4|NULL
SELECT id, SUM(a) - COALESCE((SELECT MAX(gb.a) FROM gb WHERE gb.id = gc.id), 0) AS d FROM gc GROUP BY id ORDER BY id;
> rows
| NULL|101
| 1|20
| 2|15
| 4|123
SELECT id, CASE WHEN COUNT(*) > 1 THEN (SELECT MAX(gb.a) FROM gb WHERE gb.id = gc.id) ELSE -(SELECT MIN(gb.a) FROM gb WHERE gb.id = gc.id) END FROM gc GROUP BY id ORDER BY id;
> rows
| NULL|NULL
| 1|1
| 2|-5
| 4|NULL
SELECT id, MAX(a) + (SELECT COUNT(*) FROM gb WHERE gb.id >= gc.id) * 100 FROM gc GROUP BY id ORDER BY id;
> rows
| NULL|51
| 1|311
| 2|220
| 4|42
-- A sub-query inside a sub-query, reading the group's column from the inner one.
SELECT id, COUNT(*) * 10 + (SELECT COUNT(*) FROM gb WHERE EXISTS (SELECT * FROM ga WHERE ga.id = gb.id AND ga.a <= gc.id)) FROM gc GROUP BY id ORDER BY id;
> rows
| NULL|20
| 1|21
| 2|12
| 4|33

-- EXISTS and IN beside an aggregate, negated too.
SELECT id, CASE WHEN EXISTS (SELECT * FROM gb WHERE gb.id = gc.id AND gb.a > 2) THEN COUNT(*) ELSE -COUNT(*) END FROM gc GROUP BY id ORDER BY id;
> rows
| NULL|-2
| 1|-2
| 2|1
| 4|-3
SELECT id, COUNT(*) + CASE WHEN NOT EXISTS (SELECT * FROM gb WHERE gb.id = gc.id) THEN 100 ELSE 0 END FROM gc GROUP BY id ORDER BY id;
> rows
| NULL|102
| 1|2
| 2|1
| 4|103
SELECT id, CASE WHEN 5 IN (SELECT gb.a FROM gb WHERE gb.id = gc.id) THEN SUM(a) ELSE 0 END FROM gc GROUP BY id ORDER BY id;
> rows
| NULL|0
| 1|0
| 2|20
| 4|0
SELECT id, CASE WHEN 1 NOT IN (SELECT gb.a FROM gb WHERE gb.id = gc.id) THEN SUM(a) ELSE 0 END FROM gc GROUP BY id ORDER BY id;
> rows
| NULL|101
| 1|0
| 2|20
| 4|123

-- ORDER BY such an item, named and by position, and HAVING beside a sub-query in ORDER BY.
SELECT id, COUNT(*) + COALESCE((SELECT MAX(gb.a) FROM gb WHERE gb.id = gc.id), 0) AS n FROM gc GROUP BY id ORDER BY n DESC, id;
> rows
| 2|6
| 1|3
| 4|3
| NULL|2
SELECT id, COUNT(*) - COALESCE((SELECT MAX(gb.a) FROM gb WHERE gb.id = gc.id), 10) FROM gc GROUP BY id ORDER BY 2, id;
> rows
| NULL|-8
| 4|-7
| 2|-4
| 1|1
SELECT id, MIN(a) FROM gc GROUP BY id HAVING COUNT(*) + (SELECT COUNT(*) FROM gb WHERE gb.id = gc.id) * 2 > 2 ORDER BY (SELECT COUNT(*) FROM gb WHERE gb.id < gc.id) DESC;
> rows
| 4|40
| 2|20
| 1|10

-- HAVING [NOT] EXISTS and IN over a sub-query whose select list names the group's column, with the
-- sub-query's table empty and then not.
CREATE TABLE hg (g INTEGER, v INTEGER);
> ok
CREATE TABLE hs (x INTEGER);
> ok
INSERT INTO hg (g, v) VALUES (1, 10), (1, 11), (2, 20), (NULL, 30);
> affected 4
SELECT h1.g FROM hg h1 GROUP BY h1.g HAVING EXISTS (SELECT h1.g FROM hs);
> rows
SELECT h1.g FROM hg h1 GROUP BY h1.g HAVING NOT EXISTS (SELECT h1.g FROM hs) ORDER BY h1.g;
> rows
| NULL
| 1
| 2
INSERT INTO hs (x) VALUES (1), (3);
> affected 2
SELECT h1.g FROM hg h1 GROUP BY h1.g HAVING EXISTS (SELECT h1.g FROM hs) ORDER BY h1.g;
> rows
| NULL
| 1
| 2
SELECT h1.g FROM hg h1 GROUP BY h1.g HAVING NOT EXISTS (SELECT h1.g FROM hs);
> rows
SELECT h1.g, COUNT(*) FROM hg h1 GROUP BY h1.g HAVING EXISTS (SELECT h1.g FROM hs WHERE hs.x = h1.g);
> rows
| 1|2
SELECT h1.g, COUNT(*) FROM hg h1 GROUP BY h1.g HAVING NOT EXISTS (SELECT h1.g, hs.x FROM hs WHERE hs.x = h1.g) ORDER BY h1.g;
> rows
| NULL|1
| 2|1
SELECT h1.g FROM hg h1 GROUP BY h1.g HAVING EXISTS (SELECT h1.g + hs.x FROM hs WHERE hs.x > h1.g) ORDER BY h1.g;
> rows
| 1
| 2
SELECT h1.g FROM hg h1 GROUP BY h1.g HAVING 2 IN (SELECT h1.g FROM hs) ORDER BY h1.g;
> rows
| 2
SELECT h1.g FROM hg h1 GROUP BY h1.g HAVING 2 NOT IN (SELECT h1.g * hs.x FROM hs) ORDER BY h1.g;
> rows
| NULL
| 1
-- The same sub-query in a select item beside an aggregate.
SELECT h1.g, COUNT(*) + CASE WHEN EXISTS (SELECT h1.g FROM hs WHERE hs.x = h1.g) THEN 100 ELSE 0 END FROM hg h1 GROUP BY h1.g ORDER BY h1.g;
> rows
| NULL|1
| 1|102
| 2|1

-- Without GROUP BY an aggregate makes the whole table one group: a sub-query that names the
-- query's columns is refused in a select item of its own as in one with the aggregate, and beside
-- HAVING; one that names no column of the query, or only a column of a query outside it, runs.
SELECT COUNT(*), (SELECT MAX(gb.a) FROM gb WHERE gb.id = gc.id) FROM gc;
> error 700: An error was found in the statement at line 1 and column 58 (Invalid expression "gc"."id" found, GROUP BY clause required for any column references)
SELECT (SELECT MAX(gb.a) FROM gb WHERE gb.id = gc.id) FROM gc HAVING COUNT(*) > 1;
> error 700: An error was found in the statement at line 1 and column 48 (Invalid expression "gc"."id" found, GROUP BY clause required for any column references)
SELECT MAX(a), CASE WHEN EXISTS (SELECT * FROM gb WHERE EXISTS (SELECT * FROM ga WHERE ga.id = gb.id AND ga.a = gc.id)) THEN 1 ELSE 0 END FROM gc;
> error 700: An error was found in the statement at line 1 and column 113 (Invalid expression "gc"."id" found, GROUP BY clause required for any column references)
SELECT COUNT(*), (SELECT MAX(gb.a) FROM gb), (SELECT COUNT(*) FROM gb WHERE gb.a > 2) FROM gc;
> rows
| 8|5|2
SELECT ga.id, (SELECT (SELECT MAX(gb.a) FROM gb WHERE gb.id = ga.id) FROM gc HAVING COUNT(*) > 1) FROM ga ORDER BY ga.id;
> rows
| 1|1
| 2|5
| 3|3
-- With GROUP BY a sub-query in a select item of its own reads the group's column; without any
-- aggregate the same sub-query reads each row's.
SELECT id, COUNT(*), (SELECT MAX(gb.a) FROM gb WHERE gb.id = gc.id) FROM gc GROUP BY id ORDER BY id;
> rows
| NULL|2|NULL
| 1|2|1
| 2|1|5
| 4|3|NULL
SELECT id, (SELECT MAX(gb.a) FROM gb WHERE gb.id = gc.id) + a FROM gc ORDER BY id, a;
> rows
| NULL|NULL
| NULL|NULL
| 1|11
| 1|12
| 2|25
| 4|NULL
| 4|NULL
| 4|NULL
-- A column that is not grouped reads the same row of its group (the last one read) bare, in a
-- sub-query of an item of its own and in one beside an aggregate.
SELECT id, a, (SELECT COUNT(*) FROM gb WHERE gb.a + 40 < gc.a), COUNT(*) * 10 + (SELECT COUNT(*) FROM gb WHERE gb.a + 40 < gc.a) FROM gc GROUP BY id ORDER BY id;
> rows
| NULL|51|3|23
| 1|11|0|20
| 2|20|0|10
| 4|42|1|31
