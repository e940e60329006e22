-- A negated condition selects in WHERE and ON exactly the rows for which the same condition in the
-- select list is True: however NOT is moved into IN, BETWEEN, LIKE, comparisons, AND and OR, NULL
-- values and NULL list members answer as they do unmoved. NOT IN keeps its own rule: a list of
-- NULLs only is False, and a NULL among other members is passed over.
CREATE TABLE n1 (id INTEGER, k INTEGER, s VARCHAR(5), b BOOLEAN);
> ok
INSERT INTO n1 (id, k, s, b) VALUES (1, NULL, 'ab', TRUE), (2, 2, NULL, NULL), (3, 1, 'xy', FALSE), (NULL, 3, 'ab', NULL);
> affected 4
CREATE TABLE nn (x INTEGER);
> ok
INSERT INTO nn (x) VALUES (NULL);
> affected 1
CREATE TABLE nm (x INTEGER);
> ok
INSERT INTO nm (x) VALUES (1), (NULL);
> affected 2

SELECT id, NOT (id IN (CAST(NULL AS INTEGER))), id NOT IN (CAST(NULL AS INTEGER)) FROM n1 ORDER BY id;
> rows
| NULL|NULL|NULL
| 1|TRUE|FALSE
| 2|TRUE|FALSE
| 3|TRUE|FALSE
SELECT id FROM n1 WHERE NOT (id IN (CAST(NULL AS INTEGER))) ORDER BY id;
> rows
| 1
| 2
| 3
SELECT id FROM n1 WHERE id NOT IN (CAST(NULL AS INTEGER));
> rows
SELECT id FROM n1 WHERE id NOT IN (k, 7) ORDER BY id;
> rows
| 1
| 3
SELECT id FROM n1 WHERE id NOT IN (1, CAST(NULL AS INTEGER)) ORDER BY id;
> rows
| 2
| 3

-- NOT over IN lists whose members may be NULL, alone and under AND and OR.
SELECT id, NOT (id IN (k)) FROM n1 ORDER BY id;
> rows
| NULL|NULL
| 1|TRUE
| 2|FALSE
| 3|TRUE
SELECT id FROM n1 WHERE NOT (id IN (k)) ORDER BY id;
> rows
| 1
| 3
SELECT id FROM n1 WHERE NOT (id IN (k, CAST(NULL AS INTEGER))) ORDER BY id;
> rows
| 1
| 3
SELECT id FROM n1 WHERE NOT (id IN (1, CAST(NULL AS INTEGER))) ORDER BY id;
> rows
| 2
| 3
SELECT id FROM n1 WHERE NOT (id IN (CAST(NULL AS INTEGER)) AND id > 1) ORDER BY id;
> rows
| 1
| 2
| 3
SELECT id FROM n1 WHERE NOT (id IN (k) OR id = 3) ORDER BY id;
> rows
| 1
SELECT id FROM n1 WHERE NOT (id > 1 AND NOT (id IN (k))) ORDER BY id;
> rows
| 1
| 2
SELECT id FROM n1 WHERE NOT (NOT (NOT (k IN (CAST(NULL AS INTEGER))))) ORDER BY id;
> rows
| NULL
| 2
| 3
-- A row value with a NULL member is NULL as the tested value.
SELECT id FROM n1 WHERE NOT ((id, k) IN ((CAST(NULL AS INTEGER), CAST(NULL AS INTEGER)))) ORDER BY id;
> rows
| 2
| 3
SELECT id FROM n1 WHERE NOT ((id, k) IN ((2, 2), (3, CAST(NULL AS INTEGER)))) ORDER BY id;
> rows
| 3

-- NOT over IN and NOT IN over a sub-query holding a NULL: the IN result negated.
SELECT id FROM n1 WHERE NOT (id IN (SELECT x FROM nn)) ORDER BY id;
> rows
| 1
| 2
| 3
SELECT id FROM n1 WHERE id NOT IN (SELECT x FROM nn) ORDER BY id;
> rows
| 1
| 2
| 3
SELECT id FROM n1 WHERE NOT (id IN (SELECT x FROM nm)) ORDER BY id;
> rows
| 2
| 3
SELECT id FROM n1 WHERE NOT (k IN (SELECT x FROM nm WHERE x IS NULL OR x = n1.id) OR id = 3) ORDER BY id;
> rows
| 2

-- NOT over BETWEEN, LIKE, comparisons, IS NULL and Boolean columns with NULLs.
SELECT id FROM n1 WHERE NOT (id BETWEEN 2 AND k) ORDER BY id;
> rows
| 3
SELECT id FROM n1 WHERE NOT (id BETWEEN 1 AND CAST(NULL AS INTEGER));
> rows
SELECT id FROM n1 WHERE NOT (s LIKE 'a%') ORDER BY id;
> rows
| 3
SELECT id FROM n1 WHERE NOT (s LIKE CAST(NULL AS VARCHAR(5)));
> rows
SELECT id FROM n1 WHERE NOT (k <> 2) ORDER BY id;
> rows
| 2
SELECT id FROM n1 WHERE NOT (k >= id) ORDER BY id;
> rows
| 3
SELECT id FROM n1 WHERE NOT (k IS NOT NULL) ORDER BY id;
> rows
| 1
SELECT id FROM n1 WHERE NOT b ORDER BY id;
> rows
| 3
SELECT id FROM n1 WHERE NOT (b AND id > 1) ORDER BY id;
> rows
| 1
| 3
SELECT id FROM n1 WHERE NOT (b OR k IS NULL) ORDER BY id;
> rows
| 3

-- The same in a join condition, and through the indexes of the filtered table.
SELECT n1.id FROM n1 JOIN nn ON NOT (n1.k IN (nn.x)) ORDER BY n1.id;
> rows
| NULL
| 2
| 3
SELECT n1.id, nm.x FROM n1 LEFT JOIN nm ON NOT (nm.x IN (n1.k)) ORDER BY n1.id, nm.x;
> rows
| NULL|1
| 1|1
| 2|1
| 3|NULL
CREATE INDEX n1_id ON n1 (id);
> ok
CREATE INDEX n1_k ON n1 (k);
> ok
SELECT id FROM n1 WHERE NOT (id IN (CAST(NULL AS INTEGER))) ORDER BY id;
> rows
| 1
| 2
| 3
SELECT id FROM n1 WHERE NOT (id IN (k)) ORDER BY id;
> rows
| 1
| 3
SELECT id FROM n1 WHERE NOT (k IN (CAST(NULL AS INTEGER)) OR id = 3) AND id > 0 ORDER BY id;
> rows
| 2
SELECT id FROM n1 WHERE k NOT IN (CAST(NULL AS INTEGER)) OR id = 3;
> rows
| 3

-- A NOT that stays over its condition filters a view, a derived table and a query that reads
-- its rows in place, as it filters the query alone.
CREATE VIEW n1_not_in AS SELECT id, k FROM n1 WHERE NOT (id IN (k));
> ok
SELECT id FROM n1_not_in ORDER BY id;
> rows
| 1
| 3
CREATE VIEW n1_not_null_in AS SELECT id FROM n1 WHERE NOT (id IN (1, CAST(NULL AS INTEGER)));
> ok
SELECT id FROM n1_not_null_in ORDER BY id;
> rows
| 2
| 3
SELECT d.id FROM (SELECT id FROM n1 WHERE NOT (k IN (id, CAST(NULL AS INTEGER)))) d ORDER BY d.id;
> rows
| NULL
| 3
SELECT n1.id, d.x FROM n1 JOIN (SELECT x FROM nm WHERE NOT (x IN (1, CAST(NULL AS INTEGER)))) d ON d.x = n1.k;
> rows
SELECT n1.id, nm.x FROM n1 JOIN nm ON NOT (nm.x IN (3, CAST(NULL AS INTEGER))) AND nm.x = n1.k ORDER BY n1.id;
> rows
| 3|1

-- Without the standard NULL behaviour NULL is a value: a NULL id is in (1, NULL), but NOT IN passes
-- over the NULL member.
@session without standard nulls
SELECT id, NOT (id IN (1, CAST(NULL AS INTEGER))), id NOT IN (1, CAST(NULL AS INTEGER)) FROM n1 ORDER BY id;
> rows
| NULL|FALSE|TRUE
| 1|FALSE|FALSE
| 2|TRUE|TRUE
| 3|TRUE|TRUE
SELECT id FROM n1 WHERE NOT (id IN (1, CAST(NULL AS INTEGER))) ORDER BY id;
> rows
| 2
| 3
SELECT id FROM n1 WHERE NOT (id IN (CAST(NULL AS INTEGER))) ORDER BY id;
> rows
| 1
| 2
| 3
SELECT id FROM n1 WHERE id NOT IN (CAST(NULL AS INTEGER));
> rows
