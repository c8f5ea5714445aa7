#pragma once
// Clang's thread-safety annotations. `scripts/check-thread-safety.py` (run by `make test`)
// compiles the store and object-store libraries with clang and -Wthread-safety -Werror, so a
// guarded member read without its lock fails there; under GCC the macros are empty.
//
//   GUARDED_BY(m)   a member read or written only with m held
//   REQUIRES(m)     a function its callers call with m held
//   EXCLUDES(m)     a function that takes m itself (callers must not hold it)
//   NO_THREAD_SAFETY_ANALYSIS  a function whose locking the analysis can't follow (say why)
#if defined(__clang__)
#define KR_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KR_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) KR_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY KR_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) KR_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) KR_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) KR_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) KR_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KR_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) KR_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) KR_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) KR_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) KR_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS KR_THREAD_ANNOTATION(no_thread_safety_analysis)
