// The validator frame: entry points, nested bindings, required types, constants and the texts
// of type-set and token-kind descriptions.
#include <gtest/gtest.h>

#include "noxerror.h"
#include "noxtype.h"
#include "validater_fixtures.h"

namespace nox {
namespace {

using test::ValidaterFixture;

class ValidaterFrame : public ValidaterFixture {};

TEST_F(ValidaterFrame, ConstantsOfDateAndIntervalTypesMustHoldValidValues) {
  EXPECT_EQ(Error(u"DATE '2019-02-28'"), "no error");
  EXPECT_EQ(Message(u"DATE '2019-02-30'"), "Expected Date expression but instead found 2019-02-30");
  EXPECT_EQ(Message(u"INTERVAL 'x' YEAR TO MONTH"),
            "Expected Interval Year, Interval Year To Month, or Interval Month expression but instead found x");
}

}  // namespace
}  // namespace nox
