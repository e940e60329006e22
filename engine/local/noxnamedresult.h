// The seam through which CREATE TABLE ... AS fills its new table: the statement handler defines the
// table from the query's result shape, and the execution layer's query manager, which takes the
// table as its named result table, writes the rows. The execution layer registers the filler.
#pragma once

#include <functional>

namespace nox {

class TNOXBaseTable;
class TNOXExprToken;
class TNOXLocalExprEvaluator;

// Fills Table (made from the result shape of the query QueryToken) through a query manager that
// takes it as its named result table, with the query's rows when IncludeRows; the values the
// query's dynamic parameters hold are used.
using TNOXNamedResultFiller = std::function<void(TNOXLocalExprEvaluator& Evaluator, TNOXExprToken& QueryToken,
                                                 TNOXBaseTable& Table, bool IncludeRows)>;
// Registers the filler (the execution layer does, once); an empty one removes it.
void SetNamedResultFiller(TNOXNamedResultFiller Filler);
// The registered filler; empty while none is.
const TNOXNamedResultFiller& NamedResultFiller();

}  // namespace nox
