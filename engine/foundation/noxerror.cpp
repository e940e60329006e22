// The engine exception and the rule that builds its full message.
#include "noxerror.h"

#include "noxstring.h"

namespace nox {

namespace {

// "Noxbase Error #<code> " followed by the message for engine codes, the message alone otherwise.
String FullMessage(int32_t code, const String& msg) {
  if (code < 1 || code > 9999) return msg;
  return FormatMsg(u"Noxbase Error #%s ", {IntegerToStr(code)}) + msg;
}

}  // namespace

ENOXException::ENOXException(int32_t code, String msg) : ENOXException(code, std::move(msg), 0, 0) {}

ENOXException::ENOXException(int32_t code, String msg, int32_t line, int32_t column)
    : Exception(FullMessage(code, msg)), FErrorCode(code), FErrorMsg(std::move(msg)), FErrorLine(line),
      FErrorColumn(column) {}

}  // namespace nox
