// The HTTP client tests need an application object for the client's event loop.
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
