// The engine exception's full-message rule and the message formatter.
#include <gtest/gtest.h>

#include "noxerror.h"
#include "noxstring.h"

namespace nox {
namespace {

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
    EXPECT_EQ(e.ErrorMsg(), u"boom");
  }
}

TEST(FormatMsg, FillsPlaceholdersLeftToRightWithoutRescanning) {
  EXPECT_EQ(FormatMsg(u"a%sb%Sc", {u"1", u"2"}), u"a1b2c");
  EXPECT_EQ(FormatMsg(u"100%%s", {u"x"}), u"100%x");
  EXPECT_EQ(FormatMsg(u"end%", {}), u"end%");
  EXPECT_EQ(FormatMsg(u"%s-%s", {u"%s", u"y"}), u"%s-y");
}

}  // namespace
}  // namespace nox
