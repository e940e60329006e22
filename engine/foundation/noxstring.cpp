// The message formatter and string utilities.
#include "noxstring.h"

#include <charconv>

namespace nox {

String FormatMsg(StringView Template, std::initializer_list<StringView> Args) {
  String out;
  out.reserve(Template.size() + 32);
  auto arg = Args.begin();
  for (size_t p = 0; p < Template.size(); ++p) {
    const Char c = Template[p];
    if (c == u'%' && p + 1 < Template.size() && (Template[p + 1] == u's' || Template[p + 1] == u'S') &&
        arg != Args.end()) {
      out.append(*arg++);
      ++p;
    } else {
      out += c;
    }
  }
  return out;
}

String LargeIntToStr(int64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return String(buf, res.ptr);
}

String IntegerToStr(int32_t value) { return LargeIntToStr(value); }

}  // namespace nox
