// A light scanner for SQL text that knows whitespace, -- and /* */ comments, quoted strings,
// :name parameters and a statement terminator, and nothing else of SQL. It serves:
//   word mode       the next identifier-like word (the statement classifier, leading words)
//   token mode      the next word, quoted string or punctuation character
//   statement mode  the text up to the next terminator outside strings and comments (scripts)
//   parameter mode  the whole text with each :name replaced by ? (the query component)
// Positions are 1-based and count UTF-16 code units.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "noxdefs.h"

namespace nox {

// Receives the name of each :name parameter that the scan replaces by ?.
using TNOXSQLParamCallback = std::function<void(StringView name)>;

// What a statement does, from its leading words (stored as a 32-bit integer).
enum TNOXSQLStatementType : int32_t {
  stUnknown = 0, stSelect, stInsert, stUpdate, stDelete,
  stCreateDatabase, stCreateUser, stCreateRole, stCreateJob, stCreateStore, stCreateModule,
  stCreateTextFilter, stCreateWordGenerator, stCreateMigrator, stCreateTable, stCreateView,
  stCreateIndex, stCreateTrigger, stCreateTextIndex, stCreateFunction, stCreateProcedure,
  stDropDatabase, stDropUser, stDropRole, stDropJob, stDropStore, stDropModule, stDropTextFilter,
  stDropWordGenerator, stDropMigrator, stDropTable, stDropView, stDropIndex, stDropTrigger,
  stDropFunction, stDropProcedure,
  stAlterDatabase, stAlterUser, stAlterRole, stAlterJob, stAlterStore, stAlterModule,
  stAlterTextFilter, stAlterWordGenerator, stAlterMigrator, stAlterTable, stAlterView, stAlterIndex,
  stAlterTrigger, stAlterFunction, stAlterProcedure,
  stRenameDatabase, stRenameUser, stRenameRole, stRenameJob, stRenameStore, stRenameModule,
  stRenameTextFilter, stRenameWordGenerator, stRenameMigrator, stRenameTable, stRenameView,
  stRenameIndex, stRenameTrigger, stRenameFunction, stRenameProcedure,
  stGrant, stRevoke, stRepairTable, stVerifyTable, stOptimizeTable, stEmptyTable, stExportTable,
  stImportTable, stSetBackupsStore, stBackupDatabase, stRestoreDatabase, stSetUpdatesStore,
  stSaveDatabaseUpdates, stLoadDatabaseUpdates, stPublishDatabase, stUnpublishDatabase,
  stMigrateDatabase, stDisconnectServerSession, stRemoveServerSession, stSetFilesStore, stCopyFile,
  stRenameFile, stDeleteFile, stSetInformationCollate, stCompareDatabase, stScript, stCall
};

// Scans text from the 1-based position (advanced past what was consumed) and returns in result
// what the mode keeps. With neither word, token nor statement mode (stopAtTerminator) the scan is
// in parameter mode. callback, when set, receives each :name parameter replaced by ?.
void ScanSQLText(StringView text, int32_t& position, String& result, const TNOXSQLParamCallback& callback,
                 bool stopAtTerminator, Char terminator, bool wordMode, bool tokenMode);
// The next identifier-like word; skips blanks, comments, strings, parameters and punctuation.
String ReadNextSQLWord(StringView text, int32_t& position);
// The next word, quoted string (with its quotes), parameter (as ?) or punctuation character.
String ReadNextSQLToken(StringView text, int32_t& position);
// The text up to the next terminator outside strings and comments (comments and line breaks kept).
String ReadNextSQLStatement(StringView text, int32_t& position, Char terminator);
// The kind of statement the text holds, from its leading words.
TNOXSQLStatementType GetSQLStatementType(StringView text);

// database.schema.object.subObject: the schema (or defaultSchema when empty) always with a
// database; without one only a schema that differs (without case) from defaultSchema.
String BuildQualifiedName(StringView database, StringView schema, StringView object, StringView subObject,
                          StringView defaultSchema);
// Splits at each dot into at most four parts, aligned to the right (a.b gives "", "", a, b);
// text after a fourth dot is dropped.
std::array<String, 4> SplitQualifiedName(StringView name);

}  // namespace nox
