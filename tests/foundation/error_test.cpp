// The engine exception's full-message rule and the fillers of templates that name a parent.
#include <gtest/gtest.h>

#include "noxerror.h"
#include "noxstring.h"

namespace nox {
namespace {

// The cases sit on both sides of each limit: codes 1 to 9999 get the prefix, while 0, -1 and 10000
// leave the message bare.
TEST(ENOXException, PrefixOnlyForEngineCodes) {
  struct Case { int32_t code; const char16_t* full; };
  const Case cases[] = {
      {1, u"Noxbase Error #1 boom"},
      {9999, u"Noxbase Error #9999 boom"},
      {0, u"boom"},
      {-1, u"boom"},
      {10000, u"boom"},
  };
  for (const Case& c : cases) {
    ENOXException e(c.code, u"boom");
    EXPECT_EQ(e.Message(), c.full) << c.code;
    // ErrorMsg stays without the prefix for every code, so text comparisons should use it and not
    // Message.
    EXPECT_EQ(e.ErrorMsg(), u"boom");
  }
}

TEST(ENOXException, CarriesLineAndColumn) {
  // Line and column are passed twice, as text for the template and as numbers for the accessors.
  // Nothing here derives one from the other, so a caller has to keep them equal.
  ENOXException e(ErrSqlText, FormatMsg(MsgSqlText, {u"query", u"3", u"7", u"Expected FROM"}), 3, 7);
  EXPECT_EQ(e.ErrorLine(), 3);
  EXPECT_EQ(e.ErrorColumn(), 7);
  // what() carries the full message, prefix included, as narrow text.
  EXPECT_STREQ(e.what(), "Noxbase Error #700 An error was found in the query at line 3 and column 7 (Expected FROM)");
}

TEST(FormatObjectMsg, LongFormOnlyWithParentTypeAndName) {
  EXPECT_EQ(FormatObjectMsg(MsgAlreadyExists, u"table", u"T", u"database", u"DB"),
            u"The table T already exists in the database DB");
  // A parent with only its name or only its type counts as no parent, and the whole "in the ..."
  // part is dropped.
  EXPECT_EQ(FormatObjectMsg(MsgAlreadyExists, u"table", u"T", u"database", u""), u"The table T already exists");
  EXPECT_EQ(FormatObjectMsg(MsgAlreadyExists, u"table", u"T", u"", u"DB"), u"The table T already exists");
  // The values in braces fill the places after the object and its parent, so they keep their
  // meaning in the short form as well.
  EXPECT_EQ(FormatObjectMsg(MsgLock, u"table", u"T", u"database", u"DB", {u"exclusive"}),
            u"Cannot lock the table T in the database DB for exclusive access");
  EXPECT_EQ(FormatObjectMsg(MsgLock, u"table", u"T", u"", u"", {u"shared"}), u"Cannot lock the table T for shared access");
  // Here the parent sits between two lists: the first fills the places before it, the second those
  // after it. The caller passes the singular "column".
  EXPECT_EQ(FormatParentMsg(MsgMaximumReached, {u"column"}, u"table", u"T", {u"1024"}),
            u"The maximum number of columns in the table T has been reached (1024)");
}

TEST(FormatStillReferencedMsg, ChoosesFormsSeparately) {
  // The fields are type, name, parent type and parent name. Two objects, each with and without a
  // parent, give the four combinations checked below.
  const TNOXObjectNames table{u"table", u"T", u"database", u"DB"};
  const TNOXObjectNames bareTable{u"table", u"T", u"", u""};
  const TNOXObjectNames view{u"view", u"V", u"database", u"DB"};
  const TNOXObjectNames bareView{u"view", u"V", u"", u""};
  EXPECT_EQ(FormatStillReferencedMsg(table, u"dropped", view),
            u"The table T in the database DB cannot be dropped because it is still referenced by the view V in the database DB");
  // The short form of the first object must not shorten the second, which still names its
  // database.
  EXPECT_EQ(FormatStillReferencedMsg(bareTable, u"altered", view),
            u"The table T cannot be altered because it is still referenced by the view V in the database DB");
  EXPECT_EQ(FormatStillReferencedMsg(table, u"dropped", bareView),
            u"The table T in the database DB cannot be dropped because it is still referenced by the view V");
  EXPECT_EQ(FormatStillReferencedMsg(bareTable, u"dropped", bareView),
            u"The table T cannot be dropped because it is still referenced by the view V");
}

}  // namespace
}  // namespace nox
