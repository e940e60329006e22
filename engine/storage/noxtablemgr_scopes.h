// Scopes and passes of the table manager's row, constraint and index work: the release of a lock
// an earlier step took, the index paths a uniqueness check held, a row of the rows file's cache, a
// work stream and a session progress, each given back when the scope ends, also when an exception
// passes (a lock taken for a scope is TNOXObjectLockScope); and the pass over every stored row that
// constraint checks and index builds make.
#pragma once

#include <exception>
#include <memory>
#include <utility>

#include "noxindexfile.h"
#include "noxrowsetfile.h"
#include "noxschemamgr.h"
#include "noxstorageservices.h"
#include "noxtablemgr.h"
#include "noxtables.h"

namespace nox {

// Releases LockType when the scope ends: for a lock an earlier step inside the scope may take (the
// ltRead a change check leaves to its caller). A lock already held when the scope began is the
// caller's and stays.
class TNOXObjectUnlockScope {
public:
  TNOXObjectUnlockScope(TNOXSchemaObjectManager& Manager, TNOXLockType LockType)
      : FManager(Manager), FLockType(LockType), FHeldBefore(HeldNow(Manager, LockType)) {}
  // A release that fails cannot be reported from here: the lock stays until the object closes.
  ~TNOXObjectUnlockScope() {
    if (FHeldBefore) return;
    try {
      FManager.UnlockObject(FLockType);
    } catch (...) {
    }
  }
  TNOXObjectUnlockScope(const TNOXObjectUnlockScope&) = delete;
  TNOXObjectUnlockScope& operator=(const TNOXObjectUnlockScope&) = delete;

private:
  // Whether the object holds LockType now (each lock type has the state bit before it).
  static bool HeldNow(TNOXSchemaObjectManager& Manager, TNOXLockType LockType) {
    return LockType != ltNone && Manager.SchemaObject()->IsLocked(TNOXLockState(LockType - 1));
  }

  TNOXSchemaObjectManager& FManager;
  TNOXLockType FLockType;
  bool FHeldBefore;
};

// Releases the index paths a new row's uniqueness check held (NewKeyExists), whether the row's
// index insert took them or not.
class TNOXPreparedInsertsScope {
public:
  explicit TNOXPreparedInsertsScope(TNOXTableManager& Manager) : FManager(Manager) {}
  ~TNOXPreparedInsertsScope() { FManager.DropPreparedInserts(); }
  TNOXPreparedInsertsScope(const TNOXPreparedInsertsScope&) = delete;
  TNOXPreparedInsertsScope& operator=(const TNOXPreparedInsertsScope&) = delete;

private:
  TNOXTableManager& FManager;
};

// Row values bound to a row for the scope (unbound before the row goes back to its cache).
class TBoundValues {
public:
  TBoundValues(TNOXRowsetRowValues& Values, TNOXRowsetRow& Row) : FValues(Values) { FValues.SetRow(&Row); }
  ~TBoundValues() { FValues.SetRow(nullptr); }
  TBoundValues(const TBoundValues&) = delete;
  TBoundValues& operator=(const TBoundValues&) = delete;

private:
  TNOXRowsetRowValues& FValues;
};

// A row of the rows file's cache, in use for the scope.
class TNOXCachedRowScope {
public:
  TNOXCachedRowScope(TNOXRowsetManager& Rows, TNOXRowsetRow* Row) : FRows(Rows), FRow(Row) {}
  ~TNOXCachedRowScope() { FRows.PutRow(FRow); }
  TNOXCachedRowScope(const TNOXCachedRowScope&) = delete;
  TNOXCachedRowScope& operator=(const TNOXCachedRowScope&) = delete;
  TNOXRowsetRow& Row() const { return *FRow; }

private:
  TNOXRowsetManager& FRows;
  TNOXRowsetRow* FRow;
};

// Empties a work stream when the scope ends, so that it keeps no copy of a value.
class TNOXEmptiedStream {
public:
  explicit TNOXEmptiedStream(TNOXMemoryStream& Stream) : FStream(Stream) {}
  ~TNOXEmptiedStream() { FStream.SetSize(0); }
  TNOXEmptiedStream(const TNOXEmptiedStream&) = delete;
  TNOXEmptiedStream& operator=(const TNOXEmptiedStream&) = delete;

private:
  TNOXMemoryStream& FStream;
};

// The session's progress for a pass over the rows.
class TNOXProgressScope {
public:
  explicit TNOXProgressScope(TNOXStorageSessionManager& Session) : FSession(Session) { FSession.StartProgress(); }
  ~TNOXProgressScope() {
    try {
      FSession.EndProgress();
    } catch (...) {
    }
  }
  TNOXProgressScope(const TNOXProgressScope&) = delete;
  TNOXProgressScope& operator=(const TNOXProgressScope&) = delete;

private:
  TNOXStorageSessionManager& FSession;
};

// The row a pass over the stored rows (ForEachRowOf) visits. A pass that changes no row (ImageRow
// given) takes a row that is not cached from a run of images read past the cache, as a forward
// scan does, into ImageRow: a file larger than its cache then pushes nothing out of it. Any other
// row comes from the cache, in use until the scope ends. A scanned image is copied into ImageRow
// only when Row is asked: Image and Deleted read it where it lies.
class TNOXPassRow {
public:
  TNOXPassRow(TNOXRowsetManager& Rows, TNOXRowsetRow* ImageRow, int32_t Number)
      : FRows(Rows), FImageRow(ImageRow), FNumber(Number) {
    const int32_t ReadAhead = Rows.MaxReadAheadBuffers();
    if (ImageRow != nullptr && ReadAhead > 1) {
      bool FoundChanges = true;
      // A change by another process drops the cache; the row is then read anew, as GetRow does.
      while (FoundChanges) FImage = Rows.ScanImage(Number, ReadAhead, ImageRow, FoundChanges);
      if (FImage != nullptr) return;
    }
    FRow = Rows.GetRow(Number, true, dirForward, ReadAhead);
    FCached = true;
  }
  ~TNOXPassRow() {
    if (FCached) FRows.PutRow(FRow);
  }
  TNOXPassRow(const TNOXPassRow&) = delete;
  TNOXPassRow& operator=(const TNOXPassRow&) = delete;
  TNOXRowsetRow& Row() {
    if (FRow == nullptr) {
      FImageRow->LoadImage(FNumber, FImage);
      FRow = FImageRow;
    }
    return *FRow;
  }
  // The row's stored image (its header first) and its size, valid until the row or the rows
  // file's cache changes.
  const uint8_t* Image() const { return FRow != nullptr ? FRow->BufferStream().Memory() : FImage; }
  size_t ImageSize() const {
    return FRow != nullptr ? size_t(FRow->BufferStream().Size()) : size_t(FRows.BufferSize());
  }
  // A cached row's status is its field (its image's header is written when the row is).
  bool Deleted() const { return (FRow != nullptr ? FRow->Status() : TNOXRowsetRow::ImageStatus(FImage)) == rsDeleted; }

private:
  TNOXRowsetManager& FRows;
  TNOXRowsetRow* FImageRow;
  int32_t FNumber;
  const uint8_t* FImage = nullptr;
  TNOXRowsetRow* FRow = nullptr;
  bool FCached = false;
};

// Visits every row of Rows that is not deleted, in row order with forward read-ahead, as
// Visit(RowNumber, Values) with values over Columns bound to the row (unbound again afterwards,
// also when Visit raises). Session's progress hears of each row slot; when it asks to stop and
// AllowStop, the pass ends. Answers whether the pass went through. A Visit that changes no row
// (ReadOnly) may be handed a copy of a row read past the cache (TNOXPassRow), and is first offered
// the row's stored image as VisitImage(RowNumber, Image, Size): when that answers true, the row
// is done without its values.
template <typename TVisit, typename TVisitImage>
bool ForEachRowOf(TNOXStorageSessionManager& Session, TNOXRowsetManager& Rows, TNOXColumns& Columns, bool AllowStop,
                  TVisit&& Visit, bool ReadOnly, TVisitImage&& VisitImage) {
  TNOXProgressScope Progress(Session);
  TNOXRowsetRowValues Values(&Rows, &Columns, true);
  const std::unique_ptr<TNOXRowsetRow> ImageRow = ReadOnly ? Rows.CreateNewRow() : nullptr;
  const int32_t LastNumber = Rows.LastNumber();
  bool Continue = true;
  for (int32_t i = 1; i <= LastNumber && Continue; ++i) {
    TNOXPassRow Row(Rows, ImageRow.get(), i);
    if (!Row.Deleted() && !(ReadOnly && VisitImage(i, Row.Image(), Row.ImageSize()))) {
      Values.SetRow(&Row.Row());
      try {
        Visit(i, Values);
      } catch (...) {
        Values.SetRow(nullptr);
        throw;
      }
      Values.SetRow(nullptr);
    }
    Continue = Session.CheckProgressInterval(TruncPercent(i, LastNumber)) || !AllowStop;
  }
  return Continue;
}

// ForEachRowOf whose every row is visited with its values.
template <typename TVisit>
bool ForEachRowOf(TNOXStorageSessionManager& Session, TNOXRowsetManager& Rows, TNOXColumns& Columns, bool AllowStop,
                  TVisit&& Visit, bool ReadOnly = false) {
  return ForEachRowOf(Session, Rows, Columns, AllowStop, std::forward<TVisit>(Visit), ReadOnly,
                      [](int32_t, const uint8_t*, size_t) { return false; });
}

// ForEachRowOf over Manager's own rows file and columns.
template <typename TVisit>
bool ForEachStoredRow(TNOXTableManager& Manager, bool AllowStop, TVisit&& Visit, bool ReadOnly = false) {
  return ForEachRowOf(Manager.SessionManager(), *Manager.GetRowsetManager(), Manager.GetColumns(), AllowStop,
                      std::forward<TVisit>(Visit), ReadOnly);
}

// ForEachStoredRow of a visit that changes no row, offered each row's stored image first
// (ForEachRowOf's VisitImage).
template <typename TVisitImage, typename TVisit>
bool ForEachStoredImage(TNOXTableManager& Manager, bool AllowStop, TVisitImage&& VisitImage, TVisit&& Visit) {
  return ForEachRowOf(Manager.SessionManager(), *Manager.GetRowsetManager(), Manager.GetColumns(), AllowStop,
                      std::forward<TVisit>(Visit), true, std::forward<TVisitImage>(VisitImage));
}

// How row messages name a row: its primary-key values joined by commas, built through Manager's
// primary-key index (empty without one).
String RowKeyText(TNOXTableManager& Manager, TNOXRowValues& Values);
// The text an exception gives a log line: an engine error's own message, else what() of any other.
String ErrorText(const std::exception& Error);
// Logs ErrorFormat ("... the row %s (%s)") for the row a pass stopped at, with the error's text.
void LogRowError(TNOXTableManager& Manager, TNOXRowValues& Values, StringView ErrorFormat, const std::exception& Error);

}  // namespace nox
