// The filter expression's hooks and the filter index walks.
#include "noxfilterexpr.h"

#include "noxcatalog.h"
#include "noxcolumns.h"
#include "noxerror.h"
#include "noxfilters.h"
#include "noxlocalcursor.h"
#include "noxstorageservices.h"
#include "noxtables.h"
#include "noxvirtualtable.h"

namespace nox {

namespace {

// Ties a filter's condition to the table under the filter's cursor. Column names resolve to that
// cursor's columns, the optimiser hooks read their sizes and scan name from its table, and the
// optimise type goes back to the filter. The table is looked up anew on each call through pointers
// that are not tested, so the filter needs its cursor and table manager before the expression is
// constructed.
TNOXVirtualTableManager& FilterTable(const TNOXExprFilter* Filter) { return *Filter->Cursor()->TableManager(); }

}  // namespace

// ---- TNOXFilterExpr -------------------------------------------------------------------------

TNOXFilterExpr::TNOXFilterExpr(TNOXExprFilter* OwnerFilter)
    : TNOXCatalogExpr(&FilterTable(OwnerFilter).DatabaseManager()->Catalog()), FFilter(OwnerFilter) {
  SetCatalog(&FilterTable(OwnerFilter).DatabaseManager()->Catalog());
}

TNOXFilterExpr::~TNOXFilterExpr() {
  // ReleaseToken of the catalog expression must still run while this object is whole.
  Clear();
}

String TNOXFilterExpr::TypeName() const { return u"filter expression"; }

TNOXParseOptions TNOXFilterExpr::GetParseOptions() const { return {poAllowContains}; }

void TNOXFilterExpr::ValidateTokens() {
  RestoreOriginalCatalog();
  Language().ValidateCondition(*this);
}

String TNOXFilterExpr::GetDefaultTableName(const TNOXExprToken&) { return FilterTable(FFilter).VirtualTable()->GetName(); }

void TNOXFilterExpr::ResolveReference(TNOXExprToken& Token, TNOXTokenType TokenType) {
  if (TokenType != ttCOLUMNREF) {
    TNOXCatalogExpr::ResolveReference(Token, TokenType);
    return;
  }
  // The column found is used without a null test: an unknown name has to arrive as an exception,
  // which the handler below reports at the token's line and column.
  try {
    auto* Column = static_cast<TNOXColumn*>(FFilter->Cursor()->Columns().FindByName(Token.Name(), true));
    Token.SetPosition(Column->Position());
    Token.SetDataType(Column->DataType());
    Token.SetSubType(Column->SubType());
    Token.SetLength(Column->Length());
    Token.SetScale(Column->Scale());
    Token.SetCollation(Column->Collation());
  } catch (const ENOXException& Error) {
    // An unknown column is reported at its place in the text.
    RaiseError(Error.ErrorMsg(), Token.Line(), Token.Col());
    // Reached only if RaiseError returns; the original exception then goes on.
    throw;
  }
}

// Names TNOXCompiledExpr directly, so any handling TNOXCatalogExpr adds is bypassed.
void TNOXFilterExpr::ExpressionChanged() { TNOXCompiledExpr::ExpressionChanged(); }

int32_t TNOXFilterExpr::GetRowSize() { return FilterTable(FFilter).GetRowSize(); }

int32_t TNOXFilterExpr::GetRowCount() { return FilterTable(FFilter).GetRowCount(); }

String TNOXFilterExpr::GetScanName() { return FilterTable(FFilter).VirtualTable()->GetName(); }

void TNOXFilterExpr::OptimizeFilter() {
  // Has to come first, since the root's type is read afterwards; a condition without tokens gives
  // fotNone.
  Optimize();
  FFilter->SetOptimizeType(Tokens() ? Tokens()->OptimizeType() : fotNone);
}

}  // namespace nox
