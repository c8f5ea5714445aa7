/*
 * Debug-only bookkeeping: each thread keeps a bit mask of the ranks it holds, which lock() tests
 * before it can block and updates once it owns the mutex.
 */
#include "store/OrderedMutex.h"

#ifndef NDEBUG
#include <cstdio>
#include <cstdlib>

namespace {
// The ranks this thread holds, as bits, and each one's name for the report.
thread_local unsigned t_held = 0;
thread_local const char* t_names[32] = {};
} // namespace

void OrderedMutex::checkOrder() const
{
    // Holding ranks 2 and 5 is 0x24; taking 3 leaves 4, so the loop stops at 5.
    const unsigned sameOrLater = t_held >> m_rank;
    if (sameOrLater == 0)
        return;
    int holding = m_rank;
    while (!(t_held & (1u << holding)))
        ++holding;
    std::fprintf(stderr, "Lock order violated: taking %s (rank %d) while holding %s (rank %d)\n", m_name, m_rank,
                 t_names[holding] ? t_names[holding] : "?", holding);
    std::abort();
}

void OrderedMutex::held(bool on) const
{
    if (on) {
        t_held |= 1u << m_rank;
        t_names[m_rank] = m_name;
    } else {
        t_held &= ~(1u << m_rank);
    }
}
#endif
