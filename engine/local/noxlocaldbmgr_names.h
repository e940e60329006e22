// The name spaces the database DDL keeps for renames: a schema's tables, temporary tables, views and
// temporary views share one, and so do its functions and procedures (a create checks them through
// the lists' duplicate checks; a rename through these).
#pragma once

#include <initializer_list>

#include "noxroutines.h"
#include "noxschemas.h"
#include "noxtablelists.h"
#include "noxviews.h"

namespace nox {

// Raises the 400 of the list of Lists that holds an object other than Object named NewName.
inline void CheckNameFree(std::initializer_list<TNOXConfigObjects*> Lists, const TNOXConfigObject* Object,
                          StringView NewName) {
  for (TNOXConfigObjects* List : Lists) {
    TNOXConfigObject* Existing = List->FindByName(NewName, false);
    if (Existing != nullptr && Existing != Object) List->AlreadyExistsError(Existing);
  }
}

// 400 when a table, temporary table, view or temporary view of Schema other than Object is named NewName.
inline void CheckTableOrViewNameFree(TNOXSchema& Schema, const TNOXConfigObject* Object, StringView NewName) {
  CheckNameFree({&Schema.Tables(), &Schema.TemporaryTables(), &Schema.Views(), &Schema.TemporaryViews()}, Object,
                NewName);
}

// 400 when a function or procedure of Schema other than Object is named NewName.
inline void CheckRoutineNameFree(TNOXSchema& Schema, const TNOXConfigObject* Object, StringView NewName) {
  CheckNameFree({&Schema.Functions(), &Schema.Procedures()}, Object, NewName);
}

}  // namespace nox
