// Placing the main window's controls: a control at a fixed position and size, and a label.
#pragma once

#include <QLabel>

#include "noxguiqt.h"

namespace zep {

// Control at (X, Y) with the given size.
template <class T>
T* Placed(T* Control, int X, int Y, int Width, int Height) {
  Control->setGeometry(X, Y, Width, Height);
  return Control;
}

// A one-line label with Text at (X, Y).
inline QLabel* AddLabel(QWidget* Parent, const char16_t* Text, int X, int Y, int Width) {
  return Placed(new QLabel(nox::ToQString(Text), Parent), X, Y, Width, 16);
}

}  // namespace zep
