// The administration statements: privileges and role membership (GRANT, REVOKE), database
// backups, restores, comparisons and migrations, the store settings (SET), replication (PUBLISH,
// UNPUBLISH, SAVE UPDATES, LOAD UPDATES), table transfer (IMPORT, EXPORT), table maintenance
// (REPAIR, VERIFY, OPTIMIZE, EMPTY), server sessions and store files (COPY FILE).
// Optional phrases are read in a fixed order, each at most once.
#include "noxparser.h"

namespace nox {

namespace {

// An index found here selects the entry at the same position in kGrantObjectNames, so the two
// arrays must keep the same order and length.
constexpr std::array<StringView, 6> kGrantObjects = {u"DATABASE", u"STORE", u"TABLE", u"VIEW", u"PROCEDURE", u"FUNCTION"};
// The TABLE entry is told apart by its ttTABLE type: ParseAuthorizationStatement then calls
// ParseTableObjectName, while the other five go through ParseName with their rule.
constexpr std::array<TNOXNameRule, 6> kGrantObjectNames = {kDatabaseName, kStoreName,     {ttTABLE, u"table name"},
                                                           kViewName,     kProcedureName, kFunctionName};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared phrases

TNOXExprTree TNOXExprParser::NewStatement(TNOXTokenOperator op, std::initializer_list<StringView> words) {
  // The current token must already be the statement's verb, because it is skipped without a check.
  // The words that follow are mandatory and are read in the order given: for BACKUP the verb is
  // skipped and DATABASE is required.
  TNOXExprTree statement = NewToken(ttDYNSTATEMENT, op);
  NextToken();
  for (StringView word : words) RequireKeyword(word);
  return statement;
}

// Answers nil when TABLES is absent, and callers still add that nil so that later slots keep their
// positions. A table written without a database gets databaseName, which is why the database slot
// has to be parsed first.
TNOXExprTree TNOXExprParser::ParseTableList(const String& databaseName) {
  if (!IsKeyword(u"TABLES")) return nullptr;
  TNOXExprTree list = NewToken(ttCLAUSE);
  NextToken();
  // TABLES must be followed by at least one name, since the loop body runs before the first comma
  // test.
  do {
    Add(*list, ParseTableObjectName({}, databaseName));
  } while (AcceptChar(u','));
  return list;
}

// Unlike ParseTableList, this answers an empty clause rather than nil when USING is absent, so the
// parameter slot of MIGRATE DATABASE and SET MIGRATOR holds a node either way.
TNOXExprTree TNOXExprParser::ParseMigratorParameters() {
  TNOXExprTree list = NewToken(ttCLAUSE);
  if (!AcceptKeyword(u"USING")) return list;
  do {
    TNOXExprTree parameter = NewToken(ttCLAUSE);
    // A parameter is a pair: its name becomes the left token and its value the right one.
    // release() gives up the local pointer, so the pair node holds the name from here on.
    parameter->SetLeftToken(ParseName(kParameterName).release());
    RequireChar(u'=');
    parameter->SetRightToken(ParsePrimary({}).release());
    Add(*list, std::move(parameter));
  } while (AcceptChar(u','));
  return list;
}

// DATABASE name: the name goes to slot 0 and its text is answered for the table list.
String TNOXExprParser::ParseDatabaseSlot(TNOXExprToken& statement) {
  Add(statement, ParseName(kDatabaseName));
  // The parsed name has already been moved into the statement, so its text is read back from the
  // last argument. It comes back as a String that callers keep while they add more slots.
  return statement.Argument(statement.NumArguments() - 1)->Name();
}

// The word is the preposition before STORE, TO or IN depending on the statement. The whole phrase
// is mandatory and fills one slot with the store's name.
void TNOXExprParser::ParseStoreSlot(TNOXExprToken& statement, StringView word) {
  RequireKeyword(word);
  RequireKeyword(u"STORE");
  Add(statement, ParseName(kStoreName));
}

// ---------------------------------------------------------------------------------------------
// GRANT and REVOKE

TNOXExprTree TNOXExprParser::ParseGrantStatement(TNOXParseOptions options) {
  // GRANT and REVOKE share one parser; the flag picks the operators and the word before the
  // grantees, TO for GRANT and FROM for REVOKE.
  return ParseAuthorizationStatement(options, true);
}

TNOXExprTree TNOXExprParser::ParseRevokeStatement(TNOXParseOptions options) {
  return ParseAuthorizationStatement(options, false);
}

// The first word decides the form. ALL or a privilege word starts the privilege form, with slots
// for privileges, object and grantees; anything else is read as a role name, giving slots for
// roles and users.
TNOXExprTree TNOXExprParser::ParseAuthorizationStatement(TNOXParseOptions options, bool grant) {
  // The operator is left out here because it depends on the next word; both branches below set it.
  TNOXExprTree statement = NewToken(ttDYNSTATEMENT);
  NextToken();
  const StringView to = grant ? u"TO" : u"FROM";
  TNOXExprTree first = NewToken(ttCLAUSE);
  // The reference is taken before the move, since first is empty afterwards. The node itself stays
  // where it is, so list can be filled while the statement owns it.
  TNOXExprToken& list = *first;
  Add(*statement, std::move(first));
  if (!IsKeyword(u"ALL") && !IsPrivilegeWord()) {
    statement->SetTokenOperator(grant ? toGRANTROLES : toREVOKEROLES);
    do {
      Add(list, ParseName(kRoleName));
    } while (AcceptChar(u','));
    RequireKeyword(to);
    ParseNameClause(*statement, kUserName);
    return statement;
  }
  statement->SetTokenOperator(grant ? toGRANTPRIVILEGES : toREVOKEPRIVILEGES);
  // ALL becomes a single privilege node named ALL. It cannot be mixed with others: ON must follow
  // ALL PRIVILEGES, and ParsePrivilege does not accept ALL inside a list.
  if (IsKeyword(u"ALL")) {
    TNOXExprTree all = NewToken(ttPRIVILEGE);
    all->SetName(u"ALL");
    Add(list, std::move(all));
    NextToken();
    RequireKeyword(u"PRIVILEGES");
  } else {
    do {
      Add(list, ParsePrivilege());
    } while (AcceptChar(u','));
  }
  RequireKeyword(u"ON");
  const int32_t object = IndexOfKeyword(kGrantObjects);
  // The error call must not return, because a negative index would be cast to size_t below and
  // read far outside the array.
  if (object < 0) ExpectedError(u"DATABASE, STORE, TABLE, VIEW, PROCEDURE, FUNCTION");
  NextToken();
  // For ON TABLE the index is 2, which selects the ttTABLE rule and so the table branch below; for
  // ON VIEW it is 3, and ParseName reads the name.
  const TNOXNameRule& rule = kGrantObjectNames[static_cast<size_t>(object)];
  // Schema qualifiers are switched off for the table whatever the caller allowed. The empty
  // database name leaves an unqualified table without one.
  Add(*statement, rule.Type == ttTABLE
                      ? ParseTableObjectName(options - TNOXParseOptions{poAllowSchemaQualifier}, String())
                      : ParseName(rule));
  RequireKeyword(to);
  // The privilege form reads its grantees with kAuthorizationName, whereas the role form above
  // uses kUserName.
  ParseNameClause(*statement, kAuthorizationName);
  return statement;
}

// Adds one clause slot holding one or more names. The clause is attached before it is filled, so
// the names go in through a reference taken ahead of the move.
void TNOXExprParser::ParseNameClause(TNOXExprToken& statement, const TNOXNameRule& rule) {
  TNOXExprTree list = NewToken(ttCLAUSE);
  TNOXExprToken& names = *list;
  Add(statement, std::move(list));
  do {
    Add(names, ParseName(rule));
  } while (AcceptChar(u','));
}

// ---------------------------------------------------------------------------------------------
// Backups and databases

TNOXExprTree TNOXExprParser::ParseBackupStatement(TNOXParseOptions) {
  // Slots: database 0, backup 1, store 2, tables 3, description 4, compression 5, catalog 6, ONLY
  // 7, EXCLUDE PUBLISHED UPDATES 8. BACKUP DATABASE d AS b TO STORE s INCLUDE CATALOG leaves 3 to
  // 5 nil and fills 6.
  TNOXExprTree statement = NewStatement(toBACKUPDB, {u"DATABASE"});
  const String database = ParseDatabaseSlot(*statement);
  RequireKeyword(u"AS");
  Add(*statement, ParseName(kBackupName));
  ParseStoreSlot(*statement, u"TO");
  Add(*statement, ParseTableList(database));
  Add(*statement, ParseOptionalValue({u"DESCRIPTION"}));
  Add(*statement, ParseOptionalValue({u"COMPRESSION"}));
  ParseIncludeCatalog(*statement, false);
  Add(*statement, ParseTrueMarker({u"EXCLUDE", u"PUBLISHED", u"UPDATES"}));
  return statement;
}

TNOXExprTree TNOXExprParser::ParseRestoreStatement(TNOXParseOptions) {
  // The first four slots match BACKUP, which ParseIncludeCatalog depends on; the catalog, ONLY and
  // RESET markers follow in 4, 5 and 6.
  TNOXExprTree statement = NewStatement(toRESTOREDB, {u"DATABASE"});
  const String database = ParseDatabaseSlot(*statement);
  RequireKeyword(u"FROM");
  Add(*statement, ParseName(kBackupName));
  ParseStoreSlot(*statement, u"IN");
  Add(*statement, ParseTableList(database));
  ParseIncludeCatalog(*statement, true);
  return statement;
}

void TNOXExprParser::ParseIncludeCatalog(TNOXExprToken& statement, bool restore) {
  // The table list must already sit in slot 3, nil or not. Adding another slot ahead of it in
  // BACKUP or RESTORE would make this test look at the wrong clause.
  const bool tables = statement.Argument(3) != nullptr;
  TNOXExprTree catalog = ParseTrueMarker({u"INCLUDE", u"CATALOG"});
  TNOXExprTree only;
  TNOXExprTree reset;
  // ONLY is looked for just after INCLUDE CATALOG. It conflicts with a table list, so having both
  // is an error.
  if (catalog && IsKeyword(u"ONLY")) {
    if (tables) InvalidError(u"the ONLY clause can only be specified when the TABLES clause is not specified");
    only = ParseTrueMarker({u"ONLY"});
  }
  // RESET PUBLISHED TABLES is likewise accepted only behind INCLUDE CATALOG; without that phrase
  // its words stay unread.
  if (catalog && restore) reset = ParseTrueMarker({u"RESET", u"PUBLISHED", u"TABLES"});
  Add(statement, std::move(catalog));
  Add(statement, std::move(only));
  // RESTORE gets three slots from this method and BACKUP two, because BACKUP has no RESET phrase.
  if (restore) Add(statement, std::move(reset));
}

TNOXExprTree TNOXExprParser::ParseCompareStatement(TNOXParseOptions) {
  // Slots 0 and 1 are the two databases in written order, and slot 2 is the statement terminator
  // character or nil.
  TNOXExprTree statement = NewStatement(toCOMPAREDB, {u"DATABASE"});
  Add(*statement, ParseName(kDatabaseName));
  RequireKeyword(u"TO");
  Add(*statement, ParseName(kDatabaseName));
  Add(*statement, ParseOptionalValue({u"STATEMENT", u"TERM", u"CHAR"}));
  return statement;
}

TNOXExprTree TNOXExprParser::ParseMigrateStatement(TNOXParseOptions) {
  TNOXExprTree statement = NewStatement(toMIGRATEDB, {u"DATABASE", u"FROM"});
  Add(*statement, ParseName(kMigratorName));
  Add(*statement, ParseMigratorParameters());
  // The slot is filled just for WITH DATA. WITH NO DATA and no WITH phrase at all both leave it
  // nil, so the tree does not tell them apart.
  TNOXExprTree data;
  if (AcceptKeyword(u"WITH")) {
    if (AcceptKeyword(u"NO")) {
      RequireKeyword(u"DATA");
    } else {
      data = NewToken(ttCLAUSE);
      RequireKeyword(u"DATA");
    }
  }
  Add(*statement, std::move(data));
  return statement;
}

TNOXExprTree TNOXExprParser::ParseSetStatement(TNOXParseOptions) {
  TNOXExprTree statement = NewToken(ttDYNSTATEMENT, toSETDYN);
  NextToken();
  // toNONE means that none of the three store words matched. These share the phrase STORE TO name
  // and differ only in the operator; the other forms are tried afterwards.
  TNOXTokenOperator op = toNONE;
  if (IsKeyword(u"BACKUPS")) op = toBACKUPSSTORE;
  if (IsKeyword(u"FILES")) op = toFILESSTORE;
  if (IsKeyword(u"UPDATES")) op = toUPDATESSTORE;
  if (op != toNONE) {
    NextToken();
    RequireKeyword(u"STORE");
    RequireKeyword(u"TO");
    Add(*statement, ParseName(kStoreName));
  } else if (AcceptKeyword(u"MIGRATOR")) {
    op = toSETMIGRATOR;
    RequireKeyword(u"TO");
    Add(*statement, ParseName(kMigratorName));
    // SET MIGRATOR has two slots, the migrator name and its parameter list, where the store forms
    // have one.
    Add(*statement, ParseMigratorParameters());
  } else if (AcceptKeyword(u"INFORMATION")) {
    op = toINFOCOLLATE;
    RequireKeyword(u"COLLATE");
    RequireKeyword(u"TO");
    // The collation may be left out after TO: when the next token is not an identifier, the slot
    // is nil.
    Add(*statement, IsIdentifierToken() ? ParseCollationName() : nullptr);
  } else {
    ExpectedError(u"BACKUPS, FILES, UPDATES");
  }
  statement->SetTokenOperator(op);
  return statement;
}

// ---------------------------------------------------------------------------------------------
// Replication

TNOXExprTree TNOXExprParser::ParsePublishStatement(TNOXParseOptions) {
  TNOXExprTree statement = NewStatement(toPUBLISH, {u"DATABASE"});
  // The inner call runs before Add, so the database lands in slot 0 and the table list in slot 1,
  // with the database's name already passed on to the tables.
  Add(*statement, ParseTableList(ParseDatabaseSlot(*statement)));
  // Slot 2 is nil without BY. With BY it is a clause whose token ID is set to 1 for ROW and left
  // untouched for COLUMN.
  TNOXExprTree by;
  if (IsKeyword(u"BY")) {
    by = NewToken(ttCLAUSE);
    NextToken();
    if (AcceptKeyword(u"ROW")) {
      by->SetTokenID(1);
    } else if (!AcceptKeyword(u"COLUMN")) {
      ExpectedError(u"COLUMN, ROW");
    }
  }
  Add(*statement, std::move(by));
  return statement;
}

TNOXExprTree TNOXExprParser::ParseUnpublishStatement(TNOXParseOptions) {
  TNOXExprTree statement = NewStatement(toUNPUBLISH, {u"DATABASE"});
  Add(*statement, ParseTableList(ParseDatabaseSlot(*statement)));
  return statement;
}

TNOXExprTree TNOXExprParser::ParseSaveStatement(TNOXParseOptions) {
  // Slots 0 to 3 are database, updates name, store and tables; description, compression and IF NOT
  // EMPTY take 4 to 6.
  TNOXExprTree statement = NewStatement(toSAVEDBUPDATES, {u"UPDATES", u"FOR", u"DATABASE"});
  const String database = ParseDatabaseSlot(*statement);
  RequireKeyword(u"AS");
  Add(*statement, ParseName(kUpdatesName));
  ParseStoreSlot(*statement, u"TO");
  Add(*statement, ParseTableList(database));
  Add(*statement, ParseOptionalValue({u"DESCRIPTION"}));
  Add(*statement, ParseOptionalValue({u"COMPRESSION"}));
  Add(*statement, ParseMarker({u"IF", u"NOT", u"EMPTY"}));
  return statement;
}

TNOXExprTree TNOXExprParser::ParseLoadStatement(TNOXParseOptions) {
  // Slots 0 to 3 match SAVE UPDATES; the IGNORE MISSING UPDATES and DISABLE TRIGGERS markers take
  // 4 and 5.
  TNOXExprTree statement = NewStatement(toLOADDBUPDATES, {u"UPDATES", u"FOR", u"DATABASE"});
  const String database = ParseDatabaseSlot(*statement);
  RequireKeyword(u"FROM");
  Add(*statement, ParseName(kUpdatesName));
  ParseStoreSlot(*statement, u"IN");
  Add(*statement, ParseTableList(database));
  Add(*statement, ParseMarker({u"IGNORE", u"MISSING", u"UPDATES"}));
  Add(*statement, ParseMarker({u"DISABLE", u"TRIGGERS"}));
  return statement;
}

// ---------------------------------------------------------------------------------------------
// Import and export

TNOXExprTree TNOXExprParser::ParseImportStatement(TNOXParseOptions options) {
  return ParseTransferStatement(options, true);
}

TNOXExprTree TNOXExprParser::ParseExportStatement(TNOXParseOptions options) {
  return ParseTransferStatement(options, false);
}

TNOXExprTree TNOXExprParser::ParseTransferStatement(TNOXParseOptions options, bool import) {
  // IMPORT and EXPORT share the slot order: table 0, file 1, store 2, columns 3, encoding 4,
  // delimiter 5, quote 6, then what ParseFormatClauses adds, the headers marker and the row limit.
  TNOXExprTree statement = NewStatement(import ? toIMPORTTABLE : toEXPORTTABLE, {u"TABLE"});
  TNOXExprToken& s = *statement;
  Add(s, ParseTableObjectName(options, String()));
  RequireKeyword(import ? u"FROM" : u"TO");
  Add(s, ParseName(kFileName));
  ParseStoreSlot(s, u"IN");
  if (IsChar(u'(')) {
    TNOXExprTree columns = NewToken(ttCLAUSE);
    NextToken();
    do {
      Add(*columns, ParseName(kColumnName));
    } while (AcceptChar(u','));
    RequireChar(u')');
    Add(s, std::move(columns));
  } else {
    s.AddArgument(nullptr);
  }
  // The format is kept in the statement's own token ID and takes no slot: 1 is XML, while
  // DELIMITED or no FORMAT phrase leaves the ID alone.
  if (AcceptKeyword(u"FORMAT")) {
    if (AcceptKeyword(u"XML")) {
      s.SetTokenID(1);
    } else if (!AcceptKeyword(u"DELIMITED")) {
      ExpectedError(u"DELIMITED, XML");
    }
  }
  TNOXExprTree encoding = NewToken(ttCLAUSE);
  // The encoding clause is present even when unwritten: -1 stands for AUTO or no phrase, 0 for
  // ANSI and 1 for UNICODE.
  encoding->SetTokenID(-1);
  if (AcceptKeyword(u"ENCODING")) {
    if (AcceptKeyword(u"ANSI")) {
      encoding->SetTokenID(0);
    } else if (AcceptKeyword(u"UNICODE")) {
      encoding->SetTokenID(1);
    } else if (!AcceptKeyword(u"AUTO")) {
      ExpectedError(u"AUTO, ANSI, UNICODE");
    }
  }
  Add(s, std::move(encoding));
  // DELIMITER CHAR is looked for only when the format is not XML, so FORMAT must be read first.
  // For XML the slot is still added, as nil.
  Add(s, s.TokenID() == 0 ? ParseOptionalValue({u"DELIMITER", u"CHAR"}) : nullptr);
  Add(s, ParseOptionalValue({u"QUOTE", u"CHAR"}));
  ParseFormatClauses(s);
  Add(s, import ? ParseMarker({u"USE", u"HEADERS"}) : ParseMarker({u"INCLUDE", u"HEADERS"}));
  TNOXExprTree maxRows;
  if (AcceptKeyword(u"MAX")) {
    RequireKeyword(u"ROWS");
    // A leading plus is swallowed, so MAX ROWS +10 gives the same tree as MAX ROWS 10.
    AcceptChar(u'+');
    maxRows = ParseUnary({});
  }
  Add(s, std::move(maxRows));
  return statement;
}

// ---------------------------------------------------------------------------------------------
// Table maintenance, sessions, files

TNOXExprTree TNOXExprParser::ParseMaintenanceTable(TNOXTokenOperator op, TNOXParseOptions options) {
  // Puts the table in slot 0 for REPAIR, VERIFY, OPTIMIZE and EMPTY, which append their own
  // options from slot 1 on. Schema qualifiers are switched off here for all four.
  TNOXExprTree statement = NewStatement(op, {u"TABLE"});
  Add(*statement, ParseTableObjectName(options - TNOXParseOptions{poAllowSchemaQualifier}, String()));
  return statement;
}

TNOXExprTree TNOXExprParser::ParseRepairStatement(TNOXParseOptions options) {
  TNOXExprTree statement = ParseMaintenanceTable(toREPAIRTABLE, options);
  // STRUCTURE ONLY must come before STATISTICS when both are written, as the markers are tried
  // once in this order.
  Add(*statement, ParseMarker({u"STRUCTURE", u"ONLY"}));
  Add(*statement, ParseMarker({u"STATISTICS"}));
  return statement;
}

TNOXExprTree TNOXExprParser::ParseVerifyStatement(TNOXParseOptions options) {
  TNOXExprTree statement = ParseMaintenanceTable(toVERIFYTABLE, options);
  Add(*statement, ParseMarker({u"STRUCTURE", u"ONLY"}));
  return statement;
}

TNOXExprTree TNOXExprParser::ParseOptimizeStatement(TNOXParseOptions options) {
  TNOXExprTree statement = ParseMaintenanceTable(toOPTIMIZETABLE, options);
  // USING is consumed before the name is read, so the index name is mandatory once it appears;
  // otherwise slot 1 is nil.
  Add(*statement, AcceptKeyword(u"USING") ? ParseName(kIndexName) : nullptr);
  return statement;
}

TNOXExprTree TNOXExprParser::ParseEmptyStatement(TNOXParseOptions options) {
  TNOXExprTree statement = ParseMaintenanceTable(toEMPTYTABLE, options);
  Add(*statement, ParseMarker({u"IGNORE", u"CONSTRAINTS"}));
  return statement;
}

TNOXExprTree TNOXExprParser::ParseDisconnectStatement(TNOXParseOptions) {
  TNOXExprTree statement = NewStatement(toDISCONNECTSESSION, {u"SERVER", u"SESSION"});
  // The session is read as a primary expression rather than a name; REMOVE SERVER SESSION has the
  // same shape and differs in its operator.
  Add(*statement, ParsePrimary({}));
  return statement;
}

TNOXExprTree TNOXExprParser::ParseRemoveStatement(TNOXParseOptions) {
  TNOXExprTree statement = NewStatement(toREMOVESESSION, {u"SERVER", u"SESSION"});
  Add(*statement, ParsePrimary({}));
  return statement;
}

TNOXExprTree TNOXExprParser::ParseCopyStatement(TNOXParseOptions) {
  // Slots: source file 0, source store 1, target file 2, target store 3. The source store is
  // mandatory and the target store is not.
  TNOXExprTree statement = NewStatement(toCOPYFILE, {u"FILE"});
  Add(*statement, ParseName(kFileName));
  ParseStoreSlot(*statement, u"IN");
  RequireKeyword(u"TO");
  Add(*statement, ParseName(kFileName));
  TNOXExprTree store;
  // ParseStoreSlot would insist on the phrase, so the optional one is read by hand and leaves nil
  // in slot 3 when absent.
  if (AcceptKeyword(u"IN")) {
    RequireKeyword(u"STORE");
    store = ParseName(kStoreName);
  }
  Add(*statement, std::move(store));
  return statement;
}

}  // namespace nox
