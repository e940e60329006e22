// Renaming a file to the first free numbered name: the copies the engine sets aside rather than
// delete or reuse (a catalog file that did not load, a table's index file of another structure).
#pragma once

#include "noxdefs.h"

namespace nox {

class TNOXFileManager;

// Renames Value, a file not in use, through Files to the first free Stem + N (N from 1), passing over
// a number another process takes meanwhile; answers the name it took.
String RenameToFirstFree(TNOXFileManager& Files, const String& Value, const String& Stem);

}  // namespace nox
