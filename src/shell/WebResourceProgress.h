#pragma once
// What a web window's progress indicator shows for its resource counts since the main frame
// began to load: determinate (failed + completed) / started as a percentage once something
// finished, else indeterminate. A reset can leave `started` at 0 while finished ones still come
// in; that shows as indeterminate rather than a division by zero.
struct KRWebResourceProgress {
    int resourceCount = 0;          // started
    int resourceFailedCount = 0;
    int resourceCompletedCount = 0;

    bool isDeterminate() const { return resourceCompletedCount != 0 && resourceCount != 0; }
    // 0..100; meaningful only when determinate.
    double percent() const
    {
        if (!isDeterminate())
            return 0.0;
        const double p = 100.0 * double(resourceFailedCount + resourceCompletedCount) / double(resourceCount);
        return p > 100.0 ? 100.0 : p;
    }
    void reset() { *this = {}; }
};
