// A statement that fails inside a transaction is taken back alone: the table manager notes each
// row change the statement makes (the database manager keeps them from the statement's mark on)
// and, when the statement fails, undoes them last first through the physical row operations.
// Nothing is copied for an insert, nor for an update or delete of a row the transaction had not
// changed before (the rows file holds it as it was: the undo reads it back from there); any other
// update or delete keeps a copy of the row it changed.
#include "noxblobfile.h"
#include "noxcolumns.h"
#include "noxstorageservices.h"
#include "noxtablemgr.h"
#include "noxtablemgr_scopes.h"
#include "noxtables.h"

namespace nox {

namespace {

// True when every BLOB value of Values (a row the failing statement deleted) still heads a chain
// of the row's Version: a reused slot keeps its chains, so an insert that took the freed slot
// since wrote its own contents over them, under its own version.
bool BlobChainsKept(TNOXBlobManager& Blobs, TNOXColumns& Columns, TNOXRowValues& Values, int32_t Version) {
  TNOXSelectedColumns& BlobColumns = Columns.BlobColumns();
  for (int32_t i = 0; i < BlobColumns.Count(); ++i) {
    const TNOXRowValue& Value = Values.RowValue(BlobColumns.GetColumn(i)->Position());
    const int32_t Block = Value.GetBlobBlockNumber();
    if (Block < 1 || Value.GetBlobSize() == 0) continue;
    if (Block > Blobs.LastNumber()) return false;
    TNOXChainBlock* Start = Blobs.GetBlock(Block, false, 0);
    if (Start == nullptr) return false;
    const bool Kept = Start->BlockType() == btStart && static_cast<TNOXBlobBlock*>(Start)->Version() == Version;
    Blobs.PutBlock(Start);
    if (!Kept) return false;
  }
  return true;
}

}  // namespace

TNOXTableManager::TRowBeforeChange TNOXTableManager::RowBeforeChange(int32_t RowNumber, TNOXRowValues* NewValues) {
  if (!NotesRowChanges()) return {};
  // BLOB contents an update writes go over the row's own chains: the old ones are gone.
  TNOXColumns& Columns = FTable->Columns();
  if (NewValues != nullptr && Columns.HasBlobColumns()) {
    TNOXSelectedColumns& Blobs = Columns.BlobColumns();
    for (int32_t i = 0; i < Blobs.Count(); ++i)
      if (NewValues->RowValue(Blobs.GetColumn(i)->Position()).Modified()) return {nullptr, false, true};
  }
  if (FRowsetManager->HoldsFileImage(RowNumber)) return {nullptr, true, true};
  std::shared_ptr<TNOXRowsetRow> Row = CreateNewRow();
  if (!ReadRow(RowNumber, *Row)) return {nullptr, false, true};
  return {std::move(Row), false, true};
}

void TNOXTableManager::NoteRowChange(TNOXTableOperation Operation, int32_t RowNumber, TRowBeforeChange&& Before) {
  // The row operation between RowBeforeChange and here runs no statement: the answer still holds.
  if (Before.Noted)
    DatabaseManager()->NoteRowChange(*this, Operation, RowNumber, Before.InFile, std::move(Before.Copy));
}

void TNOXTableManager::UndoRowChange(TNOXTableOperation Operation, int32_t RowNumber, TNOXRowsetRow* OldRow, bool InFile) {
  TNOXObjectLockScope Transaction(*this, ltTransaction);
  int32_t UpdateCounter = 0;
  if (Operation == toInsertRow) {
    GotoRowNumber(RowNumber);
    StoreDeletedRow(FRowsetNavigator->RowValues(), RowNumber, UpdateCounter);
    return;
  }
  std::unique_ptr<TNOXRowsetRow> FileRow;
  if (InFile) {
    FileRow = CreateNewRow();
    FRowsetManager->ReadFileImage(RowNumber, *FileRow);
    OldRow = FileRow.get();
  }
  if (OldRow == nullptr) MetadataError(u"A change of the failed statement's BLOB contents cannot be taken back");
  TNOXRowsetRowValues Values(FRowsetManager.get(), &FTable->Columns(), true);
  TBoundValues Bound(Values, *OldRow);
  if (Operation == toUpdateRow) {
    // Every value is compared and written back; a BLOB's unloaded contents are not rewritten.
    GotoRowNumber(RowNumber);
    Values.SetModified(true);
    StoreUpdatedRow(Values, RowNumber, UpdateCounter, ModifiedColumns(Values));
    return;
  }
  // The deleted slot heads the free list again (changes go back last first): the row returns to
  // it with its version, which its BLOB chains carry unless an insert took the slot meanwhile.
  if (FBlobManager && !BlobChainsKept(*FBlobManager, FTable->Columns(), Values, OldRow->Version()))
    MetadataError(u"A row deleted by the failed statement lost its BLOB contents to a later insert");
  int32_t Number = 0;
  StoreInsertedRow(Values, OldRow->Version(), Number, UpdateCounter, true);
  if (Number != RowNumber) MetadataError(u"A row deleted by the failed statement could not return to its slot");
}

}  // namespace nox
