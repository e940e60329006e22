// Catalog test models: a configuration that is also the session's SQL language (a stand-in for the
// parser, validater and builder that records how expressions use them), that keeps one catalog per
// database entry and records the catalog reads expressions begin and end.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "noxcatalog.h"
#include "noxcatalogexpr.h"
#include "security_fixtures.h"

namespace nox::test {

class TCatalogConfig : public TTestConfig, public TNOXExprLanguage {
public:
  TCatalogConfig() { SetLanguage(this); }

  // Parse: the tree ParseResult makes, else one constant token.
  TNOXExprTree Parse(TNOXCompiledExpr& Expr, TNOXParseEntry Entry, TNOXParseOptions Options) override {
    LastEntry = Entry;
    LastOptions = Options;
    ++ParseCount;
    if (ParseResult) return ParseResult(Expr);
    TNOXExprTree Tree(new TNOXExprToken());
    Tree->SetTokenType(ttCONST);
    return Tree;
  }
  void Validate(TNOXCompiledExpr& Expr, int32_t RequiredDataType, int32_t RequiredSubType) override {
    LastRequiredType = {RequiredDataType, RequiredSubType};
    if (OnValidate) OnValidate(Expr);
  }
  void Unlock(TNOXCompiledExpr& Expr) override {
    ++UnlockCount;
    if (OnUnlock) OnUnlock(Expr);
  }
  String Build(TNOXCompiledExpr& Expr, const TNOXExprToken*, bool Statement, bool, bool, bool) override {
    return (Statement ? u"statement: " : u"expression: ") + Expr.Expression();
  }
  bool StandardNullBehavior() const override { return true; }

  // The catalog of Database while it is read.
  void DoBeginReadCatalog(TNOXDatabaseContainer* Database) override {
    Events.push_back(u"BeginRead " + Database->GetName());
    Database->SetCatalog(Catalogs[Database].get());
  }
  void DoEndReadCatalog(TNOXDatabaseContainer* Database) override {
    Events.push_back(u"EndRead " + Database->GetName());
  }

  // A database entry with an open catalog of its own.
  TNOXCatalog* AddCatalog(StringView Name) {
    TNOXDatabaseContainer* Database = AddDatabase(Name);
    auto& Catalog = Catalogs[Database];
    Catalog = std::make_unique<TNOXCatalog>(this);
    Catalog->SetParent(Database);
    Database->SetCatalog(Catalog.get());
    return Catalog.get();
  }

  std::function<TNOXExprTree(TNOXCompiledExpr&)> ParseResult;
  std::function<void(TNOXCompiledExpr&)> OnValidate;
  std::function<void(TNOXCompiledExpr&)> OnUnlock;
  TNOXParseEntry LastEntry = TNOXParseEntry::Query;
  TNOXParseOptions LastOptions;
  std::pair<int32_t, int32_t> LastRequiredType{-1, -1};
  int32_t ParseCount = 0;
  int32_t UnlockCount = 0;
  std::map<TNOXDatabaseContainer*, std::unique_ptr<TNOXCatalog>> Catalogs;
};

// A new token of Type named Name, owned by the caller.
inline TNOXExprTree NewToken(TNOXTokenType Type, StringView Name = u"", TNOXTokenOperator Operator = toNONE) {
  TNOXExprTree Token(new TNOXExprToken());
  Token->SetTokenType(Type);
  Token->SetName(String(Name));
  Token->SetTokenOperator(Operator);
  return Token;
}

}  // namespace nox::test
