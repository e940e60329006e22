-- Set UPDATEs whose WHERE the target's filters decide whole (the rows are chosen from the filter's
-- bitmap, each run of them written before the next is chosen) over a table of many batches (a
-- small rows cache): rows deleted earlier in the transaction among the chosen ones, a SET that
-- moves rows in and out of the WHERE, a SET expression and a CHECK failing past the first batch
-- (outside a transaction the statement goes whole, inside it alone), the same with a trigger, and a
-- DELETE chosen the same way.
CREATE TABLE d8 (d INTEGER);
> ok
INSERT INTO d8 (d) VALUES (0), (1), (2), (3), (4), (5), (6), (7);
> affected 8
CREATE TABLE w (id INTEGER PRIMARY KEY, cat INTEGER, amount INTEGER, g INTEGER, CONSTRAINT wsmall CHECK (amount < 100000))
  MAX ROW BUFFER SIZE 1;
> ok
INSERT INTO w (id, cat, amount, g) SELECT a.d * 512 + b.d * 64 + c.d * 8 + e.d + 1, e.d * 125 + c.d + 3 * b.d + 5 * a.d, 0,
  a.d + b.d + c.d + e.d FROM d8 a, d8 b, d8 c, d8 e;
> affected 4096
SELECT COUNT(*), SUM(cat) FROM w WHERE cat >= 500;
> rows
| 2048|1472512

-- Deleted rows among the chosen ones: each live row is changed once, the deleted stay deleted.
@transaction start
DELETE FROM w WHERE g IN (5, 9, 14);
> affected 604
UPDATE w SET amount = amount + 1 WHERE cat >= 500;
> affected 1820
@transaction commit
SELECT COUNT(*), SUM(amount), MIN(amount), MAX(amount) FROM w WHERE cat >= 500;
> rows
| 1820|1820|1|1
SELECT COUNT(*), SUM(amount) FROM w WHERE cat < 500;
> rows
| 1672|0

-- A SET of the WHERE's own column: rows that still qualify after their change, and rows that no
-- longer do, are each changed once.
UPDATE w SET cat = cat + 1000 WHERE cat >= 500;
> affected 1820
SELECT COUNT(*), MIN(cat) FROM w WHERE cat >= 1000;
> rows
| 1820|1500
UPDATE w SET cat = cat - 1000, amount = amount + cat WHERE cat >= 1000;
> affected 1820
SELECT COUNT(*), MIN(cat), MAX(cat), SUM(amount - cat) FROM w WHERE amount > 1;
> rows
| 1820|500|938|1821820

-- A SET expression failing at a row among the last, outside a transaction: nothing changed.
UPDATE w SET amount = amount + CAST(CASE WHEN id = 4000 THEN 'x' ELSE '1' END AS INTEGER) WHERE cat >= 500;
> error 1011: An error occurred with the value x (A conversion error occurred with the value x)
SELECT SUM(amount), COUNT(*) FROM w;
> rows
| 3138756|3492
-- The same and a CHECK failing there inside a transaction: each statement goes alone.
@transaction start
UPDATE w SET amount = 0 WHERE cat < 500;
> affected 1672
UPDATE w SET amount = amount + CAST(CASE WHEN id = 4000 THEN 'x' ELSE '1' END AS INTEGER) WHERE cat >= 500;
> error 1011: An error occurred with the value x (A conversion error occurred with the value x)
UPDATE w SET amount = amount + id * 25 WHERE cat >= 0;
> error 1004: The check constraint wsmall for the table w has been violated (Check expression evaluated to False)
SELECT SUM(amount), COUNT(*) FROM w;
> rows
| 3138756|3492
@transaction commit
SELECT SUM(amount), COUNT(*) FROM w;
> rows
| 3138756|3492

-- With a trigger the rows are chosen as the walk reads them: the same rows, each logged once.
CREATE TABLE wlog (id INTEGER);
> ok
CREATE TRIGGER wlogged AFTER UPDATE ON w BEGIN EXECUTE IMMEDIATE 'INSERT INTO wlog (id) VALUES (' || CAST(NewRow.id AS VARCHAR(10)) || ')'; END;
> ok
UPDATE w SET amount = amount + 1 WHERE cat >= 500;
> affected 1820
SELECT COUNT(*), COUNT(DISTINCT id) FROM wlog;
> rows
| 1820|1820
DROP TRIGGER wlogged FROM w;
> ok
DELETE FROM w WHERE cat >= 900;
> affected 334
SELECT COUNT(*), MAX(cat) FROM w;
> rows
| 3158|899
VERIFY TABLE w;
> result FALSE
