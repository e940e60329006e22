// The tool's drive and its settings file. The drive is the folder named by ZEP_DRIVE; without it,
// the folder above "ZEP-HRW" when the current folder lies inside a ZEP-HRW tree; otherwise the
// user's home folder. Every tool path is the drive followed by a root-relative path. The settings
// file, drive + "/ZEP-HRW/ZEP2019/ZEP2019Tools.ini", holds the secrets the tool's sessions use
// (section [Tool]: LoginUser, LoginPassword, Signature, EncryptionPassword, and
// WebServerAdminPassword, which the web server's settings file gets) and the address of the help
// video (HelpVideoAddress); a key that is missing keeps its default, the engine's own (the web
// server's own default for WebServerAdminPassword).
#pragma once

#include <string>

#include "noxdefs.h"

namespace zep {

using nox::String;
using nox::StringView;

// The tool's drive without a trailing separator ("" for the root folder); a relative ZEP_DRIVE raises,
// naming it.
String ToolDrive();
// Drive followed by Path (a root-relative path starting with "/").
String DrivePath(StringView Drive, StringView Path);

struct TToolSettings {
  String LoginUser;
  String LoginPassword;
  String Signature;
  String EncryptionPassword;
  String HelpVideoAddress;
  String WebServerAdminPassword;  // written to the web server's settings file
  String ServicesFolder;          // empty: drive + "/ZEP-HRW/Services"
  int32_t ServiceWaitLimit = 30;  // seconds a service start or stop is waited for
};

// Why Folder (a path of this machine) cannot serve as a folder, to follow its name in a message:
// empty when it is one, else " does not exist", " is not a folder" or " cannot be reached (reason)".
String FolderMissingReason(const std::string& Folder);

// The application's help file on Drive.
String HelpFileName(StringView Drive);
// The settings file's name on Drive.
String ToolSettingsFileName(StringView Drive);
// The engine's defaults: the Administrator with the engine's default password, signature and
// encryption password, the web server's default administrator password, no help video address.
TToolSettings DefaultToolSettings();
// The settings of FileName over the defaults; a missing file gives the defaults, one that is there
// but cannot be read raises, naming it and why.
TToolSettings ReadToolSettings(const String& FileName);

}  // namespace zep
