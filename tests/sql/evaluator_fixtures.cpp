// Test helpers for the evaluator: variables, parameters, hand typing and evaluation.
#include "evaluator_fixtures.h"

#include "noxexpr_tree.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxtype.h"

namespace nox::test {

namespace {

// Turns expression texts into typed trees and evaluates them against declared variables and
// parameters. The declared values live in the evaluator, which looks them up by upper-case name or
// by position when it attaches token values. Compile types the parsed tree by hand, while
// CompileValidated lets the validator type it against a fake table made from the variables;
// Reevaluate runs the trees of both. Declare variables before compiling, because their types are
// copied into the tree at that point, whereas their values are fetched during evaluation.
constexpr TNOXParseOptions kEvalOptions{poAllowRowValues, poAllowContains, poAllowParameters};

TypedText Typed(int32_t dataType, std::optional<String> text) {
  TypedText t;
  t.DataType = dataType;
  t.Text = std::move(text);
  return t;
}

// The type, length and scale are in place before the text is set, so SetAsString works on a value
// of the declared type. A missing text gives a NULL of that type; an empty string is still passed
// on as text.
std::unique_ptr<TNOXContainedValue> MakeValue(const TypedText& t) {
  auto value = std::make_unique<TNOXContainedValue>(csUnicode);
  value->SetDataType(t.DataType);
  value->SetSubType(t.SubType);
  value->SetLength(t.Length);
  value->SetScale(t.Scale);
  value->SetCollation(t.Collation);
  if (t.Text) {
    value->SetAsString(*t.Text);
  } else {
    value->SetNull(true);
  }
  return value;
}

// The length is a separate argument because both callers take it from GetLength() of the contained
// value.
void CopyType(const TNOXValue& from, int32_t length, TNOXExprToken& to) {
  to.SetDataType(from.DataType());
  to.SetSubType(from.SubType());
  to.SetLength(length);
  to.SetScale(from.Scale());
  to.SetCollation(from.Collation());
}

// Relies on the numeric type constants being numbered without a gap for other types: whatever lies
// between dtSmallInt and dtDecimal counts as numeric.
bool IsNumeric(int32_t type) { return type >= dtSmallInt && type <= dtDecimal; }
bool IsInterval(int32_t type) { return type == dtYearMonthInterval || type == dtDayTimeInterval; }

// Result type and qualifier of a numeric pair.
int32_t NumericResult(TNOXTokenOperator op, int32_t l, int32_t r) {
  // Decided before the float and decimal checks, so MOD yields an integer type whatever its
  // operands are.
  if (op == toMOD) return l == dtBigInt || r == dtBigInt ? dtBigInt : dtInteger;
  if (l == dtFloat || r == dtFloat) return dtFloat;
  if (l == dtDecimal || r == dtDecimal) return dtDecimal;
  // Reached when neither operand is float or decimal, so the order matters: INTEGER / INTEGER
  // gives a float, but DECIMAL / INTEGER has already returned dtDecimal.
  if (op == toDIV) return dtFloat;
  if (l == dtBigInt || r == dtBigInt) return dtBigInt;
  return dtInteger;
}

// Type and qualifier of a binary arithmetic result with a date, time, timestamp or interval operand.
void TemporalResult(TNOXTokenOperator op, const TNOXExprToken& l, const TNOXExprToken& r, int32_t& type,
                    int32_t& sub) {
  const int32_t lt = l.DataType();
  const int32_t rt = r.DataType();
  sub = 0;
  if (IsInterval(lt)) {
    type = lt;
    // Qualifiers are combined as bits, so the result of two intervals covers the fields of both.
    sub = IsInterval(rt) ? (l.SubType() | r.SubType()) : l.SubType();
  } else if (lt == dtDate && rt == dtDate) {
    type = dtDayTimeInterval;
    sub = iqDay;
  } else if (lt == dtDate) {
    // A date stays a date with a year-month or a pure day interval; a day-time interval with any
    // other qualifier can carry a time of day, so the result becomes a timestamp.
    type = rt == dtDayTimeInterval && r.SubType() != iqDay ? dtTimeStamp : dtDate;
  } else if (lt == dtTime) {
    type = rt == dtTime ? dtDayTimeInterval : dtTime;
    if (rt == dtTime) sub = iqHourToMSecond;
  } else {
    // Left operands that are an interval, date or time were handled above, which leaves the
    // timestamp. Paired with a date or timestamp it gives an interval, otherwise a timestamp
    // again.
    type = rt == dtDate || rt == dtTimeStamp ? dtDayTimeInterval : dtTimeStamp;
    if (type == dtDayTimeInterval) sub = iqDayToMSecond;
  }
  (void)op;
}

void TypeBinary(TNOXExprToken& token) {
  const TNOXTokenOperator op = token.TokenOperator();
  if (op == toSUBINTERVAL) return;
  if (op == toAND || op == toOR || IsComparisonOperator(op)) {
    token.SetDataType(dtBoolean);
    return;
  }
  TNOXExprToken* l = token.LeftToken();
  TNOXExprToken* r = token.RightToken();
  // An untyped NULL operand takes part with the other operand's type.
  if (l->DataType() == dtUnknown) l = r;
  // After this l and r may be the same token: NULL + 1 is typed as if both operands were the 1.
  if (r->DataType() == dtUnknown) r = l;
  const int32_t lt = l->DataType();
  const int32_t rt = r->DataType();
  if (lt == dtChar || lt == dtBlob || lt == dtByte) {
    // A blob on the right wins over the left type, so char + blob is a blob with the right
    // operand's subtype. Otherwise the left type stays and just the CLOB subtype survives; a
    // fixed-length left operand gives subtype 0. Lengths add up: 3 and 3 give 6.
    token.SetDataType(rt == dtBlob ? dtBlob : lt);
    token.SetSubType(rt == dtBlob ? r->SubType() : l->SubType() == dstCLOB ? dstCLOB : 0);
    token.SetLength(l->Length() + r->Length());
    token.SetCollation(l->Collation());
  } else if (IsNumeric(lt) && IsNumeric(rt)) {
    token.SetDataType(NumericResult(op, lt, rt));
    // The larger scale keeps the fraction digits of both operands: scales 2 and 4 give 4.
    if (token.DataType() == dtDecimal) token.SetScale(std::max(l->Scale(), r->Scale()));
  } else {
    int32_t type = 0;
    int32_t sub = 0;
    TemporalResult(op, *l, *r, type, sub);
    token.SetDataType(type);
    token.SetSubType(sub);
  }
}

}  // namespace

TypedText IntegerOf(std::optional<String> text) { return Typed(dtInteger, std::move(text)); }
TypedText BigIntOf(std::optional<String> text) { return Typed(dtBigInt, std::move(text)); }
TypedText SmallIntOf(std::optional<String> text) { return Typed(dtSmallInt, std::move(text)); }
TypedText FloatOf(std::optional<String> text) { return Typed(dtFloat, std::move(text)); }
TypedText DecimalOf(std::optional<String> text, int32_t scale) {
  TypedText t = Typed(dtDecimal, std::move(text));
  t.Scale = scale;
  return t;
}
TypedText VarCharOf(std::optional<String> text, int32_t length) {
  TypedText t = Typed(dtChar, std::move(text));
  t.Length = length;
  return t;
}
TypedText BooleanOf(std::optional<String> text) { return Typed(dtBoolean, std::move(text)); }
TypedText DateOf(std::optional<String> text) { return Typed(dtDate, std::move(text)); }
TypedText TimeOf(std::optional<String> text) { return Typed(dtTime, std::move(text)); }
TypedText TimeStampOf(std::optional<String> text) { return Typed(dtTimeStamp, std::move(text)); }
TypedText IntervalOf(int32_t dataType, int32_t qualifier, std::optional<String> text) {
  TypedText t = Typed(dataType, std::move(text));
  t.SubType = qualifier;
  return t;
}

// The base call comes first because Assign below needs the token's value to exist. Columns without
// a declared variable and parameters beyond the declared ones keep what the base class attached.
void FixtureEvaluator::AttachTokenValue(TNOXExprToken& token) {
  TNOXExprEvaluator::AttachTokenValue(token);
  const TNOXValue* source = nullptr;
  if (token.TokenType() == ttCOLUMNREF) {
    const auto found = Variables.find(UpperCaseText(token.Name()));
    if (found != Variables.end()) source = found->second.get();
  } else if (token.TokenType() == ttDYNPARAMREF && token.TokenID() < static_cast<int32_t>(Params.size())) {
    source = Params[static_cast<size_t>(token.TokenID())].get();
  }
  if (source != nullptr) token.Value()->Assign(*source);
}

EvaluatorFixture::EvaluatorFixture() { SetStandardNull(true); }

// The NULL behaviour is a constructor argument, so changing it means building a new evaluator and
// moving the declared values across. The new one is a plain FixtureEvaluator, so a derived
// evaluator that a test has put into FEvaluator is replaced. FStandardNull is kept for the
// validators that CompileValidated creates later.
void EvaluatorFixture::SetStandardNull(bool standard) {
  FStandardNull = standard;
  auto next = std::make_unique<FixtureEvaluator>(csUnicode, standard);
  if (FEvaluator) {
    next->Variables = std::move(FEvaluator->Variables);
    next->Params = std::move(FEvaluator->Params);
  }
  FEvaluator = std::move(next);
}

void EvaluatorFixture::SetVar(const String& name, const TypedText& value) {
  // Both maps use the upper-case name as key: the evaluator reads the value, and CompileValidated
  // builds its columns from the type. Trees compiled earlier see the new value but keep their old
  // types.
  FEvaluator->Variables[UpperCaseText(name)] = MakeValue(value);
  FVarTypes[UpperCaseText(name)] = value;
}

void EvaluatorFixture::SetParam(int32_t index, const TypedText& value) {
  if (index >= static_cast<int32_t>(FEvaluator->Params.size())) FEvaluator->Params.resize(static_cast<size_t>(index) + 1);
  FEvaluator->Params[static_cast<size_t>(index)] = MakeValue(value);
}

// Numbers the parameters in a pass of their own, because the typing pass uses the token ID to find
// the declared parameter. The const_cast is legitimate since the tree itself was passed in as
// non-const.
void EvaluatorFixture::TypeTree(TNOXExprToken& tree) {
  int32_t paramIndex = 0;
  ForEachTreeNode(&tree, [&](const TNOXExprToken& node) {
    if (node.TokenType() == ttDYNPARAMREF) const_cast<TNOXExprToken&>(node).SetTokenID(paramIndex++);
  });
  // Children must be typed before their parents, since TypeBinary and the unary case read the
  // types of their operands.
  ForEachTreeNodePostOrder(&tree, [&](TNOXExprToken& node) {
    switch (node.TokenType()) {
      case ttCOLUMNREF: {
        const auto found = FEvaluator->Variables.find(UpperCaseText(node.Name()));
        if (found != FEvaluator->Variables.end()) CopyType(*found->second, found->second->GetLength(), node);
        break;
      }
      case ttDYNPARAMREF:
        if (node.TokenID() < static_cast<int32_t>(FEvaluator->Params.size())) {
          const TNOXContainedValue& param = *FEvaluator->Params[static_cast<size_t>(node.TokenID())];
          CopyType(param, param.GetLength(), node);
        }
        break;
      case ttBINARY:
        TypeBinary(node);
        break;
      case ttUNARY:
        if (node.TokenOperator() == toNOT) {
          node.SetDataType(dtBoolean);
        } else {
          node.AssignType(*node.LeftToken());
        }
        break;
      case ttEXTBINARY:
        node.SetDataType(dtBoolean);
        break;
      // Other tokens, constants and function calls included, keep the type the parser gave them; a
      // test can set the top one through resultType.
      default:
        break;
    }
  });
}

// The expression refers to the catalog and the validator, so all three are kept by the fixture.
// They are heap objects, so moving the pointers into the vectors leaves those references and the
// returned tree valid. The vectors are declared in the order catalogs, validators, expressions,
// and members are destroyed in reverse, so the expressions go first.
TNOXExprToken& EvaluatorFixture::CompileValidated(const String& text) {
  auto catalog = std::make_unique<FakeCatalog>();
  FakeTable table;
  table.Name = u"v";
  for (const auto& [name, type] : FVarTypes) {
    FakeColumn column;
    column.Name = name;
    column.DataType = type.DataType;
    column.SubType = type.SubType;
    column.Length = type.Length;
    column.Scale = type.Scale;
    column.Collation = type.Collation;
    table.Columns.push_back(column);
  }
  catalog->Tables.push_back(std::move(table));
  auto validater = std::make_unique<TNOXExprValidater>(FStandardNull);
  auto expr = std::make_unique<CatalogExpr>(*catalog, *validater);
  expr->defaultTable = u"v";
  expr->SetExpression(text);
  expr->Compile();
  TNOXExprToken& tree = *expr->Tokens();
  // Parameters can be numbered only now, because the tree did not exist before Compile;
  // AttachTokenValue needs the numbers to find the values.
  int32_t paramIndex = 0;
  ForEachTreeNode(&tree, [&](const TNOXExprToken& node) {
    if (node.TokenType() == ttDYNPARAMREF) const_cast<TNOXExprToken&>(node).SetTokenID(paramIndex++);
  });
  FCatalogs.push_back(std::move(catalog));
  FValidaters.push_back(std::move(validater));
  FValidated.push_back(std::move(expr));
  return tree;
}

TNOXExprToken& EvaluatorFixture::Compile(const String& text, int32_t resultType) {
  TNOXExprTree tree = Expr(text, kEvalOptions);
  TypeTree(*tree);
  // Must follow TypeTree, which would otherwise overwrite the requested type of the top token.
  if (resultType > 0) tree->SetDataType(resultType);
  FTrees.push_back(std::move(tree));
  return *FTrees.back();
}

const TNOXValue& EvaluatorFixture::Eval(const String& text, int32_t resultType) {
  return Reevaluate(Compile(text, resultType));
}

// The result lives in the tree's top token, so the returned reference changes with the next
// evaluation of the same tree and ends with a Reset of it.
const TNOXValue& EvaluatorFixture::Reevaluate(TNOXExprToken& tree) {
  FEvaluator->Evaluate(&tree);
  return *tree.Value();
}

std::string EvaluatorFixture::Show(const TNOXValue& value) {
  // A NULL and the text 'NULL' look the same here; tests that must tell them apart check Null() on
  // the value.
  return value.Null() ? std::string("NULL") : ToUtf8(value.AsString());
}

}  // namespace nox::test
