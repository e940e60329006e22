-- Results that once came out wrong: computed items copied into another table, derived tables
-- over aggregates, ORDER BY with a collation, negated text constants, an aggregate beside its
-- DISTINCT form, long OR chains over an index, a refused view cycle and ORDER BY column positions.
CREATE TABLE a (id INTEGER);
> ok

INSERT INTO a VALUES (1);
> affected 1

CREATE TABLE b (id INTEGER, t VARCHAR(10));
> ok

INSERT INTO b SELECT id + 100, 'x' || CAST(id AS VARCHAR(5)) FROM a;
> affected 1

INSERT INTO b (t, id) SELECT COALESCE(NULL, 'c'), 7 FROM a;
> affected 1

INSERT INTO b SELECT 8, CAST(NULL AS VARCHAR(10)) FROM a WHERE id = 2;
> affected 0

SELECT id, t FROM b ORDER BY id;
> rows
| 7|c
| 101|x1

-- A derived table over an aggregate builds its groups once.
INSERT INTO People (Id, Name, Grp) VALUES (1, 'bob', 1), (2, 'Ann', 0), (3, 'cy', 1), (4, 'Dee', 1);
> affected 4

SELECT x.n FROM (SELECT COUNT(*) AS n FROM People) AS x;
> rows
| 4

SELECT x.g, x.n FROM (SELECT Grp AS g, COUNT(*) AS n FROM People GROUP BY Grp) AS x ORDER BY x.g;
> rows
| 0|1
| 1|3

-- The collation of ORDER BY ... COLLATE decides the order.
SELECT Name FROM People ORDER BY Name COLLATE UNI_CI;
> rows
| Ann
| bob
| cy
| Dee

SELECT Name FROM People ORDER BY Name COLLATE UNI_CI DESC;
> rows
| Dee
| cy
| bob
| Ann

SELECT Name FROM People ORDER BY Name;
> rows
| Ann
| Dee
| bob
| cy

-- A minus before a text constant is part of the text.
SELECT - 'abc', -'' FROM a;
> rows
| -abc|-

-- An aggregate and its DISTINCT form never share their hidden columns.
CREATE TABLE n (v INTEGER);
> ok

INSERT INTO n VALUES (1), (1), (1), (9);
> affected 4

SELECT AVG(v), AVG(DISTINCT v), SUM(v), SUM(DISTINCT v), COUNT(v), COUNT(DISTINCT v) FROM n;
> rows
| 3|5|12|10|4|2

-- Long OR chains over an indexed column.
SELECT COUNT(*) FROM People WHERE Id = 0 OR Id = 1 OR Id = 2 OR Id = 3 OR Id = 4 OR Id = 5 OR Id = 6 OR Id = 7 OR Id = 8 OR Id = 9 OR Id = 10 OR Id = 11 OR Id = 12 OR Id = 13 OR Id = 14 OR Id = 15 OR Id = 16 OR Id = 17 OR Id = 18 OR Id = 19 OR Id = 20 OR Id = 21 OR Id = 22 OR Id = 23 OR Id = 24 OR Id = 25 OR Id = 26 OR Id = 27 OR Id = 28 OR Id = 29 OR Id = 30 OR Id = 31 OR Id = 32 OR Id = 33 OR Id = 34 OR Id = 35 OR Id = 36 OR Id = 37 OR Id = 38 OR Id = 39 OR Id = 40 OR Id = 41 OR Id = 42 OR Id = 43 OR Id = 44 OR Id = 45 OR Id = 46 OR Id = 47 OR Id = 48 OR Id = 49 OR Id = 50 OR Id = 51 OR Id = 52 OR Id = 53 OR Id = 54 OR Id = 55 OR Id = 56 OR Id = 57 OR Id = 58 OR Id = 59 OR Id = 60 OR Id = 61 OR Id = 62;
> rows
| 4

SELECT COUNT(*) FROM People WHERE Id = 0 OR Id = 1 OR Id = 2 OR Id = 3 OR Id = 4 OR Id = 5 OR Id = 6 OR Id = 7 OR Id = 8 OR Id = 9 OR Id = 10 OR Id = 11 OR Id = 12 OR Id = 13 OR Id = 14 OR Id = 15 OR Id = 16 OR Id = 17 OR Id = 18 OR Id = 19 OR Id = 20 OR Id = 21 OR Id = 22 OR Id = 23 OR Id = 24 OR Id = 25 OR Id = 26 OR Id = 27 OR Id = 28 OR Id = 29 OR Id = 30 OR Id = 31 OR Id = 32 OR Id = 33 OR Id = 34 OR Id = 35 OR Id = 36 OR Id = 37 OR Id = 38 OR Id = 39 OR Id = 40 OR Id = 41 OR Id = 42 OR Id = 43 OR Id = 44 OR Id = 45 OR Id = 46 OR Id = 47 OR Id = 48 OR Id = 49 OR Id = 50 OR Id = 51 OR Id = 52 OR Id = 53 OR Id = 54 OR Id = 55 OR Id = 56 OR Id = 57 OR Id = 58 OR Id = 59 OR Id = 60 OR Id = 61 OR Id = 62 OR Id = 63 OR Id = 64 OR Id = 65 OR Id = 66 OR Id = 67 OR Id = 68 OR Id = 69 OR Id = 70 OR Id = 71 OR Id = 72 OR Id = 73 OR Id = 74 OR Id = 75 OR Id = 76 OR Id = 77 OR Id = 78 OR Id = 79 OR Id = 80 OR Id = 81 OR Id = 82 OR Id = 83 OR Id = 84 OR Id = 85 OR Id = 86 OR Id = 87 OR Id = 88 OR Id = 89 OR Id = 90 OR Id = 91 OR Id = 92 OR Id = 93 OR Id = 94 OR Id = 95 OR Id = 96 OR Id = 97 OR Id = 98 OR Id = 99 OR Id = 100 OR Id = 101 OR Id = 102 OR Id = 103 OR Id = 104 OR Id = 105 OR Id = 106 OR Id = 107 OR Id = 108 OR Id = 109 OR Id = 110 OR Id = 111 OR Id = 112 OR Id = 113 OR Id = 114 OR Id = 115 OR Id = 116 OR Id = 117 OR Id = 118 OR Id = 119 OR Id = 120 OR Id = 121 OR Id = 122 OR Id = 123 OR Id = 124 OR Id = 125 OR Id = 126 OR Id = 127 OR Id = 128 OR Id = 129 OR Id = 130 OR Id = 131 OR Id = 132 OR Id = 133 OR Id = 134 OR Id = 135 OR Id = 136 OR Id = 137 OR Id = 138 OR Id = 139 OR Id = 140 OR Id = 141 OR Id = 142 OR Id = 143 OR Id = 144 OR Id = 145 OR Id = 146 OR Id = 147 OR Id = 148 OR Id = 149 OR Id = 150 OR Id = 151 OR Id = 152 OR Id = 153 OR Id = 154 OR Id = 155 OR Id = 156 OR Id = 157 OR Id = 158 OR Id = 159 OR Id = 160 OR Id = 161 OR Id = 162 OR Id = 163 OR Id = 164 OR Id = 165 OR Id = 166 OR Id = 167 OR Id = 168 OR Id = 169 OR Id = 170 OR Id = 171 OR Id = 172 OR Id = 173 OR Id = 174 OR Id = 175 OR Id = 176 OR Id = 177 OR Id = 178 OR Id = 179 OR Id = 180 OR Id = 181 OR Id = 182 OR Id = 183 OR Id = 184 OR Id = 185 OR Id = 186 OR Id = 187 OR Id = 188 OR Id = 189 OR Id = 190 OR Id = 191 OR Id = 192 OR Id = 193 OR Id = 194 OR Id = 195 OR Id = 196 OR Id = 197 OR Id = 198 OR Id = 199 OR Id = 200 OR Id = 201 OR Id = 202 OR Id = 203 OR Id = 204 OR Id = 205 OR Id = 206 OR Id = 207 OR Id = 208 OR Id = 209 OR Id = 210 OR Id = 211 OR Id = 212 OR Id = 213 OR Id = 214 OR Id = 215 OR Id = 216 OR Id = 217 OR Id = 218 OR Id = 219 OR Id = 220 OR Id = 221 OR Id = 222 OR Id = 223 OR Id = 224 OR Id = 225 OR Id = 226 OR Id = 227 OR Id = 228 OR Id = 229 OR Id = 230 OR Id = 231 OR Id = 232 OR Id = 233 OR Id = 234 OR Id = 235 OR Id = 236 OR Id = 237 OR Id = 238 OR Id = 239 OR Id = 240 OR Id = 241 OR Id = 242 OR Id = 243 OR Id = 244 OR Id = 245 OR Id = 246 OR Id = 247 OR Id = 248 OR Id = 249 OR Id = 250 OR Id = 251 OR Id = 252 OR Id = 253 OR Id = 254 OR Id = 255 OR Id = 256 OR Id = 257 OR Id = 258 OR Id = 259 OR Id = 260 OR Id = 261 OR Id = 262 OR Id = 263 OR Id = 264 OR Id = 265 OR Id = 266 OR Id = 267 OR Id = 268 OR Id = 269 OR Id = 270 OR Id = 271 OR Id = 272 OR Id = 273 OR Id = 274 OR Id = 275 OR Id = 276 OR Id = 277 OR Id = 278 OR Id = 279 OR Id = 280 OR Id = 281 OR Id = 282 OR Id = 283 OR Id = 284 OR Id = 285 OR Id = 286 OR Id = 287 OR Id = 288 OR Id = 289 OR Id = 290 OR Id = 291 OR Id = 292 OR Id = 293 OR Id = 294 OR Id = 295 OR Id = 296 OR Id = 297 OR Id = 298 OR Id = 299;
> rows
| 4

-- A refused ALTER VIEW leaves the view as it was.
CREATE VIEW v1 AS SELECT Id FROM People;
> ok

CREATE VIEW v2 AS SELECT Id FROM v1;
> ok

ALTER VIEW v1 AS SELECT Id FROM v2;
> error 902: An error occurred with the view v1 (Views cannot refer to each other in a cycle)

ALTER VIEW v2 AS SELECT v2.Id FROM v2, People;
> error 902: An error occurred with the view v2 (Views cannot refer to each other in a cycle)

SELECT COUNT(*) FROM v1;
> rows
| 4

SELECT COUNT(*) FROM v2;
> rows
| 4

-- Computed items over a derived table or a view, into a table with an identity and defaults: the
-- select list decides the values, not the columns of the table read.
CREATE TABLE c (k INTEGER GENERATED ALWAYS AS IDENTITY, d INTEGER DEFAULT 5, v INTEGER, t VARCHAR(10) DEFAULT 'z');
> ok

INSERT INTO c (v) SELECT id * 2 FROM a;
> affected 1

INSERT INTO c (t, v) SELECT 'y', x.n + 5 FROM (SELECT id AS n FROM a) AS x;
> affected 1

INSERT INTO c (v) SELECT y.n + 1 FROM (SELECT x.n FROM (SELECT COUNT(*) AS n FROM People) AS x) AS y;
> affected 1

CREATE VIEW u0 AS SELECT Id, Name FROM People;
> ok

CREATE VIEW u AS SELECT Name, Id + 10 AS k FROM u0;
> ok

INSERT INTO c (t, v) SELECT Name, k FROM u WHERE k = 12;
> affected 1

SELECT k, d, v, t FROM c ORDER BY k;
> rows
| 1|5|2|z
| 2|5|6|y
| 3|5|5|z
| 4|5|12|Ann

SELECT * FROM u ORDER BY k;
> rows
| bob|11
| Ann|12
| cy|13
| Dee|14

-- Several ORDER BY columns, one of them collated and descending.
SELECT Grp, Name FROM People ORDER BY Grp DESC, Name COLLATE UNI_CI DESC;
> rows
| 1|Dee
| 1|cy
| 1|bob
| 0|Ann

-- A DISTINCT aggregate first, and in HAVING beside the plain one in the select list.
SELECT AVG(DISTINCT v), SUM(v), COUNT(v), COUNT(*) FROM n;
> rows
| 5|12|4|4

SELECT AVG(v) FROM n HAVING AVG(DISTINCT v) = 5;
> rows
| 3

-- A cycle through three views and through sub-queries is refused; a changed view at the bottom
-- of a chain is read again through the views above it.
CREATE VIEW v3 AS SELECT Id FROM v2;
> ok

ALTER VIEW v1 AS SELECT Id FROM v3;
> error 902: An error occurred with the view v1 (Views cannot refer to each other in a cycle)

ALTER VIEW v1 AS SELECT Id FROM People WHERE Id IN (SELECT Id FROM v3);
> error 902: An error occurred with the view v1 (Views cannot refer to each other in a cycle)

ALTER VIEW v1 AS SELECT x.Id FROM (SELECT Id FROM v2) AS x;
> error 902: An error occurred with the view v1 (Views cannot refer to each other in a cycle)

ALTER VIEW v1 AS SELECT Id, Name FROM People WHERE Grp = 1;
> ok

SELECT COUNT(*) FROM v3;
> rows
| 3

-- A join of a table larger than its row cache with itself: the outer scan and each inner scan
-- read past the cache in turns, and every pair is found.
CREATE TABLE wide (n INTEGER, m INTEGER, pad CHAR(250));
> ok
INSERT INTO wide (n, m, pad) VALUES (1, 0, 'x');
> affected 1
INSERT INTO wide (n, m, pad) SELECT n + 1, 0, pad FROM wide;
> affected 1
INSERT INTO wide (n, m, pad) SELECT n + 2, 0, pad FROM wide;
> affected 2
INSERT INTO wide (n, m, pad) SELECT n + 4, 0, pad FROM wide;
> affected 4
INSERT INTO wide (n, m, pad) SELECT n + 8, 0, pad FROM wide;
> affected 8
INSERT INTO wide (n, m, pad) SELECT n + 16, 0, pad FROM wide;
> affected 16
INSERT INTO wide (n, m, pad) SELECT n + 32, 0, pad FROM wide;
> affected 32
INSERT INTO wide (n, m, pad) SELECT n + 64, 0, pad FROM wide;
> affected 64
INSERT INTO wide (n, m, pad) SELECT n + 128, 0, pad FROM wide;
> affected 128
INSERT INTO wide (n, m, pad) SELECT n + 256, 0, pad FROM wide;
> affected 256
INSERT INTO wide (n, m, pad) SELECT n + 512, 0, pad FROM wide;
> affected 512
INSERT INTO wide (n, m, pad) SELECT n + 1024, 0, pad FROM wide;
> affected 1024
UPDATE wide SET m = 1 WHERE n >= 2000;
> affected 49

SELECT COUNT(*), SUM(a.n), SUM(b.n) FROM wide a, wide b WHERE a.n < 4 AND b.m = a.m + 1;
> rows
| 147|294|297528

-- ORDER BY a number sorts by the select column at that position, also among groups and in a union.
CREATE TABLE ord (k INTEGER, v INTEGER);
> ok

INSERT INTO ord (k, v) VALUES (1, 1), (1, 2), (1, 3), (2, 5), (3, 7), (3, 8);
> affected 6

SELECT k, v FROM ord ORDER BY 2 DESC;
> rows
| 3|8
| 3|7
| 2|5
| 1|3
| 1|2
| 1|1

SELECT k, COUNT(*) FROM ord GROUP BY k ORDER BY 2 DESC, 1;
> rows
| 1|3
| 3|2
| 2|1

SELECT k, SUM(v) AS s FROM ord GROUP BY k ORDER BY 2;
> rows
| 2|5
| 1|6
| 3|15

SELECT k, v FROM ord WHERE k = 1 UNION SELECT k, v FROM ord WHERE k = 3 ORDER BY 2 DESC;
> rows
| 3|8
| 3|7
| 1|3
| 1|2
| 1|1

SELECT k FROM ord ORDER BY 2;
> error 700: An error was found in the statement at line 1 and column 28 (Invalid expression 2 found, the ORDER BY position is not one of the select list's columns)
