-- Conditions over views and derived tables give the rows the same query gives over a
-- materialised copy of the view: on expression items (computed per row, never stored), through
-- aggregates, DISTINCT, RANGE and outer joins, with NULLs, over a view of a view and a view read
-- twice in one statement.
INSERT INTO People (Id, Name, Grp) VALUES (1, 'Ada', 1), (2, 'Bo', 0), (3, 'Cy', 1), (4, NULL, NULL);
> affected 4

CREATE VIEW PV AS SELECT Id, CAST(Name AS VARCHAR(20)) AS N FROM People;
> ok

CREATE VIEW UV AS SELECT Id, UPPER(Name) AS U FROM People;
> ok

CREATE VIEW UV2 AS SELECT * FROM UV;
> ok

-- Expression items in WHERE, also under NOT, with NULLs, in an OR, in a LIKE and an aggregate.
SELECT Id FROM PV WHERE N = 'Bo';
> rows
| 2

SELECT Id FROM PV WHERE N <> 'Ada' ORDER BY Id;
> rows
| 2
| 3

SELECT Id FROM UV WHERE U = 'CY';
> rows
| 3

SELECT Id FROM UV WHERE U IS NULL;
> rows
| 4

SELECT Id FROM UV WHERE NOT (U = 'CY') ORDER BY Id;
> rows
| 1
| 2

SELECT Id FROM UV WHERE U = 'BO' OR Id = 4 ORDER BY Id;
> rows
| 2
| 4

SELECT COUNT(*) FROM UV WHERE U LIKE 'C%';
> rows
| 1

SELECT U, COUNT(*) FROM UV WHERE U IS NOT NULL GROUP BY U ORDER BY U;
> rows
| ADA|1
| BO|1
| CY|1

SELECT Id FROM UV2 WHERE U = 'BO';
> rows
| 2

SELECT x.Id FROM (SELECT Id, UPPER(Name) AS U FROM People) AS x WHERE x.U = 'CY';
> rows
| 3

-- NULL in an IN list: a bare NULL is refused alike beside a plain column, a view's expression item
-- and a derived table's (as the operand of any comparison is, with the standard NULL behaviour); a
-- typed NULL is taken by each and matches no row, also under NOT IN.
SELECT Id FROM People WHERE Name IN ('Bo', NULL);
> error 700: An error was found in the statement at line 1 and column 44 (Expected Char, GUID, or VarChar expression but instead found NULL)

SELECT Id FROM UV WHERE U IN ('BO', NULL);
> error 700: An error was found in the statement at line 1 and column 37 (Expected Char, GUID, or VarChar expression but instead found NULL)

SELECT x.Id FROM (SELECT Id, UPPER(Name) AS U FROM People) AS x WHERE x.U IN ('BO', NULL);
> error 700: An error was found in the statement at line 1 and column 85 (Expected Char, GUID, or VarChar expression but instead found NULL)

SELECT Id FROM People WHERE Name IN ('Bo', CAST(NULL AS VARCHAR(10)));
> rows
| 2

SELECT Id FROM UV WHERE U IN ('BO', CAST(NULL AS VARCHAR(10)));
> rows
| 2

SELECT x.Id FROM (SELECT Id, UPPER(Name) AS U FROM People) AS x WHERE x.U IN (CAST(NULL AS VARCHAR(10)), 'BO');
> rows
| 2

SELECT Id FROM UV WHERE U NOT IN ('BO', CAST(NULL AS VARCHAR(10))) ORDER BY Id;
> rows
| 1
| 3

SELECT Id FROM UV2 WHERE U IN (CAST(NULL AS VARCHAR(10)));
> rows

CREATE VIEW FV AS SELECT Id, UPPER(Name) AS U FROM People WHERE Grp = 1 AND UPPER(Name) <> 'CY';
> ok

-- Every column of a view just created, through "*": expression items and reordered columns.
CREATE VIEW F3 AS SELECT Id, Name || '!' AS U FROM People WHERE Grp = 1;
> ok

SELECT * FROM F3;
> rows
| 1|Ada!
| 3|Cy!

CREATE VIEW RO AS SELECT Name, Id FROM People WHERE Id < 3;
> ok

SELECT * FROM RO;
> rows
| Ada|1
| Bo|2

INSERT INTO RO VALUES ('Di', 5);
> affected 1

SELECT Id, Name FROM People WHERE Id = 5;
> rows
| 5|Di

DELETE FROM People WHERE Id = 5;
> affected 1

SELECT p.*, d.* FROM People p INNER JOIN RO d ON d.Id = p.Id WHERE d.Name = 'Bo';
> rows
| 2|Bo|0|Bo|2

SELECT * FROM (SELECT Id, Name || '!' AS U FROM People WHERE Grp = 1) d WHERE d.U <> 'Cy!';
> rows
| 1|Ada!

SELECT * FROM FV WHERE U LIKE 'A%' OR U IS NULL;
> rows
| 1|ADA

SELECT COUNT(*) FROM FV;
> rows
| 1

SELECT MAX(Id) FROM UV WHERE U < 'C';
> rows
| 2

SELECT Id FROM UV WHERE U IN ('BO', 'ZED');
> rows
| 2

SELECT Id FROM People WHERE Id IN (SELECT Id FROM UV WHERE U = 'CY');
> rows
| 3

SELECT p.Id FROM People p WHERE EXISTS (SELECT Id FROM UV v WHERE v.U = UPPER(p.Name) AND v.Id <> p.Id);
> rows

SELECT x.Id FROM (SELECT Id, U FROM UV ORDER BY Id RANGE 3 TO 4) AS x WHERE x.U IS NOT NULL;
> rows
| 3

-- ON conditions over expression items: inner, outer, the view twice, a derived table.
SELECT p.Id, f.U FROM People p LEFT OUTER JOIN FV f ON f.Id = p.Id ORDER BY p.Id;
> rows
| 1|ADA
| 2|NULL
| 3|NULL
| 4|NULL

SELECT p.Id, v.Id FROM People p INNER JOIN UV v ON v.U = 'ADA' ORDER BY p.Id;
> rows
| 1|1
| 2|1
| 3|1
| 4|1

SELECT p.Id, v.Id FROM People p INNER JOIN UV v ON v.U = UPPER(p.Name) ORDER BY p.Id;
> rows
| 1|1
| 2|2
| 3|3

SELECT p.Id, v.Id FROM People p LEFT OUTER JOIN UV v ON v.U = 'ADA' AND p.Id = v.Id ORDER BY p.Id;
> rows
| 1|1
| 2|NULL
| 3|NULL
| 4|NULL

SELECT p.Id, v.Id FROM People p LEFT OUTER JOIN UV v ON v.Id = p.Id + 1 WHERE v.U IS NULL ORDER BY p.Id;
> rows
| 3|4
| 4|NULL

SELECT a.Id, b.Id FROM UV a, UV b WHERE a.U = 'ADA' AND b.U = 'BO';
> rows
| 1|2

SELECT a.Id, b.Id FROM UV a INNER JOIN UV b ON a.U = b.U ORDER BY a.Id;
> rows
| 1|1
| 2|2
| 3|3

SELECT p.Id FROM People p INNER JOIN (SELECT Id, Grp * 10 AS g FROM People) d ON d.Id = p.Id AND d.g = 10 ORDER BY p.Id;
> rows
| 1
| 3

-- A change through a view chosen by an expression item.
UPDATE UV SET Id = 20 WHERE U = 'BO';
> affected 1

SELECT Id, Name FROM People WHERE Id = 20;
> rows
| 20|Bo

DELETE FROM PV WHERE N = 'Bo';
> affected 1

INSERT INTO People (Id, Name, Grp) VALUES (2, 'Bo', 0);
> affected 1

-- Conditions over aggregates, DISTINCT and RANGE views filter their results, never their sources.
CREATE VIEW GV AS SELECT Grp, COUNT(*) AS c FROM People GROUP BY Grp;
> ok

SELECT Grp, c FROM GV WHERE c = 2;
> rows
| 1|2

SELECT Grp, c FROM GV WHERE Grp = 1;
> rows
| 1|2

CREATE VIEW DV AS SELECT DISTINCT Grp FROM People;
> ok

SELECT Grp FROM DV WHERE Grp = 1;
> rows
| 1

SELECT Grp FROM DV WHERE Grp IS NULL;
> rows
| NULL

CREATE VIEW TV AS SELECT Id, Grp FROM People ORDER BY Id RANGE 1 TO 2;
> ok

SELECT Id FROM TV WHERE Grp = 1;
> rows
| 1

CREATE VIEW RV AS SELECT Id, Grp FROM People RANGE 1 TO 2;
> ok

SELECT Id FROM RV WHERE Grp = 1;
> rows
| 1

SELECT x.Id FROM (SELECT Id, Grp FROM People ORDER BY Id RANGE 1 TO 2) AS x WHERE x.Grp = 1;
> rows
| 1

-- An outer condition on the inner side of a view's LEFT OUTER JOIN keeps the rows without a partner.
CREATE VIEW LV AS SELECT p.Id, q.Id AS qid, q.Grp AS qg FROM People p LEFT OUTER JOIN People q ON q.Id = p.Id + 1;
> ok

SELECT Id, qid FROM LV WHERE qid IS NULL ORDER BY Id;
> rows
| 4|NULL

SELECT Id, qid FROM LV WHERE qg = 1 ORDER BY Id;
> rows
| 2|3

CREATE VIEW LW AS SELECT p.Id, q.Name AS qn FROM People p LEFT OUTER JOIN People q ON q.Id = p.Id + 1 WHERE q.Grp = 1;
> ok

SELECT Id, qn FROM LW;
> rows
| 2|Cy

-- A view over a view of an expression item.
CREATE VIEW VV AS SELECT Id, U || 'x' AS W FROM UV;
> ok

SELECT Id FROM VV WHERE W = 'BOx';
> rows
| 2

-- A view's expression item, and a table's computed column through a view or on its own, holds no
-- stored value: INSERT and UPDATE naming one are refused and change nothing; the stored columns
-- beside them are written.
INSERT INTO F3 VALUES (9, 'x');
> error 1011: An error occurred with the column U (The assignment target is read-only)

INSERT INTO F3 (Id, U) SELECT 9, 'x' FROM People WHERE Id = 1;
> error 1011: An error occurred with the column U (The assignment target is read-only)

UPDATE F3 SET U = 'zz' WHERE Id = 1;
> error 1011: An error occurred with the column U (The assignment target is read-only)

UPDATE UV SET (Id, U) = (21, 'Q') WHERE Id = 3;
> error 1011: An error occurred with the column U (The assignment target is read-only)

CREATE TABLE Tc (a INTEGER, d INTEGER COMPUTED ALWAYS AS a * 2);
> ok

INSERT INTO Tc (a, d) VALUES (1, 5);
> error 1011: An error occurred with the column d (The assignment target is read-only)

CREATE VIEW TcV AS SELECT d, a, d + a AS s FROM Tc;
> ok

INSERT INTO TcV (a) VALUES (3);
> affected 1

UPDATE TcV SET d = 7;
> error 1011: An error occurred with the column d (The assignment target is read-only)

UPDATE TcV SET a = 4 WHERE s = 9;
> affected 1

SELECT * FROM TcV;
> rows
| 8|4|12

SELECT Id, Name FROM People ORDER BY Id;
> rows
| 1|Ada
| 2|Bo
| 3|Cy
| 4|NULL

-- WITH CHECK OPTION bounds the rows written through a view by the views' conditions alone: an
-- UPDATE may change the column its own WHERE names, while a row leaving a view (the outer one's or
-- the inner one's condition) is refused, for INSERT as for UPDATE.
CREATE TABLE vt (k INTEGER PRIMARY KEY, v INTEGER);
> ok

INSERT INTO vt VALUES (1, 10), (2, 20), (12, 120);
> affected 3

CREATE VIEW lowv AS SELECT k, v FROM vt WHERE k < 10 WITH CHECK OPTION;
> ok

CREATE VIEW poslowv AS SELECT k, v FROM lowv WHERE v > 0 WITH CHECK OPTION;
> ok

UPDATE lowv SET k = 3 WHERE k = 2;
> affected 1

UPDATE lowv SET k = 30 WHERE k = 3;
> error 1009: The cursor is constrained and this row violates the current cursor constraint condition(s)

INSERT INTO lowv VALUES (4, 40);
> affected 1

INSERT INTO lowv VALUES (40, 400);
> error 1009: The cursor is constrained and this row violates the current cursor constraint condition(s)

UPDATE poslowv SET k = 5, v = v + 1 WHERE k = 4;
> affected 1

UPDATE poslowv SET k = 50 WHERE k = 5;
> error 1009: The cursor is constrained and this row violates the current cursor constraint condition(s)

UPDATE poslowv SET v = 0 WHERE k = 5;
> error 1009: The cursor is constrained and this row violates the current cursor constraint condition(s)

SELECT k, v FROM vt ORDER BY k;
> rows
| 1|10
| 3|20
| 5|41
| 12|120

CREATE TABLE pt (k INTEGER PRIMARY KEY, v INTEGER);
> ok

INSERT INTO pt VALUES (1, 10), (2, 20);
> affected 2

CREATE VIEW innerv AS SELECT k, v FROM pt WHERE k < 10;
> ok

CREATE VIEW outerv AS SELECT k, v FROM innerv WHERE v > 0 WITH CHECK OPTION;
> ok

UPDATE outerv SET k = 20 WHERE k = 1;
> error 1009: The cursor is constrained and this row violates the current cursor constraint condition(s)

UPDATE outerv SET v = 5 WHERE v = 20;
> affected 1

INSERT INTO outerv VALUES (3, -1);
> error 1009: The cursor is constrained and this row violates the current cursor constraint condition(s)

UPDATE innerv SET k = 20 WHERE k = 2;
> affected 1

-- Inside a transaction an UPDATE through a checked view whose trigger fails half way is taken back
-- alone, the trigger's writes with it, and the transaction goes on: a row leaving the view is
-- still refused, and the next UPDATE through the view commits.
CREATE TABLE wt (k INTEGER PRIMARY KEY, v INTEGER);
> ok

CREATE TABLE wlog (k INTEGER);
> ok

INSERT INTO wt VALUES (1, 1), (2, 2), (3, 3), (4, 4);
> affected 4

CREATE VIEW wv AS SELECT k, v FROM wt WHERE v < 10 WITH CHECK OPTION;
> ok

CREATE TRIGGER wtu AFTER UPDATE ON wt BEGIN EXECUTE IMMEDIATE 'INSERT INTO wlog (k) VALUES (' || CAST(NewRow.k AS VARCHAR(10)) || ')';
  IF NewRow.k = 3 THEN RAISE ERROR CODE 10020 MESSAGE 'wtu'; END IF; END;
> ok

@transaction start
UPDATE wv SET v = v + 1 WHERE k > 1;
> error 10020: wtu

UPDATE wv SET v = 20 WHERE k = 1;
> error 1009: The cursor is constrained and this row violates the current cursor constraint condition(s)

UPDATE wv SET v = 5 WHERE k = 1;
> affected 1

@transaction commit
SELECT k, v FROM wt ORDER BY k;
> rows
| 1|5
| 2|2
| 3|3
| 4|4

SELECT k FROM wlog;
> rows
| 1

-- A checked view over a join reads the join; it is read-only, so nothing is written through it.
CREATE TABLE wn (k INTEGER PRIMARY KEY, name VARCHAR(10));
> ok

INSERT INTO wn VALUES (1, 'one'), (2, 'two');
> affected 2

CREATE VIEW wj AS SELECT wt.k, wt.v, wn.name FROM wt, wn WHERE wt.k = wn.k WITH CHECK OPTION;
> ok

SELECT k, v, name FROM wj ORDER BY k;
> rows
| 1|5|one
| 2|2|two

UPDATE wj SET v = 6 WHERE k = 1;
> error 1000: An error occurred with the cursor wj (An attempt was made to update a read-only cursor)

INSERT INTO wj VALUES (9, 9, 'nine');
> error 1000: An error occurred with the cursor wj (An attempt was made to update a read-only cursor)
