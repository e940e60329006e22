// The engine's message formatter and string utilities: "%s" templates, the Windows-1252 character
// classes and case tables, trailing-blank comparisons, quoting, padding and trimming.
#pragma once

#include <initializer_list>

#include "noxdefs.h"

namespace nox {

// Fills each "%s" or "%S" of Template with the next argument, left to right; inserted text is not rescanned.
String FormatMsg(StringView Template, std::initializer_list<StringView> Args);

// Plain decimal text of a 32-bit integer.
String IntegerToStr(int32_t value);
// Plain decimal text of a 64-bit integer.
String LargeIntToStr(int64_t value);

}  // namespace nox
