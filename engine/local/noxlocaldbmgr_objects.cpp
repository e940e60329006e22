// The local database manager's schema objects and prepared objects: opening tables, views and
// routines for cursors and statements, preparing statements, procedures and scripts through the
// execution layer's factories, and releasing what they hold.
#include <exception>

#include "noxcatalog.h"
#include "noxcursor.h"
#include "noxdatabases.h"
#include "noxdblockmgr.h"
#include "noxerror.h"
#include "noxlocaldbmgr.h"
#include "noxlocalsession.h"
#include "noxlocalsession_config.h"
#include "noxroutines.h"
#include "noxschemamgr.h"
#include "noxschemas.h"
#include "noxsqllanguage.h"
#include "noxstring.h"
#include "noxtablemgr.h"
#include "noxtablemgr_scopes.h"
#include "noxtables.h"
#include "noxviews.h"
#include "noxvirtualtable.h"

namespace nox {

namespace {

// The factory lives in a function-local static, so it exists from its first use, whichever
// translation unit asks first. The reference lets SetStatementPrepareFactory replace it and
// PrepareStatement test and call it; the procedure and script factories below work the same way.
TNOXStatementPrepareFactory& StatementFactory() {
  static TNOXStatementPrepareFactory Factory;
  return Factory;
}
TNOXProcedurePrepareFactory& ProcedureFactory() {
  static TNOXProcedurePrepareFactory Factory;
  return Factory;
}
TNOXScriptPrepareFactory& ScriptFactory() {
  static TNOXScriptPrepareFactory Factory;
  return Factory;
}

// Releases what each object of Registry holds (objects of the execution layer only).
void ReleaseRegistered(TNOXHandleObjects& Registry) {
  int32_t Handle = 0;
  TNOXHandleObject* Object = nullptr;
  // The cast gives null for an object that is no TNOXLocalPreparedObject, and the walk passes over
  // it. That lets one loop serve all four registries, cursors included.
  while (Registry.NextObject(Handle, Object))
    if (auto* Prepared = dynamic_cast<TNOXLocalPreparedObject*>(Object)) Prepared->ReleasePrepared();
}

}  // namespace

// Whether the text at Pos starts the word Word (case ignored) with no identifier character around it.
static bool IsWordAt(StringView Text, size_t Pos, StringView Word) {
  // Only ASCII letters, digits and the underscore count as identifier characters; anything else
  // ends a word.
  auto IsIdentChar = [](Char C) { return C == u'_' || (C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z'); };
  // This check comes first because the lines below index and cut the text by the word's length. A
  // word that ends exactly at the end of the text still passes.
  if (Pos + Word.size() > Text.size()) return false;
  // Keeps OLD_PASSWORD from matching PASSWORD at its fourth position; the next line does the same
  // for PASSWORDS.
  if (Pos > 0 && IsIdentChar(Text[Pos - 1])) return false;
  if (Pos + Word.size() < Text.size() && IsIdentChar(Text[Pos + Word.size()])) return false;
  return SameTextIgnoreCase(Text.substr(Pos, Word.size()), Word);
}

// The position just after the quoted text that starts at Pos (a doubled quote stays inside).
static size_t SkipQuoted(StringView Text, size_t Pos) {
  // Pos must lie inside the text and on the opening quote, since that character decides which
  // quote ends the text. For 'a''b' at position 0, the quotes at 2 and 3 are a doubled pair, the
  // one at 5 closes, and the result is 6.
  const Char Quote = Text[Pos];
  for (size_t I = Pos + 1; I < Text.size(); ++I) {
    if (Text[I] != Quote) continue;
    if (I + 1 < Text.size() && Text[I + 1] == Quote) {
      ++I;
      continue;
    }
    return I + 1;
  }
  // Without a closing quote, the quoted text runs to the end, so a caller that continues from here
  // stops.
  return Text.size();
}

// Copies the text in one pass and replaces only a single-quoted literal that follows the word
// PASSWORD, with nothing but white space between them. PASSWORD 'a''b' becomes PASSWORD
// '<Password>', while the word's own case and the spacing are kept.
String HidePasswordLiterals(StringView SQLText) {
  static constexpr StringView Keyword = u"PASSWORD";
  String Result;
  Result.reserve(SQLText.size());
  size_t Pos = 0;
  while (Pos < SQLText.size()) {
    const Char C = SQLText[Pos];
    // Quoted text is copied whole, so the word PASSWORD inside a literal or a quoted name is not
    // taken for the keyword, and a quote inside it does not start a new literal.
    if (C == u'\'' || C == u'"') {
      const size_t End = SkipQuoted(SQLText, Pos);
      Result.append(SQLText.substr(Pos, End - Pos));
      Pos = End;
      continue;
    }
    if (!IsWordAt(SQLText, Pos, Keyword)) {
      Result.push_back(C);
      ++Pos;
      continue;
    }
    size_t Next = Pos + Keyword.size();
    while (Next < SQLText.size() && (SQLText[Next] == u' ' || SQLText[Next] == u'\t' || SQLText[Next] == u'\r' ||
                                     SQLText[Next] == u'\n'))
      ++Next;
    Result.append(SQLText.substr(Pos, Next - Pos));
    // Pos moves past the white space even when no literal follows; the main loop then goes on from
    // there and looks at the next character afresh.
    Pos = Next;
    if (Pos < SQLText.size() && SQLText[Pos] == u'\'') {
      Result.append(u"'<Password>'");
      // The literal is skipped with its doubled quotes, so no tail of it reaches the result. If it
      // is never closed, the rest of the text is dropped with it.
      Pos = SkipQuoted(SQLText, Pos);
    }
  }
  return Result;
}

// Each setter replaces the one factory that all database managers share. Until a factory is set,
// the matching prepare method raises a configuration error.
void SetStatementPrepareFactory(TNOXStatementPrepareFactory Factory) { StatementFactory() = std::move(Factory); }
void SetProcedurePrepareFactory(TNOXProcedurePrepareFactory Factory) { ProcedureFactory() = std::move(Factory); }
void SetScriptPrepareFactory(TNOXScriptPrepareFactory Factory) { ScriptFactory() = std::move(Factory); }

// ---- Schema objects --------------------------------------------------------------------------------------

TNOXSchema* TNOXLocalDatabaseManager::GetSchema(StringView SchemaName) {
  // An empty name stands for the default schema. OpenRoutine uses the result without a null test.
  if (SchemaName.empty()) return FCatalog->DefaultSchema();
  return static_cast<TNOXSchema*>(FCatalog->Schemas().FindByName(SchemaName, true));
}

// Brings an opened manager up to date; the read lock that the check takes is given up after it, a
// read lock held before (a running statement's) stays held.
static void CheckManagerForChanges(TNOXSchemaObjectManager& Manager) {
  auto& Table = static_cast<TNOXVirtualTableManager&>(Manager);
  // Declared before the check, so the lock is given up even when CheckForChanges raises.
  TNOXObjectUnlockScope Unlock(Table, ltRead);
  Table.CheckForChanges(true);
}

TNOXSchemaObjectManager* TNOXLocalDatabaseManager::OpenSchemaObjectManager(StringView SchemaName,
                                                                           StringView TableName, bool Exclusive) {
  const TNOXLockType LockType = Exclusive ? ltExclusive : ltShared;
  TNOXSchemaObjectManager* Manager = nullptr;
  TNOXVirtualTable* Object = nullptr;
  {
    // The read scope spans both the lookup and the opening, so the catalog cannot change between
    // finding the object and taking its manager. It ends before the check for changes.
    TNOXConfigReadScope Read(*FCatalogManager);
    Object = FCatalog->FindVirtualTable(GetSchema(SchemaName), TableName, true, true, FSessionManager->CurrentUser());
    if (auto* Table = dynamic_cast<TNOXBaseTable*>(Object)) {
      // A query's result table is the engine's own scratch space: a read-only database still
      // gives static results (its rows are written into that table).
      if (!Table->ReadOnly() && !Table->ResultSet()) Table->SetReadOnly(FDatabase->ReadOnly());
      // A table under maintenance gets its manager through Get and is opened with its own call, so
      // LockType plays no part on this path.
      if (Table->Maintenance()) {
        Manager = FTableManagers->Get(Table, true);
        Manager->Open(true);
      } else {
        Manager = FTableManagers->Open(Table, LockType);
      }
    } else {
      Manager = FViewManagers->Open(Object, LockType);
    }
  }
  // A temporary view is the only kind left out: tables are checked whether temporary or not, and
  // so are lasting views.
  if (dynamic_cast<TNOXBaseTable*>(Object) != nullptr || !Object->Temporary()) {
    try {
      CheckManagerForChanges(*Manager);
    } catch (...) {
      // The manager was opened above and the caller will not receive it, so it is closed here. A
      // failure of that close is swallowed so that the first error is the one reported.
      RunIgnoringFailure([&] { Manager->Close(false, true, true); });
      throw;
    }
  }
  return Manager;
}

// Opens a cursor on TableName through Database, registered in its cursors; logged with 123.
static TNOXCursor* OpenCursor(TNOXLocalDatabaseManager& Database, const String& SchemaName, const String& TableName,
                              bool OpenReadOnly, bool OpenExclusive, bool Indexed) {
  // The outer block logs every failure once, including one from CheckOpen; the inner block only
  // undoes the opening of the manager and passes the error on.
  try {
    Database.CheckOpen(FormatMsg(u"OPEN TABLE %s", {TableName}));
    TNOXSchemaObjectManager* Manager = Database.OpenSchemaObjectManager(SchemaName, TableName, OpenExclusive);
    std::unique_ptr<TNOXCursor> Cursor;
    try {
      Cursor = static_cast<TNOXVirtualTableManager*>(Manager)->CreateCursor(TableName, OpenReadOnly, OpenExclusive,
                                                                           Indexed);
      Database.Cursors().AddObject(Cursor.get(), false);
    } catch (...) {
      // The cursor goes before the manager that created it is closed.
      Cursor.reset();
      RunIgnoringFailure([&] { Manager->Close(false, true, true); });
      throw;
    }
    // Ownership is given up only after the registration succeeded; until then an exception
    // destroys the cursor.
    return Cursor.release();
  } catch (...) {
    Database.LocalSession().LogCurrentException(fcOpenTable);
    throw;
  }
}

TNOXCursor* TNOXLocalDatabaseManager::OpenTable(const String& SchemaName, const String& TableName, bool OpenReadOnly,
                                                bool OpenExclusive) {
  return OpenCursor(*this, SchemaName, TableName, OpenReadOnly, OpenExclusive, true);
}

TNOXCursor* TNOXLocalDatabaseManager::OpenQueryTable(const String& SchemaName, const String& TableName,
                                                     bool OpenReadOnly) {
  // Unlike OpenTable, this never asks for exclusive use, so a table outside maintenance is opened
  // with ltShared, and the cursor is created with Indexed false.
  return OpenCursor(*this, SchemaName, TableName, OpenReadOnly, false, false);
}

TNOXSchemaObjectManager* TNOXLocalDatabaseManager::OpenRoutine(StringView SchemaName, StringView RoutineName) {
  // Held until the return, so the schema, the routine and its manager are all taken under one read
  // of the catalog.
  TNOXConfigReadScope Read(*FCatalogManager);
  auto* Routine = static_cast<TNOXRoutine*>(
      GetSchema(SchemaName)->Routines().FindByName(RoutineName, FSessionManager->CurrentUser(), true));
  return FRoutineManagers->Open(Routine, ltShared);
}

// ---- Prepared objects -------------------------------------------------------------------------------------

template <class TManager>
TManager* TNOXLocalDatabaseManager::RegisterPrepared(TNOXHandleObjects& Registry, std::unique_ptr<TManager> Manager) {
  // While the object is being added, the unique_ptr still owns it, so a failed registration
  // destroys it. The caller gets a plain pointer only to a registered object.
  Registry.AddObject(Manager.get(), false);
  return Manager.release();
}

TNOXStatementManager* TNOXLocalDatabaseManager::PrepareStatement(const String& StatementToPrepare) {
  return PrepareStatement(StatementToPrepare, 0, 0);
}

TNOXStatementManager* TNOXLocalDatabaseManager::PrepareStatement(const String& StatementToPrepare, int32_t StartLine,
                                                                 int32_t StartColumn) {
  try {
    // The statement text goes into the message, so password literals are masked first; the factory
    // below receives the text unchanged.
    CheckOpen(FormatMsg(u"PREPARE STATEMENT %s", {HidePasswordLiterals(StatementToPrepare)}));
    // Tested before the call, so a program without the execution layer's factory gets an engine
    // error, which the handler below also logs.
    if (!StatementFactory()) throw ENOXException(ErrLocalConfig, RsnStatementsNotAvailable);
    return RegisterPrepared(StatementManagers(), StatementFactory()(*this, StatementToPrepare, StartLine, StartColumn));
  } catch (...) {
    FSessionManager->LogCurrentException(fcPrepareStatement);
    throw;
  }
}

TNOXProcedureManager* TNOXLocalDatabaseManager::PrepareProcedure(const String& ProcedureToPrepare) {
  try {
    CheckOpen(FormatMsg(u"PREPARE PROCEDURE %s", {ProcedureToPrepare}));
    if (!ProcedureFactory()) throw ENOXException(ErrLocalConfig, RsnProceduresNotAvailable);
    // The factory runs before the registration, so a procedure that fails to prepare never enters
    // the registry.
    return RegisterPrepared(ProcedureManagers(), ProcedureFactory()(*this, ProcedureToPrepare));
  } catch (...) {
    FSessionManager->LogCurrentException(fcPrepareProcedure);
    throw;
  }
}

TNOXScriptManager* TNOXLocalDatabaseManager::PrepareScript(const String& ScriptToPrepare) {
  try {
    // A script can hold password literals just as a statement can, so its text is masked here too.
    CheckOpen(FormatMsg(u"PREPARE SCRIPT %s", {HidePasswordLiterals(ScriptToPrepare)}));
    if (!ScriptFactory()) throw ENOXException(ErrLocalConfig, RsnScriptsNotAvailable);
    return RegisterPrepared(ScriptManagers(), ScriptFactory()(*this, ScriptToPrepare));
  } catch (...) {
    FSessionManager->LogCurrentException(fcPrepareScript);
    throw;
  }
}

void TNOXLocalDatabaseManager::ResetPreparedObjects() {
  // A call that arrives while a reset is running returns at once, so releasing an object cannot
  // start a second walk over the registries.
  if (FResetting) return;
  FResetting = true;
  // The destructor clears the flag on every way out; without it, an exception during a release
  // would turn all later resets into no-ops.
  struct Done {
    bool& Flag;
    ~Done() { Flag = false; }
  } Guard{FResetting};
  // The walk goes from scripts down to cursors. This method itself takes nothing out of the
  // registries and deletes no object; it only has each prepared object release what it holds.
  ReleaseRegistered(ScriptManagers());
  ReleaseRegistered(ProcedureManagers());
  ReleaseRegistered(StatementManagers());
  ReleaseRegistered(Cursors());
}

}  // namespace nox
