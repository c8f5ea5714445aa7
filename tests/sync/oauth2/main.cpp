// The token tests use a keychain file of their own and the loopback web server.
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
