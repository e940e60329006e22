// Configuration objects and lists: names, IDs, limits, messages, records, merge-by-ID loading,
// dependency ordering and differences.
#include <gtest/gtest.h>

#include <thread>

#include "config_fixtures.h"
#include "noxerror.h"
#include "noxstream.h"

namespace nox::test {
namespace {

// The root counts IDs and keeps the Modified flag, and the list passes both kinds of request up to
// it. Root is declared first because Items is built with its address and has to be destroyed
// before it.
class ConfigObjectsTest : public ::testing::Test {
protected:
  // Passing the root to the constructor does not link the list to it as a child. Without
  // SetParent, changes to elements would not reach the root's Modified flag.
  ConfigObjectsTest() { Items.SetParent(&Root); }
  TTestRoot Root;
  TTestItems Items{&Root};
};

TEST_F(ConfigObjectsTest, UniqueNameSkipsNamesInAnyCase) {
  Items.AddNamed(u"Column1");
  Items.AddNamed(u"column2");
  // Numbers are tried upwards from 1. Column1 is taken, and Column2 is taken by "column2" because
  // case is ignored, so 3 is the first free one.
  EXPECT_EQ(Items.GetUniqueName(u"Column"), u"Column3");
}

TEST_F(ConfigObjectsTest, UniqueInternalNameIsAValidIdentifier) {
  const String Name = Items.GetUniqueInternalName(u"1 bad.name");
  // A leading digit and a character such as the dot become underscores, while the blank stays. The
  // comparison covers the first 10 characters because a number follows them.
  EXPECT_EQ(Name.substr(0, 10), u"_ bad_name");
  // Each call draws a new number, so equal base names give different results even when nothing was
  // added in between.
  EXPECT_NE(Items.GetUniqueInternalName(u"x"), Items.GetUniqueInternalName(u"x"));
}

TEST_F(ConfigObjectsTest, NameLengthIsLimitedForStoredObjectsOnly) {
  const String Long(41, u'a');
  EXPECT_EQ(ErrorOf(ErrInvalidIdentifier, [&] { Items.AddNamed(Long); }), u"Invalid item identifier '" + Long + u"'");
  EXPECT_EQ(Items.Count(), 0);
  // The second argument makes the item temporary. Such an item skips the length limit, and the
  // same 41 characters that were refused above are accepted.
  TTestItem* Temp = Items.AddNamed(Long, true);
  EXPECT_EQ(Temp->GetName(), Long);
  // An empty name or a leading digit is refused for its form, however short the name is.
  EXPECT_EQ(ErrorOf(ErrInvalidIdentifier, [&] { Items.AddNamed(u""); }), u"Invalid item identifier ''");
  EXPECT_EQ(ErrorOf(ErrInvalidIdentifier, [&] { Items.AddNamed(u"1abc"); }), u"Invalid item identifier '1abc'");
}

TEST_F(ConfigObjectsTest, DuplicateNamesDifferingInCaseOrTrailingBlanksAreRefused) {
  Items.AddNamed(u"Amount");
  // The message shows the name as the existing element spells it, not as the caller typed it.
  EXPECT_EQ(ErrorOf(ErrAlreadyExists, [&] { Items.AddNamed(u"AMOUNT"); }), u"The item Amount already exists");
  ErrorOf(ErrAlreadyExists, [&] { Items.AddNamed(u"amount  "); });
  EXPECT_EQ(Items.Count(), 1);
  // Renaming an element to its own name in another case is allowed; to a sibling's name it is not.
  TTestItem* Other = Items.AddNamed(u"Other");
  // The element being renamed is left out of the duplicate search, otherwise no name could ever
  // change its case.
  Items.CheckRename(Items.Item(0), u"AMOUNT");
  ErrorOf(ErrAlreadyExists, [&] { Items.CheckRename(Other, u"amount"); });
}

TEST_F(ConfigObjectsTest, FullListRaises405BeforeAnythingChanges) {
  Items.MaxCount = 1;
  Items.AddNamed(u"First");
  // Adding the first item set the flag. It is cleared so that the check below sees only the effect
  // of the refused Add.
  Root.Modified = false;
  const int32_t LastID = Root.LastID;
  // This object lives on the stack, so an owning list must not take it in. The refusal is what
  // keeps the test itself valid.
  TTestItem Extra(&Root);
  Extra.SetName(u"First");  // also a duplicate: the count check comes first
  EXPECT_EQ(ErrorOf(ErrMaximumReached, [&] { Items.Add(&Extra); }), u"The maximum number of items has been reached (1)");
  EXPECT_EQ(Items.Count(), 1);
  // The parent, the ID and the flag are set only after all checks have passed. A refused Add uses
  // up no ID, and the caller can still dispose of the object.
  EXPECT_EQ(Root.LastID, LastID);
  EXPECT_FALSE(Root.Modified);
  EXPECT_EQ(Extra.Parent(), nullptr);
  EXPECT_EQ(Extra.ID(), 0);
}

TEST_F(ConfigObjectsTest, IDsComeFromTheRootAndTemporaryObjectsUseLocalIDs) {
  TTestItem* A = Items.AddNamed(u"A");
  TTestItem* T = Items.AddNamed(u"T", true);
  TTestItem* B = Items.AddNamed(u"B");
  // The test root starts at 2, so the first stored item gets 3. The temporary one takes 1 from a
  // counter of its own, and B therefore gets 4 with no gap in the stored IDs.
  EXPECT_EQ(A->ID(), 3);
  EXPECT_EQ(T->ID(), 1);
  EXPECT_EQ(B->ID(), 4);
  EXPECT_EQ(Root.LastID, 4);
  // Positions count from 0 and include the temporary item. They are renumbered after a removal, as
  // the next check shows.
  EXPECT_EQ(B->Position(), 2);
  Items.Delete(0);
  EXPECT_EQ(B->Position(), 1);
  // Delete takes the element out of the list without freeing it, so that is left to the caller.
  delete A;
  // Removing an object that is not an element (its stale position points at B) changes nothing.
  TTestItem Foreign(&Root);
  Foreign.SetPosition(1);
  // Remove has to compare the element at the stored position with the object itself. Trusting the
  // position alone would take out B.
  Items.Remove(&Foreign);
  EXPECT_EQ(Items.Count(), 2);
  EXPECT_FALSE(Foreign.Removed());
  EXPECT_EQ(Items.FindByID(4, false), B);
  EXPECT_EQ(Items.FindByName(u"b ", false), B);
}

TEST_F(ConfigObjectsTest, ModifiedFlagEndsAtTheRoot) {
  TTestItem Loose(&Root);
  Loose.SetName(u"Loose");  // not in a list yet: the root is not touched
  EXPECT_FALSE(Root.Modified);
  TTestItem* Item = Items.AddNamed(u"Kept");
  Root.Modified = false;
  // Setting a value marks the root only when the value really changes. Repeating the same text
  // below leaves the flag alone.
  Item->SetDescription(u"Text");
  EXPECT_TRUE(Root.Modified);
  Root.Modified = false;
  Item->SetDescription(u"Text");
  EXPECT_FALSE(Root.Modified);
  // System objects are not written by Save, so changing one gives no reason to save the
  // configuration.
  Item->SetSystemObject(true);
  Item->SetName(u"Renamed");
  EXPECT_FALSE(Root.Modified);
}

// An item whose ID-reset hook records both IDs and may fail.
class TResetItem : public TTestItem {
public:
  using TTestItem::TTestItem;
  // The hook runs while ID() still gives the old number, so an override can move whatever is
  // registered under the old ID to the new one.
  void DoResetID(int32_t NewID) override {
    Seen = {ID(), NewID};
    if (Fail) throw ENOXException(ErrMetadata, u"hook");
  }
  std::pair<int32_t, int32_t> Seen;
  bool Fail = false;
};

TEST_F(ConfigObjectsTest, ResetIDDrawsAFreshIDEvenWhenTheHookFails) {
  TResetItem Item(&Root);
  // An ID set by hand does not move the root's counter, so the first reset still draws 3 and not
  // 11.
  Item.SetID(10);
  Item.ResetID();
  EXPECT_EQ(Item.Seen, std::make_pair(10, 3));
  EXPECT_EQ(Item.ID(), 3);
  Item.Fail = true;
  EXPECT_THROW(Item.ResetID(), ENOXException);
  // The exception passes on to the caller, but the object already carries the new ID. The number
  // drawn is not given out again.
  EXPECT_EQ(Item.ID(), 4);
}

TEST_F(ConfigObjectsTest, AssignCopiesAnOwningListElementByElement) {
  Items.AddNamed(u"A")->SetDescription(u"first");
  Items.AddNamed(u"B");
  TTestItems Copy(&Root);
  // Assign replaces the content and does not append: the count is 2 afterwards, not 3.
  Copy.AddNamed(u"Old");
  Copy.Assign(&Items, false);
  ASSERT_EQ(Copy.Count(), 2);
  EXPECT_NE(Copy.Objects(0), Items.Objects(0));
  // The elements are separate objects, so equality has to come from comparing their contents.
  EXPECT_TRUE(Copy.Compare(&Items, true));
  Copy.Item(1)->SetDescription(u"changed");
  EXPECT_FALSE(Copy.Compare(&Items, true));

  // A selection does not own its elements. Assigning to it copies the pointers, which must stay
  // valid as long as the selection is used.
  TNOXSelectedConfigObjects Selection(&Root);
  Selection.Assign(&Items, false);
  ASSERT_EQ(Selection.Count(), 2);
  EXPECT_EQ(Selection.Objects(1), Items.Objects(1));
  EXPECT_TRUE(Selection.Compare(&Items, false));
  EXPECT_FALSE(Selection.Compare(&Copy, false));  // a selection compares references
}

// The texts must match to the letter. An element of a list owned by a table adds "in the table
// Customers", while an object in no list leaves that part out.
TEST(ConfigObjectMessages, ExactTexts) {
  TTestRoot Root;
  TTestOwner Table(&Root, u"Customers");
  Table.SetParent(&Root);
  TTestItem* Column = Table.Items.AddNamed(u"Name");
  TTestItem Loose(&Root);
  Loose.SetName(u"Loose");
  TTestItem Referrer(&Root);
  Referrer.SetName(u"View1");

  // The two numbers passed along do not appear in the message text.
  EXPECT_EQ(ErrorOf(ErrMetadata, [&] { Column->MetadataError(u"Bad", 2, 3); }),
            u"There is an error in the metadata for the item Name in the table Customers (Bad)");
  EXPECT_EQ(ErrorOf(ErrMetadata, [&] { Loose.MetadataError(u"Bad", 0, 0); }),
            u"There is an error in the metadata for the item Loose (Bad)");
  // The current version passes. One step higher, 20501, is already refused. The root has no name
  // here, hence the two blanks in the expected text.
  Root.CheckVersion(CatalogFormatVersion);
  EXPECT_EQ(ErrorOf(ErrMetadata, [&] { Root.CheckVersion(20501); }),
            u"There is an error in the metadata for the configuration  (The object has been updated by a newer "
            u"version of the engine)");
  EXPECT_EQ(ErrorOf(ErrSystemObject, [&] { Loose.SetSystemObject(true); Loose.CheckSystemObject(); }),
            u"This operation cannot be performed on the system item Loose or any privileges granted to it");
  EXPECT_EQ(ErrorOf(ErrSystemObject, [&] { Column->SystemObjectError(); }),
            u"This operation cannot be performed on the system item Name in the table Customers or any privileges "
            u"granted to it");
  // Object and referrer are the same item here, so both places of the message must name the parent
  // on their own.
  EXPECT_EQ(ErrorOf(ErrStillReferenced, [&] { Column->StillReferencedError(Column, u"dropped"); }),
            u"The item Name in the table Customers cannot be dropped because it is still referenced by the item Name "
            u"in the table Customers");
  EXPECT_EQ(ErrorOf(ErrStillReferenced, [&] { Loose.StillReferencedError(Column, u"altered"); }),
            u"The item Loose cannot be altered because it is still referenced by the item Name in the table Customers");
  EXPECT_EQ(ErrorOf(ErrStillReferenced, [&] { Column->StillReferencedError(&Referrer, u"dropped"); }),
            u"The item Name in the table Customers cannot be dropped because it is still referenced by the item View1");
  EXPECT_EQ(ErrorOf(ErrStillReferenced, [&] { Loose.StillReferencedError(&Referrer, u"dropped"); }),
            u"The item Loose cannot be dropped because it is still referenced by the item View1");
  EXPECT_EQ(ErrorOf(ErrAlreadyExists, [&] { Table.Items.AddNamed(u"name"); }),
            u"The item Name already exists in the table Customers");
  EXPECT_EQ(ErrorOf(ErrDoesNotExist, [&] { Table.Items.FindByName(u"Missing", true); }),
            u"The item Missing does not exist in the table Customers");
  EXPECT_EQ(ErrorOf(ErrDoesNotExist, [&] { Table.Items.FindByID(77, true); }),
            u"The item 77 does not exist in the table Customers");
  // The limit is lowered only now. The count is checked before duplicates, so with it in place
  // earlier the duplicate name above would have raised the wrong error.
  Table.Items.MaxCount = 1;
  EXPECT_EQ(ErrorOf(ErrMaximumReached, [&] { Table.Items.AddNamed(u"Other"); }),
            u"The maximum number of items in the table Customers has been reached (1)");
  // The message quotes the text that was tried, not the column's current name.
  EXPECT_EQ(ErrorOf(ErrInvalidIdentifier, [&] { Column->InvalidIdentifierError(u"9x"); }),
            u"Invalid item identifier '9x' in the table Customers");
}

// A list whose elements have no parent in their messages, though an object owns the list.
class TTopLevelItems : public TTestItems {
public:
  using TTestItems::TTestItems;
  String GetParentName() const override { return String(); }
  String GetParentTypeName() const override { return String(); }
};

TEST(ConfigObjectMessages, ElementsAreNamedByWhatTheirListAnswersAsParent) {
  TTestRoot Root;
  TTestOwner Owner(&Root, u"Customers");
  TTopLevelItems Items(&Root);
  // Owner is the real parent, yet the overrides answer with empty texts. An item must ask its list
  // and not look at the parent object directly.
  Items.SetParent(&Owner);
  TTestItem* Item = Items.AddNamed(u"Name");
  EXPECT_EQ(Item->GetParentTypeName(), u"");
  EXPECT_EQ(Item->GetParentName(), u"");
  EXPECT_EQ(ErrorOf(ErrMetadata, [&] { Item->MetadataError(u"Bad", 0, 0); }),
            u"There is an error in the metadata for the item Name (Bad)");
  // The same owner does appear for an item in a list without those overrides.
  EXPECT_EQ(Owner.Items.AddNamed(u"Name")->GetParentName(), u"Customers");
}

TEST(ConfigObjectRecord, SaveWritesNonSystemElementsAndChecksumFormHoldsNameAndHidden) {
  TTestRoot Root;
  TTestItems Items(&Root);
  Items.SetParent(&Root);
  // The built-in item takes ID 3, so the saved one has 4. It is also missing from the stored
  // count, which is 1 and not 2.
  Items.AddNamed(u"Builtin")->SetSystemObject(true);
  TTestItem* Item = Items.AddNamed(u"Ab");
  TNOXMemoryStream Stream(1);
  Items.Save(Stream, false);
  // count 1, ID 4, "Ab", "", Hidden, ReadOnly, Attributes ""
  const TBytes Expected = {1, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 'A', 0, 'b', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The size is checked first because the comparison below runs over the expected length and would
  // read past a shorter stream.
  ASSERT_EQ(Stream.Size(), static_cast<int32_t>(Expected.size()));
  EXPECT_TRUE(std::equal(Expected.begin(), Expected.end(), Stream.Memory()));

  const uint32_t Crc = Item->CRC32();
  // Description, ID, ReadOnly and attributes belong to the stored record but not to the checksum,
  // so two objects that differ only in these have the same one.
  Item->SetDescription(u"Other text");
  Item->SetID(99);
  Item->SetReadOnly(true);
  Item->SetAttributes(u"x");
  EXPECT_EQ(Item->CRC32(), Crc);
  Item->SetHidden(true);
  EXPECT_NE(Item->CRC32(), Crc);
}

// Writes a list record of items with the given IDs and names, as a list saves it, and rewinds.
void WriteList(TNOXMemoryStream& Stream, TTestRoot& Root, std::initializer_list<std::pair<int32_t, StringView>> Records) {
  // The layout is a count followed by the records. The items are in no list, so any ID can be
  // chosen and the root's counter stays where it is.
  Stream.WriteInteger(static_cast<int32_t>(Records.size()));
  for (const auto& [ID, Name] : Records) {
    TTestItem Item(&Root);
    Item.SetID(ID);
    Item.SetName(Name);
    Item.Save(Stream, false);
  }
  Stream.SetPosition(0);
}

TEST(ConfigObjectLoad, MergeByIDKeepsIdentityAndAnnouncesRemovedObjects) {
  TTestRoot Root;
  TTestItems Items(&Root);
  Items.SetParent(&Root);
  TTestItem* System = Items.AddNamed(u"Builtin");
  System->SetSystemObject(true);
  TTestItem* A = Items.AddNamed(u"A");  // ID 4
  Items.AddNamed(u"B");                 // ID 5: not stored any more
  TTestItem* C = Items.AddNamed(u"C");  // ID 6

  TNOXMemoryStream Stream(1);
  // The stored order differs from the current one, ID 5 is missing and ID 9 is new, so this one
  // load covers moving, renaming, dropping and creating.
  WriteList(Stream, Root, {{6, u"C2"}, {4, u"A"}, {9, u"New"}});
  Items.Load(Stream);

  ASSERT_EQ(Items.Count(), 4);
  // The system item is not in the stream but keeps its place in front. The stored elements follow
  // it in the order of the stream: 6, 4, 9.
  EXPECT_EQ(Items.Objects(0), System);
  // The same object is reused for ID 6, so pointers held elsewhere stay valid although its name
  // and internal name change.
  EXPECT_EQ(Items.Objects(1), C);
  EXPECT_EQ(C->GetName(), u"C2");
  EXPECT_EQ(C->InternalName(), u"C2");
  EXPECT_EQ(Items.Objects(2), A);
  EXPECT_EQ(Items.Objects(3)->GetName(), u"New");
  // A created element keeps its stored ID and does not draw one from the root.
  EXPECT_EQ(Items.Objects(3)->ID(), 9);
  for (int32_t i = 0; i < Items.Count(); ++i) EXPECT_EQ(Items.Objects(i)->Position(), i);
  // Only B is reported: objects that were merged or moved do not count as removed.
  EXPECT_EQ(Root.RemovedNames, std::vector<String>{u"B"});

  TNOXMemoryStream Empty(1);
  Empty.WriteInteger(0);
  Empty.SetPosition(0);
  // An empty stored list is valid and drops everything except the system item.
  Items.Load(Empty);
  ASSERT_EQ(Items.Count(), 1);
  EXPECT_EQ(Items.Objects(0), System);
}

TEST(ConfigObjectLoad, AttributesAreReadFromVersion204On) {
  TTestRoot Root;
  TTestItems Source(&Root);
  Source.SetParent(&Root);
  Source.AddNamed(u"A")->SetAttributes(u"attr");
  TNOXMemoryStream Stream(1);
  Source.Save(Stream, false);

  TTestItems Current(&Root);
  Stream.SetPosition(0);
  Current.Load(Stream);
  EXPECT_EQ(Current.Item(0)->Attributes(), u"attr");

  // A record of version 2.03 carries no attributes: nothing is read for them.
  TTestRoot OldRoot;
  // The root's version decides which fields Load reads, so it has to be set before the list is
  // loaded.
  OldRoot.Version = 20300;
  TTestItems Old(&OldRoot);
  TNOXMemoryStream OldStream(1);
  OldStream.WriteInteger(1);
  OldStream.WriteInteger(7);
  OldStream.WriteString(u"B");
  OldStream.WriteString(u"");
  OldStream.WriteBoolean(false);
  OldStream.WriteBoolean(false);
  OldStream.SetPosition(0);
  Old.Load(OldStream);
  EXPECT_EQ(Old.Item(0)->GetName(), u"B");
  EXPECT_EQ(Old.Item(0)->Attributes(), u"");
  // Reading attributes here would run past the end, and a record cut short is refused. The load
  // succeeds only because the field is skipped.
  EXPECT_EQ(OldStream.Available(), 0);
}

TEST(ConfigObjectLoad, ImpossibleCountIsRefused) {
  TTestRoot Root;
  TTestItems Items(&Root);
  // The stream holds nothing but the count, so a million records cannot follow, and a negative
  // count has no meaning. Both are refused before an element is made.
  for (int32_t Count : {-1, 1000000}) {
    TNOXMemoryStream Stream(1);
    Stream.WriteInteger(Count);
    Stream.SetPosition(0);
    ErrorOf(ErrMetadata, [&] { Items.Load(Stream); });
    EXPECT_EQ(Items.Count(), 0);
  }
}

// An item whose stored name is "Bad" fails to load after reading its record.
class TFragileItem : public TTestItem {
public:
  using TTestItem::TTestItem;
  // The base class reads first, since the name is known only after that. The failure then comes
  // when the object has been made and filled.
  void Load(TNOXMemoryStream& Stream) override {
    TTestItem::Load(Stream);
    if (GetName() == u"Bad") MetadataError(u"bad record", 0, 0);
  }
};

class TFragileItems : public TTestItems {
public:
  using TTestItems::TTestItems;
  // Load makes its new elements through this factory, so overriding it is enough to bring in the
  // failing item type.
  TNOXConfigObject* CreateObject() override { return new TFragileItem(Config()); }
};

TEST(ConfigObjectLoad, ARecordThatFailsLeavesOnlyTheElementsLoadedBeforeIt) {
  TTestRoot Root;
  TTestItems Source(&Root);
  for (StringView Name : {u"A", u"Bad", u"C"}) Source.AddNamed(Name);
  TNOXMemoryStream Stream(1);
  Source.Save(Stream, false);

  TFragileItems Items(&Root);
  // The first pass starts from an empty list and leaves A behind. The second pass then finds A by
  // its ID and merges it. Both must end with A alone: neither the failed object nor the unread C
  // may remain.
  for (const char* Way : {"into an empty list", "merged by ID"}) {
    Stream.SetPosition(0);
    ErrorOf(ErrMetadata, [&] { Items.Load(Stream); });
    ASSERT_EQ(Items.Count(), 1) << Way;
    EXPECT_EQ(Items.Objects(0)->GetName(), u"A") << Way;
    EXPECT_EQ(Items.Objects(0)->Position(), 0) << Way;
  }
}

// A cut body reads as zeros and empty texts past its end: neither a blank element nor a count read
// as 0 (which would drop every element) may be taken from it.
TEST(ConfigObjectLoad, ARecordOrCountCutShortIsRefused) {
  TTestRoot Root;
  TTestItems Source(&Root);
  for (StringView Name : {u"A", u"B"}) Source.AddNamed(Name);
  TNOXMemoryStream Full(1);
  Source.Save(Full, false);
  TNOXMemoryStream CutRecord(1), CutCount(1);
  // The cut falls inside the last field of B, so A is complete and only the second record is
  // short.
  CutRecord.Write(Full.Memory(), Full.Size() - 3);
  // Half of the 4 bytes of a count.
  CutCount.Write(Full.Memory(), 2);

  TTestItems Items(&Root);
  CutRecord.SetPosition(0);
  ErrorOf(ErrMetadata, [&] { Items.Load(CutRecord); });
  ASSERT_EQ(Items.Count(), 1) << "no blank element";
  EXPECT_EQ(Items.Objects(0)->GetName(), u"A");

  Full.SetPosition(0);
  // Loading the full stream brings back both elements, so the next step can show that a bad count
  // leaves them in place.
  Items.Load(Full);
  CutCount.SetPosition(0);
  // The count has to be checked before any element is dropped, or the refusal would come too late.
  ErrorOf(ErrMetadata, [&] { Items.Load(CutCount); });
  EXPECT_EQ(Items.Count(), 2) << "the elements stay";
}

TEST(InternalNameCounter, ThreadsNeverShareANumber) {
  // Each thread writes to a vector of its own, so the counter is the only thing they share and no
  // lock is needed. The vectors are read after all threads have been joined.
  std::vector<int32_t> Seen[4];
  std::vector<std::thread> Threads;
  for (auto& S : Seen)
    Threads.emplace_back([&S] {
      for (int i = 0; i < 2000; ++i) S.push_back(GetNextInternalNameNumber());
    });
  for (auto& T : Threads) T.join();
  std::vector<int32_t> All;
  for (auto& S : Seen) All.insert(All.end(), S.begin(), S.end());
  std::sort(All.begin(), All.end());
  // Sorting puts equal numbers side by side, so a search for neighbours that finds nothing proves
  // that all 8000 differ.
  EXPECT_EQ(std::adjacent_find(All.begin(), All.end()), All.end());
}

TEST(ConfigHelpers, TablesAndCharacterSetSizes) {
  EXPECT_EQ(GetDefaultIndexPageSize(1), 8192);
  EXPECT_EQ(GetDefaultIndexPageSize(7), 4096);
  EXPECT_EQ(GetMinBlobBlockSize(0), 64);
  EXPECT_EQ(GetPrivilegeName(11), u"All");
  // 11 is the last privilege number. One past it gives an empty text and no error, while an
  // unknown name gives -1.
  EXPECT_EQ(GetPrivilegeName(12), u"");
  // The search by name ignores case and trailing blanks.
  EXPECT_EQ(GetPrivilegeNumber(u"maintain  "), 7);
  EXPECT_EQ(GetPrivilegeNumber(u"Grant"), -1);
  uint32_t Mask = 0;
  // The bit number wraps at 32: 35 - 32 = 3, so setting 35 is seen as bit 3.
  AddPrivilegeBit(Mask, 35);
  EXPECT_TRUE(HasPrivilegeBit(Mask, 3));
  // Trimming stops at the last line break that has only blanks or breaks behind it. Blanks in
  // front of that break stay, and those after it go.
  EXPECT_EQ(TrimDescription(u"Text  \r\n\r\n"), u"Text  ");
  EXPECT_EQ(TrimDescription(u"Text\r\n  "), u"Text");
}

// --- dependency ordering and differences ---

class DependencyTest : public ConfigObjectsTest {
protected:
  // The names of the selection's elements in order.
  static String Order(TNOXSelectedConfigObjects& Selection) {
    String Result;
    for (int32_t i = 0; i < Selection.Count(); ++i) Result += Selection.Objects(i)->GetName();
    return Result;
  }
};

TEST_F(DependencyTest, ChainIsOrderedWhateverTheListOrder) {
  // The items are added in the reverse of the order they need, so plain list order would fail.
  TTestItem* C = Items.AddNamed(u"C");
  TTestItem* B = Items.AddNamed(u"B");
  TTestItem* A = Items.AddNamed(u"A");
  // Refs holds what an item uses. B needs A and C needs B, so A has to come first.
  B->Refs = {A};
  C->Refs = {B};
  TTestSelection Selection(&Root, Items);
  Selection.Build();
  EXPECT_EQ(Order(Selection), u"ABC");
  EXPECT_EQ(A->DependencyOrder(), 1);
  EXPECT_EQ(C->DependencyOrder(), 3);
  EXPECT_TRUE(A->DependencyExists(B, false));
  // Only direct users count: C reaches A through B, which does not make it a dependency of A.
  EXPECT_FALSE(A->DependencyExists(C, false));
}

TEST_F(DependencyTest, AnObjectSelectedTwiceIsNumberedOnceAndTheNumberingEnds) {
  TTestItem* B = Items.AddNamed(u"B");
  TTestItem* A = Items.AddNamed(u"A");
  B->Refs = {A};
  class TTwice : public TTestSelection {
  public:
    using TTestSelection::TTestSelection;
    // Selecting twice puts each object into the selection two times, which a selection accepts.
    void SelectObjects() override {
      TTestSelection::SelectObjects();
      TTestSelection::SelectObjects();
    }
  } Selection(&Root, Items);
  Selection.Build();
  EXPECT_EQ(A->DependencyOrder(), 1);
  // Numbers go to objects and not to entries: B gets 2 and not 3 although A occurs twice. Sorting
  // by number then places equal entries together, and both stay.
  EXPECT_EQ(B->DependencyOrder(), 2);
  EXPECT_EQ(Order(Selection), u"AABB");
}

TEST_F(DependencyTest, MutualReferencesAreNumberedInOnePassAndCyclesInListOrder) {
  TTestItem* V2 = Items.AddNamed(u"V");
  TTestItem* V1 = Items.AddNamed(u"W");
  V1->Refs = {V2};
  V2->Refs = {V1};
  EXPECT_TRUE(V1->GetHasMutualDependencies());
  TTestSelection Mutual(&Root, Items);
  Mutual.Build();
  // Each waits for the other, so neither could be numbered first by the normal rule. A mutual pair
  // is let through, and list order puts V in front.
  EXPECT_EQ(Order(Mutual), u"VW");

  TTestItems Cycle(&Root);
  Cycle.SetParent(&Root);
  TTestItem* X = Cycle.AddNamed(u"X");
  TTestItem* Y = Cycle.AddNamed(u"Y");
  TTestItem* Z = Cycle.AddNamed(u"Z");
  // In a ring of three no pair is mutual, yet no item is free of open references. The numbering
  // must still end, and it falls back to list order.
  X->Refs = {Y};
  Y->Refs = {Z};
  Z->Refs = {X};
  TTestSelection Ordered(&Root, Cycle);
  Ordered.Build();
  EXPECT_EQ(Order(Ordered), u"XYZ");
  EXPECT_EQ(Z->DependencyOrder(), 3);
}

TEST_F(DependencyTest, StillReferencedObjectCannotBeDropped) {
  TTestItem* A = Items.AddNamed(u"A");
  TTestItem* B = Items.AddNamed(u"B");
  // A is listed twice, but B is recorded as its user only once, as the count of 1 below shows.
  B->Refs = {A, A};
  EXPECT_EQ(ErrorOf(ErrStillReferenced, [&] { A->CheckDependencies(u"dropped"); }),
            u"The item A cannot be dropped because it is still referenced by the item B");
  EXPECT_EQ(A->Dependencies().Count(), 1);
  // Nothing refers to B, so the call returns normally. An exception would end the test as failed.
  B->CheckDependencies(u"dropped");
}

TEST_F(DependencyTest, RemoveDuplicatesKeepsOneOfEachID) {
  TNOXSelectedConfigObjects Selection(&Root);
  // The selection does not own its elements, so this vector keeps them alive. They are separate
  // objects that share an ID, which no list with counted IDs would give out.
  std::vector<std::unique_ptr<TTestItem>> Owned;
  for (int32_t ID : {3, 3, 5, 5, 5}) {
    Owned.push_back(std::make_unique<TTestItem>(&Root));
    Owned.back()->SetID(ID);
    Selection.Add(Owned.back().get());
  }
  Selection.RemoveDuplicates();
  ASSERT_EQ(Selection.Count(), 2);
  EXPECT_EQ(Selection.Objects(0)->ID(), 3);
  EXPECT_EQ(Selection.Objects(1)->ID(), 5);
}

// Objects are matched by name. New ones are created first, then changed ones altered, and missing
// ones dropped last in reverse list order, so Gone2 goes before Gone1 and an object goes before
// those listed ahead of it.
TEST_F(DependencyTest, DifferenceListsAddedAlteredAndDroppedObjects) {
  TTestItems Target(&Root);
  Target.SetParent(&Root);
  Items.AddNamed(u"Same")->SetDescription(u"d");
  Items.AddNamed(u"Changed");
  Items.AddNamed(u"Gone1");
  Items.AddNamed(u"Gone2");
  // Hidden objects take no part on either side: this one is not dropped, and HiddenNew is not
  // created.
  Items.AddNamed(u"HiddenOld")->SetHidden(true);
  Target.AddNamed(u"Same")->SetDescription(u"d");
  Target.AddNamed(u"New");
  // The name differs only in case, so this is the same object with a new description and not a
  // drop followed by a create.
  Target.AddNamed(u"CHANGED")->SetDescription(u"new text");
  Target.AddNamed(u"HiddenNew")->SetHidden(true);

  TTestSelection SourceSelection(&Root, Items);
  TTestSelection TargetSelection(&Root, Target);
  {
    // The inner scope destroys the difference before the last checks, which then look at the
    // source list.
    TNOXConfigObjectsDifference Difference(&Root);
    Difference.Build(SourceSelection, TargetSelection, u';');
    ASSERT_EQ(Difference.Count(), 4);
    EXPECT_EQ(Difference.Objects(0)->GetAlterSQL(), u"CREATE New!");
    EXPECT_EQ(Difference.Objects(1)->GetAlterSQL(), u"ALTER Changed;");
    // The altered entry is the source's own object and not a copy, so the difference must not free
    // it.
    EXPECT_EQ(Difference.Objects(1), Items.Item(1));
    EXPECT_EQ(Difference.Objects(2)->GetAlterSQL(), u"DROP Gone2!");
    EXPECT_EQ(Difference.Objects(3)->GetAlterSQL(), u"DROP Gone1!");
    EXPECT_EQ(Difference.NewObjects().Count(), 1);
  }
  // The difference freed only what it created: the source's objects are all still here.
  EXPECT_EQ(Items.Count(), 5);
  EXPECT_EQ(Items.Item(3)->GetName(), u"Gone2");
}

}  // namespace
}  // namespace nox::test
