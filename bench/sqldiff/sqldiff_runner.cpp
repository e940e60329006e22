// The engine side of the differential check: runs the statements of a file (one a line) on a new
// local database in a scratch folder and writes, for each, a line "#<number>" and then its outcome
// in the SQL script notation of the exec tests ("rows" and one line per row, "ok", "affected N" or
// "error CODE: message").
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "../bench_sql.h"
#include "noxerror.h"
#include "noxexecstart.h"
#include "sqlscript_runner.h"

using namespace nox;

// Runs every line of Input as a statement on a new database and writes the outcomes.
void RunStatements(std::istream& Input) {
  bench::TBenchFolder Folder("nox_sqldiff_");
  TNOXEngineManager Engine;
  std::unique_ptr<TNOXLocalSessionManager> Session;
  TNOXLocalDatabaseManager* Database =
      bench::OpenScratchDatabase(Engine, Session, Folder, u"diff", u"differential check");
  std::string Line;
  for (int32_t Number = 1; std::getline(Input, Line); ++Number) {
    std::cout << '#' << Number << '\n' << ToUtf8(test::RunSqlScriptStatement(*Database, FromUtf8(Line))) << '\n';
  }
  Database->Close(true);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: nox_sqldiff STATEMENTS_FILE\n";
    return 2;
  }
  std::ifstream Input(argv[1]);
  if (!Input) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 2;
  }
  // The program drives a session without the components: it sets the execution layer's factories.
  StartExecutionLayer();
  try {
    RunStatements(Input);
  } catch (const ENOXException& Error) {
    std::cerr << "error " << Error.ErrorCode() << ": " << ToUtf8(Error.ErrorMsg()) << "\n";
    return 1;
  }
  return 0;
}


