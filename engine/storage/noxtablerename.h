// The record of a table rename under way. RENAME TABLE renames a table's files (rows, index, BLOB,
// published updates) before it saves the catalog that names them by the new name. The record is
// written and synced in the database's folder before the first file is renamed and deleted once
// the catalog is saved, so a crash in between leaves it: the next catalog update, or open of a
// table whose files are missing, reads it and puts the files back under the name the catalog
// still gives the table (or drops it when the catalog was saved).
//
// Layout (little-endian):
//   0  8  Magic "NOXRENM1"
//   8  4  TableID    the catalog ID of the renamed table
//  12  4  OldLength  UTF-16 code units of the old internal name, then its units (2 bytes each)
//   ..  4  NewLength  the same for the new internal name
//   ..  4  CRC-32 of every byte before it
// A record cut short, longer than its fields or failing its CRC was never whole and synced, so no
// file was renamed under it: it is dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "noxdefs.h"

namespace nox {

class TNOXBaseTable;
class TNOXEngineManagerSettings;
class TNOXFileManager;

// A table rename: the table's catalog ID and its internal names before and after.
struct TNOXTableRename {
  int32_t TableID = 0;
  String OldName;
  String NewName;
};

// Writes the record FileName (replacing one there), syncs it, then syncs its folder.
void WriteTableRenameRecord(TNOXFileManager& Files, const String& FileName, const TNOXTableRename& Rename);
// The record FileName; nullopt when there is none or it is not whole.
std::optional<TNOXTableRename> ReadTableRenameRecord(TNOXFileManager& Files, const String& FileName);
// Deletes the record FileName when there is one. The deletion is not synced: a record a crash
// keeps only ever meets the catalog it was settled against (the table under the record's new
// name, or under its old one with its files there), since every catalog update settles it before
// anything else can take either name, and settling it again moves nothing.
void DeleteTableRenameRecord(TNOXFileManager& Files, const String& FileName);
// The extensions of the files Table has (rows and index always, BLOB with BLOB columns,
// published updates while published).
std::vector<String> TableFileExtensions(TNOXBaseTable& Table, const TNOXEngineManagerSettings& Settings);
// Puts each file of the kinds Extensions found under the rename's new name in Folder (ending in a
// separator) back under its old name where no file of that kind has that name, then syncs the
// folder; answers how many it moved. A file under the old name is never replaced.
int32_t PutRenamedTableFilesBack(TNOXFileManager& Files, const String& Folder, const std::vector<String>& Extensions,
                                 const TNOXTableRename& Rename);

}  // namespace nox
