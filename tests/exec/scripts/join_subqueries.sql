-- A join condition holding a sub-query that reads the joined table: every candidate row of the
-- joined table is tested with its own values, as the same condition in WHERE is.
CREATE TABLE oa (k INTEGER, s VARCHAR(5));
> ok
CREATE TABLE ob (k INTEGER, m INTEGER);
> ok
CREATE TABLE oc (s VARCHAR(5));
> ok
INSERT INTO oa (k, s) VALUES (1, 'p'), (2, 'q');
> affected 2
INSERT INTO ob (k, m) VALUES (1, 10), (2, 20);
> affected 2
INSERT INTO oc (s) VALUES ('q');
> affected 1
SELECT oa.k, ob.k FROM oa JOIN ob ON oa.k = ob.k AND EXISTS (SELECT oc.s FROM oc WHERE ob.m > 15);
> rows
| 2|2
SELECT oa.k, ob.k FROM oa LEFT JOIN ob ON oa.k = ob.k AND EXISTS (SELECT oc.s FROM oc WHERE ob.m > 15) ORDER BY oa.k;
> rows
| 1|NULL
| 2|2
SELECT oa.k, ob.k FROM oa, ob WHERE oa.k = ob.k AND EXISTS (SELECT oc.s FROM oc WHERE ob.m > 15);
> rows
| 2|2

-- The sub-query alone as the condition, negated, and under IN: each reads the candidate row.
SELECT oa.k, ob.k FROM oa JOIN ob ON NOT EXISTS (SELECT oc.s FROM oc WHERE ob.m > 15) ORDER BY oa.k;
> rows
| 1|1
| 2|1
SELECT oa.k, ob.k FROM oa LEFT JOIN ob ON oa.k = ob.k AND 'q' IN (SELECT oc.s FROM oc WHERE ob.m < 15) ORDER BY oa.k;
> rows
| 1|1
| 2|NULL

-- A condition whose only columns are in a sub-query reading the driving table stays in its join:
-- it is read for each row the join tests, not once for the table.
SELECT oa.k, ob.k FROM oa LEFT JOIN ob ON ob.k = oa.k AND 'q' IN (SELECT oc.s FROM oc WHERE oc.s = oa.s) ORDER BY oa.k;
> rows
| 1|NULL
| 2|2
SELECT ob.k, oa.k FROM ob JOIN oa ON ob.k = oa.k AND 'q' IN (SELECT oc.s FROM oc WHERE oc.s = oa.s) ORDER BY ob.k;
> rows
| 2|2
-- The join order keeps the table such a sub-query reads before the join: a smaller table written
-- last does not become the driver ahead of it.
CREATE TABLE ot (k INTEGER);
> ok
INSERT INTO ot (k) VALUES (2);
> affected 1
SELECT oa.k, ob.k, ot.k FROM oa JOIN ob ON ob.k = oa.k JOIN ot ON ot.k = ob.k AND EXISTS (SELECT 1 FROM oc WHERE oc.s = oa.s) ORDER BY oa.k;
> rows
| 2|2|2
SELECT oa.k, ob.k, ot.k FROM oa JOIN ob ON ob.k = oa.k JOIN ot ON ot.k = ob.k AND NOT EXISTS (SELECT 1 FROM oc WHERE oc.s = oa.s) ORDER BY oa.k;
> rows

-- A scalar sub-query that reads both the outer and the joined table.
SELECT oa.k, ob.k FROM oa JOIN ob ON (SELECT COUNT(*) FROM oc WHERE oc.s = oa.s AND ob.m > 15) = 1 ORDER BY oa.k;
> rows
| 2|2

-- With an index serving the equality, the sub-query tests only the rows the index found.
CREATE TABLE obi (k INTEGER PRIMARY KEY, m INTEGER);
> ok
INSERT INTO obi (k, m) VALUES (1, 10), (2, 20), (3, 30);
> affected 3
SELECT oa.k, obi.k FROM oa LEFT JOIN obi ON obi.k = oa.k AND EXISTS (SELECT oc.s FROM oc WHERE obi.m > 15) ORDER BY oa.k;
> rows
| 1|NULL
| 2|2

-- A third table joined with a sub-query reading both earlier joined tables.
SELECT oa.k, ob.k, obi.k FROM oa JOIN ob ON oa.k = ob.k JOIN obi ON obi.k = ob.k + 1 AND EXISTS (SELECT oc.s FROM oc WHERE obi.m > ob.m + 5 AND obi.m > 25) ORDER BY oa.k;
> rows
| 2|2|3
