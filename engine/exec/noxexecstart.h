// Start-up of the execution layer: the lower layers declare the factories through which they reach
// cursors, prepared statements, procedures, scripts and sub-query values; this unit fills them in.
// It is an explicit call, never a static initialiser, so that a program linked from the static
// libraries keeps every factory however little of this layer it names.
#pragma once

namespace nox {

// Sets every factory of this layer in the lower layers: table cursors, cursor values, result tables,
// view queries, query values, prepared statements, procedures and scripts, statement and routine
// values, and the text transfer of IMPORT and EXPORT TABLE. Each engine start calls it (the engine
// component does); calling it again sets the same factories again, also over ones a test replaced.
void StartExecutionLayer();

}  // namespace nox
