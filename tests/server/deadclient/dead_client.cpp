// A client that dies in the middle of a transaction, for the server's dead-session tests: it logs
// in to the server on 127.0.0.1 at the port given, starts a transaction on table t of database
// "dead", inserts rows 1 to 10, prints "ready" and then waits to be killed. Exit 1 with the
// engine's message on stderr when any step fails.
//
// Usage: zep_dead_client PORT
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

#include "noxerror.h"
#include "noxparam.h"
#include "noxremote.h"
#include "noxstring.h"

int main(int argc, char** argv) {
  using namespace nox;
  if (argc != 2) {
    fprintf(stderr, "usage: zep_dead_client PORT\n");
    return 2;
  }
  TNOXEngineManager Engine;
  try {
    TNOXRemoteSessionManager Session(&Engine, false);
    Session.SetAddress(u"127.0.0.1");
    Session.SetPort(atoi(argv[1]));
    Session.SetPing(false);
    Session.Open(u"deadclient:" + IntegerToStr(int32_t(getpid())), u"Dead", u"killed in a transaction");
    Session.Login(u"Administrator", Engine.Settings().AdministratorPassword());
    TNOXDatabaseManager* Database = Session.OpenDatabase(u"dead", ltShared);
    Database->StartTransaction({u"t"}, -1);
    std::unique_ptr<TNOXStatementManager> Insert(Database->PrepareStatement(u"INSERT INTO t (id, name) VALUES (?, ?)"));
    for (int32_t Id = 1; Id <= 10; ++Id) {
      Insert->ParamValues()[0].SetAsInteger(Id);
      Insert->ParamValues()[1].SetAsString(u"uncommitted");
      std::unique_ptr<TNOXCursor> Result(Insert->Execute());
    }
    printf("ready\n");
    fflush(stdout);
    for (;;) pause();
  } catch (const ENOXException& Error) {
    fprintf(stderr, "zep_dead_client: %d %s\n", Error.ErrorCode(), ToUtf8(Error.ErrorMsg()).c_str());
    return 1;
  }
}
