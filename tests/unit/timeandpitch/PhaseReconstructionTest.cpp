#include "Utils/DSP/PhaseReconstruction.h"
#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
#include <random>
#include <vector>

using tessera::audio::PhaseReconstruction;

namespace
{
constexpr double kTwoPi = 6.283185307179586;

double wrap(double v)
{
    return v - kTwoPi * std::floor(v / kTwoPi + 0.5);
}

// Phase differences compared on the circle (the engine keeps its expected
// advances modulo 2 pi, so whole turns do not count).
double circularDistance(double a, double b)
{
    return std::abs(wrap(a - b));
}

// A straightforward model of the reconstruction: the previous frame's bins in a
// list (strong ones by descending key: quantised magnitude, then bin; then
// the weak ones in bin order), this frame's placed bins in a priority queue
// seeded with a zero entry, always taking the larger of the two heads.
class ReferenceModel
{
  public:
    explicit ReferenceModel(int fftSize) : N(fftSize), B(fftSize / 2 + 1), lastMagnitude(size_t(B), 0.f) {}

    void process(const std::vector<float>& magnitude, const std::vector<float>& phase,
                 const std::vector<float>& lastPhase, std::vector<double>& synthesis, int hopA, int hopS)
    {
        const double rho = double(hopS) / double(hopA), omega = kTwoPi / N;
        const float M = *std::max_element(magnitude.begin(), magnitude.end());
        const float reference = std::max(M, lastMax);
        lastMax = M;
        const float tau = 1e-4f * reference;
        const float g = reference > 0.f ? 1.f / reference : 0.f;
        const auto entry = [&](int k, float m)
        {
            const float scaled = m * g * 65535.f;
            const uint32_t q = scaled >= 65535.f ? 65535u : uint32_t(std::max(scaled, 0.f));
            return (q << 16) | uint32_t(k);
        };

        std::vector<uint32_t> strong, weak;
        for (int k = 0; k < B; ++k)
            (lastMagnitude[size_t(k)] > tau ? strong : weak).push_back(entry(k, lastMagnitude[size_t(k)]));
        std::sort(strong.begin(), strong.end(), std::greater<uint32_t>());
        std::vector<uint32_t> list = strong;
        list.insert(list.end(), weak.begin(), weak.end());
        lastMagnitude = magnitude;

        std::vector<bool> assigned(size_t(B), false);
        const auto alongTime = [&](int k)
        {
            const double delta = phase[size_t(k)] - (lastPhase[size_t(k)] + k * omega * hopA);
            synthesis[size_t(k)] += k * omega * hopS + rho * wrap(delta);
            assigned[size_t(k)] = true;
        };
        int pending = 0;
        for (int k = 0; k < B; ++k)
        {
            if (magnitude[size_t(k)] <= tau || k < 1)
                alongTime(k);
            else
                ++pending;
        }

        std::priority_queue<uint32_t> heap;
        heap.push(0u);
        size_t next = 0;
        while (pending > 0)
        {
            const uint32_t P = list.at(next), T = heap.top();
            if (P < T)
            {
                heap.pop();
                const int m = int(T & 0xffffu);
                if (m < B - 1 && !assigned[size_t(m + 1)])
                {
                    synthesis[size_t(m + 1)] =
                        synthesis[size_t(m)] + rho * wrap(double(phase[size_t(m + 1)]) - phase[size_t(m)]);
                    assigned[size_t(m + 1)] = true;
                    heap.push(entry(m + 1, magnitude[size_t(m + 1)]));
                    --pending;
                }
                if (m > 0 && !assigned[size_t(m - 1)])
                {
                    synthesis[size_t(m - 1)] =
                        synthesis[size_t(m)] - rho * wrap(double(phase[size_t(m)]) - phase[size_t(m - 1)]);
                    assigned[size_t(m - 1)] = true;
                    heap.push(entry(m - 1, magnitude[size_t(m - 1)]));
                    --pending;
                }
            }
            else
            {
                ++next;
                const int m = int(P & 0xffffu);
                if (!assigned[size_t(m)])
                {
                    alongTime(m);
                    heap.push(entry(m, magnitude[size_t(m)]));
                    --pending;
                }
            }
        }
    }

  private:
    int N, B;
    std::vector<float> lastMagnitude;
    float lastMax = 0.f;
};

// Expected values of the two ways a bin gets its phase, for the hand-made fixtures.
struct Rules
{
    int N, hopA, hopS;
    double rho() const { return double(hopS) / hopA; }
    double alongTime(int k, double previousSynthesis, double phase, double lastPhase) const
    {
        const double omega = kTwoPi / N;
        return previousSynthesis + k * omega * hopS + rho() * wrap(phase - (lastPhase + k * omega * hopA));
    }
    double step(double phaseFrom, double phaseTo) const { return rho() * wrap(phaseTo - phaseFrom); }
};

std::vector<float> randomPhases(std::mt19937& generator, size_t n)
{
    std::uniform_real_distribution<float> distribution(-3.14159f, 3.14159f);
    std::vector<float> p(n);
    for (float& v : p)
        v = distribution(generator);
    return p;
}
} // namespace

TEST(PhaseReconstruction, StrongSteadyPeakSpreadsItsPhaseAlongFrequency)
{
    // 9 bins. The peak at bin 4 leads both frames: it goes along time, and every
    // other bin (all above the threshold) is reached from it, neighbour by
    // neighbour, so each phase step between bins is the scaled analysis step.
    const Rules rules{16, 3, 4};
    const std::vector<float> magnitude = {0.01f, 0.01f, 0.02f, 0.5f, 1.f, 0.5f, 0.02f, 0.01f, 0.01f};
    std::mt19937 generator(5);
    const std::vector<float> phase0 = randomPhases(generator, 9), phase1 = randomPhases(generator, 9);

    PhaseReconstruction reconstruction;
    reconstruction.prepare(16);
    std::vector<float> synthesis(9, 0.f);
    reconstruction.process(magnitude.data(), phase0.data(), std::vector<float>(9, 0.f).data(), synthesis.data(),
                           rules.hopA, rules.hopS);
    const std::vector<float> before = synthesis;
    reconstruction.process(magnitude.data(), phase1.data(), phase0.data(), synthesis.data(), rules.hopA, rules.hopS);

    EXPECT_LT(circularDistance(synthesis[0], rules.alongTime(0, before[0], phase1[0], phase0[0])), 1e-5)
        << "bin 0 always along time";
    EXPECT_LT(circularDistance(synthesis[4], rules.alongTime(4, before[4], phase1[4], phase0[4])), 1e-5);
    for (int k = 1; k < 9; ++k)
        if (k != 4 && k != 0)
        {
            const int from = k < 4 ? k + 1 : k - 1;
            const double expected =
                synthesis[size_t(from)] + (k < 4 ? -rules.step(phase1[size_t(k)], phase1[size_t(from)])
                                                 : rules.step(phase1[size_t(from)], phase1[size_t(k)]));
            EXPECT_LT(circularDistance(synthesis[size_t(k)], expected), 1e-5) << "bin " << k;
        }
    // Bin 1 from bin 2 (not along time): the two differ for these phases.
    EXPECT_GT(circularDistance(synthesis[1], rules.alongTime(1, before[1], phase1[1], phase0[1])), 0.1);
}

TEST(PhaseReconstruction, StrongerPreviousEntryWinsOverANeighbour)
{
    // Previous frame: bin 6 strongest, bin 2 at 0.2. This frame: bin 2 strongest,
    // bin 6 at 0.3, the rest 0.05. The walk (magnitudes relative to 1):
    //   list 6 (1.0) beats the empty queue: bin 6 along time;
    //   queue 6 (0.3) beats list 2 (0.2): bins 7 and 5 from bin 6;
    //   list 2 (0.2) beats queue 7 (0.05): bin 2 along time, although bin 3 or 1 could reach it later;
    //   queue 2 (1.0): bins 3 and 1 from bin 2;
    //   equal magnitudes compare by bin: list 8 beats queue 7, so bin 8 goes along time;
    //   queue 7 beats list 5 (placing nothing), queue 5 beats list 4: bin 4 from bin 5.
    const Rules rules{16, 4, 3};
    const std::vector<float> previous = {0.05f, 0.05f, 0.2f, 0.05f, 0.05f, 0.05f, 1.f, 0.05f, 0.05f};
    const std::vector<float> current = {0.05f, 0.05f, 1.f, 0.05f, 0.05f, 0.05f, 0.3f, 0.05f, 0.05f};
    std::mt19937 generator(9);
    const std::vector<float> phase0 = randomPhases(generator, 9), phase1 = randomPhases(generator, 9);

    PhaseReconstruction reconstruction;
    reconstruction.prepare(16);
    std::vector<float> s(9, 0.f);
    reconstruction.process(previous.data(), phase0.data(), std::vector<float>(9, 0.f).data(), s.data(), rules.hopA,
                           rules.hopS);
    const std::vector<float> before = s;
    reconstruction.process(current.data(), phase1.data(), phase0.data(), s.data(), rules.hopA, rules.hopS);

    const auto up = [&](int k)
    { return double(s[size_t(k - 1)]) + rules.step(phase1[size_t(k - 1)], phase1[size_t(k)]); };
    const auto down = [&](int k)
    { return double(s[size_t(k + 1)]) - rules.step(phase1[size_t(k)], phase1[size_t(k + 1)]); };
    EXPECT_LT(circularDistance(s[6], rules.alongTime(6, before[6], phase1[6], phase0[6])), 1e-5);
    EXPECT_LT(circularDistance(s[2], rules.alongTime(2, before[2], phase1[2], phase0[2])), 1e-5);
    EXPECT_LT(circularDistance(s[7], up(7)), 1e-5);
    EXPECT_LT(circularDistance(s[5], down(5)), 1e-5);
    EXPECT_LT(circularDistance(s[3], up(3)), 1e-5);
    EXPECT_LT(circularDistance(s[1], down(1)), 1e-5);
    EXPECT_LT(circularDistance(s[8], rules.alongTime(8, before[8], phase1[8], phase0[8])), 1e-5);
    EXPECT_GT(circularDistance(s[8], up(8)), 0.1) << "the fixture must tell bin 8's two ways apart";
    EXPECT_LT(circularDistance(s[4], down(4)), 1e-5) << "bin 4 from bin 5, not from bin 3";
    EXPECT_GT(circularDistance(s[4], up(4)), 0.1) << "the fixture must tell the two neighbours apart";
}

TEST(PhaseReconstruction, MatchesTheReferenceModelOverManyFrames)
{
    // Random spectra with silent stretches, weak bins and exact ties, over a
    // sequence of frames with changing hops; the model keeps its own state.
    struct Case
    {
        int fftSize;
        unsigned seed;
    };
    for (const Case c : {Case{64, 1}, Case{512, 2}, Case{4096, 3}})
    {
        SCOPED_TRACE(testing::Message() << "size " << c.fftSize);
        const int B = c.fftSize / 2 + 1;
        PhaseReconstruction reconstruction;
        reconstruction.prepare(c.fftSize);
        ReferenceModel model(c.fftSize);
        std::mt19937 generator(c.seed);
        std::uniform_real_distribution<float> unit(0.f, 1.f);
        std::vector<float> synthesis(size_t(B), 0.f), lastPhase(size_t(B), 0.f);
        std::vector<double> modelSynthesis(size_t(B), 0.0);
        const int hops[][2] = {{512, 512}, {483, 512}, {512, 456}, {256, 512}, {512, 256}, {401, 512}};
        for (int frame = 0; frame < 12; ++frame)
        {
            std::vector<float> magnitude(static_cast<size_t>(B));
            for (int k = 0; k < B; ++k)
            {
                const float u = unit(generator);
                magnitude[size_t(k)] = u < 0.1f ? 0.f : (u < 0.2f ? 1e-6f : (u < 0.3f ? 0.25f : u * u * 3.f));
            }
            if (frame == 5)
                std::fill(magnitude.begin(), magnitude.end(), 0.f); // a silent frame in between
            const std::vector<float> phase = randomPhases(generator, size_t(B));
            const int hopA = hops[frame % 6][0], hopS = hops[frame % 6][1];

            reconstruction.process(magnitude.data(), phase.data(), lastPhase.data(), synthesis.data(), hopA, hopS);
            model.process(magnitude, phase, lastPhase, modelSynthesis, hopA, hopS);
            double worst = 0.0;
            for (int k = 0; k < B; ++k)
                worst = std::max(worst, circularDistance(synthesis[size_t(k)], modelSynthesis[size_t(k)]));
            EXPECT_LT(worst, 2e-3) << "frame " << frame;

            // Both keep accumulating from where they are; re-align to stop rounding from drifting apart.
            for (int k = 0; k < B; ++k)
                modelSynthesis[size_t(k)] = synthesis[size_t(k)];
            lastPhase = phase;
        }
    }
}

TEST(PhaseReconstruction, OtherChannelsReplayChannelZerosDecisions)
{
    // Replaying channel 0's decisions on channel 0's own data reproduces it exactly;
    // on other data it follows the same paths (checked against the reference by
    // giving both channels the same magnitudes, which makes channel 0's order theirs too).
    const int N = 512, B = N / 2 + 1;
    std::mt19937 generator(21);
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    PhaseReconstruction reconstruction, second;
    reconstruction.prepare(N);
    second.prepare(N);
    std::vector<float> s0(size_t(B), 0.f), s1(size_t(B), 0.f), s1Own(size_t(B), 0.f);
    std::vector<float> last0(size_t(B), 0.f), last1(size_t(B), 0.f);
    for (int frame = 0; frame < 6; ++frame)
    {
        std::vector<float> magnitude(static_cast<size_t>(B));
        for (float& m : magnitude)
            m = unit(generator) < 0.2f ? 0.f : unit(generator);
        const std::vector<float> phase0 = randomPhases(generator, size_t(B)),
                                 phase1 = randomPhases(generator, size_t(B));

        reconstruction.process(magnitude.data(), phase0.data(), last0.data(), s0.data(), 480, 512);
        reconstruction.replay(phase1.data(), last1.data(), s1.data());
        second.process(magnitude.data(), phase1.data(), last1.data(), s1Own.data(), 480, 512);
        EXPECT_EQ(s1, s1Own) << "frame " << frame;
        last0 = phase0;
        last1 = phase1;
    }
}

TEST(PhaseReconstruction, ProcessDoesNotAllocateAfterPrepare)
{
    const int N = 4096, B = N / 2 + 1;
    PhaseReconstruction reconstruction;
    reconstruction.prepare(N);
    std::mt19937 generator(4);
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    std::vector<float> magnitude(static_cast<size_t>(B)), synthesis(size_t(B), 0.f), last(size_t(B), 0.f);
    for (float& m : magnitude)
        m = unit(generator);
    const std::vector<float> phase = randomPhases(generator, size_t(B));
    testsupport::AllocationCounter counter;
    for (int frame = 0; frame < 4; ++frame)
    {
        reconstruction.process(magnitude.data(), phase.data(), last.data(), synthesis.data(), 512, 480);
        reconstruction.replay(phase.data(), last.data(), synthesis.data());
    }
    EXPECT_EQ(counter.count(), 0u);
}

// A frame damaged by NaN (a host fed garbage) must not stall the ordering or
// send it past the end of its lists; the other bins still get finite phases.
TEST(PhaseReconstruction, NanMagnitudesEndTheFrameAndSpareTheOtherBins)
{
    const int N = 4096, B = N / 2 + 1;
    PhaseReconstruction reconstruction;
    reconstruction.prepare(N);
    std::mt19937 generator(5);
    std::uniform_real_distribution<float> unit(0.1f, 1.f);
    std::vector<float> magnitude(static_cast<size_t>(B)), synthesis(size_t(B), 0.f), last(size_t(B), 0.f);
    for (float& m : magnitude)
        m = unit(generator);
    const std::vector<float> phase = randomPhases(generator, size_t(B));
    // Bins in the four-wide groups, next to strong neighbours, and in the scalar tail.
    const std::vector<int> damaged{5, 6, 700, 2047, B - 1};
    for (int frame = 0; frame < 3; ++frame)
    {
        std::vector<float> m = magnitude;
        if (frame == 1)
            for (int k : damaged)
                m[size_t(k)] = std::numeric_limits<float>::quiet_NaN();
        reconstruction.process(m.data(), phase.data(), last.data(), synthesis.data(), 512, 480);
        for (int k = 0; k < B; ++k)
            ASSERT_TRUE(std::isfinite(synthesis[size_t(k)])) << "frame " << frame << " bin " << k;
    }
}
