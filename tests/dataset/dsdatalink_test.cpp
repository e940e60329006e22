// Data sources and data links over the in-memory dataset: a link's window over the ring of record
// buffers, its state changes, circular links and a master-detail pair.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "memdataset.h"

namespace nox {
namespace {

using memds::TMemDataSet;

// Sets the kind along with the payload in Int, since a variant carries its value in the member
// that belongs to its kind.
TNOXVariant LinkIntV(int64_t Value) {
  TNOXVariant V;
  V.Kind = TNOXVariantKind::Integer;
  V.Int = Value;
  return V;
}

// Rows 1..Count of one integer column Id and a column Owner = the row's Id divided by Divisor.
std::unique_ptr<TMemDataSet> MakeNumbered(int32_t Count, int32_t Divisor = 1) {
  // The division is on integers, so with Divisor 3 the rows 1 and 2 get Owner 0, rows 3 to 5 get
  // 1, and row 9 gets 3. With the default of 1, Owner equals Id. Divisor must not be zero.
  auto Set = std::make_unique<TMemDataSet>(nullptr, std::vector<memds::TMemColumn>{{u"Id", ftInteger}, {u"Owner", ftInteger}});
  for (int32_t I = 1; I <= Count; ++I) Set->AddRow({LinkIntV(I), LinkIntV(I / Divisor)});
  return Set;
}

// A link that records what it is told and reads the records of its window.
class TLogLink : public TDataLink {
public:
  // Entries stand in the order the calls arrive. The tests compare the whole list, so an extra,
  // missing or swapped notification fails them.
  std::vector<std::string> Log;
  // The Id of every record in the window, read by moving the active record through it.
  std::vector<int32_t> WindowIds() {
    std::vector<int32_t> Ids;
    // SetActiveRecord decides which buffer the fields read from, so the old position is put back
    // after the loop. Without that, later field reads would come from the last record of the
    // window.
    const int32_t Saved = ActiveRecord();
    for (int32_t I = 0; I < RecordCount(); ++I) {
      SetActiveRecord(I);
      Ids.push_back(DataSet()->FieldByName(u"Id").AsInteger());
    }
    SetActiveRecord(Saved);
    return Ids;
  }

protected:
  // Active() and Editing() are asked at the moment of the call, so the log holds the state as the
  // link sees it while being told.
  void ActiveChanged() override { Log.push_back(Active() ? "active" : "inactive"); }
  void EditingChanged() override { Log.push_back(Editing() ? "editing" : "browsing"); }
  void DataSetScrolled(int32_t Distance) override { Log.push_back("scrolled " + std::to_string(Distance)); }
  void DataSetChanged() override { Log.push_back("changed"); }
  // A null Field stands for a change of the whole record, logged as "record".
  void RecordChanged(TField* Field) override { Log.push_back(Field ? "field " + ToUtf8(Field->FieldName()) : "record"); }
  void UpdateData() override { Log.push_back("update"); }
};

TEST(DataLinkRing, LinkWithSeveralBuffersSeesTheActiveRecordInItsWindow) {
  auto Set = MakeNumbered(6);
  TDataSource Source(nullptr);
  Source.SetDataSet(Set.get());
  TLogLink Link;
  // The count is set before the link joins the source and the set opens, so the first window
  // already holds three records.
  Link.SetBufferCount(3);
  Link.SetDataSource(&Source);
  Set->Open();
  EXPECT_EQ(Link.RecordCount(), 3);
  EXPECT_EQ(Link.ActiveRecord(), 0);
  EXPECT_EQ(Link.WindowIds(), (std::vector<int32_t>{1, 2, 3}));
  struct Move {
    int32_t By;
    int32_t Active;
    int32_t Id;
    std::vector<int32_t> Window;
  };
  // The window shifts only when a move leaves it, and then only as far as needed. From window 1 2
  // 3 the third step goes from Id 3 to 4, so the window becomes 2 3 4 and the active index stays
  // 2. Going back from 5 to 3 leaves window 4 5 6 by one record, which gives 3 4 5 and index 0.
  // The last step asks for five back and stops at Id 1.
  const std::vector<Move> Moves = {
      {1, 1, 2, {1, 2, 3}}, {1, 2, 3, {1, 2, 3}}, {1, 2, 4, {2, 3, 4}}, {2, 2, 6, {4, 5, 6}},
      {-1, 1, 5, {4, 5, 6}}, {-2, 0, 3, {3, 4, 5}}, {-5, 0, 1, {1, 2, 3}},
  };
  for (const Move& M : Moves) {
    Set->MoveBy(M.By);
    EXPECT_EQ(Link.ActiveRecord(), M.Active) << "after MoveBy " << M.By;
    EXPECT_EQ(Set->FieldByName(u"Id").AsInteger(), M.Id);
    EXPECT_EQ(Link.WindowIds(), M.Window);
    EXPECT_EQ(Set->FieldByName(u"Id").AsInteger(), M.Id);  // reading the window moves nothing
  }
  Set->Last();
  EXPECT_EQ(Link.ActiveRecord(), 2);
  EXPECT_EQ(Link.WindowIds(), (std::vector<int32_t>{4, 5, 6}));
  Link.Log.clear();
  Set->Prior();
  Set->Prior();
  Set->Prior();
  // From Id 6 at index 2 the first two moves stay inside 4 5 6 and report a distance of 0. The
  // third reaches Id 3 and shifts the window back by one.
  EXPECT_EQ(Link.Log, (std::vector<std::string>{"scrolled 0", "scrolled 0", "scrolled -1"}));
  EXPECT_EQ(Link.WindowIds(), (std::vector<int32_t>{3, 4, 5}));
  // The ring follows the link's buffer count and keeps the active record.
  Link.SetBufferCount(1);
  EXPECT_EQ(Link.RecordCount(), 1);
  EXPECT_EQ(Set->FieldByName(u"Id").AsInteger(), 3);
  Link.SetBufferCount(4);
  // Growing from one buffer to four fills the window forward from the active record 3, as three
  // more rows follow it.
  EXPECT_EQ(Link.WindowIds(), (std::vector<int32_t>{3, 4, 5, 6}));
  EXPECT_EQ(Set->FieldByName(u"Id").AsInteger(), 3);
}

TEST(DataLinkState, LinksHearOpeningEditingFieldChangesAndDisabling) {
  auto Set = MakeNumbered(2);
  TDataSource Source(nullptr);
  std::vector<TDataSetState> States;
  // Reads the state back from the source, not the dataset, so the list shows what a disabled
  // source reports.
  Source.OnStateChange = [&](TComponent*) { States.push_back(Source.State()); };
  Source.SetDataSet(Set.get());
  TLogLink Link;
  Link.SetDataSource(&Source);
  Set->Open();
  Set->Edit();
  Set->FieldByName(u"Owner").SetAsInteger(9);
  Set->Post();
  Source.SetEnabled(false);
  EXPECT_FALSE(Link.Active());
  Set->Next();  // a disabled source passes nothing on
  Source.SetEnabled(true);
  Set->Close();
  // "update" comes before "browsing": the link can hand over pending data while the record is
  // still being edited. The first "inactive" and the "active" after it come from SetEnabled, and
  // the Next between them leaves no entry.
  EXPECT_EQ(Link.Log, (std::vector<std::string>{"active", "editing", "record", "field Owner", "update", "browsing",
                                                "changed", "inactive", "active", "inactive"}));
  // Disabling the source reads as dsInactive although the dataset stays open, and enabling it
  // gives dsBrowse again. The final dsInactive is the real close.
  EXPECT_EQ(States, (std::vector<TDataSetState>{TDataSetState::dsBrowse, TDataSetState::dsEdit, TDataSetState::dsBrowse,
                                                TDataSetState::dsInactive, TDataSetState::dsBrowse,
                                                TDataSetState::dsInactive}));
}

TEST(DataLinkState, SourcesAndLinksOutliveTheirDataSetOrSource) {
  auto Set = MakeNumbered(2);
  auto Source = std::make_unique<TDataSource>(nullptr);
  Source->SetDataSet(Set.get());
  TLogLink Link;
  Link.SetDataSource(Source.get());
  Set->Open();
  // The set is destroyed while open. The source must drop its pointer, and the link must hear that
  // it is no longer active.
  Set.reset();
  EXPECT_EQ(Source->DataSet(), nullptr);
  EXPECT_FALSE(Link.Active());
  EXPECT_EQ(Link.RecordCount(), 0);
  Source.reset();
  EXPECT_EQ(Link.DataSource(), nullptr);
  // Destroying the source afterwards adds no second "inactive", since the link had already gone
  // inactive with the dataset.
  EXPECT_EQ(Link.Log, (std::vector<std::string>{"active", "inactive"}));
}

TEST(DataLinkCircular, ALinkBackToTheDataSetIsRefused) {
  auto Master = MakeNumbered(2);
  auto Detail = MakeNumbered(2);
  auto Third = MakeNumbered(2);
  TDataSource MasterSource(nullptr), DetailSource(nullptr), ThirdSource(nullptr);
  MasterSource.SetDataSet(Master.get());
  DetailSource.SetDataSet(Detail.get());
  ThirdSource.SetDataSet(Third.get());
  // Builds a chain in which Third follows Detail and Detail follows Master.
  Detail->SetMasterSource(&MasterSource);
  Third->SetMasterSource(&DetailSource);
  // The three sources try loops of growing length: Master on itself, through Detail, and through
  // Detail and Third. The check therefore has to walk the whole chain, not just the first step.
  for (TDataSource* Back : {&MasterSource, &DetailSource, &ThirdSource}) {
    try {
      Master->SetMasterSource(Back);
      ADD_FAILURE() << "circular link accepted";
    } catch (const EDatabaseError& E) {
      EXPECT_EQ(E.Message(), u"Circular datalinks are not allowed");
    }
  }
  // A source cannot take a dataset that is its own detail either.
  EXPECT_THROW(DetailSource.SetDataSet(Third.get()), EDatabaseError);
  // The refused call leaves the source on its old dataset.
  EXPECT_EQ(DetailSource.DataSet(), Detail.get());
  Master->SetMasterSource(nullptr);
}

TEST(DataLinkMasterDetail, DetailIsReadAgainOnEveryMasterScroll) {
  auto Master = MakeNumbered(3);
  auto Detail = MakeNumbered(9, 3);  // Owner: 0 0 1 1 1 2 2 2 3
  TDataSource MasterSource(nullptr);
  MasterSource.SetDataSet(Master.get());
  // Owner in the detail is matched with Id in the master, as named by SetMasterFields below.
  Detail->DetailFields = u"Owner";
  Detail->SetMasterSource(&MasterSource);
  Detail->SetMasterFields(u"Id");
  Master->Open();
  Detail->Open();
  auto DetailIds = [&] {
    std::vector<int32_t> Ids;
    // Starts at First and runs to Eof, so the detail is left at its end after each call.
    for (Detail->First(); !Detail->Eof(); Detail->Next()) Ids.push_back(Detail->FieldByName(u"Id").AsInteger());
    return Ids;
  };
  // The master stands on Id 1, and rows 3 to 5 have Owner 1. Rows 1 and 2 have Owner 0 and belong
  // to no master row.
  EXPECT_EQ(DetailIds(), (std::vector<int32_t>{3, 4, 5}));
  const int32_t Before = Detail->MasterChanges;
  Master->Next();
  EXPECT_EQ(Detail->MasterChanges, Before + 1);
  // Read before DetailIds moves the detail again, so this shows that the master's scroll alone
  // placed it on its first matching row.
  EXPECT_EQ(Detail->FieldByName(u"Id").AsInteger(), 6);
  EXPECT_EQ(DetailIds(), (std::vector<int32_t>{6, 7, 8}));
  Master->Next();
  EXPECT_EQ(DetailIds(), (std::vector<int32_t>{9}));
  MasterSource.SetEnabled(false);  // the detail shows every row again
  EXPECT_EQ(DetailIds().size(), 9u);
  MasterSource.SetEnabled(true);
  EXPECT_EQ(DetailIds(), (std::vector<int32_t>{9}));
  Detail->Close();
  Master->Close();
}

}  // namespace
}  // namespace nox
