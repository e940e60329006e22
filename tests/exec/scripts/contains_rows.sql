-- CONTAINS, CONTAINS ANY and their NOT forms evaluated on a row give the rows the text index
-- finds for the same words. For each search the first query is served by the index, the second
-- (the same search OR a condition the index cannot serve) is evaluated row by row. A trigger body
-- runs both forms for each search word it is given.

CREATE TABLE docs (Id INTEGER, Body VARCHAR(60), Tag VARCHAR(20));
> ok
CREATE TEXT INDEX BodyWords ON docs (Body);
> ok
INSERT INTO docs (Id, Body) VALUES (1, 'red apple pie'), (2, 'reddish brown fox'), (3, 'green tree'), (4, NULL),
  (5, 'RED wine and cheese'), (6, 'blue sky above a red barn'), (7, 'shredded paper');
> affected 7

-- a: one whole word.
SELECT Id FROM docs WHERE Body CONTAINS 'red' ORDER BY Id;
> rows
| 1
| 5
| 6
SELECT Id FROM docs WHERE Body CONTAINS 'red' OR Id = 0 ORDER BY Id;
> rows
| 1
| 5
| 6
-- b: a word ending in "*" finds the words it begins.
SELECT Id FROM docs WHERE Body CONTAINS 'red*' ORDER BY Id;
> rows
| 1
| 2
| 5
| 6
SELECT Id FROM docs WHERE Body CONTAINS 'red*' OR Id = 0 ORDER BY Id;
> rows
| 1
| 2
| 5
| 6
-- c: "*" inside a word matches any run of characters.
SELECT Id FROM docs WHERE Body CONTAINS 'r*d' ORDER BY Id;
> rows
| 1
| 5
| 6
SELECT Id FROM docs WHERE Body CONTAINS 'r*d' OR Id = 0 ORDER BY Id;
> rows
| 1
| 5
| 6
-- d: CONTAINS wants every word.
SELECT Id FROM docs WHERE Body CONTAINS 'red apple' ORDER BY Id;
> rows
| 1
SELECT Id FROM docs WHERE Body CONTAINS 'red apple' OR Id = 0 ORDER BY Id;
> rows
| 1
-- e: CONTAINS ANY wants one of them.
SELECT Id FROM docs WHERE Body CONTAINS ANY 'apple tree' ORDER BY Id;
> rows
| 1
| 3
SELECT Id FROM docs WHERE Body CONTAINS ANY 'apple tree' OR Id = 0 ORDER BY Id;
> rows
| 1
| 3
-- f, g: the NOT forms (a NULL text is neither).
SELECT Id FROM docs WHERE Body DOES NOT CONTAIN 'red' ORDER BY Id;
> rows
| 2
| 3
| 7
SELECT Id FROM docs WHERE Body DOES NOT CONTAIN 'red' OR Id = 0 ORDER BY Id;
> rows
| 2
| 3
| 7
SELECT Id FROM docs WHERE Body DOES NOT CONTAIN ANY 'apple tree' ORDER BY Id;
> rows
| 2
| 5
| 6
| 7
SELECT Id FROM docs WHERE Body DOES NOT CONTAIN ANY 'apple tree' OR Id = 0 ORDER BY Id;
> rows
| 2
| 5
| 6
| 7
-- h: a search text without words finds nothing, so its NOT form finds every row with a text.
SELECT Id FROM docs WHERE Body CONTAINS '' ORDER BY Id;
> rows
SELECT Id FROM docs WHERE Body CONTAINS '' OR Id = 0 ORDER BY Id;
> rows
SELECT Id FROM docs WHERE Body DOES NOT CONTAIN 'a' ORDER BY Id;
> rows
| 1
| 2
| 3
| 5
| 6
| 7
SELECT Id FROM docs WHERE Body DOES NOT CONTAIN 'a' OR Id = 0 ORDER BY Id;
> rows
| 1
| 2
| 3
| 5
| 6
| 7

-- i: a lone "*" is a whole word of no letters, which no text holds: it finds nothing, alone or
-- with other words, and its NOT form finds every row with a text. Two "*" match any word.
SELECT Id FROM docs WHERE Body CONTAINS '*' ORDER BY Id;
> rows
SELECT Id FROM docs WHERE Body CONTAINS '*' OR Id = 0 ORDER BY Id;
> rows
SELECT Id FROM docs WHERE Body CONTAINS 'red *' ORDER BY Id;
> rows
SELECT Id FROM docs WHERE Body CONTAINS 'red *' OR Id = 0 ORDER BY Id;
> rows
SELECT Id FROM docs WHERE Body CONTAINS ANY 'apple *' ORDER BY Id;
> rows
| 1
SELECT Id FROM docs WHERE Body CONTAINS ANY 'apple *' OR Id = 0 ORDER BY Id;
> rows
| 1
SELECT Id FROM docs WHERE Body DOES NOT CONTAIN '*' ORDER BY Id;
> rows
| 1
| 2
| 3
| 5
| 6
| 7
SELECT Id FROM docs WHERE Body DOES NOT CONTAIN ANY 'apple *' ORDER BY Id;
> rows
| 2
| 3
| 5
| 6
| 7
SELECT Id FROM docs WHERE Body CONTAINS '**' ORDER BY Id;
> rows
| 1
| 2
| 3
| 5
| 6
| 7
SELECT Id FROM docs WHERE Body CONTAINS '**' OR Id = 0 ORDER BY Id;
> rows
| 1
| 2
| 3
| 5
| 6
| 7
SELECT Id, Body DOES NOT CONTAIN '*', Body DOES NOT CONTAIN 'red *', Body DOES NOT CONTAIN '**' FROM docs
  WHERE Id < 4 ORDER BY Id;
> rows
| 1|TRUE|TRUE|FALSE
| 2|TRUE|TRUE|FALSE
| 3|TRUE|TRUE|FALSE

-- j: under the collation of a locale a word ending in "*" is compared with every key of the index,
-- by its leading letters under that collation, as on a row: case aside, "ä" is not "a" and "straß"
-- does not begin "strasse".
CREATE TABLE ldocs (Id INTEGER, Body VARCHAR(40) COLLATE DEU_CI);
> ok
CREATE TEXT INDEX LBodyWords ON ldocs (Body);
> ok
INSERT INTO ldocs VALUES (1, 'Apfel rot'), (2, 'äpfel grün'), (3, 'APFELBAUM'), (4, 'Straße'), (5, 'strasse'),
  (6, NULL);
> affected 6
SELECT Id FROM ldocs WHERE Body CONTAINS 'AP*' ORDER BY Id;
> rows
| 1
| 3
SELECT Id FROM ldocs WHERE Body CONTAINS 'AP*' OR Id = 0 ORDER BY Id;
> rows
| 1
| 3
SELECT Id FROM ldocs WHERE Body CONTAINS 'äp*' ORDER BY Id;
> rows
| 2
SELECT Id FROM ldocs WHERE Body CONTAINS 'äp*' OR Id = 0 ORDER BY Id;
> rows
| 2
SELECT Id FROM ldocs WHERE Body CONTAINS 'straß*' ORDER BY Id;
> rows
| 4
SELECT Id FROM ldocs WHERE Body CONTAINS 'straß*' OR Id = 0 ORDER BY Id;
> rows
| 4
SELECT Id FROM ldocs WHERE Body CONTAINS 'stra*' ORDER BY Id;
> rows
| 4
| 5
SELECT Id FROM ldocs WHERE Body CONTAINS ANY 'apfel* rot' ORDER BY Id;
> rows
| 1
| 3
SELECT Id FROM ldocs WHERE Body CONTAINS 'apfel* rot' OR Id = 0 ORDER BY Id;
> rows
| 1
SELECT Id FROM ldocs WHERE Body DOES NOT CONTAIN ANY 'äp* stra*' ORDER BY Id;
> rows
| 1
| 3
SELECT Id, Body DOES NOT CONTAIN 'AP*', Body DOES NOT CONTAIN 'äp*', Body DOES NOT CONTAIN 'straß*' FROM ldocs
  ORDER BY Id;
> rows
| 1|FALSE|TRUE|TRUE
| 2|TRUE|FALSE|TRUE
| 3|FALSE|TRUE|TRUE
| 4|TRUE|TRUE|FALSE
| 5|TRUE|TRUE|TRUE
| 6|NULL|NULL|NULL

-- Inside a trigger body: each probe row's word is searched both ways when it is inserted (the
-- sums of the Ids found).
CREATE TABLE probe (Word VARCHAR(30), Any_ BOOLEAN, IndexHits INTEGER, RowHits INTEGER);
> ok
CREATE TRIGGER searched BEFORE INSERT ON probe BEGIN DECLARE n INTEGER;
  DECLARE c CURSOR FOR s; DECLARE r CURSOR FOR q;
  IF NewRow.Any_ THEN
    PREPARE s FROM 'SELECT SUM(Id) FROM docs WHERE Body CONTAINS ANY ?';
    PREPARE q FROM 'SELECT SUM(Id) FROM docs WHERE Body CONTAINS ANY ? OR Id = 0';
  ELSE
    PREPARE s FROM 'SELECT SUM(Id) FROM docs WHERE Body CONTAINS ?';
    PREPARE q FROM 'SELECT SUM(Id) FROM docs WHERE Body CONTAINS ? OR Id = 0';
  END IF;
  OPEN c USING NewRow.Word; FETCH FROM c INTO n; CLOSE c; SET NewRow.IndexHits = n;
  OPEN r USING NewRow.Word; FETCH FROM r INTO n; CLOSE r; SET NewRow.RowHits = n; END;
> ok
INSERT INTO probe (Word, Any_) VALUES ('red', FALSE), ('red*', FALSE), ('r*d', FALSE), ('red apple', FALSE),
  ('apple tree', TRUE), ('*ed*', FALSE), ('', FALSE), ('brown red', TRUE);
> affected 8
SELECT Word, Any_, IndexHits, RowHits FROM probe ORDER BY Word;
> rows
| |FALSE|NULL|NULL
| *ed*|FALSE|21|21
| apple tree|TRUE|4|4
| brown red|TRUE|14|14
| r*d|FALSE|12|12
| red|FALSE|12|12
| red apple|FALSE|1|1
| red*|FALSE|14|14

-- A table made from a query whose search runs row by row takes the rows that search finds.
CREATE TABLE found AS SELECT Id, Body FROM docs WHERE Body CONTAINS ANY 'apple tree' OR Id = 0 WITH DATA;
> ok
SELECT Id FROM found ORDER BY Id;
> rows
| 1
| 3

-- In a select list (the grammar admits only the DOES NOT CONTAIN forms there) the predicate is
-- evaluated on each row; a NULL text gives NULL.
SELECT Id, Body DOES NOT CONTAIN 'red*', NOT (Body DOES NOT CONTAIN ANY 'apple tree') FROM docs ORDER BY Id;
> rows
| 1|FALSE|TRUE
| 2|FALSE|FALSE
| 3|TRUE|TRUE
| 4|NULL|NULL
| 5|FALSE|FALSE
| 6|FALSE|FALSE
| 7|TRUE|FALSE

-- The table made from the query keeps its columns' origins but has no text index of its own.
SELECT Id FROM found WHERE Body CONTAINS 'red' OR Id = 0 ORDER BY Id;
> error 700: An error was found in the statement at line 1 and column 28 (Invalid expression "Body" found, CONTAINS or DOES NOT CONTAIN can only be used with a text-indexed column with a matching collation)
