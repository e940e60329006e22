// Constraint checks of the table manager: NOT NULL columns, primary and unique keys, foreign keys
// with their locked targets, check constraints, the errors' texts and the constraints' own errors,
// and Empty.
#include <optional>

#include "rowops_fixture.h"

namespace nox::test {
namespace {

struct TableConstraintsTest : RowOperationsTest {
  TableConstraintsTest() {
    // "Parent": Id (the primary key), Code1 and Code2 (Integer, unique together).
    Parent = &AddTable(u"Parent", [this](TTableBuilder& B) {
      TNOXColumn* Id = B.Column(u"Id", dtInteger);
      TNOXColumn* Code1 = B.Column(u"Code1", dtInteger);
      TNOXColumn* Code2 = B.Column(u"Code2", dtInteger);
      ParentKey = AddKey(B, u"ParentKey", ctPrimaryKey, {Id});
      Codes = AddKey(B, u"Codes", ctUnique, {Code1, Code2});
    });
    // "Child": Id (the primary key), ParentId referring to Parent's key, Amount with CHECK (Amount >
    // 0), Code1 and Code2 referring to Parent's unique key.
    Child = &AddTable(u"Child", [this](TTableBuilder& B) {
      TNOXColumn* Id = B.Column(u"Id", dtInteger);
      TNOXColumn* ParentId = B.Column(u"ParentId", dtInteger);
      B.Column(u"Amount", dtInteger);
      AddKey(B, u"ChildKey", ctPrimaryKey, {Id});
      AddForeignKey(B, u"ChildParent", {ParentId}, *Parent, *ParentKey, {Parent->Columns().GetColumn(1)});
      B.Constraint(u"Positive", ctCheck, {}, [](TNOXConstraint& C) { C.SetCheckExpression(u"Amount > 0"); });
      TNOXColumn* Code1 = B.Column(u"Code1", dtInteger);
      TNOXColumn* Code2 = B.Column(u"Code2", dtInteger);
      AddForeignKey(B, u"ChildCodes", {Code1, Code2}, *Parent, *Codes,
                    {Parent->Columns().GetColumn(2), Parent->Columns().GetColumn(3)});
    });
    ParentManager = &Open(*Parent);
    ChildManager = &Open(*Child);
  }
  std::unique_ptr<TTestRow> AddParent(int32_t Id, std::optional<int32_t> Code1 = {}, std::optional<int32_t> Code2 = {}) {
    return Insert(*ParentManager, [&](TTestRow& R) {
      R[1].SetAsInteger(Id);
      if (Code1) R[2].SetAsInteger(*Code1);
      if (Code2) R[3].SetAsInteger(*Code2);
    });
  }
  std::unique_ptr<TTestRow> AddChild(int32_t Id, std::optional<int32_t> ParentId, std::optional<int32_t> Amount = 1) {
    return Insert(*ChildManager, [&](TTestRow& R) {
      R[1].SetAsInteger(Id);
      if (ParentId) R[2].SetAsInteger(*ParentId);
      if (Amount) R[3].SetAsInteger(*Amount);
    });
  }

  TNOXBaseTable* Parent = nullptr;
  TNOXBaseTable* Child = nullptr;
  TNOXConstraint* ParentKey = nullptr;
  TNOXConstraint* Codes = nullptr;
  TNOXTableManager* ParentManager = nullptr;
  TNOXTableManager* ChildManager = nullptr;
};

TEST_F(TableConstraintsTest, ViolationsRaiseTheirTexts) {
  AddParent(1, 10, 20);
  struct TCase {
    std::function<void()> Action;
    String Text;
  } Cases[] = {
      {[&] { AddParent(1); },
       u"The primary key constraint ParentKey for the table Parent has been violated (Duplicate key 1 found)"},
      {[&] { Insert(*ParentManager, [](TTestRow&) {}); },
       u"The primary key constraint ParentKey for the table Parent has been violated (NULL values are not allowed "
       u"in a primary key)"},
      {[&] { AddParent(2, 10, 20); },
       u"The unique constraint Codes for the table Parent has been violated (Duplicate key 10,20 found)"},
      {[&] { AddChild(1, 9); },
       u"The foreign key constraint ChildParent for the table Child has been violated (The foreign key 9 does not "
       u"match any existing primary or unique key in the table Parent)"},
      {[&] { AddChild(1, 1, -5); },
       u"The check constraint Positive for the table Child has been violated (Check expression evaluated to False)"},
  };
  for (const TCase& Case : Cases) {
    String Message;
    EXPECT_EQ(ErrorCodeOf(Case.Action, &Message), ErrConstraint) << ToUtf8(Case.Text);
    EXPECT_EQ(Message, Case.Text);
  }
  EXPECT_EQ(ParentManager->GetRowCount(), 1);
  EXPECT_EQ(ChildManager->GetRowCount(), 0);
}

TEST_F(TableConstraintsTest, NullsPassWhereTheyMatchNothing) {
  // Unique keys of NULLs only never collide; one that is partly NULL does.
  AddParent(1);
  AddParent(2);
  AddParent(3, 5);
  EXPECT_EQ(ErrorCodeOf([&] { AddParent(4, 5); }), ErrConstraint);
  // A foreign key with a NULL refers to nothing; a NULL check result passes.
  AddChild(1, std::nullopt, std::nullopt);
  EXPECT_EQ(ChildManager->GetRowCount(), 1);
}

TEST_F(TableConstraintsTest, OwnErrorsReplaceTheStandardOnes) {
  TNOXColumn* Amount = Child->Columns().GetColumn(3);
  Amount->SetRequired(true);
  Child->Columns().SetupColumns();
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { AddChild(1, std::nullopt, std::nullopt); }, &Message), ErrConstraint);
  EXPECT_EQ(Message, u"The column Amount in the table Child cannot be NULL");
  Amount->SetErrorCode(50001);
  Amount->SetErrorMessage(u"An amount is needed");
  EXPECT_EQ(ErrorCodeOf([&] { AddChild(1, std::nullopt, std::nullopt); }, &Message), 50001);
  EXPECT_EQ(Message, u"An amount is needed");
  ParentKey->SetErrorCode(50002);
  ParentKey->SetErrorMessage(u"That parent exists");
  AddParent(1);
  EXPECT_EQ(ErrorCodeOf([&] { AddParent(1); }, &Message), 50002);
  EXPECT_EQ(Message, u"That parent exists");
}

TEST_F(TableConstraintsTest, ForeignKeyLocksItsTargetRowForTheOperationOrTransaction) {
  auto Row = AddParent(1);
  AddChild(1, 1);
  EXPECT_FALSE(ParentManager->IsRowLocked(Row->Number, true));
  for (TNOXBaseTable* Table : {Parent, Child}) Table->StartTransaction();
  for (TNOXTableManager* Manager : {ParentManager, ChildManager}) Manager->StartTransaction(true);
  AddChild(2, 1);
  EXPECT_TRUE(ParentManager->IsRowLocked(Row->Number, true));
  for (TNOXTableManager* Manager : {ParentManager, ChildManager}) Manager->Commit(false);
  for (TNOXBaseTable* Table : {Parent, Child}) Table->EndTransaction();
  EXPECT_FALSE(ParentManager->IsRowLocked(Row->Number, true));
}

// Outside a transaction every row operation gives back the target rows its checks locked: both of
// a row's foreign keys, those locked before a later check of the row failed, and none left by an
// operation whose checks locked nothing (a change outside the foreign keys, a parent's own rows).
TEST_F(TableConstraintsTest, TargetRowsGoBackWithEachRowOperationThatLockedThem) {
  auto First = AddParent(1, 10, 20);
  auto Second = AddParent(2, 30, 40);
  const auto NoneLocked = [&] {
    return !ParentManager->IsRowLocked(First->Number, true) && !ParentManager->IsRowLocked(Second->Number, true);
  };
  auto Row = Insert(*ChildManager, [](TTestRow& R) {
    R[1].SetAsInteger(1);
    R[2].SetAsInteger(1);
    R[3].SetAsInteger(1);
    R[4].SetAsInteger(30);
    R[5].SetAsInteger(40);
  });
  EXPECT_TRUE(NoneLocked());
  // ChildParent locks parent 2 before the check Positive refuses the row.
  EXPECT_EQ(ErrorCodeOf([&] { AddChild(2, 2, -5); }), ErrConstraint);
  EXPECT_TRUE(NoneLocked());
  EXPECT_EQ(ErrorCodeOf([&] { Update(*ChildManager, *Row, [](TTestRow& R) {
              R[2].SetAsInteger(2);
              R[3].SetAsInteger(-1);
            }); }),
            ErrConstraint);
  EXPECT_TRUE(NoneLocked());
  // The test row still holds the refused values: the change sets them anew.
  Update(*ChildManager, *Row, [](TTestRow& R) {
    R[2].SetAsInteger(2);
    R[3].SetAsInteger(1);
  });
  Update(*ChildManager, *Row, [](TTestRow& R) { R[3].SetAsInteger(7); });
  Update(*ParentManager, *First, [](TTestRow& R) { R[2].SetAsInteger(11); });
  EXPECT_TRUE(NoneLocked());
  EXPECT_EQ((*Read(*ChildManager, Row->Number))[2].AsInteger(), 2);
}

TEST_F(TableConstraintsTest, ReferredKeysStayWhileForeignKeysReferToThem) {
  auto Row = AddParent(1);
  auto Other = AddParent(2);
  auto Reference = AddChild(1, 1);
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Delete(*ParentManager, *Row); }, &Message), ErrConstraint);
  EXPECT_EQ(Message, u"The foreign key constraint ChildParent for the table Child has been violated (Foreign keys "
                     u"exist which refer to the primary or unique key 1 in the table Parent)");
  EXPECT_EQ(ErrorCodeOf([&] { Update(*ParentManager, *Row, [](TTestRow& R) { R[1].SetAsInteger(5); }); }),
            ErrConstraint);
  // A change that leaves the key alone does not look at the foreign keys.
  Row = Read(*ParentManager, Row->Number);
  Update(*ParentManager, *Row, [](TTestRow& R) { R[2].SetAsInteger(7); });
  Delete(*ParentManager, *Other);
  Delete(*ChildManager, *Reference);
  Row = Read(*ParentManager, Row->Number);
  Delete(*ParentManager, *Row);
  EXPECT_EQ(ParentManager->GetRowCount(), 0);
}

TEST_F(TableConstraintsTest, KeyWithANullIsReferredToByNothing) {
  // A foreign key with a NULL passes without its target; the target's key may then go.
  auto Row = AddParent(1, 5);
  auto Reference = AddChild(1, std::nullopt);
  Update(*ChildManager, *Reference, [](TTestRow& R) { R[4].SetAsInteger(5); });
  Delete(*ParentManager, *Row);
  EXPECT_EQ(ParentManager->GetRowCount(), 0);
}

TEST_F(TableConstraintsTest, EmptyRefusesWhileOtherTablesReferToItsRows) {
  AddParent(1);
  AddParent(2);
  auto Reference = AddChild(1, 2);
  EXPECT_EQ(ErrorCodeOf([&] { ParentManager->Empty(false); }), ErrConstraint);
  EXPECT_EQ(ParentManager->GetRowCount(), 2);
  Delete(*ChildManager, *Reference);
  EXPECT_TRUE(ParentManager->Empty(false));
  EXPECT_EQ(ParentManager->GetRowCount(), 0);
  EXPECT_TRUE(IndexRows(*ParentManager, 0).empty());
}

TEST_F(TableConstraintsTest, RowReferringToItsOwnKeyPasses) {
  TNOXBaseTable& Tree = AddTable(u"Tree", [](TTableBuilder& B) {
    TNOXColumn* Id = B.Column(u"Id", dtInteger);
    TNOXColumn* Up = B.Column(u"Up", dtInteger);
    TNOXConstraint* Key = AddKey(B, u"TreeKey", ctPrimaryKey, {Id});
    AddForeignKey(B, u"TreeUp", {Up}, B.Table(), *Key, {Id});
  });
  TNOXTableManager& Manager = Open(Tree);
  auto Root = Insert(Manager, [](TTestRow& R) {
    R[1].SetAsInteger(1);
    R[2].SetAsInteger(1);
  });
  // Only its own reference refers to the row: it may go.
  Delete(Manager, *Root);
  EXPECT_EQ(Manager.GetRowCount(), 0);
}

}  // namespace
}  // namespace nox::test
