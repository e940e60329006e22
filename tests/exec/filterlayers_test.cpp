// The filter layers against a plain model: inserts, updates and deletes from two sessions while
// user filters, a key range and a sequence range are switched on and off; after every step a
// filtered indexed cursor must walk, both ways, exactly the rows of the model that pass.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>

#include "filters_fixture.h"
#include "noxindexes.h"
#include "noxindexkey.h"
#include "noxstring.h"

namespace nox::test {
namespace {

// What the cursor's active conditions are, as the model applies them.
struct TModelConditions {
  // Names a live filter even while GroupValue is -1: the test creates one before its loop, and a
  // switched-off group filter is deactivated, not dropped.
  int32_t GroupHandle = 0;
  int32_t GroupValue = -1;  // -1: the group filter is off
  // Names a live filter only while AboveValue is 0 or more, since switching this filter off drops
  // it.
  int32_t AboveHandle = 0;
  int32_t AboveValue = -1;  // -1: the Id filter is off
  int32_t RangeLow = -1;    // -1: no range
  int32_t RangeHigh = -1;
  int32_t SeqStart = -1;    // -1: no sequence range
  int32_t SeqEnd = -1;

  // Judges a row by its own values only. The sequence range depends on a row's place among the
  // others, so Expected() tests it.
  bool Pass(int32_t Id, int32_t Grp) const {
    if (GroupValue >= 0 && Grp != GroupValue) return false;
    if (AboveValue >= 0 && Id <= AboveValue) return false;
    if (RangeLow >= 0 && (Id < RangeLow || Id > RangeHigh)) return false;
    return true;
  }
};

// A seed given in the environment is read as a decimal number, and text that starts with no digits
// counts as 0. Without one the clock makes each run differ.
uint32_t ModelSeed() {
  if (const char* Given = std::getenv("NOX_FILTER_MODEL_SEED")) return uint32_t(std::strtoul(Given, nullptr, 10));
  return uint32_t(std::chrono::steady_clock::now().time_since_epoch().count());
}

class TFilterModelTest : public TFilterTableTest {
protected:
  // The map iterates in ascending Id, which is the primary key's order, so the result compares
  // directly with a forward walk. Rows are numbered before Pass() sees them: with Ids 2, 5, 9, a
  // sequence range 2..3 and "Id > 5", row 5 uses up number 2 and is then refused, leaving {9}.
  std::vector<int32_t> Expected() const {
    std::vector<int32_t> Ids;
    int32_t Sequence = 0;
    for (const auto& [Id, Grp] : Model) {
      // Sequence numbers count the entries of the active index, the primary key.
      ++Sequence;
      if (Conditions.SeqStart >= 0 && (Sequence < Conditions.SeqStart || Sequence > Conditions.SeqEnd)) continue;
      if (Conditions.Pass(Id, Grp)) Ids.push_back(Id);
    }
    return Ids;
  }
  // A random Id of the model (the model is not empty).
  int32_t AnyId(std::mt19937& Random) const {
    // On an empty model size() - 1 would wrap round to a huge bound, so callers check for
    // emptiness first.
    auto It = Model.begin();
    std::advance(It, std::uniform_int_distribution<size_t>(0, Model.size() - 1)(Random));
    return It->first;
  }
  // Both bounds are inclusive, as in Pass(). Field 0 of the key is Id only while the primary key
  // is the active index, which this test never changes.
  void SetRange(TNOXLocalCursor& Cursor, int32_t Low, int32_t High) {
    TNOXIndex* Key = Cursor.Indexes().GetIndex(Cursor.GetActiveIndex());
    TNOXContainedIndexKeyValues Start(Cursor.CharacterSet(), Key);
    TNOXContainedIndexKeyValues End(Cursor.CharacterSet(), Key);
    Start[0].SetAsInteger(Low);
    End[0].SetAsInteger(High);
    Cursor.SetRange(Start, End);
    Conditions.RangeLow = Low;
    Conditions.RangeHigh = High;
  }

  std::map<int32_t, int32_t> Model;
  TModelConditions Conditions;
};

TEST_F(TFilterModelTest, AFilteredCursorWalksExactlyTheModelsRowsThroughChangesOfTwoSessions) {
  const uint32_t Seed = ModelSeed();
  SCOPED_TRACE(testing::Message() << "seed " << Seed << " (NOX_FILTER_MODEL_SEED repeats it)");
  std::mt19937 Random(Seed);
  // Gives 0..Bound - 1, so Bound must be at least 1.
  auto Below = [&](int32_t Bound) { return std::uniform_int_distribution<int32_t>(0, Bound - 1)(Random); };

  std::unique_ptr<TNOXLocalSessionManager> OtherSession;
  TNOXLocalDatabaseManager& OtherDatabase = OpenOtherSession(OtherSession);
  TNOXLocalCursor& Filtered = OpenFilterCursor(Database());
  TNOXLocalCursor& Editor = OpenFilterCursor(Database());
  TNOXLocalCursor& OtherEditor = OpenFilterCursor(OtherDatabase);
  // Created but not activated, so the model's group filter stays off. It gives the first switch-on
  // below a handle to drop.
  Conditions.GroupHandle = Filtered.CreateFilter(u"Grp = 1", false, false, false);

  // Stops after the first step that fails, because later steps would only repeat the same
  // divergence.
  for (int32_t Step = 0; Step < 120 && !HasFailure(); ++Step) {
    SCOPED_TRACE(testing::Message() << "step " << Step);
    // Drawn on every step, even one that writes nothing. Adding, removing or reordering draws
    // changes what a given seed replays.
    TNOXLocalCursor& Writer = Below(2) == 0 ? Editor : OtherEditor;
    switch (Below(9)) {
      case 0:
      case 1: {
        const int32_t Id = 1 + Below(60);
        const int32_t Grp = Below(3);
        if (Model.count(Id) == 0) {
          // Inserts also come through the filtered cursor itself.
          ASSERT_TRUE(InsertFilterRow(Below(3) == 0 ? Filtered : Writer, Id, Grp));
          Model[Id] = Grp;
        }
        break;
      }
      case 2:
        if (!Model.empty()) {
          const int32_t Id = AnyId(Random);
          const int32_t Grp = Below(3);
          // Writer carries no filters, so its walk reaches every row of the model. Through
          // Filtered a hidden row would not be found and the helper would answer False.
          ASSERT_TRUE(UpdateFilterRow(Writer, Id, Grp));
          Model[Id] = Grp;
        }
        break;
      case 3:
        if (!Model.empty()) {
          const int32_t Id = AnyId(Random);
          ASSERT_TRUE(DeleteFilterRow(Writer, Id));
          Model.erase(Id);
        }
        break;
      case 4:
        if (Conditions.GroupValue >= 0) {
          // The handle is kept, as the next switch-on drops this filter before creating one with a
          // new value.
          Filtered.DeactivateFilter(Conditions.GroupHandle);
          Conditions.GroupValue = -1;
        } else {
          Filtered.DropFilter(Conditions.GroupHandle);
          Conditions.GroupValue = Below(3);
          Conditions.GroupHandle = Filtered.CreateFilter(u"Grp = " + IntegerToStr(Conditions.GroupValue), false, false,
                                                         false);
          Filtered.ActivateFilter(Conditions.GroupHandle);
        }
        break;
      case 5:
        if (Conditions.AboveValue >= 0) {
          Filtered.DropFilter(Conditions.AboveHandle);
          Conditions.AboveValue = -1;
        } else {
          Conditions.AboveValue = Below(40);
          Conditions.AboveHandle =
              Filtered.CreateFilter(u"Id > " + IntegerToStr(Conditions.AboveValue), false, false, false);
          Filtered.ActivateFilter(Conditions.AboveHandle);
        }
        break;
      case 6:
        if (Conditions.RangeLow >= 0) {
          Filtered.CancelRange();
          Conditions.RangeLow = Conditions.RangeHigh = -1;
        } else {
          // Low is 1..40 and the upper bound at most 29 more, so a range may hold a single Id or
          // reach past 60, the highest Id inserted.
          const int32_t Low = 1 + Below(40);
          SetRange(Filtered, Low, Low + Below(30));
        }
        break;
      case 7:
        if (Conditions.SeqStart >= 0) {
          Filtered.CancelSequenceRange();
          Conditions.SeqStart = Conditions.SeqEnd = -1;
        } else {
          // The range may start beyond the last row, for example at 15 with ten rows; the model
          // then expects nothing.
          Conditions.SeqStart = 1 + Below(20);
          Conditions.SeqEnd = Conditions.SeqStart + Below(20);
          Filtered.SetSequenceRange(Conditions.SeqStart, Conditions.SeqEnd);
        }
        break;
      // The value 8 changes nothing, so the walks below must give the same rows as after the
      // previous step.
      default:
        break;
    }
    std::vector<int32_t> Backwards = Expected();
    std::reverse(Backwards.begin(), Backwards.end());
    EXPECT_EQ(VisibleIds(Filtered), Expected());
    EXPECT_EQ(VisibleIds(Filtered, true), Backwards);
  }
}

}  // namespace
}  // namespace nox::test
