#pragma once
// How the test-support pieces report that they could not start or load something: the call
// returns one line saying what is missing (a package, a binary, a fixture file, a name already
// taken on the bus), or an empty string when all is well. KR_ASSERT_OK turns that line into the
// test's failure, so a missing service fails the test in one readable line instead of hanging it
// or failing obscurely later.
#include <QString>
#include <gtest/gtest.h>

#define KR_ASSERT_OK(expr)                                             \
    do {                                                               \
        const QString kr_check_error_ = (expr);                        \
        if (!kr_check_error_.isEmpty())                                \
            GTEST_FAIL() << kr_check_error_.toStdString();             \
    } while (0)
