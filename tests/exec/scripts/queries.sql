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
