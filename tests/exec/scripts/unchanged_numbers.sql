-- Set UPDATEs that assign numbers some rows hold already (negative ones among them) and others not,
-- NULL to zero and zero to NULL: each row keeps or takes its new value, the indexes find it by that
-- value only, and a column trigger fires for the rows whose value changed. A foreign key whose
-- targets the rows lock, beside a CHECK that fails at the last row, takes the statement back whole
-- and leaves its targets free.
CREATE TABLE nvp (id INTEGER PRIMARY KEY);
> ok
INSERT INTO nvp (id) VALUES (1), (2);
> affected 2
CREATE TABLE nv (id INTEGER PRIMARY KEY, s SMALLINT, i INTEGER, m DECIMAL(19,4), pid INTEGER,
  CONSTRAINT nvlow CHECK (i > -1000), FOREIGN KEY (pid) REFERENCES nvp (id));
> ok
CREATE INDEX nvs ON nv (s);
> ok
CREATE INDEX nvm ON nv (m);
> ok
CREATE TABLE nvlog (id INTEGER, o INTEGER, nw INTEGER);
> ok
CREATE TRIGGER nvt AFTER UPDATE OF i ON nv BEGIN DECLARE st STATEMENT;
  PREPARE st FROM 'INSERT INTO nvlog VALUES (?, ?, ?)'; EXECUTE st USING NewRow.id, OldRow.i, NewRow.i; END;
> ok
INSERT INTO nv (id, s, i, m) VALUES (1, -1, -5, -1.5), (2, 1, 5, 1.5), (3, -2, NULL, 0), (4, 0, 0, NULL);
> affected 4

-- The same values, negative ones too, and NULL to zero and back: the trigger sees rows 3 and 4.
UPDATE nv SET s = s * 1, i = CASE WHEN id = 3 THEN 0 WHEN id = 4 THEN NULL ELSE i END, m = m + 0;
> affected 4
SELECT id, o, nw FROM nvlog ORDER BY id;
> rows
| 3|NULL|0
| 4|0|NULL
SELECT id, s, i FROM nv ORDER BY id;
> rows
| 1|-1|-5
| 2|1|5
| 3|-2|0
| 4|0|NULL
SELECT id FROM nv WHERE s = -1;
> rows
| 1
SELECT id FROM nv WHERE m = -1.5;
> rows
| 1

-- Changed values move their index entries.
UPDATE nv SET s = -s, m = m - 0.0001 WHERE m < 0 OR s < 0;
> affected 2
SELECT id FROM nv WHERE s = 1 ORDER BY id;
> rows
| 1
| 2
SELECT id FROM nv WHERE s = -1;
> rows
SELECT id FROM nv WHERE m = -1.5001;
> rows
| 1
SELECT COUNT(*) FROM nv WHERE m = -1.5;
> rows
| 0
VERIFY TABLE nv;
> result FALSE

-- Every row takes parent 1, the last fails its CHECK: nothing changed, parent 1 deletable.
UPDATE nv SET pid = 1, i = CASE WHEN id = 4 THEN -2000 ELSE i END;
> error 1004: The check constraint nvlow for the table nv has been violated (Check expression evaluated to False)
SELECT COUNT(*) FROM nv WHERE pid IS NOT NULL;
> rows
| 0
UPDATE nv SET pid = 2 WHERE id < 3;
> affected 2
DELETE FROM nvp WHERE id = 1;
> affected 1
DELETE FROM nvp WHERE id = 2;
> error 1004: The foreign key constraint ForeignKey_1 for the table nv has been violated (Foreign keys exist which refer to the primary or unique key 2 in the table nvp)
