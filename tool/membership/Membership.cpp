// Start-up and shut-down of the membership program's units (see Membership.h).
#include "Membership.h"

#include "ArchiveFile.h"
#include "ClerkReports.h"
#include "Core.h"
#include "Preferences.h"
#include "PrintNamesLibrary.h"
#include "SendEMailFMX.h"
#include "Statements.h"

namespace zep {

// Creates and frees the units' process-wide objects. Core starts first and stops last because the
// archive, clerk and preference objects ask CoreFolders for their file names, and that raises
// while Core is not started.
void MembershipStartUp() {
  CoreStartUp();
  PreferencesStartUp();
  SendEMailFMXStartUp();
  PrintNamesLibraryStartUp();
  StatementsStartUp();
  ClerkReportsStartUp();
  ArchiveFileStartUp();
}

void MembershipShutDown() {
  ArchiveFileShutDown();
  ClerkReportsShutDown();
  StatementsShutDown();
  PrintNamesLibraryShutDown();
  SendEMailFMXShutDown();
  PreferencesShutDown();
  CoreShutDown();
}

}  // namespace zep
