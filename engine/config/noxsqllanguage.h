// The SQL language of a configuration: the parser, validater and text builder through which the
// configuration's and its catalogs' expressions (column defaults, computed and generated columns,
// check constraints, views, routines, triggers, jobs) compile and print. The session creates one
// per configuration and hands it over with TNOXConfig::SetLanguage.
#pragma once

#include "noxbuilder.h"
#include "noxcatalogexpr.h"
#include "noxparser.h"
#include "noxvalidater.h"

namespace nox {

class TNOXEngineManagerSettings;

class TNOXSQLLanguage : public TNOXExprLanguage {
public:
  // NULL behaviour from the engine's StandardNullBehavior setting.
  explicit TNOXSQLLanguage(const TNOXEngineManagerSettings& Settings);
  explicit TNOXSQLLanguage(bool UseStandardNullBehavior);

  TNOXExprTree Parse(TNOXCompiledExpr& Expr, TNOXParseEntry Entry, TNOXParseOptions Options) override;
  // On failure the validation is released (Unlock) before the error leaves.
  void Validate(TNOXCompiledExpr& Expr, int32_t RequiredDataType, int32_t RequiredSubType) override;
  // Validate as Boolean with the validater's Boolean rewrite switched on.
  void ValidateCondition(TNOXCompiledExpr& Expr) override;
  void Unlock(TNOXCompiledExpr& Expr) override;
  String Build(TNOXCompiledExpr& Expr, const TNOXExprToken* Token, bool Statement, bool Plan, bool PlanCosts,
               bool IncludeParameterValues) override;
  bool StandardNullBehavior() const override { return FValidater.StandardNullBehavior(); }

private:
  // Validate, with the validater's Boolean rewrite as TransformBooleans says.
  void RunValidate(TNOXCompiledExpr& Expr, int32_t RequiredDataType, int32_t RequiredSubType, bool TransformBooleans);

  TNOXExprParser FParser;
  TNOXExprValidater FValidater;
  TNOXExprBuilder FBuilder;
};

}  // namespace nox
