// The backup file of BACKUP and RESTORE DATABASE: its header, written and read field by field, and
// the test seam that stops a backup between its steps.
//
// Layout (all integers little-endian; a string is a 32-bit character count followed by the
// characters, UTF-16LE under the Unicode character set, code-page bytes under ANSI):
//   offset 0   HeaderLength    int32   bytes of the header that follow
//   offset 4   SignatureDigest 16 bytes, MD5 of the engine signature
//              Description     string
//              DatabaseName    string
//              DatabasePath    string  (empty for a system database)
//              CreatedOn       int64   local timestamp, milliseconds
//              CreatedBy       string
//              Compression     int32   zlib level of the table data (0 none)
//              IncludesCatalog byte    1 when the catalog follows
//              CatalogLength   int32   0 without a catalog
//              Catalog         CatalogLength bytes, the catalog as it saves itself
//              TableCount      int32
//              per table:      Name string | CheckSum uint32 | Offset int64 | Size int64
//   4 + HeaderLength           the tables' data in entry order, each starting at its Offset: the
//                              rows, index, BLOB (with BLOB columns) and published-updates (when
//                              published) files as runs of length-prefixed chunks ended by 0
// Size is the bytes of the table's files when the backup began (for progress only).
//
// A backup file is outside input: the reader checks every count and position against the header
// and the file before it uses it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "noxcrypt.h"
#include "noxdefs.h"

namespace nox {

class TNOXMemoryStream;

// One table of a backup.
struct TNOXBackupTableEntry {
  String Name;
  uint32_t CheckSum = 0;
  int64_t Offset = 0;
  int64_t Size = 0;
};

// The header of a backup file, without its length.
struct TNOXBackupHeader {
  TNOXDigest SignatureDigest;
  String Description;
  String DatabaseName;
  String DatabasePath;
  int64_t CreatedOn = 0;
  String CreatedBy;
  int32_t Compression = 0;
  bool IncludesCatalog = false;
  TBytes Catalog;
  std::vector<TNOXBackupTableEntry> Tables;
};

// The fewest bytes a header can have: digest, three empty strings, timestamp, empty string,
// compression, catalog flag and length, table count.
inline constexpr int32_t MinBackupHeaderLength = 16 + 4 * 3 + 8 + 4 + 4 + 1 + 4 + 4;

// Writes Header (everything after HeaderLength) at Stream's position.
void WriteBackupHeader(TNOXMemoryStream& Stream, const TNOXBackupHeader& Header);
// Reads the header held in Stream (HeaderLength bytes, from position 0) of a backup file of
// FileSize bytes into Header. Returns the detail of what does not hold, empty when it is sound:
// the signature differs from ExpectedDigest, a count or length exceeds what is left of the header,
// a table count above the store limit, a table's data outside the file, or bytes left over.
String ReadBackupHeader(TNOXMemoryStream& Stream, int64_t FileSize, const TNOXDigest& ExpectedDigest,
                        TNOXBackupHeader& Header);

// The points between the steps of a backup or a restore at which the test seam is called.
enum class TNOXBackupStep {
  HeaderWritten,    // the first header is in the ".Tmp" file
  TableWritten,     // one more table's data follows it
  HeaderRewritten,  // the final header is in place
  FileCompleted,    // the file has its name
  TableReplaced,    // a restore's commit has put one more table's restored files in place
};
// Installs Hook (empty: none), called at each step of every backup and restore of the process;
// what it raises passes on as the operation's failure. For tests only.
void SetBackupStepHook(std::function<void(TNOXBackupStep)> Hook);

}  // namespace nox
