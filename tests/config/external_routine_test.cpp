// External routines: procedures and functions whose body is a routine of a module library (the
// test module built beside this test), opened on first call, called with their parameters, closed
// when the routine is freed or names another module; modules of another type are refused.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "config_fixtures.h"
#include "noxerror.h"
#include "noxmoduleapi.h"
#include "noxmodules.h"
#include "noxparam.h"
#include "schema_objects_fixtures.h"

namespace nox::test {
namespace {

// Runs routines whose bodies live in a real module library and checks their results, the handles
// they hold and the moment the library is loaded and unloaded. A test registers modules by name,
// Build turns a routine's text into parameters and a module link, and FillParams lays out the
// values for a call. The configuration's load and unload callbacks write to one shared list, which
// makes the order of events across modules testable. Handles are counted per module: the first one
// opened loads the library and closing the last one unloads it.
const String UnicodeModulePath = FromUtf8(NOX_TEST_MODULE_UNICODE);
const String FilterModulePath = FromUtf8(NOX_TEST_MODULE_FILTER);

struct ExternalRoutines : SchemaObjectsTest {
  ExternalRoutines() {
    Config.OnModuleLoad = [this](TNOXModule* Module) { Events.push_back(u"load " + Module->GetName()); };
    Config.OnModuleUnload = [this](TNOXModule* Module) { Events.push_back(u"unload " + Module->GetName()); };
  }
  ~ExternalRoutines() override {
    // Events goes before the configuration, whose end may still report unloads.
    Config.OnModuleLoad = nullptr;
    Config.OnModuleUnload = nullptr;
  }

  // The lock slot is taken from the list's size before Add, so the first module gets 1 and the
  // second 2. The path is not checked at this point; a module with a path that does not exist can
  // be registered.
  TNOXModule& AddModule(StringView Name, StringView Path) {
    auto* Module = new TNOXModule(&Config);
    Module->SetName(Name);
    Module->SetPath(Path);
    Module->SetLockSlot(Config.Modules().Count() + 1);
    Config.Modules().Add(Module);
    return *Module;
  }

  // Builds the routine from its text the way CREATE does.
  template <class TRoutine>
  TRoutine& Build(TRoutine& Routine) {
    // Compile comes first because the token tree read below belongs to the compiled definition.
    // BuildModule comes last and is the step that refuses an unsuitable module, by raising out of
    // Build.
    Routine.Compile();
    const TNOXExprToken& Tokens = *Routine.Definition().Tokens();
    Routine.BuildParams(Tokens);
    Routine.BuildResultParam(Tokens);
    Routine.BuildModule(Tokens);
    return Routine;
  }

  // Callbacks append here in the order they fire. Tests clear it after building their routines, so
  // that events from the module checks made by Build do not count.
  std::vector<String> Events;
};

// The call's parameter values as the procedure manager passes them: one per parameter of the
// routine (Inputs in order for IN and INOUT), then the result of a function.
void FillParams(const TNOXRoutine& Routine, std::initializer_list<int32_t> Inputs, TNOXParamValues& Values) {
  // The pointer moves on only for a parameter that takes input, so Inputs needs one value per IN
  // or INOUT parameter and none for OUT. For AddOne, {41, 5} gives Counter 41, leaves Next without
  // a value and gives Step 5.
  const int32_t* Input = Inputs.begin();
  const auto Add = [&](const TNOXRoutineParam& Param) {
    TNOXParamValue& Value = Values.CreateNew();
    Value.SetName(Param.GetName());
    Value.SetParamType(Param.ParamType());
    Value.SetDataType(Param.DataType());
    if (Param.IsInput()) Value.SetAsInteger(*Input++);
  };
  for (int32_t i = 0; i < Routine.Params().Count(); ++i) Add(*Routine.Params().GetParam(i));
  // A function's result goes after its parameters, so its index equals the parameter count: with
  // two parameters, the result of Sum is Param(2).
  if (Routine.ResultParam().ParamType() == ptResult) Add(Routine.ResultParam());
}

TEST_F(ExternalRoutines, ProcedureAndFunctionAreCalledInTheirModule) {
  TNOXModule& Maths = AddModule(u"Maths", UnicodeModulePath);
  TNOXProcedure& AddOne = Build(AddProcedure(
      u"AddOne", u"PROCEDURE \"AddOne\" (INOUT \"Counter\" INTEGER, OUT \"Next\" INTEGER, IN \"Step\" INTEGER) "
                 u"EXTERNAL NAME \"Maths\""));
  TNOXFunction& Sum =
      Build(AddFunction(u"Sum", u"FUNCTION \"Sum\" (IN \"a\" INTEGER, IN \"b\" INTEGER) RETURNS INTEGER "
                                u"EXTERNAL NAME \"Maths\""));
  EXPECT_EQ(AddOne.ImplementationType(), itExternal);
  EXPECT_FALSE(Maths.Loaded()) << "checking the module's type at CREATE leaves it unloaded";
  Events.clear();
  EXPECT_FALSE(AddOne.ModuleOpen());
  // A handle of 0 stands for a module that this routine has not opened; the first call below opens
  // it.
  EXPECT_EQ(AddOne.ModuleHandle(), 0);

  TNOXParamValues Values(csUnicode);
  FillParams(AddOne, {41, 5}, Values);
  // No OpenModule is needed beforehand, as the call opens the module itself. Counter is INOUT and
  // comes back as 42, one more than 41; the Step of 5 does not enter into it.
  AddOne.CallExternalRoutine(Values);
  EXPECT_EQ(Values.Param(0).AsInteger(), 42);
  EXPECT_EQ(Values.Param(1).AsInteger(), 1);
  EXPECT_EQ(Values.Param(2).AsInteger(), 5) << "an IN parameter is not written back";
  EXPECT_TRUE(AddOne.ModuleOpen());
  EXPECT_NE(AddOne.ModuleHandle(), 0);

  TNOXParamValues SumValues(csUnicode);
  FillParams(Sum, {20, 22}, SumValues);
  Sum.CallExternalRoutine(SumValues);
  EXPECT_EQ(SumValues.Param(2).AsInteger(), 42);
  EXPECT_EQ(Maths.ModuleInstanceCount(), 2) << "each routine holds its own handle";

  // A second call reuses the open handle.
  const intptr_t Handle = AddOne.ModuleHandle();
  // The same Values object is passed again, so Counter goes in as 42 and comes back as 43.
  AddOne.CallExternalRoutine(Values);
  EXPECT_EQ(Values.Param(0).AsInteger(), 43);
  EXPECT_EQ(AddOne.ModuleHandle(), Handle);
  EXPECT_EQ(Maths.ModuleInstanceCount(), 2);
  // Two routines and three calls give a single load. There is no unload yet because both handles
  // are still open.
  EXPECT_EQ(Events, std::vector<String>{u"load Maths"});
}

TEST_F(ExternalRoutines, AFailingCallRaisesTheModulesText) {
  AddModule(u"Maths", UnicodeModulePath);
  TNOXProcedure& Broken = Build(AddProcedure(u"Broken", u"PROCEDURE \"Broken\" () EXTERNAL NAME \"Maths\""));
  TNOXParamValues Values(csUnicode);
  // The message is nested: the module's own text, Routine Broken failed, sits inside the execution
  // error, which sits inside the engine's module error with the module's name.
  EXPECT_EQ(ErrorOf(ErrModule, [&] { Broken.CallExternalRoutine(Values); }),
            u"An error occurred with the module Maths (Module execution error: Routine Broken failed)");
  EXPECT_TRUE(Broken.ModuleOpen()) << "the handle stays open for the next call";
}

TEST_F(ExternalRoutines, OnlyARoutinesModuleIsAccepted) {
  AddModule(u"Filters", FilterModulePath);
  AddModule(u"Missing", u"/nonexistent/noxmod.so");
  TNOXProcedure& Procedure = AddProcedure(u"P", u"PROCEDURE \"P\" () EXTERNAL NAME \"Filters\"");
  EXPECT_EQ(ErrorOf(ErrModule, [&] { Build(Procedure); }),
            u"An error occurred with the module Filters (The module is not a External Routines module)");
  // The refused link leaves nothing behind: the routine is still of the SQL kind and has no module
  // name, so it cannot be called through the wrong library.
  EXPECT_EQ(Procedure.ImplementationType(), itSQL);
  EXPECT_EQ(Procedure.ModuleName(), u"");

  // The same routine gets a new text and is built again. A library file that does not exist is
  // reported with the same message as a module of another type.
  Procedure.Definition().SetExpression(u"PROCEDURE \"P\" () EXTERNAL NAME \"Missing\"");
  EXPECT_EQ(ErrorOf(ErrModule, [&] { Build(Procedure); }),
            u"An error occurred with the module Missing (The module is not a External Routines module)");
  // Covers both refusals: finding out a module's type must not leave the library loaded.
  for (int32_t i = 0; i < Config.Modules().Count(); ++i) EXPECT_FALSE(Config.Modules().GetModule(i)->Loaded());
}

TEST_F(ExternalRoutines, TheModuleClosesWithTheRoutine) {
  TNOXModule& Maths = AddModule(u"Maths", UnicodeModulePath);
  TNOXModule& Other = AddModule(u"Other", UnicodeModulePath);
  TNOXProcedure& Dropped = Build(AddProcedure(u"AddOne", u"PROCEDURE \"AddOne\" () EXTERNAL NAME \"Maths\""));
  TNOXFunction& Moved = Build(AddFunction(u"Sum", u"FUNCTION \"Sum\" () RETURNS INTEGER EXTERNAL NAME \"Maths\""));
  TNOXFunction& Freed = Build(AddFunction(u"F", u"FUNCTION \"F\" () RETURNS INTEGER EXTERNAL NAME \"Maths\""));
  TNOXProcedure& Body = AddProcedure(u"Body", u"PROCEDURE \"Body\" () BEGIN END");
  Events.clear();
  // Opening is harmless for a routine with an SQL body: it raises nothing and leaves no handle.
  Body.OpenModule();
  EXPECT_FALSE(Body.ModuleOpen()) << "an SQL routine has no module";
  // The element type is spelled out because the list mixes procedure and function pointers, from
  // which no common type would be deduced.
  for (TNOXRoutine* Routine : std::initializer_list<TNOXRoutine*>{&Dropped, &Moved, &Freed}) Routine->OpenModule();
  EXPECT_EQ(Maths.ModuleInstanceCount(), 3);

  // Taken out of the schema's list before the delete, so the list does not keep a pointer to a
  // freed routine. The destructor closes its handle, which brings the count from 3 to 2.
  Schema.Procedures().Remove(&Dropped);
  delete &Dropped;
  EXPECT_EQ(Maths.ModuleInstanceCount(), 2);

  Moved.SetModule(&Other);
  EXPECT_EQ(Maths.ModuleInstanceCount(), 1) << "naming another module closes the old one";
  // SetModule closed the old handle but did not open the new one; that takes this call.
  Moved.OpenModule();
  EXPECT_EQ(Other.ModuleInstanceCount(), 1);

  // This is the last handle on Maths, so closing it also unloads the library, although the Maths
  // module itself stays registered.
  Freed.CloseModule();
  EXPECT_EQ(Maths.ModuleInstanceCount(), 0);
  EXPECT_FALSE(Maths.Loaded());
  // Frees Moved and Freed, so neither reference may be used afterwards. Moved held the one handle
  // on Other, and its end unloads that library.
  Schema.Functions().Clear();
  EXPECT_EQ(Other.ModuleInstanceCount(), 0);
  EXPECT_FALSE(Other.Loaded());
  // Other is loaded before Maths is unloaded because Moved opened it while Freed still held Maths.
  EXPECT_EQ(Events, (std::vector<String>{u"load Maths", u"load Other", u"unload Maths", u"unload Other"}));
}

}  // namespace
}  // namespace nox::test
