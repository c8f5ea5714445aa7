// Objects built at start from constants that libraries define. This file is linked before those
// libraries, so its objects are built before theirs unless the constants' init levels put the
// constants first; without them the list below would hold empty strings.
#include "common/settings/KRDefaultKeys.h"
#include "platform/portal/DesktopPortal.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

const QStringList kBuiltAtStart{KRDefaultKeys::uniqueIdentifier, KRDefaultKeys::KRLogging, platform::portal::kService,
                                platform::portal::kPath};

TEST(StartupObjects, SeeTheConstantsTheyAreBuiltFrom)
{
    const QStringList expected{QStringLiteral("uniqueIdentifier"), QStringLiteral("KRLogging"),
                               QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop")};
    EXPECT_EQ(kBuiltAtStart, expected);
}

} // namespace
