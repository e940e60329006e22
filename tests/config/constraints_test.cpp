// Constraints: validation, definition and ALTER text, ALTER effects, the record and the cleanup of
// stale source constraints.
#include <gtest/gtest.h>

#include "table_fixtures.h"

namespace nox::test {
namespace {

// Checks constraint objects through the errors they raise, the SQL they generate, the alter states
// they report and the record they stream. The fixture builds Customers with the primary key
// CustomerKey on Id, then Orders with a foreign key from Customer to that key, so a test starts
// from one valid link. The tests then change ForeignKey or CustomerKey in place, or compare them
// with a changed copy. ForeignKey is also listed among CustomerKey's source constraints, which the
// test of stale entries relies on.
struct Constraints : TableTest {
  Constraints()
      : Orders(NewTable(u"Orders")),
        Customers(NewTable(u"Customers")),
        CustomerId(AddColumn(Customers, u"Id", dtInteger)),
        CustomerKey(AddConstraint(Customers, u"CustomerKey", ctPrimaryKey, {&CustomerId})),
        OrderId(AddColumn(Orders, u"Id", dtInteger)),
        OrderCustomer(AddColumn(Orders, u"Customer", dtInteger)),
        ForeignKey(AddForeignKey(Orders, u"OrderCustomer", &OrderCustomer, Customers, CustomerKey, &CustomerId)) {}

  // C++ initialises these in declaration order, whatever the order of the constructor's list. The
  // helper calls use references declared further up, so CustomerId must stay above CustomerKey,
  // and ForeignKey below the tables, columns and key it links.
  TNOXBaseTable& Orders;
  TNOXBaseTable& Customers;
  TNOXColumn& CustomerId;
  TNOXConstraint& CustomerKey;
  TNOXColumn& OrderId;
  TNOXColumn& OrderCustomer;
  TNOXConstraint& ForeignKey;
};

TEST_F(Constraints, ValidationMessages) {
  EXPECT_NE(ErrorOf(ErrMetadata, [&] { AddConstraint(Orders, u"None", ctNone); }).find(u"The constraint type is invalid"),
            String::npos);
  // The update action is reset on each pass, so the delete action alone can cause the error. The
  // message is matched as a substring and leaves the text around it free.
  for (int32_t Action : {caCascade, caSetNull, caSetDefault}) {
    ForeignKey.SetUpdateAction(caNoAction);
    ForeignKey.SetDeleteAction(Action);
    EXPECT_NE(ErrorOf(ErrMetadata, [&] { ForeignKey.Validate(); })
                  .find(u"The constraint update or delete action is invalid or not supported"),
              String::npos);
  }
  ForeignKey.SetDeleteAction(caNoAction);
  // RESTRICT passes where the three actions above fail, here on update beside NO ACTION on delete.
  ForeignKey.SetUpdateAction(caRestrict);
  EXPECT_NO_THROW(ForeignKey.Validate());
  EXPECT_NE(ErrorOf(ErrMetadata, [&] { ForeignKey.CheckConstraintTypeAlter(ctUnique); })
                .find(u"You cannot alter the constraint type"),
            String::npos);
  TNOXColumn& Memo = AddColumn(Orders, u"Memo", dtBlob);
  // Even a BLOB with a character subtype is refused as a key column, and the message names the
  // column.
  Memo.SetSubType(dstCLOB);
  EXPECT_NE(ErrorOf(ErrMetadata, [&] { AddConstraint(Orders, u"ByMemo", ctUnique, {&Memo}); })
                .find(u"The BLOB column Memo cannot be used in a constraint"),
            String::npos);
}

TEST_F(Constraints, DefinitionText) {
  ForeignKey.SetUpdateAction(caRestrict);
  EXPECT_EQ(ForeignKey.GetDefinitionSQL(true),
            u"FOREIGN KEY (\"Customer\") REFERENCES \"Customers\" (\"Id\")\r\n   ON UPDATE RESTRICT ON DELETE NO ACTION");
  // With these arguments a foreign key gives no text at all, while the check constraint below
  // gives its CONSTRAINT clause. With the second argument true the foreign key comes out as an ADD
  // clause.
  EXPECT_EQ(ForeignKey.GetCreateSQL(false, false, false), u"");
  // The 32 characters reach to the F of FOREIGN KEY: 15 for ADD CONSTRAINT and its space, 15 for
  // the quoted name, one space and the F. Another constraint name needs another length.
  EXPECT_EQ(ForeignKey.GetCreateSQL(false, true, false).substr(0, 32), u"ADD CONSTRAINT \"OrderCustomer\" F");
  EXPECT_EQ(ForeignKey.GetDropSQL(true, true), u"DROP CONSTRAINT \"OrderCustomer\"");

  TNOXConstraint& Check = AddConstraint(Orders, u"Positive", ctCheck);
  Check.SetCheckExpression(u"Id > 0");
  Check.SetErrorMessage(u"ignored without a code");
  EXPECT_EQ(Check.GetCreateSQL(false, false, false), u"CONSTRAINT \"Positive\" CHECK Id > 0");
  // Setting a code is what brings the message into the text. The trailing spaces of the message
  // and the line break after the description are trimmed, and the quote in the description is
  // doubled.
  Check.SetErrorCode(900);
  Check.SetErrorMessage(u"Id must be positive  ");
  Check.SetDescription(u"It's a rule\r\n");
  EXPECT_EQ(Check.GetDefinitionSQL(true),
            u"CHECK Id > 0\r\nERROR CODE 900 MESSAGE 'Id must be positive'\r\nDESCRIPTION 'It''s a rule'");
}

TEST_F(Constraints, AlterTextAndEffects) {
  TNOXConstraint Renamed(&Config, &Catalog);
  Renamed.SetParent(&Customers.Constraints());
  // The copy starts out equal to CustomerKey, so the new name is the one difference that
  // BuildAlterSQL finds.
  Renamed.Assign(&CustomerKey, false);
  Renamed.SetName(u"NewKey");
  CustomerKey.BuildAlterSQL(atAlter, &Renamed, u';');
  // The rename comes first because the ALTER clause after it already uses the new name.
  EXPECT_EQ(CustomerKey.GetAlterSQL(),
            u"RENAME CONSTRAINT \"CustomerKey\" TO \"NewKey\",\r\nALTER CONSTRAINT \"NewKey\" AS PRIMARY KEY (\"Id\")");
  EXPECT_EQ(Renamed.GetAlterState(&CustomerKey), TNOXAlterStates{asConstraintsAltered});
  EXPECT_TRUE(Renamed.Same(&CustomerKey)) << "a table's primary keys are one object";

  TNOXConstraint Described(&Config, &Catalog);
  Described.SetParent(&Orders.Constraints());
  Described.Assign(&ForeignKey, false);
  Described.SetDescription(u"Who ordered");
  ForeignKey.BuildAlterSQL(atAlter, &Described, u';');
  // With the name unchanged there is no RENAME clause, but the full definition is restated even
  // though just the description differs.
  EXPECT_EQ(ForeignKey.GetAlterSQL(), u"ALTER CONSTRAINT \"OrderCustomer\" AS " + ForeignKey.GetDefinitionSQL(false) +
                                          u"\r\nDESCRIPTION 'Who ordered'");
  Described.SetDeleteAction(caRestrict);
  // The changed delete action adds asKeyConstraintAltered, which the rename above did not set.
  EXPECT_EQ(Described.GetAlterState(&ForeignKey), (TNOXAlterStates{asConstraintsAltered, asKeyConstraintAltered}));
  // Swapping the key column from Customer to Id touches what is indexed, hence the rebuild state.
  Described.ConstraintColumns()->GetConstraintColumn(0)->SetColumn(&OrderId);
  EXPECT_TRUE(Described.GetAlterState(&ForeignKey).Contains(asRebuildIndexes));
  // A drop needs no new definition, so null is passed. Its text replaces the one left by the
  // earlier atAlter call.
  ForeignKey.BuildAlterSQL(atDrop, nullptr, u';');
  EXPECT_EQ(ForeignKey.GetAlterSQL(), u"DROP CONSTRAINT \"OrderCustomer\"");
  // Both copies live on the stack and end before the fixture's tables do, so they are detached
  // from the constraint lists first.
  Renamed.SetParent(nullptr);
  Described.SetParent(nullptr);
}

TEST_F(Constraints, RecordRoundTripAndOlderCatalogs) {
  ForeignKey.SetErrorCode(77);
  ForeignKey.SetErrorMessage(u"No such customer");
  TNOXMemoryStream Stream(1);
  ForeignKey.Save(Stream, false);
  Stream.SetPosition(0);
  auto Copy = std::unique_ptr<TNOXConstraint>(static_cast<TNOXConstraint*>(Orders.Constraints().GetNewObject()));
  Copy->Load(Stream);
  // Nothing left over means that Load read exactly as much as Save wrote.
  EXPECT_EQ(Stream.Available(), 0);
  EXPECT_TRUE(Copy->Compare(&ForeignKey, true));

  // A 2.03 record ends before ErrorCode.
  Catalog.SetVersion(20300);
  Stream.SetPosition(0);
  // Cuts 40 bytes off the end: 2 * 16 for the 16 characters of "No such customer" at two bytes
  // each, and 4 + 4 for the rest of that tail. A message of another length needs another figure
  // here.
  Stream.SetSize(Stream.Size() - 4 - 4 - 2 * 16);
  // Copy still holds 77 and the message from the first load, so the checks below also show that
  // loading an older record resets both fields.
  Copy->Load(Stream);
  EXPECT_EQ(Stream.Available(), 0);
  EXPECT_EQ(Copy->ErrorCode(), 0);
  EXPECT_EQ(Copy->ErrorMessage(), u"");
}

TEST_F(Constraints, StaleSourceConstraintsGoWithoutChangingTheModifiedFlag) {
  ASSERT_EQ(CustomerKey.SourceConstraints()->Count(), 1);
  // The foreign key now targets another key of the customers.
  TNOXColumn& Code = AddColumn(Customers, u"Code", dtInteger);
  TNOXConstraint& CodeKey = AddConstraint(Customers, u"CodeKey", ctUnique, {&Code});
  // CustomerKey is no longer the target, which makes its entry for ForeignKey stale until Validate
  // drops it.
  ForeignKey.SetTargetTableConstraint(&CodeKey);

  Catalog.SetModified(true);  // an earlier change of the same update
  CustomerKey.Validate();
  EXPECT_EQ(CustomerKey.SourceConstraints()->Count(), 0);
  EXPECT_TRUE(Catalog.Modified()) << "the earlier change must still be written";

  TNOXConstraint& ToCode = AddForeignKey(Orders, u"ToCode", &OrderCustomer, Customers, CodeKey, &Code);
  // Starts from a cleared flag, to show that validating without anything to remove does not set
  // it.
  Catalog.SetModified(false);
  CodeKey.Validate();
  // The one entry is that of ToCode, since removing it below empties the list. Retargeting
  // ForeignKey to CodeKey left no entry here.
  EXPECT_EQ(CodeKey.SourceConstraints()->Count(), 1) << "a live entry stays";
  EXPECT_FALSE(Catalog.Modified());

  CodeKey.RemoveSourceConstraint(&ToCode);
  EXPECT_EQ(CodeKey.SourceConstraints()->Count(), 0);
  // Removing an entry that is already gone is an error, not a silent success.
  ErrorOf(ErrDoesNotExist, [&] { CodeKey.RemoveSourceConstraint(&ToCode); });
}

TEST_F(Constraints, TemporaryTablesCannotBeLinkedToOthers) {
  TNOXBaseTable& Session = NewTable(u"Scratch");
  Session.SetTemporaryForSession(true);
  auto Key = NewConstraint(Session, u"ToCustomers", ctForeignKey);
  // The setter itself refuses the link, before the constraint is validated or added to the table.
  EXPECT_NE(ErrorOf(ErrMetadata, [&] { Key->SetTargetTable(&Customers); })
                .find(u"Foreign keys cannot be established between temporary tables and non-temporary tables"),
            String::npos);
  // The flag is set on the table that owns the key, and the call that failed above then passes
  // with the same arguments.
  Session.SetMaintenance(true);
  EXPECT_NO_THROW(Key->SetTargetTable(&Customers)) << "a working copy keeps its links";
}

}  // namespace
}  // namespace nox::test
