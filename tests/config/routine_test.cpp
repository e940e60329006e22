// Stored routines: parameters built from parsed text, lock areas, default grants, the body from
// its BEGIN, definition and ALTER texts, the record and its version gate, what bodies call and
// renames passed into them, external modules named by routines, and the routine lists.
#include <gtest/gtest.h>

#include "noxerror.h"
#include "noxmodules.h"
#include "noxusers.h"
#include "schema_objects_fixtures.h"

namespace nox::test {
namespace {

// These tests drive stored functions and procedures from their SQL text to built parameters,
// modules, lock slots, generated SQL and saved records. The usual path is to add a routine with
// its text, call Compile to get the token tree from Definition, and then let BuildParams,
// BuildResultParam and BuildModule fill the routine from those tokens. Steps that were not run
// leave their part unfilled, which some expected texts rely on. Config.OnValidate takes a function
// standing in for the validater, so it must be set before Compile. gtest makes a new fixture
// object for each test, so each one adds the routines it needs.
struct Routines : SchemaObjectsTest {};

TEST_F(Routines, ParametersComeFromTheParsedDeclaration) {
  Config.OnValidate = TypeDeclarations;
  TNOXFunction& Function = AddFunction(
      u"Split", u"FUNCTION \"Split\" (IN \"a\" INTEGER, INOUT \"b\" VARCHAR(10) DESCRIPTION 'second', "
                u"OUT \"c\" DECIMAL(19,2)) RETURNS CLOB BEGIN RETURN 'x'; END");
  Function.Compile();
  // Tokens refers to the tree compiled from the present text. After SetExpression and the second
  // Compile below, the tree is fetched anew rather than through this reference.
  const TNOXExprToken& Tokens = *Function.Definition().Tokens();
  Function.BuildParams(Tokens);
  Function.BuildResultParam(Tokens);
  Function.BuildModule(Tokens);

  ASSERT_EQ(Function.Params().Count(), 3);
  // An INOUT parameter counts on both sides: a and b are inputs, b and c outputs, so the two
  // counts add up to 4 for a list of 3. The result is kept apart in ResultParam and counted in
  // neither.
  EXPECT_EQ(Function.NumInputParams(), 2);
  EXPECT_EQ(Function.NumOutputParams(), 2);
  const TNOXRoutineParam& B = *Function.Params().GetParam(1);
  EXPECT_EQ(B.ParamType(), ptInputOutput);
  EXPECT_EQ(B.DataType(), dtChar);
  EXPECT_EQ(B.Length(), 10);
  EXPECT_EQ(B.Description(), u"second");
  EXPECT_EQ(Function.Params().GetParam(2)->Scale(), 2);
  EXPECT_EQ(Function.ResultParam().ParamType(), ptResult);
  EXPECT_EQ(Function.ImplementationType(), itSQL);
  // The text is put together from the built parts, not copied from the source: the COLLATE clauses
  // and the version appear although the declaration has neither.
  EXPECT_EQ(Function.GetCreateSQL(false, false, false),
            u"CREATE FUNCTION \"Split\" (IN \"a\" INTEGER, INOUT \"b\" VARCHAR(10) COLLATE \"ANSI\" DESCRIPTION "
            u"'second', OUT \"c\" DECIMAL(19,2))\r\nRETURNS CLOB COLLATE \"ANSI\"\r\nBEGIN RETURN 'x'; END\r\n"
            u"VERSION 1.00");

  // Two parameters of one name are refused by the list.
  Function.Definition().SetExpression(u"FUNCTION \"Split\" (IN \"a\" INTEGER, IN \"A\" INTEGER) RETURNS INTEGER "
                                      u"BEGIN RETURN 1; END");
  Function.Compile();
  try {
    // The names "a" and "A" differ only in case and still collide. Compile stands outside the try
    // because it accepts the text; the refusal has to come from here.
    Function.BuildParams(*Function.Definition().Tokens());
    FAIL() << "duplicate parameter accepted";
  } catch (const ENOXException& E) {
    EXPECT_EQ(E.ErrorCode(), ErrAlreadyExists);
  }
}

TEST_F(Routines, AProcedureWithoutParametersOrResultHasEmptyParentheses) {
  // The word BEGIN occurs only inside a line comment and so does not start a body. The whole text
  // is then taken as the body, with its trailing blanks and line break cut off. The description
  // likewise loses its final line break, and its apostrophe is doubled.
  TNOXProcedure& Procedure = AddProcedure(u"Tidy", u"PROCEDURE \"Tidy\"\r\n  -- no BEGIN here\r\n   ");
  Procedure.SetDescription(u"It's tidy\r\n");
  EXPECT_EQ(Procedure.GetCreateSQL(false, false, false),
            u"CREATE PROCEDURE \"Tidy\" ()\r\nPROCEDURE \"Tidy\"\r\n  -- no BEGIN here\r\nDESCRIPTION 'It''s tidy'\r\n"
            u"VERSION 1.00");
  EXPECT_EQ(Procedure.GetDropSQL(false, false), u"DROP PROCEDURE \"Tidy\"");
}

TEST_F(Routines, LockAreasAndDefaultGrants) {
  TNOXProcedure& First = AddProcedure(u"P1", u"PROCEDURE \"P1\" () BEGIN END");
  TNOXFunction& Second = AddFunction(u"F2", u"FUNCTION \"F2\" () RETURNS INTEGER BEGIN RETURN 1; END");
  EXPECT_EQ(First.LockSlot(), 1);
  EXPECT_EQ(Second.LockSlot(), 2) << "functions and procedures share one slot space";
  // Each slot has an area of 4096 from a common base: slot 1 starts at 33570817, slot 2 at
  // 33574913. Shared and exclusive locks use the same area of a slot, while the other lock types
  // have offset and range 0.
  EXPECT_EQ(First.GetLockOffset(ltShared), 33570817);
  EXPECT_EQ(First.GetLockRange(ltShared), 4096);
  EXPECT_EQ(Second.GetLockOffset(ltExclusive), 33570817 + 4096);
  for (TNOXLockType Type : {ltRead, ltWrite, ltTransaction}) {
    EXPECT_EQ(First.GetLockOffset(Type), 0);
    EXPECT_EQ(First.GetLockRange(Type), 0);
  }

  // The list is emptied first so that the count covers just the two calls below. Together they
  // leave a single Execute grant, not two.
  First.Privileges().Clear();
  First.GrantAllPrivileges(Config.GetSystemUser(), Config.GetPublicRole());
  First.GrantRestrictedPrivileges(Config.GetSystemUser(), Config.GetPublicRole());
  ASSERT_EQ(First.Privileges().Count(), 1);
  EXPECT_EQ(First.Privileges().Privilege(0)->Number(), prExecute);
}

TEST_F(Routines, BodiesCompareFromTheirBegin) {
  TNOXProcedure& A = AddProcedure(u"A", u"PROCEDURE \"A\" (IN \"x\" INTEGER)\r\nBEGIN\r\n  SET x = 1;\r\nEND  ");
  // The comment in the heading and the lower case begin and end must not make B differ from A,
  // whose heading has no comment.
  TNOXProcedure& B = AddProcedure(u"B", u"PROCEDURE \"B\" (IN \"x\" INTEGER) /* other heading */ begin\r\n  SET x = 1;\r\nend");
  B.SetName(u"A");  // the comparison is of the same routine in two versions
  // Neither routine is compiled here, so the parameter lists are filled by hand. Clear lets the
  // second call for B replace x; a second x would be refused as a duplicate.
  const auto WithParam = [this](TNOXRoutine& Routine, int32_t DataType) {
    Routine.Params().Clear();
    auto Param = std::make_unique<TNOXRoutineParam>(&Config, &Catalog);
    Param->SetName(u"x");
    Param->SetParamType(ptInput);
    Param->SetDataType(DataType);
    Routine.Params().Add(Param.release());
  };
  WithParam(A, dtInteger);
  WithParam(B, dtInteger);
  EXPECT_EQ(A.GetBodySQL(), u"BEGIN\r\n  SET x = 1;\r\nEND");
  EXPECT_TRUE(A.Compare(&B, false));
  // The text of B still declares INTEGER, so the difference can only be found in the parameter
  // list.
  WithParam(B, dtBigInt);
  EXPECT_FALSE(A.Compare(&B, false)) << "the same body with other parameters";
}

TEST_F(Routines, AlterTextCarriesOnlyTheChangedClauses) {
  TNOXProcedure& Old = AddProcedure(u"Post", u"PROCEDURE \"Post\" () BEGIN END");
  TNOXProcedure New(&Config, &Catalog);
  New.Assign(&Old, false);
  EXPECT_EQ(New.LockSlot(), 0) << "the lock slot is not copied";
  // The differences from Old to New are written into Old, where GetAlterSQL reads them. Without a
  // difference the text stays empty.
  Old.BuildAlterSQL(atAlter, &New, u';');
  EXPECT_EQ(Old.GetAlterSQL(), u"");
  // Versions are numbers with 10000 for each major step, so 20000 is printed as 2.00. The heading
  // and body go into the ALTER text along with it, although they did not change.
  New.SetUserVersion(20000);
  Old.BuildAlterSQL(atAlter, &New, u';');
  EXPECT_EQ(Old.GetAlterSQL(), u"ALTER PROCEDURE \"Post\" ()\r\nBEGIN END\r\nVERSION 2.00");
}

TEST_F(Routines, RecordsRoundTripAndOlderOnesKeepTheirLockSlot) {
  TNOXFunction& Function = AddFunction(u"F", u"FUNCTION \"F\" () RETURNS INTEGER BEGIN RETURN 1; END");
  Function.Compile();
  // The result type has to be built before saving, since the reloaded copy is checked for
  // dtInteger.
  Function.BuildResultParam(*Function.Definition().Tokens());
  Function.SetAttributes(u"a=1");
  std::unique_ptr<TNOXCatalog> Copy = Reloaded();
  ASSERT_EQ(Copy->DefaultSchema()->Functions().Count(), 1);
  auto* Loaded = static_cast<TNOXFunction*>(Copy->DefaultSchema()->Functions().Objects(0));
  EXPECT_TRUE(Loaded->Compare(&Function, true));
  EXPECT_EQ(Loaded->LockSlot(), 1);
  EXPECT_EQ(Loaded->ResultParam().DataType(), dtInteger);
  EXPECT_EQ(Copy->DefaultSchema()->Routines().Count(), 1);

  // A 2.03 record: no Attributes, no UserVersion and no RoutineVersion, but a LockSlot.
  TNOXMemoryStream Stream;
  // The qualified call writes only the base class's part. The remaining fields follow by hand and
  // must keep the order in which Load reads them; the position check after loading shows whether
  // one was left over.
  Function.TNOXConfigObject::Save(Stream, false);
  Stream.WriteString(u"System");
  Stream.WriteInteger(0);  // no privileges
  Stream.WriteInteger(itSQL);
  Stream.WriteInteger(0);
  Stream.WriteString(Function.Definition().Expression());
  Stream.WriteString(u"");
  Function.Params().Save(Stream, false);
  Function.ResultParam().Save(Stream, false);
  // A slot of 7 differs from the function's own slot 1, so the value found later must come from
  // this record.
  Stream.WriteInteger(7);
  TNOXCatalog Old(&Config);
  // The catalog's version must be set before Load, which goes by it to tell which fields the
  // record has. It also becomes the RoutineVersion, as the record carries none.
  Old.SetVersion(20300);
  TNOXFunction Older(&Config, &Old);
  Older.SetParent(&Old.DefaultSchema()->Functions());
  Stream.SetPosition(0);
  Older.Load(Stream);
  EXPECT_EQ(Stream.Position(), Stream.Size());
  EXPECT_EQ(Older.LockSlot(), 7);
  EXPECT_EQ(Older.RoutineVersion(), 20300);
  Older.Compile();
  EXPECT_TRUE(Config.LastOptions.Contains(poConvertDynamic)) << "an old body is parsed in the compatibility mode";
}

TEST_F(Routines, ProceduresAndFunctionsShareOneNameSpace) {
  AddFunction(u"Total", u"FUNCTION \"Total\" () RETURNS INTEGER BEGIN RETURN 1; END");
  try {
    // The names differ in case and the objects stand in different lists, yet they clash. The
    // message must name the kind of the object already there, and the refused procedure must not
    // remain in its list.
    AddProcedure(u"TOTAL", u"PROCEDURE \"TOTAL\" () BEGIN END");
    FAIL() << "a procedure took a function's name";
  } catch (const ENOXException& E) {
    EXPECT_EQ(E.ErrorCode(), ErrAlreadyExists);
    EXPECT_NE(E.ErrorMsg().find(u"function"), String::npos);
  }
  EXPECT_EQ(Schema.Procedures().Count(), 0);
}

// The validater stand-in reports the stored function and procedure calls of a body.
void ReportCalls(TNOXCompiledExpr& Expr) {
  ForEachTreeNode(Expr.Tokens(), [&Expr](const TNOXExprToken& Token) {
    // The walk hands out const nodes, but the two report calls take them non-const. The nodes
    // belong to Expr, which the caller passed as changeable.
    auto& Node = const_cast<TNOXExprToken&>(Token);
    if (Token.TokenType() == ttFUNCREF) Expr.FunctionFound(Node);
    if (Token.TokenType() == ttPROCREF) Expr.ProcedureFound(Node);
  });
}

TEST_F(Routines, BodiesRecordWhatTheyCallAndFollowRenames) {
  Config.OnValidate = ReportCalls;
  TNOXFunction& Twice = AddFunction(u"Twice", u"FUNCTION \"Twice\" (IN \"n\" INTEGER) RETURNS INTEGER\r\n"
                                              u"BEGIN\r\n  RETURN Twice(n - 1) + Twice(n - 2);\r\nEND");
  TNOXProcedure& Caller = AddProcedure(u"Caller", u"PROCEDURE \"Caller\" ()\r\nBEGIN\r\n  DECLARE x INTEGER;\r\n"
                                                  u"  SET x = Twice(2);\r\nEND");
  Caller.Compile();
  ASSERT_EQ(Caller.ReferencedFunctions().Count(), 1);
  EXPECT_EQ(Caller.ReferencedFunctions().GetFunction(0), &Twice);
  Twice.Compile();
  EXPECT_EQ(Twice.ReferencedFunctions().Count(), 0) << "a routine does not record itself";

  // This is the reverse direction: Compile noted what Caller calls, and now Twice collects who
  // calls it.
  Twice.UpdateDependencies();
  ASSERT_EQ(Twice.Dependencies().Count(), 1);
  EXPECT_EQ(Twice.Dependencies().GetConfigObject(0), &Caller);

  // The new name goes into the callers' texts and also into the routine's own recursive calls,
  // although it is not among its own dependencies: Twice(2) in Caller becomes Double(2).
  Twice.AlterDependencies(u"Double");
  EXPECT_NE(Twice.Definition().Expression().find(u"RETURN Double(n - 1) + Double(n - 2);"), String::npos)
      << ToUtf8(Twice.Definition().Expression());
  EXPECT_NE(Caller.Definition().Expression().find(u"SET x = Double(2);"), String::npos);
}

TEST_F(Routines, ExternalRoutinesNameAModuleOfTheConfiguration) {
  auto Module = std::make_unique<TNOXModule>(&Config);
  Module->SetName(u"Maths");
  // The pointer is released only once Add has returned; from then on the list owns the module.
  Config.Modules().Add(Module.get());
  TNOXModule* Maths = Module.release();

  TNOXFunction& Function =
      AddFunction(u"Root", u"FUNCTION \"Root\" (IN \"x\" FLOAT) RETURNS FLOAT EXTERNAL NAME \"Maths\"");
  Function.Compile();
  Function.BuildModule(*Function.Definition().Tokens());
  EXPECT_EQ(Function.ImplementationType(), itExternal);
  EXPECT_EQ(Function.Module(), Maths);
  // BuildParams was not called, so the parentheses are empty although the source declares x.
  EXPECT_EQ(Function.GetDefinitionSQL(false), u"FUNCTION \"Root\" ()\r\nEXTERNAL NAME \"Maths\"");

  Maths->UpdateDependencies();
  EXPECT_EQ(Maths->Dependencies().Count(), 0) << "modules find their routines through the catalogs";
  Function.RegisterDependency(Maths);
  EXPECT_EQ(Maths->Dependencies().GetConfigObject(0), &Function);
  // Only the name held by the function changes; the module object itself is not renamed here.
  Function.ReferenceRenamed(Maths, u"Numbers");
  EXPECT_EQ(Function.ModuleName(), u"Numbers");

  Function.Definition().SetExpression(u"FUNCTION \"Root\" (IN \"x\" FLOAT) RETURNS FLOAT EXTERNAL NAME \"Nowhere\"");
  // An unknown module does not stop Compile. The name is looked up in the configuration by
  // BuildModule, which throws.
  Function.Compile();
  try {
    Function.BuildModule(*Function.Definition().Tokens());
    FAIL() << "a missing module was accepted";
  } catch (const ENOXException& E) {
    EXPECT_EQ(E.ErrorCode(), ErrDoesNotExist);
  }
}

TEST_F(Routines, FunctionReferencesAreTypedByTheResult) {
  Config.OnValidate = TypeDeclarations;
  TNOXFunction& Function = AddFunction(u"Name", u"FUNCTION \"Name\" (IN \"id\" INTEGER) RETURNS VARCHAR(30) "
                                                u"BEGIN RETURN 'x'; END");
  Function.Compile();
  Function.BuildParams(*Function.Definition().Tokens());
  Function.BuildResultParam(*Function.Definition().Tokens());
  TNOXExprToken Call;
  Call.SetTokenType(ttFUNCREF);
  Call.SetName(u"name");
  // The call is written in lower case and still finds Name. Its type comes from the built result,
  // VARCHAR(30) giving dtChar with length 30, so BuildResultParam has to run first.
  Catalog.ResolveReference(Call, ttFUNCREF, u"", u"", nullptr, nullptr);
  EXPECT_EQ(Call.DataType(), dtChar);
  EXPECT_EQ(Call.Length(), 30);
  // Parameters are counted from 0. An index past the last one, or a function's name asked for as a
  // procedure, gives an empty tree instead of an exception.
  TNOXExprTree Param = Catalog.GetFunctionParamToken(u"Name", 0);
  ASSERT_TRUE(Param);
  EXPECT_EQ(Param->DataType(), dtInteger);
  EXPECT_FALSE(Catalog.GetFunctionParamToken(u"Name", 1));
  EXPECT_FALSE(Catalog.GetProcedureParamToken(u"Name", 0));
}

}  // namespace
}  // namespace nox::test
