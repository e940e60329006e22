// The local cursor's cached updates: the cache cursor its session's cached-updates manager makes
// (a cursor on a published copy of this cursor's rows), and the replay of the changes recorded
// there on this cursor's table as loaded updates, matched to rows by primary key.
//
// The cursor owns its cache cursor; when the cache session closes first (its owning session is
// closing), the cache database frees the cache cursor and the cursor forgets it.
#include <cstdint>
#include <memory>

#include "noxerror.h"
#include "noxindexedcursor.h"
#include "noxlocalcache.h"
#include "noxlocalcursor.h"
#include "noxlocalsession.h"
#include "noxstream.h"
#include "noxtablemgr.h"

namespace nox {

namespace {
// The block size of the stream the recorded changes are gathered in.
constexpr int32_t CachedUpdatesBlockSize = 64 * 1024;
}  // namespace

TNOXCachedUpdatesManager& TNOXLocalCursor::CachedUpdatesManager() {
  auto* Owner = dynamic_cast<TNOXLocalSessionManager*>(&Session());
  TNOXCachedUpdatesManager* Manager = Owner != nullptr ? Owner->GetCachedUpdatesManager() : nullptr;
  // A cache session's own cursors cannot cache again.
  if (Manager == nullptr) RaiseNotAvailable(u"Start Cached Updates");
  return *Manager;
}

TNOXCursor* TNOXLocalCursor::StartCachedUpdates() {
  return Logged(fcStartCachedUpdates, [&]() -> TNOXCursor* {
    TNOXCachedUpdatesManager& Manager = CachedUpdatesManager();
    if (!FCachedUpdatesCursor) {
      // OpenTable gives an indexed cursor on the cache table.
      auto* CacheCursor = static_cast<TNOXIndexedLocalCursor*>(Manager.StartCachingCursor(*this));
      FCachedUpdatesCursor.reset(CacheCursor);
      CacheCursor->SetFreeHandler([this] { (void)FCachedUpdatesCursor.release(); });
    }
    Manager.LoadCursor(*this, *FCachedUpdatesCursor);
    return FCachedUpdatesCursor.get();
  });
}

void TNOXLocalCursor::ApplyCachedUpdates(bool IgnoreMissingUpdates) {
  Logged(fcApplyCachedUpdates, [&] {
    if (!FCachedUpdatesCursor) return;
    TNOXCachedUpdatesManager& Manager = CachedUpdatesManager();
    TNOXMemoryStream Updates(CharacterSet());
    Updates.SetBlockSize(CachedUpdatesBlockSize);
    Manager.GetUpdatesForCursor(*FCachedUpdatesCursor, Updates, false);
    Updates.SetPosition(0);
    ReplayCachedUpdates(Updates, Updates.Size(), IgnoreMissingUpdates);
    Manager.DiscardUpdatesForCursor(*FCachedUpdatesCursor);
  });
}

void TNOXLocalCursor::LoadCachedUpdates(TNOXStream& SourceStream, int64_t UpdatesSize, bool IgnoreMissingUpdates) {
  Logged(fcApplyCachedUpdates, [&] {
    if (auto* Memory = dynamic_cast<TNOXMemoryStream*>(&SourceStream)) {
      ReplayCachedUpdates(*Memory, UpdatesSize, IgnoreMissingUpdates);
      return;
    }
    if (UpdatesSize <= 0) return;
    // The records are read from memory: a size the stream cannot hold is damaged input.
    const int64_t Left = SourceStream.GetSize() - SourceStream.GetPosition();
    if (UpdatesSize > Left || UpdatesSize > INT32_MAX) RaiseStreamError(RsnStreamTruncated);
    TNOXMemoryStream Updates(CharacterSet());
    Updates.LoadFromStream(SourceStream, int32_t(UpdatesSize));
    Updates.SetPosition(0);
    ReplayCachedUpdates(Updates, UpdatesSize, IgnoreMissingUpdates);
  });
}

void TNOXLocalCursor::CancelCachedUpdates() {
  Logged(fcCancelCachedUpdates, [&] {
    if (FCachedUpdatesCursor) CachedUpdatesManager().DiscardUpdatesForCursor(*FCachedUpdatesCursor);
  });
}

void TNOXLocalCursor::ReplayCachedUpdates(TNOXMemoryStream& Updates, int64_t UpdatesSize, bool IgnoreMissingUpdates) {
  // Only a base table (or a query's result table) applies loaded updates.
  auto* Table = dynamic_cast<TNOXTableManager*>(FTableManager);
  if (Table == nullptr) RaiseNotAvailable(u"Apply Cached Updates");
  BeginUpdate();
  try {
    Table->BeginLoadUpdates(false);
    try {
      Table->LoadUpdatesFromStream(Updates, UpdatesSize, IgnoreMissingUpdates);
    } catch (...) {
      RunIgnoringFailure([&] { Table->EndLoadUpdates(false); });
      throw;
    }
    Table->EndLoadUpdates(false);
    Resync();
    EndUpdate();
  } catch (...) {
    // The replay's own failure is the one the caller must see.
    RunIgnoringFailure([&] { AbortUpdate(); });
    throw;
  }
}

}  // namespace nox
