#pragma once

// Counts heap allocations made by the current thread, to prove that audio
// processing allocates nothing once a processor is set up.
//
//   AllocationCounter counter;
//   processor.process(...);
//   EXPECT_EQ(counter.count(), 0);

#include <cstddef>

namespace testsupport
{

class AllocationCounter
{
  public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    // Allocations on this thread since construction.
    size_t count() const;

  private:
    size_t start;
};

// Running totals of this thread's heap allocations and frees (of non-null
// pointers) since it started; see AudioThreadProbe for a scoped view.
size_t allocationsOnThisThreadSoFar();
size_t freesOnThisThreadSoFar();

} // namespace testsupport
