// The database server's settings file, "ZEPServer.ini": reading its [Server] section into checked
// values and setting them on the engine component through its setters.
//
// The file is text in the system ANSI code page, lines ended by CR LF or LF. Section names and keys
// compare without case, blanks around keys and values are trimmed, lines starting with ";" or "#"
// are comments. Only [Server] is read: other sections ([Layout]) and unknown keys are skipped, a
// key that is missing leaves the engine's value as it is. Booleans are 0 or 1; numbers are whole
// decimal numbers (the setters then raise values below their minimum); the two address keys are
// lists split at the literal text "<#CR#><#LF#>", empty parts dropped. The three folder keys go
// through the engine's path layer: a relative folder is taken from "Current Folder" when that is
// set, else from the file's own folder; an empty folder keeps the engine's default.
//
// Refused (EZEPServerIniError, naming the file, the line and the key): a file that is not a
// regular file, is writable by group or others, is larger than 1 MiB or holds a NUL byte; a line
// of [Server] without "="; a key given twice; a Boolean, number or port that does not parse.
// No message shows a value of a text key (the signature among them).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "noxdefs.h"

namespace nox {
class TNOXEngine;
}

namespace zep {

using nox::String;

// A settings file that cannot be used; what() names the file, and the line and key where known.
class EZEPServerIniError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The [Server] keys a settings file gives, each converted and checked.
class TZEPServerIni {
public:
  // One key of the file with its converted value.
  struct TEntry {
    int32_t Key = 0;        // index into the table of known keys
    int32_t Line = 0;       // 1-based line of the file
    String Text;            // text keys and resolved folders
    int32_t Number = 0;     // numbers, ports and Booleans (0 or 1)
    std::vector<String> List;  // address lists
  };

  // Reads and checks the file FileName (a UTF-8 path); raises EZEPServerIniError.
  static TZEPServerIni Read(const std::string& FileName);
  // Reads Bytes as the contents of the file FileName (named in errors; its folder is the base of
  // relative folders) without looking at the file; raises EZEPServerIniError.
  static TZEPServerIni Parse(std::string_view Bytes, const std::string& FileName);
  // Sets every key read on Engine through its setter (their minimums apply); keys the file does
  // not give keep Engine's values. Raises what a setter raises (a started engine refuses).
  void ApplyTo(nox::TNOXEngine& Engine) const;
  // The entries read, in file order.
  const std::vector<TEntry>& Entries() const { return FEntries; }

private:
  std::vector<TEntry> FEntries;
};

// The default settings file: "ZEPServer.ini" in the folder of the program path Argv0 as it was
// given (a symbolic link is not followed to its target), made absolute from the current folder;
// a bare program name is looked up on PATH as the shell found it.
std::string DefaultServerIniFileName(const char* Argv0);

}  // namespace zep
