// What the database's maintenance operations (noxlocaldbmgr_maint.cpp) share with the layers around
// them: the format arguments of IMPORT and EXPORT TABLE, the seam through which the execution
// layer's cursor reads and writes table text, and the source a migration reads its statements from.
//
// The cursors that import and export text belong to the execution layer, above this one: it
// registers its text transfer once (`SetCursorTextTransfer`); until it has, IMPORT and EXPORT raise
// a clear engine error. A migration reads through `TNOXMigrationSource`; `Migrate` wraps the
// configuration's migrator module in one, so that its order of statements is the database's alone.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "noxdefs.h"

namespace nox {

class TNOXCursor;
class TNOXFileStream;

// The format of one IMPORT or EXPORT TABLE: the columns (empty: every column that is not hidden),
// Format 0 delimited or 1 tagged, Encoding -1 auto, 0 ANSI, 1 UTF-16, the delimiter and quote
// characters (0: none), the date and time formats with the AM and PM texts, the decimal character,
// the Boolean texts, whether a header line is read (import) or written (export), and the row limit
// (-1: none).
struct TNOXTableTextArguments {
  std::vector<String> Columns;
  int32_t Format = 0;
  int32_t Encoding = -1;
  Char DelimiterChar = u',';
  Char QuoteChar = u'"';
  String DateFormatStr = u"yyyy-mm-dd";
  String TimeFormatStr = u"hh:mm:ss.zzz";
  String AMStr = u"AM";
  String PMStr = u"PM";
  Char DecimalChar = u'.';
  String TrueStr = u"TRUE";
  String FalseStr = u"FALSE";
  bool Headers = false;
  int32_t MaxRows = -1;
};

// Reads (Import) or writes the text of Cursor's table from or to Stream; True when the run ended,
// False when the session's progress stopped it.
using TNOXCursorTextTransfer = std::function<bool(TNOXCursor& Cursor, TNOXFileStream& Stream, bool Import,
                                                  const TNOXTableTextArguments& Arguments)>;
// Registers the execution layer's text transfer (an empty function removes it).
void SetCursorTextTransfer(TNOXCursorTextTransfer Transfer);

// Where a migration's statements come from: a migrator module of the configuration, or a stand-in.
// An object migrator names its objects as "name=type" and gives their statements; a table-based one
// names tables, views, functions and procedures by kind. Every call may raise the module's error.
class TNOXMigrationSource {
public:
  virtual ~TNOXMigrationSource() = default;
  // Whether the source names objects ("name=type") rather than tables, views and routines.
  virtual bool ObjectMigrator() = 0;
  virtual std::vector<String> ObjectNames() = 0;
  // The CREATE statement of an object; PostCreate asks for what runs after every object exists.
  virtual String CreateObjectStatement(const String& ObjectName, const String& ObjectType, bool PostCreate) = 0;
  virtual std::vector<String> TableNames() = 0;
  virtual std::vector<String> ViewNames() = 0;
  virtual std::vector<String> FunctionNames() = 0;
  virtual std::vector<String> ProcedureNames() = 0;
  virtual std::vector<String> IndexNames(const String& TableName) = 0;
  virtual std::vector<String> TriggerNames(const String& TableName) = 0;
  virtual String CreateTableStatement(const String& TableName) = 0;
  virtual String CreateIndexStatement(const String& TableName, const String& IndexName) = 0;
  virtual String CreateTriggerStatement(const String& TableName, const String& TriggerName) = 0;
  virtual String CreateViewStatement(const String& ViewName) = 0;
  virtual String CreateFunctionStatement(const String& FunctionName) = 0;
  virtual String CreateProcedureStatement(const String& ProcedureName) = 0;
  // How many INSERT statements the table's rows take, and the next one (empty: no more).
  virtual int32_t RowsToInsert(const String& TableName) = 0;
  virtual String InsertStatement(const String& TableName) = 0;
};

}  // namespace nox
