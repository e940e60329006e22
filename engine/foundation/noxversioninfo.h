// Version information of a program or library file: its file and product descriptions, versions,
// names and copyright, read from the file itself without loading it.
//
// A file carries its version texts in an ELF section named ".noxversion" (NOX_VERSION_TEXTS below
// puts them there): a run of entries "Key=Value", each ending in a zero byte, in UTF-8. Keys are
// FileDescription, FileVersion, OriginalFilename, CompanyName, ProductName, ProductVersion,
// InternalName and LegalCopyright, matched without case; other keys are ignored, a repeated key
// takes its last value. A file without the section, one that is no 64-bit little-endian ELF file,
// or one that cannot be read gives empty texts and raises nothing. Reads are bounded: section
// headers and names are checked against the file, and only the first 64 KB of the section count.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "noxdefs.h"

// Gives the program or library being compiled its version texts, for example
//   NOX_VERSION_TEXTS("FileVersion=1.0.0.1\0FileDescription=Sample text filter\0");
// Use it once per program or library file.
#define NOX_VERSION_TEXTS(Texts) \
  extern "C" __attribute__((section(".noxversion"), used)) const char NOXVersionTexts[] = Texts

namespace nox {

class TNOXVersionInfo {
public:
  // Keeps FileName (as the operating system spells it) and reads the file's version texts.
  explicit TNOXVersionInfo(std::string FileName);
  // The version texts of a file image held in memory; FileName stays empty.
  static TNOXVersionInfo FromImage(std::span<const uint8_t> Image);

  const std::string& FileName() const { return FFileName; }
  const String& FileDescription() const { return FFileDescription; }
  const String& FileVersion() const { return FFileVersion; }
  const String& OriginalFilename() const { return FOriginalFilename; }
  const String& CompanyName() const { return FCompanyName; }
  const String& ProductName() const { return FProductName; }
  const String& ProductVersion() const { return FProductVersion; }
  const String& InternalName() const { return FInternalName; }
  const String& LegalCopyright() const { return FLegalCopyright; }

private:
  TNOXVersionInfo() = default;
  // Takes the entries of a ".noxversion" section.
  void ParseTexts(std::span<const uint8_t> Texts);

  std::string FFileName;
  String FFileDescription;
  String FFileVersion;
  String FOriginalFilename;
  String FCompanyName;
  String FProductName;
  String FProductVersion;
  String FInternalName;
  String FLegalCopyright;
};

// The version texts of the running program, read once from its own file.
const TNOXVersionInfo& ProcessVersionInfo();

}  // namespace nox
