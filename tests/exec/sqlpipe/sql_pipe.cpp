// A SQL pipe for shell scripts that run the engine on a real file system (scripts/exfat-check.sh):
// opens the configuration in a folder (made there when missing) as the Administrator, reads
// statements from standard input one a line and writes each outcome in the notation of the SQL
// script tests, with the number of file operations the statement made. A directive can end the
// process with SIGKILL right after a chosen file operation of the next statement, so that a script
// kills a writer in the middle of a statement at a point of its choosing. The file operations are
// the engine's own (its file observer), and every sync reaches the disk.
//
//   zep_sql_pipe FOLDER < lines
//
// Input lines:
//   STATEMENT                 runs on the current database ("Configuration" at the start)
//   @database NAME            opens NAME as the current database and closes the one before
//   @kill N                   the N-th file operation of the next statement ends the process
//   (blank lines and lines starting with "--" are skipped)
// Output, for each statement:
//   $ STATEMENT
//   > ok | > affected N | > result TRUE|FALSE (VERIFY, REPAIR) | > error N: MESSAGE | > rows
//   | VALUE|VALUE...          one line a row after "> rows"
//   # operations N
// A configuration that cannot be opened prints "> error N: MESSAGE" and ends with exit code 2.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "noxenginemgr.h"
#include "noxerror.h"
#include "noxexecstart.h"
#include "noxfileobserver.h"
#include "noxlocaldbmgr.h"
#include "noxlocalsession.h"
#include "noxstring.h"
#include "sqlscript_runner.h"

namespace {

using namespace nox;

// Counts the file operations of the process and kills it right after the armed one.
class TKillingObserver : public TNOXFileObserver {
public:
  // Counts from zero again; KillAt > 0 kills the process right after that operation.
  void Restart(int64_t KillAt) {
    FCount = 0;
    FKillAt = KillAt;
  }
  // The file operations since the last Restart.
  int64_t Count() const { return FCount; }

  void FileCreated(const std::string&) override { Step(); }
  void FileWritten(const std::string&, int64_t, const void*, int32_t) override { Step(); }
  void FileResized(const std::string&, int64_t) override { Step(); }
  void FileSynced(const std::string&) override { Step(); }
  void FileRenamed(const std::string&, const std::string&) override { Step(); }
  void FileDeleted(const std::string&) override { Step(); }
  void FolderSynced(const std::string&) override { Step(); }

private:
  void Step() {
    if (++FCount == FKillAt) {
      std::fflush(stdout);
      kill(getpid(), SIGKILL);
    }
  }

  std::atomic<int64_t> FCount{0};
  std::atomic<int64_t> FKillAt{0};
};

bool StartsWithWord(const std::string& Line, const char* Word) {
  const std::string Text(Word);
  if (Line.size() < Text.size()) return false;
  for (size_t I = 0; I < Text.size(); ++I)
    if (std::toupper(static_cast<unsigned char>(Line[I])) != Text[I]) return false;
  return Line.size() == Text.size() || Line[Text.size()] == ' ';
}

// Writes Outcome (the script notation: a first line, then one line a row) with its prefixes.
void PrintOutcome(const std::string& Outcome) {
  size_t Start = 0;
  bool First = true;
  while (Start <= Outcome.size()) {
    const size_t End = Outcome.find('\n', Start);
    const std::string Line = Outcome.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    std::printf("%s%s\n", First ? "> " : "| ", Line.c_str());
    First = false;
    if (End == std::string::npos) break;
    Start = End + 1;
  }
}

class TSqlPipe {
public:
  explicit TSqlPipe(const std::string& Folder) {
    FSession = std::make_unique<TNOXLocalSessionManager>(&FEngine, false, true);
    FSession->LocalSettings().SetConfigPath(FromUtf8(Folder + "/"));
    FSession->Open(u"sqlpipe:1", u"SqlPipe", u"SQL pipe");
    FSession->Login(u"Administrator", FEngine.Settings().AdministratorPassword());
    FDatabase = Open(u"Configuration");
    SetFileObserver(&FObserver);
  }
  ~TSqlPipe() {
    SetFileObserver(nullptr);
    if (FDatabase != nullptr) FDatabase->Close(true);
  }
  TSqlPipe(const TSqlPipe&) = delete;
  TSqlPipe& operator=(const TSqlPipe&) = delete;

  // Follows one input line.
  void Follow(const std::string& Line) {
    if (Line.empty() || Line.rfind("--", 0) == 0) return;
    if (Line.rfind("@database ", 0) == 0) return UseDatabase(Line.substr(10));
    if (Line.rfind("@kill ", 0) == 0) {
      FKillAt = std::atoll(Line.c_str() + 6);
      return;
    }
    Run(Line);
  }

private:
  TNOXLocalDatabaseManager* Open(const String& Name) {
    return static_cast<TNOXLocalDatabaseManager*>(FSession->OpenDatabase(Name, ltShared));
  }

  void UseDatabase(const std::string& Name) {
    std::printf("@database %s\n", Name.c_str());
    try {
      TNOXLocalDatabaseManager* Next = Open(FromUtf8(Name));
      if (FDatabase != nullptr) FDatabase->Close(false);
      FDatabase = Next;
    } catch (const ENOXException& Error) {
      PrintOutcome("error " + std::to_string(Error.ErrorCode()) + ": " + ToUtf8(Error.ErrorMsg()));
    }
    std::fflush(stdout);
  }

  void Run(const std::string& Sql) {
    std::printf("$ %s\n", Sql.c_str());
    std::fflush(stdout);
    const bool WantStmtResult = StartsWithWord(Sql, "VERIFY") || StartsWithWord(Sql, "REPAIR");
    FObserver.Restart(FKillAt);
    FKillAt = 0;
    const String Outcome = test::RunSqlScriptStatement(*FDatabase, FromUtf8(Sql), WantStmtResult);
    const int64_t Operations = FObserver.Count();
    FObserver.Restart(0);
    PrintOutcome(ToUtf8(Outcome));
    std::printf("# operations %lld\n", static_cast<long long>(Operations));
    std::fflush(stdout);
  }

  TNOXEngineManager FEngine;
  std::unique_ptr<TNOXLocalSessionManager> FSession;
  TNOXLocalDatabaseManager* FDatabase = nullptr;
  TKillingObserver FObserver;
  int64_t FKillAt = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CONFIGURATION-FOLDER < statements\n", argv[0]);
    return 64;
  }
  StartExecutionLayer();
  std::unique_ptr<TSqlPipe> Pipe;
  try {
    Pipe = std::make_unique<TSqlPipe>(argv[1]);
  } catch (const ENOXException& Error) {
    PrintOutcome("error " + std::to_string(Error.ErrorCode()) + ": " + ToUtf8(Error.ErrorMsg()));
    return 2;
  } catch (const std::exception& Error) {
    PrintOutcome(std::string("error 0: ") + Error.what());
    return 2;
  }
  std::string Line;
  while (std::getline(std::cin, Line)) Pipe->Follow(Line);
  return 0;
}
