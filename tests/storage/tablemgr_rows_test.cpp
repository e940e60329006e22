// Row operations of the table manager: the completion of new values, index and text-index upkeep,
// updates that change nothing, a failed insert, a new key searched once, and the BLOB streams.
#include <algorithm>
#include <random>
#include <set>

#include "noxfilemgr.h"
#include "noxrowsetfile.h"
#include "noxwords.h"
#include "rowops_fixture.h"

namespace nox::test {
namespace {

struct TableRowsTest : RowOperationsTest {
  // "Orders": Id identity, Code VarChar(10) defaulting to 'new', Label VarChar(20) generated as
  // COALESCE(Code, 'none'), and the primary key on Id.
  TNOXBaseTable& AddOrders() {
    return AddTable(u"Orders", [](TTableBuilder& B) {
      TNOXColumn* Id = B.Column(u"Id", dtInteger, [](TNOXColumn& C) { C.SetIdentity(true); });
      B.Column(u"Code", dtChar, [](TNOXColumn& C) {
        C.SetLength(10);
        C.SetDefaulted(true);
        C.SetDefaultExpression(u"'new'");
      });
      B.Column(u"Label", dtChar, [](TNOXColumn& C) {
        C.SetLength(20);
        C.SetGenerated(true);
        C.SetGenerateExpression(u"COALESCE(Code, 'none')");
      });
      AddKey(B, u"OrdersKey", ctPrimaryKey, {Id});
    });
  }
  // "Notes": Id (the primary key) and Body VarChar(60) with a text index.
  TNOXBaseTable& AddNotes() {
    return AddTable(u"Notes", [](TTableBuilder& B) {
      TNOXColumn* Id = B.Column(u"Id", dtInteger);
      TNOXColumn* Body = B.Column(u"Body", dtChar, [](TNOXColumn& C) { C.SetLength(60); });
      AddKey(B, u"NotesKey", ctPrimaryKey, {Id});
      B.Index(u"Words", itText, {Body});
    });
  }
  // The words the text index holds for its rows, in index order.
  static std::vector<String> IndexWords(TNOXTableManager& Manager, int32_t IndexNumber) {
    std::vector<String> Words;
    TNOXIndexNavigator& Navigator = Manager.GetIndexNavigator(IndexNumber);
    bool Changes = false;
    if (!Navigator.First(Changes)) return Words;
    do {
      String Word = Navigator.Key()[0].AsString();
      while (!Word.empty() && Word.back() == u' ') Word.pop_back();  // the key's Char is blank-padded
      Words.push_back(Word);
    } while (Navigator.Next(Changes));
    return Words;
  }
};

// Rows a transaction inserts stay locked against another session until it ends, held as one lock of
// the rows file per run of adjoining rows; a row this session locks and releases again stays kept
// for the transaction. The commit and the rollback each release every row, run by run.
TEST_F(TableRowsTest, RowsATransactionInsertsAreLockedAsRunsUntilItEnds) {
  TNOXBaseTable& Orders = AddOrders();
  TNOXTableManager& Manager = Open(Orders);
  TNOXTableManager Other(&Database, &Orders);
  Other.Open(false);
  Session.SetRowLockRetries(0);
  int Cursor = 0, Holder = 0;
  const TNOXFile& RowsFile = *Manager.GetRowsetManager()->FileStream()->FileObject();
  for (const bool Commit : {true, false}) {
    SCOPED_TRACE(Commit ? "commit" : "rollback");
    const int32_t Before = RowsFile.NumLocks();
    Orders.StartTransaction();
    StartTableTransactions(Database.TableManagers());
    std::vector<int32_t> Inserted;
    for (int32_t i = 0; i < 5; ++i) Inserted.push_back(Insert(Manager, [](TTestRow&) {})->Number);
    EXPECT_EQ(RowsFile.NumLocks(), Before + 1) << "one lock for the run";
    EXPECT_EQ(Manager.TransactionRowNumbers(), Inserted);
    ASSERT_TRUE(Manager.LockRowNumber(&Cursor, Inserted[2], false));
    EXPECT_TRUE(Manager.UnlockRowNumber(Inserted[2]));
    EXPECT_EQ(Manager.TransactionRowNumbers(), Inserted) << "the middle row is still kept";
    for (int32_t Row : Inserted) {
      EXPECT_TRUE(Manager.IsRowLocked(Row, true)) << Row;
      EXPECT_FALSE(Other.LockRowNumber(&Holder, Row, false)) << Row;
    }
    if (Commit) CommitTableTransactions(Database.TableManagers(), false);
    else RollbackTableTransactions(Database.TableManagers());
    Orders.EndTransaction();
    EXPECT_EQ(RowsFile.NumLocks(), Before);
    for (int32_t Row : Inserted) {
      EXPECT_FALSE(Manager.IsRowLocked(Row, true)) << Row;
      EXPECT_TRUE(Other.LockRowNumber(&Holder, Row, false)) << Row;
      EXPECT_TRUE(Other.UnlockRowNumber(Row));
    }
  }
  Other.ForceClose();
}

// Edit locks a transaction keeps for the rows it changed (given back with their change) stay held
// against another session until it ends, whether they join the transaction's runs (rows after the
// last run, as a set UPDATE walks upwards) or keep their lock objects (a row below it); a row taken
// again from either and given back stays kept. The commit and the rollback release every row.
TEST_F(TableRowsTest, EditLocksKeptForTheTransactionAreHeldAsRunsOrObjectsUntilItEnds) {
  TNOXBaseTable& Orders = AddOrders();
  TNOXTableManager& Manager = Open(Orders);
  std::vector<std::unique_ptr<TTestRow>> Rows;
  for (int32_t i = 0; i < 8; ++i) Rows.push_back(Insert(Manager, [](TTestRow&) {}));
  TNOXTableManager Other(&Database, &Orders);
  Other.Open(false);
  Session.SetRowLockRetries(0);
  int Editor = 0, Holder = 0;
  const auto Edit = [&](const TTestRow& Row) {
    ASSERT_TRUE(Manager.LockAndRefresh(&Editor, Row.Number, Row.Version, Row.UpdateCounter, false, false, true));
    ASSERT_TRUE(Manager.UnlockRowNumber(Row.Number));
  };
  for (const bool Commit : {true, false}) {
    SCOPED_TRACE(Commit ? "commit" : "rollback");
    Orders.StartTransaction();
    StartTableTransactions(Database.TableManagers());
    // Rows 3 to 5 upwards, then row 2 below them and row 7 past them.
    for (size_t i : {3, 4, 5, 2, 7}) Edit(*Rows[i]);
    const std::vector<int32_t> Kept{Rows[2]->Number, Rows[3]->Number, Rows[4]->Number, Rows[5]->Number,
                                    Rows[7]->Number};
    EXPECT_EQ(Manager.TransactionRowNumbers(), Kept);
    for (size_t i : {4, 2}) Edit(*Rows[i]);
    EXPECT_EQ(Manager.TransactionRowNumbers(), Kept) << "taken again and given back, still kept";
    for (size_t i = 0; i < Rows.size(); ++i) {
      const bool Held = std::find(Kept.begin(), Kept.end(), Rows[i]->Number) != Kept.end();
      EXPECT_EQ(Manager.IsRowLocked(Rows[i]->Number, true), Held) << i;
      EXPECT_EQ(Other.LockRowNumber(&Holder, Rows[i]->Number, false), !Held) << i;
      if (!Held) {
        EXPECT_TRUE(Other.UnlockRowNumber(Rows[i]->Number));
      }
    }
    if (Commit) CommitTableTransactions(Database.TableManagers(), false);
    else RollbackTableTransactions(Database.TableManagers());
    Orders.EndTransaction();
    EXPECT_TRUE(Manager.TransactionRowNumbers().empty());
    for (const auto& Row : Rows) {
      EXPECT_TRUE(Other.LockRowNumber(&Holder, Row->Number, false)) << Row->Number;
      EXPECT_TRUE(Other.UnlockRowNumber(Row->Number));
    }
  }
  Other.ForceClose();
}

// A transaction that keeps many scattered rows locked keeps the rows file's list of locks short,
// whatever order it takes them in: its first 64 pieces are locked exactly, and each row after them
// together with the free rows between it and its nearest run (below it, else above it). Another
// holder can lock the rows between the first pieces, not those between the later ones, until the
// transaction ends; a row it holds between them is never taken (it stays the holder's, and free of
// the transaction once given back), and the rows past it are coalesced again. The commit and the
// rollback release every byte.
TEST_F(TableRowsTest, ScatteredRowsKeptPastTheBoundAreCoalescedAroundRowsOthersHold) {
  TNOXBaseTable& Orders = AddOrders();
  TNOXTableManager& Manager = Open(Orders);
  std::vector<std::unique_ptr<TTestRow>> Rows;
  for (int32_t i = 0; i < 400; ++i) Rows.push_back(Insert(Manager, [](TTestRow&) {}));
  for (int32_t i = 0; i < 400; ++i) ASSERT_EQ(Rows[i]->Number, Rows[0]->Number + i);
  TNOXTableManager Other(&Database, &Orders);
  Other.Open(false);
  Session.SetRowLockRetries(0);
  int Editor = 0, Holder = 0;
  const TNOXFile& RowsFile = *Manager.GetRowsetManager()->FileStream()->FileObject();
  const auto Number = [&](int32_t i) { return Rows[size_t(i)]->Number; };
  const auto OtherMay = [&](int32_t i) {
    if (!Other.LockRowNumber(&Holder, Number(i), false)) return false;
    EXPECT_TRUE(Other.UnlockRowNumber(Number(i)));
    return true;
  };
  std::vector<int32_t> Ascending, Descending, Shuffled;
  for (int32_t i = 0; i < 400; i += 2) Ascending.push_back(i);
  Descending.assign(Ascending.rbegin(), Ascending.rend());
  Shuffled = Ascending;
  std::mt19937 Random(115);
  std::shuffle(Shuffled.begin(), Shuffled.end(), Random);
  struct TCase {
    const char* Name;
    const std::vector<int32_t>& Edited;
    std::vector<int32_t> Free;     // rows between the first pieces
    std::vector<int32_t> Covered;  // rows between later ones
    bool Commit;
  };
  const TCase Cases[] = {{"ascending", Ascending, {1, 125}, {127, 201, 299, 303, 397}, true},
                         {"descending", Descending, {397, 303, 273}, {271, 269, 201, 1}, false},
                         {"shuffled", Shuffled, {}, {}, true}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const int32_t Before = RowsFile.NumLocks();
    ASSERT_TRUE(Other.LockRowNumber(&Holder, Number(301), false));
    Orders.StartTransaction();
    StartTableTransactions(Database.TableManagers());
    for (const int32_t i : Case.Edited) {
      const TTestRow& Row = *Rows[size_t(i)];
      ASSERT_TRUE(Manager.LockAndRefresh(&Editor, Row.Number, Row.Version, Row.UpdateCounter, false, false, true)) << i;
      ASSERT_TRUE(Manager.UnlockRowNumber(Row.Number)) << i;
    }
    EXPECT_LE(RowsFile.NumLocks(), Before + 68);
    for (const int32_t i : Case.Edited) EXPECT_FALSE(OtherMay(i)) << i;
    for (const int32_t i : Case.Free) EXPECT_TRUE(OtherMay(i)) << i;
    for (const int32_t i : Case.Covered) EXPECT_FALSE(OtherMay(i)) << i;
    EXPECT_FALSE(Manager.LockRowNumber(&Editor, Number(301), false)) << "the holder's row is not the transaction's";
    EXPECT_TRUE(Other.UnlockRowNumber(Number(301)));
    EXPECT_TRUE(OtherMay(301));
    if (Case.Commit) CommitTableTransactions(Database.TableManagers(), false);
    else RollbackTableTransactions(Database.TableManagers());
    Orders.EndTransaction();
    EXPECT_EQ(RowsFile.NumLocks(), Before);
    EXPECT_TRUE(Manager.TransactionRowNumbers().empty());
    TNOXRowsetManager& OtherRows = *Other.GetRowsetManager();
    ASSERT_TRUE(OtherRows.LockRowsInRun(Number(0), Number(399)));
    EXPECT_TRUE(OtherRows.UnlockRows(Number(0), Number(399)));
  }
  Other.ForceClose();
}

// A row kept apart for a transaction that a cursor of it takes and gives back again and again is
// still one piece: the transaction's few pieces stay exact, and the rows between them free.
TEST_F(TableRowsTest, ARowEditedOverAndOverInATransactionIsOnePieceOfItsLocks) {
  TNOXBaseTable& Orders = AddOrders();
  TNOXTableManager& Manager = Open(Orders);
  std::vector<std::unique_ptr<TTestRow>> Rows;
  for (int32_t i = 0; i < 30; ++i) Rows.push_back(Insert(Manager, [](TTestRow&) {}));
  TNOXTableManager Other(&Database, &Orders);
  Other.Open(false);
  Session.SetRowLockRetries(0);
  int Editor = 0, Holder = 0;
  const auto Edit = [&](int32_t i) {
    const TTestRow& Row = *Rows[size_t(i)];
    ASSERT_TRUE(Manager.LockAndRefresh(&Editor, Row.Number, Row.Version, Row.UpdateCounter, false, false, true)) << i;
    ASSERT_TRUE(Manager.UnlockRowNumber(Row.Number)) << i;
  };
  Orders.StartTransaction();
  StartTableTransactions(Database.TableManagers());
  Edit(29);  // the last run
  for (int32_t Time = 0; Time < 100; ++Time) Edit(10);
  Edit(20);
  ASSERT_TRUE(Other.LockRowNumber(&Holder, Rows[15]->Number, false)) << "a row between two pieces is free";
  EXPECT_TRUE(Other.UnlockRowNumber(Rows[15]->Number));
  EXPECT_FALSE(Other.LockRowNumber(&Holder, Rows[10]->Number, false));
  RollbackTableTransactions(Database.TableManagers());
  Orders.EndTransaction();
  EXPECT_TRUE(Manager.TransactionRowNumbers().empty());
  Other.ForceClose();
}

// The rows a transaction holds against a plain model of them, by a random sequence of edits kept
// for it (past the bound too), rows another holder takes and gives back, and a rollback or a
// commit: every row the transaction edited is refused to the other holder, a row the other holds
// is never the transaction's, the rows it lists are at least those it edited, and once it ends
// every byte is free.
TEST_F(TableRowsTest, TheRowsATransactionHoldsAgreeWithAModelOfItsEditsAndOthersRows) {
  TNOXBaseTable& Orders = AddOrders();
  TNOXTableManager& Manager = Open(Orders);
  constexpr int32_t RowCount = 300;
  std::vector<int32_t> Numbers;
  for (int32_t i = 0; i < RowCount; ++i) Numbers.push_back(Insert(Manager, [](TTestRow&) {})->Number);
  TNOXTableManager Other(&Database, &Orders);
  Other.Open(false);
  Session.SetRowLockRetries(0);
  int Editor = 0, Holder = 0;
  const TNOXFile& RowsFile = *Manager.GetRowsetManager()->FileStream()->FileObject();
  std::mt19937 Random(11);
  for (const bool Commit : {false, true}) {
    SCOPED_TRACE(Commit ? "commit" : "rollback");
    const int32_t Before = RowsFile.NumLocks();
    std::set<int32_t> Edited, OthersRows;  // the model
    Orders.StartTransaction();
    StartTableTransactions(Database.TableManagers());
    for (int32_t Step = 0; Step < 600; ++Step) {
      const int32_t Row = Numbers[size_t(Random() % RowCount)];
      if (Random() % 8 != 0) {
        const bool Locked = Manager.LockRowNumber(&Editor, Row, true);
        ASSERT_EQ(Locked, OthersRows.count(Row) == 0) << Row << " step " << Step;
        if (!Locked) continue;
        ASSERT_TRUE(Manager.UnlockRowNumber(Row));
        Edited.insert(Row);
      } else if (OthersRows.count(Row) != 0) {
        ASSERT_TRUE(Other.UnlockRowNumber(Row));
        OthersRows.erase(Row);
      } else if (Other.LockRowNumber(&Holder, Row, false)) {
        ASSERT_EQ(Edited.count(Row), 0u) << Row << " step " << Step;
        OthersRows.insert(Row);
      }
      if (Step % 100 != 99) continue;
      const std::vector<int32_t> Listed = Manager.TransactionRowNumbers();
      ASSERT_TRUE(std::includes(Listed.begin(), Listed.end(), Edited.begin(), Edited.end()));
      for (const int32_t Held : OthersRows)
        ASSERT_FALSE(std::binary_search(Listed.begin(), Listed.end(), Held)) << Held;
      for (const int32_t Mine : Edited) {
        ASSERT_FALSE(Other.LockRowNumber(&Holder, Mine, false)) << Mine;
      }
    }
    if (Commit) CommitTableTransactions(Database.TableManagers(), false);
    else RollbackTableTransactions(Database.TableManagers());
    Orders.EndTransaction();
    for (const int32_t Row : OthersRows) ASSERT_TRUE(Other.UnlockRowNumber(Row));
    EXPECT_EQ(RowsFile.NumLocks(), Before);
    EXPECT_TRUE(Manager.TransactionRowNumbers().empty());
    TNOXRowsetManager& OtherRows = *Other.GetRowsetManager();
    ASSERT_TRUE(OtherRows.LockRowsInRun(Numbers.front(), Numbers.back()));
    EXPECT_TRUE(OtherRows.UnlockRows(Numbers.front(), Numbers.back()));
  }
  Other.ForceClose();
}

// A transaction appending rows locks the bytes of rows past the file's end ahead, in growing
// steps, so that most rows join their run without a call. However it ends (commit, rollback, a
// failed insert that the index refused after the rows file took the row, then a commit that rolls
// back), another session meets none of those bytes locked afterwards, and every appended row locked
// while it runs.
TEST_F(TableRowsTest, BytesLockedAheadOfAppendedRowsAllGoWhenTheTransactionEnds) {
  TNOXBaseTable& Table = AddItemsTable(Database);
  Table.Constraints().GetConstraint(0)->SetHidden(true);
  TNOXTableManager& Items = Open(Table);
  TNOXTableManager Other(&Database, &Table);
  Other.Open(false);
  Session.SetRowLockRetries(0);
  auto Fill = [](int32_t Id) {
    return [Id](TTestRow& R) {
      R[1].SetAsInteger(Id);
      R[2].SetAsString(u"x");
    };
  };
  int Holder = 0;
  int32_t NextId = 1;
  const TNOXFile& RowsFile = *Items.GetRowsetManager()->FileStream()->FileObject();
  enum TEnd { Commit, Rollback, FailedInsertThenCommit };
  for (const TEnd End : {Commit, Rollback, FailedInsertThenCommit}) {
    SCOPED_TRACE(End);
    const int32_t Before = RowsFile.NumLocks();
    Table.StartTransaction();
    StartTableTransactions(Database.TableManagers());
    std::vector<int32_t> Inserted;
    for (int32_t i = 0; i < 100; ++i) Inserted.push_back(Insert(Items, Fill(NextId++))->Number);
    EXPECT_EQ(RowsFile.NumLocks(), Before + 1) << "one lock for the run and what lies ahead of it";
    EXPECT_EQ(Items.TransactionRowNumbers(), Inserted);
    for (int32_t Row : Inserted) EXPECT_FALSE(Other.LockRowNumber(&Holder, Row, false)) << Row;
    if (End == FailedInsertThenCommit) {
      EXPECT_EQ(ErrorCodeOf([&] { Insert(Items, Fill(1)); }), ErrCorrupt);
      EXPECT_NE(ErrorCodeOf([&] { CommitTableTransactions(Database.TableManagers(), false); }), 0);
    } else if (End == Commit) {
      CommitTableTransactions(Database.TableManagers(), false);
    } else {
      RollbackTableTransactions(Database.TableManagers());
      NextId -= 100;
    }
    Table.EndTransaction();
    EXPECT_EQ(RowsFile.NumLocks(), Before);
    // One lock over every byte from the first appended row to far past the last: none is held.
    TNOXRowsetManager& OtherRows = *Other.GetRowsetManager();
    ASSERT_TRUE(OtherRows.LockRowsInRun(Inserted.front(), Inserted.back() + 100000));
    EXPECT_TRUE(OtherRows.UnlockRows(Inserted.front(), Inserted.back() + 100000));
  }
  EXPECT_EQ(Items.GetRowCount(), 100) << "only the committed rows";
  Other.ForceClose();
}

// Where the reserve meets the rest: a transaction that appends, deletes rows it appended (the last
// one too) and appends again, some rows taking numbers from the free list, holds every row it
// keeps from another session and leaves nothing locked after its commit; a batch of another session
// that appends right after then keeps its own rows locked (it meets none of the first one's bytes).
TEST_F(TableRowsTest, AppendDeleteAppendAndTheNextWritersBatchMeetNoStaleReserve) {
  TNOXBaseTable& Orders = AddOrders();
  TNOXTableManager& Manager = Open(Orders);
  TNOXTableManager Other(&Database, &Orders);
  Other.Open(false);
  Session.SetRowLockRetries(0);
  int Holder = 0;
  const TNOXFile& RowsFile = *Manager.GetRowsetManager()->FileStream()->FileObject();
  const int32_t Before = RowsFile.NumLocks();
  Orders.StartTransaction();
  StartTableTransactions(Database.TableManagers());
  std::vector<std::unique_ptr<TTestRow>> Rows;
  for (int32_t i = 0; i < 20; ++i) Rows.push_back(Insert(Manager, [](TTestRow&) {}));
  Delete(Manager, *Rows[19]);
  Delete(Manager, *Rows[5]);
  for (int32_t i = 0; i < 20; ++i) Rows.push_back(Insert(Manager, [](TTestRow&) {}));
  std::vector<int32_t> Kept;
  for (size_t i = 0; i < Rows.size(); ++i)
    if (i != 19 && i != 5) Kept.push_back(Rows[i]->Number);
  for (int32_t Row : Kept) EXPECT_FALSE(Other.LockRowNumber(&Holder, Row, false)) << Row;
  const int32_t Last = *std::max_element(Kept.begin(), Kept.end());
  CommitTableTransactions(Database.TableManagers(), false);
  Orders.EndTransaction();
  EXPECT_EQ(RowsFile.NumLocks(), Before);
  TNOXRowsetManager& OtherRows = *Other.GetRowsetManager();
  ASSERT_TRUE(OtherRows.LockRowsInRun(1, Last + 100000));
  EXPECT_TRUE(OtherRows.UnlockRows(1, Last + 100000));
  EXPECT_EQ(Manager.GetRowCount(), 38);

  // The first session appends in a batch and ends it; the other's batch appends next.
  Manager.BeginBatchUpdate();
  Insert(Manager, [](TTestRow&) {});
  Manager.EndBatchUpdate();
  Other.BeginBatchUpdate();
  const int32_t OthersRow = Insert(Other, [](TTestRow&) {})->Number;
  EXPECT_EQ(Other.TransactionRowNumbers(), std::vector<int32_t>{OthersRow}) << "its row is kept locked";
  EXPECT_FALSE(Manager.LockRowNumber(&Holder, OthersRow, false));
  Other.EndBatchUpdate();
  EXPECT_TRUE(Manager.LockRowNumber(&Holder, OthersRow, false));
  EXPECT_TRUE(Manager.UnlockRowNumber(OthersRow));
  EXPECT_EQ(Other.GetRowCount(), 40);
  Other.ForceClose();
}

// A batch holds from another session exactly the rows it changed, and those of a run it locked
// for its next changes: rows it skips stay free, a row another session holds in a run of changes
// refuses the batch's lock of that row exactly as a lock of its own, and however the batch ends
// (its end, its abort) nothing it locked is left held.
TEST_F(TableRowsTest, ABatchHoldsOnlyTheRowsItChangesAndLeavesNoneHeld) {
  TNOXBaseTable& Orders = AddOrders();
  TNOXTableManager& Manager = Open(Orders);
  for (int32_t i = 0; i < 60; ++i) Insert(Manager, [](TTestRow&) {});
  TNOXTableManager Other(&Database, &Orders);
  Other.Open(false);
  Session.SetRowLockRetries(0);
  int Cursor = 0, Holder = 0;
  const TNOXFile& RowsFile = *Manager.GetRowsetManager()->FileStream()->FileObject();
  TNOXRowsetManager& OtherRows = *Other.GetRowsetManager();
  // Each change locks its row kept for the batch, as a cursor's update does, and gives it back.
  auto Change = [&](int32_t Row) {
    if (!Manager.LockRowNumber(&Cursor, Row, true)) return false;
    EXPECT_TRUE(Manager.UnlockRowNumber(Row));
    return true;
  };
  auto HeldFromOther = [&](int32_t Row) {
    if (!Other.LockRowNumber(&Holder, Row, false)) return true;
    EXPECT_TRUE(Other.UnlockRowNumber(Row));
    return false;
  };
  for (const bool End : {true, false}) {
    SCOPED_TRACE(End ? "end" : "abort");
    const int32_t Before = RowsFile.NumLocks();
    Manager.BeginBatchUpdate();
    for (int32_t Row = 1; Row <= 10; ++Row) ASSERT_TRUE(Change(Row)) << Row;
    ASSERT_TRUE(Change(15));
    ASSERT_TRUE(Change(20));
    for (int32_t Row = 1; Row <= 20; ++Row) {
      const bool Changed = Row <= 10 || Row == 15 || Row == 20;
      EXPECT_EQ(Other.LockRowNumber(&Holder, Row, false), !Changed) << Row;
      if (!Changed) {
        EXPECT_TRUE(Other.UnlockRowNumber(Row));
      }
    }
    // Row 33 held by the other session: the run from 30 meets it there, and only there.
    ASSERT_TRUE(Other.LockRowNumber(&Holder, 33, false));
    for (int32_t Row = 30; Row <= 32; ++Row) EXPECT_TRUE(Change(Row)) << Row;
    EXPECT_FALSE(Change(33));
    EXPECT_TRUE(Other.UnlockRowNumber(33));
    EXPECT_TRUE(Change(33));
    EXPECT_TRUE(Change(34));
    // A run of rows the batch is about to change, locked in one call, is held from the other
    // session until each change takes its row; a row the batch passes over goes back at once, and
    // what no change took goes at the run's end.
    ASSERT_TRUE(Manager.LockChangeRun(40, 47));
    for (const int32_t Row : {39, 48}) EXPECT_FALSE(HeldFromOther(Row)) << Row;
    for (int32_t Row = 40; Row <= 47; ++Row) EXPECT_TRUE(HeldFromOther(Row)) << Row;
    ASSERT_TRUE(Change(40));
    ASSERT_TRUE(Change(41));
    ASSERT_TRUE(Change(44));
    for (const int32_t Row : {42, 43}) EXPECT_FALSE(HeldFromOther(Row)) << Row;
    for (const int32_t Row : {40, 41, 44, 45, 46, 47}) EXPECT_TRUE(HeldFromOther(Row)) << Row;
    Manager.EndChangeRun();
    for (const int32_t Row : {45, 46, 47}) EXPECT_FALSE(HeldFromOther(Row)) << Row;
    // A run over a row held anywhere (the other session, this batch) locks none of its rows: each
    // is then locked alone, and the held one refused as before.
    ASSERT_TRUE(Other.LockRowNumber(&Holder, 52, false));
    EXPECT_FALSE(Manager.LockChangeRun(50, 54));
    EXPECT_TRUE(OtherRows.LockRowsInRun(50, 51) && OtherRows.UnlockRows(50, 51));
    EXPECT_TRUE(OtherRows.LockRowsInRun(53, 54) && OtherRows.UnlockRows(53, 54));
    EXPECT_TRUE(Change(50));
    EXPECT_FALSE(Change(52));
    EXPECT_TRUE(Other.UnlockRowNumber(52));
    EXPECT_FALSE(Manager.LockChangeRun(49, 51));
    // A run partly taken goes with the batch's end or abort.
    ASSERT_TRUE(Manager.LockChangeRun(56, 59));
    ASSERT_TRUE(Change(56));
    if (End) {
      Manager.EndBatchUpdate();
    } else {
      Manager.AbortBatchUpdate();
    }
    EXPECT_EQ(RowsFile.NumLocks(), Before);
    ASSERT_TRUE(OtherRows.LockRowsInRun(1, Manager.GetRowsetManager()->LastNumber()));
    EXPECT_TRUE(OtherRows.UnlockRows(1, Manager.GetRowsetManager()->LastNumber()));
  }
  // A row the batch does not change is never held from the other session: right after a run of
  // adjoining changes, and while the batch walks on, a lock of it that does not wait (as an edit of
  // a record, or a foreign-key check of another table's writer, takes it) is granted.
  const std::vector<std::vector<int32_t>> Batches = {{1, 2}, {1, 2, 3, 4, 5}, {7, 8, 9, 20, 21}};
  for (const std::vector<int32_t>& Changes : Batches) {
    SCOPED_TRACE(Changes.back());
    Manager.BeginBatchUpdate();
    for (const int32_t Row : Changes) ASSERT_TRUE(Change(Row)) << Row;
    for (int32_t Row = 1; Row <= 60; ++Row) {
      if (std::find(Changes.begin(), Changes.end(), Row) != Changes.end()) continue;
      EXPECT_TRUE(Other.LockRowNumber(&Holder, Row, false)) << Row;
      Other.UnlockRowNumber(Row);
    }
    Manager.EndBatchUpdate();
  }
  Other.ForceClose();
}

// The rows of a run locked for a batch's changes come into the cache with the check of its first
// row, read after the run's lock: each is checked as another session left it before that lock
// (deleted 1007, changed 1008), although this session had read them before that session's change.
TEST_F(TableRowsTest, ARunLockedForChangesIsCheckedAsAnotherSessionLeftItsRows) {
  TNOXBaseTable& Orders = AddOrders();
  TNOXTableManager& Manager = Open(Orders);
  std::vector<std::unique_ptr<TTestRow>> Rows;
  for (int32_t i = 0; i < 12; ++i) Rows.push_back(Insert(Manager, [](TTestRow&) {}));
  for (const auto& Row : Rows) ASSERT_NE(Read(Manager, Row->Number), nullptr);
  TNOXTableManager Other(&Database, &Orders);
  Other.Open(false);
  Delete(Other, *Read(Other, Rows[5]->Number));
  Update(Other, *Read(Other, Rows[7]->Number), [](TTestRow& R) { R[2].SetAsString(u"other"); });
  Session.SetRowLockRetries(0);
  int Cursor = 0;
  Manager.BeginBatchUpdate();
  ASSERT_TRUE(Manager.LockChangeRun(Rows[2]->Number, Rows[9]->Number));
  for (size_t i = 2; i <= 9; ++i) {
    const TTestRow& Row = *Rows[i];
    EXPECT_EQ(ErrorCodeOf([&] {
                Manager.LockAndRefresh(&Cursor, Row.Number, Row.Version, Row.UpdateCounter, false, true, true);
              }),
              i == 5 ? 1007 : i == 7 ? 1008 : 0)
        << i;
  }
  Manager.AbortBatchUpdate();
  Other.ForceClose();
}

// A run locked for changes that a scan's run holds (a table larger than its cache, read past it)
// comes into the cache from that run when the check after the lock finds the file unchanged.
// Another session that changes or deletes the run's first and last rows after the scan: each is
// checked as that session left it (deleted 1007, changed 1008), not as the scan read it.
TEST_F(TableRowsTest, ARunAScanHoldsIsCheckedAsAnotherSessionLeftItsRowsAfterTheScan) {
  // Rows of a few KB: the file outgrows the whole-file cache of a small table with few rows.
  TNOXBaseTable& Wide = AddTable(u"Wide", [](TTableBuilder& B) {
    TNOXColumn* Id = B.Column(u"Id", dtInteger, [](TNOXColumn& C) { C.SetIdentity(true); });
    B.Column(u"Body", dtChar, [](TNOXColumn& C) { C.SetLength(1024); });
    AddKey(B, u"WideKey", ctPrimaryKey, {Id});
  });
  Wide.SetMaxRowBufferSize(65536);
  TNOXTableManager& Manager = Open(Wide);
  std::vector<std::unique_ptr<TTestRow>> Rows;
  for (int32_t i = 0; i < 300; ++i) Rows.push_back(Insert(Manager, [](TTestRow& R) { R[2].SetAsString(u"mine"); }));
  TNOXRowsetManager& File = *Manager.GetRowsetManager();
  const int32_t First = Rows[10]->Number;
  const int32_t Last = Rows[20]->Number;
  ASSERT_GE(File.MaxReadAheadBuffers(), 2);
  const int32_t ReadEnd = std::min(First + File.MaxReadAheadBuffers() - 1, Last - 2);
  bool FoundChanges = false;
  int Scanner = 0;
  ASSERT_NE(File.ScanImage(First, File.MaxReadAheadBuffers(), &Scanner, FoundChanges), nullptr);
  for (int32_t Number = First; Number <= Last; ++Number) ASSERT_TRUE(File.InScanRun(Number)) << Number;
  TNOXTableManager Other(&Database, &Wide);
  Other.Open(false);
  const int32_t Changed[] = {First, ReadEnd + 1, Last};
  for (const int32_t Number : Changed)
    Update(Other, *Read(Other, Number), [](TTestRow& R) { R[2].SetAsString(u"other"); });
  Delete(Other, *Read(Other, ReadEnd));
  Session.SetRowLockRetries(0);
  int Cursor = 0;
  Manager.BeginBatchUpdate();
  ASSERT_TRUE(Manager.LockChangeRun(First, Last));
  for (int32_t Number = First; Number <= Last; ++Number) {
    const TTestRow& Row = *Rows[size_t(Number - Rows[0]->Number)];
    const bool WasChanged = std::find(std::begin(Changed), std::end(Changed), Number) != std::end(Changed);
    EXPECT_EQ(ErrorCodeOf([&] {
                Manager.LockAndRefresh(&Cursor, Row.Number, Row.Version, Row.UpdateCounter, false, true, true);
              }),
              Number == ReadEnd ? 1007 : WasChanged ? 1008 : 0)
        << Number;
  }
  Manager.AbortBatchUpdate();
  Other.ForceClose();
}

// A pessimistic change checks its row again as it is made, unless that check repeats the one of
// the row's lock: a change of the row by the lock's own holder in between (deleted 1007, changed
// 1008 where changes are detected) is still found by the second check.
TEST_F(TableRowsTest, TheChangesCheckAfterTheLocksCheckFindsTheRowChangedInBetween) {
  TNOXBaseTable& Orders = AddOrders();
  TNOXTableManager& Manager = Open(Orders);
  Session.SetDetectRowChanges(true);
  for (const bool Deleted : {true, false}) {
    SCOPED_TRACE(Deleted ? "deleted" : "changed");
    auto Row = Insert(Manager, [](TTestRow&) {});
    auto Checked = Read(Manager, Row->Number);
    Manager.BeginBatchUpdate();
    ASSERT_TRUE(Manager.LockAndRefresh(Row.get(), Row->Number, Row->Version, Row->UpdateCounter, false, false, true));
    EXPECT_EQ(ErrorCodeOf([&] { Manager.Refresh(Row->Number, Row->Version, Row->UpdateCounter, false, false); }), 0);
    if (Deleted) Delete(Manager, *Row);
    else Update(Manager, *Row, [](TTestRow& R) { R[2].SetAsString(u"between"); });
    EXPECT_EQ(ErrorCodeOf([&] { Manager.Refresh(Checked->Number, Checked->Version, Checked->UpdateCounter, false, false); }),
              Deleted ? 1007 : 1008);
    Manager.AbortBatchUpdate();
  }
}

// The check a change repeats is skipped only while the row stays locked: another session cannot
// change the row the lock holds, and once the holder gave the lock back (at once, or kept for its
// batch and released at the batch's end) another session's change or delete of the row is found
// by the holder's next check, made while its batch holds other writers out.
TEST_F(TableRowsTest, AnotherSessionsChangeAfterTheLockWentIsFoundByTheChangesCheck) {
  TNOXBaseTable& Orders = AddOrders();
  TNOXTableManager& Manager = Open(Orders);
  TNOXTableManager Other(&Database, &Orders);
  Other.Open(false);
  Session.SetDetectRowChanges(true);
  Session.SetRowLockRetries(0);
  int Holder = 0;
  for (const bool InBatch : {false, true}) {
    for (const bool Deleted : {true, false}) {
      SCOPED_TRACE(std::string(InBatch ? "kept for a batch, " : "given back, ") + (Deleted ? "deleted" : "changed"));
      auto Row = Insert(Manager, [](TTestRow&) {});
      if (InBatch) Manager.BeginBatchUpdate();
      ASSERT_TRUE(Manager.LockAndRefresh(Row.get(), Row->Number, Row->Version, Row->UpdateCounter, false, false, true));
      EXPECT_FALSE(Other.LockRowNumber(&Holder, Row->Number, false));
      EXPECT_EQ(ErrorCodeOf([&] { Manager.Refresh(Row->Number, Row->Version, Row->UpdateCounter, false, false); }), 0);
      ASSERT_TRUE(Manager.UnlockRowNumber(Row->Number));
      if (InBatch) Manager.EndBatchUpdate();
      Other.CheckForChanges(false);
      auto Theirs = Read(Other, Row->Number);
      ASSERT_NE(Theirs, nullptr);
      if (Deleted) Delete(Other, *Theirs);
      else Update(Other, *Theirs, [](TTestRow& R) { R[2].SetAsString(u"theirs"); });
      Manager.BeginBatchUpdate();
      EXPECT_EQ(ErrorCodeOf([&] { Manager.Refresh(Row->Number, Row->Version, Row->UpdateCounter, false, false); }),
                Deleted ? 1007 : 1008);
      Manager.AbortBatchUpdate();
    }
  }
  Other.ForceClose();
}

// Inside a transaction an insert that takes the slot of a row the session deleted while still
// holding that row's lock (a trigger of the DELETE inserting into the same table) keeps that lock
// for the transaction without waiting for it; others stay held out until the transaction ends.
TEST_F(TableRowsTest, AnInsertIntoASlotTheSessionHoldsLockedKeepsThatLockWithoutWaiting) {
  TNOXBaseTable& Orders = AddOrders();
  TNOXTableManager& Manager = Open(Orders);
  TNOXTableManager Other(&Database, &Orders);
  Other.Open(false);
  std::vector<std::unique_ptr<TTestRow>> Rows;
  for (int32_t i = 0; i < 3; ++i) Rows.push_back(Insert(Manager, [](TTestRow&) {}));
  const int32_t Slot = Rows[1]->Number;
  Session.SetRowLockRetries(3);
  Session.SetRowLockWait(0);
  int Holder = 0;
  Orders.StartTransaction();
  StartTableTransactions(Database.TableManagers());
  // The row's lock is held as the deleting cursor holds it while its triggers run.
  ASSERT_TRUE(Manager.LockRowNumber(Rows[1].get(), Slot, true));
  Delete(Manager, *Rows[1]);
  Session.StopChecks = 0;
  EXPECT_EQ(Insert(Manager, [](TTestRow&) {})->Number, Slot);
  EXPECT_EQ(Session.StopChecks, 0) << "the insert waited for its own lock";
  EXPECT_TRUE(Manager.UnlockRowNumber(Slot));
  EXPECT_TRUE(Manager.IsRowLocked(Slot, true)) << "kept for the transaction";
  EXPECT_FALSE(Other.LockRowNumber(&Holder, Slot, false));
  RollbackTableTransactions(Database.TableManagers());
  Orders.EndTransaction();
  EXPECT_TRUE(Other.LockRowNumber(&Holder, Slot, false));
  EXPECT_TRUE(Other.UnlockRowNumber(Slot));
  Other.ForceClose();
}

// Inside a transaction an edit lock refused once taken (the row shown was replaced, or left its
// cursor) goes at once on a row the transaction has not changed. One taken on a row that the
// transaction then changes (a pessimistic update takes no lock of its own) belongs to the
// transaction: given back as refused, the changed row stays locked to the transaction's end.
TEST_F(TableRowsTest, ARefusedEditLockGoesAtOnceUnlessTheTransactionChangedTheRow) {
  TNOXBaseTable& Orders = AddOrders();
  TNOXTableManager& Manager = Open(Orders);
  auto Row = Insert(Manager, [](TTestRow&) {});
  TNOXTableManager Other(&Database, &Orders);
  Other.Open(false);
  Session.SetRowLockRetries(0);
  int Editor = 0, Holder = 0;
  Orders.StartTransaction();
  StartTableTransactions(Database.TableManagers());
  EXPECT_EQ(ErrorCodeOf([&] {
              Manager.LockAndRefresh(&Editor, Row->Number, Row->Version + 1, Row->UpdateCounter, false, false, true);
            }),
            1007);
  ASSERT_TRUE(Other.LockRowNumber(&Holder, Row->Number, false)) << "the transaction never changed the row";
  ASSERT_TRUE(Other.UnlockRowNumber(Row->Number));
  ASSERT_TRUE(Manager.LockAndRefresh(&Editor, Row->Number, Row->Version, Row->UpdateCounter, false, false, true));
  EXPECT_EQ(ErrorCodeOf([&] { Manager.CheckLockVisibility(Row->Number, Row->Number + 1); }), 1010);
  ASSERT_TRUE(Other.LockRowNumber(&Holder, Row->Number, false));
  ASSERT_TRUE(Other.UnlockRowNumber(Row->Number));
  ASSERT_TRUE(Manager.LockAndRefresh(&Editor, Row->Number, Row->Version, Row->UpdateCounter, false, false, true));
  Update(Manager, *Row, [](TTestRow& R) { R[2].SetAsString(u"changed"); });
  EXPECT_EQ(ErrorCodeOf([&] { Manager.CheckLockVisibility(Row->Number, Row->Number + 1); }), 1010);
  EXPECT_FALSE(Other.LockRowNumber(&Holder, Row->Number, false)) << "changed by the running transaction";
  CommitTableTransactions(Database.TableManagers(), false);
  Orders.EndTransaction();
  EXPECT_TRUE(Other.LockRowNumber(&Holder, Row->Number, false));
  EXPECT_TRUE(Other.UnlockRowNumber(Row->Number));
  Other.ForceClose();
}

TEST_F(TableRowsTest, InsertCompletesIdentityThenGeneratedThenDefaultValues) {
  TNOXTableManager& Orders = Open(AddOrders());
  auto First = Insert(Orders, [](TTestRow& R) { R[1].SetAsInteger(77); });  // an identity is always generated
  auto Second = Insert(Orders, [](TTestRow& R) { R[2].SetAsString(u"mine"); });
  auto Stored = Read(Orders, First->Number);
  EXPECT_GT((*Stored)[0].AsInteger(), 0);  // the RowID
  EXPECT_EQ((*Stored)[1].AsInteger(), 1);
  EXPECT_EQ((*Stored)[2].AsString(), u"new");
  // The generated value was computed before the default filled Code.
  EXPECT_EQ((*Stored)[3].AsString(), u"none");
  Stored = Read(Orders, Second->Number);
  EXPECT_EQ((*Stored)[1].AsInteger(), 2);
  EXPECT_EQ((*Stored)[2].AsString(), u"mine");  // a given value keeps its default away
  EXPECT_EQ((*Stored)[3].AsString(), u"mine");
  EXPECT_NE((*Stored)[0].AsInteger(), (*Read(Orders, First->Number))[0].AsInteger());
}

TEST_F(TableRowsTest, GeneratedValueFollowsItsColumnsOnUpdate) {
  TNOXTableManager& Orders = Open(AddOrders());
  auto Row = Insert(Orders, [](TTestRow& R) { R[2].SetAsString(u"one"); });
  Update(Orders, *Row, [](TTestRow& R) { R[2].SetAsString(u"two"); });
  EXPECT_EQ((*Read(Orders, Row->Number))[3].AsString(), u"two");
  EXPECT_EQ((*Read(Orders, Row->Number))[1].AsInteger(), 1);  // no identity on update
}

TEST_F(TableRowsTest, UpdateWithEqualValuesWritesNothing) {
  TNOXTableManager& Items = Open(AddItemsTable(Database));
  auto Row = Insert(Items, [](TTestRow& R) {
    R[1].SetAsInteger(1);
    R[2].SetAsString(u"pen");
    R[3].SetAsInteger(5);
  });
  const TBytes Rows = FileOnDisk(*Items.GetRowsetManager());
  const TBytes Index = FileOnDisk(*Items.GetIndexManager());
  const int32_t Counter = Row->UpdateCounter;
  Update(Items, *Row, [](TTestRow& R) {
    R[2].SetAsString(u"pen");
    R[3].SetAsInteger(5);
  });
  EXPECT_EQ(Row->UpdateCounter, Counter);
  EXPECT_EQ(FileOnDisk(*Items.GetRowsetManager()), Rows);
  EXPECT_EQ(FileOnDisk(*Items.GetIndexManager()), Index);
  // A change of a column outside every index writes the rows file only.
  Update(Items, *Row, [](TTestRow& R) { R[3].SetAsInteger(6); });
  EXPECT_NE(FileOnDisk(*Items.GetRowsetManager()), Rows);
  EXPECT_EQ(FileOnDisk(*Items.GetIndexManager()), Index);
  EXPECT_EQ((*Read(Items, Row->Number))[3].AsInteger(), 6);
}

// A scalar assigned what its row stores writes nothing, whatever its width and sign; any other
// value, NULL to zero and back included, changes the row and moves its index entry. A Float's two
// zeros and a Boolean are judged as values.
TEST_F(TableRowsTest, AScalarChangesItsRowAndKeyExactlyWhenItsStoredValueChanges) {
  using TSet = std::function<void(TNOXValue&)>;
  const TSet Null = [](TNOXValue& V) { V.SetNull(true); };
  struct TCase {
    int32_t Type;
    TSet From, To;
    bool Changes;
  } Cases[] = {
      {dtSmallInt, [](TNOXValue& V) { V.SetAsSmallInt(-1); }, [](TNOXValue& V) { V.SetAsSmallInt(-1); }, false},
      {dtSmallInt, [](TNOXValue& V) { V.SetAsSmallInt(-1); }, [](TNOXValue& V) { V.SetAsSmallInt(1); }, true},
      {dtInteger, [](TNOXValue& V) { V.SetAsInteger(-7); }, [](TNOXValue& V) { V.SetAsInteger(-7); }, false},
      {dtInteger, [](TNOXValue& V) { V.SetAsInteger(-7); }, [](TNOXValue& V) { V.SetAsInteger(-8); }, true},
      {dtInteger, Null, [](TNOXValue& V) { V.SetAsInteger(0); }, true},
      {dtInteger, [](TNOXValue& V) { V.SetAsInteger(0); }, Null, true},
      {dtInteger, Null, Null, false},
      {dtBigInt, [](TNOXValue& V) { V.SetAsLargeInt(-5000000000); }, [](TNOXValue& V) { V.SetAsLargeInt(-5000000000); }, false},
      {dtBigInt, [](TNOXValue& V) { V.SetAsLargeInt(1); }, [](TNOXValue& V) { V.SetAsLargeInt(int64_t(1) << 32 | 1); }, true},
      {dtDecimal, [](TNOXValue& V) { V.SetAsCurrency(-15000); }, [](TNOXValue& V) { V.SetAsCurrency(-15000); }, false},
      {dtDecimal, [](TNOXValue& V) { V.SetAsCurrency(-15000); }, [](TNOXValue& V) { V.SetAsCurrency(-15001); }, true},
      {dtDate, [](TNOXValue& V) { V.SetAsDate(738000); }, [](TNOXValue& V) { V.SetAsDate(738000); }, false},
      {dtTime, [](TNOXValue& V) { V.SetAsTime(1000); }, [](TNOXValue& V) { V.SetAsTime(1001); }, true},
      {dtTimeStamp, [](TNOXValue& V) { V.SetAsTimeStamp(63000000000000); }, [](TNOXValue& V) { V.SetAsTimeStamp(63000000000000); }, false},
      {dtFloat, [](TNOXValue& V) { V.SetAsDouble(0.0); }, [](TNOXValue& V) { V.SetAsDouble(-0.0); }, false},
      {dtFloat, [](TNOXValue& V) { V.SetAsDouble(0.5); }, [](TNOXValue& V) { V.SetAsDouble(0.25); }, true},
      {dtBoolean, [](TNOXValue& V) { V.SetAsBoolean(true); }, [](TNOXValue& V) { V.SetAsBoolean(true); }, false},
      {dtBoolean, [](TNOXValue& V) { V.SetAsBoolean(true); }, [](TNOXValue& V) { V.SetAsBoolean(false); }, true},
  };
  int32_t Number = 0;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(testing::Message() << "case " << Number);
    TNOXTableManager& Manager = Open(AddTable(u"Scalars" + IntegerToStr(++Number), [&](TTableBuilder& B) {
      TNOXColumn* Id = B.Column(u"Id", dtInteger);
      TNOXColumn* Value = B.Column(u"V", Case.Type, [&](TNOXColumn& C) {
        if (Case.Type == dtDecimal) C.SetScale(4);
      });
      AddKey(B, u"ScalarsKey", ctPrimaryKey, {Id});
      B.Index(u"ByValue", itPlain, {Value});
    }));
    auto Row = Insert(Manager, [&](TTestRow& R) {
      R[1].SetAsInteger(1);
      Case.From(R[2]);
    });
    const int32_t Counter = Row->UpdateCounter;
    Update(Manager, *Row, [&](TTestRow& R) { Case.To(R[2]); });
    EXPECT_EQ(Row->UpdateCounter != Counter, Case.Changes);
    // The row holds the new value, and the index finds it by that value only.
    TTestRow Wanted(Manager);
    Case.To(Wanted[2]);
    EXPECT_TRUE(SameStoredValue((*Read(Manager, Row->Number))[2], Wanted[2]));
    EXPECT_TRUE(Manager.FindRowByIndex(Wanted.Buffer(), Wanted.Values(), false, 1));
    if (!Case.Changes) continue;
    TTestRow Old(Manager);
    Case.From(Old[2]);
    EXPECT_FALSE(Manager.FindRowByIndex(Old.Buffer(), Old.Values(), false, 1));
  }
}

TEST_F(TableRowsTest, IndexesFollowInsertUpdateAndDelete) {
  TNOXTableManager& Items = Open(AddItemsTable(Database));
  auto Pen = Insert(Items, [](TTestRow& R) {
    R[1].SetAsInteger(2);
    R[2].SetAsString(u"pen");
  });
  auto Ink = Insert(Items, [](TTestRow& R) {
    R[1].SetAsInteger(1);
    R[2].SetAsString(u"ink");
  });
  EXPECT_EQ(IndexRows(Items, 0), (std::vector<int32_t>{Ink->Number, Pen->Number}));
  EXPECT_EQ(IndexRows(Items, 1), (std::vector<int32_t>{Ink->Number, Pen->Number}));
  Update(Items, *Pen, [](TTestRow& R) { R[2].SetAsString(u"cap"); });
  EXPECT_EQ(IndexRows(Items, 1), (std::vector<int32_t>{Pen->Number, Ink->Number}));
  Delete(Items, *Ink);
  EXPECT_EQ(IndexRows(Items, 0), (std::vector<int32_t>{Pen->Number}));
  EXPECT_EQ(IndexRows(Items, 1), (std::vector<int32_t>{Pen->Number}));
  EXPECT_EQ(Items.GetRowCount(), 1);
}

TEST_F(TableRowsTest, TextIndexKeepsTheWordsBothTextsShare) {
  TNOXTableManager& Notes = Open(AddNotes());
  auto Row = Insert(Notes, [](TTestRow& R) {
    R[1].SetAsInteger(1);
    R[2].SetAsString(u"alpha beta");
  });
  EXPECT_EQ(IndexWords(Notes, 1), (std::vector<String>{u"alpha", u"beta"}));
  Update(Notes, *Row, [](TTestRow& R) { R[2].SetAsString(u"beta gamma"); });
  EXPECT_EQ(IndexWords(Notes, 1), (std::vector<String>{u"beta", u"gamma"}));
  Delete(Notes, *Row);
  EXPECT_TRUE(IndexWords(Notes, 1).empty());
}

TEST_F(TableRowsTest, FailedInsertLeavesNothingForTheNextWrite) {
  // With its constraint hidden, only the index refuses a second key: after the rows file took the row.
  TNOXBaseTable& Table = AddItemsTable(Database);
  Table.Constraints().GetConstraint(0)->SetHidden(true);
  TNOXTableManager& Items = Open(Table);
  auto Fill = [](int32_t Id) {
    return [Id](TTestRow& R) {
      R[1].SetAsInteger(Id);
      R[2].SetAsString(u"x");
    };
  };
  Insert(Items, Fill(1));
  EXPECT_EQ(ErrorCodeOf([&] { Insert(Items, Fill(1)); }), ErrCorrupt);
  EXPECT_EQ(Items.GetRowCount(), 1);
  auto Third = Insert(Items, Fill(2));
  EXPECT_EQ(Items.GetRowCount(), 2);
  EXPECT_EQ(IndexRows(Items, 1).size(), 2u);
  EXPECT_EQ(Items.GetRowsetManager()->LastNumber(), Third->Number);
}

// A new row's primary key is searched once: the uniqueness check leaves its index path held for the
// row's index insert. That path must meet what another writer did before: keys added by a manager
// with its own descriptors (to the kernel another process), which split the leaves this manager
// holds in its cache, are refused as duplicates and new keys land in order between them. A
// duplicate refused inside a transaction leaves the transaction whole; a rollback of keys that went
// in this way leaves the index as it was, so that the same keys go in again and commit.
TEST_F(TableRowsTest, ANewKeySearchedOnceMeetsAnotherWritersKeysAndARollback) {
  TNOXBaseTable& Table = AddItemsTable(Database);
  Table.SetIndexPageSize(2048);  // a few hundred keys fill several leaves
  TNOXTableManager& Items = Open(Table);
  auto Fill = [](int32_t Id) {
    return [Id](TTestRow& R) {
      R[1].SetAsInteger(Id);
      R[2].SetAsString(u"x");
    };
  };
  auto Keys = [](TNOXTableManager& Manager) {
    std::vector<int32_t> Found;
    TNOXIndexNavigator& Navigator = Manager.GetIndexNavigator(0);
    bool Changes = false;
    if (Navigator.First(Changes)) {
      do Found.push_back(Navigator.Key()[0].AsInteger());
      while (Navigator.Next(Changes));
    }
    return Found;
  };
  auto Range = [](int32_t Last) {
    std::vector<int32_t> Ids(size_t(Last), 0);
    for (int32_t i = 0; i < Last; ++i) Ids[size_t(i)] = i + 1;
    return Ids;
  };
  for (int32_t Id = 2; Id <= 600; Id += 2) Insert(Items, Fill(Id));
  {
    TNOXTableManager Other(&Database, &Table);
    Other.Open(false);
    for (int32_t Id = 1; Id <= 600; Id += 4) Insert(Other, Fill(Id));
    Other.ForceClose();
  }
  for (const int32_t Id : {1, 2, 301, 597, 600})
    EXPECT_EQ(ErrorCodeOf([&] { Insert(Items, Fill(Id)); }), ErrConstraint) << Id;
  for (int32_t Id = 3; Id <= 600; Id += 4) Insert(Items, Fill(Id));
  EXPECT_EQ(Keys(Items), Range(600));

  for (const bool Commit : {false, true}) {
    SCOPED_TRACE(Commit ? "commit" : "rollback");
    Table.StartTransaction();
    StartTableTransactions(Database.TableManagers());
    for (int32_t Id = 601; Id <= 700; ++Id) Insert(Items, Fill(Id));
    EXPECT_EQ(ErrorCodeOf([&] { Insert(Items, Fill(650)); }), ErrConstraint);
    for (int32_t Id = 701; Id <= 800; ++Id) Insert(Items, Fill(Id));
    EXPECT_EQ(ErrorCodeOf([&] { Insert(Items, Fill(800)); }), ErrConstraint);
    if (Commit)
      EXPECT_EQ(ErrorCodeOf([&] { CommitTableTransactions(Database.TableManagers(), false); }), 0);
    else
      RollbackTableTransactions(Database.TableManagers());
    Table.EndTransaction();
    EXPECT_EQ(Items.GetRowCount(), Commit ? 800 : 600);
    EXPECT_EQ(Keys(Items), Range(Commit ? 800 : 600));
  }
  TNOXTableManager Reader(&Database, &Table);
  Reader.Open(false);
  EXPECT_EQ(Keys(Reader), Range(800)) << "what the files hold";
  Reader.ForceClose();
}

TEST_F(TableRowsTest, BlobStreamsCompressAndLeaveEmptyValuesUnwritten) {
  TNOXTableManager& Files = Open(AddTable(u"Files", [](TTableBuilder& B) {
    TNOXColumn* Id = B.Column(u"Id", dtInteger);
    B.Column(u"Data", dtBlob);
    AddKey(B, u"FilesKey", ctPrimaryKey, {Id});
  }));
  TNOXMemoryStream Data;
  const std::string Text(5000, 'z');
  Data.Write(Text.data(), int32_t(Text.size()));
  int32_t Block = 0;
  int32_t Size = 0;
  Files.WriteBlobStream(1, Block, Data, 6, Size);
  EXPECT_GT(Block, 0);
  EXPECT_LT(Size, int32_t(Text.size()));
  TNOXMemoryStream Back;
  Files.ReadBlobStream(1, Block, Back, true);
  ASSERT_EQ(Back.Size(), int64_t(Text.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Back.Memory()), Text.size()), Text);

  const int32_t Blocks = Files.GetBlobManager()->LastNumber();
  TNOXMemoryStream Empty;
  int32_t NoBlock = 0;
  Size = -1;
  Files.WriteBlobStream(2, NoBlock, Empty, 6, Size);
  EXPECT_EQ(NoBlock, 0);
  EXPECT_EQ(Size, 0);
  EXPECT_EQ(Files.GetBlobManager()->LastNumber(), Blocks);
}

}  // namespace
}  // namespace nox::test
