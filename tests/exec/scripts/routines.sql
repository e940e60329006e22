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

-- A set operation opened twice in one call, with other parameters and a row added between, gives
-- the second run's rows, its member's included; so does each call after the first (the function
-- stays prepared from row to row).
CREATE TABLE su (k INTEGER, g INTEGER);
> ok
INSERT INTO su (k, g) VALUES (1, 1), (2, 1), (3, 2), (4, 2);
> affected 4
CREATE FUNCTION SetTwice (IN op VARCHAR(20)) RETURNS VARCHAR(100) BEGIN DECLARE r VARCHAR(100) DEFAULT ''; DECLARE n, i INTEGER; DECLARE c CURSOR FOR s; DECLARE w STATEMENT; PREPARE s FROM 'SELECT k FROM su WHERE g = ? ' + op + ' SELECT k FROM su WHERE g >= ? ORDER BY 1'; OPEN c USING 1, 2; SET i = 0; WHILE i < ROWCOUNT(c) DO IF i = 0 THEN FETCH FIRST FROM c INTO n; ELSE FETCH NEXT FROM c INTO n; END IF; SET r = r + ' ' + CAST(n AS VARCHAR(5)); SET i = i + 1; END WHILE; CLOSE c; PREPARE w FROM 'INSERT INTO su (k, g) VALUES (9, 2)'; EXECUTE w; SET r = r + ' /'; OPEN c USING 2, 1; SET i = 0; WHILE i < ROWCOUNT(c) DO IF i = 0 THEN FETCH FIRST FROM c INTO n; ELSE FETCH NEXT FROM c INTO n; END IF; SET r = r + ' ' + CAST(n AS VARCHAR(5)); SET i = i + 1; END WHILE; CLOSE c; PREPARE w FROM 'DELETE FROM su WHERE k = 9'; EXECUTE w; RETURN r; END;
> ok
SELECT Name, SetTwice(Name) FROM (SELECT 'UNION' AS Name FROM People WHERE Id = 1 UNION ALL SELECT 'UNION ALL' FROM People WHERE Id = 1 UNION ALL SELECT 'INTERSECT' FROM People WHERE Id = 1 UNION ALL SELECT 'EXCEPT' FROM People WHERE Id = 1) o;
> rows
| UNION| 1 2 3 4 / 1 2 3 4 9
| UNION ALL| 1 2 3 4 / 1 2 3 3 4 4 9 9
| INTERSECT| / 3 4 9
| EXCEPT| 1 2 /

-- An INSERT ... SELECT executed twice, its sources unchanged between, evaluates its items again
-- on the second run: the function it calls writes its rows again, from one table and from a join.
CREATE TABLE tsrc (k INTEGER);
> ok
INSERT INTO tsrc (k) VALUES (1), (2);
> affected 2
CREATE TABLE tcalls (k INTEGER);
> ok
CREATE TABLE tdst (k INTEGER, n INTEGER);
> ok
CREATE FUNCTION Tick (IN k INTEGER) RETURNS INTEGER BEGIN DECLARE s STATEMENT; PREPARE s FROM 'INSERT INTO tcalls (k) VALUES (?)'; EXECUTE s USING k; RETURN k; END;
> ok
CREATE FUNCTION InsertTwice (IN q VARCHAR(200)) RETURNS INTEGER BEGIN DECLARE s STATEMENT; PREPARE s FROM q; EXECUTE s; EXECUTE s; RETURN ROWSAFFECTED(s); END;
> ok
SELECT InsertTwice(q) FROM (SELECT 'INSERT INTO tdst (k, n) SELECT k, Tick(k) FROM tsrc' AS q FROM People WHERE Id = 1 UNION ALL SELECT 'INSERT INTO tdst (k, n) SELECT a.k, Tick(b.k) FROM tsrc a, tsrc b WHERE a.k = b.k' FROM People WHERE Id = 1) o;
> rows
| 2
| 2
SELECT COUNT(*), SUM(k) FROM tcalls;
> rows
| 8|12
SELECT COUNT(*), SUM(n) FROM tdst;
> rows
| 8|12
