// Token trees: the one node class of all parsed SQL and the three enumerations every tree uses.
//
// A text (expression, query, statement, routine body) parses into a tree of TNOXExprToken nodes.
// The kind of a node is its token type, the operation its token operator, and the parts of a
// construct sit in fixed argument slots, so every stage reads a construct by position. A function
// call is always a ttFUNCREF node (built-in functions by operator, stored functions as toUDF);
// ttFUNCTION is only the root of a stored function's routine tree.
//
// Ownership: a node owns its left and right operands and its non-nil arguments. Deleting one node
// frees only its attached value; whole trees go through FreeExprTree or TNOXExprTree
// (noxexpr_tree.h). UpperToken, SourceToken, TargetToken, AssignedToken and FilterObject never own.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include "noxdefs.h"

namespace nox {

class TNOXValue;

// Frees a token's attached value; defined where the value class is complete.
struct TNOXValueDeleter {
  void operator()(TNOXValue* value) const noexcept;
};
using TNOXValuePtr = std::unique_ptr<TNOXValue, TNOXValueDeleter>;

// Node kinds; the ordinals are fixed (kinds ending in REF refer to something declared elsewhere).
enum TNOXTokenType : uint8_t {
  ttNONE, ttARRAY, ttARRAYREF, ttARRAYELEMENTREF, ttAUTHORIZATION, ttBACKUP, ttBINARY, ttBLOCK,
  ttBLOCKCLAUSE, ttCLAUSE, ttCOLLATION, ttCOLLATIONREF, ttCOLUMN, ttCOLUMNREF, ttCONST, ttCONSTRAINT,
  ttCONTROL, ttCURSOR, ttCURSORREF, ttDATABASE, ttDATATYPE, ttDYNPARAM, ttDYNPARAMREF, ttDYNSTATEMENT,
  ttEXTBINARY, ttFILE, ttFUNCREF, ttFUNCTION, ttINDEX, ttJOB, ttJOIN, ttLINKEDCOLUMNREF, ttMIGRATOR,
  ttMODULE, ttPARAM, ttPARAMREF, ttPRIVILEGE, ttPROCEDURE, ttPROCREF, ttQUERY, ttROLE, ttROWCOLUMNREF,
  ttROWVALUE, ttROWVARIABLE, ttSCRIPT, ttSELECTCOLUMN, ttSELECTCOLUMNREF, ttSTATEMENT, ttSTATEMENTREF,
  ttSTORE, ttTABLE, ttTABLEREF, ttTEXTFILTER, ttTRIGGER, ttUNARY, ttUPDATES, ttUSER, ttVARIABLE,
  ttVARIABLEREF, ttVIEW, ttWORDGEN,
};

// Operations, functions, predicates, clauses and statements; the ordinals and groups are fixed.
enum TNOXTokenOperator : uint16_t {
  // 0: none
  toNONE,
  // 1..16: operators
  toADD, toAND, toDIV, toEQ, toGE, toGT, toLE, toLT, toMOD, toMUL, toNE, toNEGATE, toNOT, toOR, toSUB,
  toSUBINTERVAL,
  // 17..109: built-in functions
  toABORTED, toABS, toACOS, toASIN, toATAN, toATAN2, toAVG, toBOF, toCARDINALITY, toCASEOPTION,
  toCASERESULT, toCAST, toCEILING, toCOALESCE, toCOLCOUNT, toCOLNAME, toCONCAT, toCOS, toCOT, toCOUNT,
  toCURCOMPUTER, toCURDATABASE, toCURDATE, toCURGUID, toCURTIME, toCURTIMESTAMP, toCURUSER, toCURVERSION,
  toDEGREES, toEOF, toERRORCODE, toERRORMSG, toEXISTS, toEXP, toEXTRACT, toEXTRACTDAY, toEXTRACTDAYOFWEEK,
  toEXTRACTDAYOFYEAR, toEXTRACTHOUR, toEXTRACTMINUTE, toEXTRACTMONTH, toEXTRACTMSECOND, toEXTRACTSECOND,
  toEXTRACTWEEK, toEXTRACTYEAR, toFLOOR, toICASE, toIFNULL, toIIF, toINTRANS, toLASTIDENTITY, toLEFT,
  toLENGTH, toLIST, toLOADINGUPDATES, toLOG, toLOG10, toLOWER, toMAX, toMIN, toNULLIF, toOCCURS,
  toOPERATION, toPI, toPOS, toPOWER, toQUOTEDSTR, toRADIANS, toRAND, toREPEATSTR, toREPLACE, toRIGHT,
  toROUND, toROWCOUNT, toROWSAFFECTED, toRUNSUM, toSENSITIVE, toSIGN, toSIN, toSQRT, toSTDDEV, toSTMTRESULT,
  toSUBSTRING, toSUM, toSUMSQUARE, toTAN, toTRIM, toTRIMBOTH, toTRIMLEADING, toTRIMTRAILING, toTRUNCATE,
  toUDF, toUPPER,
  // 110..121: predicates
  toBETWEEN, toCONTAINS, toCONTAINSANY, toIN, toISNOTNULL, toISNULL, toLIKE, toNOTBETWEEN, toNOTCONTAINS,
  toNOTCONTAINSANY, toNOTIN, toNOTLIKE,
  // 122..142: query clauses, joins and set operations
  toALL, toASC, toCOLLATE, toCORRELATED, toCROSSJOIN, toDERIVED, toDESC, toDISTINCT, toEXCEPT, toEXCEPTALL,
  toINNERJOIN, toINTERSECT, toINTERSECTALL, toJOINOPTIMIZECOSTS, toLEFTOUTERJOIN, toNOJOINOPTIMIZE, toRANGE,
  toRIGHTOUTERJOIN, toUNION, toUNIONALL, toUNCORRELATED,
  // 143..181: trigger, constraint, column and parameter options
  toAFTERALL, toAFTERDELETE, toAFTERINSERT, toAFTERLOAD, toAFTERUPDATE, toBEFOREALL, toBEFOREDELETE,
  toBEFOREINSERT, toBEFORELOAD, toBEFOREUPDATE, toCASCADE, toCHECK, toCOMPUTED, toDEFAULT,
  toDEFAULTIDENTITY, toDROPDEFAULT, toERRORALL, toERRORDELETE, toERRORINSERT, toERRORLOAD, toERRORUPDATE,
  toFOREIGNKEY, toGENERATED, toIDENTITY, toIFOPTION, toIFRESULT, toINPUT, toINPUTOUTPUT, toMOVECOLUMN,
  toNAMED, toOUTPUT, toPRIMARYKEY, toRESTARTIDENTITY, toRESTRICT, toRESULT, toSETDESC, toSETDEFAULT,
  toSETNULL, toUNIQUE,
  // 182..214: control statements
  toABORT, toCALL, toCASE, toCLOSE, toCOMMIT, toDECLARE, toDELETECURSOR, toEXECUTE, toEXECUTEIMMEDIATE,
  toFETCH, toFOR, toIF, toINSERTCURSOR, toITERATE, toLEAVE, toLOOP, toOPEN, toPREPARE, toRAISE, toREFRESH,
  toREPEAT, toRETRY, toRETURN, toROLLBACK, toSET, toSETLOGMSG, toSETPROGRESS, toSETSTATUSMSG, toSTARTTRANS,
  toUNPREPARE, toUPDATECURSOR, toUSEDB, toWHILE,
  // 215..256: SQL statements
  toALTER, toBACKUPDB, toBACKUPSSTORE, toCOMPAREDB, toCOPYFILE, toCREATE, toDELETE, toDELETEFILE, toDISABLE,
  toDISCONNECTSESSION, toDROP, toEMPTYTABLE, toENABLE, toEXPORTTABLE, toFILESSTORE, toGRANT,
  toGRANTPRIVILEGES, toGRANTROLES, toIMPORTTABLE, toINFOCOLLATE, toINSERT, toLOADDBUPDATES, toMIGRATEDB,
  toOPTIMIZETABLE, toPUBLISH, toREMOVESESSION, toRENAME, toRENAMEFILE, toREPAIRTABLE, toRESET, toRESTOREDB,
  toREVOKE, toREVOKEPRIVILEGES, toREVOKEROLES, toSAVEDBUPDATES, toSELECT, toSETDYN, toSETMIGRATOR,
  toUNPUBLISH, toUPDATE, toUPDATESSTORE, toVERIFYTABLE,
};

// What a parse entry point accepts; bit N of TNOXParseOptions is the option of ordinal N.
enum TNOXParseOption : uint8_t {
  poAllowAggregates, poAllowAllColumns, poAllowParameters, poAllowOutParameters, poNoParameters,
  poAllowQueryParameters, poAllowQueries, poAllowDatabaseUse, poAllowExceptionHandling,
  poAllowDatabaseQualifier, poAllowSchemaQualifier, poAllowTableQualifier, poAllowCursorReturn,
  poColumnsRequired, poColumnsNotAllowed, poAllowDirection, poAllowDeclarations, poRequireLineTerm,
  poRequireReturn, poNoUDFs, poNoOrderBy, poRequireNamedBlock, poNoCollationRef, poAllowContains,
  poCheckEndRoutine, poAllowRetry, poAllowInto, poCheckForNotNull, poNoRange, poAllowRowValues,
  poForceRowValues, poConvertDynamic,
};

// A set of parse options held in 32 bits.
class TNOXParseOptions {
public:
  constexpr TNOXParseOptions() = default;
  constexpr TNOXParseOptions(std::initializer_list<TNOXParseOption> options) {
    for (TNOXParseOption option : options) FBits |= Bit(option);
  }
  static constexpr TNOXParseOptions FromBits(uint32_t bits) { TNOXParseOptions o; o.FBits = bits; return o; }
  constexpr uint32_t Bits() const { return FBits; }
  constexpr bool Contains(TNOXParseOption option) const { return (FBits & Bit(option)) != 0; }
  // The set with the options of other added, or removed.
  constexpr TNOXParseOptions operator+(TNOXParseOptions other) const { return FromBits(FBits | other.FBits); }
  constexpr TNOXParseOptions operator-(TNOXParseOptions other) const { return FromBits(FBits & ~other.FBits); }
  constexpr bool operator==(const TNOXParseOptions&) const = default;

private:
  static constexpr uint32_t Bit(TNOXParseOption option) { return uint32_t{1} << option; }
  uint32_t FBits = 0;
};

// toEQ, toGE, toGT, toLE, toLT and toNE.
constexpr bool IsComparisonOperator(TNOXTokenOperator op) {
  return (op >= toEQ && op <= toLT) || op == toNE;
}
// The built-in functions toABORTED..toUPPER (toUDF included).
constexpr bool IsFunctionOperator(TNOXTokenOperator op) { return op >= toABORTED && op <= toUPPER; }
// The aggregates AVG, COUNT, LIST, MAX, MIN, RUNSUM, STDDEV, SUM and SUMSQUARE.
constexpr bool IsAggregateOperator(TNOXTokenOperator op) {
  switch (op) {
    case toAVG: case toCOUNT: case toLIST: case toMAX: case toMIN:
    case toRUNSUM: case toSTDDEV: case toSUM: case toSUMSQUARE:
      return true;
    default:
      return false;
  }
}
// The predicates toBETWEEN..toNOTLIKE.
constexpr bool IsPredicateOperator(TNOXTokenOperator op) { return op >= toBETWEEN && op <= toNOTLIKE; }
// The text-search predicates CONTAINS, CONTAINS ANY and their negations.
constexpr bool IsTextSearchOperator(TNOXTokenOperator op) {
  return op == toCONTAINS || op == toCONTAINSANY || op == toNOTCONTAINS || op == toNOTCONTAINSANY;
}

// The syntax errors of the parser and the validater: what was expected and the token found; an
// invalid expression's token and why.
inline constexpr StringView kMsgExpectedButFound = u"Expected %s but instead found %s";
inline constexpr StringView kMsgInvalidExpression = u"Invalid expression %s found, %s";

// Collation bits that make comparisons insensitive.
constexpr int32_t kCollationIgnoreCaseBit = 20;
constexpr int32_t kCollationIgnoreAccentBit = 21;
constexpr int32_t kCollationIgnoreKanaBit = 22;
constexpr int32_t kCollationIgnoreWidthBit = 23;
// No collation recorded for a comparison: it compares under its left operand's collation.
constexpr int32_t kNoCompareCollation = -1;

// One node of a parsed SQL tree.
class TNOXExprToken {
public:
  // An empty node: numbers 0, texts empty, links nil, Position -1.
  TNOXExprToken();
  // Frees the attached value only; operands and arguments stay (FreeExprTree frees trees).
  virtual ~TNOXExprToken();
  TNOXExprToken(const TNOXExprToken&) = delete;
  TNOXExprToken& operator=(const TNOXExprToken&) = delete;

  // Copies every field of source; with copyReferences also its operands and arguments (shared,
  // re-parented to this node), otherwise nil operands and as many nil argument slots.
  virtual void Assign(const TNOXExprToken& source, bool copyReferences);
  // Equal kind, operator, ID, type attributes and partial length, and equal names without case;
  // with includeConstant two constants must also have equal texts without case.
  virtual bool Compare(const TNOXExprToken& other, bool includeConstant) const;
  // Bytes held by the node and the trees under it, with its texts, slots and owned value.
  virtual int64_t MemorySize() const;

  const String& TokenConstant() const { return FTokenConstant; }
  void SetTokenConstant(String value) { FTokenConstant = std::move(value); }
  TNOXTokenType TokenType() const { return FTokenType; }
  void SetTokenType(TNOXTokenType value) { FTokenType = value; }
  TNOXTokenOperator TokenOperator() const { return FTokenOperator; }
  void SetTokenOperator(TNOXTokenOperator value) { FTokenOperator = value; }
  int32_t TokenID() const { return FTokenID; }
  void SetTokenID(int32_t value) { FTokenID = value; }

  // Type attributes; the writers apply the engine's type rules when the value changes.
  int32_t DataType() const { return FDataType; }
  void SetDataType(int32_t value);
  int32_t SubType() const { return FSubType; }
  void SetSubType(int32_t value);
  int32_t Length() const { return FLength; }
  void SetLength(int32_t value);
  // Sets the length, or the largest length the type can hold when value is beyond that.
  void SetLengthCapped(int64_t value);
  int32_t Scale() const { return FScale; }
  void SetScale(int32_t value);
  int32_t Collation() const { return FCollation; }
  void SetCollation(int32_t value) { FCollation = value; }
  bool IgnoreCase() const { return CollationBit(kCollationIgnoreCaseBit); }
  void SetIgnoreCase(bool value) { SetCollationBit(kCollationIgnoreCaseBit, value); }
  bool IgnoreAccent() const { return CollationBit(kCollationIgnoreAccentBit); }
  void SetIgnoreAccent(bool value) { SetCollationBit(kCollationIgnoreAccentBit, value); }
  bool IgnoreKana() const { return CollationBit(kCollationIgnoreKanaBit); }
  void SetIgnoreKana(bool value) { SetCollationBit(kCollationIgnoreKanaBit, value); }
  bool IgnoreWidth() const { return CollationBit(kCollationIgnoreWidthBit); }
  void SetIgnoreWidth(bool value) { SetCollationBit(kCollationIgnoreWidthBit, value); }
  int32_t PartialLength() const { return FPartialLength; }
  void SetPartialLength(int32_t value) { FPartialLength = value; }
  // The collation a comparison of two texts of different collations compares under: its left
  // operand's as written, kept when the operands are swapped. kNoCompareCollation elsewhere.
  int32_t CompareCollation() const { return FCompareCollation; }
  void SetCompareCollation(int32_t value) { FCompareCollation = value; }
  bool HasCompareCollation() const { return FCompareCollation != kNoCompareCollation; }

  // Marks of the condition optimiser.
  int32_t OptimizeType() const { return FOptimizeType; }
  void SetOptimizeType(int32_t value) { FOptimizeType = value; }
  int32_t LastOptimizeType() const { return FLastOptimizeType; }
  void SetLastOptimizeType(int32_t value) { FLastOptimizeType = value; }
  int32_t OptimizeCount() const { return FOptimizeCount; }
  void SetOptimizeCount(int32_t value) { FOptimizeCount = value; }
  int64_t OptimizeCost() const { return FOptimizeCost; }
  void SetOptimizeCost(int64_t value) { FOptimizeCost = value; }
  const String& OptimizeName() const { return FOptimizeName; }
  void SetOptimizeName(String value) { FOptimizeName = std::move(value); }
  const String& OptimizeHintName() const { return FOptimizeHintName; }
  void SetOptimizeHintName(String value) { FOptimizeHintName = std::move(value); }
  int32_t OptimizeNumber() const { return FOptimizeNumber; }
  void SetOptimizeNumber(int32_t value) { FOptimizeNumber = value; }
  int32_t Level() const { return FLevel; }
  void SetLevel(int32_t value) { FLevel = value; }

  // Where the construct was written.
  bool Parentheses() const { return FParentheses; }
  void SetParentheses(bool value) { FParentheses = value; }
  int32_t Line() const { return FLine; }
  void SetLine(int32_t value) { FLine = value; }
  int32_t Col() const { return FCol; }
  void SetCol(int32_t value) { FCol = value; }
  int32_t ExprPos() const { return FExprPos; }
  void SetExprPos(int32_t value) { FExprPos = value; }
  bool Breakpoint() const { return FBreakpoint; }
  void SetBreakpoint(bool value) { FBreakpoint = value; }

  // Names and bindings.
  const String& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(String value) { FDatabaseName = std::move(value); }
  bool DatabaseOpen() const { return FDatabaseOpen; }
  void SetDatabaseOpen(bool value) { FDatabaseOpen = value; }
  const String& SourceName() const { return FSourceName; }
  void SetSourceName(String value) { FSourceName = std::move(value); }
  TNOXExprToken* SourceToken() const { return FSourceToken; }
  void SetSourceToken(TNOXExprToken* value) { FSourceToken = value; }
  TNOXExprToken* TargetToken() const { return FTargetToken; }
  void SetTargetToken(TNOXExprToken* value) { FTargetToken = value; }
  const String& Name() const { return FName; }
  void SetName(String value) { FName = std::move(value); }
  const String& OriginName() const { return FOriginName; }
  void SetOriginName(String value) { FOriginName = std::move(value); }
  int32_t ID() const { return FID; }
  void SetID(int32_t value) { FID = value; }
  const String& CorrelationName() const { return FCorrelationName; }
  void SetCorrelationName(String value) { FCorrelationName = std::move(value); }
  const String& CorrelationDescription() const { return FCorrelationDescription; }
  void SetCorrelationDescription(String value) { FCorrelationDescription = std::move(value); }
  int32_t Position() const { return FPosition; }
  void SetPosition(int32_t value) { FPosition = value; }
  bool Hidden() const { return FHidden; }
  void SetHidden(bool value) { FHidden = value; }

  // Tree links. Storing an operand or argument makes this node its upper node.
  TNOXExprToken* UpperToken() const { return FUpperToken; }
  void SetUpperToken(TNOXExprToken* value) { FUpperToken = value; }
  TNOXExprToken* LeftToken() const { return FLeftToken; }
  void SetLeftToken(TNOXExprToken* value);
  TNOXExprToken* RightToken() const { return FRightToken; }
  void SetRightToken(TNOXExprToken* value);
  TNOXExprToken* AssignedToken() const { return FAssignedToken; }

  // Argument slots: NumArguments are in use; the array grows in steps of 8 and never shrinks.
  int32_t NumArguments() const { return FNumArguments; }
  // Sets the count, growing the array; slots that come into use read nil.
  void SetNumArguments(int32_t value);
  int32_t ArgumentTokensCapacity() const { return static_cast<int32_t>(FArgumentTokens.size()); }
  // The slots in use.
  std::span<TNOXExprToken* const> ArgumentTokens() const {
    return {FArgumentTokens.data(), static_cast<size_t>(FNumArguments)};
  }
  // The argument at index, nil for an empty slot or an index outside the slots in use.
  TNOXExprToken* Argument(int32_t index) const {
    return index >= 0 && index < FNumArguments ? FArgumentTokens[index] : nullptr;
  }
  // Appends value (nil allowed) as the last argument.
  void AddArgument(TNOXExprToken* value);
  // Inserts value at insertPos (0..NumArguments), moving later arguments up.
  void InsertArgument(int32_t insertPos, TNOXExprToken* value);
  // Removes the argument at deletePos without freeing it, moving later arguments down.
  void DeleteArgument(int32_t deletePos);
  // Stores value in the existing slot setPos.
  void SetArgument(int32_t setPos, TNOXExprToken* value);

  // The value attached by the evaluator (owned).
  TNOXValue* Value() const { return FValue.get(); }
  void SetValue(TNOXValuePtr value);
  // Hands the attached value to the caller; the node keeps none.
  TNOXValuePtr TakeValue();
  // The filter executor's object (not owned).
  void* FilterObject() const { return FFilterObject; }
  void SetFilterObject(void* value) { FFilterObject = value; }

  // True for the untyped constant NULL.
  bool NullConstant() const;
  // Copies the type attributes as they are; a ttDYNPARAM given VarChar or VarByte gets length 0.
  void AssignType(const TNOXExprToken& source);
  // Turns a fixed Char or GUID into VarChar, keeping the length.
  void AdjustCharType();
  // Copies Line, Col and ExprPos.
  void AssignPos(const TNOXExprToken& source);

private:
  bool CollationBit(int32_t bit) const { return (FCollation & (int32_t{1} << bit)) != 0; }
  void SetCollationBit(int32_t bit, bool value);
  void CheckSlot(int32_t index, int32_t limit) const;
  void Adopt(TNOXExprToken* child) { if (child) child->FUpperToken = this; }

  String FTokenConstant;
  TNOXTokenType FTokenType = ttNONE;
  TNOXTokenOperator FTokenOperator = toNONE;
  int32_t FTokenID = 0;
  int32_t FDataType = 0;
  int32_t FSubType = 0;
  int32_t FLength = 0;
  int32_t FScale = 0;
  int32_t FCollation = 0;
  int32_t FPartialLength = 0;
  int32_t FCompareCollation = kNoCompareCollation;
  int32_t FOptimizeType = 0;
  int32_t FLastOptimizeType = 0;
  int32_t FOptimizeCount = 0;
  int64_t FOptimizeCost = 0;
  String FOptimizeName;
  String FOptimizeHintName;
  int32_t FOptimizeNumber = 0;
  int32_t FLevel = 0;
  bool FParentheses = false;
  int32_t FLine = 0;
  int32_t FCol = 0;
  int32_t FExprPos = 0;
  bool FBreakpoint = false;
  String FDatabaseName;
  bool FDatabaseOpen = false;
  String FSourceName;
  TNOXExprToken* FSourceToken = nullptr;
  TNOXExprToken* FTargetToken = nullptr;
  String FName;
  String FOriginName;
  int32_t FID = 0;
  String FCorrelationName;
  String FCorrelationDescription;
  int32_t FPosition = -1;
  bool FHidden = false;
  TNOXExprToken* FUpperToken = nullptr;
  TNOXExprToken* FLeftToken = nullptr;
  TNOXExprToken* FRightToken = nullptr;
  int32_t FNumArguments = 0;
  std::vector<TNOXExprToken*> FArgumentTokens;  // size() is the capacity
  TNOXValuePtr FValue;
  void* FFilterObject = nullptr;
  TNOXExprToken* FAssignedToken = nullptr;
};

// An AND or OR node (ttBINARY).
inline bool IsAndOr(const TNOXExprToken& token) {
  return token.TokenType() == ttBINARY && (token.TokenOperator() == toAND || token.TokenOperator() == toOR);
}
// An AND node (ttBINARY).
inline bool IsAnd(const TNOXExprToken& token) { return token.TokenType() == ttBINARY && token.TokenOperator() == toAND; }
// The arguments in use of a list node; 0 for nil.
inline int32_t ItemCount(const TNOXExprToken* list) { return list != nullptr ? list->NumArguments() : 0; }

// The bytes of text's characters, as the memory sizes of tokens and expressions count them.
inline int64_t TextBytes(const String& text) { return static_cast<int64_t>(text.size() * sizeof(Char)); }

}  // namespace nox
