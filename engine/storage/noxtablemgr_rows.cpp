// The table manager's row operations: InsertRow, UpdateRow and DeleteRow with identity, generated
// and default values, index and text-index upkeep, the row access helpers of cursors and the BLOB
// streams. Until they are built each raises a clear engine error.
#include "noxtablemgr.h"

#include "noxwords.h"

namespace nox {

namespace {

[[noreturn]] void NotBuilt(const char16_t* Operation) {
  throw ENOXException(9999, String(u"The table operation ") + Operation + u" is not available yet");
}

}  // namespace

void TNOXTableManager::SetDefaultValues(TNOXRowValues&) { NotBuilt(u"SetDefaultValues"); }
void TNOXTableManager::InsertRow(TNOXRowValues&, int32_t&, int32_t&, int32_t&, bool) { NotBuilt(u"InsertRow"); }
void TNOXTableManager::UpdateRow(TNOXRowValues&, int32_t, int32_t, int32_t&) { NotBuilt(u"UpdateRow"); }
void TNOXTableManager::DeleteRow(TNOXRowValues&, int32_t, int32_t, int32_t&) { NotBuilt(u"DeleteRow"); }
void TNOXTableManager::SetIdentityValues(TNOXRowValues&) { NotBuilt(u"SetIdentityValues"); }
void TNOXTableManager::SetGeneratedValues(TNOXRowValues&, bool) { NotBuilt(u"SetGeneratedValues"); }
void TNOXTableManager::BuildKeyValues(TNOXRowValues&, int32_t, bool) { NotBuilt(u"BuildKeyValues"); }
void TNOXTableManager::InsertIndexKey(TNOXRowValues&, int32_t, int32_t) { NotBuilt(u"InsertIndexKey"); }
void TNOXTableManager::DeleteIndexKey(TNOXRowValues&, int32_t, int32_t) { NotBuilt(u"DeleteIndexKey"); }
void TNOXTableManager::UpdateIndexKey(TNOXRowValues&, int32_t, int32_t) { NotBuilt(u"UpdateIndexKey"); }
void TNOXTableManager::InsertTextIndexKeys(TNOXRowValues&, int32_t, int32_t) { NotBuilt(u"InsertTextIndexKeys"); }
void TNOXTableManager::DeleteTextIndexKeys(TNOXRowValues&, int32_t, int32_t) { NotBuilt(u"DeleteTextIndexKeys"); }
void TNOXTableManager::UpdateTextIndexKeys(TNOXRowValues&, int32_t, int32_t) { NotBuilt(u"UpdateTextIndexKeys"); }
std::unique_ptr<TNOXWordList> TNOXTableManager::BuildRowWordList(TNOXRowValues&, int32_t) { NotBuilt(u"BuildRowWordList"); }
bool TNOXTableManager::IndexKeyChanged(TNOXRowValues&, int32_t) { NotBuilt(u"IndexKeyChanged"); }
bool TNOXTableManager::RowChanged(TNOXRowValues&) { NotBuilt(u"RowChanged"); }
bool TNOXTableManager::AllKeyValuesNull(int32_t) { NotBuilt(u"AllKeyValuesNull"); }
bool TNOXTableManager::AnyKeyValueNull(int32_t) { NotBuilt(u"AnyKeyValueNull"); }
void TNOXTableManager::KeepInsertedRowLocked(int32_t) { NotBuilt(u"KeepInsertedRowLocked"); }
std::unique_ptr<TNOXRowsetRow> TNOXTableManager::CreateNewRow() { NotBuilt(u"CreateNewRow"); }
TNOXRowsetRow* TNOXTableManager::GetRow(int32_t, int32_t) { NotBuilt(u"GetRow"); }
void TNOXTableManager::PutRow(TNOXRowsetRow*) { NotBuilt(u"PutRow"); }
void TNOXTableManager::GotoRowNumber(int32_t) { NotBuilt(u"GotoRowNumber"); }
bool TNOXTableManager::ReadRow(int32_t, TNOXRowsetRow&) { NotBuilt(u"ReadRow"); }
bool TNOXTableManager::FirstRowByIndex(TNOXRowsetRow&, int32_t) { NotBuilt(u"FirstRowByIndex"); }
bool TNOXTableManager::NextRowByIndex(TNOXRowsetRow&, int32_t) { NotBuilt(u"NextRowByIndex"); }
void TNOXTableManager::ReadIndexRow(TNOXRowsetRow&, int32_t) { NotBuilt(u"ReadIndexRow"); }
bool TNOXTableManager::FindRowByIndex(TNOXRowsetRow&, TNOXRowValues&, bool, int32_t) { NotBuilt(u"FindRowByIndex"); }
void TNOXTableManager::ReadBlobStream(int32_t, int32_t, TNOXMemoryStream&, bool) { NotBuilt(u"ReadBlobStream"); }
void TNOXTableManager::WriteBlobStream(int32_t, int32_t&, TNOXMemoryStream&, int32_t, int32_t&) { NotBuilt(u"WriteBlobStream"); }

}  // namespace nox
