-- Grouping: which rows form a group (NULL keys, a case-insensitive collation, several keys), the
-- aggregates each group keeps (DISTINCT sets too), HAVING, the key value a group shows, and
-- grouping over a view and a join.

CREATE TABLE g (k VARCHAR(10) COLLATE UNI_CI, n INTEGER, v INTEGER);
> ok
INSERT INTO g (k, n, v) VALUES ('a', 1, 1), ('A', 2, 2), (NULL, 3, 3), ('b', 4, NULL), (NULL, 5, 5), ('B', 6, 6), ('a', 7, 1);
> affected 7

SELECT k, COUNT(*), SUM(v), MIN(n), MAX(n) FROM g GROUP BY k ORDER BY k;
> rows
| NULL|2|8|3|5
| a|3|4|1|7
| B|2|6|4|6

SELECT k, COUNT(*) FROM g GROUP BY k;
> rows
| NULL|2
| a|3
| B|2

SELECT k, COUNT(DISTINCT v), COUNT(v) FROM g GROUP BY k ORDER BY k;
> rows
| NULL|2|2
| a|2|3
| B|1|1

SELECT k, SUM(n) FROM g GROUP BY k HAVING COUNT(*) > 2;
> rows
| a|10

SELECT k, v, COUNT(*) FROM g GROUP BY k, v ORDER BY k, v;
> rows
| NULL|3|1
| NULL|5|1
| a|1|2
| A|2|1
| b|NULL|1
| B|6|1

SELECT v, COUNT(*) FROM g WHERE n > 100 GROUP BY v;
> rows

CREATE VIEW gv AS SELECT k, n, v FROM g WHERE n > 1;
> ok
SELECT k, SUM(n), COUNT(*) FROM gv GROUP BY k ORDER BY k;
> rows
| NULL|8|2
| a|9|2
| B|10|2

CREATE TABLE names (id INTEGER PRIMARY KEY, label VARCHAR(10));
> ok
INSERT INTO names (id, label) VALUES (1, 'one'), (2, 'two'), (3, 'one');
> affected 3
SELECT names.label, SUM(g.v), COUNT(*) FROM g JOIN names ON g.n = names.id GROUP BY names.label ORDER BY names.label;
> rows
| one|4|2
| two|2|1


-- A correlated sub-query inside an aggregate builds its own result for each source row; the
-- group's row must take the aggregate after it.
SELECT k, COUNT(*), SUM(n * (SELECT COUNT(*) FROM names WHERE names.id <= g.n)) FROM g GROUP BY k ORDER BY k;
> rows
| NULL|2|24
| a|3|26
| B|2|30

-- Grouping inside other statements: a derived table, an IN sub-query, INSERT ... SELECT; DISTINCT
-- sums per group.
SELECT k, SUM(DISTINCT v), COUNT(DISTINCT n) FROM g GROUP BY k ORDER BY k;
> rows
| NULL|8|2
| a|3|3
| B|6|2
SELECT c, COUNT(*) FROM (SELECT k, COUNT(*) AS c FROM g GROUP BY k) d GROUP BY c ORDER BY c;
> rows
| 2|2
| 3|1
SELECT n FROM g WHERE n IN (SELECT MAX(n) FROM g GROUP BY k) ORDER BY n;
> rows
| 5
| 6
| 7
CREATE TABLE gs (k VARCHAR(10), c INTEGER);
> ok
INSERT INTO gs (k, c) SELECT k, COUNT(*) FROM g GROUP BY k;
> affected 3
SELECT k, c FROM gs ORDER BY c, k;
> rows
| NULL|2
| B|2
| a|3

-- More groups than a build keeps in memory (4096): past them the groups go on in the result table.
-- n 1 to 4104 each come twice (m 0, then m 1, the second after every first), so groups made before
-- the switch and after it are met again after it: no group may split or lose its DISTINCT set.
CREATE TABLE many (n INTEGER, m INTEGER);
> ok
INSERT INTO many (n, m) VALUES (1, 0);
> affected 1
INSERT INTO many (n, m) SELECT n + 1, 0 FROM many;
> affected 1
INSERT INTO many (n, m) SELECT n + 2, 0 FROM many;
> affected 2
INSERT INTO many (n, m) SELECT n + 4, 0 FROM many;
> affected 4
INSERT INTO many (n, m) SELECT n + 8, 0 FROM many;
> affected 8
INSERT INTO many (n, m) SELECT n + 16, 0 FROM many;
> affected 16
INSERT INTO many (n, m) SELECT n + 32, 0 FROM many;
> affected 32
INSERT INTO many (n, m) SELECT n + 64, 0 FROM many;
> affected 64
INSERT INTO many (n, m) SELECT n + 128, 0 FROM many;
> affected 128
INSERT INTO many (n, m) SELECT n + 256, 0 FROM many;
> affected 256
INSERT INTO many (n, m) SELECT n + 512, 0 FROM many;
> affected 512
INSERT INTO many (n, m) SELECT n + 1024, 0 FROM many;
> affected 1024
INSERT INTO many (n, m) SELECT n + 2048, 0 FROM many;
> affected 2048
INSERT INTO many (n, m) SELECT n + 4096, 0 FROM many WHERE n <= 8;
> affected 8
INSERT INTO many (n, m) SELECT n, 1 FROM many;
> affected 4104
SELECT n, COUNT(*), COUNT(DISTINCT m) FROM many GROUP BY n HAVING COUNT(*) <> 2 OR COUNT(DISTINCT m) <> 2;
> rows
SELECT COUNT(*), SUM(n) FROM many;
> rows
| 8208|16846920
SELECT n, COUNT(*), COUNT(DISTINCT m) FROM many GROUP BY n ORDER BY n DESC RANGE 1 TO 2;
> rows
| 4104|2|2
| 4103|2|2
-- One group's DISTINCT sets over every n (each twice) and a Decimal expression of m.
SELECT COUNT(DISTINCT n), SUM(DISTINCT n), COUNT(DISTINCT m * 1.5), SUM(DISTINCT m * 1.5) FROM many;
> rows
| 4104|8423460|2|1.5

-- DISTINCT keeps the rows it wrote in memory up to the same share, then searches its index: every
-- n of many comes twice, once before the switch and once after it, and stays once.
SELECT COUNT(*), SUM(n) FROM (SELECT DISTINCT n FROM many) d;
> rows
| 4104|8423460

-- Keys equal under their comparison form one group and one DISTINCT row: text with trailing blanks,
-- case under a case-insensitive collation, NULLs, Decimals of one value; Float keys are compared.
CREATE TABLE ke (s VARCHAR(10), c VARCHAR(10) COLLATE UNI_CI, f FLOAT, d DECIMAL(10,2));
> ok
INSERT INTO ke (s, c, f, d) VALUES ('x', 'p', 0.5, 1.5), ('x  ', 'P', 0.5, 1.50), (NULL, NULL, NULL, NULL), (NULL, NULL, NULL, NULL), ('X', 'q', 1.5, 2);
> affected 5
SELECT COUNT(*) AS n FROM ke GROUP BY s ORDER BY n;
> rows
| 1
| 2
| 2
SELECT c, COUNT(*), SUM(d) FROM ke GROUP BY c ORDER BY c;
> rows
| NULL|2|NULL
| P|2|3
| q|1|2
SELECT f, d, COUNT(*) FROM ke GROUP BY f, d ORDER BY f;
> rows
| NULL|NULL|2
| 0.5|1.5|2
| 1.5|2|1
SELECT COUNT(*) FROM (SELECT DISTINCT s FROM ke) d;
> rows
| 3
SELECT DISTINCT c FROM ke ORDER BY c;
> rows
| NULL
| p
| q
SELECT DISTINCT f, d FROM ke ORDER BY f;
> rows
| NULL|NULL
| 0.5|1.5
| 1.5|2

-- The key a group shows is its last row's spelling, whether the key is read from a plain column
-- (s alone, c alone) or built with an expression beside it (s with ff, c with z); Float 0 and -0
-- form one group; a left join's missing rows group under a NULL key.
SELECT '[' || s || ']' AS b, c FROM (SELECT s, COUNT(*) AS c FROM ke GROUP BY s) d ORDER BY b;
> rows
| NULL|2
| [X]|1
| [x  ]|2
SELECT '[' || s || ']' AS b, c FROM (SELECT s, f + 0 AS ff, COUNT(*) AS c FROM ke GROUP BY s, ff) d ORDER BY b;
> rows
| NULL|2
| [X]|1
| [x  ]|2
-- A group whose rows go back to an earlier spelling shows that spelling again, with and without
-- case, read from a plain column and from a joined table.
CREATE TABLE sp (s VARCHAR(5), c VARCHAR(5) COLLATE UNI_CI, n INTEGER);
> ok
INSERT INTO sp (s, c, n) VALUES ('x', 'ab', 1), ('x  ', 'AB', 2), ('x', 'ab', 3), ('y', 'AB', 4), ('y', 'ab', 5);
> affected 5
SELECT '[' || s || ']' AS b, c, t FROM (SELECT s, COUNT(*) AS c, SUM(n) AS t FROM sp GROUP BY s) d ORDER BY b;
> rows
| [x]|3|6
| [y]|2|9
SELECT '[' || c || ']' AS b, k, t FROM (SELECT c, COUNT(*) AS k, SUM(n) AS t FROM sp GROUP BY c) d;
> rows
| [ab]|5|15
SELECT '[' || c || ']' AS b, t FROM (SELECT sp.c, SUM(g.n) AS t FROM g JOIN sp ON g.n = sp.n GROUP BY sp.c) d;
> rows
| [ab]|15
-- The same with NULL keys between the spellings, a key of text and a number, and the key read
-- from the inner side of a left join whose missing rows give NULL.
CREATE TABLE sq (c VARCHAR(5) COLLATE UNI_CI, m INTEGER, n INTEGER);
> ok
INSERT INTO sq (c, m, n) VALUES ('ab', 1, 1), (NULL, 1, 2), ('AB', 1, 3), (NULL, 2, 4), ('ab', 2, 5), ('Ab', 1, 6), ('aB', 2, 7);
> affected 7
SELECT '[' || c || ']' AS b, k, t FROM (SELECT c, COUNT(*) AS k, SUM(n) AS t FROM sq GROUP BY c) d ORDER BY t;
> rows
| NULL|2|6
| [aB]|5|22
SELECT '[' || c || ']' AS b, m, t FROM (SELECT c, m, SUM(n) AS t FROM sq GROUP BY c, m) d ORDER BY t;
> rows
| NULL|1|2
| NULL|2|4
| [Ab]|1|10
| [aB]|2|12
CREATE TABLE sn (n INTEGER);
> ok
INSERT INTO sn (n) VALUES (1), (2), (3), (4), (5), (6), (7), (8), (9);
> affected 9
SELECT '[' || c || ']' AS b, k, t FROM (SELECT sq.c, COUNT(*) AS k, SUM(sn.n) AS t FROM sn LEFT JOIN sq ON sn.n = sq.n GROUP BY sq.c) d ORDER BY t;
> rows
| [aB]|5|22
| NULL|4|23
CREATE TABLE cf (c CHAR(5) COLLATE UNI_CI, n INTEGER);
> ok
INSERT INTO cf (c, n) VALUES (NULL, 1), ('ab', 2), (NULL, 3), ('AB', 4), ('aB ', 5);
> affected 5
SELECT c, COUNT(*), SUM(n) FROM cf GROUP BY c ORDER BY c;
> rows
| NULL|2|4
| aB   |3|11
SELECT c, n - n AS z, COUNT(*) FROM cf GROUP BY c, z ORDER BY c;
> rows
| NULL|0|2
| aB   |0|3
CREATE TABLE fz (f FLOAT, n INTEGER);
> ok
INSERT INTO fz (f, n) VALUES (0.0, 1), (1.0, 2);
> affected 2
INSERT INTO fz (f, n) SELECT f * -1.0, n + 10 FROM fz;
> affected 2
SELECT f, COUNT(*), SUM(n) FROM fz GROUP BY f ORDER BY f;
> rows
| -1|1|12
| 0|2|12
| 1|1|2
SELECT names.label, COUNT(*), SUM(g.n) FROM g LEFT JOIN names ON g.n = names.id GROUP BY names.label ORDER BY names.label;
> rows
| NULL|4|22
| one|2|4
| two|1|2

-- Past the groups kept in memory, a group first met before the switch (k1, k4000) or after it
-- (k4104) still shows its last row's spelling, by a plain key and beside an expression key.
CREATE TABLE mt (k VARCHAR(10) COLLATE UNI_CI, n INTEGER);
> ok
INSERT INTO mt (k, n) SELECT 'k' || CAST(n AS VARCHAR(10)), n FROM many WHERE m = 0;
> affected 4104
INSERT INTO mt (k, n) SELECT 'K' || CAST(n AS VARCHAR(10)), n FROM many WHERE m = 0;
> affected 4104
SELECT k, c FROM (SELECT k, COUNT(*) AS c FROM mt GROUP BY k) d WHERE k = 'k4104' OR k = 'k1' OR k = 'k4000' ORDER BY k;
> rows
| K1|2
| K4000|2
| K4104|2
SELECT k, c FROM (SELECT k, n - n AS z, COUNT(*) AS c FROM mt GROUP BY k, z) d WHERE k = 'k4104' OR k = 'k1' OR k = 'k4000' ORDER BY k;
> rows
| K1|2
| K4000|2
| K4104|2
SELECT COUNT(*) FROM (SELECT k, COUNT(*) AS c FROM mt GROUP BY k HAVING COUNT(*) = 2) d;
> rows
| 4104

-- Sums and counts accumulate in each group's row: an Integer column's sum grows past Integer, a
-- group of NULLs sums to NULL and counts 0, Float and Decimal sums, DISTINCT beside them; a BigInt
-- sum that leaves its type fails naming the value, as a plain query's does, and so does a Float
-- sum (or AVG) past the Float range.
CREATE TABLE gn (k VARCHAR(5) COLLATE UNI_CI, b BIGINT, i INTEGER, f FLOAT, d DECIMAL(10,2));
> ok
INSERT INTO gn (k, b, i, f, d) VALUES ('a', 9223372036854775800, 2147483647, 0.5, 1.25), ('A', 7, 1, 0.25, 2.5), (NULL, NULL, NULL, NULL, NULL), ('b', 1, 2147483647, NULL, -1), ('B', NULL, 2147483647, 1.5, NULL), ('a ', NULL, 1, 0.5, 1.25), (NULL, NULL, NULL, NULL, NULL);
> affected 7
SELECT '[' || k || ']', SUM(b), SUM(i), COUNT(b), COUNT(i), COUNT(*), SUM(f), SUM(d), SUM(DISTINCT d), COUNT(DISTINCT f) FROM gn GROUP BY k ORDER BY k;
> rows
| NULL|NULL|NULL|0|0|2|NULL|NULL|NULL|0
| [a ]|9223372036854775807|2147483649|2|3|3|1.25|5|3.75|2
| [B]|1|4294967294|1|2|2|1.5|-1|-1|1
INSERT INTO gn (k, b) VALUES ('A', 1);
> affected 1
SELECT k, SUM(b) FROM gn GROUP BY k;
> error 1011: An error occurred with the value 9223372036854775807 (The value is out of the range of permissible values for the BigInt type)
UPDATE gn SET f = 1.5E308 WHERE b IS NOT NULL;
> affected 4
SELECT k, AVG(f) FROM gn GROUP BY k;
> error 1011: An error occurred with the value 1.5E+308 (The value is out of the range of permissible values for the Float type)
SELECT SUM(f) FROM gn;
> error 1011: An error occurred with the value 1.5E+308 (The value is out of the range of permissible values for the Float type)

-- A joined table's text key under a case-insensitive collation, read in place from its rows: equal
-- labels of other case and trailing blanks form one group showing the last spelling.
CREATE TABLE lab (id INTEGER PRIMARY KEY, label VARCHAR(10) COLLATE UNI_CI);
> ok
INSERT INTO lab (id, label) VALUES (1, 'one'), (2, 'ONE '), (3, 'Two'), (4, NULL);
> affected 4
SELECT '[' || lab.label || ']', COUNT(*), SUM(g.n) FROM g LEFT JOIN lab ON g.n = lab.id GROUP BY lab.label ORDER BY lab.label;
> rows
| NULL|4|22
| [ONE ]|2|3
| [Two]|1|3

-- A joined table probed by its integer key remembers the rows of each key it met: keys far apart
-- and negative, more keys than it remembers (4,096), each met twice, four of them without a row.
CREATE TABLE src (k INTEGER);
> ok
INSERT INTO src (k) SELECT (n - 2052) * 1000003 FROM many;
> affected 8208
CREATE TABLE pk (id INTEGER PRIMARY KEY, w INTEGER);
> ok
INSERT INTO pk (id, w) SELECT (n - 2052) * 1000003, n FROM many WHERE m = 0 AND n <= 4100;
> affected 4100
SELECT COUNT(*), COUNT(pk.w), SUM(pk.w), MIN(pk.id), MAX(pk.id) FROM src LEFT JOIN pk ON src.k = pk.id;
> rows
| 8208|8200|16814100|-2051006153|2048006144

-- The same over a BIGINT key: zero, -1, the extremes, and keys equal in their low 32 bits, each
-- met twice, each probe getting its own key's row.
CREATE TABLE bk (id BIGINT PRIMARY KEY, w INTEGER);
> ok
INSERT INTO bk (id, w) VALUES (0, 1), (-1, 2), (1, 3), (9223372036854775807, 4), (-9223372036854775807, 5), (4294967296, 6), (-4294967296, 7), (2147483648, 8), (-2147483649, 9);
> affected 9
CREATE TABLE bs (k BIGINT);
> ok
INSERT INTO bs (k) VALUES (0), (-1), (1), (9223372036854775807), (-9223372036854775807), (4294967296), (-4294967296), (2147483648), (-2147483649), (NULL), (5), (4294967297);
> affected 12
INSERT INTO bs (k) SELECT k FROM bs;
> affected 12
SELECT bs.k, SUM(bk.w), COUNT(*) FROM bs LEFT JOIN bk ON bs.k = bk.id GROUP BY bs.k ORDER BY bs.k;
> rows
| NULL|NULL|2
| -9223372036854775807|10|2
| -4294967296|14|2
| -2147483649|18|2
| -1|4|2
| 0|2|2
| 1|6|2
| 5|NULL|2
| 2147483648|16|2
| 4294967296|12|2
| 4294967297|NULL|2
| 9223372036854775807|8|2

-- Text keys hash as they compare, whichever way a probe reads them: a plain key column (read in
-- place from the source row), the same key beside an expression key (from the working row), a
-- joined table's column and a derived table's column, each against the keys kept as copies. Each
-- row's n is its own bit, so a group's sum names its rows: case (UNI_CI), trailing blanks, accented
-- letters, a character outside the basic plane, empty and blank text, NULL, fixed-length and long
-- text.
CREATE TABLE kt (n INTEGER, s VARCHAR(4), c VARCHAR(4) COLLATE UNI_CI, f CHAR(4) COLLATE UNI_CI, l VARCHAR(700) COLLATE UNI_CI);
> ok
INSERT INTO kt (n, s) VALUES (1, 'é'), (2, 'É'), (4, 'é '), (8, 'ß'), (16, '😀'), (32, '😀  '), (64, NULL), (128, ''), (256, '   '), (512, NULL);
> affected 10
UPDATE kt SET c = s, f = s, l = REPEAT('x', 600) || s;
> affected 10
SELECT 'c', LIST(ORDERED CAST(t AS VARCHAR(3)) USING ' ') FROM (SELECT c, SUM(n) AS t FROM kt GROUP BY c) d
  UNION ALL SELECT 'c beside z', LIST(ORDERED CAST(t AS VARCHAR(3)) USING ' ') FROM (SELECT c, n - n AS z, SUM(n) AS t FROM kt GROUP BY c, z) d
  UNION ALL SELECT 'c derived', LIST(ORDERED CAST(t AS VARCHAR(3)) USING ' ') FROM (SELECT dc, SUM(dn) AS t FROM (SELECT c AS dc, n AS dn FROM kt) e GROUP BY dc) d
  UNION ALL SELECT 'f', LIST(ORDERED CAST(t AS VARCHAR(3)) USING ' ') FROM (SELECT f, SUM(n) AS t FROM kt GROUP BY f) d
  UNION ALL SELECT 'l', LIST(ORDERED CAST(t AS VARCHAR(3)) USING ' ') FROM (SELECT l, SUM(n) AS t FROM kt GROUP BY l) d
  UNION ALL SELECT 'l joined', LIST(ORDERED CAST(t AS VARCHAR(3)) USING ' ') FROM (SELECT b.l, SUM(a.n) AS t FROM kt a JOIN kt b ON a.n = b.n GROUP BY b.l) d
  UNION ALL SELECT 's', LIST(ORDERED CAST(t AS VARCHAR(3)) USING ' ') FROM (SELECT s, SUM(n) AS t FROM kt GROUP BY s) d
  UNION ALL SELECT 's beside z', LIST(ORDERED CAST(t AS VARCHAR(3)) USING ' ') FROM (SELECT s, n - n AS z, SUM(n) AS t FROM kt GROUP BY s, z) d;
> rows
| c|384 48 576 7 8
| c beside z|384 48 576 7 8
| c derived|384 48 576 7 8
| f|384 48 576 7 8
| l|384 48 576 7 8
| l joined|384 48 576 7 8
| s|2 384 48 5 576 8
| s beside z|2 384 48 5 576 8

-- A correlated sub-query's aggregates run again for each outer row on the same result row number:
-- a group whose first value is NULL counts its DISTINCT values afresh, not against the values an
-- earlier run held (AVG counts the same way).
CREATE TABLE dn (g INTEGER, x INTEGER);
> ok
INSERT INTO dn (g, x) VALUES (1, 5), (2, NULL), (2, 5), (3, NULL), (3, 5), (3, 6);
> affected 6
SELECT names.id, (SELECT COUNT(DISTINCT x) FROM dn WHERE dn.g = names.id), (SELECT AVG(DISTINCT x) FROM dn WHERE dn.g = names.id GROUP BY dn.g) FROM names ORDER BY names.id;
> rows
| 1|1|5
| 2|1|5
| 3|2|5

-- A set operation widens an aggregate's result column to the partner's type (Float, a larger
-- scale): the aggregates accumulate into it by conversion, not as their own type's stored form.
SELECT k, SUM(n), COUNT(*), MAX(n), MIN(v), COUNT(DISTINCT v) FROM g GROUP BY k UNION ALL SELECT 'z', 0.5, 1.5, 2.5, 3.5, 4.5 FROM names WHERE id = 1;
> rows
| NULL|8|2|5|3|2
| a|10|3|7|1|2
| B|10|2|6|6|1
| z|0.5|1.5|2.5|3.5|4.5
SELECT s, SUM(d) FROM ke GROUP BY s UNION ALL SELECT 'y', CAST(0.125 AS DECIMAL(10,3)) FROM names WHERE id = 1;
> rows
| NULL|NULL
| X|2
| x  |3
| y|0.125

-- Routines evaluated inside a join's key probe and its row walk: the probe's operand runs a
-- function that opens its own query on the joined table, a select item's function inserts rows
-- whose trigger runs a join of the same tables, and an operand that recurses past the routine call
-- limit, or a select item whose insert's trigger nests past the evaluation depth limit, fails the
-- statement and leaves the next join's evaluations intact.
CREATE FUNCTION KeyOf (IN k INTEGER) RETURNS INTEGER BEGIN DECLARE m INTEGER; DECLARE c CURSOR FOR s; PREPARE s FROM 'SELECT COUNT(*) FROM names WHERE id <= ?'; OPEN c USING k; FETCH FROM c INTO m; CLOSE c; RETURN m; END;
> ok
SELECT names.label, SUM(g.v), COUNT(*) FROM g JOIN names ON names.id = KeyOf(g.n) GROUP BY names.label ORDER BY names.label;
> rows
| one|16|6
| two|2|1
CREATE TABLE jlog (n INTEGER, c INTEGER);
> ok
CREATE TRIGGER jlogged BEFORE INSERT ON jlog BEGIN DECLARE m INTEGER; DECLARE c CURSOR FOR s;
  PREPARE s FROM 'SELECT COUNT(*) FROM g JOIN names ON g.n = names.id WHERE names.label = ''one'''; OPEN c; FETCH FROM c INTO m; CLOSE c; SET NewRow.c = m; END;
> ok
CREATE FUNCTION LogRow (IN k INTEGER) RETURNS INTEGER BEGIN DECLARE s STATEMENT; PREPARE s FROM 'INSERT INTO jlog (n) VALUES (?)'; EXECUTE s USING k; RETURN k; END;
> ok
SELECT names.label, SUM(LogRow(g.n)), COUNT(*) FROM g JOIN names ON g.n = names.id GROUP BY names.label ORDER BY names.label;
> rows
| one|4|2
| two|2|1
SELECT n, c FROM jlog ORDER BY n;
> rows
| 1|2
| 2|2
| 3|2
CREATE FUNCTION Deep (IN k INTEGER) RETURNS INTEGER BEGIN RETURN Deep(k + 1); END;
> ok
SELECT names.label, COUNT(*) FROM g JOIN names ON names.id = Deep(g.n) GROUP BY names.label;
> error 1001: A filter error occurred (An error occurred with the Deep routine at line 1 and column 62 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (An error occurred with the Deep routine at line 1 and column 61 (Routines cannot call each other more than 40 levels deep))))))))))))))))))))))))))))))))))))))))))
CREATE TABLE jrec (k INTEGER);
> ok
CREATE TRIGGER jagain AFTER INSERT ON jrec BEGIN DECLARE s STATEMENT;
  PREPARE s FROM 'INSERT INTO jrec (k) VALUES (?)'; EXECUTE s USING NewRow.k + 1; END;
> ok
CREATE FUNCTION RecRow (IN k INTEGER) RETURNS INTEGER BEGIN DECLARE s STATEMENT; PREPARE s FROM 'INSERT INTO jrec (k) VALUES (?)'; EXECUTE s USING k; RETURN k; END;
> ok
SELECT names.label, SUM(RecRow(g.n)) FROM g JOIN names ON g.n = names.id GROUP BY names.label;
> error 903: An error occurred with the RecRow routine at line 1 and column 25 (An error occurred with the statement at line 1 and column 135 (An error occurred with the statement at line 3 and column 61 (An error occurred with the statement at line 3 and column 61 (An error occurred with the statement at line 3 and column 61 (An error occurred with the statement at line 3 and column 61 (An error occurred with the statement at line 3 and column 61 (An error occurred with the statement at line 3 and column 61 (An error occurred with the statement at line 3 and column 61 (An error occurred with the statement at line 3 and column 61 (An error occurred with the statement at line 3 and column 61 (An error occurred with the statement at line 3 and column 61 (An error occurred with the statement at line 3 and column 61 (An error occurred with the statement at line 3 and column 61 (An error occurred with the statement at line 3 and column 61 (An error occurred with the statement at line 3 and column 61 (An error occurred with the statement at line 3 and column 61 (An error occurred with the statement at line 3 and column 61 (An error occurred with the statement at line 3 and column 61 (An error occurred with the statement at line 3 and column 61 (An error occurred with the statement at line 3 and column 61 (Routines, triggers and dynamic statements cannot be nested more than 64 levels deep)))))))))))))))))))))
SELECT names.label, SUM(g.v), COUNT(*) FROM g JOIN names ON g.n = names.id GROUP BY names.label ORDER BY names.label;
> rows
| one|4|2
| two|2|1
SELECT COUNT(*) FROM jrec;
> rows
| 0

-- A select item's function adds joined rows while the join walks: each outer row's probe sees the
-- rows added for its key before it (the session's own changes), a key with several rows walks them
-- all although the table changed after its probe, and a row added for the current key after its
-- probe's last row is still met.
CREATE TABLE w (id INTEGER, label VARCHAR(10));
> ok
CREATE INDEX wid ON w (id);
> ok
INSERT INTO w (id, label) VALUES (1, 'one'), (2, 'two'), (3, 'three');
> affected 3
CREATE FUNCTION AddW (IN k INTEGER, IN l VARCHAR(10)) RETURNS INTEGER BEGIN DECLARE s STATEMENT; PREPARE s FROM 'INSERT INTO w (id, label) VALUES (?, ?)';
  IF l = 'one' THEN EXECUTE s USING k, 'again'; ELSE EXECUTE s USING k + 1, 'late'; END IF; RETURN k; END;
> ok
SELECT g.n, w.label, AddW(g.n, w.label) FROM g JOIN w ON g.n = w.id;
> rows
| 1|one|1
| 1|again|1
| 2|two|2
| 2|late|2
| 3|three|3
| 3|late|3
| 3|late|3
| 4|late|4
| 4|late|4
| 4|late|4
| 5|late|5
| 5|late|5
| 5|late|5
| 6|late|6
| 6|late|6
| 6|late|6
| 7|late|7
| 7|late|7
| 7|late|7

-- The join walk's key probes where joins meet: a table joined twice, a key read from the driving
-- table for the third table, a left outer chain whose third key comes from the middle table (NULL
-- when that one missed), a key column holding NULL, and a condition on two columns of the joined
-- table itself, each as the same query without the index gives.
CREATE TABLE jt (n INTEGER, a INTEGER, b INTEGER);
> ok
INSERT INTO jt (n, a, b) VALUES (1, 1, 2), (2, 2, NULL), (3, NULL, 1), (4, 5, 5), (5, 1, 1);
> affected 5
CREATE TABLE ju (id INTEGER, x INTEGER, label VARCHAR(10));
> ok
CREATE INDEX juid ON ju (id);
> ok
INSERT INTO ju (id, x, label) VALUES (1, 2, 'u1a'), (2, NULL, 'u2'), (1, 1, 'u1b'), (3, 1, 'u3');
> affected 4
SELECT jt.n, ju.label, jv.label FROM jt JOIN ju ON ju.id = jt.a JOIN ju AS jv ON jv.id = jt.b ORDER BY jt.n, ju.label, jv.label;
> rows
| 1|u1a|u2
| 1|u1b|u2
| 5|u1a|u1a
| 5|u1a|u1b
| 5|u1b|u1a
| 5|u1b|u1b
SELECT jt.n, ju.label, jv.label FROM jt LEFT OUTER JOIN ju ON ju.id = jt.a LEFT OUTER JOIN ju AS jv ON jv.id = ju.x ORDER BY jt.n, ju.label, jv.label;
> rows
| 1|u1a|u2
| 1|u1b|u1a
| 1|u1b|u1b
| 2|u2|NULL
| 3|NULL|NULL
| 4|NULL|NULL
| 5|u1a|u2
| 5|u1b|u1a
| 5|u1b|u1b
SELECT jt.n, ju.label FROM jt JOIN ju ON ju.id = ju.x WHERE jt.n < 3 ORDER BY jt.n, ju.label;
> rows
| 1|u1b
| 2|u1b

-- A select item's function deletes the joined row that its key would meet next, and moves a row
-- that lies after the probe's last row onto the current key: the walk sees both changes.
CREATE TABLE wz (id INTEGER, label VARCHAR(10));
> ok
CREATE INDEX wzid ON wz (id);
> ok
INSERT INTO wz (id, label) VALUES (1, 'p'), (1, 's'), (2, 'q'), (9, 'r');
> affected 4
CREATE FUNCTION MoveWz (IN k INTEGER, IN l VARCHAR(10)) RETURNS INTEGER BEGIN DECLARE s STATEMENT;
  IF l = 'p' THEN PREPARE s FROM 'DELETE FROM wz WHERE label = ''s'''; EXECUTE s; END IF;
  IF l = 'q' THEN PREPARE s FROM 'UPDATE wz SET id = 2 WHERE label = ''r'''; EXECUTE s; END IF; RETURN k; END;
> ok
SELECT jt.n, wz.label, MoveWz(jt.n, wz.label) FROM jt JOIN wz ON wz.id = jt.n WHERE jt.n < 3;
> rows
| 1|p|1
| 2|q|2
| 2|r|2

-- A probe operand whose function handles an error of its own: each outer row's probe reads the
-- error that row raised, not one an earlier evaluation at the same depth handled.
CREATE FUNCTION Caught (IN k INTEGER) RETURNS INTEGER BEGIN DECLARE r INTEGER;
  BEGIN IF k = 1 THEN RAISE ERROR CODE 10001 MESSAGE 'one'; ELSE RAISE ERROR CODE 10002 MESSAGE 'two'; END IF;
  EXCEPTION SET r = ERRORCODE() - 10000; END; RETURN r; END;
> ok
SELECT jt.n, wz.label FROM jt JOIN wz ON wz.id = Caught(jt.n) WHERE jt.n < 3 ORDER BY jt.n, wz.label;
> rows
| 1|p
| 2|q
| 2|r

-- Aggregates read their argument column: a LEFT JOIN's NULL-extended rows after and before matched
-- ones, one column in several aggregates of one statement (DISTINCT and LIST beside the plain ones),
-- text MIN and MAX under a case-insensitive collation, a computed column, a view's and a derived
-- table's column.
CREATE TABLE ag (id INTEGER, t VARCHAR(6) COLLATE UNI_CI, d DECIMAL(8,2), dd DECIMAL(10,2) COMPUTED ALWAYS AS d * 2);
> ok
INSERT INTO ag (id, t, d) VALUES (1, 'b', 1.5), (2, 'A', 2.25), (3, NULL, NULL), (4, 'a', 1.5), (5, 'C', 4);
> affected 5
SELECT COUNT(*), COUNT(d), COUNT(DISTINCT d), SUM(d), SUM(DISTINCT d), MIN(d), MAX(d), MIN(t), MAX(t), LIST(DISTINCT ORDERED t USING ' '), SUM(dd), MAX(dd) FROM ag;
> rows
| 5|4|3|9.25|7.75|1.5|4|A|C|A b C|18.5|8
CREATE TABLE agr (grp VARCHAR(3), ref INTEGER);
> ok
INSERT INTO agr (grp, ref) VALUES ('x', 1), ('x', 9), ('x', 2), ('y', 9), ('y', NULL), ('z', 5), ('z', 4), ('z', 8);
> affected 8
SELECT agr.grp, COUNT(*), COUNT(ag.id), SUM(ag.d), MIN(ag.t), MAX(ag.dd), COUNT(DISTINCT ag.d), SUM(ag.d) + COUNT(ag.d) FROM agr LEFT JOIN ag ON ag.id = agr.ref GROUP BY agr.grp ORDER BY agr.grp;
> rows
| x|3|2|3.75|A|4.5|2|5.75
| y|2|0|NULL|NULL|NULL|0|NULL
| z|3|2|5.5|a|8|2|7.5
CREATE VIEW agv AS SELECT id, d, dd, t FROM ag WHERE id > 1;
> ok
SELECT SUM(d), SUM(dd), MIN(t), COUNT(DISTINCT d), COUNT(t) FROM agv;
> rows
| 7.75|15.5|A|3|3
SELECT SUM(y), MAX(y), COUNT(DISTINCT x) FROM (SELECT UPPER(t) AS x, d * 2 AS y FROM ag) e;
> rows
| 18.5|8|3

-- DISTINCT over a grouped result: equal result rows of different groups show once, also with
-- ORDER BY, HAVING and in a UNION of two such queries.
CREATE TABLE dq (k INTEGER, v INTEGER);
> ok
INSERT INTO dq (k, v) VALUES (1, 1), (1, 2), (2, 1), (2, 2), (3, 1), (4, 5), (4, 5), (5, 7), (5, 8);
> affected 9
SELECT DISTINCT COUNT(*) AS c FROM dq GROUP BY k ORDER BY c;
> rows
| 1
| 2
SELECT DISTINCT k FROM dq GROUP BY k, v ORDER BY k;
> rows
| 1
| 2
| 3
| 4
| 5
SELECT DISTINCT COUNT(*) AS c, MIN(v) AS m FROM dq GROUP BY k ORDER BY c DESC, m;
> rows
| 2|1
| 2|5
| 2|7
| 1|1
SELECT DISTINCT COUNT(*) FROM dq GROUP BY k HAVING MIN(v) < 5;
> rows
| 2
| 1
SELECT c, COUNT(*) FROM (SELECT DISTINCT COUNT(*) AS c FROM dq GROUP BY k UNION ALL SELECT DISTINCT COUNT(DISTINCT v) FROM dq GROUP BY k) u GROUP BY c ORDER BY c;
> rows
| 1|2
| 2|2
SELECT m FROM (SELECT DISTINCT MAX(v) AS m FROM dq GROUP BY k UNION SELECT DISTINCT MIN(v) FROM dq GROUP BY k) u ORDER BY m;
> rows
| 1
| 2
| 5
| 7
| 8
SELECT m FROM (SELECT MAX(v) AS m FROM dq GROUP BY k UNION SELECT MIN(v) FROM dq GROUP BY k) u ORDER BY m;
> rows
| 1
| 2
| 5
| 7
| 8
