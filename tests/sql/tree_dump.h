// Test helpers: small builders for token trees and a compact text dump of them.
#pragma once

#include <initializer_list>
#include <string>

#include "noxexpr_tree.h"

namespace nox::test {

// A column reference; with table, qualified by and bound to that FROM entry.
TNOXExprToken* Col(const String& name, TNOXExprToken* table = nullptr);
// A number constant (Integer) and a text constant (VarChar).
TNOXExprToken* Num(const String& text);
TNOXExprToken* Str(const String& text);
// A binary operation, NOT, a predicate and a built-in function call.
TNOXExprToken* Bin(TNOXTokenOperator op, TNOXExprToken* left, TNOXExprToken* right);
TNOXExprToken* Not(TNOXExprToken* operand);
TNOXExprToken* Pred(TNOXTokenOperator op, std::initializer_list<TNOXExprToken*> args);
TNOXExprToken* Func(TNOXTokenOperator op, std::initializer_list<TNOXExprToken*> args);

// A query with the twelve slots, a set-operation mark and an empty FROM list.
TNOXExprTree NewQuery();
// Appends a table reference with empty condition and join lists to the query's FROM list.
TNOXExprToken* AddTable(TNOXExprToken& query, const String& name);
// Appends to table's join list a join of joinType to target with an optional ON condition.
TNOXExprToken* AddJoin(TNOXExprToken& table, TNOXTokenOperator joinType, TNOXExprToken& target,
                       TNOXExprToken* condition = nullptr);

// "((a <> 1) OR (b >= 2))", "NOT c", "NOTBETWEEN(x, 1, 2)", "'text'", "t.a", "SUM{1}(x)" (token ID in
// braces), "ROW(a, b)", "CAST(x, DECIMAL:9.0(19), nil, nil, nil, nil)" (data type: keyword:type.sub-type),
// clauses as "{args}" led by their operator, sub-queries as their text in parentheses.
std::string Dump(const TNOXExprToken* token);
// The FROM list with each entry's joins: "b[LEFT a ON (b.y > a.x)] a[]".
std::string DumpFrom(const TNOXExprToken& query);

}  // namespace nox::test
