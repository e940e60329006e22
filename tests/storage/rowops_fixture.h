// Tables and helpers of the row, constraint and index tests of the table manager: a session whose
// evaluator reads column references from the row being completed or checked (as the local
// engine's does), tables built with the catalog's builder, and rows inserted, read, changed and
// deleted through the manager.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "tablemgr_fixture.h"

namespace nox::test {

// Column references take the value at their position in the context's current row values.
class TRowEvaluator : public TStorageEvaluator {
public:
  void AttachTokenValue(TNOXExprToken& Token) override;
};

// The session of the tests: the row evaluator, and a progress that asks to stop when StopProgress
// (or, when set, when ProgressAnswer answers False).
class TRowSession : public TStorageSession {
public:
  TNOXStorageEvaluator& Evaluator() override { return RowEvaluator; }
  bool CheckProgressInterval(int32_t PercentDone) override {
    TStorageSession::CheckProgressInterval(PercentDone);
    return ProgressAnswer ? ProgressAnswer() : !StopProgress;
  }

  TRowEvaluator RowEvaluator;
  bool StopProgress = false;
  std::function<bool()> ProgressAnswer;
};

// The database of the tests; its tables' files go to TableFiles when one is set.
class TRowDatabase : public TStorageDatabase {
public:
  explicit TRowDatabase(TStorageSession& Session) : TStorageDatabase(Session) {}
  TNOXFileManager& GetFileManagerForSchema(StringView SchemaName) override {
    return TableFiles != nullptr ? *TableFiles : TStorageDatabase::GetFileManagerForSchema(SchemaName);
  }

  TNOXFileManager* TableFiles = nullptr;
};

// One row of a table as a test writes and reads it: a detached row and values over it.
class TTestRow {
public:
  explicit TTestRow(TNOXTableManager& Manager);
  TNOXRowsetRowValues& Values() { return *FValues; }
  TNOXRowsetRow& Buffer() { return *FBuffer; }
  TNOXRowValue& operator[](int32_t Position) { return FValues->RowValue(Position); }

  int32_t Number = 0;
  int32_t Version = 0;
  int32_t UpdateCounter = 0;

private:
  std::unique_ptr<TNOXRowsetRow> FBuffer;
  std::unique_ptr<TNOXRowsetRowValues> FValues;
};

struct RowOperationsTest : ::testing::Test {
  RowOperationsTest() : Database(Session) {}
  ~RowOperationsTest() override { CloseAll(); }

  // A new table of the database; Build adds its columns, constraints and indexes, after which the
  // table is laid out, its indexes validated and its source constraints linked.
  TNOXBaseTable& AddTable(StringView Name, const std::function<void(TTableBuilder&)>& Build);
  // Adds a primary key constraint on Columns with its index.
  static TNOXConstraint* AddKey(TTableBuilder& Builder, StringView Name, int32_t Type,
                                std::initializer_list<TNOXColumn*> Columns);
  // A foreign key on Columns of the builder's table referring to TargetColumns of TargetKey (a key
  // of Target), with its index, entered among the foreign keys that refer to TargetKey.
  static TNOXConstraint* AddForeignKey(TTableBuilder& Builder, StringView Name, std::initializer_list<TNOXColumn*> Columns,
                                       TNOXBaseTable& Target, TNOXConstraint& TargetKey,
                                       std::initializer_list<TNOXColumn*> TargetColumns);
  // Opens the database's manager of Table as a session does (the lock, then Open with references).
  TNOXTableManager& Open(TNOXBaseTable& Table, TNOXLockType LockType = ltShared);
  // Closes and frees every manager (before files they use go).
  void CloseAll();
  // Inserts a row through the manager's frame; Fill sets its values. The row's number, version
  // and update counter are kept in the answer.
  std::unique_ptr<TTestRow> Insert(TNOXTableManager& Manager, const std::function<void(TTestRow&)>& Fill);
  // The stored row RowNumber, read through the manager; nullptr past the last row.
  std::unique_ptr<TTestRow> Read(TNOXTableManager& Manager, int32_t RowNumber);
  // Changes a stored row through the manager's frame; Change sets the new values.
  void Update(TNOXTableManager& Manager, TTestRow& Row, const std::function<void(TTestRow&)>& Change);
  void Delete(TNOXTableManager& Manager, TTestRow& Row);
  // The row numbers the index holds, in index order.
  static std::vector<int32_t> IndexRows(TNOXTableManager& Manager, int32_t IndexNumber);
  // The bytes of one file of a table as the disk holds them.
  TBytes FileOnDisk(TNOXTableFileManager& File);

  TRowSession Session;
  TRowDatabase Database;
};

}  // namespace nox::test
