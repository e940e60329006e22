// The clause parsers that definitions, statements and routine headers are built from: object and
// table names, privileges, table attributes, the parts of a column definition, constraints with
// their referential actions, routine parameters and the weekday and month lists of job schedules.
// A clause that is not written leaves a nil slot, so every construct keeps its slot count.
#include "noxparser.h"
#include "noxstring.h"
#include "noxtype.h"
#include "noxvocab.h"

namespace nox {

namespace {

// Both the check that GRANT uses to recognize the privilege form and ParsePrivilege read this
// array. The message in ParsePrivilege repeats the words by hand, so a new privilege has to be
// added in both places.
constexpr std::array<StringView, 11> kPrivilegeWords = {u"SELECT", u"INSERT", u"UPDATE",  u"DELETE",
                                                        u"CREATE", u"ALTER",  u"DROP",    u"MAINTAIN",
                                                        u"BACKUP", u"RESTORE", u"EXECUTE"};
// The order here is the order of the four buffer slots in the tree, whatever order the statement
// is written in.
constexpr std::array<StringView, 4> kMaxBufferWords = {u"ROW", u"INDEX", u"BLOB", u"PUBLISH"};
// Words that end the constraints of a column definition.
constexpr std::array<StringView, 11> kColumnStopWords = {u"DESCRIPTION", u"VERSION", u"READONLY", u"READWRITE",
                                                         u"ENCRYPTED",   u"UNENCRYPTED", u"INDEX", u"BLOB",
                                                         u"PUBLISH",     u"MAX",         u"ATTRIBUTES"};

}  // namespace

TNOXExprTree TNOXExprParser::ParseName(const TNOXNameRule& rule) { return ParseNameRef(rule.Type, rule.Item); }

TNOXExprTree TNOXExprParser::ParsePrivilege() {
  if (!IsAnyKeyword(kPrivilegeWords)) {
    ExpectedError(u"SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, MAINTAIN, BACKUP, RESTORE, EXECUTE");
  }
  TNOXExprTree privilege = NewToken(ttPRIVILEGE);
  // The name is taken from the current token, so it must be read before NextToken moves on.
  privilege->SetName(RawTokenText());
  NextToken();
  return privilege;
}

// Only looks at the current token and consumes nothing, so the caller can still read the same word
// as a privilege.
bool TNOXExprParser::IsPrivilegeWord() const { return IsAnyKeyword(kPrivilegeWords); }

// Retags what ParseTableName answers as ttTABLE. A database written in the text wins; databaseName
// just fills an empty one, and may itself be empty.
TNOXExprTree TNOXExprParser::ParseTableObjectName(TNOXParseOptions options, const String& databaseName) {
  TNOXExprTree table = ParseTableName(options);
  table->SetTokenType(ttTABLE);
  if (table->DatabaseName().empty()) table->SetDatabaseName(databaseName);
  return table;
}

// The first word decides: if it does not match, nothing is consumed and nil is answered. Once it
// matches, the rest are mandatory, so IF without NOT EMPTY is an error and not an absent clause.
// The list of words must not be empty, because its first element is read unconditionally.
TNOXExprTree TNOXExprParser::ParseMarker(std::initializer_list<StringView> words) {
  if (!IsKeyword(*words.begin())) return nullptr;
  TNOXExprTree marker = NewToken(ttCLAUSE);
  for (StringView word : words) RequireKeyword(word);
  return marker;
}

// Works like ParseMarker but answers a constant TRUE, so the slot holds a value and not a bare
// clause.
TNOXExprTree TNOXExprParser::ParseTrueMarker(std::initializer_list<StringView> words) {
  if (!IsKeyword(*words.begin())) return nullptr;
  TNOXExprTree marker = NewToken(ttCONST);
  marker->SetTokenConstant(u"TRUE");
  for (StringView word : words) RequireKeyword(word);
  return marker;
}

// Same first-word rule as ParseMarker, but the words themselves leave no node: the slot holds just
// the primary expression behind them.
TNOXExprTree TNOXExprParser::ParseOptionalValue(std::initializer_list<StringView> words) {
  if (!IsKeyword(*words.begin())) return nullptr;
  for (StringView word : words) RequireKeyword(word);
  return ParsePrimary({});
}

// There are three outcomes: TRUE, FALSE, or nil when neither word is written, so an unstated
// setting stays distinct from an explicit FALSE.
TNOXExprTree TNOXExprParser::ParseBooleanWord(StringView trueWord, StringView falseWord) {
  const bool isTrue = IsKeyword(trueWord);
  if (!isTrue && !IsKeyword(falseWord)) return nullptr;
  TNOXExprTree constant = NewConstant(dtBoolean, isTrue ? u"TRUE" : u"FALSE");
  NextToken();
  return constant;
}

// ---------------------------------------------------------------------------------------------
// Table attributes

void TNOXExprParser::ParseTableAttributes(TNOXExprToken& statement) {
  // Adds thirteen slots in a fixed order: description, version, read-only, encrypted, index page
  // size, BLOB block size, publish block size, publish compression, four buffer sizes and
  // attributes. Apart from the buffers, a clause written out of this order is not picked up.
  Add(statement, ParseOptionalValue({u"DESCRIPTION"}));
  Add(statement, ParseOptionalValue({u"VERSION"}));
  Add(statement, ParseBooleanWord(u"READONLY", u"READWRITE"));
  Add(statement, ParseBooleanWord(u"ENCRYPTED", u"UNENCRYPTED"));
  Add(statement, ParseOptionalValue({u"INDEX", u"PAGE", u"SIZE"}));
  Add(statement, ParseOptionalValue({u"BLOB", u"BLOCK", u"SIZE"}));
  TNOXExprTree blockSize;
  TNOXExprTree compression;
  // Two clauses start with PUBLISH, and ParseOptionalValue would fail on the second word of the
  // other one. PUBLISH is therefore consumed once and the next word chooses. The block size comes
  // first if both are written, and the compression then needs its own PUBLISH.
  if (AcceptKeyword(u"PUBLISH")) {
    if (AcceptKeyword(u"BLOCK")) {
      RequireKeyword(u"SIZE");
      blockSize = ParsePrimary({});
      compression = ParseOptionalValue({u"PUBLISH", u"COMPRESSION"});
    } else if (AcceptKeyword(u"COMPRESSION")) {
      compression = ParsePrimary({});
    } else {
      ExpectedError(u"BLOCK, COMPRESSION");
    }
  }
  Add(statement, std::move(blockSize));
  Add(statement, std::move(compression));
  // The MAX clauses may come in any order, so they are collected by index and added afterwards.
  // MAX BLOB BUFFER SIZE 20 MAX ROW BUFFER SIZE 10 fills entries 2 and 0, and the slots become 10,
  // nil, 20, nil.
  std::array<TNOXExprTree, kMaxBufferWords.size()> buffers;
  const auto firstUnset = [&buffers]() -> int32_t {
    for (size_t i = 0; i < buffers.size(); ++i) {
      if (!buffers[i]) return static_cast<int32_t>(i);
    }
    return -1;
  };
  // The unset test comes first, so after four buffers a further MAX is not consumed here. It also
  // guarantees that firstUnset() in the error below is a valid index.
  while (firstUnset() >= 0 && AcceptKeyword(u"MAX")) {
    const int32_t index = IndexOfKeyword(kMaxBufferWords);
    // An unknown or repeated buffer is reported by naming the first one still missing: a second
    // MAX ROW with nothing else set reports INDEX.
    if (index < 0 || buffers[static_cast<size_t>(index)]) ExpectedError(kMaxBufferWords[static_cast<size_t>(firstUnset())]);
    NextToken();
    RequireKeyword(u"BUFFER");
    RequireKeyword(u"SIZE");
    buffers[static_cast<size_t>(index)] = ParsePrimary({});
  }
  for (TNOXExprTree& buffer : buffers) Add(statement, std::move(buffer));
  Add(statement, ParseOptionalValue({u"ATTRIBUTES"}));
}

// ---------------------------------------------------------------------------------------------
// Column definitions

void TNOXExprParser::ParseColumnParts(TNOXExprToken& column, TNOXParseOptions options, bool alter, bool allowAt) {
  // The column must arrive without arguments, since its data type is filled in through
  // Argument(0). The slots are type 0, compression 1, value clause 2, NOT NULL 3, constraints 4
  // and description 5; an alteration adds two more.
  column.AddArgument(NewToken(ttDATATYPE).release());
  ParseDataType(*column.Argument(0), options, true);
  Add(column, ParseCompression());
  // GENERATED, COMPUTED and DEFAULT exclude one another and share slot 2; the operator of the
  // clause tells which was written.
  if (IsKeyword(u"GENERATED")) {
    Add(column, ParseGenerated());
  } else if (IsKeyword(u"COMPUTED")) {
    Add(column, ParseComputed());
  } else {
    Add(column, ParseDefault(true));
  }
  Add(column, ParseNotNull());
  // Tests for the end of the constraints without consuming anything. In a table definition a
  // closing parenthesis ends the column; in an alteration there is no enclosing list, and AT ends
  // it instead.
  const auto atStop = [&]() {
    return FToken == tkEnd || IsChar(u',') || IsChar(GetLineTerm()) || IsAnyKeyword(kColumnStopWords) ||
           (alter ? IsKeyword(u"AT") : IsChar(u')'));
  };
  if (atStop()) {
    column.AddArgument(nullptr);
  } else {
    TNOXExprTree constraints = NewToken(ttCLAUSE);
    // A constraint inside a column applies to that column, so a column list is ruled out. Dropping
    // poColumnsRequired is what lets ParseConstraintBody accept a bare REFERENCES.
    const TNOXParseOptions constraintOptions =
        options - TNOXParseOptions{poColumnsRequired} + TNOXParseOptions{poColumnsNotAllowed};
    while (!atStop()) {
      TNOXExprTree constraint = ParseConstraint(constraintOptions);
      // ParseConstraintBody leaves five slots for every kind of constraint, so the error clause,
      // or nil, lands in slot 5.
      Add(*constraint, ParseConstraintError());
      Add(*constraints, std::move(constraint));
    }
    Add(column, std::move(constraints));
  }
  Add(column, ParseOptionalValue({u"DESCRIPTION"}));
  if (!alter) return;
  // When AT is not allowed the slot is still added as nil. AT ends the constraints either way, so
  // it then stays unread for the caller.
  Add(column, allowAt ? ParseOptionalValue({u"AT"}) : nullptr);
  column.AddArgument(nullptr);
}

// Wraps the value in a clause of its own, so slot 1 of a column holds a clause and not the bare
// expression that ParseOptionalValue would give.
TNOXExprTree TNOXExprParser::ParseCompression() {
  if (!IsKeyword(u"COMPRESSION")) return nullptr;
  TNOXExprTree clause = NewToken(ttCLAUSE);
  NextToken();
  Add(*clause, ParsePrimary({}));
  return clause;
}

TNOXExprTree TNOXExprParser::ParseGenerated() {
  TNOXExprTree clause = NewToken(ttCLAUSE);
  NextToken();
  if (AcceptKeyword(u"ALWAYS")) {
    RequireKeyword(u"AS");
    if (!AcceptKeyword(u"IDENTITY")) {
      clause->SetTokenOperator(toGENERATED);
      // BeginLiteral and EndLiteral bracket the expression so that its text is kept in the clause
      // beside the parsed tree. Nothing else may be read between them, or it would become part of
      // that text.
      BeginLiteral();
      Add(*clause, ParseOr(TNOXParseOptions{poCheckForNotNull}));
      clause->SetTokenConstant(EndLiteral());
      // The expression form ends here with one slot, while both identity forms go on to add two,
      // start and increment. Code reading the slots has to check the operator first.
      return clause;
    }
    clause->SetTokenOperator(toIDENTITY);
  } else if (AcceptKeyword(u"BY")) {
    RequireKeyword(u"DEFAULT");
    RequireKeyword(u"AS");
    RequireKeyword(u"IDENTITY");
    clause->SetTokenOperator(toDEFAULTIDENTITY);
  } else {
    ExpectedError(u"ALWAYS, BY");
  }
  TNOXExprTree start;
  TNOXExprTree increment;
  // (START WITH 10, INCREMENT BY 5) gives slots 10 and 5. The increment can't be written without a
  // start; without parentheses both slots are nil.
  if (AcceptChar(u'(')) {
    RequireKeyword(u"START");
    RequireKeyword(u"WITH");
    start = ParsePrimary({});
    if (AcceptChar(u',')) {
      RequireKeyword(u"INCREMENT");
      RequireKeyword(u"BY");
      increment = ParsePrimary({});
    }
    RequireChar(u')');
  }
  Add(*clause, std::move(start));
  Add(*clause, std::move(increment));
  return clause;
}

TNOXExprTree TNOXExprParser::ParseComputed() {
  // Unlike GENERATED, ALWAYS AS is the sole form here, and the expression is parsed with poNoUDFs
  // as well.
  TNOXExprTree clause = NewToken(ttCLAUSE, toCOMPUTED);
  NextToken();
  RequireKeyword(u"ALWAYS");
  RequireKeyword(u"AS");
  BeginLiteral();
  Add(*clause, ParseOr(TNOXParseOptions{poCheckForNotNull, poNoUDFs}));
  clause->SetTokenConstant(EndLiteral());
  return clause;
}

TNOXExprTree TNOXExprParser::ParseDefault(bool keywordRequired) {
  // With keywordRequired false the current token must already be the first one of the value, and
  // the clause is built without looking for DEFAULT.
  if (keywordRequired && !IsKeyword(u"DEFAULT")) return nullptr;
  TNOXExprTree clause = NewToken(ttCLAUSE, toDEFAULT);
  if (keywordRequired) NextToken();
  BeginLiteral();
  // The value is read with ParseAdditive rather than ParseOr. In DEFAULT 0 NOT NULL the NOT has to
  // stay unread, because ParseColumnParts hands it to ParseNotNull next.
  TNOXExprTree value = ParseAdditive({});
  String text = EndLiteral();
  // A hexadecimal literal's text starts at its quote: put its X back.
  if (value->TokenType() == ttCONST && value->DataType() == dtByte) text.insert(0, 1, u'X');
  clause->SetTokenConstant(std::move(text));
  Add(*clause, std::move(value));
  return clause;
}

TNOXExprTree TNOXExprParser::ParseNotNull() {
  // NOT commits to NOT NULL, so another word after it is an error. The clause gets two slots,
  // error code and message, both nil when no ERROR phrase follows.
  if (!IsKeyword(u"NOT")) return nullptr;
  TNOXExprTree clause = NewToken(ttCLAUSE);
  NextToken();
  RequireKeyword(u"NULL");
  ParseErrorSlots(*clause);
  return clause;
}

TNOXExprTree TNOXExprParser::ParseConstraintError() {
  // ERROR is tested but not consumed, since ParseErrorSlots accepts it itself. Here the two slots
  // are therefore always filled, and a missing phrase gives nil for the whole clause.
  if (!IsKeyword(u"ERROR")) return nullptr;
  TNOXExprTree clause = NewToken(ttCLAUSE);
  ParseErrorSlots(*clause);
  return clause;
}

void TNOXExprParser::ParseErrorSlots(TNOXExprToken& clause) {
  if (!AcceptKeyword(u"ERROR")) {
    // Growing the count leaves two nil slots, so code and message keep their positions when ERROR
    // is absent.
    clause.SetNumArguments(clause.NumArguments() + 2);
    return;
  }
  // Code and message are both mandatory and come in this order; neither can be given alone.
  RequireKeyword(u"CODE");
  Add(clause, ParsePrimary({}));
  RequireKeyword(u"MESSAGE");
  Add(clause, ParsePrimary({}));
}

// ---------------------------------------------------------------------------------------------
// Constraints

TNOXExprTree TNOXExprParser::ParseConstraint(TNOXParseOptions options) {
  TNOXExprTree constraint = NewToken(ttCONSTRAINT);
  // The name is optional, but after CONSTRAINT an identifier is required. Without the keyword the
  // constraint's name is left unset.
  if (AcceptKeyword(u"CONSTRAINT")) {
    if (!IsIdentifierToken()) ExpectedError(kConstraintName.Item);
    constraint->SetName(TokenText());
    NextToken();
  }
  ParseConstraintBody(*constraint, options);
  return constraint;
}

void TNOXExprParser::ParseConstraintBody(TNOXExprToken& constraint, TNOXParseOptions options) {
  // Shared by the primary, unique and foreign keys: sets the operator and puts the column list, or
  // nil where the options forbid or omit one, in slot 0.
  const auto keyBody = [&](TNOXTokenOperator op) {
    constraint.SetTokenOperator(op);
    Add(constraint, ParseColumnList(options));
  };
  // Fills slots 1 to 4 of a foreign key: referenced table, referenced columns, update action and
  // delete action.
  const auto references = [&]() {
    Add(constraint, ParseTableObjectName(options - TNOXParseOptions{poAllowSchemaQualifier}, String()));
    // The referenced columns are mandatory even inside a column definition. poColumnsNotAllowed
    // has to be removed as well, because ParseColumnList tests it first and would answer nil.
    Add(constraint,
        ParseColumnList(options - TNOXParseOptions{poColumnsNotAllowed} + TNOXParseOptions{poColumnsRequired}));
    ParseReferentialActions(constraint);
  };
  if (AcceptKeyword(u"PRIMARY")) {
    RequireKeyword(u"KEY");
    keyBody(toPRIMARYKEY);
  } else if (AcceptKeyword(u"UNIQUE")) {
    keyBody(toUNIQUE);
  } else if (AcceptKeyword(u"FOREIGN")) {
    RequireKeyword(u"KEY");
    keyBody(toFOREIGNKEY);
    RequireKeyword(u"REFERENCES");
    references();
    return;
  } else if (!options.Contains(poColumnsRequired) && AcceptKeyword(u"REFERENCES")) {
    // The short form without FOREIGN KEY is open where a column list isn't required. It yields the
    // same operator as the long form, with nil in slot 0 for the key columns.
    constraint.SetTokenOperator(toFOREIGNKEY);
    constraint.AddArgument(nullptr);
    references();
    return;
  } else if (AcceptKeyword(u"CHECK")) {
    constraint.SetTokenOperator(toCHECK);
    // The condition is kept twice, as a tree in slot 0 and as its text in the token constant.
    BeginLiteral();
    Add(constraint, ParseOr({}));
    constraint.SetTokenConstant(EndLiteral());
  } else {
    ExpectedError(u"PRIMARY, UNIQUE, FOREIGN, REFERENCES, CHECK");
  }
  // Primary, unique and check constraints have used one slot so far; four nil ones bring them to
  // the five of a foreign key, whose branches return earlier.
  constraint.SetNumArguments(constraint.NumArguments() + 4);
}

TNOXExprTree TNOXExprParser::ParseColumnList(TNOXParseOptions options) {
  // There are three cases: forbidden answers nil even before a parenthesis, optional answers nil
  // unless one follows, and required fails in RequireChar when it is missing.
  if (options.Contains(poColumnsNotAllowed)) return nullptr;
  if (!options.Contains(poColumnsRequired) && !IsChar(u'(')) return nullptr;
  TNOXExprTree list = NewToken(ttCLAUSE);
  RequireChar(u'(');
  do {
    Add(*list, ParseName(kColumnName));
  } while (AcceptChar(u','));
  RequireChar(u')');
  return list;
}

// Adds two slots, the update action and then the delete action. ON UPDATE must come first if both
// are written; after ON DELETE another ON is left unread.
void TNOXExprParser::ParseReferentialActions(TNOXExprToken& constraint) {
  if (!AcceptKeyword(u"ON")) {
    constraint.SetNumArguments(constraint.NumArguments() + 2);
  } else if (AcceptKeyword(u"UPDATE")) {
    Add(constraint, ParseReferentialAction());
    if (AcceptKeyword(u"ON")) {
      RequireKeyword(u"DELETE");
      Add(constraint, ParseReferentialAction());
    } else {
      constraint.AddArgument(nullptr);
    }
  } else if (AcceptKeyword(u"DELETE")) {
    // The nil stands for the unwritten update action and keeps the delete action in the second
    // slot.
    constraint.AddArgument(nullptr);
    Add(constraint, ParseReferentialAction());
  } else {
    ExpectedError(u"UPDATE, DELETE");
  }
}

TNOXExprTree TNOXExprParser::ParseReferentialAction() {
  TNOXExprTree action = NewToken(ttCLAUSE);
  if (AcceptKeyword(u"CASCADE")) {
    action->SetTokenOperator(toCASCADE);
  } else if (AcceptKeyword(u"SET")) {
    if (AcceptKeyword(u"NULL")) {
      action->SetTokenOperator(toSETNULL);
    } else if (AcceptKeyword(u"DEFAULT")) {
      action->SetTokenOperator(toSETDEFAULT);
    } else {
      ExpectedError(u"NULL, DEFAULT");
    }
  } else if (AcceptKeyword(u"RESTRICT")) {
    action->SetTokenOperator(toRESTRICT);
  } else if (AcceptKeyword(u"NO")) {
    RequireKeyword(u"ACTION");
    // NO ACTION answers nil, the same as an action that was not written, and the clause made above
    // is dropped.
    return nullptr;
  } else {
    ExpectedError(u"CASCADE, SET, RESTRICT, NO");
  }
  return action;
}

TNOXExprTree TNOXExprParser::ParseTriggerCondition(TNOXParseOptions options) {
  // A nil answer means that the trigger has no condition. Otherwise the clause holds the parsed
  // condition in slot 0 and its text as the constant.
  if (!IsKeyword(u"WHEN")) return nullptr;
  TNOXExprTree clause = NewToken(ttCLAUSE);
  NextToken();
  BeginLiteral();
  Add(*clause, ParseOr(options));
  clause->SetTokenConstant(EndLiteral());
  return clause;
}

// ---------------------------------------------------------------------------------------------
// Parameters

TNOXExprTree TNOXExprParser::ParseParameterDeclaration(TNOXParseOptions options) {
  TNOXTokenOperator mode = toINPUT;
  // IN is consumed if present and is the default if not. After IN the OUT test is skipped, so IN
  // OUT as two words is not read as a mode; INOUT is the combined form.
  if (!AcceptKeyword(u"IN") && (IsKeyword(u"OUT") || IsKeyword(u"INOUT"))) {
    if (!options.Contains(poAllowOutParameters)) InvalidError(u"output parameters not allowed");
    mode = IsKeyword(u"OUT") ? toOUTPUT : toINPUTOUTPUT;
    NextToken();
  }
  TNOXExprTree parameter = ParseName(kParameterName);
  // The mode travels as the operator of the parameter node, so it needs no slot.
  parameter->SetTokenOperator(mode);
  return parameter;
}

TNOXExprTree TNOXExprParser::ParseParameterList(TNOXParseOptions options) {
  TNOXExprTree list = NewToken(ttCLAUSE);
  // The answer is an empty list, never nil, whether parameters are disabled, unwritten or given as
  // (). With poNoParameters a parenthesis is left unread.
  if (options.Contains(poNoParameters) || !AcceptChar(u'(')) return list;
  if (AcceptChar(u')')) return list;
  do {
    TNOXExprTree parameter = ParseParameterDeclaration(options);
    // The data type must be the first argument, because it is filled in through Argument(0); the
    // description, or nil, becomes slot 1.
    parameter->AddArgument(NewToken(ttDATATYPE).release());
    ParseDataType(*parameter->Argument(0), options, false);
    Add(*parameter, ParseOptionalValue({u"DESCRIPTION"}));
    Add(*list, std::move(parameter));
  } while (AcceptChar(u','));
  RequireChar(u')');
  return list;
}

TNOXExprTree TNOXExprParser::ParseReturns(TNOXParseOptions options) {
  // Builds the result as a parameter named Result with operator toRESULT, so it has the same shape
  // as a declared parameter up to its data type. No keyword is read here: the current token must
  // already start the type.
  TNOXExprTree clause = NewToken(ttCLAUSE);
  TNOXExprTree result = NewToken(ttPARAM, toRESULT);
  result->SetName(u"Result");
  result->AddArgument(NewToken(ttDATATYPE).release());
  // Taken before result is moved into the clause, since the pointer is empty afterwards.
  TNOXExprToken& dataType = *result->Argument(0);
  Add(*clause, std::move(result));
  ParseDataType(dataType, options, false);
  return clause;
}

// ---------------------------------------------------------------------------------------------
// Weekday and month lists

TNOXExprTree TNOXExprParser::ParseNameList(std::span<const StringView> names, StringView duplicate,
                                           StringView missing) {
  TNOXExprTree list = NewToken(ttCLAUSE);
  // The list has one slot per possible name, and a name's position is its index in names, not the
  // order written. Writing the third name and then the first fills slots 2 and 0 and leaves the
  // rest nil.
  list->SetNumArguments(static_cast<int32_t>(names.size()));
  do {
    const int32_t index = IndexOfKeyword(names);
    // This is also reached after a trailing comma, when the token behind it is no listed name.
    if (index < 0) InvalidError(missing);
    // An occupied slot means the name was already written, so the second one is refused rather
    // than ignored.
    if (list->Argument(index)) InvalidError(duplicate);
    TNOXExprTree name = NewToken(ttCONST);
    // The constant takes its spelling from the names table and not from the statement's text.
    name->SetTokenConstant(String(names[static_cast<size_t>(index)]));
    list->SetArgument(index, name.release());
    NextToken();
  } while (AcceptChar(u','));
  return list;
}

TNOXExprTree TNOXExprParser::ParseDayList() {
  // Day and month lists differ only in the table and the two messages, so the slot count follows
  // the length of the table.
  return ParseNameList(ShortDayNames, u"duplicate day specified", u"at least one day must be specified");
}

TNOXExprTree TNOXExprParser::ParseMonthList() {
  return ParseNameList(ShortMonthNames, u"duplicate month specified", u"at least one month must be specified");
}

TNOXExprTree TNOXExprParser::ParseDayOfWeek() {
  const int32_t index = IndexOfKeyword(ShortDayNames);
  if (index < 0) InvalidError(u"a day must be specified");
  // The stored number is one-based: the first entry of ShortDayNames gives 1 and the last of seven
  // gives 7.
  TNOXExprTree day = NewConstant(dtInteger, LargeIntToStr(index + 1));
  NextToken();
  return day;
}

}  // namespace nox
