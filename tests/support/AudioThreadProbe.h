#pragma once

// Counts, on the thread that creates it, what an audio thread must never do:
// heap allocations, frees, and lock acquisitions (mutex, read-write lock,
// semaphore, condition wait) that had to wait for another thread. Functions of
// every library in the test program are counted, plug-in bundles included.
//
//   AudioThreadProbe probe;
//   plugin.processBlock(buffer, midi);
//   EXPECT_TRUE(probe.clean()) << probe.describe();
//
// Lock waits made from a library's code inside a probe are also recorded
// with their call stacks: see LockWaitStacks.h.

#include "AllocationCounter.h"
#include "LockWaitStacks.h"

#include <cstddef>
#include <string>

namespace testsupport
{

size_t lockWaitsOnThisThreadSoFar();
size_t libraryLockWaitsOnThisThreadSoFar();

struct ProbeCounts
{
    size_t allocations = 0;
    size_t frees = 0;
    size_t lockWaits = 0;
    // Of lockWaits, those whose lock call was made from a shared library (a
    // loaded plug-in bundle) rather than from the test program (a host's code).
    size_t lockWaitsInLibraries = 0;

    bool clean() const { return allocations + frees + lockWaits == 0; }
    ProbeCounts& operator+=(const ProbeCounts& other);
    ProbeCounts operator-(const ProbeCounts& other) const;
    std::string describe() const;
};

class AudioThreadProbe
{
  public:
    AudioThreadProbe();
    ~AudioThreadProbe();
    AudioThreadProbe(const AudioThreadProbe&) = delete;
    AudioThreadProbe& operator=(const AudioThreadProbe&) = delete;

    // What this thread did since construction.
    ProbeCounts counts() const;

  private:
    ProbeCounts start;
};

} // namespace testsupport
