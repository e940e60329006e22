// The local session's status messages: the three phases (started, did not complete, completed) of
// every long operation, built from one table of words per operation family, and the statement
// messages with their row counts and elapsed seconds.
#include <vector>

#include "noxconfigobj.h"
#include "noxerror.h"
#include "noxliteral.h"
#include "noxlocalsession.h"
#include "noxstring.h"

namespace nox {

namespace {

// The words of one operation family: the action (phase 0), the operation (phase 1) and the past
// participle (phase 2).
struct TStatusWords {
  // Opens the started message, hence the capital letter. It may hold several words, as in "Saving
  // updates for", which the type and name then follow.
  const char16_t* Action;
  // Used for every phase value other than smStarted and smCompleted.
  const char16_t* Operation;
  // Comes after the object in the completed message, so it is passed at another position than the
  // other two words.
  const char16_t* Done;
};

// These tables hold pointers to text of static lifetime, so PhaseText can keep views of the words
// without copying them.
constexpr TStatusWords CreationWords{u"Creating", u"creation", u"created"};
constexpr TStatusWords AlterationWords{u"Altering", u"alteration", u"altered"};
constexpr TStatusWords DropWords{u"Dropping", u"drop", u"dropped"};
// Serves both renamed objects and renamed store files; a change of wording here shows in both
// messages.
constexpr TStatusWords RenameWords{u"Renaming", u"rename", u"renamed"};
constexpr TStatusWords EmptyWords{u"Emptying", u"empty", u"emptied"};
constexpr TStatusWords VerifyWords{u"Verifying", u"verify", u"verified"};
constexpr TStatusWords OptimizationWords{u"Optimizing", u"optimization", u"optimized"};
constexpr TStatusWords ImportWords{u"Importing", u"import", u"imported"};
constexpr TStatusWords ExportWords{u"Exporting", u"export", u"exported"};
constexpr TStatusWords BackupWords{u"Backing up", u"back up", u"backed up"};
constexpr TStatusWords RestoreWords{u"Restoring", u"restore", u"restored"};
constexpr TStatusWords MigrationWords{u"Migrating", u"migrate", u"migrated"};
constexpr TStatusWords PublishWords{u"Publishing", u"publish", u"published"};
constexpr TStatusWords UnpublishWords{u"Unpublishing", u"unpublish", u"unpublished"};
// Only the first two words mention updates. The completed message gets the type, the name and
// "saved".
constexpr TStatusWords SaveUpdatesWords{u"Saving updates for", u"updates save", u"saved"};
constexpr TStatusWords LoadUpdatesWords{u"Loading updates for", u"updates load", u"loaded"};
constexpr TStatusWords ComparisonWords{u"Comparing", u"comparison", u"compared"};
// The copy words are shared constants from elsewhere; they have to stay constant expressions for
// this table to compile.
constexpr TStatusWords CopyFileWords{TextCopying, TextCopy, TextCopied};
constexpr TStatusWords DeleteFileWords{u"Deleting", u"deletion", u"deleted"};
// Used for privileges and for roles alike; the subject type passed to PairText tells them apart.
constexpr TStatusWords GrantWords{u"Granting", u"grant", u"granted"};
constexpr TStatusWords RevokeWords{u"Revoking", u"revoke", u"revoked"};

// The three templates of one message shape.
struct TStatusTemplates {
  // Takes the word as its first argument, like NotCompleted, and then the object.
  const char16_t* Started;
  const char16_t* NotCompleted;
  // Takes the object first and the word after it, so its arguments cannot be fed to the other two
  // templates.
  const char16_t* Completed;
};

// Three arguments each. For a creation of an object named Orders, the started form gets
// "Creating", the type, "Orders"; the completed form gets the type, "Orders", "created".
constexpr TStatusTemplates ObjectTemplates{MsgStatusStarted, MsgStatusNotCompleted, MsgStatusCompleted};
// Four arguments: the word, the file name, the store's type and the store's name. Renames and
// deletes use these too, so the verb has to come from the argument even in MsgStatusCopyingFile.
constexpr TStatusTemplates FileTemplates{MsgStatusCopyingFile, MsgStatusFileNotCompleted, MsgStatusFileCompleted};
// Five arguments. A completed comparison gets the type and name of the first database, "compared",
// then the type and name of the target.
constexpr TStatusTemplates ToTemplates{MsgStatusStartedTo, MsgStatusNotCompletedTo, MsgStatusCompletedTo};
// Same five arguments as ToTemplates, used by the grant and revoke messages.
constexpr TStatusTemplates OnTemplates{MsgStatusStartedOn, MsgStatusNotCompletedOn, MsgStatusCompletedOn};

// The text of Phase: the started and not-completed messages put the word first, then First and
// Rest; the completed message puts First, then the word, then Rest. First is what the object
// is (type and name, or file name, type and name); Rest follows the word in the completed form.
String PhaseText(int32_t Phase, const TStatusTemplates& Templates, const TStatusWords& Words,
                 std::initializer_list<StringView> First, std::initializer_list<StringView> Rest) {
  // Holds views, not copies: the texts behind First and Rest must stay alive until FormatMsg has
  // returned.
  std::vector<StringView> Args;
  // The extra one is the word: an object message needs 2 + 0 + 1 = 3 entries, a message on two
  // objects 2 + 2 + 1 = 5.
  Args.reserve(First.size() + Rest.size() + 1);
  const auto Append = [&Args](std::initializer_list<StringView> Values) { Args.insert(Args.end(), Values); };
  const char16_t* Template;
  if (Phase == smCompleted) {
    Template = Templates.Completed;
    Append(First);
    Args.push_back(Words.Done);
  } else {
    // A phase that is neither started nor completed falls to the not-completed text, so an
    // unexpected value never reports success.
    Template = Phase == smStarted ? Templates.Started : Templates.NotCompleted;
    // Has to make the same choice as the template above it, or the wrong form of the word would
    // land in the text.
    Args.push_back(Phase == smStarted ? Words.Action : Words.Operation);
    Append(First);
  }
  // Last in both forms. It is empty for object and file messages, which then end with the word or
  // with the name.
  Append(Rest);
  return FormatMsg(Template, Args);
}

// The object name, with Detail after " - " in the started message.
String NameWithDetail(int32_t Phase, const TNOXConfigObject& Object, StringView Detail) {
  // Outside the started phase the detail is dropped without notice, so callers may pass it in
  // every phase.
  if (Phase != smStarted || Detail.empty()) return Object.GetName();
  // A name "Orders" with the detail "step 2" gives "Orders - step 2", passed as one argument so
  // that the template needs no extra place for it.
  return Object.GetName() + u" - " + String(Detail);
}

// The message of an operation on one object, for Phase.
String ObjectText(int32_t Phase, const TStatusWords& Words, TNOXConfigObject& Object, StringView Detail = {}) {
  // The locals own the texts that PhaseText sees only as views.
  const String TypeName = Object.GetTypeName();
  const String Name = NameWithDetail(Phase, Object, Detail);
  return PhaseText(Phase, ObjectTemplates, Words, {TypeName, Name}, {});
}

// The message of an operation on a file of a store, for Phase.
String FileText(int32_t Phase, const TStatusWords& Words, TNOXConfigObject& Store, StringView FileName) {
  const String TypeName = Store.GetTypeName();
  // The file name comes before the store, and nothing is passed as Rest, so the completed word
  // follows the store's name.
  return PhaseText(Phase, FileTemplates, Words, {FileName, TypeName, Store.GetName()}, {});
}

// The message of an operation on First (type and name, here Subject) towards Target, for Phase.
String PairText(int32_t Phase, const TStatusTemplates& Templates, const TStatusWords& Words, StringView SubjectType,
                StringView SubjectName, TNOXConfigObject& Target) {
  const String TargetType = Target.GetTypeName();
  // The subject goes in First and the target in Rest, which puts the completed word between them.
  return PhaseText(Phase, Templates, Words, {SubjectType, SubjectName}, {TargetType, Target.GetName()});
}

}  // namespace

// ---- one object ------------------------------------------------------------------------------

void TNOXLocalSessionManager::CreationStatusMessage(int32_t Phase, TNOXConfigObject& Object) {
  StatusMessage(ObjectText(Phase, CreationWords, Object), false);
}

void TNOXLocalSessionManager::AlterationStatusMessage(int32_t Phase, TNOXConfigObject& Object, StringView Detail) {
  // The detail shows in the started message only; see NameWithDetail.
  StatusMessage(ObjectText(Phase, AlterationWords, Object, Detail), false);
}

void TNOXLocalSessionManager::DropStatusMessage(int32_t Phase, TNOXConfigObject& Object) {
  StatusMessage(ObjectText(Phase, DropWords, Object), false);
}

void TNOXLocalSessionManager::RenameStatusMessage(int32_t Phase, TNOXConfigObject& Object) {
  // The name is read from the object at each call, so a message sent after the rename shows
  // whatever name the object has by then.
  StatusMessage(ObjectText(Phase, RenameWords, Object), false);
}

void TNOXLocalSessionManager::EmptyStatusMessage(int32_t Phase, TNOXConfigObject& Table) {
  StatusMessage(ObjectText(Phase, EmptyWords, Table), false);
}

void TNOXLocalSessionManager::VerifyStatusMessage(int32_t Phase, TNOXConfigObject& Object, StringView Detail) {
  StatusMessage(ObjectText(Phase, VerifyWords, Object, Detail), false);
}

void TNOXLocalSessionManager::OptimizationStatusMessage(int32_t Phase, TNOXConfigObject& Table) {
  StatusMessage(ObjectText(Phase, OptimizationWords, Table), false);
}

void TNOXLocalSessionManager::ImportStatusMessage(int32_t Phase, TNOXConfigObject& Table) {
  StatusMessage(ObjectText(Phase, ImportWords, Table), false);
}

void TNOXLocalSessionManager::ExportStatusMessage(int32_t Phase, TNOXConfigObject& Table) {
  StatusMessage(ObjectText(Phase, ExportWords, Table), false);
}

void TNOXLocalSessionManager::BackupStatusMessage(int32_t Phase, TNOXConfigObject& Database) {
  StatusMessage(ObjectText(Phase, BackupWords, Database), false);
}

void TNOXLocalSessionManager::RestoreStatusMessage(int32_t Phase, TNOXConfigObject& Database) {
  StatusMessage(ObjectText(Phase, RestoreWords, Database), false);
}

void TNOXLocalSessionManager::MigrationStatusMessage(int32_t Phase, TNOXConfigObject& Database) {
  StatusMessage(ObjectText(Phase, MigrationWords, Database), false);
}

void TNOXLocalSessionManager::PublishStatusMessage(int32_t Phase, TNOXConfigObject& Database) {
  StatusMessage(ObjectText(Phase, PublishWords, Database), false);
}

void TNOXLocalSessionManager::UnpublishStatusMessage(int32_t Phase, TNOXConfigObject& Database) {
  StatusMessage(ObjectText(Phase, UnpublishWords, Database), false);
}

void TNOXLocalSessionManager::SaveUpdatesStatusMessage(int32_t Phase, TNOXConfigObject& Database) {
  StatusMessage(ObjectText(Phase, SaveUpdatesWords, Database), false);
}

void TNOXLocalSessionManager::LoadUpdatesStatusMessage(int32_t Phase, TNOXConfigObject& Database) {
  StatusMessage(ObjectText(Phase, LoadUpdatesWords, Database), false);
}

// ---- two objects -----------------------------------------------------------------------------

void TNOXLocalSessionManager::ComparisonStatusMessage(int32_t Phase, TNOXConfigObject& Database,
                                                      TNOXConfigObject& TargetDatabase) {
  // PairText takes the subject as views, so this local keeps the type name alive during the call.
  const String TypeName = Database.GetTypeName();
  StatusMessage(PairText(Phase, ToTemplates, ComparisonWords, TypeName, Database.GetName(), TargetDatabase), false);
}

void TNOXLocalSessionManager::GrantPrivilegeStatusMessage(int32_t Phase, TNOXConfigObject& Object,
                                                          StringView PrivilegeName) {
  // A privilege is no configuration object and has no type name to ask for, so the literal word
  // stands in that place.
  StatusMessage(PairText(Phase, OnTemplates, GrantWords, u"privilege", PrivilegeName, Object), false);
}

void TNOXLocalSessionManager::RevokePrivilegeStatusMessage(int32_t Phase, TNOXConfigObject& Object,
                                                           StringView PrivilegeName) {
  StatusMessage(PairText(Phase, OnTemplates, RevokeWords, u"privilege", PrivilegeName, Object), false);
}

void TNOXLocalSessionManager::GrantRoleStatusMessage(int32_t Phase, TNOXConfigObject& User, TNOXConfigObject& Role) {
  const String RoleType = Role.GetTypeName();
  // The role is the subject and the user the target, the reverse of the parameter order. Both have
  // the same type, so a caller that swaps them gets a wrong message, not an error.
  StatusMessage(PairText(Phase, OnTemplates, GrantWords, RoleType, Role.GetName(), User), false);
}

void TNOXLocalSessionManager::RevokeRoleStatusMessage(int32_t Phase, TNOXConfigObject& User, TNOXConfigObject& Role) {
  const String RoleType = Role.GetTypeName();
  StatusMessage(PairText(Phase, OnTemplates, RevokeWords, RoleType, Role.GetName(), User), false);
}

// ---- store files -----------------------------------------------------------------------------

void TNOXLocalSessionManager::CopyFileStatusMessage(int32_t Phase, TNOXConfigObject& Store, StringView FileName) {
  // The local store manager's CopyFile reports the started phase before the first chunk, and the
  // not-completed one both when the copy raises and when the progress check stops it.
  StatusMessage(FileText(Phase, CopyFileWords, Store, FileName), false);
}

void TNOXLocalSessionManager::RenameFileStatusMessage(int32_t Phase, TNOXConfigObject& Store, StringView FileName) {
  StatusMessage(FileText(Phase, RenameWords, Store, FileName), false);
}

void TNOXLocalSessionManager::DeleteFileStatusMessage(int32_t Phase, TNOXConfigObject& Store, StringView FileName) {
  StatusMessage(FileText(Phase, DeleteFileWords, Store, FileName), false);
}

// ---- completed only --------------------------------------------------------------------------

void TNOXLocalSessionManager::SetStatusMessage(StringView SelectionName) {
  // There is no object here: the selection name takes the place of the type and "setting" that of
  // the name. A selection "Date" gives the arguments "Date", "setting", "set".
  StatusMessage(FormatMsg(MsgStatusCompleted, {SelectionName, u"setting", u"set"}), false);
}

void TNOXLocalSessionManager::ResetStatusMessage(TNOXConfigObject& Object) {
  // Calls the completed template directly, without PhaseText, so the order type, name, word has to
  // be kept by hand here and in the enable and disable messages.
  StatusMessage(FormatMsg(MsgStatusCompleted, {Object.GetTypeName(), Object.GetName(), u"reset"}), false);
}

void TNOXLocalSessionManager::EnableStatusMessage(TNOXConfigObject& Object) {
  StatusMessage(FormatMsg(MsgStatusCompleted, {Object.GetTypeName(), Object.GetName(), u"enabled"}), false);
}

void TNOXLocalSessionManager::DisableStatusMessage(TNOXConfigObject& Object) {
  StatusMessage(FormatMsg(MsgStatusCompleted, {Object.GetTypeName(), Object.GetName(), u"disabled"}), false);
}

String TNOXLocalSessionManager::GetFixedText(bool Fixed) { return Fixed ? TextFixed : TextNotFixed; }

// ---- statements ------------------------------------------------------------------------------

void TNOXLocalSessionManager::StatementStatusMessage(int32_t Phase, StringView StatementTypeName,
                                                     int64_t RowsAffected, bool HasRowCount,
                                                     int64_t ElapsedMilliseconds, bool HasElapsedTime) {
  // Every statement run passes here twice: with no handler the text would go nowhere, so it is
  // not formatted.
  if (!OnStatusMessage) return;
  // Counts and times are ignored at the start, whatever the caller passes.
  if (Phase == smStarted) {
    StatusMessage(FormatMsg(MsgStatusExecuting, {StatementTypeName}), false);
    return;
  }
  const bool Completed = Phase == smCompleted;
  // Without an elapsed time the row count is left out too, even when HasRowCount is true: no
  // template here takes rows alone.
  if (!HasElapsedTime) {
    StatusMessage(FormatMsg(Completed ? MsgStatusExecuted : MsgStatusExecutionNotCompleted, {StatementTypeName}),
                  false);
    return;
  }
  // Converted before the division, so 1500 milliseconds give 1.5 seconds; a whole-number division
  // would give 1.
  const String Seconds = FormatDouble(double(ElapsedMilliseconds) / 1000);
  if (HasRowCount) {
    const String Rows = LargeIntToStr(RowsAffected);
    // Rows come before seconds in both templates. A statement that did not complete still reports
    // the count it was given.
    StatusMessage(FormatMsg(Completed ? MsgStatusExecutedRows : MsgStatusExecutionNotCompletedRows,
                            {StatementTypeName, Rows, Seconds}),
                  false);
  } else {
    StatusMessage(FormatMsg(Completed ? MsgStatusExecutedTime : MsgStatusExecutionStopped, {StatementTypeName, Seconds}),
                  false);
  }
}

}  // namespace nox
