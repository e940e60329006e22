// The session's PUBLISH, UNPUBLISH, SAVE UPDATES and LOAD UPDATES: each runs in the frame of the
// forwarded database operations (checks, configuration read, status phases, failure logging) and
// hands its arguments unchanged to the database manager's operation.
#include "noxlocaldbmgr.h"
#include "noxlocalsession.h"

namespace nox {

// The body captures its arguments by reference, so it has to run before this call returns and
// cannot be kept for later. That holds for the four operations here.
bool TNOXLocalSessionManager::PublishDatabase(const String& DatabaseName, const std::vector<String>& TablesToPublish,
                                              int32_t PublishBy) {
  // The empty string fills the place of a second name, and the body leaves its second manager
  // unnamed because publishing works on one database.
  return RunForwardedOperation(soPublishDatabase, DatabaseName, String(),
                               [&](TNOXLocalDatabaseManager& Database, TNOXLocalDatabaseManager*) {
                                 // The value of Publish goes back to the frame, which produces the
                                 // result of this method.
                                 return Database.Publish(TablesToPublish, PublishBy);
                               });
}

bool TNOXLocalSessionManager::UnpublishDatabase(const String& DatabaseName,
                                                const std::vector<String>& TablesToUnpublish) {
  // Same shape as PublishDatabase; the operation code is what tells the frame which of the two is
  // running.
  return RunForwardedOperation(soUnpublishDatabase, DatabaseName, String(),
                               [&](TNOXLocalDatabaseManager& Database, TNOXLocalDatabaseManager*) {
                                 return Database.Unpublish(TablesToUnpublish);
                               });
}

bool TNOXLocalSessionManager::SaveDatabaseUpdates(const String& DatabaseName, const String& UpdatesName,
                                                  const String& StoreName, const std::vector<String>& TablesToSave,
                                                  const String& UpdatesDescription, int32_t UpdatesCompression,
                                                  bool OnlyIfNotEmpty) {
  // The frame gets the database name only. The updates name and the store name reach the manager
  // through the body alone.
  return RunForwardedOperation(soSaveUpdates, DatabaseName, String(),
                               [&](TNOXLocalDatabaseManager& Database, TNOXLocalDatabaseManager*) {
                                 // UpdatesName and StoreName are both strings, and the compression
                                 // level and the flag convert into each other, so a swapped pair
                                 // would still compile.
                                 return Database.SaveUpdates(UpdatesName, StoreName, TablesToSave, UpdatesDescription,
                                                             UpdatesCompression, OnlyIfNotEmpty);
                               });
}

bool TNOXLocalSessionManager::LoadDatabaseUpdates(const String& DatabaseName, const String& UpdatesName,
                                                  const String& StoreName, const std::vector<String>& TablesToLoad,
                                                  bool IgnoreMissingUpdates, bool NoTriggers) {
  return RunForwardedOperation(soLoadUpdates, DatabaseName, String(),
                               [&](TNOXLocalDatabaseManager& Database, TNOXLocalDatabaseManager*) {
                                 // The two flags are both bool: keep IgnoreMissingUpdates before
                                 // NoTriggers, since the compiler cannot notice an exchange.
                                 return Database.LoadUpdates(UpdatesName, StoreName, TablesToLoad,
                                                             IgnoreMissingUpdates, NoTriggers);
                               });
}

}  // namespace nox
