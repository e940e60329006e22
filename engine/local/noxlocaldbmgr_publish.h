// The header of a database's update file, as SAVE UPDATES writes it and LOAD UPDATES reads it.
//
// An update file (all integers little-endian; a string is a 32-bit character count and the
// characters in the engine's character set):
//   HeaderLength int32 | SignatureDigest 16 bytes | Description | DatabaseName | DatabasePath |
//   CreatedOn int64 | CreatedBy | Compression int32 | TableCount int32 |
//   per table: Name | Offset int64 (absolute) | Size int64
// then, at 4 + HeaderLength, each table's records in entry order: Size bytes of records, each an
// int32 length and one published-updates log entry (compressed when Compression is above 0).
// CreatedOn is the timestamp of the last record written (the start of the save when none is).
//
// The file comes from outside: the reader checks every count and length against the header's
// bytes and every table's Offset and Size against the file before anything uses them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "noxdefs.h"

namespace nox {

class TNOXDigest;
class TNOXMemoryStream;

// One table entry of an update file header.
struct TNOXUpdateFileTable {
  String Name;
  int64_t Offset = 0;
  int64_t Size = 0;
};

// The fields of an update file header after its signature digest.
struct TNOXUpdateFileHeader {
  String Description;
  String DatabaseName;
  String DatabasePath;
  int64_t CreatedOn = 0;
  String CreatedBy;
  int32_t Compression = 0;
  std::vector<TNOXUpdateFileTable> Tables;
};

// What reading a header found.
enum class TNOXUpdateHeaderCheck { Valid, Damaged, WrongSignature };

// Writes the header (without HeaderLength) at Stream's position: Signature, then the fields.
void WriteUpdateFileHeader(TNOXMemoryStream& Stream, const TNOXDigest& Signature, const TNOXUpdateFileHeader& Header);

// Reads the header held in Header from its position to its end (the HeaderLength bytes of a file
// of FileSize bytes) into Result. WrongSignature unless its digest equals Signature; Damaged when a
// field is cut short, a count cannot be right (more tables than MaxStoreFileTables or than the
// bytes left hold) or a table's records lie outside the file after the header.
TNOXUpdateHeaderCheck ReadUpdateFileHeader(TNOXMemoryStream& Header, int64_t FileSize, const TNOXDigest& Signature,
                                           TNOXUpdateFileHeader& Result);

// A test seam: SAVE UPDATES calls Hook after each of its steps (the file begun, a header written, a
// table's records written, the file given its name, a table's log emptied); a raise there stops the
// save at that point, as a crash would. An empty hook (the default) does nothing.
using TNOXSaveUpdatesStepHook = std::function<void()>;
void SetSaveUpdatesStepHook(TNOXSaveUpdatesStepHook Hook);

}  // namespace nox
