// The tool's service routines over the service control stand-in (platform/services): query,
// start, stop, install and remove a service of this computer, with the tool's message boxes
// (caption the service name, no owner window, top-most, application-modal). None raises.
#pragma once

#include <cstdint>

#include "noxdefs.h"

namespace zep {

using nox::String;

struct TServiceSettings {
  String Folder;                 // the services folder
  int32_t WaitLimitMs = 30000;   // the longest a start or stop waits for its state
};

// The settings every routine uses from now on.
void SetServiceSettings(const TServiceSettings& Settings);
// This computer's name ("" when it cannot be read).
String LocalComputerName();

// The state of Service on Machine ("" or this computer): 1 to 7, -1 when the services folder or
// the service cannot be read, or Machine is another computer.
int32_t ServiceGetStatus(const String& Machine, const String& Service);
// Starts Service and waits until it runs; True when the last state read is 4 (running).
bool ServiceStart(const String& Machine, const String& Service);
// ServiceStart; a failure's reason, when known, goes to Reason: why the services refused the start,
// or the last line the service wrote to its log when it ended during its start.
bool ServiceStart(const String& Machine, const String& Service, String& Reason);
// Stops Service and waits until it stopped; True when the last state read is 1 (stopped).
bool ServiceStop(const String& Machine, const String& Service);
// Installs Service; shows "Error trying to open SC Manager" when the services folder cannot be
// opened for changes and the reason when the service cannot be created (whatever Silent says),
// the success box unless Silent. True when the service was created.
bool ServiceInstall(const String& Service, const String& DisplayName, const String& Group, bool Silent,
                    const String& Binary);
// Removes Service (not while it runs); shows "Error trying to open SC Manager" or the reason when
// it cannot be removed (whatever Silent says), the success box unless Silent. True when it was
// removed.
bool ServiceUninstall(const String& Service, bool Silent);

}  // namespace zep
