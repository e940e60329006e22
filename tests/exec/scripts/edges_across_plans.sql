-- Edge values where features meet, each asked once without and once with the index that can
-- serve it: the rows (or the error) must not depend on the plan.

-- An aggregate over no rows still gives its one row, which HAVING keeps or drops; MIN and MAX
-- taken from the driver's index as well.
CREATE TABLE g (k INTEGER PRIMARY KEY, v INTEGER);
> ok

INSERT INTO g VALUES (1, 10), (2, 20), (3, NULL);
> affected 3

SELECT COUNT(*) FROM g WHERE k > 5 HAVING COUNT(*) = 0;
> rows
| 0

SELECT SUM(v), COUNT(v) FROM g WHERE k > 5 HAVING SUM(v) IS NULL;
> rows
| NULL|0

SELECT MAX(v) FROM g WHERE k > 5 HAVING COUNT(*) > 0;
> rows

SELECT MIN(k) FROM g HAVING MIN(k) > 100;
> rows

SELECT MAX(k) FROM g WHERE k > 5 HAVING MAX(k) IS NULL;
> rows
| NULL

SELECT k, COUNT(*) FROM g WHERE k > 5 GROUP BY k HAVING COUNT(*) = 0;
> rows

-- NULLs in a composite key: a range on the first column with a condition on the second keeps
-- the rows whose second column is NULL out, through the index as without it.
CREATE TABLE nk (a INTEGER, b INTEGER, c INTEGER);
> ok

INSERT INTO nk VALUES (1, 1, 1), (1, NULL, 2), (1, 3, 3), (NULL, 1, 4), (NULL, NULL, 5), (2, NULL, 6), (2, 2, 7);
> affected 7

SELECT c FROM nk WHERE a = 1 AND b < 5 ORDER BY c;
> rows
| 1
| 3

SELECT c FROM nk WHERE a <= 2 AND b >= 1 ORDER BY c;
> rows
| 1
| 3
| 7

SELECT c FROM nk WHERE a IS NULL AND b = 1 ORDER BY c;
> rows
| 4

SELECT c FROM nk WHERE a = 1 AND b IS NULL ORDER BY c;
> rows
| 2

SELECT c FROM nk WHERE a = 2 AND b <> 2 ORDER BY c;
> rows

-- Row values over the same columns: a NULL member leaves a comparison unknown only where it is
-- reached before a known pair decides (for = and <>, when no known pair differs); BETWEEN is
-- unknown for any NULL member.
SELECT c FROM nk WHERE (a, b) > (1, 1) ORDER BY c;
> rows
| 3
| 6
| 7

SELECT c FROM nk WHERE (a, b) < (2, 2) ORDER BY c;
> rows
| 1
| 2
| 3

SELECT c FROM nk WHERE (a, b) >= (0, 5) ORDER BY c;
> rows
| 1
| 2
| 3
| 6
| 7

SELECT c FROM nk WHERE (a, b) <= (1, 1) ORDER BY c;
> rows
| 1

SELECT c FROM nk WHERE (a, b) <> (1, 2) ORDER BY c;
> rows
| 1
| 3
| 4
| 6
| 7

SELECT c FROM nk WHERE (a, b) = (1, 1) ORDER BY c;
> rows
| 1

SELECT c FROM nk WHERE (a, b) BETWEEN (0, 0) AND (3, 0) ORDER BY c;
> rows
| 1
| 3
| 7

SELECT c FROM nk WHERE (a, b) NOT BETWEEN (1, 2) AND (1, 9) ORDER BY c;
> rows
| 1
| 7

SELECT c FROM nk WHERE (a, b) > (1, CAST(NULL AS INTEGER)) ORDER BY c;
> rows
| 6
| 7

SELECT c FROM nk WHERE (a, b) <> (CAST(NULL AS INTEGER), 2) ORDER BY c;
> rows
| 1
| 3
| 4

CREATE INDEX nkab ON nk (a, b);
> ok

SELECT c FROM nk WHERE a = 1 AND b < 5 ORDER BY c;
> rows
| 1
| 3

SELECT c FROM nk WHERE a <= 2 AND b >= 1 ORDER BY c;
> rows
| 1
| 3
| 7

SELECT c FROM nk WHERE a IS NULL AND b = 1 ORDER BY c;
> rows
| 4

SELECT c FROM nk WHERE a = 1 AND b IS NULL ORDER BY c;
> rows
| 2

SELECT c FROM nk WHERE a = 2 AND b <> 2 ORDER BY c;
> rows

-- Row values over the same columns: a NULL member leaves a comparison unknown only where it is
-- reached before a known pair decides (for = and <>, when no known pair differs); BETWEEN is
-- unknown for any NULL member.
SELECT c FROM nk WHERE (a, b) > (1, 1) ORDER BY c;
> rows
| 3
| 6
| 7

SELECT c FROM nk WHERE (a, b) < (2, 2) ORDER BY c;
> rows
| 1
| 2
| 3

SELECT c FROM nk WHERE (a, b) >= (0, 5) ORDER BY c;
> rows
| 1
| 2
| 3
| 6
| 7

SELECT c FROM nk WHERE (a, b) <= (1, 1) ORDER BY c;
> rows
| 1

SELECT c FROM nk WHERE (a, b) <> (1, 2) ORDER BY c;
> rows
| 1
| 3
| 4
| 6
| 7

SELECT c FROM nk WHERE (a, b) = (1, 1) ORDER BY c;
> rows
| 1

SELECT c FROM nk WHERE (a, b) BETWEEN (0, 0) AND (3, 0) ORDER BY c;
> rows
| 1
| 3
| 7

SELECT c FROM nk WHERE (a, b) NOT BETWEEN (1, 2) AND (1, 9) ORDER BY c;
> rows
| 1
| 7

SELECT c FROM nk WHERE (a, b) > (1, CAST(NULL AS INTEGER)) ORDER BY c;
> rows
| 6
| 7

SELECT c FROM nk WHERE (a, b) <> (CAST(NULL AS INTEGER), 2) ORDER BY c;
> rows
| 1
| 3
| 4

-- LIKE with an escape character under a case-insensitive collation, and under a locale one an
-- index cannot serve by prefix.
CREATE TABLE lk (id INTEGER, t VARCHAR(20) COLLATE UNI_CI);
> ok

INSERT INTO lk VALUES (1, 'a_b'), (2, 'A_B'), (3, 'axb'), (4, 'a%c'), (5, 'A%C'), (6, 'ab'), (7, 'a\b'), (8, 'Ä_b');
> affected 8

CREATE TABLE ld (id INTEGER, t VARCHAR(20) COLLATE DEU_CI);
> ok

INSERT INTO ld VALUES (1, 'a_b'), (2, 'A_B'), (3, 'axb'), (4, 'ä_b'), (5, 'Ä%c'), (6, 'ab');
> affected 6

SELECT id FROM lk WHERE t LIKE 'a\_%' ESCAPE '\' ORDER BY id;
> rows
| 1
| 2

SELECT id FROM lk WHERE t LIKE 'A!%%' ESCAPE '!' ORDER BY id;
> rows
| 4
| 5

SELECT id FROM lk WHERE t LIKE 'a\\%' ESCAPE '\' ORDER BY id;
> rows
| 7

SELECT id FROM lk WHERE t NOT LIKE 'a\_%' ESCAPE '\' ORDER BY id;
> rows
| 3
| 4
| 5
| 6
| 7
| 8

SELECT id FROM ld WHERE t LIKE 'ä\_%' ESCAPE '\' ORDER BY id;
> rows
| 4

SELECT id FROM ld WHERE t LIKE 'Ä!%%' ESCAPE '!' ORDER BY id;
> rows
| 5

CREATE INDEX lkt ON lk (t);
> ok

CREATE INDEX ldt ON ld (t);
> ok

SELECT id FROM lk WHERE t LIKE 'a\_%' ESCAPE '\' ORDER BY id;
> rows
| 1
| 2

SELECT id FROM lk WHERE t LIKE 'A!%%' ESCAPE '!' ORDER BY id;
> rows
| 4
| 5

SELECT id FROM lk WHERE t LIKE 'a\\%' ESCAPE '\' ORDER BY id;
> rows
| 7

SELECT id FROM lk WHERE t NOT LIKE 'a\_%' ESCAPE '\' ORDER BY id;
> rows
| 3
| 4
| 5
| 6
| 7
| 8

SELECT id FROM ld WHERE t LIKE 'ä\_%' ESCAPE '\' ORDER BY id;
> rows
| 4

SELECT id FROM ld WHERE t LIKE 'Ä!%%' ESCAPE '!' ORDER BY id;
> rows
| 5

-- CAST of text to a number or a date at the edges of its range, in a condition an index serves
-- or a scan evaluates: the same rows, or the same conversion error.
CREATE TABLE cv (id INTEGER, n INTEGER, d DATE, s VARCHAR(30));
> ok

INSERT INTO cv VALUES (1, 2147483647, DATE '9999-12-31', '2147483647'), (2, -2147483648, DATE '0001-01-01', '12abc'), (3, 0, DATE '2024-02-29', '-0'), (4, NULL, NULL, '9999-12-31');
> affected 4

SELECT id FROM cv WHERE n = CAST('2147483647' AS INTEGER) ORDER BY id;
> rows
| 1

SELECT id FROM cv WHERE n = CAST('2147483648' AS INTEGER) ORDER BY id;
> error 1001: A filter error occurred (An error occurred with the value 2147483648 (The value is out of the range of permissible values for the Integer type))

SELECT id FROM cv WHERE n >= CAST('-2147483648' AS INTEGER) ORDER BY id;
> rows
| 1
| 2
| 3

SELECT id FROM cv WHERE n < CAST('-2147483649' AS BIGINT) ORDER BY id;
> rows

SELECT id FROM cv WHERE n = CAST('-0' AS INTEGER) ORDER BY id;
> rows
| 3

SELECT id FROM cv WHERE n = CAST(s AS INTEGER) ORDER BY id;
> error 1001: A filter error occurred (An error occurred with the value 12abc (A conversion error occurred with the value 12abc))

SELECT id FROM cv WHERE n > 2147483646.5 ORDER BY id;
> rows
| 1

SELECT id FROM cv WHERE n < -2147483647.5 ORDER BY id;
> rows
| 2

SELECT id FROM cv WHERE d = CAST('9999-12-31' AS DATE) ORDER BY id;
> rows
| 1

SELECT id FROM cv WHERE d = CAST('2024-02-30' AS DATE) ORDER BY id;
> error 1001: A filter error occurred (An error occurred with the value 2024-02-30 (A conversion error occurred with the value 2024-02-30))

SELECT id FROM cv WHERE d < CAST('0001-01-02' AS DATE) ORDER BY id;
> rows
| 2

SELECT id FROM cv WHERE d > TIMESTAMP '9999-12-30 12:00:00' ORDER BY id;
> rows
| 1

CREATE INDEX cvn ON cv (n);
> ok

CREATE INDEX cvd ON cv (d);
> ok

SELECT id FROM cv WHERE n = CAST('2147483647' AS INTEGER) ORDER BY id;
> rows
| 1

SELECT id FROM cv WHERE n = CAST('2147483648' AS INTEGER) ORDER BY id;
> error 1001: A filter error occurred (An error occurred with the value 2147483648 (The value is out of the range of permissible values for the Integer type))

SELECT id FROM cv WHERE n >= CAST('-2147483648' AS INTEGER) ORDER BY id;
> rows
| 1
| 2
| 3

SELECT id FROM cv WHERE n < CAST('-2147483649' AS BIGINT) ORDER BY id;
> rows

SELECT id FROM cv WHERE n = CAST('-0' AS INTEGER) ORDER BY id;
> rows
| 3

SELECT id FROM cv WHERE n = CAST(s AS INTEGER) ORDER BY id;
> error 1001: A filter error occurred (An error occurred with the value 12abc (A conversion error occurred with the value 12abc))

SELECT id FROM cv WHERE n > 2147483646.5 ORDER BY id;
> rows
| 1

SELECT id FROM cv WHERE n < -2147483647.5 ORDER BY id;
> rows
| 2

SELECT id FROM cv WHERE d = CAST('9999-12-31' AS DATE) ORDER BY id;
> rows
| 1

SELECT id FROM cv WHERE d = CAST('2024-02-30' AS DATE) ORDER BY id;
> error 1001: A filter error occurred (An error occurred with the value 2024-02-30 (A conversion error occurred with the value 2024-02-30))

SELECT id FROM cv WHERE d < CAST('0001-01-02' AS DATE) ORDER BY id;
> rows
| 2

SELECT id FROM cv WHERE d > TIMESTAMP '9999-12-30 12:00:00' ORDER BY id;
> rows
| 1
