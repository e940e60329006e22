-- ON conditions holding sub-queries correlated to the query's tables: each is evaluated for the
-- row its join tests (scalar, IN, EXISTS; reading the driving table, the joined table or a table
-- above an outer join), as the same condition in WHERE is, never once for the whole query. Every
-- query is asked over scans, then again with indexes on the columns the joins and sub-queries read.
CREATE TABLE kp (id INTEGER NOT NULL PRIMARY KEY, a INTEGER);
> ok
CREATE TABLE kg (a INTEGER, c INTEGER);
> ok
CREATE TABLE kd (a INTEGER, d INTEGER);
> ok
INSERT INTO kp VALUES (1, 1), (2, 2), (3, NULL);
> affected 3
INSERT INTO kg VALUES (1, 10), (2, 20), (2, 21);
> affected 3
INSERT INTO kd VALUES (1, 100), (2, 200), (NULL, 300), (7, 400);
> affected 4
CREATE VIEW kv AS SELECT x.id, y.c FROM kp x JOIN kg y ON y.c IN (SELECT w.c FROM kg w WHERE w.a = x.id);
> ok

-- Scalar, IN and EXISTS sub-queries reading the joined or the driving table, in outer and inner
-- joins (a RIGHT JOIN turned around too).
SELECT x.id, y.c FROM kp x LEFT JOIN kg y ON y.a = x.a AND y.c = (SELECT MAX(w.c) FROM kg w WHERE w.a = y.a) ORDER BY x.id;
> rows
| 1|10
| 2|21
| 3|NULL
SELECT x.id, y.c FROM kp x LEFT JOIN kg y ON y.a = x.a AND y.c = (SELECT MAX(w.c) FROM kg w WHERE w.a = x.id) ORDER BY x.id;
> rows
| 1|10
| 2|21
| 3|NULL
SELECT x.id, y.c FROM kg y RIGHT JOIN kp x ON y.a = x.a AND y.c = (SELECT MAX(w.c) FROM kg w WHERE w.a = y.a) ORDER BY x.id;
> rows
| 1|10
| 2|21
| 3|NULL
SELECT x.id, y.c FROM kp x LEFT JOIN kg y ON y.a = x.a AND NOT EXISTS (SELECT 1 FROM kg w WHERE w.a = y.a AND w.c > y.c) ORDER BY x.id;
> rows
| 1|10
| 2|21
| 3|NULL
SELECT x.id, y.c FROM kp x JOIN kg y ON y.c IN (SELECT w.c FROM kg w WHERE w.a = x.id) ORDER BY x.id, y.c;
> rows
| 1|10
| 2|20
| 2|21
SELECT x.id, y.c FROM kp x JOIN kg y ON y.a = x.a AND y.c > (SELECT MIN(w.c) FROM kg w WHERE w.a = x.id) ORDER BY x.id, y.c;
> rows
| 2|21
SELECT x.id, y.d FROM kp x LEFT JOIN kd y ON y.a = x.a AND y.a IN (SELECT w.a FROM kg w WHERE w.a = y.a AND w.c > 15) ORDER BY x.id;
> rows
| 1|NULL
| 2|200
| 3|NULL
SELECT x.id, y.c FROM kp x JOIN kg y ON y.a = x.a AND x.a IN (SELECT w.a FROM kg w WHERE w.c = x.id * 10) ORDER BY x.id, y.c;
> rows
| 1|10
| 2|20
| 2|21

-- Sub-queries probing a key with the tested row's value: each row probes its own key, and a
-- NULL key finds nothing.
SELECT x.id, y.c FROM kp x JOIN kg y ON y.a = x.a AND EXISTS (SELECT 1 FROM kd w WHERE w.a = y.a AND w.d > 150) ORDER BY x.id, y.c;
> rows
| 2|20
| 2|21
SELECT x.a, y.d FROM kd x JOIN kd y ON EXISTS (SELECT 1 FROM kp z WHERE z.id = y.a) ORDER BY x.d, y.d;
> rows
| 1|100
| 1|200
| 2|100
| 2|200
| NULL|100
| NULL|200
| 7|100
| 7|200
SELECT x.a, y.d FROM kd x JOIN kd y ON x.d = y.d AND EXISTS (SELECT 1 FROM kp z WHERE z.id = y.a) ORDER BY y.d;
> rows
| 1|100
| 2|200
SELECT x.a, y.d FROM kd x LEFT JOIN kd y ON x.d = y.d AND EXISTS (SELECT 1 FROM kp z WHERE z.id = y.a) ORDER BY x.d;
> rows
| 1|100
| 2|200
| NULL|NULL
| 7|NULL

-- Beneath an outer join, reading the table above it: `x LEFT JOIN (y JOIN z ON ...) ON ...`.
SELECT x.id, y.c, z.d FROM kp x LEFT JOIN kg y ON y.a = x.a JOIN kd z ON z.a = y.a AND z.d IN (SELECT w.d FROM kd w WHERE w.a = x.a AND w.a > 1) ORDER BY x.id, y.c;
> rows
| 1|NULL|NULL
| 2|20|200
| 2|21|200
| 3|NULL|NULL
SELECT x.id, y.c, z.d FROM kp x LEFT JOIN kg y ON y.a = x.a JOIN kd z ON z.a = y.a AND z.d < (SELECT MAX(w.c) FROM kg w WHERE w.a = x.a) * 10 ORDER BY x.id, y.c;
> rows
| 1|NULL|NULL
| 2|20|200
| 2|21|200
| 3|NULL|NULL
SELECT x.id, y.c, z.d FROM kp x LEFT JOIN kg y ON y.a = x.a JOIN kd z ON z.a = y.a AND (z.d < 150 OR EXISTS (SELECT 1 FROM kp w WHERE w.id = x.id AND w.a = 2)) ORDER BY x.id, y.c;
> rows
| 1|10|100
| 2|20|200
| 2|21|200
| 3|NULL|NULL

-- A key compared with a correlated scalar, a derived table and a view holding such ON conditions,
-- a view joined on one, and a nested query's ON reading the enclosing query's row.
SELECT x.id, y.id FROM kp x JOIN kp y ON y.id = (SELECT MIN(z.id) FROM kp z WHERE z.id > x.id) ORDER BY x.id;
> rows
| 1|2
| 2|3
SELECT x.id, y.id FROM kp x LEFT JOIN kp y ON y.id = x.id + 1 AND y.a = (SELECT MAX(z.a) FROM kp z WHERE z.id <= y.id) ORDER BY x.id;
> rows
| 1|2
| 2|NULL
| 3|NULL
SELECT t.id, t.c FROM (SELECT x.id, y.c FROM kp x LEFT JOIN kg y ON y.a = x.a AND y.c = (SELECT MAX(w.c) FROM kg w WHERE w.a = y.a)) t ORDER BY t.id;
> rows
| 1|10
| 2|21
| 3|NULL
SELECT v.id, z.d FROM kd z LEFT JOIN kv v ON v.id = z.a AND v.c = (SELECT MAX(w.c) FROM kg w WHERE w.a = z.a) ORDER BY z.d;
> rows
| 1|100
| 2|200
| NULL|300
| NULL|400
SELECT x.id FROM kp x WHERE EXISTS (SELECT 1 FROM kg y JOIN kd z ON z.a = y.a AND z.d = (SELECT MAX(w.d) FROM kd w WHERE w.a = x.a) WHERE y.c > 15) ORDER BY x.id;
> rows
| 2

-- The same over indexes: the joins and the sub-queries probe keys.
CREATE INDEX kp_a ON kp (a);
> ok
CREATE INDEX kg_a ON kg (a);
> ok
CREATE INDEX kg_c ON kg (c);
> ok
CREATE INDEX kd_a ON kd (a);
> ok
CREATE INDEX kd_d ON kd (d);
> ok

-- Scalar, IN and EXISTS sub-queries reading the joined or the driving table, in outer and inner
-- joins (a RIGHT JOIN turned around too).
SELECT x.id, y.c FROM kp x LEFT JOIN kg y ON y.a = x.a AND y.c = (SELECT MAX(w.c) FROM kg w WHERE w.a = y.a) ORDER BY x.id;
> rows
| 1|10
| 2|21
| 3|NULL
SELECT x.id, y.c FROM kp x LEFT JOIN kg y ON y.a = x.a AND y.c = (SELECT MAX(w.c) FROM kg w WHERE w.a = x.id) ORDER BY x.id;
> rows
| 1|10
| 2|21
| 3|NULL
SELECT x.id, y.c FROM kg y RIGHT JOIN kp x ON y.a = x.a AND y.c = (SELECT MAX(w.c) FROM kg w WHERE w.a = y.a) ORDER BY x.id;
> rows
| 1|10
| 2|21
| 3|NULL
SELECT x.id, y.c FROM kp x LEFT JOIN kg y ON y.a = x.a AND NOT EXISTS (SELECT 1 FROM kg w WHERE w.a = y.a AND w.c > y.c) ORDER BY x.id;
> rows
| 1|10
| 2|21
| 3|NULL
SELECT x.id, y.c FROM kp x JOIN kg y ON y.c IN (SELECT w.c FROM kg w WHERE w.a = x.id) ORDER BY x.id, y.c;
> rows
| 1|10
| 2|20
| 2|21
SELECT x.id, y.c FROM kp x JOIN kg y ON y.a = x.a AND y.c > (SELECT MIN(w.c) FROM kg w WHERE w.a = x.id) ORDER BY x.id, y.c;
> rows
| 2|21
SELECT x.id, y.d FROM kp x LEFT JOIN kd y ON y.a = x.a AND y.a IN (SELECT w.a FROM kg w WHERE w.a = y.a AND w.c > 15) ORDER BY x.id;
> rows
| 1|NULL
| 2|200
| 3|NULL
SELECT x.id, y.c FROM kp x JOIN kg y ON y.a = x.a AND x.a IN (SELECT w.a FROM kg w WHERE w.c = x.id * 10) ORDER BY x.id, y.c;
> rows
| 1|10
| 2|20
| 2|21

-- Sub-queries probing a key with the tested row's value: each row probes its own key, and a
-- NULL key finds nothing.
SELECT x.id, y.c FROM kp x JOIN kg y ON y.a = x.a AND EXISTS (SELECT 1 FROM kd w WHERE w.a = y.a AND w.d > 150) ORDER BY x.id, y.c;
> rows
| 2|20
| 2|21
SELECT x.a, y.d FROM kd x JOIN kd y ON EXISTS (SELECT 1 FROM kp z WHERE z.id = y.a) ORDER BY x.d, y.d;
> rows
| 1|100
| 1|200
| 2|100
| 2|200
| NULL|100
| NULL|200
| 7|100
| 7|200
SELECT x.a, y.d FROM kd x JOIN kd y ON x.d = y.d AND EXISTS (SELECT 1 FROM kp z WHERE z.id = y.a) ORDER BY y.d;
> rows
| 1|100
| 2|200
SELECT x.a, y.d FROM kd x LEFT JOIN kd y ON x.d = y.d AND EXISTS (SELECT 1 FROM kp z WHERE z.id = y.a) ORDER BY x.d;
> rows
| 1|100
| 2|200
| NULL|NULL
| 7|NULL

-- Beneath an outer join, reading the table above it: `x LEFT JOIN (y JOIN z ON ...) ON ...`.
SELECT x.id, y.c, z.d FROM kp x LEFT JOIN kg y ON y.a = x.a JOIN kd z ON z.a = y.a AND z.d IN (SELECT w.d FROM kd w WHERE w.a = x.a AND w.a > 1) ORDER BY x.id, y.c;
> rows
| 1|NULL|NULL
| 2|20|200
| 2|21|200
| 3|NULL|NULL
SELECT x.id, y.c, z.d FROM kp x LEFT JOIN kg y ON y.a = x.a JOIN kd z ON z.a = y.a AND z.d < (SELECT MAX(w.c) FROM kg w WHERE w.a = x.a) * 10 ORDER BY x.id, y.c;
> rows
| 1|NULL|NULL
| 2|20|200
| 2|21|200
| 3|NULL|NULL
SELECT x.id, y.c, z.d FROM kp x LEFT JOIN kg y ON y.a = x.a JOIN kd z ON z.a = y.a AND (z.d < 150 OR EXISTS (SELECT 1 FROM kp w WHERE w.id = x.id AND w.a = 2)) ORDER BY x.id, y.c;
> rows
| 1|10|100
| 2|20|200
| 2|21|200
| 3|NULL|NULL

-- A key compared with a correlated scalar, a derived table and a view holding such ON conditions,
-- a view joined on one, and a nested query's ON reading the enclosing query's row.
SELECT x.id, y.id FROM kp x JOIN kp y ON y.id = (SELECT MIN(z.id) FROM kp z WHERE z.id > x.id) ORDER BY x.id;
> rows
| 1|2
| 2|3
SELECT x.id, y.id FROM kp x LEFT JOIN kp y ON y.id = x.id + 1 AND y.a = (SELECT MAX(z.a) FROM kp z WHERE z.id <= y.id) ORDER BY x.id;
> rows
| 1|2
| 2|NULL
| 3|NULL
SELECT t.id, t.c FROM (SELECT x.id, y.c FROM kp x LEFT JOIN kg y ON y.a = x.a AND y.c = (SELECT MAX(w.c) FROM kg w WHERE w.a = y.a)) t ORDER BY t.id;
> rows
| 1|10
| 2|21
| 3|NULL
SELECT v.id, z.d FROM kd z LEFT JOIN kv v ON v.id = z.a AND v.c = (SELECT MAX(w.c) FROM kg w WHERE w.a = z.a) ORDER BY z.d;
> rows
| 1|100
| 2|200
| NULL|300
| NULL|400
SELECT x.id FROM kp x WHERE EXISTS (SELECT 1 FROM kg y JOIN kd z ON z.a = y.a AND z.d = (SELECT MAX(w.d) FROM kd w WHERE w.a = x.a) WHERE y.c > 15) ORDER BY x.id;
> rows
| 2
