// The parser object: keyword tables, the lexer, the token helpers and the error texts.
#include "noxparser.h"

#include <vector>

#include "noxerror.h"
#include "noxstring.h"
#include "noxvocab.h"

namespace nox {

// Reads the bound text as one current token at a time and gives the parse routines their checks,
// lookups, new nodes and errors. Initialize comes first; after it, each NextToken skips blanks and
// comments, marks the token's start and leaves FPos just behind its end. The helpers work out
// text, column and keyword matches from those shared positions on demand, and peeking saves and
// restores them in a single slot. Errors go through Raise, which does not return. The operator
// arrays run parallel to the word tables: index i in one belongs to index i in the other, so a
// repeated operator serves several words.
const std::array<TNOXTokenOperator, 88> FunctionOperators = {
    toABORTED, toABS, toACOS, toTRIMBOTH, toASIN, toATAN, toATAN2, toAVG, toBOF, toCARDINALITY,
    toICASE, toCAST, toCEILING, toCEILING, toLENGTH, toLENGTH, toCOALESCE, toCOLCOUNT,
    toCOLNAME, toCONCAT, toCOS, toCOT, toCOUNT, toCURCOMPUTER, toCURDATABASE,
    toCURDATE, toCURGUID, toCURTIME, toCURTIMESTAMP, toCURUSER,
    toCURVERSION, toDEGREES, toEOF, toERRORCODE, toERRORMSG, toEXISTS, toEXP, toEXTRACT,
    toFLOOR, toIIF, toIFNULL, toINTRANS, toLASTIDENTITY, toLOWER, toLEFT, toLENGTH, toLIST,
    toLOG, toLOADINGUPDATES, toLOG, toLOG10, toLOWER, toTRIMLEADING, toMAX, toMIN, toNULLIF, toOCCURS,
    toOPERATION, toPI, toPOS, toPOS, toPOWER, toQUOTEDSTR, toRADIANS, toRAND, toREPEATSTR,
    toREPLACE, toRIGHT, toROUND, toROWCOUNT, toROWSAFFECTED, toTRIMTRAILING, toRUNSUM, toSENSITIVE, toSIGN,
    toSIN, toSQRT, toSTDDEV, toSTMTRESULT, toSUBSTRING, toSUBSTRING, toSUM, toTAN, toTRIM, toTRUNCATE,
    toTRUNCATE, toUPPER, toUPPER};

const std::array<TNOXTokenOperator, 32> StatementOperators = {
    toALTER, toBACKUPDB, toCOMPAREDB, toCOPYFILE, toCREATE, toDELETE, toDISABLE, toDISCONNECTSESSION,
    toDROP, toEMPTYTABLE, toENABLE, toEXPORTTABLE, toGRANT, toIMPORTTABLE, toINSERT, toLOADDBUPDATES,
    toMIGRATEDB, toOPTIMIZETABLE, toPUBLISH, toREMOVESESSION, toRENAME, toREPAIRTABLE, toRESET, toRESTOREDB,
    toREVOKE, toSAVEDBUPDATES, toSELECT, toSETDYN, toSELECT, toUNPUBLISH, toUPDATE, toVERIFYTABLE};

const std::array<TNOXTokenOperator, 27> ControlOperators = {
    toABORT, toCALL, toCASE, toCLOSE, toCOMMIT, toDECLARE, toDELETECURSOR, toEXECUTE, toFETCH,
    toIF, toINSERTCURSOR, toITERATE, toLEAVE, toLOOP, toOPEN, toPREPARE, toRAISE, toREFRESH,
    toREPEAT, toRETRY, toROLLBACK, toSET, toSTARTTRANS, toUNPREPARE, toUPDATECURSOR, toUSEDB, toWHILE};

// These checks compare sizes only. Two entries swapped within a table still compile and would send
// a word to the wrong operator, so a new keyword must go in at the same index on both sides.
static_assert(FunctionOperators.size() == FunctionNames.size());
static_assert(StatementOperators.size() == StatementVerbs.size());
static_assert(ControlOperators.size() == ProceduralVerbs.size());

namespace {

constexpr StringView kMsgMissing = u"Missing %s";
// Stands for the text found once a statement has shown a password.
constexpr StringView kConcealed = u"(text not shown)";

template <size_t N>
TNOXTokenOperator LookupWord(const std::array<StringView, N>& words, const std::array<TNOXTokenOperator, N>& ops,
                             StringView text) {
  const int32_t index = FindWord(words, text);
  return index < 0 ? toNONE : ops[static_cast<size_t>(index)];
}

// The first node (depth first, the root at depth 1) deeper than maxDepth, or nil; an explicit
// stack keeps the walk itself off the call stack.
const TNOXExprToken* FindNodeDeeperThan(const TNOXExprToken* root, int32_t maxDepth) {
  // Each entry pairs a node with its depth. The last one pushed is visited first, so arguments are
  // taken from last to first, then the left operand, then the right.
  std::vector<std::pair<const TNOXExprToken*, int32_t>> stack;
  if (root) stack.emplace_back(root, 1);
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    // With a limit of 2000 the root counts as 1, so a node at depth 2000 passes and its child at
    // 2001 is returned.
    if (depth > maxDepth) return node;
    for (const TNOXExprToken* child : {node->RightToken(), node->LeftToken()})
      if (child) stack.emplace_back(child, depth + 1);
    for (const TNOXExprToken* arg : node->ArgumentTokens())
      if (arg) stack.emplace_back(arg, depth + 1);
  }
  return nullptr;
}

}  // namespace

TNOXExprParser::TNOXExprParser() {
  FillFunctionsTable();
  FillStatementsTable();
  FillControlsTable();
}

// A null expression is accepted: the text is then empty and the first token is tkEnd. The parser
// is reused, so state that a failed parse may have left behind, such as open literals or concealed
// error text, is cleared here. NextToken must stay last because it reads the positions set above
// it.
void TNOXExprParser::Initialize(TNOXCompiledExpr* exprToParse) {
  FExpr = exprToParse;
  FText = FExpr ? StringView(FExpr->Expression()) : StringView();
  FTextLength = static_cast<int32_t>(FText.size());
  FToken = tkEnd;
  FPos = FTokenPos = FTokenLinePos = FTokenLine = FLine = FLinePos = 1;
  FLiteralTokenPos = 1;
  FControlLine = 1;
  FLiteralStack.clear();
  FLiteralStack.reserve(16);
  FDepth = 0;
  FConcealText = false;
  NextToken();
}

// ---------------------------------------------------------------------------------------------
// Lexer

int32_t TNOXExprParser::Column() const {
  // Columns count from 1: a token at position 12 on a line that starts at position 10 has column
  // 3.
  if (!AtEnd(FTokenPos)) return FTokenPos - FTokenLinePos + 1;
  if (AtEnd(FTokenLinePos)) return 1;
  // At the end of the text this gives the length of the last line, so "ab" yields 2. An empty last
  // line was answered with 1 just above.
  return FTextLength - FTokenLinePos + 1;
}

// The caller must have checked AtEnd, as CharAt does no bounds check of its own. CR LF is taken in
// one call and counts as one line: with the pair at positions 3 and 4, FPos and FLinePos both
// become 5.
void TNOXExprParser::ReadChar() {
  const Char c = CharAt(FPos);
  ++FPos;
  if (c == u'\r' && !AtEnd(FPos) && CharAt(FPos) == u'\n') ++FPos;
  if (c == u'\r' || c == u'\n') {
    ++FLine;
    FLinePos = FPos;
  }
}

// A quoted token can run over several lines, moving FLine and FLinePos on. Copies taken at its
// start keep the token's own line and column available afterwards.
void TNOXExprParser::MarkTokenStart() {
  FTokenPos = FPos;
  FTokenLinePos = FLinePos;
  FTokenLine = FLine;
}

void TNOXExprParser::SkipBlanksAndComments() {
  for (;;) {
    if (AtEnd(FPos)) return;
    const Char c = CharAt(FPos);
    if (IsWhitespaceChar(c)) {
      ReadChar();
    } else if (c == u'-' && !AtEnd(FPos + 1) && CharAt(FPos + 1) == u'-') {
      while (!AtEnd(FPos) && !IsLineBreakChar(CharAt(FPos))) ReadChar();
    } else if (c == u'/' && !AtEnd(FPos + 1) && CharAt(FPos + 1) == u'*') {
      ReadChar();
      ReadChar();
      for (;;) {
        if (AtEnd(FPos)) {
          // Moves the token start to the end of the text, so the error's column is where the
          // closing pair is missing, not where the comment began.
          MarkTokenStart();
          LexerMissingError(u'/');
        }
        if (CharAt(FPos) == u'*' && !AtEnd(FPos + 1) && CharAt(FPos + 1) == u'/') {
          ReadChar();
          ReadChar();
          break;
        }
        ReadChar();
      }
    } else {
      return;
    }
  }
}

void TNOXExprParser::ReadNumber() {
  while (!AtEnd(FPos) && IsDigitChar(CharAt(FPos))) ReadChar();
  for (;;) {
    if (AtEnd(FPos)) return;
    const Char c = CharAt(FPos);
    // Looking back one character needs FPos above 1, which holds because the callers start at a
    // digit or have just read the point. It separates "1e-5", where the minus follows the exponent
    // and stays in the number, from "1-5", which stops at the minus as the integer 1.
    const bool afterExponent = IsExponentChar(CharAt(FPos - 1));
    if (!(IsDigitChar(c) || c == u'.' || IsExponentChar(c) || (IsSignChar(c) && afterExponent))) return;
    ReadChar();
    FToken = tkFloat;
  }
}

// The token includes both quotes, and TokenText takes them off later. In 'it''s' the second quote
// is followed by another, so both are read and the string goes on to the last one.
void TNOXExprParser::ReadQuoted(Char quote, bool lineBreaksAllowed) {
  ReadChar();  // the opening quote
  for (;;) {
    if (AtEnd(FPos)) {
      MarkTokenStart();
      LexerMissingError(quote);
    }
    const Char c = CharAt(FPos);
    if (!lineBreaksAllowed && IsLineBreakChar(c)) {
      // For a quoted identifier the error is placed at the line break, where the closing quote was
      // due at the latest.
      MarkTokenStart();
      LexerMissingError(quote);
    }
    ReadChar();
    if (c != quote) continue;
    if (!AtEnd(FPos) && CharAt(FPos) == quote) {
      ReadChar();  // a doubled quote stands for one
      continue;
    }
    return;
  }
}

Char TNOXExprParser::NextToken() {
  SkipBlanksAndComments();
  MarkTokenStart();
  // FPos does not move here, so further calls at the end keep answering tkEnd.
  if (AtEnd(FPos)) return FToken = tkEnd;
  const Char c = CharAt(FPos);
  if (IsIdentifierStartChar(c)) {
    // Tested before the general word case, which would otherwise take the X as an identifier. The
    // quote must follow directly: in X 'ab' the X is a word and 'ab' a plain string.
    if ((c == u'X' || c == u'x') && !AtEnd(FPos + 1) && CharAt(FPos + 1) == u'\'') {
      ReadChar();
      // Marks again after the X, so the token starts at its quote and TokenText can strip it like
      // an ordinary string.
      MarkTokenStart();
      ReadQuoted(u'\'', true);
      return FToken = tkHexString;
    }
    while (!AtEnd(FPos) && IsIdentifierStartOrDigitChar(CharAt(FPos))) ReadChar();
    return FToken = tkWord;
  }
  if (c == u'#') {
    ReadChar();
    while (!AtEnd(FPos) && IsDigitChar(CharAt(FPos))) ReadChar();
    return FToken = tkCharCode;
  }
  if (c == u'\'') {
    ReadQuoted(u'\'', true);
    return FToken = tkString;
  }
  if (c == u'"') {
    ReadQuoted(u'"', false);
    return FToken = tkQuoted;
  }
  if (IsDigitChar(c)) {
    // Set before the call because ReadNumber changes it to tkFloat once it meets a point or
    // exponent after the leading digits.
    FToken = tkInteger;
    ReadNumber();
    return FToken;
  }
  if (c == u'.' && !AtEnd(FPos + 1) && IsDigitChar(CharAt(FPos + 1))) {
    ReadChar();
    ReadNumber();
    // For ".5" ReadNumber sees only the digits after the point and would leave FToken as it was,
    // so the code is set here.
    return FToken = tkFloat;
  }
  // Any other character is a token by itself with its own code, so "<=" arrives as two tokens.
  ReadChar();
  return FToken = c;
}

std::vector<TNOXNamePart> TNOXExprParser::ReadDottedName(int32_t position) {
  std::vector<TNOXNamePart> parts;
  // Positions below 1 are raised to 1, and one past the end yields an empty list. The line fields
  // stay as they were, so lines and columns taken afterwards do not describe this place.
  FPos = std::max(position, 1);
  NextToken();
  while (IsIdentifierToken()) {
    // The part must be stored before the next read, while FPos still stands right behind the
    // identifier. The length counts the quotes of a quoted part, the value does not.
    parts.push_back({FTokenPos, FPos - FTokenPos, TokenText(), FToken == tkQuoted});
    NextToken();
    if (!AcceptChar(u'.')) break;
  }
  return parts;
}

// ---------------------------------------------------------------------------------------------
// Token helpers

String TNOXExprParser::RawTokenText() const {
  if (FTokenPos > FTextLength || FPos <= FTokenPos) return String();
  const int32_t end = std::min(FPos, FTextLength + 1);
  return String(FText.substr(static_cast<size_t>(FTokenPos - 1), static_cast<size_t>(end - FTokenPos)));
}

String TNOXExprParser::TokenText() const {
  String raw = RawTokenText();
  switch (FToken) {
    case tkString:
    case tkHexString:  // the X before the quote is not part of the token
      // For 'it''s' the raw text has 7 characters; the middle 5 are kept and the doubled quote
      // becomes one, giving it's.
      return UndoubleChars(u'\'', StringView(raw).substr(1, raw.size() >= 2 ? raw.size() - 2 : 0));
    case tkQuoted:
      return UndoubleChars(u'"', StringView(raw).substr(1, raw.size() >= 2 ? raw.size() - 2 : 0));
    default:
      return UndoubleChars(u'"', UndoubleChars(u'\'', raw));
  }
}

bool TNOXExprParser::IsKeyword(StringView text) const {
  // A quoted identifier is never a keyword, so "select" in double quotes can serve as a name.
  if (FToken != tkWord) return false;
  return CompareTextIgnoreCase(FText.substr(static_cast<size_t>(FTokenPos - 1), static_cast<size_t>(FPos - FTokenPos)),
                               text) == 0;
}

template <class Test>
bool TNOXExprParser::PeekNext(Test test) {
  // There is only one save slot, so a test must not peek itself, and a state the caller saved
  // earlier is overwritten by any peek.
  SaveState();
  try {
    NextToken();
  } catch (...) {
    // Reading ahead can fail, for example on an unclosed string. The reader is put back before the
    // error travels on.
    RestoreState();
    throw;
  }
  const bool found = test();
  RestoreState();
  return found;
}

bool TNOXExprParser::PeekChar(Char c) { return PeekNext([&] { return IsChar(c); }); }

bool TNOXExprParser::PeekKeyword(StringView text) { return PeekNext([&] { return IsKeyword(text); }); }

void TNOXExprParser::ExpectChar(Char c) {
  if (!IsChar(c)) ExpectedCharError(c);
}

void TNOXExprParser::ExpectKeyword(StringView text) {
  if (!IsKeyword(text)) ExpectedError(text);
}

bool TNOXExprParser::AcceptChar(Char c) {
  if (!IsChar(c)) return false;
  NextToken();
  return true;
}

bool TNOXExprParser::AcceptKeyword(StringView text) {
  if (!IsKeyword(text)) return false;
  NextToken();
  return true;
}

void TNOXExprParser::RequireChar(Char c) {
  ExpectChar(c);
  NextToken();
}

void TNOXExprParser::RequireKeyword(StringView text) {
  ExpectKeyword(text);
  NextToken();
}

// Covers the lexer's position and token only. The literal stack, control line, nesting depth and
// concealment flag are not saved, so code that runs between save and restore must leave them
// balanced itself.
void TNOXExprParser::SaveState() {
  FSaveToken = FToken;
  FSavePos = FPos;
  FSaveTokenPos = FTokenPos;
  FSaveTokenLinePos = FTokenLinePos;
  FSaveTokenLine = FTokenLine;
  FSaveLine = FLine;
  FSaveLinePos = FLinePos;
}

void TNOXExprParser::RestoreState() {
  FToken = FSaveToken;
  FPos = FSavePos;
  FTokenPos = FSaveTokenPos;
  FTokenLinePos = FSaveTokenLinePos;
  FTokenLine = FSaveTokenLine;
  FLine = FSaveLine;
  FLinePos = FSaveLinePos;
}

void TNOXExprParser::BeginLiteral() {
  // Keeps the start of the enclosing literal, which the matching EndLiteral puts back.
  FLiteralStack.push_back(FLiteralTokenPos);
  FLiteralTokenPos = FTokenPos;
}

String TNOXExprParser::EndLiteral() {
  const int32_t start = std::min(FLiteralTokenPos, FTextLength + 1);
  // The text runs up to the current token, so blanks and comments before that token are included:
  // in "a + b )" started at 1, with ")" current at 7, the result is the 6 characters "a + b ". At
  // the end of the text the limit keeps the range within bounds.
  const int32_t end = std::min(FTokenPos, FTextLength + 1);
  String text = end > start ? String(FText.substr(static_cast<size_t>(start - 1), static_cast<size_t>(end - start)))
                            : String();
  if (!FLiteralStack.empty()) {
    FLiteralTokenPos = FLiteralStack.back();
    FLiteralStack.pop_back();
  }
  return text;
}

TNOXExprTree TNOXExprParser::NewToken(TNOXTokenType tokenType, TNOXTokenOperator tokenOperator) const {
  TNOXExprTree token(new TNOXExprToken);
  token->SetTokenType(tokenType);
  token->SetTokenOperator(tokenOperator);
  // A control node takes the line kept by MarkControlLine, while its column and position still
  // come from the current token. Nodes must therefore be made before reading past the token they
  // should point to.
  token->SetLine(tokenType == ttCONTROL ? FControlLine : FTokenLine);
  token->SetCol(Column());
  token->SetExprPos(FTokenPos);
  return token;
}

// The lookup goes by TokenText, so a quoted name with the same letters matches too. Callers that
// need a bare word must check the token's kind, unlike with IndexOfKeyword, which does so itself.
TNOXTokenOperator TNOXExprParser::LookupFunction() const {
  return LookupWord(FunctionNames, FunctionOperators, TokenText());
}

TNOXTokenOperator TNOXExprParser::LookupStatement() const {
  return LookupWord(StatementVerbs, StatementOperators, TokenText());
}

TNOXTokenOperator TNOXExprParser::LookupControl() const {
  return LookupWord(ProceduralVerbs, ControlOperators, TokenText());
}

int32_t TNOXExprParser::IndexOfKeyword(std::span<const StringView> words) const {
  if (FToken != tkWord) return -1;
  for (size_t i = 0; i < words.size(); ++i) {
    if (IsKeyword(words[i])) return static_cast<int32_t>(i);
  }
  return -1;
}

Char TNOXExprParser::GetLineTerm() const { return FExpr ? FExpr->LineTerm() : u';'; }

void TNOXExprParser::AppendListItem(String& text, StringView item) { AppendWithSeparator(text, item, u", "); }

TNOXExprParser::TNOXParseRoutine TNOXExprParser::FunctionRoutine(TNOXTokenOperator op) const {
  // Rejects toNONE and operators of other groups before they become an index. This relies on the
  // function operators lying together from toABORTED to toUPPER; an entry that was never filled is
  // null as well, so callers must test the result.
  if (op < toABORTED || op > toUPPER) return nullptr;
  return FFunctionsTable[static_cast<size_t>(op - toABORTED)];
}

// ---------------------------------------------------------------------------------------------
// Errors

void TNOXExprParser::Raise(const String& message) {
  // The line is the reader's, while the column belongs to the current token. With no expression
  // bound, the exception below is thrown directly.
  if (FExpr) FExpr->RaiseError(message, FLine, Column());
  // An expression class whose RaiseError returns still must not see a half-built tree.
  throw ENOXException(ErrSqlText, message, FLine, Column());
}

TNOXExprTree TNOXExprParser::Bounded(TNOXExprTree tree) {
  const TNOXExprToken* deep = FindNodeDeeperThan(tree.get(), kMaxTreeDepth);
  if (!deep) return tree;
  // The reader goes back to the token the node was made at, so that the error names it there.
  FPos = deep->ExprPos();
  FLine = deep->Line();
  // Reverses the sum in Column: a node at position 30 with column 5 gives a line start of 26, and
  // 30 - 26 + 1 is 5 again.
  FLinePos = deep->ExprPos() - deep->Col() + 1;
  // Reads the node's token anew so that the message quotes that token instead of the one where
  // parsing stopped.
  NextToken();
  InvalidError(u"expression nested too deeply");
}

String TNOXExprParser::FoundText() const { return FConcealText ? String(kConcealed) : RawTokenText(); }

void TNOXExprParser::ExpectedError(StringView item) {
  if (FToken == tkEnd) Raise(FormatMsg(kMsgMissing, {item}));
  const String found = FoundText();
  Raise(FormatMsg(kMsgExpectedButFound, {item, found}));
}

void TNOXExprParser::ExpectedCharError(Char c) {
  const StringView item(&c, 1);
  // A token that starts on a line break has no printable text to quote, so it is reported as
  // missing, like the end of the text.
  if (FToken == tkEnd || AtEnd(FTokenPos) || IsLineBreakChar(CharAt(FTokenPos))) {
    Raise(FormatMsg(kMsgMissing, {item}));
  }
  const String found = FoundText();
  Raise(FormatMsg(kMsgExpectedButFound, {item, found}));
}

void TNOXExprParser::LexerMissingError(Char c) {
  // FToken still holds the previous token's code at this point. Setting tkEnd makes the error read
  // "Missing" whatever character stands there.
  FToken = tkEnd;
  ExpectedCharError(c);
}

void TNOXExprParser::InvalidError(StringView reason) {
  const String found = FoundText();
  Raise(FormatMsg(kMsgInvalidExpression, {found, reason}));
}

}  // namespace nox
