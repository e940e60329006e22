-- Ordered results whose rows go into the result table as the sorter keeps them: expressions,
-- casts, collated and fixed-width text, Decimal scales, NULLs and text of many lengths, computed,
-- defaulted and required source columns, a join, a view, derived tables, a sub-query, a trigger
-- body's prepared query with a parameter, an enciphered source and a transaction's own rows, each
-- read back in order.
CREATE TABLE oi (k INTEGER, v VARCHAR(30), c CHAR(4), u VARCHAR(10) COLLATE UNI_CI, d DECIMAL(10,3),
  x INTEGER COMPUTED ALWAYS AS k * 10, df INTEGER DEFAULT 7, nn VARCHAR(5) NOT NULL);
> ok

INSERT INTO oi (k, v, c, u, d, nn) VALUES (5, 'eeeeeeeeeeeeeeeeeeeeeeeeeeeeee', 'e', 'Eve', 5.125, 'n5'),
  (2, NULL, NULL, 'bob', NULL, 'n2'), (4, 'dd', 'dddd', 'Dee', -4.5, 'n4'), (1, 'a', 'a', 'ann', 1.25, 'n1'),
  (3, '', 'c ', 'Cy', 3.333, 'n3'), (6, 'ffffff', 'f', NULL, 0, 'n6');
> affected 6

SELECT k, v, c, u, d, x, df, nn FROM oi ORDER BY k DESC;
> rows
| 6|ffffff|f   |NULL|0|60|7|n6
| 5|eeeeeeeeeeeeeeeeeeeeeeeeeeeeee|e   |Eve|5.125|50|7|n5
| 4|dd|dddd|Dee|-4.5|40|7|n4
| 3||c   |Cy|3.333|30|7|n3
| 2|NULL|NULL|bob|NULL|20|7|n2
| 1|a|a   |ann|1.25|10|7|n1

SELECT * FROM oi ORDER BY u, k;
> rows
| 6|ffffff|f   |NULL|0|60|7|n6
| 1|a|a   |ann|1.25|10|7|n1
| 2|NULL|NULL|bob|NULL|20|7|n2
| 3||c   |Cy|3.333|30|7|n3
| 4|dd|dddd|Dee|-4.5|40|7|n4
| 5|eeeeeeeeeeeeeeeeeeeeeeeeeeeeee|e   |Eve|5.125|50|7|n5

SELECT CAST(d AS DECIMAL(8,1)) AS d1, v || '-' || c AS vc, UPPER(u) AS uu, CAST(k AS VARCHAR(3)) AS ks,
  CAST(k AS FLOAT) / 4 AS f FROM oi ORDER BY ks DESC;
> rows
| 0|ffffff-f   |NULL|6|1.5
| 5.1|eeeeeeeeeeeeeeeeeeeeeeeeeeeeee-e   |EVE|5|1.25
| -4.5|dd-dddd|DEE|4|1
| 3.3|-c   |CY|3|0.75
| NULL|NULL|BOB|2|0.5
| 1.3|a-a   |ANN|1|0.25

SELECT a.k, b.k, a.u FROM oi a JOIN oi b ON b.k = a.k + 1 ORDER BY a.u DESC, b.k;
> rows
| 5|6|Eve
| 4|5|Dee
| 3|4|Cy
| 2|3|bob
| 1|2|ann

CREATE VIEW oiv AS SELECT k, v, x FROM oi WHERE k > 2;
> ok

SELECT v, k FROM oiv ORDER BY x DESC;
> rows
| ffffff|6
| eeeeeeeeeeeeeeeeeeeeeeeeeeeeee|5
| dd|4
| |3

SELECT t.k, t.w FROM (SELECT k, v || 'w' AS w FROM oi ORDER BY v) AS t ORDER BY t.w DESC, t.k;
> rows
| 3|w
| 6|ffffffw
| 5|eeeeeeeeeeeeeeeeeeeeeeeeeeeeeew
| 4|ddw
| 1|aw
| 2|NULL

SELECT k FROM oi WHERE k IN (SELECT k + 1 FROM oi WHERE v IS NOT NULL ORDER BY v) ORDER BY k;
> rows
| 2
| 4
| 5
| 6

CREATE TABLE oilog (n INTEGER, firstv VARCHAR(30));
> ok

CREATE TABLE oit (n INTEGER);
> ok

CREATE TRIGGER oitg AFTER INSERT ON oit BEGIN DECLARE m VARCHAR(30); DECLARE c CURSOR FOR q; DECLARE s STATEMENT;
  PREPARE q FROM 'SELECT v FROM oi WHERE k <= ? ORDER BY k DESC'; OPEN c USING NewRow.n; FETCH FROM c INTO m; CLOSE c;
  PREPARE s FROM 'INSERT INTO oilog VALUES (?, ?)'; EXECUTE s USING NewRow.n, m; END;
> ok

INSERT INTO oit VALUES (4), (2), (3), (1);
> affected 4

SELECT n, firstv FROM oilog ORDER BY n DESC, firstv;
> rows
| 4|dd
| 3|
| 2|NULL
| 1|a

-- The same ordered query after its source changed: the rows of the new state only.
UPDATE oi SET v = REPEAT('z', k * 5) WHERE k MOD 2 = 0;
> affected 3

DELETE FROM oi WHERE k = 5;
> affected 1

SELECT k, v FROM oi ORDER BY v DESC, k;
> rows
| 6|zzzzzzzzzzzzzzzzzzzzzzzzzzzzzz
| 4|zzzzzzzzzzzzzzzzzzzz
| 2|zzzzzzzzzz
| 1|a
| 3|

-- Over an enciphered table, with rows of many lengths and NULLs.
CREATE TABLE oie (id INTEGER, w VARCHAR(200), n INTEGER) ENCRYPTED;
> ok

INSERT INTO oie (id, w, n) SELECT k, REPEAT(CAST(k AS VARCHAR(1)), k * 30), CAST(NULL AS INTEGER) FROM oi;
> affected 5

INSERT INTO oie (id, w, n) VALUES (9, NULL, 9), (0, 'short', 0);
> affected 2

SELECT id, CHAR_LENGTH(w) AS l, n, SUBSTRING(w FROM 1 FOR 3) AS h FROM oie ORDER BY l DESC, id;
> rows
| 6|180|NULL|666
| 4|120|NULL|444
| 3|90|NULL|333
| 2|60|NULL|222
| 1|30|NULL|111
| 0|5|0|sho
| 9|0|9|NULL

-- Inside a transaction the ordered result holds its own uncommitted rows, and after the rollback
-- no longer; grouped, distinct and united results ordered beside it.
@transaction start
INSERT INTO oie (id, w, n) VALUES (7, 'seven', 7), (8, NULL, NULL);
> affected 2

SELECT id, w FROM oie WHERE id > 5 ORDER BY w DESC, id;
> rows
| 7|seven
| 6|666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666
| 8|NULL
| 9|NULL

@transaction rollback
SELECT id, n FROM oie ORDER BY n DESC, id DESC;
> rows
| 9|9
| 0|0
| 6|NULL
| 4|NULL
| 3|NULL
| 2|NULL
| 1|NULL

SELECT n, COUNT(*) AS c FROM oie GROUP BY n ORDER BY c DESC, n;
> rows
| NULL|5
| 0|1
| 9|1

SELECT DISTINCT n FROM oie ORDER BY n DESC;
> rows
| 9
| 0
| NULL

SELECT id FROM oie WHERE id < 3 UNION SELECT k FROM oi WHERE k > 3 ORDER BY 1 DESC;
> rows
| 6
| 4
| 2
| 1
| 0
