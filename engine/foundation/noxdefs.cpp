// UTF-8 conversion at the operating-system boundary and the base exception.
#include "noxdefs.h"

namespace nox {

// Converts text between UTF-16 and UTF-8 in both directions, and keeps an exception's message in
// both encodings. Malformed input is not reported as an error: it turns into U+FFFD and conversion
// goes on. The exception's constructor and its setter share one path, so the two stored forms
// match.
std::string ToUtf8(StringView text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

String FromUtf8(std::string_view text) {
  String out;
  // Enough for the whole result, since no sequence yields more UTF-16 units than it has bytes.
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    uint32_t c = 0xFFFD;
    size_t extra = 0;
    uint32_t min = 0;
    if (b < 0x80) { c = b; }
    else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; extra = 1; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; extra = 2; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { c = b & 0x07; extra = 3; min = 0x10000; }
    else { extra = 0; }
    // A stray continuation byte or a lead byte of 0xF8 and above matches no pattern and is
    // rejected here.
    bool ok = (b < 0x80) || extra > 0;
    size_t j = 1;
    for (; ok && j <= extra; ++j) {
      if (i + j >= text.size() || (static_cast<uint8_t>(text[i + j]) & 0xC0) != 0x80) { ok = false; break; }
      c = (c << 6) | (static_cast<uint8_t>(text[i + j]) & 0x3F);
    }
    // The minimum rejects overlong forms, such as C0 80 for 0; surrogates and values above
    // 0x10FFFF are refused too.
    if (!ok || (extra > 0 && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))) {
      out += u'\uFFFD';
      // A complete but forbidden sequence is skipped whole. A broken one skips only the bytes that
      // fitted, so E2 82 41 gives one U+FFFD and then the letter A.
      i += ok ? extra + 1 : (j > 1 ? j : 1);
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<Char>(0xD800 + (c >> 10));
      out += static_cast<Char>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<Char>(c);
    }
    i += extra + 1;
  }
  return out;
}

Exception::Exception(String message) { SetMessage(std::move(message)); }

void Exception::SetMessage(String message) {
  FMessage = std::move(message);
  // Must follow each change of FMessage, as the UTF-8 copy is derived from it.
  FUtf8 = ToUtf8(FMessage);
}

}  // namespace nox
