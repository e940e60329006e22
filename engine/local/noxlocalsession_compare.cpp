// COMPARE DATABASE of a local session: the frame of the forwarded operations (checks, the
// configuration read, both databases found, status messages, failure logging) around the source
// database's Compare with the target's manager.
#include "noxlocaldbmgr.h"
#include "noxlocalsession.h"

namespace nox {

void TNOXLocalSessionManager::CompareDatabase(const String& DatabaseName, const String& TargetDatabaseName,
                                              Char StatementTerminator) {
  RunForwardedOperation(soCompareDatabase, DatabaseName, TargetDatabaseName,
                        [&](TNOXLocalDatabaseManager& Database, TNOXLocalDatabaseManager* Target) {
                          return Database.Compare(*Target, StatementTerminator);
                        });
}

}  // namespace nox
