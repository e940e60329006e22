// Test helpers: builders and the compact dump of token trees.
#include "tree_dump.h"

#include <map>

#include "noxparser.h"
#include "noxvocab.h"

namespace nox::test {

namespace {

// The enumerator names without their prefixes, for nodes the dump has no short form of.
constexpr const char* kOperatorNames[] = {
    "NONE", "ADD", "AND", "DIV", "EQ", "GE", "GT", "LE", "LT", "MOD", "MUL", "NE", "NEGATE", "NOT", "OR",
    "SUB", "SUBINTERVAL", "ABORTED", "ABS", "ACOS", "ASIN", "ATAN", "ATAN2", "AVG", "BOF", "CARDINALITY",
    "CASEOPTION", "CASERESULT", "CAST", "CEILING", "COALESCE", "COLCOUNT", "COLNAME", "CONCAT", "COS", "COT",
    "COUNT", "CURCOMPUTER", "CURDATABASE", "CURDATE", "CURGUID", "CURTIME", "CURTIMESTAMP", "CURUSER",
    "CURVERSION", "DEGREES", "EOF", "ERRORCODE", "ERRORMSG", "EXISTS", "EXP", "EXTRACT", "EXTRACTDAY",
    "EXTRACTDAYOFWEEK", "EXTRACTDAYOFYEAR", "EXTRACTHOUR", "EXTRACTMINUTE", "EXTRACTMONTH", "EXTRACTMSECOND",
    "EXTRACTSECOND", "EXTRACTWEEK", "EXTRACTYEAR", "FLOOR", "ICASE", "IFNULL", "IIF", "INTRANS",
    "LASTIDENTITY", "LEFT", "LENGTH", "LIST", "LOADINGUPDATES", "LOG", "LOG10", "LOWER", "MAX", "MIN",
    "NULLIF", "OCCURS", "OPERATION", "PI", "POS", "POWER", "QUOTEDSTR", "RADIANS", "RAND", "REPEATSTR",
    "REPLACE", "RIGHT", "ROUND", "ROWCOUNT", "ROWSAFFECTED", "RUNSUM", "SENSITIVE", "SIGN", "SIN", "SQRT",
    "STDDEV", "STMTRESULT", "SUBSTRING", "SUM", "SUMSQUARE", "TAN", "TRIM", "TRIMBOTH", "TRIMLEADING",
    "TRIMTRAILING", "TRUNCATE", "UDF", "UPPER", "BETWEEN", "CONTAINS", "CONTAINSANY", "IN", "ISNOTNULL",
    "ISNULL", "LIKE", "NOTBETWEEN", "NOTCONTAINS", "NOTCONTAINSANY", "NOTIN", "NOTLIKE", "ALL", "ASC",
    "COLLATE", "CORRELATED", "CROSSJOIN", "DERIVED", "DESC", "DISTINCT", "EXCEPT", "EXCEPTALL", "INNERJOIN",
    "INTERSECT", "INTERSECTALL", "JOINOPTIMIZECOSTS", "LEFTOUTERJOIN", "NOJOINOPTIMIZE", "RANGE",
    "RIGHTOUTERJOIN", "UNION", "UNIONALL", "UNCORRELATED", "AFTERALL", "AFTERDELETE", "AFTERINSERT",
    "AFTERLOAD", "AFTERUPDATE", "BEFOREALL", "BEFOREDELETE", "BEFOREINSERT", "BEFORELOAD", "BEFOREUPDATE",
    "CASCADE", "CHECK", "COMPUTED", "DEFAULT", "DEFAULTIDENTITY", "DROPDEFAULT", "ERRORALL", "ERRORDELETE",
    "ERRORINSERT", "ERRORLOAD", "ERRORUPDATE", "FOREIGNKEY", "GENERATED", "IDENTITY", "IFOPTION", "IFRESULT",
    "INPUT", "INPUTOUTPUT", "MOVECOLUMN", "NAMED", "OUTPUT", "PRIMARYKEY", "RESTARTIDENTITY", "RESTRICT",
    "RESULT", "SETDESC", "SETDEFAULT", "SETNULL", "UNIQUE", "ABORT", "CALL", "CASE", "CLOSE", "COMMIT",
    "DECLARE", "DELETECURSOR", "EXECUTE", "EXECUTEIMMEDIATE", "FETCH", "FOR", "IF", "INSERTCURSOR", "ITERATE",
    "LEAVE", "LOOP", "OPEN", "PREPARE", "RAISE", "REFRESH", "REPEAT", "RETRY", "RETURN", "ROLLBACK", "SET",
    "SETLOGMSG", "SETPROGRESS", "SETSTATUSMSG", "STARTTRANS", "UNPREPARE", "UPDATECURSOR", "USEDB", "WHILE",
    "ALTER", "BACKUPDB", "BACKUPSSTORE", "COMPAREDB", "COPYFILE", "CREATE", "DELETE", "DELETEFILE", "DISABLE",
    "DISCONNECTSESSION", "DROP", "EMPTYTABLE", "ENABLE", "EXPORTTABLE", "FILESSTORE", "GRANT",
    "GRANTPRIVILEGES", "GRANTROLES", "IMPORTTABLE", "INFOCOLLATE", "INSERT", "LOADDBUPDATES", "MIGRATEDB",
    "OPTIMIZETABLE", "PUBLISH", "REMOVESESSION", "RENAME", "RENAMEFILE", "REPAIRTABLE", "RESET", "RESTOREDB",
    "REVOKE", "REVOKEPRIVILEGES", "REVOKEROLES", "SAVEDBUPDATES", "SELECT", "SETDYN", "SETMIGRATOR",
    "UNPUBLISH", "UPDATE", "UPDATESSTORE", "VERIFYTABLE",
};
// DumpNode indexes this table with the token type, so the order must follow the enumeration
// exactly. Counting from NONE as 0, FUNCREF stands at 26 and WORDGEN at 60, the two ordinals that
// token_test.cpp pins down. A new type needs its name at the same place here.
constexpr const char* kTypeNames[] = {
    "NONE", "ARRAY", "ARRAYREF", "ARRAYELEMENTREF", "AUTHORIZATION", "BACKUP", "BINARY", "BLOCK",
    "BLOCKCLAUSE", "CLAUSE", "COLLATION", "COLLATIONREF", "COLUMN", "COLUMNREF", "CONST", "CONSTRAINT",
    "CONTROL", "CURSOR", "CURSORREF", "DATABASE", "DATATYPE", "DYNPARAM", "DYNPARAMREF", "DYNSTATEMENT",
    "EXTBINARY", "FILE", "FUNCREF", "FUNCTION", "INDEX", "JOB", "JOIN", "LINKEDCOLUMNREF", "MIGRATOR",
    "MODULE", "PARAM", "PARAMREF", "PRIVILEGE", "PROCEDURE", "PROCREF", "QUERY", "ROLE", "ROWCOLUMNREF",
    "ROWVALUE", "ROWVARIABLE", "SCRIPT", "SELECTCOLUMN", "SELECTCOLUMNREF", "STATEMENT", "STATEMENTREF",
    "STORE", "TABLE", "TABLEREF", "TEXTFILTER", "TRIGGER", "UNARY", "UPDATES", "USER", "VARIABLE",
    "VARIABLEREF", "VIEW", "WORDGEN",
};

// Returns a raw node that belongs to the caller until it is put into a tree or wrapped in a
// TNOXExprTree. The builders below all start from it.
TNOXExprToken* NewToken(TNOXTokenType type, TNOXTokenOperator op = toNONE) {
  auto* token = new TNOXExprToken;
  token->SetTokenType(type);
  token->SetTokenOperator(op);
  return token;
}

// The operator stays toNONE, so a clause without arguments dumps as "{}".
TNOXExprToken* NewClause() { return NewToken(ttCLAUSE); }

// Looks in three places in turn: the short forms below, then the built-in function names, then the
// enumerator names. The short forms win, which is why toLEFTOUTERJOIN reads "LEFT" and
// toCASEOPTION reads "WHEN" in expected strings. Changing an entry changes the expected text of
// each test that dumps that operator.
std::string OperatorText(TNOXTokenOperator op) {
  // Static, so the map is built on the first call and reused by later ones.
  static const std::map<TNOXTokenOperator, std::string> kNames = {
      {toADD, "+"},         {toSUB, "-"},           {toMUL, "*"},           {toDIV, "/"},
      {toEQ, "="},          {toNE, "<>"},           {toLT, "<"},            {toLE, "<="},
      {toGT, ">"},          {toGE, ">="},           {toAND, "AND"},         {toOR, "OR"},
      {toBETWEEN, "BETWEEN"}, {toNOTBETWEEN, "NOTBETWEEN"}, {toIN, "IN"},   {toNOTIN, "NOTIN"},
      {toISNULL, "ISNULL"}, {toISNOTNULL, "ISNOTNULL"}, {toLIKE, "LIKE"},   {toNOTLIKE, "NOTLIKE"},
      {toCONTAINS, "CONTAINS"}, {toNOTCONTAINS, "NOTCONTAINS"}, {toABS, "ABS"}, {toUPPER, "UPPER"},
      {toINNERJOIN, "INNER"}, {toLEFTOUTERJOIN, "LEFT"}, {toRIGHTOUTERJOIN, "RIGHT"}, {toCROSSJOIN, "CROSS"},
      {toMOD, "MOD"}, {toSUBINTERVAL, "-i"}, {toCONTAINSANY, "CONTAINSANY"}, {toNOTCONTAINSANY, "NOTCONTAINSANY"},
      {toCASEOPTION, "WHEN"}, {toCASERESULT, "THEN"}, {toEXTRACTYEAR, "YEAR"}, {toEXTRACTMONTH, "MONTH"},
      {toEXTRACTWEEK, "WEEK"}, {toEXTRACTDAY, "DAY"}, {toEXTRACTDAYOFWEEK, "DAYOFWEEK"},
      {toEXTRACTDAYOFYEAR, "DAYOFYEAR"}, {toEXTRACTHOUR, "HOUR"}, {toEXTRACTMINUTE, "MINUTE"},
      {toEXTRACTSECOND, "SECOND"}, {toEXTRACTMSECOND, "MSECOND"}, {toCOLLATE, "COLLATE"}, {toASC, "ASC"},
      {toDESC, "DESC"}};
  auto it = kNames.find(op);
  if (it != kNames.end()) return it->second;
  // The index is unsigned, so the test compares before it decrements: i runs from size - 1 down to
  // 0, and an empty table skips the loop. A condition of i >= 0 would never become false.
  for (size_t i = FunctionOperators.size(); i-- > 0;) {  // the last of several names is the full one
    if (FunctionOperators[i] == op) return ToUtf8(String(FunctionNames[i]));
  }
  // Reached by operators with neither a short form nor a function name. The operator's ordinal is
  // the index, so the table must cover the whole enumeration in order.
  return kOperatorNames[op];
}

// Empty slots are written as "nil" instead of being skipped, so the place of each argument stays
// visible: a call with x and an empty second slot gives "x, nil".
std::string DumpArgs(const TNOXExprToken& token) {
  std::string text;
  for (const TNOXExprToken* arg : token.ArgumentTokens()) {
    if (!text.empty()) text += ", ";
    text += arg ? Dump(arg) : "nil";
  }
  return text;
}

// "TYPE:OPERATOR#id name [left = right](args)", each part only when set.
std::string DumpNode(const TNOXExprToken& token) {
  std::string text = kTypeNames[token.TokenType()];
  if (token.TokenOperator() != toNONE) text += ":" + OperatorText(token.TokenOperator());
  if (token.TokenID() != 0) text += "#" + std::to_string(token.TokenID());
  std::string name = ToUtf8(token.Name());
  // The source goes in front first and the database in front of that, so database d, source s and
  // name n give "d:s.n". The order of these two steps decides the result.
  if (!token.SourceName().empty()) name = ToUtf8(token.SourceName()) + "." + name;
  if (!token.DatabaseName().empty()) name = ToUtf8(token.DatabaseName()) + ":" + name;
  if (!name.empty()) text += " " + name;
  // One operand is enough to print the pair; Dump writes the absent one as "nil".
  if (token.LeftToken() || token.RightToken()) {
    text += " [" + Dump(token.LeftToken()) + " = " + Dump(token.RightToken()) + "]";
  }
  if (token.NumArguments() > 0) text += "(" + DumpArgs(token) + ")";
  return text;
}

}  // namespace

// The source name is the text Dump prints, the source token is the link the tree routines follow,
// and both are set together so that they agree. The table stays owned by its FROM list; the column
// merely points to it, and several columns may point to the same one.
TNOXExprToken* Col(const String& name, TNOXExprToken* table) {
  TNOXExprToken* token = NewToken(ttCOLUMNREF);
  token->SetName(name);
  if (table) {
    token->SetSourceName(table->Name());
    token->SetSourceToken(table);
  }
  return token;
}

// The text is not checked, so tests also pass u"a" or u"NULL" to get a constant that Dump prints
// without quotes.
TNOXExprToken* Num(const String& text) {
  TNOXExprToken* token = NewToken(ttCONST);
  token->SetTokenConstant(text);
  token->SetDataType(6);
  return token;
}

TNOXExprToken* Str(const String& text) {
  TNOXExprToken* token = NewToken(ttCONST);
  token->SetTokenConstant(text);
  // Data type 1 is what makes Dump put the text in quotes, and what keeps a text "NULL" from
  // counting as the NULL constant.
  token->SetDataType(1);
  return token;
}

// Both operands become children of the new node and are freed with its tree, so a node must not be
// passed to two builders. A null operand is accepted and dumps as "nil".
TNOXExprToken* Bin(TNOXTokenOperator op, TNOXExprToken* left, TNOXExprToken* right) {
  TNOXExprToken* token = NewToken(ttBINARY, op);
  token->SetLeftToken(left);
  token->SetRightToken(right);
  return token;
}

TNOXExprToken* Not(TNOXExprToken* operand) {
  TNOXExprToken* token = NewToken(ttUNARY, toNOT);
  // The operand goes to the left side and the right one stays null; Dump reads just the left side
  // of a unary node.
  token->SetLeftToken(operand);
  return token;
}

// The tested value comes first and the rest follow in the order given: x BETWEEN 1 AND 2 is passed
// as {x, 1, 2}.
TNOXExprToken* Pred(TNOXTokenOperator op, std::initializer_list<TNOXExprToken*> args) {
  TNOXExprToken* token = NewToken(ttEXTBINARY, op);
  for (TNOXExprToken* arg : args) token->AddArgument(arg);
  return token;
}

// A null in the list still takes up a slot, which lets tests build a call whose second argument is
// absent.
TNOXExprToken* Func(TNOXTokenOperator op, std::initializer_list<TNOXExprToken*> args) {
  TNOXExprToken* token = NewToken(ttFUNCREF, op);
  for (TNOXExprToken* arg : args) token->AddArgument(arg);
  return token;
}

TNOXExprTree NewQuery() {
  TNOXExprTree query(NewToken(ttQUERY));
  // The count has to be raised before the slots are filled, since SetArgument throws for an index
  // at or past the count. Slots not set here stay null, so code that reads them must expect that.
  query->SetNumArguments(12);
  query->SetArgument(kQuerySetOperation, NewClause());
  query->SetArgument(kQueryFromList, NewClause());
  return query;
}

// The FROM list owns the new entry and the returned pointer is only borrowed; it is valid as long
// as the query is.
TNOXExprToken* AddTable(TNOXExprToken& query, const String& name) {
  TNOXExprToken* table = NewToken(ttTABLEREF);
  table->SetName(name);
  // Two of the three slots are filled below; the remaining one stays null until a test puts a
  // derived query there.
  table->SetNumArguments(3);
  table->SetArgument(kTableConditions, NewClause());
  table->SetArgument(kTableJoins, NewClause());
  query.Argument(kQueryFromList)->AddArgument(table);
  // Runs after the append, as the new entry must already be in the list to be numbered with the
  // others.
  NumberFromTables(query, true);
  return table;
}

TNOXExprToken* AddJoin(TNOXExprToken& table, TNOXTokenOperator joinType, TNOXExprToken& target,
                       TNOXExprToken* condition) {
  TNOXExprToken* join = NewToken(ttJOIN, joinType);
  // The target is a link and not a child: it remains an entry of the FROM list, which frees it.
  join->SetTargetToken(&target);
  // Without a condition the join has no arguments at all, and DumpFrom then leaves out the ON
  // part.
  if (condition) join->AddArgument(condition);
  TNOXExprToken* joins = table.Argument(kTableJoins);
  // The count before the append is the index the join is about to get, so the first join has
  // position 0 and the second 1. After the append it would be one too high.
  join->SetPosition(joins->NumArguments());
  joins->AddArgument(join);
  return join;
}

// Picks a short form by token type and calls itself for the children. Types without a short form
// go to DumpNode, which calls back for operands and arguments but not for the same node, so the
// two cannot loop on one node. The recursion is as deep as the tree, so this suits small test
// trees and not the deep chain in tree_test.cpp.
std::string Dump(const TNOXExprToken* token) {
  if (!token) return "nil";
  switch (token->TokenType()) {
    case ttCOLUMNREF: {
      std::string name = ToUtf8(token->Name());
      if (!token->SourceName().empty()) name = ToUtf8(token->SourceName()) + "." + name;
      // Slot 0 is not printed itself; its own arguments go into the brackets, so a node holding
      // the constant 1 there gives "a[1]". Slots from 1 on follow after a blank, and empty ones
      // are left out here.
      if (const TNOXExprToken* element = token->Argument(0)) name += "[" + DumpArgs(*element) + "]";
      for (int32_t i = 1; i < token->NumArguments(); ++i) {
        if (token->Argument(i)) name += " " + Dump(token->Argument(i));
      }
      return name;
    }
    case ttCONST: {
      std::string text = ToUtf8(token->TokenConstant());
      if (token->DataType() == 1) text = "'" + text + "'";
      if (token->DataType() == 2) text = "X'" + text + "'";
      return token->NumArguments() > 0 ? text + "(" + DumpArgs(*token) + ")" : text;
    }
    case ttCLAUSE: {
      // Operands and a token ID have no place in the brace form, so such a clause takes the long
      // one and nothing is lost from the dump.
      if (token->LeftToken() || token->RightToken() || token->TokenID() != 0) return DumpNode(*token);
      // Four outcomes: without operator and arguments "{}", with toDESC alone "DESC", with one
      // argument a "{a}", and with both "DESC {a}".
      const std::string op = token->TokenOperator() == toNONE ? "" : OperatorText(token->TokenOperator());
      if (token->NumArguments() == 0) return op.empty() ? "{}" : op;
      return op + (op.empty() ? "" : " ") + "{" + DumpArgs(*token) + "}";
    }
    case ttROWVALUE:
      return "ROW(" + DumpArgs(*token) + ")";
    case ttDYNPARAMREF:
      return "?";
    case ttCOLLATIONREF:
      return ToUtf8(token->Name());
    case ttCURSORREF:
      return "cursor " + ToUtf8(token->Name());
    case ttSTATEMENTREF:
      return "statement " + ToUtf8(token->Name());
    case ttQUERY:
      // Prints the stored text and does not walk the query's tree. A query from NewQuery has no
      // text and dumps as "()"; DumpFrom shows its tables.
      return "(" + ToUtf8(token->TokenConstant()) + ")";
    case ttDATATYPE: {
      std::string text = ToUtf8(token->TokenConstant()) + ":" + std::to_string(token->DataType()) + "." +
                         std::to_string(token->SubType());
      return token->NumArguments() == 0 ? text : text + "(" + DumpArgs(*token) + ")";
    }
    case ttBINARY:
      // The parentheses are written for each binary node, so the nesting can be read without
      // precedence rules: "(a + (b * c))".
      return "(" + Dump(token->LeftToken()) + " " + OperatorText(token->TokenOperator()) + " " +
             Dump(token->RightToken()) + ")";
    case ttUNARY:
      // A unary operator other than NOT is printed as a minus sign. Operands bring their own
      // parentheses if they are binary.
      return (token->TokenOperator() == toNOT ? "NOT " : "-") + Dump(token->LeftToken());
    case ttTABLEREF:
      return ToUtf8(token->Name());
    case ttEXTBINARY:
      return OperatorText(token->TokenOperator()) + "(" + DumpArgs(*token) + ")";
    case ttFUNCREF: {
      // User-defined functions share the one operator toUDF, so the node's name is what tells them
      // apart; the others are named by their operator.
      std::string name = token->TokenOperator() == toUDF ? ToUtf8(token->Name()) : OperatorText(token->TokenOperator());
      if (token->TokenID() != 0) name += "{" + std::to_string(token->TokenID()) + "}";
      return name + "(" + DumpArgs(*token) + ")";
    }
    default:
      return DumpNode(*token);
  }
}

// Needs a FROM list in the query and a join list in each table, as NewQuery and AddTable create
// them; neither is checked for null. Conditions kept at the table itself do not appear, only those
// of its joins.
std::string DumpFrom(const TNOXExprToken& query) {
  std::string text;
  for (const TNOXExprToken* table : query.Argument(kQueryFromList)->ArgumentTokens()) {
    if (!text.empty()) text += " ";
    text += ToUtf8(table->Name()) + "[";
    // The separator needs a flag of its own, since the text already holds the table name and the
    // bracket when the first join is reached.
    bool first = true;
    for (const TNOXExprToken* join : table->Argument(kTableJoins)->ArgumentTokens()) {
      if (!first) text += "; ";
      first = false;
      text += OperatorText(join->TokenOperator()) + " " + ToUtf8(join->TargetToken()->Name());
      if (join->NumArguments() > 0) text += " ON " + DumpArgs(*join);
    }
    text += "]";
  }
  return text;
}

}  // namespace nox::test
