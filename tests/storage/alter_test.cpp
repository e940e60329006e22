// ALTER TABLE steps of the table manager: every row copied into a new definition (a type change
// that sets one value NULL and logs it, a new column with its default), the rows file rewritten
// slot by slot (row numbers and RowIDs kept, deleted slots without BLOB links, new identity values
// in slot order), a unique constraint added over duplicate values, an altered index rebuilt over
// a copied index file and a dropped key constraint losing its index, a CHECK constraint checked
// against the stored rows, an identity restart, and the swap of the file sets with the catalog
// save, which leaves the old or the new state after a failure at any point.
#include <algorithm>
#include <map>
#include <optional>

#include "journal_fixtures.h"
#include "noxerror.h"
#include "rowops_fixture.h"

namespace nox::test {
namespace {

constexpr char16_t RowFailure[] = u"The alteration could not complete due to an error with the row %s (%s)";

struct AlterTest : RowOperationsTest {
  // "Items": Id Integer (the primary key ItemsKey), Name VarChar(20), Code VarChar(10), Amount
  // Integer, Photo BLOB. Extra changes or adds to it for a new definition.
  TNOXBaseTable& AddItems(StringView Name, const std::function<void(TTableBuilder&)>& Extra = nullptr) {
    return AddTable(Name, [&](TTableBuilder& B) {
      TNOXColumn* Id = B.Column(u"Id", dtInteger);
      B.Column(u"Name", dtChar, [](TNOXColumn& C) { C.SetLength(20); });
      B.Column(u"Code", dtChar, [](TNOXColumn& C) { C.SetLength(10); });
      B.Column(u"Amount", dtInteger);
      B.Column(u"Photo", dtBlob);
      AddKey(B, u"ItemsKey", ctPrimaryKey, {Id});
      if (Extra) Extra(B);
    });
  }

  // NewTable as the catalog hands it to the steps: the columns, indexes and constraints it shares
  // with the old table by name carry their IDs, each column knows its old position (-1 when new),
  // the table is in maintenance and carries States.
  void PrepareNew(TNOXBaseTable& NewTable, TNOXAlterStates States) {
    std::vector<std::pair<TNOXConstraint*, TNOXIndex*>> Enforcing;
    for (int32_t i = 0; i < NewTable.Constraints().Count(); ++i) {
      TNOXConstraint* Constraint = NewTable.Constraints().GetConstraint(i);
      if (Constraint->EnforcingIndexSet()) Enforcing.emplace_back(Constraint, Constraint->GetEnforcingIndex());
    }
    const auto TakeIDs = [](auto& NewList, auto& OldList) {
      for (int32_t i = 0; i < NewList.Count(); ++i) {
        TNOXConfigObject* Object = NewList.Objects(i);
        if (TNOXConfigObject* Old = OldList.FindByName(Object->GetName(), false)) Object->SetID(Old->ID());
      }
    };
    TakeIDs(NewTable.Columns(), Old_->Columns());
    TakeIDs(NewTable.Indexes(), Old_->Indexes());
    TakeIDs(NewTable.Constraints(), Old_->Constraints());
    for (auto& [Constraint, Index] : Enforcing) {
      Constraint->SetEnforcingIndex(Index);
      Index->SetOwnerConstraint(Constraint);
    }
    for (int32_t i = 0; i < NewTable.Columns().Count(); ++i) {
      TNOXColumn* Column = NewTable.Columns().GetColumn(i);
      auto* Old = static_cast<TNOXColumn*>(Old_->Columns().FindByName(Column->GetName(), false));
      Column->SetOldPosition(Old != nullptr ? Old->Position() : -1);
    }
    NewTable.SetMaintenance(true);
    NewTable.SetAlterState(States);
  }

  TTestRow& AddRow(int32_t Id, StringView Name, StringView Code, std::optional<int32_t> Amount = {},
                   StringView Photo = u"") {
    Rows.push_back(Insert(*OldManager, [&](TTestRow& R) {
      R[1].SetAsInteger(Id);
      R[2].SetAsString(Name);
      R[3].SetAsString(Code);
      if (Amount) R[4].SetAsInteger(*Amount);
      if (!Photo.empty()) R[5].SetAsBytes(AsBytes(Photo));
    }));
    return *Rows.back();
  }

  void OpenOld(const std::function<void(TTableBuilder&)>& Extra = nullptr) {
    Old_ = &AddItems(u"Items", Extra);
    OldManager = &Open(*Old_, ltExclusive);
  }

  // The log lines and status texts that contain Part.
  std::vector<String> MessagesWith(StringView Part) {
    std::vector<String> Found;
    for (const String& Message : Session.Messages)
      if (Message.find(Part) != String::npos) Found.push_back(Message);
    return Found;
  }

  static std::vector<uint8_t> AsBytes(StringView Text) {
    const std::string Utf8 = ToUtf8(Text);
    return std::vector<uint8_t>(Utf8.begin(), Utf8.end());
  }
  static String TextOf(TNOXValue& Value) {
    const TBytes Bytes = Value.AsBytes();
    return FromUtf8(std::string(Bytes.begin(), Bytes.end()));
  }

  TNOXBaseTable* Old_ = nullptr;
  TNOXTableManager* OldManager = nullptr;
  std::vector<std::unique_ptr<TTestRow>> Rows;
};

TEST_F(AlterTest, AlterConvertsEveryRowAndGivesNewColumnsTheirValues) {
  OpenOld();
  const int32_t RowID1 = AddRow(1, u"a", u"12")[0].AsInteger();
  AddRow(2, u"b", u"x1");
  Delete(*OldManager, *Rows.back());
  AddRow(3, u"c", u"oops");
  const int32_t RowID3 = (*Rows.back())[0].AsInteger();
  // Code becomes an Integer; Status VarChar(10) DEFAULT 'new' and Seq, an identity, are added.
  TNOXBaseTable& NewTable = AddItems(u"ItemsNew", [](TTableBuilder& B) {
    B.Table().Columns().GetColumn(3)->SetDataType(dtInteger);
    B.Column(u"Status", dtChar, [](TNOXColumn& C) {
      C.SetLength(10);
      C.SetDefaulted(true);
      C.SetDefaultExpression(u"'new'");
    });
    B.Column(u"Seq", dtInteger, [](TNOXColumn& C) { C.SetIdentity(true); });
  });
  PrepareNew(NewTable, {asRebuild, asRebuildAll, asRebuildRows, asColumnsAltered});
  TNOXTableManager& New = Open(NewTable, ltExclusive);

  ASSERT_TRUE(OldManager->Alter(New));
  // The live rows lie one after another, with their RowIDs.
  EXPECT_EQ(New.GetRowCount(), 2);
  auto First = Read(New, 1);
  auto Second = Read(New, 2);
  EXPECT_EQ((*First)[0].AsInteger(), RowID1);
  EXPECT_EQ((*Second)[0].AsInteger(), RowID3);
  EXPECT_EQ((*First)[3].AsInteger(), 12);
  EXPECT_TRUE((*Second)[3].Null());
  EXPECT_EQ((*First)[6].AsString(), u"new");
  EXPECT_EQ((*Second)[6].AsString(), u"new");
  EXPECT_EQ((*First)[7].AsInteger(), 1);
  EXPECT_EQ((*Second)[7].AsInteger(), 2);
  EXPECT_EQ(IndexRows(New, 0), (std::vector<int32_t>{1, 2}));
  // The header counters carry over: the next RowID follows the old table's.
  EXPECT_EQ(New.GetRowsetManager()->LastRowID(), OldManager->GetRowsetManager()->LastRowID());
  // One NULL line, naming the column and the row by its key.
  const std::vector<String> Nulls = MessagesWith(u"has been set to NULL");
  ASSERT_EQ(Nulls.size(), 1u);
  EXPECT_EQ(Nulls[0].rfind(u"The value for the Code column has been set to NULL for the row 3 due to an error (", 0),
            0u);
}

TEST_F(AlterTest, AlterRowsKeepsEverySlotAndClearsDeletedOnes) {
  OpenOld();
  AddRow(1, u"a", u"x", 5, u"first photo");
  AddRow(2, u"b", u"y", 6, u"second photo");
  AddRow(3, u"c", u"z", 7, u"third photo");
  Delete(*OldManager, *Rows[1]);
  TNOXBaseTable& NewTable = AddItems(u"ItemsNew", [](TTableBuilder& B) {
    B.Column(u"Seq", dtInteger, [](TNOXColumn& C) { C.SetIdentity(true); });
  });
  PrepareNew(NewTable, {asRebuild, asRebuildRows, asRebuildIndexes, asRebuildAllIndexes, asColumnsAltered});
  TNOXTableManager& New = Open(NewTable, ltExclusive);

  ASSERT_TRUE(OldManager->AlterRows(New));
  ASSERT_TRUE(OldManager->AlterIndexes(New));
  TNOXRowsetManager& NewRows = *New.GetRowsetManager();
  EXPECT_EQ(NewRows.LastNumber(), 3);
  EXPECT_EQ(New.GetRowCount(), 2);
  for (int32_t Slot : {1, 3}) {
    auto Row = Read(New, Slot);
    auto OldRow = Read(*OldManager, Slot);
    EXPECT_EQ((*Row)[0].AsInteger(), (*OldRow)[0].AsInteger()) << Slot;
    EXPECT_EQ((*Row)[1].AsInteger(), Slot);
    EXPECT_EQ(TextOf((*Row)[5]), TextOf((*OldRow)[5])) << Slot;
    EXPECT_FALSE(TextOf((*Row)[5]).empty());
  }
  // New identity values in slot order.
  EXPECT_EQ((*Read(New, 1))[6].AsInteger(), 1);
  EXPECT_EQ((*Read(New, 3))[6].AsInteger(), 2);
  // The deleted slot keeps its header and nothing of the old row: no BLOB link into a BLOB file
  // that now holds other rows' blocks.
  auto Deleted = Read(New, 2);
  EXPECT_EQ(Deleted->Buffer().Status(), rsDeleted);
  EXPECT_EQ(Deleted->Buffer().Version(), Read(*OldManager, 2)->Buffer().Version());
  EXPECT_EQ(Deleted->Values().RowValue(5).GetBlobBlockNumber(), 0);
  const TNOXMemoryStream& Bytes = Deleted->Buffer().BufferStream();
  const auto* Body = static_cast<const uint8_t*>(Bytes.Memory());
  EXPECT_TRUE(std::all_of(Body + RowsetRowHeaderSize, Body + NewRows.BufferSize(), [](uint8_t B) { return B == 0; }));
  // The free list carries over: the next insert reuses the deleted slot.
  EXPECT_EQ(NewRows.NextFreeNumber(), 2);
  EXPECT_EQ(IndexRows(New, 0), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(MessagesWith(u"Altering rows").size(), 1u);
}

TEST_F(AlterTest, AddingAUniqueConstraintFindsDuplicates) {
  OpenOld();
  AddRow(1, u"b", u"x");
  AddRow(2, u"a", u"y");
  AddRow(3, u"b", u"z");
  const auto AddUnique = [&](StringView Name) {
    TNOXBaseTable& NewTable = AddItems(Name, [](TTableBuilder& B) {
      B.Constraint(u"UniqueName", ctUnique, {B.Table().Columns().GetColumn(2)});
    });
    PrepareNew(NewTable, {asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAdded});
    return &Open(NewTable, ltExclusive);
  };
  TNOXTableManager& New = *AddUnique(u"ItemsNew");
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { OldManager->AlterConstraints(New); }, &Message), ErrConstraint);
  const std::vector<String> Failures = MessagesWith(u"could not complete");
  ASSERT_EQ(Failures.size(), 1u);
  EXPECT_EQ(Failures[0], FormatMsg(RowFailure, {u"3", Message}));
  EXPECT_EQ(MessagesWith(u"Adding").size(), 1u);

  // Without the duplicate the constraint gets its index, filled in key order.
  Update(*OldManager, *Rows[2], [](TTestRow& R) { R[2].SetAsString(u"c"); });
  TNOXTableManager& Next = *AddUnique(u"ItemsNext");
  ASSERT_TRUE(OldManager->AlterConstraints(Next));
  TNOXConstraint& Unique = *Next.BaseTable().Constraints().GetConstraint(1);
  TNOXIndex* Index = Unique.GetEnforcingIndex();
  ASSERT_NE(Index, nullptr);
  EXPECT_EQ(Index->IndexType(), itUnique);
  EXPECT_EQ(IndexRows(Next, Index->Position()), (std::vector<int32_t>{2, 1, 3}));
  EXPECT_EQ(IndexRows(Next, 0), (std::vector<int32_t>{1, 2, 3}));  // the copied primary key
}

TEST_F(AlterTest, AlteredIndexIsRebuiltAndDroppedKeyLosesItsIndex) {
  // The old table has a unique constraint on Code and an index ByName on Name; the new one drops
  // the constraint (its index is still listed until the step drops it) and moves ByName to Amount,
  // whose key is smaller than the one the copied tree was built with.
  OpenOld([](TTableBuilder& B) {
    AddKey(B, u"UniqueCode", ctUnique, {B.Table().Columns().GetColumn(3)});
    B.Index(u"ByName", itPlain, {B.Table().Columns().GetColumn(2)});
  });
  AddRow(1, u"c", u"x", 30);
  AddRow(2, u"a", u"y", 10);
  AddRow(3, u"b", u"z", 20);
  TNOXBaseTable& NewTable = AddItems(u"ItemsNew", [](TTableBuilder& B) {
    B.Index(u"UniqueCode", itUnique, {B.Table().Columns().GetColumn(3)});
    B.Index(u"ByName", itPlain, {B.Table().Columns().GetColumn(4)})->SetAltered(true);
  });
  PrepareNew(NewTable, {asRebuild, asRebuildIndexes, asIndexesAltered, asConstraintsAltered, asKeyConstraintDropped});
  TNOXTableManager& New = Open(NewTable, ltExclusive);
  ASSERT_TRUE(OldManager->AlterIndexes(New));
  ASSERT_TRUE(OldManager->AlterConstraints(New));
  ASSERT_EQ(NewTable.Indexes().Count(), 2);
  EXPECT_EQ(New.GetIndexManager()->IndexCount(), 2);
  EXPECT_EQ(NewTable.Indexes().GetIndex(1)->GetName(), u"ByName");
  EXPECT_EQ(IndexRows(New, 1), (std::vector<int32_t>{2, 3, 1}));
  EXPECT_EQ(IndexRows(New, 0), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(MessagesWith(u"Dropping").size(), 1u);
  EXPECT_EQ(MessagesWith(u"Altering").size(), 1u);
}

TEST_F(AlterTest, AddedCheckConstraintIsCheckedAgainstStoredRows) {
  OpenOld();
  AddRow(1, u"a", u"x", 5);
  AddRow(2, u"b", u"y", -1);
  TNOXBaseTable& NewTable = AddItems(u"ItemsNew", [](TTableBuilder& B) {
    B.Constraint(u"Positive", ctCheck, {}, [](TNOXConstraint& C) { C.SetCheckExpression(u"Amount > 0"); });
  });
  PrepareNew(NewTable, {asConstraintsAltered, asCheckConstraintAdded});
  NewTable.Compile();
  EXPECT_EQ(ErrorCodeOf([&] { OldManager->AlterCheckConstraints(NewTable); }), ErrConstraint);
  ASSERT_EQ(MessagesWith(u"could not complete").size(), 1u);
  EXPECT_NE(MessagesWith(u"could not complete")[0].find(u"row 2 ("), String::npos);
  // Passing rows pass.
  Update(*OldManager, *Rows[1], [](TTestRow& R) { R[4].SetAsInteger(3); });
  EXPECT_TRUE(OldManager->AlterCheckConstraints(NewTable));
}

TEST_F(AlterTest, IdentityRestartChangesOnlyTheCounter) {
  TNOXBaseTable& Counted = AddTable(u"Counted", [](TTableBuilder& B) {
    TNOXColumn* Id = B.Column(u"Id", dtInteger, [](TNOXColumn& C) { C.SetIdentity(true); });
    AddKey(B, u"CountedKey", ctPrimaryKey, {Id});
  });
  TNOXTableManager& Manager = Open(Counted, ltExclusive);
  for (int i = 0; i < 3; ++i) Insert(Manager, [](TTestRow&) {});
  Manager.Write(true);
  const TBytes RowsBefore = FileOnDisk(*Manager.GetRowsetManager());
  TNOXBaseTable& NewTable = AddTable(u"CountedNew", [](TTableBuilder& B) {
    TNOXColumn* Id = B.Column(u"Id", dtInteger, [](TNOXColumn& C) {
      C.SetIdentity(true);
      C.SetSeedValue(100);
      C.SetAlterRestartIdentity(true);
    });
    AddKey(B, u"CountedKey", ctPrimaryKey, {Id});
  });
  EXPECT_TRUE(Manager.AlterIdentityColumns(NewTable));
  Manager.Write(true);
  const TBytes RowsAfter = FileOnDisk(*Manager.GetRowsetManager());
  // Every row as it was (the rows end the file): only the header changed.
  ASSERT_EQ(RowsAfter.size(), RowsBefore.size());
  const auto RowsStart = ptrdiff_t(RowsAfter.size()) - 3 * ptrdiff_t(Manager.GetRowSize());
  EXPECT_TRUE(std::equal(RowsBefore.begin() + RowsStart, RowsBefore.end(), RowsAfter.begin() + RowsStart));
  EXPECT_NE(RowsBefore, RowsAfter);
  auto Row = Insert(Manager, [](TTestRow&) {});
  EXPECT_EQ((*Read(Manager, Row->Number))[1].AsInteger(), 101);
}

// Disk files whose reads give nothing while CutReads is set.
class TShortReadFileManager : public TNOXOSFileManager {
public:
  TShortReadFileManager() : TNOXOSFileManager(nullptr) {}
  std::unique_ptr<TNOXFile> CreateFileObject() override;
  bool CutReads = false;
};

class TShortReadFile : public TNOXOSFile {
public:
  explicit TShortReadFile(TShortReadFileManager* Owner) : TNOXOSFile(Owner), FOwner(Owner) {}
  using TNOXOSFile::Read;
  int32_t Read(void* Buffer, int32_t Count) override { return FOwner->CutReads ? 0 : TNOXOSFile::Read(Buffer, Count); }

private:
  TShortReadFileManager* FOwner;
};

std::unique_ptr<TNOXFile> TShortReadFileManager::CreateFileObject() { return std::make_unique<TShortReadFile>(this); }

struct ShortReadTest : AlterTest {
  ShortReadTest() { Database.TableFiles = &Files; }
  ~ShortReadTest() override {
    Rows.clear();
    CloseAll();  // before the files they use
  }
  TShortReadFileManager Files;
};

TEST_F(ShortReadTest, IndexFileCopyCutShortFails) {
  OpenOld();
  AddRow(1, u"a", u"x");
  TNOXBaseTable& NewTable = AddItems(u"ItemsNew", [](TTableBuilder& B) {
    B.Constraint(u"UniqueName", ctUnique, {B.Table().Columns().GetColumn(2)});
  });
  PrepareNew(NewTable, {asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAdded});
  TNOXTableManager& New = Open(NewTable, ltExclusive);
  OldManager->Flush();
  Files.CutReads = true;
  EXPECT_EQ(ErrorCodeOf([&] { OldManager->CopyIndexFile(New); }), ErrFileManager);
  Files.CutReads = false;
}

// ---- the swap of the file sets ----------------------------------------------------------------------

struct ReplaceFilesTest : AlterTest {
  ReplaceFilesTest() { Database.TableFiles = &Files; }
  ~ReplaceFilesTest() override {
    Rows.clear();
    CloseAll();  // before the files they use
  }

  String CatalogName() { return Database.GetDatabaseFullPath() + u"Catalog.Test"; }
  void WriteCatalog(StringView Text) {
    std::unique_ptr<TNOXFileStream> Stream = Files.FileExists(CatalogName())
                                                 ? Files.OpenFile(CatalogName(), false, false, false)
                                                 : Files.CreateFile(CatalogName(), false, false, false);
    Stream->SetSize(0);
    const std::string Bytes = ToUtf8(String(Text));
    Stream->SetPosition(0);
    if (Stream->Write(Bytes.data(), int32_t(Bytes.size())) != int32_t(Bytes.size())) throw Exception(u"short write");
    Stream->Flush();
  }
  String ReadCatalog() {
    const TBytes Bytes = FileBytes(Files, CatalogName());
    return FromUtf8(std::string(Bytes.begin(), Bytes.end()));
  }
  // The files of both sets and the catalog, by name.
  std::map<String, TBytes> Snapshot(const std::vector<String>& Names) {
    std::map<String, TBytes> Result;
    for (const String& Name : Names)
      if (Files.FileExists(Name)) Result[Name] = FileBytes(Files, Name);
    return Result;
  }
  void Restore(const std::map<String, TBytes>& State, const std::vector<String>& Names) {
    for (const String& Name : Names)
      if (Files.FileExists(Name) && State.count(Name) == 0) Files.DeleteFile(Name);
    for (const auto& [Name, Bytes] : State) {
      std::unique_ptr<TNOXFileStream> Stream = Files.FileExists(Name) ? Files.OpenFile(Name, false, false, false)
                                                                      : Files.CreateFile(Name, false, false, false);
      Stream->SetSize(0);
      Stream->SetPosition(0);
      if (!Bytes.empty()) Stream->Write(Bytes.data(), int32_t(Bytes.size()));
    }
  }

  TFailingDiskFileManager Files;
};

TEST_F(ReplaceFilesTest, FailureAtAnyPointLeavesTheOldOrTheNewState) {
  OpenOld();
  AddRow(1, u"a", u"12", 1, u"photo");
  AddRow(2, u"b", u"34", 2);
  TNOXBaseTable& NewTable = AddItems(u"ItemsNew", [](TTableBuilder& B) {
    B.Table().Columns().GetColumn(3)->SetDataType(dtInteger);
  });
  PrepareNew(NewTable, {asRebuild, asRebuildAll, asRebuildRows});
  TNOXTableManager& New = Open(NewTable, ltExclusive);
  ASSERT_TRUE(OldManager->Alter(New));
  const std::vector<String> OldNames = {OldManager->GetRowsetManager()->FullFileName(),
                                        OldManager->GetIndexManager()->FullFileName(),
                                        OldManager->GetBlobManager()->FullFileName()};
  const std::vector<String> NewNames = {New.GetRowsetManager()->FullFileName(), New.GetIndexManager()->FullFileName(),
                                        New.GetBlobManager()->FullFileName()};
  TNOXTableManager* OldTable = OldManager;
  TNOXTableManager* NewTableManager = &New;
  // Both closed, as the database manager closes them before the swap.
  for (TNOXTableManager* Manager : {OldTable, NewTableManager}) {
    Manager->SetKeepOpen(false);
    Manager->Close(false, true, true);
  }
  WriteCatalog(u"old catalog");
  std::vector<String> All = OldNames;
  All.insert(All.end(), NewNames.begin(), NewNames.end());
  All.push_back(CatalogName());
  const std::map<String, TBytes> Start = Snapshot(All);
  std::map<String, TBytes> NewState;
  for (size_t k = 0; k < OldNames.size(); ++k) NewState[OldNames[k]] = Start.at(NewNames[k]);

  bool Done = false;
  int32_t Point = 0;
  for (; !Done && Point < 500; ++Point) {
    Restore(Start, All);
    Files.FailAfter = Point;
    try {
      OldTable->ReplaceFiles(*NewTableManager, CatalogName(), [&] { WriteCatalog(u"new catalog"); });
      Done = true;
    } catch (const std::exception&) {
    }
    Files.FailAfter = -1;
    // What a crash leaves, the next opener rolls back.
    TNOXRollbackJournal::RecoverFolder(Files, Database.GetDatabaseFullPath());
    if (Done) {
      EXPECT_EQ(ReadCatalog(), u"new catalog");
      for (const String& Name : OldNames) EXPECT_EQ(FileBytes(Files, Name), NewState.at(Name)) << Point;
      for (const String& Name : NewNames) EXPECT_FALSE(Files.FileExists(Name)) << Point;
    } else {
      ASSERT_EQ(ReadCatalog(), u"old catalog") << Point;
      for (const String& Name : OldNames) ASSERT_EQ(FileBytes(Files, Name), Start.at(Name)) << Point;
    }
  }
  EXPECT_TRUE(Done);
  EXPECT_GT(Point, 5);
}

TEST_F(ReplaceFilesTest, AnAddedColumnReplacesOnlyTheRowsAndKeepsTheIndexFile) {
  OpenOld();
  AddRow(1, u"a", u"x", 1, u"photo");
  AddRow(2, u"b", u"y", 2);
  TNOXBaseTable& NewTable = AddItems(u"ItemsNew", [](TTableBuilder& B) { B.Column(u"Extra", dtInteger); });
  PrepareNew(NewTable, {asRebuild, asRebuildRows, asColumnsAltered, asColumnAdded});
  TNOXTableManager& New = Open(NewTable, ltExclusive);
  ASSERT_TRUE(OldManager->AlterRows(New));
  const String OldRows = OldManager->GetRowsetManager()->FullFileName();
  const String OldIndex = OldManager->GetIndexManager()->FullFileName();
  const String NewRows = New.GetRowsetManager()->FullFileName();
  for (TNOXTableManager* Manager : {OldManager, &New}) {
    Manager->SetKeepOpen(false);
    Manager->Close(false, true, true);
  }
  const TBytes IndexBefore = FileBytes(Files, OldIndex);
  const TBytes RowsAfter = FileBytes(Files, NewRows);

  OldManager->ReplaceFiles(New, String(), [] {});
  // The rows were rebuilt, the indexes were not: the new, empty index file must not replace the old.
  EXPECT_EQ(FileBytes(Files, OldRows), RowsAfter);
  EXPECT_EQ(FileBytes(Files, OldIndex), IndexBefore);
  EXPECT_FALSE(Files.FileExists(NewRows));
}

// The checksum a table file's header starts with.
uint32_t HeaderCheckSumOf(const TBytes& File) {
  return uint32_t(File[0]) | uint32_t(File[1]) << 8 | uint32_t(File[2]) << 16 | uint32_t(File[3]) << 24;
}

TEST_F(ReplaceFilesTest, AKeptFileTakesTheSavedCheckSumInTheSameStep) {
  OpenOld();
  AddRow(1, u"a", u"x", 1, u"photo");
  TNOXBaseTable& NewTable = AddItems(u"ItemsNew", [](TTableBuilder& B) { B.Column(u"Extra", dtInteger); });
  PrepareNew(NewTable, {asRebuild, asRebuildRows, asColumnsAltered, asColumnAdded});
  TNOXTableManager& New = Open(NewTable, ltExclusive);
  ASSERT_TRUE(OldManager->AlterRows(New));
  const std::vector<String> Names = {OldManager->GetRowsetManager()->FullFileName(),
                                     OldManager->GetIndexManager()->FullFileName(),
                                     New.GetRowsetManager()->FullFileName(), CatalogName()};
  for (TNOXTableManager* Manager : {OldManager, &New}) {
    Manager->SetKeepOpen(false);
    Manager->Close(false, true, true);
  }
  WriteCatalog(u"old catalog");
  const std::map<String, TBytes> Start = Snapshot(Names);
  TNOXBaseTable& Old = OldManager->BaseTable();
  const uint32_t OldCheckSum = Old.CheckSum();
  const uint32_t NewCheckSum = OldCheckSum + 1;
  // The saved catalog gives the table a new checksum; the kept index file's header must follow in
  // the same step, or the table no longer opens.
  bool Done = false;
  int32_t Point = 0;
  for (; !Done && Point < 500; ++Point) {
    Restore(Start, Names);
    Old.AssignCheckSum(OldCheckSum);
    Files.FailAfter = Point;
    try {
      OldManager->ReplaceFiles(New, CatalogName(), [&] {
        WriteCatalog(u"new catalog");
        Old.AssignCheckSum(NewCheckSum);
      });
      Done = true;
    } catch (const std::exception&) {
    }
    Files.FailAfter = -1;
    TNOXRollbackJournal::RecoverFolder(Files, Database.GetDatabaseFullPath());
    if (!Done) {
      ASSERT_EQ(ReadCatalog(), u"old catalog") << Point;
      ASSERT_EQ(FileBytes(Files, Names[0]), Start.at(Names[0])) << Point;
      // A rolled-back header differs only in its update counter, moved on for other readers.
      ASSERT_EQ(HeaderCheckSumOf(FileBytes(Files, Names[1])), OldCheckSum) << Point;
    }
  }
  ASSERT_TRUE(Done);
  EXPECT_EQ(HeaderCheckSumOf(FileBytes(Files, Names[1])), NewCheckSum);
}

}  // namespace
}  // namespace nox::test
