#pragma once
// Work handed between threads under Qt's own locks, which ThreadSanitizer cannot see, is told to
// it: a release where the work is handed over, an acquire where it is taken up, on one address per
// kind of hand-over. Nothing in other builds.
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform::dispatch::detail {

inline void handOverRelease([[maybe_unused]] void* key)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(key);
#endif
}

inline void handOverAcquire([[maybe_unused]] void* key)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(key);
#endif
}

} // namespace platform::dispatch::detail
