/*
 * Keeps for each thread one bit per lock rank it holds, tests a lock that may wait against those
 * bits, and aborts with both names when the order is broken; builds with NDEBUG compile none of
 * it.
 */
#include "platform/threads/OrderedMutex.h"

#ifndef NDEBUG
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
// The ranks this thread holds, as bits, and each one's name for the report.
thread_local std::uint64_t t_held = 0;
thread_local const char* t_names[64] = {};
} // namespace

namespace orderedmutex_detail {

void checkOrder(int rank, const char* name)
{
    // The shift drops the lower ranks: with 1 and 7 held, taking 3 leaves bit 4 set, which stands
    // for rank 7, so it aborts.
    const std::uint64_t sameOrLater = t_held >> rank;
    if (sameOrLater == 0)
        return;
    int holding = rank;
    while (!(t_held & (std::uint64_t(1) << holding)))
        ++holding;
    std::fprintf(stderr, "Lock order violated: taking %s (rank %d) while holding %s (rank %d)\n", name, rank,
                 t_names[holding] ? t_names[holding] : "?", holding);
    std::abort();
}

void held(int rank, const char* name, bool on)
{
    if (on) {
        t_held |= std::uint64_t(1) << rank;
        t_names[rank] = name;
    } else {
        t_held &= ~(std::uint64_t(1) << rank);
    }
}

} // namespace orderedmutex_detail

void OrderedRecursiveMutex::assertHeld() const
{
    if (ownedHere())
        return;
    std::fprintf(stderr, "%s is not held by this thread\n", m_name);
    std::abort();
}
#endif
