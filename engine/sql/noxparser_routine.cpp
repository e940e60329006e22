// Routine bodies and the procedural language: the five routine entry points (FUNCTION,
// PROCEDURE, SCRIPT, JOB, TRIGGER), blocks with declarations, RETURN and FINALLY or EXCEPTION
// sections, statement labels, and the control statements chosen by their first word through a
// table of parse routines indexed by operator.
#include "noxparser.h"
#include "noxstring.h"
#include "noxtype.h"

namespace nox {

namespace {

// Words that end the statements of a BEGIN block, of a branch or loop body, of a FINALLY section
// and of an EXCEPTION section.
constexpr std::array<StringView, 4> kNamedBlockEnds = {u"END", u"FINALLY", u"EXCEPTION", u"RETURN"};
// Stopping at a word does not make it legal there. The statement that asked for the list requires
// its own next word, so an ELSE inside a LOOP body fails when END is required.
constexpr std::array<StringView, 8> kListEnds = {u"END",  u"FINALLY", u"EXCEPTION", u"ELSEIF",
                                                 u"ELSE", u"WHEN",    u"UNTIL",     u"RETURN"};
// FINALLY is not in this list, so an EXCEPTION section does not end there; the word is taken for a
// label and fails for want of a colon.
constexpr std::array<StringView, 7> kExceptionEnds = {u"END", u"EXCEPTION", u"ELSEIF", u"ELSE",
                                                      u"WHEN", u"UNTIL", u"RETURN"};
// Words that start a statement and so are no label.
constexpr std::array<StringView, 31> kNoLabelWords = {
    u"BEGIN", u"END",    u"DECLARE", u"RAISE",   u"RETRY",   u"SET",       u"ABORT", u"IF",
    u"ELSE",  u"CASE",   u"ITERATE", u"LEAVE",   u"LOOP",    u"REPEAT",    u"WHILE", u"FOR",
    u"USE",   u"START",  u"ROLLBACK", u"COMMIT", u"OPEN",    u"CLOSE",     u"REFRESH", u"FETCH",
    u"CALL",  u"PREPARE", u"EXECUTE", u"UNPREPARE", u"INSERT", u"UPDATE",  u"DELETE"};
// These words are also in kNoLabelWords, so they are recognised both with and without a label in
// front.
constexpr std::array<StringView, 5> kLabelledWords = {u"BEGIN", u"LOOP", u"REPEAT", u"WHILE", u"FOR"};
// The order counts: ParseFetchControl stores the index plus one as the token ID and reads an
// offset for the words from index 4 on.
constexpr std::array<StringView, 6> kFetchOrientations = {u"NEXT", u"PRIOR", u"FIRST", u"LAST", u"ABSOLUTE", u"RELATIVE"};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Entry points

TNOXExprTree TNOXExprParser::ParseFunctionRoutine(TNOXParseOptions options) {
  // The name rule also carries the token type by which ParseRoutine chooses what each kind of
  // routine allows.
  return Bounded(ParseRoutine(options, u"FUNCTION", kFunctionName));
}

TNOXExprTree TNOXExprParser::ParseProcedureRoutine(TNOXParseOptions options) {
  return Bounded(ParseRoutine(options, u"PROCEDURE", kProcedureName));
}

TNOXExprTree TNOXExprParser::ParseScriptRoutine(TNOXParseOptions options) {
  // A script has no name to read, so the rule is built in place just to carry the type.
  return Bounded(ParseRoutine(options, u"SCRIPT", {ttSCRIPT, u""}));
}

TNOXExprTree TNOXExprParser::ParseJobRoutine(TNOXParseOptions options) {
  return Bounded(ParseRoutine(options, u"JOB", kJobName));
}

TNOXExprTree TNOXExprParser::ParseTriggerRoutine(TNOXParseOptions options) {
  return Bounded(ParseRoutine(options, u"TRIGGER", kTriggerName));
}

// Every kind of routine gets the same six arguments: 0 parameters, 1 row variables, 2 return type,
// 3 null, 4 external module and 5 body. A part that a kind lacks is null, or an empty clause in
// the case of parameters, so the indexes hold for all of them.
TNOXExprTree TNOXExprParser::ParseRoutine(TNOXParseOptions options, StringView kindWord, const TNOXNameRule& rule) {
  RequireKeyword(kindWord);
  const TNOXTokenType type = rule.Type;
  TNOXExprTree root = type == ttSCRIPT ? NewToken(ttSCRIPT) : ParseName(rule);
  // Only functions and procedures may be EXTERNAL; for other kinds the word is left for the body,
  // which then fails to find BEGIN.
  const bool stored = type == ttFUNCTION || type == ttPROCEDURE;
  if (stored || type == ttSCRIPT) {
    Add(*root, ParseParameterList(TNOXParseOptions{poAllowOutParameters}));
  } else {
    Add(*root, NewToken(ttCLAUSE));
  }
  Add(*root, type == ttTRIGGER ? NewRowVariables() : nullptr);
  if (type == ttFUNCTION) {
    RequireKeyword(u"RETURNS");
    Add(*root, ParseReturns(options));
  } else {
    root->AddArgument(nullptr);
  }
  root->AddArgument(nullptr);
  if (stored && AcceptKeyword(u"EXTERNAL")) {
    RequireKeyword(u"NAME");
    Add(*root, ParseName(kModuleName));
    // An external routine has a module at index 4 and a null body; one with a body has the
    // reverse.
    root->AddArgument(nullptr);
    // The end check is made here because no block is parsed on this path; otherwise ParseBlock
    // makes it after END.
    if (options.Contains(poCheckEndRoutine) && FToken != tkEnd) ExpectedError(u"end of expression");
    return root;
  }
  root->AddArgument(nullptr);
  // poRequireReturn is what makes ParseBlock accept a RETURN, so routines other than functions
  // refuse one unless their caller passed the option.
  Add(*root, ParseRoutineBody(type == ttFUNCTION ? options + TNOXParseOptions{poRequireReturn} : options));
  return root;
}

// ---------------------------------------------------------------------------------------------
// Blocks

TNOXExprTree TNOXExprParser::ParseRoutineBody(TNOXParseOptions options) {
  return ParseBlock(options + TNOXParseOptions{poRequireNamedBlock}, String());
}

// Parses both BEGIN blocks and the bare bodies of control statements, depending on
// poRequireNamedBlock. The block gets four arguments: 0 declarations, 1 statements, 2 RETURN or
// null, and 3 the FINALLY or EXCEPTION section or null. A bare body has an empty declarations
// clause, so the indexes are the same.
TNOXExprTree TNOXExprParser::ParseBlock(TNOXParseOptions options, const String& label) {
  // Blocks, branches and loop bodies all recurse through here, so each open level holds one guard.
  TDepthGuard guard(*this);
  const bool named = options.Contains(poRequireNamedBlock);
  if (named) ExpectKeyword(u"BEGIN");
  TNOXExprTree block = NewToken(ttBLOCK, named ? toNAMED : toNONE);
  if (named) {
    block->SetName(label);
    NextToken();
  }
  TNOXExprTree declarations = NewToken(ttBLOCKCLAUSE);
  // The reference is taken before the clause is moved into the block, so declarations can still be
  // added once the block owns it.
  TNOXExprToken& declared = *declarations;
  Add(*block, std::move(declarations));
  if (named) {
    const TNOXParseOptions declareOptions = options + TNOXParseOptions{poAllowDeclarations, poRequireLineTerm};
    while (IsKeyword(u"DECLARE")) Add(declared, ParseControl(declareOptions, String()));
  }
  // Dropping poAllowDeclarations makes a DECLARE after the first statement an error. Dropping
  // poRequireNamedBlock lets ParseBody ask for a bare body; ParseStatementList adds it back when
  // it meets BEGIN.
  TNOXParseOptions statementOptions =
      options + TNOXParseOptions{poRequireLineTerm} - TNOXParseOptions{poAllowDeclarations, poRequireNamedBlock};
  // Blocks nested in a bare body no longer see the option and so refuse RETURN. The check for this
  // block's own RETURN uses the options it was given.
  if (!named) statementOptions = statementOptions - TNOXParseOptions{poRequireReturn};
  Add(*block, ParseStatementList(statementOptions, named ? std::span<const StringView>(kNamedBlockEnds)
                                                         : std::span<const StringView>(kListEnds)));
  // RETURN is read here and not through ParseControl, so its line has to be marked separately.
  MarkControlLine();
  if (IsKeyword(u"RETURN")) {
    if (!options.Contains(poRequireReturn)) InvalidError(u"RETURN statement not allowed");
    TNOXExprTree result = NewToken(ttCONTROL, toRETURN);
    NextToken();
    Add(*result, ParseOr(options));
    RequireChar(GetLineTerm());
    Add(*block, std::move(result));
  } else {
    block->AddArgument(nullptr);
  }
  if (AcceptKeyword(u"FINALLY")) {
    TNOXExprTree section = ParseStatementList(statementOptions, kListEnds);
    Add(*block, std::move(section));
  } else if (AcceptKeyword(u"EXCEPTION")) {
    TNOXExprTree section =
        ParseStatementList(statementOptions + TNOXParseOptions{poAllowExceptionHandling}, kExceptionEnds);
    // Both kinds of section share argument 3. The ID of 1 marks an EXCEPTION section, and a
    // FINALLY section keeps the ID it was created with.
    section->SetTokenID(1);
    Add(*block, std::move(section));
  } else {
    block->AddArgument(nullptr);
  }
  // A bare body stops in front of its end word, which the enclosing statement reads as ELSE,
  // UNTIL, END IF and so on.
  if (!named) return block;
  RequireKeyword(u"END");
  // A nested block carries poRequireLineTerm and needs a terminator after END. Testing that first
  // keeps the end of input check away from nested blocks, which may be followed by more
  // statements.
  if (options.Contains(poRequireLineTerm)) {
    RequireChar(GetLineTerm());
  } else if (options.Contains(poCheckEndRoutine) && FToken != tkEnd) {
    ExpectedError(u"end of expression");
  }
  return block;
}

TNOXExprTree TNOXExprParser::ParseStatementList(TNOXParseOptions options, std::span<const StringView> ends) {
  TNOXExprTree list = NewToken(ttBLOCKCLAUSE);
  // Also stops at the end of the input, so an unclosed block leaves the loop and is reported by
  // whoever requires END.
  while (FToken != tkEnd && !IsAnyKeyword(ends)) {
    String label;
    ParseStatementLabel(label);
    // BEGIN is handled apart from the control table. Both branches read the statement's terminator
    // themselves, so the loop resumes on the next statement.
    if (IsKeyword(u"BEGIN")) {
      Add(*list, ParseBlock(options + TNOXParseOptions{poRequireNamedBlock}, label));
    } else {
      Add(*list, ParseControl(options, label));
    }
  }
  return list;
}

void TNOXExprParser::ParseStatementLabel(String& label) {
  label.clear();
  // An unlabelled statement returns here with an empty label. Any other identifier has to be a
  // label, so a misspelt statement word is reported as a missing colon.
  if (IsAnyKeyword(kNoLabelWords)) return;
  if (!IsIdentifierToken()) ExpectedError(u"label name");
  label = TokenText();
  NextToken();
  RequireChar(u':');
  // Only looks at the word and leaves it current, since ParseStatementList still has to dispatch
  // on it.
  if (!IsAnyKeyword(kLabelledWords)) ExpectedError(u"BEGIN, LOOP, REPEAT, WHILE, FOR");
}

// A statement body inside a control statement: a list up to the word that ends it.
TNOXExprTree TNOXExprParser::ParseBody(TNOXParseOptions options) { return ParseBlock(options, String()); }

// ---------------------------------------------------------------------------------------------
// Control statements

void TNOXExprParser::FillControlsTable() {
  // Operators are turned into indexes by subtracting toABORT, with no range check here. A new
  // control operator has to lie between toABORT and toWHILE, the limits that ControlRoutine tests.
  const auto bind = [this](TNOXTokenOperator op, TNOXControlRoutine routine) {
    FControlsTable[static_cast<size_t>(op - toABORT)] = routine;
  };
  using P = TNOXExprParser;
  bind(toABORT, &P::ParseAbortControl);
  bind(toCALL, &P::ParseCallControl);
  bind(toCASE, &P::ParseCaseControl);
  // CLOSE and REFRESH share a routine, as do ITERATE and LEAVE. NewControl takes the operator from
  // the current word, so their tokens still differ.
  bind(toCLOSE, &P::ParseCursorControl);
  bind(toCOMMIT, &P::ParseCommitControl);
  bind(toDECLARE, &P::ParseDeclareControl);
  bind(toDELETECURSOR, &P::ParseDeleteControl);
  bind(toEXECUTE, &P::ParseExecuteControl);
  bind(toFETCH, &P::ParseFetchControl);
  bind(toIF, &P::ParseIfControl);
  bind(toINSERTCURSOR, &P::ParseInsertControl);
  bind(toITERATE, &P::ParseJumpControl);
  bind(toLEAVE, &P::ParseJumpControl);
  bind(toLOOP, &P::ParseLoopControl);
  bind(toOPEN, &P::ParseOpenControl);
  bind(toPREPARE, &P::ParsePrepareControl);
  bind(toRAISE, &P::ParseRaiseControl);
  bind(toREFRESH, &P::ParseCursorControl);
  bind(toREPEAT, &P::ParseRepeatControl);
  bind(toRETRY, &P::ParseRetryControl);
  bind(toROLLBACK, &P::ParseRollbackControl);
  bind(toSET, &P::ParseSetControl);
  bind(toSTARTTRANS, &P::ParseStartControl);
  bind(toUNPREPARE, &P::ParseUnprepareControl);
  bind(toUPDATECURSOR, &P::ParseUpdateControl);
  bind(toUSEDB, &P::ParseUseControl);
  bind(toWHILE, &P::ParseWhileControl);
}

TNOXExprParser::TNOXControlRoutine TNOXExprParser::ControlRoutine(TNOXTokenOperator op) const {
  // Operators outside the table give null, which ParseControl reports as a syntax error instead of
  // indexing past the array.
  if (op < toABORT || op > toWHILE) return nullptr;
  return FControlsTable[static_cast<size_t>(op - toABORT)];
}

// Dispatches on the current word without consuming it; the routine does that itself, usually
// through NewControl. The label is passed to every routine, but only the loops use it.
TNOXExprTree TNOXExprParser::ParseControl(TNOXParseOptions options, const String& label) {
  MarkControlLine();
  // Only a plain word can select a statement, so other tokens go straight to the error.
  const TNOXControlRoutine routine = FToken == tkWord ? ControlRoutine(LookupControl()) : nullptr;
  if (!routine) {
    // The two messages differ in RAISE, which is offered only where exceptions may be handled.
    if (options.Contains(poAllowExceptionHandling)) {
      ExpectedError(u"BEGIN, DECLARE, RAISE, SET, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, USE, START, "
                    u"COMMIT, ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, UPDATE, DELETE");
    }
    ExpectedError(u"BEGIN, DECLARE, SET, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, USE, START, COMMIT, "
                  u"ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, UPDATE, DELETE");
  }
  TNOXExprTree control = (this->*routine)(options, label);
  // The terminator is read here for all control statements, so a routine has to stop in front of
  // it.
  if (options.Contains(poRequireLineTerm)) RequireChar(GetLineTerm());
  return control;
}

TNOXExprTree TNOXExprParser::NewControl() {
  // The current token must still be the statement word, because LookupControl takes the operator
  // from it. Only then may NextToken move on.
  TNOXExprTree control = NewToken(ttCONTROL, LookupControl());
  NextToken();
  return control;
}

// Argument 0 is the clause of names, and cursor and statement declarations stop there. Variables
// and arrays go on with 1 the data type, 2 the array size or null, and 3 the default or null.
// DECLARE a, b INTEGER DEFAULT 0 thus has two names that share one type and one default.
TNOXExprTree TNOXExprParser::ParseDeclareControl(TNOXParseOptions options, const String&) {
  if (!options.Contains(poAllowDeclarations)) InvalidError(u"declarations not allowed");
  TNOXExprTree control = NewControl();
  TNOXExprTree clause = NewToken(ttCLAUSE);
  TNOXExprToken& names = *clause;
  Add(*control, std::move(clause));
  Add(names, ParseName(kVariableName));
  // Tested after the first name and before any comma, so a cursor declaration can hold one name
  // only.
  if (IsKeyword(u"CURSOR") || IsKeyword(u"SENSITIVE") || IsKeyword(u"INSENSITIVE") || IsKeyword(u"ASENSITIVE")) {
    TNOXExprToken& cursor = *names.Argument(0);
    cursor.SetTokenType(ttCURSOR);
    // The ID is 0 for ASENSITIVE, 1 for SENSITIVE or no word at all, and 2 for INSENSITIVE.
    cursor.SetTokenID(IsKeyword(u"INSENSITIVE") ? 2 : IsKeyword(u"ASENSITIVE") ? 0 : 1);
    // Skips the sensitivity word, if there is one, so that CURSOR is required in both forms.
    if (!IsKeyword(u"CURSOR")) NextToken();
    RequireKeyword(u"CURSOR");
    if (IsKeyword(u"WITH")) {
      if (!options.Contains(poAllowCursorReturn)) InvalidError(u"result cursor declarations not allowed");
      // The empty statement token at index 0 of the cursor stands for WITH RETURN. WITHOUT RETURN
      // and no clause both give null, and the statement name follows at index 1.
      Add(cursor, NewToken(ttSTATEMENT));
      NextToken();
      RequireKeyword(u"RETURN");
    } else {
      if (AcceptKeyword(u"WITHOUT")) RequireKeyword(u"RETURN");
      cursor.AddArgument(nullptr);
    }
    RequireKeyword(u"FOR");
    Add(cursor, ParseName(kStatementName));
    return control;
  }
  while (AcceptChar(u',')) Add(names, ParseName(kVariableName));
  // What the names stand for is known only after the whole list has been read, so they start as
  // variables and are changed afterwards.
  const auto retype = [&names](TNOXTokenType type) {
    for (TNOXExprToken* name : names.ArgumentTokens()) name->SetTokenType(type);
  };
  if (AcceptKeyword(u"STATEMENT")) {
    retype(ttSTATEMENT);
    return control;
  }
  control->AddArgument(NewToken(ttDATATYPE).release());
  // The type token is already part of the control while it is filled, so an error inside the type
  // frees it with the rest.
  ParseDataType(*control->Argument(1), options, false);
  if (AcceptKeyword(u"ARRAY")) {
    RequireChar(u'[');
    Add(*control, ParsePrimary({}));
    RequireChar(u']');
    retype(ttARRAY);
  } else {
    control->AddArgument(nullptr);
  }
  Add(*control, AcceptKeyword(u"DEFAULT") ? ParseOr(options) : nullptr);
  return control;
}

TNOXExprTree TNOXExprParser::ParseRaiseControl(TNOXParseOptions options, const String&) {
  // RAISE is still the current token, so the word after it has to be peeked at. RAISE ERROR is
  // allowed anywhere, but a bare RAISE only where poAllowExceptionHandling is set.
  if (!options.Contains(poAllowExceptionHandling) && !PeekKeyword(u"ERROR")) {
    InvalidError(u"exception handling statements and functions not allowed");
  }
  TNOXExprTree control = NewControl();
  if (AcceptKeyword(u"ERROR")) {
    RequireKeyword(u"CODE");
    Add(*control, ParseAdditive(options));
    RequireKeyword(u"MESSAGE");
    Add(*control, ParseAdditive(options));
  } else {
    // Keeps the code and message slots, so both forms have two arguments.
    control->SetNumArguments(2);
  }
  return control;
}

TNOXExprTree TNOXExprParser::ParseSetControl(TNOXParseOptions options, const String&) {
  // NewControl is not used because the operator depends on the words after SET, which have to be
  // read first.
  NextToken();
  TNOXTokenOperator op = toNONE;
  if (AcceptKeyword(u"LOG")) {
    op = toSETLOGMSG;
    RequireKeyword(u"MESSAGE");
  } else if (AcceptKeyword(u"PROGRESS")) {
    op = toSETPROGRESS;
  } else if (AcceptKeyword(u"STATUS")) {
    op = toSETSTATUSMSG;
    RequireKeyword(u"MESSAGE");
  }
  if (op != toNONE) {
    RequireKeyword(u"TO");
    TNOXExprTree control = NewToken(ttCONTROL, op);
    // LOG MESSAGE, PROGRESS and STATUS MESSAGE take a single value, stored directly as argument 0
    // with no assignment pair.
    Add(*control, ParseComparison(options));
    return control;
  }
  TNOXExprTree control = NewToken(ttCONTROL, toSET);
  do {
    TNOXExprTree pair = NewToken(ttCLAUSE);
    TNOXExprToken& assignment = *pair;
    Add(*control, std::move(pair));
    // The target is read as a primary because a full expression would take the equals sign for a
    // comparison and swallow the value too.
    assignment.SetLeftToken(ParsePrimary(TNOXParseOptions{poAllowTableQualifier}).release());
    RequireChar(u'=');
    assignment.SetRightToken(ParseOr(options).release());
  } while (AcceptChar(u','));
  return control;
}

TNOXExprTree TNOXExprParser::ParseAbortControl(TNOXParseOptions, const String&) { return NewControl(); }

TNOXExprTree TNOXExprParser::ParseRetryControl(TNOXParseOptions options, const String&) {
  // RETRY depends on an option of its own, so permission to handle exceptions is not enough.
  if (!options.Contains(poAllowRetry)) InvalidError(u"exception handling statements and functions not allowed");
  return NewControl();
}

// Conditions and results are two clauses matched by index. IF a THEN x ELSEIF b THEN y ELSE z
// gives the conditions a, b, null and the results x, y, z, where the null marks the ELSE branch.
TNOXExprTree TNOXExprParser::ParseIfControl(TNOXParseOptions options, const String&) {
  TNOXExprTree control = NewControl();
  TNOXExprTree conditions = NewToken(ttCLAUSE, toIFOPTION);
  TNOXExprTree results = NewToken(ttCLAUSE, toIFRESULT);
  TNOXExprToken& c = *conditions;
  TNOXExprToken& r = *results;
  Add(*control, std::move(conditions));
  Add(*control, std::move(results));
  do {
    Add(c, ParseOr(options));
    RequireKeyword(u"THEN");
    Add(r, ParseBody(options));
  } while (AcceptKeyword(u"ELSEIF"));
  if (AcceptKeyword(u"ELSE")) {
    // The null keeps both clauses the same length; without it the ELSE body would have no partner.
    c.AddArgument(nullptr);
    Add(r, ParseBody(options));
  }
  RequireKeyword(u"END");
  RequireKeyword(u"IF");
  return control;
}

// Both forms of CASE give the same tree as IF, matched conditions and results. CASE x WHEN 1 THEN
// is turned into the condition x = 1, so later code sees only searched conditions.
TNOXExprTree TNOXExprParser::ParseCaseControl(TNOXParseOptions options, const String&) {
  TNOXExprTree control = NewControl();
  TNOXExprTree operand = IsKeyword(u"WHEN") ? nullptr : ParseOr(options);
  TNOXExprTree conditions = NewToken(ttCLAUSE, toCASEOPTION);
  TNOXExprTree results = NewToken(ttCLAUSE, toCASERESULT);
  TNOXExprToken& c = *conditions;
  TNOXExprToken& r = *results;
  Add(*control, std::move(conditions));
  Add(*control, std::move(results));
  RequireKeyword(u"WHEN");
  do {
    if (operand) {
      TNOXExprTree equal = NewToken(ttBINARY, toEQ);
      // Each comparison owns its left operand, so the value is copied for every WHEN, and the
      // parsed original is freed on return.
      equal->SetLeftToken(CopyExprTree(operand.get()).release());
      equal->SetRightToken(ParseOr(options).release());
      Add(c, std::move(equal));
    } else {
      Add(c, ParseOr(options));
    }
    RequireKeyword(u"THEN");
    Add(r, ParseBody(options));
  } while (AcceptKeyword(u"WHEN"));
  if (AcceptKeyword(u"ELSE")) {
    c.AddArgument(nullptr);
    Add(r, ParseBody(options));
  }
  RequireKeyword(u"END");
  RequireKeyword(u"CASE");
  return control;
}

// Repeating the label after END LOOP, END REPEAT or END WHILE is optional, but if given it has to
// match, ignoring case. A name after an unlabelled loop is left unread and fails where the
// terminator is required.
void TNOXExprParser::ParseLoopEnd(StringView word, const String& label) {
  RequireKeyword(u"END");
  RequireKeyword(word);
  if (IsChar(GetLineTerm()) || label.empty()) return;
  if (!IsIdentifierToken() || !SameTextIgnoreCase(TokenText(), label)) ExpectedError(label);
  NextToken();
}

TNOXExprTree TNOXExprParser::ParseLoopControl(TNOXParseOptions options, const String& label) {
  TNOXExprTree control = NewControl();
  control->SetName(label);
  Add(*control, ParseBody(options));
  ParseLoopEnd(u"LOOP", label);
  return control;
}

TNOXExprTree TNOXExprParser::ParseRepeatControl(TNOXParseOptions options, const String& label) {
  TNOXExprTree control = NewControl();
  control->SetName(label);
  // The body stops at UNTIL because that word is in kListEnds. The body is argument 0 and the
  // condition argument 1.
  Add(*control, ParseBody(options));
  RequireKeyword(u"UNTIL");
  Add(*control, ParseOr(options));
  ParseLoopEnd(u"REPEAT", label);
  return control;
}

TNOXExprTree TNOXExprParser::ParseWhileControl(TNOXParseOptions options, const String& label) {
  TNOXExprTree control = NewControl();
  control->SetName(label);
  // WHILE stores its condition first and its body second, the reverse of REPEAT.
  Add(*control, ParseOr(options));
  RequireKeyword(u"DO");
  Add(*control, ParseBody(options));
  ParseLoopEnd(u"WHILE", label);
  return control;
}

TNOXExprTree TNOXExprParser::ParseJumpControl(TNOXParseOptions, const String&) {
  TNOXExprTree control = NewControl();
  // The label is optional, and without one the name stays as created. It is stored as written and
  // not compared here with the labels of the enclosing loops.
  if (IsIdentifierToken()) {
    control->SetName(TokenText());
    NextToken();
  }
  return control;
}

TNOXExprTree TNOXExprParser::ParseCallControl(TNOXParseOptions options, const String&) {
  TNOXExprTree control = NewControl();
  if (!IsIdentifierToken()) ExpectedError(u"procedure name");
  // Takes out poAllowAllColumns so that a columns wildcard permitted by the caller is not passed
  // on to the procedure's arguments.
  Add(*control, ParseProcedureRef(options - TNOXParseOptions{poAllowAllColumns}));
  return control;
}

TNOXExprTree TNOXExprParser::ParseUseControl(TNOXParseOptions options, const String&) {
  if (!options.Contains(poAllowDatabaseUse)) InvalidError(u"database operations not allowed");
  TNOXExprTree control = NewControl();
  // USE followed directly by the terminator is valid and gives a null argument in place of a
  // database name.
  Add(*control, IsChar(GetLineTerm()) ? nullptr : ParseName(kDatabaseName));
  return control;
}

// With poConvertDynamic set, a bare name becomes a character constant, so Customers in a table
// list is read as the string 'Customers'. Other expressions, such as a concatenation or a
// parameter, pass through unchanged.
TNOXExprTree TNOXExprParser::ConvertDynamic(TNOXExprTree value, TNOXParseOptions options) {
  if (!options.Contains(poConvertDynamic)) return value;
  const TNOXTokenType type = value->TokenType();
  if ((type != ttCOLUMNREF && type != ttFUNCREF) || value->Name().empty()) return value;
  TNOXExprTree name = NewConstant(dtChar, value->Name());
  // The constant takes over the position of the name it replaces, which has to happen before value
  // is freed on return.
  name->AssignPos(*value);
  return name;
}

TNOXExprTree TNOXExprParser::ParseStartControl(TNOXParseOptions options, const String&) {
  TNOXExprTree control = NewControl();
  RequireKeyword(u"TRANSACTION");
  // Stays null without ON TABLES, so argument 0 tells a missing list from a given one, and the
  // timeout is at index 1 in both cases.
  TNOXExprTree tables;
  if (AcceptKeyword(u"ON")) {
    RequireKeyword(u"TABLES");
    tables = NewToken(ttCLAUSE);
    do {
      Add(*tables, ConvertDynamic(ParseAdditive(options), options));
    } while (AcceptChar(u','));
  }
  Add(*control, std::move(tables));
  Add(*control, ParseOptionalValue({u"TIMEOUT"}));
  return control;
}

TNOXExprTree TNOXExprParser::ParseCommitControl(TNOXParseOptions, const String&) {
  TNOXExprTree control = NewControl();
  // WORK is optional and leaves no trace in the tree.
  AcceptKeyword(u"WORK");
  Add(*control, ParseMarker({u"NO", u"FLUSH"}));
  return control;
}

TNOXExprTree TNOXExprParser::ParseRollbackControl(TNOXParseOptions, const String&) {
  TNOXExprTree control = NewControl();
  AcceptKeyword(u"WORK");
  return control;
}

TNOXExprTree TNOXExprParser::ParseUsingValues(TNOXParseOptions options) {
  TNOXExprTree values = NewToken(ttCLAUSE);
  // Without USING the result is an empty clause and not null, so EXECUTE and OPEN have a clause at
  // index 1 in either case.
  if (!AcceptKeyword(u"USING")) return values;
  do {
    Add(*values, ParseOr(options + TNOXParseOptions{poAllowTableQualifier}));
  } while (AcceptChar(u','));
  return values;
}

TNOXExprTree TNOXExprParser::ParseExecuteControl(TNOXParseOptions options, const String&) {
  // The operator depends on whether IMMEDIATE follows, so the token is created by hand after
  // looking at that word.
  NextToken();
  TNOXExprTree control;
  if (AcceptKeyword(u"IMMEDIATE")) {
    control = NewToken(ttCONTROL, toEXECUTEIMMEDIATE);
    // The statement text is parsed with a fixed option set, as in PREPARE, and not with the
    // caller's options.
    Add(*control, ParseAdditive(TNOXParseOptions{poAllowTableQualifier}));
  } else {
    control = NewToken(ttCONTROL, toEXECUTE);
    Add(*control, ParseName(kStatementRefName));
  }
  Add(*control, ParseUsingValues(options));
  return control;
}

TNOXExprTree TNOXExprParser::ParsePrepareControl(TNOXParseOptions, const String&) {
  TNOXExprTree control = NewControl();
  Add(*control, ParseName(kStatementRefName));
  RequireKeyword(u"FROM");
  Add(*control, ParseAdditive(TNOXParseOptions{poAllowTableQualifier}));
  return control;
}

TNOXExprTree TNOXExprParser::ParseUnprepareControl(TNOXParseOptions, const String&) {
  TNOXExprTree control = NewControl();
  Add(*control, ParseName(kStatementRefName));
  return control;
}

TNOXExprTree TNOXExprParser::ParseOpenControl(TNOXParseOptions options, const String&) {
  TNOXExprTree control = NewControl();
  Add(*control, ParseName(kCursorName));
  Add(*control, ParseUsingValues(options));
  return control;
}

TNOXExprTree TNOXExprParser::ParseCursorControl(TNOXParseOptions, const String&) {
  TNOXExprTree control = NewControl();
  Add(*control, ParseName(kCursorName));
  return control;
}

// Appends values to the pairs of list as right operands, adding pairs where there are more values.
void TNOXExprParser::ParsePairValues(TNOXExprToken& list, TNOXParseOptions options, bool primaries) {
  int32_t index = 0;
  do {
    // Reuses the pairs that a column list has made. For (a, b) INTO x, y the list already holds
    // two pairs, and x and y become their right operands. Without a column list the pairs are made
    // here and have no left operand.
    if (index == list.NumArguments()) list.AddArgument(NewToken(ttCLAUSE).release());
    // FETCH asks for primaries, since its values are targets to be filled, while INSERT takes full
    // expressions.
    list.Argument(index++)->SetRightToken((primaries ? ParsePrimary(options) : ParseOr(options)).release());
  } while (AcceptChar(u','));
}

void TNOXExprParser::ParsePairColumns(TNOXExprToken& list, TNOXParseOptions options) {
  RequireChar(u'(');
  do {
    TNOXExprTree pair = NewToken(ttCLAUSE);
    // The right operand stays open until ParsePairValues fills it, so this has to run first.
    pair->SetLeftToken(ConvertDynamic(ParseAdditive(options), options).release());
    Add(list, std::move(pair));
  } while (AcceptChar(u','));
  RequireChar(u')');
}

// The arguments are 0 the orientation, 1 the cursor name and 2 the column and target pairs, or
// null if nothing is fetched into targets.
TNOXExprTree TNOXExprParser::ParseFetchControl(TNOXParseOptions options, const String&) {
  TNOXExprTree control = NewControl();
  TNOXExprTree orientation = NewToken(ttCLAUSE);
  const int32_t index = IndexOfKeyword(kFetchOrientations);
  if (index >= 0) {
    // NEXT gives 1 and RELATIVE gives 6. Without an orientation word the clause is still added,
    // with the ID it was created with.
    orientation->SetTokenID(index + 1);
    NextToken();
    // Indexes 4 and 5 are ABSOLUTE and RELATIVE, which need an offset: FETCH ABSOLUTE 5 FROM c
    // stores ID 5 and the argument 5.
    if (index >= 4) Add(*orientation, ParsePrimary({}));
  }
  Add(*control, std::move(orientation));
  RequireKeyword(u"FROM");
  Add(*control, ParseName(kCursorName));
  if (!IsChar(u'(') && !IsKeyword(u"INTO")) {
    control->AddArgument(nullptr);
    return control;
  }
  TNOXExprTree pairs = NewToken(ttCLAUSE);
  TNOXExprToken& list = *pairs;
  Add(*control, std::move(pairs));
  if (IsChar(u'(')) ParsePairColumns(list, options);
  // A column list makes INTO mandatory, since its pairs would otherwise have no targets.
  RequireKeyword(u"INTO");
  ParsePairValues(list, options, true);
  return control;
}

TNOXExprTree TNOXExprParser::ParseInsertControl(TNOXParseOptions options, const String&) {
  TNOXExprTree control = NewControl();
  RequireKeyword(u"INTO");
  Add(*control, ParseName(kCursorName));
  TNOXExprTree pairs = NewToken(ttCLAUSE);
  TNOXExprToken& list = *pairs;
  Add(*control, std::move(pairs));
  // The column list is optional; without it the values are matched by position alone.
  if (IsChar(u'(')) ParsePairColumns(list, options);
  RequireKeyword(u"VALUES");
  RequireChar(u'(');
  ParsePairValues(list, options, false);
  RequireChar(u')');
  return control;
}

TNOXExprTree TNOXExprParser::ParseUpdateControl(TNOXParseOptions options, const String&) {
  TNOXExprTree control = NewControl();
  Add(*control, ParseName(kCursorName));
  RequireKeyword(u"SET");
  TNOXExprTree pairs = NewToken(ttCLAUSE);
  TNOXExprToken& list = *pairs;
  Add(*control, std::move(pairs));
  do {
    TNOXExprTree pair = NewToken(ttCLAUSE);
    TNOXExprToken& assignment = *pair;
    // The pair joins the list before its sides are parsed, so an error in either frees it with the
    // control.
    Add(list, std::move(pair));
    // An additive expression ends before the equals sign, which leaves it for RequireChar.
    assignment.SetLeftToken(ConvertDynamic(ParseAdditive(options), options).release());
    RequireChar(u'=');
    assignment.SetRightToken(ParseOr(options).release());
  } while (AcceptChar(u','));
  return control;
}

TNOXExprTree TNOXExprParser::ParseDeleteControl(TNOXParseOptions, const String&) {
  TNOXExprTree control = NewControl();
  RequireKeyword(u"FROM");
  Add(*control, ParseName(kCursorName));
  return control;
}

}  // namespace nox
