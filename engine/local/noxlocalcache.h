// Cached updates: a cursor collects its changes in a private copy and applies them later in one go.
// The copy is a published temporary table of a private in-memory session (the cache session): the
// cursor's rows are loaded into it without being recorded, every later insert, update or delete
// through the cache cursor is recorded in the copy's published-updates log, and applying hands
// that log, as a stream of update records, to the real table, which replays it by primary key.
//
// The cache session keeps its configuration, lock and log in the engine's memory files under its
// own session folder, writes no events, builds no Configuration tables, and opens the built-in
// database "__Cursor__Cache" without Information tables; closing it drops that database and with
// it every cache table.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "noxlocalsession.h"

namespace nox {

class TNOXCursor;
class TNOXMemoryStream;
class TNOXSessionManager;
class TNOXTableManager;

// The private session of a cached-updates manager.
class TNOXCachedUpdatesSessionManager : public TNOXLocalSessionManager {
public:
  // An unopened session of EngineManagerToUse without the engine's lock and without Configuration
  // tables.
  explicit TNOXCachedUpdatesSessionManager(TNOXEngineManager* EngineManagerToUse);
  ~TNOXCachedUpdatesSessionManager() override;

  // The cache database's manager; valid while the session is open.
  TNOXLocalDatabaseManager& CacheDatabaseManager() const { return *FCacheDatabaseManager; }
  // Makes the configuration's System user current, without a login, a lock or an event.
  void LoginSystemUser();
  // Nobody is current any more.
  void LogoutSystemUser();
  // Handler runs first when the session is freed: the engine frees every session it has when it
  // closes, in handle order, so perhaps before the session's owner.
  void SetFreeHandler(std::function<void()> Handler) { FFreeHandler = std::move(Handler); }

protected:
  // Nothing: a cache session has no cache of its own.
  std::unique_ptr<TNOXCachedUpdatesManager> CreateCachedUpdatesManager() override;
  // The inherited opening, then the cache database at a path of this session, opened shared.
  void OpenConfiguration() override;
  // Closes and drops the cache database (every cache table goes with it), then the inherited close.
  void CloseConfiguration() override;

private:
  void OpenCacheDatabase();
  void DropCacheDatabase();

  TNOXLocalDatabaseManager* FCacheDatabaseManager = nullptr;
  std::function<void()> FFreeHandler;
};

// A session's cached updates: the cache session and the cache tables of the session's cursors.
class TNOXCachedUpdatesManager {
public:
  // Keeps both and creates the cache session, unopened.
  TNOXCachedUpdatesManager(TNOXEngineManager* EngineManagerToUse, TNOXSessionManager* SessionManagerToUse);
  // Closes (errors swallowed), then frees the cache session unless the engine freed it first.
  virtual ~TNOXCachedUpdatesManager();
  TNOXCachedUpdatesManager(const TNOXCachedUpdatesManager&) = delete;
  TNOXCachedUpdatesManager& operator=(const TNOXCachedUpdatesManager&) = delete;

  bool Opened() const { return FOpened; }
  TNOXCachedUpdatesSessionManager& CacheSession() const { return *FCacheSessionManager; }

  // Opens the cache session once, in the owning session's character set, as the System user.
  void Open();
  // Closes the cache session (dropping every cache table); nothing when not open.
  void Close();

  // Raises 1307 naming the cursor, with Msg.
  [[noreturn]] virtual void RaiseCachingError(TNOXCursor& Cursor, StringView Msg);
  // Raises 1307 unless Cursor's indexes hold a primary key other than the lone row identifier.
  void CheckPrimaryKey(TNOXCursor& Cursor);
  // Makes the cache table of CursorToCache (its columns and indexes, a key constraint for each
  // primary-key and unique index with an ID, published and cached) and
  // returns an indexed cursor on it with the same cursor columns and active index; the caller owns
  // it. Raises 1307 without a usable primary key; a failure leaves no cache table behind.
  TNOXCursor* StartCachingCursor(TNOXCursor& CursorToCache);
  // Replaces CacheCursor's rows with the rows CursorToCache shows, without recording them and
  // dropping the updates recorded so far.
  void LoadCursor(TNOXCursor& CursorToCache, TNOXCursor& CacheCursor);
  // Writes the updates recorded through CacheCursor to TargetStream (their Int32 size first when
  // WriteSize) as the update records the real table's LoadUpdatesFromStream applies.
  void GetUpdatesForCursor(TNOXCursor& CacheCursor, TNOXMemoryStream& TargetStream, bool WriteSize);
  // Forgets every update recorded through CacheCursor.
  void DiscardUpdatesForCursor(TNOXCursor& CacheCursor);

private:
  // The manager of the cache table CacheCursor reads (opened while the cursor lives).
  TNOXTableManager& CacheTableManager(TNOXCursor& CacheCursor);

  TNOXEngineManager* FEngineManager;
  TNOXSessionManager* FSessionManager;
  std::unique_ptr<TNOXCachedUpdatesSessionManager> FCacheSessionManager;
  bool FOpened = false;
};

}  // namespace nox
