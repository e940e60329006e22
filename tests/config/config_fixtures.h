// Small configuration models for the tests: a root that hands out IDs and records removals, named
// items that can reference each other, lists of them, an owner that gives a list a parent name, a
// lock manager that keeps its session slot, and a temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <vector>

#include "noxerror.h"
#include "noxlockable.h"
#include "noxlockmgr.h"

namespace nox::test {

// A configuration root: IDs, version, character set and the change flag live here.
class TTestRoot : public TNOXLockableConfigObject {
public:
  explicit TTestRoot(int32_t CharacterSet = 1) : TNOXLockableConfigObject(nullptr), FCharacterSet(CharacterSet) {}
  int32_t GetConfigCharacterSet() const override { return FCharacterSet; }
  int64_t GetConfigVersion() const override { return Version; }
  bool GetModified() const override { return Modified; }
  void SetModified(bool Value) override { Modified = Value; }
  int32_t GetNextID() override {
    LastID = LastID == INT32_MAX ? 1 : LastID + 1;
    Modified = true;
    return LastID;
  }
  void DoObjectRemoved(TNOXConfigObject* Object) override { RemovedNames.push_back(Object->GetName()); }
  bool GetNameRequired() const override { return false; }
  bool GetNameValidation() const override { return false; }
  String GetTypeName() const override { return u"configuration"; }

  int64_t Version = 20500;
  bool Modified = false;
  int32_t LastID = 2;
  std::vector<String> RemovedNames;

private:
  int32_t FCharacterSet;
};

// A named item that may reference other items of its list and produce ALTER text.
class TTestItem : public TNOXLockableConfigObject {
public:
  explicit TTestItem(TNOXConfigObject* OwnerConfig) : TNOXLockableConfigObject(OwnerConfig) {}
  String GetTypeName() const override { return u"item"; }
  bool GetUseAttributes() const override { return true; }

  // The items of the same list that reference this one.
  void DoUpdateDependencies() override {
    auto* List = dynamic_cast<TNOXConfigObjects*>(Parent());
    if (!List) return;
    for (int32_t i = 0; i < List->Count(); ++i) {
      auto* Other = static_cast<TTestItem*>(List->Objects(i));
      if (std::find(Other->Refs.begin(), Other->Refs.end(), this) != Other->Refs.end()) Dependencies().Add(Other);
    }
  }
  void BuildAlterSQL(TNOXAlterType AlterType, TNOXConfigObject* OtherObject, Char Terminator) override {
    if (AlterType == atAdd) AlterSQL = u"CREATE " + GetName() + Terminator;
    if (AlterType == atDrop) AlterSQL = u"DROP " + GetName() + Terminator;
    if (AlterType == atAlter)
      AlterSQL = OtherObject->Description() == Description() ? String() : u"ALTER " + GetName() + Terminator;
  }
  String GetAlterSQL() override { return AlterSQL; }

  std::vector<TTestItem*> Refs;
  String AlterSQL;
};

// A list of items with an adjustable maximum count.
class TTestItems : public TNOXConfigObjects {
public:
  explicit TTestItems(TNOXConfigObject* OwnerConfig) : TNOXConfigObjects(OwnerConfig) {}
  TNOXConfigObject* CreateObject() override { return new TTestItem(Config()); }
  String GetTypeName() const override { return u"item"; }
  int32_t GetMaxCount() const override { return MaxCount; }

  // Adds a new item named Name and returns it.
  TTestItem* AddNamed(StringView Name, bool Temporary = false) {
    auto Item = std::make_unique<TTestItem>(Config());
    Item->SetName(Name);
    if (Temporary) Item->SetTemporary(true);
    Add(Item.get());
    return static_cast<TTestItem*>(Item.release());
  }
  TTestItem* Item(int32_t Index) const { return static_cast<TTestItem*>(Objects(Index)); }

  int32_t MaxCount = INT32_MAX;
};

// A selection of every item of one list.
class TTestSelection : public TNOXSelectedConfigObjects {
public:
  TTestSelection(TNOXConfigObject* OwnerConfig, TTestItems& Items)
      : TNOXSelectedConfigObjects(OwnerConfig), FItems(Items) {}
  void SelectObjects() override { FItems.AddToSelection(this); }
  TNOXConfigObject* GetNewObjectFor(TNOXConfigObject*) override { return FItems.CreateObject(); }

private:
  TTestItems& FItems;
};

// An object that owns a list, so that the list's elements have a parent type and name.
class TTestOwner : public TNOXLockableConfigObject {
public:
  TTestOwner(TNOXConfigObject* OwnerConfig, StringView Name) : TNOXLockableConfigObject(OwnerConfig), Items(OwnerConfig) {
    SetName(Name);
    Items.SetParent(this);
  }
  String GetTypeName() const override { return u"table"; }
  TTestItems Items;
};

// A fresh folder that is removed with the object.
class TTempFolder {
public:
  TTempFolder() {
    char Template[] = "/tmp/noxlockXXXXXX";
    FPath = mkdtemp(Template);
  }
  ~TTempFolder() { std::filesystem::remove_all(FPath); }
  String File(const char* Name) const { return FromUtf8(FPath + "/" + Name); }

private:
  std::string FPath;
};

// The configuration as a lockable object of its own lock file.
class TLockedRoot : public TTestRoot {
public:
  using TTestRoot::TTestRoot;
  int64_t GetLockOffset(TNOXLockType T) override { return GetLockArea(TNOXLockObjectKind::Config, T, 0).Offset; }
  int64_t GetLockRange(TNOXLockType T) override { return GetLockArea(TNOXLockObjectKind::Config, T, 0).Length; }
};

// One session's lock manager: keeps its slot number itself.
class TSessionLockManager : public TNOXLockManager {
public:
  TSessionLockManager(TNOXLockableConfigObject* Config, TNOXFileManager* Files, const String& FileName)
      : TNOXLockManager(Config, Files) {
    SetFileName(FileName);
  }
  int32_t GetSessionLockSlot() override { return Slot; }
  void SetSessionLockSlot(int32_t Value) override { Slot = Value; }
  int32_t Slot = 0;
};

// The bare message of the ENOXException that Action raises, with its code checked.
template <class F>
inline String ErrorOf(int32_t Code, F&& Action) {
  try {
    Action();
  } catch (const ENOXException& E) {
    EXPECT_EQ(E.ErrorCode(), Code) << ToUtf8(E.ErrorMsg());
    return E.ErrorMsg();
  }
  ADD_FAILURE() << "no exception";
  return {};
}

}  // namespace nox::test
