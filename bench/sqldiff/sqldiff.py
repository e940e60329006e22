#!/usr/bin/env python3
"""The differential check: generates queries over small tables with NULLs and duplicates, runs
them through this engine (the nox_sqldiff runner), PostgreSQL (psql) and sqlite3, and sorts each
query into agree, differ or refused.

Each query is generated twice: as this engine reads it, and in the form that means the same to the
references under this engine's documented rules, so that what differs is a fault:
- a join goes beneath the last table before it that its ON condition names with its own columns
  (the one just before it when it names none; a sub-query's columns do not place it): `a LEFT
  JOIN b ON .. JOIN c ON b.k = c.k` is `a LEFT JOIN (b JOIN c ON ..) ON ..`, while `.. JOIN c ON
  a.k = c.k` is `(a LEFT JOIN b ON ..) JOIN c ON ..`; a RIGHT JOIN takes everything joined before
  it as its left side: the references get the parenthesised form (an inner join's condition that
  reads a table outside its parentheses, in a sub-query too, moves to the enclosing join's ON,
  which means the same; a chain standard SQL cannot spell so is not generated);
- IN skips NULL members and NOT IN over a list follows the two-valued rule (`x NOT IN (1, NULL)` is
  True for x = 2, a list of NULLs only gives False), NOT IN over a sub-query is IN negated, and a
  NULL tested value gives NULL: the references get the NULL members left out, or a CASE;
- NULL sorts lowest: the references get NULLS FIRST ascending and NULLS LAST descending;
- a chain of set operations nests to the right, INTERSECT binding no tighter (`A UNION B EXCEPT C`
  is `A UNION (B EXCEPT C)`): the references get the last two members as a derived table;
- INTERSECT ALL and EXCEPT ALL make both sides distinct: the references get INTERSECT and EXCEPT.
A query the engine refuses with a documented refusal (error 700 for a RIGHT JOIN beneath a table
reached by an outer join or whose condition names two tables before it, the shapes the README
says are refused) counts as refused; any other refusal of a query the references answer, and
any other difference of rows, counts as differ and is written out with both results. The expected
rows are PostgreSQL's (sqlite3's where PostgreSQL refuses); where the two references disagree with
each other the query is counted apart and not judged.

Besides, it writes nested AND, OR and NOT over the indexed columns of a larger table, asked as
SELECT and COUNT(*) between random UPDATE, DELETE and INSERT of that table (judged against the
references too); LIKE prefixes and other conditions over the texts and integers of a table of
3,000 rows, which the indexed run gives descending and mixed-direction indexes (single and
composite), asked as SELECT, COUNT(*) and GROUP BY between UPDATE, DELETE (most chosen by a LIKE
prefix) and INSERT of that table (judged against the references); and CONTAINS searches with wildcards over a text table, which the references
lack: each is judged against the same condition as a select item, evaluated row by row.

The engine answers every query twice: over the tables as made (scans), then once more after an
index on every integer column and a text index (key probes, ranges, row bitmaps and another
choice of driver); each run is judged against the same references and counted apart.

Rows compare as sorted multisets unless the query is ordered by every column it selects.

Usage: sqldiff.py RUNNER COUNT SEED WORK_FOLDER PSQL_COMMAND [DIFFERENCES_FILE]
(COUNT: the queries judged; the changes between them come on top.)
(PSQL_COMMAND: the psql command line that reaches an empty database, or "" to compare with
sqlite3 alone.)
"""
import os
import random
import re
import shlex
import subprocess
import sys
from collections import Counter, defaultdict

TABLES = {
    "t1": ("a INTEGER", "b INTEGER", "s VARCHAR(5)"),
    "t2": ("a INTEGER", "c INTEGER", "s VARCHAR(5)"),
    "t3": ("a INTEGER", "d INTEGER"),
    "t4": ("a INTEGER", "e INTEGER"),
    "t5": ("a INTEGER", "f INTEGER"),
    "t6": ("a INTEGER", "g INTEGER"),
}
ROWS = {
    "t1": [(1, 10, "x"), (1, 10, "x"), (2, 20, "y"), (3, None, "z"), (None, 30, None), (4, 40, "x")],
    "t2": [(1, 5, "x"), (2, 6, "y"), (2, 6, "y"), (5, None, None), (None, 7, "w"), (3, 8, "z")],
    "t3": [(1, 100), (3, 300), (3, 300), (None, None), (6, 600)],
    "t4": [(2, 1), (3, None), (7, 2), (None, 2)],
    "t5": [(1, 1), (2, None), (3, 3), (3, 4), (None, 1)],
    "t6": [(1, 2), (2, 2), (3, None), (None, 4), (4, 1), (2, 3)],
}
INT_COLS = {"t1": ["a", "b"], "t2": ["a", "c"], "t3": ["a", "d"], "t4": ["a", "e"], "t5": ["a", "f"],
            "t6": ["a", "g"]}
TEXT_COLS = {"t1": ["s"], "t2": ["s"], "t3": [], "t4": [], "t5": [], "t6": []}
# The table of the Boolean conditions: a key k and four columns of small ranges with NULLs, over
# enough rows that an index's row bitmap spans several nodes; UPDATE, DELETE and INSERT change it
# between the queries.
BOOL_TABLE, BOOL_ROWS = "m1", 600
BOOL_RANGES = {"c1": 4, "c2": 6, "c3": 10, "c4": 3}
# The table of the text searches (this engine only: CONTAINS is compared with itself, the search
# in WHERE, through the text index in the second run, against the same search as a select item,
# evaluated row by row).
TEXT_TABLE, TEXT_ROWS = "docs", 240
WORDS = ["red", "reddish", "redwood", "green", "greet", "tree", "street", "apple", "applet", "wine",
         "wind", "blue", "barn", "shredded", "paper", "sky", "fox", "box", "ox"]
# The table of the prefix searches: texts of one to four letters of a small alphabet (long runs of
# each prefix) and small integers, over enough rows that each index spans several leaves; the
# indexed run gives it descending and mixed-direction indexes, single and composite, and UPDATE,
# DELETE and INSERT (some chosen by a LIKE prefix) change it between the queries.
PREFIX_TABLE, PREFIX_ROWS = "px", 3000
PREFIX_TEXTS, PREFIX_INTS = ("s", "t", "y"), {"b": 5, "x": 7}
PREFIX_INDEXES = [("sb", "s DESC, b"), ("t", "t DESC"), ("yx", "y DESC, x DESC"), ("b", "b DESC"),
                  ("xt", "x, t DESC"), ("k", "k")]
SEARCH_WORDS = WORDS + ["zebra", "re*", "gree*", "app*", "r*d", "s*t", "b*x", "*ed", "*ox", "*", "**", "w*",
                        "*e*", "tre*", "sky*"]
NULL_MEMBER = "CAST(NULL AS INTEGER)"
# The engine's documented refusals: these count as refused, not as differences, but only for a
# query of a shape the README says is refused (REFUSED_SHAPE among its tags).
DOCUMENTED_REFUSALS = ("a RIGHT OUTER JOIN can follow only inner joins", "FULL OUTER JOINs not supported")
REFUSED_SHAPE = "RIGHT JOIN on a table reached through an outer join or on two tables before it"
# The tags that name the shapes of sub-queries in ON conditions and GROUP BY keys.
ON_SUBQUERY = "ON sub-query correlated to "
SUBQUERY_KEY = "GROUP BY key: "


def literal(value):
    if value is None:
        return "NULL"
    return str(value) if isinstance(value, int) else "'" + value + "'"


def table_statements(name, cols, rows):
    names = ", ".join(c.split()[0] for c in cols)
    values = ", ".join("(" + ", ".join(literal(v) for v in row) + ")" for row in rows)
    return ["CREATE TABLE %s (%s)" % (name, ", ".join(cols)), "INSERT INTO %s (%s) VALUES %s" % (name, names, values)]


def bool_row(rnd, k):
    return (k,) + tuple(None if rnd.random() < 0.1 else rnd.randrange(n) for n in BOOL_RANGES.values())


def text_body(rnd):
    """A text of one to four words (some capitalised), or NULL."""
    if rnd.random() < 0.06:
        return None
    words = [rnd.choice(WORDS) for _ in range(rnd.randint(1, 4))]
    return " ".join(w.capitalize() if rnd.random() < 0.1 else w for w in words)


def prefix_text(rnd):
    """A text of one to four of the letters a, b and c, or NULL."""
    if rnd.random() < 0.05:
        return None
    return "".join(rnd.choice("abc") for _ in range(rnd.randint(1, 4)))


def prefix_row(rnd, k):
    return (k,) + tuple(prefix_text(rnd) for _ in PREFIX_TEXTS) + tuple(
        None if rnd.random() < 0.05 else rnd.randrange(n) for n in PREFIX_INTS.values())


def setup_statements(rnd):
    """The tables every engine gets."""
    out = []
    for name, cols in TABLES.items():
        out += table_statements(name, cols, ROWS[name])
    bool_cols = ["k INTEGER"] + ["%s INTEGER" % c for c in BOOL_RANGES]
    out += table_statements(BOOL_TABLE, bool_cols, [bool_row(rnd, k) for k in range(1, BOOL_ROWS + 1)])
    prefix_cols = ["k INTEGER"] + ["%s VARCHAR(6)" % c for c in PREFIX_TEXTS] + ["%s INTEGER" % c for c in PREFIX_INTS]
    rows = [prefix_row(rnd, k) for k in range(1, PREFIX_ROWS + 1)]
    # In pieces: a statement of 3,000 rows is more than the engine's runner needs to read at once.
    for first in range(0, PREFIX_ROWS, 500):
        out += table_statements(PREFIX_TABLE, prefix_cols, rows[first:first + 500])[first > 0:]
    return out


def text_setup_statements(rnd):
    """The text table, which only this engine gets, with its text index (CONTAINS needs one)."""
    return table_statements(TEXT_TABLE, ["k INTEGER", "body VARCHAR(60)"],
                            [(k, text_body(rnd)) for k in range(1, TEXT_ROWS + 1)]) + \
        ["CREATE TEXT INDEX %s_body ON %s (body)" % (TEXT_TABLE, TEXT_TABLE)]


def index_statements():
    """An index on every integer column, and the prefix table's descending and mixed-direction
    indexes: the engine's second run serves joins and conditions by key probes, ranges and row
    bitmaps, and may choose another driver, where the first run scans."""
    columns = dict(INT_COLS)
    columns[BOOL_TABLE] = ["k"] + list(BOOL_RANGES)
    columns[TEXT_TABLE] = ["k"]
    return ["CREATE INDEX %s_%s ON %s (%s)" % (name, col, name, col) for name, cols in columns.items() for col in cols] + \
        ["CREATE INDEX %s_%s ON %s (%s)" % (PREFIX_TABLE, name, PREFIX_TABLE, cols) for name, cols in PREFIX_INDEXES]


# A generated piece is a pair: (this engine's text, the references' text).
def same(text):
    return (text, text)


def fmt(template, *parts):
    return (template % tuple(p[0] for p in parts), template % tuple(p[1] for p in parts))


def joined(separator, parts):
    return (separator.join(p[0] for p in parts), separator.join(p[1] for p in parts))


def tables_in(text, candidates):
    return {t for t in candidates if re.search(r"\b%s\." % t, text)}


def split_subqueries(text):
    """(the text with every parenthesised sub-query left out, the sub-queries): the first is what
    a condition names itself."""
    out, subqueries, start = [], [], 0
    while True:
        begin = text.find("(SELECT", start)
        if begin < 0:
            return "".join(out) + text[start:], subqueries
        out.append(text[start:begin])
        depth, end = 0, begin
        while True:
            depth += {"(": 1, ")": -1}.get(text[end], 0)
            if depth == 0:
                break
            end += 1
        subqueries.append(text[begin:end + 1])
        start = end + 1


def conjuncts(text):
    """The operands of the ANDs at the top of a condition (a BETWEEN's AND is not one)."""
    parts, depth, start, between = [], 0, 0, False
    for i, ch in enumerate(text):
        depth += {"(": 1, ")": -1}.get(ch, 0)
        if depth:
            continue
        if text.startswith(" BETWEEN ", i):
            between = True
        elif text.startswith(" AND ", i):
            if between:
                between = False
            else:
                parts.append(text[start:i])
                start = i + 5
    return parts + [text[start:]]


class Unspellable(Exception):
    """A join tree standard SQL cannot spell with parentheses and ON conditions."""


class JoinTree:
    """A join chain as this engine reads it. Each join goes beneath the last table before it that
    its ON condition names (beneath the table just before it when it names none), so the joins of
    one table form a list, each joining the table's rows (and what its earlier joins brought) to
    the joined table's own tree. A RIGHT JOIN then turns around: its joined table drives a LEFT
    JOIN to the tables before it (which it takes only when they hang together by inner joins up
    to the first table), and the joins written after it that hung beneath those tables join the
    result; an operand of an AND in a condition of the inner joins it took that reads a table the
    turn positions after that join's table moves to the inner join of the last table it reads;
    it is refused when it cannot be turned (after an outer join on the way up, a condition that
    names two tables before it, or an operand whose last table is not one of those inner joins').
    A condition names the tables its own columns use; the columns of its sub-queries do not place
    the join, but what they read must be positioned before the joined table like the rest
    (reads)."""

    def __init__(self, tables, kinds, conds):
        self.tables, self.kinds, self.refused = tables, kinds, False
        positions = lambda text, i: {n for n, t in enumerate(tables[:i + 1]) if re.search(r"\b%s\." % t, text)}
        self.names = [positions(split_subqueries(c)[0], i) for i, c in enumerate(conds)]
        self.reads = [positions(c, i) for i, c in enumerate(conds)]
        # What each operand of a condition's top ANDs reads, by the join that holds it now.
        self.parts = {i: [positions(p, i) for p in conjuncts(c)] for i, c in enumerate(conds)}
        self.lists = {n: [] for n in range(len(tables))}  # table -> [(kind, joined table, join)]
        self.parent = {0: None}
        for i, kind in enumerate(kinds):
            source = max(self.names[i]) if self.names[i] else i
            self.lists[source].append((kind, i + 1, i))
            self.parent[i + 1] = source
        self.root = 0
        for i, kind in enumerate(kinds):
            if kind == "RIGHT JOIN" and not self.refused:
                self.turn_right_join(i)

    def edge_to(self, table):
        return next(e for e in self.lists[self.parent[table]] if e[1] == table)

    def detach(self, edge):
        self.lists[self.parent[edge[1]]].remove(edge)

    def turn_right_join(self, i):
        joined = i + 1
        source = self.parent[joined]
        chain = [source]
        while self.parent[chain[-1]] is not None:
            if self.edge_to(chain[-1])[0] != "JOIN":
                self.refused = True
                return
            chain.append(self.parent[chain[-1]])
        later = []

        def collect(table):
            for edge in self.lists[table]:
                if edge[2] == i:
                    continue
                if edge[1] > joined:
                    later.append(edge)
                else:
                    collect(edge[1])
        collect(chain[-1])
        for edge in later + [self.edge_to(joined)]:
            self.detach(edge)
        for upper, lower in reversed(list(zip(chain[1:], chain[:-1]))):
            link = self.edge_to(lower)
            self.detach(link)
            self.lists[lower].insert(0, ("JOIN", upper, link[2]))
            self.parent[upper] = lower
        for edge in later:
            self.parent[edge[1]] = joined
        self.lists[joined] = [("LEFT JOIN", source, i)] + sorted(later + self.lists[joined], key=lambda e: e[1])
        self.parent[source], self.parent[joined], self.root = joined, None, joined
        order = []

        def walk(table):
            order.append(table)
            for edge in self.lists[table]:
                walk(edge[1])
        walk(joined)
        self.settle_inner_conditions(source, order)
        # Every condition may name only tables the walk reaches before the table it joins.
        for table, edges in self.lists.items():
            for _, target, j in edges:
                if any(order.index(n) > order.index(target) for part in self.parts[j] for n in part):
                    self.refused = True

    def settle_inner_conditions(self, source, order):
        """The inner joins the source reaches by inner joins alone filter one product: an operand of
        their conditions that reads a table the walk positions after its join's table moves to the
        join of the last table it reads, when that is one of them."""
        inner, pending = {}, [source]
        while pending:
            for kind, target, j in self.lists[pending.pop()]:
                if kind == "JOIN":
                    inner[target] = j
                    pending.append(target)
        for target, j in list(inner.items()):
            for part in list(self.parts[j]):
                last = max(part, key=order.index, default=None)
                if last is not None and order.index(last) > order.index(target) and last in inner:
                    self.parts[j].remove(part)
                    self.parts[inner[last]].append(part)

    def reference(self, conds):
        """The parenthesised form with the same meaning: an inner join's condition on a table
        outside its parentheses moves to the enclosing join's ON. Raises Unspellable when an outer
        join's condition would have to move."""
        if self.refused:
            return self.tables[0] + "".join(" %s %s ON %s" % (k, self.tables[i + 1], conds[i]) for i, k in enumerate(self.kinds))
        text, _, pending = self.spell(self.root, conds)
        if pending:
            raise Unspellable()
        return text

    def spell(self, table, conds):
        """(text, tables it holds, conditions to move out) of table's tree."""
        text, held, out = self.tables[table], {table}, []
        for kind, target, j in self.lists[table]:
            inner, inner_held, inner_out = self.spell(target, conds)
            on = []
            for cond, names in [(conds[j], self.reads[j] | {target})] + inner_out:
                if names <= held | inner_held:
                    on.append(cond)
                elif kind == "JOIN":
                    out.append((cond, names))
                else:
                    raise Unspellable()
            right = "(%s)" % inner if self.lists[target] else inner
            text = "%s %s %s ON %s" % (text, kind, right, " AND ".join("(%s)" % c for c in on) or "TRUE")
            held |= inner_held
        return text, held, out


class Generator:
    def __init__(self, rnd):
        self.r = rnd
        self.tags = set()  # the shapes the current query holds, to bucket its difference
        self.subquery_columns = []  # the select items of a grouped query that hold a sub-query
        self.order_key = None  # the sub-query that leads a grouped query's ORDER BY

    # ---- values and conditions ----------------------------------------------------------------

    def int_col(self, tables):
        t = self.r.choice(tables)
        return same("%s.%s" % (t, self.r.choice(INT_COLS[t])))

    def int_expr(self, tables):
        k = self.r.random()
        if k < 0.55:
            return self.int_col(tables)
        if k < 0.7:
            return fmt("%s + " + str(self.r.randint(1, 5)), self.int_col(tables))
        if k < 0.8:
            return fmt("COALESCE(%s, " + str(self.r.randint(0, 3)) + ")", self.int_col(tables))
        if k < 0.9:
            return fmt("CASE WHEN %s THEN %s ELSE " + str(self.r.randint(0, 9)) + " END",
                       self.cond(tables, 1), self.int_col(tables))
        return same(str(self.r.randint(0, 5)))

    def cond(self, tables, depth):
        k = self.r.random()
        ops = ["=", "<>", "<", ">", "<=", ">="]
        if depth < 1 and k < 0.12:
            return fmt("(%s " + self.r.choice(["AND", "OR"]) + " %s)", self.cond(tables, depth + 1), self.cond(tables, depth + 1))
        if depth < 1 and k < 0.17:
            return fmt("NOT (%s)", self.cond(tables, depth + 1))
        if k < 0.27:
            return fmt("%s IS " + self.r.choice(["", "NOT "]) + "NULL", self.int_col(tables))
        if k < 0.35:
            texts = [(t, c) for t in tables for c in TEXT_COLS[t]]
            if texts:
                t, c = self.r.choice(texts)
                return same("%s.%s %s '%s'" % (t, c, self.r.choice(["=", "<>", ">"]), self.r.choice("xyzw")))
        if depth < 1 and k < 0.47:
            return self.subquery_cond(tables)
        if k < 0.52:
            return fmt("%s BETWEEN %d AND %d" % ("%s", self.r.randint(0, 3), self.r.randint(2, 6)), self.int_col(tables))
        if k < 0.67:
            return self.in_list(self.int_expr(tables) if self.r.random() < 0.3 else self.int_col(tables))
        return fmt("%s " + self.r.choice(ops) + " %s", self.int_expr(tables),
                   self.r.choice([self.int_col(tables), same(str(self.r.randint(0, 6)))]))

    def in_list(self, tested):
        """x IN (list), x NOT IN (list) or NOT (x IN (list)), the list of constants and NULLs.
        IN skips NULL members; NOT IN is False for a list of NULLs only and otherwise True unless
        a member equals x; a NULL x gives NULL: the references get the NULLs left out, or a CASE."""
        members = [None if self.r.random() < 0.3 else self.r.randint(0, 6) for _ in range(self.r.randint(1, 3))]
        written = ", ".join(NULL_MEMBER if m is None else str(m) for m in members)
        known = ", ".join(str(m) for m in members if m is not None)
        negated = self.r.choice(["", "NOT ", "()"])
        x_ours, x_ref = tested
        nulls = " of NULLs only" if not known else " with NULL" if None in members else ""
        self.tags.add({"": "x IN", "NOT ": "x NOT IN", "()": "NOT (x IN"}[negated] + " (list%s)" % nulls)
        if negated == "()":
            inner = self.in_list_pair(x_ours, x_ref, "IN", written, known)
            return fmt("NOT (%s)", inner)
        return self.in_list_pair(x_ours, x_ref, negated + "IN", written, known)

    @staticmethod
    def in_list_pair(x_ours, x_ref, op, written, known):
        ours = "%s %s (%s)" % (x_ours, op, written)
        if known:
            return (ours, "%s %s (%s)" % (x_ref, op, known))
        return (ours, "(CASE WHEN %s IS NULL THEN NULL ELSE FALSE END)" % x_ref)

    def subquery(self, tables, aggregate=""):
        """A sub-query over a table the outer query lacks, maybe correlated to it."""
        inner = self.r.choice([t for t in TABLES if t not in tables] or list(TABLES))
        alias = "q" + inner
        item = "%s.%s" % (alias, self.r.choice(INT_COLS[inner]))
        if aggregate:
            item = "%s(%s)" % (aggregate, item)
        where = ""
        if self.r.random() < 0.6:
            where = " WHERE %s.%s %s %s" % (alias, self.r.choice(INT_COLS[inner]), self.r.choice(["=", ">", "<>"]),
                                            self.int_col(tables)[0])
        return "SELECT %s FROM %s %s%s" % (item, inner, alias, where)

    def correlated_body(self, item, correlations):
        """SELECT item FROM a table under its own correlation name, its WHERE comparing columns of
        that table with each outer column of correlations (none: uncorrelated, maybe filtered by
        a constant). The table may be one the outer query reads too: its correlation name hides
        it. item is formatted with the correlation name."""
        inner = self.r.choice(list(TABLES))
        alias = "q" + inner
        terms = ["%s.%s %s %s" % (alias, self.r.choice(INT_COLS[inner]), self.r.choice(["=", "=", ">", "<>"]), outer)
                 for outer in correlations]
        if not terms and self.r.random() < 0.5:
            terms.append("%s.%s > %d" % (alias, self.r.choice(INT_COLS[inner]), self.r.randint(0, 5)))
        column = "%s.%s" % (alias, self.r.choice(INT_COLS[inner]))
        where = " WHERE " + " AND ".join(terms) if terms else ""
        return "SELECT %s FROM %s %s%s" % (item.format(column=column, alias=alias), inner, alias, where)

    def scalar_body(self, correlations):
        """A sub-query of one row: an aggregate over correlated_body's rows."""
        agg = self.r.choice(["MAX({column})", "MIN({column})", "COUNT(*)", "COUNT({column})", "SUM({column})"])
        return self.correlated_body(agg, correlations)

    def subquery_test(self, tested, correlations):
        """A scalar comparison, [NOT] IN or [NOT] EXISTS over a sub-query correlated to the given
        outer columns, the first two testing the outer column tested: (pair, shape)."""
        k = self.r.random()
        if k < 0.35:
            op = self.r.choice(["=", "=", ">=", "<", "<>"])
            return same("%s %s (%s)" % (tested, op, self.scalar_body(correlations))), "scalar"
        if k < 0.7:
            body = self.correlated_body("{column}", correlations)
            negated = "NOT " if self.r.random() < 0.35 else ""
            return self.in_subquery(tested, body, negated), negated + "IN"
        negated = "NOT " if self.r.random() < 0.3 else ""
        item = self.r.choice(["1", "{column}", "*"]).replace("*", "{alias}.a")
        return same("%sEXISTS (%s)" % (negated, self.correlated_body(item, correlations))), negated + "EXISTS"

    @staticmethod
    def in_subquery(outer, body, negated):
        """x [NOT] IN (sub-query): a NULL tested value gives NULL; otherwise True or False (NULL
        rows never make it NULL); NOT IN is IN negated. The references get a CASE."""
        ours = "%s %sIN (%s)" % (outer, negated, body)
        ref = "(CASE WHEN %s IS NULL THEN NULL ELSE %sCOALESCE(%s IN (%s), FALSE) END)" % (outer, negated, outer, body)
        return (ours, ref)

    def subquery_cond(self, tables):
        k = self.r.random()
        if k < 0.35:
            return same("%sEXISTS (%s)" % (self.r.choice(["", "NOT "]), self.subquery(tables)))
        if k < 0.75:
            # IN over a sub-query: a NULL tested value gives NULL; otherwise True or False (NULL
            # rows never make it NULL); NOT IN is IN negated.
            negated = "NOT " if self.r.random() < 0.5 else ""
            self.tags.add(negated + "IN (sub-query)")
            return self.in_subquery(self.int_col(tables)[0], self.subquery(tables), negated)
        body = self.subquery(tables, self.r.choice(["MAX", "MIN", "COUNT"]))
        return same("%s %s (%s)" % (self.int_col(tables)[0], self.r.choice(["=", "<", ">="]), body))

    def predicate_item(self, tables):
        """A Boolean select item; the references spell its value as 'true' or 'false'."""
        pred = self.in_list(self.int_col(tables)) if self.r.random() < 0.7 else self.cond(tables, 0)
        self.tags.add("predicate select item")
        return (pred[0], "CASE WHEN %s THEN 'true' WHEN NOT (%s) THEN 'false' END" % (pred[1], pred[1]))

    # ---- FROM ---------------------------------------------------------------------------------

    def join_condition(self, allowed, new):
        """An ON condition for the new table over the allowed tables: equalities, conditions that
        hold on NULLs (IS NULL, COALESCE, OR) so that rows beneath an outer join that found no
        partner can still match, and conditions naming two earlier tables."""
        earlier = [t for t in allowed if t != new] or [new]
        if self.r.random() < 0.2:
            return self.on_subquery(earlier, new)
        if len(earlier) >= 2 and self.r.random() < 0.15:
            x, y = self.r.sample(earlier, 2)
            self.tags.add("ON naming two earlier tables")
            return same("%s.a = %s.a AND (%s.%s = %s.%s OR %s.a IS NULL)" % (
                x, new, y, self.r.choice(INT_COLS[y]), new, self.r.choice(INT_COLS[new]), y))
        x = self.r.choice(earlier)
        xc, nc = self.r.choice(INT_COLS[x]), self.r.choice(INT_COLS[new])
        k = self.r.random()
        if 0.5 <= k < 0.85:
            self.tags.add("ON holding on NULLs")
        if k < 0.3:
            text = "%s.a = %s.a" % (x, new)
        elif k < 0.4:
            text = "%s.%s = %s.%s" % (x, xc, new, nc)
        elif k < 0.5:
            text = "%s.%s %s %d" % (new, nc, self.r.choice([">", "<", "="]), self.r.randint(0, 6))
        elif k < 0.6:
            text = "COALESCE(%s.%s, %d) = %s.%s" % (x, xc, self.r.randint(1, 3), new, nc)
        elif k < 0.7:
            text = "(%s.a = %s.a OR %s.%s IS NULL)" % (x, new, x, xc)
        elif k < 0.8:
            text = "%s.a = %d AND %s.%s IS %sNULL" % (new, self.r.randint(1, 3), x, xc, self.r.choice(["", "NOT "]))
        elif k < 0.85:
            text = "%s.%s IS NULL" % (x, xc)
        else:
            return fmt("%s.a = %s.a AND %%s" % (x, new), self.cond([x, new], 1))
        return same(text)

    def on_subquery(self, earlier, new):
        """An ON condition holding a scalar, IN or EXISTS sub-query, correlated to the joined table,
        to an earlier table (the one the condition names, or any other: one above an outer join
        among them), to both, or to none; alone, beside an equality or in an OR."""
        x = self.r.choice(earlier)
        direct = None
        k = self.r.random()
        if k < 0.45:
            direct = "%s.a = %s.a" % (x, new)
        elif k < 0.6:
            direct = "%s.%s = %s.%s" % (x, self.r.choice(INT_COLS[x]), new, self.r.choice(INT_COLS[new]))
        k = self.r.random()
        # The first table lies above every outer join of the chain: it is drawn more often.
        other = self.r.choice([earlier[0], self.r.choice(earlier)])
        owners = [new] if k < 0.3 else [x] if k < 0.5 else [other] if k < 0.8 else [new, other] if k < 0.9 else []
        correlations = ["%s.%s" % (t, self.r.choice(INT_COLS[t])) for t in owners]
        tested_table = new if self.r.random() < 0.6 else x
        tested = "%s.%s" % (tested_table, self.r.choice(INT_COLS[tested_table]))
        test, shape = self.subquery_test(tested, correlations)
        self.tags.add("ON sub-query: " + shape)
        if direct is None:
            return test
        if self.r.random() < 0.12:
            return fmt("(%s OR %s)", same(direct), test)
        return fmt("%s AND %s", same(direct), test) if self.r.random() < 0.6 else fmt("%s AND %s", test, same(direct))

    def tag_on_subqueries(self, tree, conds):
        """Tags each ON sub-query by the tables it is correlated to, as the chain nests once any
        RIGHT JOIN turned: the joined table, the table its join goes beneath, a table above an
        outer join that the join lies beneath, another earlier table, or none."""
        tables = tree.tables
        for i, cond in enumerate(conds):
            subqueries = split_subqueries(cond)[1]
            if not subqueries:
                continue
            read = set()
            for body in subqueries:
                read |= {n for n, t in enumerate(tables) if re.search(r"\b%s\." % t, body)}
            if not read:
                self.tags.add(ON_SUBQUERY + "no table")
            target = next(t for edges in tree.lists.values() for _, t, j in edges if j == i)
            source = tree.parent[target]
            above, outer, up = set(), False, source
            while tree.parent[up] is not None:
                outer = outer or tree.edge_to(up)[0] != "JOIN"
                up = tree.parent[up]
                if outer:
                    above.add(up)
            for n in read:
                relation = ("the joined table" if n == target else "the table its join goes beneath" if n == source
                            else "a table above an outer join" if n in above else "another earlier table")
                self.tags.add(ON_SUBQUERY + relation)

    def join_chain(self, tables):
        """A chain of 2 to 5 tables joined with JOIN, LEFT JOIN and RIGHT JOIN: (pair, tables).
        Conditions may name any earlier table; a chain whose reading this engine documents but
        standard SQL cannot spell (a LEFT JOIN nested in parentheses whose condition names a table
        outside them) is drawn again, and after some tries its conditions name only the table
        before each join and the joined one."""
        kinds = [self.r.choice(["JOIN", "LEFT JOIN", "RIGHT JOIN", "JOIN", "LEFT JOIN"]) for _ in tables[1:]]
        tags = set(self.tags)
        for attempt in range(12):
            self.tags = set(tags)
            conds = [self.join_condition(tables[:i + 2] if attempt < 10 else tables[i:i + 2], tables[i + 1])
                     for i in range(len(kinds))]
            tree = JoinTree(tables, kinds, [c[0] for c in conds])
            try:
                ref = tree.reference([c[1] for c in conds])
                break
            except Unspellable:
                continue
        ours = tables[0] + "".join(" %s %s ON %s" % (kinds[i], tables[i + 1], conds[i][0]) for i in range(len(kinds)))
        self.tag_on_subqueries(tree, [c[0] for c in conds])
        self.tags.add("FROM " + " ".join(k.split()[0][0] for k in kinds))
        if tree.refused:
            self.tags.add(REFUSED_SHAPE)
        return (ours, ref)

    def from_clause(self):
        """FROM pair and the tables it brings, in written order."""
        k = self.r.random()
        if k < 0.2:
            t = self.r.choice(list(TABLES))
            return same(t), [t]
        tables = self.r.sample(list(TABLES), self.r.choice([2, 3, 3, 4, 5]))
        if k < 0.3 and len(tables) > 2:
            chain = self.join_chain(tables[:-1])
            return fmt("%s, " + tables[-1], chain), tables
        return self.join_chain(tables), tables

    def derived(self):
        t = self.r.choice(list(TABLES))
        c1 = INT_COLS[t][0]
        where = fmt(" WHERE %s", self.cond([t], 1)) if self.r.random() < 0.5 else same("")
        distinct = "DISTINCT " if self.r.random() < 0.2 else ""
        return fmt("SELECT %s%s.%s AS x, %%s AS y, %d AS z FROM %s%%s" % (distinct, t, c1, self.r.randint(1, 9), t),
                   self.int_expr([t]), where)

    # ---- RIGHT JOIN after inner chains ----------------------------------------------------------

    def left_side_reader(self, new, x, others):
        """An operand for the ON condition of the inner join of new (beneath x) that reads another
        table of the left side: a comparison of columns, or a sub-query correlated to it."""
        y = self.r.choice(others)
        if self.r.random() < 0.55:
            self.tags.add("left side condition reading another table: columns")
            side = self.r.choice([new, x])
            plus = " + %d" % self.r.randint(1, 3) if self.r.random() < 0.3 else ""
            return same("%s.%s %s %s.%s%s" % (side, self.r.choice(INT_COLS[side]), self.r.choice(["=", "<", ">=", "<>"]),
                                              y, self.r.choice(INT_COLS[y]), plus))
        correlations = ["%s.%s" % (y, self.r.choice(INT_COLS[y]))]
        if self.r.random() < 0.3:
            correlations.append("%s.%s" % (new, self.r.choice(INT_COLS[new])))
        test, shape = self.subquery_test("%s.%s" % (new, self.r.choice(INT_COLS[new])), correlations)
        self.tags.add("left side condition reading another table: sub-query " + shape)
        return test

    def right_chain(self):
        """FROM pair and tables: a chain of two to four inner joins whose conditions read other
        tables of the chain (with their columns or in sub-queries), then a RIGHT JOIN on one of
        its tables."""
        tables = self.r.sample(list(TABLES), self.r.randint(2, 4) + 2)
        left, right = tables[:-1], tables[-1]
        conds = []
        for i in range(1, len(left)):
            new, earlier = left[i], left[:i]
            x = self.r.choice(earlier)
            base = same("%s.a = %s.a" % (x, new) if self.r.random() < 0.6 else "%s.%s = %s.%s" % (
                x, self.r.choice(INT_COLS[x]), new, self.r.choice(INT_COLS[new])))
            others = [t for t in earlier if t != x]
            parts = [base]
            if others and self.r.random() < 0.85:
                parts.append(self.left_side_reader(new, x, others))
                self.r.shuffle(parts)
            conds.append(joined(" AND ", parts))
        z = self.r.choice(left)
        on = "%s.a = %s.a" % (z, right) if self.r.random() < 0.6 else "%s.%s = %s.%s" % (
            z, self.r.choice(INT_COLS[z]), right, self.r.choice(INT_COLS[right]))
        if self.r.random() < 0.25:
            on += " AND %s.%s > %d" % (right, self.r.choice(INT_COLS[right]), self.r.randint(0, 3))
        conds.append(same(on))
        kinds = ["JOIN"] * (len(left) - 1) + ["RIGHT JOIN"]
        tree = JoinTree(tables, kinds, [c[0] for c in conds])
        ours = tables[0] + "".join(" %s %s ON %s" % (kinds[i], tables[i + 1], conds[i][0]) for i in range(len(kinds)))
        self.tags.add("RIGHT JOIN after %d inner joins" % (len(left) - 1))
        if tree.refused:
            self.tags.add(REFUSED_SHAPE)
        try:
            ref = tree.reference([c[1] for c in conds])
        except Unspellable:
            ref = tables[0] + "".join(" %s %s ON %s" % (kinds[i], tables[i + 1], conds[i][1]) for i in range(len(kinds)))
        return (ours, ref), tables

    def right_chain_query(self):
        frm, tables = self.right_chain()
        where = fmt(" WHERE %s", self.cond(tables, 1)) if self.r.random() < 0.3 else same("")
        if self.r.random() < 0.25:
            self.single_row = True
            return fmt("SELECT COUNT(*) FROM %s%s", frm, where), 1
        cols = [same("%s.%s" % (t, self.r.choice(INT_COLS[t]))) for t in self.r.sample(tables, self.r.randint(2, 4))]
        return fmt("SELECT %s FROM %s%s", joined(", ", cols), frm, where), len(cols)

    # ---- Boolean conditions over indexed columns ------------------------------------------------

    def bool_atom(self):
        """A condition on one column of the Boolean table; its values may lie outside the column's
        range, so that it finds no row."""
        col = self.r.choice(list(BOOL_RANGES) + ["k"])
        top = BOOL_RANGES.get(col, BOOL_ROWS)
        v = lambda: self.r.randint(0, top + 1) if col != "k" else self.r.randint(1, BOOL_ROWS + 20)
        k = self.r.random()
        if k < 0.35:
            return "%s = %d" % (col, v())
        if k < 0.45:
            return "%s <> %d" % (col, v())
        if k < 0.6:
            return "%s %s %d" % (col, self.r.choice(["<", "<=", ">", ">="]), v())
        if k < 0.7:
            low = v()
            return "%s BETWEEN %d AND %d" % (col, low, low + self.r.randint(0, 2))
        if k < 0.82:
            return "%s IN (%s)" % (col, ", ".join(str(v()) for _ in range(self.r.randint(1, 3))))
        return "%s IS %sNULL" % (col, self.r.choice(["", "NOT "]))

    def bool_empty(self):
        """An AND whose two sides find disjoint rows (or one side none)."""
        col = self.r.choice(list(BOOL_RANGES))
        top = BOOL_RANGES[col]
        k = self.r.random()
        self.tags.add("AND of disjoint sides")
        if k < 0.3:
            a, b = self.r.sample(range(top + 2), 2)
            return "(%s = %d AND %s = %d)" % (col, a, col, b)
        if k < 0.5:
            return "(%s = %d AND %s IS NULL)" % (col, self.r.randrange(top), col)
        if k < 0.7:
            low = self.r.randint(1, top)
            return "(%s < %d AND %s > %d)" % (col, low, col, low + self.r.randint(0, 2))
        other = self.r.choice([c for c in BOOL_RANGES if c != col])
        return "(%s AND %s = %d)" % (self.bool_atom(), other, BOOL_RANGES[other] + 5)

    def bool_cond(self, depth):
        """Nested AND, OR and NOT over the Boolean table's indexed columns."""
        k = self.r.random()
        if depth >= 3 or k < 0.25:
            return self.bool_atom()
        if k < 0.45:
            return self.bool_empty()
        if k < 0.55:
            return "NOT (%s)" % self.bool_cond(depth + 1)
        parts = [self.bool_cond(depth + 1) for _ in range(self.r.randint(2, 3))]
        return "(%s)" % (" %s " % self.r.choice(["AND", "OR", "OR"])).join(parts)

    def bool_query(self):
        self.tags.add("Boolean condition over indexed columns")
        cond = self.bool_cond(0)
        if self.r.random() < 0.4:
            self.tags.add("COUNT(*)")
            return same("SELECT COUNT(*) FROM %s WHERE %s" % (BOOL_TABLE, cond)), 1
        return same("SELECT k FROM %s WHERE %s" % (BOOL_TABLE, cond)), 1

    def bool_change(self):
        """An UPDATE, DELETE or INSERT on the Boolean table: a key range and at most one column
        condition (no OR), so that the change itself does not meet a fault the queries look for."""
        low = self.r.randint(1, BOOL_ROWS)
        where = "k BETWEEN %d AND %d" % (low, low + self.r.randint(0, 40))
        if self.r.random() < 0.5:
            where += " AND " + self.bool_atom()
        k = self.r.random()
        if k < 0.45:
            col = self.r.choice(list(BOOL_RANGES))
            value = "NULL" if self.r.random() < 0.15 else str(self.r.randrange(BOOL_RANGES[col]))
            return "UPDATE %s SET %s = %s WHERE %s" % (BOOL_TABLE, col, value, where)
        if k < 0.7:
            return "DELETE FROM %s WHERE %s" % (BOOL_TABLE, where)
        self.next_key = getattr(self, "next_key", BOOL_ROWS) + 1
        rows = [bool_row(self.r, self.next_key)]
        if self.r.random() < 0.5:
            rows.append(bool_row(self.r, self.r.randint(1, BOOL_ROWS)))
        return "INSERT INTO %s VALUES %s" % (BOOL_TABLE, ", ".join("(%s)" % ", ".join(literal(v) for v in r) for r in rows))

    # ---- prefixes over descending indexes -------------------------------------------------------

    def prefix_pattern(self):
        """A LIKE pattern: mostly a literal prefix of one to three letters (or one no text has)
        before a '%', sometimes one with '_' or a leading '%'."""
        prefix = "".join(self.r.choice("abc") for _ in range(self.r.choice([1, 1, 2, 2, 3])))
        k = self.r.random()
        if k < 0.08:
            return prefix + "d%"
        if k < 0.16:
            return prefix + "_%"
        if k < 0.22:
            return "%" + prefix
        return prefix + "%"

    def prefix_atom(self):
        """A condition on one column of the prefix table."""
        col = self.r.choice(PREFIX_TEXTS + PREFIX_TEXTS + tuple(PREFIX_INTS))
        if col in PREFIX_INTS:
            v = lambda: str(self.r.randint(-1, PREFIX_INTS[col]))
        else:
            v = lambda: "'%s'" % (prefix_text(self.r) or "ab")
        k = self.r.random()
        if col not in PREFIX_INTS and k < 0.45:
            return "%s %sLIKE '%s'" % (col, "NOT " if self.r.random() < 0.2 else "", self.prefix_pattern())
        if k < 0.6:
            return "%s %s %s" % (col, self.r.choice(["=", "<>", "<", "<=", ">", ">="]), v())
        if k < 0.72:
            low, high = sorted([v(), v()])
            return "%s %sBETWEEN %s AND %s" % (col, "NOT " if self.r.random() < 0.2 else "", low, high)
        if k < 0.88:
            return "%s IN (%s)" % (col, ", ".join(v() for _ in range(self.r.randint(1, 3))))
        return "%s IS %sNULL" % (col, self.r.choice(["", "NOT "]))

    def prefix_cond(self, depth):
        k = self.r.random()
        if depth >= 2 or k < 0.5:
            return self.prefix_atom()
        if k < 0.6:
            return "NOT (%s)" % self.prefix_cond(depth + 1)
        return "(%s %s %s)" % (self.prefix_cond(depth + 1), self.r.choice(["AND", "OR"]), self.prefix_cond(depth + 1))

    def prefix_query(self):
        self.tags = {"prefix table"}
        cond = self.prefix_cond(0)
        k = self.r.random()
        if k < 0.4:
            self.tags.add("COUNT(*)")
            return same("SELECT COUNT(*) FROM %s WHERE %s" % (PREFIX_TABLE, cond))
        if k < 0.55:
            col = self.r.choice(PREFIX_TEXTS)
            return same("SELECT %s, COUNT(*) FROM %s WHERE %s GROUP BY %s" % (col, PREFIX_TABLE, cond, col))
        return same("SELECT k FROM %s WHERE %s" % (PREFIX_TABLE, cond))

    def prefix_change(self):
        """An UPDATE, DELETE or INSERT on the prefix table, most chosen by a LIKE prefix (over a key
        range, so that the table keeps most of its rows)."""
        col = self.r.choice(PREFIX_TEXTS)
        low = self.r.randint(1, PREFIX_ROWS)
        where = "%s LIKE '%s'" % (col, self.prefix_pattern())
        if self.r.random() < 0.8:
            where += " AND k BETWEEN %d AND %d" % (low, low + self.r.randint(0, 400))
        k = self.r.random()
        if k < 0.5:
            target = self.r.choice(PREFIX_TEXTS)
            return "UPDATE %s SET %s = %s WHERE %s" % (PREFIX_TABLE, target, literal(prefix_text(self.r)), where)
        if k < 0.75:
            return "DELETE FROM %s WHERE %s" % (PREFIX_TABLE, where)
        self.next_prefix_key = getattr(self, "next_prefix_key", PREFIX_ROWS) + 1
        rows = [prefix_row(self.r, self.next_prefix_key) for _ in range(self.r.randint(1, 20))]
        return "INSERT INTO %s VALUES %s" % (PREFIX_TABLE, ", ".join(
            "(%s)" % ", ".join(literal(v) for v in r) for r in rows))

    # ---- text searches --------------------------------------------------------------------------

    def search(self):
        """A CONTAINS search on the text table's body: (the WHERE form, the select-item form, which
        the grammar admits with the DOES NOT CONTAIN forms only)."""
        words = " ".join(self.r.choice(SEARCH_WORDS) for _ in range(self.r.choice([1, 1, 2, 2, 3])))
        if "*" in words.split():
            self.tags.add("lone *")
        self.tags.add("CONTAINS")
        any_ = self.r.choice(["", "", " ANY"])
        if self.r.random() < 0.35:
            return same("body DOES NOT CONTAIN%s '%s'" % (any_, words))
        return ("body CONTAINS%s '%s'" % (any_, words), "NOT (body DOES NOT CONTAIN%s '%s')" % (any_, words))

    def search_cond(self, depth):
        """Searches alone or in AND, OR and NOT with key conditions: (WHERE form, select-item form)."""
        k = self.r.random()
        if depth >= 2 or k < 0.4:
            return self.search()
        if k < 0.55:
            return same("k %s %d" % (self.r.choice(["=", "<", ">"]), self.r.randint(1, TEXT_ROWS)))
        if k < 0.65:
            return fmt("NOT (%s)", self.search_cond(depth + 1))
        return fmt("(%s " + self.r.choice(["AND", "OR", "OR"]) + " %s)", self.search_cond(depth + 1),
                   self.search_cond(depth + 1))

    def text_queries(self):
        """(the search in WHERE, its form as a select item, "rows" or "count"): both this engine's."""
        where, item = self.search_cond(0)
        while "body" not in where:
            where, item = self.search_cond(0)
        companion = "SELECT k, %s FROM %s" % (item, TEXT_TABLE)
        if self.r.random() < 0.3:
            self.tags.add("COUNT(*)")
            return "SELECT COUNT(*) FROM %s WHERE %s" % (TEXT_TABLE, where), companion, "count"
        return "SELECT k FROM %s WHERE %s" % (TEXT_TABLE, where), companion, "rows"

    def text_change(self):
        low = self.r.randint(1, TEXT_ROWS)
        k = self.r.random()
        if k < 0.5:
            return "UPDATE %s SET body = %s WHERE k BETWEEN %d AND %d" % (
                TEXT_TABLE, literal(text_body(self.r)), low, low + self.r.randint(0, 5))
        if k < 0.75:
            return "DELETE FROM %s WHERE k BETWEEN %d AND %d" % (TEXT_TABLE, low, low + self.r.randint(0, 5))
        return "INSERT INTO %s VALUES (%d, %s)" % (TEXT_TABLE, low, literal(text_body(self.r)))

    # ---- queries --------------------------------------------------------------------------------

    def order_by(self, width, lead=None):
        """ORDER BY every column (after the expression lead, when given), each ascending or
        descending; NULL sorts lowest here."""
        ours, ref = [], []
        for item in ([lead] if lead else []) + [str(i + 1) for i in range(width)]:
            desc = self.r.random() < 0.4
            ours.append("%s%s" % (item, " DESC" if desc else ""))
            ref.append("%s%s" % (item, " DESC NULLS LAST" if desc else " NULLS FIRST"))
        return (" ORDER BY " + ", ".join(ours), " ORDER BY " + ", ".join(ref))

    def derived_query(self):
        other = self.r.choice(list(TABLES))
        kind = self.r.choice(["JOIN", "LEFT JOIN", ""])
        if kind:
            frm = fmt("%s %s (%%s) d ON %s.a = d.x" % (other, kind, other), self.derived())
            cols = ["%s.a" % other, "d.x", "d.y", "d.z"]
        else:
            frm = fmt("(%s) d", self.derived())
            cols = ["d.x", "d.y", "d.z"]
        select = self.r.sample(cols, self.r.randint(1, len(cols)))
        where = ""
        if self.r.random() < 0.4:
            where = " WHERE d.y %s %d" % (self.r.choice(["<", ">", "=", "<>"]), self.r.randint(0, 40))
        return fmt("SELECT %s FROM %%s%s" % (", ".join(select), where), frm), len(select)

    def aggregate(self, tables):
        agg = self.r.choice(["COUNT(*)", "COUNT(%s)", "SUM(%s)", "MIN(%s)", "MAX(%s)", "COUNT(DISTINCT %s)"])
        return agg % self.int_col(tables)[0] if "%s" in agg else agg

    def group_subquery(self, tables, group):
        """A scalar sub-query correlated to a grouping column."""
        inner = self.r.choice(list(TABLES))
        alias = "q" + inner
        agg = self.r.choice(["MAX", "MIN", "COUNT"])
        return "(SELECT %s(%s.%s) FROM %s %s WHERE %s.%s %s %s)" % (
            agg, alias, self.r.choice(INT_COLS[inner]), inner, alias, alias, self.r.choice(INT_COLS[inner]),
            self.r.choice(["=", ">", "<>"]), self.r.choice(group))

    def key_expression(self, tables):
        """A GROUP BY key holding a sub-query: a scalar sub-query correlated to a column of the
        FROM tables (not a grouping column) or uncorrelated, alone or inside an expression, or an
        EXISTS inside a CASE."""
        correlations = [self.int_col(tables)[0]] if self.r.random() < 0.7 else []
        k = self.r.random()
        form = "sub-query" if k < 0.6 else "EXISTS in a CASE" if k >= 0.85 else "expression with a sub-query"
        self.tags.add(SUBQUERY_KEY + "%s %s" % ("correlated" if correlations else "uncorrelated", form))
        if k < 0.6:
            return "(%s)" % self.scalar_body(correlations)
        if k < 0.75:
            return "%s + (%s)" % (self.int_col(tables)[0], self.scalar_body(correlations))
        if k < 0.85:
            return "COALESCE((%s), %d)" % (self.scalar_body(correlations), self.r.randint(0, 9))
        return "CASE WHEN EXISTS (%s) THEN 1 ELSE 0 END" % self.correlated_body("1", correlations)

    def group_item(self, tables, group, key):
        """A select item of a grouped query over the column keys group and the key holding a
        sub-query (or None): an aggregate, a sub-query correlated to a grouping column, alone or
        beside an aggregate, or a CASE mixing sub-queries and aggregates."""
        k = self.r.random()
        if k < 0.45 or (k < 0.75 and not group):
            return self.aggregate(tables)
        if k < 0.6:
            self.tags.add("grouped select item: sub-query")
            return self.group_subquery(tables, group)
        if k < 0.75:
            self.tags.add("grouped select item: aggregate with sub-query")
            return "%s %s %s" % (self.aggregate(tables), self.r.choice(["+", "-"]), self.group_subquery(tables, group))
        return self.grouped_case(tables, group, key)

    def grouped_case(self, tables, group, key):
        """A CASE of a grouped query whose condition or value is a sub-query."""
        self.tags.add("grouped select item: CASE with sub-query")
        n = self.r.randint(0, 3)
        agg = self.aggregate(tables)
        options = ["CASE WHEN (%s) > %d THEN %s ELSE 0 END" % (self.scalar_body([]), n, agg)]
        if group:
            g = self.r.choice(group)
            options += ["CASE WHEN %s > %d THEN %s ELSE %s END" % (self.group_subquery(tables, group), n, agg,
                                                                   self.aggregate(tables)),
                        "CASE WHEN EXISTS (%s) THEN %s ELSE %d END" % (self.correlated_body("1", [g]), agg, n),
                        "CASE WHEN COUNT(*) > %d THEN %s ELSE %s END" % (n, self.group_subquery(tables, group), g)]
        if key:
            options.append("CASE WHEN %s > %d THEN COUNT(*) ELSE %s END" % (key, n, agg))
        return self.r.choice(options)

    def having(self, tables, group, keys, items):
        """A HAVING condition over the column keys group, every key, and the select items."""
        k = self.r.random()
        if k < 0.35 or (k < 0.75 and not group):
            return same("%s %s %d" % (self.r.choice(items + ["COUNT(*)", "MAX(%s)" % self.int_col(tables)[0]]),
                                      self.r.choice([">", ">=", "=", "<"]), self.r.randint(0, 3)))
        if k < 0.75:
            # [NOT] EXISTS over a sub-query naming a grouping column of this query.
            inner = self.r.choice(list(TABLES))
            alias = "q" + inner
            g = self.r.choice(group)
            item = g if self.r.random() < 0.6 else "%s.%s" % (alias, INT_COLS[inner][0])
            self.tags.add("HAVING EXISTS naming a grouping column" if item == g else "HAVING EXISTS")
            where = ""
            if self.r.random() < 0.6:
                where = " WHERE %s.%s %s %s" % (alias, self.r.choice(INT_COLS[inner]), self.r.choice(["=", ">", "<>"]), g)
            return same("%sEXISTS (SELECT %s FROM %s %s%s)" % (self.r.choice(["", "NOT "]), item, inner, alias, where))
        if k < 0.9:
            return self.in_list(same(self.r.choice(keys)))
        return fmt("%s " + self.r.choice(["AND", "OR"]) + " %s", self.having(tables, group, keys, items),
                   self.having(tables, group, keys, items))

    def grouped_query(self, frm, tables, where):
        """GROUP BY column keys, or a key holding a sub-query (written again, by its alias or
        not shown; beside column keys or alone), with aggregates or none; select items with
        sub-queries and CASE; HAVING; and maybe a sub-query to lead its ORDER BY (order_key)."""
        group = list(dict.fromkeys(self.int_col(tables)[0] for _ in range(1 if self.r.random() < 0.8 else 2)))
        key = None
        shown, by = list(group), list(group)
        if self.r.random() < 0.4:
            key = self.key_expression(tables)
            if self.r.random() < 0.55:
                group, shown, by = [], [], []
            how = self.r.choice(["by alias", "by expression", "by expression", "by expression, not shown"])
            by.append("k" if how == "by alias" else key)
            if how != "by expression, not shown":
                shown.append(key + " AS k" if how == "by alias" else key)
            self.tags.add("GROUP BY key with a sub-query %s, %s" % (how, "beside column keys" if group else "alone"))
        items = [self.group_item(tables, group, key) for _ in range(self.r.randint(0 if key and shown else 1, 3))]
        if key:
            aggregates = any(re.search(r"\b(COUNT|SUM|MIN|MAX)\(", split_subqueries(i)[0]) for i in items)
            self.tags.add("GROUP BY key with a sub-query " + ("beside aggregates" if aggregates else "without aggregates"))
        visible = shown + items
        self.subquery_columns = [i for i, item in enumerate(visible) if "(SELECT" in item]
        keys = group + ([key] if key else [])
        having = fmt(" HAVING %s", self.having(tables, group, keys, items)) if self.r.random() < 0.6 else same("")
        if self.r.random() < 0.3:
            # An ORDER BY expression holds no aggregate (the grammar's rule): a sub-query correlated
            # to a grouping column, the key holding a sub-query, or an uncorrelated one plus a key.
            leads = ([self.group_subquery(tables, group)] if group else []) + ([key] if key else []) + \
                ["(%s) + %s" % (self.scalar_body([]), self.r.choice(keys))]
            self.order_key = self.r.choice(leads)
            self.tags.add("ORDER BY led by a sub-query in a grouped query")
        return fmt("SELECT %s FROM %%s%%s GROUP BY %s%%s" % (", ".join(visible), ", ".join(by)), frm, where, having), \
            len(visible)

    def plain_query(self):
        if self.r.random() < 0.12:
            return self.derived_query()
        frm, tables = self.from_clause()
        where = fmt(" WHERE %s", self.cond(tables, 0)) if self.r.random() < 0.6 else same("")
        if self.r.random() < 0.35:
            return self.grouped_query(frm, tables, where)
        cols = [self.int_expr(tables) for _ in range(self.r.randint(1, 3))]
        if self.r.random() < 0.15:
            texts = [(t, c) for t in tables for c in TEXT_COLS[t]]
            if texts:
                cols.append(same("%s.%s" % self.r.choice(texts)))
        if self.r.random() < 0.15:
            cols.append(self.predicate_item(tables))
        distinct = "DISTINCT " if self.r.random() < 0.15 else ""
        return fmt("SELECT " + distinct + "%s FROM %s%s", joined(", ", cols), frm, where), len(cols)

    def set_member(self):
        t = self.r.choice(list(TABLES))
        if self.r.random() < 0.25:
            return same("SELECT COUNT(*) FROM %s GROUP BY %s.%s" % (t, t, INT_COLS[t][0]))
        where = fmt(" WHERE %s", self.cond([t], 1)) if self.r.random() < 0.5 else same("")
        return fmt("SELECT %s FROM " + t + "%s", self.int_expr([t]), where)

    def set_query(self):
        """Two or three members. A chain nests to the right (`A op B op C` is `A op (B op C)`,
        INTERSECT binding no tighter): the references get the last two members as a derived table,
        which sqlite3 needs; INTERSECT ALL and EXCEPT ALL make both sides distinct."""
        ops = ["UNION", "UNION ALL", "INTERSECT", "EXCEPT", "UNION", "INTERSECT ALL", "EXCEPT ALL"]
        members = [self.set_member() for _ in range(self.r.choice([2, 3, 3]))]
        chosen = [self.r.choice(ops) for _ in members[1:]]
        self.tags.add("set operation of %d" % len(members))
        if any(op in ("INTERSECT ALL", "EXCEPT ALL") for op in chosen):
            self.tags.add("INTERSECT ALL or EXCEPT ALL")
        ours = members[0][0] + "".join(" %s %s" % (op, m[0]) for op, m in zip(chosen, members[1:]))
        plain = [op.replace(" ALL", "") if op != "UNION ALL" else op for op in chosen]
        if len(members) == 2:
            ref = "%s %s %s" % (members[0][1], plain[0], members[1][1])
        else:
            ref = "%s %s SELECT * FROM (%s %s %s) AS m" % (members[0][1], plain[0], members[1][1], plain[1], members[2][1])
        return (ours, ref), 1

    def query(self):
        """((engine text, reference text), ordered); self.tags holds its shapes."""
        self.tags = set()
        self.subquery_columns = []
        self.order_key = None
        self.single_row = False
        k = self.r.random()
        pair, width = self.set_query() if k < 0.15 else self.right_chain_query() if k < 0.4 else self.plain_query()
        if not self.single_row and (self.order_key or self.r.random() < 0.2):
            self.tags.add("ORDER BY")
            return fmt("%s%s", pair, self.order_by(width, self.order_key)), True
        return pair, False

    def entries(self):
        """The statements of one step: a query judged against the references (maybe after a change
        of the Boolean table), or a text search judged against its select-item form (maybe after a
        change of the text table)."""
        k = self.r.random()
        if k < 0.35:
            out = [Entry("change", same(self.prefix_change()))] if self.r.random() < 0.15 else []
            pair = self.prefix_query()
            return out + [Entry("query", pair, tags=self.tags)]
        if k < 0.55:
            self.tags = set()
            out = [Entry("change", same(self.bool_change()))] if self.r.random() < 0.12 else []
            pair, _ = self.bool_query()
            return out + [Entry("query", pair, tags=self.tags)]
        if k < 0.68:
            self.tags = set()
            out = [Entry("engine change", same(self.text_change()))] if self.r.random() < 0.1 else []
            query, companion, form = self.text_queries()
            return out + [Entry("companion", same(companion)), Entry("self", same(query), tags=self.tags, form=form)]
        pair, ordered = self.query()
        return [Entry("query", pair, ordered, self.tags, self.subquery_columns)]


class Entry:
    """A generated statement. kind: "query" (judged against the references), "change" (an UPDATE,
    DELETE or INSERT every engine runs), "engine change" (one only this engine runs), "self" (a
    text search judged against the statement before it, its "companion": the search as a select
    item, whose TRUE rows, or their count for form "count", it must give)."""

    def __init__(self, kind, pair, ordered=False, tags=(), subquery_columns=(), form="rows"):
        self.kind, self.pair, self.ordered, self.tags = kind, pair, ordered, set(tags)
        self.subquery_columns, self.form = list(subquery_columns), form

    def reference_text(self):
        return self.pair[1] if self.kind in ("query", "change") else "SELECT 1"


# ---- running ----------------------------------------------------------------------------------------

def run_bounded(command, count, **options):
    """subprocess.run of a program that runs count queries over tiny tables, ended when it takes
    far longer than those need (a query that loops stops the check instead of hanging it)."""
    limit = 120 + count // 10
    try:
        return subprocess.run(command, capture_output=True, text=True, timeout=limit, **options)
    except subprocess.TimeoutExpired:
        sys.exit("%s did not finish %d queries within %d s" % (os.path.basename(command[0]), count, limit))


def run_ours(runner, statements, folder):
    path = os.path.join(folder, "ours.sql")
    with open(path, "w") as f:
        f.write("\n".join(statements) + "\n")
    done = run_bounded([runner, path], len(statements))
    results, current = {}, None
    for line in done.stdout.splitlines():
        if line.startswith("#") and line[1:].isdigit():
            current = int(line[1:])
            results[current] = []
        elif current is not None:
            results[current].append(line)
    return results, done.returncode, done.stderr


def split_marked(stdout, stderr, line_of, error_pattern, count):
    """Rows per query from output where "#N" lines precede query N's rows; an error message whose
    input line is a query's line makes that query's outcome an error."""
    results = [("rows", []) for _ in range(count)]
    current = None
    for line in stdout.splitlines():
        if line.startswith("#") and line[1:].isdigit():
            current = int(line[1:])
        elif current is not None and results[current][0] == "rows":
            results[current][1].append(line)
    query_at = {line: i for i, line in enumerate(line_of)}
    for m in re.finditer(error_pattern, stderr, re.M):
        i = query_at.get(int(m.group(1)))
        if i is not None:
            results[i] = ("error", m.group(2).strip())
    return results


def marked_script(setup, queries, marker):
    """The script text and the line of each query in it."""
    lines, line_of = list(setup), []
    for i, sql in enumerate(queries):
        lines.append(marker % i)
        lines.append(sql + ";")
        line_of.append(len(lines))
    return "\n".join(lines) + "\n", line_of


def run_sqlite(setup, queries, folder):
    db = os.path.join(folder, "ref.db")
    if os.path.exists(db):
        os.remove(db)
    script, line_of = marked_script([s + ";" for s in setup], queries, ".print #%d")
    done = run_bounded(["sqlite3", "-batch", "-list", "-nullvalue", "NULL", db], len(queries), input=script)
    return split_marked(done.stdout, done.stderr, line_of, r"^(?:Parse|Runtime) error near line (\d+): (.*)$",
                        len(queries))


def run_postgresql(psql, setup, queries):
    """Rows or error of each query on the tables made afresh."""
    fresh = ["DROP TABLE IF EXISTS %s;" % ", ".join(list(TABLES) + [BOOL_TABLE, PREFIX_TABLE])] + [s + ";" for s in setup]
    script, line_of = marked_script(fresh, queries, "\\echo #%d")
    command = shlex.split(psql) + ["-X", "-q", "-A", "-t", "-P", "null=NULL", "-v", "ON_ERROR_STOP=0", "-f", "-"]
    done = run_bounded(command, len(queries), input=script)
    return split_marked(done.stdout, done.stderr, line_of, r"^psql:<stdin>:(\d+): ERROR:\s*(.*)$", len(queries))


# ---- judging ----------------------------------------------------------------------------------------

def normal_row(row):
    values = [v.strip() for v in row.split("|")]
    return "|".join({"TRUE": "true", "FALSE": "false"}.get(v, v) for v in values)


def same_rows(a, b, ordered):
    return a == b if ordered else sorted(a) == sorted(b)


def differs_only_in(columns, got, expected, ordered):
    """Whether the rows are alike once the given columns are left out."""
    keep = lambda rows: ["|".join(v for n, v in enumerate(r.split("|")) if n not in columns) for r in rows]
    return bool(columns) and same_rows(keep(got), keep(expected), ordered)


def refusal_reason(outcome):
    """"refused error CODE (reason)" of a refusal, without the place and the expression it quotes."""
    code = re.search(r"error (\d+)", outcome)
    reason = re.search(r"found, ([^()]*)\)\s*$", outcome) or re.search(r"\(([^()]*)\)\s*$", outcome)
    return "refused error %s (%s)" % (code.group(1) if code else "?", reason.group(1).strip() if reason else outcome[:80])


def bucket(tags, outcome, only_subqueries_differ):
    """The class of a difference: the known fault whose shape it shows, else its shapes."""
    if outcome.startswith("refused") and any(m in outcome for m in DOCUMENTED_REFUSALS):
        return "refused: a RIGHT JOIN of a shape the README says is served"
    if "__Column" in outcome:
        return "refused: a HAVING EXISTS sub-query naming a grouping column (computed column)"
    outcome = refusal_reason(outcome) if outcome.startswith("refused") else outcome
    shapes = []
    correlated_to = sorted(t[len(ON_SUBQUERY):] for t in tags if t.startswith(ON_SUBQUERY))
    if correlated_to:
        shapes.append("ON condition with a sub-query correlated to " + ", ".join(correlated_to))
    keys = sorted(t[len(SUBQUERY_KEY):] for t in tags if t.startswith(SUBQUERY_KEY))
    if keys:
        shapes.append("GROUP BY key, " + keys[0])
    if shapes:
        return outcome + ": " + "; ".join(shapes)
    if only_subqueries_differ:
        return outcome + ": grouped select item with a correlated sub-query (only those items differ)"
    if "NOT (x IN (list of NULLs only)" in tags:
        return outcome + ": NOT (x IN (list of NULLs only))"
    chains = [t for t in tags if t.startswith("FROM ")]
    if any(len(c.split()) > 2 and ("L" in c or "R" in c) for c in chains):
        return outcome + ": tables joined beneath an outer join"
    if "INTERSECT ALL or EXCEPT ALL" in tags:
        return outcome + ": INTERSECT ALL or EXCEPT ALL"
    return "%s: %s" % (outcome, ", ".join(sorted(tags)) or "plain")


def judge(ours, pg, lite, ordered, refusable):
    """(verdict, expected) for one query: agree, differ, refused, references disagree or skipped.
    Refusable: the query has a shape the README says is refused."""
    answers = [r[1] for r in (pg, lite) if r is not None and r[0] == "rows"]
    if not answers:
        return "skipped (references refuse)", None
    expected = [normal_row(r) for r in answers[0]]
    if len(answers) == 2 and not same_rows(expected, [normal_row(r) for r in answers[1]], ordered):
        return "references disagree", expected
    if ours and ours[0].startswith("error"):
        documented = refusable and any(m in ours[0] for m in DOCUMENTED_REFUSALS)
        return ("refused" if documented else "differ"), expected
    if not ours or ours[0] != "rows":
        return "differ", expected
    return ("agree" if same_rows([normal_row(r) for r in ours[1:]], expected, ordered) else "differ"), expected


def run_engine(runner, setup, statements, folder):
    """The engine's outcome of each statement after setup; None when a setup statement failed."""
    ours, code, err = run_ours(runner, setup + statements, folder)
    if code != 0:
        print("the engine runner stopped with %d after %d statements: %s" % (code, len(ours), err.strip()[:300]))
    for i in range(len(setup)):
        first = ours.get(i + 1, ["?"])[0]
        if first != "ok" and not first.startswith("affected"):
            print("setup statement %d failed: %s" % (i + 1, ours.get(i + 1)))
            return None
    return [ours.get(len(setup) + i + 1) for i in range(len(statements))]


def shape_of(entry):
    """The generator part a judged query comes from."""
    if entry.kind == "self":
        return "text searches (against the select-item form)"
    if BOOL_TABLE + " WHERE" in entry.pair[0]:
        return "Boolean conditions over indexed columns"
    if "prefix table" in entry.tags:
        return "prefixes and conditions over descending indexes"
    if any(t.startswith("RIGHT JOIN after") for t in entry.tags):
        return "RIGHT JOIN after inner joins"
    return "other queries"


def self_expected(companion, form):
    """The rows a text search must give: the keys its select-item form says TRUE for (their
    count for form "count"); None when that form failed."""
    if not companion or companion[0] != "rows":
        return None
    keys = [r.split("|")[0].strip() for r in companion[1:] if r.split("|")[-1].strip().lower() == "true"]
    return [str(len(keys))] if form == "count" else keys


def index_path_fault(tags, got_rows, expected):
    """The known fault an index-run difference of a Boolean condition or text search shows: a lone
    "*" search word is answered one way through the text index and another row by row; otherwise
    a bitmap operation of the index path brought back rows an AND had dropped (extra rows, or
    missing ones where a NOT inverted them)."""
    if "lone *" in tags:
        return "fault 2: a lone * search word (index path and row path disagree)"
    if got_rows is None or expected is None:
        return None
    if len(got_rows) == 1 and len(expected) == 1 and got_rows[0].isdigit() and expected[0].isdigit():
        more = int(got_rows[0]) > int(expected[0])
    else:
        more = not (Counter(expected) - Counter(got_rows))
    return "fault 1: %s rows from the index path's bitmaps" % ("extra" if more else "missing")


def judge_entries(entries, got_all, pg, lite, indexed):
    """(counts by verdict, differences by class) of one engine run."""
    counts = defaultdict(int)
    classes = defaultdict(list)
    for i, entry in enumerate(entries):
        got = got_all[i]
        if entry.kind == "companion":
            continue
        if entry.kind in ("change", "engine change"):
            done = bool(got) and (got[0] == "ok" or got[0].startswith("affected"))
            counts["changes" if done else "changes refused"] += 1
            if not done:
                classes["a change refused"].append((entry.pair[0], entry.pair[1], got, None, None, None))
            continue
        if entry.kind == "self":
            expected = self_expected(got_all[i - 1], entry.form)
            ok = expected is not None and got and got[0] == "rows" and same_rows(
                [normal_row(r) for r in got[1:]], expected, False)
            verdict = "agree" if ok else "differ"
            pg_rows = lite_rows = None
        else:
            verdict, expected = judge(got, pg[i], lite[i], entry.ordered, REFUSED_SHAPE in entry.tags)
            pg_rows, lite_rows = pg[i], lite[i]
        counts[verdict] += 1
        counts[(shape_of(entry), verdict)] += 1
        if verdict in ("differ", "references disagree"):
            outcome = "refused " + got[0] if got and got[0].startswith("error") else "rows differ"
            if verdict == "references disagree":
                outcome = "references disagree"
            got_rows = [normal_row(r) for r in got[1:]] if got and got[0] == "rows" else None
            fault = None
            # The text searches meet the text index in both runs; the Boolean conditions meet
            # indexes in the second only.
            if verdict == "differ" and ("CONTAINS" in entry.tags or
                                        indexed and "Boolean condition over indexed columns" in entry.tags):
                fault = index_path_fault(entry.tags, got_rows, expected)
            only = got_rows is not None and differs_only_in(entry.subquery_columns, got_rows, expected, entry.ordered)
            key = fault or bucket(entry.tags, outcome, only)
            classes[key].append((entry.pair[0], entry.pair[1], got, expected, pg_rows, lite_rows))
    return counts, classes


def report_run(title, counts, classes, out):
    print(title)
    for key in ("agree", "differ", "refused", "references disagree", "skipped (references refuse)", "changes",
                "changes refused"):
        print("  %-28s %d" % (key, counts[key]))
    for shape in sorted({k[0] for k in counts if isinstance(k, tuple)}):
        print("  %s: %s" % (shape, ", ".join("%s %d" % (v, counts[(shape, v)]) for v in ("agree", "differ", "refused")
                                             if counts[(shape, v)])))
    for key in sorted(classes, key=lambda k: -len(classes[k])):
        cases = classes[key]
        print("\n== %s (%d)" % (key, len(cases)))
        for n, (sql, ref, got, expected, pg_rows, lite_rows) in enumerate(cases):
            text = ["  " + sql]
            if ref != sql:
                text.append("    reference form: " + ref)
            text.append("    ours:     %s" % (got[1:] if got and got[0] == "rows" else got,))
            text.append("    expected: %s" % (expected,))
            if key.startswith("references disagree"):
                text.append("    PostgreSQL: %s  sqlite3: %s" % (pg_rows, lite_rows))
            if n < 3:
                print("\n".join(text))
            if out:
                out.write("[%s] %s\n%s\n\n" % (title, key, "\n".join(text)))


def main():
    runner, count, seed, folder = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    psql = sys.argv[5] if len(sys.argv) > 5 else ""
    report = sys.argv[6] if len(sys.argv) > 6 else ""
    rnd = random.Random(seed)
    setup = setup_statements(rnd)
    text_setup = text_setup_statements(rnd)
    gen = Generator(rnd)
    entries = []
    while sum(e.kind in ("query", "self") for e in entries) < count:
        entries += gen.entries()
    refs = [e.reference_text() for e in entries]
    pg = run_postgresql(psql, setup, refs) if psql else [None] * len(entries)
    lite = run_sqlite(setup, refs, folder)
    references = "PostgreSQL and sqlite3" if psql else "sqlite3"
    shapes = defaultdict(int)
    for e in entries:
        if e.kind in ("query", "self"):
            shapes[shape_of(e)] += 1
    print("statements: %d queries (%s), %d changes" % (
        count, ", ".join("%s %d" % kv for kv in sorted(shapes.items())),
        sum(e.kind.endswith("change") for e in entries)))
    out = open(report, "w") if report else None
    for tables, engine_setup in (("scans", setup + text_setup), ("indexes", setup + text_setup + index_statements())):
        got_all = run_engine(runner, engine_setup, [e.pair[0] for e in entries], folder)
        if got_all is None:
            return 1
        counts, classes = judge_entries(entries, got_all, pg, lite, tables == "indexes")
        report_run("queries over %s: %d (seed %d; references: %s)" % (tables, count, seed, references), counts,
                   classes, out)
    if out:
        out.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
