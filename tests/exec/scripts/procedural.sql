-- SQL/PSM run by the local evaluator: each case is the body of a BEFORE INSERT trigger on t that
-- writes what it found into the new row's m (or ends in an error the INSERT gives), run by one
-- INSERT and dropped again.
CREATE TABLE t (k INTEGER, m VARCHAR(200));
> ok

-- Declarations and assignments.
CREATE TRIGGER c BEFORE INSERT ON t BEGIN DECLARE v INTEGER;
  IF v IS NULL THEN SET NewRow.m = 'null'; END IF; END;
> ok
INSERT INTO t (k) VALUES (1);
> affected 1
DROP TRIGGER c FROM t;
> ok
CREATE TRIGGER c BEFORE INSERT ON t BEGIN DECLARE a, b, c INTEGER DEFAULT 5;
  SET NewRow.m = CAST(a + b + c AS VARCHAR(10)); END;
> ok
INSERT INTO t (k) VALUES (2);
> affected 1
DROP TRIGGER c FROM t;
> ok
-- One evaluation of the DEFAULT serves every name.
CREATE TRIGGER c BEFORE INSERT ON t BEGIN DECLARE a, b, c VARCHAR(40) DEFAULT CURRENT_GUID;
  IF a = b AND b = c THEN SET NewRow.m = 'one value'; END IF; END;
> ok
INSERT INTO t (k) VALUES (3);
> affected 1
DROP TRIGGER c FROM t;
> ok
CREATE TRIGGER c BEFORE INSERT ON t BEGIN DECLARE s SMALLINT; SET s = 100000; END;
> ok
INSERT INTO t (k) VALUES (0);
> error 1011: An error occurred with the variable s (The value 100000 is out of the range of permissible values for the SmallInt type)
DROP TRIGGER c FROM t;
> ok
CREATE TRIGGER c BEFORE INSERT ON t BEGIN DECLARE a INTEGER ARRAY[10]; DECLARE m VARCHAR(20);
  SET m = CAST(CARDINALITY(a) AS VARCHAR(5)); SET a[3] = 7;
  SET NewRow.m = m + '|' + CAST(CARDINALITY(a) AS VARCHAR(5)); END;
> ok
INSERT INTO t (k) VALUES (4);
> affected 1
DROP TRIGGER c FROM t;
> ok
CREATE TRIGGER c BEFORE INSERT ON t BEGIN DECLARE a INTEGER ARRAY[10]; SET a[11] = 1; END;
> ok
INSERT INTO t (k) VALUES (0);
> error 1011: An error occurred with the array a (The value 11 is out of the range of permissible index values)
DROP TRIGGER c FROM t;
> ok
CREATE TRIGGER c BEFORE INSERT ON t BEGIN DECLARE a, b INTEGER ARRAY[10];
  SET a[1] = 1; SET a[3] = 3; SET b[2] = 2; SET b = a;
  SET NewRow.m = CAST(b[1] AS VARCHAR(5)) + CAST(b[2] AS VARCHAR(5)) + CAST(b[3] AS VARCHAR(5)); END;
> ok
INSERT INTO t (k) VALUES (5);
> affected 1
DROP TRIGGER c FROM t;
> ok
-- A nested block's variable hides the outer one only inside the block.
CREATE TRIGGER c BEFORE INSERT ON t BEGIN DECLARE v INTEGER DEFAULT 1; DECLARE m VARCHAR(20);
  BEGIN DECLARE v INTEGER DEFAULT 2; SET m = CAST(v AS VARCHAR(5)); END;
  SET NewRow.m = m + '|' + CAST(v AS VARCHAR(5)); END;
> ok
INSERT INTO t (k) VALUES (6);
> affected 1
DROP TRIGGER c FROM t;
> ok

-- Flow of control.
CREATE TRIGGER c BEFORE INSERT ON t BEGIN DECLARE i INTEGER DEFAULT 0;
  Outer: LOOP Inner: LOOP SET i = i + 1; IF i = 3 THEN LEAVE Outer; END IF; END LOOP Inner; END LOOP Outer;
  SET NewRow.m = CAST(i AS VARCHAR(5)); END;
> ok
INSERT INTO t (k) VALUES (7);
> affected 1
DROP TRIGGER c FROM t;
> ok
-- ITERATE evaluates the condition again, so the loop ends once it turns False.
CREATE TRIGGER c BEFORE INSERT ON t BEGIN DECLARE i INTEGER DEFAULT 0;
  W: WHILE i < 3 DO SET i = i + 1; ITERATE W; END WHILE W; SET NewRow.m = CAST(i AS VARCHAR(5)); END;
> ok
INSERT INTO t (k) VALUES (8);
> affected 1
DROP TRIGGER c FROM t;
> ok
CREATE TRIGGER c BEFORE INSERT ON t BEGIN DECLARE i INTEGER DEFAULT 0;
  R: REPEAT SET i = i + 1; ITERATE R; UNTIL i >= 4 END REPEAT R; SET NewRow.m = CAST(i AS VARCHAR(5)); END;
> ok
INSERT INTO t (k) VALUES (9);
> affected 1
DROP TRIGGER c FROM t;
> ok
CREATE TRIGGER c BEFORE INSERT ON t BEGIN DECLARE i INTEGER DEFAULT 5;
  IF i < 3 THEN SET NewRow.m = 'small'; ELSEIF i < 9 THEN SET NewRow.m = 'middle'; ELSE SET NewRow.m = 'large';
  END IF; END;
> ok
INSERT INTO t (k) VALUES (10);
> affected 1
DROP TRIGGER c FROM t;
> ok
CREATE TRIGGER c BEFORE INSERT ON t BEGIN DECLARE i INTEGER DEFAULT 12;
  CASE WHEN i < 3 THEN SET NewRow.m = 'small'; ELSE SET NewRow.m = 'other'; END CASE; END;
> ok
INSERT INTO t (k) VALUES (11);
> affected 1
DROP TRIGGER c FROM t;
> ok

-- Exceptions: a raised error ends the INSERT; a handler sees its code; FINALLY runs either way.
CREATE TRIGGER c BEFORE INSERT ON t BEGIN RAISE ERROR CODE 10001 MESSAGE 'x'; END;
> ok
INSERT INTO t (k) VALUES (0);
> error 10001: x
DROP TRIGGER c FROM t;
> ok
CREATE TRIGGER c BEFORE INSERT ON t BEGIN DECLARE s SMALLINT;
  BEGIN SET s = 100000; EXCEPTION SET NewRow.m = CAST(ERRORCODE() AS VARCHAR(5)); END; END;
> ok
INSERT INTO t (k) VALUES (12);
> affected 1
DROP TRIGGER c FROM t;
> ok
CREATE TRIGGER c BEFORE INSERT ON t BEGIN DECLARE m VARCHAR(40) DEFAULT '';
  BEGIN SET m = 'body'; FINALLY SET m = m + '|finally'; END; SET NewRow.m = m + '|after'; END;
> ok
INSERT INTO t (k) VALUES (13);
> affected 1
DROP TRIGGER c FROM t;
> ok
CREATE TRIGGER c BEFORE INSERT ON t BEGIN
  BEGIN RAISE ERROR CODE 10003 MESSAGE 'z'; FINALLY SET NewRow.m = 'finally'; END; SET NewRow.m = 'after'; END;
> ok
INSERT INTO t (k) VALUES (0);
> error 10003: z

SELECT k, m FROM t ORDER BY k;
> rows
| 1|null
| 2|15
| 3|one value
| 4|0|3
| 5|123
| 6|2|1
| 7|3
| 8|3
| 9|4
| 10|middle
| 11|other
| 12|1011
| 13|body|finally|after

-- A trigger row the operation lacks, or one the trigger may not change, is refused when the
-- trigger is made.
CREATE TRIGGER c BEFORE INSERT ON t BEGIN DECLARE v INTEGER; SET v = OldRow.k; END;
> error 700: An error was found in the statement at line 1 and column 70 (Invalid expression "OldRow"."k" found, the column reference must be prefaced with a row identifier)
CREATE TRIGGER c AFTER UPDATE ON t BEGIN SET NewRow.m = 'x'; END;
> error 700: An error was found in the statement at line 1 and column 46 (Invalid expression "NewRow"."m" found, a value cannot be assigned to this column reference)

-- Outside a trigger body OldRow and NewRow name no row.
SELECT NewRow.k FROM t;
> error 700: An error was found in the statement at line 1 and column 8 (Expected column name but instead found "NewRow"."k")
