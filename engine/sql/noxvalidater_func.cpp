// Function validation: the arguments and result type of every built-in function, CAST, calls of
// stored functions, and data-type declarations.
#include "noxvalidater.h"

namespace nox {

void TNOXExprValidater::FillFunctionsTable() {}

}  // namespace nox
