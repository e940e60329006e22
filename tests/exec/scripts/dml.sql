-- INSERT, UPDATE and DELETE with their counts, and what they leave behind.
INSERT INTO People (Id, Name, Grp) VALUES (1, 'Ada', 1);
> affected 1

UPDATE People SET Grp = 2 WHERE Id = 1;
> affected 1

SELECT Id, Grp FROM People;
> rows
| 1|2

DELETE FROM People;
> affected 1
