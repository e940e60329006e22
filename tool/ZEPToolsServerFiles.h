// The files of the two servers that the Servers page keeps: the web server's settings file
// (drive + "/ZEP-HRW/Servers/ZEPWebServer.ini"), the database server's (drive +
// "/ZEP-HRW/Servers/ZEPServer.ini") and the web apps' files.
//
// Both settings files are rewritten whole with fixed defaults: text in the system ANSI code page,
// each line ended by CR LF, mode 0600 (they hold the web server's administrator password and the
// engine signature). A file is written as "<name>.Tmp", synced and renamed over the old one, so a
// failure leaves the old file whole. A value the file cannot carry (a control character, which
// would break or add a line, or a character the code page lacks) refuses the whole file before
// anything is written.
//
// The web apps ("zepmemberphone", "zepstaffphone", "zepstafftablet", "zeptabletatt") each have a
// module library "<app>.dll" in drive + "/ZEP-HRW/Servers" and the pages "<app>.html" and
// "<app>.js" in drive + "/ZEP-HRW/WebApps".
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "noxdefs.h"

namespace zep {

using nox::String;
using nox::StringView;

// The web server's settings file on Drive.
String WebServerIniFileName(StringView Drive);
// The database server's settings file on Drive.
String ServerIniFileName(StringView Drive);

// The web server's settings file's bytes: DefaultDocument is the default app's text ("None" gives
// an empty value), AdminPassword the administrator's password; the tablet apps' module sections
// follow only when their libraries exist on Drive. Raises nox::Exception "The INI file was not
// written: t ..." for a value the file cannot carry (a control character, or a character the
// system ANSI code page lacks: "t cannot be written in the file's code page (1252): ..."), t being
// that value (or "the setting <name>" for a secret).
std::string WebServerIniBytes(StringView Drive, const String& DefaultDocument, const String& AdminPassword);
// The database server's settings file's bytes with Signature; raises as WebServerIniBytes.
std::string ServerIniBytes(StringView Drive, const String& Signature);

// Replaces the settings file FileName by Bytes (mode 0600, through "<name>.Tmp"); raises the
// input/output error (the old file stays) when it cannot be written.
void WriteServerIniFile(const String& FileName, const std::string& Bytes);

// The twelve web-app files on Drive in the order they are deleted: the four libraries, then each
// app's .html and .js pages.
std::vector<String> WebAppFileNames(StringView Drive);
// Deletes each of WebAppFileNames(Drive) that exists (an existing file found without case as
// well), ignoring every failure; OnDelete sees each name before its deletion is tried.
void DeleteWebAppFiles(StringView Drive, const std::function<void(const String&)>& OnDelete);

}  // namespace zep
