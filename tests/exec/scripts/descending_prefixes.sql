-- A literal-prefix LIKE over an index whose first column is descending, over tables of several
-- index leaves: a single text column, a text before an integer, a text before a descending
-- integer, a text ignoring case in code order, and a text under a case-insensitive locale
-- collation. Each finds the rows a range or a scan finds, as SELECT and COUNT(*), and UPDATE and
-- DELETE change exactly those rows.

-- CREATE INDEX dp1_s ON dp1 (s DESC)

CREATE TABLE dp1 (k INTEGER NOT NULL, s VARCHAR(8), PRIMARY KEY (k));
> ok

CREATE INDEX dp1_s ON dp1 (s DESC);
> ok

INSERT INTO dp1 (k, s) VALUES (1, 'ab'), (2, 'abd'), (3, 'abc'), (4, 'b');
> affected 4

INSERT INTO dp1 (k, s) SELECT k + (SELECT MAX(k) FROM dp1), s FROM dp1;
> affected 4

INSERT INTO dp1 (k, s) SELECT k + (SELECT MAX(k) FROM dp1), s FROM dp1;
> affected 8

INSERT INTO dp1 (k, s) SELECT k + (SELECT MAX(k) FROM dp1), s FROM dp1;
> affected 16

INSERT INTO dp1 (k, s) SELECT k + (SELECT MAX(k) FROM dp1), s FROM dp1;
> affected 32

INSERT INTO dp1 (k, s) SELECT k + (SELECT MAX(k) FROM dp1), s FROM dp1;
> affected 64

INSERT INTO dp1 (k, s) SELECT k + (SELECT MAX(k) FROM dp1), s FROM dp1;
> affected 128

INSERT INTO dp1 (k, s) SELECT k + (SELECT MAX(k) FROM dp1), s FROM dp1;
> affected 256

INSERT INTO dp1 (k, s) SELECT k + (SELECT MAX(k) FROM dp1), s FROM dp1;
> affected 512

INSERT INTO dp1 (k, s) SELECT k + (SELECT MAX(k) FROM dp1), s FROM dp1;
> affected 1024

INSERT INTO dp1 (k, s) SELECT k + (SELECT MAX(k) FROM dp1), s FROM dp1;
> affected 2048

INSERT INTO dp1 (k, s) VALUES (5001, 'abz'), (5002, 'a'), (5003, 'ac'), (5004, 'ABD'), (5005, NULL), (5006, 'aba'), (5007, 'abdz');
> affected 7

SELECT COUNT(*) FROM dp1 WHERE s LIKE 'ab%';
> rows
| 3075

SELECT COUNT(*) FROM dp1 WHERE s LIKE 'a%';
> rows
| 3077

SELECT COUNT(*) FROM dp1 WHERE s LIKE 'abd%';
> rows
| 1025

SELECT COUNT(*) FROM dp1 WHERE s LIKE 'abc%';
> rows
| 1024

SELECT COUNT(*) FROM dp1 WHERE s LIKE 'b%';
> rows
| 1024

SELECT COUNT(*) FROM dp1 WHERE s LIKE 'abz%';
> rows
| 1

SELECT COUNT(*) FROM dp1 WHERE s LIKE 'abdz%';
> rows
| 1

SELECT COUNT(*) FROM dp1 WHERE s LIKE 'ac%';
> rows
| 1

SELECT COUNT(*) FROM dp1 WHERE s LIKE 'zz%';
> rows
| 0

SELECT COUNT(*) FROM dp1 WHERE s NOT LIKE 'ab%';
> rows
| 1027

SELECT COUNT(*) FROM dp1 WHERE s >= 'ab' AND s < 'ac';
> rows
| 3075

SELECT s, COUNT(*) FROM dp1 WHERE s LIKE 'ab%' GROUP BY s ORDER BY s;
> rows
| ab|1024
| aba|1
| abc|1024
| abd|1024
| abdz|1
| abz|1

SELECT k, s FROM dp1 WHERE s LIKE 'abz%' OR s LIKE 'abdz%' OR s LIKE 'aba%' ORDER BY k;
> rows
| 5001|abz
| 5006|aba
| 5007|abdz

SELECT k, s FROM dp1 WHERE s LIKE 'ab%' AND k > 4090 ORDER BY k;
> rows
| 4091|abc
| 4093|ab
| 4094|abd
| 4095|abc
| 5001|abz
| 5006|aba
| 5007|abdz

UPDATE dp1 SET s = 'abe' WHERE s LIKE 'abd%';
> affected 1025

SELECT COUNT(*) FROM dp1 WHERE s LIKE 'abd%';
> rows
| 0

SELECT COUNT(*) FROM dp1 WHERE s LIKE 'abe%';
> rows
| 1025

DELETE FROM dp1 WHERE s LIKE 'ab%';
> affected 3075

SELECT COUNT(*) FROM dp1 WHERE s LIKE 'a%';
> rows
| 2

SELECT COUNT(*), MIN(s), MAX(s) FROM dp1;
> rows
| 1028|ABD|b

SELECT k, s FROM dp1 WHERE s LIKE 'a%' ORDER BY k;
> rows
| 5002|a
| 5003|ac

-- CREATE INDEX dp2_sb ON dp2 (s DESC, b)

CREATE TABLE dp2 (k INTEGER NOT NULL, s VARCHAR(8), b INTEGER, PRIMARY KEY (k));
> ok

CREATE INDEX dp2_sb ON dp2 (s DESC, b);
> ok

INSERT INTO dp2 (k, s, b) VALUES (1, 'ab', 1), (2, 'abd', 2), (3, 'abc', 3), (4, 'b', 1);
> affected 4

INSERT INTO dp2 (k, s, b) SELECT k + (SELECT MAX(k) FROM dp2), s, b + 1 FROM dp2;
> affected 4

INSERT INTO dp2 (k, s, b) SELECT k + (SELECT MAX(k) FROM dp2), s, b + 1 FROM dp2;
> affected 8

INSERT INTO dp2 (k, s, b) SELECT k + (SELECT MAX(k) FROM dp2), s, b + 1 FROM dp2;
> affected 16

INSERT INTO dp2 (k, s, b) SELECT k + (SELECT MAX(k) FROM dp2), s, b + 1 FROM dp2;
> affected 32

INSERT INTO dp2 (k, s, b) SELECT k + (SELECT MAX(k) FROM dp2), s, b + 1 FROM dp2;
> affected 64

INSERT INTO dp2 (k, s, b) SELECT k + (SELECT MAX(k) FROM dp2), s, b + 1 FROM dp2;
> affected 128

INSERT INTO dp2 (k, s, b) SELECT k + (SELECT MAX(k) FROM dp2), s, b + 1 FROM dp2;
> affected 256

INSERT INTO dp2 (k, s, b) SELECT k + (SELECT MAX(k) FROM dp2), s, b + 1 FROM dp2;
> affected 512

INSERT INTO dp2 (k, s, b) SELECT k + (SELECT MAX(k) FROM dp2), s, b + 1 FROM dp2;
> affected 1024

INSERT INTO dp2 (k, s, b) SELECT k + (SELECT MAX(k) FROM dp2), s, b + 1 FROM dp2;
> affected 2048

INSERT INTO dp2 (k, s, b) VALUES (5001, 'abz', 1), (5002, 'a', 2), (5003, 'ac', 3), (5004, 'ABD', 4), (5005, NULL, 5), (5006, 'aba', 6), (5007, 'abdz', 7);
> affected 7

SELECT COUNT(*) FROM dp2 WHERE s LIKE 'ab%';
> rows
| 3075

SELECT COUNT(*) FROM dp2 WHERE s LIKE 'a%';
> rows
| 3077

SELECT COUNT(*) FROM dp2 WHERE s LIKE 'abd%';
> rows
| 1025

SELECT COUNT(*) FROM dp2 WHERE s LIKE 'abc%';
> rows
| 1024

SELECT COUNT(*) FROM dp2 WHERE s LIKE 'b%';
> rows
| 1024

SELECT COUNT(*) FROM dp2 WHERE s LIKE 'abz%';
> rows
| 1

SELECT COUNT(*) FROM dp2 WHERE s LIKE 'abdz%';
> rows
| 1

SELECT COUNT(*) FROM dp2 WHERE s LIKE 'ac%';
> rows
| 1

SELECT COUNT(*) FROM dp2 WHERE s LIKE 'zz%';
> rows
| 0

SELECT COUNT(*) FROM dp2 WHERE s NOT LIKE 'ab%';
> rows
| 1027

SELECT COUNT(*) FROM dp2 WHERE s >= 'ab' AND s < 'ac';
> rows
| 3075

SELECT s, COUNT(*) FROM dp2 WHERE s LIKE 'ab%' GROUP BY s ORDER BY s;
> rows
| ab|1024
| aba|1
| abc|1024
| abd|1024
| abdz|1
| abz|1

SELECT k, s FROM dp2 WHERE s LIKE 'abz%' OR s LIKE 'abdz%' OR s LIKE 'aba%' ORDER BY k;
> rows
| 5001|abz
| 5006|aba
| 5007|abdz

SELECT k, s FROM dp2 WHERE s LIKE 'ab%' AND k > 4090 ORDER BY k;
> rows
| 4091|abc
| 4093|ab
| 4094|abd
| 4095|abc
| 5001|abz
| 5006|aba
| 5007|abdz

SELECT COUNT(*), MIN(k), MAX(k) FROM dp2 WHERE s LIKE 'abc%' AND b = 5;
> rows
| 45|15|3075

UPDATE dp2 SET s = 'abe' WHERE s LIKE 'abd%';
> affected 1025

SELECT COUNT(*) FROM dp2 WHERE s LIKE 'abd%';
> rows
| 0

SELECT COUNT(*) FROM dp2 WHERE s LIKE 'abe%';
> rows
| 1025

DELETE FROM dp2 WHERE s LIKE 'ab%';
> affected 3075

SELECT COUNT(*) FROM dp2 WHERE s LIKE 'a%';
> rows
| 2

SELECT COUNT(*), MIN(s), MAX(s) FROM dp2;
> rows
| 1028|ABD|b

SELECT k, s FROM dp2 WHERE s LIKE 'a%' ORDER BY k;
> rows
| 5002|a
| 5003|ac

-- CREATE INDEX dp3_yx ON dp3 (y DESC, x DESC)

CREATE TABLE dp3 (k INTEGER NOT NULL, y VARCHAR(8), x INTEGER, PRIMARY KEY (k));
> ok

CREATE INDEX dp3_yx ON dp3 (y DESC, x DESC);
> ok

INSERT INTO dp3 (k, y, x) VALUES (1, 'ab', 1), (2, 'abd', 2), (3, 'abc', 3), (4, 'b', 4);
> affected 4

INSERT INTO dp3 (k, y, x) SELECT k + (SELECT MAX(k) FROM dp3), y, x + 1 FROM dp3;
> affected 4

INSERT INTO dp3 (k, y, x) SELECT k + (SELECT MAX(k) FROM dp3), y, x + 1 FROM dp3;
> affected 8

INSERT INTO dp3 (k, y, x) SELECT k + (SELECT MAX(k) FROM dp3), y, x + 1 FROM dp3;
> affected 16

INSERT INTO dp3 (k, y, x) SELECT k + (SELECT MAX(k) FROM dp3), y, x + 1 FROM dp3;
> affected 32

INSERT INTO dp3 (k, y, x) SELECT k + (SELECT MAX(k) FROM dp3), y, x + 1 FROM dp3;
> affected 64

INSERT INTO dp3 (k, y, x) SELECT k + (SELECT MAX(k) FROM dp3), y, x + 1 FROM dp3;
> affected 128

INSERT INTO dp3 (k, y, x) SELECT k + (SELECT MAX(k) FROM dp3), y, x + 1 FROM dp3;
> affected 256

INSERT INTO dp3 (k, y, x) SELECT k + (SELECT MAX(k) FROM dp3), y, x + 1 FROM dp3;
> affected 512

INSERT INTO dp3 (k, y, x) SELECT k + (SELECT MAX(k) FROM dp3), y, x + 1 FROM dp3;
> affected 1024

INSERT INTO dp3 (k, y, x) SELECT k + (SELECT MAX(k) FROM dp3), y, x + 1 FROM dp3;
> affected 2048

INSERT INTO dp3 (k, y, x) VALUES (5001, 'abz', 1), (5002, 'a', 2), (5003, 'ac', 3), (5004, 'ABD', 4), (5005, NULL, 5), (5006, 'aba', 6), (5007, 'abdz', 7);
> affected 7

SELECT COUNT(*) FROM dp3 WHERE y LIKE 'ab%';
> rows
| 3075

SELECT COUNT(*) FROM dp3 WHERE y LIKE 'a%';
> rows
| 3077

SELECT COUNT(*) FROM dp3 WHERE y LIKE 'abd%';
> rows
| 1025

SELECT COUNT(*) FROM dp3 WHERE y LIKE 'abc%';
> rows
| 1024

SELECT COUNT(*) FROM dp3 WHERE y LIKE 'b%';
> rows
| 1024

SELECT COUNT(*) FROM dp3 WHERE y LIKE 'abz%';
> rows
| 1

SELECT COUNT(*) FROM dp3 WHERE y LIKE 'abdz%';
> rows
| 1

SELECT COUNT(*) FROM dp3 WHERE y LIKE 'ac%';
> rows
| 1

SELECT COUNT(*) FROM dp3 WHERE y LIKE 'zz%';
> rows
| 0

SELECT COUNT(*) FROM dp3 WHERE y NOT LIKE 'ab%';
> rows
| 1027

SELECT COUNT(*) FROM dp3 WHERE y >= 'ab' AND y < 'ac';
> rows
| 3075

SELECT y, COUNT(*) FROM dp3 WHERE y LIKE 'ab%' GROUP BY y ORDER BY y;
> rows
| ab|1024
| aba|1
| abc|1024
| abd|1024
| abdz|1
| abz|1

SELECT k, y FROM dp3 WHERE y LIKE 'abz%' OR y LIKE 'abdz%' OR y LIKE 'aba%' ORDER BY k;
> rows
| 5001|abz
| 5006|aba
| 5007|abdz

SELECT k, y FROM dp3 WHERE y LIKE 'ab%' AND k > 4090 ORDER BY k;
> rows
| 4091|abc
| 4093|ab
| 4094|abd
| 4095|abc
| 5001|abz
| 5006|aba
| 5007|abdz

SELECT COUNT(*), MIN(k), MAX(k) FROM dp3 WHERE y LIKE 'abd%' AND x > 8;
> rows
| 176|510|4094

UPDATE dp3 SET y = 'abe' WHERE y LIKE 'abd%';
> affected 1025

SELECT COUNT(*) FROM dp3 WHERE y LIKE 'abd%';
> rows
| 0

SELECT COUNT(*) FROM dp3 WHERE y LIKE 'abe%';
> rows
| 1025

DELETE FROM dp3 WHERE y LIKE 'ab%';
> affected 3075

SELECT COUNT(*) FROM dp3 WHERE y LIKE 'a%';
> rows
| 2

SELECT COUNT(*), MIN(y), MAX(y) FROM dp3;
> rows
| 1028|ABD|b

SELECT k, y FROM dp3 WHERE y LIKE 'a%' ORDER BY k;
> rows
| 5002|a
| 5003|ac

-- CREATE INDEX dp5_s ON dp5 (s DESC)

CREATE TABLE dp5 (k INTEGER NOT NULL, s VARCHAR(8) COLLATE UNI_CI, PRIMARY KEY (k));
> ok

CREATE INDEX dp5_s ON dp5 (s DESC);
> ok

INSERT INTO dp5 (k, s) VALUES (1, 'ab'), (2, 'AbD'), (3, 'abc'), (4, 'B');
> affected 4

INSERT INTO dp5 (k, s) SELECT k + (SELECT MAX(k) FROM dp5), s FROM dp5;
> affected 4

INSERT INTO dp5 (k, s) SELECT k + (SELECT MAX(k) FROM dp5), s FROM dp5;
> affected 8

INSERT INTO dp5 (k, s) SELECT k + (SELECT MAX(k) FROM dp5), s FROM dp5;
> affected 16

INSERT INTO dp5 (k, s) SELECT k + (SELECT MAX(k) FROM dp5), s FROM dp5;
> affected 32

INSERT INTO dp5 (k, s) SELECT k + (SELECT MAX(k) FROM dp5), s FROM dp5;
> affected 64

INSERT INTO dp5 (k, s) SELECT k + (SELECT MAX(k) FROM dp5), s FROM dp5;
> affected 128

INSERT INTO dp5 (k, s) SELECT k + (SELECT MAX(k) FROM dp5), s FROM dp5;
> affected 256

INSERT INTO dp5 (k, s) SELECT k + (SELECT MAX(k) FROM dp5), s FROM dp5;
> affected 512

INSERT INTO dp5 (k, s) SELECT k + (SELECT MAX(k) FROM dp5), s FROM dp5;
> affected 1024

INSERT INTO dp5 (k, s) SELECT k + (SELECT MAX(k) FROM dp5), s FROM dp5;
> affected 2048

INSERT INTO dp5 (k, s) VALUES (5001, 'ABZ'), (5002, 'a'), (5003, 'Ac'), (5004, 'abd'), (5005, NULL), (5006, 'aBa'), (5007, 'abDz');
> affected 7

SELECT COUNT(*) FROM dp5 WHERE s LIKE 'ab%';
> rows
| 3076

SELECT COUNT(*) FROM dp5 WHERE s LIKE 'a%';
> rows
| 3078

SELECT COUNT(*) FROM dp5 WHERE s LIKE 'abd%';
> rows
| 1026

SELECT COUNT(*) FROM dp5 WHERE s LIKE 'abc%';
> rows
| 1024

SELECT COUNT(*) FROM dp5 WHERE s LIKE 'b%';
> rows
| 1024

SELECT COUNT(*) FROM dp5 WHERE s LIKE 'abz%';
> rows
| 1

SELECT COUNT(*) FROM dp5 WHERE s LIKE 'abdz%';
> rows
| 1

SELECT COUNT(*) FROM dp5 WHERE s LIKE 'ac%';
> rows
| 1

SELECT COUNT(*) FROM dp5 WHERE s LIKE 'zz%';
> rows
| 0

SELECT COUNT(*) FROM dp5 WHERE s NOT LIKE 'ab%';
> rows
| 1026

SELECT COUNT(*) FROM dp5 WHERE s >= 'ab' AND s < 'ac';
> rows
| 3076

SELECT k, s FROM dp5 WHERE s LIKE 'abz%' OR s LIKE 'abdz%' OR s LIKE 'aba%' ORDER BY k;
> rows
| 5001|ABZ
| 5006|aBa
| 5007|abDz

SELECT k, s FROM dp5 WHERE s LIKE 'ab%' AND k > 4090 ORDER BY k;
> rows
| 4091|abc
| 4093|ab
| 4094|AbD
| 4095|abc
| 5001|ABZ
| 5004|abd
| 5006|aBa
| 5007|abDz

UPDATE dp5 SET s = 'abe' WHERE s LIKE 'abd%';
> affected 1026

SELECT COUNT(*) FROM dp5 WHERE s LIKE 'abd%';
> rows
| 0

SELECT COUNT(*) FROM dp5 WHERE s LIKE 'abe%';
> rows
| 1026

DELETE FROM dp5 WHERE s LIKE 'ab%';
> affected 3076

SELECT COUNT(*) FROM dp5 WHERE s LIKE 'a%';
> rows
| 2

SELECT COUNT(*), MIN(s), MAX(s) FROM dp5;
> rows
| 1027|a|B

SELECT k, s FROM dp5 WHERE s LIKE 'a%' ORDER BY k;
> rows
| 5002|a
| 5003|Ac

-- CREATE INDEX dp4_s ON dp4 (s DESC)

CREATE TABLE dp4 (k INTEGER NOT NULL, s VARCHAR(8) COLLATE DEU_CI, PRIMARY KEY (k));
> ok

CREATE INDEX dp4_s ON dp4 (s DESC);
> ok

INSERT INTO dp4 (k, s) VALUES (1, 'ab'), (2, 'AbD'), (3, 'abc'), (4, 'B');
> affected 4

INSERT INTO dp4 (k, s) SELECT k + (SELECT MAX(k) FROM dp4), s FROM dp4;
> affected 4

INSERT INTO dp4 (k, s) SELECT k + (SELECT MAX(k) FROM dp4), s FROM dp4;
> affected 8

INSERT INTO dp4 (k, s) SELECT k + (SELECT MAX(k) FROM dp4), s FROM dp4;
> affected 16

INSERT INTO dp4 (k, s) SELECT k + (SELECT MAX(k) FROM dp4), s FROM dp4;
> affected 32

INSERT INTO dp4 (k, s) SELECT k + (SELECT MAX(k) FROM dp4), s FROM dp4;
> affected 64

INSERT INTO dp4 (k, s) SELECT k + (SELECT MAX(k) FROM dp4), s FROM dp4;
> affected 128

INSERT INTO dp4 (k, s) SELECT k + (SELECT MAX(k) FROM dp4), s FROM dp4;
> affected 256

INSERT INTO dp4 (k, s) SELECT k + (SELECT MAX(k) FROM dp4), s FROM dp4;
> affected 512

INSERT INTO dp4 (k, s) SELECT k + (SELECT MAX(k) FROM dp4), s FROM dp4;
> affected 1024

INSERT INTO dp4 (k, s) SELECT k + (SELECT MAX(k) FROM dp4), s FROM dp4;
> affected 2048

INSERT INTO dp4 (k, s) VALUES (5001, 'ABZ'), (5002, 'a'), (5003, 'Ac'), (5004, 'abd'), (5005, NULL), (5006, 'aBa'), (5007, 'abDz');
> affected 7

SELECT COUNT(*) FROM dp4 WHERE s LIKE 'ab%';
> rows
| 3076

SELECT COUNT(*) FROM dp4 WHERE s LIKE 'a%';
> rows
| 3078

SELECT COUNT(*) FROM dp4 WHERE s LIKE 'abd%';
> rows
| 1026

SELECT COUNT(*) FROM dp4 WHERE s LIKE 'abc%';
> rows
| 1024

SELECT COUNT(*) FROM dp4 WHERE s LIKE 'b%';
> rows
| 1024

SELECT COUNT(*) FROM dp4 WHERE s LIKE 'abz%';
> rows
| 1

SELECT COUNT(*) FROM dp4 WHERE s LIKE 'abdz%';
> rows
| 1

SELECT COUNT(*) FROM dp4 WHERE s LIKE 'ac%';
> rows
| 1

SELECT COUNT(*) FROM dp4 WHERE s LIKE 'zz%';
> rows
| 0

SELECT COUNT(*) FROM dp4 WHERE s NOT LIKE 'ab%';
> rows
| 1026

SELECT COUNT(*) FROM dp4 WHERE s >= 'ab' AND s < 'ac';
> rows
| 3076

SELECT k, s FROM dp4 WHERE s LIKE 'abz%' OR s LIKE 'abdz%' OR s LIKE 'aba%' ORDER BY k;
> rows
| 5001|ABZ
| 5006|aBa
| 5007|abDz

SELECT k, s FROM dp4 WHERE s LIKE 'ab%' AND k > 4090 ORDER BY k;
> rows
| 4091|abc
| 4093|ab
| 4094|AbD
| 4095|abc
| 5001|ABZ
| 5004|abd
| 5006|aBa
| 5007|abDz

UPDATE dp4 SET s = 'abe' WHERE s LIKE 'abd%';
> affected 1026

SELECT COUNT(*) FROM dp4 WHERE s LIKE 'abd%';
> rows
| 0

SELECT COUNT(*) FROM dp4 WHERE s LIKE 'abe%';
> rows
| 1026

DELETE FROM dp4 WHERE s LIKE 'ab%';
> affected 3076

SELECT COUNT(*) FROM dp4 WHERE s LIKE 'a%';
> rows
| 2

SELECT COUNT(*), MIN(s), MAX(s) FROM dp4;
> rows
| 1027|a|B

SELECT k, s FROM dp4 WHERE s LIKE 'a%' ORDER BY k;
> rows
| 5002|a
| 5003|Ac

-- One index key stands for every spelling the index finds equal ('a', 'a ', 'a  '): a pattern
-- that tells them apart finds the rows a scan finds, over an ascending and a descending index.

CREATE TABLE db1 (k INTEGER NOT NULL, s VARCHAR(8), PRIMARY KEY (k));
> ok

CREATE INDEX db1_s ON db1 (s);
> ok

INSERT INTO db1 (k, s) VALUES (1, 'a '), (2, 'a'), (3, 'a b'), (4, 'ab'), (5, 'a  '), (6, 'b'), (7, 'ba ');
> affected 7

INSERT INTO db1 (k, s) SELECT k + (SELECT MAX(k) FROM db1), s FROM db1;
> affected 7

INSERT INTO db1 (k, s) SELECT k + (SELECT MAX(k) FROM db1), s FROM db1;
> affected 14

INSERT INTO db1 (k, s) SELECT k + (SELECT MAX(k) FROM db1), s FROM db1;
> affected 28

INSERT INTO db1 (k, s) SELECT k + (SELECT MAX(k) FROM db1), s FROM db1;
> affected 56

INSERT INTO db1 (k, s) SELECT k + (SELECT MAX(k) FROM db1), s FROM db1;
> affected 112

INSERT INTO db1 (k, s) SELECT k + (SELECT MAX(k) FROM db1), s FROM db1;
> affected 224

INSERT INTO db1 (k, s) SELECT k + (SELECT MAX(k) FROM db1), s FROM db1;
> affected 448

INSERT INTO db1 (k, s) SELECT k + (SELECT MAX(k) FROM db1), s FROM db1;
> affected 896

INSERT INTO db1 (k, s) SELECT k + (SELECT MAX(k) FROM db1), s FROM db1;
> affected 1792

SELECT COUNT(*) FROM db1 WHERE s LIKE 'a %';
> rows
| 1536

SELECT COUNT(*) FROM db1 WHERE s LIKE 'a _%';
> rows
| 1024

SELECT COUNT(*) FROM db1 WHERE s LIKE 'a';
> rows
| 512

SELECT COUNT(*) FROM db1 WHERE s LIKE '%a';
> rows
| 512

SELECT COUNT(*) FROM db1 WHERE s LIKE '%a %';
> rows
| 2048

SELECT COUNT(*) FROM db1 WHERE s LIKE 'a_';
> rows
| 1024

SELECT COUNT(*) FROM db1 WHERE s LIKE '_a%';
> rows
| 512

SELECT COUNT(*) FROM db1 WHERE s LIKE 'a%';
> rows
| 2560

SELECT COUNT(*) FROM db1 WHERE s LIKE 'a  %';
> rows
| 512

SELECT COUNT(*) FROM db1 WHERE s NOT LIKE 'a %';
> rows
| 2048

SELECT COUNT(*) FROM db1 WHERE s LIKE 'a %' AND k > 0;
> rows
| 1536

SELECT COUNT(*) FROM db1 WHERE k > 0 AND s NOT LIKE 'a %';
> rows
| 2048

SELECT COUNT(*) FROM db1 WHERE s LIKE 'a _%' AND k > 0;
> rows
| 1024

SELECT COUNT(*) FROM db1 WHERE k > 0 AND s NOT LIKE 'a _%';
> rows
| 2560

SELECT COUNT(*) FROM db1 WHERE s LIKE '%a' AND k > 0;
> rows
| 512

SELECT COUNT(*) FROM db1 WHERE k > 0 AND s NOT LIKE '%a';
> rows
| 3072

SELECT k FROM db1 WHERE s LIKE 'a %' AND k <= 14 ORDER BY k;
> rows
| 1
| 3
| 5
| 8
| 10
| 12

DELETE FROM db1 WHERE s LIKE 'a %';
> affected 1536

SELECT COUNT(*) FROM db1 WHERE s LIKE 'a%';
> rows
| 1024

CREATE TABLE db2 (k INTEGER NOT NULL, s VARCHAR(8), PRIMARY KEY (k));
> ok

CREATE INDEX db2_s ON db2 (s DESC);
> ok

INSERT INTO db2 (k, s) VALUES (1, 'a '), (2, 'a'), (3, 'a b'), (4, 'ab'), (5, 'a  '), (6, 'b'), (7, 'ba ');
> affected 7

INSERT INTO db2 (k, s) SELECT k + (SELECT MAX(k) FROM db2), s FROM db2;
> affected 7

INSERT INTO db2 (k, s) SELECT k + (SELECT MAX(k) FROM db2), s FROM db2;
> affected 14

INSERT INTO db2 (k, s) SELECT k + (SELECT MAX(k) FROM db2), s FROM db2;
> affected 28

INSERT INTO db2 (k, s) SELECT k + (SELECT MAX(k) FROM db2), s FROM db2;
> affected 56

INSERT INTO db2 (k, s) SELECT k + (SELECT MAX(k) FROM db2), s FROM db2;
> affected 112

INSERT INTO db2 (k, s) SELECT k + (SELECT MAX(k) FROM db2), s FROM db2;
> affected 224

INSERT INTO db2 (k, s) SELECT k + (SELECT MAX(k) FROM db2), s FROM db2;
> affected 448

INSERT INTO db2 (k, s) SELECT k + (SELECT MAX(k) FROM db2), s FROM db2;
> affected 896

INSERT INTO db2 (k, s) SELECT k + (SELECT MAX(k) FROM db2), s FROM db2;
> affected 1792

SELECT COUNT(*) FROM db2 WHERE s LIKE 'a %';
> rows
| 1536

SELECT COUNT(*) FROM db2 WHERE s LIKE 'a _%';
> rows
| 1024

SELECT COUNT(*) FROM db2 WHERE s LIKE 'a';
> rows
| 512

SELECT COUNT(*) FROM db2 WHERE s LIKE '%a';
> rows
| 512

SELECT COUNT(*) FROM db2 WHERE s LIKE '%a %';
> rows
| 2048

SELECT COUNT(*) FROM db2 WHERE s LIKE 'a_';
> rows
| 1024

SELECT COUNT(*) FROM db2 WHERE s LIKE '_a%';
> rows
| 512

SELECT COUNT(*) FROM db2 WHERE s LIKE 'a%';
> rows
| 2560

SELECT COUNT(*) FROM db2 WHERE s LIKE 'a  %';
> rows
| 512

SELECT COUNT(*) FROM db2 WHERE s NOT LIKE 'a %';
> rows
| 2048

SELECT COUNT(*) FROM db2 WHERE s LIKE 'a %' AND k > 0;
> rows
| 1536

SELECT COUNT(*) FROM db2 WHERE k > 0 AND s NOT LIKE 'a %';
> rows
| 2048

SELECT COUNT(*) FROM db2 WHERE s LIKE 'a _%' AND k > 0;
> rows
| 1024

SELECT COUNT(*) FROM db2 WHERE k > 0 AND s NOT LIKE 'a _%';
> rows
| 2560

SELECT COUNT(*) FROM db2 WHERE s LIKE '%a' AND k > 0;
> rows
| 512

SELECT COUNT(*) FROM db2 WHERE k > 0 AND s NOT LIKE '%a';
> rows
| 3072

SELECT k FROM db2 WHERE s LIKE 'a %' AND k <= 14 ORDER BY k;
> rows
| 1
| 3
| 5
| 8
| 10
| 12

DELETE FROM db2 WHERE s LIKE 'a %';
> affected 1536

SELECT COUNT(*) FROM db2 WHERE s LIKE 'a%';
> rows
| 1024
