-- Joins whose keys repeat from row to row, through joined tables with a computed and a CLOB
-- column, NULL keys and keys without a row, inner, left and right: each row joins the row of its
-- own key, with grouping, HAVING and ORDER BY over the joined columns.
CREATE TABLE kr (id INTEGER PRIMARY KEY, region VARCHAR(10), note CLOB);
> ok
INSERT INTO kr (id, region, note) VALUES (1, 'north', 'n1'), (2, 'south', 's2'), (3, 'east', 'e3');
> affected 3
CREATE TABLE kc (id INTEGER PRIMARY KEY, rid INTEGER, n INTEGER, twice INTEGER COMPUTED ALWAYS AS n * 2);
> ok
INSERT INTO kc (id, rid, n) VALUES (10, 1, 1), (11, 2, 2), (12, 9, 3), (13, NULL, 4), (14, 3, 5);
> affected 5
CREATE TABLE kt (id INTEGER PRIMARY KEY, cat INTEGER, amount INTEGER);
> ok
INSERT INTO kt (id, cat, amount) VALUES (1, 10, 5), (2, 11, 7), (3, 10, 1), (4, 12, 100), (5, NULL, 1000),
  (6, 13, 50), (7, 14, 2), (8, 11, 3), (9, 99, 9), (10, 10, 4);
> affected 10
SELECT kr.region, SUM(kt.amount), SUM(kc.twice), COUNT(*) FROM kt JOIN kc ON kc.id = kt.cat
  JOIN kr ON kr.id = kc.rid GROUP BY kr.region HAVING COUNT(*) > 1 ORDER BY kr.region DESC;
> rows
| south|10|8|2
| north|10|6|3
SELECT kt.id, kc.twice, kr.note FROM kt LEFT OUTER JOIN kc ON kc.id = kt.cat
  LEFT OUTER JOIN kr ON kr.id = kc.rid ORDER BY kt.id;
> rows
| 1|2|n1
| 2|4|s2
| 3|2|n1
| 4|6|NULL
| 5|NULL|NULL
| 6|8|NULL
| 7|10|e3
| 8|4|s2
| 9|NULL|NULL
| 10|2|n1
SELECT kr.region, COUNT(kt.id) FROM kt JOIN kc ON kc.id = kt.cat RIGHT OUTER JOIN kr ON kr.id = kc.rid
  GROUP BY kr.region ORDER BY kr.region;
> rows
| east|1
| north|3
| south|2
