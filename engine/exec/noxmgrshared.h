// What the local statement, procedure and script managers share: the evaluator context that
// forwards progress, status and log messages to the database's session, the explicit Free and
// destructor pair that logs a teardown failure under the manager's function code, and the step
// collector of a teardown in which every step runs.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>

#include "noxlocaldbmgr.h"
#include "noxlocalsession.h"

namespace nox {

class TNOXEvaluatorContext;

// Makes an evaluator context on DatabaseToUse whose progress, status and log go to its session.
std::unique_ptr<TNOXEvaluatorContext> NewSessionContext(TNOXLocalDatabaseManager& DatabaseToUse);

// Runs FreeResources unless Freed; a failure is logged in Database's session under FunctionCode,
// then raised. The session is reached only on a failure.
template <typename F>
void FreeLoggingFailure(bool Freed, TNOXLocalDatabaseManager& Database, int32_t FunctionCode, F&& FreeResources) {
  if (Freed) return;
  try {
    FreeResources();
  } catch (...) {
    Database.LocalSession().LogCurrentException(FunctionCode);
    throw;
  }
}

// Runs FreeResources unless Freed, for a destructor: a failure is logged in Database's session under
// FunctionCode and dropped. The database is not touched when Freed (it may be gone by then).
template <typename F>
void DestroyLoggingFailure(bool Freed, TNOXLocalDatabaseManager& Database, int32_t FunctionCode,
                           F&& FreeResources) noexcept {
  if (Freed) return;
  try {
    FreeResources();
  } catch (...) {
    Database.LocalSession().LogCurrentException(FunctionCode);
  }
}

// Runs every step of a teardown although an earlier one failed; the first failure is raised at the end.
class TNOXStepCollector {
public:
  // Runs Action; keeps its failure when it is the first.
  template <typename F>
  void Step(F&& Action) noexcept {
    try {
      Action();
    } catch (...) {
      if (!FFailure) FFailure = std::current_exception();
    }
  }

  // Raises the first failure of the steps run, if any.
  void RaiseFirstFailure() {
    if (FFailure) std::rethrow_exception(FFailure);
  }

private:
  std::exception_ptr FFailure;
};

}  // namespace nox
