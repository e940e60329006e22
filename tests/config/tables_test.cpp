// Base tables: storage settings, lock layout, the system key, foreign-key bookkeeping, ALTER
// effects, the record and the structure checksum.
#include <gtest/gtest.h>

#include "noxinfotables.h"
#include "noxlocktype.h"
#include "table_fixtures.h"

namespace nox::test {
namespace {

using Tables = TableTest;
// Character set 0 halves the defaults that UnicodeDefaults expects: pages of 4096 instead of 8192,
// and BLOB and publish blocks of 512 instead of 1024.
struct AnsiTables : TableTest {
  AnsiTables() : TableTest(0) {}
};

TEST_F(AnsiTables, DefaultsAndRoundedSettings) {
  TNOXBaseTable& Table = NewTable(u"T");
  EXPECT_EQ(Table.IndexPageSize(), 4096);
  EXPECT_EQ(Table.BlobBlockSize(), 512);
  EXPECT_EQ(Table.PublishBlockSize(), 512);
  EXPECT_EQ(Table.MaxRowBufferSize(), 32768);
  EXPECT_EQ(Table.MaxIndexBufferSize(), 65536);
  EXPECT_EQ(Table.MaxBlobBufferSize(), 32768);
  EXPECT_EQ(Table.MaxPublishBufferSize(), 32768);
  Table.SetIndexPageSize(4100);
  // The size is rounded up, not down or to an error: 4100 lies between 512 * 8 = 4096 and 513 * 8
  // = 4104, and becomes 4104.
  EXPECT_EQ(Table.IndexPageSize(), 4104);
  // A buffer size that is too small is raised to a floor, and the floors differ: 1000 becomes 4096
  // for rows but 8192 for indexes. Block sizes behave otherwise; StorageValidationMessages shows
  // them failing in Validate.
  Table.SetMaxRowBufferSize(1000);
  EXPECT_EQ(Table.MaxRowBufferSize(), 4096);
  Table.SetMaxIndexBufferSize(1000);
  EXPECT_EQ(Table.MaxIndexBufferSize(), 8192);
}

TEST_F(Tables, UnicodeDefaults) {
  TNOXBaseTable& Table = NewTable(u"T");
  EXPECT_EQ(Table.IndexPageSize(), 8192);
  EXPECT_EQ(Table.BlobBlockSize(), 1024);
  EXPECT_EQ(Table.PublishBlockSize(), 1024);
}

TEST_F(AnsiTables, StorageValidationMessages) {
  struct Case {
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*Set)(TNOXBaseTable&);
    const char16_t* Message;
  };
  // The three sizes are multiples of 8 already, so rounding cannot lift them over their minimum;
  // 56, for instance, is the last multiple of 8 below 64.
  const Case Cases[] = {
      {[](TNOXBaseTable& T) { T.SetIndexPageSize(1000); }, u"The index page size is below the minimum of 1024"},
      {[](TNOXBaseTable& T) { T.SetBlobBlockSize(56); }, u"The BLOB block size is below the minimum of 64"},
      {[](TNOXBaseTable& T) { T.SetPublishBlockSize(8); },
       u"The published updates log block size is below the minimum of 64"},
      {[](TNOXBaseTable& T) { T.SetPublishCompression(10); }, u"The compression 10 is invalid"},
  };
  for (const Case& C : Cases) {
    TNOXBaseTable& Table = NewTable(u"T");
    C.Set(Table);
    // The setters run outside ErrorOf because they accept the bad value; the error is raised by
    // Validate. Its message must name both the setting and the table.
    const String Message = ErrorOf(ErrMetadata, [&] { Table.Validate(); });
    EXPECT_NE(Message.find(C.Message), String::npos) << ToUtf8(Message);
    EXPECT_NE(Message.find(u"table T"), String::npos) << ToUtf8(Message);
    // Remove takes the table out of the list without freeing it, hence the delete. Without the
    // removal, the next case would add a second table named T.
    TableList.Remove(&Table);
    delete &Table;
  }
}

// The numbers fit three regions in a row. Shared ranges start at 12289 and take 4096 bytes a slot;
// transaction locks start at 16789505 and take one byte a slot; read ranges start at 16793601. The
// gaps are 4096 * 4096 and 4096 bytes, which is room for 4096 slots in each of the first two
// regions.
TEST_F(Tables, LockLayoutBySlot) {
  TNOXBaseTable& Table = NewTable(u"T");
  Table.SetLockSlot(1);
  EXPECT_EQ(Table.GetLockOffset(ltShared), 12289);
  EXPECT_EQ(Table.GetLockRange(ltShared), 4096);
  EXPECT_EQ(Table.GetLockOffset(ltRead), 16793601);
  EXPECT_EQ(Table.GetLockOffset(ltTransaction), 16789505);
  EXPECT_EQ(Table.GetLockRange(ltTransaction), 1);
  // Moving up one slot shifts the shared, exclusive, read and write ranges by 4096 but the
  // transaction byte by 1. Exclusive lies in the same region as shared, and write in the same
  // region as read, so that the two kinds can conflict.
  Table.SetLockSlot(2);
  EXPECT_EQ(Table.GetLockOffset(ltExclusive), 12289 + 4096);
  EXPECT_EQ(Table.GetLockOffset(ltWrite), 16793601 + 4096);
  EXPECT_EQ(Table.GetLockOffset(ltTransaction), 16789506);
  EXPECT_EQ(Table.GetLockRange(ltNone), 0);
}

TEST_F(Tables, SystemPrimaryKeyAndTheOneKeyRule) {
  TNOXBaseTable& Table = NewTable(u"T");
  Table.CreateSystemColumns();
  TNOXColumn& Name = AddColumn(Table, u"Name", dtChar, 10);
  // The table has no primary key yet, so this call makes a hidden one on the row ID. It relies on
  // CreateSystemColumns having added __RowID before.
  Table.CheckForPrimaryKeyConstraint();
  ASSERT_EQ(Table.Constraints().Count(), 1);
  TNOXConstraint* Key = Table.Constraints().GetConstraint(0);
  EXPECT_EQ(Key->GetName(), u"__PrimaryKey");
  EXPECT_TRUE(Key->Hidden());
  // Key and index point at each other: the key knows the index that enforces it, and the index
  // knows the constraint that owns it.
  TNOXIndex* Index = Key->GetEnforcingIndex();
  ASSERT_NE(Index, nullptr);
  EXPECT_EQ(Index->GetName(), u"__PrimaryKey");
  EXPECT_EQ(Index->IndexType(), itPrimaryKey);
  EXPECT_EQ(Index->GetOwnerConstraint(), Key);
  EXPECT_EQ(Index->IndexColumns().GetIndexColumn(0)->GetName(), u"__RowID");

  // A hidden system key counts as the table's one primary key, so Add refuses a declared one
  // beside it. Second still owns the refused constraint and frees it.
  auto Second = NewConstraint(Table, u"Other", ctPrimaryKey, {&Name});
  ErrorOf(ErrAlreadyExists, [&] { Table.Constraints().Add(Second.get()); });
  // The one-key rule does not reach unique constraints: two of them may even cover the same
  // column.
  AddConstraint(Table, u"U1", ctUnique, {&Name});
  AddConstraint(Table, u"U2", ctUnique, {&Name});

  // Removing the system key takes its index along. The index count of 0 also shows that adding U1
  // and U2 created no indexes, and the second call returns false because no system key is left.
  EXPECT_TRUE(Table.RemoveSystemConstraint(false));
  EXPECT_EQ(Table.Indexes().Count(), 0);
  EXPECT_EQ(Table.Constraints().Count(), 2);
  EXPECT_FALSE(Table.RemoveSystemConstraint(false));
}

TEST_F(Tables, DependsUponTableSkipsForeignKeysToItself) {
  TNOXBaseTable& A = NewTable(u"A");
  TNOXBaseTable& B = NewTable(u"B");
  TNOXBaseTable& C = NewTable(u"C");
  TNOXBaseTable& Unrelated = NewTable(u"D");
  TNOXColumn& AId = AddColumn(A, u"Id", dtInteger);
  TNOXColumn& AParent = AddColumn(A, u"Parent", dtInteger);
  TNOXColumn& ABId = AddColumn(A, u"BId", dtInteger);
  TNOXColumn& BId = AddColumn(B, u"Id", dtInteger);
  TNOXColumn& BCId = AddColumn(B, u"CId", dtInteger);
  TNOXColumn& CId = AddColumn(C, u"Id", dtInteger);
  TNOXConstraint& AKey = AddConstraint(A, u"AKey", ctPrimaryKey, {&AId});
  TNOXConstraint& BKey = AddConstraint(B, u"BKey", ctPrimaryKey, {&BId});
  TNOXConstraint& CKey = AddConstraint(C, u"CKey", ctPrimaryKey, {&CId});
  AddForeignKey(A, u"ToSelf", &AParent, A, AKey, &AId);  // first foreign key: to itself
  AddForeignKey(A, u"ToB", &ABId, B, BKey, &BId);
  AddForeignKey(B, u"ToC", &BCId, C, CKey, &CId);

  // The self-reference comes first in A's constraints, so the search must neither count it as a
  // link to Unrelated nor stop at it: ToB, the next one, still has to be found.
  EXPECT_FALSE(A.DependsUponTable(&Unrelated)) << "a key to its own rows links to no other table";
  EXPECT_TRUE(A.DependsUponTable(&B));
  // The dependency is followed through other tables: A has no key to C, but reaches it by ToB and
  // then ToC.
  EXPECT_TRUE(A.DependsUponTable(&C));
  EXPECT_FALSE(C.DependsUponTable(&A));
  EXPECT_FALSE(B.DependsUponTable(&A));

  AddForeignKey(C, u"ToA", &CId, A, AKey, &AId);  // a cycle A -> B -> C -> A
  // In a cycle each table depends upon the other, so the answer no longer gives an order in which
  // one of them comes first.
  EXPECT_TRUE(C.DependsUponTable(&A));
  EXPECT_TRUE(A.DependsUponTable(&C));
  EXPECT_FALSE(Unrelated.DependsUponTable(&A));

  // The slots are given out of step with the names, so the expected order B, C, A can be seen to
  // follow the slots 1, 2, 3.
  A.SetLockSlot(3);
  B.SetLockSlot(1);
  C.SetLockSlot(2);
  A.SetupConstraintTables();
  // A appears once in its own list, although both ToSelf and ToA lead to it.
  ASSERT_EQ(A.ConstraintTables().Count(), 3);
  EXPECT_EQ(A.ConstraintTables().Objects(0), &B);
  EXPECT_EQ(A.ConstraintTables().Objects(1), &C);
  EXPECT_EQ(A.ConstraintTables().Objects(2), &A);
  EXPECT_TRUE(A.IsTargetOfForeignKey());
}

TEST_F(Tables, CandidateKeyForForeignKeyColumns) {
  TNOXBaseTable& Table = NewTable(u"Parts");
  TNOXColumn& Id = AddColumn(Table, u"Id", dtInteger);
  TNOXColumn& Code = AddColumn(Table, u"Code", dtChar, 5);
  TNOXConstraint& Key = AddConstraint(Table, u"Key", ctPrimaryKey, {&Id});
  TNOXSelectedColumns Target(&Config);
  Target.Add(&Id);
  EXPECT_EQ(Table.GetConstraintForColumns(Target), &Key);
  // Containing a key is not enough: Id alone matches the primary key, but no constraint covers Id
  // and Code together. The failed lookup raises an error that lists the columns in the order they
  // were selected, rather than returning null.
  Target.Add(&Code);
  const String Message = ErrorOf(ErrMetadata, [&] { Table.GetConstraintForColumns(Target); });
  EXPECT_NE(Message.find(u"No candidate keys exist in the Parts table for the foreign key columns [Id,Code]"),
            String::npos)
      << ToUtf8(Message);
}

TEST_F(Tables, AlterEffectsOfTableSettings) {
  TNOXBaseTable& Old = NewTable(u"T");
  // New stays outside the table list, so it can carry the same name as Old. Right after Assign the
  // two are equal, which gives the empty state as a starting point.
  TNOXBaseTable New(&Config, &Catalog);
  New.Assign(&Old, false);
  EXPECT_EQ(New.GetAlterState(&Old), TNOXAlterStates());
  New.SetBlobBlockSize(2048);
  New.SetPublishCompression(3);
  EXPECT_EQ(New.GetAlterState(&Old), (TNOXAlterStates{asRebuild, asRebuildRows, asRebuildUpdates}));
  // The block size and compression still differ, yet their partial rebuild flags disappear: a full
  // rebuild takes their place instead of being added to them.
  New.SetEncrypted(true);
  EXPECT_EQ(New.GetAlterState(&Old), (TNOXAlterStates{asRebuild, asRebuildAll}));
}

// Resetting a table's references ends whatever ALTER was under way on it.
TEST_F(Tables, ResetReferencesEndsTheWorkingStateOfAnAlter) {
  TNOXBaseTable& Table = NewTable(u"T");
  AddColumn(Table, u"A", dtInteger);
  Table.SetMaintaining(true);
  Table.SetDelayedConstraintCheck(true);
  Table.SetAlteringConstraint(true);
  Table.SetAlterState({asRebuild});
  Table.TableObjects().Build();
  // Makes sure that Build has filled the list; otherwise the final check for an empty one would
  // prove nothing.
  ASSERT_GT(Table.TableObjects().Count(), 0);
  Table.ResetReferences();
  EXPECT_FALSE(Table.Maintaining());
  EXPECT_FALSE(Table.DelayedConstraintCheck());
  EXPECT_FALSE(Table.AlteringConstraint());
  EXPECT_EQ(Table.AlterState(), TNOXAlterStates());
  EXPECT_EQ(Table.TableObjects().Count(), 0);
}

// The engine's CRC-32: reflected IEEE polynomial, register started at all ones, no final inversion.
uint32_t ReferenceCRC(const std::vector<uint8_t>& Bytes) {
  uint32_t Crc = 0xFFFFFFFFu;
  for (uint8_t Byte : Bytes) {
    Crc ^= Byte;
    // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the polynomial
    // is applied just when the bit shifted out is 1. A register of 1 becomes 0xEDB88320, while a
    // register of 2 simply becomes 1.
    for (int Bit = 0; Bit < 8; ++Bit) Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
  }
  // With no final inversion, empty input returns the starting value 0xFFFFFFFF.
  return Crc;
}

// Writes values in the layout the checksum is taken over: integers with the low byte first,
// booleans as one byte, and text as a length followed by its characters.
struct Bytes {
  std::vector<uint8_t> Data;
  void Int(int32_t V) {
    // The cast to unsigned comes before the shift so that negative values also give their plain
    // bytes: -1 becomes four bytes of 0xFF.
    for (int i = 0; i < 4; ++i) Data.push_back(static_cast<uint8_t>(static_cast<uint32_t>(V) >> (8 * i)));
  }
  void Large(int64_t V) {
    for (int i = 0; i < 8; ++i) Data.push_back(static_cast<uint8_t>(static_cast<uint64_t>(V) >> (8 * i)));
  }
  void Bool(bool V) { Data.push_back(V ? 1 : 0); }
  void Text(std::u16string_view S) {
    // The length counts UTF-16 units, not bytes. "Id" is written as 2 0 0 0, then 0x49 0 and 0x64
    // 0: eight bytes in all.
    Int(static_cast<int32_t>(S.size()));
    for (char16_t C : S) {
      Data.push_back(static_cast<uint8_t>(C & 0xFF));
      Data.push_back(static_cast<uint8_t>(C >> 8));
    }
  }
};

TEST_F(Tables, StructureChecksumIsTheCRCOfTheChecksumForm) {
  TNOXBaseTable& Table = NewTable(u"Items");
  TNOXColumn& Id = AddColumn(Table, u"Id", dtInteger);
  AddIndex(Table, u"ById", itPlain, {&Id});
  Table.Validate();
  Table.SetCheckSum();

  // A CRC depends on order, so the items must be appended in exactly the engine's sequence: table
  // name and version, columns, indexes, then storage settings. A field added to the checksum form
  // needs its line at the matching place here.
  Bytes Form;
  Form.Text(u"Items");
  Form.Bool(false);
  Form.Large(10000);  // VERSION 1.00
  Form.Int(1);        // columns
  Form.Text(u"Id");
  Form.Bool(false);
  for (int32_t V : {dtInteger, 0, 0, 4, 0}) Form.Int(V);
  Form.Bool(false);  // Identity
  Form.Bool(false);  // Computed
  Form.Int(0);       // BlobCompression
  Form.Int(1);       // indexes
  Form.Text(u"ById");
  Form.Bool(false);
  Form.Int(itPlain);
  Form.Int(1);  // index columns
  Form.Bool(false);
  Form.Text(u"Id");
  Form.Int(0);
  Form.Bool(false);                                 // Encrypted
  // The page and block sizes are the defaults for character set 1 that UnicodeDefaults checks;
  // changing those defaults changes this expected form too.
  for (int32_t V : {24, 8192, 1024, 1024, 0}) Form.Int(V);  // row, page, BLOB, publish sizes, compression
  Form.Bool(false);                                 // IsPublished
  EXPECT_EQ(Table.CheckSum(), ReferenceCRC(Form.Data));

  const uint32_t Original = Table.CheckSum();
  // Descriptions, attributes, the lock slot and buffer sizes are not part of the structure.
  // ComputeCheckSum works the value out afresh, so comparing it with the stored Original shows
  // whether a change counted.
  Table.SetDescription(u"Things for sale");
  Table.SetAttributes(u"Shop");
  Table.SetLockSlot(9);
  Table.SetMaxRowBufferSize(65536);
  EXPECT_EQ(Table.ComputeCheckSum(), Original);
  Table.SetUserVersion(10100);
  EXPECT_NE(Table.ComputeCheckSum(), Original);
  // The version is put back first, so that the last difference can come from the column's type
  // alone.
  Table.SetUserVersion(10000);
  Id.SetDataType(dtBigInt);
  EXPECT_NE(Table.ComputeCheckSum(), Original);
}

TEST_F(Tables, RecordRoundTripAndOldTriggerPlace) {
  TNOXBaseTable& Table = NewTable(u"T");
  Table.CreateSystemColumns();
  AddColumn(Table, u"Name", dtChar, 20);
  Table.CheckForPrimaryKeyConstraint();
  Table.SetIsPublished(true);
  Table.SetPublishType(2);
  Table.Validate();
  Table.SetCheckSum();
  TNOXMemoryStream Stream(1);
  Table.Save(Stream, false);
  // Saving leaves the position behind the record, so it must go back to the start before Load
  // reads.
  Stream.SetPosition(0);
  TNOXBaseTable Copy(&Config, &Catalog);
  Copy.Load(Stream);
  // Nothing may be left over: Load has to consume exactly the bytes that Save wrote, or whatever
  // followed the record in a stream would be misread.
  EXPECT_EQ(Stream.Available(), 0);
  EXPECT_TRUE(Copy.Compare(&Table, true));
  EXPECT_EQ(Copy.PublishID(), Table.PublishID());
  EXPECT_EQ(Copy.PublishType(), 2);
  // The copy's checksum is calculated from the loaded fields and must equal the one stored in the
  // original, so a structural field lost on the way would show.
  EXPECT_EQ(Copy.ComputeCheckSum(), Table.CheckSum());
}

}  // namespace
}  // namespace nox::test

namespace nox::test {
namespace {

TEST_F(Tables, InformationTablesAreBuiltOnFirstUse) {
  TNOXBaseTable& Table = NewTable(u"Constraints");
  // Setting the definition creates nothing yet, as the column count of 0 shows;
  // CheckDynamicCreation does the work.
  Table.SetInfoTable(FindTablePartsInfoTable(u"constraints"));
  EXPECT_EQ(Table.Columns().Count(), 0);
  Table.CheckDynamicCreation();
  ASSERT_TRUE(Table.DynamicallyCreated());
  // The row ID at position 0 plus the 14 columns of the definition, so position 2 is the
  // definition's second column.
  ASSERT_EQ(Table.Columns().Count(), 15);
  EXPECT_EQ(Table.Columns().GetColumn(0)->GetName(), u"__RowID");
  TNOXColumn* Name = Table.Columns().GetColumn(2);
  EXPECT_EQ(Name->GetName(), u"Name");
  EXPECT_TRUE(Name->IgnoreCase());
  EXPECT_EQ(Name->Length(), 40);
  EXPECT_EQ(Table.Columns().GetColumn(13)->SubType(), dstCLOB);
  EXPECT_TRUE(Table.Columns().GetColumn(13)->IgnoreCase()) << "CreateSQL";
  ASSERT_EQ(Table.Indexes().Count(), 5) << "the system key and four plain indexes";
  EXPECT_EQ(Table.Indexes().GetIndex(4)->GetName(), u"TargetTable");
  EXPECT_EQ(Table.Indexes().GetIndex(4)->IndexColumns().GetIndexColumn(0)->GetName(), u"TargetTable");
  EXPECT_EQ(Table.Constraints().GetConstraint(0)->GetName(), u"__PrimaryKey");
  // Information tables get smaller storage settings than ordinary ones: BLOB blocks of 128 rather
  // than 1024, and an index buffer at its floor of 8192.
  EXPECT_EQ(Table.BlobBlockSize(), 128);
  EXPECT_EQ(Table.MaxIndexBufferSize(), 8192);
  // A name outside this group of definitions gives null, not an error.
  EXPECT_EQ(FindTablePartsInfoTable(u"Tables"), nullptr);
}

}  // namespace
}  // namespace nox::test
