// The query grammar: SELECT and TABLE, the FROM list with joins, grouping, set operations, ORDER
// BY, RANGE and the join optimiser options; and the pieces the statement parsers share: table
// names, correlation names, WHERE conditions, data types and format clauses.
#include "noxparser.h"
#include "noxstring.h"
#include "noxtype.h"

namespace nox {

namespace {

// GROUP BY and ORDER BY items are both parsed with this fixed set, so the options of the enclosing
// query have no effect on them. Aggregates are not in the set.
constexpr TNOXParseOptions kGroupOrderOptions{poAllowQueries, poAllowTableQualifier, poNoCollationRef};

// Words after a select expression that end it rather than name its alias.
constexpr std::array<StringView, 5> kSelectListEndWords = {u"INTO", u"FROM", u"UNION", u"INTERSECT", u"EXCEPT"};
// Words after a table reference that end it rather than name its alias.
constexpr std::array<StringView, 21> kTableEndWords = {
    u"SET",   u"LEFT",     u"RIGHT", u"INNER",          u"JOIN",    u"ON",      u"WHERE",
    u"ORDER", u"GROUP",    u"HAVING", u"RANGE",          u"NOJOINOPTIMIZE", u"JOINOPTIMIZECOSTS", u"UNION",
    u"INTERSECT", u"EXCEPT", u"DESCRIPTION", u"VERSION", u"ATTRIBUTES", u"WITH", u"WITHOUT"};

// The array size is deduced, so the same test serves both word lists above.
template <size_t N>
bool IsAnyOf(const TNOXExprParser& parser, const std::array<StringView, N>& words) {
  for (StringView word : words) {
    if (parser.IsKeyword(word)) return true;
  }
  return false;
}

}  // namespace

// Derived tables and set operation members call ParseQueryTree directly, so Bounded is applied
// here at the entry point and not again for those nested queries.
TNOXExprTree TNOXExprParser::ParseQuery(TNOXParseOptions options) { return Bounded(ParseQueryTree(options)); }

TNOXExprTree TNOXExprParser::ParseQueryTree(TNOXParseOptions options) {
  // The guard lives until the call returns. Derived tables and set operation members come back
  // through this method, so each nesting level holds one more guard.
  TDepthGuard guard(*this);
  if (IsKeyword(u"TABLE")) return ParseTableQuery(options);
  if (!IsKeyword(u"SELECT")) ExpectedError(u"SELECT, TABLE");
  // Aggregates are taken out for the query as a whole and added back for the select list and
  // HAVING only. WHERE and the join conditions therefore never inherit them from the caller.
  const TNOXParseOptions base = options - TNOXParseOptions{poAllowAggregates};
  TNOXExprTree query = NewToken(ttQUERY);
  NextToken();
  // Arguments are found by index, so the order of the AddArgument calls is the layout: 0 and 1 are
  // these empty clauses, 2 the select list, 5 INTO, 6 FROM, 7 WHERE, 8 GROUP BY, 9 HAVING, 10 the
  // set operation and 11 ORDER BY. An absent part still needs its null, or everything after it
  // moves down.
  query->AddArgument(NewToken(ttCLAUSE).release());
  query->AddArgument(NewToken(ttCLAUSE).release());

  TNOXExprTree list = NewToken(ttCLAUSE, toALL);
  if (AcceptKeyword(u"DISTINCT")) {
    list->SetTokenOperator(toDISTINCT);
  } else {
    // The result can be ignored because the list was created with toALL; the word is only skipped.
    AcceptKeyword(u"ALL");
  }
  // Select expressions swap poAllowParameters for poAllowQueryParameters, and this is where
  // aggregates and the columns wildcard become legal.
  const TNOXParseOptions selectOptions = base - TNOXParseOptions{poAllowParameters} +
                                         TNOXParseOptions{poAllowAggregates, poAllowAllColumns, poAllowQueryParameters};
  do {
    list->AddArgument(ParseSelectColumn(selectOptions).release());
  } while (AcceptChar(u','));
  query->AddArgument(list.release());
  // Fills indexes 3 and 4 so that INTO lands at 5.
  query->AddArgument(nullptr);
  query->AddArgument(nullptr);

  if (IsKeyword(u"INTO")) {
    // poAllowInto is removed for derived tables and set operation members, so INTO can be accepted
    // only in the outermost query, which is the first one of a set operation chain.
    if (!options.Contains(poAllowInto)) InvalidError(u"INTO clause not allowed");
    TNOXExprTree into = NewToken(ttCLAUSE);
    NextToken();
    do {
      into->AddArgument(ParsePrimary(TNOXParseOptions{poAllowParameters}).release());
    } while (AcceptChar(u','));
    query->AddArgument(into.release());
  } else {
    query->AddArgument(nullptr);
  }

  const bool hasFrom = IsKeyword(u"FROM");
  if (hasFrom) {
    // ParseFromClause adds its own clause to the query at index 6, so nothing is added here.
    ParseFromClause(*query, base);
    if (IsKeyword(u"WHERE")) {
      TNOXExprTree where = NewToken(ttCLAUSE);
      NextToken();
      where->AddArgument(ParseWhereCondition(base).release());
      // WHERE is stored as a clause holding the condition, whereas HAVING below is stored as the
      // bare expression. Code that walks the tree has to treat indexes 7 and 9 differently.
      query->AddArgument(where.release());
    } else {
      query->AddArgument(nullptr);
    }
    if (IsKeyword(u"GROUP")) {
      TNOXExprTree group = NewToken(ttCLAUSE);
      NextToken();
      RequireKeyword(u"BY");
      do {
        group->AddArgument(ParseGroupItem(base).release());
      } while (AcceptChar(u','));
      query->AddArgument(group.release());
    } else {
      query->AddArgument(nullptr);
    }
    if (AcceptKeyword(u"HAVING")) {
      query->AddArgument(ParseOr(base + TNOXParseOptions{poAllowRowValues, poAllowAggregates}).release());
    } else {
      query->AddArgument(nullptr);
    }
  } else {
    // Without FROM the query has 6 arguments here. Raising the count to 10 covers the FROM, WHERE,
    // GROUP BY and HAVING slots, so the set operation still lands at index 10.
    query->SetNumArguments(10);
  }

  // Members of a set operation leave ORDER BY to the first query of the chain.
  const bool setFollows = IsKeyword(u"UNION") || IsKeyword(u"INTERSECT") || IsKeyword(u"EXCEPT");
  // In SELECT a FROM t UNION SELECT a FROM u ORDER BY a, the second query is parsed with
  // poNoOrderBy and stops at ORDER. Control returns to the first query, which reads the clause as
  // its own.
  TNOXParseOptions follow = setFollows ? base + TNOXParseOptions{poNoOrderBy} : base;
  // ParseSetOperation returns null when no set word follows, so index 10 is filled either way.
  query->AddArgument(ParseSetOperation(follow).release());
  if (!hasFrom) {
    query->AddArgument(nullptr);
    // A query without FROM ends here, so a following ORDER BY or RANGE is left unread for the
    // caller.
    return query;
  }
  // Undoes the option added for the set members, but only if the caller did not ask for it. A
  // query that is itself a member keeps it and leaves ORDER BY alone.
  if (!options.Contains(poNoOrderBy)) follow = follow - TNOXParseOptions{poNoOrderBy};
  if (!follow.Contains(poNoOrderBy) && IsKeyword(u"ORDER")) {
    TNOXExprTree order = NewToken(ttCLAUSE);
    NextToken();
    RequireKeyword(u"BY");
    do {
      order->AddArgument(ParseOrderItem(base).release());
    } while (AcceptChar(u','));
    query->AddArgument(order.release());
  } else {
    query->AddArgument(nullptr);
  }
  if (IsKeyword(u"RANGE")) {
    if (follow.Contains(poNoRange)) InvalidError(u"RANGE clause not allowed");
    // From here on arguments are added only when present, so their indexes vary. RANGE is at 12 if
    // given, and NOJOINOPTIMIZE is at 12 or 13. They have to be told apart by their operators.
    query->AddArgument(ParseRange(follow + TNOXParseOptions{poAllowParameters}).release());
  }
  if (IsKeyword(u"NOJOINOPTIMIZE")) {
    query->AddArgument(NewToken(ttCLAUSE, toNOJOINOPTIMIZE).release());
    NextToken();
  }
  // The two optimiser words are accepted in this order only; a NOJOINOPTIMIZE after this one stays
  // unread.
  if (IsKeyword(u"JOINOPTIMIZECOSTS")) {
    query->AddArgument(NewToken(ttCLAUSE, toJOINOPTIMIZECOSTS).release());
    NextToken();
  }
  return query;
}

// Builds the tree that SELECT * FROM would give for the same table, with the same argument
// indexes, so later code needs no separate case for TABLE. UNION, ORDER BY and RANGE are not read
// here and stay with the caller.
TNOXExprTree TNOXExprParser::ParseTableQuery(TNOXParseOptions options) {
  const TNOXParseOptions base = options - TNOXParseOptions{poAllowAggregates};
  TNOXExprTree query = NewToken(ttQUERY);
  NextToken();
  query->AddArgument(NewToken(ttCLAUSE).release());
  query->AddArgument(NewToken(ttCLAUSE).release());
  TNOXExprTree list = NewToken(ttCLAUSE, toALL);
  TNOXExprTree column = NewToken(ttSELECTCOLUMN);
  column->SetTokenConstant(u"*");
  TNOXExprTree wildcard = NewToken(ttCOLUMNREF);
  // The wildcard is built by hand because the source has no star to parse. The column's constant
  // is set to * as ParseSelectColumn does for a typed one.
  MarkColumnsWildcard(*wildcard);
  wildcard->SetNumArguments(2);
  column->AddArgument(wildcard.release());
  list->AddArgument(column.release());
  query->AddArgument(list.release());
  // The select list is at index 2, so raising the count to 6 puts the FROM clause at index 6, as
  // in a SELECT.
  query->SetNumArguments(6);
  TNOXExprTree from = NewToken(ttCLAUSE);
  TNOXExprTree table = ParseFromItem(base);
  // A FROM entry needs two clauses after its first argument, as parseEntry gives it in
  // ParseFromClause. Position 0 is what the first entry gets there too.
  table->AddArgument(NewToken(ttCLAUSE).release());
  table->AddArgument(NewToken(ttCLAUSE).release());
  table->SetPosition(0);
  from->AddArgument(table.release());
  query->AddArgument(from.release());
  // Covers WHERE through ORDER BY, the same 12 slots that a SELECT with FROM fills at least.
  query->SetNumArguments(12);
  return query;
}

TNOXExprTree TNOXExprParser::ParseSelectColumn(TNOXParseOptions options) {
  TNOXExprTree column = NewToken(ttSELECTCOLUMN);
  // BeginLiteral and EndLiteral enclose the expression alone, and the alias is read later. What
  // EndLiteral returns therefore describes the expression without its alias.
  BeginLiteral();
  column->AddArgument(ParseOr(options).release());
  column->SetTokenConstant(EndLiteral());
  const bool wildcard = IsColumnsWildcard(column->Argument(0));
  if (wildcard) column->SetTokenConstant(u"*");
  // After AS an identifier is taken as the alias without consulting kSelectListEndWords. Without
  // AS a plain word from that list ends the column, so in SELECT a FROM t the word FROM is not an
  // alias.
  if (AcceptKeyword(u"AS")) {
    if (wildcard) InvalidError(u"columns wildcard (*) not allowed");
    if (!IsIdentifierToken()) ExpectedError(u"column correlation name");
  } else if (!IsIdentifierToken() || (FToken == tkWord && IsAnyOf(*this, kSelectListEndWords))) {
    return column;
  }
  column->SetCorrelationName(TokenText());
  NextToken();
  return column;
}

// The FROM clause becomes a flat list of entries, and joins hang on the entry to their left. For a
// JOIN b ON x LEFT JOIN c ON y, d the entries are a, b, c, d at positions 0 to 3. Entry a holds an
// inner join to b and a cross join to d, and b holds the left join to c.
void TNOXExprParser::ParseFromClause(TNOXExprToken& query, TNOXParseOptions options) {
  TNOXExprTree fromTree = NewToken(ttCLAUSE);
  TNOXExprToken& from = *fromTree;
  // The query owns the clause from this point, and the reference taken above stays usable because
  // the clause itself does not move.
  query.AddArgument(fromTree.release());
  NextToken();
  // Each entry is stored before the next is parsed, so an error frees everything through the query.
  const auto addEntry = [&from](TNOXExprTree entry) {
    // The position is the count before the entry is added, so it equals the entry's index in the
    // clause.
    entry->SetPosition(from.NumArguments());
    TNOXExprToken* stored = entry.release();
    from.AddArgument(stored);
    return stored;
  };
  const auto addJoin = [](TNOXExprToken& table, TNOXExprTree join) {
    // The clause at kTableJoins has to exist by now, which is why parseEntry adds both clauses
    // before it stores an entry.
    TNOXExprToken* joins = table.Argument(kTableJoins);
    join->SetPosition(joins->NumArguments());
    TNOXExprToken* stored = join.release();
    joins->AddArgument(stored);
    return stored;
  };
  const auto parseEntry = [&]() {
    TNOXExprTree entry = ParseFromItem(options);
    entry->AddArgument(NewToken(ttCLAUSE).release());
    entry->AddArgument(NewToken(ttCLAUSE).release());
    return addEntry(std::move(entry));
  };
  // Remembers the first table of the comma group before the current one. A comma joins group to
  // group, so the cross join starts from that table and not from the last one joined.
  TNOXExprToken* previousGroup = nullptr;
  do {
    TNOXExprToken* group = parseEntry();
    if (previousGroup) {
      TNOXExprTree cross = NewToken(ttJOIN, toCROSSJOIN);
      // The FROM clause already owns the target entry, so the join gets a plain pointer to it and
      // nothing is released.
      cross->SetTargetToken(group);
      addJoin(*previousGroup, std::move(cross));
    }
    previousGroup = group;
    // Moves along the chain within one group, while group itself stays on the first table.
    TNOXExprToken* joining = group;
    for (;;) {
      // FULL gets a message of its own; otherwise it would just end the loop like any word that
      // starts no join.
      if (IsKeyword(u"FULL")) InvalidError(u"FULL OUTER JOINs not supported");
      TNOXTokenOperator joinType = toNONE;
      if (IsKeyword(u"JOIN") || IsKeyword(u"INNER")) joinType = toINNERJOIN;
      if (IsKeyword(u"LEFT")) joinType = toLEFTOUTERJOIN;
      if (IsKeyword(u"RIGHT")) joinType = toRIGHTOUTERJOIN;
      if (joinType == toNONE) break;
      // The join is attached before its target is parsed, so an error in the target or the
      // condition frees it with the query.
      TNOXExprToken* join = addJoin(*joining, NewToken(ttJOIN, joinType));
      // A bare JOIN is consumed by this test. Otherwise the current word is INNER, LEFT or RIGHT,
      // which is skipped, and JOIN must follow; OUTER is optional after LEFT and RIGHT but not
      // accepted after INNER.
      if (!AcceptKeyword(u"JOIN")) {
        NextToken();
        if (joinType != toINNERJOIN) AcceptKeyword(u"OUTER");
        RequireKeyword(u"JOIN");
      }
      TNOXExprToken* target = parseEntry();
      join->SetTargetToken(target);
      // The next join of the chain hangs on the table just joined, not on the first one of the
      // group.
      joining = target;
      RequireKeyword(u"ON");
      join->AddArgument(ParseOr(options + TNOXParseOptions{poAllowRowValues}).release());
    }
  } while (AcceptChar(u','));
}

// Argument 0 of the result is null for a named table and the query tree for a derived one. The
// callers append the two clauses after it.
TNOXExprTree TNOXExprParser::ParseFromItem(TNOXParseOptions options) {
  if (!IsChar(u'(')) {
    TNOXExprTree table = ParseTableName(options);
    table->AddArgument(nullptr);
    ParseCorrelation(*table, false);
    return table;
  }
  NextToken();
  if (!IsKeyword(u"SELECT")) ExpectedError(u"SELECT");
  if (!options.Contains(poAllowQueries)) InvalidError(u"query expression not allowed");
  TNOXExprTree table = NewToken(ttTABLEREF, toDERIVED);
  BeginLiteral();
  // Dropping poNoOrderBy lets a derived table have its own ORDER BY even when it stands inside a
  // set operation member.
  table->AddArgument(ParseQueryTree(options - TNOXParseOptions{poAllowInto, poNoOrderBy}).release());
  // Taken while the closing parenthesis is still the current token, before RequireChar moves past
  // it.
  table->SetTokenConstant(EndLiteral());
  table->SetParentheses(true);
  RequireChar(u')');
  ParseCorrelation(*table, true);
  // A derived table has no table name, so its mandatory correlation name serves as the name too.
  table->SetName(table->CorrelationName());
  return table;
}

// Parts are read left to right and shifted up as each dot appears. For a.b.c the first name moves
// to source and then to database, which leaves database a, source b and name c.
TNOXExprTree TNOXExprParser::ParseTableName(TNOXParseOptions options) {
  const auto readName = [this](TNOXExprToken& table) {
    if (!IsIdentifierToken()) ExpectedError(u"table name");
    table.SetName(TokenText());
    NextToken();
  };
  TNOXExprTree table = NewToken(ttTABLEREF);
  readName(*table);
  if (!IsChar(u'.')) return table;
  if (!options.Contains(poAllowSchemaQualifier)) InvalidError(u"schema qualifier not allowed");
  table->SetSourceName(table->Name());
  NextToken();
  readName(*table);
  if (IsChar(u'.')) {
    if (!options.Contains(poAllowDatabaseQualifier)) InvalidError(u"database qualifier not allowed");
    // The source has to move up before the name overwrites it.
    table->SetDatabaseName(table->SourceName());
    table->SetSourceName(table->Name());
    NextToken();
    readName(*table);
    return table;
  }
  // One qualifier names a schema only when it is one of the two built-in schemas.
  if (!SameTextIgnoreCase(table->SourceName(), u"Information") && !SameTextIgnoreCase(table->SourceName(), u"Default")) {
    // Sales.Orders ends up with database Sales and no source, while Information.Tables keeps
    // Information as its source. The comparison ignores case.
    table->SetDatabaseName(table->SourceName());
    table->SetSourceName(String());
  }
  return table;
}

// With AS an identifier must follow, and a word from kTableEndWords is accepted. Without AS such a
// word means that there is no correlation name, which is an error only if required is set, as it
// is for derived tables.
void TNOXExprParser::ParseCorrelation(TNOXExprToken& token, bool required) {
  if (AcceptKeyword(u"AS")) {
    if (!IsIdentifierToken()) ExpectedError(u"table or query correlation name");
  } else if (!IsIdentifierToken() || (FToken == tkWord && IsAnyOf(*this, kTableEndWords))) {
    if (required) ExpectedError(u"table or query correlation name");
    return;
  }
  token.SetCorrelationName(TokenText());
  NextToken();
}

// Row values and CONTAINS are added here so that callers need not know what a WHERE condition
// permits beyond their own options.
TNOXExprTree TNOXExprParser::ParseWhereCondition(TNOXParseOptions options) {
  return ParseOr(options + TNOXParseOptions{poAllowRowValues, poAllowContains});
}

TNOXExprTree TNOXExprParser::ParseGroupItem(TNOXParseOptions) {
  TNOXExprTree item = NewToken(ttSELECTCOLUMNREF);
  item->AddArgument(ParseOr(kGroupOrderOptions).release());
  // The empty options leave out poAllowDirection, which is the one difference from ParseOrderItem.
  ParseCollateAndDirection(*item, TNOXParseOptions{});
  return item;
}

TNOXExprTree TNOXExprParser::ParseOrderItem(TNOXParseOptions) {
  TNOXExprTree item = NewToken(ttSELECTCOLUMNREF);
  item->AddArgument(ParseOr(kGroupOrderOptions).release());
  ParseCollateAndDirection(*item, TNOXParseOptions{poAllowDirection});
  return item;
}

// The clause gets two arguments in either case, the second null without TO. RANGE 1 TO 10 gives 1
// and 10, and RANGE 5 gives 5 and null.
TNOXExprTree TNOXExprParser::ParseRange(TNOXParseOptions options) {
  TNOXExprTree range = NewToken(ttCLAUSE, toRANGE);
  NextToken();
  range->AddArgument(ParsePrimary(options).release());
  range->AddArgument(AcceptKeyword(u"TO") ? ParsePrimary(options).release() : nullptr);
  return range;
}

TNOXExprTree TNOXExprParser::ParseSetOperation(TNOXParseOptions options) {
  // Both are left unset because every path that reaches their use has assigned them; the last
  // branch returns.
  TNOXTokenOperator plain;
  TNOXTokenOperator all;
  if (IsKeyword(u"UNION")) {
    plain = toUNION;
    all = toUNIONALL;
  } else if (IsKeyword(u"EXCEPT")) {
    plain = toEXCEPT;
    all = toEXCEPTALL;
  } else if (IsKeyword(u"INTERSECT")) {
    plain = toINTERSECT;
    all = toINTERSECTALL;
  } else {
    return nullptr;
  }
  NextToken();
  return ParseSetMember(options, AcceptKeyword(u"ALL") ? all : plain);
}

// Members nest to the right: in A UNION B EXCEPT C, query A holds B at index 10 and B holds C. The
// operator is written into the member, so each member carries the one that joins it to the query
// before it.
TNOXExprTree TNOXExprParser::ParseSetMember(TNOXParseOptions options, TNOXTokenOperator setOperator) {
  const bool parenthesized = AcceptChar(u'(');
  // Starts after the opening parenthesis has been read, so the literal leaves out the parentheses;
  // SetParentheses records them instead.
  BeginLiteral();
  TNOXExprTree member = ParseQueryTree(options - TNOXParseOptions{poAllowInto});
  member->SetTokenConstant(EndLiteral());
  member->Argument(kQuerySetOperation)->SetTokenOperator(setOperator);
  if (parenthesized) {
    member->SetParentheses(true);
    RequireChar(u')');
  }
  return member;
}

TNOXExprTree TNOXExprParser::ParseCollationName() {
  if (!IsIdentifierToken()) ExpectedError(u"collation name");
  TNOXExprTree collation = NewToken(ttCOLLATIONREF);
  collation->SetName(TokenText());
  NextToken();
  return collation;
}

// ---------------------------------------------------------------------------------------------
// Data types

namespace {

// One row maps a type's first word to the data type and subtype stored in the token.
struct TNOXTypeWord {
  StringView Word;
  int32_t DataType;
  int32_t SubType;
};

// Types named by one word with no further syntax.
constexpr std::array<TNOXTypeWord, 11> kSimpleTypes = {{{u"BOOLEAN", dtBoolean, 0},
                                                       {u"BOOL", dtBoolean, 0},
                                                       {u"SMALLINT", dtSmallInt, 0},
                                                       {u"INTEGER", dtInteger, 0},
                                                       {u"INT", dtInteger, 0},
                                                       {u"BIGINT", dtBigInt, 0},
                                                       {u"BLOB", dtBlob, 0},
                                                       {u"DATE", dtDate, 0},
                                                       {u"TIME", dtTime, 0},
                                                       {u"TIMESTAMP", dtTimeStamp, 0},
                                                       {u"DOUBLE", dtFloat, 0}}};

}  // namespace

// Fills a token that the caller has already created. Character types get two arguments, length and
// collation, and byte types get one, the length. The simple types, BINARY LARGE OBJECT and
// intervals add none here.
void TNOXExprParser::ParseDataType(TNOXExprToken& dataTypeToken, TNOXParseOptions, bool lengthRequired) {
  TNOXExprToken& t = dataTypeToken;
  // Keeps the first word of the type as written, so it has to run before anything advances the
  // parser.
  t.SetTokenConstant(TokenText());
  const auto setType = [&t](int32_t dataType, int32_t subType) {
    t.SetDataType(dataType);
    t.SetSubType(subType);
  };
  for (const TNOXTypeWord& simple : kSimpleTypes) {
    if (!IsKeyword(simple.Word)) continue;
    NextToken();
    // DOUBLE is the one row that needs a second word.
    if (simple.Word == u"DOUBLE") RequireKeyword(u"PRECISION");
    setType(simple.DataType, simple.SubType);
    return;
  }
  const auto characterType = [&](int32_t subType, bool fixed) {
    // A CLOB is stored as a blob whose subtype marks it as text, so dtBlob alone does not tell the
    // two apart.
    setType(subType == dstCLOB ? dtBlob : dtChar, subType);
    if (subType == dstDefault || subType == dstFixed) {
      ParseLengthSlot(t, fixed, lengthRequired);
    } else {
      // CLOB and GUID take no length, but the null keeps the collation at index 1.
      t.AddArgument(nullptr);
    }
    if (AcceptKeyword(u"COLLATE")) {
      t.AddArgument(ParseCollationName().release());
    } else {
      t.AddArgument(nullptr);
    }
  };
  if (IsKeyword(u"DECIMAL") || IsKeyword(u"NUMERIC") || IsKeyword(u"FLOAT")) {
    // Has to be read before NextToken moves off the type word.
    const bool isFloat = IsKeyword(u"FLOAT");
    setType(isFloat ? dtFloat : dtDecimal, 0);
    NextToken();
    if (IsChar(u'(')) {
      ParsePrecisionAndScale(t);
    } else if (!isFloat) {
      // DECIMAL without parentheses still gets its precision and scale slots, whereas a bare FLOAT
      // gets no arguments.
      t.SetNumArguments(2);
    }
  } else if (IsKeyword(u"CHARACTER") || IsKeyword(u"CHAR")) {
    // LARGE OBJECT is tried after CHARACTER only, so CHAR LARGE OBJECT fails.
    const bool longWord = IsKeyword(u"CHARACTER");
    NextToken();
    if (AcceptKeyword(u"VARYING")) {
      characterType(dstDefault, false);
    } else if (longWord && AcceptKeyword(u"LARGE")) {
      RequireKeyword(u"OBJECT");
      characterType(dstCLOB, false);
    } else {
      characterType(dstFixed, true);
    }
  } else if (AcceptKeyword(u"VARCHAR")) {
    characterType(dstDefault, false);
  } else if (AcceptKeyword(u"CLOB")) {
    characterType(dstCLOB, false);
  } else if (AcceptKeyword(u"GUID")) {
    characterType(dstGUID, false);
  } else if (AcceptKeyword(u"BYTE")) {
    const bool varying = AcceptKeyword(u"VARYING");
    setType(dtByte, varying ? dstDefault : dstFixed);
    ParseLengthSlot(t, !varying, lengthRequired);
  } else if (AcceptKeyword(u"VARBYTE")) {
    setType(dtByte, dstDefault);
    ParseLengthSlot(t, false, lengthRequired);
  } else if (AcceptKeyword(u"BINARY")) {
    RequireKeyword(u"LARGE");
    RequireKeyword(u"OBJECT");
    setType(dtBlob, 0);
  } else if (AcceptKeyword(u"INTERVAL")) {
    int32_t dataType = 0;
    int32_t subType = 0;
    if (!ParseIntervalQualifier(dataType, subType)) ExpectedError(u"YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND");
    setType(dataType, subType);
  } else {
    ExpectedError(u"data type");
  }
}

// Adds exactly one argument whenever it returns. CHAR(20) gives 20, a bare CHAR gives the constant
// 1, and a bare VARCHAR gives null. Because fixed is tested first, CHAR may omit its length even
// where lengthRequired is set.
void TNOXExprParser::ParseLengthSlot(TNOXExprToken& token, bool fixed, bool lengthRequired) {
  if (AcceptChar(u'(')) {
    token.SetParentheses(true);
    token.AddArgument(ParsePrimary(TNOXParseOptions{}).release());
    RequireChar(u')');
  } else if (fixed) {
    TNOXExprTree one = NewToken(ttCONST);
    one->SetDataType(dtInteger);
    one->SetTokenConstant(u"1");
    token.AddArgument(one.release());
  } else if (lengthRequired) {
    ExpectedCharError(u'(');
  } else {
    token.AddArgument(nullptr);
  }
}

// The current token must be the opening parenthesis, which is skipped without a check.
void TNOXExprParser::ParsePrecisionAndScale(TNOXExprToken& token) {
  NextToken();
  token.SetParentheses(true);
  token.AddArgument(ParsePrimary(TNOXParseOptions{}).release());
  // The scale is added only after a comma, so (18,4) gives two arguments and (18) gives one.
  if (AcceptChar(u',')) token.AddArgument(ParsePrimary(TNOXParseOptions{}).release());
  RequireChar(u')');
}

// Adds four arguments in fixed order: date format, time format, decimal character and boolean
// literals, with null for those not given. The clauses are read in that order too, so one out of
// sequence stays unread.
void TNOXExprParser::ParseFormatClauses(TNOXExprToken& token) {
  const TNOXParseOptions none{};
  if (AcceptKeyword(u"DATE")) {
    RequireKeyword(u"FORMAT");
    token.AddArgument(ParsePrimary(none).release());
  } else {
    token.AddArgument(nullptr);
  }
  if (AcceptKeyword(u"TIME")) {
    RequireKeyword(u"FORMAT");
    // The token owns the format as soon as it is added, and the raw pointer is kept to hang the AM
    // and PM literals on it.
    TNOXExprToken* format = ParsePrimary(none).release();
    token.AddArgument(format);
    if (AcceptKeyword(u"AM")) {
      RequireKeyword(u"LITERAL");
      format->AddArgument(ParsePrimary(none).release());
      RequireKeyword(u"PM");
      RequireKeyword(u"LITERAL");
      format->AddArgument(ParsePrimary(none).release());
    } else {
      // Gives a time format two literal slots even without AM and PM.
      format->SetNumArguments(2);
    }
  } else {
    token.AddArgument(nullptr);
  }
  if (AcceptKeyword(u"DECIMAL")) {
    RequireKeyword(u"CHAR");
    token.AddArgument(ParsePrimary(none).release());
  } else {
    token.AddArgument(nullptr);
  }
  if (IsKeyword(u"BOOLEAN")) {
    // The true literal is argument 0 and the false literal argument 1.
    TNOXExprTree literals = NewToken(ttCLAUSE);
    NextToken();
    RequireKeyword(u"TRUE");
    RequireKeyword(u"LITERAL");
    literals->AddArgument(ParsePrimary(none).release());
    RequireKeyword(u"FALSE");
    RequireKeyword(u"LITERAL");
    literals->AddArgument(ParsePrimary(none).release());
    token.AddArgument(literals.release());
  } else {
    token.AddArgument(nullptr);
  }
}

}  // namespace nox
