// The query component: one SQL statement of a database component. The SQL text's parameter
// references (:Name or :"Name") become a parameter list and "?" in the text the engine prepares;
// parameter values always travel to the engine as parameter values, never inside the text. The
// statement is prepared through the database manager, executed, and a result cursor, when there
// is one, is shown through the dataset. A query data link ties the query to a master data
// source: the master's current record fills the parameters of the same names, and the query runs
// again whenever the master moves.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "noxdbdataset.h"
#include "noxdsdatalink.h"
#include "noxsession.h"
#include "noxsqlscan.h"

namespace nox {

class TNOXQuery;
class TNOXStatementManager;

inline constexpr const Char* SNoSQLStatement = u"No SQL statement specified";

// The Execute of the session and database components: closes Query (or makes a query of its own
// that takes Events and is freed again), points it at SessionName and DatabaseName, gives it SQL
// with RequestSensitive on and the values of Params, runs ExecSQL and copies its parameter values
// back into Params. Answers the rows affected.
int32_t ExecuteSQL(const String& SQL, TParams* Params, TNOXQuery* Query, const String& SessionName,
                   const String& DatabaseName, const TNOXSQLRunEvents& Events);

// Ties a query to its master data source: a whole-record change or a master opened or closed
// runs the query again with the master's values.
class TNOXQueryDataLink : public TDetailDataLink {
public:
  explicit TNOXQueryDataLink(TNOXQuery* AQuery) : FQuery(AQuery) {}
  // The query.
  TDataSet* GetDetailDataSet() override;

protected:
  // Refreshes the parameters of an active query.
  void ActiveChanged() override;
  // Refreshes the parameters of an active query on a whole-record change (Field null).
  void RecordChanged(TField* Field) override;
  // Passes the check on to an active query.
  void CheckBrowseMode() override;

private:
  TNOXQuery* FQuery;
};

class TNOXQuery : public TNOXSQLDataSet {
public:
  explicit TNOXQuery(TComponent* AOwner);
  // Closes and unprepares (a failure goes to the application's handler).
  ~TNOXQuery() override;

  // ---- SQL and parameters (SQL, SetSQL, SetSQLText, SQLText, Params, ParamByName: the base) ------------
  // The text the engine prepares: the SQL with each parameter reference replaced by "?".
  const String& Text() const { return FText; }
  bool ParamCheck() const { return FParamCheck; }
  // Off: a new text leaves the parameter list as it is (the engine text still carries "?").
  void SetParamCheck(bool Value) { FParamCheck = Value; }
  // What the SQL text does, from its leading words.
  TNOXSQLStatementType StatementType() const;

  // ---- master data source ---------------------------------------------------------------------------------
  TDataSource* DataSource() const { return FDataLink->DataSource(); }
  // Raises "Circular datalinks are not allowed" when Value's dataset is this query or follows it.
  void SetDataSource(TDataSource* Value);
  TDataSource* GetDataSource() override { return DataSource(); }
  // For each parameter whose name is a master field: that field, and this query's field of the
  // name when there is one.
  void GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) override;

  // ---- preparing and executing --------------------------------------------------------------------------
  // (Prepared, Prepare, UnPrepare: the base, which prepares the statement on the database component.)
  // Runs the statement; a result cursor leaves the query open on it, otherwise it stays closed.
  void ExecSQL() { ExecuteIntoDataSet(); }
  // The prepared statement, null while unprepared.
  TNOXStatementManager* StatementHandle() const { return FStatementHandle; }
  bool RequestSensitive() const { return FRequestSensitive; }
  // A change requires an inactive query and unprepares it.
  void SetRequestSensitive(bool Value);
  bool RequestPlan() const { return FRequestPlan; }
  // A change requires an inactive query and unprepares it.
  void SetRequestPlan(bool Value);
  bool Constrained() const { return FConstrained; }
  void SetConstrained(bool Value) { FConstrained = Value; }
  // Whether the last result is live (False while unprepared).
  bool Sensitive() const;
  // The last execution plan, one line per entry (empty without RequestPlan).
  const std::vector<String>& Plan() const { return FPlan; }
  int32_t RowsAffected() const { return FRowsAffected; }
  bool ExecutionResult() const { return FExecutionResult; }

  // ---- provider support -------------------------------------------------------------------------------------
  // The framework's order (none here), else one made from the ORDER BY of the SQL: its columns
  // (a position names the field at it) with the descending ones; null when there is none or an
  // item is no plain column.
  std::unique_ptr<TIndexDef> PSGetDefaultOrder();
  void PSExecute() { ExecSQL(); }
  // The single table a SELECT reads; empty for a join, a list of tables or another statement.
  String PSGetTableName() const;

protected:
  // A new text closes the query and is parsed again (only the engine text while loading).
  void SQLChanged() override;
  // Prepares (True) or frees (False) the statement; the query must be inactive. An empty engine
  // text raises "No SQL statement specified".
  void PrepareHandle(bool Value) override;
  // Prepares when needed, fills the parameters from the master and runs; the result cursor or null.
  TNOXCursor* ExecuteHandle() override;
  // Forgets the prepared statement of a database component freed without closing this query
  // first (its database manager owns the statement and frees it).
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  friend class TNOXQueryDataLink;

  // Rebuilds the engine text; WithParams also rebuilds the parameter list, keeping old values.
  void ParseSQL(bool WithParams);
  // Gives the component parameters the kinds, and untyped ones the types, of the engine's.
  void TakeEngineParamTypes();
  void FreeStatement();
  // Every parameter takes the value of the master field of its name.
  void SetParamsFromMaster(TDataSet& Master);
  TNOXCursor* RunStatement();
  // Closes and opens the query again on the master's new values.
  void RefreshParams();

  TNOXStatementManager* FStatementHandle = nullptr;  // registered with the database manager
  std::vector<String> FPlan;
  bool FRequestPlan = false;
  String FText;
  std::unique_ptr<TNOXQueryDataLink> FDataLink;
  bool FRequestSensitive = false;
  bool FConstrained = false;
  int32_t FRowsAffected = 0;
  bool FExecutionResult = false;
  bool FParamCheck = true;
};

}  // namespace nox
