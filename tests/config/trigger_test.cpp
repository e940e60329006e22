// Triggers: the per-event lists, OldRow and NewRow binding and what bodies and conditions record,
// the definition text and its round trip through CREATE TRIGGER, ALTER texts, the record, and
// validation.
#include <gtest/gtest.h>

#include "noxerror.h"
#include "noxstream.h"
#include "schema_objects_fixtures.h"

namespace nox::test {
namespace {

// Fixture for the trigger tests: one table with an Integer and a 20-character column, to which
// each test adds its own triggers. Row references are bound only after a test calls BindRows, so
// tests that check recorded columns or functions call it before they compile.
struct Triggers : SchemaObjectsTest {
  Triggers() {
    TTableBuilder Builder = NewTable(u"Orders");
    Orders = &Builder.Table();
    Amount = Builder.Column(u"Amount", dtInteger);
    Note = Builder.Column(u"Note", dtChar, [](TNOXColumn& C) { C.SetLength(20); });
  }

  // The validater stand-in: every qualified column reference is offered for row binding, then
  // typed from the table and reported when it found a row.
  void BindRows() {
    // The hook sees bodies and conditions alike. For each token the order matters: the row is
    // resolved first, the result is checked, the position is filled in, and only then is the
    // column reported.
    Config.OnValidate = [this](TNOXCompiledExpr& Expr) {
      ForEachTreeNode(Expr.Tokens(), [&](const TNOXExprToken& Found) {
        // The tree walk hands out const tokens, but binding writes the source and the position
        // into them.
        auto& Token = const_cast<TNOXExprToken&>(Found);
        // Every function reference is reported, from a condition too; whether it gets recorded is
        // not decided here.
        if (Token.TokenType() == ttFUNCREF) Expr.FunctionFound(Token);
        if (Token.TokenType() != ttCOLUMNREF || Token.SourceName().empty()) return;
        Expr.ResolveRowReference(Token);
        // No source token means that the event has no such row, as with OldRow in an insert
        // trigger. The reference is then not reported, which gives the zero counts in the row
        // binding test.
        if (!Token.SourceToken()) return;
        Token.SetPosition(Orders->Columns().FindByName(Token.Name(), true)->Position());
        Expr.ColumnFound(Token);
      });
    };
  }

  // Names of the triggers of List.
  static String Names(TNOXReferencedTriggers& List) {
    // Joins the names with commas and without blanks, in list order: triggers A and C give "A,C",
    // an empty list gives an empty text.
    String Result;
    for (int32_t i = 0; i < List.Count(); ++i) Result += (i ? u"," : u"") + List.GetTrigger(i)->GetName();
    return Result;
  }

  // The routine text and condition a CREATE TRIGGER statement gives its trigger.
  std::pair<String, String> ParseCreate(const String& SQL) {
    TNOXCompiledExpr Text;
    Text.SetExpression(SQL);
    TNOXExprTree Statement =
        Config.Sql.Parse(Text, TNOXParseEntry::Statement, {poAllowSchemaQualifier, poAllowTableQualifier});
    // Argument 4 is the WHEN condition. It is null when the statement has none, and the caller
    // then gets an empty text.
    const TNOXExprToken* Condition = Statement->Argument(4);
    return {Statement->TokenConstant(), Condition ? Condition->TokenConstant() : String()};
  }

  // Set by the constructor and not owned here; they are used after the builder that made them has
  // gone out of scope.
  TNOXBaseTable* Orders = nullptr;
  TNOXColumn* Amount = nullptr;
  TNOXColumn* Note = nullptr;
};

TEST_F(Triggers, EachEventListsItsTriggersInListOrder) {
  TNOXTriggers& List = Orders->Triggers();
  // Reading a list before any trigger exists checks that the early, empty answer does not stick
  // once triggers are added.
  EXPECT_EQ(List.AfterInsertTriggers().Count(), 0) << "a list read before any trigger exists";
  // A trigger of type tetAll is filed under insert, update, delete and load. B, of type
  // tetLoadUpdate, shows up in the load list but not in the update list, so loads and plain
  // updates are separate events.
  AddTrigger(*Orders, u"A", tatAfter, tetAll);
  AddTrigger(*Orders, u"B", tatAfter, tetLoadUpdate);
  AddTrigger(*Orders, u"C", tatAfter, tetInsert);
  AddTrigger(*Orders, u"D", tatBefore, tetDelete);
  AddTrigger(*Orders, u"E", tatError, tetUpdate);
  EXPECT_EQ(Names(List.AfterInsertTriggers()), u"A,C");
  EXPECT_EQ(Names(List.AfterUpdateTriggers()), u"A");
  EXPECT_EQ(Names(List.AfterDeleteTriggers()), u"A");
  EXPECT_EQ(Names(List.AfterLoadTriggers()), u"A,B");
  EXPECT_EQ(Names(List.BeforeDeleteTriggers()), u"D");
  EXPECT_EQ(Names(List.ErrorUpdateTriggers()), u"E");
  EXPECT_EQ(Names(List.BeforeInsertTriggers()), u"");

  // A change of time is filed again when the list is set up (as after ALTER TRIGGER).
  static_cast<TNOXTrigger*>(List.Objects(2))->SetActionTime(tatBefore);
  // Objects(2) is C, the third trigger added. Filing again has to take it out of the after-insert
  // list, "A,C" becoming "A", as well as put it into the before-insert list.
  List.SetupTriggerInformation();
  EXPECT_EQ(Names(List.AfterInsertTriggers()), u"A");
  EXPECT_EQ(Names(List.BeforeInsertTriggers()), u"C");
}

TEST_F(Triggers, RowsBindByTheEventAndRecordWhatIsRead) {
  BindRows();
  struct Case {
    int32_t ActionType;
    int32_t OldColumns;
    int32_t NewColumns;
  } Cases[] = {{tetInsert, 0, 1}, {tetDelete, 1, 0}, {tetUpdate, 1, 1}, {tetAll, 1, 1}};
  // The number keeps the names apart (T1 to T4), since the triggers of all four cases stay on the
  // same table.
  int32_t N = 0;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.ActionType);
    TNOXTrigger& Trigger = AddTrigger(*Orders, u"T" + IntegerToStr(++N), tatBefore, C.ActionType,
                                      u"TRIGGER \"t\"\nBEGIN\n  DECLARE x INTEGER;\n  SET x = OldRow.\"Amount\" + "
                                      u"NewRow.\"Amount\";\nEND");
    Trigger.ConditionExpr().SetExpression(u"NewRow.Note = OldRow.Note");
    Trigger.Compile();
    EXPECT_EQ(Config.LastRequiredType, std::make_pair(dtBoolean, 0)) << "the condition is a Boolean";
    // The body reads Amount and the condition reads Note, so each row the event offers yields two
    // columns. For tetInsert that is 0 * 2 = 0 old and 1 * 2 = 2 new ones.
    EXPECT_EQ(Trigger.ReferencedOldRowColumns().Count(), C.OldColumns * 2);
    EXPECT_EQ(Trigger.ReferencedNewRowColumns().Count(), C.NewColumns * 2);
    if (C.OldColumns) {
      // Amount comes first because the columns of the body are recorded before those of the
      // condition.
      EXPECT_EQ(Trigger.ReferencedOldRowColumns().GetColumn(0), Amount);
    }
    Trigger.Decompile();
    EXPECT_EQ(Trigger.ReferencedOldRowColumns().Count() + Trigger.ReferencedNewRowColumns().Count(), 0);
  }
}

TEST_F(Triggers, OnlyTheBodyRecordsTheFunctionsItCalls) {
  BindRows();
  TNOXFunction& Limit = AddFunction(u"Limit", u"FUNCTION \"Limit\" () RETURNS INTEGER BEGIN RETURN 1; END");
  TNOXTrigger& Trigger = AddTrigger(*Orders, u"Check", tatAfter, tetUpdate,
                                    u"TRIGGER \"Check\"\r\nBEGIN\r\n  DECLARE x INTEGER;\r\n  SET x = Limit();\r\nEND");
  Trigger.ConditionExpr().SetExpression(u"NewRow.Amount > Limit()");
  Trigger.Compile();
  // Body and condition both call Limit, yet one entry is expected. The assertion also guards the
  // access to entry 0 below.
  ASSERT_EQ(Trigger.ReferencedFunctions().Count(), 1);
  EXPECT_EQ(Trigger.ReferencedFunctions().GetFunction(0), &Limit);
  // The new body calls nothing while the condition still calls Limit, so the second compile shows
  // which of the two filled the list, and that compiling starts it afresh.
  Trigger.Definition().SetExpression(u"TRIGGER \"Check\"\r\nBEGIN\r\nEND");
  Trigger.Compile();
  EXPECT_EQ(Trigger.ReferencedFunctions().Count(), 0) << "a call in the condition is not recorded";
  EXPECT_EQ(Trigger.ReferencedNewRowColumns().Count(), 1) << "row columns of the condition are";
}

TEST_F(Triggers, RenamingARowColumnRewritesBodyAndCondition) {
  BindRows();
  TNOXTrigger& Trigger = AddTrigger(*Orders, u"Audit", tatAfter, tetUpdate,
                                    u"TRIGGER \"Audit\"\r\nBEGIN\r\n  DECLARE x INTEGER;\r\n  SET x = OldRow.Amount;\r\nEND");
  Trigger.ConditionExpr().SetExpression(u"NewRow.\"Amount\" > 0");
  // Takes the new name and rewrites the stored texts in place. Quoting stays as written: the plain
  // Amount becomes Total, and "Amount" in quotes becomes "Total" in quotes.
  Amount->AlterDependencies(u"Total");
  EXPECT_EQ(Trigger.Definition().Expression(),
            u"TRIGGER \"Audit\"\r\nBEGIN\r\n  DECLARE x INTEGER;\r\n  SET x = OldRow.Total;\r\nEND");
  EXPECT_EQ(Trigger.ConditionExpr().Expression(), u"NewRow.\"Total\" > 0");
}

TEST_F(Triggers, DefinitionTextRebuildsTheHeading) {
  // The stored heading carries a stale name on purpose: the generated text must take name, time,
  // event and table from the trigger's properties and only the body from the definition. The line
  // break at the end of the body is dropped.
  TNOXTrigger& Update = AddTrigger(*Orders, u"Audit", tatAfter, tetUpdate, u"TRIGGER \"old name\"\r\nBEGIN\r\nEND\r\n");
  EXPECT_EQ(Update.GetCreateSQL(false, false, false),
            u"CREATE TRIGGER \"Audit\" AFTER UPDATE ON \"Orders\"\r\nBEGIN\r\nEND")
      << "an update trigger without columns has no OF clause";
  auto Column = std::unique_ptr<TNOXTriggerColumn>(
      static_cast<TNOXTriggerColumn*>(Update.TriggerColumns().GetNewObject()));
  Column->SetColumn(Note);
  // The unique_ptr owns the column until here; release hands it to the trigger's column list.
  Update.TriggerColumns().Add(Column.release());
  Update.ConditionExpr().SetExpression(u"NewRow.Note <> OldRow.Note\r\n");
  Update.SetDescription(u"Who's changed it");
  EXPECT_EQ(Update.GetCreateSQL(false, false, false),
            u"CREATE TRIGGER \"Audit\" AFTER UPDATE OF \"Note\" ON \"Orders\"\r\nWHEN NewRow.Note <> OldRow.Note\r\n"
            u"BEGIN\r\nEND\r\nDESCRIPTION 'Who''s changed it'");
  EXPECT_EQ(Update.GetDropSQL(false, false), u"DROP TRIGGER \"Audit\" FROM \"Orders\"");

  // Changing only the description: the unchanged definition and a DESCRIPTION clause.
  TNOXTrigger Changed(&Config, &Catalog);
  // Changed is a local object that gets the list as its parent but is never added to it.
  Changed.SetParent(&Orders->Triggers());
  Changed.Assign(&Update, false);
  // Update holds the old state and Changed the wanted one; the text is kept in Update and read
  // with GetAlterSQL. Without a difference it is empty.
  Update.BuildAlterSQL(atAlter, &Changed, u';');
  EXPECT_EQ(Update.GetAlterSQL(), u"");
  Changed.SetDescription(u"new");
  Update.BuildAlterSQL(atAlter, &Changed, u';');
  EXPECT_EQ(Update.GetAlterSQL(), u"ALTER TRIGGER \"Audit\" AFTER UPDATE OF \"Note\" ON \"Orders\"\r\nWHEN NewRow.Note "
                                  u"<> OldRow.Note\r\nBEGIN\r\nEND\r\nDESCRIPTION 'new'");
}

// Bodies whose lines end in LF or CR alone, or that stand on the heading's line, keep their body.
TEST_F(Triggers, BodiesKeepTheirTextWhateverTheirLineBreaks) {
  // Just one separator after the heading is removed, be it LF, CR, CR LF or a blank. Everything
  // behind it must come back unchanged, mixed line breaks and a final LF included.
  struct Case {
    const char16_t* Stored;
    const char16_t* Body;
  } Cases[] = {
      {u"TRIGGER \"t\"\nBEGIN\n  DECLARE x INTEGER;\r\nEND", u"BEGIN\n  DECLARE x INTEGER;\r\nEND"},
      {u"TRIGGER \"t\"\rBEGIN\rEND", u"BEGIN\rEND"},
      {u"TRIGGER \"t\" BEGIN END", u"BEGIN END"},
      {u"TRIGGER \"t\"\r\nBEGIN END\n", u"BEGIN END\n"},
  };
  TNOXTrigger& Trigger = AddTrigger(*Orders, u"Lines", tatBefore, tetInsert);
  for (const Case& C : Cases) {
    Trigger.Definition().SetExpression(C.Stored);
    EXPECT_EQ(Trigger.GetDefinitionSQL(false), u"TRIGGER \"Lines\" BEFORE INSERT ON \"Orders\"\r\n" + String(C.Body));
  }
}

TEST_F(Triggers, ALineFeedBodySurvivesCreateTriggerAndARoundTrip) {
  TNOXTrigger& Trigger = AddTrigger(*Orders, u"Audit", tatAfter, tetUpdate,
                                    u"TRIGGER \"Audit\"\nBEGIN\n  DECLARE x INTEGER;\n  SET x = 1;\nEND");
  Trigger.ConditionExpr().SetExpression(u"NewRow.Amount > 10");
  Trigger.SetDescription(u"kept");
  const String Create = Trigger.GetCreateSQL(false, false, false);
  // The generated parts are joined with CR LF, while the line feeds inside the body must stay as
  // they are.
  EXPECT_NE(Create.find(u"\r\nBEGIN\n  DECLARE x INTEGER;\n  SET x = 1;\nEND\r\nDESCRIPTION"), String::npos)
      << ToUtf8(Create);

  const auto [Routine, Condition] = ParseCreate(Create);
  // Created under another name because Audit is already on the table, then renamed so that both
  // texts can be compared as a whole.
  TNOXTrigger& Again = AddTrigger(*Orders, u"Audit2", tatAfter, tetUpdate, Routine);
  Again.ConditionExpr().SetExpression(Condition);
  Again.SetDescription(u"kept");
  Again.SetName(u"Audit");
  EXPECT_EQ(Again.GetCreateSQL(false, false, false), Create);
  EXPECT_TRUE(Again.Compare(&Trigger, false));

  std::unique_ptr<TNOXCatalog> Copy = Reloaded();
  auto* Table = static_cast<TNOXBaseTable*>(Copy->DefaultSchema()->Tables().FindByName(u"Orders", true));
  auto* Loaded = static_cast<TNOXTrigger*>(Table->Triggers().FindByName(u"Audit", true));
  EXPECT_EQ(Loaded->GetCreateSQL(false, false, false), Create);
}

TEST_F(Triggers, RecordsKeepUpdateColumnsAndStartEnabled) {
  TNOXTrigger& Update = AddTrigger(*Orders, u"U", tatBefore, tetUpdate);
  auto Column = std::unique_ptr<TNOXTriggerColumn>(
      static_cast<TNOXTriggerColumn*>(Update.TriggerColumns().GetNewObject()));
  Column->SetColumn(Amount);
  Update.TriggerColumns().Add(Column.release());
  TNOXTrigger& Insert = AddTrigger(*Orders, u"I", tatError, tetInsert);
  Column.reset(static_cast<TNOXTriggerColumn*>(Insert.TriggerColumns().GetNewObject()));
  Column->SetColumn(Amount);
  // An insert trigger has no use for update columns; it gets one, and is disabled, to show that
  // neither survives saving.
  Insert.TriggerColumns().Add(Column.release());
  Insert.SetEnabled(false);

  std::unique_ptr<TNOXCatalog> Copy = Reloaded();
  auto* Table = static_cast<TNOXBaseTable*>(Copy->DefaultSchema()->Tables().FindByName(u"Orders", true));
  auto* LoadedUpdate = static_cast<TNOXTrigger*>(Table->Triggers().FindByName(u"U", true));
  auto* LoadedInsert = static_cast<TNOXTrigger*>(Table->Triggers().FindByName(u"I", true));
  ASSERT_EQ(LoadedUpdate->TriggerColumns().Count(), 1);
  EXPECT_EQ(LoadedUpdate->TriggerColumns().GetTriggerColumn(0)->GetName(), u"Amount");
  EXPECT_EQ(LoadedInsert->TriggerColumns().Count(), 0) << "an insert trigger's columns are not stored";
  EXPECT_TRUE(LoadedInsert->Enabled());
  EXPECT_TRUE(LoadedUpdate->Compare(&Update, true));
  EXPECT_EQ(Names(Table->Triggers().ErrorInsertTriggers()), u"I");

  // A trigger reloaded as another type, as after an ALTER elsewhere, keeps no update columns.
  TNOXMemoryStream Stream;
  LoadedInsert->Save(Stream, false);
  // Saving leaves the stream at its end, so it is rewound before the load.
  Stream.SetPosition(0);
  // Loads the insert trigger's record over an object that already holds the column Amount; the old
  // column must not be left behind.
  LoadedUpdate->Load(Stream);
  EXPECT_EQ(LoadedUpdate->TriggerColumns().Count(), 0);
  EXPECT_TRUE(LoadedUpdate->Compare(LoadedInsert, true));

  // This is the trigger with the time tatError; compiling it must allow exception handling and
  // retry in its body.
  LoadedInsert->Compile();
  EXPECT_TRUE(Config.LastOptions.Contains(poAllowExceptionHandling));
  EXPECT_TRUE(Config.LastOptions.Contains(poAllowRetry));
}

TEST_F(Triggers, InvalidTimesAndTypesAreRefused) {
  auto Trigger = std::unique_ptr<TNOXTrigger>(static_cast<TNOXTrigger*>(Orders->Triggers().GetNewObject()));
  Trigger->SetName(u"Bad");
  Trigger->SetActionTime(4);
  Trigger->SetActionType(tetInsert);
  try {
    // Add gets the bare pointer because it is expected to throw; the unique_ptr keeps the object
    // for the second half of the test.
    Orders->Triggers().Add(Trigger.get());
    FAIL() << "time 4 accepted";
  } catch (const ENOXException& E) {
    EXPECT_EQ(E.ErrorCode(), ErrMetadata);
    EXPECT_NE(E.ErrorMsg().find(u"The trigger action time is invalid"), String::npos);
  }
  // The time is made valid first, so that only the type can be the reason for the next refusal.
  Trigger->SetActionTime(tatAfter);
  Trigger->SetActionType(6);
  // Asking for the name of an unknown type gives an empty text and does not throw; the refusal
  // comes from Validate.
  EXPECT_EQ(Trigger->ActionTypeName(), u"");
  try {
    Trigger->Validate();
    FAIL() << "type 6 accepted";
  } catch (const ENOXException& E) {
    EXPECT_NE(E.ErrorMsg().find(u"The trigger action type is invalid"), String::npos);
  }
}

}  // namespace
}  // namespace nox::test
