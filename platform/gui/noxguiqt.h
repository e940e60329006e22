// Conversions between engine text (UTF-16) and Qt's QString, which is UTF-16 too: no re-encoding.
#pragma once

#include <QString>

#include "noxdefs.h"

namespace nox {

inline QString ToQString(StringView Text) {
  return QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size()));
}

inline String FromQString(const QString& Text) { return Text.toStdU16String(); }

}  // namespace nox
