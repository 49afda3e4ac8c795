/*
 * Takes a snapshot of this thread's running totals of allocations, frees and lock waits when a
 * probe is built, and reports the difference on demand, so a probe counts only what happened after
 * it. The constructor and destructor also enter and leave the lock-wait recorder's probe scope, so
 * waits from library code are recorded only while a probe lives.
 */
#include "AudioThreadProbe.h"

namespace testsupport
{
namespace
{
// Gathers the four per-thread totals in the member order of ProbeCounts; counts() subtracts two
// such snapshots.
ProbeCounts now()
{
    return {allocationsOnThisThreadSoFar(), freesOnThisThreadSoFar(), lockWaitsOnThisThreadSoFar(),
            libraryLockWaitsOnThisThreadSoFar()};
}
} // namespace

ProbeCounts& ProbeCounts::operator+=(const ProbeCounts& other)
{
    allocations += other.allocations;
    frees += other.frees;
    lockWaits += other.lockWaits;
    lockWaitsInLibraries += other.lockWaitsInLibraries;
    return *this;
}

// Unsigned subtraction field by field, meaningful only when other is no larger in any field.
ProbeCounts ProbeCounts::operator-(const ProbeCounts& other) const
{
    return {allocations - other.allocations, frees - other.frees, lockWaits - other.lockWaits,
            lockWaitsInLibraries - other.lockWaitsInLibraries};
}

std::string ProbeCounts::describe() const
{
    return std::to_string(allocations) + " allocations, " + std::to_string(frees) + " frees, " +
           std::to_string(lockWaits) + " lock waits (" + std::to_string(lockWaitsInLibraries) +
           " called from libraries)";
}

AudioThreadProbe::AudioThreadProbe() : start(now())
{
    lockwaits::beginProbe();
}

AudioThreadProbe::~AudioThreadProbe()
{
    lockwaits::endProbe();
}

ProbeCounts AudioThreadProbe::counts() const
{
    // The totals are per thread, so calling this from a thread other than the constructor's
    // compares that thread's totals with this thread's snapshot.
    return now() - start;
}

} // namespace testsupport
