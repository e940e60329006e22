-- UPDATE's SET values against the same expressions computed row by row in a SELECT: Decimal,
-- Integer, Float and Timestamp columns with NULLs, scales rounded, types converted, several
-- columns reading each other's old values; overflows failing the whole statement; a trigger, a
-- computed column and a CHECK constraint on the rows an UPDATE of half the table changes.
CREATE TABLE s (k INTEGER PRIMARY KEY, d DECIMAL(19,4), d2 DECIMAL(19,2), i INTEGER, f FLOAT, ts TIMESTAMP);
> ok
INSERT INTO s (k, d, d2, i, f, ts) VALUES
  (1, 1.2345, 10.5, 7, 0.25, TIMESTAMP '2020-02-29 23:30:00'),
  (2, -0.0051, -2.25, -3, -1.5, TIMESTAMP '2021-12-31 23:59:59'),
  (3, NULL, 3.33, NULL, NULL, NULL),
  (4, 0.0050, NULL, 2147483646, 1e300, TIMESTAMP '0001-01-01 00:00:00'),
  (5, CAST('922337203685476.5807' AS DECIMAL(19,4)), 0.01, NULL, 0, TIMESTAMP '2000-01-01 00:00:00');
> affected 5
CREATE TABLE e (k INTEGER, d DECIMAL(19,4), d2 DECIMAL(19,2), i INTEGER, f FLOAT, ts TIMESTAMP);
> ok
INSERT INTO e (k, d, d2, i, f, ts) SELECT k, d + 1, d2 + d, i + d, f + d, ts + INTERVAL '1' DAY FROM s;
> affected 5
UPDATE s SET d = d + 1, d2 = d2 + d, i = i + d, f = f + d, ts = ts + INTERVAL '1' DAY;
> affected 5
SELECT k, d, d2, i, f, ts FROM s ORDER BY k;
> rows
| 1|2.2345|11.73|8|1.4845|2020-03-01 23:30
| 2|0.9949|-2.26|-3|-1.5051|2022-01-01 23:59:59
| 3|NULL|NULL|NULL|NULL|NULL
| 4|1.005|NULL|2147483646|1E+300|0001-01-02 00:00
| 5|922337203685477.5807|922337203685476.59|NULL|922337203685477|2000-01-02 00:00
SELECT k, d, d2, i, f, ts FROM s EXCEPT SELECT k, d, d2, i, f, ts FROM e;
> rows
SELECT k, d, d2, i, f, ts FROM e EXCEPT SELECT k, d, d2, i, f, ts FROM s;
> rows

-- Each SET value reads the row as it was: the two Decimals swap, rounded into each other's scale,
-- and the Integer takes the old Decimal's whole part.
DELETE FROM e;
> affected 5
INSERT INTO e (k, d, d2, i) SELECT k, d2, d, d * 2 FROM s WHERE k < 5;
> affected 4
UPDATE s SET d = d2, d2 = d, i = d * 2 WHERE k < 5;
> affected 4
SELECT k, d, d2, i FROM s WHERE k < 5 ORDER BY k;
> rows
| 1|11.73|2.23|4
| 2|-2.26|0.99|1
| 3|NULL|NULL|NULL
| 4|NULL|1.01|2
SELECT k, d, d2, i FROM s WHERE k < 5 EXCEPT SELECT k, d, d2, i FROM e;
> rows
SELECT k, d, d2, i FROM e EXCEPT SELECT k, d, d2, i FROM s;
> rows

-- Overflows fail the statement whole, at whichever row they come: past the Decimal's raw range, or
-- a Decimal result out of an Integer column's range.
UPDATE s SET d = d + 1, i = k WHERE k >= 4;
> error 1011: An error occurred with the value 922337203685479 (The value is out of the range of permissible values for the Decimal type)
UPDATE s SET i = i + 2147483646.5;
> error 1011: An error occurred with the column i (The value 2147483650.5 is out of the range of permissible values for the Integer type)
SELECT k, d, i, f FROM s ORDER BY k;
> rows
| 1|11.73|4|1.4845
| 2|-2.26|1|-1.5051
| 3|NULL|NULL|NULL
| 4|NULL|2|1E+300
| 5|922337203685477.5807|NULL|922337203685477

-- Half of a larger table through a trigger that logs the old and new Decimal, a computed column
-- following the changed one, and a CHECK that the last row fails.
CREATE TABLE d10 (d INTEGER);
> ok
INSERT INTO d10 (d) VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9);
> affected 10
CREATE TABLE h (id INTEGER PRIMARY KEY, cat INTEGER, amount DECIMAL(19,4),
  twice DECIMAL(19,4) COMPUTED ALWAYS AS amount * 2, CONSTRAINT capped CHECK (amount < 1000));
> ok
CREATE TABLE hlog (id INTEGER, was DECIMAL(19,4), now DECIMAL(19,4));
> ok
INSERT INTO h (id, cat, amount) SELECT a.d * 100 + b.d * 10 + c.d, c.d * 100 + b.d * 10 + a.d,
  (a.d * 100 + b.d * 10 + c.d) / 4.0 FROM d10 a, d10 b, d10 c;
> affected 1000
CREATE TRIGGER hlogged AFTER UPDATE ON h BEGIN
  EXECUTE IMMEDIATE 'INSERT INTO hlog (id, was, now) VALUES (' || CAST(NewRow.id AS VARCHAR(10)) || ', ' ||
    CAST(OldRow.amount AS VARCHAR(30)) || ', ' || CAST(NewRow.amount AS VARCHAR(30)) || ')'; END;
> ok
UPDATE h SET amount = amount + 0.0001 WHERE cat >= 500;
> affected 500
SELECT COUNT(*), SUM(amount), SUM(twice), MIN(twice - amount * 2), MAX(twice - amount * 2) FROM h;
> rows
| 1000|124875.05|249750.1|0|0
SELECT COUNT(*), SUM(now - was), MIN(now - was), MAX(now - was) FROM hlog;
> rows
| 500|0.05|0.0001|0.0001
SELECT COUNT(*) FROM h, hlog WHERE h.id = hlog.id AND (h.cat < 500 OR h.amount <> hlog.now);
> rows
| 0
UPDATE h SET amount = amount * 4 + 1 WHERE cat >= 500;
> error 1004: The check constraint capped for the table h has been violated (Check expression evaluated to False)
SELECT COUNT(*), SUM(amount), SUM(twice) FROM h;
> rows
| 1000|124875.05|249750.1
SELECT COUNT(*) FROM hlog;
> rows
| 500

-- Integer columns of each width in Decimal sums read from the row: negative values, the widths'
-- limits, and a BigInt that scaled to ten-thousandths leaves 64 bits while the sum fits. The SET
-- values equal the same expressions selected before the UPDATE; a sum out of range fails whole.
CREATE TABLE w (k INTEGER PRIMARY KEY, d DECIMAL(19,4), s SMALLINT, i INTEGER, b BIGINT, r DECIMAL(19,2));
> ok
INSERT INTO w (k, d, s, i, b) VALUES
  (1, 0.5, -32768, -2147483648, -922337203685477),
  (2, -1.0001, 32767, -3, 922337203685478),
  (3, NULL, NULL, 7, NULL),
  (4, 2.0049, -1, 2147483647, -1);
> affected 4
CREATE TABLE we (k INTEGER, d DECIMAL(19,4), r DECIMAL(19,2));
> ok
INSERT INTO we (k, d, r) SELECT k, d + s - i, b + d FROM w;
> affected 4
UPDATE w SET r = b + d, d = d + s - i;
> affected 4
SELECT k, d, r FROM w ORDER BY k;
> rows
| 1|2147450880.5|-922337203685476.5
| 2|32768.9999|922337203685477
| 3|NULL|NULL
| 4|-2147483645.9951|1
SELECT k, d, r FROM w EXCEPT SELECT k, d, r FROM we;
> rows
SELECT k, d, r FROM we EXCEPT SELECT k, d, r FROM w;
> rows
UPDATE w SET d = d - 1, r = b + d;
> error 1011: An error occurred with the value 922337203718247 (The value is out of the range of permissible values for the Decimal type)
SELECT COUNT(*) FROM w, we WHERE w.k = we.k AND w.d = we.d AND w.r = we.r;
> rows
| 3
