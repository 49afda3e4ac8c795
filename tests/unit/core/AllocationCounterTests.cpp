// The allocation counter is the probe behind every "no allocation while
// processing" test; these show that it sees each way code allocates, in the
// normal build (malloc replaced) and under AddressSanitizer (its hooks).

#include "AllocationCounter.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

namespace
{
// Volatile, so the compiler cannot pair and drop an allocation and its release.
void* volatile sink = nullptr;

TEST(AllocationCounter, SeesEachKindOfAllocation)
{
    const struct
    {
        const char* what;
        std::function<void()> allocateAndRelease;
    } cases[] = {
        {"new",
         []
         {
             sink = new int(3);
             delete static_cast<int*>(sink);
         }},
        {"malloc",
         []
         {
             sink = std::malloc(24);
             std::free(sink);
         }},
        {"calloc",
         []
         {
             sink = std::calloc(3, 8);
             std::free(sink);
         }},
        {"aligned_alloc",
         []
         {
             sink = std::aligned_alloc(64, 128);
             std::free(sink);
         }},
        {"posix_memalign",
         []
         {
             void* p = nullptr;
             ASSERT_EQ(posix_memalign(&p, 32, 100), 0);
             sink = p;
             std::free(sink);
         }},
        {"FFTW's aligned buffer",
         []
         {
             sink = fftwf_alloc_real(256);
             fftwf_free(sink);
         }},
        {"vector growth",
         []
         {
             std::vector<float> v;
             v.resize(1000);
             sink = v.data();
         }},
    };
    for (const auto& c : cases)
    {
        testsupport::AllocationCounter counter;
        c.allocateAndRelease();
        EXPECT_EQ(counter.count(), 1u) << c.what;
    }

    testsupport::AllocationCounter nothing;
    int onTheStack[16] = {};
    sink = onTheStack;
    EXPECT_EQ(nothing.count(), 0u);
}
} // namespace
