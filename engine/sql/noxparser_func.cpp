// The parse routines of the built-in functions, CAST and the CASE expression. Each routine starts
// at the function name and returns one ttFUNCREF node whose arguments the validator, evaluator and
// text builder read by position.
#include "noxparser.h"
#include "noxtype.h"

namespace nox {

namespace {

// The type, subtype and scale a function node starts with. The defaults stand for no preset, so a
// row that names only a data type leaves subtype and scale at zero.
struct TNOXPresetType {
  int32_t DataType = dtUnknown;
  int32_t SubType = 0;
  int32_t Scale = 0;
};

// The result type a function has whatever its arguments; the validator settles the rest.
TNOXPresetType PresetType(TNOXTokenOperator op) {
  // Functions whose type depends on their arguments, such as SUM, MIN, ABS or CAST, fall to the
  // default and start as dtUnknown. A new function with a fixed result type needs a case here as
  // well as a binding in FillFunctionsTable.
  switch (op) {
    case toCONCAT: case toCOLNAME: case toCURCOMPUTER: case toCURDATABASE: case toCURUSER: case toERRORMSG:
    case toLEFT: case toLOWER: case toOPERATION: case toQUOTEDSTR: case toREPEATSTR: case toREPLACE:
    case toRIGHT: case toSUBSTRING: case toTRIM: case toTRIMBOTH: case toTRIMLEADING: case toTRIMTRAILING:
    case toUPPER:
      return {dtChar};
    case toCURGUID:
      return {dtChar, dstGUID};
    case toCOLCOUNT: case toERRORCODE: case toEXTRACT: case toLASTIDENTITY: case toLENGTH: case toOCCURS:
    case toPOS: case toROWCOUNT: case toROWSAFFECTED: case toSIGN:
      return {dtInteger};
    case toCEILING: case toFLOOR:
      return {dtBigInt};
    case toACOS: case toASIN: case toATAN: case toATAN2: case toCOS: case toCOT: case toDEGREES: case toEXP:
    case toLOG: case toLOG10: case toPI: case toPOWER: case toRADIANS: case toRAND: case toSIN: case toSQRT:
    case toTAN:
      return {dtFloat};
    case toABORTED: case toBOF: case toEOF: case toEXISTS: case toINTRANS: case toLOADINGUPDATES:
    case toSENSITIVE: case toSTMTRESULT:
      return {dtBoolean};
    case toCURDATE:
      return {dtDate};
    case toCURTIME:
      return {dtTime};
    case toCURTIMESTAMP:
      return {dtTimeStamp};
    case toCURVERSION:
      return {dtDecimal, 0, 2};
    default:
      return {};
  }
}

// One field word of EXTRACT and the operator that ParseExtract puts in place of toEXTRACT when the
// word matches.
struct TNOXExtractField {
  StringView Word;
  TNOXTokenOperator Operator;
};

constexpr std::array<TNOXExtractField, 10> kExtractFields = {{{u"YEAR", toEXTRACTYEAR},
                                                             {u"MONTH", toEXTRACTMONTH},
                                                             {u"WEEK", toEXTRACTWEEK},
                                                             {u"DAY", toEXTRACTDAY},
                                                             {u"DAYOFWEEK", toEXTRACTDAYOFWEEK},
                                                             {u"DAYOFYEAR", toEXTRACTDAYOFYEAR},
                                                             {u"HOUR", toEXTRACTHOUR},
                                                             {u"MINUTE", toEXTRACTMINUTE},
                                                             {u"SECOND", toEXTRACTSECOND},
                                                             {u"MSECOND", toEXTRACTMSECOND}}};

}  // namespace

// Binds each function operator to the member that parses it. ParsePrimary fetches the routine for
// the current word and, when there is none, reads the word as a stored function or a column.
// Functions with the same argument shape share a routine, which finds out by LookupFunction which
// one it is parsing.
void TNOXExprParser::FillFunctionsTable() {
  const auto bind = [this](std::initializer_list<TNOXTokenOperator> ops, TNOXParseRoutine routine) {
    // The slot is the distance from toABORTED, which itself takes slot 0. An operator bound here
    // must not come before toABORTED in the enumeration, or the unsigned index wraps far past the
    // table.
    for (TNOXTokenOperator op : ops) FFunctionsTable[static_cast<size_t>(op - toABORTED)] = routine;
  };
  using P = TNOXExprParser;
  bind({toSUM, toRUNSUM, toAVG, toSTDDEV}, &P::ParseAggregate);
  bind({toMIN, toMAX}, &P::ParseMinMax);
  bind({toCOUNT}, &P::ParseCount);
  bind({toLIST}, &P::ParseList);
  bind({toABS, toACOS, toASIN, toATAN, toCOS, toCOT, toDEGREES, toEXP, toLOG, toLOG10, toRADIANS, toSIN, toSQRT,
        toTAN, toCEILING, toFLOOR, toSIGN, toLENGTH, toLOWER, toUPPER},
       &P::ParseOneValue);
  bind({toATAN2}, &P::ParseAtan2);
  bind({toPOWER}, &P::ParsePower);
  bind({toROUND, toTRUNCATE}, &P::ParseRound);
  bind({toLEFT, toRIGHT, toREPEATSTR}, &P::ParseTextAndCount);
  bind({toCONCAT}, &P::ParseConcat);
  bind({toSUBSTRING}, &P::ParseSubstring);
  bind({toREPLACE}, &P::ParseReplace);
  bind({toPOS, toOCCURS}, &P::ParsePosition);
  bind({toQUOTEDSTR}, &P::ParseQuotedStr);
  bind({toTRIM}, &P::ParseTrim);
  bind({toTRIMBOTH, toTRIMLEADING, toTRIMTRAILING}, &P::ParseShortTrim);
  bind({toEXTRACT}, &P::ParseExtract);
  bind({toCAST}, &P::ParseCast);
  bind({toIIF, toIFNULL}, &P::ParseIf);
  bind({toNULLIF}, &P::ParseNullIf);
  bind({toCOALESCE}, &P::ParseCoalesce);
  bind({toICASE}, &P::ParseCase);
  bind({toEXISTS}, &P::ParseExists);
  bind({toCARDINALITY}, &P::ParseCardinality);
  bind({toLASTIDENTITY}, &P::ParseLastIdentity);
  bind({toRAND}, &P::ParseRand);
  bind({toPI, toABORTED, toLOADINGUPDATES, toOPERATION, toCURCOMPUTER, toCURDATABASE, toCURUSER, toCURGUID,
        toCURVERSION},
       &P::ParseNoArguments);
  bind({toERRORCODE, toERRORMSG}, &P::ParseExceptionFunction);
  bind({toCURDATE, toCURTIME, toCURTIMESTAMP}, &P::ParseCurrentDateTime);
  bind({toINTRANS}, &P::ParseInTransaction);
  bind({toBOF, toEOF, toSENSITIVE, toROWCOUNT, toCOLCOUNT}, &P::ParseCursorFunction);
  bind({toCOLNAME}, &P::ParseColumnName);
  bind({toROWSAFFECTED, toSTMTRESULT}, &P::ParseStatementFunction);
}

// ---------------------------------------------------------------------------------------------
// Shared steps

TNOXExprTree TNOXExprParser::BeginFunction(TNOXTokenOperator op) {
  // Expects the function name to be the current token and consumes it. Routines that need
  // LookupFunction must call it before this or in the argument, since afterwards the name is gone.
  TNOXExprTree function = NewToken(ttFUNCREF, op);
  const TNOXPresetType preset = PresetType(op);
  function->SetDataType(preset.DataType);
  function->SetSubType(preset.SubType);
  function->SetScale(preset.Scale);
  NextToken();
  return function;
}

// A keyword separator and a comma are interchangeable: POWER(2 TO 3) and POWER(2, 3) build the
// same tree.
bool TNOXExprParser::AcceptSeparator(StringView keyword) { return AcceptKeyword(keyword) || AcceptChar(u','); }

void TNOXExprParser::RequireSeparator(StringView keyword) {
  if (!AcceptSeparator(keyword)) ExpectedError(String(keyword) + u" or ,");
}

// The parentheses may be left out, but once opened they must be closed with nothing between them.
void TNOXExprParser::AcceptEmptyParentheses() {
  if (AcceptChar(u'(')) RequireChar(u')');
}

void TNOXExprParser::RequireAggregates(TNOXParseOptions options) {
  if (!options.Contains(poAllowAggregates)) InvalidError(u"aggregate functions not allowed");
}

// ---------------------------------------------------------------------------------------------
// Aggregates

TNOXExprTree TNOXExprParser::ParseAggregate(TNOXParseOptions options) {
  // Checked before anything is consumed, so the function name is still the current token when the
  // error is raised.
  RequireAggregates(options);
  TNOXExprTree function = BeginFunction(LookupFunction());
  RequireChar(u'(');
  // A token ID of 1 records DISTINCT.
  if (AcceptKeyword(u"DISTINCT")) function->SetTokenID(1);
  // An additive expression stops before a comparison, so SUM(a = b) fails at the closing
  // parenthesis check. Such an argument needs parentheses of its own.
  function->AddArgument(ParseAdditive(options - kAllColumns).release());
  RequireChar(u')');
  return function;
}

// Differs from a one-value scalar function only in the aggregate check. There is no DISTINCT step,
// so the token ID is not set here.
TNOXExprTree TNOXExprParser::ParseMinMax(TNOXParseOptions options) {
  RequireAggregates(options);
  return ParseOneValue(options);
}

TNOXExprTree TNOXExprParser::ParseCount(TNOXParseOptions options) {
  RequireAggregates(options);
  TNOXExprTree function = BeginFunction(toCOUNT);
  RequireChar(u'(');
  if (AcceptKeyword(u"DISTINCT")) {
    function->SetTokenID(1);
    function->AddArgument(ParseAdditive(options).release());
  } else {
    // Adds the wildcard flags back even where the caller has dropped them. In 1 + COUNT(*) the
    // right operand is parsed without them, yet the * must still be accepted here.
    function->AddArgument(ParseAdditive(options + kAllColumns).release());
  }
  RequireChar(u')');
  return function;
}

TNOXExprTree TNOXExprParser::ParseList(TNOXParseOptions options) {
  RequireAggregates(options);
  TNOXExprTree function = BeginFunction(toLIST);
  RequireChar(u'(');
  // The token ID is a set of bits: 1 for DISTINCT and 2 for ORDERED, so both together give 3. The
  // words are accepted only in that order.
  int32_t flags = 0;
  if (AcceptKeyword(u"DISTINCT")) flags |= 1;
  if (AcceptKeyword(u"ORDERED")) flags |= 2;
  function->SetTokenID(flags);
  function->AddArgument(ParseAdditive(options - kAllColumns).release());
  // The delimiter is optional. When it is absent the node has one argument, so readers must check
  // the count.
  if (AcceptSeparator(u"USING")) function->AddArgument(ParseAdditive(options - kAllColumns).release());
  RequireChar(u')');
  return function;
}

// ---------------------------------------------------------------------------------------------
// Scalar functions of values

TNOXExprTree TNOXExprParser::ParseValues(TNOXParseOptions options, std::initializer_list<StringView> separators,
                                         size_t optional) {
  // Shared by the functions whose arguments are plain values. It reads one value, then a separator
  // and a value for each entry of separators; the last optional entries may be missing. Arguments
  // are stored in written order, so the separator words leave no trace in the tree.
  const TNOXParseOptions values = options - kAllColumns;
  TNOXExprTree function = BeginFunction(LookupFunction());
  RequireChar(u'(');
  function->AddArgument(ParseAdditive(values).release());
  size_t index = 0;
  for (StringView separator : separators) {
    // True for the trailing entries only. SUBSTRING passes two separators with one optional, so
    // index 0 >= 1 is false and FROM is required, while index 1 >= 1 is true and FOR may be
    // absent. The count must not exceed the number of separators, as the unsigned subtraction
    // would wrap.
    const bool mayEnd = index++ >= separators.size() - optional;
    // An entry without a keyword accepts a comma and nothing else.
    if (separator.empty()) {
      if (mayEnd && !IsChar(u',')) break;
      RequireChar(u',');
    } else if (mayEnd) {
      // Ends the list at the first missing optional part. If something other than the closing
      // parenthesis follows, the RequireChar after the loop reports it.
      if (!AcceptSeparator(separator)) break;
    } else {
      RequireSeparator(separator);
    }
    function->AddArgument(ParseAdditive(values).release());
  }
  RequireChar(u')');
  return function;
}

// With no separators the loop in ParseValues does not run, which leaves exactly one value between
// the parentheses.
TNOXExprTree TNOXExprParser::ParseOneValue(TNOXParseOptions options) { return ParseValues(options, {}, 0); }

TNOXExprTree TNOXExprParser::ParseAtan2(TNOXParseOptions options) { return ParseValues(options, {u""}, 0); }

TNOXExprTree TNOXExprParser::ParsePower(TNOXParseOptions options) { return ParseValues(options, {u"TO"}, 0); }

TNOXExprTree TNOXExprParser::ParseRound(TNOXParseOptions options) {
  TNOXExprTree function = BeginFunction(LookupFunction());
  RequireChar(u'(');
  function->AddArgument(ParseAdditive(options - kAllColumns).release());
  // The second argument is a primary, not an additive expression, which is why ParseValues is not
  // used. ROUND(x, 2) parses, but ROUND(x, 1 + 1) stops after the first 1 and needs (1 + 1).
  if (AcceptSeparator(u"TO")) function->AddArgument(ParsePrimary(options - kAllColumns).release());
  RequireChar(u')');
  return function;
}

TNOXExprTree TNOXExprParser::ParseTextAndCount(TNOXParseOptions options) { return ParseValues(options, {u"FOR"}, 0); }

TNOXExprTree TNOXExprParser::ParseConcat(TNOXParseOptions options) { return ParseValues(options, {u"WITH"}, 0); }

TNOXExprTree TNOXExprParser::ParseSubstring(TNOXParseOptions options) { return ParseValues(options, {u"FROM", u"FOR"}, 1); }

// The order is the text searched for, its replacement and then the text searched in, if the words
// are taken at face value: REPLACE(a WITH b IN c) stores a, b and c as arguments 0, 1 and 2.
TNOXExprTree TNOXExprParser::ParseReplace(TNOXParseOptions options) { return ParseValues(options, {u"WITH", u"IN"}, 0); }

TNOXExprTree TNOXExprParser::ParsePosition(TNOXParseOptions options) { return ParseValues(options, {u"IN"}, 0); }

TNOXExprTree TNOXExprParser::ParseQuotedStr(TNOXParseOptions options) { return ParseValues(options, {u"USING"}, 1); }

TNOXExprTree TNOXExprParser::ParseTrim(TNOXParseOptions options) {
  // Starts as toTRIM and switches to the operator of the side once its keyword is read. The dtChar
  // preset is kept, as changing the operator here does not set the type again.
  TNOXExprTree function = BeginFunction(toTRIM);
  RequireChar(u'(');
  if (AcceptKeyword(u"LEADING")) {
    function->SetTokenOperator(toTRIMLEADING);
  } else if (AcceptKeyword(u"TRAILING")) {
    function->SetTokenOperator(toTRIMTRAILING);
  } else if (AcceptKeyword(u"BOTH")) {
    function->SetTokenOperator(toTRIMBOTH);
  } else {
    ExpectedError(u"LEADING, TRAILING, BOTH");
  }
  // Argument 0 holds the characters to trim and argument 1 the text, the same layout that
  // ParseShortTrim produces.
  function->AddArgument(ParsePrimary(options - kAllColumns).release());
  RequireSeparator(u"FROM");
  function->AddArgument(ParseAdditive(options - kAllColumns).release());
  RequireChar(u')');
  return function;
}

TNOXExprTree TNOXExprParser::ParseShortTrim(TNOXParseOptions options) {
  TNOXExprTree function = BeginFunction(LookupFunction());
  // The short forms name no characters, so a blank is supplied as argument 0 before the text is
  // parsed. With it the node matches the one ParseTrim builds. NewConstant sets no length, hence
  // the explicit 1.
  TNOXExprTree blank = NewConstant(dtChar, u" ");
  blank->SetLength(1);
  function->AddArgument(blank.release());
  RequireChar(u'(');
  function->AddArgument(ParseAdditive(options - kAllColumns).release());
  RequireChar(u')');
  return function;
}

TNOXExprTree TNOXExprParser::ParseExtract(TNOXParseOptions options) {
  TNOXExprTree function = BeginFunction(toEXTRACT);
  RequireChar(u'(');
  const TNOXExtractField* field = nullptr;
  for (const TNOXExtractField& candidate : kExtractFields) {
    if (IsKeyword(candidate.Word)) {
      field = &candidate;
      break;
    }
  }
  if (!field) ExpectedError(u"YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, MSECOND");
  // The node began as toEXTRACT to get the dtInteger preset. The field operators have no case of
  // their own in PresetType, so starting with one of them would leave the type unknown.
  function->SetTokenOperator(field->Operator);
  NextToken();
  RequireSeparator(u"FROM");
  function->AddArgument(ParseAdditive(options - kAllColumns).release());
  RequireChar(u')');
  return function;
}

TNOXExprTree TNOXExprParser::ParseCast(TNOXParseOptions options) {
  TNOXExprTree function = BeginFunction(toCAST);
  RequireChar(u'(');
  function->AddArgument(ParseOr(options - kAllColumns).release());
  RequireSeparator(u"AS");
  TNOXExprTree dataType = NewToken(ttDATATYPE);
  // The reference is taken before ownership passes to the function node. ParseDataType can then
  // fill in the type node in place, while the function already owns it if parsing stops with an
  // error.
  TNOXExprToken& type = *dataType;
  function->AddArgument(dataType.release());
  ParseDataType(type, options, false);
  // Receives the CAST node itself rather than the type node, and runs after the type because the
  // clauses stand between it and the closing parenthesis.
  ParseFormatClauses(*function);
  RequireChar(u')');
  return function;
}

// ---------------------------------------------------------------------------------------------
// Conditional functions

TNOXExprTree TNOXExprParser::ParseIf(TNOXParseOptions options) {
  // Looked up before BeginFunction consumes the name. It also settles the options: IIF passes the
  // caller's wildcard flags on to its three parts, and IFNULL drops them.
  const TNOXTokenOperator op = LookupFunction();
  const TNOXParseOptions parts = op == toIIF ? options : options - kAllColumns;
  TNOXExprTree function = BeginFunction(op);
  RequireChar(u'(');
  function->AddArgument(ParseOr(parts).release());
  // Both functions take three parts, so IFNULL here is not a two-argument call: a THEN and an ELSE
  // part must follow, each introduced by its keyword or a comma.
  RequireSeparator(u"THEN");
  function->AddArgument(ParseOr(parts).release());
  RequireSeparator(u"ELSE");
  function->AddArgument(ParseOr(parts).release());
  RequireChar(u')');
  return function;
}

TNOXExprTree TNOXExprParser::ParseNullIf(TNOXParseOptions options) {
  TNOXExprTree function = BeginFunction(toNULLIF);
  RequireChar(u'(');
  function->AddArgument(ParseOr(options - kAllColumns).release());
  // Only a comma separates the two values; there is no keyword form.
  RequireChar(u',');
  function->AddArgument(ParseOr(options - kAllColumns).release());
  RequireChar(u')');
  return function;
}

TNOXExprTree TNOXExprParser::ParseCoalesce(TNOXParseOptions options) {
  TNOXExprTree function = BeginFunction(toCOALESCE);
  RequireChar(u'(');
  // At least one value is required, and a single one is accepted.
  do {
    function->AddArgument(ParseOr(options - kAllColumns).release());
  } while (AcceptChar(u','));
  RequireChar(u')');
  return function;
}

TNOXExprTree TNOXExprParser::ParseCase(TNOXParseOptions options) {
  const TNOXParseOptions parts = options - kAllColumns;
  TNOXExprTree function = BeginFunction(toICASE);
  // The node holds two lists, conditions in argument 0 and results in argument 1, matched by
  // index. The raw pointers stay usable because the function node owns both lists until it is
  // returned.
  TNOXExprToken* whens = NewToken(ttFUNCREF, toCASEOPTION).release();
  function->AddArgument(whens);
  TNOXExprToken* results = NewToken(ttFUNCREF, toCASERESULT).release();
  function->AddArgument(results);
  TNOXExprTree operand;
  // Anything other than WHEN after CASE is the operand of the short form. Whether operand is set
  // then decides how each condition is built.
  if (!IsKeyword(u"WHEN")) operand = ParseOr(parts);
  RequireKeyword(u"WHEN");
  do {
    TNOXExprTree condition = ParseOr(parts);
    if (operand) {
      // Rewrites the short form as a searched one: CASE x WHEN 1 becomes the condition x = 1. The
      // operand is copied for every WHEN because each comparison owns its children. The new node
      // takes its position from the value, as it is created after that was parsed.
      TNOXExprTree equal = NewToken(ttBINARY, toEQ);
      equal->AssignPos(*condition);
      equal->SetDataType(dtBoolean);
      equal->SetLeftToken(CopyExprTree(operand.get()).release());
      equal->SetRightToken(condition.release());
      condition = std::move(equal);
    }
    whens->AddArgument(condition.release());
    RequireKeyword(u"THEN");
    results->AddArgument(ParseOr(parts).release());
  } while (AcceptKeyword(u"WHEN"));
  // A constant TRUE closes the conditions, so the fallback is simply a last entry that always
  // matches. CASE WHEN c THEN 1 END gives the conditions c, TRUE and the results 1, NULL.
  TNOXExprTree fallback = NewToken(ttCONST, toDEFAULT);
  fallback->SetDataType(dtBoolean);
  fallback->SetTokenConstant(u"TRUE");
  whens->AddArgument(fallback.release());
  if (AcceptKeyword(u"ELSE")) {
    results->AddArgument(ParseOr(parts).release());
  } else {
    // A missing ELSE still adds a result, which keeps both lists the same length.
    results->AddArgument(NewConstant(dtUnknown, u"NULL").release());
  }
  RequireKeyword(u"END");
  return function;
}

// ---------------------------------------------------------------------------------------------
// Other functions

TNOXExprTree TNOXExprParser::ParseExists(TNOXParseOptions options) {
  TNOXExprTree function = BeginFunction(toEXISTS);
  RequireChar(u'(');
  // The parenthesis is consumed before the operand, so a SELECT here reaches ParseSubQuery
  // directly. That still requires poAllowQueries from the caller.
  function->AddArgument(ParsePrimary(options - kAllColumns).release());
  RequireChar(u')');
  return function;
}

TNOXExprTree TNOXExprParser::ParseCardinality(TNOXParseOptions options) {
  TNOXExprTree function = BeginFunction(toCARDINALITY);
  RequireChar(u'(');
  // Parsed at the comparison level, so a predicate may stand here, but AND and OR need
  // parentheses.
  function->AddArgument(ParseComparison(options - kAllColumns).release());
  RequireChar(u')');
  return function;
}

TNOXExprTree TNOXExprParser::ParseLastIdentity(TNOXParseOptions options) { return ParseValues(options, {u""}, 0); }

TNOXExprTree TNOXExprParser::ParseRand(TNOXParseOptions options) {
  TNOXExprTree function = BeginFunction(toRAND);
  // RAND and RAND() both end here without arguments. When the first test finds no parenthesis, the
  // second is not run.
  if (!AcceptChar(u'(') || AcceptChar(u')')) return function;
  // The word RANGE may be left out and is not recorded: RAND(RANGE 10) and RAND(10) build the same
  // tree.
  AcceptKeyword(u"RANGE");
  function->AddArgument(ParseAdditive(options - kAllColumns).release());
  RequireChar(u')');
  return function;
}

// Takes its function from the current word, and the call may be written with or without empty
// parentheses.
TNOXExprTree TNOXExprParser::ParseNoArguments(TNOXParseOptions) {
  TNOXExprTree function = BeginFunction(LookupFunction());
  AcceptEmptyParentheses();
  return function;
}

TNOXExprTree TNOXExprParser::ParseExceptionFunction(TNOXParseOptions options) {
  // Tested first, so the error is raised while the function name is still current.
  if (!options.Contains(poAllowExceptionHandling)) {
    InvalidError(u"exception handling statements and functions not allowed");
  }
  return ParseNoArguments(options);
}

TNOXExprTree TNOXExprParser::ParseCurrentDateTime(TNOXParseOptions) {
  TNOXExprTree function = BeginFunction(LookupFunction());
  if (!AcceptChar(u'(')) return function;
  if (IsKeyword(u"UTC")) {
    // UTC is kept as a text constant in argument 0, and its presence is what tells the two forms
    // apart. Empty parentheses give the same node as none.
    function->AddArgument(NewConstant(dtChar, u"UTC").release());
    NextToken();
  }
  RequireChar(u')');
  return function;
}

TNOXExprTree TNOXExprParser::ParseInTransaction(TNOXParseOptions options) {
  TNOXExprTree function = BeginFunction(toINTRANS);
  if (!AcceptChar(u'(')) return function;
  // Once a parenthesis is opened an argument is required. Empty parentheses fail here, unlike in
  // ParseCurrentDateTime.
  function->AddArgument(ParseAdditive(options - kAllColumns).release());
  RequireChar(u')');
  return function;
}

// Takes a bare identifier and never an expression, so a qualifier or subscript after the name is
// left for the caller, whose next required character then reports it.
TNOXExprTree TNOXExprParser::ParseNameRef(TNOXTokenType type, StringView item) {
  if (!IsIdentifierToken()) ExpectedError(item);
  TNOXExprTree name = NewToken(type);
  name->SetName(TokenText());
  NextToken();
  return name;
}

TNOXExprTree TNOXExprParser::ParseCursorFunction(TNOXParseOptions) {
  TNOXExprTree function = BeginFunction(LookupFunction());
  RequireChar(u'(');
  // The name becomes a ttCURSORREF node, which keeps it from being read as a column.
  function->AddArgument(ParseNameRef(ttCURSORREF, u"cursor name").release());
  RequireChar(u')');
  return function;
}

TNOXExprTree TNOXExprParser::ParseColumnName(TNOXParseOptions options) {
  TNOXExprTree function = BeginFunction(toCOLNAME);
  RequireChar(u'(');
  function->AddArgument(ParseNameRef(ttCURSORREF, u"cursor name").release());
  // Only the cursor is given by name. The second argument is an ordinary additive expression, and
  // a comma is the only separator.
  RequireChar(u',');
  function->AddArgument(ParseAdditive(options - kAllColumns).release());
  RequireChar(u')');
  return function;
}

TNOXExprTree TNOXExprParser::ParseStatementFunction(TNOXParseOptions) {
  TNOXExprTree function = BeginFunction(LookupFunction());
  RequireChar(u'(');
  // Same shape as ParseCursorFunction, but the node type marks the name as a statement instead of
  // a cursor.
  function->AddArgument(ParseNameRef(ttSTATEMENTREF, u"statement name").release());
  RequireChar(u')');
  return function;
}

}  // namespace nox
