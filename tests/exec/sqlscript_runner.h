// SQL script tests: a script of statements, each followed by what it must give, run statement by
// statement through a local database's prepared statements.
//
// Script notation (UTF-8 text):
//   -- a comment line (outside a statement)
//   SELECT Id, Name FROM People     a statement runs to the first line that ends in ";" and is
//     WHERE Grp = 0;                not followed by an indented line (so routine bodies may
//                                   spread over lines ending in ";")
//   > rows                          the query's rows follow, one "| " line each, values joined
//   | 2|n2                          by "|" and NULL written as "NULL"; no "| " line: no rows
//   > affected 3                    rows inserted, updated or deleted (also SELECT ... INTO)
//   > ok                            any other statement that succeeds
//   > error 700: <message>          the engine error code and its exact message text
//   > result TRUE                   a statement that succeeds with this STMTRESULT() (TRUE or
//                                   FALSE: VERIFY and REPAIR tell whether they found errors)
//   @database Configuration         a directive (no outcome): the statements after it are
//                                   prepared on this database, opened in the session; the
//                                   database they ran on before is closed
//   @transaction start              a directive: a transaction of every table of the database
//                                   starts (@transaction commit, @transaction rollback end it;
//                                   @transaction commit refused: the commit must fail with 100)
//   @session without standard nulls a directive: the statements after it run on database "d" in
//                                   another session, made without the standard NULL behaviour
#pragma once

#include <cstdint>
#include <vector>

#include "noxdefs.h"

namespace nox {
class TNOXLocalDatabaseManager;
}

namespace nox::test {

// One statement of a script and the outcome it must give, in the notation above ("rows" with
// "\n"-separated rows after it); or a directive (its text after "@", no statement or outcome).
struct TSqlScriptCase {
  int32_t Line = 0;
  String Sql;
  String Expected;
  String Directive;
};

// The cases of a script text; a malformed script raises std::runtime_error naming the line.
std::vector<TSqlScriptCase> ParseSqlScript(StringView Text);
// The cases of the script file Name under the scripts folder.
std::vector<TSqlScriptCase> LoadSqlScript(const std::string& Name);
// Prepares and executes Sql on Database (query results as result tables) and writes what it gave
// in the notation of the cases ("result TRUE" or "result FALSE" in place of "ok" when
// WantStmtResult); the statement and its cursor are freed again.
String RunSqlScriptStatement(TNOXLocalDatabaseManager& Database, const String& Sql, bool WantStmtResult = false);

}  // namespace nox::test
