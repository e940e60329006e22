// Basic vocabulary of the engine: the string and byte types every unit uses, and the base exception.
//
// Engine text is UTF-16 (`String`); lengths and positions count UTF-16 code units. Byte buffers
// are `TBytes`. Conversion to UTF-8 happens only at the operating-system boundary.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace nox {

using Char = char16_t;
using String = std::u16string;
using StringView = std::u16string_view;
using TBytes = std::vector<uint8_t>;

// Converts engine text to UTF-8 for the operating system, the console and std::exception::what().
std::string ToUtf8(StringView text);
// Converts UTF-8 from the operating system to engine text; invalid sequences become U+FFFD.
String FromUtf8(std::string_view text);

// The base of every exception the engine and its components raise: holds the full message.
class Exception : public std::exception {
public:
  explicit Exception(String message);
  // The full message as engine text.
  const String& Message() const noexcept { return FMessage; }
  // The full message in UTF-8.
  const char* what() const noexcept override { return FUtf8.c_str(); }

protected:
  void SetMessage(String message);

private:
  String FMessage;
  std::string FUtf8;
};

}  // namespace nox
