// The local evaluator: its context and value stacks and their nesting limit, the session
// functions, USE and running routine bodies, the procedural dispatch with its debugger
// notifications, the statements table with its log codes, and parameter passing.
#include <functional>
#include <memory>

#include "evaluator_fixture.h"
#include "noxdatabases.h"
#include "noxlocalvalues.h"
#include "noxlogmgr.h"
#include "noxparam.h"
#include "noxtables.h"
#include "noxtype.h"
#include "noxvalue.h"
#include "table_fixtures.h"

namespace nox::test {
namespace {

// An evaluator whose routine bodies run OnBlock instead of procedural statements.
class TBodyEvaluator : public TNOXLocalExprEvaluator {
public:
  explicit TBodyEvaluator(TNOXLocalSessionManager& Session) : TNOXLocalExprEvaluator(Session, 1, true) {}
  // ExecuteRoutine reaches the body through this override. OnBlock must be set beforehand, since
  // calling an empty std::function throws; whatever OnBlock raises passes on to the caller.
  TNOXExprToken* ExecuteBlock(TNOXExprToken& Block) override {
    OnBlock(Block);
    return nullptr;
  }
  std::function<void(TNOXExprToken&)> OnBlock;
};

// A routine token whose body (argument 5) is a block.
TNOXExprTree RoutineToken() {
  TNOXExprTree Routine = NewToken(ttPROCEDURE, u"P");
  // Six slots make index 5, the body, valid. Arguments 0 to 4 stay unset.
  Routine->SetNumArguments(6);
  Routine->SetArgument(5, NewToken(ttBLOCK).release());
  return Routine;
}

// A USE statement naming Name.
TNOXExprTree UseToken(StringView Name) {
  TNOXExprTree Use = NewToken(ttCONTROL, u"", toUSEDB);
  Use->SetDatabaseName(String(Name));
  return Use;
}

// ---- contexts and values ------------------------------------------------------------------------

TEST_F(TEvaluatorTest, ContextsPushedThreeDeepPopBackExactly) {
  TNOXLocalExprEvaluator& E = Evaluator();
  ASSERT_EQ(E.Context(), nullptr);
  TNOXEvaluatorContext Owners[3];
  // Gives each owner a different operation, so that a copy taken from the wrong owner would show
  // in the comparison below.
  for (int32_t I = 0; I < 3; ++I) Owners[I].FOperationType = static_cast<TNOXTableOperation>(I);
  Owners[1].FAborted = true;
  TNOXEvaluatorContext* Saved[3];
  TNOXEvaluatorContext* Pushed[3];
  for (int32_t I = 0; I < 3; ++I) {
    // PushContext returns the context that was current before the push, and PopContext needs
    // exactly that pointer back. The first push therefore returns null and the second returns the
    // first copy.
    Saved[I] = E.PushContext(Owners[I]);
    Pushed[I] = E.Context();
    EXPECT_NE(Pushed[I], &Owners[I]) << "the evaluator works on a copy";
    EXPECT_EQ(Pushed[I]->FOperationType, Owners[I].FOperationType);
  }
  EXPECT_EQ(Saved[0], nullptr);
  EXPECT_EQ(Saved[1], Pushed[0]);
  EXPECT_EQ(Saved[2], Pushed[1]);
  EXPECT_EQ(E.ContextDepth(), 3);
  // Pops run in reverse order of the pushes, each with the pointer its own push returned; the
  // check before each pop confirms which copy is on top.
  for (int32_t I = 2; I >= 0; --I) {
    ASSERT_EQ(E.Context(), Pushed[I]);
    E.PopContext(Saved[I]);
  }
  EXPECT_EQ(E.Context(), nullptr);
  EXPECT_EQ(E.ContextDepth(), 0);
  EXPECT_TRUE(Pushed[0] != nullptr && Owners[1].FAborted) << "the owners' contexts are untouched";
}

TEST_F(TEvaluatorTest, PushingPastTheNestingLimitRaisesAndLeavesTheStackAsItWas) {
  TNOXLocalExprEvaluator& E = Evaluator();
  TNOXEvaluatorContext Owner;
  std::vector<TNOXEvaluatorContext*> Saved;
  // Fills the stack to the last permitted level; each returned pointer is kept because the pops
  // below need them all.
  for (int32_t I = 0; I < TNOXStorageEvaluator::MaxContextDepth; ++I) Saved.push_back(E.PushContext(Owner));
  TNOXEvaluatorContext* Top = E.Context();
  EXPECT_EQ(ErrorOf(ErrNestingDepth, [&] { E.PushContext(Owner); }),
            u"Routines, triggers and dynamic statements cannot be nested more than 64 levels deep");
  // The refused push must change neither the current context nor the depth, otherwise the saved
  // pointers would no longer match the levels they are popped from.
  EXPECT_EQ(E.Context(), Top);
  EXPECT_EQ(E.ContextDepth(), TNOXStorageEvaluator::MaxContextDepth);
  while (!Saved.empty()) {
    E.PopContext(Saved.back());
    Saved.pop_back();
  }
  EXPECT_EQ(E.ContextDepth(), 0);
  // Below the limit again, pushing works.
  TNOXEvaluatorContextScope Scope(E, Owner);
  EXPECT_EQ(E.ContextDepth(), 1);
}

TEST_F(TEvaluatorTest, AContextPushedAgainAtItsDepthIsAllTheNewOwnersAndAPopDropsItsHandledException) {
  TNOXLocalExprEvaluator& E = Evaluator();
  TNOXEvaluatorContext First;
  // Both fields get values other than those of a fresh context, so anything left over from First
  // would be visible after the second push at the same depth.
  First.FAborted = true;
  First.FOperationType = toDeleteRow;
  TNOXEvaluatorContext* Saved = E.PushContext(First);
  auto Handled = std::make_shared<const ENOXException>(ErrOther, u"handled");
  // FCurException is a plain pointer, while FHandledException shares ownership of the same object
  // and keeps it alive.
  E.Context()->FCurException = Handled.get();
  E.Context()->FHandledException = Handled;
  const std::weak_ptr<const ENOXException> Watch = Handled;
  // With the local reference gone, the context holds the only strong one. The weak pointer
  // therefore expires only if the pop lets go of the exception.
  Handled.reset();
  E.PopContext(Saved);
  EXPECT_TRUE(Watch.expired()) << "the handled exception's copy goes with its evaluation";
  // Default constructed, so the expectations below are the defaults: not aborted, toInsertRow and
  // no exception. Being const, it also shows that a push does not need to modify its owner.
  const TNOXEvaluatorContext Second;
  Saved = E.PushContext(Second);
  EXPECT_FALSE(E.Context()->FAborted);
  EXPECT_EQ(E.Context()->FOperationType, toInsertRow);
  EXPECT_EQ(E.Context()->FCurException, nullptr);
  EXPECT_EQ(E.Context()->FHandledException, nullptr);
  E.PopContext(Saved);
  EXPECT_EQ(E.Context(), nullptr);
}

TEST_F(TEvaluatorTest, PopTokenValueOnAnEmptyStackKeepsTheTokensValue) {
  TNOXLocalExprEvaluator& E = Evaluator();
  TNOXExprTree Variable = NewToken(ttCONST);
  Variable->SetDataType(dtInteger);
  Variable->SetTokenConstant(u"5");
  E.AttachTokenValue(*Variable);
  TNOXValue* Value = Variable->Value();
  // No push came before this pop, so there is nothing to restore. The token must keep the very
  // same value object, not lose it or get a new one.
  E.PopTokenValue(*Variable);
  EXPECT_EQ(Variable->Value(), Value);
  EXPECT_EQ(Value->AsInteger(), 5);
  // Pushed, the token gets a fresh value on its next evaluation; popped, the saved one is back.
  E.PushTokenValue(*Variable);
  EXPECT_EQ(Variable->Value(), nullptr);
  // This second value exists only between the push and the pop; the pop replaces it with the
  // object saved earlier, as the pointer comparison shows.
  E.AttachTokenValue(*Variable);
  E.PopTokenValue(*Variable);
  EXPECT_EQ(Variable->Value(), Value);
}

TEST_F(TEvaluatorTest, ResetCurrentDatabaseManagerClosesOnlyADatabaseThatUseOpened) {
  TEvaluatorDatabase Other(*AdminSession, u"Other");
  TNOXEvaluatorContext Context;
  // Sets the context's own database and makes it the current one too, so the reset that follows
  // finds no difference and closes nothing.
  Context.SetDatabaseManager(Database.get());
  Context.ResetCurrentDatabaseManager();
  EXPECT_EQ(Database->CloseCount, 0);
  EXPECT_EQ(Context.FCurrentDatabaseManager, Database.get());

  // Changes only the current database, as USE does. The reset then closes Other once and goes back
  // to the context's own database, which stays open.
  Context.SetCurrentDatabaseManager(&Other);
  Context.ResetCurrentDatabaseManager();
  EXPECT_EQ(Other.CloseCount, 1);
  EXPECT_EQ(Database->CloseCount, 0);
  EXPECT_EQ(Context.FCurrentDatabaseManager, Database.get());
}

// ---- token values ------------------------------------------------------------------------------------

TEST_F(TEvaluatorTest, TokensGetTheValueTheirTypeNeeds) {
  TNOXLocalExprEvaluator& E = Evaluator();
  // A declared variable and a reference to it share the variable's storage.
  TNOXExprTree Variable = NewToken(ttVARIABLE, u"v");
  Variable->SetDataType(dtInteger);
  TNOXExprTree Reference = NewToken(ttVARIABLEREF, u"v");
  Reference->SetDataType(dtInteger);
  // The link to the declaring token is what gives the reference its storage, so it is set before
  // either value is attached.
  Reference->SetSourceToken(Variable.get());
  E.AttachTokenValue(*Variable);
  E.AttachTokenValue(*Reference);
  EXPECT_NE(dynamic_cast<TNOXVariableValue*>(Variable->Value()), nullptr);
  EXPECT_NE(dynamic_cast<TNOXVariableReferenceValue*>(Reference->Value()), nullptr);
  Reference->Value()->SetAsInteger(12);
  EXPECT_EQ(Variable->Value()->AsInteger(), 12);

  // COUNT and UPPER are both function tokens, yet only the aggregate needs a reference value; the
  // value class depends on the operator as well as on the token type.
  TNOXExprTree Count = Call(toCOUNT, dtInteger);
  E.AttachTokenValue(*Count);
  EXPECT_NE(dynamic_cast<TNOXAggregateFunctionReferenceValue*>(Count->Value()), nullptr);
  TNOXExprTree Upper = Call(toUPPER, dtChar, {u"a"});
  E.AttachTokenValue(*Upper);
  EXPECT_EQ(dynamic_cast<TNOXReferenceValue*>(Upper->Value()), nullptr) << "other functions keep the base value";

  // A trigger's row variable refers to the rows it is given.
  TNOXExprTree OldRow = NewToken(ttROWVARIABLE, u"OldRow");
  // Null rows are allowed when attaching: the token still gets its row variable value, which
  // simply has no rows to refer to yet.
  E.AttachRowValues(*OldRow, nullptr);
  auto* Row = dynamic_cast<TNOXRowVariableValue*>(OldRow->Value());
  ASSERT_NE(Row, nullptr);
  EXPECT_EQ(Row->RowValues(), nullptr);

  // What needs the execution layer is refused clearly.
  for (TNOXTokenType Type : {ttQUERY, ttTABLEREF, ttPROCREF, ttSTATEMENT}) {
    TNOXExprTree Token = NewToken(Type, u"x");
    ErrorOf(ErrStatement, [&] { E.AttachTokenValue(*Token); });
  }
  // A user-defined function is a function token like COUNT and UPPER, but its operator needs the
  // execution layer, so it is refused by operator rather than by token type.
  TNOXExprTree Udf = Call(toUDF, dtInteger);
  ErrorOf(ErrStatement, [&] { E.AttachTokenValue(*Udf); });
}

// ---- session functions ----------------------------------------------------------------------------

TEST_F(TEvaluatorTest, ErrorFunctionsReadTheExceptionBeingHandled) {
  TNOXExprTree Code = Call(toERRORCODE, dtInteger);
  TNOXExprTree Msg = Call(toERRORMSG, dtChar);
  // Without a context and outside a handler alike: 0 and ''.
  EXPECT_EQ(Evaluate(*Code).AsInteger(), 0);
  TNOXEvaluatorContext Owner;
  {
    TNOXEvaluatorContextScope Scope(Evaluator(), Owner);
    EXPECT_EQ(Evaluate(*Code).AsInteger(), 0);
    // Outside a handler the message is an empty string and not NULL, so the two properties are
    // checked separately.
    EXPECT_FALSE(Evaluate(*Msg).Null());
    EXPECT_EQ(Evaluate(*Msg).AsString(), u"");
  }
  const ENOXException Handled(ErrRowLock, u"Cannot lock the row");
  // Set before the push, because the scope copies the owner and later changes to Owner would not
  // reach the evaluator. Handled is declared ahead of Scope and so outlives the copy that points
  // to it.
  Owner.FCurException = &Handled;
  TNOXEvaluatorContextScope Scope(Evaluator(), Owner);
  EXPECT_EQ(Evaluate(*Code).AsInteger(), ErrRowLock);
  EXPECT_EQ(Evaluate(*Msg).AsString(), u"Cannot lock the row");
}

TEST_F(TEvaluatorTest, CurrentVersionIsTheDecimal225) {
  TNOXExprTree Version = Call(toCURVERSION, dtDecimal);
  TNOXValue& Value = Evaluate(*Version);
  EXPECT_EQ(Value.DataType(), dtDecimal);
  // Compares the raw stored integer, which is exact and involves neither text formatting nor
  // floating point.
  EXPECT_EQ(Value.GetRawCurrency(), 22500);
}

TEST_F(TEvaluatorTest, ContextFlagsAndSessionNames) {
  TNOXEvaluatorContext Owner;
  // The owner is filled completely before the scope pushes its copy. The database name then comes
  // from the context's database, while the user name comes from the session.
  Owner.SetDatabaseManager(Database.get());
  Owner.FAborted = true;
  Owner.FLoadingUpdates = true;
  TNOXEvaluatorContextScope Scope(Evaluator(), Owner);
  TNOXExprTree Aborted = Call(toABORTED, dtBoolean);
  TNOXExprTree Loading = Call(toLOADINGUPDATES, dtBoolean);
  TNOXExprTree User = Call(toCURUSER, dtChar);
  TNOXExprTree CurrentDb = Call(toCURDATABASE, dtChar);
  EXPECT_TRUE(Evaluate(*Aborted).AsBoolean());
  EXPECT_TRUE(Evaluate(*Loading).AsBoolean());
  EXPECT_EQ(Evaluate(*User).AsString(), AdminName);
  EXPECT_EQ(Evaluate(*CurrentDb).AsString(), u"Sales");
}

TEST_F(TEvaluatorTest, OperationNamesTheRowOperationAndKeepsItsValueDuringLoadOrVerify) {
  TNOXExprTree Operation = Call(toOPERATION, dtChar);
  TNOXEvaluatorContext Owner;
  const struct {
    TNOXTableOperation Type;
    const char16_t* Expected;
  } Cases[] = {{toInsertRow, u"Insert"}, {toUpdateRow, u"Update"}, {toDeleteRow, u"Delete"},
               {toLoadRow, u"Delete"}, {toVerifyRow, u"Delete"}};
  // The value is attached once and the token is never reset inside the loop. The Evaluate helper
  // would reset it each time, and the load and verify cases could not show that the earlier value
  // is kept.
  Evaluator().AttachTokenValue(*Operation);
  for (const auto& Case : Cases) {
    Owner.FOperationType = Case.Type;
    TNOXEvaluatorContextScope Scope(Evaluator(), Owner);
    Evaluator().Evaluate(Operation.get());
    EXPECT_EQ(Operation->Value()->AsString(), Case.Expected) << Case.Type;
  }
}

TEST_F(TEvaluatorTest, InTransactionOfAMissingTableIsFalse) {
  TNOXBaseTable* Orders = Database->AddTable(u"Orders", false);
  // Only the table is in a transaction, not the database. That is why the call naming the table
  // returns true while the call without arguments still returns false.
  Orders->StartTransaction();
  TNOXEvaluatorContext Owner;
  Owner.SetDatabaseManager(Database.get());
  TNOXEvaluatorContextScope Scope(Evaluator(), Owner);
  AdminSession->PushCurrentUser();
  // The looked-up tables belong to the catalog built by Config, so its System user is made current
  // for the lookups; PopCurrentUser at the end restores the previous user.
  AdminSession->SetCurrentUser(Database->Config.System);
  TNOXExprTree Missing = Call(toINTRANS, dtBoolean, {u"NoSuchTable"});
  // Written in lower case on purpose: the table is named Orders, and the lookup must find it
  // regardless of case.
  TNOXExprTree Found = Call(toINTRANS, dtBoolean, {u"orders"});
  TNOXExprTree Whole = Call(toINTRANS, dtBoolean);
  EXPECT_FALSE(Evaluate(*Missing).AsBoolean());
  EXPECT_TRUE(Evaluate(*Found).AsBoolean());
  EXPECT_FALSE(Evaluate(*Whole).AsBoolean());
  // Starts a transaction on the database itself, and the same argumentless call now turns true.
  Database->Database().StartTransaction();
  EXPECT_TRUE(Evaluate(*Whole).AsBoolean());
  AdminSession->PopCurrentUser();
}

TEST_F(TEvaluatorTest, LastIdentityOfAPlainColumnOrAMissingTableIsZero) {
  // Without the identity flag Id is a plain column, so the first pair names an existing column
  // that has no last identity.
  Database->AddTable(u"Orders", false);
  TNOXEvaluatorContext Owner;
  Owner.SetDatabaseManager(Database.get());
  TNOXEvaluatorContextScope Scope(Evaluator(), Owner);
  AdminSession->PushCurrentUser();
  AdminSession->SetCurrentUser(Database->Config.System);
  // Three ways to have no identity: a plain column, an unknown column and an unknown table. Each
  // must give 0 without raising and without NULL.
  for (auto [Table, Column] : {std::pair<StringView, StringView>{u"Orders", u"Id"}, {u"Orders", u"NoSuchColumn"},
                               {u"NoSuchTable", u"Id"}}) {
    TNOXExprTree Last = Call(toLASTIDENTITY, dtInteger, {Table, Column});
    TNOXValue& Value = Evaluate(*Last);
    EXPECT_FALSE(Value.Null());
    EXPECT_EQ(Value.AsInteger(), 0) << ToUtf8(String(Table)) << "." << ToUtf8(String(Column));
  }
  AdminSession->PopCurrentUser();
}

TEST_F(TEvaluatorTest, ContainsIsFalseWithoutATextIndexOrWithoutSearchWords) {
  TNOXBaseTable* Notes = Database->AddTable(u"Notes", false);
  TNOXEvaluatorContext Owner;
  Owner.SetDatabaseManager(Database.get());
  // A column reference without a source name is looked up in this table; one with a source name is
  // looked up by that name. The loop over u"" and u"Notes" covers both.
  Owner.FCurrentTable = Notes;
  TNOXEvaluatorContextScope Scope(Evaluator(), Owner);
  AdminSession->PushCurrentUser();
  AdminSession->SetCurrentUser(Database->Config.System);
  TNOXExprTree Column = NewToken(ttCOLUMNREF, u"Name");
  Column->SetDataType(dtChar);
  TNOXExprTree Search = NewToken(ttCONST);
  Search->SetDataType(dtChar);
  TNOXExprTree Predicate = NewToken(ttEXTBINARY, u"", toCONTAINS);
  Predicate->SetDataType(dtBoolean);
  auto Contains = [&](StringView SearchText, bool Any) {
    Search->SetTokenConstant(String(SearchText));
    // One more than the text, so that an empty search still has a length of 1 and not 0; "miller"
    // gets 7.
    Search->SetLength(static_cast<int32_t>(SearchText.size()) + 1);
    // The same tokens serve every call, so both are reset; otherwise a result from the previous
    // search could be read again.
    Evaluator().Reset(Search.get());
    Evaluator().Reset(Predicate.get());
    // The two Contains methods are called directly here, not through the predicate's evaluation,
    // so the search text must be evaluated and the predicate given its value beforehand.
    Evaluator().Evaluate(Search.get());
    Evaluator().AttachTokenValue(*Predicate);
    if (Any)
      Evaluator().EvaluateContainsAny(*Column, *Search, *Predicate);
    else
      Evaluator().EvaluateContains(*Column, *Search, *Predicate);
    return Predicate->Value()->AsBoolean();
  };
  // No text index, for the current table's column and for one named with its table.
  for (StringView Source : {u"", u"Notes"}) {
    Column->SetSourceName(String(Source));
    EXPECT_FALSE(Contains(u"miller", false));
    EXPECT_FALSE(Contains(u"miller", true));
  }
  TNOXColumn* Name = static_cast<TNOXColumn*>(Notes->Columns().FindByName(u"Name", true));
  TNOXIndex& Words = TableTest::AddIndex(*Notes, u"Words", itText, {Name});
  // The reference takes the index column's collation so that the new index can serve it. The blank
  // searches below are then false because they have no words, not because an index is lacking.
  Column->SetCollation(Words.IndexColumns().GetIndexColumn(0)->Collation());
  // Served by a text index, a search without words finds nothing.
  for (StringView Blank : {u"", u"   "}) {
    EXPECT_FALSE(Contains(Blank, false));
    EXPECT_FALSE(Contains(Blank, true));
  }
  AdminSession->PopCurrentUser();
}

// ---- USE and routine bodies -------------------------------------------------------------------------

TEST_F(TEvaluatorTest, UseOfTheCurrentDatabaseOpensNothing) {
  TNOXEvaluatorContext Owner;
  Owner.SetDatabaseManager(Database.get());
  TNOXEvaluatorContextScope Scope(Evaluator(), Owner);
  // Opening any database would fail here: the session has none.
  for (StringView Name : {u"Sales", u"sales  ", u""}) {
    // All three count as the current database: the exact name, the name in another case with
    // trailing blanks, and an empty name.
    TNOXExprTree Use = UseToken(Name);
    EXPECT_EQ(Evaluator().ExecuteUse(*Use), nullptr);
    EXPECT_EQ(Evaluator().CurrentDatabase(), Database.get());
  }
  EXPECT_EQ(Database->CloseCount, 0);
  // A name that differs does try to open a database, which confirms that the loop above opened
  // none. The failure must leave the current database as it was.
  TNOXExprTree Elsewhere = UseToken(u"Elsewhere");
  EXPECT_THROW(Evaluator().ExecuteUse(*Elsewhere), ENOXException);
  EXPECT_EQ(Evaluator().CurrentDatabase(), Database.get());
}

TEST_F(TEvaluatorTest, ABodyThatRaisesAfterUseLeavesNoDatabaseOpen) {
  TBodyEvaluator E(*AdminSession);
  TEvaluatorDatabase Used(*AdminSession, u"Used");
  TNOXEvaluatorContext Owner;
  Owner.SetDatabaseManager(Database.get());
  // The owner starts with leftover flags and a stopped state. ExecuteRoutine has to clear them in
  // the evaluator's context before the body runs, which the expectations inside OnBlock verify.
  Owner.FAborted = true;
  Owner.FRetryAfterException = true;
  Owner.FEvaluationState = esStop;
  TNOXEvaluatorContextScope Scope(E, Owner);
  TNOXExprTree Routine = RoutineToken();

  E.OnBlock = [&](TNOXExprToken&) {
    EXPECT_EQ(E.Context()->FEvaluationState, esRun);
    EXPECT_FALSE(E.Context()->FAborted);
    EXPECT_FALSE(E.Context()->FRetryAfterException);
    // Has the effect of a USE without opening anything, so the closes can be counted on the fake
    // database.
    E.Context()->SetCurrentDatabaseManager(&Used);
    throw ENOXException(ErrRowLock, u"Cannot lock the row");
  };
  // The close happens while the exception is on its way out, and the caller still receives the
  // body's own error, not one from the cleanup.
  EXPECT_EQ(ErrorOf(ErrRowLock, [&] { E.ExecuteRoutine(*Routine); }), u"Cannot lock the row");
  EXPECT_EQ(Used.CloseCount, 1);
  EXPECT_EQ(E.CurrentDatabase(), Database.get());

  // A body that ends normally closes it as well.
  E.OnBlock = [&](TNOXExprToken&) { E.Context()->SetCurrentDatabaseManager(&Used); };
  E.ExecuteRoutine(*Routine);
  // The count is cumulative: one close from the failing body and one from this normal end.
  EXPECT_EQ(Used.CloseCount, 2);
  EXPECT_EQ(Database->CloseCount, 0);
}

TEST_F(TEvaluatorTest, ADatabaseThatUseOpenedInAFailingBodyIsClosedAgain) {
  // Registers a real database in the session, so that ExecuteUse in the body goes through an
  // actual open; the previous test only assigned a fake manager.
  TNOXDatabaseContainer* Entry = AdminSession->BeginCreateDatabase(u"Used");
  Entry->SetPath(u"used");
  AdminSession->EndCreateDatabase(Entry);
  TBodyEvaluator E(*AdminSession);
  TNOXEvaluatorContext Owner;
  Owner.SetDatabaseManager(Database.get());
  TNOXEvaluatorContextScope Scope(E, Owner);
  TNOXExprTree Routine = RoutineToken();
  TNOXExprTree Use = UseToken(u"Used");
  TNOXStorageDatabaseManager* Opened = nullptr;
  E.OnBlock = [&](TNOXExprToken&) {
    E.ExecuteUse(*Use);
    // Kept outside the body because the manager is examined again after the routine has failed,
    // when it is no longer the current database.
    Opened = E.CurrentDatabase();
    EXPECT_TRUE(Opened->Opened());
    throw ENOXException(ErrRowLock, u"Cannot lock the row");
  };
  ErrorOf(ErrRowLock, [&] { E.ExecuteRoutine(*Routine); });
  // Stops the test if the body never ran, as the lines below dereference the pointer.
  ASSERT_NE(Opened, nullptr);
  EXPECT_NE(Opened, Database.get());
  EXPECT_EQ(Opened->Database().GetName(), u"Used");
  EXPECT_FALSE(Opened->Opened());
  EXPECT_EQ(E.CurrentDatabase(), Database.get());
}

TEST_F(TEvaluatorTest, AProcedureCallingItselfWithoutEndFailsWithTheNestingError) {
  TBodyEvaluator E(*AdminSession);
  TNOXExprTree Routine = RoutineToken();
  int32_t Calls = 0;
  // Each call runs the body in a context of its own, as a routine value does.
  E.OnBlock = [&](TNOXExprToken&) {
    // Counted before the push, so the call whose push is refused is included.
    ++Calls;
    TNOXEvaluatorContextScope Scope(E, *E.Context());
    E.ExecuteRoutine(*Routine);
  };
  TNOXEvaluatorContext Owner;
  {
    TNOXEvaluatorContextScope Scope(E, Owner);
    ErrorOf(ErrNestingDepth, [&] { E.ExecuteRoutine(*Routine); });
  }
  // The owner's scope takes level 1 and call n pushes level n + 1. With a limit of 64, call 63
  // fills the last level and call 64 is refused, which makes 64 calls.
  EXPECT_EQ(Calls, TNOXStorageEvaluator::MaxContextDepth);
  // The scopes unwound by the exception have popped every level, including the outermost.
  EXPECT_EQ(E.ContextDepth(), 0);
  EXPECT_EQ(E.Context(), nullptr);
}

// ---- procedural dispatch ------------------------------------------------------------------------------

TEST_F(TEvaluatorTest, ExecuteControlNotifiesEachStepAndStopsWhenTheDebuggerSaysSo) {
  std::vector<std::pair<TNOXExprToken*, int32_t>> Notes;
  TNOXEvaluatorContext Owner;
  Owner.SetDatabaseManager(Database.get());
  // Records each notification as the token and its error code, with 0 standing for a notification
  // without an exception.
  Owner.FOnNotification = [&](TNOXExprToken& Token, const ENOXException* Exception) {
    Notes.emplace_back(&Token, Exception != nullptr ? Exception->ErrorCode() : 0);
  };
  TNOXEvaluatorContextScope Scope(Evaluator(), Owner);
  TNOXExprTree For = NewToken(ttCONTROL, u"", toFOR);
  // A FOR token without arguments runs nothing and returns null, but it still produces the one
  // notification sent before a step.
  EXPECT_EQ(Evaluator().ExecuteControl(*For), nullptr);
  ASSERT_EQ(Notes.size(), 1u);
  EXPECT_EQ(Notes[0], std::make_pair(For.get(), 0));

  // A failing statement is notified before and with its error, which passes on unchanged.
  TNOXExprTree Use = UseToken(u"NoSuchDatabase");
  EXPECT_THROW(Evaluator().ExecuteControl(*Use), ENOXException);
  // One note from the FOR and two from the failing USE: index 1 is sent before it runs, index 2
  // carries its error.
  ASSERT_EQ(Notes.size(), 3u);
  EXPECT_EQ(Notes[1].second, 0);
  EXPECT_EQ(Notes[2].first, Use.get());
  EXPECT_NE(Notes[2].second, 0);

  // Stopped by the debugger before it runs, the statement does nothing.
  Evaluator().Context()->FOnNotification = [&](TNOXExprToken&, const ENOXException*) {
    // Stops the run in the evaluator's current copy of the context; Owner keeps its own state.
    Evaluator().Context()->FEvaluationState = esStop;
  };
  // This same USE raised above, so returning null without an exception shows that it was not
  // executed.
  EXPECT_EQ(Evaluator().ExecuteControl(*Use), nullptr);
  // So is a condition: not evaluated once the debugger stops the run.
  TNOXExprTree Condition = Call(toCURVERSION, dtDecimal);
  Evaluator().EvaluateCondition(*Condition);
  // A null value means that the condition was never evaluated, as evaluation would have attached
  // one.
  EXPECT_EQ(Condition->Value(), nullptr);
  Evaluator().Context()->FEvaluationState = esRun;
  // The hook is removed as well as the state restored; left in place, it would set esStop again
  // before the condition is evaluated.
  Evaluator().Context()->FOnNotification = nullptr;
  Evaluator().EvaluateCondition(*Condition);
  EXPECT_EQ(Condition->Value()->GetRawCurrency(), 22500);

  // The hooks set on the pushed copy are its own: the owner keeps the one it was given, and a new
  // push of the owner carries it.
  ASSERT_TRUE(Owner.FOnNotification);
  const size_t Before = Notes.size();
  Owner.FOnNotification(*For, nullptr);
  EXPECT_EQ(Notes.size(), Before + 1);
  // A second push on top of Scope, which is still active. The two end in reverse order of
  // declaration, as the stack requires.
  TNOXEvaluatorContextScope Again(Evaluator(), Owner);
  EXPECT_TRUE(Evaluator().Context()->FOnNotification);
}

TEST_F(TEvaluatorTest, AStatementWithoutItsExecutionLayerRaisesOneClearError) {
  TNOXExprTree Declare = NewToken(ttCONTROL, u"", toDECLARE);
  Declare->SetLine(3);
  Declare->SetCol(7);
  EXPECT_EQ(ErrorOf(ErrStatement, [&] { Evaluator().ExecuteControl(*Declare); }),
            u"An error occurred with the statement at line 3 and column 7 (This statement cannot be executed by this "
            u"engine yet)");
}

// ---- statements table -------------------------------------------------------------------------------

TEST_F(TEvaluatorTest, AFailingStatementIsLoggedWithItsFunctionCodeAndRaisedUnchanged) {
  using K = TNOXLocalExprEvaluator;
  // The operator alone does not decide the code, the object kind counts too: toRENAME gives 128
  // for a table but 154 for a trigger.
  const struct {
    TNOXTokenOperator Operator;
    int32_t Kind;
    int32_t LogCode;
  } Cases[] = {{toVERIFYTABLE, 0, 119},     {toCREATE, K::okFunction, 160},
               {toCREATE, K::okTextIndex, 140}, {toDROP, K::okTable, 122},   {toRENAME, K::okTable, 128},
               {toALTER, K::okView, 131},     {toRENAME, K::okTrigger, 154}, {toENABLE, K::okTrigger, 155},
               {toDISABLE, K::okTrigger, 156}};
  for (const auto& Case : Cases) {
    TNOXExprTree Statement = NewToken(ttNONE, u"", Case.Operator);
    // The object kind travels in the token ID, where ExecuteStatement finds it together with the
    // operator.
    Statement->SetTokenID(Case.Kind);
    // Checks the table entry first and then the event actually logged, so a wrong code can be
    // traced to the table or to the logging.
    EXPECT_EQ(Evaluator().StatementEntry(Case.Operator, Case.Kind).LogCode, Case.LogCode);
    ErrorOf(ErrStatement, [&] { Evaluator().ExecuteStatement(*Statement); });
    // The failing statement has just been logged, so its event is the last one; earlier iterations
    // have left theirs before it.
    const TLoggedEvent Last = LoggedEvents(*AdminSession).back();
    EXPECT_EQ(Last.FunctionCode, Case.LogCode) << Case.Operator << " " << Case.Kind;
    EXPECT_EQ(Last.ErrorCode, ErrStatement);
  }
}

TEST_F(TEvaluatorTest, EmptyEntriesAndServerSessionStatementsLogNothing) {
  // Taken before both loops and compared once at the end, so neither the refused statements nor
  // the ones that do nothing may add an event.
  const size_t Before = LoggedEvents(*AdminSession).size();
  using K = TNOXLocalExprEvaluator;
  // Empty entries: refused, not logged.
  for (auto [Operator, Kind] : {std::pair{toDROP, int32_t(K::okTextIndex)}, {toENABLE, int32_t(K::okTable)},
                                {toSELECT, 0}, {toGRANT, 0}, {toCREATE, 0}, {toCREATE, 18}}) {
    // An operator may have entries for some kinds only: toENABLE is filled for a trigger, as the
    // previous test shows, but empty for a table.
    TNOXExprTree Statement = NewToken(ttNONE, u"", Operator);
    Statement->SetTokenID(Kind);
    ErrorOf(ErrStatement, [&] { Evaluator().ExecuteStatement(*Statement); });
  }
  // A local session has no server sessions: these evaluate their session id and do nothing.
  for (auto [Operator, Kind] : {std::pair{toDISCONNECTSESSION, 0}, {toREMOVESESSION, 0},
                                {toRESET, int32_t(K::okSessionStatistics)}}) {
    TNOXExprTree Statement = NewToken(ttNONE, u"", Operator);
    Statement->SetTokenID(Kind);
    Statement->SetNumArguments(1);
    TNOXExprTree Id = NewToken(ttCONST);
    Id->SetDataType(dtInteger);
    Id->SetTokenConstant(u"42");
    Statement->SetArgument(0, Id.release());
    Evaluator().ExecuteStatement(*Statement);
    // The statement has no other effect, so the value on its argument is the evidence that the
    // session id was evaluated.
    EXPECT_EQ(Statement->Argument(0)->Value()->AsInteger(), 42);
  }
  EXPECT_EQ(LoggedEvents(*AdminSession).size(), Before);
}

// ---- parameters ---------------------------------------------------------------------------------------

TEST_F(TEvaluatorTest, ParametersTakeTheirArgumentsAndGiveBackTheirResults) {
  TNOXParamValues Params(1);
  // Returns a reference to the new parameter, and the test keeps using the earlier ones after
  // adding more, so adding a parameter must not move those already there.
  auto AddParam = [&](StringView Name, int32_t Type) -> TNOXParamValue& {
    TNOXParamValue& Param = Params.CreateNew();
    Param.SetName(Name);
    Param.SetParamType(Type);
    return Param;
  };
  // In is deliberately given no data type, unlike the other three, so that it has to take its type
  // from the argument.
  TNOXParamValue& In = AddParam(u"a", ptInput);
  TNOXParamValue& Out = AddParam(u"b", ptOutput);
  TNOXParamValue& InOut = AddParam(u"c", ptInputOutput);
  TNOXParamValue& Beyond = AddParam(u"d", ptInput);
  InOut.SetDataType(dtInteger);
  Beyond.SetDataType(dtInteger);
  // Starts with a value, so that NULL afterwards proves the parameter was cleared and not merely
  // never set.
  Beyond.SetAsInteger(9);
  Out.SetDataType(dtInteger);
  // Differs from the 0 passed in the matching argument, so a copy made by mistake would change it.
  Out.SetAsInteger(1);

  TNOXExprTree CallToken = NewToken(ttCONTROL, u"", toCALL);
  // Three arguments for four parameters, matched by position: a, b and c each get one and d has
  // none.
  CallToken->SetNumArguments(3);
  const char16_t* Texts[] = {u"abc", u"0", u"7"};
  for (int32_t I = 0; I < 3; ++I) {
    TNOXExprTree Argument = NewToken(ttCONST);
    Argument->SetDataType(I == 0 ? dtChar : dtInteger);
    Argument->SetLength(I == 0 ? 3 : 0);
    Argument->SetTokenConstant(Texts[I]);
    CallToken->SetArgument(I, Argument.release());
  }
  Evaluator().AssignInputParams(*CallToken, Params);
  EXPECT_EQ(In.DataType(), dtChar) << "an untyped input takes the argument's type";
  EXPECT_EQ(In.AsString(), u"abc");
  EXPECT_EQ(Out.AsInteger(), 1) << "an output parameter is left alone";
  EXPECT_EQ(InOut.AsInteger(), 7);
  EXPECT_TRUE(Beyond.Null()) << "a parameter beyond the arguments is NULL";

  Out.SetAsInteger(5);
  InOut.SetAsInteger(8);
  // The input is changed as well, so that a copy back to its argument would replace "abc" with
  // "xyz".
  In.SetAsString(u"xyz");
  // Only b and c return their values, 5 and 8, to arguments 1 and 2. Parameter d has no argument
  // to write to and must cause no access beyond the third.
  Evaluator().AssignOutputParams(*CallToken, Params);
  EXPECT_EQ(CallToken->Argument(0)->Value()->AsString(), u"abc") << "an input parameter is not copied back";
  EXPECT_EQ(CallToken->Argument(1)->Value()->AsInteger(), 5);
  EXPECT_EQ(CallToken->Argument(2)->Value()->AsInteger(), 8);
}

}  // namespace
}  // namespace nox::test
