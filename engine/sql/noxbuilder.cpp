// The SQL text builder: expressions, queries and DML statements back to SQL text.
#include "noxbuilder.h"

#include <array>
#include <utility>

#include "noxexpr_tree.h"
#include "noxparser.h"
#include "noxstring.h"
#include "noxtype.h"
#include "noxvalue.h"

namespace nox {

namespace {

// The SQL name of each built-in function operator, toABORTED..toUPPER; empty for the parts of
// CASE, which is written by its own routine.
constexpr std::array<StringView, toUPPER - toABORTED + 1> kFunctionNames = {
    u"ABORTED", u"ABS", u"ACOS", u"ASIN", u"ATAN", u"ATAN2", u"AVG", u"BOF", u"CARDINALITY", u"",
    u"", u"CAST", u"CEILING", u"COALESCE", u"COLUMNCOUNT", u"COLUMNNAME", u"CONCAT", u"COS", u"COT", u"COUNT",
    u"CURRENT_COMPUTER", u"CURRENT_DATABASE", u"CURRENT_DATE", u"CURRENT_GUID", u"CURRENT_TIME",
    u"CURRENT_TIMESTAMP", u"CURRENT_USER", u"CURRENT_VERSION", u"DEGREES", u"EOF", u"ERRORCODE", u"ERRORMSG",
    u"EXISTS", u"EXP", u"EXTRACT", u"EXTRACT", u"EXTRACT", u"EXTRACT", u"EXTRACT", u"EXTRACT", u"EXTRACT",
    u"EXTRACT", u"EXTRACT", u"EXTRACT", u"EXTRACT", u"FLOOR", u"CASE", u"IFNULL", u"IF", u"INTRANSACTION",
    u"LASTIDENTITY", u"LEFT", u"LENGTH", u"LIST", u"LOADINGUPDATES", u"LOG", u"LOG10", u"LOWER", u"MAX", u"MIN",
    u"NULLIF", u"OCCURS", u"OPERATION", u"PI", u"POS", u"POWER", u"QUOTEDSTR", u"RADIANS", u"RAND", u"REPEAT",
    u"REPLACE", u"RIGHT", u"ROUND", u"ROWCOUNT", u"ROWSAFFECTED", u"RUNSUM", u"SENSITIVE", u"SIGN", u"SIN",
    u"SQRT", u"STDDEV", u"STMTRESULT", u"SUBSTRING", u"SUM", u"SUMSQUARE", u"TAN", u"TRIM", u"TRIM", u"TRIM",
    u"TRIM", u"TRUNCATE", u"", u"UPPER"};

// The table is indexed by the operator's distance from toABORTED, so its order must match the
// enum's exactly; an operator added in between shifts every later name unless the table grows at
// the same place. There is no range check, which is why AppendHead takes toUDF out before it asks
// here.
StringView FunctionName(TNOXTokenOperator op) { return kFunctionNames[static_cast<size_t>(op - toABORTED)]; }

// The part an EXTRACT form reads.
StringView ExtractPart(TNOXTokenOperator op) {
  // The empty answer is also a test: AppendFunction treats an operator as an EXTRACT form just
  // when a part comes back. A new form needs its word here as well as EXTRACT in the name table.
  switch (op) {
    case toEXTRACTYEAR: return u"YEAR";
    case toEXTRACTMONTH: return u"MONTH";
    case toEXTRACTDAY: return u"DAY";
    case toEXTRACTHOUR: return u"HOUR";
    case toEXTRACTMINUTE: return u"MINUTE";
    case toEXTRACTSECOND: return u"SECOND";
    case toEXTRACTMSECOND: return u"MSECOND";
    case toEXTRACTWEEK: return u"WEEK";
    case toEXTRACTDAYOFWEEK: return u"DAYOFWEEK";
    case toEXTRACTDAYOFYEAR: return u"DAYOFYEAR";
    default: return u"";
  }
}

// An interval subtraction shares the minus sign with plain subtraction; AppendBinary tells them
// apart by the brackets and the qualifier it writes around the first.
StringView OperatorSymbol(TNOXTokenOperator op) {
  switch (op) {
    case toADD: return u"+";
    case toSUB: case toSUBINTERVAL: return u"-";
    case toMUL: return u"*";
    case toDIV: return u"/";
    case toMOD: return u"MOD";
    case toEQ: return u"=";
    case toNE: return u"<>";
    case toLT: return u"<";
    case toLE: return u"<=";
    case toGT: return u">";
    case toGE: return u">=";
    case toAND: return u"AND";
    case toOR: return u"OR";
    default: return u"";
  }
}

StringView PredicateWords(TNOXTokenOperator op) {
  switch (op) {
    case toBETWEEN: return u"BETWEEN";
    case toNOTBETWEEN: return u"NOT BETWEEN";
    case toIN: return u"IN";
    case toNOTIN: return u"NOT IN";
    case toLIKE: return u"LIKE";
    case toNOTLIKE: return u"NOT LIKE";
    case toISNULL: return u"IS NULL";
    case toISNOTNULL: return u"IS NOT NULL";
    case toCONTAINS: return u"CONTAINS";
    case toCONTAINSANY: return u"CONTAINS ANY";
    case toNOTCONTAINS: return u"DOES NOT CONTAIN";
    case toNOTCONTAINSANY: return u"DOES NOT CONTAIN ANY";
    default: return u"";
  }
}

// BuildQuery writes nothing for an empty answer, so an operator missing here loses its word
// without any error.
StringView SetOperatorWords(TNOXTokenOperator op) {
  switch (op) {
    case toEXCEPT: return u"EXCEPT";
    case toEXCEPTALL: return u"EXCEPT ALL";
    case toINTERSECT: return u"INTERSECT";
    case toINTERSECTALL: return u"INTERSECT ALL";
    case toUNION: return u"UNION";
    case toUNIONALL: return u"UNION ALL";
    default: return u"";
  }
}

// Cross joins have no words here: AppendJoins skips them, and AppendFrom writes their tables in
// the comma list instead.
StringView JoinWords(TNOXTokenOperator op) {
  switch (op) {
    case toINNERJOIN: return u"INNER JOIN";
    case toLEFTOUTERJOIN: return u"LEFT OUTER JOIN";
    case toRIGHTOUTERJOIN: return u"RIGHT OUTER JOIN";
    default: return u"";
  }
}

// How tightly a construct binds, as the grammar reads it: an operand written where the grammar
// reads a tighter construct is put in parentheses (which the tree does not record).
enum TPrecedence : int32_t {
  // The values are compared with <, so their order is the rule and a new level must go in at its
  // place. A larger number binds tighter.
  kOrLevel = 1,
  kAndLevel,
  kNotLevel,
  kComparisonLevel,
  kAdditiveLevel,
  kMultiplicativeLevel,
  kNegateLevel,
  kPrimaryLevel,
};

// Tells how loosely the written form of a token holds together; BuildOperand compares it with the
// level its place demands. For a OR b below an AND the comparison is 1 < 2, which gives (a OR b)
// AND c, while a = b there gives 4 and stays bare.
int32_t Precedence(const TNOXExprToken& token) {
  switch (token.TokenType()) {
    case ttBINARY:
      switch (token.TokenOperator()) {
        case toOR: return kOrLevel;
        case toAND: return kAndLevel;
        case toADD: case toSUB: return kAdditiveLevel;
        case toMUL: case toDIV: case toMOD: return kMultiplicativeLevel;
        // An interval subtraction counts as primary because AppendBinary brackets its operands
        // itself, so a second pair around it is not needed.
        case toSUBINTERVAL: return kPrimaryLevel;
        default: return kComparisonLevel;
      }
    case ttUNARY:
      return token.TokenOperator() == toNOT ? kNotLevel : kNegateLevel;
    case ttEXTBINARY:
      return kComparisonLevel;
    default:
      // Names, constants, function calls, row values and queries end up here, so BuildOperand
      // never adds parentheses to them; those they have come from their own routine or from the
      // token's flag.
      return kPrimaryLevel;
  }
}

// The construct the grammar reads for argument index of a function.
int32_t ArgumentLevel(TNOXTokenOperator op, int32_t index) {
  // The level depends on the argument's position as well as on the function: in ROUND the first
  // argument may be a bare a + b (5 against 5), while the same sum as second argument is put in
  // parentheses (5 against 8).
  switch (op) {
    case toCAST: return index == 0 ? kOrLevel : kPrimaryLevel;
    case toIIF: case toIFNULL: case toNULLIF: case toCOALESCE: case toUDF: return kOrLevel;
    case toROUND: case toTRUNCATE: return index == 0 ? kAdditiveLevel : kPrimaryLevel;
    case toEXISTS: return kPrimaryLevel;
    case toCARDINALITY: return kComparisonLevel;
    case toTRIMBOTH: case toTRIMLEADING: case toTRIMTRAILING: return index == 0 ? kPrimaryLevel : kAdditiveLevel;
    default: return kAdditiveLevel;
  }
}

// The levels of the left and right operand of a binary operator.
std::pair<int32_t, int32_t> OperandLevels(TNOXTokenOperator op) {
  // The right side asks for the next tighter level because these operators group to the left. In
  // (a - b) - c the left operand compares 5 < 5 and stays bare; in a - (b - c) the right one
  // compares 5 < 6 and keeps the parentheses without which the result would change.
  switch (op) {
    case toOR: return {kOrLevel, kAndLevel};
    case toAND: return {kAndLevel, kNotLevel};
    case toADD: case toSUB: case toSUBINTERVAL: return {kAdditiveLevel, kMultiplicativeLevel};
    case toMUL: case toDIV: case toMOD: return {kMultiplicativeLevel, kNegateLevel};
    // Comparisons do not chain: both sides must be at least additive, so a comparison used as an
    // operand of another one is put in parentheses on either side.
    default: return {kAdditiveLevel, kAdditiveLevel};
  }
}

// The declared type word of a type token, without length, precision or qualifier.
StringView TypeWord(int32_t dataType, int32_t subType) {
  // An empty answer sends AppendDataType to the complete declaration of GetDataTypeDeclaration, so
  // a type belongs here only if its size and collation are to be written from the token's
  // arguments.
  switch (dataType) {
    case dtChar: return subType == dstFixed ? u"CHAR" : subType == dstGUID ? u"GUID" : u"VARCHAR";
    case dtByte: return subType == dstFixed ? u"BYTE" : u"VARBYTE";
    case dtBlob: return subType == dstCLOB ? u"CLOB" : u"BLOB";
    case dtFloat: return u"FLOAT";
    case dtDecimal: return u"DECIMAL";
    default: return u"";
  }
}

// Kinds that only structure a tree: their head is empty.
bool IsStructural(TNOXTokenType type) {
  // AppendHead writes the quoted name of any kind it has no case for; the kinds listed here are
  // kept from that and write nothing.
  switch (type) {
    case ttBLOCK: case ttBLOCKCLAUSE: case ttCLAUSE: case ttCONTROL: case ttDYNSTATEMENT: case ttJOIN:
    case ttSTORE: case ttTRIGGER: case ttVIEW: case ttFUNCTION: case ttPROCEDURE: case ttSCRIPT: case ttJOB:
      return true;
    default:
      return false;
  }
}

// A CLOB is stored under the blob type but written as plain quoted text; the other blobs take the
// X prefix in AppendLiteral.
bool IsTextType(int32_t dataType, int32_t subType) {
  return dataType == dtChar || (dataType == dtBlob && subType == dstCLOB);
}

// A joined table of an INNER, LEFT OUTER or RIGHT OUTER join: written with its join.
bool IsJoinedTable(const TNOXExprToken& query, const TNOXExprToken* table) {
  // Cross joins are left out of the search on purpose: a table reached only by a cross join must
  // still appear in the comma list of FROM, as AppendJoins does not write it.
  for (TNOXTokenOperator join : {toINNERJOIN, toLEFTOUTERJOIN, toRIGHTOUTERJOIN}) {
    if (FindJoiningTable(query, join, table)) return true;
  }
  return false;
}

// AppendJoins reads the table's join list without a null check and relies on this answer having
// been True first.
bool HasNonCrossJoin(const TNOXExprToken& table) {
  const TNOXExprToken* joins = table.Argument(kTableJoins);
  if (!joins) return false;
  for (const TNOXExprToken* join : joins->ArgumentTokens()) {
    if (join && join->TokenOperator() != toCROSSJOIN) return true;
  }
  return false;
}

// Saves a switch and restores it when the scope ends.
class TSwitchScope {
public:
  // Both members are set before the body runs, so FSaved holds the old value and not the new one.
  // The switch is held by reference and must outlive the scope.
  TSwitchScope(bool& target, bool value) : FTarget(target), FSaved(target) { target = value; }
  ~TSwitchScope() { FTarget = FSaved; }
  // A copy would put the saved value back a second time, at the end of its own life.
  TSwitchScope(const TSwitchScope&) = delete;
  TSwitchScope& operator=(const TSwitchScope&) = delete;

private:
  bool& FTarget;
  bool FSaved;
};

}  // namespace

TNOXExprBuilder::TNOXExprBuilder() = default;

// ---------------------------------------------------------------------------------------------
// Text primitives

void TNOXExprBuilder::NewLine() {
  Append(FIncludeLineBreaks ? StringView(u"\r\n") : StringView(u" "));
  // The loop includes the level itself: level 0 indents by one unit of three spaces and level -1
  // by none. Indentation is written even when the line break is only a space, which is why
  // BuildExpr sets -1 for a sub-query.
  for (int32_t i = 0; i <= FIndentationLevel; ++i) Append(u"   ");
}

void TNOXExprBuilder::AppendQuoted(StringView name) { Append(QuoteText(name, u'"')); }

void TNOXExprBuilder::AppendUnquotedName(StringView name) {
  // Names are written bare; one the lexer would not read back as itself keeps its quotes.
  if (IdentifierNeedsQuotes(name)) {
    AppendQuoted(name);
  } else {
    Append(name);
  }
}

void TNOXExprBuilder::AppendQualifiedName(const TNOXExprToken& token) {
  // A column reference takes one qualifier (its table); other names database and schema.
  if (token.TokenType() != ttCOLUMNREF && token.TokenType() != ttLINKEDCOLUMNREF &&
      !token.DatabaseName().empty()) {
    // A table with all parts set comes out as "db"."schema"."name"; empty parts are left out
    // together with their dot.
    AppendQuoted(token.DatabaseName());
    Append(u'.');
  }
  if (!token.SourceName().empty()) {
    AppendQuoted(token.SourceName());
    Append(u'.');
  }
  if (IsColumnsWildcard(&token)) {
    // The star must stay unquoted, since "*" in quotes would be read as a column of that name.
    Append(u'*');
  } else {
    AppendQuoted(token.Name());
  }
}

void TNOXExprBuilder::AppendLiteral(int32_t dataType, int32_t subType, const String& text) {
  // A byte constant negated in the text keeps its minus in front of the quoted value (hex digits
  // hold no minus); a negated text constant holds its minus as a character of the text.
  if (dataType == dtByte && !text.empty() && text[0] == u'-') {
    // The text -0AFF becomes -X'0AFF': the sign is written first and the rest goes through this
    // routine again as an ordinary byte constant.
    Append(u'-');
    AppendLiteral(dataType, subType, text.substr(1));
    return;
  }
  // This test comes before the switch because a CLOB has the blob type and would otherwise be
  // written with an X prefix.
  if (IsTextType(dataType, subType)) {
    Append(QuoteText(text, u'\''));
    return;
  }
  switch (dataType) {
    case dtByte:
    case dtBlob:
      Append(u'X');
      break;
    case dtDate:
      Append(u"DATE ");
      break;
    case dtTime:
      Append(u"TIME ");
      break;
    case dtTimeStamp:
      Append(u"TIMESTAMP ");
      break;
    case dtYearMonthInterval:
    case dtDayTimeInterval:
      Append(u"INTERVAL ");
      break;
    default:
      // These values are complete as they stand, so the routine returns before the quoting that
      // the prefixed types share below.
      Append(text);  // numbers, Boolean, untyped NULL
      return;
  }
  Append(QuoteText(text, u'\''));
  // An interval constant is not complete without its qualifier, which follows the quoted value, as
  // in INTERVAL '5' DAY.
  if (dataType == dtYearMonthInterval || dataType == dtDayTimeInterval) {
    Append(u' ');
    Append(GetIntervalQualifierName(dataType, subType));
  }
}

void TNOXExprBuilder::AppendParameter(const TNOXExprToken& token) {
  const TNOXValue* value = token.Value();
  // A parameter stays a question mark unless values are wanted and one is bound. The literal is
  // formed by the type of the token, not by that of the value it holds, so the text suits the
  // place where the parameter stands.
  if (!FIncludeParameterValues || !value) {
    Append(u'?');
  } else if (value->Null()) {
    Append(u"NULL");
  } else {
    AppendLiteral(token.DataType(), token.SubType(), value->AsString());
  }
}

void TNOXExprBuilder::AppendDataType(const TNOXExprToken& token) {
  const int32_t dataType = token.DataType();
  // For an interval the qualifier is the whole of the declaration; it has neither a size nor a
  // collation to write.
  if (dataType == dtYearMonthInterval || dataType == dtDayTimeInterval) {
    Append(u"INTERVAL ");
    Append(GetIntervalQualifierName(dataType, token.SubType()));
    return;
  }
  const StringView word = TypeWord(dataType, token.SubType());
  if (word.empty()) {
    Append(GetDataTypeDeclaration(dataType, token.SubType(), token.Length(), token.Scale()));
    return;
  }
  Append(word);
  const bool sized = dataType == dtChar || dataType == dtByte;
  // The count also protects the collation: a character type keeps it in argument 1, which would be
  // written as a second size if two arguments were read. FLOAT and DECIMAL have two sizes there.
  const int32_t sizeArguments = sized ? 1 : dataType == dtFloat || dataType == dtDecimal ? 2 : 0;
  bool open = false;
  for (int32_t i = 0; i < sizeArguments; ++i) {
    if (const TNOXExprToken* part = token.Argument(i)) {
      // The first part that is present opens the bracket and later ones get a comma, so DECIMAL
      // gives (10, 2) with both parts and (10) with the first alone.
      Append(open ? StringView(u", ") : StringView(u"("));
      open = true;
      BuildOperand(part, kPrimaryLevel);
    }
  }
  // Without a size argument the length stored in the token is used. A GUID is left out because its
  // word alone declares it, and a length of 0 means that none is written.
  if (!open && sized && token.SubType() != dstGUID && token.Length() > 0) {
    Append(u'(');
    Append(IntegerToStr(token.Length()));
    open = true;
  }
  if (open) Append(u')');
  if (dataType == dtChar || dataType == dtBlob) {
    if (const TNOXExprToken* collation = token.Argument(1)) {
      Append(u" COLLATE ");
      AppendHead(*collation);
    }
  }
}

void TNOXExprBuilder::AppendCollate(const TNOXExprToken* clause) {
  // Callers pass the optional clause unchecked; a missing clause, or one that names no collation,
  // writes nothing.
  if (!clause || !clause->Argument(0)) return;
  Append(u" COLLATE ");
  AppendHead(*clause->Argument(0));
}

void TNOXExprBuilder::AppendDirection(const TNOXExprToken* clause) {
  // Without a clause, or with an operator that is neither of the two, no direction is written and
  // the default order holds.
  if (!clause) return;
  if (clause->TokenOperator() == toASC) Append(u" ASC");
  if (clause->TokenOperator() == toDESC) Append(u" DESC");
}

// Writes the arguments from index first on. Missing ones are skipped without leaving a stray
// separator, which is why a flag and not the index decides on it. For a function the given level
// is ignored and each argument takes the level of its real index; first is 1 for IN, whose
// argument 0 is the tested value.
void TNOXExprBuilder::AppendList(const TNOXExprToken& token, int32_t first, StringView separator, int32_t level) {
  bool any = false;
  for (int32_t i = first; i < token.NumArguments(); ++i) {
    if (!token.Argument(i)) continue;
    if (any) Append(separator);
    any = true;
    BuildOperand(token.Argument(i), token.TokenType() == ttFUNCREF ? ArgumentLevel(token.TokenOperator(), i) : level);
  }
}

void TNOXExprBuilder::BuildOperand(const TNOXExprToken* token, int32_t level) {
  // A token that carries the parentheses flag is not wrapped, since BuildExpr writes that pair and
  // the text would have two. Every operand should come through here and not through BuildExpr, or
  // a looser construct could regroup when the text is read back. A null token writes nothing.
  const bool wrap = token && !token->Parentheses() && Precedence(*token) < level;
  if (wrap) Append(u'(');
  BuildExpr(token);
  if (wrap) Append(u')');
}

// ---------------------------------------------------------------------------------------------
// Heads

void TNOXExprBuilder::AppendHead(const TNOXExprToken& token) {
  // Writes what a token contributes by itself: for an operator only its symbol or words, for a
  // function only its name. The operands are placed around it by BuildExpr and the routines it
  // calls, so calling this alone on an operator loses them.
  switch (token.TokenType()) {
    case ttNONE:
    case ttCOLUMNREF:
    case ttLINKEDCOLUMNREF:
    case ttROWCOLUMNREF:
    case ttTABLEREF:
      if (token.TokenOperator() == toDERIVED) {
        Append(u'(');
        // The brackets belong to the derived table and are written here, whatever the query inside
        // does about its own.
        BuildExpr(token.Argument(kTableDerivedQuery));
        Append(u')');
      } else {
        AppendQualifiedName(token);
      }
      // A derived table always names its correlation, even an empty quoted one.
      if (token.TokenType() == ttTABLEREF &&
          (!token.CorrelationName().empty() || token.TokenOperator() == toDERIVED)) {
        Append(u" AS ");
        AppendQuoted(token.CorrelationName());
      }
      if (token.TokenType() == ttCOLUMNREF || token.TokenType() == ttLINKEDCOLUMNREF) {
        // A column reference keeps its extras in fixed arguments: 0 an array element, whose own
        // argument 0 is the index expression, 1 the collation and 2 the sort direction.
        if (const TNOXExprToken* element = token.Argument(0)) {
          Append(u" [");
          BuildOperand(element->Argument(0), kAdditiveLevel);
          Append(u']');
        }
        AppendCollate(token.Argument(1));
        AppendDirection(token.Argument(2));
      }
      break;
    case ttARRAY:
      AppendUnquotedName(token.Name());
      Append(u" [");
      // The number of arguments is the size of a declared array, so an array of three elements is
      // written as Name [3].
      Append(IntegerToStr(token.NumArguments()));
      Append(u']');
      break;
    case ttARRAYREF:
    case ttPARAMREF:
    case ttVARIABLEREF:
      AppendUnquotedName(token.Name());
      AppendCollate(token.Argument(1));
      break;
    case ttARRAYELEMENTREF:
      AppendUnquotedName(token.Name());
      Append(u" [");
      if (const TNOXExprToken* element = token.Argument(0)) BuildOperand(element->Argument(0), kAdditiveLevel);
      Append(u']');
      AppendCollate(token.Argument(1));
      break;
    case ttBINARY:
      Append(OperatorSymbol(token.TokenOperator()));
      break;
    case ttCONST:
      AppendLiteral(token.DataType(), token.SubType(), token.TokenConstant());
      break;
    case ttCURSOR:
    case ttCURSORREF:
    case ttPROCREF:
    case ttSTATEMENT:
    case ttSTATEMENTREF:
    case ttPARAM:
    case ttVARIABLE:
      // These names take quotes only where the lexer needs them, unlike tables and columns, whose
      // names are quoted throughout.
      AppendUnquotedName(token.Name());
      break;
    case ttDATATYPE:
      AppendDataType(token);
      break;
    case ttDYNPARAMREF:
      AppendParameter(token);
      break;
    case ttEXTBINARY:
      Append(PredicateWords(token.TokenOperator()));
      break;
    case ttFUNCREF:
      // The name of a stored function comes from the token, as the table holds only the built-in
      // ones.
      Append(token.TokenOperator() == toUDF ? StringView(token.Name()) : FunctionName(token.TokenOperator()));
      break;
    case ttQUERY: {
      // As a head, a query is represented by its first select column alone: by the text kept in
      // that column if there is one, else by its expression. The complete query is written by
      // BuildQuery, to which BuildExpr goes directly.
      const TNOXExprToken* list = token.Argument(kQuerySelectList);
      const TNOXExprToken* column = list ? list->Argument(0) : nullptr;
      if (!column) break;
      if (!column->TokenConstant().empty()) {
        Append(column->TokenConstant());
      } else {
        BuildExpr(column->Argument(0));
      }
      break;
    }
    case ttSELECTCOLUMN:
      AppendQuoted(token.CorrelationName());
      break;
    case ttSELECTCOLUMNREF: {
      // A reference to a select column is written as the expression of the column it points to,
      // not as its name. Without a source the token stands for the column itself.
      const TNOXExprToken* column = token.SourceToken() ? token.SourceToken() : &token;
      BuildExpr(column->Argument(0));
      break;
    }
    case ttUNARY:
      Append(token.TokenOperator() == toNEGATE ? StringView(u"-") : StringView(u"NOT"));
      break;
    default:
      if (!IsStructural(token.TokenType())) AppendQuoted(token.Name());
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Expressions

void TNOXExprBuilder::BuildExpr(const TNOXExprToken* token) {
  if (!token) return;
  // A row value's own parentheses stand for the flag; a query writes its own.
  const bool parentheses = token->Parentheses() && token->TokenType() != ttQUERY &&
                           token->TokenType() != ttROWVALUE && token->TokenOperator() != toSUBINTERVAL;
  // An interval subtraction is excluded with the query and the row value because AppendBinary
  // always writes its brackets, and the qualifier has to follow directly after them.
  if (parentheses) Append(u'(');
  switch (token->TokenType()) {
    case ttBINARY:
      // With the plan wanted, the writing of binary operators is left to AppendPlanBinary; the
      // operands below them come back through this routine with the same switch.
      if (FIncludePlan) {
        AppendPlanBinary(*token);
      } else {
        AppendBinary(*token);
      }
      break;
    case ttEXTBINARY:
      if (FIncludePlan) {
        // The plan lines need real line breaks even when the statement itself is written on one
        // line. The scope puts the switch back at the end of this branch; the two NewLine calls
        // leave an empty line between predicate and plan.
        TSwitchScope lineBreaks(FIncludeLineBreaks, true);
        AppendPredicate(*token);
        NewLine();
        NewLine();
        AppendPlanLines(*token);
      } else {
        AppendPredicate(*token);
      }
      break;
    case ttFUNCREF:
      AppendFunction(*token);
      break;
    case ttQUERY: {
      // A sub-query is written on one line without indentation; the query around it keeps its own.
      const int32_t indentation = FIndentationLevel;
      // At level -1 NewLine adds no indentation, and with line breaks off each of its calls gives
      // a single space. The old level is put back afterwards so that the outer query goes on at
      // its own depth.
      FIndentationLevel = -1;
      BuildQuery(token, true);
      FIndentationLevel = indentation;
      break;
    }
    case ttROWVALUE:
      Append(u'(');
      AppendList(*token, 0, u", ", kOrLevel);
      Append(u')');
      break;
    case ttUNARY:
      AppendHead(*token);
      Append(u' ');
      // Behind NOT everything looser than a comparison is wrapped, another NOT included (3 < 4),
      // so NOT (a AND b) keeps its meaning. Behind a minus only a primary stays bare: - (a + b),
      // and likewise - (- a).
      BuildOperand(token->LeftToken(), token->TokenOperator() == toNOT ? kComparisonLevel : kPrimaryLevel);
      break;
    default:
      AppendHead(*token);
      break;
  }
  if (parentheses) Append(u')');
}

void TNOXExprBuilder::AppendBinary(const TNOXExprToken& token) {
  if (token.TokenOperator() == toSUBINTERVAL) {
    // The result has the form (a - b) DAY: the brackets tie the qualifier to the difference and
    // not to b alone. The operand levels are those of an ordinary subtraction.
    Append(u'(');
    BuildOperand(token.LeftToken(), kAdditiveLevel);
    Append(u" - ");
    BuildOperand(token.RightToken(), kMultiplicativeLevel);
    Append(u") ");
    Append(GetIntervalQualifierName(token.DataType(), token.SubType()));
    return;
  }
  // The head of a binary token is just its symbol, so it can be written between the two operands.
  const auto [leftLevel, rightLevel] = OperandLevels(token.TokenOperator());
  BuildOperand(token.LeftToken(), leftLevel);
  Append(u' ');
  AppendHead(token);
  Append(u' ');
  BuildOperand(token.RightToken(), rightLevel);
}

void TNOXExprBuilder::AppendPredicate(const TNOXExprToken& token) {
  // Argument 0 is the tested value in every predicate; what the later arguments mean depends on
  // the operator. Operands that are themselves comparisons or logical terms get parentheses, which
  // also keeps an inner AND apart from the one of BETWEEN.
  BuildOperand(token.Argument(0), kAdditiveLevel);
  Append(u' ');
  AppendHead(token);
  switch (token.TokenOperator()) {
    case toBETWEEN:
    case toNOTBETWEEN:
      Append(u' ');
      BuildOperand(token.Argument(1), kAdditiveLevel);
      for (int32_t i = 2; i < token.NumArguments(); ++i) {
        Append(u" AND ");
        BuildOperand(token.Argument(i), kAdditiveLevel);
      }
      break;
    case toIN:
    case toNOTIN:
      Append(u" (");
      // The list starts at 1 because argument 0 has been written in front of IN. A sub-query as
      // the only item needs nothing more, as these brackets serve it too.
      AppendList(token, 1, u", ", kAdditiveLevel);
      Append(u')');
      break;
    case toISNULL:
    case toISNOTNULL:
      break;
    case toLIKE:
    case toNOTLIKE:
      Append(u' ');
      BuildOperand(token.Argument(1), kAdditiveLevel);
      if (const TNOXExprToken* escape = token.Argument(2)) {
        Append(u" ESCAPE ");
        // The escape is optional and must be a primary; a compound expression is put in
        // parentheses.
        BuildOperand(escape, kPrimaryLevel);
      }
      break;
    default:
      Append(u' ');
      // The CONTAINS forms take one operand, read at the tightest level, so a concatenation or sum
      // there is wrapped.
      BuildOperand(token.Argument(1), kPrimaryLevel);
      break;
  }
}

void TNOXExprBuilder::AppendFunction(const TNOXExprToken& token) {
  const TNOXTokenOperator op = token.TokenOperator();
  if (op == toICASE) {
    AppendCase(token);
    return;
  }
  AppendHead(token);
  // A built-in function without arguments is its name alone, which every such function reads;
  // a stored function always takes its parentheses.
  if (op != toUDF && token.NumArguments() == 0) return;
  if (op == toEXISTS) Append(u' ');
  Append(u'(');
  if (IsAggregateOperator(op) || op == toSUMSQUARE) {
    // TokenID holds flags for aggregates: bit 0 is DISTINCT and bit 1 is ORDERED. A value of 3
    // gives DISTINCT ORDERED, in this order.
    if (token.TokenID() & 1) Append(u"DISTINCT ");
    if (token.TokenID() & 2) Append(u"ORDERED ");
    BuildOperand(token.Argument(0), kAdditiveLevel);
    // LIST keeps its separator in argument 1; the other aggregates' later arguments are the
    // running state the validator adds.
    if (op == toLIST && token.Argument(1)) {
      Append(u", ");
      BuildOperand(token.Argument(1), kAdditiveLevel);
    }
  } else if (op == toCAST) {
    AppendCast(token);
  } else if (!ExtractPart(op).empty()) {
    // All EXTRACT forms share one name, so the part is what tells them apart: a year form gives
    // EXTRACT(YEAR, x).
    Append(ExtractPart(op));
    Append(u", ");
    BuildOperand(token.Argument(0), kAdditiveLevel);
  } else if (op == toTRIMBOTH || op == toTRIMLEADING || op == toTRIMTRAILING) {
    // The three TRIM operators also share one name and differ by this word. Argument 0 must be a
    // primary, argument 1 may be additive, so only the first gets parentheses around a sum.
    Append(op == toTRIMBOTH ? u"BOTH " : op == toTRIMLEADING ? u"LEADING " : u"TRAILING ");
    BuildOperand(token.Argument(0), kPrimaryLevel);
    Append(u", ");
    BuildOperand(token.Argument(1), kAdditiveLevel);
  } else if ((op == toCURDATE || op == toCURTIME || op == toCURTIMESTAMP) && token.Argument(0)) {
    Append(u"UTC");  // the parser reads the word, not a text literal
  } else {
    AppendList(token, 0, u", ", kAdditiveLevel);
  }
  Append(u')');
}

void TNOXExprBuilder::AppendCast(const TNOXExprToken& token) {
  // The arguments have fixed places: 0 the value, 1 the type, 2 the date format, 3 the time
  // format, 4 the decimal character and 5 the Boolean literals. The clauses after the type must
  // keep this order in the text.
  BuildOperand(token.Argument(0), kOrLevel);
  Append(u", ");
  if (const TNOXExprToken* type = token.Argument(1)) AppendDataType(*type);
  const auto clause = [this](StringView words, const TNOXExprToken* value) {
    // Each clause brings its own leading space and writes nothing without a value, so any of them
    // may be missing without leaving a gap.
    if (!value) return;
    Append(u' ');
    Append(words);
    Append(u' ');
    BuildOperand(value, kPrimaryLevel);
  };
  clause(u"DATE FORMAT", token.Argument(2));
  if (const TNOXExprToken* timeFormat = token.Argument(3)) {
    clause(u"TIME FORMAT", timeFormat);
    // The AM and PM literals hang below the time format token and so can be written only together
    // with it.
    clause(u"AM LITERAL", timeFormat->Argument(0));
    clause(u"PM LITERAL", timeFormat->Argument(1));
  }
  clause(u"DECIMAL CHAR", token.Argument(4));
  if (const TNOXExprToken* literals = token.Argument(5)) {
    // The word BOOLEAN stands once in front of both literals, as in BOOLEAN TRUE LITERAL 'Y' FALSE
    // LITERAL 'N'.
    Append(u" BOOLEAN");
    clause(u"TRUE LITERAL", literals->Argument(0));
    clause(u"FALSE LITERAL", literals->Argument(1));
  }
}

void TNOXExprBuilder::AppendCase(const TNOXExprToken& token) {
  Append(u"CASE");
  NewLine();
  // Conditions and results are two parallel lists: result i belongs to condition i, and the number
  // of conditions decides how many branches are written.
  const TNOXExprToken* conditions = token.Argument(0);
  const TNOXExprToken* results = token.Argument(1);
  const int32_t count = conditions ? conditions->NumArguments() : 0;
  for (int32_t i = 0; i < count; ++i) {
    const TNOXExprToken* condition = conditions->Argument(i);
    // ELSE is stored as a last-resort condition, a constant with the operator toDEFAULT, so its
    // result stays paired by index like the others.
    if (condition && condition->TokenType() == ttCONST && condition->TokenOperator() == toDEFAULT) {
      Append(u"ELSE");
    } else {
      Append(u"WHEN ");
      BuildExpr(condition);
      Append(u" THEN");
    }
    Append(u' ');
    BuildExpr(results ? results->Argument(i) : nullptr);
    // This also separates the branches, and the last one from END; on one line it becomes a space.
    NewLine();
  }
  Append(u"END");
}

// ---------------------------------------------------------------------------------------------
// Queries

void TNOXExprBuilder::BuildQuery(const TNOXExprToken* token, bool noLineBreaks) {
  if (!token) return;
  const TNOXExprToken& query = *token;
  // The set operator is stored with the query that follows it, not with the first one. Its words
  // are therefore written before this query's SELECT and outside its parentheses, as in UNION ALL
  // (SELECT ...).
  if (const TNOXExprToken* setOperation = query.Argument(kQuerySetOperation)) {
    const StringView words = SetOperatorWords(setOperation->TokenOperator());
    if (!words.empty()) {
      Append(words);
      NewLine();
    }
  }
  if (query.Parentheses()) Append(u'(');
  const bool subQuery = query.TokenOperator() == toCORRELATED || query.TokenOperator() == toUNCORRELATED;
  // The scope can only turn line breaks off, never on, and holds until the end of the query.
  // Everything nested in a one-line query thus stays on that line, even where noLineBreaks is
  // passed as False further down.
  TSwitchScope lineBreaks(FIncludeLineBreaks, FIncludeLineBreaks && !noLineBreaks && !subQuery);

  const TNOXExprToken* list = query.Argument(kQuerySelectList);
  Append(list && list->TokenOperator() == toDISTINCT ? StringView(u"SELECT DISTINCT") : StringView(u"SELECT ALL"));
  bool firstColumn = true;
  for (const TNOXExprToken* column : list ? list->ArgumentTokens() : std::span<TNOXExprToken* const>{}) {
    // Hidden columns are not part of the written select list. They are skipped before the flag is
    // cleared, so a hidden first column leaves no leading comma.
    if (!column || column->Hidden()) continue;
    if (!firstColumn) Append(u',');
    firstColumn = false;
    NewLine();
    const TNOXExprToken* expression = column->Argument(0);
    BuildExpr(expression);
    if (!column->CorrelationName().empty()) {
      // The grammar takes a wildcard's name only without AS.
      Append(IsColumnsWildcard(expression) ? StringView(u" ") : StringView(u" AS "));
      AppendQuoted(column->CorrelationName());
    }
  }
  // Argument 5 holds the targets of INTO, which the text places between the select list and FROM.
  if (const TNOXExprToken* into = query.Argument(5)) {
    NewLine();
    Append(u"INTO");
    bool first = true;
    for (const TNOXExprToken* target : into->ArgumentTokens()) {
      if (!first) Append(u',');
      first = false;
      Append(u' ');
      BuildOperand(target, kPrimaryLevel);
    }
  }
  AppendFrom(query);
  AppendWhere(query);
  AppendItems(query.Argument(8), u"GROUP BY ");
  if (const TNOXExprToken* having = query.Argument(kQueryHaving)) {
    NewLine();
    Append(u"HAVING ");
    BuildExpr(having);
  }
  // Argument 10 links to the next query of a set operation, which writes its own operator words
  // first. It has to come before ORDER BY and the options, since these close the whole chain and
  // not just the first SELECT.
  if (const TNOXExprToken* next = query.Argument(10)) {
    NewLine();
    BuildQuery(next, false);
  }
  AppendItems(query.Argument(11), u"ORDER BY ");
  AppendQueryOptions(query);
  // The closing bracket comes after the linked queries, so parentheses on the first query enclose
  // the whole set operation.
  if (query.Parentheses()) Append(u')');
}

void TNOXExprBuilder::AppendFrom(const TNOXExprToken& query) {
  const TNOXExprToken* from = query.Argument(kQueryFromList);
  if (!from) return;
  NewLine();
  Append(u"FROM");
  bool firstTable = true;
  bool previousWroteJoins = false;
  for (const TNOXExprToken* table : from->ArgumentTokens()) {
    if (!table) continue;
    // The list holds joined tables too. With a joining b and c standing alone, the list a, b, c
    // gives a INNER JOIN b ON ..., c: b was written by the join of a and is only passed over here.
    const bool written = !IsJoinedTable(query, table);
    if (written) {
      if (firstTable) {
        Append(u' ');
      } else {
        Append(u',');
        if (previousWroteJoins) {
          NewLine();
        } else {
          Append(u' ');
        }
      }
      firstTable = false;
      AppendHead(*table);
    }
    previousWroteJoins = HasNonCrossJoin(*table);
    // A table that was passed over may have joins of its own, so they are written in either case;
    // the flag tells whether they continue after the table's name or after an earlier join.
    if (previousWroteJoins) AppendJoins(*table, written);
  }
}

void TNOXExprBuilder::AppendJoins(const TNOXExprToken& table, bool tableWritten) {
  if (tableWritten) {
    Append(u' ');
  } else {
    NewLine();
  }
  bool first = true;
  for (const TNOXExprToken* join : table.Argument(kTableJoins)->ArgumentTokens()) {
    // A cross join is skipped before the flag changes, so it causes no empty line. Its table is in
    // the comma list.
    if (!join || join->TokenOperator() == toCROSSJOIN) continue;
    if (!first) NewLine();
    first = false;
    Append(JoinWords(join->TokenOperator()));
    Append(u' ');
    if (const TNOXExprToken* target = join->TargetToken()) AppendHead(*target);
    Append(u" ON");
    bool firstCondition = true;
    // The arguments of a join are the separate terms of its ON condition and are linked with AND
    // again here.
    for (const TNOXExprToken* condition : join->ArgumentTokens()) {
      if (!condition) continue;
      if (!firstCondition) Append(u" AND");
      firstCondition = false;
      Append(u' ');
      BuildExpr(condition);
    }
  }
}

void TNOXExprBuilder::AppendWhere(const TNOXExprToken& query) {
  bool first = true;
  // One flag serves both sources of conditions, so WHERE is written once, before the first term
  // found, and not at all when there is none.
  const auto condition = [&](const TNOXExprToken* item) {
    if (!item) return;
    if (first) {
      NewLine();
      Append(u"WHERE ");
    } else {
      Append(u" AND ");
    }
    first = false;
    BuildExpr(item);
  };
  // Conditions kept with the single tables come first, then those left in the query's own WHERE
  // list. Leaving out either would widen the result, or for UPDATE and DELETE the rows they
  // change.
  if (const TNOXExprToken* from = query.Argument(kQueryFromList)) {
    for (const TNOXExprToken* table : from->ArgumentTokens()) {
      const TNOXExprToken* conditions = table ? table->Argument(kTableConditions) : nullptr;
      if (!conditions) continue;
      for (const TNOXExprToken* item : conditions->ArgumentTokens()) condition(item);
    }
  }
  if (const TNOXExprToken* where = query.Argument(kQueryWhere)) {
    for (const TNOXExprToken* item : where->ArgumentTokens()) condition(item);
  }
}

void TNOXExprBuilder::AppendItems(const TNOXExprToken* clause, StringView keyword) {
  // An empty clause must not leave its keyword behind, as GROUP BY or ORDER BY without items does
  // not parse.
  if (!clause || clause->NumArguments() == 0) return;
  NewLine();
  Append(keyword);
  bool first = true;
  for (const TNOXExprToken* item : clause->ArgumentTokens()) {
    if (!item) continue;
    if (!first) Append(u", ");
    first = false;
    // Each item is a wrapper: argument 0 is the expression, 1 the collation and 2 the direction.
    BuildExpr(item->Argument(0));
    AppendCollate(item->Argument(1));
    AppendDirection(item->Argument(2));
  }
}

void TNOXExprBuilder::AppendQueryOptions(const TNOXExprToken& query) {
  // The options fill the arguments from kQueryOptionsStart to the end, in any order and with gaps;
  // an operator not known here is passed over.
  for (int32_t i = kQueryOptionsStart; i < query.NumArguments(); ++i) {
    const TNOXExprToken* option = query.Argument(i);
    if (!option) continue;
    switch (option->TokenOperator()) {
      case toJOINOPTIMIZECOSTS:
        NewLine();
        Append(u"JOINOPTIMIZECOSTS");
        break;
      case toNOJOINOPTIMIZE:
        NewLine();
        Append(u"NOJOINOPTIMIZE");
        break;
      case toRANGE:
        NewLine();
        Append(u"RANGE ");
        BuildOperand(option->Argument(0), kPrimaryLevel);
        // The end of the range is optional; without it only the start is written.
        if (const TNOXExprToken* end = option->Argument(1)) {
          Append(u" TO ");
          BuildOperand(end, kPrimaryLevel);
        }
        break;
      default:
        break;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Statements

const TNOXExprToken* TNOXExprBuilder::BeginDml(const TNOXExprToken* token, StringView verb) {
  // A DML statement keeps its parts in a query token: the target is the first table of its FROM
  // list. Null tells the caller that nothing was written and that it must stop too.
  const TNOXExprToken* query = token ? token->Argument(0) : nullptr;
  if (!query) return nullptr;
  NewLine();
  Append(verb);
  const TNOXExprToken* from = query->Argument(kQueryFromList);
  if (const TNOXExprToken* table = from ? from->Argument(0) : nullptr) AppendHead(*table);
  return query;
}

void TNOXExprBuilder::BuildInsert(const TNOXExprToken* token) {
  const TNOXExprToken* query = BeginDml(token, u"INSERT INTO ");
  if (!query) return;
  // An INSERT without a column list names none: "()" would not read back.
  const TNOXExprToken* columns = query->Argument(2);
  if (columns && columns->NumArguments() > 0) {
    NewLine();
    Append(u'(');
    AppendList(*columns, 0, u", ", kPrimaryLevel);
    Append(u')');
  }
  NewLine();
  // A source query takes the place of the VALUES list: when argument 4 is set, argument 3 is not
  // looked at.
  if (const TNOXExprToken* source = query->Argument(4)) {
    BuildQuery(source, false);
    return;
  }
  Append(u"VALUES ");
  // The list adds no brackets of its own; a row value writes its pair, so two rows come out as (1,
  // 2), (3, 4).
  if (const TNOXExprToken* values = query->Argument(3)) AppendList(*values, 0, u", ", kPrimaryLevel);
}

void TNOXExprBuilder::BuildUpdate(const TNOXExprToken* token) {
  const TNOXExprToken* query = BeginDml(token, u"UPDATE ");
  if (!query) return;
  NewLine();
  Append(u"SET ");
  const TNOXExprToken* columns = query->Argument(2);
  const TNOXExprToken* values = query->Argument(3);
  const int32_t count = columns ? columns->NumArguments() : 0;
  // Column i is paired with value i, so both lists must keep the same order.
  for (int32_t i = 0; i < count; ++i) {
    if (i > 0) {
      Append(u',');
      NewLine();
    }
    BuildOperand(columns->Argument(i), kPrimaryLevel);
    Append(u" = ");
    // The value stands alone between the equals sign and the comma, so it needs no operand level.
    BuildExpr(values ? values->Argument(i) : nullptr);
  }
  AppendWhere(*query);
}

void TNOXExprBuilder::BuildDelete(const TNOXExprToken* token) {
  const TNOXExprToken* query = BeginDml(token, u"DELETE FROM ");
  if (!query) return;
  AppendWhere(*query);
}

void TNOXExprBuilder::BuildStatement(const TNOXExprToken* token) {
  if (!token) return;
  // Any other token, a plain query included, goes through BuildExpr, which writes a query on one
  // line; a SELECT with line breaks needs BuildQuery itself.
  if (token->TokenType() != ttDYNSTATEMENT) {
    BuildExpr(token);
    return;
  }
  switch (token->TokenOperator()) {
    case toDELETE: BuildDelete(token); break;
    case toINSERT: BuildInsert(token); break;
    case toUPDATE: BuildUpdate(token); break;
    // Other dynamic statements have no text form here and leave the output unchanged.
    default: break;
  }
}

}  // namespace nox
