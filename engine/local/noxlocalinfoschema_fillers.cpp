// The fillers of the Information tables: each writes the rows of one table from the database's
// catalog in memory, showing only what the user who asked may see.
#include "noxcatalog.h"
#include "noxcolumns.h"
#include "noxconstraints.h"
#include "noxindexes.h"
#include "noxlocaldbmgr.h"
#include "noxlocalinfoschema.h"
#include "noxlocalsession.h"
#include "noxlocalsystable.h"
#include "noxmodules.h"
#include "noxroutines.h"
#include "noxschemas.h"
#include "noxstring.h"
#include "noxtablelists.h"
#include "noxtables.h"
#include "noxtriggers.h"
#include "noxtype.h"
#include "noxviews.h"

namespace nox {

namespace {

// The type name of an object or its parent as the tables show it ("Foreign Key Constraint").
String TypeText(StringView TypeName) { return CapitalizeWords(TypeName); }

// The name of an index type: 0 "Index", 1 "Primary Key", 2 "Foreign Key", 3 "Unique", 4 "Text Index".
StringView IndexTypeName(int32_t IndexType) {
  // The default covers plain indexes and any value not listed. AddIndexRows relies on this when it
  // passes itPlain for view indexes, which are then shown as "Index".
  switch (IndexType) {
    case itPrimaryKey: return u"Primary Key";
    case itForeignKey: return u"Foreign Key";
    case itUnique: return u"Unique";
    case itText: return u"Text Index";
    default: return u"Index";
  }
}

}  // namespace

// ---- Shared parts --------------------------------------------------------------------------------------

TNOXSchema& TNOXInformationSchema::Schema() { return *FDatabase.Catalog().DefaultSchema(); }

// Needs FRows, so it may be called from a running filler only. The climb stops at the nearest
// privileged ancestor: if that one is not visible the answer is false, even if an ancestor further
// up would be visible. An object with no privileged ancestor is shown to administrators alone.
bool TNOXInformationSchema::ObjectOrOwnerVisible(TNOXConfigObject& Object) {
  if (FRows->Administrator()) return true;
  if (auto* Privileged = dynamic_cast<TNOXPrivilegedConfigObject*>(&Object)) return FRows->Visible(*Privileged);
  for (TNOXConfigObject* Parent = Object.Parent(); Parent != nullptr; Parent = Parent->Parent())
    if (auto* Owner = dynamic_cast<TNOXPrivilegedConfigObject*>(Parent)) return FRows->Visible(*Owner);
  return false;
}

// The null test matters: without it, an object with no owner would compare equal to a missing
// effective user, null to null, and its definition would be shown.
bool TNOXInformationSchema::DefinitionVisible(TNOXPrivilegedConfigObject& Object) {
  return FRows->Administrator() || (FRows->EffectiveUser() != nullptr && Object.Owner() == FRows->EffectiveUser());
}

// The test looks at the object itself, not at its parents. Views and routines follow
// DefinitionVisible; tables and other objects reach the last line, which is why LoadTables writes
// its SQL texts without asking.
bool TNOXInformationSchema::SQLTextVisible(TNOXConfigObject& Object) {
  if (auto* View = dynamic_cast<TNOXView*>(&Object)) return DefinitionVisible(*View);
  if (auto* Routine = dynamic_cast<TNOXRoutine*>(&Object)) return DefinitionVisible(*Routine);
  return true;
}

// ---- Schema objects, difference and dependencies ----------------------------------------------------------

void TNOXInformationSchema::ForEachVisibleTable(const std::function<void(TNOXBaseTable&)>& Fill) {
  // Walks the schema's base tables; session temporary tables are in a list of their own, read by
  // LoadTemporaryTables. Fill is called at once inside the loop and not kept, so callers may
  // capture their locals by reference.
  TNOXBaseTables& Tables = Schema().Tables();
  for (int32_t i = 0; i < Tables.Count(); ++i) {
    TNOXBaseTable& Table = *Tables.GetTable(i);
    if (FRows->Visible(Table)) Fill(Table);
  }
}

void TNOXInformationSchema::LoadSchemaObjects() {
  TNOXSchemaObjects& Objects = Schema().SchemaObjects();
  // Build has to come before Count and GetConfigObject, as the loop reads the list that it
  // prepares.
  Objects.Build();
  for (int32_t i = 0; i < Objects.Count(); ++i) {
    TNOXConfigObject& Object = *Objects.GetConfigObject(i);
    // The visibility test stands before NewRow so that a skipped object leaves no row begun and
    // unposted. The other fillers keep the same order.
    if (!ObjectOrOwnerVisible(Object)) continue;
    FRows->NewRow();
    FRows->SetTextWhenSet(u"ParentName", Object.GetParentName());
    FRows->SetTextWhenSet(u"ParentType", TypeText(Object.GetParentTypeName()));
    FRows->SetText(u"Name", Object.GetName());
    FRows->SetText(u"Type", TypeText(Object.GetTypeName()));
    // A view or routine that is visible but owned by someone else still gets its row, with parent,
    // name and type; just the four SQL columns are left out.
    if (SQLTextVisible(Object)) {
      // The first argument turns false for an object with mutual dependencies, while the fillers
      // of the single tables pass a plain true. The CreateSQL shown here can therefore differ from
      // the one in Tables or Views for the same object.
      FRows->SetText(u"CreateSQL", Object.GetCreateSQL(!Object.GetHasMutualDependencies(), false, false));
      FRows->SetTextWhenSet(u"PostCreateSQL", Object.GetPostCreateSQL());
      FRows->SetTextWhenSet(u"PreDropSQL", Object.GetPreDropSQL());
      FRows->SetText(u"DropSQL", Object.GetDropSQL(true, false));
    }
    FRows->PostRow();
  }
}

// Unlike LoadSchemaObjects, this builds nothing: it shows the difference list as it stands, so
// reading the table neither starts a comparison nor changes its result. An empty list gives an
// empty table.
void TNOXInformationSchema::LoadSchemaDifference() {
  TNOXSchemaDifference& Difference = Schema().SchemaDifference();
  for (int32_t i = 0; i < Difference.Count(); ++i) {
    TNOXConfigObject& Object = *Difference.GetConfigObject(i);
    if (!ObjectOrOwnerVisible(Object)) continue;
    FRows->NewRow();
    FRows->SetTextWhenSet(u"ParentName", Object.GetParentName());
    FRows->SetTextWhenSet(u"ParentType", TypeText(Object.GetParentTypeName()));
    FRows->SetText(u"Name", Object.GetName());
    FRows->SetText(u"Type", TypeText(Object.GetTypeName()));
    if (SQLTextVisible(Object)) FRows->SetTextWhenSet(u"AlterSQL", Object.GetAlterSQL());
    FRows->PostRow();
  }
}

// Tests the visibility of each dependency but not of Object, which the caller must have checked
// already.
void TNOXInformationSchema::AddDependencyRows(TNOXConfigObject& Object) {
  // The dependencies are brought up to date before GetHasDependencies is asked, since the answer
  // and the list read below depend on it. An object without dependencies adds no row.
  Object.UpdateDependencies();
  if (!Object.GetHasDependencies()) return;
  TNOXSelectedConfigObjects& Dependencies = Object.Dependencies();
  for (int32_t i = 0; i < Dependencies.Count(); ++i) {
    TNOXConfigObject& Dependency = *Dependencies.GetConfigObject(i);
    // What another object holds (a foreign key of a table the user may not read) stays hidden too.
    if (!ObjectOrOwnerVisible(Dependency)) continue;
    // One row for each pair of object and dependency, with the object's own four columns repeated.
    // An object with three dependencies, one of them hidden from the user, gives two rows.
    FRows->NewRow();
    FRows->SetTextWhenSet(u"ParentName", Object.GetParentName());
    FRows->SetTextWhenSet(u"ParentType", TypeText(Object.GetParentTypeName()));
    FRows->SetText(u"Name", Object.GetName());
    FRows->SetText(u"Type", TypeText(Object.GetTypeName()));
    FRows->SetTextWhenSet(u"DependentParentName", Dependency.GetParentName());
    FRows->SetTextWhenSet(u"DependentParentType", TypeText(Dependency.GetParentTypeName()));
    FRows->SetText(u"DependentName", Dependency.GetName());
    FRows->SetText(u"DependentType", TypeText(Dependency.GetTypeName()));
    FRows->PostRow();
  }
}

// Goes through tables, then views, then routines. Columns, constraints and indexes have no
// visibility test of their own here: they are reached after their table or view has passed it, and
// those marked hidden are skipped.
void TNOXInformationSchema::LoadDependencies() {
  ForEachVisibleTable([&](TNOXBaseTable& Table) {
    AddDependencyRows(Table);
    for (int32_t c = 0; c < Table.Columns().Count(); ++c)
      if (!Table.Columns().GetColumn(c)->Hidden()) AddDependencyRows(*Table.Columns().GetColumn(c));
    for (int32_t c = 0; c < Table.Constraints().Count(); ++c)
      if (!Table.Constraints().Objects(c)->Hidden()) AddDependencyRows(*Table.Constraints().Objects(c));
    for (int32_t x = 0; x < Table.Indexes().Count(); ++x) {
      TNOXIndex& Index = *Table.Indexes().GetIndex(x);
      // Primary key, foreign key and unique indexes are left out. Those are the types for which
      // AddIndexRows looks up an owning constraint, and the constraints have had their dependency
      // rows in the loop above.
      if (!Index.Hidden() && (Index.IndexType() == itPlain || Index.IndexType() == itText)) AddDependencyRows(Index);
    }
  });
  TNOXViews& Views = Schema().Views();
  for (int32_t i = 0; i < Views.Count(); ++i) {
    TNOXView& View = *Views.GetView(i);
    if (!FRows->Visible(View)) continue;
    AddDependencyRows(View);
    for (int32_t c = 0; c < View.Columns().Count(); ++c)
      if (!View.Columns().GetColumn(c)->Hidden()) AddDependencyRows(*View.Columns().GetColumn(c));
    // View indexes are not filtered by type, in line with AddIndexRows, which treats each of them
    // as a plain index.
    for (int32_t x = 0; x < View.Indexes().Count(); ++x)
      if (!View.Indexes().GetIndex(x)->Hidden()) AddDependencyRows(*View.Indexes().GetIndex(x));
  }
  // Functions and procedures come from one common list here, whereas LoadProcedures and
  // LoadFunctions read the two separate lists.
  TNOXRoutines& Routines = Schema().Routines();
  for (int32_t i = 0; i < Routines.Count(); ++i)
    if (FRows->Visible(*Routines.GetRoutine(i))) AddDependencyRows(*Routines.GetRoutine(i));
}

// ---- Tables ------------------------------------------------------------------------------------------------

void TNOXInformationSchema::SetTableRow(TNOXBaseTable& Table) {
  // Writes into a row the caller has begun and does not post it. LoadTables uses this to add its
  // publishing and SQL columns to the same row, while LoadTemporaryTables posts it as it is.
  FRows->SetText(u"Name", Table.GetName());
  FRows->SetTextWhenSet(u"Description", Table.Description());
  FRows->SetTextWhenSet(u"Attributes", Table.Attributes());
  FRows->SetDecimal(u"Version", Table.UserVersion());
  FRows->SetBoolean(u"ReadOnly", Table.ReadOnly());
  FRows->SetBoolean(u"Encrypted", Table.Encrypted());
  FRows->SetInteger(u"RowSize", Table.RowsetRowSize());
  FRows->SetInteger(u"IndexPageSize", Table.IndexPageSize());
  FRows->SetInteger(u"BlobBlockSize", Table.BlobBlockSize());
  FRows->SetInteger(u"MaxRowBufferSize", Table.MaxRowBufferSize());
  FRows->SetInteger(u"MaxIndexBufferSize", Table.MaxIndexBufferSize());
  FRows->SetInteger(u"MaxBlobBufferSize", Table.MaxBlobBufferSize());
}

void TNOXInformationSchema::LoadTables() {
  ForEachVisibleTable([&](TNOXBaseTable& Table) {
    FRows->NewRow();
    SetTableRow(Table);
    FRows->SetInteger(u"PublishBlockSize", Table.PublishBlockSize());
    FRows->SetInteger(u"PublishCompression", Table.PublishCompression());
    FRows->SetInteger(u"MaxPublishBufferSize", Table.MaxPublishBufferSize());
    FRows->SetBoolean(u"Published", Table.IsPublished());
    // A table that is not published leaves PublishedOn and PublishID untouched, so Published is
    // the column to test; the publishing sizes above are written in either case.
    if (Table.IsPublished()) {
      FRows->SetTimeStamp(u"PublishedOn", Table.PublishedOn());
      FRows->SetTextWhenSet(u"PublishID", Table.PublishID());
    }
    FRows->SetText(u"CreateSQL", Table.GetCreateSQL(true, false, false));
    FRows->SetText(u"DropSQL", Table.GetDropSQL(true, false));
    FRows->PostRow();
  });
}

void TNOXInformationSchema::LoadTemporaryTables() {
  TNOXTemporaryTables& Tables = Schema().TemporaryTables();
  for (int32_t i = 0; i < Tables.Count(); ++i) {
    TNOXBaseTable& Table = *Tables.GetTable(i);
    // Query results, cached updates and the working copies of ALTER TABLE are internal.
    if (!Table.TemporaryForSession() || Table.Maintenance() || !FRows->Visible(Table)) continue;
    FRows->NewRow();
    SetTableRow(Table);
    FRows->PostRow();
  }
}

void TNOXInformationSchema::AddPrivilegeRowsOf(TNOXConfigObjects& List) {
  for (int32_t i = 0; i < List.Count(); ++i) {
    // The cast is unchecked, so List must hold nothing but privileged objects. The callers pass
    // the schema's tables, views, procedures and functions.
    auto& Object = static_cast<TNOXPrivilegedConfigObject&>(*List.Objects(i));
    // There is no NewRow or PostRow here: AddPrivilegeRows is handed the whole object and writes
    // its rows itself, so this must not be called with a row already begun.
    if (FRows->Visible(Object)) FRows->AddPrivilegeRows(Object);
  }
}

void TNOXInformationSchema::LoadTablePrivileges() { AddPrivilegeRowsOf(Schema().Tables()); }

void TNOXInformationSchema::LoadTableColumns() {
  ForEachVisibleTable([&](TNOXBaseTable& Table) {
    TNOXColumns& Columns = Table.Columns();
    for (int32_t c = 0; c < Columns.Count(); ++c) {
      TNOXColumn& Column = *Columns.GetColumn(c);
      // Hidden columns are skipped here and in the view columns, index rows and dependency rows,
      // so an internal column does not appear in one table and lack its entry in another.
      if (Column.Hidden()) continue;
      FRows->NewRow();
      FRows->SetText(u"TableName", Table.GetName());
      FRows->SetText(u"Name", Column.GetName());
      FRows->SetTextWhenSet(u"Description", Column.Description());
      FRows->SetTypeColumns(Column.DataType(), Column.SubType(), Column.Length(), Column.Scale(),
                            Column.Collation(), true);
      // BlobCompression is written for the type dtBlob alone; columns of other types leave it
      // unset.
      if (Column.DataType() == dtBlob) FRows->SetInteger(u"BlobCompression", Column.BlobCompression());
      FRows->SetBoolean(u"Nullable", !Column.Required());
      // Error code 0 means that the column has no error of its own, and then ErrorCode and
      // ErrorMessage both stay unset.
      if (Column.ErrorCode() != 0) {
        FRows->SetInteger(u"ErrorCode", Column.ErrorCode());
        FRows->SetTextWhenSet(u"ErrorMessage", Column.ErrorMessage());
      }
      // The four cases exclude each other and the first match wins, so their order decides what a
      // column with several traits shows. One that reported both Computed and Defaulted would show
      // its ComputeExpr and no DefaultExpr. A column with none of the traits sets none of these
      // fields.
      if (Column.Generated()) {
        FRows->SetBoolean(u"Generated", true);
        FRows->SetText(u"GeneratedWhen", u"Always");
        FRows->SetTextWhenSet(u"GenerateExpr", Column.GenerateExpression());
      } else if (Column.Identity()) {
        // An identity column counts as generated too. With DefaultIdentity, a seed of 1 and an
        // increment of 5, the row reads Generated true, GeneratedWhen "By Default", Identity true,
        // IdentitySeed 1, IdentityIncrement 5. GenerateExpr stays unset, so a reader tells the two
        // kinds apart by Identity.
        FRows->SetBoolean(u"Generated", true);
        FRows->SetText(u"GeneratedWhen", Column.DefaultIdentity() ? u"By Default" : u"Always");
        FRows->SetBoolean(u"Identity", true);
        FRows->SetInteger(u"IdentitySeed", Column.SeedValue());
        FRows->SetInteger(u"IdentityIncrement", Column.IncrementValue());
      } else if (Column.Computed()) {
        FRows->SetBoolean(u"Computed", true);
        FRows->SetTextWhenSet(u"ComputeExpr", Column.ComputeExpression());
      } else if (Column.Defaulted()) {
        FRows->SetTextWhenSet(u"DefaultExpr", Column.DefaultExpression());
      }
      // The position is the column's own, not the loop counter, so skipping hidden columns doesn't
      // renumber the rest: of positions 1, 2 and 3 with the second hidden, the rows show 1 and 3.
      FRows->SetInteger(u"OrdinalPos", Column.Position());
      FRows->SetText(u"CreateSQL", Column.GetCreateSQL(true, false, false));
      FRows->SetText(u"DropSQL", Column.GetDropSQL(true, false));
      FRows->PostRow();
    }
  });
}

void TNOXInformationSchema::LoadConstraints() {
  ForEachVisibleTable([&](TNOXBaseTable& Table) {
    TNOXConstraints& Constraints = Table.Constraints();
    for (int32_t c = 0; c < Constraints.Count(); ++c) {
      auto& Constraint = static_cast<TNOXConstraint&>(*Constraints.Objects(c));
      if (Constraint.Hidden()) continue;
      FRows->NewRow();
      FRows->SetText(u"TableName", Table.GetName());
      FRows->SetText(u"Name", Constraint.GetName());
      FRows->SetTextWhenSet(u"Description", Constraint.Description());
      FRows->SetText(u"Type", Constraint.GetCreateConstraintTypeName());
      // A check constraint has no enforcing index to show. For the other types EnforcingIndexSet
      // is asked first, because the index is dereferenced straight away.
      if (Constraint.ConstraintType() != ctCheck && Constraint.EnforcingIndexSet())
        FRows->SetText(u"EnforcingIndex", Constraint.GetEnforcingIndex()->GetName());
      if (Constraint.ConstraintType() == ctForeignKey) {
        // The target table and the target constraint are looked up separately and either may be
        // null. The row is still written then, without that name, so the foreign key remains
        // listed with its actions.
        if (TNOXBaseTable* Target = Constraint.GetTargetTable()) FRows->SetText(u"TargetTable", Target->GetName());
        if (TNOXConstraint* Target = Constraint.GetTargetTableConstraint())
          FRows->SetText(u"TargetTableConstraint", Target->GetName());
        FRows->SetText(u"UpdateAction", GetCreateActionName(Constraint.UpdateAction()));
        FRows->SetText(u"DeleteAction", GetCreateActionName(Constraint.DeleteAction()));
      } else if (Constraint.ConstraintType() == ctCheck) {
        FRows->SetTextWhenSet(u"CheckExpr", Constraint.CheckExpression());
        // Constraint errors are shown for check constraints alone, and, as with columns, code 0
        // leaves both error fields unset.
        if (Constraint.ErrorCode() != 0) {
          FRows->SetInteger(u"ErrorCode", Constraint.ErrorCode());
          FRows->SetTextWhenSet(u"ErrorMessage", Constraint.ErrorMessage());
        }
      }
      FRows->SetText(u"CreateSQL", Constraint.GetCreateSQL(true, false, false));
      FRows->SetText(u"DropSQL", Constraint.GetDropSQL(true, false));
      FRows->PostRow();
    }
  });
}

void TNOXInformationSchema::LoadConstraintColumns() {
  ForEachVisibleTable([&](TNOXBaseTable& Table) {
    TNOXConstraints& Constraints = Table.Constraints();
    for (int32_t c = 0; c < Constraints.Count(); ++c) {
      auto& Constraint = static_cast<TNOXConstraint&>(*Constraints.Objects(c));
      TNOXConstraintColumns* Parts = Constraint.ConstraintColumns();
      // A constraint may have no column list at all, in which case ConstraintColumns returns null.
      // This test must stay before the inner loop, which dereferences the pointer.
      if (Constraint.Hidden() || Parts == nullptr) continue;
      for (int32_t p = 0; p < Parts->Count(); ++p) {
        auto& Part = static_cast<TNOXConstraintColumn&>(*Parts->Objects(p));
        FRows->NewRow();
        FRows->SetText(u"TableName", Table.GetName());
        FRows->SetText(u"ConstraintName", Constraint.GetName());
        FRows->SetText(u"ColumnName", Part.GetColumn()->GetName());
        FRows->SetInteger(u"OrdinalPos", Part.Position());
        FRows->PostRow();
      }
    }
  });
}

// Serves tables and views alike. OwnerColumn is the name of the column that takes the owner's
// name, "TableName" or "ViewName", and has to exist in the table being filled. With TableIndexes
// false, as for views, the type is always "Index" and the constraint and text index columns are
// not written.
void TNOXInformationSchema::AddIndexRows(TNOXVirtualTable& Table, StringView OwnerColumn, bool TableIndexes) {
  TNOXIndexes& Indexes = Table.Indexes();
  for (int32_t x = 0; x < Indexes.Count(); ++x) {
    TNOXIndex& Index = *Indexes.GetIndex(x);
    if (Index.Hidden()) continue;
    FRows->NewRow();
    FRows->SetText(OwnerColumn, Table.GetName());
    FRows->SetText(u"Name", Index.GetName());
    FRows->SetTextWhenSet(u"Description", Index.Description());
    FRows->SetText(u"Type", IndexTypeName(TableIndexes ? Index.IndexType() : itPlain));
    // The range test depends on the order of the index type constants: primary key 1, foreign key
    // 2 and unique 3 lie inside it, plain 0 and text 4 outside. A new type put between them would
    // be taken for a constraint's index.
    if (TableIndexes && Index.IndexType() >= itPrimaryKey && Index.IndexType() <= itUnique)
      if (TNOXConstraint* Owner = Index.GetOwnerConstraint()) FRows->SetText(u"OwnerConstraint", Owner->GetName());
    if (TableIndexes && Index.IndexType() == itText) {
      FRows->SetInteger(u"IndexedWordLength", Index.TextWordLength());
      // The filter type column and the word generator are both optional; a text index without them
      // still shows its IndexedWordLength.
      if (TNOXColumn* FilterType = Index.GetTextFilterTypeColumn())
        FRows->SetText(u"FilterTypeColumn", FilterType->GetName());
      if (TNOXWordGenerator* Generator = Index.GetWordGenerator())
        FRows->SetText(u"WordGenerator", Generator->GetName());
    }
    FRows->SetText(u"CreateSQL", Index.GetCreateSQL(true, false, false));
    FRows->SetText(u"DropSQL", Index.GetDropSQL(true, false));
    FRows->PostRow();
  }
}

void TNOXInformationSchema::AddIndexColumnRows(TNOXVirtualTable& Table, StringView OwnerColumn) {
  TNOXIndexes& Indexes = Table.Indexes();
  for (int32_t x = 0; x < Indexes.Count(); ++x) {
    TNOXIndex& Index = *Indexes.GetIndex(x);
    if (Index.Hidden()) continue;
    TNOXIndexColumns& Parts = Index.IndexColumns();
    // One row for each column of each index: a table with one index on two columns and another on
    // a single column gives three rows. IndexName together with OrdinalPos puts them back in
    // order.
    for (int32_t p = 0; p < Parts.Count(); ++p) {
      auto& Part = static_cast<TNOXIndexColumn&>(*Parts.Objects(p));
      TNOXColumn& Column = *Part.GetSourceColumn();
      FRows->NewRow();
      FRows->SetText(OwnerColumn, Table.GetName());
      FRows->SetText(u"IndexName", Index.GetName());
      FRows->SetText(u"ColumnName", Column.GetName());
      FRows->SetBoolean(u"Descending", Part.Descending());
      // The data type comes from the source column but the collation from the index column, since
      // an index may sort by a collation other than the column's own.
      FRows->SetCollation(Column.DataType(), Column.SubType(), Part.Collation());
      FRows->SetInteger(u"OrdinalPos", Part.Position());
      FRows->PostRow();
    }
  }
}

void TNOXInformationSchema::LoadIndexes() {
  TNOXBaseTables& Tables = Schema().Tables();
  // The table's visibility has to be tested here, because AddIndexRows looks at nothing but the
  // Hidden mark of the indexes. The three fillers for index columns and view indexes do the same.
  for (int32_t i = 0; i < Tables.Count(); ++i)
    if (FRows->Visible(*Tables.GetTable(i))) AddIndexRows(*Tables.GetTable(i), u"TableName", true);
}

void TNOXInformationSchema::LoadIndexColumns() {
  TNOXBaseTables& Tables = Schema().Tables();
  for (int32_t i = 0; i < Tables.Count(); ++i)
    if (FRows->Visible(*Tables.GetTable(i))) AddIndexColumnRows(*Tables.GetTable(i), u"TableName");
}

// ---- Triggers ----------------------------------------------------------------------------------------------

void TNOXInformationSchema::LoadTriggers() {
  // Disabled triggers are listed as well and told apart by the Enabled column. The trigger's
  // condition, definition and SQL texts need no more than a visible table, in line with
  // SQLTextVisible.
  ForEachVisibleTable([&](TNOXBaseTable& Table) {
    TNOXTriggers& Triggers = Table.Triggers();
    for (int32_t t = 0; t < Triggers.Count(); ++t) {
      auto& Trigger = static_cast<TNOXTrigger&>(*Triggers.Objects(t));
      FRows->NewRow();
      FRows->SetText(u"TableName", Table.GetName());
      FRows->SetText(u"Name", Trigger.GetName());
      FRows->SetTextWhenSet(u"Description", Trigger.Description());
      FRows->SetText(u"ActionTime", Trigger.ActionTimeName());
      FRows->SetText(u"ActionType", Trigger.ActionTypeName());
      FRows->SetTextWhenSet(u"Condition", Trigger.ConditionExpr().Expression());
      FRows->SetTextWhenSet(u"Definition", Trigger.Definition().Expression());
      FRows->SetBoolean(u"Enabled", Trigger.Enabled());
      FRows->SetInteger(u"OrdinalPos", Trigger.Position());
      FRows->SetText(u"CreateSQL", Trigger.GetCreateSQL(true, false, false));
      FRows->SetText(u"DropSQL", Trigger.GetDropSQL(true, false));
      FRows->PostRow();
    }
  });
}

void TNOXInformationSchema::LoadTriggerColumns() {
  ForEachVisibleTable([&](TNOXBaseTable& Table) {
    TNOXTriggers& Triggers = Table.Triggers();
    for (int32_t t = 0; t < Triggers.Count(); ++t) {
      auto& Trigger = static_cast<TNOXTrigger&>(*Triggers.Objects(t));
      TNOXTriggerColumns& Parts = Trigger.TriggerColumns();
      // A trigger that names no columns gives no rows here, so its absence from TriggerColumns
      // doesn't mean that it doesn't exist; Triggers lists it all the same.
      for (int32_t p = 0; p < Parts.Count(); ++p) {
        auto& Part = static_cast<TNOXTriggerColumn&>(*Parts.Objects(p));
        FRows->NewRow();
        FRows->SetText(u"TableName", Table.GetName());
        FRows->SetText(u"TriggerName", Trigger.GetName());
        FRows->SetText(u"ColumnName", Part.GetColumn()->GetName());
        FRows->SetInteger(u"OrdinalPos", Part.Position());
        FRows->PostRow();
      }
    }
  });
}

// ---- Views --------------------------------------------------------------------------------------------------

void TNOXInformationSchema::LoadViews() {
  TNOXViews& Views = Schema().Views();
  for (int32_t i = 0; i < Views.Count(); ++i) {
    TNOXView& View = *Views.GetView(i);
    if (!FRows->Visible(View)) continue;
    // Asked once for the row and used twice below, so Definition, CreateSQL and DropSQL are shown
    // or withheld together. A user who may see the view without owning it gets the row with these
    // three unset, unless he is an administrator.
    const bool ShowDefinition = DefinitionVisible(View);
    FRows->NewRow();
    FRows->SetText(u"Name", View.GetName());
    FRows->SetTextWhenSet(u"Description", View.Description());
    FRows->SetTextWhenSet(u"Attributes", View.Attributes());
    FRows->SetDecimal(u"Version", View.UserVersion());
    if (ShowDefinition) FRows->SetTextWhenSet(u"Definition", View.Definition().Expression());
    FRows->SetBoolean(u"Updateable", View.Updateable());
    FRows->SetBoolean(u"WithCheck", View.WithCheck());
    if (ShowDefinition) {
      FRows->SetText(u"CreateSQL", View.GetCreateSQL(true, false, false));
      FRows->SetText(u"DropSQL", View.GetDropSQL(true, false));
    }
    FRows->PostRow();
  }
}

void TNOXInformationSchema::LoadTemporaryViews() {
  TNOXTemporaryViews& Views = Schema().TemporaryViews();
  for (int32_t i = 0; i < Views.Count(); ++i) {
    TNOXView& View = *Views.GetView(i);
    if (!FRows->Visible(View)) continue;
    FRows->NewRow();
    // Temporary views are listed by their internal name, unlike the other objects, which use
    // GetName. They have no CreateSQL or DropSQL here, so the definition is the one text that
    // depends on DefinitionVisible.
    FRows->SetText(u"Name", View.InternalName());
    FRows->SetTextWhenSet(u"Description", View.Description());
    if (DefinitionVisible(View)) FRows->SetTextWhenSet(u"Definition", View.Definition().Expression());
    FRows->SetBoolean(u"Updateable", View.Updateable());
    FRows->PostRow();
  }
}

void TNOXInformationSchema::LoadViewPrivileges() { AddPrivilegeRowsOf(Schema().Views()); }

void TNOXInformationSchema::LoadViewColumns() {
  TNOXViews& Views = Schema().Views();
  for (int32_t i = 0; i < Views.Count(); ++i) {
    TNOXView& View = *Views.GetView(i);
    // The view's visibility decides for all its columns. DefinitionVisible is not asked, so names,
    // origins and types are shown even to a user who can't read the view's definition.
    if (!FRows->Visible(View)) continue;
    TNOXColumns& Columns = View.Columns();
    for (int32_t c = 0; c < Columns.Count(); ++c) {
      TNOXColumn& Column = *Columns.GetColumn(c);
      if (Column.Hidden()) continue;
      FRows->NewRow();
      FRows->SetText(u"ViewName", View.GetName());
      FRows->SetText(u"Name", Column.GetName());
      FRows->SetTextWhenSet(u"Origin", Column.Origin());
      FRows->SetTypeColumns(Column.DataType(), Column.SubType(), Column.Length(), Column.Scale(),
                            Column.Collation(), true);
      FRows->SetInteger(u"OrdinalPos", Column.Position());
      FRows->PostRow();
    }
  }
}

void TNOXInformationSchema::LoadViewIndexes() {
  TNOXViews& Views = Schema().Views();
  // Passing false for TableIndexes keeps AddIndexRows away from the owning constraint and text
  // index columns.
  for (int32_t i = 0; i < Views.Count(); ++i)
    if (FRows->Visible(*Views.GetView(i))) AddIndexRows(*Views.GetView(i), u"ViewName", false);
}

void TNOXInformationSchema::LoadViewIndexColumns() {
  TNOXViews& Views = Schema().Views();
  for (int32_t i = 0; i < Views.Count(); ++i)
    if (FRows->Visible(*Views.GetView(i))) AddIndexColumnRows(*Views.GetView(i), u"ViewName");
}

// ---- Procedures and functions ----------------------------------------------------------------------------------

void TNOXInformationSchema::SetRoutineRow(TNOXRoutine& Routine) {
  // Like SetTableRow, this fills a row begun by the caller and leaves the posting to it. The
  // definition and both SQL texts follow the one answer taken here, while name, module and
  // parameter count are shown to anyone who may see the routine.
  const bool ShowDefinition = DefinitionVisible(Routine);
  FRows->SetText(u"Name", Routine.GetName());
  FRows->SetTextWhenSet(u"Description", Routine.Description());
  FRows->SetTextWhenSet(u"Attributes", Routine.Attributes());
  FRows->SetDecimal(u"Version", Routine.UserVersion());
  // Any implementation type other than itExternal is shown as "SQL", so a further type would need
  // a case of its own here.
  FRows->SetText(u"Implementation", Routine.ImplementationType() == itExternal ? u"External" : u"SQL");
  if (ShowDefinition) FRows->SetTextWhenSet(u"Definition", Routine.Definition().Expression());
  FRows->SetTextWhenSet(u"ModuleName", Routine.ModuleName());
  FRows->SetInteger(u"NumParams", Routine.Params().Count());
  if (ShowDefinition) {
    FRows->SetText(u"CreateSQL", Routine.GetCreateSQL(true, false, false));
    FRows->SetText(u"DropSQL", Routine.GetDropSQL(true, false));
  }
}

void TNOXInformationSchema::AddParamRows(TNOXConfigObjects& List, StringView OwnerColumn) {
  for (int32_t i = 0; i < List.Count(); ++i) {
    // The cast is unchecked: List must be a list of routines, as the procedures and functions
    // passed by the two callers are.
    auto& Routine = static_cast<TNOXRoutine&>(*List.Objects(i));
    if (!FRows->Visible(Routine)) continue;
    TNOXRoutineParams& Params = Routine.Params();
    // A routine without parameters adds no row. The rows follow the routine's visibility alone, so
    // a user can learn how to call a routine whose definition he may not read.
    for (int32_t p = 0; p < Params.Count(); ++p) {
      TNOXRoutineParam& Param = *Params.GetParam(p);
      FRows->NewRow();
      FRows->SetText(OwnerColumn, Routine.GetName());
      FRows->SetText(u"Name", Param.GetName());
      FRows->SetTextWhenSet(u"Description", Param.Description());
      FRows->SetParamMode(Param.ParamType());
      FRows->SetTypeColumns(Param.DataType(), Param.SubType(), Param.Length(), Param.Scale(), Param.Collation(),
                            true);
      FRows->SetInteger(u"OrdinalPos", Param.Position());
      FRows->PostRow();
    }
  }
}

void TNOXInformationSchema::LoadProcedures() {
  TNOXProcedures& Procedures = Schema().Procedures();
  for (int32_t i = 0; i < Procedures.Count(); ++i) {
    TNOXProcedure& Procedure = *Procedures.GetProcedure(i);
    if (!FRows->Visible(Procedure)) continue;
    FRows->NewRow();
    SetRoutineRow(Procedure);
    FRows->PostRow();
  }
}

void TNOXInformationSchema::LoadProcedurePrivileges() { AddPrivilegeRowsOf(Schema().Procedures()); }

void TNOXInformationSchema::LoadProcedureParams() { AddParamRows(Schema().Procedures(), u"ProcedureName"); }

void TNOXInformationSchema::LoadFunctions() {
  TNOXFunctions& Functions = Schema().Functions();
  for (int32_t i = 0; i < Functions.Count(); ++i) {
    TNOXFunction& Function = *Functions.GetFunction(i);
    if (!FRows->Visible(Function)) continue;
    FRows->NewRow();
    SetRoutineRow(Function);
    // A function's row carries the type of its result, which is what sets it apart from a
    // procedure's. It is written after SetRoutineRow and before PostRow, so that it lands in the
    // same row.
    const TNOXRoutineParam& Result = Function.ResultParam();
    FRows->SetTypeColumns(Result.DataType(), Result.SubType(), Result.Length(), Result.Scale(), Result.Collation(),
                          false);
    FRows->PostRow();
  }
}

void TNOXInformationSchema::LoadFunctionPrivileges() { AddPrivilegeRowsOf(Schema().Functions()); }

// The owner's name goes to "FunctionName" here and to "ProcedureName" for procedures; the rest of
// the row is the same, so a change in AddParamRows affects both tables.
void TNOXInformationSchema::LoadFunctionParams() { AddParamRows(Schema().Functions(), u"FunctionName"); }

}  // namespace nox
