// The token node: type attributes through the engine's type rules, argument slots, assignment,
// node comparison and memory accounting.
#include "noxexpr.h"

#include <algorithm>

#include "noxexpr_tree.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxtype.h"
#include "noxvalue.h"

namespace nox {

namespace {

// Argument arrays grow in steps of this many slots.
constexpr int32_t kArgumentStep = 8;
// Tokens type text in the Unicode engine's terms; only the length matters, not the storage size.
constexpr int32_t kTokenCharacterSet = csUnicode;

}  // namespace

void TNOXValueDeleter::operator()(TNOXValue* value) const noexcept { delete value; }

TNOXExprToken::TNOXExprToken() = default;

TNOXExprToken::~TNOXExprToken() = default;

// Setting the type the node already has returns early, so the type rules do not run again over its
// present length, scale and collation.
void TNOXExprToken::SetDataType(int32_t value) {
  if (value == FDataType) return;
  int32_t size = 0;  // tokens keep no storage size
  ApplyDataType(kTokenCharacterSet, value, FDataType, FCollation, FScale, size, FLength, FSubType);
}

void TNOXExprToken::SetSubType(int32_t value) {
  if (value == FSubType) return;
  int32_t size = 0;
  ApplySubType(kTokenCharacterSet, FDataType, value, FCollation, FScale, size, FLength, FSubType);
}

void TNOXExprToken::SetLength(int32_t value) {
  if (value == FLength) return;
  int32_t size = 0;
  // A length no value could hold is not taken; the validator reports such declarations.
  (void)ApplyLength(kTokenCharacterSet, FDataType, FSubType, false, size, FLength, value);
}

void TNOXExprToken::SetLengthCapped(int64_t value) {
  const int64_t wanted = std::clamp<int64_t>(value, 0, INT32_MAX);
  int32_t size = 0;
  int32_t length = FLength;
  // Probes whether the type takes a candidate length. It works on the local size and length, so
  // the node's FLength stays untouched until SetLength is called with the final answer.
  const auto fits = [&](int64_t candidate) {
    return ApplyLength(kTokenCharacterSet, FDataType, FSubType, false, size, length, static_cast<int32_t>(candidate));
  };
  if (fits(wanted)) {
    SetLength(static_cast<int32_t>(wanted));
    return;
  }
  // The type's limit lies below wanted: a binary search over ApplyLength finds it without
  // repeating its size rule here.
  int64_t accepted = 0;
  int64_t refused = wanted;
  // Each step halves the gap while accepted moves only to lengths that fit and refused only to
  // lengths that do not. With a limit of 10 and 20 wanted, the middles 10, 15, 12 and 11 leave
  // accepted at 10 and refused at 11, which ends the loop.
  while (refused - accepted > 1) {
    const int64_t middle = accepted + (refused - accepted) / 2;
    (fits(middle) ? accepted : refused) = middle;
  }
  SetLength(static_cast<int32_t>(accepted));
}

void TNOXExprToken::SetScale(int32_t value) {
  if (value == FScale) return;
  // A Decimal scale outside 0..4 is not taken; the validator reports such declarations.
  (void)ApplyScale(FDataType, value, FScale);
}

// Changes one bit and keeps the rest of the collation number: setting bit 20 on collation 9 gives
// 1048576 + 9 = 1048585, and clearing it gives 9 again.
void TNOXExprToken::SetCollationBit(int32_t bit, bool value) {
  const int32_t mask = int32_t{1} << bit;
  FCollation = value ? (FCollation | mask) : (FCollation & ~mask);
}

// The operand held before is neither freed nor detached. A caller replacing an owned operand must
// take care of the old one first.
void TNOXExprToken::SetLeftToken(TNOXExprToken* value) {
  FLeftToken = value;
  Adopt(value);
}

void TNOXExprToken::SetRightToken(TNOXExprToken* value) {
  FRightToken = value;
  Adopt(value);
}

void TNOXExprToken::SetNumArguments(int32_t value) {
  if (value == FNumArguments) return;
  if (value < 0) throw Exception(u"Token argument count cannot be negative");
  // Rounds up to a whole number of steps: 8 arguments need 8 slots, 9 need 16. Growing may move
  // the array, so a span taken earlier from ArgumentTokens must not be used afterwards.
  const int32_t capacity = (value + kArgumentStep - 1) / kArgumentStep * kArgumentStep;
  if (capacity > ArgumentTokensCapacity()) FArgumentTokens.resize(static_cast<size_t>(capacity), nullptr);
  // Slots coming back into use may still hold nodes they held before the count was lowered.
  for (int32_t i = FNumArguments; i < value; ++i) FArgumentTokens[i] = nullptr;
  FNumArguments = value;
}

// The limit is exclusive. Callers that address an existing slot pass the argument count; an
// insertion passes one more, so that the position just past the end is valid.
void TNOXExprToken::CheckSlot(int32_t index, int32_t limit) const {
  if (index < 0 || index >= limit) throw Exception(u"Token argument position out of range");
}

void TNOXExprToken::AddArgument(TNOXExprToken* value) { InsertArgument(FNumArguments, value); }

void TNOXExprToken::InsertArgument(int32_t insertPos, TNOXExprToken* value) {
  CheckSlot(insertPos, FNumArguments + 1);
  SetNumArguments(FNumArguments + 1);
  // Moves from the top down so that no argument is overwritten before it has been copied.
  // Inserting X at 1 into A, B, C moves C to 3 and B to 2, then X takes slot 1.
  for (int32_t i = FNumArguments - 1; i > insertPos; --i) FArgumentTokens[i] = FArgumentTokens[i - 1];
  FArgumentTokens[insertPos] = value;
  Adopt(value);
}

// The removed node still names this node as its upper token, and the slot was the link that owned
// it. Fetch the pointer before the call if the node is to be freed or moved elsewhere.
void TNOXExprToken::DeleteArgument(int32_t deletePos) {
  CheckSlot(deletePos, FNumArguments);
  for (int32_t i = deletePos; i < FNumArguments - 1; ++i) FArgumentTokens[i] = FArgumentTokens[i + 1];
  // After the shift the last argument sits in two slots; clearing the old one leaves a single
  // reference to it.
  FArgumentTokens[FNumArguments - 1] = nullptr;
  --FNumArguments;
}

void TNOXExprToken::SetArgument(int32_t setPos, TNOXExprToken* value) {
  CheckSlot(setPos, FNumArguments);
  FArgumentTokens[setPos] = value;
  Adopt(value);
}

// Deletes the value attached before, so references obtained earlier through Value() become
// invalid.
void TNOXExprToken::SetValue(TNOXValuePtr value) { FValue = std::move(value); }

TNOXValuePtr TNOXExprToken::TakeValue() { return std::move(FValue); }

// The data type test keeps out a typed constant whose text happens to read NULL, such as a string
// literal.
bool TNOXExprToken::NullConstant() const {
  return FTokenType == ttCONST && FDataType == 0 && SameTextIgnoreCase(FTokenConstant, u"NULL");
}

// Writes the fields directly, because going through the setters would let the type rules alter
// attributes already copied. The partial length and the comparison collation are not part of the
// type and stay as they are. The token type tested at the end is this node's own, not that of
// source.
void TNOXExprToken::AssignType(const TNOXExprToken& source) {
  FDataType = source.FDataType;
  FSubType = source.FSubType;
  FLength = source.FLength;
  FScale = source.FScale;
  FCollation = source.FCollation;
  if (FTokenType == ttDYNPARAM && (FDataType == 1 || FDataType == 2) && FSubType == 0) FLength = 0;
}

void TNOXExprToken::AdjustCharType() {
  if (FDataType == 1 && FSubType != 0) FSubType = 0;
}

void TNOXExprToken::AssignPos(const TNOXExprToken& source) {
  FLine = source.FLine;
  FCol = source.FCol;
  FExprPos = source.FExprPos;
}

// The attached value is not copied; this node keeps the one it has. Its former operands and
// arguments are overwritten without being freed, so the target should not be the sole holder of a
// tree.
void TNOXExprToken::Assign(const TNOXExprToken& source, bool copyReferences) {
  FTokenConstant = source.FTokenConstant;
  FTokenType = source.FTokenType;
  FTokenOperator = source.FTokenOperator;
  FTokenID = source.FTokenID;
  FDataType = source.FDataType;
  FSubType = source.FSubType;
  FLength = source.FLength;
  FScale = source.FScale;
  FCollation = source.FCollation;
  FPartialLength = source.FPartialLength;
  FCompareCollation = source.FCompareCollation;
  FOptimizeType = source.FOptimizeType;
  FLastOptimizeType = source.FLastOptimizeType;
  FOptimizeCount = source.FOptimizeCount;
  FOptimizeCost = source.FOptimizeCost;
  FOptimizeName = source.FOptimizeName;
  FOptimizeHintName = source.FOptimizeHintName;
  FOptimizeNumber = source.FOptimizeNumber;
  FLevel = source.FLevel;
  FParentheses = source.FParentheses;
  AssignPos(source);
  FBreakpoint = source.FBreakpoint;
  FDatabaseName = source.FDatabaseName;
  FDatabaseOpen = source.FDatabaseOpen;
  FSourceName = source.FSourceName;
  FName = source.FName;
  FOriginName = source.FOriginName;
  FID = source.FID;
  FCorrelationName = source.FCorrelationName;
  FCorrelationDescription = source.FCorrelationDescription;
  FPosition = source.FPosition;
  FHidden = source.FHidden;

  // The copy points at the upper node of source, but that node does not refer back to the copy
  // until the caller stores it there.
  FUpperToken = source.FUpperToken;
  FSourceToken = source.FSourceToken;
  FTargetToken = source.FTargetToken;
  FFilterObject = source.FFilterObject;

  // With copyReferences the children end up under two nodes while their upper token names only
  // this one. Just one of the two nodes may later free them.
  SetLeftToken(copyReferences ? source.FLeftToken : nullptr);
  SetRightToken(copyReferences ? source.FRightToken : nullptr);
  SetNumArguments(source.FNumArguments);
  for (int32_t i = 0; i < FNumArguments; ++i) SetArgument(i, copyReferences ? source.FArgumentTokens[i] : nullptr);
  // Remembers the node this one was copied from. The link does not own it, so it must not be
  // followed once source has been freed.
  FAssignedToken = const_cast<TNOXExprToken*>(&source);
}

// Looks at this one node only. Operands and arguments are not compared, so equality of whole trees
// needs a walk by the caller.
bool TNOXExprToken::Compare(const TNOXExprToken& other, bool includeConstant) const {
  if (FTokenType != other.FTokenType || FTokenOperator != other.FTokenOperator || FTokenID != other.FTokenID ||
      FDataType != other.FDataType || FSubType != other.FSubType || FLength != other.FLength ||
      FScale != other.FScale || FCollation != other.FCollation || FPartialLength != other.FPartialLength) {
    return false;
  }
  if (!SameTextIgnoreCase(FDatabaseName, other.FDatabaseName) ||
      !SameTextIgnoreCase(FSourceName, other.FSourceName) ||
      !SameTextIgnoreCase(FCorrelationName, other.FCorrelationName) || !SameTextIgnoreCase(FName, other.FName)) {
    return false;
  }
  // Without includeConstant, the constants 5 and 6 count as equal when their types and other
  // attributes agree.
  if (includeConstant && FTokenType == ttCONST) return SameTextIgnoreCase(FTokenConstant, other.FTokenConstant);
  return true;
}

int64_t TNOXExprToken::MemorySize() const {
  int64_t size = 0;
  ForEachTreeNode(this, [&size](const TNOXExprToken& node) {
    size += static_cast<int64_t>(sizeof(TNOXExprToken));
    for (const String* text : {&node.FTokenConstant, &node.FOptimizeName, &node.FOptimizeHintName,
                               &node.FDatabaseName, &node.FSourceName, &node.FName, &node.FOriginName,
                               &node.FCorrelationName, &node.FCorrelationDescription}) {
      size += TextBytes(*text);
    }
    // Counts the allocated slots rather than those in use, so a node grown to 9 arguments adds 16
    // pointers.
    size += static_cast<int64_t>(node.FArgumentTokens.size() * sizeof(TNOXExprToken*));
    // The cast yields null both for a node without a value and for a value of another class;
    // neither adds anything here.
    if (const auto* contained = dynamic_cast<const TNOXContainedValue*>(node.FValue.get())) {
      size += contained->GetMemorySize();
    }
  });
  return size;
}

}  // namespace nox
