// The engine error a test action raises: one helper for every test folder.
#pragma once

#include <cstdint>

#include "noxerror.h"

namespace nox::test {

// Runs Action and answers the engine error code it raised (0 when it raised none), and its message.
template <class F>
int32_t ErrorCodeOf(F&& Action, String* Message = nullptr) {
  try {
    Action();
  } catch (const ENOXException& E) {
    if (Message != nullptr) *Message = E.ErrorMsg();
    return E.ErrorCode();
  }
  return 0;
}

}  // namespace nox::test
