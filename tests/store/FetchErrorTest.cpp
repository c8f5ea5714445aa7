// A fetch that fails is an error for the caller, not just an empty list.
#include "StoreFixture.h"

using namespace objectstore;

TEST_F(StoreFixture, AFailedFetchReportsItsErrorToTheCaller)
{
    FetchRequest bad(QStringLiteral("KRCalEvent"));
    ASSERT_TRUE(bad.setPredicateFormat(QStringLiteral("noSuchKey == 1")));
    Error e;
    EXPECT_TRUE(store->objectsForFetchRequest(bad, &e).empty());
    EXPECT_EQ(e.code, FetchError);

    FetchRequest good(QStringLiteral("KRCalCalendar"));
    Error none;
    EXPECT_FALSE(store->objectsForFetchRequest(good, &none).empty());
    EXPECT_FALSE(none.isError());
}
