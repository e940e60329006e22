// Stored routines: parameters and their type rules, the routine record, parameters built from a
// parsed CREATE statement, external routines and their module, the body from its BEGIN, definition
// texts, what a body calls, renames passed into the body, lock areas, default grants, and the
// routine lists of a schema.
#include "noxroutines.h"

#include <array>

#include "noxcatalog.h"
#include "noxconfig.h"
#include "noxerror.h"
#include "noxinfotables.h"
#include "noxliteral.h"
#include "noxmoduleapi.h"
#include "noxmodules.h"
#include "noxschemas.h"
#include "noxsqlscan.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxtype.h"

namespace nox {

namespace {

// Positions of the clauses among the arguments of a parsed CREATE statement. A clause that was not
// written comes back as a null argument, and each Build method below has its own answer to that.
constexpr int32_t ParamsClause = 0;
constexpr int32_t ReturnsClause = 2;
constexpr int32_t ExternalClause = 4;

// The result has a word here too, because GetCreateSQL writes a parameter and the RETURNS clause
// with the same code. A type outside the four gives an empty word.
StringView ParamTypeWord(int32_t ParamType) {
  switch (ParamType) {
    case ptInput: return u"IN";
    case ptOutput: return u"OUT";
    case ptInputOutput: return u"INOUT";
    case ptResult: return u"RETURNS";
    default: return u"";
  }
}

// Gives ptNone for an operator that is no parameter mode. ptResult never comes from here;
// BuildResultParam sets it itself.
int32_t ParamTypeOfOperator(TNOXTokenOperator Operator) {
  switch (Operator) {
    case toINPUT: return ptInput;
    case toINPUTOUTPUT: return ptInputOutput;
    case toOUTPUT: return ptOutput;
    default: return ptNone;
  }
}

// The token that carries a parameter's type: its data-type argument, or the token itself.
const TNOXExprToken& TypeToken(const TNOXExprToken& Param) {
  // Argument 0 may be absent or some other kind of token; the declaration is then itself the type,
  // and its own length, scale and collation are read.
  const TNOXExprToken* Type = Param.Argument(0);
  return Type && Type->TokenType() == ttDATATYPE ? *Type : Param;
}

// The collation a parsed type declares (its COLLATE clause, resolved by the validater).
int32_t DeclaredCollation(const TNOXExprToken& Type) {
  // The first COLLATE argument wins. Without one the collation held by the type token itself
  // counts.
  for (const TNOXExprToken* Argument : Type.ArgumentTokens())
    if (Argument && Argument->TokenType() == ttCOLLATIONREF) return Argument->Collation();
  return Type.Collation();
}

// Writes the type attributes of a parsed declaration in the order the type rules need.
void WriteParamType(TNOXRoutineParam& Param, const TNOXExprToken& Declaration) {
  const TNOXExprToken& Type = TypeToken(Declaration);
  // The data type goes first because its rules are handed the subtype, length, size, scale and
  // collation to adjust, and the subtype follows because its rules are handed the last four. A
  // length or scale set earlier could be overwritten, and would be checked against the previous
  // type.
  Param.SetDataType(Type.DataType());
  Param.SetSubType(Type.SubType());
  Param.SetLength(Type.Length());
  Param.SetScale(Type.Scale());
  Param.SetCollation(DeclaredCollation(Type));
}

void RefreshSchemaRoutines(const TNOXConfigObject* List) {
  if (TNOXSchema* Schema = SchemaOfList(List)) Schema->RefreshRoutines();
}

// Renames in Expr's text the references of Symbol; true when the text changed.
bool RenameReferences(TNOXCompiledExpr& Expr, TNOXTokenType Symbol, const String& OldName, StringView NewName) {
  // An empty text, as a routine without a body has, is left alone and counts as unchanged.
  return !Expr.Expression().empty() && Expr.RenameSymbols(Symbol, OldName, String(NewName));
}

using namespace InfoColumns;

constexpr TNOXInfoColumn ProceduresColumns[] = {
    VarChar(u"Name", 40),       Clob(u"Description"),      Clob(u"Attributes"),      Decimal2(u"Version"),
    VarChar(u"Implementation", 15), Clob(u"Definition"),   VarChar(u"ModuleName", 60), Integer(u"NumParams"),
    Clob(u"CreateSQL", true),   Clob(u"DropSQL", true)};
constexpr TNOXInfoColumn FunctionsColumns[] = {
    VarChar(u"Name", 40),       Clob(u"Description"),      Clob(u"Attributes"),      Decimal2(u"Version"),
    VarChar(u"Implementation", 15), Clob(u"Definition"),   VarChar(u"ModuleName", 60), Integer(u"NumParams"),
    VarChar(u"Type", 30),       VarChar(u"Collation", 40), Integer(u"Length"),       Integer(u"Precision"),
    Integer(u"Scale"),          Clob(u"CreateSQL", true),  Clob(u"DropSQL", true)};
// The parameter tables differ only in the name of their first column.
constexpr std::array<TNOXInfoColumn, 10> ParamColumns(StringView OwnerColumn) {
  return {VarChar(OwnerColumn, 40), VarChar(u"Name", 40),      Clob(u"Description"), VarChar(u"Mode", 15),
          VarChar(u"Type", 30),     VarChar(u"Collation", 40), Integer(u"Length"),   Integer(u"Precision"),
          Integer(u"Scale"),        Integer(u"OrdinalPos")};
}
constexpr std::array<TNOXInfoColumn, 10> ProcedureParamsColumns = ParamColumns(u"ProcedureName");
constexpr std::array<TNOXInfoColumn, 10> FunctionParamsColumns = ParamColumns(u"FunctionName");
constexpr TNOXInfoIndex ProcedureParamsIndexes[] = {{u"ProcedureName", 1}, {u"Name", 2}};
constexpr TNOXInfoIndex FunctionParamsIndexes[] = {{u"FunctionName", 1}, {u"Name", 2}};

}  // namespace

const TNOXInfoTable* FindRoutineInfoTable(StringView TableName) {
  // The privilege tables show what "TablePrivileges" shows.
  const TNOXInfoTable* TablePrivileges = FindTableListInfoTable(u"TablePrivileges");
  // Built once, on the first call. The two privilege entries take over the column and index tables
  // of TablePrivileges at that moment, so that table must already be found then.
  static const TNOXInfoTable Tables[] = {
      {u"Procedures", ProceduresColumns, InfoNameIndex},
      {u"ProcedureParams", ProcedureParamsColumns, ProcedureParamsIndexes},
      {u"ProcedurePrivileges", TablePrivileges->Columns, TablePrivileges->Indexes},
      {u"Functions", FunctionsColumns, InfoNameIndex},
      {u"FunctionParams", FunctionParamsColumns, FunctionParamsIndexes},
      {u"FunctionPrivileges", TablePrivileges->Columns, TablePrivileges->Indexes}};
  for (const TNOXInfoTable& Table : Tables)
    if (SameTextIgnoreCase(Table.Name, TableName)) return &Table;
  // A null result tells the caller that the name is not one of the routine tables.
  return nullptr;
}

// --- TNOXRoutineParam ---

TNOXRoutineParam::TNOXRoutineParam(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXCatalogObject(OwnerConfig, OwnerCatalog) {}

String TNOXRoutineParam::GetTypeName() const { return u"routine parameter"; }

void TNOXRoutineParam::SetParamType(int32_t Value) { StoreModified(*this, FParamType, Value); }

void TNOXRoutineParam::SetDataType(int32_t Value) {
  // Setting the same type again must not run the type rules, which could change a length or scale
  // already set, nor mark the parameter modified.
  if (FDataType == Value) return;
  ApplyDataType(GetConfigCharacterSet(), Value, FDataType, FCollation, FScale, FSize, FLength, FSubType);
  SetModified(true);
}

void TNOXRoutineParam::SetSubType(int32_t Value) {
  if (FSubType == Value) return;
  ApplySubType(GetConfigCharacterSet(), FDataType, Value, FCollation, FScale, FSize, FLength, FSubType);
  SetModified(true);
}

void TNOXRoutineParam::SetLength(int32_t Value) {
  if (FLength == Value) return;
  // The rules test the length against the current data type and subtype, so both must be set
  // before it. FSize is passed along because it is kept in step with the length.
  if (!ApplyLength(GetConfigCharacterSet(), FDataType, FSubType, false, FSize, FLength, Value))
    MetadataError(u"The length " + IntegerToStr(Value) + u" is invalid", 0, 0);
  SetModified(true);
}

void TNOXRoutineParam::SetScale(int32_t Value) {
  if (FScale == Value) return;
  if (!ApplyScale(FDataType, Value, FScale)) MetadataError(u"The scale " + IntegerToStr(Value) + u" is invalid", 0, 0);
  SetModified(true);
}

void TNOXRoutineParam::SetCollation(int32_t Value) {
  if (FCollation == Value) return;
  ApplyCollation(FDataType, FSubType, Value, FCollation);
  SetModified(true);
}

String TNOXRoutineParam::DataTypeName() const { return String(GetDataTypeName(FDataType, FSubType)); }

void TNOXRoutineParam::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXCatalogObject::Assign(FromObject, CopyReferences);
  auto* From = dynamic_cast<TNOXRoutineParam*>(FromObject);
  if (!From) return;
  // The fields are copied directly and not through the setters, which would apply the type rules
  // to a half-copied parameter and mark it modified. An object of another class gives only the
  // part copied by the base.
  FParamType = From->FParamType;
  FDataType = From->FDataType;
  FSubType = From->FSubType;
  FLength = From->FLength;
  FSize = From->FSize;
  FScale = From->FScale;
  FCollation = From->FCollation;
}

bool TNOXRoutineParam::Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) {
  auto* Other = dynamic_cast<TNOXRoutineParam*>(ObjectToCompare);
  // Other is tested before its fields are read, so an object of another class compares as
  // different.
  return TNOXCatalogObject::Compare(ObjectToCompare, CompareID) && Other && FParamType == Other->FParamType &&
         FDataType == Other->FDataType && FSubType == Other->FSubType && FLength == Other->FLength &&
         FSize == Other->FSize && FScale == Other->FScale && FCollation == Other->FCollation;
}

void TNOXRoutineParam::Save(TNOXMemoryStream& Stream, bool CRCOnly) {
  TNOXCatalogObject::Save(Stream, CRCOnly);
  // The seven integers have no tags, so their order is the record format. Load must read them in
  // exactly this order.
  for (int32_t Field : {FParamType, FDataType, FSubType, FLength, FSize, FScale, FCollation}) Stream.WriteInteger(Field);
}

void TNOXRoutineParam::Load(TNOXMemoryStream& Stream) {
  TNOXCatalogObject::Load(Stream);
  // Reading straight into the fields keeps a stored parameter exactly as it was saved: no type
  // rule runs and nothing is marked modified.
  for (int32_t* Field : {&FParamType, &FDataType, &FSubType, &FLength, &FSize, &FScale, &FCollation})
    *Field = Stream.ReadInteger();
}

String TNOXRoutineParam::GetCreateSQL(bool, bool, bool) {
  String SQL(ParamTypeWord(FParamType));
  // The result is written without a name, so its text is RETURNS and the type, while an input
  // parameter gives IN, its quoted name and the type.
  if (FParamType != ptResult) SQL += u" " + QuotedName(GetName());
  SQL += u" " + GetDataTypeDeclaration(FDataType, FSubType, FLength, FScale);
  // Only character and CLOB types have a collation in their declaration; for other types
  // FCollation is not written.
  if (IsCharOrClob(FDataType, FSubType))
    SQL += u" COLLATE " + QuotedName(InformationCollationName(Config(), FCollation));
  if (!Description().empty()) SQL += u" DESCRIPTION " + QuotedLiteral(Description());
  return SQL;
}

// --- TNOXRoutineParams ---

TNOXRoutineParams::TNOXRoutineParams(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXCatalogObjects(OwnerConfig, OwnerCatalog) {}

String TNOXRoutineParams::GetTypeName() const { return u"routine parameter"; }

TNOXConfigObject* TNOXRoutineParams::CreateObject() { return new TNOXRoutineParam(Config(), Catalog()); }

// The joined text stands between the parentheses of the routine's definition, so the declarations
// are separated by commas.
String TNOXRoutineParams::GetCreateSQLSeparator() const { return u", "; }

// --- selections ---

TNOXRoutine* TNOXSelectedProcedures::GetProcedure(int32_t Index) const {
  // The cast is unchecked, so only routines may be added to this selection; ExprProcedureFound
  // adds what it found in the schema's procedure list.
  return static_cast<TNOXRoutine*>(Objects(Index));
}

TNOXRoutine* TNOXSelectedFunctions::GetFunction(int32_t Index) const {
  return static_cast<TNOXRoutine*>(Objects(Index));
}

// --- TNOXRoutine ---

TNOXRoutine::TNOXRoutine(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog, TNOXUser* OwnerUser,
                         bool Function)
    : TNOXPrivilegedSchemaObject(OwnerConfig, OwnerCatalog, OwnerUser),
      FParams(std::make_unique<TNOXRoutineParams>(OwnerConfig, OwnerCatalog)),
      FResultParam(std::make_unique<TNOXRoutineParam>(OwnerConfig, OwnerCatalog)),
      FRoutineVersion(CatalogRecordVersion(*this)),
      FReferencedFunctions(std::make_unique<TNOXSelectedFunctions>(OwnerConfig)),
      FReferencedProcedures(std::make_unique<TNOXSelectedProcedures>(OwnerConfig)) {
  // The body gets this routine as its owner, so that compiling it can call the Expr hooks below,
  // which fill the two reference selections. Those selections are members initialized above and
  // exist before the body does.
  if (Function)
    FDefinition = std::make_unique<TNOXFunctionRoutine>(this);
  else
    FDefinition = std::make_unique<TNOXProcedureRoutine>(this);
  FDefinition->SetCatalog(OwnerCatalog);
  FParams->SetParent(this);
  FResultParam->SetParent(this);
  FReferencedFunctions->SetParent(this);
  FReferencedProcedures->SetParent(this);
}

TNOXRoutine::~TNOXRoutine() {
  // The body's tree may hold references that its hooks report back here.
  FDefinition->Clear();
}

void TNOXRoutine::SetImplementationType(int32_t Value) { StoreModified(*this, FImplementationType, Value); }

void TNOXRoutine::SetSecurityType(int32_t Value) { StoreModified(*this, FSecurityType, Value); }

void TNOXRoutine::SetLockSlot(int32_t Value) { StoreModified(*this, FLockSlot, Value); }

// Found by name on every use: a configuration reload may free the module object (dropped or
// created again elsewhere), while the catalog that holds this routine lives on.
TNOXModule* TNOXRoutine::Module() {
  // Only a TNOXConfig has a list of modules. Under another configuration object the lookup raises
  // an error naming the module, as there is no list to search.
  auto* Configuration = dynamic_cast<TNOXConfig*>(Config());
  if (!Configuration)
    throw ENOXException(ErrDoesNotExist, FormatObjectMsg(MsgDoesNotExist, u"module", FModuleName, u"", u""));
  return static_cast<TNOXModule*>(Configuration->Modules().FindByName(FModuleName, true));
}

void TNOXRoutine::SetModule(TNOXModule* Value) {
  // A null Value stands for the empty name. The connection goes along with the name because it was
  // opened on the module that the old name stood for.
  if (TakeModuleName(FModuleName, Value ? Value->GetName() : String(), FModuleConnection)) SetModified(true);
}

void TNOXRoutine::OpenModule() {
  // The module is opened on first use and stays open for later calls. An SQL routine leaves the
  // connection closed.
  if (FImplementationType == itExternal && !FModuleConnection.IsOpen())
    FModuleConnection.Open(*Module(), mtExternalRoutines);
}

void TNOXRoutine::CallExternalRoutine(TNOXParamValues& ParamValues) {
  OpenModule();
  // This is the way out for an SQL routine: OpenModule opened nothing, so the call returns with
  // ParamValues untouched.
  if (!FModuleConnection.IsOpen()) return;
  FModuleConnection.Module()->CallRoutine(FModuleConnection.Handle(), GetName(), ParamValues);
}

int32_t TNOXRoutine::NumInputParams() const {
  int32_t Count = 0;
  for (int32_t i = 0; i < FParams->Count(); ++i) Count += FParams->GetParam(i)->IsInput() ? 1 : 0;
  return Count;
}

int32_t TNOXRoutine::NumOutputParams() const {
  int32_t Count = 0;
  // The result is held in FResultParam, outside FParams, so the return value of a function is not
  // counted here.
  for (int32_t i = 0; i < FParams->Count(); ++i) Count += FParams->GetParam(i)->IsOutput() ? 1 : 0;
  return Count;
}

// --- building from a parsed statement ---

void TNOXRoutine::BuildParams(const TNOXExprToken& Tokens) {
  // The new declarations replace the old ones completely. A statement without a parameter clause
  // therefore leaves an empty list.
  FParams->Clear();
  const TNOXExprToken* Clause = Tokens.Argument(ParamsClause);
  for (int32_t i = 0; Clause && i < Clause->NumArguments(); ++i) {
    const TNOXExprToken* Declaration = Clause->Argument(i);
    if (!Declaration) continue;
    auto Param = std::make_unique<TNOXRoutineParam>(Config(), Catalog());
    Param->SetParent(FParams.get());
    Param->SetParamType(ParamTypeOfOperator(Declaration->TokenOperator()));
    Param->SetName(Declaration->Name());
    WriteParamType(*Param, *Declaration);
    // Argument 0 of a declaration is its type and argument 1 its optional description.
    if (const TNOXExprToken* Description = Declaration->Argument(1))
      Param->SetDescription(Description->TokenConstant());
    // The unique_ptr gives the parameter up only after Add has returned. An exception from a type
    // rule, or from Add itself, thus frees the parameter instead of leaking it.
    FParams->Add(Param.get());
    Param.release();
  }
}

void TNOXRoutine::BuildResultParam(const TNOXExprToken& Tokens) {
  const TNOXExprToken* Clause = Tokens.Argument(ReturnsClause);
  const TNOXExprToken* Result = Clause ? Clause->Argument(0) : nullptr;
  // Without a RETURNS clause the result object stays but is emptied, so that a result from an
  // earlier definition does not linger. GetDefinitionSQL tests ptNone to leave the clause out.
  if (!Result) {
    FResultParam->SetParamType(ptNone);
    FResultParam->SetDataType(0);
    FResultParam->SetName(u"");
    return;
  }
  FResultParam->SetParamType(ptResult);
  FResultParam->SetName(u"Result");
  WriteParamType(*FResultParam, *Result);
}

void TNOXRoutine::BuildModule(const TNOXExprToken& Tokens) {
  const TNOXExprToken* External = Tokens.Argument(ExternalClause);
  if (!External) {
    SetImplementationType(itSQL);
    return;
  }
  auto* Configuration = dynamic_cast<TNOXConfig*>(Config());
  if (!Configuration)
    throw ENOXException(ErrDoesNotExist, FormatObjectMsg(MsgDoesNotExist, u"module", External->Name(), u"", u""));
  auto* Found = static_cast<TNOXModule*>(Configuration->Modules().FindByName(External->Name(), true));
  // The type is checked before anything is taken from the module, so a module that fails the check
  // leaves the routine's module name and implementation type as they were.
  Found->CheckModuleType(mtExternalRoutines);
  SetModule(Found);
  SetImplementationType(itExternal);
}

// --- texts ---

String TNOXRoutine::GetBodySQL() const {
  // Returns the text from its first BEGIN on, without what stands before it. A text with no such
  // word comes back whole, apart from the trimming.
  const String Text = TrimDescription(FDefinition->Expression());
  int32_t Position = 1;
  while (Position <= static_cast<int32_t>(Text.size())) {
    const String Word = ReadNextSQLWord(Text, Position);
    // An empty word means that nothing more can be read; without this exit the loop might not
    // advance.
    if (Word.empty()) break;
    if (SameTextIgnoreCase(Word, u"BEGIN")) {
      // Position counts from 1 and stands just behind the word read, while substr counts from 0.
      // In "AS BEGIN" the word BEGIN ends at character 8, so Position is 9 and Start is 9 - 1 - 5
      // = 3, the index of the B.
      const size_t Start = static_cast<size_t>(Position - 1) - Word.size();
      return Text.substr(Start);
    }
  }
  return Text;
}

String TNOXRoutine::GetDefinitionSQL(bool IncludeClauses) {
  // The type name doubles as the SQL keyword: "procedure" becomes PROCEDURE and "function" becomes
  // FUNCTION. Changing what GetTypeName returns in those classes would change the generated
  // statements too.
  String SQL = UpperCaseText(GetTypeName()) + u" " + QuotedName(GetName()) + u" (" +
               FParams->GetCreateSQL(false, false, false) + u")" + String(CRLF);
  if (FResultParam->ParamType() != ptNone) SQL += FResultParam->GetCreateSQL(false, false, false) + String(CRLF);
  SQL += FImplementationType == itExternal ? u"EXTERNAL NAME " + QuotedName(FModuleName) : GetBodySQL();
  return IncludeClauses ? SQL + GetClausesSQL() : SQL;
}

String TNOXRoutine::GetCreateSQL(bool, bool, bool) { return u"CREATE " + GetDefinitionSQL(true); }

String TNOXRoutine::GetAlterChangesSQL(TNOXRoutine* Other) { return GetChangedClausesSQL(*Other); }

void TNOXRoutine::BuildAlterSQL(TNOXAlterType AlterType, TNOXConfigObject* OtherObject, Char) {
  FAlterSQL = BuildObjectAlterSQL(*this, AlterType, OtherObject);
}

// --- what the body calls ---

TNOXRoutine* TNOXRoutine::FindCalledRoutine(bool Function, const TNOXExprToken& Token) {
  // Without a catalog or default schema the answer is nullptr, which the callers skip. With a
  // schema, a name that is not in the list raises an error instead.
  TNOXSchema* Schema = Catalog() ? Catalog()->DefaultSchema() : nullptr;
  if (!Schema) return nullptr;
  TNOXConfigObjects& List = Function ? static_cast<TNOXConfigObjects&>(Schema->Functions())
                                     : static_cast<TNOXConfigObjects&>(Schema->Procedures());
  return static_cast<TNOXRoutine*>(List.FindByName(Token.Name(), true));
}

void TNOXRoutine::ExprFunctionFound(TNOXCompiledExpr&, TNOXExprToken& Token) {
  // Only calls of user-defined functions are looked up in the schema; other function tokens have
  // no routine to refer to.
  if (Token.TokenOperator() != toUDF) return;
  TNOXRoutine* Called = FindCalledRoutine(true, Token);
  // A routine that calls itself is not recorded as its own reference. ReferenceRenamed therefore
  // has to test for that case separately.
  if (Called && Called != this) FReferencedFunctions->Add(Called);
}

void TNOXRoutine::ExprProcedureFound(TNOXCompiledExpr&, TNOXExprToken& Token) {
  TNOXRoutine* Called = FindCalledRoutine(false, Token);
  if (Called && Called != this) FReferencedProcedures->Add(Called);
}

void TNOXRoutine::ExprCompiled(TNOXCompiledExpr&) {
  for (TNOXSelectedConfigObjects* Selection :
       {static_cast<TNOXSelectedConfigObjects*>(FReferencedFunctions.get()),
        static_cast<TNOXSelectedConfigObjects*>(FReferencedProcedures.get())}) {
    // The hooks add one entry per call, so a routine called twice is held twice until now. Sorting
    // brings equal IDs together: calls of 7, 3 and 7 become 3, 7, 7 and then 3, 7.
    Selection->SortByID();
    Selection->RemoveDuplicates();
  }
}

void TNOXRoutine::ExprDecompiled(TNOXCompiledExpr&) {
  // The selections describe the compiled body only. Code that needs them must compile first, as
  // RegisterDependency and ReferenceRenamed do.
  FReferencedFunctions->Clear();
  FReferencedProcedures->Clear();
}

// --- configuration object ---

void TNOXRoutine::SetModified(bool Value) {
  TNOXPrivilegedSchemaObject::SetModified(Value);
  // A change stamps the routine with the current record version. Clearing the flag leaves the
  // stamp alone, so it still tells the version of the last change.
  if (Value) FRoutineVersion = CatalogRecordVersion(*this);
}

void TNOXRoutine::SetSystemObject(bool Value) {
  TNOXPrivilegedSchemaObject::SetSystemObject(Value);
  // The parameter list and the result are separate objects with flags of their own, so each flag
  // is passed on to them. The two temporary setters below do the same.
  FParams->SetSystemObject(Value);
  FResultParam->SetSystemObject(Value);
}

void TNOXRoutine::SetTemporary(bool Value) {
  TNOXPrivilegedSchemaObject::SetTemporary(Value);
  FParams->SetTemporary(Value);
  FResultParam->SetTemporary(Value);
}

void TNOXRoutine::SetTemporaryForSession(bool Value) {
  TNOXPrivilegedSchemaObject::SetTemporaryForSession(Value);
  FParams->SetTemporaryForSession(Value);
  FResultParam->SetTemporaryForSession(Value);
}

String TNOXRoutine::GetTypeName() const { return u"routine"; }

void TNOXRoutine::DoUpdateDependencies() {
  TNOXSchema* Schema = Catalog() ? Catalog()->DefaultSchema() : nullptr;
  if (!Schema) return;
  // A routine does not know who uses it, so the search runs the other way: the schema's virtual
  // tables and routines are handed this routine, and those that refer to it register themselves.
  Schema->VirtualTables().RegisterDependency(this);
  Schema->Routines().RegisterDependency(this);
}

// Must run while the routine still has its old name. ReferenceRenamed reads GetName as the name to
// look for in the bodies and puts NewName in its place.
void TNOXRoutine::DoAlterDependencies(StringView NewName) {
  TNOXSchema* Schema = Catalog() ? Catalog()->DefaultSchema() : nullptr;
  if (!Schema) return;
  Schema->VirtualTables().ReferenceRenamed(this, NewName);
  Schema->Routines().ReferenceRenamed(this, NewName);
}

void TNOXRoutine::RegisterDependency(TNOXConfigObject* ReferencedObject) {
  TNOXPrivilegedSchemaObject::RegisterDependency(ReferencedObject);
  if (dynamic_cast<TNOXRoutine*>(ReferencedObject)) {
    // The selections are empty until the body is compiled, and a dependency would then be missed.
    Compile();
    FReferencedFunctions->RegisterDependency(ReferencedObject);
    FReferencedProcedures->RegisterDependency(ReferencedObject);
  } else if (dynamic_cast<TNOXModule*>(ReferencedObject) &&
             SameTextIgnoreCase(ReferencedObject->GetName(), FModuleName)) {
    // The module is matched by name without case, since the routine holds no pointer to it.
    ReferencedObject->Dependencies().Add(this);
  }
}

void TNOXRoutine::ReferenceIDChanged(TNOXConfigObject* ReferencedObject, int32_t NewID) {
  TNOXPrivilegedSchemaObject::ReferenceIDChanged(ReferencedObject, NewID);
  // ReferenceRenamed searches these selections by ID, so an entry with an outdated ID would no
  // longer be found.
  FReferencedFunctions->ReferenceIDChanged(ReferencedObject, NewID);
  FReferencedProcedures->ReferenceIDChanged(ReferencedObject, NewID);
}

void TNOXRoutine::RenameInBody(TNOXTokenType Symbol, const String& OldName, StringView NewName) {
  // Renaming needs the expression language to read the body. Without it the text stays as it is
  // and the routine is not marked modified.
  if (!ExprLanguage(Config())) return;
  if (RenameReferences(*FDefinition, Symbol, OldName, NewName)) SetModified(true);
}

void TNOXRoutine::ReferenceRenamed(TNOXConfigObject* ReferencedObject, StringView NewName) {
  TNOXPrivilegedSchemaObject::ReferenceRenamed(ReferencedObject, NewName);
  if (auto* Routine = dynamic_cast<TNOXRoutine*>(ReferencedObject)) {
    // Compiling fills the selections searched below. An external routine has no SQL body, so it is
    // not compiled.
    if (FImplementationType == itSQL && ExprLanguage(Config())) Compile();
    const bool Function = dynamic_cast<TNOXFunction*>(Routine) != nullptr;
    TNOXSelectedConfigObjects& Held = Function ? static_cast<TNOXSelectedConfigObjects&>(*FReferencedFunctions)
                                               : static_cast<TNOXSelectedConfigObjects&>(*FReferencedProcedures);
    // The first test covers a recursive body, whose own calls are never in the selections. The ID
    // lookup spares routines that do not call the renamed one from a change.
    if (Routine == this || Held.FindByID(Routine->ID(), false))
      RenameInBody(Function ? ttFUNCREF : ttPROCREF, Routine->GetName(), NewName);
  } else if (dynamic_cast<TNOXModule*>(ReferencedObject) &&
             SameTextIgnoreCase(ReferencedObject->GetName(), FModuleName)) {
    FModuleName = String(NewName);
    SetModified(true);
  }
}

int64_t TNOXRoutine::GetMemorySize() {
  // The module name counts two bytes for each character, so a name of 10 characters adds 20.
  return TNOXPrivilegedSchemaObject::GetMemorySize() + FDefinition->MemorySize() +
         2 * static_cast<int64_t>(FModuleName.size()) + FParams->GetMemorySize() + FResultParam->GetMemorySize() +
         FReferencedFunctions->GetMemorySize() + FReferencedProcedures->GetMemorySize();
}

int64_t TNOXRoutine::GetMemoryCount() { return TNOXPrivilegedSchemaObject::GetMemoryCount() + FParams->GetMemoryCount(); }

void TNOXRoutine::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXPrivilegedSchemaObject::Assign(FromObject, CopyReferences);
  auto* From = dynamic_cast<TNOXRoutine*>(FromObject);
  if (!From) return;
  FImplementationType = From->FImplementationType;
  FSecurityType = From->FSecurityType;
  FDefinition->Assign(*From->FDefinition, CopyReferences);
  // The returned change flag is ignored here: Assign does not mark the routine modified on account
  // of the module name. The lock slot is not copied in this method, because the slot selects the
  // lock area and two routines sharing one would lock each other.
  TakeModuleName(FModuleName, From->FModuleName, FModuleConnection);
  FParams->Assign(From->FParams.get(), CopyReferences);
  FResultParam->Assign(From->FResultParam.get(), CopyReferences);
  // Copied last, so that a SetModified set off by one of the steps above cannot leave its own
  // stamp in place of the source's version.
  FRoutineVersion = From->FRoutineVersion;
}

bool TNOXRoutine::Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) {
  auto* Other = dynamic_cast<TNOXRoutine*>(ObjectToCompare);
  if (!TNOXPrivilegedSchemaObject::Compare(ObjectToCompare, CompareID) || !Other) return false;
  if (FImplementationType != Other->FImplementationType || FSecurityType != Other->FSecurityType) return false;
  if (!FParams->Compare(Other->FParams.get(), CompareID) ||
      !FResultParam->Compare(Other->FResultParam.get(), CompareID))
    return false;
  // An external routine has no body to compare, so its module name decides.
  if (FImplementationType == itExternal) return SameTextIgnoreCase(FModuleName, Other->FModuleName);
  // Parameters and result were compared above, so only the text from BEGIN counts here. Case and
  // trailing spaces do not matter: "BEGIN END " equals "begin end". The routine version and lock
  // slot are not compared.
  return SameTextIgnoreCase(TrimRightChar(GetBodySQL(), u' '), TrimRightChar(Other->GetBodySQL(), u' '));
}

void TNOXRoutine::Save(TNOXMemoryStream& Stream, bool CRCOnly) {
  TNOXPrivilegedSchemaObject::Save(Stream, CRCOnly);
  // These fields follow the base part without tags, so Load must read them in the same order. A
  // new field needs a version test in Load, as the routine version has.
  Stream.WriteInteger(FImplementationType);
  Stream.WriteInteger(FSecurityType);
  FDefinition->Save(Stream);
  Stream.WriteString(FModuleName);
  FParams->Save(Stream, CRCOnly);
  FResultParam->Save(Stream, CRCOnly);
  Stream.WriteCurrency(FRoutineVersion);
  Stream.WriteInteger(FLockSlot);
}

void TNOXRoutine::Load(TNOXMemoryStream& Stream) {
  TNOXPrivilegedSchemaObject::Load(Stream);
  FImplementationType = Stream.ReadInteger();
  FSecurityType = Stream.ReadInteger();
  FDefinition->Load(Stream);
  TakeModuleName(FModuleName, Stream.ReadString(), FModuleConnection);
  FParams->Load(Stream);
  FResultParam->Load(Stream);
  // An older record has no routine version. Reading one anyway would consume the bytes of the lock
  // slot that follows, so the field is skipped and keeps the value it had.
  if (CatalogRecordVersion(*this) >= RoutineVersionVersion) FRoutineVersion = Stream.ReadCurrency();
  FLockSlot = Stream.ReadInteger();
}

void TNOXRoutine::Compile() { FDefinition->Compile(); }

void TNOXRoutine::Decompile() { FDefinition->Decompile(); }

int64_t TNOXRoutine::GetLockOffset(TNOXLockType LockType) {
  // GetLockRange makes the same lookup with the same arguments, so offset and length always
  // describe one area. Changing the arguments in one method only would lock the wrong bytes.
  return GetLockArea(TNOXLockObjectKind::Routine, LockType, FLockSlot).Offset;
}

int64_t TNOXRoutine::GetLockRange(TNOXLockType LockType) {
  return GetLockArea(TNOXLockObjectKind::Routine, LockType, FLockSlot).Length;
}

void TNOXRoutine::GrantAllPrivileges(TNOXUser* EffectiveUser, TNOXAuthorization* GrantTo) {
  // Execute is the only privilege granted for a routine, so this replaces the base's set of 0 to
  // 10. The restricted set below is the same single privilege, since the base's Select, Insert,
  // Update and Delete concern rows.
  GrantPrivilege(EffectiveUser, GrantTo, prExecute);
}

void TNOXRoutine::GrantRestrictedPrivileges(TNOXUser* EffectiveUser, TNOXAuthorization* GrantTo) {
  GrantPrivilege(EffectiveUser, GrantTo, prExecute);
}

// --- procedures and functions ---

TNOXProcedure::TNOXProcedure(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog, TNOXUser* OwnerUser)
    : TNOXRoutine(OwnerConfig, OwnerCatalog, OwnerUser, false) {}

String TNOXProcedure::GetTypeName() const { return u"procedure"; }

String TNOXProcedure::GetDropSQL(bool, bool) { return u"DROP PROCEDURE " + QuotedName(GetName()); }

TNOXFunction::TNOXFunction(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog, TNOXUser* OwnerUser)
    : TNOXRoutine(OwnerConfig, OwnerCatalog, OwnerUser, true) {}

String TNOXFunction::GetTypeName() const { return u"function"; }

String TNOXFunction::GetDropSQL(bool, bool) { return u"DROP FUNCTION " + QuotedName(GetName()); }

// --- lists ---

TNOXProcedures::TNOXProcedures(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog) {}

String TNOXProcedures::GetTypeName() const { return u"procedure"; }

TNOXConfigObject* TNOXProcedures::CreateObject() { return new TNOXProcedure(Config(), Catalog()); }

TNOXPrivilegedConfigObject* TNOXProcedures::CreateObjectForOwner(TNOXUser* OwnerUser) {
  return new TNOXProcedure(Config(), Catalog(), OwnerUser);
}

void TNOXProcedures::CheckDuplicateName(TNOXConfigObject* NewObject) {
  TNOXPrivilegedCatalogObjects::CheckDuplicateName(NewObject);
  // Procedures and functions share one set of names, so the other list is checked as well. The
  // qualified call runs the base check directly; a virtual call would enter the override in
  // TNOXFunctions, which checks this list again, and the two would call each other without end.
  if (TNOXSchema* Schema = SchemaOfList(this)) Schema->Functions().TNOXConfigObjects::CheckDuplicateName(NewObject);
}

// The schema's combined routine list only refers to the elements that this list owns. It has to be
// refreshed on each change, or it would miss new procedures and keep pointers to removed ones.
void TNOXProcedures::Changed() { RefreshSchemaRoutines(this); }

TNOXFunctions::TNOXFunctions(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog) {}

String TNOXFunctions::GetTypeName() const { return u"function"; }

TNOXConfigObject* TNOXFunctions::CreateObject() { return new TNOXFunction(Config(), Catalog()); }

TNOXPrivilegedConfigObject* TNOXFunctions::CreateObjectForOwner(TNOXUser* OwnerUser) {
  return new TNOXFunction(Config(), Catalog(), OwnerUser);
}

void TNOXFunctions::CheckDuplicateName(TNOXConfigObject* NewObject) {
  TNOXPrivilegedCatalogObjects::CheckDuplicateName(NewObject);
  // The mirror of the check in TNOXProcedures, with the same qualified call for the same reason.
  // Both are needed, because a new name may arrive through either list.
  if (TNOXSchema* Schema = SchemaOfList(this)) Schema->Procedures().TNOXConfigObjects::CheckDuplicateName(NewObject);
}

void TNOXFunctions::Changed() { RefreshSchemaRoutines(this); }

TNOXRoutines::TNOXRoutines(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog, false) {}

String TNOXRoutines::GetTypeName() const { return u"routine"; }

}  // namespace nox
