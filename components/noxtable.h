// The table component: one table of a database component opened through the database manager's
// OpenTable, with field and index definitions, the active index chosen by name or by fields, key
// search, ranges, master-detail linking and provider support.
//
// Key buffers: six per open table, each a header (Modified, FieldCount) and a record buffer of the
// dataset whose cursor row holds the key field values: 0 lookup (SetKey, FindKey, GotoKey), 1 range
// start, 2 range end, 3 range start in effect, 4 range end in effect, 5 the save copy of the one
// being edited. In the set-key state the active record buffer is the edited key buffer, so fields
// read and write the key values.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "noxdbdataset.h"
#include "noxdsdatalink.h"
#include "noxsession.h"

namespace nox {

// The header of one key buffer and the record buffer holding its key values.
struct TNOXKeyBuffer {
  bool Modified = false;
  int32_t FieldCount = 0;
  TRecordBuffer Buffer = nullptr;
};

// A key buffer kept apart from any cursor row while the cursor changes (cached updates): the
// header and the row's record.
struct TNOXSavedKeyBuffer {
  bool Modified = false;
  int32_t FieldCount = 0;
  TBytes Row;
};

enum TNOXKeyIndex : int32_t {
  kiLookup, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave
};
inline constexpr int32_t KeyBufferCount = 6;

class TNOXTable : public TNOXDBDataSet {
public:
  explicit TNOXTable(TComponent* AOwner);
  // Closes the table and leaves its master source.
  ~TNOXTable() override;

  String EngineVersion() const { return u"2.25 Build 5"; }

  // ---- properties ----------------------------------------------------------------------------------------
  bool Exclusive() const { return FExclusive; }
  // Requires a closed table.
  void SetExclusive(bool Value);
  // "Schema.Table" or "Table" (the empty schema).
  const String& TableName() const { return FTableName; }
  // Just stored while loading; otherwise requires a closed table and sends a property change.
  void SetTableName(const String& Value);
  // The index definitions (rebuilt by UpdateIndexDefs when out of date).
  TIndexDefs& IndexDefs() { return FIndexDefs; }
  bool StoreDefs() const { return FStoreDefs; }
  void SetStoreDefs(bool Value) { FStoreDefs = Value; }
  // The active index's name; empty when the index was chosen by fields.
  String IndexName() const { return FFieldsIndex ? String() : FIndexName; }
  // Activates the named index ("" the default one).
  void SetIndexName(const String& Value);
  // The active index's ";"-separated fields when it was chosen by fields, else empty.
  String IndexFieldNames() const { return FFieldsIndex ? FIndexName : String(); }
  // Activates the index whose fields are Value.
  void SetIndexFieldNames(const String& Value);
  // The master fields as a ";"-separated list.
  const String& MasterFields() const { return FMasterLink.FieldNames(); }
  void SetMasterFields(const String& Value);
  TDataSource* MasterSource() const { return FMasterLink.DataSource(); }
  // Refuses a source linked to this table ("Circular datalinks are not allowed").
  void SetMasterSource(TDataSource* Value);
  TNOXComponentProgressEvent OnProgress;
  TNOXComponentStatusMessageEvent OnStatusMessage;
  TNOXComponentLogMessageEvent OnLogMessage;

  // ---- index fields -------------------------------------------------------------------------------------------
  // Columns of the active index (0 while closed).
  int32_t IndexFieldCount() const { return FIndexFieldCount; }
  // Bytes of the active index's key with the per-column adjustment of bookmarks (0 while closed).
  int32_t KeySize() const { return FKeySize; }
  // The field of active-index column Index: "Field index out of range" outside 0 .. count - 1,
  // "Cannot access index field '%s'" for the row ID or a column without a field.
  TField* IndexFields(int32_t Index);
  // Assigns Value to the field of active-index column Index.
  void SetIndexFields(int32_t Index, const TNOXVariant& Value);
  // Whether Field is a data field of one of the active index's columns.
  bool GetIsIndexField(TField* Field) override;
  // The names of the index definitions (updated first).
  void GetIndexNames(std::vector<String>& List);
  // Rebuilds IndexDefs from the table's indexes that are neither hidden nor text indexes.
  void UpdateIndexDefs() override;
  // The open cursor's field definitions; on a closed table those of the table opened for a moment.
  void InitFieldDefs() override;
  // Requires an active table; the cursor's total row count.
  int32_t PhysicalRecordCount();
  // Whether the cursor of an active table has a range in effect.
  bool Ranged();

  // ---- keys and ranges ----------------------------------------------------------------------------------------
  // Edit the lookup key (SetKey clears it first) in the set-key state.
  void SetKey();
  void EditKey();
  // Edit the range start or end (the Set forms clear it first) in the set-key state.
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  // The key fields the edited key buffer uses (0: all); requires the set-key state.
  int32_t KeyFieldCount();
  void SetKeyFieldCount(int32_t Value);
  // In the set-key state: keeps (Post) or drops (Cancel) the key edit and returns to browse.
  void Post() override;
  void Cancel() override;
  // Moves to the row whose key equals the lookup key; False (and no move) when none does.
  bool GotoKey();
  // Moves to the row at or after the lookup key.
  void GotoNearest();
  // Fills the lookup key from KeyValues (active index columns in order), then GotoKey.
  bool FindKey(const TVariantArray& KeyValues);
  // Fills the lookup key from KeyValues, then GotoNearest.
  void FindNearest(const TVariantArray& KeyValues);
  // Fills range start and end from the two arrays and applies the range.
  void SetRange(const TVariantArray& StartValues, const TVariantArray& EndValues);
  // Puts the edited range into effect when it differs from the one in effect; moves to the first row.
  void ApplyRange();
  // Removes the range of the cursor.
  void CancelRange();
  // Moves to Table's current row; both must name the same database and table.
  void GotoCurrent(TNOXTable& Table);

  // ---- master-detail --------------------------------------------------------------------------------------------
  TDataSource* GetDataSource() override { return MasterSource(); }
  // The master's fields of MasterFields and the index fields that match them.
  void GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) override;
  // A property change marks the index definitions out of date.
  void DataEvent(TDataEvent Event, intptr_t Info) override;

  // ---- provider support -----------------------------------------------------------------------------------------
  const String& PSGetTableName() const { return FTableName; }
  // A non-empty text becomes TableName.
  void PSSetCommandText(const String& CommandText);
  // Copies of the index definitions having any of IndexTypes (all for 0).
  std::vector<TIndexDef> PSGetIndexDefs(TIndexOptions IndexTypes);
  // The index definition the rows come in (by IndexName or IndexFieldNames), else the first
  // primary, else the first unique one whose fields all exist; null for none.
  std::unique_ptr<TIndexDef> PSGetDefaultOrder();
  // The fields of the first unique index definition whose fields all exist ("" when none).
  String PSGetKeyFields();
  // With parameters: a range from them (a named one to its field, an unnamed one to the index field
  // at its position) on the opened table; without: the range cancelled. Then PSReset.
  void PSSetParams(const TParams& Params);

protected:
  // "Missing table name" without TableName; opens the table and sets the chosen index.
  TNOXCursor* CreateCursor() override;
  // Key size, field count, key buffers and the master range after opening; freed before closing.
  void AfterOpenCursor() override;
  void BeforeCloseCursor() override;
  // The key buffers' rows come from the new cursor too, with the key values they held.
  void RecreateCursorRows() override;
  // Closing while caching puts the master link back too.
  void CloseCursor() override;
  // While updates are cached: the master link and the key buffers are saved (the link cleared),
  // clearing the filters cancels the range, and restoring puts link and key buffers back and
  // reapplies the range.
  void SaveFilters() override;
  void ClearFilters() override;
  void RestoreFilters() override;
  // Forgets a saved master source that is being freed.
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // The edited key buffer in the set-key state.
  TRecordBuffer GetActiveRecordBuffer() override;
  // The session's progress, status and log messages reach the table's events while posting or deleting.
  void InternalPost() override;
  void InternalDelete() override;
  // A new record of a linked table takes the master fields into its index fields.
  void DoOnNewRecord() override;
  // Fire the events of those names with the table as sender.
  virtual void DoProgress(int32_t PercentDone, bool& Continue);
  virtual void DoStatusMessage(const String& StatusMessage);
  virtual void DoLogMessage(const String& LogMessage);

private:
  // Key buffers.
  void AllocKeyBuffers();
  void FreeKeyBuffers();
  // Zeroes the header and initialises the row's values.
  void ClearKeyBuffer(TNOXKeyBuffer& Key);
  // Copies every key buffer into Saved, and back.
  void SaveKeyBuffers(std::array<TNOXSavedKeyBuffer, KeyBufferCount>& Saved);
  void LoadKeyBuffers(const std::array<TNOXSavedKeyBuffer, KeyBufferCount>& Saved);
  // Copies header and row of Source into Dest.
  void CopyKeyBuffer(const TNOXKeyBuffer& Source, TNOXKeyBuffer& Dest);
  // Whether two key buffers differ in header or key values.
  bool KeyBuffersDiffer(const TNOXKeyBuffer& A, const TNOXKeyBuffer& B);
  // Enters the set-key state on key buffer Index (cleared first when Clear).
  void EditKeyBuffer(int32_t Index, bool Clear);
  // Fills key buffer Index from Values ("No index currently active" without an active index).
  void FillKeyBuffer(int32_t Index, const TVariantArray& Values);
  // Populates the cursor row key of Key by its field count (0: all columns).
  void PopulateKey(TNOXKeyBuffer& Key);
  // GotoKey and GotoNearest.
  bool GotoKeyBuffer(bool Nearest);
  // Cancels the cursor's range, swallowing an abort; answers whether there was one.
  bool CancelCursorRange();

  // Active index.
  // Makes index Name the cursor's active index and rebuilds what follows the index.
  void SwitchIndex(const String& Name);
  // The index name for Value: itself, or the name of the definition whose fields are Value.
  String IndexNameFor(const String& Value, bool FieldsIndex);
  void SetIndex(const String& Value, bool FieldsIndex);
  // The active index's field count and key size from the cursor.
  void ReadIndexInfo();
  // The data field of active-index column Index, null for the row ID or a column without field;
  // Name receives the column's name.
  TField* FieldOfIndexColumn(int32_t Index, String& Name);

  // Master-detail.
  // Puts the master link saved for cached updates back.
  void RestoreMasterLink();
  void MasterChanged();
  void MasterDisabled();
  // The index definition of IndexName, else IndexFieldNames, else null.
  TIndexDef* ActiveIndexDef();
  // Whether every field of Def exists in the dataset.
  bool IndexFieldsExist(const TIndexDef& Def);
  // The first definition having any of Options whose fields all exist, or null.
  TIndexDef* FirstIndexDefWith(TIndexOptions Options);

  // Binds the session manager's progress, status and log hooks to the table around Action.
  void WithSessionHooks(const std::function<void()>& Action);
  // A cursor over TableName ("Missing table name" without one), split into schema and table.
  std::unique_ptr<TNOXCursor> OpenTableCursor(bool OpenReadOnly, bool OpenExclusive);
  // Rebuilds IndexDefs from Cursor's indexes.
  void BuildIndexDefs(TNOXCursor& Cursor);
  // Puts the edited range (key buffers 1 and 2) into effect when it differs from the one in
  // effect; answers whether it did.
  bool PutRangeInEffect();
  // Fills range start from the master fields and copies it to range end.
  void FillMasterRange();

  bool FStoreDefs = false;
  TIndexDefs FIndexDefs;
  TMasterDataLink FMasterLink;
  bool FExclusive = false;
  bool FFieldsIndex = false;
  String FTableName;
  String FIndexName;
  int32_t FKeySize = 0;
  std::array<TNOXKeyBuffer, KeyBufferCount> FKeyBuffers{};
  std::array<TNOXSavedKeyBuffer, KeyBufferCount> FSaveKeyBuffers{};
  TNOXKeyBuffer* FKeyBuffer = nullptr;
  int32_t FIndexFieldCount = 0;
  TDataSource* FSaveMasterSource = nullptr;
  String FSaveMasterFields;
  bool FLinkSuspended = false;  // master changes are ignored while the link is saved or restored
  bool FInfoOpen = false;  // the cursor opens read-only and shared for its field definitions
};

}  // namespace nox
