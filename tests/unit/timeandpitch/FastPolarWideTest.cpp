// The polar conversions that take eight bins at a time on AVX2 processors
// against the four-bin loops they extend, kept here as written before as the
// model: every bin must come out the same bit for bit, over ordinary spectra
// and the awkward values (zeros of both signs, subnormals, infinities, NaN,
// phases far outside [-pi, pi]), at lengths that leave every kind of tail
// (a NaN result only has to be a NaN: see sameBits).
// Then the whole pitch shifter, eight-bin forms on and off, on a noisy
// harmonic voice whose factor moves every block; and the eight-lane window
// products and resampler against the plain loops they replace.

#include "Utils/DSP/FastPolarWide.h"
#include "ToneAnalysis.h"
#include "Utils/DSP/FastPolar.h"
#include "Utils/DSP/TimeAndPitch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace fastpolar = tessera::audio::fastpolar;
namespace simd = tessera::audio::simd;

namespace model
{
// The four-bin loops as they were before the eight-bin forms.
void spectrumToMagnitudePhase(const float* interleaved, float* mag, float* phase, int numBins)
{
    int k = 0;
#if TESSERA_SIMD_BACKEND_SSE
    for (; k + 4 <= numBins; k += 4)
    {
        const __m128 a = _mm_load_ps(interleaved + 2 * k);
        const __m128 b = _mm_load_ps(interleaved + 2 * k + 4);
        const simd::float_x4 re(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        const simd::float_x4 im(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        fastpolar::fastSqrt(re * re + im * im).store(mag + k);
        fastpolar::fastAtan2(im, re).store(phase + k);
    }
#endif
    for (; k < numBins; ++k)
    {
        const float re = interleaved[2 * k];
        const float im = interleaved[2 * k + 1];
        mag[k] = fastpolar::fastSqrt(re * re + im * im);
        phase[k] = fastpolar::fastAtan2(im, re);
    }
}

void unwrapAndMagnitudePhaseToSpectrum(const float* mag, float* phase, float* interleaved, int numBins)
{
    int k = 0;
#if TESSERA_SIMD_BACKEND_SSE
    for (; k + 4 <= numBins; k += 4)
    {
        simd::float_x4 p = simd::float_x4::load(phase + k);
        p = p - simd::float_x4(fastpolar::kTwoPi) * simd::rint(p * simd::float_x4(fastpolar::kInvTwoPi));
        p.store(phase + k);
        simd::float_x4 s, c;
        fastpolar::fastSinCos(p, s, c);
        const simd::float_x4 m = simd::float_x4::load(mag + k);
        const __m128 re = (m * c).v;
        const __m128 im = (m * s).v;
        _mm_store_ps(interleaved + 2 * k, _mm_unpacklo_ps(re, im));
        _mm_store_ps(interleaved + 2 * k + 4, _mm_unpackhi_ps(re, im));
    }
#endif
    for (; k < numBins; ++k)
    {
        phase[k] = phase[k] - fastpolar::kTwoPi * simd::rint(phase[k] * fastpolar::kInvTwoPi);
        float s, c;
        fastpolar::fastSinCos(phase[k], s, c);
        interleaved[2 * k] = mag[k] * c;
        interleaved[2 * k + 1] = mag[k] * s;
    }
}

void spectrumToPowerInPlace(float* interleaved, int numBins)
{
    int k = 0;
#if TESSERA_SIMD_BACKEND_SSE
    const __m128 zero = _mm_setzero_ps();
    for (; k + 4 <= numBins; k += 4)
    {
        const __m128 a = _mm_load_ps(interleaved + 2 * k);
        const __m128 b = _mm_load_ps(interleaved + 2 * k + 4);
        const __m128 a2 = _mm_mul_ps(a, a), b2 = _mm_mul_ps(b, b);
        const __m128 power = _mm_add_ps(_mm_shuffle_ps(a2, b2, _MM_SHUFFLE(2, 0, 2, 0)),
                                        _mm_shuffle_ps(a2, b2, _MM_SHUFFLE(3, 1, 3, 1)));
        _mm_store_ps(interleaved + 2 * k, _mm_unpacklo_ps(power, zero));
        _mm_store_ps(interleaved + 2 * k + 4, _mm_unpackhi_ps(power, zero));
    }
#endif
    for (; k < numBins; ++k)
    {
        const float re = interleaved[2 * k], im = interleaved[2 * k + 1];
        interleaved[2 * k] = re * re + im * im;
        interleaved[2 * k + 1] = 0.f;
    }
}
} // namespace model

namespace
{
// 16-byte aligned float storage (std::vector of a 16-byte aligned struct).
struct alignas(16) Four
{
    float v[4];
};
class AlignedFloats
{
  public:
    explicit AlignedFloats(size_t n) : storage((n + 3) / 4 + 1) {}
    float* data() { return storage.front().v; }

  private:
    std::vector<Four> storage;
};

// Equal bit for bit, except that two NaNs count as equal whatever their sign
// and payload: which of two NaN operands an instruction passes on depends on
// the operand order the compiler picked, in either path.
bool sameBits(const float* a, const float* b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (std::memcmp(a + i, b + i, sizeof(float)) != 0 && !(std::isnan(a[i]) && std::isnan(b[i])))
            return false;
    return true;
}

// Values of every kind: ordinary ones over many decades with both signs, and the awkward ones.
std::vector<float> awkwardValues(size_t n, unsigned seed, float phaseLike)
{
    const float special[] = {0.f,
                             -0.f,
                             1e-45f,
                             -3e-39f,
                             1.17549435e-38f,
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN(),
                             3.14159265f,
                             -3.14159265f,
                             6.28318531f,
                             1e9f,
                             -4e7f};
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> unit(-1.f, 1.f);
    std::uniform_int_distribution<int> decade(-30, 6);
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
    {
        if (generator() % 16u == 0u)
            v[i] = special[generator() % (sizeof(special) / sizeof(special[0]))];
        else if (phaseLike > 0.f)
            v[i] = phaseLike * unit(generator);
        else
            v[i] = unit(generator) * std::pow(10.f, float(decade(generator)));
    }
    return v;
}
} // namespace

TEST(FastPolarWide, EightBinFormsGiveTheFourBinResultsBitForBit)
{
    if (!fastpolar::wide::available())
        GTEST_SKIP() << "no AVX2 here: the four-bin loops do all the work";

    for (int numBins : {1, 7, 8, 9, 12, 15, 17, 2049, 4097})
    {
        SCOPED_TRACE(testing::Message() << numBins << " bins");
        const size_t B = size_t(numBins);
        const std::vector<float> spectrumValues = awkwardValues(2 * B, unsigned(numBins), 0.f);
        const std::vector<float> magnitudes = awkwardValues(B, unsigned(numBins) + 1u, 0.f);
        const std::vector<float> phases = awkwardValues(B, unsigned(numBins) + 2u, 400.f);

        AlignedFloats spectrum(2 * B), mag(B), phase(B), expectedMag(B), expectedPhase(B);
        std::memcpy(spectrum.data(), spectrumValues.data(), sizeof(float) * 2 * B);
        fastpolar::spectrumToMagnitudePhase(spectrum.data(), mag.data(), phase.data(), numBins);
        model::spectrumToMagnitudePhase(spectrum.data(), expectedMag.data(), expectedPhase.data(), numBins);
        EXPECT_TRUE(sameBits(mag.data(), expectedMag.data(), B)) << "magnitudes";
        EXPECT_TRUE(sameBits(phase.data(), expectedPhase.data(), B)) << "phases";

        AlignedFloats out(2 * B), expectedOut(2 * B), wrapped(B), expectedWrapped(B);
        std::memcpy(wrapped.data(), phases.data(), sizeof(float) * B);
        std::memcpy(expectedWrapped.data(), phases.data(), sizeof(float) * B);
        std::memcpy(mag.data(), magnitudes.data(), sizeof(float) * B);
        fastpolar::unwrapAndMagnitudePhaseToSpectrum(mag.data(), wrapped.data(), out.data(), numBins);
        model::unwrapAndMagnitudePhaseToSpectrum(mag.data(), expectedWrapped.data(), expectedOut.data(), numBins);
        EXPECT_TRUE(sameBits(wrapped.data(), expectedWrapped.data(), B)) << "wrapped phases";
        EXPECT_TRUE(sameBits(out.data(), expectedOut.data(), 2 * B)) << "spectrum from polar";

        AlignedFloats power(2 * B), expectedPower(2 * B);
        std::memcpy(power.data(), spectrumValues.data(), sizeof(float) * 2 * B);
        std::memcpy(expectedPower.data(), spectrumValues.data(), sizeof(float) * 2 * B);
        fastpolar::spectrumToPowerInPlace(power.data(), numBins);
        model::spectrumToPowerInPlace(expectedPower.data(), numBins);
        EXPECT_TRUE(sameBits(power.data(), expectedPower.data(), 2 * B)) << "power spectrum";
    }
}

TEST(FastPolarWide, PitchShifterOutputIsTheSameWithAndWithoutTheEightBinForms)
{
    if (!fastpolar::wide::available())
        GTEST_SKIP() << "no AVX2 here: the four-bin loops do all the work";

    // A gliding harmonic voice over a noise floor 30 dB down, stereo (the
    // second channel replays the first one's phase order), 512-sample blocks
    // with a factor that changes every block, over two seconds.
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512, numBlocks = 190;
    const std::vector<float> voice = tonetest::harmonicTone(
        sampleRate, size_t(blockSize * numBlocks), [](double t) { return 180.0 * std::exp2(0.4 * std::sin(3.0 * t)); });
    const double floorLevel = 0.0316 * std::sqrt(3.0) * tonetest::rms(voice.data(), voice.size());

    const auto render = [&](bool wide)
    {
        fastpolar::wide::enabled = wide;
        tessera::audio::TimeAndPitch engine(2);
        engine.prepare(blockSize);
        std::vector<float> out(2 * voice.size());
        std::vector<float> left(blockSize), right(blockSize);
        std::mt19937 noiseGenerator(7);
        std::uniform_real_distribution<float> noise(-1.f, 1.f);
        for (int b = 0; b < numBlocks; ++b)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const float x = voice[size_t(b * blockSize + i)];
                left[size_t(i)] = x + float(floorLevel) * noise(noiseGenerator);
                right[size_t(i)] = 0.8f * x + float(floorLevel) * noise(noiseGenerator);
            }
            const float* in[2] = {left.data(), right.data()};
            engine.setPitchFactor(std::exp2((double(b % 13) - 6.0) * 0.02));
            engine.feedAudio(in, blockSize);
            float* outs[2] = {out.data() + size_t(b * blockSize), out.data() + voice.size() + size_t(b * blockSize)};
            engine.retrieveAudio(outs, blockSize);
        }
        fastpolar::wide::enabled = true;
        return out;
    };
    const std::vector<float> eight = render(true);
    const std::vector<float> four = render(false);
    ASSERT_GT(tonetest::rms(eight.data() + eight.size() / 4, eight.size() / 4), 0.01) << "the shifter produced sound";
    for (size_t i = 0; i < eight.size(); ++i)
        ASSERT_EQ(std::memcmp(&eight[i], &four[i], sizeof(float)), 0)
            << "sample " << i % voice.size() << " of channel " << i / voice.size();
}

TEST(FastPolarWide, WindowProductsGiveTheScalarResultsBitForBit)
{
    // Every length leaves a different tail after the eight- and four-lane
    // bodies; the arrays start off any alignment, as ring pieces do.
    for (int n : {1, 3, 4, 7, 8, 9, 12, 15, 17, 33, 4099})
    {
        SCOPED_TRACE(testing::Message() << n << " samples");
        const size_t N = size_t(n);
        const std::vector<float> src = awkwardValues(N + 1, unsigned(n), 0.f);
        const std::vector<float> w = awkwardValues(N + 1, unsigned(n) + 1u, 0.f);
        const std::vector<float> start = awkwardValues(N + 1, unsigned(n) + 2u, 0.f);
        const float gain = 0.3737f;

        std::vector<float> dst = start, expected = start;
        fastpolar::multiplyInto(dst.data() + 1, src.data() + 1, w.data() + 1, n);
        for (size_t i = 1; i <= N; ++i)
            expected[i] = src[i] * w[i];
        EXPECT_TRUE(sameBits(dst.data(), expected.data(), N + 1)) << "multiplyInto";

        dst = start, expected = start;
        fastpolar::multiplyAddInto(dst.data() + 1, src.data() + 1, w.data() + 1, gain, n);
        for (size_t i = 1; i <= N; ++i)
            expected[i] += src[i] * w[i] * gain;
        EXPECT_TRUE(sameBits(dst.data(), expected.data(), N + 1)) << "multiplyAddInto";

        dst = start, expected = start;
        fastpolar::scaleAddInto(dst.data() + 1, src.data() + 1, gain, n);
        for (size_t i = 1; i <= N; ++i)
            expected[i] += src[i] * gain;
        EXPECT_TRUE(sameBits(dst.data(), expected.data(), N + 1)) << "scaleAddInto";
    }
}

TEST(FastPolarWide, ResamplerPositionsAndInterpolationGiveTheScalarResultsBitForBit)
{
    if (!fastpolar::wide::available())
        GTEST_SKIP() << "no AVX2 here: the scalar and four-lane loops do all the work";

    struct Case
    {
        double start, increment, span;
        int maxCount;
    };
    // Factors around 1, spans that end inside a group of four positions, at
    // its edge and past maxCount, and a count below one group.
    const Case cases[] = {
        {2.25, 1.0594630943592953, 512.0, 2048},
        {0.0, 1.0, 512.0, 2048},
        {5.999, 0.9438743126816935, 509.3, 2048},
        {3.5, 1.0007, 8.0, 2048},
        {0.125, 0.9991, 1000.0, 301},
        {1.0, 1.0, 3.0, 2048},
        {4.75, 1.0312, 2.0, 2048},
        {0.5, 1.0, 4.0, 4},
    };
    std::mt19937 generator(11);
    std::uniform_real_distribution<float> value(-1.f, 1.f);
    std::vector<float> taps(4096);
    for (float& t : taps)
        t = value(generator);

    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "start " << c.start << ", increment " << c.increment << ", span " << c.span
                                        << ", at most " << c.maxCount);
        std::vector<int> offsets(size_t(c.maxCount)), expectedOffsets;
        std::vector<float> fractions(size_t(c.maxCount)), expectedFractions;
        int count = fastpolar::wide::resamplePositions(c.start, c.increment, c.span, c.maxCount, offsets.data(),
                                                       fractions.data());
        // The wide form stops at the end of the span or before the last
        // incomplete group; the engine's scalar loop continues from there.
        for (double advance = count * c.increment; count < c.maxCount && advance < c.span;
             advance = ++count * c.increment)
        {
            const double t = c.start + advance;
            offsets[size_t(count)] = int(t);
            fractions[size_t(count)] = float(t - double(int(t)));
        }
        int expectedCount = 0;
        for (double advance = 0.0; expectedCount < c.maxCount && advance < c.span;
             advance = ++expectedCount * c.increment)
        {
            const double t = c.start + advance;
            expectedOffsets.push_back(int(t));
            expectedFractions.push_back(float(t - double(int(t))));
        }
        ASSERT_EQ(count, expectedCount);
        for (size_t k = 0; k < size_t(count); ++k)
        {
            ASSERT_EQ(offsets[k], expectedOffsets[k]) << "position " << k;
            ASSERT_EQ(fractions[k], expectedFractions[k]) << "position " << k;
        }

        std::vector<float> out(size_t(count) + 1, 7.f);
        const int done =
            fastpolar::wide::resampleLagrange6(taps.data(), offsets.data(), fractions.data(), count, out.data());
        EXPECT_EQ(done, count / 8 * 8);
        for (size_t k = 0; k < size_t(done); ++k)
        {
            const float expected = tessera::audio::interpolateLagrange6(taps.data() + offsets[k], fractions[k]);
            ASSERT_TRUE(sameBits(&out[k], &expected, 1)) << "output " << k;
        }
        EXPECT_EQ(out[size_t(done)], 7.f) << "the wide form wrote past its groups";
    }
}
