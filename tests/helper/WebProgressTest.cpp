#include "shell/WebResourceProgress.h"

#include <gtest/gtest.h>

TEST(WebResourceProgress, DeterminateOnlyOnceSomethingFinishedOfWhatStarted)
{
    struct Case {
        int started, failed, completed;
        bool determinate;
        double percent;
    };
    const Case cases[] = {
        {0, 0, 0, false, 0},  {4, 0, 0, false, 0},   // nothing finished yet
        {4, 3, 0, false, 0},                          // only failures: still indeterminate
        {4, 0, 1, true, 25},  {4, 1, 1, true, 50}, {4, 0, 4, true, 100},
        {0, 0, 2, false, 0},                          // a reset left no started count: no division by 0
        {2, 1, 3, true, 100},                         // late finishes never pass 100
    };
    for (const auto& c : cases) {
        KRWebResourceProgress p{c.started, c.failed, c.completed};
        EXPECT_EQ(p.isDeterminate(), c.determinate) << c.started << "/" << c.failed << "/" << c.completed;
        EXPECT_DOUBLE_EQ(p.percent(), c.percent) << c.started << "/" << c.failed << "/" << c.completed;
    }
}
