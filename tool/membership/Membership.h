// Start-up and shut-down of all the membership program's units, in their link order.
#pragma once

namespace zep {

// Starts Core, Preferences, SendEMailFMX, PrintNamesLibrary, Statements, ClerkReports and
// ArchiveFile, in this order.
void MembershipStartUp();
// Shuts them down in the reverse order.
void MembershipShutDown();

}  // namespace zep
