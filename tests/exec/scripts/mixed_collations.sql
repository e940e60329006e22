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
