-- A query reads its tables as they were when it began: rows that a function it calls adds to a
-- table it reads do not feed its own scan (else a function that adds a row per row read would
-- never let the query end). Grow adds the row k + 10 to table t for each row it is called for,
-- up to k = 50.
CREATE FUNCTION Grow (IN t VARCHAR(10), IN k INTEGER) RETURNS INTEGER BEGIN DECLARE s STATEMENT;
  PREPARE s FROM 'INSERT INTO ' || t || ' (k) VALUES (?)'; IF k < 50 THEN EXECUTE s USING k + 10; END IF; RETURN k; END;
> ok
CREATE TABLE s1 (k INTEGER);
> ok
INSERT INTO s1 (k) VALUES (1), (2), (3);
> affected 3
SELECT Grow('s1', k) FROM s1;
> rows
| 1
| 2
| 3
SELECT k FROM s1 ORDER BY k;
> rows
| 1
| 2
| 3
| 11
| 12
| 13
CREATE TABLE s3 (k INTEGER);
> ok
INSERT INTO s3 (k) VALUES (1), (2), (3);
> affected 3
SELECT k, SUM(Grow('s3', k)) FROM s3 GROUP BY k ORDER BY k;
> rows
| 1|1
| 2|2
| 3|3
SELECT COUNT(*) FROM s3;
> rows
| 6
CREATE TABLE s4 (k INTEGER);
> ok
INSERT INTO s4 (k) VALUES (1), (2), (3);
> affected 3
SELECT SUM(Grow('s4', k)) FROM s4;
> rows
| 6
SELECT COUNT(*) FROM s4;
> rows
| 6
CREATE TABLE s5 (k INTEGER PRIMARY KEY);
> ok
INSERT INTO s5 (k) VALUES (1), (2), (3);
> affected 3
SELECT DISTINCT Grow('s5', k) FROM s5 ORDER BY 1;
> rows
| 1
| 2
| 3
SELECT COUNT(*) FROM s5;
> rows
| 6
CREATE TABLE s6 (k INTEGER);
> ok
INSERT INTO s6 (k) VALUES (1), (2), (3);
> affected 3
CREATE TABLE j6 (k INTEGER);
> ok
INSERT INTO j6 (k) VALUES (1), (2), (3);
> affected 3
SELECT s6.k, Grow('s6', s6.k) FROM s6 JOIN j6 ON j6.k = s6.k;
> rows
| 1|1
| 2|2
| 3|3
SELECT COUNT(*) FROM s6;
> rows
| 6
CREATE TABLE s2 (k INTEGER);
> ok
INSERT INTO s2 (k) VALUES (1), (2), (3);
> affected 3
SELECT k FROM s2 WHERE Grow('s2', k) > 0;
> rows
| 1
| 2
| 3
SELECT k FROM s2 ORDER BY k;
> rows
| 1
| 2
| 3
| 11
| 12
| 13
-- A function inside a view: the view's own query reads the rows present when it began; a query
-- over a view of the table reads the view's rows as they were when it began.
CREATE TABLE s7 (k INTEGER);
> ok
INSERT INTO s7 (k) VALUES (1), (2), (3);
> affected 3
CREATE VIEW v7 AS SELECT Grow('s7', k) AS g FROM s7;
> ok
SELECT g FROM v7 ORDER BY g;
> rows
| 1
| 2
| 3
SELECT COUNT(*) FROM s7;
> rows
| 6
CREATE VIEW w7 AS SELECT k FROM s7;
> ok
SELECT Grow('s7', k) FROM w7 ORDER BY 1;
> rows
| 1
| 2
| 3
| 11
| 12
| 13
SELECT COUNT(*) FROM s7;
> rows
| 12
-- A function in a sub-query of the condition, and in a sub-query of the select list.
CREATE TABLE s8 (k INTEGER);
> ok
INSERT INTO s8 (k) VALUES (1), (2), (3);
> affected 3
SELECT k FROM s8 WHERE k IN (SELECT Grow('s8', k) FROM s8) ORDER BY k;
> rows
| 1
| 2
| 3
SELECT COUNT(*) FROM s8;
> rows
| 6
SELECT k, (SELECT COUNT(*) FROM s7 WHERE s7.k = s8.k AND Grow('s8', s8.k) > 0) FROM s8 ORDER BY k;
> rows
| 1|1
| 2|1
| 3|1
| 11|2
| 12|2
| 13|2
-- A condition calling the function over a view that passes its table's rows through.
CREATE TABLE s9 (k INTEGER);
> ok
INSERT INTO s9 (k) VALUES (1), (2), (3);
> affected 3
CREATE VIEW w9 AS SELECT k FROM s9;
> ok
SELECT k FROM w9 WHERE Grow('s9', k) > 0;
> rows
| 1
| 2
| 3
SELECT COUNT(*) FROM s9;
> rows
| 6
-- A joined table probed by its primary key is not held: each outer row's probe meets the key
-- the function added for the row before it (k + 1, through Grow's k + 10).
CREATE TABLE s10 (k INTEGER);
> ok
INSERT INTO s10 (k) VALUES (1), (2), (3);
> affected 3
CREATE TABLE j10 (k INTEGER PRIMARY KEY);
> ok
INSERT INTO j10 (k) VALUES (1), (100), (101), (102), (103);
> affected 5
SELECT s10.k, Grow('j10', j10.k - 9) FROM s10 JOIN j10 ON j10.k = s10.k;
> rows
| 1|-8
| 2|-7
| 3|-6
SELECT COUNT(*) FROM j10;
> rows
| 8

-- A data change reads its table as the statement found it: its sub-queries, uncorrelated and
-- correlated, do not see the rows the same statement already updated, deleted or inserted.
CREATE TABLE w (id INTEGER, v INTEGER);
> ok
INSERT INTO w (id, v) VALUES (1, 1), (2, 2), (3, 3);
> affected 3
UPDATE w SET v = (SELECT MAX(v) FROM w) + 1;
> affected 3
SELECT v FROM w ORDER BY id;
> rows
| 4
| 4
| 4
UPDATE w SET v = id;
> affected 3
UPDATE w SET v = (SELECT COUNT(*) FROM w w2 WHERE w2.v <= w.v) * 10 WHERE v < (SELECT MAX(v) FROM w) + 1;
> affected 3
SELECT v FROM w ORDER BY id;
> rows
| 10
| 20
| 30
UPDATE w SET v = 1 WHERE id = 1;
> affected 1
UPDATE w SET v = 5 WHERE id = 2;
> affected 1
UPDATE w SET v = 6 WHERE id = 3;
> affected 1
DELETE FROM w WHERE v < (SELECT AVG(v) FROM w);
> affected 1
SELECT v FROM w ORDER BY id;
> rows
| 5
| 6
INSERT INTO w (id, v) VALUES (4, 7);
> affected 1
DELETE FROM w WHERE (SELECT COUNT(*) FROM w w2 WHERE w2.v < w.v) = 0;
> affected 1
SELECT v FROM w ORDER BY id;
> rows
| 6
| 7
INSERT INTO w (v) SELECT (SELECT MAX(v) FROM w) + v FROM w;
> affected 2
SELECT v FROM w ORDER BY v;
> rows
| 6
| 7
| 13
| 14
DELETE FROM w WHERE v > 7;
> affected 2
INSERT INTO w (v) SELECT (SELECT COUNT(*) FROM w w2 WHERE w2.v <= w.v) * 100 FROM w;
> affected 2
SELECT v FROM w ORDER BY v;
> rows
| 6
| 7
| 100
| 200
