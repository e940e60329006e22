-- A derived table or view on the outer side of a LEFT JOIN: on a row without a partner every
-- column of it is NULL, its computed columns too.
CREATE TABLE f8a (id INTEGER);
> ok
CREATE TABLE f8b (a INTEGER, d INTEGER);
> ok
INSERT INTO f8a (id) VALUES (1), (2);
> affected 2
INSERT INTO f8b (a, d) VALUES (1, NULL);
> affected 1
SELECT f8a.id, d.c, d.k FROM f8a LEFT JOIN (SELECT 3 AS c, COALESCE(f8b.d, 0) AS k, f8b.a AS a FROM f8b) d ON f8a.id = d.a ORDER BY f8a.id;
> rows
| 1|3|0
| 2|NULL|NULL
SELECT f8a.id, d.c, d.k, d.a FROM f8a LEFT JOIN (SELECT 3 AS c, f8b.a + 10 AS k, f8b.a AS a FROM f8b) d ON f8a.id = d.a ORDER BY f8a.id;
> rows
| 1|3|11|1
| 2|NULL|NULL|NULL

-- A row without a partner found through a computed column, and counted by it.
SELECT f8a.id FROM f8a LEFT JOIN (SELECT 3 AS c, f8b.a AS a FROM f8b) d ON f8a.id = d.a WHERE d.c IS NULL;
> rows
| 2
SELECT COUNT(d.c), COUNT(*) FROM f8a LEFT JOIN (SELECT 3 AS c, f8b.a AS a FROM f8b) d ON f8a.id = d.a;
> rows
| 1|2

-- The same through a view, and with DISTINCT inside (a result table, not a live cursor).
CREATE VIEW f8v AS SELECT 3 AS c, COALESCE(f8b.d, 0) AS k, f8b.a AS a FROM f8b;
> ok
SELECT f8a.id, f8v.c, f8v.k FROM f8a LEFT JOIN f8v ON f8a.id = f8v.a ORDER BY f8a.id;
> rows
| 1|3|0
| 2|NULL|NULL
SELECT f8a.id, d.c, d.k FROM f8a LEFT JOIN (SELECT DISTINCT 3 AS c, COALESCE(f8b.d, 0) AS k, f8b.a AS a FROM f8b) d ON f8a.id = d.a ORDER BY f8a.id;
> rows
| 1|3|0
| 2|NULL|NULL
