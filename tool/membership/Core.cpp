// The membership program's folder values and shared lists (see Core.h).
#include "Core.h"

#include "noxfilemgr.h"

namespace zep {

namespace {

// Holds the program's folder values and name lists in one object that the accessors reach through
// Core(), which raises while the unit is not started. The other units build their file names from
// these folders with SettingsFileName.
struct TCoreUnit {
  TCoreFolders Folders;
  std::vector<String> RelationshipNames{u"Husband",         u"Wife",        u"Single Adult",
                                        u"Single Parent",   u"Minor Child", u"Adult Child",
                                        u"Other Dependant", u"Partner",     u"Organization"};
  std::vector<String> SexNames{u"Undefined", u"Male", u"Female", u"Unknown"};
};

TZEPUnitObject<TCoreUnit> GCore;

TCoreUnit& Core() { return GCore.Get(u"Core"); }

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

}  // namespace

void RaiseUnitNotStarted(StringView UnitName) {
  String Message = u"The unit ";
  throw nox::Exception(Message.append(UnitName).append(u" is not started"));
}

void CoreStartUp() { GCore.StartUp(); }

void CoreShutDown() { GCore.ShutDown(); }

// The reference ends with the next CoreStartUp or CoreShutDown, as both destroy the current
// object.
TCoreFolders& CoreFolders() { return Core().Folders; }

const std::vector<String>& RelationshipNames() { return Core().RelationshipNames; }

const std::vector<String>& SexNames() { return Core().SexNames; }

String SettingsFileName(StringView Folder, StringView Name) {
  while (!Name.empty() && IsSeparator(Name.front())) Name.remove_prefix(1);
  // Folder "C:\Data" with Name "\A.HRW" gives "C:\Data\A.HRW": the loop has dropped the name's own
  // separator, so just the folder's remains.
  return nox::AddTrailingBackslash(Folder).append(Name);
}

}  // namespace zep
