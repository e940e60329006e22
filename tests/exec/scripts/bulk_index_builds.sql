-- CREATE INDEX over keys near the page's limit (a VARCHAR(500) and a number: about a quarter of a
-- 4,096-byte page, the least a page may hold, so the trees are deep), texts of many lengths, many
-- equal keys and NULLs, a descending key of two columns (refused inside a transaction, then
-- built): the built indexes find what the rows hold, take deletes and inserts, a dropped index's
-- pages, a repair, and verify; an ordered result on such keys comes in order. Indexes built on an
-- empty and on a one-row table take their later rows; a unique constraint refused over duplicates
-- leaves the table verified.
CREATE TABLE ten (d INTEGER);
> ok
INSERT INTO ten (d) VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9);
> affected 10
CREATE TABLE bk (id INTEGER PRIMARY KEY, t VARCHAR(500), n INTEGER) INDEX PAGE SIZE 4096;
> ok
INSERT INTO bk (id, t, n) SELECT a.d * 100 + b.d * 10 + c.d, CASE WHEN (b.d * 10 + c.d) MOD 13 = 0 THEN NULL
  WHEN c.d MOD 4 = 0 THEN 'same' ELSE REPEAT('k', ((a.d * 37 + b.d * 10 + c.d) MOD 19) * 26) || CAST(c.d AS VARCHAR(1)) END,
  (a.d * 100 + b.d * 10 + c.d) MOD 3 FROM ten a, ten b, ten c;
> affected 1000
@transaction start
CREATE INDEX bt ON bk (t DESC, n);
> error 404: Transaction error: This operation cannot be performed while the database d has an active transaction (CREATE INDEX bt ON bk)
@transaction rollback
SELECT COUNT(*) FROM bk WHERE t = 'same';
> rows
| 280
VERIFY TABLE bk;
> result FALSE
CREATE INDEX bt ON bk (t DESC, n);
> ok
CREATE INDEX bn ON bk (n, t);
> ok
VERIFY TABLE bk;
> result FALSE
SELECT COUNT(*) FROM bk WHERE t = 'same';
> rows
| 280
SELECT COUNT(*) FROM bk WHERE t IS NULL;
> rows
| 80
SELECT COUNT(*) FROM bk WHERE t = 'same' AND n = 1;
> rows
| 94
SELECT COUNT(*) FROM bk WHERE t >= 'k' AND t < 'l';
> rows
| 604
SELECT COUNT(*) FROM bk WHERE n = 2 AND t > 'same';
> rows
| 0
DELETE FROM bk WHERE id MOD 3 = 0;
> affected 334
INSERT INTO bk (id, t, n) SELECT 2000 + a.d * 10 + b.d, CASE WHEN b.d = 0 THEN NULL ELSE 'same' END, 5
  FROM ten a, ten b;
> affected 100
VERIFY TABLE bk;
> result FALSE
SELECT COUNT(*) FROM bk WHERE t = 'same';
> rows
| 278
SELECT COUNT(*) FROM bk WHERE n = 5;
> rows
| 100
-- An index dropped gives its pages to the free list, from which the next build takes them.
DROP INDEX bn FROM bk;
> ok
CREATE INDEX bn2 ON bk (n DESC, t DESC);
> ok
SELECT COUNT(*) FROM bk WHERE n = 5 AND t IS NULL;
> rows
| 10
VERIFY TABLE bk;
> result FALSE
-- An ordered result whose keys take about a third of its index's page.
SELECT id, LENGTH(t) FROM bk WHERE id MOD 7 = 1 ORDER BY CAST(t AS VARCHAR(600)) DESC, id;
> rows
| 8|4
| 50|4
| 64|4
| 134|4
| 148|4
| 190|4
| 218|4
| 260|4
| 274|4
| 344|4
| 358|4
| 428|4
| 470|4
| 484|4
| 554|4
| 568|4
| 610|4
| 638|4
| 680|4
| 694|4
| 764|4
| 820|4
| 848|4
| 890|4
| 904|4
| 974|4
| 988|4
| 2003|4
| 2017|4
| 2024|4
| 2031|4
| 2038|4
| 2045|4
| 2052|4
| 2059|4
| 2066|4
| 2073|4
| 2087|4
| 2094|4
| 176|469
| 946|469
| 883|469
| 302|469
| 806|443
| 295|443
| 743|443
| 421|443
| 799|417
| 155|417
| 925|417
| 92|417
| 862|417
| 659|391
| 337|391
| 596|391
| 722|391
| 71|365
| 841|365
| 316|339
| 575|339
| 253|339
| 701|339
| 757|313
| 169|287
| 617|287
| 232|287
| 29|261
| 736|261
| 995|261
| 673|261
| 85|235
| 533|235
| 211|235
| 589|209
| 715|209
| 449|183
| 127|183
| 386|183
| 512|183
| 953|157
| 631|157
| 106|131
| 43|131
| 869|105
| 547|105
| 932|105
| 407|79
| 22|79
| 281|79
| 785|53
| 463|53
| 911|53
| 197|27
| 967|27
| 323|27
| 1|27
| 379|1
| 827|1
| 505|1
| 442|1
| 113|0
| 239|0
| 365|0
| 400|0
| 491|0
| 526|0
| 652|0
| 778|0
| 2010|0
| 2080|0
REPAIR TABLE bk;
> result FALSE
SELECT COUNT(*) FROM bk WHERE t = 'same' AND n = 5;
> rows
| 90
CREATE TABLE be (id INTEGER, t VARCHAR(500));
> ok
CREATE INDEX bet ON be (t);
> ok
INSERT INTO be (id, t) SELECT d, REPEAT('e', d) FROM ten;
> affected 10
SELECT COUNT(*) FROM be WHERE t = 'eee';
> rows
| 1
CREATE TABLE bo (id INTEGER, t VARCHAR(500));
> ok
INSERT INTO bo (id, t) VALUES (1, 'one');
> affected 1
CREATE INDEX bot ON bo (t DESC);
> ok
INSERT INTO bo (id, t) SELECT d + 10, REPEAT('o', d) FROM ten;
> affected 10
SELECT COUNT(*) FROM bo WHERE t = 'one';
> rows
| 1
DELETE FROM bo WHERE id = 1;
> affected 1
VERIFY TABLE bo;
> result FALSE
ALTER TABLE bk ADD CONSTRAINT bu UNIQUE (n);
> error 1004: The unique constraint bu for the table bk has been violated (Duplicate key 1 found)
VERIFY TABLE bk;
> result FALSE
