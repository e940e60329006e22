// The engine exception and the table of every engine error code and message template.
//
// One class, ENOXException, reports every failure inside the engine: a numeric code, the bare
// message, and for errors found in SQL text the line and column. Its full message is
// "Noxbase Error #<code> <message>" for engine codes 1..9999 and the message alone otherwise.
//
// This header is the only place where codes and their wording are spelled. Naming scheme:
//   Err<Name>   constexpr int32_t   the error code               ErrAlreadyExists = 400
//   Msg<Name>   char16_t template   a "%s" template of that code MsgTableFull, MsgTransaction
//               or TNOXParentTemplate for the templates that come in a long form naming the
//               object's parent ("... in the %s %s ...") and a short form:  MsgAlreadyExists
//   Rsn<Name>   char16_t text       a fixed reason text passed as a template's "(%s)" value
//   Text<Name>  char16_t text       a fixed name or type name a template is filled with
// Raisers fill a template with FormatMsg (noxstring.h), or with FormatParentMsg / FormatObjectMsg /
// FormatStillReferencedMsg below for parent templates, and throw:
//   throw ENOXException(ErrAlreadyExists,
//                       FormatObjectMsg(MsgAlreadyExists, u"table", name, u"database", dbName));
// Placeholders are filled in this order: object type name, object name, parent type name, parent
// name, then the template's further values (the "filled with" order of each comment below).
#pragma once

#include <initializer_list>

#include "noxdefs.h"

namespace nox {

class ENOXException : public Exception {
public:
  // Raises Code with Msg; line and column 0. The full message gets the engine prefix for 1..9999.
  ENOXException(int32_t code, String msg);
  // The same, with the line and column in the SQL text at fault.
  ENOXException(int32_t code, String msg, int32_t line, int32_t column);

  int32_t ErrorCode() const noexcept { return FErrorCode; }
  // The message without the prefix.
  const String& ErrorMsg() const noexcept { return FErrorMsg; }
  int32_t ErrorLine() const noexcept { return FErrorLine; }
  int32_t ErrorColumn() const noexcept { return FErrorColumn; }

private:
  int32_t FErrorCode;
  String FErrorMsg;
  int32_t FErrorLine;
  int32_t FErrorColumn;
};

// A template in two forms: Long also names the object's parent ("in the %s %s"), Short does not.
struct TNOXParentTemplate {
  StringView Long;
  StringView Short;
};

// Fills T.Long with Head, ParentType, ParentName, Tail when both parent texts are non-empty,
// else T.Short with Head, Tail.
String FormatParentMsg(const TNOXParentTemplate& t, std::initializer_list<StringView> head,
                       StringView parentType, StringView parentName,
                       std::initializer_list<StringView> tail = {});
// FormatParentMsg with Head = {Type, Name}: the common "the %s %s [in the %s %s]" case.
String FormatObjectMsg(const TNOXParentTemplate& t, StringView type, StringView name,
                       StringView parentType, StringView parentName,
                       std::initializer_list<StringView> tail = {});

// An object as error 201 names it: type name, name, and parent type name and name (may be empty).
struct TNOXObjectNames {
  StringView Type;
  StringView Name;
  StringView ParentType;
  StringView ParentName;
};

// The text of error 201: Object cannot be Action ("dropped", "altered") because Referrer still
// refers to it; the long form is chosen separately for the object and for the referrer.
String FormatStillReferencedMsg(const TNOXObjectNames& object, StringView action,
                                const TNOXObjectNames& referrer);

// The prefix of the full message of an engine code (1..9999): the code's decimal text.
inline constexpr char16_t MsgPrefix[] = u"Noxbase Error #%s ";
// The range of engine codes that carry the prefix.
inline constexpr int32_t ErrFirstEngineCode = 1;
inline constexpr int32_t ErrLastEngineCode = 9999;

// ---------------------------------------------------------------------------------------------
// Metadata, 100-199

// A configuration or catalog object is invalid, or a table's files do not match its definition.
// Filled with type, name, [parent type, parent name,] reason.
inline constexpr int32_t ErrMetadata = 100;
inline constexpr TNOXParentTemplate MsgMetadata = {
    u"There is an error in the metadata for the %s %s in the %s %s (%s)",
    u"There is an error in the metadata for the %s %s (%s)"};
// Reason of 100 for a table left half-written (short form).
inline constexpr char16_t RsnRepairRequired[] = u"A write operation did not complete and a repair is required";
// Reasons of 100 for a configuration or catalog file and its body.
inline constexpr char16_t RsnNewerVersion[] = u"The object has been updated by a newer version of the engine";
inline constexpr char16_t RsnEncryptionStatus[] =
    u"The encryption status does not match the encryption status in the configuration or catalog";
inline constexpr char16_t RsnEncryptionPassword[] =
    u"The encryption password does not match the default or current engine encryption password, which may be "
    u"caused by the character set not matching the character set in use by the engine";
inline constexpr char16_t RsnCharacterSet[] = u"The character set does not match the character set in use by the engine";
inline constexpr char16_t RsnSignature[] = u"The signature does not match the default or current engine signature";
// Reason of 100 for a table file saved for another structure of its table.
inline constexpr char16_t RsnInternalStructure[] = u"The internal structure does not match the structure in the catalog";
inline constexpr char16_t RsnFileSize[] = u"The file is shorter than the sizes recorded in its header";
// Reason of 100 for a monthly job. Lowest and highest day.
inline constexpr char16_t RsnDayNumber[] = u"Day number for month must be between %s and %s";
// Reasons of 100 for columns. The type name, a size or scale limit, or a compression level.
inline constexpr char16_t RsnInvalidDataType[] = u"The data type %s is invalid";
inline constexpr char16_t RsnSizeBelowMinimum[] = u"The size is below the minimum of %s";
inline constexpr char16_t RsnSizeAboveMaximum[] = u"The size is above the maximum of %s";
inline constexpr char16_t RsnScaleBelowMinimum[] = u"The scale is below the minimum of %s";
inline constexpr char16_t RsnScaleAboveMaximum[] = u"The scale is above the maximum of %s";
inline constexpr char16_t RsnInvalidIdentityType[] = u"The data type %s is invalid for an identity column";
inline constexpr char16_t RsnIdentityDefault[] = u"Default expressions cannot be specified for identity columns";
inline constexpr char16_t RsnRestartIdentity[] = u"Only identity columns can have their sequence restarted";
inline constexpr char16_t RsnInvalidCompression[] = u"The compression %s is invalid";
inline constexpr char16_t RsnIdentityGenerated[] = u"Identity columns cannot be also generated columns";
inline constexpr char16_t RsnGeneratedDefault[] = u"Default expressions cannot be specified for generated columns";
// Reasons of 100 for indexes. A word size limit or the required page size.
inline constexpr char16_t RsnBlobIndexColumn[] = u"BLOB columns cannot be included in a non-text index";
inline constexpr char16_t RsnTextIndexColumn[] =
    u"Columns that are not CHAR, VARCHAR, or CLOB columns cannot be included in a text index";
inline constexpr char16_t RsnWordSizeBelowMinimum[] = u"The word size is below the minimum of %s";
inline constexpr char16_t RsnWordSizeAboveMaximum[] = u"The word size is above the maximum of %s";
inline constexpr char16_t RsnFilterTypeColumn[] = u"The text filter type column must be a CHAR column";
inline constexpr char16_t RsnIndexPageSizeRequired[] = u"The index page size is below the required of %s";
// Reasons of 100 for tables' storage settings. The limit.
inline constexpr char16_t RsnIndexPageSizeMinimum[] = u"The index page size is below the minimum of %s";
inline constexpr char16_t RsnIndexPageSizeMultiple[] = u"The index page size must be a multiple of %s";
inline constexpr char16_t RsnBlobBlockSizeMinimum[] = u"The BLOB block size is below the minimum of %s";
inline constexpr char16_t RsnBlobBlockSizeMultiple[] = u"The BLOB block size must be a multiple of %s";
inline constexpr char16_t RsnPublishBlockSizeMinimum[] =
    u"The published updates log block size is below the minimum of %s";
inline constexpr char16_t RsnPublishBlockSizeMultiple[] =
    u"The published updates log block size must be a multiple of %s";
inline constexpr char16_t RsnRowBufferSizeMinimum[] = u"The row buffer size is below the minimum of %s";
inline constexpr char16_t RsnIndexBufferSizeMinimum[] = u"The index buffer size is below the minimum of %s";
inline constexpr char16_t RsnBlobBufferSizeMinimum[] = u"The BLOB buffer size is below the minimum of %s";
inline constexpr char16_t RsnPublishBufferSizeMinimum[] =
    u"The published updates log buffer size is below the minimum of %s";
// Reason of 100 for a foreign key without a matching key. The table name and the column names.
inline constexpr char16_t RsnNoCandidateKey[] =
    u"No candidate keys exist in the %s table for the foreign key columns [%s]";
// Reasons of 100 for constraints. The column name for the BLOB reason.
inline constexpr char16_t RsnInvalidConstraintType[] = u"The constraint type is invalid";
inline constexpr char16_t RsnInvalidConstraintAction[] =
    u"The constraint update or delete action is invalid or not supported";
inline constexpr char16_t RsnConstraintTypeAlter[] = u"You cannot alter the constraint type";
inline constexpr char16_t RsnBlobConstraintColumn[] = u"The BLOB column %s cannot be used in a constraint";
inline constexpr char16_t RsnTemporaryForeignKey[] =
    u"Foreign keys cannot be established between temporary tables and non-temporary tables";

// A configuration, catalog or event-log file cannot be updated. Type, name, reason.
inline constexpr int32_t ErrUpdate = 101;
inline constexpr char16_t MsgUpdate[] = u"There was an error updating the %s %s (%s)";
inline constexpr char16_t RsnFileReadOnly[] = u"The file is read-only";

// ---------------------------------------------------------------------------------------------
// System objects, references and modules, 200-299

// An operation on a system object. Type, name, [parent type, parent name].
inline constexpr int32_t ErrSystemObject = 200;
inline constexpr TNOXParentTemplate MsgSystemObject = {
    u"This operation cannot be performed on the system %s %s in the %s %s or any privileges granted to it",
    u"This operation cannot be performed on the system %s %s or any privileges granted to it"};

// An object others still depend on is dropped or altered: use FormatStillReferencedMsg.
// Names: object long/short form, then referrer long/short form.
inline constexpr int32_t ErrStillReferenced = 201;
inline constexpr char16_t MsgStillReferencedLongLong[] =
    u"The %s %s in the %s %s cannot be %s because it is still referenced by the %s %s in the %s %s";
inline constexpr char16_t MsgStillReferencedShortLong[] =
    u"The %s %s cannot be %s because it is still referenced by the %s %s in the %s %s";
inline constexpr char16_t MsgStillReferencedLongShort[] =
    u"The %s %s in the %s %s cannot be %s because it is still referenced by the %s %s";
inline constexpr char16_t MsgStillReferencedShortShort[] =
    u"The %s %s cannot be %s because it is still referenced by the %s %s";

// An external module fails to load, validate or run. Module type name, module name, reason.
inline constexpr int32_t ErrModule = 202;
inline constexpr char16_t MsgModule[] = u"An error occurred with the %s %s (%s)";
// Reasons of 202.
inline constexpr char16_t RsnModuleLoad[] = u"The module could not be loaded (OS Error: %s)";
inline constexpr char16_t RsnModuleCall[] = u"An error occurred with the module call %s (OS Error: %s)";
inline constexpr char16_t RsnModuleExecution[] = u"Module execution error: %s";
inline constexpr char16_t RsnModuleUnload[] = u"Error unloading the module: %s";
inline constexpr char16_t RsnModuleWrongType[] = u"The module is not a %s module";
inline constexpr char16_t RsnModuleWrongCharSet[] = u"The module is not compiled to use the %s character set";
inline constexpr char16_t RsnModulePathNotAbsolute[] = u"The module path %s is not an absolute path";
// Reasons of 202 that CREATE and ALTER MODULE give for the module's path.
inline constexpr char16_t RsnModuleNotValid[] = u"The module %s is not a valid Noxbase module";
inline constexpr char16_t RsnModuleMissing[] = u"The module %s does not exist";

// ---------------------------------------------------------------------------------------------
// Locks, 300-399

// An object cannot be locked / unlocked. Type, name, [parent type, parent name,] lock type name
// ("none", "shared", "exclusive", "read", "write" or "transaction").
inline constexpr int32_t ErrLock = 300;
inline constexpr TNOXParentTemplate MsgLock = {u"Cannot lock the %s %s in the %s %s for %s access",
                                               u"Cannot lock the %s %s for %s access"};
inline constexpr int32_t ErrUnlock = 301;
inline constexpr TNOXParentTemplate MsgUnlock = {u"Cannot unlock the %s %s in the %s %s for %s access",
                                                 u"Cannot unlock the %s %s for %s access"};

// ---------------------------------------------------------------------------------------------
// Existence, state and limits, 400-499

// An object with the same name exists. Type, name, [parent type, parent name].
inline constexpr int32_t ErrAlreadyExists = 400;
inline constexpr TNOXParentTemplate MsgAlreadyExists = {u"The %s %s already exists in the %s %s",
                                                        u"The %s %s already exists"};

// An object, parameter ("parameter") or path is not found. Type, name or ID text, [parent].
inline constexpr int32_t ErrDoesNotExist = 401;
inline constexpr TNOXParentTemplate MsgDoesNotExist = {u"The %s %s does not exist in the %s %s",
                                                       u"The %s %s does not exist"};
// Database's or store's type and name, reason.
inline constexpr char16_t MsgPathDoesNotExist[] = u"The path specified for the %s %s does not exist (%s)";

// A database, store or table is not open. Type, name, operation.
inline constexpr int32_t ErrNotOpen = 402;
inline constexpr char16_t MsgNotOpen[] = u"The %s %s must be open in order to perform this operation (%s)";

// The target is read-only. Type, name, operation.
inline constexpr int32_t ErrReadOnly = 403;
inline constexpr char16_t MsgReadOnly[] = u"The %s %s is read-only and this operation cannot be performed (%s)";

// A transaction cannot be started, committed or rolled back. Reason.
inline constexpr int32_t ErrTransaction = 404;
inline constexpr char16_t MsgTransaction[] = u"Transaction error: %s";
// Reasons of 404: database type, name, operation.
inline constexpr char16_t MsgActiveTransaction[] =
    u"This operation cannot be performed while the %s %s has an active transaction (%s)";
inline constexpr char16_t MsgNoTransaction[] =
    u"This operation cannot be performed without an active transaction on the %s %s (%s)";

// A list of objects is full. Type (the template appends "s"), [parent type, parent name,] maximum:
// FormatParentMsg(MsgMaximumReached, {type}, parentType, parentName, {maximum}).
inline constexpr int32_t ErrMaximumReached = 405;
inline constexpr TNOXParentTemplate MsgMaximumReached = {
    u"The maximum number of %ss in the %s %s has been reached (%s)",
    u"The maximum number of %ss has been reached (%s)"};

// A name is not a valid identifier. Type, name, [parent type, parent name].
inline constexpr int32_t ErrInvalidIdentifier = 406;
inline constexpr TNOXParentTemplate MsgInvalidIdentifier = {u"Invalid %s identifier '%s' in the %s %s",
                                                            u"Invalid %s identifier '%s'"};

// A table file has reached its maximum size. Table type and name, reason.
inline constexpr int32_t ErrTableFull = 407;
inline constexpr char16_t MsgTableFull[] = u"The %s %s is full (%s)";

// An operation needs the engine closed. TextNoxbase, TextEngine, operation.
inline constexpr int32_t ErrEngineOpen = 408;
inline constexpr char16_t MsgEngineOpen[] = u"The %s %s cannot be open when performing this operation (%s)";
// Operation of 408 for every change of an engine setting.
inline constexpr char16_t RsnModifyEngine[] = u"MODIFY ENGINE";

// The local configuration cannot be used: the message is the caller's text, unchanged.
inline constexpr int32_t ErrLocalConfig = 409;
inline constexpr char16_t RsnConfigPathEmpty[] = u"The configuration path is empty";
// Texts of 409 for what the database manager needs of the execution layer until it is built in.
inline constexpr char16_t RsnStatementsNotAvailable[] = u"Statements cannot be prepared by this engine yet";
inline constexpr char16_t RsnProceduresNotAvailable[] = u"Procedures cannot be prepared by this engine yet";
inline constexpr char16_t RsnScriptsNotAvailable[] = u"Scripts cannot be prepared by this engine yet";
inline constexpr char16_t RsnInformationTablesNotAvailable[] =
    u"The Information tables cannot be loaded by this engine yet";

// ---------------------------------------------------------------------------------------------
// Login, privileges and sessions, 500-599

// No user is logged in. Operation.
inline constexpr int32_t ErrNotLoggedIn = 500;
inline constexpr char16_t MsgNotLoggedIn[] = u"A user must be logged in in order to perform this operation (%s)";

// A login fails. Reason.
inline constexpr int32_t ErrLoginFailed = 501;
inline constexpr char16_t MsgLoginFailed[] = u"Login failed (%s)";
inline constexpr char16_t RsnBadUserOrPassword[] = u"The user name or password is incorrect";
inline constexpr char16_t RsnTooManyLoginAttempts[] = u"The maximum number of login attempts has been exceeded";
inline constexpr char16_t RsnLoginAborted[] = u"Login aborted";
inline constexpr char16_t RsnLoginNotAllowed[] = u"Login not allowed";
inline constexpr char16_t RsnLoginsBusy[] = u"Too many logins are being checked; try again later";

// Administrator rights are missing. Operation.
inline constexpr int32_t ErrAdminRequired = 502;
inline constexpr char16_t MsgAdminRequired[] = u"Administrator privileges are required to perform this operation (%s)";

// The current user lacks a privilege. Operation.
inline constexpr int32_t ErrNoPrivilege = 503;
inline constexpr char16_t MsgNoPrivilege[] =
    u"The current user does not have the proper privileges to perform this operation (%s)";

// No session slot is free in a lock file. Number of slots.
inline constexpr int32_t ErrMaxSessions = 504;
inline constexpr char16_t MsgMaxSessions[] = u"The maximum number of concurrent sessions (%s) has been reached";

// The database server cannot start or stop. TextNoxbase, TextServer, reason.
inline constexpr int32_t ErrServer = 505;
inline constexpr char16_t MsgServerStart[] = u"The %s %s cannot be started (%s)";
inline constexpr char16_t MsgServerStop[] = u"The %s %s cannot be stopped (%s)";

// A session manager cannot be locked. The session's handle.
inline constexpr int32_t ErrSessionLock = 506;
inline constexpr char16_t MsgSessionLock[] = u"Cannot lock the session manager (ID: %s)";

// ---------------------------------------------------------------------------------------------
// Files, 600-699

// A file operation fails. The file manager's reason.
inline constexpr int32_t ErrFileManager = 600;
inline constexpr char16_t MsgFileManager[] = u"File manager error (%s)";
// Reasons of 600, filled with the file name, the new name and the operating system's error text.
inline constexpr char16_t RsnCannotCreateFile[] = u"Cannot create file %s (OS Error: %s)";
inline constexpr char16_t RsnCannotOpenFile[] = u"Cannot open file %s (OS Error: %s)";
inline constexpr char16_t RsnAccessDenied[] = u"Access denied to the file %s";
inline constexpr char16_t RsnFileNotFound[] = u"File %s not found";
inline constexpr char16_t RsnCannotRenameFile[] = u"Cannot rename the file %s to %s (OS Error: %s)";
inline constexpr char16_t RsnCannotDeleteFile[] = u"Cannot delete the file %s (OS Error: %s)";
// Reason of 600 for a session, process, database or table name that cannot be one folder or file
// name of a path (a separator, "..", NUL, or nothing). The quoted name.
inline constexpr char16_t RsnInvalidPathName[] = u"The name %s cannot be used as part of a file path";
// Reasons of 600 for the rollback journal of a commit, filled with the journal's file name.
inline constexpr char16_t RsnJournalWrite[] = u"Cannot write the rollback journal %s";
inline constexpr char16_t RsnJournalBusy[] = u"The rollback journal %s is still being rolled back by another process";
// Reason of 600 for a journal record naming a file outside the journal's folder: the journal's
// file name, then the quoted name the record holds. Nothing of the journal is applied.
inline constexpr char16_t RsnJournalForeignFile[] =
    u"The rollback journal %s names the file %s outside the database's folder";
// Reasons of 600 when a table's new file set (ALTER TABLE, OPTIMIZE) takes the place of the old:
// the source and target file names.
inline constexpr char16_t RsnFileCopy[] = u"Cannot copy the file %s to %s";
inline constexpr char16_t RsnSameFileSet[] = u"The new file %s is the file it would replace %s";
// Reason of the metadata error when a new rows file does not hand out its slots in order: the
// slot it gave, then the slot asked for.
inline constexpr char16_t RsnRowSlotOrder[] = u"The new rows file gave the row %s for the row %s";

// A table file is corrupt. Table type and name, reason.
inline constexpr int32_t ErrCorrupt = 601;
inline constexpr char16_t MsgCorrupt[] = u"The %s %s is corrupt (%s)";

// ---------------------------------------------------------------------------------------------
// SQL text and the debugger, 700-799

// Parsing or validating SQL text fails. Expression type name, line, column, reason; the exception
// carries line and column.
inline constexpr int32_t ErrSqlText = 700;
inline constexpr char16_t MsgSqlText[] = u"An error was found in the %s at line %s and column %s (%s)";

// The script debugger fails. Reason.
inline constexpr int32_t ErrDebugger = 701;
inline constexpr char16_t MsgDebugger[] = u"Debugger error (%s)";

// ---------------------------------------------------------------------------------------------
// Statements, routines, views, import and export, 900-999

// A statement run from SQL code fails. Line, column, reason (the inner ErrorMsg or message).
// Inner engine exceptions keep their code; any other exception is reported as 900.
inline constexpr int32_t ErrStatement = 900;
inline constexpr char16_t MsgStatement[] = u"An error occurred with the statement at line %s and column %s (%s)";
inline constexpr char16_t RsnUnpreparedStatement[] = u"An attempt was made to execute the unprepared statement %s";

// A routine run from SQL code fails. Routine name, line, column, reason.
inline constexpr int32_t ErrRoutine = 901;
inline constexpr char16_t MsgRoutine[] = u"An error occurred with the %s routine at line %s and column %s (%s)";
inline constexpr char16_t RsnUnpreparedProcedure[] = u"An attempt was made to execute the unprepared procedure %s";
// Reason of 901 for a routine called inside more routines than the limit allows. Limit.
inline constexpr char16_t RsnRoutineNesting[] = u"Routines cannot call each other more than %s levels deep";

// Contexts of routines, triggers and dynamic statements pushed past the evaluator's limit. Depth.
inline constexpr int32_t ErrNestingDepth = 903;
inline constexpr char16_t MsgNestingDepth[] =
    u"Routines, triggers and dynamic statements cannot be nested more than %s levels deep";
// Reason of 900 for a statement whose execution this engine does not have yet.
inline constexpr char16_t RsnStatementNotAvailable[] = u"This statement cannot be executed by this engine yet";

// A view cannot be used as asked. View name, reason.
inline constexpr int32_t ErrView = 902;
inline constexpr char16_t MsgView[] = u"An error occurred with the view %s (%s)";
inline constexpr char16_t RsnIndexOnUpdateableView[] = u"You cannot create an index on an updateable view";
inline constexpr char16_t RsnViewNesting[] = u"Views cannot be nested more than %s levels deep";
inline constexpr char16_t RsnViewCycle[] = u"Views cannot refer to each other in a cycle";

// Importing a text file fails. File name, table type, table name, line, column, reason.
inline constexpr int32_t ErrImport = 904;
inline constexpr char16_t MsgImport[] = u"Error importing the file %s into the %s %s at line %s and column %s (%s)";

// Exporting to a text file fails. Table type, table name, file name, reason.
inline constexpr int32_t ErrExport = 905;
inline constexpr char16_t MsgExport[] = u"Error exporting the %s %s to the file %s (%s)";

// ---------------------------------------------------------------------------------------------
// Cursors, rows and values, 1000-1099

// A cursor cannot do what is asked. Cursor name, [line, column,] reason.
inline constexpr int32_t ErrCursor = 1000;
inline constexpr char16_t MsgCursor[] = u"An error occurred with the cursor %s (%s)";
inline constexpr char16_t MsgCursorAt[] = u"An error occurred with the cursor %s at line %s and column %s (%s)";
inline constexpr char16_t RsnReadOnlyCursor[] = u"An attempt was made to update a read-only cursor";
inline constexpr char16_t RsnClosedCursor[] = u"An attempt was made to access a closed cursor";
inline constexpr char16_t RsnNoActiveRow[] = u"The cursor has no active row";
inline constexpr char16_t RsnNoComputeTree[] = u"The computed column has no compiled expression to evaluate";
inline constexpr char16_t RsnNoCurrentDatabase[] = u"No database is open to read the table from";
inline constexpr char16_t RsnColumnCountMismatch[] =
    u"The number of columns in the cursor does not match the source or target values for the %s";

// A filter cannot be built or applied. Reason.
inline constexpr int32_t ErrFilter = 1001;
inline constexpr char16_t MsgFilter[] = u"A filter error occurred (%s)";
// A filter handle that no filter of the cursor's list has.
inline constexpr char16_t RsnFilterNotFound[] = u"Filter not found";

// A locate fails. Reason.
inline constexpr int32_t ErrLocate = 1002;
inline constexpr char16_t MsgLocate[] = u"A locate error occurred (%s)";

// A cursor stream cannot be read or written. Reason.
inline constexpr int32_t ErrCursorStream = 1003;
inline constexpr char16_t MsgCursorStream[] = u"An error occurred in the cursor stream (%s)";
// A row or column-list record whose counts, sizes or column positions do not fit the cursor's columns or the bytes left.
inline constexpr char16_t RsnCursorRecord[] = u"The record does not match the columns of the cursor";
// Reasons of the cursor stream's errors.
inline constexpr char16_t RsnStreamTruncated[] = u"The stream data is truncated or invalid";
inline constexpr char16_t RsnStreamSignature[] = u"The stream signature is invalid";
inline constexpr char16_t RsnStreamColumnCount[] = u"The stream column count is invalid";
inline constexpr char16_t RsnStreamNotWritten[] = u"The stream data could not be written";

// A NOT NULL column is NULL (column type, column name, table type, table name) or a constraint is
// violated (constraint type, constraint name, table type, table name, reason). An object with its
// own error message raises its own code and message instead.
inline constexpr int32_t ErrConstraint = 1004;
inline constexpr char16_t MsgNotNull[] = u"The %s %s in the %s %s cannot be NULL";
inline constexpr char16_t MsgViolated[] = u"The %s %s for the %s %s has been violated (%s)";
inline constexpr char16_t RsnDuplicateKey[] = u"Duplicate key %s found";
inline constexpr char16_t RsnNullPrimaryKey[] = u"NULL values are not allowed in a primary key";
inline constexpr char16_t RsnForeignKeysExist[] =
    u"Foreign keys exist which refer to the primary or unique key %s in the %s %s";
inline constexpr char16_t RsnForeignKeyNoMatch[] =
    u"The foreign key %s does not match any existing primary or unique key in the %s %s";
inline constexpr char16_t RsnCheckFalse[] = u"Check expression evaluated to False";

// A row cannot be locked (table type and name); for a foreign key, MsgViolated with RsnKeyLock.
inline constexpr int32_t ErrRowLock = 1005;
inline constexpr char16_t MsgRowLock[] = u"Cannot lock the row in the %s %s";
inline constexpr char16_t RsnKeyLock[] = u"Cannot lock the matching primary or unique key %s in the %s %s";

// A row lock cannot be released (table type and name); for a foreign key, MsgViolated with RsnKeyUnlock.
inline constexpr int32_t ErrRowUnlock = 1006;
inline constexpr char16_t MsgRowUnlock[] = u"Cannot unlock the row in the %s %s";
inline constexpr char16_t RsnKeyUnlock[] = u"Cannot unlock a primary or unique key %s in the %s %s";

// The cached row was deleted / changed by another session. Table type and name.
inline constexpr int32_t ErrRowDeleted = 1007;
inline constexpr char16_t MsgRowDeleted[] = u"The row has been deleted since last cached for the %s %s";
inline constexpr int32_t ErrRowModified = 1008;
inline constexpr char16_t MsgRowModified[] = u"The row has been modified since last cached for the %s %s";

// A row does not satisfy a constrained cursor's condition. No values.
inline constexpr int32_t ErrCursorConstraint = 1009;
inline constexpr char16_t MsgCursorConstraint[] =
    u"The cursor is constrained and this row violates the current cursor constraint condition(s)";

// The row left the cursor's view. Table type and name.
inline constexpr int32_t ErrRowNotVisible = 1010;
inline constexpr char16_t MsgRowNotVisible[] = u"The row is no longer visible in the %s %s";

// A value cannot be stored, converted or referenced. Kind ("value", "parameter", "column",
// "variable", "array", "row" or "query"), name, reason (one of the Rsn texts below; the forms
// without the value text are used when the value is not to be shown).
inline constexpr int32_t ErrValue = 1011;
inline constexpr char16_t MsgValue[] = u"An error occurred with the %s %s (%s)";
inline constexpr char16_t RsnTruncationOf[] = u"The value %s would result in truncation";
inline constexpr char16_t RsnTruncation[] = u"The value would result in truncation";
// Value text, type name.
inline constexpr char16_t RsnOutOfRangeOf[] = u"The value %s is out of the range of permissible values for the %s type";
// Type name.
inline constexpr char16_t RsnOutOfRange[] = u"The value is out of the range of permissible values for the %s type";
inline constexpr char16_t RsnConversionOf[] = u"A conversion error occurred with the value %s";
inline constexpr char16_t RsnConversion[] = u"A conversion error occurred with the value";
inline constexpr char16_t RsnReadOnlyTarget[] = u"The assignment target is read-only";
inline constexpr char16_t RsnIndexOutOfRange[] = u"The value %s is out of the range of permissible index values";
// "INSERT", "UPDATE", "DELETE" or "All".
inline constexpr char16_t RsnRowReference[] = u"The row value cannot be referenced in an %s operation";
inline constexpr char16_t RsnScalarQuery[] = u"A scalar query can only return a single value";

// Local cursors: reasons of 1000 (with the cursor's name).
// An operation of the local cursor that this engine does not have yet. Function name.
inline constexpr char16_t RsnCursorOperationNotAvailable[] = u"The operation %s cannot be performed by this engine yet";
// Index navigation, a range, a search or a bookmark on an indexed cursor without an active index.
inline constexpr char16_t RsnNoActiveIndex[] = u"The cursor has no active index";

// ---------------------------------------------------------------------------------------------
// Client/server, 1100-1199

// The client cannot connect. Server address, reason.
inline constexpr int32_t ErrConnect = 1100;
inline constexpr char16_t MsgConnect[] = u"A connection to the server at '%s' cannot be established ('%s')";

// The client loses its connection. Server address, reason.
inline constexpr int32_t ErrConnectionLost = 1101;
inline constexpr char16_t MsgConnectionLost[] = u"The connection to the server at '%s' has been lost ('%s')";
inline constexpr char16_t RsnReceiveTimeout[] = u"Timed out while receiving stream";
inline constexpr char16_t RsnReconnectCancelled[] = u"The reconnection was cancelled";
// Mixed sessions and session components: no remote session can be made by this program.
inline constexpr char16_t RsnRemoteSessionsNotAvailable[] = u"Remote sessions are not available in this program";

// The server loses a client. Reason.
inline constexpr int32_t ErrClientLost = 1102;
inline constexpr char16_t MsgClientLost[] = u"The client connection has been lost ('%s')";

// Reply codes: an unknown request, a blocked address (the client's address), encryption required.
inline constexpr int32_t ErrUnknownRequest = 1103;
inline constexpr char16_t MsgUnknownRequest[] = u"An invalid or unknown request was sent to the server";
inline constexpr int32_t ErrAddressBlocked = 1104;
inline constexpr char16_t MsgAddressBlocked[] = u"The IP address %s is blocked";
inline constexpr int32_t ErrEncryptionRequired = 1105;
inline constexpr char16_t MsgEncryptionRequired[] = u"An encrypted connection is required";

// A message body that breaks the request protocol (a count, length or enumeration out of range, a
// field cut short, bytes after the last field). No values. The server answers it with 1103, the
// client reports it as the reason of 1101.
inline constexpr int32_t ErrInvalidMessage = 1106;
inline constexpr char16_t MsgInvalidMessage[] = u"The message received is invalid";

// A server session is gone / cannot be removed. Session ID.
inline constexpr int32_t ErrSessionGone = 1107;
inline constexpr char16_t MsgSessionGone[] = u"The session ID %s is no longer present on the server";
inline constexpr int32_t ErrSessionRemove = 1108;
inline constexpr char16_t MsgSessionRemove[] = u"The current session ID %s cannot be disconnected or removed";

// ---------------------------------------------------------------------------------------------
// Compression, 1200-1299 (reason)

inline constexpr int32_t ErrCompress = 1200;
inline constexpr char16_t MsgCompress[] = u"An error occurred while compressing data (%s)";
inline constexpr int32_t ErrUncompress = 1201;
inline constexpr char16_t MsgUncompress[] = u"An error occurred while uncompressing data (%s)";
inline constexpr char16_t RsnInvalidCompressionLevel[] = u"Invalid compression level";
// Reasons of 1201 found by the engine itself (the inflater's own texts come from zlib).
inline constexpr char16_t RsnUnknownCompressionMethod[] = u"Unknown compression method";
inline constexpr char16_t RsnInvalidWindowSize[] = u"Invalid window size";
inline constexpr char16_t RsnIncorrectHeaderCheck[] = u"Incorrect header check";
inline constexpr char16_t RsnMissingDictionary[] = u"Missing dictionary";
inline constexpr char16_t RsnIncorrectDataCheck[] = u"Incorrect data check";
inline constexpr char16_t RsnTruncatedData[] = u"The compressed data ends before the end of its stream";
inline constexpr char16_t RsnOutputTooLarge[] = u"The uncompressed data exceeds the size allowed for it";
inline constexpr char16_t RsnDataError[] = u"Data error";
inline constexpr char16_t RsnMemoryError[] = u"Memory error";
inline constexpr char16_t RsnBufferError[] = u"Buffer error";
inline constexpr char16_t RsnStreamError[] = u"Stream error";

// ---------------------------------------------------------------------------------------------
// Backup, restore, publishing, updates and stores, 1300-1399
// Database type and name, reason; stores: "store", store name, reason; cursors: cursor name, reason.

inline constexpr int32_t ErrBackup = 1300;
inline constexpr char16_t MsgBackup[] = u"Error backing up the %s %s (%s)";
inline constexpr int32_t ErrRestore = 1301;
inline constexpr char16_t MsgRestore[] = u"Error restoring the %s %s (%s)";
// Reasons of 1300 and 1301 for the backup file and what a restore is asked for.
inline constexpr char16_t RsnBackupHeaderWrite[] = u"Error writing the header to the backup";
inline constexpr char16_t RsnBackupHeaderRead[] = u"Error reading the header from the backup";
inline constexpr char16_t RsnBackupSignature[] = u"Invalid backup header signature";
inline constexpr char16_t RsnNoBackupCatalog[] = u"Cannot restore the catalog, the backup does not contain a catalog";
inline constexpr char16_t RsnRestoreTablesWithCatalog[] =
    u"Restoration of individual tables is not permitted when also restoring the database catalog";
// Reason of 1301 that names a table (type name, name).
inline constexpr char16_t MsgBackupTableVersion[] =
    u"The %s %s version in the backup does not match the version in the database catalog";
inline constexpr int32_t ErrPublish = 1302;
inline constexpr char16_t MsgPublish[] = u"Error publishing the %s %s (%s)";
inline constexpr int32_t ErrUnpublish = 1303;
inline constexpr char16_t MsgUnpublish[] = u"Error unpublishing the %s %s (%s)";
inline constexpr int32_t ErrSaveUpdates = 1304;
inline constexpr char16_t MsgSaveUpdates[] = u"Error saving updates for the %s %s (%s)";
inline constexpr int32_t ErrLoadUpdates = 1305;
inline constexpr char16_t MsgLoadUpdates[] = u"Error loading the updates for the %s %s (%s)";
// Details of 1304 and 1305 that name a table (type name, name, ...).
inline constexpr char16_t MsgNotPublished[] = u"The %s %s is not published";
inline constexpr char16_t MsgUpdateFileWrite[] = u"Error writing the %s %s to the update file";
inline constexpr char16_t MsgUpdatesUnknown[] = u"Unknown error occurred with the %s %s (%s)";
inline constexpr char16_t MsgNoPrimaryKey[] = u"No primary key constraint present in the %s %s";
inline constexpr char16_t MsgUpdateFileRead[] = u"Error reading the %s %s from the update file";
inline constexpr char16_t MsgUpdateMetadata[] =
    u"Invalid or mismatched metadata for the %s %s in the %s %s in the update file";
inline constexpr char16_t MsgUpdateRowNotFound[] = u"No row found in the %s %s with the primary key values of %s";
// Details of 1302 to 1305 for whole update files and the tables of PUBLISH and UNPUBLISH.
inline constexpr char16_t MsgCannotPublish[] = u"Cannot publish the %s %s";
inline constexpr char16_t MsgUpdateFileHeaderWrite[] = u"Error writing the header to the update file";
inline constexpr char16_t MsgUpdateFileHeaderRead[] = u"Error reading the header from the update file";
inline constexpr char16_t MsgUpdateFileSignature[] = u"Invalid update file header signature";
inline constexpr int32_t ErrStore = 1306;
inline constexpr char16_t MsgStore[] = u"Error with the %s %s (%s)";
// Reasons of 1306: file name.
inline constexpr char16_t MsgStoreFileRead[] = u"Error reading from the file %s";
inline constexpr char16_t MsgStoreFileWrite[] = u"Error writing to the file %s";
inline constexpr char16_t MsgStoreStreamRead[] = u"Error reading the file %s from the input stream";
inline constexpr char16_t MsgStoreStreamWrite[] = u"Error writing the file %s to the output stream";
// Reason of 1306 when a local operation names a remote store.
inline constexpr char16_t RsnRemoteStoreLocal[] = u"A remote store cannot be the target of a local operation";
// Reason of 1306 for a store file list that its stream cannot hold.
inline constexpr char16_t RsnBadStoreFileList[] = u"The list of store files is damaged";
// Reason of 1306 when DROP STORE would empty the configuration's or a database's folder.
inline constexpr char16_t RsnStoreFolderShared[] =
    u"The folder of the store is also the folder of the configuration or of a database";
inline constexpr int32_t ErrCacheUpdates = 1307;
inline constexpr char16_t MsgCacheUpdates[] = u"Error caching updates for the cursor %s (%s)";
// Reason of 1307 when a cursor's updates cannot be matched to rows by key.
inline constexpr char16_t RsnCacheNoPrimaryKey[] =
    u"Cursor does not have access to a primary key for the underlying table, view, or query";

// ---------------------------------------------------------------------------------------------
// Format strings, 1400-1499

// A date, time or number format string is invalid. The format string, reason.
inline constexpr int32_t ErrFormatString = 1400;
inline constexpr char16_t MsgFormatString[] = u"Error in the format string %s (%s)";
// Its reasons, one per kind of bad format.
inline constexpr char16_t RsnTooManyDateComponents[] = u"Too many date components";
inline constexpr char16_t RsnMissingDateComponent[] = u"Missing year (y), month (m), or day (d) component";
inline constexpr char16_t RsnInvalidDay[] = u"Invalid day (d) component";
inline constexpr char16_t RsnInvalidMonth[] = u"Invalid month (m) component";
inline constexpr char16_t RsnInvalidYear[] = u"Invalid year (y) component";
inline constexpr char16_t RsnTooManyTimeComponents[] = u"Too many time components";
inline constexpr char16_t RsnMissingTimeComponent[] = u"Missing hour (h) or minute (m) component";
inline constexpr char16_t RsnInvalidHour[] = u"Invalid hour (h) component";
inline constexpr char16_t RsnInvalidMinute[] = u"Invalid minute (m) component";
inline constexpr char16_t RsnInvalidSecond[] = u"Invalid second (s) component";
inline constexpr char16_t RsnInvalidMSecond[] = u"Invalid millisecond (z) component";
inline constexpr char16_t RsnInvalidAmPm[] = u"Invalid 12-hour (a) component";

// Reasons of error 100 for users, password verifiers and catalogs read from a file.
inline constexpr char16_t RsnBlankPassword[] = u"The user password cannot be blank";
// The stored lock slot.
inline constexpr char16_t RsnInvalidLockSlot[] = u"The stored lock slot (%s) is not valid";
inline constexpr char16_t RsnCatalogNotRead[] = u"The catalog was not read properly";
// The stored object count of a list.
inline constexpr char16_t RsnInvalidStoredCount[] = u"The stored number of objects (%s) is not valid";
// A root's stored LastID and the highest ID its loaded objects carry.
inline constexpr char16_t RsnLastIDBelowIDInUse[] = u"The stored last ID (%s) is below the ID %s in use";
inline constexpr char16_t RsnNoElementClass[] = u"The list cannot create its elements";
inline constexpr char16_t RsnRecordPastEnd[] = u"The stored objects reach past the end of their data";
// Reason of error 101 when an event-log record cannot be written.
inline constexpr char16_t RsnWriteFailed[] = u"The event could not be written";

// ---------------------------------------------------------------------------------------------
// Codes on the wire

// The code under which any exception that is not an ENOXException travels from server to client.
inline constexpr int32_t ErrOther = 9999;
// A caller passed an object type that the operation does not know: type number, operation.
inline constexpr char16_t MsgInvalidObjectType[] = u"The object type %s is not valid (%s)";

// ---------------------------------------------------------------------------------------------
// Status messages of long operations

// Start: action ("Copying"), file name, TextStore, store name.
inline constexpr char16_t MsgStatusCopyingFile[] = u"%s the file %s in the %s %s...";
// Stopped or failed: operation ("copy"), file name, TextStore, store name.
inline constexpr char16_t MsgStatusFileNotCompleted[] = u"The %s of the file %s in the %s %s did not complete";
// Done: file name, TextStore, store name, past participle ("copied").
inline constexpr char16_t MsgStatusFileCompleted[] = u"The file %s in the %s %s was %s successfully";
inline constexpr char16_t TextCopying[] = u"Copying";
inline constexpr char16_t TextCopy[] = u"copy";
inline constexpr char16_t TextCopied[] = u"copied";
// The object families: start (action, type, name), stopped or failed (operation, type, name),
// done (type, name, past participle).
inline constexpr char16_t MsgStatusStarted[] = u"%s the %s %s...";
inline constexpr char16_t MsgStatusNotCompleted[] = u"The %s of the %s %s did not complete";
inline constexpr char16_t MsgStatusCompleted[] = u"The %s %s was %s successfully";
// Between two objects: the fills above, then the second object's type and name.
inline constexpr char16_t MsgStatusStartedTo[] = u"%s the %s %s to the %s %s...";
inline constexpr char16_t MsgStatusNotCompletedTo[] = u"The %s of the %s %s to the %s %s did not complete";
inline constexpr char16_t MsgStatusCompletedTo[] = u"The %s %s was %s successfully to the %s %s";
inline constexpr char16_t MsgStatusStartedOn[] = u"%s the %s %s on the %s %s...";
inline constexpr char16_t MsgStatusNotCompletedOn[] = u"The %s of the %s %s on the %s %s did not complete";
inline constexpr char16_t MsgStatusCompletedOn[] = u"The %s %s was %s successfully on the %s %s";
// Statements: the statement's type name, then the row count and the seconds where they appear.
inline constexpr char16_t MsgStatusExecuting[] = u"Executing the %s...";
inline constexpr char16_t MsgStatusExecutionNotCompleted[] = u"The execution of the %s did not complete";
inline constexpr char16_t MsgStatusExecutionNotCompletedRows[] =
    u"The execution of the %s did not complete, %s rows were affected in %s seconds";
inline constexpr char16_t MsgStatusExecutionStopped[] =
    u"The execution of the %s did not complete and was stopped at %s seconds";
inline constexpr char16_t MsgStatusExecuted[] = u"The %s was executed successfully";
inline constexpr char16_t MsgStatusExecutedRows[] = u"The %s was executed successfully, %s rows were affected in %s seconds";
inline constexpr char16_t MsgStatusExecutedTime[] = u"The %s was executed successfully in %s seconds";
// Verification and repair results.
inline constexpr char16_t TextFixed[] = u"Fixed";
inline constexpr char16_t TextNotFixed[] = u"Not Fixed";
// The event logged when a job starts running. Job name, job description.
inline constexpr char16_t MsgJobRunEvent[] = u"Job: %s Description: %s";

// ---------------------------------------------------------------------------------------------
// Plain exceptions (nox::Exception) of streams, ciphers, handle registries, containers and
// threads: low-level failures and misuse, not engine errors

inline constexpr char16_t MsgStreamNotOwnMemory[] = u"Cannot reallocate memory stream when stream does not own memory";
// Offset, count, size.
inline constexpr char16_t MsgStreamRange[] = u"The memory stream range at %s of %s bytes lies outside its %s bytes";
// What (such as "position" or "count"), the value.
inline constexpr char16_t MsgStreamInvalidValue[] = u"Invalid memory stream %s %s";
inline constexpr char16_t MsgCipherNotKeyed[] = u"The cipher is used before it was keyed";
inline constexpr char16_t MsgCipherBlockOutside[] = u"The cipher block lies outside its byte array";
// Handle registries: the registry's maximum size; the new object's handle.
inline constexpr char16_t MsgHandleCapacityExceeded[] = u"Handle objects container capacity (%s) exceeded";
inline constexpr char16_t MsgHandleCannotLock[] = u"Cannot lock new handle object (%s)";
// The password-hashing library failed to start or to compute a verifier.
inline constexpr char16_t MsgPasswordLibraryInit[] = u"Cannot initialise the password hashing library";
inline constexpr char16_t MsgPasswordVerifier[] = u"Cannot compute a password verifier";
// Bitmap and string-list records read from a stream: what is wrong, the value read.
inline constexpr char16_t MsgInvalidRecord[] = u"Invalid %s record (%s)";
// Text that is no integer reached a plain integer conversion. The text.
inline constexpr char16_t MsgNotAnInteger[] = u"'%s' is not a valid integer value";
// A thread cannot be created, its priority set or waited for. OS error text, code.
inline constexpr char16_t MsgThreadError[] = u"Thread error: %s (%s)";

// ---------------------------------------------------------------------------------------------
// Plain exceptions of the socket layer and the message framing of client/server access

// A failing socket call: the system's text for the error, the code, the call's name.
inline constexpr char16_t MsgSocketError[] = u"Socket error: %s (%s), on API '%s'";
inline constexpr char16_t MsgSocketAlreadyOpen[] = u"Socket already open";
inline constexpr char16_t MsgSocketListenOpen[] = u"Cannot listen on an open socket";
inline constexpr char16_t MsgSocketCreate[] = u"Cannot create new socket";
inline constexpr char16_t MsgSocketNoAddress[] = u"No socket address specified";
inline constexpr char16_t MsgSocketOpen[] = u"Cannot perform this operation when the socket is open";
// Header and transfer errors of a framed message.
inline constexpr char16_t MsgStreamSignatureInvalid[] = u"The stream signature received is invalid";
inline constexpr char16_t MsgStreamSizeInvalid[] = u"The stream size received is invalid";
inline constexpr char16_t MsgStreamCompressionInvalid[] = u"The stream compression received is invalid";
inline constexpr char16_t MsgStreamSignatureNotReceived[] = u"The stream signature was not received";
inline constexpr char16_t MsgStreamSendError[] = u"There was an error while sending the stream";
inline constexpr char16_t MsgStreamReceiveError[] = u"There was an error while receiving the stream";

// ---------------------------------------------------------------------------------------------
// Floating-point errors (raised as the plain engine exception, without a code)

// A result that is not a number from operands that are numbers (the square root of -1).
inline constexpr char16_t MsgFloatInvalidOperation[] = u"Invalid floating point operation";
// An infinite result from finite operands (the exponential of 1000, the cotangent of 0).
inline constexpr char16_t MsgFloatOverflow[] = u"Floating point overflow";

// ---------------------------------------------------------------------------------------------
// The script manager and its debugger (error 701 "Debugger error (%s)")

inline constexpr char16_t RsnDebuggerNotActive[] = u"Debugger not active";
// Debug and Stop from a handler that runs on the debugger thread itself.
inline constexpr char16_t RsnDebuggerOwnThread[] = u"Not allowed on the debugger thread";
// Debug while the session's evaluator runs or holds a paused run of another script.
inline constexpr char16_t RsnDebuggerSessionBusy[] = u"The session is busy with another script";
// A script used before Prepare, or after the database released it.
inline constexpr char16_t RsnScriptNotPrepared[] = u"The script is not prepared";
// What the debugger shows of a variable, cursor or statement.
inline constexpr char16_t TextNull[] = u"NULL";
inline constexpr char16_t TextNotPrepared[] = u"Not Prepared";
inline constexpr char16_t TextNotOpen[] = u"Not Open";
inline constexpr char16_t TextCursorState[] = u"Sensitive=%s, BOF=%s, EOF=%s";

// ---------------------------------------------------------------------------------------------
// Fixed fill values

inline constexpr char16_t TextNoxbase[] = u"Noxbase";
inline constexpr char16_t TextEngine[] = u"engine";
inline constexpr char16_t TextServer[] = u"server";
inline constexpr char16_t TextStore[] = u"store";
inline constexpr char16_t TextSession[] = u"session";
// Kinds of thing that error 1011 names.
inline constexpr char16_t TextValue[] = u"value";
inline constexpr char16_t TextParameter[] = u"parameter";
inline constexpr char16_t TextColumn[] = u"column";
inline constexpr char16_t TextVariable[] = u"variable";
inline constexpr char16_t TextArray[] = u"array";
inline constexpr char16_t TextRow[] = u"row";
inline constexpr char16_t TextQuery[] = u"query";

}  // namespace nox
