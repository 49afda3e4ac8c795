// The ranked bitmap queue against std::priority_queue: random interleavings of
// pushes and pops over one frame's candidates, for frame sizes whose bitmap
// has one summary word and sizes that need several (so that a pop searching
// past an emptied word crosses into the next summary word).

#include "Utils/DSP/RankedBinQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <queue>
#include <random>
#include <vector>

using tessera::audio::RankedBinQueue;

TEST(RankedBinQueue, PopsInDescendingOrderUnderMixedOperations)
{
    std::mt19937 generator(23);
    for (int numBins : {2, 65, 2049, 4097, 9000})
    {
        RankedBinQueue queue;
        queue.reserve(numBins);
        for (int frame = 0; frame < 6; ++frame)
        {
            SCOPED_TRACE(testing::Message() << numBins << " bins, frame " << frame);
            // A random subset of the bins, listed from the top bin down; few
            // distinct magnitudes in some frames, so that ties fall to the bin.
            const uint32_t distinct = frame % 2 == 0 ? 65536u : 4u;
            std::vector<uint32_t> entries;
            for (int bin = numBins - 1; bin >= 0; --bin)
                if (generator() % 4u != 0u)
                    entries.push_back((uint32_t(generator() % distinct) << 16) | uint32_t(bin));
            queue.rank(entries.data(), int(entries.size()));

            std::vector<uint32_t> toPush = entries;
            std::shuffle(toPush.begin(), toPush.end(), generator);
            std::priority_queue<uint32_t> model;
            size_t next = 0;
            while (next < toPush.size() || !model.empty())
            {
                ASSERT_EQ(queue.top(), model.empty() ? 0u : model.top());
                // Pushes in bursts, then pops until empty now and then, so that
                // the top moves both ways and the queue drains mid-frame.
                const bool push = next < toPush.size() && (model.empty() || generator() % 3u != 0u);
                if (push)
                {
                    queue.push(int(toPush[next] & 0xffffu));
                    model.push(toPush[next++]);
                }
                else
                {
                    queue.pop();
                    model.pop();
                }
            }
            EXPECT_EQ(queue.top(), 0u) << "an empty queue reads as the zero entry";
        }
    }
}
