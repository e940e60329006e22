-- RIGHT JOIN after other joins: the joins written before it are its left side, the joins after it
-- apply to its result, and a comma-separated table stays in the product.
CREATE TABLE ra (k INTEGER, s VARCHAR(5));
> ok
CREATE TABLE rb (k INTEGER, s VARCHAR(5));
> ok
CREATE TABLE rc (k INTEGER);
> ok
CREATE TABLE rd (k INTEGER);
> ok
INSERT INTO ra (k, s) VALUES (1, 'p'), (9, 'q');
> affected 2
INSERT INTO rb (k, s) VALUES (1, 'p'), (5, 'p'), (7, 'z');
> affected 3
INSERT INTO rc (k) VALUES (1), (2), (5);
> affected 3
INSERT INTO rd (k) VALUES (1), (2);
> affected 2
SELECT rb.k, rc.k FROM ra JOIN rb ON ra.s = rb.s RIGHT JOIN rc ON rb.k = rc.k ORDER BY rc.k;
> rows
| 1|1
| NULL|2
| 5|5
SELECT ra.k, rb.k, rc.k FROM ra JOIN rb ON rb.s = ra.s RIGHT OUTER JOIN rc ON rc.k = rb.k ORDER BY rc.k;
> rows
| 1|1|1
| NULL|NULL|2
| 1|5|5

-- Joins written after the RIGHT JOIN apply to its rows, those without a partner included.
SELECT rb.k, rc.k, rd.k FROM ra JOIN rb ON ra.s = rb.s RIGHT JOIN rc ON rb.k = rc.k LEFT JOIN rd ON rd.k = rb.k ORDER BY rc.k;
> rows
| 1|1|1
| NULL|2|NULL
| 5|5|NULL
SELECT rb.k, rc.k, rd.k FROM ra JOIN rb ON ra.s = rb.s RIGHT JOIN rc ON rb.k = rc.k JOIN rd ON rd.k = rb.k;
> rows
| 1|1|1
SELECT rb.k, rc.k, rd.k FROM ra JOIN rb ON ra.s = rb.s RIGHT JOIN rc ON rb.k = rc.k JOIN rd ON rd.k = rc.k ORDER BY rc.k;
> rows
| 1|1|1
| NULL|2|2

-- A row of the left side whose inner join fails is no partner: the joined row stays alone, as
-- under a LEFT JOIN whose table has an inner join of its own.
SELECT rb.k, rc.k FROM ra JOIN rb ON ra.s = rb.s RIGHT JOIN rc ON rb.k = rc.k + 6 ORDER BY rc.k;
> rows
| NULL|1
| NULL|2
| NULL|5
SELECT ra.k, rb.k FROM ra LEFT JOIN rb ON ra.s = rb.s JOIN rd ON rb.k = rd.k + 10 ORDER BY ra.k;
> rows
| 1|NULL
| 9|NULL

-- Two RIGHT JOINs in a row.
SELECT ra.k, rb.k, rc.k FROM ra RIGHT JOIN rb ON ra.k = rb.k RIGHT JOIN rc ON rb.k = rc.k ORDER BY rc.k;
> rows
| 1|1|1
| NULL|NULL|2
| NULL|5|5

-- A comma-separated table stays in the product on either side of the RIGHT JOIN.
CREATE TABLE ea (k INTEGER);
> ok
CREATE TABLE eb (k INTEGER);
> ok
CREATE TABLE ec (k INTEGER);
> ok
INSERT INTO eb (k) VALUES (1), (2);
> affected 2
INSERT INTO ec (k) VALUES (1), (3);
> affected 2
SELECT ec.k FROM ea, eb RIGHT JOIN ec ON eb.k = ec.k;
> rows
SELECT COUNT(*) FROM eb RIGHT JOIN ec ON eb.k = ec.k, ea;
> rows
| 0
SELECT rd.k, eb.k, ec.k FROM rd, eb RIGHT JOIN ec ON eb.k = ec.k ORDER BY rd.k, ec.k;
> rows
| 1|1|1
| 1|NULL|3
| 2|1|1
| 2|NULL|3
SELECT eb.k, ec.k, rd.k FROM eb RIGHT JOIN ec ON eb.k = ec.k, rd ORDER BY rd.k, ec.k;
> rows
| 1|1|1
| NULL|3|1
| 1|1|2
| NULL|3|2

-- Shapes the nested joins cannot serve are refused, saying what to write instead.
SELECT rb.k, rc.k FROM ra LEFT JOIN rb ON ra.s = rb.s RIGHT JOIN rc ON rb.k = rc.k;
> error 700: An error was found in the statement at line 1 and column 66 (Invalid expression "rc" found, a RIGHT OUTER JOIN can follow only inner joins and its condition can refer to only one table before it; write its table first and join the others to it with LEFT OUTER JOIN, or write the tables before it as a derived table)
SELECT rb.k, rc.k FROM ra JOIN rb ON ra.s = rb.s RIGHT JOIN rc ON rb.k = rc.k AND ra.k = rc.k;
> error 700: An error was found in the statement at line 1 and column 61 (Invalid expression "rc" found, a RIGHT OUTER JOIN can follow only inner joins and its condition can refer to only one table before it; write its table first and join the others to it with LEFT OUTER JOIN, or write the tables before it as a derived table)
-- What to write instead.
SELECT rb.k, rc.k FROM rc LEFT JOIN (SELECT rb.k AS k FROM ra LEFT JOIN rb ON ra.s = rb.s) rb ON rb.k = rc.k ORDER BY rc.k;
> rows
| 1|1
| NULL|2
| 5|5

-- A condition on one table in the ON of an inner join written before the RIGHT JOIN stays with
-- that join: it decides which rows of the left side partner the joined table's rows, and every
-- row of the joined table still comes out.
CREATE TABLE s1 (a INTEGER);
> ok
CREATE TABLE s2 (a INTEGER);
> ok
CREATE TABLE s3 (a INTEGER);
> ok
INSERT INTO s1 (a) VALUES (1), (4), (5);
> affected 3
INSERT INTO s2 (a) VALUES (1), (4), (6);
> affected 3
INSERT INTO s3 (a) VALUES (1), (4), (5);
> affected 3
SELECT s3.a, s2.a FROM s1 JOIN s3 ON s1.a = s3.a AND s3.a >= 4 RIGHT JOIN s2 ON s3.a = s2.a ORDER BY s2.a;
> rows
| NULL|1
| 4|4
| NULL|6
SELECT s1.a, s2.a FROM s1 JOIN s3 ON s3.a = s1.a AND s1.a >= 4 RIGHT JOIN s2 ON s2.a = s3.a ORDER BY s2.a;
> rows
| NULL|1
| 4|4
| NULL|6
SELECT s1.a, s3.a, s2.a FROM s1 JOIN s3 ON s3.a >= 4 AND s1.a < 3 RIGHT JOIN s2 ON s3.a = s2.a ORDER BY s2.a;
> rows
| NULL|NULL|1
| 1|4|4
| NULL|NULL|6
-- The same inside the left side of a second RIGHT JOIN.
SELECT s3.a, s2.a FROM s1 RIGHT JOIN s3 ON s1.a = s3.a + 3 JOIN rd ON rd.k = 1 AND s1.a IS NULL RIGHT JOIN s2 ON s2.a = s3.a ORDER BY s2.a;
> rows
| NULL|1
| 4|4
| NULL|6
-- A join written after the RIGHT JOIN applies to its rows: its condition on a table of the left
-- side drops the rows without a partner.
SELECT s3.a, s2.a, rd.k FROM s1 JOIN s3 ON s1.a = s3.a RIGHT JOIN s2 ON s3.a = s2.a JOIN rd ON rd.k = 1 AND s3.a >= 4;
> rows
| 4|4|1
-- A condition without columns in the ON of an inner join of the left side stays with that join:
-- it decides only whether the left side partners the joined table's rows, all of which come out.
SELECT s3.a, s2.a FROM s1 JOIN s3 ON s1.a = s3.a AND 4 IN (3) RIGHT JOIN s2 ON s3.a = s2.a ORDER BY s2.a;
> rows
| NULL|1
| NULL|4
| NULL|6
SELECT s3.a, s2.a FROM s1 JOIN s3 ON s1.a = s3.a AND 4 IN (4) RIGHT JOIN s2 ON s3.a = s2.a ORDER BY s2.a;
> rows
| 1|1
| 4|4
| NULL|6
SELECT s2.a, s1.a, s3.a FROM s2 LEFT JOIN s1 ON s1.a = s2.a JOIN s3 ON s1.a = s3.a AND 4 IN (3) ORDER BY s2.a;
> rows
| 1|NULL|NULL
| 4|NULL|NULL
| 6|NULL|NULL
-- A join written after the RIGHT JOIN that hung beneath its left side goes after the joined
-- table's own joins whose tables it, or a join beneath it, reads (ra reads rd): served, not
-- refused.
SELECT s1.a, s2.a, rd.k, s3.a, ra.k FROM s1 RIGHT JOIN s2 ON s1.a = s2.a JOIN rd ON s2.a = rd.k JOIN s3 ON s1.a = s3.a JOIN ra ON s3.a = ra.k AND rd.k = ra.k;
> rows
| 1|1|1|1|1
SELECT s2.a, s1.a, rd.k, s3.a, ra.k FROM s1 RIGHT JOIN s2 ON s1.a = s2.a LEFT JOIN rd ON s2.a = rd.k LEFT JOIN s3 ON s1.a = s3.a LEFT JOIN ra ON s3.a = ra.k AND (rd.k = ra.k OR rd.k IS NULL) ORDER BY s2.a;
> rows
| 1|1|1|1|1
| 4|4|NULL|4|NULL
| 6|NULL|NULL|NULL|NULL
