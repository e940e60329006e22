// Fields over the raw component form of engine values, lookup fields, field and index definitions.
#include <gtest/gtest.h>

#include <cstring>

#include <memory>
#include <string>
#include <vector>

#include "memdataset.h"
#include "noxenv.h"

namespace nox {
namespace {

using memds::TMemDataSet;

TNOXVariant FieldIntV(int64_t Value) {
  TNOXVariant V;
  V.Kind = TNOXVariantKind::Integer;
  V.Int = Value;
  return V;
}

// A one-column dataset of Type holding one NULL row, open and in edit state.
std::unique_ptr<TMemDataSet> OneColumn(TFieldType Type, int32_t Size) {
  auto Set = std::make_unique<TMemDataSet>(nullptr, std::vector<memds::TMemColumn>{{u"V", Type, Size}});
  // A row given no values reads as NULL in its column.
  Set->AddRow({});
  Set->Open();
  // The edit state is left on so that callers can write at once; they have to call Post before
  // looking at the stored row.
  Set->Edit();
  return Set;
}

TEST(FieldTypes, TextRoundTripsThroughTheRawComponentForm) {
  struct Case {
    TFieldType Type;
    int32_t Size;
    const char16_t* Text;
    int32_t DataSize;
  };
  // The last number is the size in the record buffer. Narrow text takes four bytes per character
  // and a closing zero, so size 5 gives 21 and size 3 gives 13. Wide text takes two bytes per
  // character including the zero, so size 5 gives 12.
  const std::vector<Case> Cases = {
      {ftString, 5, u"abc", 21},        {ftWideString, 5, u"wide", 12},   {ftFixedChar, 3, u"xyz", 13},
      {ftSmallint, 0, u"-12", 2},       {ftInteger, 0, u"123456", 4},     {ftWord, 0, u"7", 4},
      {ftLargeint, 0, u"9000000000", 8}, {ftFloat, 0, u"2.5", 8},          {ftBCD, 2, u"12.34", 8},
      {ftBoolean, 0, u"TRUE", 2},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(ToUtf8(C.Text));
    auto Set = OneColumn(C.Type, C.Size);
    TField& Field = *Set->Fields(0);
    EXPECT_EQ(Field.DataSize(), C.DataSize);
    EXPECT_TRUE(Field.IsNull());
    Field.SetAsString(C.Text);
    Set->Post();
    EXPECT_FALSE(Field.IsNull());
    EXPECT_EQ(ToUtf8(Field.AsString()), ToUtf8(C.Text));
    ASSERT_TRUE(Set->Rows[0].Values[0].has_value());
    // The stored value has the full field size however short the text is: "abc" still takes 21
    // bytes.
    EXPECT_EQ(static_cast<int32_t>(Set->Rows[0].Values[0]->size()), C.DataSize);
  }
}

TEST(FieldTypes, AnsiTextInAMultiByteCodePageFitsTheFieldBuffer) {
  struct CodePageGuard {
    // The code page is global to the process, so the destructor sets 1252 even when the test ends
    // early. Otherwise later tests would run with page 932.
    ~CodePageGuard() { SetSystemAnsiCodePage(1252); }
  } Guard;
  SetSystemAnsiCodePage(932);  // two bytes for each of these characters
  auto Set = OneColumn(ftString, 3);
  TField& Field = *Set->Fields(0);
  // Three characters fit a field of size 3 although they take six bytes, because the size counts
  // characters and not bytes.
  Field.SetAsString(u"\u65E5\u672C\u8A9E");
  Set->Post();
  EXPECT_EQ(Field.AsString(), u"\u65E5\u672C\u8A9E");
  EXPECT_EQ(Set->Rows[0].Values[0]->at(6), 0);  // six code-page bytes, then the closing zero
}

TEST(FieldTypes, ComponentFormOfBooleansAndTimestamps) {
  auto Bool = OneColumn(ftBoolean, 0);
  Bool->Fields(0)->SetAsBoolean(true);
  Bool->Post();
  // True is stored with all sixteen bits set, not as the number 1.
  EXPECT_EQ(*Bool->Rows[0].Values[0], (TBytes{0xFF, 0xFF}));
  EXPECT_TRUE(Bool->Fields(0)->AsBoolean());

  auto Stamp = OneColumn(ftDateTime, 0);
  Stamp->Fields(0)->SetAsDateTime(2.5);  // 1900-01-01 12:00
  Stamp->Post();
  EXPECT_DOUBLE_EQ(Stamp->Fields(0)->AsDateTime(), 2.5);
  double Ms = 0;
  // The stored value is a plain byte array, so the double is copied out and not read through a
  // cast pointer, which could break alignment and aliasing rules.
  std::memcpy(&Ms, Stamp->Rows[0].Values[0]->data(), 8);
  EXPECT_GT(Ms, 0);  // a millisecond count held as a double

  for (TFieldType Type : {ftDate, ftTime}) {
    auto Day = OneColumn(Type, 0);
    const double Value = Type == ftDate ? 45000.0 : 0.75;  // a day, and 18:00
    Day->Fields(0)->SetAsDateTime(Value);
    Day->Post();
    EXPECT_DOUBLE_EQ(Day->Fields(0)->AsDateTime(), Value);
    // A date or a time alone takes four bytes, half of what the timestamp above uses.
    EXPECT_EQ(Day->Rows[0].Values[0]->size(), 4u);
  }

  auto Fixed = OneColumn(ftBytes, 4);
  Fixed->Fields(0)->SetAsBytes({1, 2, 3, 4});
  Fixed->Post();
  EXPECT_EQ(*Fixed->Rows[0].Values[0], (TBytes{1, 2, 3, 4}));

  auto Bytes = OneColumn(ftVarBytes, 4);
  Bytes->Fields(0)->SetAsBytes({1, 2, 3});
  Bytes->Post();
  // Three bytes in a field of size 4 come back as three, so the length is kept with the value and
  // no padding appears.
  EXPECT_EQ(Bytes->Fields(0)->AsBytes(), (TBytes{1, 2, 3}));
  Bytes->Edit();
  EXPECT_THROW(Bytes->Fields(0)->SetAsBytes({1, 2, 3, 4, 5}), Exception);
  // The refused write leaves the edit open, so the field can be cleared and posted without a new
  // Edit.
  Bytes->Fields(0)->Clear();
  Bytes->Post();
  EXPECT_TRUE(Bytes->Fields(0)->IsNull());
  EXPECT_EQ(Bytes->Fields(0)->AsVariant().Kind, TNOXVariantKind::Null);
}

TEST(FieldTypes, BlobAndMemoFieldsGoThroughTheBlobStream) {
  auto Memo = OneColumn(ftMemo, 0);
  TField& Text = *Memo->Fields(0);
  EXPECT_NE(dynamic_cast<TBlobField*>(&Text), nullptr);
  // The content is not held in the record buffer, so the field takes no room there.
  EXPECT_EQ(Text.DataSize(), 0);
  Text.SetAsString(u"a longer text than any fixed buffer");
  Memo->Post();
  EXPECT_EQ(ToUtf8(Text.AsString()), "a longer text than any fixed buffer");
  try {
    // Post has returned the dataset to browse state, and the memo must obey the same editing rule
    // as other fields.
    Text.SetAsString(u"x");
    ADD_FAILURE() << "a memo was written in browse state";
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(E.Message(), SNotEditing);
  }
  auto Blob = OneColumn(ftBlob, 0);
  // The zero at the front checks that the content is handled by length and does not end at a zero
  // byte.
  Blob->Fields(0)->SetAsBytes({0, 1, 2, 255});
  Blob->Post();
  EXPECT_EQ(Blob->Fields(0)->AsBytes(), (TBytes{0, 1, 2, 255}));
  Blob->Edit();
  Blob->Fields(0)->Clear();
  Blob->Post();
  EXPECT_TRUE(Blob->Fields(0)->IsNull());
}

TEST(FieldDefinitions, DefinitionsFieldsAndTheirDataSet) {
  TMemDataSet Set(nullptr, {{u"Id", ftInteger, 0, true}, {u"Name", ftWideString, 10}});
  Set.FieldDefs().Update();
  ASSERT_EQ(Set.FieldDefs().Count(), 2);
  // Field numbers start at 1 while positions start at 0, so the item at position 1 has number 2.
  EXPECT_EQ(Set.FieldDefs().Items(1).FieldNo, 2);
  EXPECT_EQ(Set.FieldDefs().Items(0).Attributes, faReadonly);
  EXPECT_EQ(Set.FieldDefs().IndexOf(u"NAME"), 1);
  // Names are found in any case, and a missing one gives null here instead of an error.
  EXPECT_EQ(Set.FieldDefs().Find(u"missing"), nullptr);
  Set.Open();
  EXPECT_EQ(Set.FieldCount(), 2);  // default fields made from the definitions
  EXPECT_TRUE(Set.Fields(0)->ReadOnly());
  // Has no owner and lives on the stack, so no dataset may delete it.
  TField Extra(nullptr, ftInteger);
  try {
    Extra.SetDataSet(&Set);
    ADD_FAILURE() << "a field joined an open dataset";
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(E.Message(), SDataSetOpen);
  }
  Set.Close();
  EXPECT_EQ(Set.FieldCount(), 0);  // default fields go with the cursor
  Extra.SetFieldName(u"Extra");
  Extra.SetFieldKind(TFieldKind::fkCalculated);
  Extra.SetDataSet(&Set);
  EXPECT_EQ(Set.FindField(u"extra"), &Extra);
  Extra.SetDataSet(nullptr);
  EXPECT_EQ(Set.FieldCount(), 0);

  // A persistent field owned elsewhere outlives its dataset and is let go.
  auto Gone = std::make_unique<TMemDataSet>(nullptr, std::vector<memds::TMemColumn>{{u"Id", ftInteger}});
  Extra.SetDataSet(Gone.get());
  Gone.reset();
  EXPECT_EQ(Extra.DataSet(), nullptr);
  // Without a dataset there is no record to read, and the field gives NULL.
  EXPECT_TRUE(Extra.IsNull());
}

TEST(IndexDefinitions, FindByNameAndByFields) {
  TIndexDefs Defs(nullptr);
  Defs.Add(u"PK", u"Id", ixPrimary);
  Defs.Add(u"Name Order", u"Last; First", ixUnique);
  EXPECT_EQ(Defs.Find(u"pk"), &Defs.Items(0));
  // The field list matches regardless of case and of the blank after the semicolon.
  EXPECT_EQ(Defs.FindIndexForFields(u"last;FIRST"), &Defs.Items(1));
  // Only the complete list of fields matches; the leading part of an index does not.
  EXPECT_EQ(Defs.FindIndexForFields(u"Last"), nullptr);
  // Blanks around a name are cut off and empty parts are dropped.
  EXPECT_EQ(SplitFieldNames(u" A ;;B;"), (std::vector<String>{u"A", u"B"}));
}

TEST(LookupFields, TakeTheirValueFromTheLookupDataSet) {
  TMemDataSet Teams(nullptr, {{u"Id", ftInteger}, {u"Title", ftString, 10}});
  TNOXVariant Red, Blue;
  Red.Kind = Blue.Kind = TNOXVariantKind::UnicodeString;
  Red.Text = u"red";
  Blue.Text = u"blue";
  Teams.AddRow({FieldIntV(1), Red});
  Teams.AddRow({FieldIntV(2), Blue});
  Teams.Open();
  TMemDataSet Members(nullptr, {{u"Id", ftInteger}, {u"Team", ftInteger}});
  Members.AddRow({FieldIntV(10), FieldIntV(2)});
  // No team has Id 3, so this member's lookup finds nothing.
  Members.AddRow({FieldIntV(11), FieldIntV(3)});
  Members.FieldDefs().Update();
  for (int32_t I = 0; I < 2; ++I) Members.FieldDefs().Items(I).CreateField(&Members, &Members);
  TField* TeamTitle = CreateField(&Members, ftString, 10);
  TeamTitle->SetFieldName(u"TeamTitle");
  TeamTitle->SetFieldKind(TFieldKind::fkLookup);
  // The value of Team in Members is searched for in Id of Teams, and Title of the row found
  // becomes the field's value. Member 10 has Team 2 and so reads "blue".
  TeamTitle->LookupDataSet = &Teams;
  TeamTitle->KeyFields = u"Team";
  TeamTitle->LookupKeyFields = u"Id";
  TeamTitle->LookupResultField = u"Title";
  TeamTitle->SetDataSet(&Members);
  Members.Open();
  EXPECT_EQ(ToUtf8(TeamTitle->AsString()), "blue");
  EXPECT_EQ(Teams.FieldByName(u"Id").AsInteger(), 1);  // the lookup left the teams where they were
  Members.Next();
  // A key without a match gives NULL, not an error, and the title of the member before does not
  // linger.
  EXPECT_TRUE(TeamTitle->IsNull());
}

}  // namespace
}  // namespace nox
