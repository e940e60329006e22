// The expression grammar: precedence levels, literals, interval qualifiers, parentheses and row
// values, column references and stored-function calls.
#include "noxliteral.h"
#include "noxparser.h"
#include "noxstring.h"
#include "noxtype.h"

namespace nox {

namespace {

// One row of the day-time field table: the keyword to match and the bit it adds to a qualifier's
// code. ParseIntervalQualifier walks the rows by index, so the order of the table decides which
// fields may follow TO.
struct TNOXIntervalField {
  StringView Word;
  int32_t Bit;
};

// The day-time fields, largest first; a qualifier's code is the sum of the bits of its range.
constexpr std::array<TNOXIntervalField, 5> kDayTimeFields = {
    {{u"DAY", iqDay}, {u"HOUR", iqHour}, {u"MINUTE", iqMinute}, {u"SECOND", iqSecond}, {u"MSECOND", iqMSecond}}};

}  // namespace

// Parses one whole expression, starting at the loosest level, OR. Each level calls the next
// tighter one for its operands: OR, AND, NOT, comparison, additive, multiplicative, unary,
// primary.
TNOXExprTree TNOXExprParser::ParseExpr(TNOXParseOptions options) {
  TNOXExprTree tree = ParseOr(options);
  // Leftover tokens are an error. In a = b = c, ParseComparison takes only one comparison, so the
  // second = is still current here and is reported.
  if (FToken != tkEnd) ExpectedError(u"end of expression");
  return Bounded(std::move(tree));
}

// Operands are parsed before the operator after them is seen, so a wildcard may already have been
// accepted as the left side. This check rejects it once an operator turns out to follow, as in * +
// 1.
void TNOXExprParser::CheckNotWildcard(const TNOXExprToken* token) {
  if (IsColumnsWildcard(token)) {
    InvalidError(u"columns wildcard (*) not allowed");
  }
}

TNOXExprTree TNOXExprParser::ParseBinaryRight(TNOXExprTree left, TNOXTokenType type, TNOXTokenOperator op,
                                              TNOXExprTree (TNOXExprParser::*right)(TNOXParseOptions),
                                              TNOXParseOptions options) {
  // The operator has already been consumed, and right names the level that parses the other
  // operand. Passing the next tighter level, rather than the caller's own, is what makes a chain
  // group to the left.
  CheckNotWildcard(left.get());
  TNOXExprTree node = NewToken(type, op);
  const bool logical = IsComparisonOperator(op) || op == toAND || op == toOR;
  // An arithmetic node takes the type of its left operand. This has to be read before left is
  // released on the next line.
  node->SetDataType(logical ? dtBoolean : left->DataType());
  node->SetLeftToken(left.release());
  node->SetRightToken((this->*right)(options - kAllColumns).release());
  return node;
}

// Folds a chain to the left: a OR b OR c becomes (a OR b) OR c, since each pass makes the tree
// built so far the left operand of a new node.
TNOXExprTree TNOXExprParser::ParseOr(TNOXParseOptions options) {
  TNOXExprTree left = ParseAnd(options);
  while (AcceptKeyword(u"OR")) {
    left = ParseBinaryRight(std::move(left), ttBINARY, toOR, &TNOXExprParser::ParseAnd, options);
  }
  return left;
}

// Binds tighter than OR because ParseOr takes its operands from here: a OR b AND c becomes a OR (b
// AND c).
TNOXExprTree TNOXExprParser::ParseAnd(TNOXParseOptions options) {
  TNOXExprTree left = ParseNot(options);
  while (AcceptKeyword(u"AND")) {
    left = ParseBinaryRight(std::move(left), ttBINARY, toAND, &TNOXExprParser::ParseNot, options);
  }
  return left;
}

// NOT sits between AND and the comparisons, so NOT a = b negates the whole comparison, while NOT a
// AND b negates only a.
TNOXExprTree TNOXExprParser::ParseNot(TNOXParseOptions options) {
  if (!IsKeyword(u"NOT")) return ParseComparison(options);
  TNOXExprTree node = NewToken(ttUNARY, toNOT);
  node->SetDataType(dtBoolean);
  NextToken();
  node->SetLeftToken(ParseComparison(options - kAllColumns).release());
  return node;
}

// Parses an additive operand and at most one comparison or predicate after it. With no operator
// present the operand is returned unchanged, wildcard included, which lets a lone * pass up
// through the levels.
TNOXExprTree TNOXExprParser::ParseComparison(TNOXParseOptions options) {
  TNOXExprTree left = ParseAdditive(options);
  // The lambda moves left away, so its result must be returned at once; nothing may use left after
  // a call.
  const auto compare = [&](TNOXTokenOperator op) {
    return ParseBinaryRight(std::move(left), ttBINARY, op, &TNOXExprParser::ParseAdditive, options);
  };
  if (AcceptChar(u'=')) return compare(toEQ);
  // Two-character operators are read as separate character tokens. After < the longer forms <> and
  // <= are tried before plain < is accepted; the branch for > does the same and also takes >< as
  // not equal.
  if (AcceptChar(u'<')) {
    if (AcceptChar(u'>')) return compare(toNE);
    if (AcceptChar(u'=')) return compare(toLE);
    return compare(toLT);
  }
  if (AcceptChar(u'>')) {
    if (AcceptChar(u'<')) return compare(toNE);
    if (AcceptChar(u'=')) return compare(toGE);
    return compare(toGT);
  }
  if (IsKeyword(u"NOT")) {
    // With poCheckForNotNull, a NOT NULL after the expression belongs to the caller. NOT is only
    // peeked past, not consumed, so for 5 NOT NULL the constant 5 is returned and NOT is still the
    // current token.
    if (options.Contains(poCheckForNotNull) && PeekKeyword(u"NULL")) return left;
    NextToken();
    CheckNotWildcard(left.get());
    if (AcceptKeyword(u"BETWEEN")) return ParsePredicate(std::move(left), toNOTBETWEEN, options);
    if (AcceptKeyword(u"LIKE")) return ParsePredicate(std::move(left), toNOTLIKE, options);
    if (AcceptKeyword(u"IN")) return ParsePredicate(std::move(left), toNOTIN, options);
    ExpectedError(u"BETWEEN, LIKE, IN");
  }
  if (AcceptKeyword(u"BETWEEN")) return ParsePredicate(std::move(left), toBETWEEN, options);
  if (AcceptKeyword(u"LIKE")) return ParsePredicate(std::move(left), toLIKE, options);
  if (AcceptKeyword(u"IN")) return ParsePredicate(std::move(left), toIN, options);
  if (AcceptKeyword(u"IS")) {
    if (AcceptKeyword(u"NULL")) return ParsePredicate(std::move(left), toISNULL, options);
    if (!AcceptKeyword(u"NOT")) ExpectedError(u"NULL, NOT");
    RequireKeyword(u"NULL");
    return ParsePredicate(std::move(left), toISNOTNULL, options);
  }
  if (IsKeyword(u"CONTAINS")) {
    if (!options.Contains(poAllowContains)) InvalidError(u"CONTAINS and DOES NOT CONTAIN operators not allowed");
    NextToken();
    // ANY is consumed while the arguments of this call are evaluated, so it is gone before
    // ParsePredicate reads the search operand.
    return ParsePredicate(std::move(left), AcceptKeyword(u"ANY") ? toCONTAINSANY : toCONTAINS, options);
  }
  if (AcceptKeyword(u"DOES")) {
    RequireKeyword(u"NOT");
    RequireKeyword(u"CONTAIN");
    return ParsePredicate(std::move(left), AcceptKeyword(u"ANY") ? toNOTCONTAINSANY : toNOTCONTAINS, options);
  }
  return left;
}

// Builds an n-ary node for a predicate whose keywords are already consumed. The tested value is
// argument 0 and the operands follow in written order: two bounds for BETWEEN, a pattern and an
// optional escape for LIKE, the list elements for IN.
TNOXExprTree TNOXExprParser::ParsePredicate(TNOXExprTree left, TNOXTokenOperator op, TNOXParseOptions options) {
  CheckNotWildcard(left.get());
  const TNOXParseOptions operand = options - kAllColumns;
  TNOXExprTree node = NewToken(ttEXTBINARY, op);
  node->SetDataType(dtBoolean);
  node->AddArgument(left.release());
  switch (op) {
    case toBETWEEN:
    case toNOTBETWEEN:
      // Bounds are parsed at the additive level so that AND is left for RequireKeyword. In x
      // BETWEEN 1 AND 5 AND y the first AND separates the bounds, and the second is left for
      // ParseAnd, which joins y to the finished predicate.
      node->AddArgument(ParseAdditive(operand).release());
      RequireKeyword(u"AND");
      node->AddArgument(ParseAdditive(operand).release());
      break;
    case toLIKE:
    case toNOTLIKE:
      node->AddArgument(ParseAdditive(operand).release());
      if (AcceptKeyword(u"ESCAPE")) node->AddArgument(ParsePrimary(operand).release());
      break;
    case toIN:
    case toNOTIN:
      ParseInList(*node, operand);
      break;
    case toISNULL:
    case toISNOTNULL:
      // The NULL constant fills argument 1, so IS NULL and IS NOT NULL nodes have two arguments
      // like the other simple predicates.
      node->AddArgument(NewConstant(dtUnknown, u"NULL").release());
      break;
    default:  // the text-search predicates
      node->AddArgument(ParsePrimary(operand).release());
      break;
  }
  return node;
}

// Appends the elements straight to the predicate, after the tested value: a IN (1, 2) ends with
// three arguments. An empty list is accepted and leaves only the tested value, so readers must not
// assume an argument 1.
void TNOXExprParser::ParseInList(TNOXExprToken& predicate, TNOXParseOptions options) {
  RequireChar(u'(');
  if (AcceptChar(u')')) return;
  do {
    predicate.AddArgument(ParseAdditive(options).release());
  } while (AcceptChar(u','));
  RequireChar(u')');
}

// Addition, subtraction and || share one level and group to the left: 10 - 4 - 3 is (10 - 4) - 3,
// which gives 3.
TNOXExprTree TNOXExprParser::ParseAdditive(TNOXParseOptions options) {
  TNOXExprTree left = ParseMultiplicative(options);
  for (;;) {
    TNOXTokenOperator op;
    if (AcceptChar(u'+')) {
      op = toADD;
    } else if (AcceptChar(u'-')) {
      op = toSUB;
    } else if (AcceptChar(u'|')) {
      // The || operator arrives as two | tokens, so a single | is an error. It becomes toADD, and
      // the tree does not tell it apart from +.
      RequireChar(u'|');
      op = toADD;
    } else {
      return left;
    }
    left = ParseBinaryRight(std::move(left), ttBINARY, op, &TNOXExprParser::ParseMultiplicative, options);
  }
}

// A * seen here follows a complete operand and so means multiplication. A * where an operand is
// due is handled by ParsePrimary as the columns wildcard. MOD shares this level: 2 * 3 MOD 4 is (2
// * 3) MOD 4, which gives 2.
TNOXExprTree TNOXExprParser::ParseMultiplicative(TNOXParseOptions options) {
  TNOXExprTree left = ParseUnary(options);
  for (;;) {
    TNOXTokenOperator op;
    if (AcceptChar(u'*')) {
      op = toMUL;
    } else if (AcceptChar(u'/')) {
      op = toDIV;
    } else if (AcceptKeyword(u"MOD")) {
      op = toMOD;
    } else {
      return left;
    }
    left = ParseBinaryRight(std::move(left), ttBINARY, op, &TNOXExprParser::ParseUnary, options);
  }
}

// A leading plus leaves no node. A minus is folded into the text of a constant and otherwise
// becomes a toNEGATE node. The operand is a primary, so a second sign needs parentheses: -(-1)
// parses, but - -1 is reported as a missing expression.
TNOXExprTree TNOXExprParser::ParseUnary(TNOXParseOptions options) {
  if (AcceptChar(u'+')) return ParsePrimary(options - kAllColumns);
  if (!IsChar(u'-')) return ParsePrimary(options);
  TNOXExprTree node = NewToken(ttUNARY, toNEGATE);
  NextToken();
  TNOXExprTree operand = ParsePrimary(options - kAllColumns);
  if (operand->TokenType() == ttCONST) {
    // A negative number or interval negated again, -(-1), is the positive one, not the text --1.
    const String& text = operand->TokenConstant();
    const int32_t type = operand->DataType();
    const bool signedValue = (type >= dtInteger && type <= dtFloat) || type == dtYearMonthInterval ||
                             type == dtDayTimeInterval;
    // text refers to the operand's own constant, so the new string is built in full before it
    // replaces the old one. For 5 the result is -5, and for a parenthesized -5 it is 5.
    operand->SetTokenConstant(signedValue && !text.empty() && text[0] == u'-' ? text.substr(1) : u"-" + text);
    // The minus is a character of a text constant: its length counts it.
    if (type == dtChar) operand->SetLength(static_cast<int32_t>(operand->TokenConstant().size()));
    return operand;
  }
  node->SetLeftToken(operand.release());
  return node;
}

// Neither advances the token nor sets a length. Callers step past the source token themselves and
// set the length of text and byte constants.
TNOXExprTree TNOXExprParser::NewConstant(int32_t dataType, String text) {
  TNOXExprTree node = NewToken(ttCONST);
  node->SetDataType(dataType);
  node->SetTokenConstant(std::move(text));
  return node;
}

TNOXExprTree TNOXExprParser::ParsePrimary(TNOXParseOptions options) {
  // Nested expressions come back through this method, whether in parentheses, function arguments
  // or queries. The guard lives until the method returns, so it spans every level below this one.
  TDepthGuard guard(*this);
  TNOXExprTree node;
  // Cases that break have built a node from the single current token, and the NextToken after the
  // switch consumes it. Cases that return have already consumed all their tokens. A new case must
  // follow one of the two, or a token is skipped or read twice.
  switch (FToken) {
    case tkWord:
      if (IsKeyword(u"TRUE") || IsKeyword(u"FALSE")) {
        node = NewConstant(dtBoolean, RawTokenText());
      } else if (IsKeyword(u"NULL")) {
        node = NewConstant(dtUnknown, RawTokenText());
      } else if (IsKeyword(u"NAN")) {
        node = NewConstant(dtFloat, RawTokenText());
      } else if (IsKeyword(u"DATE")) {
        return ParseTypedLiteral(dtDate, u"date constant");
      } else if (IsKeyword(u"TIME")) {
        return ParseTypedLiteral(dtTime, u"time constant");
      } else if (IsKeyword(u"TIMESTAMP")) {
        return ParseTypedLiteral(dtTimeStamp, u"timestamp constant");
      } else if (IsKeyword(u"INTERVAL")) {
        return ParseIntervalLiteral();
      } else if (IsKeyword(u"SELECT") || IsKeyword(u"TABLE")) {
        return ParseSubQuery(options);
      } else if (const TNOXParseRoutine routine = FunctionRoutine(LookupFunction())) {
        return (this->*routine)(options);
      } else {
        return ParseFunctionOrColumn(options);
      }
      break;
    case tkString:
      node = NewConstant(dtChar, TokenText());
      node->SetLength(static_cast<int32_t>(node->TokenConstant().size()));
      break;
    case tkQuoted:
      return ParseColumnRef(options);
    case tkCharCode: {
      const String raw = RawTokenText();
      Char code = 0;
      if (!IsValidCharCode(raw) || !TryParseCharCode(raw, code)) ExpectedError(u"character constant");
      node = NewConstant(dtChar, String(1, code));
      node->SetLength(1);
      break;
    }
    case tkInteger:
    case tkFloat:
      return ParseNumber();
    case tkHexString:
      node = NewConstant(dtByte, TokenText());
      // Two hex digits make one byte, so the length is half the text: 0AFF has four digits and a
      // length of 2.
      node->SetLength(static_cast<int32_t>(node->TokenConstant().size() / 2));
      break;
    case u'(':
      return ParseParenthesized(options);
    case u'*':
      if (!options.Contains(poAllowAllColumns)) InvalidError(u"columns wildcard (*) not allowed");
      node = NewToken(ttCOLUMNREF);
      MarkColumnsWildcard(*node);
      // Reserves the same two argument slots, array element and collation, that ParseColumnRef
      // fills for a named column, so readers by position find them here too.
      node->SetNumArguments(2);
      break;
    case u'?':
      if (!options.Contains(poAllowParameters)) InvalidError(u"dynamic parameter references not allowed");
      node = NewToken(ttDYNPARAMREF);
      break;
    default:
      ExpectedError(u"expression");
  }
  NextToken();
  return node;
}

// Picks the narrowest type that fits: an integer token is tried as dtInteger, then as dtBigInt,
// and if both fail it is still accepted as dtFloat when it is a valid double. The source text is
// stored as written.
TNOXExprTree TNOXExprParser::ParseNumber() {
  const String raw = RawTokenText();
  int32_t dataType = dtFloat;
  if (FToken == tkInteger && IsValidInteger(raw, true)) {
    dataType = dtInteger;
  } else if (FToken == tkInteger && IsValidLargeInt(raw)) {
    dataType = dtBigInt;
  } else if (!IsValidDouble(raw)) {
    ExpectedError(u"numeric constant");
  }
  TNOXExprTree node = NewConstant(dataType, raw);
  NextToken();
  return node;
}

// Reads a keyword followed by a string, such as DATE and its text. The string is stored without
// checking its contents, and item only names what was expected when no string follows.
TNOXExprTree TNOXExprParser::ParseTypedLiteral(int32_t dataType, StringView item) {
  TNOXExprTree node = NewToken(ttCONST);
  node->SetDataType(dataType);
  NextToken();
  if (!IsStringToken()) ExpectedError(item);
  node->SetTokenConstant(TokenText());
  NextToken();
  return node;
}

// The type is unknown until the qualifier after the string is read, and the qualifier is required
// here. For the subtraction in ParseParenthesized it is optional.
TNOXExprTree TNOXExprParser::ParseIntervalLiteral() {
  TNOXExprTree node = ParseTypedLiteral(dtUnknown, u"interval constant");
  int32_t dataType = 0;
  int32_t subType = 0;
  if (!ParseIntervalQualifier(dataType, subType)) ExpectedError(u"YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND");
  node->SetDataType(dataType);
  node->SetSubType(subType);
  return node;
}

// Returns false without consuming a token or changing the outputs when no field word is current,
// so callers can use it as a test. Once a field has been read, a TO followed by a wrong word is an
// error rather than false.
bool TNOXExprParser::ParseIntervalQualifier(int32_t& dataType, int32_t& subType) {
  if (AcceptKeyword(u"YEAR")) {
    dataType = dtYearMonthInterval;
    subType = iqYear;
    if (AcceptKeyword(u"TO")) {
      RequireKeyword(u"MONTH");
      subType = iqYearToMonth;
    }
    return true;
  }
  if (AcceptKeyword(u"MONTH")) {
    dataType = dtYearMonthInterval;
    subType = iqMonth;
    return true;
  }
  size_t first = 0;
  while (first < kDayTimeFields.size() && !IsKeyword(kDayTimeFields[first].Word)) ++first;
  if (first == kDayTimeFields.size()) return false;
  NextToken();
  dataType = dtDayTimeInterval;
  subType = kDayTimeFields[first].Bit;
  // The last field, MSECOND, has nothing smaller to range to, so the first test stops before a TO
  // after it is consumed.
  if (first + 1 == kDayTimeFields.size() || !AcceptKeyword(u"TO")) return true;
  String expected;
  for (size_t last = first + 1; last < kDayTimeFields.size(); ++last) {
    AppendListItem(expected, kDayTimeFields[last].Word);
  }
  for (size_t last = first + 1; last < kDayTimeFields.size(); ++last) {
    if (IsKeyword(kDayTimeFields[last].Word)) {
      // The first field is already in subType, so the sum starts one after it: DAY TO MINUTE gives
      // iqDay + iqHour + iqMinute.
      for (size_t field = first + 1; field <= last; ++field) subType += kDayTimeFields[field].Bit;
      NextToken();
      return true;
    }
  }
  ExpectedError(expected);
}

TNOXExprTree TNOXExprParser::ParseParenthesized(TNOXParseOptions options) {
  NextToken();
  // Row values stay allowed inside only when another parenthesis follows directly. In ((1, 2)) the
  // inner pair then builds the row and the outer pair merely encloses it. Otherwise the first
  // element may not itself be a row.
  const TNOXParseOptions nested =
      IsChar(u'(') ? options - TNOXParseOptions{poAllowAllColumns, poForceRowValues}
                   : options - TNOXParseOptions{poAllowAllColumns, poAllowRowValues, poForceRowValues};
  TNOXExprTree first = ParseOr(nested);
  first->SetParentheses(true);
  if (!IsChar(u',') && !options.Contains(poForceRowValues)) {
    RequireChar(u')');
    // A qualifier after a parenthesized subtraction, as in (a - b) DAY, turns it into an interval
    // subtraction with the qualifier's type. After any other expression the word is left for the
    // caller.
    if (first->TokenType() == ttBINARY && first->TokenOperator() == toSUB) {
      int32_t dataType = 0;
      int32_t subType = 0;
      if (ParseIntervalQualifier(dataType, subType)) {
        first->SetTokenOperator(toSUBINTERVAL);
        first->SetDataType(dataType);
        first->SetSubType(subType);
      }
    }
    return first;
  }
  // Reached by a comma, or by poForceRowValues even without one, in which case (5) becomes a row
  // with one element.
  if (!options.Contains(poAllowRowValues)) InvalidError(u"row values not allowed");
  TNOXExprTree row = NewToken(ttROWVALUE);
  // The row node is created only after its first element has been parsed, so it takes its position
  // from that element. The parentheses flag moves from the element to the row for the same reason.
  row->AssignPos(*first);
  row->SetParentheses(true);
  first->SetParentheses(false);
  row->AddArgument(first.release());
  const TNOXParseOptions element = options - TNOXParseOptions{poAllowAllColumns, poAllowRowValues, poForceRowValues};
  while (AcceptChar(u',')) row->AddArgument(ParseOr(element).release());
  RequireChar(u')');
  return row;
}

TNOXExprTree TNOXExprParser::ParseSubQuery(TNOXParseOptions options) {
  if (!options.Contains(poAllowQueries)) InvalidError(u"query expression not allowed");
  // A nested query never inherits poAllowInto. It accepts dynamic parameters if the caller set
  // poAllowQueryParameters, even where the expression around it does not.
  TNOXParseOptions nested = options - TNOXParseOptions{poAllowInto};
  if (options.Contains(poAllowQueryParameters)) nested = nested + TNOXParseOptions{poAllowParameters};
  BeginLiteral();
  TNOXExprTree query = ParseQueryTree(nested);
  // BeginLiteral and EndLiteral must bracket the parse, since what EndLiteral returns is stored as
  // the constant of the query node.
  query->SetTokenConstant(EndLiteral());
  return query;
}

// Only a following parenthesis tells a stored-function call from a column, so poNoUDFs has no
// effect on a plain name.
TNOXExprTree TNOXExprParser::ParseFunctionOrColumn(TNOXParseOptions options) {
  if (!PeekChar(u'(')) return ParseColumnRef(options);
  if (options.Contains(poNoUDFs)) InvalidError(u"user-defined function references not allowed");
  TNOXExprTree node = NewToken(ttFUNCREF, toUDF);
  node->SetName(TokenText());
  NextToken();
  // The first step passes the name and the second the parenthesis that PeekChar has already seen.
  NextToken();
  if (AcceptChar(u')')) return node;
  do {
    node->AddArgument(ParseOr(options - kAllColumns).release());
  } while (AcceptChar(u','));
  RequireChar(u')');
  return node;
}

// The arguments have fixed positions: 0 is the array element, 1 the collation and, with
// poAllowDirection, 2 the sort direction. Absent parts are stored as null so that the later ones
// keep their index.
TNOXExprTree TNOXExprParser::ParseColumnRef(TNOXParseOptions options) {
  TNOXExprTree node = NewToken(ttCOLUMNREF);
  node->SetName(TokenText());
  NextToken();
  if (IsChar(u'.')) {
    if (options.Contains(poAllowTableQualifier)) {
      // The first name is taken as a column until a dot shows that it was a qualifier. For t.c the
      // name t is copied to the source name, and c then replaces it as the column name.
      node->SetSourceName(node->Name());
    } else if (!FExpr || !FExpr->AllowTableQualifier()) {
      InvalidError(u"table qualifier not allowed");
    }
    NextToken();
    if (IsIdentifierToken()) {
      node->SetName(TokenText());
      NextToken();
    } else if (IsChar(u'*')) {
      if (!options.Contains(poAllowAllColumns)) InvalidError(u"columns wildcard (*) not allowed");
      MarkColumnsWildcard(*node);
      NextToken();
      if (IsChar(u'[')) InvalidError(u"columns wildcard (*) not allowed");
    } else {
      ExpectedError(u"column name");
    }
  }
  if (IsChar(u'[')) {
    TNOXExprTree element = NewToken(ttCLAUSE);
    NextToken();
    element->AddArgument(ParseAdditive(options - kAllColumns).release());
    RequireChar(u']');
    node->AddArgument(element.release());
  } else {
    node->AddArgument(nullptr);
  }
  ParseCollateAndDirection(*node, options);
  return node;
}

// Adds one argument for the collation, and a second one only with poAllowDirection. ParseColumnRef
// must therefore add the array element first.
void TNOXExprParser::ParseCollateAndDirection(TNOXExprToken& token, TNOXParseOptions options) {
  if (!options.Contains(poNoCollationRef) && IsKeyword(u"COLLATE")) {
    TNOXExprTree collate = NewToken(ttCLAUSE, toCOLLATE);
    NextToken();
    collate->AddArgument(ParseCollationName().release());
    token.AddArgument(collate.release());
  } else {
    token.AddArgument(nullptr);
  }
  if (!options.Contains(poAllowDirection)) return;
  TNOXTokenOperator direction = toNONE;
  if (IsKeyword(u"ASC") || IsKeyword(u"ASCENDING")) direction = toASC;
  if (IsKeyword(u"DESC") || IsKeyword(u"DESCENDING")) direction = toDESC;
  if (direction == toNONE) {
    token.AddArgument(nullptr);
    return;
  }
  token.AddArgument(NewToken(ttCLAUSE, direction).release());
  NextToken();
}

// Without parentheses, or with empty ones, the node has no arguments. Otherwise at least one
// expression is needed, and each comma must be followed by another.
TNOXExprTree TNOXExprParser::ParseProcedureRef(TNOXParseOptions options) {
  TNOXExprTree node = NewToken(ttPROCREF);
  node->SetName(TokenText());
  NextToken();
  if (!AcceptChar(u'(') || AcceptChar(u')')) return node;
  do {
    node->AddArgument(ParseOr(options - kAllColumns).release());
  } while (AcceptChar(u','));
  RequireChar(u')');
  return node;
}

}  // namespace nox
