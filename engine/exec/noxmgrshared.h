// What the local statement, procedure and script managers share: the evaluator context that
// forwards progress, status and log messages to the database's session, the explicit Free and
// destructor pair that logs a teardown failure under the manager's function code, the step
// collector of a teardown in which every step runs, the read locks of the catalog and the
// configuration and the change count of the rights they hold, and the per-run cast of a token's
// value.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <type_traits>
#include <typeinfo>

#include "noxlocaldbmgr.h"
#include "noxlocalsession.h"
#include "noxlocalsession_config.h"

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

// Holds the read locks of the roots that hold the rights of Database's users: its catalog (a
// table's, a view's and a routine's rights) and its session's configuration (a database's, a
// role's and a user's).
class TNOXRightsReadScope {
public:
  explicit TNOXRightsReadScope(TNOXLocalDatabaseManager& Database);

private:
  TNOXConfigReadScope FCatalog;
  TNOXConfigReadScope FConfig;
};

// The change count of those roots as this session holds them: the sum of their managers' counts,
// each of which only grows, so it moves whenever either root changed.
uint32_t RightsChangeCount(TNOXLocalDatabaseManager& Database);

// RightsChangeCount after both roots are brought up to their files: no system call while neither
// file changed since it was last read or written; else both re-read under their read locks where
// another session or process wrote them. A statement or procedure checked with an older count
// checks its rights again, as a fresh prepare would.
uint32_t CurrentRightsChangeCount(TNOXLocalDatabaseManager& Database);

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
