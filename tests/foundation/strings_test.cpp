// The string builder's capacity rule and editing; string lists: names and values, comma text, records.
#include <gtest/gtest.h>

#include "noxstream.h"
#include "noxstrings.h"

namespace nox {
namespace {

TEST(TNOXStringBuilder, CapacityGrowsWithTheText) {
  TNOXStringBuilder b;
  b.SetLength(3200);
  // One character more than 3200 costs a whole step of 100, so that text growing in small pieces
  // does not reallocate every time.
  b.SetCapacity(3201);
  EXPECT_EQ(b.Capacity(), 3300);  // step 3200 / 32 = 100
  TNOXStringBuilder small(u"abc");
  EXPECT_EQ(small.Capacity(), 32);
  small.SetCapacity(10);  // shrinking needs ShrinkAllowed
  EXPECT_EQ(small.Capacity(), 32);
  small.SetShrinkAllowed(true);
  small.SetLength(40);
  // With shrinking allowed, a capacity below the length cuts the text to 2 characters, although
  // the buffer itself does not go below 32.
  small.SetCapacity(2);
  EXPECT_EQ(small.Capacity(), 32);
  EXPECT_EQ(small.Length(), 2);
  small.SetLength(3);  // the cut-off characters are gone, not revived
  // The explicit length is needed because a string built from the literal alone would end at the
  // embedded zero.
  EXPECT_EQ(small.ToString(), String(u"ab\0", 3));
  small.SetCapacity(0);
  EXPECT_EQ(small.Capacity(), 0);
  EXPECT_EQ(small.ToString(), u"");
}

TEST(TNOXStringBuilder, Editing) {
  TNOXStringBuilder b(u"abcd");
  b.Remove(0, 0);
  EXPECT_EQ(b.ToString(), u"abcd");
  b.Remove(1, 2);
  EXPECT_EQ(b.ToString(), u"ad");
  b.Insert(1, u"xyz");
  b.Insert(0, u'[');
  b.Append(u']');
  b.Append(u"");
  EXPECT_EQ(b.ToString(), u"[axyzd]");
  b.SetChar(1, u'A');
  EXPECT_EQ(b.GetChar(1), u'A');
  b.SetLength(2);
  b.SetLength(4);  // characters beyond a shorter length were cleared
  EXPECT_EQ(b.ToString(), String(u"[A\0\0", 4));
  String longText(1000, u'q');
  b.Append(longText);
  EXPECT_EQ(b.Length(), 1004);
}

TEST(TNOXStringsList, NamesValuesAndLookups) {
  TNOXStringsList list;
  list.Add(u"NAME=1");
  list.Add(u"name=2");
  list.Add(u"plain");
  // Names match without regard to case and the first match wins, so the second entry is reachable
  // by its index but not by its name.
  EXPECT_EQ(list.GetValue(u"name"), u"1");
  EXPECT_EQ(list.GetName(2), u"");
  EXPECT_EQ(list.GetValueFromIndex(1), u"2");
  // The first match is rewritten as a whole, so the entry also takes over the spelling of the name
  // passed in. A name that is not found, as below, adds nothing.
  list.SetValue(u"Name", u"3");
  EXPECT_EQ(list.Strings(0), u"Name=3");
  list.SetValue(u"missing", u"x");
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.IndexOf(u"PLAIN  "), 2);
  EXPECT_TRUE(list.Remove(u"plain"));
  EXPECT_FALSE(list.Remove(u"plain"));
  EXPECT_EQ(list.Text(), u"Name=3\r\nname=2");
  EXPECT_EQ(list.Capacity(), 16);
}

TEST(TNOXStringsList, CommaTextBothWays) {
  TNOXStringsList list;
  for (const char16_t* s : {u"a", u"b", u"c"}) list.Add(s);
  EXPECT_EQ(list.CommaText(), u"\"a\",\"b\",\"c\"");
  // Reading accepts items with or without quotes. A comma inside quotes belongs to the item, and a
  // doubled quote there stands for one.
  list.SetCommaText(u"x,\"y,z\",\"q\"\"r\"");
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Strings(0), u"x");
  EXPECT_EQ(list.Strings(1), u"y,z");
  EXPECT_EQ(list.Strings(2), u"q\"r");
  TNOXStringsList copy;
  copy.SetCommaText(list.CommaText());
  EXPECT_EQ(copy.Items(), list.Items());
  // An empty text gives an empty list, not a list with one empty string.
  list.SetCommaText(u"");
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.CommaText(), u"");

  EXPECT_EQ(list.QuoteString(u"a b"), u"\"a b\"");
  EXPECT_EQ(list.QuoteString(u"ab"), u"ab");
  EXPECT_EQ(list.QuoteString(u"a\"b"), u"\"a\"\"b\"");
}

TEST(TNOXStringsList, RecordsAndAssignment) {
  TNOXStringsList list;
  list.Assign(std::vector<String>{u"one", u"", u"thr\u00E9e"});
  for (int32_t characterSet : {csUnicode}) {
    TNOXMemoryStream stream(characterSet);
    list.Save(stream);
    // Saving leaves the position behind the last record, so it must go back before loading.
    stream.SetPosition(0);
    TNOXStringsList loaded;
    loaded.Add(u"old");
    loaded.Load(stream);
    EXPECT_EQ(loaded.Items(), list.Items()) << characterSet;
  }
  TNOXMemoryStream bad;
  // This number stands where Load expects the count of strings. Load must throw because no strings
  // follow it.
  bad.WriteInteger(1000000);  // far more strings than bytes
  bad.SetPosition(0);
  TNOXStringsList target;
  EXPECT_THROW(target.Load(bad), Exception);
  std::vector<String> out;
  list.AssignTo(out);
  EXPECT_EQ(out, list.Items());
}

}  // namespace
}  // namespace nox
