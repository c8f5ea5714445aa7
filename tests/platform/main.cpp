// The platform tests need an application object for the main queue and D-Bus.
#include "support/TestClock.h"
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    kr::test::startTestClock();
    return RUN_ALL_TESTS();
}
