-- Queries over the People table (Id primary key, Name, Grp with the index ByGrp).
INSERT INTO People (Id, Name, Grp) VALUES (1, 'Ada', 1), (2, 'Bo', 0), (3, 'Cy', 1);
> affected 3

SELECT Id, Name FROM People WHERE Grp = 1 ORDER BY Id;
> rows
| 1|Ada
| 3|Cy

SELECT COUNT(*), MAX(Id) FROM People;
> rows
| 3|3

SELECT Id FROM People WHERE Grp = 7;
> rows

SELECT Nope FROM People;
> error 700: An error was found in the statement at line 1 and column 8 (The column Nope does not exist in the table People)

-- An integer constant in ORDER BY names a select column by its position, in every kind of query;
-- a position outside the select list is refused.
CREATE TABLE o (a INTEGER, b INTEGER);
> ok
INSERT INTO o (a, b) VALUES (1, 3), (2, 2), (3, 2), (4, 1), (4, 1);
> affected 5
CREATE VIEW ov AS SELECT a, b FROM o;
> ok
SELECT a, b FROM o ORDER BY 2, 1;
> rows
| 4|1
| 4|1
| 2|2
| 3|2
| 1|3
SELECT a AS x, b FROM o ORDER BY 2 DESC, 1 DESC;
> rows
| 1|3
| 3|2
| 2|2
| 4|1
| 4|1
SELECT DISTINCT a, b FROM o ORDER BY 2, 1;
> rows
| 4|1
| 2|2
| 3|2
| 1|3
SELECT b, COUNT(*) FROM o GROUP BY b ORDER BY 2 DESC, 1;
> rows
| 1|2
| 2|2
| 3|1
SELECT a, b FROM o UNION SELECT b, a FROM o ORDER BY 2, 1;
> rows
| 3|1
| 4|1
| 2|2
| 3|2
| 1|3
| 2|3
| 1|4
SELECT a, b FROM ov ORDER BY 2, 1;
> rows
| 4|1
| 4|1
| 2|2
| 3|2
| 1|3
SELECT COUNT(*) FROM o GROUP BY b ORDER BY 1;
> rows
| 1
| 2
| 2
SELECT DISTINCT a FROM o ORDER BY 1 DESC;
> rows
| 4
| 3
| 2
| 1
SELECT a + 10, b FROM o ORDER BY 1 DESC;
> rows
| 14|1
| 14|1
| 13|2
| 12|2
| 11|3
SELECT a, b FROM o ORDER BY 3;
> error 700: An error was found in the statement at line 1 and column 29 (Invalid expression 3 found, the ORDER BY position is not one of the select list's columns)
SELECT a, b FROM o ORDER BY 0;
> error 700: An error was found in the statement at line 1 and column 29 (Invalid expression 0 found, the ORDER BY position is not one of the select list's columns)
