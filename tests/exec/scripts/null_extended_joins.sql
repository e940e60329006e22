-- Tables joined beneath an outer-joined table that found no partner: the missing partner and every
-- table joined beneath it read NULL, and the outer row comes out once. Join chains nest to the
-- right: `a LEFT JOIN b ON .. JOIN c ON ..` is `a LEFT JOIN (b JOIN c ON ..) ON ..`. The ON
-- conditions beneath hold on NULLs (IS NULL, COALESCE, OR), so a table positioned against the
-- missing row would find rows. Each query runs over scans first, then again over indexes on the
-- joined columns with repeated outer keys (a key probe's row kept for the next probe of its key).
CREATE TABLE pa (k INTEGER);
> ok
CREATE TABLE pb (k INTEGER);
> ok
CREATE TABLE pc (v INTEGER);
> ok
INSERT INTO pa (k) VALUES (1), (2);
> affected 2
INSERT INTO pb (k) VALUES (1);
> affected 1
INSERT INTO pc (v) VALUES (10), (20), (30);
> affected 3
CREATE TABLE s1 (a INTEGER, k INTEGER);
> ok
CREATE TABLE s2 (k INTEGER);
> ok
CREATE TABLE s3 (k INTEGER);
> ok
CREATE TABLE rd (k INTEGER, v INTEGER);
> ok
INSERT INTO s1 (a, k) VALUES (1, 1), (2, 2);
> affected 2
INSERT INTO s2 (k) VALUES (1), (2), (3);
> affected 3
INSERT INTO s3 (k) VALUES (1), (3);
> affected 2
INSERT INTO rd (k, v) VALUES (1, 10), (2, 20);
> affected 2
CREATE TABLE ea (k INTEGER);
> ok
CREATE TABLE eb (k INTEGER, a INTEGER);
> ok
CREATE TABLE ec (k INTEGER);
> ok
INSERT INTO ea (k) VALUES (1), (2);
> affected 2
INSERT INTO eb (k, a) VALUES (1, 10);
> affected 1
INSERT INTO ec (k) VALUES (1), (2);
> affected 2
CREATE TABLE ta (k INTEGER);
> ok
CREATE TABLE tb (k INTEGER, a INTEGER);
> ok
CREATE TABLE tc (k INTEGER);
> ok
CREATE TABLE td (x INTEGER);
> ok
INSERT INTO ta (k) VALUES (1), (2), (3), (4);
> affected 4
INSERT INTO tb (k, a) VALUES (1, NULL), (2, 5), (4, 9);
> affected 3
INSERT INTO tc (k) VALUES (5), (6);
> affected 2
INSERT INTO td (x) VALUES (7);
> affected 1

-- The joined table of a RIGHT JOIN without a partner: the row once, its inner-joined table NULL,
-- not multiplied by it nor filled from it.
SELECT pa.k, pb.k, pc.v FROM pb JOIN pc ON pc.v > 5 RIGHT JOIN pa ON pb.k = pa.k ORDER BY pa.k, pc.v;
> rows
| 1|1|10
| 1|1|20
| 1|1|30
| 2|NULL|NULL
SELECT pa.k, pb.k, pc.v FROM pa LEFT JOIN pb ON pb.k = pa.k JOIN pc ON pc.v > 5 ORDER BY pa.k, pc.v;
> rows
| 1|1|10
| 1|1|20
| 1|1|30
| 2|NULL|NULL
SELECT COUNT(*), COUNT(pc.v) FROM pb JOIN pc ON pc.v > 5 RIGHT JOIN pa ON pb.k = pa.k;
> rows
| 4|3
SELECT pa.k FROM pa LEFT JOIN pb ON pb.k = pa.k JOIN pc ON pc.v > 5 WHERE pc.v IS NULL;
> rows
| 2
-- An ON condition on one table of the inner join beneath the outer join decides only whether the
-- outer row finds a partner: it never drops the outer row.
SELECT pa.k, pb.k, pc.v FROM pa LEFT JOIN pb ON pb.k = pa.k JOIN pc ON pb.k > 5 ORDER BY pa.k;
> rows
| 1|NULL|NULL
| 2|NULL|NULL
SELECT pa.k, pb.k, pc.v FROM pa LEFT JOIN pb ON pb.k = pa.k JOIN pc ON pc.v = 20 ORDER BY pa.k;
> rows
| 1|1|20
| 2|NULL|NULL

-- A table whose rows all failed its inner join reads no row, nor do the tables joined to it: s1
-- does not keep the row it tried last, and rd, beneath the missing s3, finds none although
-- `s1.a IS NULL` holds on the NULL row.
SELECT s1.a, s3.k, rd.v, s2.k FROM s1 RIGHT JOIN s3 ON s1.k = s3.k JOIN rd ON rd.k = 1 AND s1.a IS NULL RIGHT JOIN s2 ON s3.k = s2.k ORDER BY s2.k;
> rows
| NULL|NULL|NULL|1
| NULL|NULL|NULL|2
| NULL|3|10|3

-- A join whose condition reads the table of an earlier join beside it (the turned RIGHT JOIN
-- leaves u3 joining u1, then ud reading u1): when ud finds no row, u1 moves to its next match
-- before u3's row is given up, both in the first search and after a row came out (u1's rows for
-- k 1 alternate between failing and passing `u1.a IS NULL`).
CREATE TABLE u1 (a INTEGER, k INTEGER);
> ok
CREATE TABLE u2 (k INTEGER);
> ok
CREATE TABLE u3 (k INTEGER);
> ok
CREATE TABLE ud (k INTEGER, v INTEGER);
> ok
INSERT INTO u1 (a, k) VALUES (1, 1), (NULL, 1), (1, 1), (NULL, 1), (2, 2), (3, 4);
> affected 6
INSERT INTO u2 (k) VALUES (1), (2), (3), (4);
> affected 4
INSERT INTO u3 (k) VALUES (1), (3), (4);
> affected 3
INSERT INTO ud (k, v) VALUES (1, 10), (2, 20);
> affected 2
SELECT u1.a, u1.k, u3.k, ud.v, u2.k FROM u1 RIGHT JOIN u3 ON u1.k = u3.k JOIN ud ON ud.k = 1 AND u1.a IS NULL RIGHT JOIN u2 ON u3.k = u2.k ORDER BY u2.k;
> rows
| NULL|1|1|10|1
| NULL|1|1|10|1
| NULL|NULL|NULL|NULL|2
| NULL|NULL|3|10|3
| NULL|NULL|NULL|NULL|4

-- eb without a partner: ec beneath it is not positioned against its NULL row (COALESCE would find 2).
SELECT ea.k, eb.k, ec.k FROM ea LEFT JOIN eb ON ea.k = eb.k JOIN ec ON COALESCE(eb.a, 2) = ec.k ORDER BY ea.k;
> rows
| 1|NULL|NULL
| 2|NULL|NULL

-- A LEFT JOIN beneath a LEFT JOIN's missing partner (ta 3), and beneath a partner whose own LEFT
-- JOIN found none (ta 4: tc NULL, and td, inner-joined to tc, NULL with it though its OR holds).
SELECT ta.k, tb.k, tc.k FROM ta LEFT JOIN tb ON tb.k = ta.k LEFT JOIN tc ON tc.k = tb.a OR tb.a IS NULL ORDER BY ta.k, tc.k;
> rows
| 1|1|5
| 1|1|6
| 2|2|5
| 3|NULL|NULL
| 4|4|NULL
SELECT ta.k, tb.k, tc.k, td.x FROM ta LEFT JOIN tb ON tb.k = ta.k LEFT JOIN tc ON COALESCE(tb.a, 5) = tc.k JOIN td ON td.x > tc.k OR tc.k IS NULL ORDER BY ta.k;
> rows
| 1|1|5|7
| 2|2|5|7
| 3|NULL|NULL|NULL
| 4|4|NULL|NULL
SELECT ta.k FROM ta LEFT JOIN tb ON tb.k = ta.k LEFT JOIN tc ON tc.k = tb.a OR tb.a IS NULL WHERE tc.k IS NULL ORDER BY ta.k;
> rows
| 3
| 4
SELECT ta.k, COUNT(*), COUNT(tc.k) FROM ta LEFT JOIN tb ON tb.k = ta.k LEFT JOIN tc ON tc.k = tb.a OR tb.a IS NULL GROUP BY ta.k ORDER BY ta.k;
> rows
| 1|2|2
| 2|1|1
| 3|1|0
| 4|1|0

-- The same join inside a view and a derived table, and rows written from it.
CREATE VIEW tv AS SELECT ta.k AS k, tc.k AS c, td.x AS x FROM ta LEFT JOIN tb ON tb.k = ta.k LEFT JOIN tc ON COALESCE(tb.a, 5) = tc.k JOIN td ON td.x > tc.k OR tc.k IS NULL;
> ok
SELECT k, c, x FROM tv ORDER BY k;
> rows
| 1|5|7
| 2|5|7
| 3|NULL|NULL
| 4|NULL|NULL
SELECT d.k FROM (SELECT ta.k AS k, tc.k AS c FROM ta LEFT JOIN tb ON tb.k = ta.k LEFT JOIN tc ON tc.k = tb.a OR tb.a IS NULL) d WHERE d.c IS NULL ORDER BY d.k;
> rows
| 3
| 4
CREATE TABLE tw (k INTEGER, c INTEGER);
> ok
INSERT INTO tw (k, c) SELECT pa.k, pc.v FROM pa LEFT JOIN pb ON pb.k = pa.k JOIN pc ON pc.v > 5;
> affected 4
SELECT COUNT(*), COUNT(c) FROM tw;
> rows
| 4|3

-- Over indexes on the joined columns, with outer keys repeated: a joined table found by a key
-- probe keeps its row for the next probe of that key, and the tables joined beneath it read NULL
-- all the same when its own joins fail.
CREATE INDEX pbk ON pb (k);
> ok
CREATE INDEX pcv ON pc (v);
> ok
CREATE INDEX s1k ON s1 (k);
> ok
CREATE INDEX s3k ON s3 (k);
> ok
CREATE INDEX rdk ON rd (k);
> ok
CREATE INDEX ebk ON eb (k);
> ok
CREATE INDEX eck ON ec (k);
> ok
CREATE INDEX tbk ON tb (k);
> ok
CREATE INDEX tck ON tc (k);
> ok
INSERT INTO pa (k) VALUES (1), (2);
> affected 2
INSERT INTO s2 (k) VALUES (1), (3);
> affected 2
INSERT INTO ea (k) VALUES (1), (2);
> affected 2
INSERT INTO ta (k) VALUES (3), (4);
> affected 2
SELECT pa.k, pb.k, pc.v FROM pb JOIN pc ON pc.v > 5 RIGHT JOIN pa ON pb.k = pa.k ORDER BY pa.k, pc.v;
> rows
| 1|1|10
| 1|1|10
| 1|1|20
| 1|1|20
| 1|1|30
| 1|1|30
| 2|NULL|NULL
| 2|NULL|NULL
SELECT COUNT(*), COUNT(pc.v) FROM pa LEFT JOIN pb ON pb.k = pa.k JOIN pc ON pc.v > 5;
> rows
| 8|6
SELECT s1.a, s3.k, rd.v, s2.k FROM s1 RIGHT JOIN s3 ON s1.k = s3.k JOIN rd ON rd.k = 1 AND s1.a IS NULL RIGHT JOIN s2 ON s3.k = s2.k ORDER BY s2.k;
> rows
| NULL|NULL|NULL|1
| NULL|NULL|NULL|1
| NULL|NULL|NULL|2
| NULL|3|10|3
| NULL|3|10|3
SELECT ea.k, eb.k, ec.k FROM ea LEFT JOIN eb ON ea.k = eb.k JOIN ec ON COALESCE(eb.a, 2) = ec.k ORDER BY ea.k;
> rows
| 1|NULL|NULL
| 1|NULL|NULL
| 2|NULL|NULL
| 2|NULL|NULL
SELECT ta.k, tb.k, tc.k, td.x FROM ta LEFT JOIN tb ON tb.k = ta.k LEFT JOIN tc ON COALESCE(tb.a, 5) = tc.k JOIN td ON td.x > tc.k OR tc.k IS NULL ORDER BY ta.k;
> rows
| 1|1|5|7
| 2|2|5|7
| 3|NULL|NULL|NULL
| 3|NULL|NULL|NULL
| 4|4|NULL|NULL
| 4|4|NULL|NULL
SELECT ta.k, COUNT(*), COUNT(tc.k) FROM ta LEFT JOIN tb ON tb.k = ta.k LEFT JOIN tc ON tc.k = tb.a OR tb.a IS NULL GROUP BY ta.k ORDER BY ta.k;
> rows
| 1|2|2
| 2|1|1
| 3|2|0
| 4|2|0
-- The join reading an earlier join's table, over indexes on the joined columns.
CREATE INDEX u1k ON u1 (k);
> ok
CREATE INDEX u3k ON u3 (k);
> ok
CREATE INDEX udk ON ud (k);
> ok
-- A key probe's kept row whose own joins fail for a later outer row (the second qt row keeps qj's
-- row, the third reads it, and qx, which reads qt.x, fails): qy, joined beside qx, reads NULL
-- with qj.
CREATE TABLE qt (k INTEGER, x INTEGER);
> ok
CREATE TABLE qj (k INTEGER);
> ok
CREATE TABLE qy (k INTEGER, w INTEGER);
> ok
CREATE TABLE qx (k INTEGER, v INTEGER);
> ok
CREATE INDEX qjk ON qj (k);
> ok
INSERT INTO qt (k, x) VALUES (1, 10), (1, 10), (1, 99);
> affected 3
INSERT INTO qj (k) VALUES (1);
> affected 1
INSERT INTO qy (k, w) VALUES (1, 5);
> affected 1
INSERT INTO qx (k, v) VALUES (1, 10);
> affected 1
SELECT qt.x, qj.k, qy.w, qx.v FROM qt LEFT JOIN qj ON qj.k = qt.k LEFT JOIN qy ON qy.k = qj.k JOIN qx ON qx.v = qt.x AND qx.k = qj.k ORDER BY qt.x;
> rows
| 10|1|5|10
| 10|1|5|10
| 99|NULL|NULL|NULL

-- An inner join whose ON condition names only its own table becomes a cross join with a filter
-- on that table. Beneath an outer join it stays beneath it: the join order does not make a
-- table of that chain the driver (which left fc and fd unread, on stale rows, and fb partnered
-- without them), and a WHERE condition on a table beneath it still drops the rows it fails; in a
-- view, a derived table and INSERT ... SELECT alike.
CREATE TABLE fa (a INTEGER);
> ok
CREATE TABLE fb (a INTEGER);
> ok
CREATE TABLE fc (a INTEGER, b INTEGER);
> ok
CREATE TABLE fd (a INTEGER);
> ok
INSERT INTO fa (a) VALUES (1), (3), (NULL), (6);
> affected 4
INSERT INTO fb (a) VALUES (1), (3);
> affected 2
INSERT INTO fc (a, b) VALUES (1, 10), (2, 20);
> affected 2
INSERT INTO fd (a) VALUES (2), (7);
> affected 2
SELECT fa.a, fb.a, fc.a, fd.a FROM fa LEFT JOIN fb ON fa.a = fb.a JOIN fc ON fc.b = 6 JOIN fd ON fc.a = fd.a ORDER BY fa.a;
> rows
| NULL|NULL|NULL|NULL
| 1|NULL|NULL|NULL
| 3|NULL|NULL|NULL
| 6|NULL|NULL|NULL
SELECT fa.a, fb.a, fc.a, fd.a FROM fa LEFT JOIN fb ON fa.a = fb.a JOIN fc ON fc.b = 20 JOIN fd ON fc.a = fd.a ORDER BY fa.a;
> rows
| NULL|NULL|NULL|NULL
| 1|1|2|2
| 3|3|2|2
| 6|NULL|NULL|NULL
SELECT fa.a FROM fa LEFT JOIN fb ON fa.a = fb.a JOIN fc ON fc.b = 20 JOIN fd ON fc.a = fd.a WHERE fd.a IS NULL ORDER BY fa.a;
> rows
| NULL
| 6
SELECT COUNT(*), COUNT(fd.a) FROM fa LEFT JOIN fb ON fa.a = fb.a JOIN fc ON fc.b = 20 JOIN fd ON fc.a = fd.a;
> rows
| 4|2
CREATE INDEX fbk ON fb (a);
> ok
CREATE INDEX fda ON fd (a);
> ok
SELECT fa.a, fb.a, fc.a, fd.a FROM fa LEFT JOIN fb ON fa.a = fb.a JOIN fc ON fc.b = 20 JOIN fd ON fc.a = fd.a WHERE fd.a = 2 OR fa.a > 5 ORDER BY fa.a;
> rows
| 1|1|2|2
| 3|3|2|2
| 6|NULL|NULL|NULL
SELECT fb.a, fc.a, fd.a FROM fb JOIN fc ON fc.b = 20 JOIN fd ON fc.a = fd.a ORDER BY fb.a;
> rows
| 1|2|2
| 3|2|2
CREATE VIEW fv AS SELECT fa.a AS k, fd.a AS d FROM fa LEFT JOIN fb ON fa.a = fb.a JOIN fc ON fc.b = 20 JOIN fd ON fc.a = fd.a;
> ok
SELECT x.k, x.d FROM (SELECT k, d FROM fv) x ORDER BY x.k;
> rows
| NULL|NULL
| 1|2
| 3|2
| 6|NULL
CREATE TABLE fw (k INTEGER, d INTEGER);
> ok
INSERT INTO fw (k, d) SELECT fa.a, fd.a FROM fa LEFT JOIN fb ON fa.a = fb.a JOIN fc ON fc.b = 20 JOIN fd ON fc.a = fd.a;
> affected 4
SELECT COUNT(*), COUNT(d) FROM fw;
> rows
| 4|2

-- An inner join's ON condition on another table of the chain beneath the outer join (not one of
-- the join's own two tables) stays in that join: in WHERE it would drop the outer rows without a
-- partner. With and without a cross join in the chain.
CREATE TABLE ga (k INTEGER, v INTEGER);
> ok
CREATE TABLE gb (k INTEGER, v INTEGER);
> ok
CREATE TABLE gc (k INTEGER, v INTEGER);
> ok
CREATE TABLE gd (k INTEGER, v INTEGER);
> ok
CREATE TABLE ge (k INTEGER, v INTEGER);
> ok
INSERT INTO ga (k, v) VALUES (1, 10), (2, 20), (3, 30);
> affected 3
INSERT INTO gb (k, v) VALUES (1, 1), (2, 2);
> affected 2
INSERT INTO gc (k, v) VALUES (1, 5), (2, 6);
> affected 2
INSERT INTO gd (k, v) VALUES (5, 0), (6, 0);
> affected 2
INSERT INTO ge (k, v) VALUES (5, 0), (6, 0);
> affected 2
SELECT ga.k, gb.k, gc.k, gd.k, ge.k FROM ga LEFT JOIN gb ON gb.k = ga.k JOIN gc ON gc.v > 0 JOIN gd ON gd.k = gc.v JOIN ge ON ge.k = gd.k AND gc.k = 1 ORDER BY ga.k;
> rows
| 1|1|1|5|5
| 2|2|1|5|5
| 3|NULL|NULL|NULL|NULL
SELECT ga.k, gb.k, gc.k, gd.k FROM ga LEFT JOIN gb ON gb.k = ga.k JOIN gc ON gc.k = gb.k JOIN gd ON gd.k = gc.v AND gb.v = 1 ORDER BY ga.k;
> rows
| 1|1|1|5
| 2|NULL|NULL|NULL
| 3|NULL|NULL|NULL
-- Beneath the outer join, a condition on the table that drives it stays in the nested join: the
-- rows of ga whose condition fails come out with NULLs, they are not dropped.
SELECT ga.k, gb.k, gc.k FROM ga LEFT JOIN gb ON ga.k = gb.k JOIN gc ON gc.k = gb.k AND ga.v = 20 ORDER BY ga.k;
> rows
| 1|NULL|NULL
| 2|2|2
| 3|NULL|NULL
