-- Stored routines run from SQL: user-defined functions in queries, CALL inside them, dynamic
-- statements and cursors FOR prepared statements, each routine's text on one line.
INSERT INTO People (Id, Name, Grp) VALUES (1, 'Ada', 1);
> affected 1
INSERT INTO People (Id, Name, Grp) VALUES (2, 'Bob', 2);
> affected 1
INSERT INTO People (Id, Name, Grp) VALUES (3, 'Cy', 1);
> affected 1

-- A procedure's OUT parameter comes back into the calling function's variable.
CREATE PROCEDURE Twice (IN x INTEGER, OUT y INTEGER) BEGIN SET y = x * 2; END;
> ok
CREATE FUNCTION Quad (IN x INTEGER) RETURNS INTEGER BEGIN DECLARE t INTEGER; CALL Twice(x, t); CALL Twice(t, t); RETURN t; END;
> ok
SELECT Id, Quad(Id) FROM People ORDER BY Id;
> rows
| 1|4
| 2|8
| 3|12

-- A cursor FOR a prepared query with a parameter.
CREATE FUNCTION CountGrp (IN g INTEGER) RETURNS INTEGER BEGIN DECLARE n INTEGER; DECLARE c CURSOR FOR s; PREPARE s FROM 'SELECT COUNT(*) FROM People WHERE Grp = ?'; OPEN c USING g; FETCH FROM c INTO n; CLOSE c; RETURN n; END;
> ok
SELECT Id, CountGrp(Grp) FROM People ORDER BY Id;
> rows
| 1|2
| 2|1
| 3|2

-- PREPARE and EXECUTE of a data change, with its row count.
CREATE TABLE Notes (v INTEGER);
> ok
CREATE FUNCTION Note (IN v INTEGER) RETURNS INTEGER BEGIN DECLARE s STATEMENT; PREPARE s FROM 'INSERT INTO Notes (v) VALUES (?)'; EXECUTE s USING v * 10; RETURN ROWSAFFECTED(s); END;
> ok
SELECT Id, Note(Id) FROM People ORDER BY Id;
> rows
| 1|1
| 2|1
| 3|1
SELECT v FROM Notes ORDER BY v;
> rows
| 10
| 20
| 30

-- Rows changed through a cursor FOR a live query: UPDATE of the current row, INSERT of a new one.
CREATE TABLE Pets (Id INTEGER, Name VARCHAR(20));
> ok
INSERT INTO Pets (Id, Name) VALUES (1, 'Rex');
> affected 1
CREATE FUNCTION PetWork (IN n VARCHAR(20)) RETURNS INTEGER BEGIN DECLARE c CURSOR FOR s; PREPARE s FROM 'SELECT Id, Name FROM Pets'; OPEN c; UPDATE c SET 'Name' = n; INSERT INTO c ('Id', 'Name') VALUES (2, 'Tom'); CLOSE c; RETURN 1; END;
> ok
SELECT PetWork('Max') FROM People WHERE Id = 1;
> rows
| 1
SELECT Id, Name FROM Pets ORDER BY Id;
> rows
| 1|Max
| 2|Tom

-- A recursive function keeps each call's operands.
CREATE FUNCTION Fib (IN n INTEGER) RETURNS INTEGER BEGIN DECLARE r INTEGER; IF n < 2 THEN SET r = n; ELSE SET r = Fib(n - 1) + Fib(n - 2); END IF; RETURN r; END;
> ok
SELECT Fib(10) FROM People WHERE Id = 1;
> rows
| 55

-- Failures inside a routine name the routine and the statement's position, keeping the code.
CREATE FUNCTION NoPrep () RETURNS INTEGER BEGIN DECLARE s STATEMENT; EXECUTE s; RETURN 1; END;
> ok
SELECT NoPrep() FROM People WHERE Id = 1;
> error 900: An error occurred with the NoPrep routine at line 1 and column 8 (An error occurred with the statement at line 1 and column 73 (An attempt was made to execute the unprepared statement s))
CREATE FUNCTION Dup () RETURNS INTEGER BEGIN DECLARE s STATEMENT; PREPARE s FROM 'INSERT INTO People (Id, Name, Grp) VALUES (1, ''again'', 1)'; EXECUTE s; RETURN 1; END;
> ok
SELECT Dup() FROM People WHERE Id = 1;
> error 1004: An error occurred with the Dup routine at line 1 and column 8 (An error occurred with the statement at line 1 and column 148 (The primary key constraint People for the table People has been violated (Duplicate key 1 found)))
CREATE FUNCTION Closed () RETURNS INTEGER BEGIN DECLARE n INTEGER; DECLARE c CURSOR FOR s; PREPARE s FROM 'SELECT Id FROM People'; FETCH FROM c INTO n; RETURN n; END;
> ok
SELECT Closed() FROM People WHERE Id = 1;
> error 1000: An error occurred with the Closed routine at line 1 and column 8 (An error occurred with the cursor c at line 1 and column 138 (An attempt was made to access a closed cursor))
