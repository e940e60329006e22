-- Two texts of different collations compare under the left operand's collation as written, so
-- every plan of one condition gives the same rows: each join order, a comma join, an index on
-- either side, on both or on none, and IN beside =. xa is case-insensitive, xc case-sensitive:
-- xc.t = xa.t pairs only equal spellings, xa.t = xc.t pairs every spelling of a word.
CREATE TABLE xa (id INTEGER, t VARCHAR(20) COLLATE DEU_CI);
> ok

CREATE TABLE xc (id INTEGER, t VARCHAR(20) COLLATE UNI);
> ok

INSERT INTO xa VALUES (1, 'äpfel'), (2, 'Zebra'), (3, 'ÄPFEL'), (4, 'zebra');
> affected 4

INSERT INTO xc VALUES (1, 'äpfel'), (2, 'Zebra'), (3, 'ZEBRA');
> affected 3

-- No index.
SELECT xc.id, xa.id FROM xc INNER JOIN xa ON xc.t = xa.t ORDER BY xc.id, xa.id;
> rows
| 1|1
| 2|2

SELECT xc.id, xa.id FROM xa INNER JOIN xc ON xc.t = xa.t ORDER BY xc.id, xa.id;
> rows
| 1|1
| 2|2

SELECT xc.id, xa.id FROM xc, xa WHERE xc.t = xa.t ORDER BY xc.id, xa.id;
> rows
| 1|1
| 2|2

SELECT xc.id, xa.id FROM xa, xc WHERE xc.t = xa.t ORDER BY xc.id, xa.id;
> rows
| 1|1
| 2|2

SELECT xc.id, xa.id FROM xa INNER JOIN xc ON xa.t = xc.t ORDER BY xc.id, xa.id;
> rows
| 1|1
| 1|3
| 2|2
| 2|4
| 3|2
| 3|4

SELECT xc.id, xa.id FROM xc INNER JOIN xa ON xa.t = xc.t ORDER BY xc.id, xa.id;
> rows
| 1|1
| 1|3
| 2|2
| 2|4
| 3|2
| 3|4

SELECT xc.id, xa.id FROM xc, xa WHERE xa.t = xc.t ORDER BY xc.id, xa.id;
> rows
| 1|1
| 1|3
| 2|2
| 2|4
| 3|2
| 3|4

SELECT id FROM xc WHERE t IN (SELECT t FROM xa WHERE id = 4);
> rows

SELECT id FROM xc WHERE t = (SELECT t FROM xa WHERE id = 4);
> rows

SELECT id FROM xa WHERE t IN (SELECT t FROM xc WHERE id = 3) ORDER BY id;
> rows
| 2
| 4

SELECT id FROM xa WHERE t = (SELECT t FROM xc WHERE id = 3) ORDER BY id;
> rows
| 2
| 4

CREATE INDEX xat ON xa (t);
> ok

-- An index on xa.t only.
SELECT xc.id, xa.id FROM xc INNER JOIN xa ON xc.t = xa.t ORDER BY xc.id, xa.id;
> rows
| 1|1
| 2|2

SELECT xc.id, xa.id FROM xa INNER JOIN xc ON xc.t = xa.t ORDER BY xc.id, xa.id;
> rows
| 1|1
| 2|2

SELECT xc.id, xa.id FROM xc, xa WHERE xc.t = xa.t ORDER BY xc.id, xa.id;
> rows
| 1|1
| 2|2

SELECT xc.id, xa.id FROM xa, xc WHERE xc.t = xa.t ORDER BY xc.id, xa.id;
> rows
| 1|1
| 2|2

SELECT xc.id, xa.id FROM xa INNER JOIN xc ON xa.t = xc.t ORDER BY xc.id, xa.id;
> rows
| 1|1
| 1|3
| 2|2
| 2|4
| 3|2
| 3|4

SELECT xc.id, xa.id FROM xc INNER JOIN xa ON xa.t = xc.t ORDER BY xc.id, xa.id;
> rows
| 1|1
| 1|3
| 2|2
| 2|4
| 3|2
| 3|4

SELECT xc.id, xa.id FROM xc, xa WHERE xa.t = xc.t ORDER BY xc.id, xa.id;
> rows
| 1|1
| 1|3
| 2|2
| 2|4
| 3|2
| 3|4

SELECT id FROM xc WHERE t IN (SELECT t FROM xa WHERE id = 4);
> rows

SELECT id FROM xc WHERE t = (SELECT t FROM xa WHERE id = 4);
> rows

SELECT id FROM xa WHERE t IN (SELECT t FROM xc WHERE id = 3) ORDER BY id;
> rows
| 2
| 4

SELECT id FROM xa WHERE t = (SELECT t FROM xc WHERE id = 3) ORDER BY id;
> rows
| 2
| 4

CREATE INDEX xct ON xc (t);
> ok

-- Indexes on both columns.
SELECT xc.id, xa.id FROM xc INNER JOIN xa ON xc.t = xa.t ORDER BY xc.id, xa.id;
> rows
| 1|1
| 2|2

SELECT xc.id, xa.id FROM xa INNER JOIN xc ON xc.t = xa.t ORDER BY xc.id, xa.id;
> rows
| 1|1
| 2|2

SELECT xc.id, xa.id FROM xc, xa WHERE xc.t = xa.t ORDER BY xc.id, xa.id;
> rows
| 1|1
| 2|2

SELECT xc.id, xa.id FROM xa, xc WHERE xc.t = xa.t ORDER BY xc.id, xa.id;
> rows
| 1|1
| 2|2

SELECT xc.id, xa.id FROM xa INNER JOIN xc ON xa.t = xc.t ORDER BY xc.id, xa.id;
> rows
| 1|1
| 1|3
| 2|2
| 2|4
| 3|2
| 3|4

SELECT xc.id, xa.id FROM xc INNER JOIN xa ON xa.t = xc.t ORDER BY xc.id, xa.id;
> rows
| 1|1
| 1|3
| 2|2
| 2|4
| 3|2
| 3|4

SELECT xc.id, xa.id FROM xc, xa WHERE xa.t = xc.t ORDER BY xc.id, xa.id;
> rows
| 1|1
| 1|3
| 2|2
| 2|4
| 3|2
| 3|4

SELECT id FROM xc WHERE t IN (SELECT t FROM xa WHERE id = 4);
> rows

SELECT id FROM xc WHERE t = (SELECT t FROM xa WHERE id = 4);
> rows

SELECT id FROM xa WHERE t IN (SELECT t FROM xc WHERE id = 3) ORDER BY id;
> rows
| 2
| 4

SELECT id FROM xa WHERE t = (SELECT t FROM xc WHERE id = 3) ORDER BY id;
> rows
| 2
| 4

DROP INDEX xat FROM xa;
> ok

-- An index on xc.t only.
SELECT xc.id, xa.id FROM xc INNER JOIN xa ON xc.t = xa.t ORDER BY xc.id, xa.id;
> rows
| 1|1
| 2|2

SELECT xc.id, xa.id FROM xa INNER JOIN xc ON xc.t = xa.t ORDER BY xc.id, xa.id;
> rows
| 1|1
| 2|2

SELECT xc.id, xa.id FROM xc, xa WHERE xc.t = xa.t ORDER BY xc.id, xa.id;
> rows
| 1|1
| 2|2

SELECT xc.id, xa.id FROM xa, xc WHERE xc.t = xa.t ORDER BY xc.id, xa.id;
> rows
| 1|1
| 2|2

SELECT xc.id, xa.id FROM xa INNER JOIN xc ON xa.t = xc.t ORDER BY xc.id, xa.id;
> rows
| 1|1
| 1|3
| 2|2
| 2|4
| 3|2
| 3|4

SELECT xc.id, xa.id FROM xc INNER JOIN xa ON xa.t = xc.t ORDER BY xc.id, xa.id;
> rows
| 1|1
| 1|3
| 2|2
| 2|4
| 3|2
| 3|4

SELECT xc.id, xa.id FROM xc, xa WHERE xa.t = xc.t ORDER BY xc.id, xa.id;
> rows
| 1|1
| 1|3
| 2|2
| 2|4
| 3|2
| 3|4

SELECT id FROM xc WHERE t IN (SELECT t FROM xa WHERE id = 4);
> rows

SELECT id FROM xc WHERE t = (SELECT t FROM xa WHERE id = 4);
> rows

SELECT id FROM xa WHERE t IN (SELECT t FROM xc WHERE id = 3) ORDER BY id;
> rows
| 2
| 4

SELECT id FROM xa WHERE t = (SELECT t FROM xc WHERE id = 3) ORDER BY id;
> rows
| 2
| 4

-- A constant's collation decides a comparison it is the left operand of, as a column's does: 'zebra'
-- = t compares with case (the constant's collation 0), t = 'zebra' without (t's), wherever the
-- comparison stands and whether an index on t could serve it once the operands are swapped.
-- No index on xa.t.
SELECT id FROM xa WHERE 'zebra' = t ORDER BY id;
> rows
| 4

SELECT id FROM xa WHERE t = 'zebra' ORDER BY id;
> rows
| 2
| 4

SELECT id FROM xa WHERE CASE WHEN 'zebra' = t THEN 1 ELSE 0 END = 1 ORDER BY id;
> rows
| 4

SELECT id FROM xa WHERE 'zebra' = t OR id = 0 ORDER BY id;
> rows
| 4

SELECT xc.id, xa.id FROM xc INNER JOIN xa ON 'zebra' = xa.t AND xc.id = 2 ORDER BY xc.id, xa.id;
> rows
| 2|4

SELECT id FROM xc WHERE 'ZEBRA' IN (SELECT t FROM xa) ORDER BY id;
> rows

SELECT id FROM xc WHERE 'ZEBRA' = (SELECT t FROM xa WHERE id = 4) ORDER BY id;
> rows

SELECT id FROM xc WHERE 'Zebra' IN (SELECT t FROM xa) ORDER BY id;
> rows
| 1
| 2
| 3

CREATE INDEX xat ON xa (t);
> ok

-- An index on xa.t.
SELECT id FROM xa WHERE 'zebra' = t ORDER BY id;
> rows
| 4

SELECT id FROM xa WHERE t = 'zebra' ORDER BY id;
> rows
| 2
| 4

SELECT id FROM xa WHERE CASE WHEN 'zebra' = t THEN 1 ELSE 0 END = 1 ORDER BY id;
> rows
| 4

SELECT id FROM xa WHERE 'zebra' = t OR id = 0 ORDER BY id;
> rows
| 4

SELECT xc.id, xa.id FROM xc INNER JOIN xa ON 'zebra' = xa.t AND xc.id = 2 ORDER BY xc.id, xa.id;
> rows
| 2|4

SELECT id FROM xc WHERE 'ZEBRA' IN (SELECT t FROM xa) ORDER BY id;
> rows

SELECT id FROM xc WHERE 'ZEBRA' = (SELECT t FROM xa WHERE id = 4) ORDER BY id;
> rows

SELECT id FROM xc WHERE 'Zebra' IN (SELECT t FROM xa) ORDER BY id;
> rows
| 1
| 2
| 3

-- Two row values compare each pair of members under the left member's collation as written,
-- whichever row value a join order puts on the left and whichever composite index serves them.
CREATE TABLE ya (id INTEGER, t VARCHAR(20) COLLATE DEU_CI, g INTEGER);
> ok

CREATE TABLE yc (id INTEGER, t VARCHAR(20) COLLATE UNI, g INTEGER);
> ok

INSERT INTO ya VALUES (1, 'äpfel', 1), (2, 'Zebra', 1), (3, 'ÄPFEL', 1), (4, 'zebra', 1);
> affected 4

INSERT INTO yc VALUES (1, 'äpfel', 1), (2, 'Zebra', 1), (3, 'ZEBRA', 1);
> affected 3

-- No index.
SELECT yc.id, ya.id FROM yc INNER JOIN ya ON (ya.t, ya.g) = (yc.t, yc.g) ORDER BY yc.id, ya.id;
> rows
| 1|1
| 1|3
| 2|2
| 2|4
| 3|2
| 3|4

SELECT yc.id, ya.id FROM ya INNER JOIN yc ON (ya.t, ya.g) = (yc.t, yc.g) ORDER BY yc.id, ya.id;
> rows
| 1|1
| 1|3
| 2|2
| 2|4
| 3|2
| 3|4

SELECT yc.id, ya.id FROM yc, ya WHERE (ya.t, ya.g) = (yc.t, yc.g) ORDER BY yc.id, ya.id;
> rows
| 1|1
| 1|3
| 2|2
| 2|4
| 3|2
| 3|4

SELECT yc.id, ya.id FROM ya INNER JOIN yc ON (yc.t, yc.g) = (ya.t, ya.g) ORDER BY yc.id, ya.id;
> rows
| 1|1
| 2|2

SELECT yc.id, ya.id FROM yc INNER JOIN ya ON (yc.t, yc.g) = (ya.t, ya.g) ORDER BY yc.id, ya.id;
> rows
| 1|1
| 2|2

SELECT yc.id, ya.id FROM ya, yc WHERE (yc.t, yc.g) = (ya.t, ya.g) ORDER BY yc.id, ya.id;
> rows
| 1|1
| 2|2

SELECT id FROM yc WHERE (t, g) IN (SELECT t, g FROM ya WHERE id = 4);
> rows

SELECT id FROM ya WHERE (t, g) IN (SELECT t, g FROM yc WHERE id = 3) ORDER BY id;
> rows
| 2
| 4

SELECT id FROM ya WHERE ('ZEBRA', 1) = (t, g) ORDER BY id;
> rows

SELECT id FROM ya WHERE (t, g) = ('ZEBRA', 1) ORDER BY id;
> rows
| 2
| 4

CREATE INDEX yatg ON ya (t, g);
> ok

-- An index on ya (t, g).
SELECT yc.id, ya.id FROM yc INNER JOIN ya ON (ya.t, ya.g) = (yc.t, yc.g) ORDER BY yc.id, ya.id;
> rows
| 1|1
| 1|3
| 2|2
| 2|4
| 3|2
| 3|4

SELECT yc.id, ya.id FROM ya INNER JOIN yc ON (ya.t, ya.g) = (yc.t, yc.g) ORDER BY yc.id, ya.id;
> rows
| 1|1
| 1|3
| 2|2
| 2|4
| 3|2
| 3|4

SELECT yc.id, ya.id FROM yc, ya WHERE (ya.t, ya.g) = (yc.t, yc.g) ORDER BY yc.id, ya.id;
> rows
| 1|1
| 1|3
| 2|2
| 2|4
| 3|2
| 3|4

SELECT yc.id, ya.id FROM ya INNER JOIN yc ON (yc.t, yc.g) = (ya.t, ya.g) ORDER BY yc.id, ya.id;
> rows
| 1|1
| 2|2

SELECT yc.id, ya.id FROM yc INNER JOIN ya ON (yc.t, yc.g) = (ya.t, ya.g) ORDER BY yc.id, ya.id;
> rows
| 1|1
| 2|2

SELECT yc.id, ya.id FROM ya, yc WHERE (yc.t, yc.g) = (ya.t, ya.g) ORDER BY yc.id, ya.id;
> rows
| 1|1
| 2|2

SELECT id FROM yc WHERE (t, g) IN (SELECT t, g FROM ya WHERE id = 4);
> rows

SELECT id FROM ya WHERE (t, g) IN (SELECT t, g FROM yc WHERE id = 3) ORDER BY id;
> rows
| 2
| 4

SELECT id FROM ya WHERE ('ZEBRA', 1) = (t, g) ORDER BY id;
> rows

SELECT id FROM ya WHERE (t, g) = ('ZEBRA', 1) ORDER BY id;
> rows
| 2
| 4

DROP INDEX yatg FROM ya;
> ok

CREATE INDEX yctg ON yc (t, g);
> ok

-- An index on yc (t, g).
SELECT yc.id, ya.id FROM yc INNER JOIN ya ON (ya.t, ya.g) = (yc.t, yc.g) ORDER BY yc.id, ya.id;
> rows
| 1|1
| 1|3
| 2|2
| 2|4
| 3|2
| 3|4

SELECT yc.id, ya.id FROM ya INNER JOIN yc ON (ya.t, ya.g) = (yc.t, yc.g) ORDER BY yc.id, ya.id;
> rows
| 1|1
| 1|3
| 2|2
| 2|4
| 3|2
| 3|4

SELECT yc.id, ya.id FROM yc, ya WHERE (ya.t, ya.g) = (yc.t, yc.g) ORDER BY yc.id, ya.id;
> rows
| 1|1
| 1|3
| 2|2
| 2|4
| 3|2
| 3|4

SELECT yc.id, ya.id FROM ya INNER JOIN yc ON (yc.t, yc.g) = (ya.t, ya.g) ORDER BY yc.id, ya.id;
> rows
| 1|1
| 2|2

SELECT yc.id, ya.id FROM yc INNER JOIN ya ON (yc.t, yc.g) = (ya.t, ya.g) ORDER BY yc.id, ya.id;
> rows
| 1|1
| 2|2

SELECT yc.id, ya.id FROM ya, yc WHERE (yc.t, yc.g) = (ya.t, ya.g) ORDER BY yc.id, ya.id;
> rows
| 1|1
| 2|2

SELECT id FROM yc WHERE (t, g) IN (SELECT t, g FROM ya WHERE id = 4);
> rows

SELECT id FROM ya WHERE (t, g) IN (SELECT t, g FROM yc WHERE id = 3) ORDER BY id;
> rows
| 2
| 4

SELECT id FROM ya WHERE ('ZEBRA', 1) = (t, g) ORDER BY id;
> rows

SELECT id FROM ya WHERE (t, g) = ('ZEBRA', 1) ORDER BY id;
> rows
| 2
| 4

-- The rule holds wherever texts are compared: a view, HAVING, both forms of CASE and BETWEEN, IN
-- lists, row values with NULL members (ranges, <>, IN lists), correlated IN and EXISTS sub-queries,
-- each without and with indexes on (t), (t, g) and (g, t). za is case-insensitive, zc
-- case-sensitive; the left operand's collation picks the rows.
CREATE TABLE za (id INTEGER, t VARCHAR(20) COLLATE DEU_CI, g INTEGER);
> ok

CREATE TABLE zc (id INTEGER, t VARCHAR(20) COLLATE UNI, g INTEGER);
> ok

INSERT INTO za VALUES (1, 'äpfel', 1), (2, 'Zebra', 1), (3, 'ÄPFEL', 2), (4, 'zebra', 2), (5, NULL, 1), (6, 'Zebra', NULL);
> affected 6

INSERT INTO zc VALUES (1, 'äpfel', 1), (2, 'Zebra', 1), (3, 'ZEBRA', 2), (4, NULL, 2);
> affected 4

CREATE VIEW zv AS SELECT id, t, g FROM za;
> ok

-- No index.
SELECT id FROM zv WHERE t = 'ZEBRA' ORDER BY id;
> rows
| 2
| 4
| 6

SELECT id FROM zv WHERE 'ZEBRA' = t ORDER BY id;
> rows

SELECT t, COUNT(*) FROM za GROUP BY t HAVING t = 'ZEBRA';
> rows
| Zebra|3

SELECT t, COUNT(*) FROM za GROUP BY t HAVING 'ZEBRA' = t;
> rows

SELECT id FROM za WHERE CASE t WHEN 'ZEBRA' THEN 1 ELSE 0 END = 1 ORDER BY id;
> rows
| 2
| 4
| 6

SELECT id FROM za WHERE CASE 'ZEBRA' WHEN t THEN 1 ELSE 0 END = 1 ORDER BY id;
> rows

SELECT id FROM za WHERE t BETWEEN 'ZEBRA' AND 'ZEBRA' ORDER BY id;
> rows
| 2
| 4
| 6

SELECT id FROM za WHERE 'ZEBRA' BETWEEN t AND t ORDER BY id;
> rows

SELECT id FROM za WHERE t IN ('ZEBRA', 'x') ORDER BY id;
> rows
| 2
| 4
| 6

SELECT id FROM za WHERE 'ZEBRA' IN (t, 'x') ORDER BY id;
> rows

SELECT id FROM za WHERE (t, g) IN (('ZEBRA', 1), ('x', 2)) ORDER BY id;
> rows
| 2

SELECT id FROM za WHERE ('ZEBRA', 1) IN ((t, g), ('x', 2)) ORDER BY id;
> rows

SELECT id FROM za WHERE (t, g) BETWEEN ('ZEBRA', 1) AND ('ZEBRA', 2) ORDER BY id;
> rows
| 2
| 4

SELECT id FROM za WHERE (t, g) > ('ZEBRA', 1) ORDER BY id;
> rows
| 4

SELECT id FROM za WHERE (t, g) <> ('ZEBRA', 1) ORDER BY id;
> rows
| 1
| 3
| 4

SELECT id FROM za WHERE (g, t) = (1, 'ZEBRA') ORDER BY id;
> rows
| 2

SELECT id FROM za WHERE (1, 'ZEBRA') = (g, t) ORDER BY id;
> rows

SELECT zc.id FROM zc WHERE t IN (SELECT t FROM za WHERE za.g = zc.g) ORDER BY zc.id;
> rows
| 1
| 2

SELECT za.id FROM za WHERE t IN (SELECT t FROM zc WHERE zc.g = za.g) ORDER BY za.id;
> rows
| 1
| 2
| 4

SELECT za.id FROM za WHERE EXISTS (SELECT 1 FROM zc WHERE zc.t = za.t) ORDER BY za.id;
> rows
| 1
| 2
| 6

SELECT zc.id FROM zc WHERE EXISTS (SELECT 1 FROM za WHERE za.t = zc.t) ORDER BY zc.id;
> rows
| 1
| 2
| 3


CREATE INDEX zat ON za (t);
> ok

CREATE INDEX zatg ON za (t, g);
> ok

CREATE INDEX zagt ON za (g, t);
> ok

-- Indexes on za (t), (t, g) and (g, t).
SELECT id FROM zv WHERE t = 'ZEBRA' ORDER BY id;
> rows
| 2
| 4
| 6

SELECT id FROM zv WHERE 'ZEBRA' = t ORDER BY id;
> rows

SELECT t, COUNT(*) FROM za GROUP BY t HAVING t = 'ZEBRA';
> rows
| Zebra|3

SELECT t, COUNT(*) FROM za GROUP BY t HAVING 'ZEBRA' = t;
> rows

SELECT id FROM za WHERE CASE t WHEN 'ZEBRA' THEN 1 ELSE 0 END = 1 ORDER BY id;
> rows
| 2
| 4
| 6

SELECT id FROM za WHERE CASE 'ZEBRA' WHEN t THEN 1 ELSE 0 END = 1 ORDER BY id;
> rows

SELECT id FROM za WHERE t BETWEEN 'ZEBRA' AND 'ZEBRA' ORDER BY id;
> rows
| 2
| 4
| 6

SELECT id FROM za WHERE 'ZEBRA' BETWEEN t AND t ORDER BY id;
> rows

SELECT id FROM za WHERE t IN ('ZEBRA', 'x') ORDER BY id;
> rows
| 2
| 4
| 6

SELECT id FROM za WHERE 'ZEBRA' IN (t, 'x') ORDER BY id;
> rows

SELECT id FROM za WHERE (t, g) IN (('ZEBRA', 1), ('x', 2)) ORDER BY id;
> rows
| 2

SELECT id FROM za WHERE ('ZEBRA', 1) IN ((t, g), ('x', 2)) ORDER BY id;
> rows

SELECT id FROM za WHERE (t, g) BETWEEN ('ZEBRA', 1) AND ('ZEBRA', 2) ORDER BY id;
> rows
| 2
| 4

SELECT id FROM za WHERE (t, g) > ('ZEBRA', 1) ORDER BY id;
> rows
| 4

SELECT id FROM za WHERE (t, g) <> ('ZEBRA', 1) ORDER BY id;
> rows
| 1
| 3
| 4

SELECT id FROM za WHERE (g, t) = (1, 'ZEBRA') ORDER BY id;
> rows
| 2

SELECT id FROM za WHERE (1, 'ZEBRA') = (g, t) ORDER BY id;
> rows

SELECT zc.id FROM zc WHERE t IN (SELECT t FROM za WHERE za.g = zc.g) ORDER BY zc.id;
> rows
| 1
| 2

SELECT za.id FROM za WHERE t IN (SELECT t FROM zc WHERE zc.g = za.g) ORDER BY za.id;
> rows
| 1
| 2
| 4

SELECT za.id FROM za WHERE EXISTS (SELECT 1 FROM zc WHERE zc.t = za.t) ORDER BY za.id;
> rows
| 1
| 2
| 6

SELECT zc.id FROM zc WHERE EXISTS (SELECT 1 FROM za WHERE za.t = zc.t) ORDER BY zc.id;
> rows
| 1
| 2
| 3
