#pragma once
// The timed body of a benchmark as a call of its own, so that a profiler can count one run of it
// alone, without the fixture, the warm-up or the paused work between runs:
//   valgrind --tool=callgrind --dump-before='*kr::bench::timed<*' --dump-after='*kr::bench::timedBody<*'
// The part dumped at the last exit is the last run, every thread's work in it included. Two
// functions because callgrind takes one dump option per function.
#include <utility>

namespace kr::bench {

template<class Body>
[[gnu::noinline]] decltype(auto) timedBody(Body&& body)
{
    return std::forward<Body>(body)();
}

template<class Body>
[[gnu::noinline]] decltype(auto) timed(Body&& body)
{
    // Keeps the inner call a call (no tail jump), so that its exit comes before this one's.
    struct Fence {
        ~Fence() { asm volatile("" ::: "memory"); }
    } fence;
    return timedBody(std::forward<Body>(body));
}

} // namespace kr::bench
