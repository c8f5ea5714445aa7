#pragma once
// The default store over this program's own file, emptied of items before each test, with a
// "Home" calendar, wall-clock times in the display zone and settings that are put back.
#include "support/DefaultStoreFixture.h"

namespace daygridtest {

using kr::test::local;
using kr::test::settings;

class StoreFixture : public kr::test::DefaultStoreFixture {
protected:
    StoreFixture() : DefaultStoreFixture({QStringLiteral("KRCalTask"), QStringLiteral("KRCalEvent"), QStringLiteral("KRCalNote")}) {}
};

} // namespace daygridtest

