// The definition bodies of CREATE and ALTER: each reads the rest of one object's definition and
// appends its parts to the statement node in fixed slots. The same body serves CREATE and ALTER.
// Jobs, triggers, functions and procedures also get the routine text the catalog keeps.
#include "noxparser.h"
#include "noxstring.h"
#include "noxtype.h"

namespace nox {

namespace {

// The words that can open a constraint. A table item or ALTER action that starts with one of them
// is read as a constraint, otherwise as a column.
constexpr std::array<StringView, 5> kConstraintWords = {u"CONSTRAINT", u"PRIMARY", u"UNIQUE", u"FOREIGN", u"CHECK"};
// The position of a word here is also its argument slot on the LIKE table node, so reordering the
// list changes the tree: INDEXES is slot 4.
constexpr std::array<StringView, 6> kLikeOptions = {u"IDENTITY",    u"DEFAULTS", u"GENERATED",
                                                    u"CONSTRAINTS", u"INDEXES",  u"TRIGGERS"};
// Runs parallel to kAlterActionOperators: the index found here picks the operator there, so both
// must keep the same order and length.
constexpr std::array<StringView, 4> kAlterActions = {u"ADD", u"ALTER", u"RENAME", u"DROP"};
constexpr std::array<TNOXTokenOperator, 4> kAlterActionOperators = {toADD, toALTER, toRENAME, toDROP};
// The stored number is the index plus one, so FIRST becomes 1 and LAST becomes 5.
constexpr std::array<StringView, 5> kMonthlyOrdinals = {u"FIRST", u"SECOND", u"THIRD", u"FOURTH", u"LAST"};
// The index picks the row of kTriggerOperators. ParseTriggerDefinition also tests for index 2,
// ERROR, by number.
constexpr std::array<StringView, 3> kTriggerTimings = {u"BEFORE", u"AFTER", u"ERROR"};
// The index picks the column of kTriggerOperators. ParseTriggerDefinition relies on the numbers 0
// (ALL), 2 (UPDATE) and 4 (LOAD, which needs a following UPDATE), so a new event can't simply be
// inserted.
constexpr std::array<StringView, 5> kTriggerEvents = {u"ALL", u"INSERT", u"UPDATE", u"DELETE", u"LOAD"};
// Rows follow kTriggerTimings and columns follow kTriggerEvents: AFTER UPDATE is row 1, column 2,
// which gives toAFTERUPDATE.
constexpr TNOXTokenOperator kTriggerOperators[3][5] = {
    {toBEFOREALL, toBEFOREINSERT, toBEFOREUPDATE, toBEFOREDELETE, toBEFORELOAD},
    {toAFTERALL, toAFTERINSERT, toAFTERUPDATE, toAFTERDELETE, toAFTERLOAD},
    {toERRORALL, toERRORINSERT, toERRORUPDATE, toERRORDELETE, toERRORLOAD}};

// Schedule slots of a job statement.
constexpr int32_t kJobSchedule = 4;
// Slots 5 to 9 exist for every schedule, and each form fills only the ones its syntax mentions.
// The others stay nil.
constexpr int32_t kJobEvery = 5;
constexpr int32_t kJobDays = 6;
constexpr int32_t kJobDayOfMonth = 7;
constexpr int32_t kJobWeekday = 8;
constexpr int32_t kJobMonths = 9;

// The routine text the catalog keeps: the kind word, the name in double quotes, then the source.
String RoutineText(StringView kind, const String& name, StringView separator, const String& source) {
  // A job named Nightly gives JOB "Nightly", a line break and the body. A function or procedure
  // passes a space as separator, because its captured source begins with the parameter list.
  String text(kind);
  text += u' ';
  text += QuoteText(name, u'"');
  text += separator;
  text += source;
  return text;
}

}  // namespace

// A body is read with the statement's options; the statement's own terminator is not the body's.
TNOXParseOptions TNOXExprParser::BodyOptions(TNOXParseOptions options) {
  return options - TNOXParseOptions{poRequireLineTerm, poCheckEndRoutine};
}

// Slots: 0 name, 1 path, 2 encryption, 3 description, 4 attributes. An omitted clause still
// appends nil, so later slots keep their numbers.
void TNOXExprParser::ParseDatabaseDefinition(TNOXExprToken& statement) {
  Add(statement, ParseName(kDatabaseName));
  if (AcceptKeyword(u"PATH")) {
    Add(statement, ParsePrimary({}));
  } else {
    RequireKeyword(u"IN");
    RequireKeyword(u"MEMORY");
    // A nil path is how the tree records IN MEMORY.
    statement.AddArgument(nullptr);
  }
  // Stays nil when neither word is given, so "not stated" remains distinct from UNENCRYPTED.
  // CATALOG is demanded only after one of the two words.
  TNOXExprTree encrypted = ParseBooleanWord(u"ENCRYPTED", u"UNENCRYPTED");
  if (encrypted) RequireKeyword(u"CATALOG");
  Add(statement, std::move(encrypted));
  Add(statement, ParseOptionalValue({u"DESCRIPTION"}));
  Add(statement, ParseOptionalValue({u"ATTRIBUTES"}));
}

void TNOXExprParser::ParseUserDefinition(TNOXExprToken& statement) {
  Add(statement, ParseName(kUserName));
  Add(statement, ParsePassword({u"PASSWORD"}, true));
  Add(statement, ParseOptionalValue({u"DESCRIPTION"}));
  Add(statement, ParseOptionalValue({u"ATTRIBUTES"}));
}

void TNOXExprParser::ParseRoleDefinition(TNOXExprToken& statement) {
  Add(statement, ParseName(kRoleName));
  Add(statement, ParseOptionalValue({u"DESCRIPTION"}));
  Add(statement, ParseOptionalValue({u"ATTRIBUTES"}));
}

// Reads the given words and then the password expression. When the clause is optional, only the
// first word decides whether it is there; once that matches, the remaining words are mandatory.
// The list must not be empty, since its first element is read unconditionally.
TNOXExprTree TNOXExprParser::ParsePassword(std::initializer_list<StringView> words, bool required) {
  if (!required && !IsKeyword(*words.begin())) return nullptr;
  for (StringView word : words) RequireKeyword(word);
  // From here on no error quotes the text it found: it may be part of the password.
  FConcealText = true;
  return ParsePrimary({});
}

// ---------------------------------------------------------------------------------------------
// Jobs

void TNOXExprParser::ParseJobDefinition(TNOXExprToken& statement, TNOXParseOptions options) {
  // The statement takes the name node first and the reference is fetched afterwards, because the
  // node goes on to carry the routine parts: parameters in slot 0 and the body in slot 5. The
  // statement itself gets user, FROM and TO values in slots 1 to 3, the schedule in 4 to 9, the
  // BETWEEN pair in 10 and 11, then category, description, version and attributes in 12 to 15.
  statement.AddArgument(ParseName(kJobName).release());
  TNOXExprToken& job = *statement.Argument(0);
  RequireKeyword(u"RUN");
  RequireKeyword(u"AS");
  Add(statement, ParseName(kUserName));
  RequireKeyword(u"FROM");
  Add(statement, ParsePrimary({}));
  RequireKeyword(u"TO");
  Add(statement, ParsePrimary({}));
  // Needs exactly four arguments on the statement at this point, and leaves ten, so the BETWEEN
  // value lands in slot 10.
  ParseJobSchedule(statement);
  RequireKeyword(u"BETWEEN");
  Add(statement, ParsePrimary({}));
  RequireKeyword(u"AND");
  Add(statement, ParsePrimary({}));
  Add(statement, ParseOptionalValue({u"CATEGORY"}));
  Add(job, ParseParameterList(TNOXParseOptions{poNoParameters}));
  // Pads the node so that the body becomes argument 5, the same slot that triggers, functions and
  // procedures use.
  job.SetNumArguments(5);
  // The capture starts after the parameter list and is closed before DESCRIPTION is read, so the
  // kept text holds the body and none of the trailing clauses.
  BeginLiteral();
  Add(job, ParseRoutineBody(BodyOptions(options) + TNOXParseOptions{poAllowDatabaseUse}));
  statement.SetTokenConstant(RoutineText(u"JOB", job.Name(), u"\r\n", EndLiteral()));
  Add(statement, ParseOptionalValue({u"DESCRIPTION"}));
  Add(statement, ParseOptionalValue({u"VERSION"}));
  Add(statement, ParseOptionalValue({u"ATTRIBUTES"}));
}

// Turns the schedule clause into a run type, kept as the token ID of the node in slot 4, plus
// values in slots 5 to 9. For example, EVERY 15 MINUTES without ON gives run type 8 with 15 in
// slot 5 and nil in 6 to 9.
void TNOXExprParser::ParseJobSchedule(TNOXExprToken& statement) {
  statement.AddArgument(NewToken(ttCLAUSE).release());
  TNOXExprToken& schedule = *statement.Argument(kJobSchedule);
  // All the value slots are created up front, so each branch can set its own by number and the
  // caller's next argument is slot 10 whichever branch ran.
  statement.SetNumArguments(kJobMonths + 1);
  const auto set = [&statement](int32_t slot, TNOXExprTree value) { statement.SetArgument(slot, value.release()); };
  const auto optionalDays = [&]() {
    if (AcceptKeyword(u"ON")) set(kJobDays, ParseDayList());
  };
  // The codes don't follow the order of the branches: 0 once, 1 daily, 2 weekly, 3 monthly, 4
  // every n days, 5 every n weeks, 6 hourly, 7 every n hours, 8 every n minutes, 9 at server
  // start. The number is what goes into the tree, so a new form needs an unused one.
  int32_t runType = 0;
  if (AcceptKeyword(u"ONCE")) {
    runType = 0;
  } else if (AcceptKeyword(u"HOURLY")) {
    runType = 6;
    optionalDays();
  } else if (AcceptKeyword(u"DAILY")) {
    runType = 1;
    optionalDays();
  } else if (AcceptKeyword(u"WEEKLY")) {
    runType = 2;
    // Weekly forms must name their days, while hourly, daily, EVERY n HOURS and EVERY n MINUTES
    // may leave ON out and keep slot 6 nil.
    RequireKeyword(u"ON");
    set(kJobDays, ParseDayList());
  } else if (AcceptKeyword(u"MONTHLY")) {
    runType = 3;
    RequireKeyword(u"ON");
    // The two monthly forms exclude each other: DAY fills slot 7, an ordinal with a weekday fills
    // slot 8. Both must go on to OF and a month list in slot 9.
    if (AcceptKeyword(u"DAY")) {
      set(kJobDayOfMonth, ParsePrimary({}));
    } else {
      // The ordinal is required: a weekday alone names no week of the month.
      const int32_t ordinal = IndexOfKeyword(kMonthlyOrdinals);
      if (ordinal < 0) ExpectedError(u"DAY, FIRST, SECOND, THIRD, FOURTH, LAST");
      // The week number is the node and the weekday its child: SECOND has index 1, so the constant
      // is 2 with the day of the week below it.
      TNOXExprTree week = NewConstant(dtInteger, LargeIntToStr(ordinal + 1));
      NextToken();
      Add(*week, ParseDayOfWeek());
      set(kJobWeekday, std::move(week));
    }
    RequireKeyword(u"OF");
    set(kJobMonths, ParseMonthList());
  } else if (AcceptKeyword(u"EVERY")) {
    set(kJobEvery, ParsePrimary({}));
    // The value is read before its unit, so the run type can only be chosen here. EVERY n DAYS is
    // the one unit that takes no ON list.
    if (AcceptKeyword(u"MINUTES")) {
      runType = 8;
      optionalDays();
    } else if (AcceptKeyword(u"HOURS")) {
      runType = 7;
      optionalDays();
    } else if (AcceptKeyword(u"DAYS")) {
      runType = 4;
    } else if (AcceptKeyword(u"WEEKS")) {
      runType = 5;
      RequireKeyword(u"ON");
      set(kJobDays, ParseDayList());
    } else {
      ExpectedError(u"DAYS, WEEKS");
    }
  } else if (AcceptKeyword(u"AT")) {
    runType = 9;
    RequireKeyword(u"SERVER");
    RequireKeyword(u"START");
  } else {
    ExpectedError(u"ONCE, HOURLY, DAILY, WEEKLY, MONTHLY, EVERY, AT SERVER START");
  }
  schedule.SetTokenID(runType);
}

// ---------------------------------------------------------------------------------------------
// Triggers, indexes

void TNOXExprParser::ParseTriggerDefinition(TNOXExprToken& statement, TNOXParseOptions options) {
  // The name node carries the routine parts: parameters in slot 0, row variables in 1, body in 5,
  // with timing and event combined in its operator. The statement gets the OF columns in slot 1,
  // then the table, the AT value, the condition and the description in slots 2 to 5.
  statement.AddArgument(ParseName(kTriggerName).release());
  TNOXExprToken& trigger = *statement.Argument(0);
  const int32_t timing = IndexOfKeyword(kTriggerTimings);
  // The lookups return a negative index for an unknown word, and the index is later used on
  // kTriggerOperators, so the code depends on ExpectedError not returning.
  if (timing < 0) ExpectedError(u"BEFORE, AFTER, ERROR");
  NextToken();
  const int32_t event = IndexOfKeyword(kTriggerEvents);
  if (event < 0) ExpectedError(u"ALL, INSERT, UPDATE, DELETE, LOAD UPDATE");
  NextToken();
  // LOAD UPDATE is two words but only LOAD is in the table, so the second is consumed here.
  if (event == 4) RequireKeyword(u"UPDATE");
  trigger.SetTokenOperator(kTriggerOperators[timing][event]);
  const bool onError = timing == 2;
  // A column list is possible only for ALL and UPDATE, and not for ERROR triggers. Elsewhere an OF
  // is left unread and then fails at the required ON.
  if (!onError && (event == 0 || event == 2) && IsKeyword(u"OF")) {
    TNOXExprTree columns = NewToken(ttCLAUSE);
    NextToken();
    do {
      Add(*columns, ParseName(kColumnName));
    } while (AcceptChar(u','));
    Add(statement, std::move(columns));
  } else {
    statement.AddArgument(nullptr);
  }
  RequireKeyword(u"ON");
  Add(statement, ParseTableObjectName(options - TNOXParseOptions{poAllowSchemaQualifier}, String()));
  Add(statement, ParseOptionalValue({u"AT"}));
  const TNOXParseOptions bodyOptions = BodyOptions(options);
  const TNOXParseOptions errorOptions{poAllowExceptionHandling};
  // The condition of an ERROR trigger may use exception handling like its body, but poAllowRetry
  // is added for the body alone.
  Add(statement, ParseTriggerCondition(onError ? bodyOptions + errorOptions : bodyOptions));
  Add(trigger, ParseParameterList(TNOXParseOptions{poNoParameters}));
  Add(trigger, NewRowVariables());
  // The row variables took slot 1; the padding leaves 2 to 4 nil and puts the body in 5.
  trigger.SetNumArguments(5);
  BeginLiteral();
  Add(trigger, ParseRoutineBody(onError ? bodyOptions + errorOptions + TNOXParseOptions{poAllowRetry} : bodyOptions));
  statement.SetTokenConstant(RoutineText(u"TRIGGER", trigger.Name(), u"\r\n", EndLiteral()));
  Add(statement, ParseOptionalValue({u"DESCRIPTION"}));
}

// Builds the two row variables without reading any source text. The token ID tells them apart: 0
// is OldRow and 1 is NewRow.
TNOXExprTree TNOXExprParser::NewRowVariables() {
  TNOXExprTree rows = NewToken(ttCLAUSE);
  const StringView names[2] = {u"OldRow", u"NewRow"};
  for (int32_t id = 0; id < 2; ++id) {
    TNOXExprTree row = NewToken(ttROWVARIABLE);
    row->SetTokenID(id);
    row->SetName(String(names[id]));
    Add(*rows, std::move(row));
  }
  return rows;
}

void TNOXExprParser::ParseIndexColumns(TNOXExprToken& statement, bool textIndex) {
  TNOXExprTree columns = NewToken(ttCLAUSE);
  RequireChar(u'(');
  do {
    TNOXExprTree column = ParseName(kColumnName);
    // Keeps slot 0 of the column nil before ParseCollateAndDirection gets the node.
    column->AddArgument(nullptr);
    // A text index column may have a collation but is not offered a direction.
    ParseCollateAndDirection(*column, textIndex ? TNOXParseOptions{} : TNOXParseOptions{poAllowDirection});
    Add(*columns, std::move(column));
  } while (!textIndex && AcceptChar(u','));
  RequireChar(u')');
  Add(statement, std::move(columns));
}

// Both kinds share slots 0 to 3: name, table, columns, description. A text index adds the indexed
// word length, the filter type column and the word generator in 4 to 6, with nil for each one
// omitted, while an ordinary index ends at four arguments.
void TNOXExprParser::ParseIndexDefinition(TNOXExprToken& statement, TNOXParseOptions options, bool textIndex) {
  Add(statement, ParseName(kIndexName));
  RequireKeyword(u"ON");
  Add(statement, ParseTableObjectName(options - TNOXParseOptions{poAllowSchemaQualifier}, String()));
  ParseIndexColumns(statement, textIndex);
  Add(statement, ParseOptionalValue({u"DESCRIPTION"}));
  if (!textIndex) return;
  Add(statement, ParseOptionalValue({u"INDEXED", u"WORD", u"LENGTH"}));
  if (AcceptKeyword(u"FILTER")) {
    RequireKeyword(u"TYPE");
    RequireKeyword(u"COLUMN");
    Add(statement, ParseName(kColumnName));
  } else {
    statement.AddArgument(nullptr);
  }
  if (AcceptKeyword(u"WORD")) {
    RequireKeyword(u"GENERATOR");
    Add(statement, ParseName(kWordGeneratorName));
  } else {
    statement.AddArgument(nullptr);
  }
}

// ---------------------------------------------------------------------------------------------
// Tables

void TNOXExprParser::ParseTableDefinition(TNOXExprToken& statement, TNOXParseOptions options) {
  // Fixes the layout whichever form follows: slot 1 is the AS query, slot 2 the FROM UPDATES
  // source, slot 3 the list of columns and constraints. Slot 0 is not set here. For the AS and
  // FROM forms the list in slot 3 stays empty.
  statement.SetNumArguments(3);
  statement.AddArgument(NewToken(ttCLAUSE).release());
  TNOXExprToken& items = *statement.Argument(3);
  // AS query [WITH DATA | WITH NO DATA] into slot 1, from the AS keyword on.
  const auto parseQuery = [&] {
    statement.SetArgument(1, NewToken(ttCLAUSE).release());
    TNOXExprToken& as = *statement.Argument(1);
    NextToken();
    // The parenthesis is consumed before the capture begins and its partner after the capture
    // ends, so the query text excludes both; SetParentheses records that they were there.
    const bool parenthesized = AcceptChar(u'(');
    BeginLiteral();
    TNOXExprTree query =
        ParseQueryTree(options - TNOXParseOptions{poAllowInto} + TNOXParseOptions{poNoOrderBy, poNoRange});
    query->SetTokenConstant(EndLiteral());
    query->SetParentheses(parenthesized);
    Add(as, std::move(query));
    if (parenthesized) RequireChar(u')');
    RequireKeyword(u"WITH");
    // WITH is mandatory, and argument 1 of the clause carries the choice: a marker for WITH DATA,
    // nil for WITH NO DATA.
    if (AcceptKeyword(u"NO")) {
      RequireKeyword(u"DATA");
      as.AddArgument(nullptr);
    } else {
      Add(as, ParseMarker({u"DATA"}));
      if (!as.Argument(1)) ExpectedError(u"NO, DATA");
    }
  };
  if (IsKeyword(u"AS")) {
    parseQuery();
    return;
  }
  if (IsKeyword(u"FROM")) {
    statement.SetArgument(2, NewToken(ttCLAUSE).release());
    TNOXExprToken& from = *statement.Argument(2);
    NextToken();
    RequireKeyword(u"UPDATES");
    Add(from, ParseName(kUpdatesName));
    RequireKeyword(u"IN");
    RequireKeyword(u"STORE");
    Add(from, ParseName(kStoreName));
    return;
  }
  RequireChar(u'(');
  // A first column without a definition starts the list of names that AS query gives its columns.
  bool names = false;
  do {
    TNOXExprTree item = NewToken(ttCLAUSE, toADD);
    TNOXExprToken& entry = *item;
    Add(items, std::move(item));
    // Once the list is known to be bare names, constraint words and LIKE lose their special
    // meaning and are read as column names.
    if (!names && IsAnyKeyword(kConstraintWords)) {
      Add(entry, ParseTableConstraint(options));
    } else if (!names && AcceptKeyword(u"LIKE")) {
      Add(entry, ParseLikeTable(options));
    } else {
      // The entry is already in the list, so a count of 1 means this is the first item.
      const bool first = items.NumArguments() == 1;
      entry.AddArgument(ParseName(kColumnName).release());
      // In (a, b) AS ... a comma directly follows a, so the whole list is names. In (a INTEGER, b)
      // a type follows, so the list holds definitions, and a later bare b still goes through
      // ParseColumnParts.
      if (first && (IsChar(u',') || IsChar(u')'))) names = true;
      if (!names) ParseColumnParts(*entry.Argument(0), options, false, false);
    }
  } while (AcceptChar(u','));
  RequireChar(u')');
  // A list of definitions ends the body here. A list of names is meaningful only with a query, so
  // AS becomes mandatory.
  if (!names) return;
  if (!IsKeyword(u"AS")) ExpectedError(u"AS");
  parseQuery();
}

TNOXExprTree TNOXExprParser::ParseTableConstraint(TNOXParseOptions options) {
  TNOXExprTree constraint = ParseConstraint(options + TNOXParseOptions{poColumnsRequired});
  Add(*constraint, ParseConstraintError());
  Add(*constraint, ParseOptionalValue({u"DESCRIPTION"}));
  return constraint;
}

// Each LIKE option has a slot, in the order of kLikeOptions, and a clause node there means it is
// included. INCLUDING INDEXES sets slot 4; an option never mentioned stays nil.
TNOXExprTree TNOXExprParser::ParseLikeTable(TNOXParseOptions options) {
  TNOXExprTree table = ParseTableObjectName(options, String());
  table->SetNumArguments(static_cast<int32_t>(kLikeOptions.size()));
  const auto anyUnset = [&table]() {
    for (int32_t i = 0; i < table->NumArguments(); ++i) {
      if (!table->Argument(i)) return true;
    }
    return false;
  };
  // Stops asking once all six options are included, so a further INCLUDING or EXCLUDING is left to
  // the caller.
  while (anyUnset() && (IsKeyword(u"INCLUDING") || IsKeyword(u"EXCLUDING"))) {
    const bool including = IsKeyword(u"INCLUDING");
    NextToken();
    const int32_t option = IndexOfKeyword(kLikeOptions);
    // Naming an option twice with INCLUDING is an error, and the message lists just the options
    // that are still unset.
    if (option < 0 || (including && table->Argument(option))) {
      String unset;
      for (size_t i = 0; i < kLikeOptions.size(); ++i) {
        if (!table->Argument(static_cast<int32_t>(i))) AppendListItem(unset, kLikeOptions[i]);
      }
      ExpectedError(unset);
    }
    if (including) table->SetArgument(option, NewToken(ttCLAUSE).release());
    NextToken();
  }
  return table;
}

void TNOXExprParser::ParseAlterTableActions(TNOXExprToken& statement, TNOXParseOptions options) {
  // The same layout as for CREATE TABLE: the actions go into slot 3, each a clause whose operator
  // is the action and whose single child is the column or constraint.
  statement.SetNumArguments(3);
  statement.AddArgument(NewToken(ttCLAUSE).release());
  TNOXExprToken& actions = *statement.Argument(3);
  // Having no action at all is accepted and leaves the list empty. After a comma, though, an
  // action word is required.
  if (!IsAnyKeyword(kAlterActions)) return;
  do {
    const int32_t index = IndexOfKeyword(kAlterActions);
    if (index < 0) ExpectedError(u"ADD, ALTER, RENAME, DROP");
    const TNOXTokenOperator action = kAlterActionOperators[static_cast<size_t>(index)];
    TNOXExprTree item = NewToken(ttCLAUSE, action);
    TNOXExprToken& entry = *item;
    Add(actions, std::move(item));
    NextToken();
    // The word is only looked at, not consumed, because ADD passes it on to ParseTableConstraint
    // and the other actions require it to be CONSTRAINT.
    if (IsAnyKeyword(kConstraintWords)) {
      Add(entry, ParseConstraintAction(action, options));
    } else {
      Add(entry, ParseColumnAction(action, options));
    }
  } while (AcceptChar(u','));
}

// ADD takes a full constraint, named or not. The others address an existing one by name, so
// something like DROP PRIMARY is rejected. DROP leaves the name node bare, and RENAME adds the new
// name as its child.
TNOXExprTree TNOXExprParser::ParseConstraintAction(TNOXTokenOperator action, TNOXParseOptions options) {
  if (action == toADD) return ParseTableConstraint(options);
  RequireKeyword(u"CONSTRAINT");
  TNOXExprTree constraint = ParseName(kConstraintName);
  if (action == toRENAME) {
    RequireKeyword(u"TO");
    Add(*constraint, ParseName(kConstraintName));
  } else if (action == toALTER) {
    if (AcceptKeyword(u"AS")) {
      ParseConstraintBody(*constraint, options + TNOXParseOptions{poColumnsRequired});
      Add(*constraint, ParseConstraintError());
      Add(*constraint, ParseOptionalValue({u"DESCRIPTION"}));
    } else {
      if (!IsKeyword(u"DESCRIPTION")) ExpectedError(u"AS, DESCRIPTION");
      constraint->SetTokenOperator(toSETDESC);
      // Puts the description in slot 6 with the six slots before it nil; the operator toSETDESC
      // marks that nothing else is being changed.
      constraint->SetNumArguments(6);
      Add(*constraint, ParseOptionalValue({u"DESCRIPTION"}));
    }
  }
  return constraint;
}

TNOXExprTree TNOXExprParser::ParseColumnAction(TNOXTokenOperator action, TNOXParseOptions options) {
  // COLUMN is optional: ADD x and ADD COLUMN x give the same tree.
  AcceptKeyword(u"COLUMN");
  TNOXExprTree column = ParseName(kColumnName);
  if (action == toRENAME) {
    RequireKeyword(u"TO");
    Add(*column, ParseName(kColumnName));
    return column;
  }
  if (action == toDROP) return column;
  // ADD, and ALTER with AS, read a whole column definition. For ADD the test short-circuits, so an
  // AS is not consumed here.
  if (action == toADD || AcceptKeyword(u"AS")) {
    ParseColumnParts(*column, options, true, action == toADD);
    return column;
  }
  // ALTER COLUMN changes one property: its slot is set, the other seven stay nil.
  column->SetNumArguments(8);
  const auto set = [&column](TNOXTokenOperator op, int32_t slot, TNOXExprTree value) {
    column->SetTokenOperator(op);
    column->SetArgument(slot, value.release());
  };
  if (AcceptKeyword(u"MOVE")) {
    RequireKeyword(u"TO");
    set(toMOVECOLUMN, 6, ParsePrimary({}));
  } else if (AcceptKeyword(u"SET")) {
    set(toSETDEFAULT, 2, ParseDefault(false));
  } else if (AcceptKeyword(u"DROP")) {
    RequireKeyword(u"DEFAULT");
    // No slot is filled for DROP DEFAULT, so the operator alone carries the change.
    column->SetTokenOperator(toDROPDEFAULT);
  } else if (AcceptKeyword(u"DESCRIPTION")) {
    set(toSETDESC, 5, ParsePrimary({}));
  } else if (AcceptKeyword(u"RESTART")) {
    RequireKeyword(u"WITH");
    set(toRESTARTIDENTITY, 7, ParsePrimary({}));
  } else {
    ExpectedError(u"SET, DROP, MOVE, DESCRIPTION, RESTART");
  }
  return column;
}

// ---------------------------------------------------------------------------------------------
// Views, functions, procedures, stores

void TNOXExprParser::ParseViewDefinition(TNOXExprToken& statement, TNOXParseOptions options) {
  Add(statement, ParseName(kViewName));
  RequireKeyword(u"AS");
  BeginLiteral();
  TNOXExprTree query = ParseQueryTree(options - TNOXParseOptions{poAllowParameters, poAllowDatabaseQualifier});
  // The capture is closed once, right after the query, and the same text goes on both the
  // statement and the query node. Closing it later would pull CHECK OPTION or DESCRIPTION into the
  // text.
  statement.SetTokenConstant(EndLiteral());
  query->SetTokenConstant(statement.TokenConstant());
  Add(statement, std::move(query));
  // Nil when the clause is left out, which keeps that case distinct from an explicit WITHOUT CHECK
  // OPTION.
  TNOXExprTree check = ParseBooleanWord(u"WITH", u"WITHOUT");
  if (check) {
    RequireKeyword(u"CHECK");
    RequireKeyword(u"OPTION");
  }
  Add(statement, std::move(check));
  Add(statement, ParseOptionalValue({u"DESCRIPTION"}));
  Add(statement, ParseOptionalValue({u"VERSION"}));
  Add(statement, ParseOptionalValue({u"ATTRIBUTES"}));
}

void TNOXExprParser::ParseRoutineDefinition(TNOXExprToken& statement, TNOXParseOptions options, bool function) {
  // The name node gets six fixed slots: 0 parameters, 2 return type (nil for a procedure), 4
  // external module, 5 body. Slots 1 and 3 stay nil. Exactly one of 4 and 5 is filled, which tells
  // an external routine from one with a body.
  statement.AddArgument(ParseName(function ? kFunctionName : kProcedureName).release());
  TNOXExprToken& routine = *statement.Argument(0);
  // Unlike jobs and triggers, the capture starts before the parameters, so the kept text includes
  // them, RETURNS and either the body or the EXTERNAL NAME clause.
  BeginLiteral();
  Add(routine, ParseParameterList(TNOXParseOptions{poAllowOutParameters}));
  routine.AddArgument(nullptr);
  if (function) {
    RequireKeyword(u"RETURNS");
    Add(routine, ParseReturns({}));
  } else {
    routine.AddArgument(nullptr);
  }
  routine.AddArgument(nullptr);
  if (AcceptKeyword(u"EXTERNAL")) {
    RequireKeyword(u"NAME");
    Add(routine, ParseName(kModuleName));
    routine.AddArgument(nullptr);
  } else {
    routine.AddArgument(nullptr);
    // A function body must return a value, whereas a procedure body is allowed to return a cursor.
    const TNOXParseOption bodyOption = function ? poRequireReturn : poAllowCursorReturn;
    Add(routine, ParseRoutineBody(BodyOptions(options) + TNOXParseOptions{bodyOption}));
  }
  statement.SetTokenConstant(RoutineText(function ? u"FUNCTION" : u"PROCEDURE", routine.Name(), u" ", EndLiteral()));
  Add(statement, ParseOptionalValue({u"DESCRIPTION"}));
  Add(statement, ParseOptionalValue({u"VERSION"}));
  Add(statement, ParseOptionalValue({u"ATTRIBUTES"}));
}

void TNOXExprParser::ParseStoreDefinition(TNOXExprToken& statement) {
  Add(statement, ParseName(kStoreName));
  RequireKeyword(u"AS");
  if (AcceptKeyword(u"LOCAL")) {
    RequireKeyword(u"PATH");
    Add(statement, ParsePrimary({}));
    // Pads to the length of the remote form, so description and attributes are slots 15 and 16 for
    // both kinds of store.
    statement.SetNumArguments(15);
  } else if (AcceptKeyword(u"REMOTE")) {
    // A remote store has no path, so slot 1 is nil. The address pair takes 2 and 3, the port pair
    // 4 and 5, user, password and store name 6 to 8, and the signature 9. Encryption and its
    // password take 10 and 11, then compression, timeout and ping 12 to 14, which makes the
    // fifteen arguments the local form pads to.
    statement.AddArgument(nullptr);
    ParseEitherValue(statement, u"ADDRESS", u"HOST");
    ParseEitherValue(statement, u"PORT", u"SERVICE");
    RequireKeyword(u"USER");
    Add(statement, ParseName(kUserName));
    Add(statement, ParsePassword({u"PASSWORD"}, true));
    RequireKeyword(u"STORE");
    Add(statement, ParseName(kStoreName));
    Add(statement, ParseOptionalValue({u"SIGNATURE"}));
    TNOXExprTree encrypted = ParseMarker({u"ENCRYPTED"});
    // WITH PASSWORD is tried only after ENCRYPTED; ENCRYPTION PASSWORD works with or without it.
    // Both spellings fill slot 11, and the password is read before the marker is added, which
    // doesn't matter as the slots follow the order of the Add calls.
    TNOXExprTree password = encrypted ? ParsePassword({u"WITH", u"PASSWORD"}, false) : nullptr;
    if (!password) password = ParsePassword({u"ENCRYPTION", u"PASSWORD"}, false);
    Add(statement, std::move(encrypted));
    Add(statement, std::move(password));
    Add(statement, ParseOptionalValue({u"COMPRESSION"}));
    Add(statement, ParseOptionalValue({u"TIMEOUT"}));
    Add(statement, ParseOptionalValue({u"PING"}));
  } else {
    ExpectedError(u"LOCAL, REMOTE");
  }
  Add(statement, ParseOptionalValue({u"DESCRIPTION"}));
  Add(statement, ParseOptionalValue({u"ATTRIBUTES"}));
}

// Requires one of two alternatives and always adds two arguments, the unused one nil, so the
// position says which word was given. PORT puts its value in the first slot and SERVICE in the
// second.
void TNOXExprParser::ParseEitherValue(TNOXExprToken& statement, StringView first, StringView second) {
  const bool isFirst = AcceptKeyword(first);
  if (!isFirst && !AcceptKeyword(second)) ExpectedError(String(first) + u", " + String(second));
  if (!isFirst) statement.AddArgument(nullptr);
  Add(statement, ParsePrimary({}));
  if (isFirst) statement.AddArgument(nullptr);
}

}  // namespace nox
