// Builds catalog tables for tests: columns of any type and option, key, unique, foreign-key and
// check constraints, and plain and text indexes, the way DDL execution fills them.
#pragma once

#include <initializer_list>
#include <memory>

#include "noxcolumns.h"
#include "noxconstraints.h"
#include "noxindexes.h"
#include "noxschemas.h"
#include "noxtables.h"
#include "noxtype.h"

namespace nox::test {

class TTableBuilder {
public:
  // A new table named Name in List (the schema's tables by default).
  TTableBuilder(TNOXBaseTables& List, StringView Name) {
    auto Table = std::unique_ptr<TNOXBaseTable>(static_cast<TNOXBaseTable*>(List.GetNewObject(nullptr)));
    Table->SetName(Name);
    Table->CreateSystemColumns();
    List.Add(Table.get());
    FTable = Table.release();
  }

  // Adds to an existing table.
  explicit TTableBuilder(TNOXBaseTable& Existing) : FTable(&Existing) {}

  TNOXBaseTable& Table() const { return *FTable; }

  // Adds a column; Setup fills type and options before it enters the list.
  template <class F>
  TNOXColumn* Column(StringView Name, int32_t DataType, F&& Setup) {
    TNOXColumns& Columns = FTable->Columns();
    auto Column = std::unique_ptr<TNOXColumn>(static_cast<TNOXColumn*>(Columns.GetNewObject()));
    Column->SetName(Name);
    Column->SetDataType(DataType);
    Setup(*Column);
    Columns.Add(Column.get());
    return Column.release();
  }
  TNOXColumn* Column(StringView Name, int32_t DataType) {
    return Column(Name, DataType, [](TNOXColumn&) {});
  }

  // Adds a constraint of Type on Columns; Setup fills the rest (targets, check text) before it
  // enters the list.
  template <class F>
  TNOXConstraint* Constraint(StringView Name, int32_t Type, std::initializer_list<TNOXColumn*> Columns, F&& Setup) {
    TNOXConstraints& List = FTable->Constraints();
    auto Constraint = std::unique_ptr<TNOXConstraint>(static_cast<TNOXConstraint*>(List.GetNewObject()));
    Constraint->SetName(Name);
    Constraint->SetConstraintType(Type);
    Setup(*Constraint);
    List.Add(Constraint.get());
    TNOXConstraint* Added = Constraint.release();
    if (TNOXConstraintColumns* Parts = Added->ConstraintColumns())
      for (TNOXColumn* Column : Columns) {
        auto Part = std::unique_ptr<TNOXConstraintColumn>(static_cast<TNOXConstraintColumn*>(Parts->GetNewObject()));
        Parts->Add(Part.get());
        Part.release()->SetColumn(Column);
      }
    return Added;
  }
  TNOXConstraint* Constraint(StringView Name, int32_t Type, std::initializer_list<TNOXColumn*> Columns) {
    return Constraint(Name, Type, Columns, [](TNOXConstraint&) {});
  }

  // A foreign key on Columns referencing TargetColumns of Target's key constraint.
  TNOXConstraint* ForeignKey(StringView Name, std::initializer_list<TNOXColumn*> Columns, TNOXBaseTable& Target,
                             TNOXConstraint* TargetKey, std::initializer_list<TNOXColumn*> TargetColumns) {
    TNOXConstraint* Key = Constraint(Name, ctForeignKey, Columns, [&](TNOXConstraint& C) {
      C.SetTargetTable(&Target);
      C.SetTargetTableConstraint(TargetKey);
    });
    TNOXTargetTableColumns* Parts = Key->TargetTableColumns();
    for (TNOXColumn* Column : TargetColumns) {
      auto Part = std::unique_ptr<TNOXTargetTableColumn>(static_cast<TNOXTargetTableColumn*>(Parts->GetNewObject()));
      Parts->Add(Part.get());
      Part.release()->SetTargetColumn(Column);
    }
    return Key;
  }

  // Adds an index of Type on Columns; the columns also in Descending sort descending.
  TNOXIndex* Index(StringView Name, int32_t Type, std::initializer_list<TNOXColumn*> Columns,
                   std::initializer_list<TNOXColumn*> Descending = {}) {
    TNOXIndexes& List = FTable->Indexes();
    auto Index = std::unique_ptr<TNOXIndex>(static_cast<TNOXIndex*>(List.GetNewObject()));
    Index->SetName(Name);
    Index->SetIndexType(Type);
    for (TNOXColumn* Column : Columns) {
      auto Part = std::unique_ptr<TNOXIndexColumn>(static_cast<TNOXIndexColumn*>(Index->IndexColumns().GetNewObject()));
      Part->SetSourceColumn(Column);
      for (TNOXColumn* Down : Descending)
        if (Down == Column) Part->SetDescending(true);
      Index->IndexColumns().Add(Part.release());
    }
    List.Add(Index.get());
    return Index.release();
  }

private:
  TNOXBaseTable* FTable;
};

}  // namespace nox::test
