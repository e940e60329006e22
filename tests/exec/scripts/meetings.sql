-- Two features in one statement: a sub-query on the statement's own table beside a trigger, a
-- cascade a trigger makes beside a constraint, a grouped, distinct or ordered source going into a
-- table with defaults and a unique key.

-- UPDATE whose SET and WHERE read its own table, with a trigger logging each change: every row's
-- sub-queries see the table as the statement found it, and the log holds one line per row.
CREATE TABLE s (k INTEGER PRIMARY KEY, v INTEGER);
> ok
CREATE TABLE slog (k INTEGER, oldv INTEGER, newv INTEGER);
> ok
INSERT INTO s (k, v) VALUES (1, 10), (2, 20), (3, 30), (4, 40);
> affected 4
CREATE TRIGGER su AFTER UPDATE ON s BEGIN DECLARE st STATEMENT;
  PREPARE st FROM 'INSERT INTO slog (k, oldv, newv) VALUES (?, ?, ?)'; EXECUTE st USING NewRow.k, OldRow.v, NewRow.v; END;
> ok
UPDATE s SET v = (SELECT MAX(v) FROM s) + k WHERE v < (SELECT MAX(v) FROM s);
> affected 3
SELECT k, v FROM s ORDER BY k;
> rows
| 1|41
| 2|42
| 3|43
| 4|40
SELECT k, oldv, newv FROM slog ORDER BY k;
> rows
| 1|10|41
| 2|20|42
| 3|30|43

-- The same with a BEFORE trigger that refuses the third row: no row changes and no line is logged.
CREATE TRIGGER sb BEFORE UPDATE ON s BEGIN IF OldRow.k = 3 THEN RAISE ERROR CODE 10004 MESSAGE 'not 3'; END IF; END;
> ok
UPDATE s SET v = (SELECT MIN(v) FROM s) - k WHERE k IN (SELECT k FROM s WHERE v > 0);
> error 10004: not 3
SELECT k, v FROM s ORDER BY k;
> rows
| 1|41
| 2|42
| 3|43
| 4|40
SELECT COUNT(*) FROM slog;
> rows
| 3

-- DELETE of parents whose trigger deletes their children, beside a foreign key and a check: the
-- children go with their parents; when a child's own trigger refuses, nothing goes.
CREATE TABLE parent (id INTEGER PRIMARY KEY, name VARCHAR(10));
> ok
CREATE TABLE child (id INTEGER PRIMARY KEY, pid INTEGER, CHECK (pid > 0), FOREIGN KEY (pid) REFERENCES parent (id));
> ok
INSERT INTO parent (id, name) VALUES (1, 'one'), (2, 'two'), (3, 'three');
> affected 3
INSERT INTO child (id, pid) VALUES (10, 1), (11, 1), (20, 2), (30, 3);
> affected 4
CREATE TRIGGER cascade BEFORE DELETE ON parent BEGIN DECLARE st STATEMENT;
  PREPARE st FROM 'DELETE FROM child WHERE pid = ?'; EXECUTE st USING OldRow.id; END;
> ok
CREATE TRIGGER keep BEFORE DELETE ON child BEGIN IF OldRow.id = 30 THEN RAISE ERROR CODE 10005 MESSAGE 'child 30 stays'; END IF; END;
> ok
-- The refusal comes at the last parent: the parents and children deleted before it come back.
DELETE FROM parent;
> error 10005: An error occurred with the statement at line 3 and column 62 (child 30 stays)
SELECT id FROM parent ORDER BY id;
> rows
| 1
| 2
| 3
SELECT id, pid FROM child ORDER BY id;
> rows
| 10|1
| 11|1
| 20|2
| 30|3
DELETE FROM parent WHERE id < 3;
> affected 2
SELECT id FROM parent ORDER BY id;
> rows
| 3
SELECT id, pid FROM child ORDER BY id;
> rows
| 30|3
-- A child moved to no parent is refused by the foreign key, to parent 0 by the check as well.
UPDATE child SET pid = 0;
> error 1004: The check constraint Check_1 for the table child has been violated (Check expression evaluated to False)
SELECT id, pid FROM child ORDER BY id;
> rows
| 30|3

-- INSERT ... SELECT with DISTINCT, GROUP BY and ORDER BY into a table with defaults, an identity
-- and a unique key: the defaults fill what the list leaves out, and a source row that repeats a
-- key (or a key already there) leaves nothing of its statement behind.
CREATE TABLE src (g INTEGER, n VARCHAR(10));
> ok
INSERT INTO src (g, n) VALUES (1, 'a'), (1, 'b'), (2, 'c'), (2, 'c'), (3, 'd');
> affected 5
CREATE TABLE dst (id INTEGER GENERATED ALWAYS AS IDENTITY, g INTEGER, cnt INTEGER DEFAULT 7,
  note VARCHAR(10) DEFAULT 'none', UNIQUE (g));
> ok
INSERT INTO dst (g) SELECT DISTINCT g FROM src ORDER BY g DESC;
> affected 3
SELECT id, g, cnt, note FROM dst ORDER BY id;
> rows
| 1|3|7|none
| 2|2|7|none
| 3|1|7|none
INSERT INTO dst (g, cnt) SELECT g, COUNT(*) FROM src GROUP BY g;
> error 1004: The unique constraint UniqueKey_1 for the table dst has been violated (Duplicate key 1 found)
INSERT INTO dst (g, note) SELECT DISTINCT g + 20, n FROM src ORDER BY 2;
> error 1004: The unique constraint UniqueKey_1 for the table dst has been violated (Duplicate key 21 found)
INSERT INTO dst (g, cnt) SELECT g + 10, COUNT(*) FROM src GROUP BY g ORDER BY 2 DESC, 1;
> affected 3
SELECT g, cnt, note FROM dst ORDER BY id;
> rows
| 3|7|none
| 2|7|none
| 1|7|none
| 11|2|none
| 12|2|none
| 13|1|none
SELECT COUNT(*), COUNT(DISTINCT id) FROM dst;
> rows
| 6|6
VERIFY TABLE dst;
> result FALSE
