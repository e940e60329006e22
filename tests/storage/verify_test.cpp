// Verify, repair and optimize of a base table: the log lines, string sizes, BLOBs claimed twice,
// rows that break a constraint, indexes that miss entries or keep deleted rows, repairs that fail
// half way (the files stay as before or as after), and optimize keeping RowIDs and counters.
#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <regex>

#include "journal_fixtures.h"
#include "noxindexes.h"
#include "noxjournal.h"
#include "rowops_fixture.h"
#include "storagefiles_fuzz.h"

namespace nox::test {
namespace {

// "Stock": Id (the primary key "StockKey"), Name (VarChar 10), Amount (CHECK Amount > 0), Photo
// (BLOB); a plain index "ByName" on Name.
struct VerifyTest : RowOperationsTest {
  VerifyTest() { Stock = &AddStock(u"Stock"); }

  TNOXBaseTable& AddStock(StringView Name) {
    return AddTable(Name, [](TTableBuilder& B) {
      TNOXColumn* Id = B.Column(u"Id", dtInteger);
      TNOXColumn* Name = B.Column(u"Name", dtChar, [](TNOXColumn& C) { C.SetLength(10); });
      B.Column(u"Amount", dtInteger);
      B.Column(u"Photo", dtBlob);
      AddKey(B, u"StockKey", ctPrimaryKey, {Id});
      B.Constraint(u"Positive", ctCheck, {}, [](TNOXConstraint& C) { C.SetCheckExpression(u"Amount > 0"); });
      B.Index(u"ByName", itPlain, {Name});
    });
  }
  TNOXTableManager& OpenStock() { return Open(*Stock, ltExclusive); }
  // Inserts (Id, Name, Amount) with a BLOB of PhotoBytes bytes of the Id.
  std::unique_ptr<TTestRow> Add(TNOXTableManager& Manager, int32_t Id, StringView Name, int32_t Amount,
                                int32_t PhotoBytes = 0) {
    return Insert(Manager, [&](TTestRow& R) {
      R[1].SetAsInteger(Id);
      R[2].SetAsString(Name);
      R[3].SetAsInteger(Amount);
      if (PhotoBytes > 0) {
        const TBytes Data(static_cast<size_t>(PhotoBytes), static_cast<uint8_t>(Id));
        R[4].GetBlobStream()->Write(Data.data(), PhotoBytes);
      }
    });
  }
  // Changes the stored row in place, behind the back of constraints and indexes, and writes it.
  static void Tamper(TNOXTableManager& Manager, int32_t RowNumber, const std::function<void(TNOXRowsetRow&)>& Change) {
    TNOXRowsetRow* Row = Manager.GetRow(RowNumber, dirNone);
    Change(*Row);
    Row->SetModified(true);
    Manager.PutRow(Row);
    Manager.Write(true);
  }
  static void TamperValues(TNOXTableManager& Manager, int32_t RowNumber,
                           const std::function<void(TNOXRowsetRowValues&)>& Change) {
    Tamper(Manager, RowNumber, [&](TNOXRowsetRow& Row) {
      TNOXRowsetRowValues Values(Manager.GetRowsetManager(), &Manager.GetColumns(), false);
      Values.SetRow(&Row);
      Change(Values);
      Values.SetRow(nullptr);
    });
  }
  // Stores Count as the character count of the row's Name, whatever it holds.
  void SetNameCount(TNOXTableManager& Manager, int32_t RowNumber, uint16_t Count) {
    const int32_t Offset = Stock->Columns().GetColumn(2)->RowOffset();
    Tamper(Manager, RowNumber, [&](TNOXRowsetRow& Row) {
      uint8_t* Area = Row.BufferStream().Memory() + Offset;
      Area[1] = uint8_t(Count & 0xFF);
      Area[2] = uint8_t(Count >> 8);
    });
  }
  // Runs Verify with the messages of this run only; the timestamps of the start and end lines
  // become "<now>".
  std::vector<String> RunVerify(TNOXTableManager& Manager, bool Repair, bool& FoundErrors, bool StructureOnly = false) {
    Session.Messages.clear();
    FoundErrors = false;
    EXPECT_TRUE(Manager.Verify(FoundErrors, Repair, StructureOnly));
    std::vector<String> Lines;
    const std::regex Stamp(" at .*$");
    for (const String& Line : Session.Messages)
      Lines.push_back(FromUtf8(std::regex_replace(ToUtf8(Line), Stamp, " at <now>")));
    return Lines;
  }
  std::vector<String> RunVerify(TNOXTableManager& Manager, bool Repair) {
    bool FoundErrors = false;
    return RunVerify(Manager, Repair, FoundErrors);
  }
  // The messages that are findings (neither status nor start and end lines).
  static std::vector<String> Findings(const std::vector<String>& Lines) {
    std::vector<String> Result;
    for (const String& Line : Lines)
      if (Line.starts_with(u"Verification error")) Result.push_back(Line);
    return Result;
  }
  std::vector<int32_t> StoredIds(TNOXTableManager& Manager) {
    std::vector<int32_t> Ids;
    for (int32_t n = 1; n <= Manager.GetRowsetManager()->LastNumber(); ++n) {
      std::unique_ptr<TTestRow> Row = Read(Manager, n);
      if (Row->Buffer().Status() != rsDeleted) Ids.push_back((*Row)[1].AsInteger());
    }
    return Ids;
  }

  TNOXBaseTable* Stock = nullptr;
};

TEST_F(VerifyTest, ASoundTableHasNoFindingsAndLogsItsStartAndEnd) {
  TNOXTableManager& Manager = OpenStock();
  Add(Manager, 1, u"bolt", 5, 3000);
  Add(Manager, 2, u"nut", 7);
  bool FoundErrors = true;
  const std::vector<String> Lines = RunVerify(Manager, false, FoundErrors);
  EXPECT_FALSE(FoundErrors);
  EXPECT_EQ(Lines, (std::vector<String>{u"Verification of the table Stock started at <now>",
                                        u"Verifying rows (structure-only)", u"Verifying index StockKey (structure-only)",
                                        u"Verifying index ByName (structure-only)", u"Verifying BLOBs (structure-only)",
                                        u"Verifying table contents (logical)",
                                        u"Verification of the table Stock ended at <now>"}));
}

TEST_F(VerifyTest, AVarCharHoldingMoreThanItsLengthIsLoggedAndCutByARepair) {
  TNOXTableManager& Manager = OpenStock();
  Add(Manager, 1, u"abcdefghij", 5);
  SetNameCount(Manager, 1, 12);
  bool FoundErrors = false;
  EXPECT_EQ(Findings(RunVerify(Manager, false, FoundErrors)),
            (std::vector<String>{u"Verification error for the column Name in the Stock table (Invalid string column "
                                 u"size in the row 1 (12)) - Not Fixed"}));
  EXPECT_TRUE(FoundErrors);

  const std::vector<String> Repair = RunVerify(Manager, true);
  EXPECT_EQ(Findings(Repair), (std::vector<String>{u"Verification error for the column Name in the Stock table "
                                                   u"(Invalid string column size in the row 1 (12)) - Fixed"}));
  EXPECT_EQ((*Read(Manager, 1))[2].AsString(), u"abcdefghij");
  EXPECT_TRUE(Findings(RunVerify(Manager, false)).empty());
}

TEST_F(VerifyTest, ABlobClaimedTwiceIsFoundOnTheLaterRowWhichARepairEmpties) {
  TNOXTableManager& Manager = OpenStock();
  Add(Manager, 1, u"bolt", 5, 3000);
  Add(Manager, 2, u"nut", 7, 100);
  const int32_t FirstBlock = (*Read(Manager, 1))[4].GetBlobBlockNumber();
  TamperValues(Manager, 2, [&](TNOXRowsetRowValues& V) {
    V.RowValue(4).SetBlobBlockNumber(FirstBlock);
    V.RowValue(4).SetBlobSize(3000);
  });
  const String Finding = u"Verification error for the column Photo in the Stock table (Invalid BLOB block number in "
                         u"the row 2 (" + IntegerToStr(FirstBlock) + u"))";
  EXPECT_EQ(Findings(RunVerify(Manager, false)), (std::vector<String>{Finding + u" - Not Fixed"}));
  EXPECT_EQ(Findings(RunVerify(Manager, true)), (std::vector<String>{Finding + u" - Fixed"}));
  EXPECT_EQ((*Read(Manager, 1))[4].GetBlobStream()->Size(), 3000);
  EXPECT_EQ((*Read(Manager, 2))[4].GetBlobStream()->Size(), 0);
  EXPECT_TRUE(Findings(RunVerify(Manager, false)).empty());
}

TEST_F(VerifyTest, BlobStartBlocksOutOfRangeOfAnotherVersionOrSizeAreFoundAndMended) {
  TNOXTableManager& Manager = OpenStock();
  Add(Manager, 1, u"bolt", 5, 3000);
  Add(Manager, 2, u"nut", 7, 100);
  Add(Manager, 3, u"pin", 9, 200);
  TamperValues(Manager, 1, [](TNOXRowsetRowValues& V) { V.RowValue(4).SetBlobBlockNumber(9999); });
  TamperValues(Manager, 2, [](TNOXRowsetRowValues& V) { V.RowValue(4).SetBlobSize(50); });
  const int32_t Version3 = Read(Manager, 3)->Version;
  const int32_t Block3 = (*Read(Manager, 3))[4].GetBlobBlockNumber();
  auto* Start = static_cast<TNOXBlobBlock*>(Manager.GetBlobManager()->GetBlock(Block3, false, 0));
  Start->SetVersion(Version3 + 5);
  Manager.GetBlobManager()->PutBlock(Start);
  Manager.Write(true);

  EXPECT_EQ(Findings(RunVerify(Manager, true)),
            (std::vector<String>{
                u"Verification error for the column Photo in the Stock table (Invalid BLOB block number in the row 1 "
                u"(9999)) - Fixed",
                u"Verification error for the column Photo in the Stock table (Invalid BLOB size in the row 2 (100)) - "
                u"Fixed",
                u"Verification error for the column Photo in the Stock table (Invalid BLOB row version in the row 3 (" +
                    IntegerToStr(Version3 + 5) + u")) - Fixed"}));
  EXPECT_EQ((*Read(Manager, 2))[4].GetBlobStream()->Size(), 100);
  EXPECT_EQ((*Read(Manager, 3))[4].GetBlobStream()->Size(), 200);
  EXPECT_TRUE(Findings(RunVerify(Manager, false)).empty());
}

TEST_F(VerifyTest, ARowBreakingACheckIsLoggedByVerifyAndDeletedByRepair) {
  TNOXTableManager& Manager = OpenStock();
  Add(Manager, 1, u"bolt", 5);
  Add(Manager, 2, u"nut", 7);
  Add(Manager, 3, u"pin", 9);
  TamperValues(Manager, 2, [](TNOXRowsetRowValues& V) { V[3].SetAsInteger(-4); });
  const String Finding = u"Verification error for the Stock table (Row 2 deleted (The check constraint Positive for the "
                         u"table Stock has been violated (Check expression evaluated to False)))";
  EXPECT_EQ(Findings(RunVerify(Manager, false)), (std::vector<String>{Finding + u" - Not Fixed"}));
  EXPECT_EQ(StoredIds(Manager), (std::vector<int32_t>{1, 2, 3}));

  const std::vector<String> Repair = RunVerify(Manager, true);
  EXPECT_EQ(Findings(Repair), (std::vector<String>{Finding + u" - Fixed"}));
  EXPECT_NE(std::find(Repair.begin(), Repair.end(), u"Rebuilding index StockKey"), Repair.end());
  EXPECT_NE(std::find(Repair.begin(), Repair.end(), u"Rebuilding index ByName"), Repair.end());
  EXPECT_EQ(StoredIds(Manager), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(Manager.GetRowCount(), 2);
  EXPECT_EQ(IndexRows(Manager, 0), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(IndexRows(Manager, 1), (std::vector<int32_t>{1, 3}));
  // The slot is free again: the next row takes it.
  EXPECT_EQ(Add(Manager, 4, u"cog", 1)->Number, 2);
  EXPECT_TRUE(Findings(RunVerify(Manager, false)).empty());
}

TEST_F(VerifyTest, ARepairOfADuplicateKeyKeepsOneOfItsRows) {
  TNOXTableManager& Manager = OpenStock();
  Add(Manager, 1, u"bolt", 5);
  Add(Manager, 2, u"nut", 7);
  TamperValues(Manager, 2, [](TNOXRowsetRowValues& V) { V[1].SetAsInteger(1); });
  RunVerify(Manager, true);
  EXPECT_EQ(StoredIds(Manager), (std::vector<int32_t>{1}));
  EXPECT_EQ(Manager.GetRowCount(), 1);
  EXPECT_EQ(IndexRows(Manager, 0).size(), 1u);
  EXPECT_EQ(IndexRows(Manager, 1).size(), 1u);
  EXPECT_TRUE(Findings(RunVerify(Manager, false)).empty());
}

TEST_F(VerifyTest, ARowRepeatingTheKeyOfARowDeletedForItsCheckStays) {
  TNOXTableManager& Manager = OpenStock();
  Add(Manager, 1, u"bolt", 5);
  Add(Manager, 2, u"nut", 7);
  TamperValues(Manager, 1, [](TNOXRowsetRowValues& V) { V[3].SetAsInteger(-4); });
  TamperValues(Manager, 2, [](TNOXRowsetRowValues& V) { V[1].SetAsInteger(1); });
  EXPECT_EQ(Findings(RunVerify(Manager, true)).size(), 1u);
  EXPECT_EQ(StoredIds(Manager), (std::vector<int32_t>{1}));
  EXPECT_EQ(IndexRows(Manager, 0), (std::vector<int32_t>{2}));
  bool FoundErrors = true;
  RunVerify(Manager, false, FoundErrors);
  EXPECT_FALSE(FoundErrors);
}

TEST_F(VerifyTest, AnIndexMissingAnEntryIsRebuiltAloneWithoutALogLine) {
  TNOXTableManager& Manager = OpenStock();
  Add(Manager, 1, u"bolt", 5);
  std::unique_ptr<TTestRow> Nut = Add(Manager, 2, u"nut", 7);
  Manager.DeleteIndexKey(Nut->Values(), Nut->Number, 1);
  Manager.Write(true);
  bool FoundErrors = false;
  const std::vector<String> Repair = RunVerify(Manager, true, FoundErrors);
  EXPECT_TRUE(FoundErrors);
  EXPECT_TRUE(Findings(Repair).empty());
  EXPECT_EQ(std::count(Repair.begin(), Repair.end(), u"Rebuilding index ByName"), 1);
  EXPECT_EQ(std::count(Repair.begin(), Repair.end(), u"Rebuilding index StockKey"), 0);
  EXPECT_EQ(IndexRows(Manager, 1), (std::vector<int32_t>{1, 2}));
  EXPECT_FALSE(Manager.BaseTable().Indexes().GetIndex(1)->RequiresRebuild());
}

TEST_F(VerifyTest, ATextIndexIsFoundSoundOrMissingAWordAndThenRebuiltAlone) {
  TNOXTableManager& Manager = Open(AddTable(u"Notes", [](TTableBuilder& B) {
                                     TNOXColumn* Id = B.Column(u"Id", dtInteger);
                                     TNOXColumn* Body = B.Column(u"Body", dtChar, [](TNOXColumn& C) { C.SetLength(60); });
                                     AddKey(B, u"NotesKey", ctPrimaryKey, {Id});
                                     B.Index(u"Words", itText, {Body});
                                   }),
                                   ltExclusive);
  const auto AddNote = [&](int32_t Id, StringView Body) {
    return Insert(Manager, [&](TTestRow& R) {
      R[1].SetAsInteger(Id);
      if (!Body.empty()) R[2].SetAsString(Body);
    });
  };
  AddNote(1, u"red bolt");
  AddNote(2, u"");
  std::unique_ptr<TTestRow> Third = AddNote(3, u"blue nut and bolt");
  bool FoundErrors = true;
  RunVerify(Manager, false, FoundErrors);
  EXPECT_FALSE(FoundErrors);

  // One word of the third row loses its entry: the row's other words do not hide it.
  TNOXIndexKeyValues& Key = Manager.GetKeyValues(1);
  Key[0].SetAsString(u"nut");
  Key.SetRowID((*Third)[0].AsInteger());
  Manager.GetIndexNavigator(1).Delete(Key, Third->Number);
  Manager.Write(true);
  RunVerify(Manager, false, FoundErrors);
  EXPECT_TRUE(FoundErrors);
  const std::vector<String> Repair = RunVerify(Manager, true, FoundErrors);
  EXPECT_TRUE(Findings(Repair).empty());
  EXPECT_EQ(std::count(Repair.begin(), Repair.end(), u"Rebuilding index Words"), 1);
  EXPECT_EQ(std::count(Repair.begin(), Repair.end(), u"Rebuilding index NotesKey"), 0);
  RunVerify(Manager, false, FoundErrors);
  EXPECT_FALSE(FoundErrors);
}

TEST_F(VerifyTest, RowsThatTheKeyRebuildDeletesLeaveEveryOtherIndexToo) {
  // Both rows carry key 1 and the key's index holds neither: the rows pass no duplicate check,
  // and only the key's rebuild finds the second. "ByName" was sound and must lose it too.
  TNOXTableManager& Manager = OpenStock();
  std::unique_ptr<TTestRow> Bolt = Add(Manager, 1, u"bolt", 5);
  std::unique_ptr<TTestRow> Nut = Add(Manager, 2, u"nut", 7);
  Manager.DeleteIndexKey(Bolt->Values(), Bolt->Number, 0);
  Manager.DeleteIndexKey(Nut->Values(), Nut->Number, 0);
  Manager.Write(true);
  TamperValues(Manager, 2, [](TNOXRowsetRowValues& V) { V[1].SetAsInteger(1); });

  RunVerify(Manager, true);
  EXPECT_EQ(StoredIds(Manager), (std::vector<int32_t>{1}));
  EXPECT_EQ(Manager.GetRowCount(), 1);
  EXPECT_EQ(IndexRows(Manager, 0), (std::vector<int32_t>{1}));
  EXPECT_EQ(IndexRows(Manager, 1), (std::vector<int32_t>{1}));
  EXPECT_EQ(Manager.GetRowsetManager()->NextFreeNumber(), 2);
  bool FoundErrors = true;
  RunVerify(Manager, false, FoundErrors);
  EXPECT_FALSE(FoundErrors);
}

TEST_F(VerifyTest, StructureOnlyStillRebuildsTheIndexesTheIndexFileMarked) {
  TNOXTableManager& Manager = OpenStock();
  Add(Manager, 1, u"bolt", 5);
  Add(Manager, 2, u"nut", 7);
  TNOXIndexManager& IndexFile = *Manager.GetIndexManager();
  IndexFile.SetIndexNumber(1);
  IndexFile.SetRootNumber(9999);
  Manager.Write(true);
  bool FoundErrors = false;
  const std::vector<String> Lines = RunVerify(Manager, true, FoundErrors, true);
  EXPECT_TRUE(FoundErrors);
  EXPECT_EQ(std::find(Lines.begin(), Lines.end(), u"Verifying table contents (logical)"), Lines.end());
  EXPECT_EQ(std::count(Lines.begin(), Lines.end(), u"Rebuilding index StockKey"), 0);
  EXPECT_EQ(std::count(Lines.begin(), Lines.end(), u"Rebuilding index ByName"), 1);
  EXPECT_EQ(IndexRows(Manager, 0), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(IndexRows(Manager, 1), (std::vector<int32_t>{1, 2}));
  RunVerify(Manager, false, FoundErrors);
  EXPECT_FALSE(FoundErrors);
}

TEST_F(VerifyTest, AStopAskedThroughTheProgressEndsVerifyWithFalseAndItsEndLine) {
  TNOXTableManager& Manager = OpenStock();
  Add(Manager, 1, u"bolt", 5);
  Session.StopProgress = true;
  Session.Messages.clear();
  bool FoundErrors = false;
  EXPECT_FALSE(Manager.Verify(FoundErrors, false, false));
  ASSERT_FALSE(Session.Messages.empty());
  EXPECT_TRUE(Session.Messages.back().starts_with(u"Verification of the table Stock ended at "));
}

// Stock with five rows whose names run against their Ids ("e" for 1 ... "a" for 5), rows 2 and 4
// deleted, and an empty copy of its definition "StockNew" to optimize into.
struct OptimizeTest : VerifyTest {
  OptimizeTest() : Manager(OpenStock()) {
    const char16_t* Names[] = {u"e", u"d", u"c", u"b", u"a"};
    for (int32_t Id = 1; Id <= 5; ++Id) Rows.push_back(Add(Manager, Id, Names[Id - 1], Id, Id * 300));
    Delete(Manager, *Rows[1]);
    Delete(Manager, *Rows[3]);
    Manager.Write(true);
    NewTable = &AddStock(u"StockNew");
  }
  // The new table's rows in row order as (Id, RowID, BLOB bytes).
  std::vector<std::array<int32_t, 3>> NewRows(TNOXTableManager& New) {
    std::vector<std::array<int32_t, 3>> Result;
    for (int32_t n = 1; n <= New.GetRowsetManager()->LastNumber(); ++n) {
      std::unique_ptr<TTestRow> Row = Read(New, n);
      Result.push_back({(*Row)[1].AsInteger(), (*Row)[0].AsInteger(), int32_t((*Row)[4].GetBlobStream()->Size())});
    }
    return Result;
  }
  std::array<int32_t, 3> OldRow(int32_t Index) {
    TTestRow& Row = *Rows[size_t(Index)];
    return {Row[1].AsInteger(), Row[0].AsInteger(), (Index + 1) * 300};
  }

  TNOXTableManager& Manager;
  std::vector<std::unique_ptr<TTestRow>> Rows;
  TNOXBaseTable* NewTable = nullptr;
};

TEST_F(OptimizeTest, RowsGoIntoTheNewFilesInIndexOrderWithTheirRowIDsAndTheCounters) {
  TNOXTableManager& New = Open(*NewTable, ltExclusive);
  Session.Messages.clear();
  ASSERT_TRUE(Manager.Optimize(New, *Stock->Indexes().GetIndex(1)));
  New.Write(true);
  ASSERT_GE(Session.Messages.size(), 2u);
  EXPECT_TRUE(Session.Messages.front().starts_with(u"Optimization of the table Stock started at "));
  EXPECT_TRUE(Session.Messages.back().starts_with(u"Optimization of the table Stock ended at "));
  EXPECT_EQ(NewRows(New), (std::vector<std::array<int32_t, 3>>{OldRow(4), OldRow(2), OldRow(0)}));
  EXPECT_EQ(New.GetRowCount(), 3);
  EXPECT_EQ(New.GetRowsetManager()->LastRowID(), Manager.GetRowsetManager()->LastRowID());
  EXPECT_EQ(New.GetRowsetManager()->LastVersion(), Manager.GetRowsetManager()->LastVersion());
  EXPECT_EQ(IndexRows(New, 0), (std::vector<int32_t>{3, 2, 1}));
  EXPECT_EQ(IndexRows(New, 1), (std::vector<int32_t>{1, 2, 3}));
  bool FoundErrors = true;
  RunVerify(New, false, FoundErrors);
  EXPECT_FALSE(FoundErrors);
}

TEST_F(OptimizeTest, RowsTheIndexMissesAreCopiedInRowOrderAfterTheOthers) {
  Manager.DeleteIndexKey(Rows[2]->Values(), Rows[2]->Number, 1);
  Manager.Write(true);
  TNOXTableManager& New = Open(*NewTable, ltExclusive);
  ASSERT_TRUE(Manager.Optimize(New, *Stock->Indexes().GetIndex(1)));
  EXPECT_EQ(NewRows(New), (std::vector<std::array<int32_t, 3>>{OldRow(4), OldRow(0), OldRow(2)}));
  EXPECT_EQ(New.GetRowCount(), 3);
}

TEST_F(VerifyTest, OptimizeCarriesTheIdentityCounters) {
  const auto AddSerials = [&](StringView Name) -> TNOXBaseTable& {
    return AddTable(Name, [&](TTableBuilder& B) {
      TNOXColumn* Id = B.Column(u"Id", dtInteger, [](TNOXColumn& C) { C.SetIdentity(true); });
      B.Column(u"Note", dtInteger);
      AddKey(B, Name == u"Serials" ? u"SerialsKey" : u"SerialsNewKey", ctPrimaryKey, {Id});
    });
  };
  TNOXBaseTable& Serials = AddSerials(u"Serials");
  TNOXTableManager& Manager = Open(Serials, ltExclusive);
  std::vector<std::unique_ptr<TTestRow>> Rows;
  for (int32_t i = 0; i < 4; ++i) Rows.push_back(Insert(Manager, [](TTestRow&) {}));
  Delete(Manager, *Rows[3]);
  Manager.Write(true);
  TNOXTableManager& New = Open(AddSerials(u"SerialsNew"), ltExclusive);
  ASSERT_TRUE(Manager.Optimize(New, *Serials.Indexes().GetIndex(0)));
  EXPECT_EQ(New.GetRowsetManager()->LastValue(1), Manager.GetRowsetManager()->LastValue(1));
  // The next row continues the old sequence instead of repeating a value.
  EXPECT_EQ((*Insert(New, [](TTestRow&) {}))[1].AsInteger(), (*Insert(Manager, [](TTestRow&) {}))[1].AsInteger());
}

// ---- damaged files: what a repair logs as fixed stays fixed -----------------------------------------

// Stock with rows 1..6, each with a BLOB of Id x 700 bytes (one to five blocks), closed on disk
// so that a test can damage its files as a crash or a copy would.
struct DamagedFilesTest : VerifyTest {
  DamagedFilesTest() {
    TNOXTableManager& Manager = OpenStock();
    for (int32_t Id = 1; Id <= 6; ++Id) Add(Manager, Id, u"item " + IntegerToStr(Id), Id, Id * 700);
    Manager.Write(true);
    RowsPath = ToUtf8(Manager.GetRowsetManager()->FullFileName());
    IndexPath = ToUtf8(Manager.GetIndexManager()->FullFileName());
    BlobPath = ToUtf8(Manager.GetBlobManager()->FullFileName());
    BlobBlock = Manager.GetBlobManager()->BufferSize();
    BlobHeader = Manager.GetBlobManager()->AvailableHeaderSize();
    IndexPage = Manager.GetIndexManager()->BufferSize();
    CloseAll();
  }
  // Writes Value (little-endian) at Offset of the file.
  static void PatchInteger(const std::string& Path, int64_t Offset, int32_t Value) {
    std::fstream File(Path, std::ios::in | std::ios::out | std::ios::binary);
    File.seekp(Offset);
    for (int32_t i = 0; i < 4; ++i) File.put(char(uint32_t(Value) >> (8 * i) & 0xFF));
  }
  static int64_t FileSize(const std::string& Path) { return int64_t(std::filesystem::file_size(Path)); }
  // Cuts the file or extends it with zero bytes.
  static void Resize(const std::string& Path, int64_t Size) { std::filesystem::resize_file(Path, uintmax_t(Size)); }
  // Every row and its BLOB reads; the count of active rows.
  int32_t ReadEveryRow(TNOXTableManager& Manager) {
    int32_t Active = 0;
    for (int32_t n = 1; n <= Manager.GetRowsetManager()->LastNumber(); ++n) {
      std::unique_ptr<TTestRow> Row = Read(Manager, n);
      if (Row->Buffer().Status() == rsDeleted) continue;
      ++Active;
      EXPECT_NO_THROW((*Row)[4].GetBlobStream()) << "row " << n;
    }
    return Active;
  }
  // After a repair (the table closed): VERIFY finds nothing, also in a second opening, and every row
  // reads.
  void ExpectSound() {
    for (int32_t Pass = 0; Pass < 2; ++Pass) {
      TNOXTableManager& Manager = Open(*Stock, ltShared);
      bool FoundErrors = true;
      const std::vector<String> Lines = Findings(RunVerify(Manager, false, FoundErrors));
      EXPECT_FALSE(FoundErrors) << "pass " << Pass;
      for (const String& Line : Lines) ADD_FAILURE() << "pass " << Pass << ": " << ToUtf8(Line);
      ReadEveryRow(Manager);
      CloseAll();
    }
  }

  std::string RowsPath, IndexPath, BlobPath;
  int32_t BlobBlock = 0, BlobHeader = 0, IndexPage = 0;
};

// NextNumber of the common header: after CheckSum, SignatureDigest, CharacterSet, Encrypted,
// PasswordDigest, UpdateCounter and NextFreeNumber.
constexpr int64_t NextNumberOffset = 49;

TEST_F(DamagedFilesTest, ABlobBlockCountDamagedInTheHeaderIsReportedByVerifyAndMendedForGood) {
  // Far past the file (read-ahead must not fail VERIFY) and below the blocks the rows use (a
  // repair that lost its fix of the count would refuse them).
  for (const int32_t Count : {5307681, 2}) {
    SCOPED_TRACE(Count);
    PatchInteger(BlobPath, NextNumberOffset, Count + 1);
    const String Finding = u"Verification error for the Stock table file " + FromUtf8(BlobPath) +
                           u" (Invalid total BLOB block count (" + IntegerToStr(Count) + u"))";
    bool FoundErrors = false;
    const std::vector<String> Lines = Findings(RunVerify(Open(*Stock, ltShared), false, FoundErrors));
    ASSERT_FALSE(Lines.empty());
    EXPECT_EQ(Lines[0], Finding + u" - Not Fixed");
    CloseAll();
    const std::vector<String> Repair = Findings(RunVerify(OpenStock(), true));
    ASSERT_FALSE(Repair.empty());
    EXPECT_EQ(Repair[0], Finding + u" - Fixed");
    CloseAll();
    ExpectSound();
  }
}

// Found by the table file fuzz target: a header whose buffer count (and free list head with it)
// lies far past the file's end made the first new buffer's write grow the file to there (a memory
// file's memory too). The write is refused until a repair mends the count; then it goes through.
TEST_F(DamagedFilesTest, ACountFarPastTheFileRefusesANewBufferUntilRepairedInsteadOfGrowingTheFile) {
  const struct {
    const std::string& Path;
    int32_t PhotoBytes;
  } Cases[] = {{RowsPath, 0}, {BlobPath, 700}};
  int32_t Id = 7;
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Path);
    const int64_t Size = FileSize(Case.Path);
    PatchInteger(Case.Path, NextNumberOffset - 4, 16777216);
    PatchInteger(Case.Path, NextNumberOffset, 16777216);
    {
      TNOXTableManager& Manager = OpenStock();
      String Message;
      EXPECT_EQ(ErrorCodeOf([&] { Add(Manager, Id, u"new", 1, Case.PhotoBytes); }, &Message), ErrCorrupt);
      EXPECT_NE(Message.find(u"count (16777215)"), String::npos) << ToUtf8(Message);
      CloseAll();
    }
    EXPECT_EQ(FileSize(Case.Path), Size);
    EXPECT_FALSE(Findings(RunVerify(OpenStock(), true)).empty());
    CloseAll();
    Add(OpenStock(), Id, u"new", 1, Case.PhotoBytes);
    CloseAll();
    ExpectSound();
    ++Id;
  }
}

// Every saved finding of the table file fuzz target replays through the target's entry function,
// and no file (a memory file) grows past what its input held and a few new buffers.
TEST(StorageFilesFuzz, FindingsReplayWithinTheSizeOfTheirFiles) {
  for (const auto& [Path, Input] : noxfuzz::SavedInputs(std::filesystem::path(NOX_FIXTURES_DIR) / "storagefiles")) {
    SCOPED_TRACE(Path);
    noxfuzz::storagefiles::TFuzzTable T;
    EXPECT_NO_THROW(noxfuzz::storagefiles::RunOne(T, Input.data(), Input.size()));
    for (TNOXTableFileManager* Manager : std::initializer_list<TNOXTableFileManager*>{&T.Rows(), &T.Blobs(), &T.Updates()}) {
      if (!T.FileManager().FileExists(Manager->FullFileName())) continue;
      const int64_t Size = T.FileManager().OpenFile(Manager->FullFileName(), false, true, false)->GetSize();
      EXPECT_LE(Size, Manager->AvailableHeaderSize() + int64_t(Input.size()) + 16 * int64_t(Manager->BufferSize()))
          << ToUtf8(Manager->FullFileName());
    }
  }
}

TEST_F(DamagedFilesTest, AnIndexFileLongerThanItsPagesIsCutAndItsCountMendedForGood) {
  Resize(IndexPath, FileSize(IndexPath) + IndexPage + IndexPage / 2);
  TNOXTableManager& Manager = OpenStock();
  const std::vector<String> Repair = Findings(RunVerify(Manager, true));
  EXPECT_EQ(Repair.size(), 2u);
  CloseAll();
  ExpectSound();
}

TEST_F(DamagedFilesTest, BlobBlocksOfZerosAddedToTheFileAreFreedByARepairAndReusedByTheNextBlob) {
  const int64_t Size = FileSize(BlobPath);
  Resize(BlobPath, Size + 7 * int64_t(BlobBlock));
  TNOXTableManager& Manager = OpenStock();
  const std::vector<String> Repair = Findings(RunVerify(Manager, true));
  EXPECT_EQ(Repair.size(), 8u) << "the count, and each block of zeros as a start of the wrong type";
  CloseAll();
  ExpectSound();
  // The next BLOB of five blocks takes five of the seven freed blocks instead of growing the file.
  Add(OpenStock(), 7, u"new", 7, 5 * (BlobBlock - 20));
  CloseAll();
  EXPECT_EQ(FileSize(BlobPath), Size + 7 * int64_t(BlobBlock));
  ExpectSound();
}

TEST_F(DamagedFilesTest, ARowNewerThanItsBlobIsFoundAndMendedSoThatTheBlobReads) {
  // Found by the repair fuzz target: one bit of a row's version; its BLOB then raises 1007.
  TNOXTableManager& Manager = OpenStock();
  const int32_t Version = Read(Manager, 2)->Version;
  Tamper(Manager, 2, [&](TNOXRowsetRow& Row) { Row.SetVersion(Version + 64); });
  const String Finding = u"Verification error for the column Photo in the Stock table (Invalid BLOB row version in "
                         u"the row 2 (" + IntegerToStr(Version) + u"))";
  // The rows file's last version is found too (the row now passes it).
  const std::vector<String> Verify = Findings(RunVerify(Manager, false));
  ASSERT_EQ(Verify.size(), 2u);
  EXPECT_EQ(Verify[1], Finding + u" - Not Fixed");
  const std::vector<String> Repair = Findings(RunVerify(Manager, true));
  ASSERT_EQ(Repair.size(), 2u);
  EXPECT_EQ(Repair[1], Finding + u" - Fixed");
  EXPECT_EQ((*Read(Manager, 2))[4].GetBlobStream()->Size(), 1400);
  CloseAll();
  ExpectSound();
}

TEST_F(DamagedFilesTest, NegativeBlobSizesInAStartBlockOrARowWithoutABlockAreMendedSoThatEveryRowReads) {
  // Found by the repair fuzz target: a start block's total size made negative passed the chain
  // check, and the row pass copied it into the row, whose BLOB then raised 1011 after a "Fixed".
  // A row without a block but with a size (negative: 1011 too) was not looked at.
  TNOXTableManager& Manager = OpenStock();
  const int32_t Block2 = (*Read(Manager, 2))[4].GetBlobBlockNumber();
  auto* Start = static_cast<TNOXBlobBlock*>(Manager.GetBlobManager()->GetBlock(Block2, false, 0));
  Start->SetTotalSize(-1094795586);
  Manager.GetBlobManager()->PutBlock(Start);
  TamperValues(Manager, 3, [](TNOXRowsetRowValues& V) {
    V.RowValue(4).SetBlobBlockNumber(0);
    V.RowValue(4).SetBlobSize(-7);
  });
  const std::vector<String> Repair = Findings(RunVerify(Manager, true));
  EXPECT_EQ(Repair.size(), 2u);
  for (const String& Line : Repair) EXPECT_TRUE(Line.ends_with(u" - Fixed")) << ToUtf8(Line);
  EXPECT_EQ((*Read(Manager, 2))[4].GetBlobStream()->Size(), 1400);
  EXPECT_EQ((*Read(Manager, 3))[4].GetBlobStream()->Size(), 0);
  CloseAll();
  ExpectSound();
  // Written after the repair: the mended chain is overwritten in place and the emptied value takes
  // blocks of its own; no other row's bytes change.
  TNOXTableManager& Writer = OpenStock();
  for (const int32_t n : {2, 3})
    Update(Writer, *Read(Writer, n), [&](TTestRow& R) {
      const TBytes Data(size_t(2000), uint8_t(n));
      R[4].GetBlobStream()->SetSize(0);
      R[4].GetBlobStream()->Write(Data.data(), 2000);
    });
  CloseAll();
  ExpectSound();
  TNOXTableManager& Reader = Open(*Stock, ltShared);
  for (int32_t n = 1; n <= 6; ++n) {
    const std::unique_ptr<TTestRow> Row = Read(Reader, n);
    TNOXMemoryStream* Blob = (*Row)[4].GetBlobStream();
    const TBytes Expected(size_t(n == 2 || n == 3 ? 2000 : n * 700), uint8_t(n));
    ASSERT_EQ(Blob->Size(), int32_t(Expected.size())) << "row " << n;
    EXPECT_TRUE(std::equal(Expected.begin(), Expected.end(), Blob->Memory())) << "row " << n;
  }
}

TEST_F(DamagedFilesTest, ABlobFileCutShortThenWrittenAndRepairedLeavesNoTwoRowsSharingABlock) {
  Resize(BlobPath, BlobHeader + 6 * int64_t(BlobBlock));
  {
    TNOXTableManager& Manager = OpenStock();
    // No block is added while the header counts blocks the file no longer holds: a repair first.
    EXPECT_EQ(ErrorCodeOf([&] { Add(Manager, 7, u"new", 7, 1500); }), ErrCorrupt);
    RunVerify(Manager, true);
    for (int32_t Id = 7; Id <= 10; ++Id) Add(Manager, Id, u"new", Id, 1500);
    for (int32_t n = 1; n <= 10; ++n) {
      try {
        std::unique_ptr<TTestRow> Row = Read(Manager, n);
        Update(Manager, *Row, [&](TTestRow& R) {
          const TBytes Data(size_t(2500), uint8_t(n));
          R[4].GetBlobStream()->SetSize(0);
          R[4].GetBlobStream()->Write(Data.data(), 2500);
        });
      } catch (const ENOXException&) {
        // A row whose BLOB lay in the part cut off cannot be changed until it is repaired.
      }
    }
    Manager.Write(true);
    RunVerify(Manager, true);
    CloseAll();
  }
  ExpectSound();
}

// The Stock table on disk files that fail after a given count of writes, cuts and syncs.
struct VerifyFailureTest : VerifyTest {
  VerifyFailureTest() { Database.TableFiles = &Files; }
  ~VerifyFailureTest() override { CloseAll(); }

  TFailingDiskFileManager Files;
};

// Stock with rows 1..12 (every third with a BLOB) whose row 2 breaks the CHECK, on the failing files.
TNOXTableManager& FillDamagedStock(VerifyFailureTest& Test, StringView Name) {
  Test.Stock = &Test.AddStock(Name);
  TNOXTableManager& Manager = Test.OpenStock();
  for (int32_t Id = 1; Id <= 12; ++Id) Test.Add(Manager, Id, u"item " + IntegerToStr(Id), Id, Id % 3 == 0 ? 900 : 0);
  VerifyTest::TamperValues(Manager, 2, [](TNOXRowsetRowValues& V) { V[3].SetAsInteger(-4); });
  return Manager;
}

TEST_F(VerifyFailureTest, ARepairThatFailsAtAnyPointLeavesTheTableAsBeforeOrAsAfter) {
  // The writes, cuts and syncs of a whole repair, counted once.
  TNOXTableManager& Counted = FillDamagedStock(*this, u"Counted");
  Files.Operations = 0;
  bool Found = false;
  ASSERT_TRUE(Counted.Verify(Found, true, false));
  const int32_t Total = Files.Operations;
  CloseAll();
  ASSERT_GT(Total, 10);
  // Every later operation fails (as after a crash, the journal cannot even be rolled back at once),
  // or only that one (the repair may still complete).
  for (int32_t Step = 0; Step < 80; ++Step) {
    const bool Transient = Step % 2 == 1;
    const int32_t FailAfter = Step / 2 * std::max(1, Total / 40);
    if (FailAfter >= Total) break;
    TNOXTableManager& Damaged = FillDamagedStock(*this, u"Stock" + IntegerToStr(Step));
    const String Before = u"Verification error for the " + Stock->GetName() + u" table (Row 2 deleted (The check "
                          u"constraint Positive for the table " + Stock->GetName() + u" has been violated (Check "
                          u"expression evaluated to False))) - Not Fixed";
    Files.FailAfter = FailAfter;
    Files.Transient = Transient;
    bool FoundErrors = false;
    bool Failed = false;
    try {
      Damaged.Verify(FoundErrors, true, false);
    } catch (const std::exception&) {
      Failed = true;
    }
    EXPECT_TRUE(Failed || Transient) << "failing after " << FailAfter;
    Files.FailAfter = -1;
    Files.Transient = false;
    CloseAll();
    // Opened again as the next session would: a journal left behind is rolled back first.
    TNOXTableManager& Manager = OpenStock();
    const std::vector<String> Lines = Findings(RunVerify(Manager, false, FoundErrors));
    const size_t Rows = StoredIds(Manager).size();
    if (FoundErrors) {
      EXPECT_EQ(Lines, std::vector<String>{Before}) << "failing after " << FailAfter;
      EXPECT_EQ(Rows, 12u) << "failing after " << FailAfter;
    } else {
      EXPECT_EQ(Rows, 11u) << "failing after " << FailAfter;
    }
    EXPECT_EQ(IndexRows(Manager, 0).size(), Rows) << "failing after " << FailAfter;
    EXPECT_EQ(IndexRows(Manager, 1).size(), Rows) << "failing after " << FailAfter;
    CloseAll();
  }
}

}  // namespace
}  // namespace nox::test
