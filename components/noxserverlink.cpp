// The registered server engine factory and the server procedure wrapper.
#include "noxserverlink.h"

#include "noxcomperror.h"
#include "noxserverengine.h"

namespace nox {

namespace {

// Registered once at program start, before any engine component becomes a server engine; the
// built-in server engine otherwise.
TNOXServerEngineFactory GServerEngineFactory;
const TNOXServerEngineFactory GBuiltInServerEngineFactory = CreateServerEngine;

}  // namespace

void SetServerEngineFactory(TNOXServerEngineFactory Factory) { GServerEngineFactory = std::move(Factory); }

const TNOXServerEngineFactory& ServerEngineFactory() {
  return GServerEngineFactory ? GServerEngineFactory : GBuiltInServerEngineFactory;
}

TNOXServerProcedure::TNOXServerProcedure(TNOXServerProcedureCall& Procedure)
    : FProcedure(Procedure), FName(Procedure.Name()) {
  LoadParamsFromValues(FParams, Procedure.ParamValues());
}

void TNOXServerProcedure::ReturnOutputParams() { SaveOutputParamsToValues(FParams, FProcedure.ParamValues()); }

}  // namespace nox
