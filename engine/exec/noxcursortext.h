// Import and export of text for the local cursor: delimited text (one row per line, values split
// by a delimiter, optionally quoted) and tagged text (rows and columns wrapped in tags), in ANSI
// (the system code page) or UTF-16LE with the byte-order mark FF FE.
//
// The exporter walks the cursor's visible rows and writes their text in blocks of 64 KB; the
// importer reads the file in blocks of 64 KB, parses it character by character and inserts the
// rows in one batch update of the table, flushed every batch size rows.
#pragma once

#include <cstdint>
#include <vector>

#include "noxdefs.h"

namespace nox {

// Text formats.
inline constexpr int32_t tfDelimited = 0;
inline constexpr int32_t tfTagged = 1;

// Encodings: ANSI, UTF-16LE, or detect (import) / the session's character set (export).
inline constexpr int32_t teAnsi = 0;
inline constexpr int32_t teUnicode = 1;
inline constexpr int32_t teDefault = -1;

// The options of one import or export (the same for both directions).
struct TNOXTextOptions {
  std::vector<String> Columns;  // ColumnsToImport / ColumnsToExport; empty: every column not hidden
  int32_t Format = tfDelimited;
  int32_t Encoding = teDefault;
  Char DelimiterChar = u',';
  Char QuoteChar = u'"';  // 0: none
  String DateFormatStr = u"yyyy-mm-dd";
  String TimeFormatStr = u"hh:mm:ss.zzz";
  String AMStr = u"AM";
  String PMStr = u"PM";
  Char DecimalChar = u'.';
  String TrueStr = u"TRUE";
  String FalseStr = u"FALSE";
  bool UseHeaders = false;  // import: UseHeaders; export: IncludeHeaders
  int32_t MaxRows = -1;     // -1: no limit
};

// The tag words of tagged text.
inline constexpr char16_t TextColumnsTag[] = u"columns";
inline constexpr char16_t TextColumnTag[] = u"column";
inline constexpr char16_t TextRowTag[] = u"row";

// Sets the database's IMPORT and EXPORT TABLE transfer to this unit's (StartExecutionLayer).
void RegisterCursorTextTransfer();

}  // namespace nox
