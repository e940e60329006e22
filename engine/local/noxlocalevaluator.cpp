// The local session's evaluator.
#include "noxlocalevaluator.h"

#include "noxerror.h"
#include "noxstring.h"

namespace nox {

TNOXLocalExprEvaluator::TNOXLocalExprEvaluator(int32_t CharacterSetToUse, bool UseStandardNullBehavior)
    : TNOXStorageEvaluator(CharacterSetToUse, UseStandardNullBehavior) {}

namespace {

[[noreturn]] void RaiseRoutinesNotAvailable(const TNOXExprToken& Token) {
  throw ENOXException(ErrRoutine, FormatMsg(MsgRoutine, {Token.Name(), IntegerToStr(Token.Line()),
                                                         IntegerToStr(Token.Col()), RsnRoutinesNotAvailable}));
}

}  // namespace

void TNOXLocalExprEvaluator::AttachRowValues(TNOXExprToken& Token, TNOXRowValues*) { RaiseRoutinesNotAvailable(Token); }

void TNOXLocalExprEvaluator::ExecuteRoutine(TNOXExprToken& Token) { RaiseRoutinesNotAvailable(Token); }

}  // namespace nox
