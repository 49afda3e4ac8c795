/*
 * Checks the packed entry format and the heap that orders entries. An entry keeps the magnitude,
 * quantised to 16 bits, above a 16-bit bin, so comparing packed values orders by magnitude and
 * then by bin. The heap is run against std::priority_queue under random push, pop and replaceTop.
 */
#include "Utils/DSP/PhaseHeap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <queue>
#include <random>
#include <string>
#include <vector>

using tessera::audio::phase_heap_entry;
using tessera::audio::PhaseHeap;

TEST(PhaseHeapEntry, PacksQuantisedMagnitudeAboveTheBin)
{
    struct Case
    {
        int bin;
        float magnitude;
        uint32_t packed;
    };
    const Case cases[] = {
        {0, 0.f, 0u},
        {7, 1.f, (65535u << 16) | 7u},
        {2048, 0.5f, (32767u << 16) | 2048u}, // floor(0.5 * 65535)
        {3, 1.0000001f, (65535u << 16) | 3u}, // a rounding excess stays out of the bin bits
        {5, 1e-6f, 5u},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(phase_heap_entry::pack(c.bin, c.magnitude), c.packed) << c.bin << ", " << c.magnitude;
        // The magnitude is clamped to 1 here because the constructor checks that it lies in 0 to
        // 1.
        EXPECT_EQ(phase_heap_entry(c.bin, std::min(c.magnitude, 1.f)).bin(), c.bin);
    }
    // Ordered by magnitude first, then by bin.
    EXPECT_LT(phase_heap_entry(2000, 0.25f), phase_heap_entry(1, 0.26f));
    EXPECT_LT(phase_heap_entry(1, 0.25f), phase_heap_entry(2, 0.25f));

    // The test goes on after an out-of-range construction and expects the failed range condition
    // to appear on stderr.
    testing::internal::CaptureStderr();
    phase_heap_entry outOfRange(1, 1.5f);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("magnitude >= 0.f && magnitude <= 1.f"), std::string::npos) << report;
}

TEST(PhaseHeap, PopsInDescendingOrderUnderMixedOperations)
{
    // Random interleavings of push, pop and replaceTop against std::priority_queue.
    std::mt19937 generator(17);
    for (int round = 0; round < 20; ++round)
    {
        PhaseHeap heap;
        heap.reserve(2050);
        std::priority_queue<uint32_t> model;
        std::vector<uint32_t> values(2049);
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = (uint32_t(generator() % 65536u) << 16) | uint32_t(i); // unique, like bin entries
        std::shuffle(values.begin(), values.end(), generator);
        size_t next = 0;
        while (next < values.size() || !model.empty())
        {
            ASSERT_EQ(heap.top(), model.empty() ? 0u : model.top());
            ASSERT_EQ(heap.size(), int(model.size()));
            const unsigned action = generator() % 3u;
            // A push is forced when the model is empty, so pop and replaceTop never run on an
            // empty heap.
            if (next < values.size() && (action == 0 || model.empty()))
            {
                heap.push(values[next]);
                model.push(values[next++]);
            }
            else if (next < values.size() && action == 1)
            {
                // replaceTop must act like a pop followed by a push.
                heap.replaceTop(values[next]);
                model.pop();
                model.push(values[next++]);
            }
            else
            {
                EXPECT_EQ(heap.pop(), model.top());
                model.pop();
            }
        }
        EXPECT_TRUE(heap.empty());
        EXPECT_EQ(heap.top(), 0u) << "an empty heap reads as the zero entry";
    }
}
