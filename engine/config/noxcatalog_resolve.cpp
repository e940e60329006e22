// The catalog as the SQL validater's window onto the database: tables, views, columns, routines
// and collations named in parsed SQL are found in the catalog's schemas and bound to the tokens.
// A derived table gets a temporary view of the schema for as long as its statement holds it; a
// column of an updateable view resolves to the base column underneath.
#include <vector>

#include "noxcatalog.h"
#include "noxcollation.h"
#include "noxcolumns.h"
#include "noxconfig.h"
#include "noxerror.h"
#include "noxindexes.h"
#include "noxinfotables.h"
#include "noxschemas.h"
#include "noxstring.h"
#include "noxtables.h"
#include "noxviews.h"

namespace nox {

namespace {

bool IsRowQualifier(StringView Name) {
  const String Trimmed = TrimRightChar(Name, u' ');
  return SameTextIgnoreCase(Trimmed, u"OldRow") || SameTextIgnoreCase(Trimmed, u"NewRow");
}

// Types Token like Column and points it at the column's place in the row.
void BindColumn(TNOXExprToken& Token, TNOXColumn& Column) {
  Token.SetPosition(Column.OriginPosition() != 0 ? Column.OriginPosition() : Column.Position());
  Token.SetDataType(Column.DataType());
  Token.SetSubType(Column.SubType());
  Token.SetLength(Column.Length());
  Token.SetScale(Column.Scale());
  Token.SetCollation(Column.Collation());
}

// Types Token like a routine parameter.
void BindParam(TNOXExprToken& Token, const TNOXRoutineParam& Param) {
  Token.SetDataType(Param.DataType());
  Token.SetSubType(Param.SubType());
  Token.SetLength(Param.Length());
  Token.SetScale(Param.Scale());
  Token.SetCollation(Param.Collation());
}

// A new parameter token typed like parameter Index of Routine; nil outside its parameters.
TNOXExprTree ParamToken(TNOXRoutine* Routine, int32_t Index) {
  if (!Routine || Index < 0 || Index >= Routine->Params().Count()) return TNOXExprTree();
  const TNOXRoutineParam& Param = *Routine->Params().GetParam(Index);
  TNOXExprTree Token(new TNOXExprToken());
  Token->SetTokenType(ttPARAM);
  Token->SetName(Param.GetName());
  Token->SetPosition(Index);
  BindParam(*Token, Param);
  return Token;
}

// Table's columns, a view compiled first: compiling a view rebuilds its columns, so a column
// looked up before would be freed under its finder.
TNOXColumns& CompiledColumns(TNOXVirtualTable& Table) {
  if (auto* View = dynamic_cast<TNOXView*>(&Table)) View->Compile();
  return Table.Columns();
}

// The column of a view's base table that Column of an updateable view passes through (following
// further updateable views); Column itself for any other table.
TNOXColumn* BaseColumn(TNOXCatalog& Catalog, TNOXVirtualTable* Table, TNOXColumn* Column) {
  for (int32_t Level = 0; Level < MaxViewNesting; ++Level) {
    auto* View = dynamic_cast<TNOXView*>(Table);
    if (!View) return Column;
    View->Compile();
    const TNOXExprToken* Query = View->Definition().Tokens();
    if (!View->Updateable() || !Query || Column->Origin().empty()) return Column;
    TNOXVirtualTable* Source = Catalog.GetQuerySourceTable(*Query, false);
    if (!Source) return Column;
    const String& Origin = Column->Origin();
    const size_t Dot = Origin.rfind(u'.');
    const String Name = Dot == String::npos ? Origin : Origin.substr(Dot + 1);
    Column = static_cast<TNOXColumn*>(CompiledColumns(*Source).FindByName(Name, true));
    Table = Source;
  }
  return Column;
}

// Binds the column reference Token to Column of Table: a column an updateable view passes through
// is read where its base column lies (named in OriginName), an expression item of a live view where
// the view's cursor computes it.
void BindTableColumn(TNOXCatalog& Catalog, TNOXExprToken& Token, TNOXVirtualTable* Table, TNOXColumn* Column) {
  Token.SetCorrelationDescription(Column->Description());
  TNOXColumn* Base = BaseColumn(Catalog, Table, Column);
  if (Base != Column) Token.SetOriginName(Base->GetName());
  BindColumn(Token, *Base);
}

// A new column reference to Column of Table, which TableToken names, resolved.
TNOXExprTree NewColumnReference(TNOXCatalog& Catalog, TNOXVirtualTable* Table, TNOXColumn& Column,
                                TNOXExprToken& TableToken) {
  TNOXExprTree Reference(new TNOXExprToken());
  Reference->SetTokenType(ttCOLUMNREF);
  Reference->SetName(Column.GetName());
  Reference->SetSourceName(TableToken.CorrelationName().empty() ? TableToken.Name() : TableToken.CorrelationName());
  Reference->SetSourceToken(&TableToken);
  Reference->AssignPos(TableToken);
  BindTableColumn(Catalog, *Reference, Table, &Column);
  return Reference;
}

}  // namespace

TNOXSchema* TNOXCatalog::GetTokenSchema(const TNOXExprToken& Token, bool RaiseException) {
  if (Token.SourceName().empty()) return FDefaultSchema;
  return static_cast<TNOXSchema*>(FSchemas->FindByName(Token.SourceName(), RaiseException));
}

TNOXVirtualTable* TNOXCatalog::FindVirtualTable(TNOXSchema* Schema, StringView TableName, bool IncludeTemporary,
                                                bool RaiseException, TNOXUser* User) {
  if (IncludeTemporary) {
    if (TNOXConfigObject* Found = Schema->TemporaryTables().FindByName(TableName, false))
      return static_cast<TNOXVirtualTable*>(Found);
    if (TNOXConfigObject* Found = Schema->TemporaryViews().FindByName(TableName, false))
      return static_cast<TNOXVirtualTable*>(Found);
  }
  return static_cast<TNOXVirtualTable*>(Schema->VirtualTables().FindByName(TableName, User, RaiseException));
}

TNOXBaseTable* TNOXCatalog::FindTable(TNOXSchema* Schema, StringView TableName, bool IncludeTemporary,
                                      bool RaiseException, TNOXUser* User) {
  if (IncludeTemporary)
    if (TNOXConfigObject* Found = Schema->TemporaryTables().FindByName(TableName, false))
      return static_cast<TNOXBaseTable*>(Found);
  return static_cast<TNOXBaseTable*>(Schema->Tables().FindByName(TableName, User, RaiseException));
}

TNOXVirtualTable* TNOXCatalog::FindColumnTable(const TNOXExprToken& Token, TNOXUser* User, bool IncludeTemporary,
                                               StringView DefaultTableName, StringView SchemaName,
                                               TNOXConfigObject* DefaultTable) {
  // A column's source is the FROM entry it was bound to; a trigger row column's is the OldRow or
  // NewRow variable, whose columns are the default table's.
  const TNOXExprToken* Source = Token.SourceToken();
  if (Source != nullptr && Source->TokenType() != ttROWVARIABLE)
    return FindVirtualTable(GetTokenSchema(*Source, true), Source->Name(), IncludeTemporary, true, User);
  if (Token.SourceName().empty() && DefaultTable) return static_cast<TNOXVirtualTable*>(DefaultTable);
  TNOXSchema* Schema =
      SchemaName.empty() ? FDefaultSchema : static_cast<TNOXSchema*>(FSchemas->FindByName(SchemaName, true));
  const bool UseDefault = Token.SourceName().empty() || IsRowQualifier(Token.SourceName());
  return FindVirtualTable(Schema, UseDefault ? DefaultTableName : StringView(Token.SourceName()), IncludeTemporary,
                          true, User);
}

bool TNOXCatalog::TableHasColumn(const TNOXExprToken& TableToken, const TNOXExprToken& ColumnToken, TNOXUser* User) {
  if (ColumnToken.TokenType() != ttCOLUMNREF) return false;
  TNOXSchema* Schema = GetTokenSchema(TableToken, false);
  TNOXVirtualTable* Table = Schema ? FindVirtualTable(Schema, TableToken.Name(), true, false, User) : nullptr;
  return Table && Table->Columns().FindByName(ColumnToken.Name(), false);
}

void TNOXCatalog::ResolveReference(TNOXExprToken& Token, TNOXTokenType Kind, StringView DefaultTableName,
                                   StringView SchemaName, TNOXConfigObject* DefaultTable, TNOXUser* User) {
  switch (Kind) {
    case ttCOLUMNREF:
    case ttROWCOLUMNREF: {
      const bool IncludeTemporary =
          Kind == ttCOLUMNREF || !DefaultTable || DefaultTable->TemporaryForSession();
      TNOXVirtualTable* Table =
          FindColumnTable(Token, User, IncludeTemporary, DefaultTableName, SchemaName, DefaultTable);
      TNOXColumns& Columns = Kind == ttCOLUMNREF ? CompiledColumns(*Table) : Table->Columns();
      auto* Column = static_cast<TNOXColumn*>(Columns.FindByName(Token.Name(), true));
      if (Kind == ttCOLUMNREF)
        BindTableColumn(*this, Token, Table, Column);
      else
        BindColumn(Token, *Column);
      break;
    }
    case ttFUNCREF: {
      auto* Function =
          static_cast<TNOXRoutine*>(GetTokenSchema(Token, true)->Functions().FindByName(Token.Name(), User, true));
      BindParam(Token, Function->ResultParam());
      Token.SetPosition(Function->Position());
      break;
    }
    case ttPROCREF:
      GetTokenSchema(Token, true)->Procedures().FindByName(Token.Name(), User, true);
      break;
    case ttTABLEREF:
      if (Token.TokenOperator() == toDERIVED) {
        if (Token.ID() == 0) CreateDerivedTable(Token, User);
        break;
      }
      FindVirtualTable(GetTokenSchema(Token, true), Token.Name(), true, true, User);
      break;
    case ttCOLLATIONREF:
      ResolveCollation(Token);
      break;
    default:
      break;
  }
}

void TNOXCatalog::ResolveCollation(TNOXExprToken& Token) {
  const TNOXCollationName Split = SplitCollationName(Token.Name());
  auto* Configuration = dynamic_cast<TNOXConfig*>(Config());
  if (!Configuration) throw ENOXException(ErrDoesNotExist, FormatObjectMsg(MsgDoesNotExist, u"collation", Token.Name(), u"", u""));
  TNOXConfigObject* Collation = Configuration->Collations().FindByName(Split.BaseName, true);
  Token.SetCollation(Collation->ID());
  Token.SetIgnoreCase(Split.CaseInsensitive);
  Token.SetIgnoreAccent(Split.AccentInsensitive);
  Token.SetIgnoreKana(Split.KanaInsensitive);
  Token.SetIgnoreWidth(Split.WidthInsensitive);
}

void TNOXCatalog::CreateDerivedTable(TNOXExprToken& Token, TNOXUser* User) {
  TNOXSchema& Schema = *GetTokenSchema(Token, true);
  TNOXTemporaryViews& List = Schema.TemporaryViews();
  auto View = std::unique_ptr<TNOXView>(static_cast<TNOXView*>(List.CreateObjectForOwner(User)));
  View->SetTemporary(true);
  // Tables, views and their temporary kinds share one name space, which adding the view checks; the
  // "#" keeps the derived table's name out of every name a table or view can be given, one the
  // statement creates included.
  View->SetName(Schema.FreeTableName(Token.Name() + u"#"));
  View->SetInternalName(Token.Name());
  View->SetParent(&List);
  View->GrantOwnerPrivileges();
  View->Definition().SetTokens(Token.Argument(0));
  View->Compile();
  List.Add(View.get());
  TNOXView* Added = View.release();
  Token.SetID(Added->ID());
  Token.SetName(Added->GetName());
  if (OnAddTemporaryView) OnAddTemporaryView(Added);
}

void TNOXCatalog::ReleaseDerivedTable(TNOXExprToken& Token, TNOXUser*) {
  if (Token.ID() == 0) return;
  TNOXSchema* Schema = GetTokenSchema(Token, false);
  auto* View = Schema ? static_cast<TNOXView*>(Schema->TemporaryViews().FindByID(Token.ID(), false)) : nullptr;
  if (!View) return;
  Token.SetID(0);
  if (OnRemoveTemporaryView) {
    OnRemoveTemporaryView(View);
    return;
  }
  Schema->TemporaryViews().Remove(View);
  delete View;
}

bool TNOXCatalog::IsTextIndexedColumn(const TNOXExprToken& Token, TNOXUser* User, StringView DefaultTableName,
                                      StringView SchemaName, TNOXConfigObject* DefaultTable) {
  TNOXVirtualTable* Table = FindColumnTable(Token, User, true, DefaultTableName, SchemaName, DefaultTable);
  auto* Column = static_cast<TNOXColumn*>(Table->Columns().FindByName(Token.Name(), true));
  const String Name = Column->GetName();  // the reference only views the name
  const TNOXColumnReference Reference{Name, Token.Collation()};
  return Table->Indexes().GetTextIndexNumberForColumns({&Reference, 1}) >= 0;
}

void TNOXCatalog::ExpandColumnsWildcard(TNOXVirtualTable* Table, int32_t& Position, TNOXExprToken& SelectItem,
                                        TNOXExprToken& TableToken) {
  TNOXExprToken* SelectList = SelectItem.UpperToken();
  TNOXColumns& Columns = CompiledColumns(*Table);
  for (int32_t i = 0; i < Columns.Count(); ++i) {
    TNOXColumn* Column = Columns.GetColumn(i);
    if (Column->Hidden()) continue;
    TNOXExprTree Item = CopyExprTree(&SelectItem);
    TNOXExprTree Wildcard(Item->Argument(0));
    Item->SetArgument(0, NewColumnReference(*this, Table, *Column, TableToken).release());
    Item->SetPosition(Position);
    if (SelectList) SelectList->InsertArgument(Position, Item.release());
    ++Position;
  }
}

void TNOXCatalog::AddTableColumns(TNOXVirtualTable* Table, TNOXExprToken& TableToken, TNOXExprToken& ListToken) {
  TNOXColumns& Columns = CompiledColumns(*Table);
  for (int32_t i = 0; i < Columns.Count(); ++i) {
    TNOXColumn* Column = Columns.GetColumn(i);
    if (!Column->Hidden()) ListToken.AddArgument(NewColumnReference(*this, Table, *Column, TableToken).release());
  }
}

TNOXExprTree TNOXCatalog::GetFunctionParamToken(const String& FunctionName, int32_t Index) {
  return ParamToken(static_cast<TNOXRoutine*>(FDefaultSchema->Functions().FindByName(FunctionName, false)), Index);
}

TNOXExprTree TNOXCatalog::GetProcedureParamToken(const String& ProcedureName, int32_t Index) {
  return ParamToken(static_cast<TNOXRoutine*>(FDefaultSchema->Procedures().FindByName(ProcedureName, false)), Index);
}

}  // namespace nox
