// Value lists and key values: slots and ownership, compare, find, sort, and their records.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "noxcollation.h"
#include "noxerror.h"
#include "noxstream.h"
#include "noxtype.h"
#include "noxvalue.h"
#include "noxvalues.h"

namespace nox {
namespace {


// A contained value that counts its live instances, so tests see what a list frees.
class CountedValue : public TNOXContainedValue {
public:
  // Shared by all tests in the program, so a test that reads it has to set it to 0 first.
  static inline int Live = 0;
  explicit CountedValue(int32_t type = dtInteger) : TNOXContainedValue(csUnicode) {
    ++Live;
    SetDataType(type);
  }
  // Runs through the base class's virtual destructor too, so values freed by a list or by a
  // unique_ptr to TNOXValue are counted.
  ~CountedValue() override { --Live; }
};

// Returns a bare pointer because the list that receives it takes over ownership. Added to a list
// that does not own its values, it would leak.
TNOXValue* IntValue(int32_t v) {
  auto* value = new CountedValue();
  value->SetAsInteger(v);
  return value;
}

// An owning list that creates Integer values while loading.
class IntegerValues : public TNOXValues {
public:
  // Ownership is the default of the base constructor; ReferringValues below turns it off with
  // false.
  IntegerValues() : TNOXValues(csUnicode) {}
  // The list calls this when a record holds more values than it has slots. The index is ignored,
  // as every position is an Integer.
  std::unique_ptr<TNOXValue> CreateValue(int32_t) override { return std::make_unique<CountedValue>(); }
};

// Key values with fixed directions and a stored RowID.
class TestKey : public TNOXKeyValues {
public:
  // Takes one direction for each column. GetColumnDescending indexes the vector without a check,
  // so a key must not hold more values than it has directions.
  explicit TestKey(std::vector<bool> descending, int32_t collation = 0)
      : TNOXKeyValues(csUnicode, true), FDescending(std::move(descending)), FCollation(collation) {}
  std::unique_ptr<TNOXValue> CreateValue(int32_t) override { return std::make_unique<CountedValue>(); }
  int32_t GetColumnCollation(int32_t) const override { return FCollation; }
  bool GetColumnDescending(int32_t index) const override { return FDescending[static_cast<size_t>(index)]; }
  int32_t GetRowID() const override { return FRowID; }
  // Kept in a plain member, so that Load and Assign have somewhere to put the number that GetRowID
  // supplies.
  void SetRowID(int32_t value) override { FRowID = value; }

private:
  std::vector<bool> FDescending;
  int32_t FCollation;
  int32_t FRowID = 0;
};

template <typename List>
void Fill(List& list, std::initializer_list<int32_t> values) {
  for (int32_t v : values) list.Add(IntValue(v));
}

TEST(Values, CapacityFollowsCountInStepsOfEight) {
  IntegerValues list;
  // A larger reserve does not last: after three additions the capacity is back at 8, the smallest
  // step that holds them.
  list.SetCapacity(32);
  Fill(list, {1, 2, 3});
  EXPECT_EQ(list.Capacity(), 8);
  list.Add(IntValue(4));
  EXPECT_EQ(list.Capacity(), 8);
  EXPECT_EQ(list.Count(), 4);
  // Five more make nine values, one beyond the first step, so the capacity becomes 16.
  for (int i = 0; i < 5; ++i) list.Add(IntValue(i));
  EXPECT_EQ(list.Capacity(), 16);
}

TEST(Values, OwningListFreesOnlyWhatItStillHolds) {
  CountedValue::Live = 0;
  {
    IntegerValues list;
    Fill(list, {1, 2, 3, 4, 5});
    // The pointer has to be taken over before Delete, which removes the slot without freeing the
    // value. The count stays at 5: four in the list and this one.
    std::unique_ptr<TNOXValue> removed(list.Item(1));
    list.Delete(1);
    EXPECT_EQ(CountedValue::Live, 5);
    EXPECT_EQ(list[1].AsInteger(), 3);
    // The list was 1, 3, 4, 5 and becomes 0, 1, 3, 4, 5.
    list.Insert(0, IntValue(0));
    EXPECT_EQ(list[0].AsInteger(), 0);
    EXPECT_EQ(list[1].AsInteger(), 1);

    // A record of 2 values frees the values beyond them.
    TNOXMemoryStream s(csUnicode);
    IntegerValues two;
    Fill(two, {7, 8});
    two.Save(s);
    s.SetPosition(0);
    // Before this call eight values are alive: five here, the removed one and two's pair. Loading
    // reuses the first two slots and frees the other three.
    list.Load(s);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list[1].AsInteger(), 8);
    EXPECT_EQ(CountedValue::Live, 5);  // removed, two's 2 values and list's 2
  }
  EXPECT_EQ(CountedValue::Live, 0);
}

// A list of values owned elsewhere.
class ReferringValues : public TNOXValues {
public:
  ReferringValues() : TNOXValues(csUnicode, false) {}
};

TEST(Values, AssignCopiesIntoOwnedValuesAndSharesOtherwise) {
  IntegerValues source;
  Fill(source, {1, 2, 3});
  IntegerValues owning;
  Fill(owning, {0, 0});
  // Copying is limited to the slots that exist: two of the three source values arrive, and the
  // target does not grow. The values stay separate objects, as the pointer check shows.
  owning.Assign(source);
  EXPECT_EQ(owning.Count(), 2);
  EXPECT_EQ(owning[1].AsInteger(), 2);
  EXPECT_NE(owning.Item(0), source.Item(0));

  ReferringValues referring;
  // A list that does not own its values takes over the source's pointers instead, all three of
  // them.
  referring.Assign(source);
  EXPECT_EQ(referring.Count(), 3);
  EXPECT_EQ(referring.Item(2), source.Item(2));
  // Clear sets the values to NULL, and since they are shared, the source sees it as well.
  referring.Clear();
  EXPECT_TRUE(source[0].Null());
}

TEST(Values, CompareStopsAtTheShorterList) {
  IntegerValues a, b, c;
  Fill(a, {1, 2});
  Fill(b, {1});
  Fill(c, {1, 3});
  // Only common positions count, so {1} equals {1, 2}, and this kind of equality is not
  // transitive: lists that start with 1 can still differ from each other, as a and c do.
  EXPECT_EQ(a.Compare(b, 0, false), 0);
  EXPECT_EQ(b.Compare(a, 0, false), 0);
  EXPECT_EQ(a.Compare(c, 0, false), -1);
  EXPECT_EQ(c.Compare(a, 0, false), 1);
}

TEST(Values, PartialLengthAppliesToTheLastPositionOnly) {
  TNOXValues a(csUnicode), b(csUnicode);
  for (auto [list, last] : {std::pair{&a, u"abcdef"}, std::pair{&b, u"abcxyz"}}) {
    // Both lists begin with "abc", so the second value alone decides: "abcdef" is less than
    // "abcxyz" in full and equal to it over three characters.
    for (const char16_t* t : {u"abc", last}) {
      auto* v = new CountedValue(dtChar);
      v->SetAsString(t);
      list->Add(v);
    }
  }
  EXPECT_EQ(a.Compare(b, 0, false), -1);
  EXPECT_EQ(a.Compare(b, 3, false), 0);
}

TEST(KeyValues, DescendingColumnsCompareReversedAndEmptyKeysAreLess) {
  TestKey a({false, true}), b({false, true});
  Fill(a, {1, 5});
  Fill(b, {1, 7});
  // The first column is equal. In the second, 5 is less than 7, and the descending direction turns
  // -1 into 1.
  EXPECT_EQ(a.Compare(b, 0, false), 1);
  EXPECT_EQ(b.Compare(a, 0, false), -1);

  TestKey empty1({}), empty2({});
  // Two keys without values do not compare as equal; the one on the left is less. A result of 0
  // cannot be expected for empty keys.
  EXPECT_EQ(empty1.Compare(empty2, 0, false), -1);

  // NULL sorts first, also inside a key.
  TestKey n({false}), m({false});
  n.Add(new CountedValue());
  // The smallest Integer is used so that a NULL treated as the number 0 would come out greater and
  // be noticed.
  Fill(m, {std::numeric_limits<int32_t>::min()});
  EXPECT_EQ(n.Compare(m, 0, false), -1);
}

TEST(KeyValues, TextColumnsCompareByTheColumnCollation) {
  // The constant is a bit position, so it has to be shifted into a mask before it can serve as a
  // collation.
  const int32_t caseInsensitive = 1 << CollationCaseInsensitiveBit;
  for (int32_t collation : {0, caseInsensitive}) {
    TestKey a({false}, collation), b({false}, collation);
    for (auto [key, text] : {std::pair{&a, u"Smith"}, std::pair{&b, u"SMITH"}}) {
      auto* v = new CountedValue(dtChar);
      v->SetAsString(text);
      key->Add(v);
    }
    // Both rounds pass the same arguments to Compare, so any difference must come from the
    // collation that the key reports for its column.
    EXPECT_EQ(a.Compare(b, 0, false) == 0, collation == caseInsensitive) << collation;
  }
}

TEST(KeyValues, RecordCarriesTheRowID) {
  TestKey a({false, false});
  Fill(a, {3, 4});
  a.SetRowID(77);
  TNOXMemoryStream s(csUnicode);
  a.Save(s);
  s.SetPosition(0);
  // Starts without values, so Load has to create both through CreateValue before it can fill them.
  TestKey b({false, false});
  b.Load(s);
  EXPECT_EQ(b.Count(), 2);
  EXPECT_EQ(b[1].AsInteger(), 4);
  EXPECT_EQ(b.GetRowID(), 77);

  TestKey copy({false, false});
  // Two slots must exist beforehand, because Assign on an owning list fills slots and adds none.
  Fill(copy, {0, 0});
  copy.Assign(a);
  EXPECT_EQ(copy.GetRowID(), 77);
}

TEST(Values, FindValueReturnsTheMatchOrTheInsertionPosition) {
  IntegerValues list;
  Fill(list, {1, 3, 5});
  // 0 means found. 1 means the value at the index is greater than the key: 4 belongs before the 5
  // at index 2. -1 means the key lies behind the last value, so 6 goes to index 3. In either case
  // the index is where an insertion keeps the order.
  const struct { int32_t key, result, index; } cases[] = {{4, 1, 2}, {6, -1, 3}, {3, 0, 1}, {0, 1, 0}};
  for (const auto& c : cases) {
    CountedValue key;
    key.SetAsInteger(c.key);
    // An impossible start value, which shows that FindValue sets the index even when there is no
    // match.
    int32_t index = -9;
    EXPECT_EQ(list.FindValue(key, 0, index), c.result) << c.key;
    EXPECT_EQ(index, c.index) << c.key;
  }
  IntegerValues empty;
  CountedValue key;
  key.SetAsInteger(1);
  int32_t index = -9;
  EXPECT_EQ(empty.FindValue(key, 0, index), 1);
  EXPECT_EQ(index, 0);
}

TEST(Values, SortingFloatsWithNaNGivesOneConsistentOrder) {
  // A fixed seed gives the same sequence on every run, so a failure can be repeated.
  std::mt19937 random(20191);
  std::uniform_real_distribution<double> number(-100, 100);
  TNOXValues list(csUnicode);
  for (int i = 0; i < 400; ++i) {
    auto* v = new CountedValue(dtFloat);
    // About a tenth of the values become NaN and another tenth stay NULL. The rest are rounded to
    // whole numbers from -100 to 100, so 400 values are bound to contain duplicates.
    const int kind = static_cast<int>(random() % 10);
    if (kind == 0) v->SetAsDouble(std::numeric_limits<double>::quiet_NaN());
    else if (kind != 1) v->SetAsDouble(std::round(number(random)));
    list.Add(v);
  }
  list.Sort(0);
  int nulls = 0, nans = 0;
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (i > 0) {
      EXPECT_LE(list[i - 1].Compare(list[i], 0, false, 0), 0) << i;
    }
    const double d = list[i].AsDouble();
    // NULL is tested before the number, since a NULL also yields some double, which must not be
    // counted as data.
    if (list[i].Null()) {
      ++nulls;
      EXPECT_EQ(nans, 0);
    } else if (std::isnan(d)) {
      ++nans;
    } else {
      EXPECT_EQ(nans, 0) << "a number after a NaN at " << i;
    }
  }
  // Guards the test itself: without NaN and NULL values in the list, the checks above would prove
  // nothing.
  EXPECT_GT(nans, 0);
  EXPECT_GT(nulls, 0);
  for (int32_t i = 0; i < list.Count(); ++i) {
    int32_t index = 0;
    // The search must use the same order as the sort, or it would turn the wrong way at a NaN. The
    // index is not compared, as duplicates allow several correct positions.
    EXPECT_EQ(list.FindValue(list[i], 0, index), 0) << i;
  }
}

TEST(Values, LoadRefusesCountsTheStreamCannotHold) {
  IntegerValues list;
  TNOXMemoryStream s(csUnicode);
  // The record announces a million values but holds a single NULL flag. As even a NULL takes a
  // byte, the count cannot be true.
  s.WriteInteger(1000000);
  s.WriteBoolean(true);
  s.SetPosition(0);
  try {
    list.Load(s);
    FAIL() << "no error";
  } catch (const ENOXException& e) {
    EXPECT_EQ(e.ErrorCode(), ErrValue);
  }
  // The refusal has to come before any slots are reserved for the announced count.
  EXPECT_EQ(list.Capacity(), 0);
}

// Heap allocations made by this thread, counted through the sanitizer's allocation hooks; the
// hooks exist only in sanitizer builds.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));
// Per thread, so that allocations made elsewhere in the process while f runs do not disturb the
// count.
thread_local bool tCountAllocations = false;
thread_local int tAllocations = 0;

bool AllocationsCanBeCounted() {
  // The weak symbol is null when no sanitizer is linked in, so it must be tested before the call.
  // The static makes the hooks go in once, on first use. The second hook is empty because frees
  // are not counted.
  static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                __sanitizer_install_malloc_and_free_hooks(
                                    [](const volatile void*, size_t) {
                                      if (tCountAllocations) ++tAllocations;
                                    },
                                    [](const volatile void*) {}) != 0;
  return installed;
}

template <typename F>
int AllocationsOf(F f) {
  tAllocations = 0;
  tCountAllocations = true;
  f();
  tCountAllocations = false;
  return tAllocations;
}

// A value that refers to another, as row and cursor values do: no direct access to its storage.
class IntegerReference : public TNOXReferenceValue {
public:
  explicit IntegerReference(TNOXValue& target) : TNOXReferenceValue(csUnicode), FTarget(target) {
    SetDataType(dtInteger);
  }
  TNOXValue& GetReferencedValue() const override { return FTarget; }

private:
  TNOXValue& FTarget;
};

TEST(Values, IntegerValuesAndKeysWorkWithoutAllocating) {
  if (!AllocationsCanBeCounted()) GTEST_SKIP() << "allocations are counted only in sanitizer builds";
  // Numbers too long for a string's inline buffer, so that a detour through text would allocate.
  CountedValue a, b;
  TestKey keyA({false, true}), keyB({false, true});
  keyA.Add(IntValue(1000000001));
  // The key owns the reference object but not the value behind it, so a and b are declared before
  // the keys and outlive them.
  keyA.Add(new IntegerReference(a));
  keyB.Add(IntValue(1000000001));
  keyB.Add(new IntegerReference(b));
  TNOXMemoryStream record(csUnicode);
  // Reserves the record's space in advance, so that Save inside the measured part does not have to
  // grow the stream.
  record.SetSize(64);
  record.SetPosition(0);

  int32_t sum = 0, order = 0;
  const int allocations = AllocationsOf([&] {
    a.SetAsInteger(-2000000002);
    b.SetAsInteger(2000000002);
    sum += a.AsInteger() + b.AsInteger();
    order += a.Compare(b, 0, false, 0) + keyA[1].Compare(keyB[1], 0, false, 0);
    order += keyA.Compare(keyB, 0, false);
    a.Assign(b);
    a.SetNull(true);
    a.Assign(keyB[1]);
    // Clearing the flag leaves empty contents, so the final value of a can come only from the Load
    // below.
    a.SetNull(false);
    b.Save(record);
    record.SetPosition(0);
    a.Load(record);
  });
  // The checks stand outside the measured function, so that the test framework's own allocations
  // are not counted.
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(sum, 0);
  // The two direct comparisons each give -1. The keys are equal in the first column and differ in
  // the descending second one, which turns -1 into 1.
  EXPECT_EQ(order, -1 - 1 + 1);
  EXPECT_EQ(a.AsInteger(), 2000000002);
}

}  // namespace
}  // namespace nox
