// The program ZEP2019Tools: the main block. It starts the units that need it (the data-access
// components, the membership library), sets up the application (Fusion style, title), creates the
// main window, sets the help file on the tool's drive and runs the event loop; the units shut down
// in reverse order when the loop ends.
#include <QApplication>

#include <cstdio>
#include <cstdlib>

#include "Membership.h"
#include "ZEPToolsMain.h"
#include "ZEPToolsSettings.h"
#include "noxguidialogs.h"
#include "noxguiform.h"
#include "noxstartup.h"

namespace {

// True when there is a graphical session to show the window in. A platform named in
// QT_QPA_PLATFORM does not count: without a display Qt would abort on it instead of saying why.
bool DisplayAvailable() {
  for (const char* Name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* Value = std::getenv(Name);
    if (Value != nullptr && *Value != 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (!DisplayAvailable()) {
    std::fputs("No display found: the tool needs a graphical session (scripts/screenshots makes PNGs).\n", stderr);
    return 1;
  }
  nox::NOXStartup();
  zep::MembershipStartUp();
  int Result = 0;
  {
    QApplication Application(argc, argv);
    nox::SetupGuiApplication(Application, u"ZEP 2019 Tools");
    nox::String Drive;
    zep::TToolSettings Settings;
    // A relative drive or a settings file that cannot be read is said, and the tool stops before it
    // uses any path or secret.
    if (nox::RunGuarded([&] {
          Drive = zep::ToolDrive();
          Settings = zep::ReadToolSettings(zep::ToolSettingsFileName(Drive));
        })) {
      zep::TZEPToolsMainForm MainForm(Drive, Settings);
      nox::SetApplicationHelpFile(zep::HelpFileName(Drive));
      MainForm.show();
      Result = QApplication::exec();
    } else {
      Result = 1;
    }
  }
  zep::MembershipShutDown();
  nox::NOXShutdown();
  return Result;
}
