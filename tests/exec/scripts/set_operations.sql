-- Set operations over duplicates and NULLs: EXCEPT ALL and INTERSECT ALL make both members
-- distinct, as EXCEPT and INTERSECT do, in every result shape and wherever the set operation
-- stands (ORDER BY, a derived table, a view, INSERT ... SELECT, a chain); NULLs are equal to each
-- other. Chains nest to the right: each member merges the members after it first.
CREATE TABLE u1 (a INTEGER);
> ok
INSERT INTO u1 (a) VALUES (1), (2), (2), (NULL);
> affected 4
CREATE TABLE u2 (a INTEGER);
> ok
INSERT INTO u2 (a) VALUES (1), (3);
> affected 2
SELECT a FROM u1 EXCEPT ALL SELECT a FROM u2 ORDER BY 1;
> rows
| NULL
| 2
SELECT a FROM u1 EXCEPT ALL SELECT a FROM u2 ORDER BY 1 DESC;
> rows
| 2
| NULL
SELECT a FROM u1 INTERSECT ALL SELECT a FROM u1 ORDER BY 1;
> rows
| NULL
| 1
| 2
SELECT a FROM u1 INTERSECT ALL SELECT a FROM u1 WHERE a > 1;
> rows
| 2
-- A member that is distinct already, and a partner with duplicates of its own.
SELECT DISTINCT a FROM u1 EXCEPT ALL SELECT a FROM u2 ORDER BY 1;
> rows
| NULL
| 2
SELECT a FROM u2 INTERSECT ALL SELECT a FROM u1 ORDER BY 1;
> rows
| 1
-- NULL takes away NULL.
SELECT a FROM u1 EXCEPT ALL SELECT a FROM u1 WHERE a IS NULL OR a = 2;
> rows
| 1
-- A select item that is the same on every row, and a grouped member whose groups repeat a count.
SELECT CASE WHEN a < 0 THEN a ELSE 3 END FROM u1 INTERSECT ALL SELECT COALESCE(a, 2) FROM u2;
> rows
| 3
SELECT COUNT(*) FROM u1 GROUP BY a EXCEPT ALL SELECT a + 1 FROM u2 WHERE a = 1;
> rows
| 1
SELECT COUNT(*) FROM u1 GROUP BY a INTERSECT ALL SELECT a FROM u2;
> rows
| 1
-- Two columns with NULLs.
CREATE TABLE w1 (a INTEGER, b VARCHAR(5));
> ok
INSERT INTO w1 (a, b) VALUES (NULL, 'x'), (NULL, 'x'), (1, NULL), (1, NULL), (1, 'y');
> affected 5
SELECT a, b FROM w1 EXCEPT ALL SELECT a, b FROM w1 WHERE b = 'y' ORDER BY 1, 2;
> rows
| NULL|x
| 1|NULL
SELECT b, a FROM w1 INTERSECT ALL SELECT b, a FROM w1 WHERE a IS NULL OR b IS NULL ORDER BY 1, 2;
> rows
| NULL|1
| x|NULL
-- Inside a scalar sub-query, a derived table, a view and an INSERT ... SELECT.
SELECT (SELECT a FROM u1 WHERE a = 2 EXCEPT ALL SELECT a FROM u2) FROM u2 WHERE a = 1;
> rows
| 2
SELECT x.a, COUNT(*) FROM (SELECT a FROM u1 EXCEPT ALL SELECT a FROM u2) x GROUP BY x.a ORDER BY 1;
> rows
| NULL|1
| 2|1
CREATE VIEW vi AS SELECT a FROM u1 INTERSECT ALL SELECT a FROM u1;
> ok
SELECT COUNT(*), COUNT(a) FROM vi;
> rows
| 3|2
CREATE TABLE u3 (a INTEGER);
> ok
INSERT INTO u3 (a) SELECT a FROM u1 EXCEPT ALL SELECT a FROM u2;
> affected 2
-- Chains: the member before an EXCEPT ALL or INTERSECT ALL is made distinct, a member before a
-- UNION ALL is not.
SELECT a FROM u2 UNION ALL SELECT a FROM u1 INTERSECT ALL SELECT a FROM u1 ORDER BY 1;
> rows
| NULL
| 1
| 1
| 2
| 3
SELECT a FROM u1 UNION ALL SELECT a FROM u1 EXCEPT ALL SELECT a FROM u2 ORDER BY 1;
> rows
| NULL
| NULL
| 1
| 2
| 2
| 2
SELECT a FROM u1 EXCEPT ALL SELECT a FROM u2 INTERSECT ALL SELECT a FROM u1 ORDER BY 1;
> rows
| NULL
| 2
-- A chain nests to the right, INTERSECT binding no tighter: these are u1 UNION (u2 EXCEPT u2) and
-- u1 INTERSECT (u2 UNION u2). The left-to-right reading takes a derived table as its first member;
-- a parenthesised first member is refused.
SELECT a FROM u1 UNION SELECT a FROM u2 EXCEPT SELECT a FROM u2 ORDER BY 1;
> rows
| NULL
| 1
| 2
SELECT x.a FROM (SELECT a FROM u1 UNION SELECT a FROM u2) x EXCEPT SELECT a FROM u2 ORDER BY 1;
> rows
| NULL
| 2
SELECT a FROM u1 INTERSECT SELECT a FROM u2 UNION SELECT a FROM u2 ORDER BY 1;
> rows
| 1
SELECT x.a FROM (SELECT a FROM u1 INTERSECT SELECT a FROM u2) x UNION SELECT a FROM u2 ORDER BY 1;
> rows
| 1
| 3
(SELECT a FROM u1 UNION SELECT a FROM u2) EXCEPT SELECT a FROM u2;
> error 700: An error was found in the statement at line 1 and column 1 (Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, GRANT, REVOKE, BACKUP, RESTORE, COMPARE, SET BACKUPS, MIGRATE, REPAIR, VERIFY, OPTIMIZE, IMPORT, EXPORT, DISCONNECT, REMOVE, PUBLISH, UNPUBLISH, SAVE, LOAD, SET UPDATES, COPY FILE, RENAME FILE, DELETE FILE but instead found ()
