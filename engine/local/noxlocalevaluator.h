// The evaluator of a local session: the expression evaluator with the context stack that table
// storage uses. Procedural statements (routine, script, job and trigger bodies) are not run yet:
// ExecuteRoutine refuses them with a clear engine error, and so does AttachRowValues, which binds a
// trigger's rows for a body that cannot run yet.
#pragma once

#include "noxstorageservices.h"

namespace nox {

class TNOXLocalExprEvaluator : public TNOXStorageEvaluator {
public:
  TNOXLocalExprEvaluator(int32_t CharacterSetToUse, bool UseStandardNullBehavior);

  // Raises 901 naming the trigger's row variable: trigger bodies cannot be run by this engine yet.
  void AttachRowValues(TNOXExprToken& Token, TNOXRowValues* RowValues) override;
  // Raises 901 naming the routine body: procedural statements cannot be run by this engine yet.
  void ExecuteRoutine(TNOXExprToken& Token) override;
};

}  // namespace nox
