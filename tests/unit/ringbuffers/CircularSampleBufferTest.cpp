#include "Utils/DSP/CircularSampleBuffer.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

using tessera::audio::CircularSampleBuffer;

namespace
{

// A plain model of the ring: every index taken modulo the size, one sample at a time.
struct RingModel
{
    std::vector<float> ring;
    int position = 0;

    size_t at(int offset, int i) const
    {
        const int size = static_cast<int>(ring.size());
        return static_cast<size_t>((((position + offset + i) % size) + size) % size);
    }
};

constexpr int kSize = 16;

// Buffer and model with the same contents (value 1000 + index) and position.
struct Fixture
{
    CircularSampleBuffer<float> buffer;
    RingModel model;

    explicit Fixture(int position)
    {
        buffer.ensureSize(kSize);
        buffer.clearAll();
        model.ring.resize(kSize);
        for (int i = 0; i < kSize; ++i)
        {
            const float v = 1000.f + i;
            buffer.writeBlock(i, 1, &v);
            model.ring[static_cast<size_t>(i)] = v;
        }
        buffer.advance(position);
        model.position = position;
    }

    std::vector<float> contents() const
    {
        // Read the whole ring from index 0: offset -position from the position.
        std::vector<float> out(kSize);
        buffer.readBlock(-model.position, kSize, out.data());
        return out;
    }
};

struct BlockCase
{
    const char* name;
    int position;
    int offset;
    int n;
};

// Blocks inside the ring, wrapping at its end, ending exactly at the end,
// starting exactly at index 0, at negative offsets, a whole ring, offsets
// beyond one ring length in either direction, and an empty block.
const BlockCase kBlockCases[] = {
    {"inside", 2, 3, 5},
    {"wraps at the end", 10, 3, 7},
    {"ends exactly at the end", 10, 2, 4},
    {"starts at index 0", 10, 6, 5},
    {"negative offset", 3, -5, 4},
    {"negative offset wrapping", 1, -3, 6},
    {"offset minus the size", 5, -kSize, 3},
    {"whole ring", 7, 0, kSize},
    {"far offsets", 4, 3 * kSize + 2, 6},
    {"far negative offsets", 4, -3 * kSize - 1, 6},
    {"empty block", 9, 0, 0},
};

class CircularSampleBufferBlocks : public ::testing::TestWithParam<BlockCase>
{
};

std::vector<float> blockValues(int n)
{
    std::vector<float> in(static_cast<size_t>(n));
    std::iota(in.begin(), in.end(), 1.f);
    return in;
}

TEST_P(CircularSampleBufferBlocks, EveryOperationMatchesTheModel)
{
    const BlockCase bc = GetParam();
    const std::vector<float> in = blockValues(bc.n);
    const float gain = 0.5f;

    struct Op
    {
        const char* name;
        // Applies the operation to the buffer (out is the caller's block, prefilled with 7).
        std::function<void(CircularSampleBuffer<float>&, float*)> onBuffer;
        // Applies it to the model, sample by sample.
        std::function<void(RingModel&, size_t k, size_t i, float* out)> onModel;
    };
    const Op ops[] = {
        {"writeBlock", [&](auto& b, float*) { b.writeBlock(bc.offset, bc.n, in.data()); },
         [&](RingModel& m, size_t k, size_t i, float*) { m.ring[k] = in[i]; }},
        {"writeAddBlock", [&](auto& b, float*) { b.writeAddBlock(bc.offset, bc.n, in.data()); },
         [&](RingModel& m, size_t k, size_t i, float*) { m.ring[k] += in[i]; }},
        {"writeAddBlockWithGain", [&](auto& b, float*) { b.writeAddBlockWithGain(bc.offset, bc.n, in.data(), gain); },
         [&](RingModel& m, size_t k, size_t i, float*) { m.ring[k] += in[i] * gain; }},
        {"readBlock", [&](auto& b, float* out) { b.readBlock(bc.offset, bc.n, out); },
         [&](RingModel& m, size_t k, size_t i, float* out) { out[i] = m.ring[k]; }},
        {"readBlockWithGain", [&](auto& b, float* out) { b.readBlockWithGain(bc.offset, bc.n, out, gain); },
         [&](RingModel& m, size_t k, size_t i, float* out) { out[i] = m.ring[k] * gain; }},
        {"readAddBlockWithGain", [&](auto& b, float* out) { b.readAddBlockWithGain(bc.offset, bc.n, out, gain); },
         [&](RingModel& m, size_t k, size_t i, float* out) { out[i] += m.ring[k] * gain; }},
        {"readAndClearBlock", [&](auto& b, float* out) { b.readAndClearBlock(bc.offset, bc.n, out); },
         [&](RingModel& m, size_t k, size_t i, float* out)
         {
             out[i] = m.ring[k];
             m.ring[k] = 0.f;
         }},
        {"clearBlock", [&](auto& b, float*) { b.clearBlock(bc.offset, bc.n); },
         [&](RingModel& m, size_t k, size_t, float*) { m.ring[k] = 0.f; }},
        // The parts read and written in place: each must be the ring's piece for block samples [at, at + count).
        {"forEachPart",
         [&](auto& b, float* out)
         {
             b.forEachPart(bc.offset, bc.n,
                           [&](float* part, int at, int count)
                           {
                               for (int j = 0; j < count; ++j)
                               {
                                   out[at + j] = part[j];
                                   part[j] += in[static_cast<size_t>(at + j)];
                               }
                           });
         },
         [&](RingModel& m, size_t k, size_t i, float* out)
         {
             out[i] = m.ring[k];
             m.ring[k] += in[i];
         }},
    };

    for (const Op& op : ops)
    {
        SCOPED_TRACE(std::string(bc.name) + ", " + op.name);
        Fixture f(bc.position);
        // One guard sample past the block catches writes beyond n.
        std::vector<float> out(static_cast<size_t>(bc.n) + 1, 7.f), expectedOut = out;
        op.onBuffer(f.buffer, out.data());
        for (int i = 0; i < bc.n; ++i)
            op.onModel(f.model, f.model.at(bc.offset, i), static_cast<size_t>(i), expectedOut.data());

        EXPECT_EQ(out, expectedOut);
        EXPECT_EQ(f.contents(), f.model.ring);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CircularSampleBufferBlocks, ::testing::ValuesIn(kBlockCases),
                         [](const auto& info)
                         {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST(CircularSampleBuffer, GrowsToPowersOfTwoAndNeverShrinks)
{
    CircularSampleBuffer<float> ring;
    EXPECT_EQ(ring.getAllocatedSize(), 0);
    ring.ensureSize(4608);
    EXPECT_EQ(ring.getAllocatedSize(), 8192);
    ring.ensureSize(8192);
    EXPECT_EQ(ring.getAllocatedSize(), 8192);
    ring.ensureSize(100);
    EXPECT_EQ(ring.getAllocatedSize(), 8192);

    CircularSampleBuffer<float> tiny;
    tiny.ensureSize(1);
    EXPECT_EQ(tiny.getAllocatedSize(), 1);
    tiny.ensureSize(3);
    EXPECT_EQ(tiny.getAllocatedSize(), 4);
}

TEST(CircularSampleBuffer, GrowthKeepsTheSamplesAtTheirIndices)
{
    CircularSampleBuffer<float> ring;
    ring.ensureSize(4);
    ring.clearAll();
    const float in[] = {1.f, 2.f, 3.f, 4.f};
    ring.writeBlock(0, 4, in);
    ring.ensureSize(8);
    float out[4] = {};
    ring.readBlock(0, 4, out);
    EXPECT_EQ(std::vector<float>(out, out + 4), std::vector<float>(in, in + 4));
}

TEST(CircularSampleBuffer, WriteThenAdvanceThenReadTheNewestSamples)
{
    CircularSampleBuffer<float> ring;
    ring.ensureSize(8);
    ring.clearAll();
    // Three blocks of 3 into a ring of 8: the last 8 samples written are 2..9.
    for (int block = 0; block < 3; ++block)
    {
        const float in[] = {3.f * block + 1, 3.f * block + 2, 3.f * block + 3};
        ring.writeBlock(0, 3, in);
        ring.advance(3);
    }
    float newest[8];
    ring.readBlock(-8, 8, newest);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(newest[i], 2.f + i);
    // Reading at minus the ring length reads from the position itself.
    float atPosition[2] = {};
    ring.readBlock(-ring.getAllocatedSize(), 2, atPosition);
    EXPECT_EQ(atPosition[0], 2.f);
    EXPECT_EQ(atPosition[1], 3.f);
}

TEST(CircularSampleBuffer, ClearAllZeroesTheRingAndResetsThePosition)
{
    Fixture f(5);
    f.buffer.clearAll();
    float out[kSize];
    f.buffer.readBlock(0, kSize, out); // position is 0 again, so this is the whole ring
    for (float v : out)
        EXPECT_EQ(v, 0.f);
    const float one = 1.f;
    f.buffer.writeBlock(0, 1, &one);
    f.buffer.readBlock(-5, kSize, out);
    EXPECT_EQ(out[5], 1.f) << "the write at offset 0 went to index 0";
}

// A block longer than the ring is reported; it wraps within the ring, later
// samples overwriting earlier ones, and nothing outside the ring is touched.
TEST(CircularSampleBuffer, BlockLongerThanTheRingIsReportedAndStaysInside)
{
    CircularSampleBuffer<float> ring;
    ring.ensureSize(4);
    ring.clearAll();
    ring.advance(1);
    const std::vector<float> in = blockValues(11);
    testing::internal::CaptureStderr();
    ring.writeBlock(0, 11, in.data());
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("n <= _allocatedSize"), std::string::npos) << report;

    float out[4];
    testing::internal::CaptureStderr();
    ring.readBlock(-1, 4, out);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Index j holds the last block sample i with (1 + i) mod 4 == j: 8, 9, 10, 11.
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{8.f, 9.f, 10.f, 11.f}));
}

TEST(CircularSampleBuffer, AnEmptyRingReadsSilenceAndIgnoresWrites)
{
    CircularSampleBuffer<float> ring;
    float out[3] = {5.f, 5.f, 5.f};
    testing::internal::CaptureStderr();
    const float in[3] = {1.f, 2.f, 3.f};
    ring.writeBlock(0, 3, in);
    ring.readBlock(0, 3, out);
    ring.advance(2);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("n <= _allocatedSize"), std::string::npos) << report;
    EXPECT_EQ(std::vector<float>(out, out + 3), std::vector<float>(3, 0.f));
}

TEST(CircularSampleBuffer, BlockOperationsAllocateNothing)
{
    CircularSampleBuffer<float> ring;
    ring.ensureSize(1024);
    ring.clearAll();
    std::vector<float> block(300, 1.f), out(300);
    testsupport::AllocationCounter counter;
    for (int i = 0; i < 10; ++i)
    {
        ring.writeBlock(0, 300, block.data());
        ring.writeAddBlock(-100, 300, block.data());
        ring.writeAddBlockWithGain(-200, 300, block.data(), 0.5f);
        ring.readBlock(-300, 300, out.data());
        ring.readBlockWithGain(-300, 300, out.data(), 2.f);
        ring.readAddBlockWithGain(-300, 300, out.data(), 2.f);
        ring.readAndClearBlock(-600, 300, out.data());
        ring.clearBlock(-900, 100);
        ring.advance(300);
        ring.ensureSize(1000);
    }
    EXPECT_EQ(counter.count(), 0u);
}

} // namespace
