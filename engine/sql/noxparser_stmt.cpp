// Statement entry: a statement is chosen by its verb through a table of parse routines indexed by
// operator. This unit holds that entry and table, the statements that read or change rows
// (SELECT, TABLE, INSERT, UPDATE, DELETE), and the schema statements CREATE, ALTER, DROP, RENAME,
// ENABLE, DISABLE and RESET. Each builds a ttDYNSTATEMENT root with fixed slots.
#include "noxparser.h"

namespace nox {

// An object kind of the schema statements: its words, kind number and name rule.
struct TNOXObjectKind {
  StringView Word;
  StringView SecondWord;  // required after Word, or empty
  // Stored as the token ID of a DROP or RENAME statement, so the tree tells which kind of object
  // was named.
  int32_t Kind;
  // Its node type is also tested by DROP, which picks out the kinds that take KEEP CONTENTS by it.
  TNOXNameRule Name;
};

namespace {

// The kinds DROP and RENAME read, in the order they are tested; the table's name rule is only
// used for its node type (table names go through the table-name rule).
constexpr std::array<TNOXObjectKind, 15> kObjectKinds = {{
    {u"DATABASE", u"", kKindDatabase, kDatabaseName},
    {u"USER", u"", kKindUser, kUserName},
    {u"ROLE", u"", kKindRole, kRoleName},
    {u"JOB", u"", kKindJob, kJobName},
    {u"MODULE", u"", kKindModule, kModuleName},
    {u"TEXT", u"FILTER", kKindTextFilter, kTextFilterName},
    {u"WORD", u"GENERATOR", kKindWordGenerator, kWordGeneratorName},
    {u"MIGRATOR", u"", kKindMigrator, kMigratorName},
    {u"TABLE", u"", kKindTable, {ttTABLE, u"table name"}},
    {u"VIEW", u"", kKindView, kViewName},
    {u"INDEX", u"", kKindIndex, kIndexName},
    {u"TRIGGER", u"", kKindTrigger, kTriggerName},
    {u"FUNCTION", u"", kKindFunction, kFunctionName},
    {u"PROCEDURE", u"", kKindProcedure, kProcedureName},
    {u"STORE", u"", kKindStore, kStoreName},
}};

// Error text kept by hand beside the table above; DROP, RENAME and ALTER report it. A kind added
// to the table does not show up here by itself.
constexpr StringView kKindList =
    u"DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, INDEX, TRIGGER, FUNCTION, "
    u"PROCEDURE, STORE";

}  // namespace

// ---------------------------------------------------------------------------------------------
// Entry

void TNOXExprParser::FillStatementsTable() {
  // The table starts at toALTER, so an operator's slot is its distance from toALTER. Each operator
  // bound here must lie between toALTER and toVERIFYTABLE, the range StatementRoutine accepts; the
  // order of the calls below does not matter.
  const auto bind = [this](TNOXTokenOperator op, TNOXParseRoutine routine) {
    FStatementsTable[static_cast<size_t>(op - toALTER)] = routine;
  };
  using P = TNOXExprParser;
  bind(toALTER, &P::ParseAlterStatement);
  bind(toBACKUPDB, &P::ParseBackupStatement);
  bind(toCOMPAREDB, &P::ParseCompareStatement);
  bind(toCOPYFILE, &P::ParseCopyStatement);
  bind(toCREATE, &P::ParseCreateStatement);
  bind(toDELETE, &P::ParseDeleteStatement);
  bind(toDISABLE, &P::ParseDisableStatement);
  bind(toDISCONNECTSESSION, &P::ParseDisconnectStatement);
  bind(toDROP, &P::ParseDropStatement);
  bind(toEMPTYTABLE, &P::ParseEmptyStatement);
  bind(toENABLE, &P::ParseEnableStatement);
  bind(toEXPORTTABLE, &P::ParseExportStatement);
  bind(toGRANT, &P::ParseGrantStatement);
  bind(toIMPORTTABLE, &P::ParseImportStatement);
  bind(toINSERT, &P::ParseInsertStatement);
  bind(toLOADDBUPDATES, &P::ParseLoadStatement);
  bind(toMIGRATEDB, &P::ParseMigrateStatement);
  bind(toOPTIMIZETABLE, &P::ParseOptimizeStatement);
  bind(toPUBLISH, &P::ParsePublishStatement);
  bind(toREMOVESESSION, &P::ParseRemoveStatement);
  bind(toRENAME, &P::ParseRenameStatement);
  bind(toREPAIRTABLE, &P::ParseRepairStatement);
  bind(toRESET, &P::ParseResetStatement);
  bind(toRESTOREDB, &P::ParseRestoreStatement);
  bind(toREVOKE, &P::ParseRevokeStatement);
  bind(toSAVEDBUPDATES, &P::ParseSaveStatement);
  bind(toSELECT, &P::ParseSelectStatement);
  bind(toSETDYN, &P::ParseSetStatement);
  bind(toUNPUBLISH, &P::ParseUnpublishStatement);
  bind(toUPDATE, &P::ParseUpdateStatement);
  bind(toVERIFYTABLE, &P::ParseVerifyStatement);
}

TNOXExprParser::TNOXParseRoutine TNOXExprParser::StatementRoutine(TNOXTokenOperator op) const {
  // The range test has to come before the subtraction, as an operator outside the range would
  // index outside the table. toALTER itself gives slot 0.
  if (op < toALTER || op > toVERIFYTABLE) return nullptr;
  return FStatementsTable[static_cast<size_t>(op - toALTER)];
}

// Looks up the verb without moving past it: the routine starts with the verb still current and
// steps over it itself. One call reads exactly one statement, so tokens left after it and its
// terminator are an error.
TNOXExprTree TNOXExprParser::ParseStatement(TNOXParseOptions options) {
  const TNOXParseRoutine routine = IsIdentifierToken() ? StatementRoutine(LookupStatement()) : nullptr;
  if (!routine) {
    // The code below depends on this call not returning, since it would otherwise call through a
    // null routine. The same holds for the other ExpectedError calls that guard a null pointer in
    // this unit.
    ExpectedError(
        u"SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, GRANT, REVOKE, BACKUP, RESTORE, COMPARE, SET BACKUPS, "
        u"MIGRATE, REPAIR, VERIFY, OPTIMIZE, IMPORT, EXPORT, DISCONNECT, REMOVE, PUBLISH, UNPUBLISH, SAVE, LOAD, "
        u"SET UPDATES, COPY FILE, RENAME FILE, DELETE FILE");
  }
  TNOXExprTree statement = (this->*routine)(options);
  // The terminator is mandatory under poRequireLineTerm and merely skipped if present otherwise,
  // so a lone statement may end without one.
  if (options.Contains(poRequireLineTerm)) {
    RequireChar(GetLineTerm());
  } else {
    AcceptChar(GetLineTerm());
  }
  if (FToken != tkEnd) ExpectedError(u"end of expression");
  return Bounded(std::move(statement));
}

// ---------------------------------------------------------------------------------------------
// Row statements

TNOXExprTree TNOXExprParser::ParseSelectStatement(TNOXParseOptions options) {
  // Only SELECT is held back by poAllowQueries here; the row-changing statements below do not test
  // it.
  if (!options.Contains(poAllowQueries)) InvalidError(u"query expression not allowed");
  return ParseQueryTree(options);
}

// Builds the query node that INSERT, UPDATE and DELETE share as argument 0 of the statement, reads
// the target table and puts it in the FROM list. The returned reference points into the tree owned
// by the statement, so it is usable only while that statement lives. The operator must already be
// set on the statement, because it decides the slot layout.
TNOXExprToken& TNOXExprParser::AddTargetQuery(TNOXExprToken& statement, TNOXParseOptions options) {
  const TNOXTokenOperator op = statement.TokenOperator();
  statement.AddArgument(NewToken(ttQUERY).release());
  TNOXExprToken& query = *statement.Argument(0);
  // INSERT and UPDATE keep their columns and values in slots 2 and 3; DELETE has neither.
  const int32_t clauses = op == toDELETE ? 2 : 4;
  for (int32_t i = 0; i < clauses; ++i) query.AddArgument(NewToken(ttCLAUSE).release());
  // Extends the node to six slots, so the clause added next lands in slot 6 for all three verbs,
  // although DELETE has filled two slots by now and the others four. UPDATE and DELETE then get an
  // empty slot 7, which INSERT lacks.
  query.SetNumArguments(6);
  query.AddArgument(NewToken(ttCLAUSE).release());
  if (op != toINSERT) query.AddArgument(nullptr);
  TNOXExprTree table = ParseTableName(options);
  // Setting the count to 1 first makes the two clauses land in slots 1 and 2 of the table node,
  // apart from slot 0.
  table->SetNumArguments(1);
  table->AddArgument(NewToken(ttCLAUSE).release());
  table->AddArgument(NewToken(ttCLAUSE).release());
  Add(*query.Argument(kQueryFromList), std::move(table));
  return query;
}

// Reads an optional WHERE. Without the keyword the slot is left untouched, so the condition clause
// exists only when one was written.
void TNOXExprParser::ParseTargetWhere(TNOXExprToken& query, TNOXParseOptions options) {
  if (!IsKeyword(u"WHERE")) return;
  query.SetArgument(kQueryWhere, NewToken(ttCLAUSE).release());
  NextToken();
  Add(*query.Argument(kQueryWhere), ParseWhereCondition(options));
}

// Columns go to slot 2, VALUES rows to slot 3 and a source query to slot 4. INSERT INTO T (A, B)
// VALUES (1, 2), (3, 4) gives two entries in slot 2 and two in slot 3, one per row.
TNOXExprTree TNOXExprParser::ParseInsertStatement(TNOXParseOptions options) {
  TNOXExprTree statement = NewToken(ttDYNSTATEMENT, toINSERT);
  NextToken();
  RequireKeyword(u"INTO");
  TNOXExprToken& query = AddTargetQuery(*statement, options);
  // The column list is optional, and slot 2 stays an empty clause without it. A parenthesis
  // directly after the table name is taken as this list, so a parenthesized source query is
  // recognized only after a column list.
  if (AcceptChar(u'(')) {
    do {
      Add(*query.Argument(2), ParseColumnRef(TNOXParseOptions{poAllowTableQualifier}));
    } while (AcceptChar(u','));
    RequireChar(u')');
  }
  if (AcceptKeyword(u"VALUES")) {
    const TNOXParseOptions rowOptions = options + TNOXParseOptions{poAllowParameters, poAllowRowValues, poForceRowValues};
    do {
      Add(*query.Argument(3), ParsePrimary(rowOptions));
    } while (AcceptChar(u','));
    return statement;
  }
  // Tested without consuming anything, so the SELECT keyword is still there for ParseQueryTree.
  if (!IsChar(u'(') && !IsKeyword(u"SELECT")) ExpectedError(u"VALUES, SELECT");
  const bool parenthesized = AcceptChar(u'(');
  // Records the source query's text, which is kept as the constant of its root node. Recording
  // starts after the opening parenthesis is accepted and ends before the closing one is required.
  // poAllowInto is removed because the rows go to the INSERT target, not to an INTO list.
  BeginLiteral();
  TNOXExprTree source = ParseQueryTree(options - TNOXParseOptions{poAllowInto});
  source->SetTokenConstant(EndLiteral());
  source->SetParentheses(parenthesized);
  // Ownership passes to the query node here, so the constant and the parentheses flag have to be
  // set on the source before this line.
  query.SetArgument(4, source.release());
  if (parenthesized) RequireChar(u')');
  return statement;
}

// Targets and values are kept as two parallel lists: entry n of slot 2 is assigned entry n of slot
// 3. UPDATE T SET A = 1, B = 2 yields A, B in slot 2 and 1, 2 in slot 3, so both must grow
// together.
TNOXExprTree TNOXExprParser::ParseUpdateStatement(TNOXParseOptions options) {
  TNOXExprTree statement = NewToken(ttDYNSTATEMENT, toUPDATE);
  NextToken();
  TNOXExprToken& query = AddTargetQuery(*statement, options);
  ParseCorrelation(*query.Argument(kQueryFromList)->Argument(0), false);
  RequireKeyword(u"SET");
  const TNOXParseOptions valueOptions = options + TNOXParseOptions{poAllowRowValues, poAllowParameters};
  do {
    // The target is read as a primary so that parsing stops before the equals sign; a full
    // expression would take A = 1 as a comparison.
    Add(*query.Argument(2), ParsePrimary(TNOXParseOptions{poAllowRowValues, poAllowTableQualifier}));
    RequireChar(u'=');
    Add(*query.Argument(3), ParseOr(valueOptions));
  } while (AcceptChar(u','));
  ParseTargetWhere(query, options);
  return statement;
}

// Covers two statements that share a verb: DELETE FROM, which builds a target query, and DELETE
// FILE, which holds the file name in slot 0 and the store name in slot 1.
TNOXExprTree TNOXExprParser::ParseDeleteStatement(TNOXParseOptions options) {
  TNOXExprTree statement = NewToken(ttDYNSTATEMENT, toDELETE);
  NextToken();
  if (AcceptKeyword(u"FROM")) {
    TNOXExprToken& query = AddTargetQuery(*statement, options);
    ParseCorrelation(*query.Argument(kQueryFromList)->Argument(0), false);
    ParseTargetWhere(query, options);
  } else if (AcceptKeyword(u"FILE")) {
    // The verb alone selected this routine as toDELETE, so the operator is corrected once FILE is
    // seen. RENAME FILE does the same.
    statement->SetTokenOperator(toDELETEFILE);
    Add(*statement, ParseName(kFileName));
    RequireKeyword(u"FROM");
    RequireKeyword(u"STORE");
    Add(*statement, ParseName(kStoreName));
  } else {
    ExpectedError(u"FROM, FILE");
  }
  return statement;
}

// ---------------------------------------------------------------------------------------------
// Schema statements

TNOXExprTree TNOXExprParser::ParseCreateStatement(TNOXParseOptions options) {
  return ParseObjectStatement(options, true);
}

TNOXExprTree TNOXExprParser::ParseAlterStatement(TNOXParseOptions options) {
  return ParseObjectStatement(options, false);
}

// Shared body of CREATE and ALTER. The operator tells the two apart, the token ID holds the object
// kind, and the definition routines append their parts to the same root. The chain works because a
// failed keyword test leaves the token in place for the next one.
TNOXExprTree TNOXExprParser::ParseObjectStatement(TNOXParseOptions options, bool create) {
  TNOXExprTree statement = NewToken(ttDYNSTATEMENT, create ? toCREATE : toALTER);
  TNOXExprToken& s = *statement;
  NextToken();
  const auto kind = [&s](int32_t value) { s.SetTokenID(value); };
  if (AcceptKeyword(u"DATABASE")) {
    kind(1);
    ParseDatabaseDefinition(s);
  } else if (AcceptKeyword(u"USER")) {
    kind(13);
    ParseUserDefinition(s);
  } else if (AcceptKeyword(u"ROLE")) {
    kind(8);
    ParseRoleDefinition(s);
  } else if (AcceptKeyword(u"JOB")) {
    kind(kKindJob);
    ParseJobDefinition(s, options);
  } else if (AcceptKeyword(u"MODULE")) {
    kind(16);
    Add(s, ParseName(kModuleName));
    RequireKeyword(u"PATH");
    Add(s, ParsePrimary({}));
    Add(s, ParseOptionalValue({u"DESCRIPTION"}));
  } else if (AcceptKeyword(u"WORD")) {
    kind(15);
    RequireKeyword(u"GENERATOR");
    ParseModuleObject(s, kWordGeneratorName, create, false);
  } else if (AcceptKeyword(u"MIGRATOR")) {
    kind(6);
    ParseModuleObject(s, kMigratorName, create, false);
  } else if (IsKeyword(u"TABLE") || (create && IsKeyword(u"TEMPORARY"))) {
    kind(kKindTable);
    const bool temporary = AcceptKeyword(u"TEMPORARY");
    RequireKeyword(u"TABLE");
    Add(s, ParseTableObjectName(options - TNOXParseOptions{poAllowSchemaQualifier}, String()));
    // The temporary flag sits on the table name node in slot 0, because the statement's own token
    // ID already holds the kind.
    s.Argument(0)->SetTokenID(temporary ? 1 : 0);
    if (create) {
      ParseTableDefinition(s, options);
    } else {
      ParseAlterTableActions(s, options);
    }
    ParseTableAttributes(s);
  } else if (AcceptKeyword(u"VIEW")) {
    kind(14);
    ParseViewDefinition(s, options);
  } else if (AcceptKeyword(u"INDEX")) {
    kind(kKindIndex);
    ParseIndexDefinition(s, options, false);
  } else if (AcceptKeyword(u"TEXT")) {
    // TEXT is already consumed here, so its second word must decide between the two kinds, and the
    // error names just those two.
    if (AcceptKeyword(u"INDEX")) {
      kind(11);
      ParseIndexDefinition(s, options, true);
    } else if (AcceptKeyword(u"FILTER")) {
      kind(10);
      ParseModuleObject(s, kTextFilterName, create, true);
    } else {
      ExpectedError(u"INDEX, FILTER");
    }
  } else if (AcceptKeyword(u"TRIGGER")) {
    kind(kKindTrigger);
    ParseTriggerDefinition(s, options);
  } else if (AcceptKeyword(u"FUNCTION")) {
    kind(2);
    ParseRoutineDefinition(s, options, true);
  } else if (AcceptKeyword(u"PROCEDURE")) {
    kind(7);
    ParseRoutineDefinition(s, options, false);
  } else if (AcceptKeyword(u"STORE")) {
    kind(5);
    ParseStoreDefinition(s);
  } else if (create) {
    ExpectedError(
        u"DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, TEMPORARY, VIEW, INDEX, TEXT INDEX, "
        u"TRIGGER, FUNCTION, PROCEDURE, STORE");
  } else {
    ExpectedError(kKindList);
  }
  return statement;
}

// CREATE stores the name, for a filter the type, then the module and description. ALTER reads only
// the name and description but keeps the same positions: the count is raised to 3 for a filter or
// 2 otherwise, so the description lands in slot 3 or 2 as it does for CREATE.
void TNOXExprParser::ParseModuleObject(TNOXExprToken& statement, const TNOXNameRule& rule, bool create, bool filter) {
  Add(statement, ParseName(rule));
  if (!create) {
    statement.SetNumArguments(filter ? 3 : 2);
  } else {
    if (filter) {
      RequireKeyword(u"TYPE");
      Add(statement, ParsePrimary({}));
    }
    RequireKeyword(u"MODULE");
    Add(statement, ParseName(kModuleName));
  }
  Add(statement, ParseOptionalValue({u"DESCRIPTION"}));
}

// Returns an entry of the constant table, so the pointer stays valid, or null with no token
// consumed. A matching first word settles the choice: after TEXT, anything but FILTER is an error
// and no later entry is tried.
const TNOXObjectKind* TNOXExprParser::AcceptObjectKind() {
  for (const TNOXObjectKind& kind : kObjectKinds) {
    if (!AcceptKeyword(kind.Word)) continue;
    if (!kind.SecondWord.empty()) RequireKeyword(kind.SecondWord);
    return &kind;
  }
  return nullptr;
}

// Tables bypass the kind's name rule, and the schema qualifier is switched off for them whatever
// the caller allowed.
TNOXExprTree TNOXExprParser::ParseObjectName(const TNOXObjectKind& kind, TNOXParseOptions options) {
  if (kind.Kind == kKindTable) {
    return ParseTableObjectName(options - TNOXParseOptions{poAllowSchemaQualifier}, String());
  }
  return ParseName(kind.Name);
}

TNOXExprTree TNOXExprParser::ParseDropStatement(TNOXParseOptions options) {
  TNOXExprTree statement = NewToken(ttDYNSTATEMENT, toDROP);
  NextToken();
  const TNOXObjectKind* kind = AcceptObjectKind();
  if (!kind) ExpectedError(kKindList);
  statement->SetTokenID(kind->Kind);
  Add(*statement, ParseObjectName(*kind, options));
  // Indexes and triggers are named together with their table. An index has the table in slot 1; a
  // trigger has an empty slot 1 and the table in slot 2, the layout ENABLE and DISABLE also use
  // for triggers.
  if (kind->Kind == kKindIndex || kind->Kind == kKindTrigger) {
    if (kind->Kind == kKindTrigger) statement->AddArgument(nullptr);
    RequireKeyword(u"FROM");
    Add(*statement, ParseTableObjectName(options - TNOXParseOptions{poAllowSchemaQualifier}, String()));
  } else if (kind->Name.Type == ttDATABASE || kind->Name.Type == ttSTORE) {
    Add(*statement, ParseMarker({u"KEEP", u"CONTENTS"}));
  }
  return statement;
}

TNOXExprTree TNOXExprParser::ParseRenameStatement(TNOXParseOptions options) {
  TNOXExprTree statement = NewToken(ttDYNSTATEMENT, toRENAME);
  NextToken();
  // FILE is tested by itself because it is not in the kind table. Its slots are old name, store,
  // new name.
  if (AcceptKeyword(u"FILE")) {
    statement->SetTokenOperator(toRENAMEFILE);
    Add(*statement, ParseName(kFileName));
    RequireKeyword(u"IN");
    RequireKeyword(u"STORE");
    Add(*statement, ParseName(kStoreName));
    RequireKeyword(u"TO");
    Add(*statement, ParseName(kFileName));
    return statement;
  }
  const TNOXObjectKind* kind = AcceptObjectKind();
  if (!kind) ExpectedError(String(kKindList) + u", FILE");
  statement->SetTokenID(kind->Kind);
  Add(*statement, ParseObjectName(*kind, options));
  if (kind->Kind == kKindIndex || kind->Kind == kKindTrigger) {
    if (kind->Kind == kKindTrigger) statement->AddArgument(nullptr);
    RequireKeyword(u"ON");
    Add(*statement, ParseTableObjectName(options - TNOXParseOptions{poAllowSchemaQualifier}, String()));
  }
  RequireKeyword(u"TO");
  // The new name follows the same rule as the old one. Its slot depends on the kind: 3 for a
  // trigger, 2 for an index and 1 for the rest.
  Add(*statement, ParseObjectName(*kind, options));
  return statement;
}

TNOXExprTree TNOXExprParser::ParseEnableStatement(TNOXParseOptions options) {
  return ParseSwitchStatement(options, toENABLE);
}

TNOXExprTree TNOXExprParser::ParseDisableStatement(TNOXParseOptions options) {
  return ParseSwitchStatement(options, toDISABLE);
}

// Shared body of ENABLE and DISABLE, which differ only in the operator. The plural forms act on
// all triggers of a table or on all jobs, and are marked by an empty name in slot 0.
TNOXExprTree TNOXExprParser::ParseSwitchStatement(TNOXParseOptions options, TNOXTokenOperator op) {
  TNOXExprTree statement = NewToken(ttDYNSTATEMENT, op);
  NextToken();
  if (IsKeyword(u"TRIGGER") || IsKeyword(u"TRIGGERS")) {
    statement->SetTokenID(kKindTrigger);
    // Accepting the plural already moves past it, while the singular is still current afterwards
    // and needs its own step. Dropping that step would make TRIGGER itself be read as the name.
    const bool all = AcceptKeyword(u"TRIGGERS");
    if (!all) NextToken();
    Add(*statement, all ? nullptr : ParseName(kTriggerName));
    statement->AddArgument(nullptr);
    RequireKeyword(u"ON");
    Add(*statement, ParseTableObjectName(options - TNOXParseOptions{poAllowSchemaQualifier}, String()));
  } else if (IsKeyword(u"JOB") || IsKeyword(u"JOBS")) {
    statement->SetTokenID(kKindJob);
    const bool all = AcceptKeyword(u"JOBS");
    if (!all) NextToken();
    Add(*statement, all ? nullptr : ParseName(kJobName));
  } else {
    ExpectedError(u"TRIGGER, TRIGGERS, JOB, JOBS");
  }
  return statement;
}

// Both forms store one argument in slot 0, the value after STATISTICS or the job name, so the
// token ID is what tells them apart.
TNOXExprTree TNOXExprParser::ParseResetStatement(TNOXParseOptions) {
  TNOXExprTree statement = NewToken(ttDYNSTATEMENT, toRESET);
  NextToken();
  if (AcceptKeyword(u"SERVER")) {
    RequireKeyword(u"SESSION");
    RequireKeyword(u"STATISTICS");
    statement->SetTokenID(17);
    Add(*statement, ParsePrimary({}));
  } else if (AcceptKeyword(u"JOB")) {
    statement->SetTokenID(kKindJob);
    Add(*statement, ParseName(kJobName));
  } else {
    ExpectedError(u"SERVER SESSION STATISTICS, JOB");
  }
  return statement;
}

}  // namespace nox
