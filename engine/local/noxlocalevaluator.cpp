// The local session's evaluator.
#include "noxlocalevaluator.h"

#include "noxerror.h"
#include "noxstring.h"

namespace nox {

TNOXLocalExprEvaluator::TNOXLocalExprEvaluator(int32_t CharacterSetToUse, bool UseStandardNullBehavior)
    : TNOXStorageEvaluator(CharacterSetToUse, UseStandardNullBehavior) {}

void TNOXLocalExprEvaluator::ExecuteRoutine(TNOXExprToken& Token) {
  throw ENOXException(ErrRoutine, FormatMsg(MsgRoutine, {Token.Name(), IntegerToStr(Token.Line()),
                                                         IntegerToStr(Token.Col()), RsnRoutinesNotAvailable}));
}

}  // namespace nox
