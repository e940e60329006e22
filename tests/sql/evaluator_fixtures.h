// Test helpers for the evaluator: expressions parsed, typed and evaluated over named variables
// (column references) and positional parameters (?), with the result as a value or a short text.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "noxevaluator.h"
#include "noxstream.h"
#include "parser_fixture.h"
#include "validater_fixtures.h"

namespace nox::test {

// A typed value that a test declares: type attributes and the text it holds (nullopt: NULL).
struct TypedText {
  int32_t DataType = 0;
  std::optional<String> Text;
  int32_t SubType = 0;
  int32_t Scale = 0;
  int32_t Length = 0;
  int32_t Collation = 0;
};

// Short forms of typed values.
TypedText IntegerOf(std::optional<String> text);
TypedText BigIntOf(std::optional<String> text);
TypedText SmallIntOf(std::optional<String> text);
TypedText FloatOf(std::optional<String> text);
TypedText DecimalOf(std::optional<String> text, int32_t scale = 4);
TypedText VarCharOf(std::optional<String> text, int32_t length = 40);
TypedText BooleanOf(std::optional<String> text);
TypedText DateOf(std::optional<String> text);
TypedText TimeOf(std::optional<String> text);
TypedText TimeStampOf(std::optional<String> text);
// An interval of the given type (dtYearMonthInterval or dtDayTimeInterval) and qualifier.
TypedText IntervalOf(int32_t dataType, int32_t qualifier, std::optional<String> text);

// An evaluator that gives column references the values of the fixture's variables and dynamic
// parameters (numbered in text order) the values of its parameters, read anew on each evaluation.
class FixtureEvaluator : public TNOXExprEvaluator {
public:
  using TNOXExprEvaluator::TNOXExprEvaluator;
  void AttachTokenValue(TNOXExprToken& token) override;

  // Variables by upper-case name, and parameters by position.
  std::map<String, std::unique_ptr<TNOXContainedValue>> Variables;
  std::vector<std::unique_ptr<TNOXContainedValue>> Params;
};

class EvaluatorFixture : public ParserFixture {
protected:
  EvaluatorFixture();

  // A new evaluator with the given NULL behaviour, keeping the variables and parameters.
  void SetStandardNull(bool standard);
  // Declares (or replaces) a variable that column references of that name read.
  void SetVar(const String& name, const TypedText& value);
  // Declares (or replaces) parameter index (0-based, in text order of the ? marks).
  void SetParam(int32_t index, const TypedText& value);

  // The text parsed and typed; the tree is kept by the fixture. A resultType > 0 overrides the
  // type of the top token.
  TNOXExprToken& Compile(const String& text, int32_t resultType = 0);
  // Compile, then evaluate; the top token's value.
  const TNOXValue& Eval(const String& text, int32_t resultType = 0);
  // Evaluates a compiled tree again (after variables changed).
  const TNOXValue& Reevaluate(TNOXExprToken& tree);
  // "NULL" or the value's text (UTF-8).
  static std::string Show(const TNOXValue& value);
  // Show of Eval.
  std::string EvalText(const String& text, int32_t resultType = 0) { return Show(Eval(text, resultType)); }

  // The text parsed and typed by the validator, with the variables as the columns of a table that
  // unqualified column references name; the tree is kept by the fixture. Validation errors raise.
  TNOXExprToken& CompileValidated(const String& text);
  // CompileValidated, then evaluate; Show of the result.
  std::string EvalValidatedText(const String& text) { return Show(Reevaluate(CompileValidated(text))); }

  // Types a parsed tree by hand, bottom up: variables and parameters as declared, constants as
  // parsed, operators by the usual result rules (the validator's rules where they matter here).
  void TypeTree(TNOXExprToken& tree);

  std::unique_ptr<FixtureEvaluator> FEvaluator;
  bool FStandardNull = true;
  std::vector<TNOXExprTree> FTrees;
  // Declared types of the variables, by upper-case name.
  std::map<String, TypedText> FVarTypes;
  // Catalogs, validators and expressions of validated trees (each expression owns its tree).
  std::vector<std::unique_ptr<FakeCatalog>> FCatalogs;
  std::vector<std::unique_ptr<TNOXExprValidater>> FValidaters;
  std::vector<std::unique_ptr<CatalogExpr>> FValidated;
};

}  // namespace nox::test
