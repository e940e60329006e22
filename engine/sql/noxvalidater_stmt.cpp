// Statement validation: binds the target table of INSERT, UPDATE and DELETE and types every value
// against the column it is stored into, prepares their WHERE conditions for the row filter,
// validates the queries of CREATE TABLE ... AS and CREATE VIEW, and checks that the literal
// clauses of definitions and administration statements are constants of the right type class.
// Also holds the check of data-type declarations used by columns, parameters and variables.
#include "noxvalidater.h"

#include "noxstring.h"
#include "noxtype.h"

namespace nox {

namespace {

// RESET SERVER SESSION STATISTICS.
constexpr int32_t kResetSessionStatistics = 17;

// Slots of the target query of INSERT, UPDATE and DELETE.
constexpr int32_t kTargetColumns = 2;
// INSERT keeps a list of row values in this slot; UPDATE keeps one value for each entry of
// kTargetColumns, paired by index.
constexpr int32_t kTargetValues = 3;
// Filled for an INSERT that takes its rows from a query. When it is set, validation and unlocking
// both use it and leave kTargetValues alone.
constexpr int32_t kTargetSourceQuery = 4;

// Slots of a column definition.
constexpr int32_t kColumnDataType = 0;
constexpr int32_t kColumnCompression = 1;
constexpr int32_t kColumnGenerated = 2;
constexpr int32_t kColumnNotNull = 3;
constexpr int32_t kColumnDescription = 5;
constexpr int32_t kColumnAt = 6;
// Read for a RESTART alteration alone; ValidateColumnDefinition does not look at this slot.
constexpr int32_t kColumnRestart = 7;
// Slots of a table constraint.
constexpr int32_t kConstraintError = 5;
constexpr int32_t kConstraintDescription = 6;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Constants of a type class

void TNOXExprValidater::CheckConstantSlots(const TNOXExprToken& owner, std::initializer_list<int32_t> slots,
                                           TNOXTypeCheck check) {
  for (int32_t slot : slots) CheckConstant(owner.Argument(slot), check);
}

void TNOXExprValidater::CheckNotEmptyConstant(TNOXExprToken* token, StringView reason) {
  // A clause that was left out passes. The type check runs before the emptiness test, so the text
  // is read from a token already known to be a string constant.
  if (!token) return;
  CheckConstant(token, &TNOXExprValidater::CheckStringType);
  if (token->TokenConstant().empty()) RaiseInvalidExprError(*token, reason);
}

void TNOXExprValidater::CheckSecretConstant(TNOXExprToken* token) {
  if (!token) return;
  // The set is narrower than that of CheckStringType: a CLOB is refused here. The same two sets
  // feed both the test and the message, so the message names just what the test accepts.
  const TNOXTypeSet dataTypes{dtChar};
  const TNOXTypeSet subTypes{dstDefault, dstFixed, dstGUID};
  if (token->TokenType() == ttCONST && dataTypes.Contains(token->DataType()) && subTypes.Contains(token->SubType())) {
    return;
  }
  // The text found may be the secret itself: the message does not quote it.
  RaiseAt(*token, u"Expected " + GetTypeSetDescription(dataTypes, subTypes) + u" but instead found (text not shown)");
}

// ---------------------------------------------------------------------------------------------
// Dispatch

void TNOXExprValidater::ValidateStatement(TNOXExprToken& statement) {
  // An operator without a validation method passes unchanged.
  if (const TNOXValidateMethod method = StatementMethod(statement.TokenOperator())) (this->*method)(statement);
}

// ---------------------------------------------------------------------------------------------
// INSERT, UPDATE, DELETE

TNOXExprToken& TNOXExprValidater::BindTargetTable(TNOXExprToken& statement) {
  // The shared first step of the three target statements. It returns the target query, so the
  // callers can go straight on to its column, value and WHERE slots, which are checked against the
  // table bound here.
  TNOXExprToken& query = *statement.Argument(0);
  TNOXExprToken& params = *query.Argument(kQueryParams);
  // A position of -1 is replaced by 0, and a position that is already set is kept, so validating
  // the statement again does not reset it.
  if (params.Position() == -1) params.SetPosition(0);
  TNOXExprToken& table = *query.Argument(kQueryFromList)->Argument(0);
  // The database is opened before the table reference is resolved. UnlockTargetStatement is the
  // counterpart that closes it through CloseTokenDatabase.
  Expr()->OpenTokenDatabase(table);
  ResolveReference(table, ttTABLEREF);
  return query;
}

void TNOXExprValidater::ValidateInsert(TNOXExprToken& statement) {
  TNOXExprToken& query = BindTargetTable(statement);
  TNOXExprToken& columns = *query.Argument(kTargetColumns);
  // Without a column list, the table's columns are added to the empty list itself. The count and
  // type checks below can then treat both spellings alike, and a later validation finds the list
  // filled and takes the other branch.
  if (columns.NumArguments() == 0) {
    Expr()->AddTableColumns(*query.Argument(kQueryFromList)->Argument(0), columns);
  } else {
    for (int32_t i = 0; i < columns.NumArguments(); ++i) ValidateExpr(columns.Argument(i));
  }
  if (TNOXExprToken* source = query.Argument(kTargetSourceQuery)) {
    ValidateQuery(*source);
    // The counts must agree before the loop below, which uses the column index to reach into the
    // select list. With three columns and a query of two values, index 2 would have no partner.
    if (GetRowValueCount(*source) != columns.NumArguments()) {
      RaiseInvalidExprError(*source->Argument(kQuerySelectList),
                            u"the number of INSERT values does not match the number of columns");
    }
    const TNOXExprToken& list = *source->Argument(kQuerySelectList);
    for (int32_t i = 0; i < columns.NumArguments(); ++i) CheckCompatible(*list.Argument(i), *columns.Argument(i));
    return;
  }
  // The setting is made after the source-query branch has returned, so it applies to the literal
  // rows and not to INSERT from a query.
  TNOXScopedSetting<TNOXTokenOperator> mode(FParamOperator, toINPUTOUTPUT);
  TNOXExprToken& rows = *query.Argument(kTargetValues);
  for (int32_t r = 0; r < rows.NumArguments(); ++r) {
    CheckTokenType(*rows.Argument(r), {ttROWVALUE});
    ValidateExpr(rows.Argument(r));
    // The row is fetched from its slot after ValidateExpr has run, so the checks below see
    // whatever the slot holds by then.
    TNOXExprToken& row = *rows.Argument(r);
    // Rows are counted one at a time. For two columns, VALUES (1, 2), (3) passes the first row and
    // is refused at the second, before its missing member is indexed.
    if (row.NumArguments() != columns.NumArguments()) {
      RaiseInvalidExprError(row, u"the number of INSERT values does not match the number of columns");
    }
    for (int32_t i = 0; i < row.NumArguments(); ++i) CheckCompatible(*row.Argument(i), *columns.Argument(i));
  }
}

void TNOXExprValidater::ValidateUpdate(TNOXExprToken& statement) {
  TNOXExprToken& query = BindTargetTable(statement);
  TNOXExprToken& targets = *query.Argument(kTargetColumns);
  // The targets are validated in full before the values, because a value is typed against its
  // target: a dynamic parameter on the right takes the type of the column on the left.
  for (int32_t i = 0; i < targets.NumArguments(); ++i) {
    ValidateExpr(targets.Argument(i));
    TNOXExprToken* target = targets.Argument(i);
    // SET (A, B) = (1, 2) arrives as one row-value target, whose members must be column
    // references. CheckCompatible later pairs the members, 1 with A and 2 with B, and also accepts
    // a subquery of two visible columns as the value.
    if (target->TokenType() == ttROWVALUE) {
      CheckArgumentTokenTypes(*target, {ttCOLUMNREF});
    } else {
      CheckTokenType(*target, {ttCOLUMNREF});
    }
  }
  TNOXExprToken& values = *query.Argument(kTargetValues);
  for (int32_t i = 0; i < values.NumArguments(); ++i) {
    ValidateExpr(values.Argument(i));
    CheckCompatible(*values.Argument(i), *targets.Argument(i));
  }
  ValidateWhereClause(query);
}

// With no columns or values to type, a DELETE needs just the table binding, followed by the WHERE
// clause that refers to that table.
void TNOXExprValidater::ValidateDelete(TNOXExprToken& statement) { ValidateWhereClause(BindTargetTable(statement)); }

// ---------------------------------------------------------------------------------------------
// CREATE and ALTER

void TNOXExprValidater::ValidateDefinition(TNOXExprToken& statement) {
  const auto chars = [&](std::initializer_list<int32_t> slots) {
    CheckConstantSlots(statement, slots, &TNOXExprValidater::CheckStringType);
  };
  const auto constant = [&](int32_t slot, TNOXTypeCheck check) { CheckConstant(statement.Argument(slot), check); };
  // Slot numbers have a meaning within one kind only. Slot 3 is a string constant for a database
  // or an index but the element list for a table, so a slot list cannot be copied from one case to
  // another.
  switch (statement.TokenID()) {
    case kKindDatabase:
      chars({1, 3, 4});
      break;
    case kKindFunction:
    case kKindProcedure:
      ValidateRoutine(*statement.Argument(0));
      chars({1});
      constant(2, &TNOXExprValidater::CheckNumericType);
      chars({3});
      break;
    case kKindIndex:
      chars({3});
      break;
    case kKindJob:
      ValidateJobDefinition(statement);
      break;
    case kKindStore:
      chars({1, 2, 3, 5, 15, 16});
      // These slots go through CheckSecretConstant instead of the string check, so that a wrong
      // token here is reported without its text.
      CheckSecretConstant(statement.Argument(7));
      CheckSecretConstant(statement.Argument(9));
      CheckSecretConstant(statement.Argument(11));
      break;
    case kKindMigrator:
    case kKindWordGenerator:
      chars({2});
      break;
    case kKindModule:
      chars({1, 2});
      break;
    case kKindRole:
      chars({1, 2});
      break;
    case kKindTable:
      if (TNOXExprToken* as = statement.Argument(1)) {
        ValidateQuery(*as->Argument(0));
        // The names of the element list rename the query's columns one for one.
        const TNOXExprToken* names = statement.Argument(3);
        // CREATE TABLE T (A, B) AS a query with three visible columns is refused, since 2 differs
        // from 3. A missing or empty name list skips the test.
        if (names != nullptr && names->NumArguments() > 0 && names->NumArguments() != GetRowValueCount(*as->Argument(0)))
          RaiseInvalidExprError(*names->Argument(0)->Argument(0),
                                u"the number of column names does not match the number of query columns");
        // In this form the element list holds names and not definitions, so it must not reach
        // ValidateTableElements.
        return;
      }
      ValidateTableElements(statement);
      ValidateTableAttributes(statement);
      break;
    case kKindTextFilter:
      if (statement.TokenOperator() == toCREATE) chars({1});
      chars({3});
      break;
    case kKindTextIndex:
      chars({3});
      constant(4, &TNOXExprValidater::CheckIntegerType);
      break;
    case kKindTrigger:
      if (TNOXExprToken* when = statement.Argument(4)) {
        ValidateExpr(when->Argument(0));
        // CheckBooleanType admits the integer types as well, so an integer condition passes. The
        // expression has to be validated first, as that gives it the type tested here.
        CheckBooleanType(*when->Argument(0));
      }
      ValidateRoutine(*statement.Argument(0));
      chars({5});
      break;
    case kKindUser:
      CheckSecretConstant(statement.Argument(1));
      chars({2, 3});
      break;
    case kKindView:
      ValidateQuery(*statement.Argument(1));
      chars({3});
      constant(4, &TNOXExprValidater::CheckNumericType);
      chars({5});
      break;
    default:
      break;
  }
}

void TNOXExprValidater::ValidateJobDefinition(TNOXExprToken& statement) {
  ValidateRoutine(*statement.Argument(0));
  CheckConstantSlots(statement, {2, 3}, &TNOXExprValidater::CheckDateType);
  // The schedule slot is dereferenced without a test, so a job statement must carry it.
  const int32_t schedule = statement.Argument(4)->TokenID();
  CheckConstant(statement.Argument(7), &TNOXExprValidater::CheckIntegerType);  // MONTHLY ON DAY n
  // Slot 5 is checked for these four schedule kinds and is not looked at for the others.
  if (schedule == 4 || schedule == 5 || schedule == 7 || schedule == 8) {
    CheckConstant(statement.Argument(5), &TNOXExprValidater::CheckIntegerType);
  }
  CheckConstantSlots(statement, {10, 11}, &TNOXExprValidater::CheckTimeType);
  CheckConstantSlots(statement, {12, 13}, &TNOXExprValidater::CheckStringType);
  CheckConstant(statement.Argument(14), &TNOXExprValidater::CheckNumericType);
  CheckConstant(statement.Argument(15), &TNOXExprValidater::CheckStringType);
}

void TNOXExprValidater::ValidateTableElements(TNOXExprToken& statement) {
  for (TNOXExprToken* entry : ArgumentsOf(statement.Argument(3))) {
    TNOXExprToken& element = *entry->Argument(0);
    const TNOXTokenOperator action = entry->TokenOperator();
    // CREATE TABLE elements are ADD entries too. ALTER ... AS keeps a column's operator 0, while a
    // constraint body sets the constraint's kind: only a description change is no definition.
    const bool redefined = element.TokenType() == ttCOLUMN ? element.TokenOperator() == toNONE
                                                          : element.TokenOperator() != toSETDESC;
    // ADD of a column or constraint counts as a definition, and so does ALTER with a complete new
    // body. An ALTER that just moves a column, restarts its identity or sets a description falls
    // through to ValidateColumnAlteration. An entry that is neither ADD nor ALTER matches none of
    // the branches below.
    const bool definition = (action == toADD && element.TokenType() != ttTABLE) || (action == toALTER && redefined);
    if (definition && element.TokenType() == ttCOLUMN) {
      ValidateColumnDefinition(element);
    } else if (definition && element.TokenType() == ttCONSTRAINT) {
      ValidateConstraintDefinition(element);
    } else if (action == toALTER) {
      ValidateColumnAlteration(element);
    }
  }
}

void TNOXExprValidater::ValidateColumnDefinition(TNOXExprToken& column) {
  TNOXExprToken& dataType = *column.Argument(kColumnDataType);
  ValidateDataType(dataType);
  // The column token takes over its declared type once ValidateDataType has accepted the
  // declaration; the order keeps a refused type from being copied.
  column.AssignType(dataType);
  if (TNOXExprToken* compression = column.Argument(kColumnCompression)) {
    CheckConstant(compression->Argument(0), &TNOXExprValidater::CheckIntegerType);
  }
  TNOXExprToken* generated = column.Argument(kColumnGenerated);
  if (generated && (generated->TokenOperator() == toIDENTITY || generated->TokenOperator() == toDEFAULTIDENTITY)) {
    // An identity column must be SmallInt, Integer or BigInt, so one declared Decimal is refused
    // even when its arguments are integers. The arguments of the identity clause must be integer
    // constants too.
    CheckIntegerType(dataType);
    for (TNOXExprToken* value : generated->ArgumentTokens()) CheckConstant(value, &TNOXExprValidater::CheckIntegerType);
  }
  if (TNOXExprToken* notNull = column.Argument(kColumnNotNull)) ValidateErrorClause(*notNull);
  CheckConstant(column.Argument(kColumnDescription), &TNOXExprValidater::CheckStringType);
  CheckConstant(column.Argument(kColumnAt), &TNOXExprValidater::CheckIntegerType);
}

void TNOXExprValidater::ValidateConstraintDefinition(TNOXExprToken& constraint) {
  if (TNOXExprToken* error = constraint.Argument(kConstraintError)) ValidateErrorClause(*error);
  CheckConstant(constraint.Argument(kConstraintDescription), &TNOXExprValidater::CheckStringType);
}

void TNOXExprValidater::ValidateErrorClause(TNOXExprToken& clause) {
  // Used for both NOT NULL and table constraints. Without an error code there is nothing to check,
  // and the message slot is not read.
  if (!clause.Argument(0)) return;
  ValidateErrorCode(*clause.Argument(0));
  CheckConstant(clause.Argument(1), &TNOXExprValidater::CheckStringType);
}

void TNOXExprValidater::ValidateColumnAlteration(TNOXExprToken& element) {
  // Slot numbers differ between the two element kinds: slot 5 is a column's description but a
  // constraint's error clause, and slot 6 is a constraint's description but a column's position.
  // The description slot is therefore chosen by this flag.
  const bool column = element.TokenType() == ttCOLUMN;
  switch (element.TokenOperator()) {
    case toMOVECOLUMN:
      if (column) CheckConstant(element.Argument(kColumnAt), &TNOXExprValidater::CheckIntegerType);
      break;
    case toRESTARTIDENTITY:
      if (column) CheckConstant(element.Argument(kColumnRestart), &TNOXExprValidater::CheckIntegerType);
      break;
    case toSETDESC:
      CheckConstant(element.Argument(column ? kColumnDescription : kConstraintDescription), &TNOXExprValidater::CheckStringType);
      break;
    default:
      break;
  }
}

void TNOXExprValidater::ValidateTableAttributes(TNOXExprToken& statement) {
  CheckConstant(statement.Argument(4), &TNOXExprValidater::CheckStringType);
  CheckConstant(statement.Argument(5), &TNOXExprValidater::CheckNumericType);
  CheckConstantSlots(statement, {8, 9, 10, 11, 12, 13, 14, 15}, &TNOXExprValidater::CheckIntegerType);
  CheckConstant(statement.Argument(16), &TNOXExprValidater::CheckStringType);
}

// ---------------------------------------------------------------------------------------------
// Administration statements

void TNOXExprValidater::ValidateBackup(TNOXExprToken& statement) {
  CheckConstant(statement.Argument(4), &TNOXExprValidater::CheckStringType);
  CheckConstant(statement.Argument(5), &TNOXExprValidater::CheckIntegerType);
}

// Both statements keep their constants in the same slots, so a change to the slot layout of one
// has to be made to the other.
void TNOXExprValidater::ValidateSaveUpdates(TNOXExprToken& statement) { ValidateBackup(statement); }

void TNOXExprValidater::ValidateCompare(TNOXExprToken& statement) {
  CheckNotEmptyConstant(statement.Argument(2), u"the statement termination character cannot be empty");
}

void TNOXExprValidater::ValidateMigrate(TNOXExprToken& statement) {
  for (const TNOXExprToken* parameter : ArgumentsOf(statement.Argument(1))) {
    // The test is on the kind of token and not on its data type: a parameter value may have any
    // type as long as it is written as a literal.
    CheckTokenType(*parameter->RightToken(), {ttCONST});
  }
}

void TNOXExprValidater::ValidateImportExport(TNOXExprToken& statement) {
  CheckNotEmptyConstant(statement.Argument(5), u"the delimiter character cannot be empty");
  CheckNotEmptyConstant(statement.Argument(6), u"the quote character cannot be empty");
  CheckConstant(statement.Argument(7), &TNOXExprValidater::CheckStringType);
  if (TNOXExprToken* timeFormat = statement.Argument(8)) {
    // The token is a string constant itself and carries two more as arguments, so the token and
    // both of its slots are checked.
    CheckConstant(timeFormat, &TNOXExprValidater::CheckStringType);
    CheckConstantSlots(*timeFormat, {0, 1}, &TNOXExprValidater::CheckStringType);
  }
  CheckNotEmptyConstant(statement.Argument(9), u"the decimal character cannot be empty");
  if (TNOXExprToken* booleans = statement.Argument(10)) CheckConstantSlots(*booleans, {0, 1}, &TNOXExprValidater::CheckStringType);
  if (TNOXExprToken* maxRows = statement.Argument(12)) {
    CheckTokenType(*maxRows, {ttCONST, ttUNARY});
    // A negative number such as -1 arrives as a unary operator over a constant. It has to be
    // validated to get a data type before the integer check reads it; a bare constant needs no
    // such step.
    if (maxRows->TokenType() == ttUNARY) ValidateExpr(maxRows);
    CheckIntegerType(*maxRows);
  }
}

void TNOXExprValidater::ValidateReset(TNOXExprToken& statement) {
  if (statement.TokenID() == kResetSessionStatistics) CheckConstant(statement.Argument(0), &TNOXExprValidater::CheckIntegerType);
}

void TNOXExprValidater::ValidateSessionStatement(TNOXExprToken& statement) {
  CheckConstant(statement.Argument(0), &TNOXExprValidater::CheckIntegerType);
}

// ---------------------------------------------------------------------------------------------
// Unlock

void TNOXExprValidater::UnlockStatement(TNOXExprToken& statement) {
  // The counterpart of ValidateStatement for the statements that hold routines, queries or a bound
  // target table. Other operators have nothing released here.
  switch (statement.TokenOperator()) {
    case toCREATE:
    case toALTER:
      UnlockDefinition(statement);
      break;
    case toINSERT:
    case toUPDATE:
    case toDELETE:
      UnlockTargetStatement(statement);
      break;
    default:
      break;
  }
}

void TNOXExprValidater::UnlockDefinition(TNOXExprToken& statement) {
  // These are the kinds for which ValidateDefinition validates a routine or a query. A new kind
  // that does so needs a case in both switches.
  switch (statement.TokenID()) {
    case kKindFunction:
    case kKindJob:
    case kKindProcedure:
    case kKindTrigger:
      UnlockRoutine(*statement.Argument(0));
      break;
    case kKindTable:
      // A table defined by its elements has no query in slot 1, and so nothing to unlock.
      if (TNOXExprToken* as = statement.Argument(1)) UnlockQuery(*as->Argument(0));
      break;
    case kKindView:
      UnlockQuery(*statement.Argument(1));
      break;
    default:
      break;
  }
}

void TNOXExprValidater::UnlockTargetStatement(TNOXExprToken& statement) {
  TNOXExprToken& query = *statement.Argument(0);
  TNOXExprToken& table = *query.Argument(kQueryFromList)->Argument(0);
  // The conditions and joins attached to the table are unlocked while its database is still open;
  // the close comes after both loops.
  for (TNOXExprToken* condition : ArgumentsOf(table.Argument(kTableConditions))) UnlockExpr(condition);
  for (TNOXExprToken* join : ArgumentsOf(table.Argument(kTableJoins))) UnlockExpr(join);
  Expr()->CloseTokenDatabase(table);
  switch (statement.TokenOperator()) {
    case toINSERT:
      if (TNOXExprToken* source = query.Argument(kTargetSourceQuery)) {
        UnlockQuery(*source);
      } else {
        // The literal rows are unlocked just when there is no source query, the same choice that
        // ValidateInsert makes.
        for (TNOXExprToken* row : ArgumentsOf(query.Argument(kTargetValues))) UnlockExpr(row);
      }
      break;
    case toUPDATE:
      for (TNOXExprToken* value : ArgumentsOf(query.Argument(kTargetValues))) UnlockExpr(value);
      for (TNOXExprToken* condition : ArgumentsOf(query.Argument(kQueryWhere))) UnlockExpr(condition);
      break;
    default:
      // UnlockStatement passes on INSERT, UPDATE and DELETE alone, so this branch is DELETE, which
      // has a WHERE clause but no values.
      for (TNOXExprToken* condition : ArgumentsOf(query.Argument(kQueryWhere))) UnlockExpr(condition);
      break;
  }
}

}  // namespace nox
