// External modules: loading, validation and calls of the test module libraries (built beside this
// test in several variants), use counts, caching, the engine's callback, the text filters, word
// generators and migrators that use modules, and reloading the modules list by name.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config_fixtures.h"
#include "noxcatalog.h"
#include "noxconfig.h"
#include "noxdatabases.h"
#include "noxmoduleapi.h"
#include "noxmodules.h"
#include "noxparam.h"
#include "noxstream.h"
#include "noxstrings.h"
#include "noxusers.h"

namespace nox {
namespace {

using test::ErrorOf;

const String UnicodeModulePath = FromUtf8(NOX_TEST_MODULE_UNICODE);
const String AnsiModulePath = FromUtf8(NOX_TEST_MODULE_ANSI);
const String FilterModulePath = FromUtf8(NOX_TEST_MODULE_FILTER);
const String NoValidateModulePath = FromUtf8(NOX_TEST_MODULE_NOVALIDATE);

// The 202 text for a module named "Mod".
String ModError(StringView Reason) { return u"An error occurred with the module Mod (" + String(Reason) + u")"; }

// The list owns the module from Add on. A test that takes it out again with Remove has to delete
// it itself.
TNOXModule* AddModuleTo(TNOXConfig& Config, StringView Name, StringView Path, int32_t LockSlot) {
  auto* Module = new TNOXModule(&Config);
  Module->SetName(Name);
  Module->SetPath(Path);
  Module->SetLockSlot(LockSlot);
  Config.Modules().Add(Module);
  return Module;
}

// A configuration whose module events are written into Events.
class ModuleTest : public ::testing::Test {
 protected:
  // The events are set before any module exists, so Events holds the complete order of loads and
  // unloads from the first use.
  ModuleTest() : Config(nullptr, u"Start123") {
    Config.OnModuleLoad = [this](TNOXModule* Module) { Events.push_back(u"load " + Module->GetName()); };
    Config.OnModuleUnload = [this](TNOXModule* Module) { Events.push_back(u"unload " + Module->GetName()); };
  }

  TNOXModule* AddModule(StringView Name, StringView Path, int32_t LockSlot = 1) {
    return AddModuleTo(Config, Name, Path, LockSlot);
  }

  // T can be any class that is built from a configuration and has SetName and SetModule; here
  // these are text filters, word generators and migrators. The list takes ownership, and the
  // returned pointer is only for the test's use.
  template <class T>
  T* AddUser(TNOXConfigObjects& List, StringView Name, TNOXModule* Module) {
    auto* User = new T(&Config);
    User->SetName(Name);
    User->SetModule(Module);
    List.Add(User);
    return User;
  }

  std::vector<String> Events;  // outlives the configuration, whose end may still report unloads
  TNOXConfig Config;
};

// Returns the new parameter so that a caller can set its value in the same expression; output
// parameters are left without one.
TNOXParamValue& AddParam(TNOXParamValues& Params, StringView Name, int32_t Direction) {
  TNOXParamValue& Param = Params.CreateNew();
  Param.SetName(Name);
  Param.SetParamType(Direction);
  Param.SetDataType(6);
  return Param;
}

TEST_F(ModuleTest, LoadsValidatesAndCallsARoutine) {
  TNOXModule* Module = AddModule(u"Mod", UnicodeModulePath);
  EXPECT_FALSE(Module->Loaded()) << "a module loads only when it is used";
  TNOXModuleConnection Connection;
  // Opening the connection is what loads the library, and the type given here decides which
  // exports are bound: text filter calls fail further down for that reason.
  Connection.Open(*Module, mtExternalRoutines);
  EXPECT_TRUE(Module->Loaded());
  EXPECT_EQ(Module->ModuleVersion(), u"1.2.3.4");
  EXPECT_EQ(Module->ModuleDescription(), u"Noxbase test module");
  EXPECT_EQ(Module->KnownModuleType(), mtExternalRoutines);

  TNOXParamValues Params(csUnicode);
  AddParam(Params, u"Counter", ptInputOutput).SetAsInteger(41);
  AddParam(Params, u"Result", ptOutput);
  AddParam(Params, u"Step", ptInput).SetAsInteger(5);
  Module->CallRoutine(Connection.Handle(), u"AddOne", Params);
  // The routine's results are copied back into the same list: Counter goes from 41 to 42, Result
  // receives 1, and the input Step keeps its 5.
  EXPECT_EQ(Params.Param(0).AsInteger(), 42);
  EXPECT_EQ(Params.Param(1).AsInteger(), 1);
  EXPECT_EQ(Params.Param(2).AsInteger(), 5);

  // The module reports a failure through its handle, and its own text ends up inside the engine's
  // message for the module.
  EXPECT_EQ(ErrorOf(ErrModule, [&] { Module->CallRoutine(Connection.Handle(), u"Fail", Params); }),
            ModError(u"Module execution error: Routine Fail failed"));
  // Without a handle there is no error text to ask for: the failure is still raised.
  const String NoHandle = ErrorOf(ErrModule, [&] { Module->CallRoutine(0, u"Fail", Params); });
  // Only the beginning is compared, because the text after "OS Error: " comes from the operating
  // system.
  EXPECT_TRUE(NoHandle.starts_with(u"An error occurred with the module Mod (An error occurred with the module call "
                                   u"CallNOXRoutine (OS Error: "))
      << ToUtf8(NoHandle);
  // Exports of a type the module was not loaded for are not bound.
  EXPECT_EQ(ErrorOf(ErrModule, [&] { Module->CallTextFilter(Connection.Handle(), 0, u"x", u"HTML"); }),
            ModError(u"An error occurred with the module call CallNOXTextFilter (OS Error: undefined symbol: "
                     u"CallNOXTextFilter)"));
  // This was the only use, so closing it unloads the library.
  Connection.Close();
  EXPECT_FALSE(Module->Loaded());
  EXPECT_EQ(Events, (std::vector<String>{u"load Mod", u"unload Mod"}));
}

// The callback reaches the session's handler with the module that called; what the handler raises
// ends as false in the module, and an identity that names no loaded module is refused.
TEST_F(ModuleTest, CallbackReachesTheSessionAndRaisesNothing) {
  TNOXModule* Module = AddModule(u"Mod", UnicodeModulePath);
  // The module's identity is its address passed as an integer. The engine has to check it against
  // the loaded modules before using it, as the calls below with 0 and with an unloaded module
  // show.
  const auto Call = [](intptr_t Instance, int32_t ID, intptr_t Data, int32_t& DataSize) {
    return NOXModuleCallback(Instance, ID, Data, &DataSize);
  };
  int32_t Size = 0;
  EXPECT_FALSE(Call(reinterpret_cast<intptr_t>(Module), mcLogMessage, 0, Size)) << "not loaded yet";
  TNOXModuleConnection Connection;
  Connection.Open(*Module, mtExternalRoutines);
  String Logged;
  Config.OnModuleCallback = [&](TNOXModule* From, int32_t ID, intptr_t Data, int32_t& DataSize) {
    // Raising for any other ID gives the mcProgress call below an exception to turn into false. It
    // also comes before Data is read, which is 0 in that call.
    if (ID != mcLogMessage || From != Module) throw ENOXException(ErrMetadata, u"unknown callback");
    // DataSize counts characters here, not bytes.
    Logged.assign(reinterpret_cast<const Char*>(Data), size_t(DataSize));
  };
  TNOXParamValues Params(csUnicode);
  Module->CallRoutine(Connection.Handle(), u"Callback", Params);
  EXPECT_EQ(Logged, u"called back");
  EXPECT_FALSE(Call(reinterpret_cast<intptr_t>(Module), mcProgress, 0, Size));
  EXPECT_FALSE(Call(0, mcLogMessage, 0, Size));
  // A plain standard exception this time, so the barrier has to stop more than the engine's own
  // exception type.
  Config.OnModuleCallback = [](TNOXModule*, int32_t, intptr_t, int32_t&) { throw std::runtime_error("refused"); };
  // The module sees only false from the callback. It makes an error text of its own from that,
  // which then comes back as an ordinary module error.
  EXPECT_EQ(ErrorOf(ErrModule, [&] { Module->CallRoutine(Connection.Handle(), u"Callback", Params); }),
            ModError(u"Module execution error: The engine refused the callback"));
  Connection.Close();
  // The Module object still exists at this address; being unloaded is enough for the callback to
  // be refused.
  EXPECT_FALSE(Call(reinterpret_cast<intptr_t>(Module), mcLogMessage, 0, Size)) << "unloaded";
}

TEST_F(ModuleTest, UseCountsAndCaching) {
  TNOXModule* Module = AddModule(u"Mod", UnicodeModulePath);
  {
    TNOXModuleConnection First, Second;
    // Two connections of different types share one loaded library, and each counts as a use.
    First.Open(*Module, mtTextFilter);
    Second.Open(*Module, mtWordGenerator);
    EXPECT_EQ(Module->ModuleInstanceCount(), 2);
    // The library stays while Second still uses it. Second is closed by its destructor at the end
    // of the block, which takes the count to 0 and unloads the library.
    First.Close();
    EXPECT_TRUE(Module->Loaded());
  }
  EXPECT_FALSE(Module->Loaded());
  EXPECT_EQ(Module->ModuleInstanceCount(), 0);

  // A cached library stays loaded; every use still pairs a load event with an unload event.
  Config.SetCacheModuleDLLs(true);
  // Drops the events of the uncached part, so that the comparison below sees only the two cached
  // uses.
  Events.clear();
  // Connection is closed by its destructor on each pass, so the second pass finds the library
  // still in memory and yet reports a load of its own.
  for (int i = 0; i < 2; ++i) {
    TNOXModuleConnection Connection;
    Connection.Open(*Module, mtTextFilter);
  }
  EXPECT_TRUE(Module->Loaded());
  EXPECT_EQ(Events, (std::vector<String>{u"load Mod", u"unload Mod", u"load Mod", u"unload Mod"}));
  // Deleting the module releases the cached library; the four events from the loop must remain the
  // only ones.
  Config.Modules().Remove(Module);
  delete Module;
  EXPECT_EQ(Events.size(), 4u) << "releasing an unused cached library tells nobody";
}

TEST_F(ModuleTest, RefusedLibrariesLeaveNoUse) {
  const String Missing = u"/nonexistent/noxmod.so";
  // A real library named from the current folder is neither loaded nor read.
  const String Relative = FromUtf8(std::filesystem::relative(NOX_TEST_MODULE_UNICODE).string());
  // The cases cover refusals at different stages: a wrong type, a wrong character set, a file that
  // cannot be opened, and paths turned down for their form. A Windows path with a drive letter
  // does not count as absolute here.
  const struct {
    String Path;
    int32_t Type;
    String Reason;
  } Cases[] = {
      {FilterModulePath, mtWordGenerator, u"The module is not a Word Generator module"},
      {NoValidateModulePath, mtTextFilter, u"The module is not a Text Filter module"},
      {AnsiModulePath, mtTextFilter, u"The module is not compiled to use the Unicode character set"},
      {Missing, mtTextFilter,
       u"The module could not be loaded (OS Error: " + Missing +
           u": cannot open shared object file: No such file or "
           u"directory)"},
      {u"noxmod.so", mtTextFilter, u"The module path 'noxmod.so' is not an absolute path"},
      {u"C:\\Modules\\noxmod.dll", mtTextFilter, u"The module path 'C:\\Modules\\noxmod.dll' is not an absolute path"},

      {Relative, mtTextFilter, u"The module path '" + Relative + u"' is not an absolute path"},
  };
  for (const auto& C : Cases) {
    TNOXModule* Module = AddModule(u"Mod", C.Path);
    TNOXModuleConnection Connection;
    EXPECT_EQ(ErrorOf(ErrModule, [&] { Connection.Open(*Module, C.Type); }), ModError(C.Reason)) << ToUtf8(C.Path);
    // A refused Open has to undo what it began: the connection stays closed, the use count returns
    // to 0 and no library remains loaded.
    EXPECT_FALSE(Connection.IsOpen());
    EXPECT_EQ(Module->ModuleInstanceCount(), 0);
    EXPECT_FALSE(Module->Loaded());
    // Asking for the version needs the library too, and the same path rule holds there; the answer
    // is an empty text instead of an exception.
    if (!TNOXModule::IsAbsolutePath(C.Path)) {
      EXPECT_EQ(Module->ModuleVersion(), u"");
    }
    // Takes the module out before the next case adds another one with the same name.
    Config.Modules().Remove(Module);
    delete Module;
  }
  // The load event is reported even where the path is refused outright, so the seven cases give 14
  // events.
  EXPECT_EQ(Events.size(), 2 * std::size(Cases)) << "every load event has its unload event";
}

TEST_F(ModuleTest, TypeAndCharacterSetQuestions) {
  // The last two rows keep two outcomes apart: a library that opens but has no known type gives
  // type 0 and still has a character set, while one that cannot be opened gives 10 and -1.
  const struct {
    String Path;
    int32_t Type;
    int32_t CharSet;
  } Cases[] = {{UnicodeModulePath, mtExternalRoutines, csUnicode},
               {AnsiModulePath, mtExternalRoutines, csAnsi},
               {FilterModulePath, mtTextFilter, csUnicode},
               {NoValidateModulePath, 0, csUnicode},
               {u"/nonexistent/noxmod.so", 10, -1}};
  for (const auto& C : Cases) {
    TNOXModule* Module = AddModule(u"Mod", C.Path);
    EXPECT_EQ(Module->ModuleType(), C.Type) << ToUtf8(C.Path);
    EXPECT_EQ(Module->ModuleCharSet(), C.CharSet) << ToUtf8(C.Path);
    // Asking these questions may need the library for a moment, but must not leave it loaded.
    EXPECT_FALSE(Module->Loaded());
    Config.Modules().Remove(Module);
    delete Module;
  }
  TNOXModule* Filter = AddModule(u"Mod", FilterModulePath);
  // Passes by not raising; the character set check below asks the same library for the set it was
  // not built for.
  Filter->CheckModuleType(mtTextFilter);
  EXPECT_EQ(ErrorOf(ErrModule, [&] { Filter->CheckModuleCharSet(csAnsi); }),
            ModError(u"The module is not compiled to use the ANSI character set"));
  EXPECT_EQ(ModuleTypeName(mtMigrator), u"Migrator");
  // Unknown numbers give an empty name instead of an error.
  EXPECT_EQ(ModuleTypeName(500), u"");
  EXPECT_EQ(ModuleCharSetName(2), u"");
}

// One library serves a text filter and a word generator at once; each gets the exports of its type.
TEST_F(ModuleTest, TextFilterAndWordGenerator) {
  TNOXModule* Module = AddModule(u"Mod", UnicodeModulePath);
  auto* Filter = AddUser<TNOXTextFilter>(Config.TextFilters(), u"Html", Module);
  auto* Generator = AddUser<TNOXWordGenerator>(Config.WordGenerators(), u"Commas", Module);

  // Nothing has opened the module yet: FilterText opens it on first use and keeps it open for
  // later calls.
  EXPECT_EQ(Filter->FilterText(0, u"HTML", u"<p>Bold <b>text</b></p>"), u"Bold text");
  EXPECT_EQ(ErrorOf(ErrModule, [&] { Filter->FilterText(0, u"PDF", u"x"); }),
            ModError(u"Module execution error: Unknown filter type PDF"));
  std::vector<String> Words;
  // Positions start at 1. The generator takes this by reference and moves it past what it has
  // read, so the same variable has to go into each call.
  int32_t Position = 1;
  const String Text = u"alpha, beta,,gamma ";
  // An empty word means the end of the text. The doubled comma must therefore be skipped inside
  // the generator, or the loop would stop before "gamma".
  for (String Word = Generator->GetNextTextIndexWord(0, Text, false, Position); !Word.empty();
       Word = Generator->GetNextTextIndexWord(0, Text, false, Position))
    Words.push_back(Word);
  EXPECT_EQ(Words, (std::vector<String>{u"alpha", u"beta", u"gamma"}));
  // The filter and the generator each hold their own use. Closing the modules of both lists is
  // what brings the count to 0 and unloads the library.
  EXPECT_EQ(Module->ModuleInstanceCount(), 2);
  Config.TextFilters().CloseModules();
  Config.WordGenerators().CloseModules();
  EXPECT_FALSE(Module->Loaded());
  EXPECT_FALSE(Filter->ModuleOpen());
}

TEST_F(ModuleTest, Migrator) {
  TNOXModule* Module = AddModule(u"Mod", UnicodeModulePath);
  auto* Migrator = AddUser<TNOXMigrator>(Config.Migrators(), u"FromOld", Module);
  // Fills the parameter list from the module, which offers one parameter with a default value.
  Migrator->GetParams();
  ASSERT_EQ(Migrator->ParamValues().Count(), 1);
  EXPECT_EQ(Migrator->ParamValues().Param(0).Name(), u"Source");
  EXPECT_EQ(Migrator->ParamValues().Param(0).AsString(), u"default.db");
  Migrator->ParamValues().Param(0).SetAsString(u"/data/old.db");
  Migrator->SetParams();
  // The local list is emptied so that the value read next can only come from the module, where
  // SetParams stored it.
  Migrator->ParamValues().RemoveAll();
  Migrator->GetParams();
  EXPECT_EQ(Migrator->ParamValues().Param(0).AsString(), u"/data/old.db");

  TNOXStringsList Names;
  Migrator->GetTableNames(Names);
  // The second call shows that table names do not pile up: the list still holds each name once.
  // Index names behave differently below, where a second call appends to what is there.
  Migrator->GetTableNames(Names);
  EXPECT_EQ(Names.Items(), (std::vector<String>{u"Customers", u"Orders"}));
  TNOXStringsList Indexes;
  Migrator->GetIndexNames(u"Orders", Indexes);
  Migrator->GetIndexNames(u"Orders", Indexes);
  EXPECT_EQ(Indexes.Items(), (std::vector<String>{u"Orders_Pk", u"Orders_Name", u"Orders_Pk", u"Orders_Name"}));
  EXPECT_EQ(Migrator->GetCreateTableStatement(u"Orders"), u"CREATE TABLE \"Orders\" (ID INTEGER)");
  EXPECT_EQ(Migrator->GetCreateIndexStatement(u"Orders", u"Orders_Pk"),
            u"CREATE INDEX \"Orders_Pk\" ON \"Orders\" (ID)");
  // With the last argument true, the statement that comes back ends in POST.
  EXPECT_EQ(Migrator->GetCreateObjectStatement(u"V1", u"VIEW", true), u"CREATE VIEW V1 POST");
  EXPECT_EQ(Migrator->GetRowsToInsert(u"Orders"), 2);
  EXPECT_EQ(Migrator->GetInsertStatement(u"Orders"), u"INSERT INTO \"Orders\" VALUES (1)");
  // The library lacks the exports for views and other objects. A caller can ask this first;
  // calling GetViewNames regardless raises the missing symbol as a module error.
  EXPECT_FALSE(Module->ObjectMigratorModule());
  EXPECT_EQ(ErrorOf(ErrModule, [&] { Migrator->GetViewNames(Names); }),
            ModError(u"An error occurred with the module call GetNOXViewNames (OS Error: " + UnicodeModulePath +
                     u": undefined symbol: GetNOXViewNames)"));
  Migrator->CloseModule();
  EXPECT_FALSE(Module->Loaded());
}

// An ANSI configuration passes 8-bit text in the collation's code page and reads it back.
TEST_F(ModuleTest, AnsiConfiguration) {
  // The character set is set before the module is used, because a library built for the other set
  // is refused on opening.
  Config.SetCharacterSet(csAnsi);
  TNOXModule* Module = AddModule(u"Mod", AnsiModulePath);
  constexpr uint32_t German = 1031;
  auto* Filter = AddUser<TNOXTextFilter>(Config.TextFilters(), u"Html", Module);
  // The umlaut and the sharp s have to survive both directions: into the code page for the call
  // and back again for the result.
  EXPECT_EQ(Filter->FilterText(German, u"HTML", u"<i>M\u00FCller</i> \u00DF"), u"M\u00FCller \u00DF");
  auto* Generator = AddUser<TNOXWordGenerator>(Config.WordGenerators(), u"Commas", Module);
  int32_t Position = 1;
  EXPECT_EQ(Generator->GetNextTextIndexWord(German, u"Stra\u00DFe,x", false, Position), u"Stra\u00DFe");
  // The word takes positions 1 to 6, so the position now stands on the comma at 7. The sharp s
  // counts as one character.
  EXPECT_EQ(Position, 7);
  TNOXModuleConnection Connection;
  Connection.Open(*Module, mtExternalRoutines);
  TNOXParamValues Params(csAnsi);
  AddParam(Params, u"Z\u00E4hler", ptInputOutput).SetAsInteger(-2);
  Module->CallRoutine(Connection.Handle(), u"AddOne", Params);
  EXPECT_EQ(Params.Param(0).AsInteger(), -1);
  // The routine's name goes out in 8-bit text and returns inside the module's error text, so this
  // checks the conversion of error messages as well.
  EXPECT_EQ(ErrorOf(ErrModule, [&] { Module->CallRoutine(Connection.Handle(), u"M\u00FCde", Params); }),
            ModError(u"Module execution error: Routine M\u00FCde failed"));
}

// Reloading matches modules by name: a module dropped elsewhere goes without disturbing the others,
// a changed path releases the library, and a new lock slot means another module.
TEST_F(ModuleTest, ReloadMatchesModulesByName) {
  // The lists loaded below are written by another configuration, which is given the same version.
  Config.SetVersion(20500);
  AddModule(u"First", u"/first.so", 1);
  TNOXModule* Second = AddModule(u"Mod", UnicodeModulePath, 2);
  auto* Filter = AddUser<TNOXTextFilter>(Config.TextFilters(), u"Html", Second);
  // Opens the module now, so that the first reload meets a library in use.
  Filter->OpenModule();
  std::vector<String> Removed;
  Config.OnObjectRemoved = [&](TNOXConfigObject* Object) { Removed.push_back(Object->GetName()); };

  // Plays the part of another session: builds a separate configuration with the given modules,
  // saves its list to memory and loads that into Config. Names, paths and slots are passed whole,
  // so a module left out counts as dropped.
  const auto Reload = [&](std::initializer_list<std::tuple<const char16_t*, String, int32_t>> Stored) {
    TNOXConfig Other(nullptr, u"Start123");
    Other.SetVersion(20500);
    for (const auto& [Name, Path, Slot] : Stored) AddModuleTo(Other, Name, Path, Slot);
    TNOXMemoryStream Stream;
    Other.Modules().Save(Stream, false);
    // Saving leaves the stream at its end; loading has to start from the beginning.
    Stream.SetPosition(0);
    Config.Modules().Load(Stream);
  };

  Reload({{u"Mod", UnicodeModulePath, 2}});
  ASSERT_EQ(Config.Modules().Count(), 1);
  // The same object, not an equal copy: the filter's open handle depends on it, and the next lines
  // show that it still works.
  EXPECT_EQ(Config.Modules().GetModule(0), Second);
  EXPECT_EQ(Removed, std::vector<String>{u"First"});
  EXPECT_TRUE(Filter->ModuleOpen());
  EXPECT_EQ(Filter->FilterText(0, u"HTML", u"<b>x</b>"), u"x");

  // The name differs only in case, so it matches the existing module, which takes over the new
  // spelling. The changed path makes it let go of its library, although the filter had it open.
  Reload({{u"MOD", FilterModulePath, 2}});
  EXPECT_EQ(Config.Modules().GetModule(0), Second);
  EXPECT_EQ(Second->GetName(), u"MOD");
  EXPECT_FALSE(Filter->ModuleOpen()) << "the old library is gone";
  EXPECT_FALSE(Second->Loaded());
  // The filter opens the module again by itself, now from the new path, and this is counted as a
  // single use.
  EXPECT_EQ(Filter->FilterText(0, u"HTML", u"<b>y</b>"), u"y");
  EXPECT_EQ(Second->ModuleInstanceCount(), 1);

  Reload({{u"Mod", FilterModulePath, 5}});
  ASSERT_EQ(Config.Modules().Count(), 1);
  // Second is only compared here, no longer used: a different lock slot means that its object was
  // dropped and another one took its place.
  EXPECT_NE(Config.Modules().GetModule(0), Second);
  EXPECT_EQ(Config.Modules().GetModule(0)->LockSlot(), 5);
  EXPECT_FALSE(Filter->ModuleOpen()) << "the module it used was dropped";
  // The filter finds the replacement by name and opens it on this call.
  EXPECT_EQ(Filter->FilterText(0, u"HTML", u"<b>z</b>"), u"z");
}

// A filter that takes another module's name, by assignment or by a reloaded record, calls that
// module from then on and lets the old one go.
TEST_F(ModuleTest, ATakenModuleNameClosesTheOldHandle) {
  TNOXModule* Old = AddModule(u"Old", UnicodeModulePath, 1);
  TNOXModule* New = AddModule(u"New", FilterModulePath, 2);
  // Source stays outside the configuration's list and is never called, so it adds no use of the
  // new module to the counts below.
  TNOXTextFilter Source(&Config);
  Source.SetName(u"Source");
  Source.SetFilterType(u"HTML");
  Source.SetModule(New);
  // Both ways replace the module's name inside an existing filter: one copies the fields directly,
  // the other goes through a saved record.
  const std::function<void(TNOXTextFilter&)> Takes[] = {
      [&](TNOXTextFilter& Filter) { Filter.Assign(&Source, false); },
      [&](TNOXTextFilter& Filter) {
        TNOXMemoryStream Stream;
        Source.Save(Stream, false);
        Stream.SetPosition(0);
        Filter.Load(Stream);
      }};
  for (const auto& Take : Takes) {
    auto* Filter = AddUser<TNOXTextFilter>(Config.TextFilters(), u"Html", Old);
    // Opens the old module first, so that there is a handle to let go of when the name changes.
    EXPECT_EQ(Filter->FilterText(0, u"HTML", u"<b>x</b>"), u"x");
    ASSERT_TRUE(Old->Loaded());
    Take(*Filter);
    EXPECT_EQ(Filter->ModuleName(), u"New");
    // The old library goes with the change of name itself, before the filter is called again.
    EXPECT_FALSE(Old->Loaded());
    EXPECT_EQ(Filter->FilterText(0, u"HTML", u"<b>y</b>"), u"y");
    EXPECT_EQ(New->ModuleInstanceCount(), 1);
    // The filter stays in the list after its round, so it gives up its use here; otherwise the
    // next round would count two uses of the new module.
    Filter->CloseModule();
    EXPECT_FALSE(New->Loaded());
  }
}

TEST_F(ModuleTest, ObjectsThatNameAModuleFollowIt) {
  // The databases ask their catalogs (external routines name modules): each reads an empty one.
  TNOXCatalog Catalog(&Config);
  // The catalog is only lent: it is attached when a read begins and detached when the read ends,
  // and remains owned by this test.
  Config.OnBeginReadCatalog = [&](TNOXDatabaseContainer* Database) { Database->SetCatalog(&Catalog); };
  Config.OnEndReadCatalog = [&](TNOXDatabaseContainer* Database) { Database->SetCatalog(nullptr); };
  // The file need not exist, because dependencies are found by module name and nothing loads the
  // library.
  TNOXModule* Module = AddModule(u"Mod", u"/m.so");
  auto* Filter = AddUser<TNOXTextFilter>(Config.TextFilters(), u"Html", Module);
  auto* Migrator = AddUser<TNOXMigrator>(Config.Migrators(), u"FromOld", Module);
  // Both the filter and the migrator refer to the module, but the error names only the filter.
  EXPECT_EQ(ErrorOf(ErrStillReferenced, [&] { Module->CheckDependencies(u"dropped"); }),
            u"The module Mod cannot be dropped because it is still referenced by the text filter Html");
  // Passes the new name on to the objects that refer to the module, so that they do not keep a
  // name that no longer exists.
  Module->AlterDependencies(u"Renamed");
  EXPECT_EQ(Filter->ModuleName(), u"Renamed");
  EXPECT_EQ(Migrator->ModuleName(), u"Renamed");
}

TEST_F(ModuleTest, OnlyAdministratorsChangeModulesAndPathsAreAbsolute) {
  auto* Ann = new TNOXUser(&Config);
  Ann->SetName(u"Ann");
  // Ann is given no role, so she stands for an ordinary user.
  Config.Users().Add(Ann);
  EXPECT_EQ(
      ErrorOf(ErrAdminRequired, [&] { Config.Modules().CheckChange(Ann, u"CREATE MODULE Mod", u"Mod", u"/m.so"); }),
      u"Administrator privileges are required to perform this operation (CREATE MODULE Mod)");
  // No user at all is treated like one without privileges.
  EXPECT_EQ(
      ErrorOf(ErrAdminRequired, [&] { Config.Modules().CheckChange(nullptr, u"ALTER MODULE Mod", u"Mod", u"/m.so"); }),
      u"Administrator privileges are required to perform this operation (ALTER MODULE Mod)");
  // The administrator passes the privilege check, and the same call then refuses the relative
  // path.
  EXPECT_EQ(ErrorOf(ErrModule,
                    [&] { Config.Modules().CheckChange(Config.AdminUser(), u"CREATE MODULE Mod", u"Mod", u"m.so"); }),
            u"An error occurred with the module Mod (The module path 'm.so' is not an absolute path)");
  // Both calls pass by not raising. The system user may change modules as well as the
  // administrator.
  Config.Modules().CheckChange(Config.AdminUser(), u"CREATE MODULE Mod", u"Mod", u"/usr/lib/m.so");
  Config.Modules().CheckChange(Config.GetSystemUser(), u"ALTER MODULE Mod", u"Mod", u"/usr/lib/m.so");
}

}  // namespace
}  // namespace nox
