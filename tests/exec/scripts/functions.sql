-- Functions, aggregates and text search of the local evaluator as statements see them, on the
-- People table (Id primary key, Name, Grp).
INSERT INTO People (Id, Name, Grp) VALUES (1, 'b', 1), (2, NULL, 2), (3, 'a', 1), (4, 'b', NULL);
> affected 4

-- The session's functions.
SELECT CURRENT_VERSION, CURRENT_USER, CURRENT_DATABASE() FROM People WHERE Id = 1;
> rows
| 2.25|Administrator|d
-- A plain column's or a missing table's last identity is 0; a missing table is in no transaction.
SELECT LASTIDENTITY('People', 'Id'), LASTIDENTITY('Nothere', 'Id'), INTRANSACTION('Nothere') FROM People WHERE Id = 1;
> rows
| 0|0|FALSE

-- Aggregates skip NULLs; DISTINCT counts, sums and lists each value once (afresh for each group);
-- LIST takes its delimiter; over no rows COUNT is 0 and the others NULL.
SELECT COUNT(Grp), COUNT(DISTINCT Grp), SUM(Grp), SUM(DISTINCT Grp), MAX(Grp), MIN(Grp) FROM People;
> rows
| 3|2|4|3|2|1
SELECT LIST(Name), LIST(DISTINCT Name, '|') FROM People;
> rows
| b,a,b|b|a
SELECT COUNT(Grp), SUM(Grp), MAX(Grp) FROM People WHERE Id > 10;
> rows
| 0|NULL|NULL
SELECT Grp, COUNT(DISTINCT Name) FROM People GROUP BY Grp ORDER BY Grp;
> rows
| NULL|1
| 1|2
| 2|0

-- A value outside its type is an error, not a wrapped number; the error functions belong to
-- exception handlers.
SELECT CAST(100000 AS SMALLINT) FROM People WHERE Id = 1;
> error 1011: An error occurred with the value 0 (The value 100000 is out of the range of permissible values for the SmallInt type)
SELECT ERRORCODE(), ERRORMSG() FROM People WHERE Id = 1;
> error 700: An error was found in the statement at line 1 and column 8 (Invalid expression ERRORCODE found, exception handling statements and functions not allowed)

-- Sums: an Integer column's sum is not held to Integer, a BigInt one that leaves its type fails;
-- Float sums and averages, and MAX and MIN keep their column's extremes.
CREATE TABLE big (b BIGINT, i INTEGER, f FLOAT, s SMALLINT);
> ok
INSERT INTO big VALUES (9223372036854775807, 2147483647, 1.5, 200), (1, 1, 2.5, -200);
> affected 2
SELECT SUM(i) FROM big;
> rows
| 2147483648
SELECT SUM(b) FROM big;
> error 1011: An error occurred with the value 9223372036854775807 (The value is out of the range of permissible values for the BigInt type)
SELECT SUM(f), AVG(f), MAX(b), MIN(s) FROM big;
> rows
| 4|2|9223372036854775807|-200

-- CONTAINS needs a text index on its column; with one it finds the rows holding the word, and
-- a search without words finds nothing.
DELETE FROM People;
> affected 4
INSERT INTO People (Id, Name, Grp) VALUES (1, 'miller', 1), (2, 'smith and miller', 1), (3, 'jones', 2);
> affected 3
SELECT Id FROM People WHERE Name CONTAINS 'miller';
> error 700: An error was found in the statement at line 1 and column 29 (Invalid expression "Name" found, CONTAINS or DOES NOT CONTAIN can only be used with a text-indexed column with a matching collation)
CREATE TEXT INDEX Words ON People (Name);
> ok
SELECT Id FROM People WHERE Name CONTAINS 'miller' ORDER BY Id;
> rows
| 1
| 2
SELECT Id FROM People WHERE Name CONTAINS 'smith' ORDER BY Id;
> rows
| 2
SELECT Id FROM People WHERE Name DOES NOT CONTAIN 'miller' ORDER BY Id;
> rows
| 3
SELECT Id FROM People WHERE Name CONTAINS 'nobody';
> rows
SELECT Id FROM People WHERE Name CONTAINS '  ';
> rows
