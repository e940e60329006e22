// Catalog tests of views, routines and triggers: a real configuration that is also the session's
// SQL language, parsing through the real language and validating through a hook the test fills (the
// validater stand-in), and a catalog with helpers that add tables, views, routines and triggers
// the way DDL execution does.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "noxcatalog.h"
#include "noxcatalogexpr.h"
#include "noxconfig.h"
#include "noxliteral.h"
#include "noxsqllanguage.h"
#include "noxschemas.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxtriggers.h"
#include "noxviews.h"
#include "table_builder.h"

namespace nox::test {

class TParsingConfig : public TNOXConfig, public TNOXExprLanguage {
public:
  TParsingConfig() : TNOXConfig(nullptr, u"admin") {
    OnGetInformationCollationName = [](int32_t Collation) { return Collation == 0 ? String(u"ANSI") : u"UNI"; };
    SetLanguage(this);
  }

  TNOXExprTree Parse(TNOXCompiledExpr& Expr, TNOXParseEntry Entry, TNOXParseOptions Options) override {
    LastOptions = Options;
    return Sql.Parse(Expr, Entry, Options);
  }
  void Validate(TNOXCompiledExpr& Expr, int32_t RequiredDataType, int32_t RequiredSubType) override {
    LastRequiredType = {RequiredDataType, RequiredSubType};
    if (OnValidate) OnValidate(Expr);
  }
  void Unlock(TNOXCompiledExpr&) override { ++UnlockCount; }
  String Build(TNOXCompiledExpr& Expr, const TNOXExprToken*, bool, bool, bool, bool) override {
    return Expr.Expression();
  }
  bool StandardNullBehavior() const override { return true; }

  // Parses for real; validation is the stand-in's.
  TNOXSQLLanguage Sql{true};
  // The validater stand-in: what validation of Expr does (nothing when empty).
  std::function<void(TNOXCompiledExpr& Expr)> OnValidate;
  TNOXParseOptions LastOptions;
  std::pair<int32_t, int32_t> LastRequiredType{-1, -1};
  int32_t UnlockCount = 0;
};

// What the validater does to type declarations: a length (or precision) and a scale written as
// constants become the declaration's Length and Scale.
inline void TypeDeclarations(TNOXCompiledExpr& Expr) {
  ForEachTreeNode(Expr.Tokens(), [](const TNOXExprToken& Token) {
    if (Token.TokenType() != ttDATATYPE) return;
    auto& Type = const_cast<TNOXExprToken&>(Token);
    const TNOXExprToken* Length = Type.Argument(0);
    if (Type.DataType() != dtDecimal && Length && Length->TokenType() == ttCONST)
      Type.SetLength(StrToInteger(Length->TokenConstant()));
    const TNOXExprToken* Scale = Type.Argument(1);
    if (Type.DataType() == dtDecimal && Scale && Scale->TokenType() == ttCONST)
      Type.SetScale(StrToInteger(Scale->TokenConstant()));
  });
}

struct SchemaObjectsTest : ::testing::Test {
  SchemaObjectsTest() : Catalog(&Config), Schema(*Catalog.DefaultSchema()) {}

  TTableBuilder NewTable(StringView Name) { return TTableBuilder(Schema.Tables(), Name); }

  // A new routine of List named Name with Text as its definition, added to the list.
  template <class TRoutine, class TList>
  TRoutine& AddRoutine(TList& List, StringView Name, StringView Text) {
    auto Routine = std::unique_ptr<TRoutine>(static_cast<TRoutine*>(List.GetNewObject(nullptr)));
    Routine->SetName(Name);
    Routine->Definition().SetExpression(String(Text));
    Routine->SetLockSlot(Catalog.GetNewRoutineLockSlot());
    List.Add(Routine.get());
    return *Routine.release();
  }
  TNOXProcedure& AddProcedure(StringView Name, StringView Text) {
    return AddRoutine<TNOXProcedure>(Schema.Procedures(), Name, Text);
  }
  TNOXFunction& AddFunction(StringView Name, StringView Text) {
    return AddRoutine<TNOXFunction>(Schema.Functions(), Name, Text);
  }

  // A new view named Name over Query, added to the schema's views.
  TNOXView& AddView(StringView Name, StringView Query) {
    auto View = std::unique_ptr<TNOXView>(static_cast<TNOXView*>(Schema.Views().GetNewObject(nullptr)));
    View->SetName(Name);
    View->Definition().SetExpression(String(Query));
    View->SetLockSlot(Catalog.GetNewVirtualTableLockSlot());
    Schema.Views().Add(View.get());
    return *View.release();
  }

  // A new trigger of Table, added to its list.
  TNOXTrigger& AddTrigger(TNOXVirtualTable& Table, StringView Name, int32_t ActionTime, int32_t ActionType,
                          StringView Body = u"TRIGGER \"t\"\r\nBEGIN\r\nEND") {
    auto Trigger = std::unique_ptr<TNOXTrigger>(static_cast<TNOXTrigger*>(Table.Triggers().GetNewObject()));
    Trigger->SetName(Name);
    Trigger->SetActionTime(ActionTime);
    Trigger->SetActionType(ActionType);
    Trigger->Definition().SetExpression(String(Body));
    Table.Triggers().Add(Trigger.get());
    return *Trigger.release();
  }

  // Saves the catalog and loads it into a fresh one.
  std::unique_ptr<TNOXCatalog> Reloaded() {
    TNOXMemoryStream Stream;
    Catalog.Save(Stream, false);
    Stream.SetPosition(0);
    auto Copy = std::make_unique<TNOXCatalog>(&Config);
    Copy->Load(Stream);
    return Copy;
  }

  TParsingConfig Config;
  TNOXCatalog Catalog;
  TNOXSchema& Schema;
};

}  // namespace nox::test
