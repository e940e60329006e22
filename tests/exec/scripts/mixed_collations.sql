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

-- IN (sub-query) with a tested text of another collation searches the sub-query's result, sorted
-- once under the tested text's collation, and finds what the row-by-row = of EXISTS finds: among
-- repeated, NULL, accented and trailing-blank values, for NOT IN and for row values.
CREATE TABLE ia (id INTEGER, t VARCHAR(20) COLLATE DEU_CI, n INTEGER);
> ok

CREATE TABLE ib (id INTEGER, t VARCHAR(20) COLLATE UNI, n INTEGER);
> ok

INSERT INTO ia VALUES (1, 'abc', 1), (2, 'ABC', 2), (3, 'Äbc', 3), (4, NULL, 4), (5, 'xyz', NULL), (6, 'abc ', 1), (7, 'zz', 7);
> affected 7

INSERT INTO ib VALUES (1, 'abc', 1), (2, 'ABC', 1), (3, 'abc', 2), (4, NULL, 4), (5, 'XYZ', 5), (6, 'äbc', 3), (7, 'm', NULL), (8, 'b', 8), (9, 'abc', 3);
> affected 9

SELECT id FROM ia WHERE t IN (SELECT t FROM ib) ORDER BY id;
> rows
| 1
| 2
| 3
| 5
| 6

SELECT id FROM ia WHERE EXISTS (SELECT 1 FROM ib WHERE ia.t = ib.t) ORDER BY id;
> rows
| 1
| 2
| 3
| 5
| 6

SELECT id FROM ib WHERE t IN (SELECT t FROM ia) ORDER BY id;
> rows
| 1
| 2
| 3
| 9

SELECT id FROM ib WHERE EXISTS (SELECT 1 FROM ia WHERE ib.t = ia.t) ORDER BY id;
> rows
| 1
| 2
| 3
| 9

SELECT id FROM ia WHERE t NOT IN (SELECT t FROM ib WHERE t IS NOT NULL) ORDER BY id;
> rows
| 7

SELECT id FROM ia WHERE (t, n) IN (SELECT t, n FROM ib) ORDER BY id;
> rows
| 1
| 2
| 3
| 6

SELECT id FROM ia WHERE EXISTS (SELECT 1 FROM ib WHERE ia.t = ib.t AND ia.n = ib.n) ORDER BY id;
> rows
| 1
| 2
| 3
| 6

SELECT id FROM ib WHERE (n, t) IN (SELECT n, t FROM ia) ORDER BY id;
> rows
| 1

SELECT id FROM ib WHERE EXISTS (SELECT 1 FROM ia WHERE ib.n = ia.n AND ib.t = ia.t) ORDER BY id;
> rows
| 1

SELECT id, t IN (SELECT t FROM ib WHERE n < 3) FROM ia ORDER BY id;
> rows
| 1|TRUE
| 2|TRUE
| 3|FALSE
| 4|NULL
| 5|FALSE
| 6|TRUE
| 7|FALSE

-- An UPDATE or DELETE whose IN searches its own table's sorted rows sees them as the statement
-- began: the first row's change does not take the second row's match away.
CREATE TABLE iu (id INTEGER, a VARCHAR(20) COLLATE UNI, b VARCHAR(20) COLLATE DEU_CI);
> ok

INSERT INTO iu VALUES (1, 'p', 'Q'), (2, 'q', 'P');
> affected 2

UPDATE iu SET a = 'n' WHERE b IN (SELECT a FROM iu);
> affected 2

DELETE FROM iu WHERE b IN (SELECT a FROM iu);
> affected 0

UPDATE iu SET a = 'Q', b = 'q';
> affected 2

DELETE FROM iu WHERE b IN (SELECT a FROM iu WHERE id = 1);
> affected 2
