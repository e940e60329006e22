#!/usr/bin/env python3
"""The differential check: generates queries over small tables with NULLs and duplicates, runs
them through this engine (the nox_sqldiff runner) and through sqlite3, and compares the rows.

Only what both engines mean alike is generated: integers and short lower-case texts, no division,
no floating point, no function whose result differs, join chains whose nesting both read alike
(a join after a LEFT JOIN refers to the first table only), set operations of two members. Rows
compare as sorted multisets unless the query is ordered by every column it selects.

Usage: sqldiff.py RUNNER [COUNT] [SEED] [WORK_FOLDER]
"""
import random
import subprocess
import sys
import os
from collections import defaultdict

TABLES = {
    "t1": ("a INTEGER", "b INTEGER", "s VARCHAR(5)"),
    "t2": ("a INTEGER", "c INTEGER", "s VARCHAR(5)"),
    "t3": ("a INTEGER", "d INTEGER"),
}
ROWS = {
    "t1": [(1, 10, "x"), (1, 10, "x"), (2, 20, "y"), (3, None, "z"), (None, 30, None), (4, 40, "x")],
    "t2": [(1, 5, "x"), (2, 6, "y"), (2, 6, "y"), (5, None, None), (None, 7, "w"), (3, 8, "z")],
    "t3": [(1, 100), (3, 300), (3, 300), (None, None), (6, 600)],
}
INT_COLS = {"t1": ["a", "b"], "t2": ["a", "c"], "t3": ["a", "d"]}
TEXT_COLS = {"t1": ["s"], "t2": ["s"], "t3": []}


def literal(value):
    if value is None:
        return "NULL"
    return str(value) if isinstance(value, int) else "'" + value + "'"


def setup_statements():
    out = []
    for name, cols in TABLES.items():
        out.append("CREATE TABLE %s (%s)" % (name, ", ".join(cols)))
        names = ", ".join(c.split()[0] for c in cols)
        values = ", ".join("(" + ", ".join(literal(v) for v in row) + ")" for row in ROWS[name])
        out.append("INSERT INTO %s (%s) VALUES %s" % (name, names, values))
    return out


class Generator:
    def __init__(self, rnd):
        self.r = rnd

    def int_col(self, tables):
        t = self.r.choice(tables)
        return "%s.%s" % (t, self.r.choice(INT_COLS[t]))

    def int_expr(self, tables):
        k = self.r.random()
        if k < 0.55:
            return self.int_col(tables)
        if k < 0.7:
            return "%s + %d" % (self.int_col(tables), self.r.randint(1, 5))
        if k < 0.8:
            return "COALESCE(%s, %d)" % (self.int_col(tables), self.r.randint(0, 3))
        if k < 0.9:
            return "CASE WHEN %s THEN %s ELSE %d END" % (self.cond(tables, 0), self.int_col(tables), self.r.randint(0, 9))
        return str(self.r.randint(0, 5))

    def cond(self, tables, depth):
        k = self.r.random()
        ops = ["=", "<>", "<", ">", "<=", ">="]
        if depth < 1 and k < 0.15:
            return "(%s %s %s)" % (self.cond(tables, depth + 1), self.r.choice(["AND", "OR"]), self.cond(tables, depth + 1))
        if depth < 1 and k < 0.2:
            return "NOT (%s)" % self.cond(tables, depth + 1)
        if k < 0.3:
            return "%s IS %sNULL" % (self.int_col(tables), self.r.choice(["", "NOT "]))
        if k < 0.4:
            texts = [(t, c) for t in tables for c in TEXT_COLS[t]]
            if texts:
                t, c = self.r.choice(texts)
                return "%s.%s %s '%s'" % (t, c, self.r.choice(["=", "<>", ">"]), self.r.choice("xyzw"))
        if depth < 1 and k < 0.5:
            return self.subquery_cond(tables)
        if k < 0.55:
            return "%s BETWEEN %d AND %d" % (self.int_col(tables), self.r.randint(0, 3), self.r.randint(2, 6))
        if k < 0.6:
            return "%s IN (%s)" % (self.int_col(tables), ", ".join(str(self.r.randint(0, 6)) for _ in range(3)))
        return "%s %s %s" % (self.int_expr(tables), self.r.choice(ops), self.r.choice([self.int_col(tables), str(self.r.randint(0, 6))]))

    def subquery_cond(self, tables):
        inner = self.r.choice([t for t in TABLES if t not in tables] or ["t3"])
        alias = "q" + inner
        col = self.r.choice(INT_COLS[inner])
        outer = self.int_col(tables)
        where = ""
        if self.r.random() < 0.5:
            where = " WHERE %s.%s %s %s" % (alias, self.r.choice(INT_COLS[inner]), self.r.choice(["=", ">", "<>"]), outer)
        k = self.r.random()
        if k < 0.35:
            return "%sEXISTS (SELECT %s.%s FROM %s %s%s)" % (self.r.choice(["", "NOT "]), alias, col, inner, alias, where)
        if k < 0.7:
            return "%s %sIN (SELECT %s.%s FROM %s %s%s)" % (outer, self.r.choice(["", "NOT "]), alias, col, inner, alias, where)
        agg = self.r.choice(["MAX", "MIN", "COUNT"])
        return "%s %s (SELECT %s(%s.%s) FROM %s %s%s)" % (outer, self.r.choice(["=", "<", ">="]), agg, alias, col, inner, alias, where)

    def from_clause(self):
        """FROM text and the tables it brings, in written order."""
        k = self.r.random()
        if k < 0.3:
            t = self.r.choice(list(TABLES))
            return t, [t]
        first, second, third = self.r.sample(list(TABLES), 3)
        kind1 = self.r.choice(["JOIN", "LEFT JOIN", "RIGHT JOIN", "JOIN", "LEFT JOIN"])
        on1 = "%s.a = %s.a" % (first, second)
        if self.r.random() < 0.3:
            on1 += " AND %s" % self.cond([first, second], 1)
        text = "%s %s %s ON %s" % (first, kind1, second, on1)
        tables = [first, second]
        if k < 0.75:
            return text, tables
        if self.r.random() < 0.3:
            return text + ", " + third, tables + [third]
        kind2 = self.r.choice(["JOIN", "LEFT JOIN", "RIGHT JOIN"])
        # After a LEFT JOIN the next join refers to the first table: both engines nest it alike.
        ref = first if kind1 == "LEFT JOIN" else self.r.choice([first, second])
        return text + " %s %s ON %s.a = %s.a" % (kind2, third, ref, third), tables + [third]

    def derived(self):
        t = self.r.choice(list(TABLES))
        c1, c2 = INT_COLS[t]
        where = " WHERE %s" % self.cond([t], 1) if self.r.random() < 0.5 else ""
        distinct = "DISTINCT " if self.r.random() < 0.2 else ""
        body = "SELECT %s%s.%s AS x, %s AS y, %d AS z FROM %s%s" % (distinct, t, c1, self.int_expr([t]).replace(t + ".", t + "."), self.r.randint(1, 9), t, where)
        return body

    def plain_query(self):
        if self.r.random() < 0.2:
            other = self.r.choice(list(TABLES))
            kind = self.r.choice(["JOIN", "LEFT JOIN", ""])
            if kind:
                frm = "%s %s (%s) d ON %s.a = d.x" % (other, kind, self.derived(), other)
                tables = [other]
                cols = ["%s.a" % other, "d.x", "d.y", "d.z"]
            else:
                frm = "(%s) d" % self.derived()
                tables = []
                cols = ["d.x", "d.y", "d.z"]
            select = self.r.sample(cols, self.r.randint(1, len(cols)))
            where = ""
            if self.r.random() < 0.4:
                where = " WHERE d.y %s %d" % (self.r.choice(["<", ">", "=", "<>"]), self.r.randint(0, 40))
            return "SELECT %s FROM %s%s" % (", ".join(select), frm, where), len(select)
        frm, tables = self.from_clause()
        k = self.r.random()
        where = " WHERE %s" % self.cond(tables, 0) if self.r.random() < 0.6 else ""
        if k < 0.35:
            group = self.int_col(tables)
            aggs = []
            for _ in range(self.r.randint(1, 3)):
                agg = self.r.choice(["COUNT(*)", "COUNT(%s)", "SUM(%s)", "MIN(%s)", "MAX(%s)", "COUNT(DISTINCT %s)"])
                aggs.append(agg % self.int_col(tables) if "%s" in agg else agg)
            having = ""
            if self.r.random() < 0.6:
                having = " HAVING %s %s %d" % (self.r.choice(aggs[:1] + ["COUNT(*)", "MAX(%s)" % self.int_col(tables)]), self.r.choice([">", ">=", "=", "<"]), self.r.randint(0, 3))
            return "SELECT %s, %s FROM %s%s GROUP BY %s%s" % (group, ", ".join(aggs), frm, where, group, having), 1 + len(aggs)
        n = self.r.randint(1, 3)
        cols = [self.int_expr(tables) for _ in range(n)]
        if self.r.random() < 0.15:
            texts = [(t, c) for t in tables for c in TEXT_COLS[t]]
            if texts:
                cols.append("%s.%s" % self.r.choice(texts))
        distinct = "DISTINCT " if self.r.random() < 0.15 else ""
        return "SELECT %s%s FROM %s%s" % (distinct, ", ".join(cols), frm, where), len(cols)

    def set_query(self):
        t1, t2 = self.r.choice(list(TABLES)), self.r.choice(list(TABLES))
        op = self.r.choice(["UNION", "UNION ALL", "INTERSECT", "EXCEPT"])
        def member(t):
            if self.r.random() < 0.3:
                g = "%s.%s" % (t, INT_COLS[t][0])
                return "SELECT COUNT(*) FROM %s GROUP BY %s" % (t, g)
            where = " WHERE %s" % self.cond([t], 1) if self.r.random() < 0.5 else ""
            return "SELECT %s FROM %s%s" % (self.int_expr([t]), t, where)
        return "%s %s %s" % (member(t1), op, member(t2)), 1

    def query(self):
        sql, width = self.set_query() if self.r.random() < 0.15 else self.plain_query()
        ordered = False
        if self.r.random() < 0.15 and " UNION " not in sql and "INTERSECT" not in sql and "EXCEPT" not in sql:
            sql += " ORDER BY " + ", ".join(str(i + 1) for i in range(width))
            ordered = True
        return sql, ordered


def run_ours(runner, statements, folder):
    path = os.path.join(folder, "ours.sql")
    with open(path, "w") as f:
        f.write("\n".join(statements) + "\n")
    done = subprocess.run([runner, path], capture_output=True, text=True)
    results, current = {}, None
    for line in done.stdout.splitlines():
        if line.startswith("#") and line[1:].isdigit():
            current = int(line[1:])
            results[current] = []
        elif current is not None:
            results[current].append(line)
    return results, done.returncode, done.stderr


def run_sqlite(setup, queries, folder):
    db = os.path.join(folder, "ref.db")
    if os.path.exists(db):
        os.remove(db)
    subprocess.run(["sqlite3", "-batch", db], input=";\n".join(setup) + ";\n", text=True, check=True)
    results = []
    for sql in queries:
        done = subprocess.run(["sqlite3", "-batch", "-list", "-nullvalue", "NULL", db, sql], capture_output=True, text=True)
        if done.returncode != 0 or done.stderr.strip():
            results.append(("error", done.stderr.strip()))
        else:
            results.append(("rows", done.stdout.splitlines()))
    return results


def normal_row(row):
    return "|".join(v.strip() for v in row.split("|"))


def classify(sql, kind):
    feats = []
    for word, name in (("RIGHT JOIN", "right join"), ("LEFT JOIN", "left join"), (" JOIN ", "join"), (", t", "comma"),
                       ("GROUP BY", "group"), ("HAVING", "having"), ("UNION", "union"), ("INTERSECT", "intersect"),
                       ("EXCEPT", "except"), ("EXISTS", "exists"), (" IN (SELECT", "in-subquery"),
                       ("(SELECT MAX", "scalar"), ("(SELECT MIN", "scalar"), ("(SELECT COUNT", "scalar"),
                       (") d", "derived"), ("CASE", "case"), ("DISTINCT", "distinct"), ("ORDER BY", "order")):
        if word in sql and name not in feats:
            feats.append(name)
    return kind + ": " + ", ".join(feats)


def main():
    runner = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 86
    folder = sys.argv[4] if len(sys.argv) > 4 else "."
    gen = Generator(random.Random(seed))
    queries, ordered = [], []
    for _ in range(count):
        sql, is_ordered = gen.query()
        queries.append(sql)
        ordered.append(is_ordered)
    setup = setup_statements()
    ours, code, err = run_ours(runner, setup + queries, folder)
    if code != 0:
        print("the engine runner stopped with %d after %d statements: %s" % (code, len(ours), err.strip()[:300]))
    for i in range(len(setup)):
        if ours.get(i + 1, ["?"])[0] not in ("ok", "affected 6", "affected 5"):
            print("setup statement %d failed: %s" % (i + 1, ours.get(i + 1)))
            return 1
    ref = run_sqlite(setup, queries, folder)
    counts = defaultdict(int)
    classes = defaultdict(list)
    for i, sql in enumerate(queries):
        got = ours.get(len(setup) + i + 1)
        want_kind, want = ref[i]
        if got is None:
            counts["not run (runner stopped)"] += 1
            classes["not run"].append((sql, "", ""))
            continue
        if want_kind == "error":
            counts["skipped: sqlite3 refuses"] += 1
            continue
        if got and got[0].startswith("error"):
            counts["ours refuses"] += 1
            classes[classify(sql, "refused " + got[0].split(":")[0])].append((sql, got[0], ""))
            continue
        rows = [normal_row(r) for r in got[1:]] if got and got[0] == "rows" else None
        if rows is None:
            counts["other outcome"] += 1
            classes["other outcome"].append((sql, got, want))
            continue
        expected = [normal_row(r) for r in want]
        same = rows == expected if ordered[i] else sorted(rows) == sorted(expected)
        if same:
            counts["same rows"] += 1
        else:
            counts["different rows"] += 1
            classes[classify(sql, "rows differ")].append((sql, rows, expected))
    print("queries: %d" % len(queries))
    for key in sorted(counts):
        print("  %-28s %d" % (key, counts[key]))
    for key in sorted(classes, key=lambda k: -len(classes[k])):
        cases = classes[key]
        print("\n== %s (%d)" % (key, len(cases)))
        for sql, got, want in cases[:3]:
            print("  " + sql)
            print("    ours:    %s" % (got,))
            if want != "":
                print("    sqlite3: %s" % (want,))
    return 0


if __name__ == "__main__":
    sys.exit(main())
