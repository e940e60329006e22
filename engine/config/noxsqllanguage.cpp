// The configuration's SQL language: parse by entry, validate with the required result type and
// release on failure, and build text through the one builder.
#include "noxsqllanguage.h"

#include "noxenginesettings.h"

namespace nox {

namespace {

// Sets the validater's required result type for one validation and restores the previous one.
class TNOXScopedRequiredType {
public:
  TNOXScopedRequiredType(TNOXExprValidater& Validater, int32_t DataType, int32_t SubType)
      : FValidater(Validater), FDataType(Validater.RequiredDataType()), FSubType(Validater.RequiredSubType()) {
    Validater.SetRequiredDataType(DataType);
    Validater.SetRequiredSubType(SubType);
  }
  ~TNOXScopedRequiredType() {
    FValidater.SetRequiredDataType(FDataType);
    FValidater.SetRequiredSubType(FSubType);
  }
  TNOXScopedRequiredType(const TNOXScopedRequiredType&) = delete;
  TNOXScopedRequiredType& operator=(const TNOXScopedRequiredType&) = delete;

private:
  TNOXExprValidater& FValidater;
  int32_t FDataType;
  int32_t FSubType;
};

}  // namespace

TNOXSQLLanguage::TNOXSQLLanguage(const TNOXEngineManagerSettings& Settings)
    : TNOXSQLLanguage(Settings.StandardNullBehavior()) {}

TNOXSQLLanguage::TNOXSQLLanguage(bool UseStandardNullBehavior) : FValidater(UseStandardNullBehavior) {}

TNOXExprTree TNOXSQLLanguage::Parse(TNOXCompiledExpr& Expr, TNOXParseEntry Entry, TNOXParseOptions Options) {
  FParser.Initialize(&Expr);
  switch (Entry) {
    case TNOXParseEntry::Expr: return FParser.ParseExpr(Options);
    case TNOXParseEntry::Query: return FParser.ParseQuery(Options);
    case TNOXParseEntry::Statement: return FParser.ParseStatement(Options);
    case TNOXParseEntry::ProcedureRoutine: return FParser.ParseProcedureRoutine(Options);
    case TNOXParseEntry::FunctionRoutine: return FParser.ParseFunctionRoutine(Options);
    case TNOXParseEntry::JobRoutine: return FParser.ParseJobRoutine(Options);
    case TNOXParseEntry::TriggerRoutine: return FParser.ParseTriggerRoutine(Options);
    case TNOXParseEntry::ScriptRoutine: return FParser.ParseScriptRoutine(Options);
  }
  return TNOXExprTree();
}

void TNOXSQLLanguage::Validate(TNOXCompiledExpr& Expr, int32_t RequiredDataType, int32_t RequiredSubType) {
  RunValidate(Expr, RequiredDataType, RequiredSubType, false);
}

void TNOXSQLLanguage::ValidateCondition(TNOXCompiledExpr& Expr) { RunValidate(Expr, 4, 0, true); }

void TNOXSQLLanguage::RunValidate(TNOXCompiledExpr& Expr, int32_t RequiredDataType, int32_t RequiredSubType,
                                  bool TransformBooleans) {
  // A view or function compiled while another expression validates binds on top of it in the
  // validater and unbinds again; the required type and the Boolean rewrite of the expression
  // below are put back after.
  const TNOXScopedRequiredType Required(FValidater, RequiredDataType, RequiredSubType);
  const bool OuterTransformBooleans = FValidater.TransformBooleans();
  FValidater.Initialize(&Expr);
  FValidater.SetTransformBooleans(TransformBooleans);
  try {
    FValidater.Validate();
  } catch (...) {
    FValidater.Initialize(&Expr);
    FValidater.Unlock();
    FValidater.SetTransformBooleans(OuterTransformBooleans);
    throw;
  }
  FValidater.SetTransformBooleans(OuterTransformBooleans);
}

void TNOXSQLLanguage::Unlock(TNOXCompiledExpr& Expr) {
  FValidater.Initialize(&Expr);
  FValidater.Unlock();
}

String TNOXSQLLanguage::Build(TNOXCompiledExpr&, const TNOXExprToken* Token, bool Statement, bool Plan,
                              bool PlanCosts, bool IncludeParameterValues) {
  FBuilder.ClearExpr();
  FBuilder.SetIncludePlan(Plan);
  FBuilder.SetIncludePlanCosts(PlanCosts);
  FBuilder.SetIncludeParameterValues(IncludeParameterValues);
  if (Statement)
    FBuilder.BuildStatement(Token);
  else
    FBuilder.BuildExpr(Token);
  String Text = FBuilder.ExpressionLiteral();
  FBuilder.ClearExpr();
  return Text;
}

}  // namespace nox
