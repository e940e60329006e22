// Shared by the SQL text targets (sqlbuild_fuzz, sqlparser_fuzz, sqlvalidater_fuzz): the parser's
// entry points, one of which the first input byte picks.
#pragma once

#include <array>

#include "noxparser.h"

namespace noxfuzz {

// An entry point of the parser.
using TParseEntry = nox::TNOXExprTree (nox::TNOXExprParser::*)(nox::TNOXParseOptions);

// Every entry point: expressions, queries, statements and the routine bodies.
inline constexpr std::array<TParseEntry, 8> kParseEntries = {
    &nox::TNOXExprParser::ParseExpr,           &nox::TNOXExprParser::ParseQuery,
    &nox::TNOXExprParser::ParseStatement,      &nox::TNOXExprParser::ParseFunctionRoutine,
    &nox::TNOXExprParser::ParseProcedureRoutine, &nox::TNOXExprParser::ParseScriptRoutine,
    &nox::TNOXExprParser::ParseJobRoutine,     &nox::TNOXExprParser::ParseTriggerRoutine};

}  // namespace noxfuzz
