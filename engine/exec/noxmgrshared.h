// What the local statement, procedure and script managers share: the evaluator context that
// forwards progress, status and log messages to the database's session, the explicit Free and
// destructor pair that logs a teardown failure under the manager's function code, the step
// collector of a teardown in which every step runs, and the per-run cast of a token's value.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <type_traits>
#include <typeinfo>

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

// Value as a T, or nullptr: what dynamic_cast answers. A value whose own class is TExact (T or a
// class derived from it: the common case of a per-run walk, such as a prepared statement's
// parameter, its reference or a table's cursor value) is recognised by its type identity alone,
// without the walk of the class hierarchy that a dynamic_cast makes.
template <class T, class TExact = T, class TValue>
T* ValueAs(TValue* Value) {
  static_assert(std::is_base_of_v<T, TExact>);
  if (Value != nullptr && typeid(*Value) == typeid(TExact)) return static_cast<TExact*>(Value);
  return dynamic_cast<T*>(Value);
}

}  // namespace nox
