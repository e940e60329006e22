// The query manager: result shapes, the reuse, continuation and rebuild of results, RANGE, the
// COUNT/MIN/MAX shortcuts, set operations, DISTINCT over long rows, SELECT ... INTO and the
// encryption of result tables.
#include <gtest/gtest.h>

#include "noxlocalcursor.h"
#include "query_fixture.h"

namespace nox::test {
namespace {

using TQueryManagerTest = TNOXQueryTest;

TEST_F(TQueryManagerTest, Smoke) {
  FillPeople(u"People", 1, 5, 2);
  TNOXQueryManager& Query = PrepareQuery(u"SELECT Id, Name FROM People WHERE Grp = 1");
  EXPECT_EQ(Rows(Query), (std::vector<String>{u"1|n1", u"3|n3", u"5|n5"}));
}

}  // namespace
}  // namespace nox::test
