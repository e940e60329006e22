// Lists of values and key values.
//
// `TNOXValues` is an ordered list of `TNOXValue` pointers that either owns its values (frees them)
// or only refers to values owned elsewhere; ownership is fixed at construction. The slot array
// grows in steps of 8 and slots from Count up are always null.
//
// Record (`Save`/`Load`): int32 count, then each value's own record (noxvalue.h; a parameter's
// record carries its type information, noxparam.h). A key values record adds its int32 RowID.
#pragma once

#include <memory>
#include <vector>

#include "noxdefs.h"

namespace nox {

class TNOXKeyValues;
class TNOXMemoryStream;
class TNOXValue;

class TNOXValues {
public:
  // An empty owning list.
  explicit TNOXValues(int32_t characterSetToUse) : TNOXValues(characterSetToUse, true) {}
  virtual ~TNOXValues();
  TNOXValues(const TNOXValues&) = delete;
  TNOXValues& operator=(const TNOXValues&) = delete;

  int32_t CharacterSet() const { return FCharacterSet; }
  bool OwnsValues() const { return FOwnsValues; }
  int32_t Count() const { return FCount; }
  int32_t Capacity() const { return FCapacity; }
  // The value at 0 <= index < Count.
  TNOXValue& operator[](int32_t index) const { return *FItems[static_cast<size_t>(index)]; }
  TNOXValue* Item(int32_t index) const { return FItems[static_cast<size_t>(index)]; }

  // The value to create for an empty position while loading; none in the base.
  virtual std::unique_ptr<TNOXValue> CreateValue(int32_t index);
  // Sets the slot count (rounded up to 8); shrinking below Count frees (owning) or drops values.
  void SetCapacity(int32_t value);
  // Stores Count only; no slots are created or freed.
  virtual void SetCount(int32_t value) { FCount = value; }
  // Appends value (taken over by an owning list).
  virtual void Add(TNOXValue* value);
  // Inserts value at 0 <= insertPos <= Count; later values move up.
  virtual void Insert(int32_t insertPos, TNOXValue* value);
  // Removes the value at deletePos without freeing it, also in an owning list.
  virtual void Delete(int32_t deletePos);
  // Empties the list without freeing any value.
  virtual void DeleteAll();
  // Makes every value NULL.
  virtual void Clear();
  // Owning: assigns value by value over the smaller count. Not owning: refers to the same values.
  virtual void Assign(const TNOXValues& fromValues);
  // -1, 0 or 1 over the smaller count; partialLength applies to the other list's last position.
  virtual int32_t Compare(const TNOXValues& valuesToCompare, int32_t partialLength, bool caseInsensitive) const;
  // Binary search of a sorted list: 0 with valueIndex the match, else -1 or 1 with valueIndex the
  // insertion position.
  int32_t FindValue(const TNOXValue& value, int32_t findCollation, int32_t& valueIndex) const;
  // Sorts the values by their Compare (not stable).
  void Sort(int32_t sortCollation);
  // Writes the count and each value's record.
  virtual void Save(TNOXMemoryStream& stream) const;
  // Reads a list record into the existing values, creating missing ones in an owning list.
  virtual void Load(TNOXMemoryStream& stream);
  // This list as key values (with a RowID), nullptr for a plain list; no class walk, as an index
  // insert asks it for every key.
  virtual const TNOXKeyValues* AsKeyValues() const { return nullptr; }

protected:
  TNOXValues(int32_t characterSetToUse, bool ownsValues);
  // Frees (owning) or drops the values from Count-1 down to newCount; Count becomes newCount.
  void ShrinkCount(int32_t newCount);
  // Frees an owning list's values from the last to the first and empties it.
  void FreeValues();
  // Compares the value at position i with the other list's, as Compare does.
  int32_t CompareAt(const TNOXValues& other, int32_t i, int32_t partialLength, bool caseInsensitive,
                    int32_t collation) const;

private:
  void QuickSort(int32_t low, int32_t high, int32_t sortCollation);

  int32_t FCharacterSet;
  bool FOwnsValues;
  std::vector<TNOXValue*> FItems;  // FCapacity slots; owned values are freed by this list
  int32_t FCapacity = 0;
  int32_t FCount = 0;
};

// The values of an index key, a bookmark or a range bound: a RowID, and per position a collation
// and a direction, which subclasses supply from the index or cursor they belong to.
class TNOXKeyValues : public TNOXValues {
public:
  // An empty list that refers to values owned elsewhere.
  explicit TNOXKeyValues(int32_t characterSetToUse) : TNOXValues(characterSetToUse, false) {}

  virtual int32_t GetColumnCollation(int32_t index) const = 0;
  virtual bool GetColumnDescending(int32_t index) const = 0;
  virtual int32_t GetRowID() const = 0;
  virtual void SetRowID(int32_t value) = 0;

  // The base's Assign, then the RowID of another key.
  void Assign(const TNOXValues& fromValues) override;
  // Compares by the column collations; descending columns compare reversed; two empty keys give -1.
  int32_t Compare(const TNOXValues& valuesToCompare, int32_t partialLength, bool caseInsensitive) const override;
  void Save(TNOXMemoryStream& stream) const override;
  void Load(TNOXMemoryStream& stream) override;
  const TNOXKeyValues* AsKeyValues() const final { return this; }

protected:
  // For the contained key forms that own their values.
  TNOXKeyValues(int32_t characterSetToUse, bool ownsValues) : TNOXValues(characterSetToUse, ownsValues) {}
};

}  // namespace nox
