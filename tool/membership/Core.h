// The membership program's shared unit: the folder values that name its settings files and the
// lists of relationship and sex names.
//
// The membership program sets the folder values; this program never does, so they stay empty and
// every settings file is found in the current folder. A folder and a file name are joined with
// exactly one separator (`SettingsFileName`), so an empty folder never turns a name into a path at
// the file system's root.
//
// The unit's state exists between `CoreStartUp` and `CoreShutDown`; nothing is built by static
// constructors.
#pragma once

#include <memory>
#include <vector>

#include "noxdefs.h"

namespace zep {

using nox::String;
using nox::StringView;

// The folder values of the membership program.
struct TCoreFolders {
  String PreferencesFolder;  // the local preferences, window sizes, print and directory parameters
  String SettingsFolder;     // envelope, label printer, e-mail, statements and clerk settings
  String BackupBaseFolder;   // the base of the default backup paths
  String WindowSizesName;    // the name part of the window-sizes file
  String ArchiveFolder;      // the archive's print parameters
};

// Creates the unit's state: empty folder values and the two filled lists. Again after a start-up
// it starts afresh.
void CoreStartUp();
// Releases the unit's state; nothing when it is not started.
void CoreShutDown();
// The process-wide folder values; raises nox::Exception before CoreStartUp.
TCoreFolders& CoreFolders();
// "Husband", "Wife", "Single Adult", "Single Parent", "Minor Child", "Adult Child", "Other
// Dependant", "Partner", "Organization"; raises before CoreStartUp.
const std::vector<String>& RelationshipNames();
// "Undefined", "Male", "Female", "Unknown"; raises before CoreStartUp.
const std::vector<String>& SexNames();

// Raises nox::Exception saying that the unit UnitName is not started.
[[noreturn]] void RaiseUnitNotStarted(StringView UnitName);

// The process-wide object of a unit, between the unit's start-up and shut-down.
template <typename T>
class TZEPUnitObject {
public:
  // Creates the object afresh.
  void StartUp() { FObject = std::make_unique<T>(); }
  // Frees the object.
  void ShutDown() { FObject.reset(); }
  // The object; raises when the unit UnitName is not started.
  T& Get(StringView UnitName) const {
    if (!FObject) RaiseUnitNotStarted(UnitName);
    return *FObject;
  }

private:
  std::unique_ptr<T> FObject;
};

// Folder and Name joined by one separator; Name alone when Folder is empty. Separators at the
// start of Name are dropped, Folder is trimmed of blanks.
String SettingsFileName(StringView Folder, StringView Name);

}  // namespace zep
