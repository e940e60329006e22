// The SQL parser: turns the text of a compiled expression into a token tree.
//
// Each session owns one parser and reuses it for every text: Initialize binds it to a compiled
// expression and reads the first token, then an entry point (ParseExpr, ParseQuery,
// ParseStatement or one of the five routine entries) builds the tree. The parser holds the lexer,
// the token helpers every parse routine uses, the keyword tables that map function, statement and
// procedural keywords to operators (their words are the vocabulary tables of noxvocab), the
// dispatch tables that map those operators to parse routines, and the error texts.
//
// The grammar is split over noxparser_expr.cpp (expressions), noxparser_query.cpp (queries, data
// types, format clauses), noxparser_func.cpp (built-in functions), noxparser_ddl.cpp (clauses of
// definitions), noxparser_define.cpp (CREATE/ALTER bodies), noxparser_stmt.cpp (statement entry,
// row and schema statements), noxparser_admin.cpp (administration statements) and
// noxparser_routine.cpp (routine bodies and control statements). Every routine returns an
// owned tree; a routine that fails frees what it built, so no partial tree survives an error.
// Syntax errors go to the bound expression's RaiseError (engine error 700 with line and column).
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "noxexpr.h"
#include "noxexpr_compiled.h"
#include "noxexpr_tree.h"

namespace nox {

// Codes of the current token; any other value is the code of one punctuation character.
enum : Char {
  tkEnd = 0,         // end of text
  tkWord = 1,        // identifier or keyword
  tkString = 3,      // 'string'
  tkQuoted = 4,      // "quoted identifier"
  tkCharCode = 5,    // #65
  tkInteger = 6,     // 123
  tkFloat = 7,       // 1.5, 1e3, .5
  tkHexString = 8,   // X'0A1B'
};

// The operator each function keyword of FunctionNames leads to, in the same order.
extern const std::array<TNOXTokenOperator, 88> FunctionOperators;
// The operator each statement keyword of StatementVerbs leads to.
extern const std::array<TNOXTokenOperator, 32> StatementOperators;
// The operator each procedural keyword of ProceduralVerbs leads to.
extern const std::array<TNOXTokenOperator, 27> ControlOperators;

// Nesting deeper than this (parentheses, calls, sub-queries, set-operation members) is refused,
// so that no text can exhaust the stack.
inline constexpr int32_t kMaxParseDepth = 200;
// A tree deeper than this (a chain of operators, such as 1 + 1 + ... + 1, is as deep as it is
// long) is refused, so that no walk over it (validation, evaluation, text building) can exhaust
// a thread's stack.
inline constexpr int32_t kMaxTreeDepth = 2000;

// One identifier of a dotted name as written in the text.
struct TNOXNamePart {
  int32_t Pos = 0;     // 1-based position of its first character (the quote when quoted)
  int32_t Length = 0;  // characters as written
  String Value;        // the name, quotes removed
  bool Quoted = false;
};

struct TNOXObjectKind;

// A name the lexer would not read back as one plain identifier, or that the grammar would read as a
// keyword or function name: it must be written in double quotes.
bool IdentifierNeedsQuotes(StringView name);

// The node type of a name and the words its expected-item error uses.
struct TNOXNameRule {
  TNOXTokenType Type;
  StringView Item;
};

// The name rules of definitions and statements.
inline constexpr TNOXNameRule kBackupName{ttBACKUP, u"backup name"};
inline constexpr TNOXNameRule kDatabaseName{ttDATABASE, u"database name"};
inline constexpr TNOXNameRule kUpdatesName{ttUPDATES, u"updates name"};
inline constexpr TNOXNameRule kTextFilterName{ttTEXTFILTER, u"text filter name"};
inline constexpr TNOXNameRule kWordGeneratorName{ttWORDGEN, u"word generator name"};
inline constexpr TNOXNameRule kMigratorName{ttMIGRATOR, u"migrator name"};
inline constexpr TNOXNameRule kModuleName{ttMODULE, u"module name"};
inline constexpr TNOXNameRule kJobName{ttJOB, u"job name"};
inline constexpr TNOXNameRule kStoreName{ttSTORE, u"store name"};
inline constexpr TNOXNameRule kFileName{ttFILE, u"file name"};
inline constexpr TNOXNameRule kUserName{ttUSER, u"user name"};
inline constexpr TNOXNameRule kRoleName{ttROLE, u"role name"};
inline constexpr TNOXNameRule kAuthorizationName{ttAUTHORIZATION, u"user or role name"};
inline constexpr TNOXNameRule kColumnName{ttCOLUMN, u"column name"};
inline constexpr TNOXNameRule kConstraintName{ttCONSTRAINT, u"constraint name"};
inline constexpr TNOXNameRule kViewName{ttVIEW, u"view name"};
inline constexpr TNOXNameRule kProcedureName{ttPROCEDURE, u"procedure name"};
inline constexpr TNOXNameRule kFunctionName{ttFUNCTION, u"function name"};
inline constexpr TNOXNameRule kIndexName{ttINDEX, u"index name"};
inline constexpr TNOXNameRule kTriggerName{ttTRIGGER, u"trigger name"};
inline constexpr TNOXNameRule kCursorName{ttCURSORREF, u"cursor name"};
inline constexpr TNOXNameRule kParameterName{ttPARAM, u"parameter name"};
inline constexpr TNOXNameRule kVariableName{ttVARIABLE, u"variable name"};
inline constexpr TNOXNameRule kStatementName{ttSTATEMENT, u"statement name"};
inline constexpr TNOXNameRule kStatementRefName{ttSTATEMENTREF, u"statement name"};

class TNOXExprParser {
public:
  // A parse routine: takes the parse options, returns the new (owned) node.
  using TNOXParseRoutine = TNOXExprTree (TNOXExprParser::*)(TNOXParseOptions);
  // A control-statement routine: takes the parse options and the statement's label.
  using TNOXControlRoutine = TNOXExprTree (TNOXExprParser::*)(TNOXParseOptions, const String&);

  // Fills the keyword and dispatch tables.
  TNOXExprParser();
  virtual ~TNOXExprParser() = default;
  TNOXExprParser(const TNOXExprParser&) = delete;
  TNOXExprParser& operator=(const TNOXExprParser&) = delete;

  // Binds exprToParse (not owned; its text must not change while parsing) and reads the first token.
  void Initialize(TNOXCompiledExpr* exprToParse);
  // A whole expression text: raises "end of expression" when a token is left over.
  TNOXExprTree ParseExpr(TNOXParseOptions options);
  // A query expression (SELECT ... or TABLE name) into a ttQUERY tree.
  TNOXExprTree ParseQuery(TNOXParseOptions options);
  // A whole statement text chosen by its verb, with its optional line terminator.
  TNOXExprTree ParseStatement(TNOXParseOptions options);
  // A whole routine text led by its kind word, into the six-slot routine root.
  TNOXExprTree ParseFunctionRoutine(TNOXParseOptions options);
  TNOXExprTree ParseProcedureRoutine(TNOXParseOptions options);
  TNOXExprTree ParseScriptRoutine(TNOXParseOptions options);
  TNOXExprTree ParseJobRoutine(TNOXParseOptions options);
  TNOXExprTree ParseTriggerRoutine(TNOXParseOptions options);

  TNOXCompiledExpr* Expr() const { return FExpr; }
  // The line of the reader.
  int32_t Line() const { return FLine; }
  // The column of the current token (past the end: the column after the last line's text).
  int32_t Column() const;
  // Reads the next token, stores its code and returns it.
  virtual Char NextToken();
  Char Token() const { return FToken; }
  // 1-based position of the current token's first character.
  int32_t TokenPos() const { return FTokenPos; }

  // The identifiers joined by points that start at position (1-based) of the bound text; the
  // reader is left after them (lines are not counted from the start).
  std::vector<TNOXNamePart> ReadDottedName(int32_t position);

  // ---- Token helpers
  // The current token's characters as written.
  String RawTokenText() const;
  // The token's value: quotes removed and doubled quotes undone.
  String TokenText() const;
  bool IsIdentifierToken() const { return FToken == tkWord || FToken == tkQuoted; }
  bool IsStringToken() const { return FToken == tkString; }
  // The current token is an unquoted word equal to text without case.
  bool IsKeyword(StringView text) const;
  bool IsChar(Char c) const { return FToken == c; }
  // Whether the token after the current one is c (or the keyword); the reader stays where it was.
  bool PeekChar(Char c);
  bool PeekKeyword(StringView text);
  // Raise the expected-item error unless the current token is c (the keyword); do not advance.
  void ExpectChar(Char c);
  void ExpectKeyword(StringView text);
  // Read the token when it matches and answer True.
  bool AcceptChar(Char c);
  bool AcceptKeyword(StringView text);
  // Expect, then read the next token.
  void RequireChar(Char c);
  void RequireKeyword(StringView text);
  // Copy the reader state to and from the one save slot.
  void SaveState();
  void RestoreState();
  // Reads the next token, answers test() of it, and leaves the parser where it was.
  template <class Test> bool PeekNext(Test test);
  // Start collecting the source text of a construct at the current token; EndLiteral answers the
  // text from there up to (not including) the current token. They nest.
  void BeginLiteral();
  String EndLiteral();
  // The line at which the current control statement began.
  void MarkControlLine() { FControlLine = FLine; }
  // A new node at the current token's line, column and position.
  TNOXExprTree NewToken(TNOXTokenType tokenType, TNOXTokenOperator tokenOperator = toNONE) const;
  // The operator the current token's text leads to in a keyword list; toNONE when absent.
  TNOXTokenOperator LookupFunction() const;
  TNOXTokenOperator LookupStatement() const;
  TNOXTokenOperator LookupControl() const;
  // Text := item, or Text + ", " + item when Text is not empty.
  static void AppendListItem(String& text, StringView item);
  // The option of the columns wildcard, which operands and function arguments never pass on.
  static constexpr TNOXParseOptions kAllColumns{poAllowAllColumns};
  // Appends argument as token's last argument; token owns it from then on.
  static void Add(TNOXExprToken& token, TNOXExprTree argument) { token.AddArgument(argument.release()); }
  // The parse routine of a function operator; nil where no keyword leads.
  TNOXParseRoutine FunctionRoutine(TNOXTokenOperator op) const;
  // The parse routine of a statement operator; nil where no verb leads.
  TNOXParseRoutine StatementRoutine(TNOXTokenOperator op) const;
  // The parse routine of a control-statement operator; nil where no word leads.
  TNOXControlRoutine ControlRoutine(TNOXTokenOperator op) const;
  // The current token is an unquoted word in words; IndexOfKeyword answers its position or -1.
  bool IsAnyKeyword(std::span<const StringView> words) const { return IndexOfKeyword(words) >= 0; }
  int32_t IndexOfKeyword(std::span<const StringView> words) const;
  // The line terminator of the bound expression (";" when none is bound).
  Char GetLineTerm() const;

  // ---- Errors (all raise through the bound expression)
  // "Missing item" at the end of the text, else "Expected item but instead found <token>".
  [[noreturn]] void ExpectedError(StringView item);
  // The same for a character; "Missing" also when the token starts on a line break.
  [[noreturn]] void ExpectedCharError(Char c);
  // "Invalid expression <token> found, reason".
  [[noreturn]] void InvalidError(StringView reason);

  // ---- Expression grammar (lowest precedence first)
  TNOXExprTree ParseOr(TNOXParseOptions options);
  TNOXExprTree ParseAnd(TNOXParseOptions options);
  TNOXExprTree ParseNot(TNOXParseOptions options);
  TNOXExprTree ParseComparison(TNOXParseOptions options);
  TNOXExprTree ParseAdditive(TNOXParseOptions options);
  TNOXExprTree ParseMultiplicative(TNOXParseOptions options);
  TNOXExprTree ParseUnary(TNOXParseOptions options);
  TNOXExprTree ParsePrimary(TNOXParseOptions options);
  // A stored-function call when "(" follows the word, else a column reference.
  TNOXExprTree ParseFunctionOrColumn(TNOXParseOptions options);
  // [table .] column [ [index] ] with its COLLATE and direction slots.
  TNOXExprTree ParseColumnRef(TNOXParseOptions options);
  // Appends [1] a COLLATE clause or nil and, with poAllowDirection, [2] ASC/DESC or nil.
  void ParseCollateAndDirection(TNOXExprToken& token, TNOXParseOptions options);
  // The target of CALL: name [ ( arguments ) ].
  TNOXExprTree ParseProcedureRef(TNOXParseOptions options);
  // Raises "columns wildcard (*) not allowed" for a * column reference.
  void CheckNotWildcard(const TNOXExprToken* token);
  // An interval qualifier: the data type (13 or 14) and qualifier code; False when no field word
  // stands here (nothing is read).
  bool ParseIntervalQualifier(int32_t& dataType, int32_t& subType);

  // ---- Query pieces shared with the statement parsers
  TNOXExprTree ParseTableName(TNOXParseOptions options);
  void ParseCorrelation(TNOXExprToken& token, bool required);
  TNOXExprTree ParseWhereCondition(TNOXParseOptions options);
  // Fills a ttDATATYPE node made by the caller.
  void ParseDataType(TNOXExprToken& dataTypeToken, TNOXParseOptions options, bool lengthRequired);
  TNOXExprTree ParseCollationName();
  // Appends the four format arguments (DATE FORMAT, TIME FORMAT, DECIMAL CHAR, BOOLEAN), nil when absent.
  void ParseFormatClauses(TNOXExprToken& token);

  // ---- Clauses of definitions and statements (noxparser_ddl.cpp)
  // An identifier or quoted identifier into a new node of type; else the expected-item error.
  TNOXExprTree ParseName(const TNOXNameRule& rule);
  // A ttPRIVILEGE node named by the privilege word as written.
  TNOXExprTree ParsePrivilege();
  // A ttTABLE node; databaseName is kept when no database qualifier is written.
  TNOXExprTree ParseTableObjectName(TNOXParseOptions options, const String& databaseName);
  // Appends the 13 table attribute slots.
  void ParseTableAttributes(TNOXExprToken& statement);
  // Reads the words when the first stands here and answers a marker clause (or a TRUE constant)
  // made at the first word; nil otherwise.
  TNOXExprTree ParseMarker(std::initializer_list<StringView> words);
  TNOXExprTree ParseTrueMarker(std::initializer_list<StringView> words);
  // The words and then a primary; nil when the first word does not stand here.
  TNOXExprTree ParseOptionalValue(std::initializer_list<StringView> words);
  // A Boolean constant TRUE for trueWord, FALSE for falseWord (read), else nil.
  TNOXExprTree ParseBooleanWord(StringView trueWord, StringView falseWord);
  // Appends the column definition slots after the column's name (6, or 8 in ALTER TABLE).
  void ParseColumnParts(TNOXExprToken& column, TNOXParseOptions options, bool alter, bool allowAt);
  TNOXExprTree ParseCompression();
  TNOXExprTree ParseDefault(bool keywordRequired);
  TNOXExprTree ParseNotNull();
  TNOXExprTree ParseGenerated();
  TNOXExprTree ParseComputed();
  TNOXExprTree ParseColumnList(TNOXParseOptions options);
  // A ttCONSTRAINT node with the five body slots.
  TNOXExprTree ParseConstraint(TNOXParseOptions options);
  void ParseConstraintBody(TNOXExprToken& constraint, TNOXParseOptions options);
  void ParseReferentialActions(TNOXExprToken& constraint);
  TNOXExprTree ParseReferentialAction();
  // ERROR CODE p MESSAGE p into a two-slot clause, else nil.
  TNOXExprTree ParseConstraintError();
  TNOXExprTree ParseTriggerCondition(TNOXParseOptions options);
  TNOXExprTree ParseParameterDeclaration(TNOXParseOptions options);
  TNOXExprTree ParseParameterList(TNOXParseOptions options);
  TNOXExprTree ParseReturns(TNOXParseOptions options);
  TNOXExprTree ParseDayList();
  TNOXExprTree ParseMonthList();
  TNOXExprTree ParseDayOfWeek();

  // ---- Routine bodies (noxparser_routine.cpp)
  // A BEGIN ... END block with poRequireNamedBlock, else a statement list ending before its end word.
  TNOXExprTree ParseBlock(TNOXParseOptions options, const String& label);
  TNOXExprTree ParseRoutineBody(TNOXParseOptions options);
  // An optional "label:" before a statement; label is empty when none is written.
  void ParseStatementLabel(String& label);
  // One control statement, with the line terminator when poRequireLineTerm is given.
  TNOXExprTree ParseControl(TNOXParseOptions options, const String& label);

private:
  // A structure that must be unwound on exit (nesting depth).
  class TDepthGuard;

  // A query expression without the depth check of a whole tree (sub-queries, members, the query
  // of a statement).
  TNOXExprTree ParseQueryTree(TNOXParseOptions options);
  // tree, once no node of it lies deeper than kMaxTreeDepth; raises naming the first that does.
  TNOXExprTree Bounded(TNOXExprTree tree);

  // ---- Lexer
  Char CharAt(int32_t pos) const { return FText[static_cast<size_t>(pos - 1)]; }
  bool AtEnd(int32_t pos) const { return pos > FTextLength; }
  void ReadChar();
  void MarkTokenStart();
  void SkipBlanksAndComments();
  void ReadNumber();
  void ReadQuoted(Char quote, bool lineBreaksAllowed);
  [[noreturn]] void LexerMissingError(Char c);
  // The current token's text for an error message, or a stand-in once a password was read.
  String FoundText() const;
  [[noreturn]] void Raise(const String& message);

  // ---- Query grammar
  TNOXExprTree ParseSelectColumn(TNOXParseOptions options);
  TNOXExprTree ParseFromItem(TNOXParseOptions options);
  void ParseFromClause(TNOXExprToken& query, TNOXParseOptions options);
  TNOXExprTree ParseGroupItem(TNOXParseOptions options);
  TNOXExprTree ParseOrderItem(TNOXParseOptions options);
  TNOXExprTree ParseRange(TNOXParseOptions options);
  TNOXExprTree ParseSetOperation(TNOXParseOptions options);
  TNOXExprTree ParseSetMember(TNOXParseOptions options, TNOXTokenOperator setOperator);
  TNOXExprTree ParseTableQuery(TNOXParseOptions options);
  void ParseLengthSlot(TNOXExprToken& token, bool fixed, bool lengthRequired);
  void ParsePrecisionAndScale(TNOXExprToken& token);

  // ---- Expression pieces
  TNOXExprTree ParseBinaryRight(TNOXExprTree left, TNOXTokenType type, TNOXTokenOperator op,
                                TNOXExprTree (TNOXExprParser::*right)(TNOXParseOptions), TNOXParseOptions options);
  TNOXExprTree ParsePredicate(TNOXExprTree left, TNOXTokenOperator op, TNOXParseOptions options);
  void ParseInList(TNOXExprToken& predicate, TNOXParseOptions options);
  TNOXExprTree ParseNumber();
  TNOXExprTree ParseTypedLiteral(int32_t dataType, StringView item);
  TNOXExprTree ParseIntervalLiteral();
  TNOXExprTree ParseParenthesized(TNOXParseOptions options);
  TNOXExprTree ParseSubQuery(TNOXParseOptions options);
  TNOXExprTree NewConstant(int32_t dataType, String text);

  // ---- Built-in functions (noxparser_func.cpp)
  void FillFunctionsTable();
  // The function node at the name, after the option check; reads the name.
  TNOXExprTree BeginFunction(TNOXTokenOperator op);
  // Requires keyword or ",", naming "keyword or ," when neither stands here.
  void RequireSeparator(StringView keyword);
  bool AcceptSeparator(StringView keyword);
  // "(" ")" may follow a function without arguments.
  void AcceptEmptyParentheses();
  void RequireAggregates(TNOXParseOptions options);
  TNOXExprTree ParseAggregate(TNOXParseOptions options);
  TNOXExprTree ParseMinMax(TNOXParseOptions options);
  TNOXExprTree ParseCount(TNOXParseOptions options);
  TNOXExprTree ParseList(TNOXParseOptions options);
  // "( value sep value ... )": each separator is its keyword or a comma (only a comma when empty);
  // the last `optional` separators with their values may be left out.
  TNOXExprTree ParseValues(TNOXParseOptions options, std::initializer_list<StringView> separators, size_t optional);
  TNOXExprTree ParseOneValue(TNOXParseOptions options);
  TNOXExprTree ParseAtan2(TNOXParseOptions options);
  TNOXExprTree ParsePower(TNOXParseOptions options);
  TNOXExprTree ParseRound(TNOXParseOptions options);
  TNOXExprTree ParseTextAndCount(TNOXParseOptions options);
  TNOXExprTree ParseConcat(TNOXParseOptions options);
  TNOXExprTree ParseSubstring(TNOXParseOptions options);
  TNOXExprTree ParseReplace(TNOXParseOptions options);
  TNOXExprTree ParsePosition(TNOXParseOptions options);
  TNOXExprTree ParseQuotedStr(TNOXParseOptions options);
  TNOXExprTree ParseTrim(TNOXParseOptions options);
  TNOXExprTree ParseShortTrim(TNOXParseOptions options);
  TNOXExprTree ParseExtract(TNOXParseOptions options);
  TNOXExprTree ParseCast(TNOXParseOptions options);
  TNOXExprTree ParseIf(TNOXParseOptions options);
  TNOXExprTree ParseNullIf(TNOXParseOptions options);
  TNOXExprTree ParseCoalesce(TNOXParseOptions options);
  TNOXExprTree ParseCase(TNOXParseOptions options);
  TNOXExprTree ParseExists(TNOXParseOptions options);
  TNOXExprTree ParseCardinality(TNOXParseOptions options);
  TNOXExprTree ParseLastIdentity(TNOXParseOptions options);
  TNOXExprTree ParseRand(TNOXParseOptions options);
  TNOXExprTree ParseNoArguments(TNOXParseOptions options);
  TNOXExprTree ParseExceptionFunction(TNOXParseOptions options);
  TNOXExprTree ParseCurrentDateTime(TNOXParseOptions options);
  TNOXExprTree ParseInTransaction(TNOXParseOptions options);
  TNOXExprTree ParseCursorFunction(TNOXParseOptions options);
  TNOXExprTree ParseColumnName(TNOXParseOptions options);
  TNOXExprTree ParseStatementFunction(TNOXParseOptions options);
  TNOXExprTree ParseNameRef(TNOXTokenType type, StringView item);

  // ---- Clause helpers (noxparser_ddl.cpp)
  bool IsPrivilegeWord() const;
  // Appends ERROR CODE p MESSAGE p, or two nil slots.
  void ParseErrorSlots(TNOXExprToken& clause);
  // A clause with one slot per name in names, each written name a constant in its slot.
  TNOXExprTree ParseNameList(std::span<const StringView> names, StringView duplicate, StringView missing);

  // ---- Definition bodies (noxparser_define.cpp)
  static TNOXParseOptions BodyOptions(TNOXParseOptions options);
  void ParseDatabaseDefinition(TNOXExprToken& statement);
  void ParseUserDefinition(TNOXExprToken& statement);
  void ParseRoleDefinition(TNOXExprToken& statement);
  // The words and a password primary (required, or nil when the first word is absent); errors
  // after it no longer quote the text they found.
  TNOXExprTree ParsePassword(std::initializer_list<StringView> words, bool required);
  void ParseJobDefinition(TNOXExprToken& statement, TNOXParseOptions options);
  void ParseJobSchedule(TNOXExprToken& statement);
  void ParseTriggerDefinition(TNOXExprToken& statement, TNOXParseOptions options);
  TNOXExprTree NewRowVariables();
  void ParseIndexColumns(TNOXExprToken& statement, bool textIndex);
  void ParseIndexDefinition(TNOXExprToken& statement, TNOXParseOptions options, bool textIndex);
  void ParseTableDefinition(TNOXExprToken& statement, TNOXParseOptions options);
  TNOXExprTree ParseTableConstraint(TNOXParseOptions options);
  TNOXExprTree ParseLikeTable(TNOXParseOptions options);
  void ParseAlterTableActions(TNOXExprToken& statement, TNOXParseOptions options);
  TNOXExprTree ParseConstraintAction(TNOXTokenOperator action, TNOXParseOptions options);
  TNOXExprTree ParseColumnAction(TNOXTokenOperator action, TNOXParseOptions options);
  void ParseViewDefinition(TNOXExprToken& statement, TNOXParseOptions options);
  void ParseRoutineDefinition(TNOXExprToken& statement, TNOXParseOptions options, bool function);
  void ParseStoreDefinition(TNOXExprToken& statement);
  // first p or second p: the value in the slot of the word written, nil in the other.
  void ParseEitherValue(TNOXExprToken& statement, StringView first, StringView second);

  // ---- Statements (noxparser_stmt.cpp, noxparser_admin.cpp)
  void FillStatementsTable();
  // The query node of INSERT, UPDATE and DELETE FROM (by the statement's operator) with its target table.
  TNOXExprToken& AddTargetQuery(TNOXExprToken& statement, TNOXParseOptions options);
  void ParseTargetWhere(TNOXExprToken& query, TNOXParseOptions options);
  TNOXExprTree ParseSelectStatement(TNOXParseOptions options);
  TNOXExprTree ParseInsertStatement(TNOXParseOptions options);
  TNOXExprTree ParseUpdateStatement(TNOXParseOptions options);
  TNOXExprTree ParseDeleteStatement(TNOXParseOptions options);
  TNOXExprTree ParseCreateStatement(TNOXParseOptions options);
  TNOXExprTree ParseAlterStatement(TNOXParseOptions options);
  TNOXExprTree ParseObjectStatement(TNOXParseOptions options, bool create);
  void ParseModuleObject(TNOXExprToken& statement, const TNOXNameRule& rule, bool create, bool filter);
  const TNOXObjectKind* AcceptObjectKind();
  TNOXExprTree ParseObjectName(const TNOXObjectKind& kind, TNOXParseOptions options);
  TNOXExprTree ParseDropStatement(TNOXParseOptions options);
  TNOXExprTree ParseRenameStatement(TNOXParseOptions options);
  TNOXExprTree ParseEnableStatement(TNOXParseOptions options);
  TNOXExprTree ParseDisableStatement(TNOXParseOptions options);
  TNOXExprTree ParseSwitchStatement(TNOXParseOptions options, TNOXTokenOperator op);
  TNOXExprTree ParseResetStatement(TNOXParseOptions options);
  // A root of op after the verb and the required words.
  TNOXExprTree NewStatement(TNOXTokenOperator op, std::initializer_list<StringView> words);
  TNOXExprTree ParseTableList(const String& databaseName);
  TNOXExprTree ParseMigratorParameters();
  String ParseDatabaseSlot(TNOXExprToken& statement);
  void ParseStoreSlot(TNOXExprToken& statement, StringView word);
  void ParseNameClause(TNOXExprToken& statement, const TNOXNameRule& rule);
  void ParseIncludeCatalog(TNOXExprToken& statement, bool restore);
  TNOXExprTree ParseGrantStatement(TNOXParseOptions options);
  TNOXExprTree ParseRevokeStatement(TNOXParseOptions options);
  TNOXExprTree ParseAuthorizationStatement(TNOXParseOptions options, bool grant);
  TNOXExprTree ParseBackupStatement(TNOXParseOptions options);
  TNOXExprTree ParseRestoreStatement(TNOXParseOptions options);
  TNOXExprTree ParseCompareStatement(TNOXParseOptions options);
  TNOXExprTree ParseMigrateStatement(TNOXParseOptions options);
  TNOXExprTree ParseSetStatement(TNOXParseOptions options);
  TNOXExprTree ParsePublishStatement(TNOXParseOptions options);
  TNOXExprTree ParseUnpublishStatement(TNOXParseOptions options);
  TNOXExprTree ParseSaveStatement(TNOXParseOptions options);
  TNOXExprTree ParseLoadStatement(TNOXParseOptions options);
  TNOXExprTree ParseImportStatement(TNOXParseOptions options);
  TNOXExprTree ParseExportStatement(TNOXParseOptions options);
  TNOXExprTree ParseTransferStatement(TNOXParseOptions options, bool import);
  TNOXExprTree ParseMaintenanceTable(TNOXTokenOperator op, TNOXParseOptions options);
  TNOXExprTree ParseRepairStatement(TNOXParseOptions options);
  TNOXExprTree ParseVerifyStatement(TNOXParseOptions options);
  TNOXExprTree ParseOptimizeStatement(TNOXParseOptions options);
  TNOXExprTree ParseEmptyStatement(TNOXParseOptions options);
  TNOXExprTree ParseDisconnectStatement(TNOXParseOptions options);
  TNOXExprTree ParseRemoveStatement(TNOXParseOptions options);
  TNOXExprTree ParseCopyStatement(TNOXParseOptions options);

  // ---- Routines and control statements (noxparser_routine.cpp)
  TNOXExprTree ParseRoutine(TNOXParseOptions options, StringView kindWord, const TNOXNameRule& rule);
  TNOXExprTree ParseStatementList(TNOXParseOptions options, std::span<const StringView> ends);
  TNOXExprTree ParseBody(TNOXParseOptions options);
  void FillControlsTable();
  // The control node of the current word's operator; reads the word.
  TNOXExprTree NewControl();
  // With poConvertDynamic, a column or function reference becomes a VarChar constant of its name.
  TNOXExprTree ConvertDynamic(TNOXExprTree value, TNOXParseOptions options);
  void ParseLoopEnd(StringView word, const String& label);
  TNOXExprTree ParseUsingValues(TNOXParseOptions options);
  void ParsePairValues(TNOXExprToken& list, TNOXParseOptions options, bool primaries);
  void ParsePairColumns(TNOXExprToken& list, TNOXParseOptions options);
  TNOXExprTree ParseDeclareControl(TNOXParseOptions options, const String& label);
  TNOXExprTree ParseRaiseControl(TNOXParseOptions options, const String& label);
  TNOXExprTree ParseSetControl(TNOXParseOptions options, const String& label);
  TNOXExprTree ParseAbortControl(TNOXParseOptions options, const String& label);
  TNOXExprTree ParseRetryControl(TNOXParseOptions options, const String& label);
  TNOXExprTree ParseIfControl(TNOXParseOptions options, const String& label);
  TNOXExprTree ParseCaseControl(TNOXParseOptions options, const String& label);
  TNOXExprTree ParseLoopControl(TNOXParseOptions options, const String& label);
  TNOXExprTree ParseRepeatControl(TNOXParseOptions options, const String& label);
  TNOXExprTree ParseWhileControl(TNOXParseOptions options, const String& label);
  TNOXExprTree ParseJumpControl(TNOXParseOptions options, const String& label);
  TNOXExprTree ParseCallControl(TNOXParseOptions options, const String& label);
  TNOXExprTree ParseUseControl(TNOXParseOptions options, const String& label);
  TNOXExprTree ParseStartControl(TNOXParseOptions options, const String& label);
  TNOXExprTree ParseCommitControl(TNOXParseOptions options, const String& label);
  TNOXExprTree ParseRollbackControl(TNOXParseOptions options, const String& label);
  TNOXExprTree ParseExecuteControl(TNOXParseOptions options, const String& label);
  TNOXExprTree ParsePrepareControl(TNOXParseOptions options, const String& label);
  TNOXExprTree ParseUnprepareControl(TNOXParseOptions options, const String& label);
  TNOXExprTree ParseOpenControl(TNOXParseOptions options, const String& label);
  TNOXExprTree ParseCursorControl(TNOXParseOptions options, const String& label);
  TNOXExprTree ParseFetchControl(TNOXParseOptions options, const String& label);
  TNOXExprTree ParseInsertControl(TNOXParseOptions options, const String& label);
  TNOXExprTree ParseUpdateControl(TNOXParseOptions options, const String& label);
  TNOXExprTree ParseDeleteControl(TNOXParseOptions options, const String& label);

  TNOXCompiledExpr* FExpr = nullptr;
  StringView FText;
  int32_t FTextLength = 0;
  std::array<TNOXParseRoutine, toUPPER - toABORTED + 1> FFunctionsTable{};
  std::array<TNOXParseRoutine, toVERIFYTABLE - toALTER + 1> FStatementsTable{};
  std::array<TNOXControlRoutine, toWHILE - toABORT + 1> FControlsTable{};
  // Set once a password has been read: errors stop quoting the text they found.
  bool FConcealText = false;
  Char FToken = tkEnd;
  int32_t FPos = 1;
  int32_t FTokenPos = 1;
  int32_t FTokenLinePos = 1;
  int32_t FTokenLine = 1;
  int32_t FLiteralTokenPos = 1;
  int32_t FControlLine = 1;
  int32_t FLine = 1;
  int32_t FLinePos = 1;
  Char FSaveToken = tkEnd;
  int32_t FSavePos = 1;
  int32_t FSaveTokenPos = 1;
  int32_t FSaveTokenLinePos = 1;
  int32_t FSaveTokenLine = 1;
  int32_t FSaveLine = 1;
  int32_t FSaveLinePos = 1;
  std::vector<int32_t> FLiteralStack;
  int32_t FDepth = 0;
};

// Counts nesting through primaries and queries; refuses texts nested deeper than kMaxParseDepth.
class TNOXExprParser::TDepthGuard {
public:
  explicit TDepthGuard(TNOXExprParser& parser) : FParser(parser) {
    if (++FParser.FDepth > kMaxParseDepth) {
      --FParser.FDepth;
      FParser.InvalidError(u"expression nested too deeply");
    }
  }
  ~TDepthGuard() { --FParser.FDepth; }
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;

private:
  TNOXExprParser& FParser;
};

}  // namespace nox
