// Table definition text: CREATE TABLE with every storage clause, the ALTER TABLE script that turns
// one version of a table into another, the foreign keys added after and dropped before mutually
// dependent tables, and DROP TABLE. Lines end in CR LF; names are double-quoted and texts
// single-quoted, each with its quote character doubled inside.
#include "noxliteral.h"
#include "noxstring.h"
#include "noxtablelists.h"
#include "noxtables.h"
#include "noxtriggers.h"

namespace nox {

namespace {

// The code turns table definitions into SQL text, either whole or as the difference between two
// versions of a table. BuildAlterSQL drives the script: it writes a full definition for an added
// table, a drop for a removed one, and otherwise walks the differences between the parts of both
// tables before adding changed table settings. The table of size clauses serves both CREATE and
// ALTER, which keeps keywords and order the same. Clauses start with their own line break, so
// callers can append them directly.
String VersionText(int64_t Version) { return FormatCurrency(Version, 2); }

String ReadOnlyClause(bool ReadOnly) { return ReadOnly ? u"READONLY" : u"READWRITE"; }

String EncryptedClause(bool Encrypted) { return Encrypted ? u"ENCRYPTED" : u"UNENCRYPTED"; }

// The eight size clauses, in their fixed order.
struct TSizeClause {
  StringView Keyword;
  // A pointer to the getter lets one loop read the value from either table, as GetAlterChangesSQL
  // does for the old and the new version. A new size setting needs just one more row below.
  int32_t (TNOXBaseTable::*Value)() const;
};

constexpr TSizeClause SizeClauses[] = {
    {u"INDEX PAGE SIZE ", &TNOXBaseTable::IndexPageSize},
    {u"BLOB BLOCK SIZE ", &TNOXBaseTable::BlobBlockSize},
    {u"PUBLISH BLOCK SIZE ", &TNOXBaseTable::PublishBlockSize},
    {u"PUBLISH COMPRESSION ", &TNOXBaseTable::PublishCompression},
    {u"MAX ROW BUFFER SIZE ", &TNOXBaseTable::MaxRowBufferSize},
    {u"MAX INDEX BUFFER SIZE ", &TNOXBaseTable::MaxIndexBufferSize},
    {u"MAX BLOB BUFFER SIZE ", &TNOXBaseTable::MaxBlobBufferSize},
    {u"MAX PUBLISH BUFFER SIZE ", &TNOXBaseTable::MaxPublishBufferSize},
};

// Columns and constraints are changed by clauses within ALTER TABLE; the other parts of a table,
// indexes and triggers, have statements of their own.
bool IsColumnOrConstraint(const TNOXConfigObject* Object) {
  return dynamic_cast<const TNOXColumn*>(Object) || dynamic_cast<const TNOXConstraint*>(Object);
}

}  // namespace

// The terminator goes between statements, not after the last one: it is written when a further
// statement follows. Appending A and then B gives A, the terminator, an empty line and B.
void AppendStatement(String& Script, StringView Text, Char StatementTerminator) {
  if (!Script.empty()) {
    Script += StatementTerminator;
    Script += CRLF;
    Script += CRLF;
  }
  Script += Text;
}

String TNOXBaseTable::GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) {
  String SQL = u"CREATE TABLE " + QuotedName(GetName()) + String(CRLF) + u"(" + String(CRLF);
  SQL += Columns().GetCreateSQL(IncludeDependentObjects, DependentObjectsOnly, Restricted);
  const String ConstraintsSQL = Constraints().GetCreateSQL(IncludeDependentObjects, DependentObjectsOnly, Restricted);
  // The comma is written only when constraint text exists. With the foreign keys held back the
  // text can be empty, and a trailing comma would break the column list.
  if (!ConstraintsSQL.empty()) SQL += u"," + String(CRLF) + ConstraintsSQL;
  SQL += String(CRLF) + u")";
  if (!Description().empty()) SQL += String(CRLF) + u"DESCRIPTION " + QuotedLiteral(Description());
  SQL += String(CRLF) + u"VERSION " + VersionText(UserVersion());
  SQL += String(CRLF) + ReadOnlyClause(ReadOnly());
  SQL += String(CRLF) + EncryptedClause(Encrypted());
  for (const TSizeClause& Clause : SizeClauses)
    SQL += String(CRLF) + String(Clause.Keyword) + IntegerToStr((this->*Clause.Value)());
  if (!Attributes().empty()) SQL += String(CRLF) + u"ATTRIBUTES " + QuotedLiteral(Attributes());
  return SQL;
}

// Foreign keys between tables that refer to each other cannot be created until both tables exist.
// This statement adds them afterwards; the second true asks the constraints for the dependent ones
// alone. An empty text means there is nothing to add.
String TNOXBaseTable::GetPostCreateSQL() {
  if (!GetHasMutualDependencies()) return String();
  return u"ALTER TABLE " + QuotedName(GetName()) + String(CRLF) + Constraints().GetCreateSQL(true, true, false);
}

// The counterpart of GetPostCreateSQL: the mutual foreign keys are dropped first, because
// otherwise neither table could go before the other.
String TNOXBaseTable::GetPreDropSQL() {
  if (!GetHasMutualDependencies()) return String();
  return u"ALTER TABLE " + QuotedName(GetName()) + String(CRLF) + Constraints().GetDropSQL(true, true);
}

String TNOXBaseTable::GetDropSQL(bool, bool) { return u"DROP TABLE " + QuotedName(GetName()); }

// The direction is from this table to OtherTable: the values written are those of OtherTable.
// Equal settings produce nothing, so two tables with the same settings give an empty text.
String TNOXBaseTable::GetAlterChangesSQL(TNOXBaseTable* OtherTable) {
  String SQL;
  auto Clause = [&SQL](StringView Text) { SQL += String(CRLF) + String(Text); };
  if (OtherTable->Description() != Description()) Clause(u"DESCRIPTION " + QuotedLiteral(OtherTable->Description()));
  if (OtherTable->UserVersion() != UserVersion()) Clause(u"VERSION " + VersionText(OtherTable->UserVersion()));
  if (OtherTable->ReadOnly() != ReadOnly()) Clause(ReadOnlyClause(OtherTable->ReadOnly()));
  if (OtherTable->Encrypted() != Encrypted()) Clause(EncryptedClause(OtherTable->Encrypted()));
  for (const TSizeClause& Size : SizeClauses) {
    const int32_t Value = (OtherTable->*Size.Value)();
    if (Value != (this->*Size.Value)()) Clause(String(Size.Keyword) + IntegerToStr(Value));
  }
  if (OtherTable->Attributes() != Attributes()) Clause(u"ATTRIBUTES " + QuotedLiteral(OtherTable->Attributes()));
  return SQL;
}

void TNOXBaseTable::BuildAlterSQL(TNOXAlterType AlterType, TNOXConfigObject* OtherObject, Char StatementTerminator) {
  FAlterSQL.clear();
  if (AlterType == atAdd) {
    // The table must exist before its indexes and triggers, so its definition opens the script.
    FAlterSQL = GetCreateSQL(true, false, false);
    for (int32_t i = 0; i < Indexes().Count(); ++i) {
      const String IndexSQL = Indexes().Objects(i)->GetCreateSQL(true, false, false);
      // Some indexes may give no text of their own; skipping them avoids an empty statement
      // between two terminators.
      if (!IndexSQL.empty()) AppendStatement(FAlterSQL, IndexSQL, StatementTerminator);
    }
    for (int32_t i = 0; i < Triggers().Count(); ++i)
      AppendStatement(FAlterSQL, Triggers().Objects(i)->GetCreateSQL(true, false, false), StatementTerminator);
    return;
  }
  if (AlterType == atDrop) {
    FAlterSQL = GetDropSQL(false, false);
    return;
  }
  // This table is the old version and OtherObject the wanted one. The cast is unchecked, so the
  // caller must pass a base table.
  auto* OtherTable = static_cast<TNOXBaseTable*>(OtherObject);
  TNOXConfigObjectsDifference& Difference = TableDifference();
  // Both selections are made afresh: either table may have changed since they were last built.
  TableObjects().Clear();
  OtherTable->TableObjects().Clear();
  Difference.Build(TableObjects(), OtherTable->TableObjects(), StatementTerminator);
  // The statements address the table by its current name, since that is the name it has when the
  // script runs.
  const String TableName = QuotedName(GetName());
  bool InAlterTable = false;
  // Neighbouring column and constraint changes share one ALTER TABLE, split by commas. Two column
  // changes, an index and a third column change give three statements: ALTER TABLE with two
  // clauses, the index statement, and a second ALTER TABLE with one clause.
  for (int32_t i = 0; i < Difference.Count(); ++i) {
    TNOXConfigObject* Entry = Difference.Objects(i);
    if (IsColumnOrConstraint(Entry)) {
      if (InAlterTable)
        FAlterSQL += u",";
      else
        AppendStatement(FAlterSQL, u"ALTER TABLE " + TableName, StatementTerminator);
      FAlterSQL += String(CRLF) + Entry->GetAlterSQL();
      InAlterTable = true;
    } else {
      AppendStatement(FAlterSQL, Entry->GetAlterSQL(), StatementTerminator);
      InAlterTable = false;
    }
  }
  const String Changes = GetAlterChangesSQL(OtherTable);
  if (!Changes.empty()) {
    // When the last entry was a column or constraint, its ALTER TABLE is still open and the
    // settings simply follow it. After an index or trigger, or with no entries, a new ALTER TABLE
    // is started.
    if (!InAlterTable) AppendStatement(FAlterSQL, u"ALTER TABLE " + TableName, StatementTerminator);
    FAlterSQL += Changes;
  }
  // Two tables without differences leave the script empty, and the test keeps it so rather than
  // producing a lone terminator.
  if (!FAlterSQL.empty()) FAlterSQL += StatementTerminator;
}

// The selection is created on first use and kept for later scripts. BuildAlterSQL clears it before
// each comparison, so its contents are not to be relied on between calls.
TNOXBaseTableObjects& TNOXBaseTable::TableObjects() {
  if (!FTableObjects) FTableObjects = std::make_unique<TNOXBaseTableObjects>(Config(), this);
  return *FTableObjects;
}

TNOXConfigObjectsDifference& TNOXBaseTable::TableDifference() {
  if (!FTableDifference) FTableDifference = std::make_unique<TNOXConfigObjectsDifference>(Config());
  return *FTableDifference;
}

}  // namespace nox
