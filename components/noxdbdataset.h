// The DB dataset base: a dataset on an engine cursor bound to a database component by two names,
// SessionName and DatabaseName. It keeps that database component open exactly as long as it needs
// it: each reason (open, prepared, a table listing, a provider transaction, ...) is a database flag,
// the first flag set opens the database through its session (one more reference) and clearing the
// last one drops that reference again. The table, query and script components derive from it.
#pragma once

#include <cstdint>
#include <memory>

#include "noxdataset.h"

namespace nox {

class TNOXDatabase;
class TNOXDatabaseManager;
class TNOXQuery;
class TNOXSession;

// The component texts of the DB datasets and the table.
inline constexpr const Char* SOpenDatabase = u"Cannot perform this operation on an open database";
inline constexpr const Char* SMissingTableName = u"Missing table name";
inline constexpr const Char* SIncompatibleTables = u"Source and destination tables are incompatible";
inline constexpr const Char* SNoIndexForFields = u"No index for fields '%s'";

// Why a DB dataset holds its database component open (bits 0 to 5 of TNOXDatabaseFlags).
enum class TNOXDatabaseFlag : uint8_t { dbfOpened, dbfPrepared, dbfTable, dbfFieldList, dbfIndexList, dbfProvider };
using TNOXDatabaseFlags = uint8_t;

// The bit of Flag in a TNOXDatabaseFlags set.
constexpr TNOXDatabaseFlags DatabaseFlagBit(TNOXDatabaseFlag Flag) {
  return static_cast<TNOXDatabaseFlags>(1u << static_cast<uint8_t>(Flag));
}

class TNOXDBDataSet : public TNOXDataSet {
public:
  explicit TNOXDBDataSet(TComponent* AOwner);
  // Closes the dataset and lets its database component go.
  ~TNOXDBDataSet() override;

  // The database component's name in its session.
  const String& DatabaseName() const { return FDatabaseName; }
  // Just stored while loading; an equal value (without case and trailing blanks) does nothing;
  // otherwise requires a closed dataset without a database component and sends a property change.
  void SetDatabaseName(const String& Value);
  // The session's name (empty: the default session).
  const String& SessionName() const { return FSessionName; }
  // An exactly equal value does nothing; otherwise requires a closed dataset; property change.
  void SetSessionName(const String& Value);
  // The database component in use; null while no database flag is set.
  TNOXDatabase* Database() const { return FDatabase; }
  // The database component's database manager; null without one.
  TNOXDatabaseManager* DBHandle() const;
  // The database component's session; without one the session of SessionName, else the default.
  TNOXSession* DBSession() const;
  TNOXDatabaseFlags DatabaseFlags() const { return FDatabaseFlags; }
  bool HasDatabaseFlag(TNOXDatabaseFlag Flag) const { return (FDatabaseFlags & DatabaseFlagBit(Flag)) != 0; }

  // Closes the dataset (the query and script also unprepare).
  virtual void CloseDataSet();
  // Closes the dataset and lets its database component go, clearing every flag; the database
  // component calls it when it closes. The component is let go also when closing fails.
  void Disconnect();
  // Sets or clears Flag and answers its previous state. The first flag set opens the database
  // component of DatabaseName in the session of SessionName; clearing the last one lets it go.
  virtual bool SetDatabaseFlag(TNOXDatabaseFlag Flag, bool Value);

  // ---- provider support ----------------------------------------------------------------------------------
  bool PSIsSQLBased() const { return false; }
  String PSGetQuoteChar() const { return u"\""; }
  // Whether the database component of DatabaseName in the session of SessionName has an open
  // transaction.
  bool PSInTransaction();
  // Sets dbfProvider and starts a whole-database transaction waiting for locks as configured
  // (time-out -1); the flag is cleared again when that fails.
  void PSStartTransaction();
  // Commits (flushing) or rolls back; dbfProvider is cleared in every case.
  void PSEndTransaction(bool Commit);
  // Runs SQL with Params (parameters of unknown kind become input ones) on the database component,
  // held by dbfProvider for the call; answers the rows affected.
  int32_t PSExecuteStatement(const String& SQL, TParams& Params);
  // The same through a new query without owner in ResultSet, which keeps the statement's result.
  int32_t PSExecuteStatement(const String& SQL, TParams& Params, std::unique_ptr<TNOXQuery>& ResultSet);

protected:
  // Sets dbfOpened before the dataset opens (not for a field-definition query).
  void OpenCursor(bool InfoQuery) override;
  // Clears dbfOpened after closing, also when closing fails.
  void CloseCursor() override;
  // The cursor handed to OpenOnExistingCursor while that opening runs, else null.
  TNOXCursor* CreateCursor() override;
  // Opens the dataset on Cursor, which a query or script already holds (the dataset owns it from
  // here); a null Cursor only clears dbfOpened.
  void OpenOnExistingCursor(std::unique_ptr<TNOXCursor> Cursor);
  // True while OpenOnExistingCursor opens the dataset.
  bool UseExistingHandle() const { return FUseExistingHandle; }
  // Hands the cursor given to OpenOnExistingCursor to the caller (null when there is none).
  TNOXCursor* TakeExistingHandle() { return FExistingHandle.release(); }
  // The database component of DatabaseName in the session of SessionName, opened with one more
  // reference ("Session name '%s' is not valid" for an unknown session).
  TNOXDatabase* OpenDatabase();
  // Drops the reference OpenDatabase took.
  void CloseDatabase(TNOXDatabase* Database);
  // Forgets a database component that is being freed.
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  // Registers with the database component (first flag set) or lets it go (last flag cleared).
  void AttachDatabase();
  void DetachDatabase();
  // PSExecuteStatement through Query (null: a query of the database component's own).
  int32_t ExecuteProviderStatement(const String& SQL, TParams& Params, TNOXQuery* Query);

  TNOXDatabaseFlags FDatabaseFlags = 0;
  TNOXDatabase* FDatabase = nullptr;
  String FDatabaseName;
  String FSessionName;
  bool FUseExistingHandle = false;
  std::unique_ptr<TNOXCursor> FExistingHandle;
};

}  // namespace nox
