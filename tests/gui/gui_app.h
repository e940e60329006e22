// The one QApplication of a GUI test binary (offscreen unless QT_QPA_PLATFORM says otherwise),
// set up as the tool sets up its own.
#pragma once

#include <QApplication>

#include <cstdlib>

#include "noxguiform.h"

namespace nox::test {

inline QApplication& GuiTestApplication() {
  static int Argc = 1;
  static char Name[] = "gui-test";
  static char* Argv[] = {Name, nullptr};
  static QApplication* Application = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    auto* Made = new QApplication(Argc, Argv);
    SetupGuiApplication(*Made, u"ZEP 2019 Tools");
    return Made;
  }();
  return *Application;
}

}  // namespace nox::test
