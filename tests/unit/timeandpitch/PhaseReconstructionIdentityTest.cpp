// The phase reconstruction against the heap-ordered implementation it
// replaced: on the spectra of a sung-like voice, clean and over a noise floor
// 30 dB down (which leaves nearly every bin to the magnitude ordering), both
// must give the very same synthesis phases, bit for bit, frame after frame.
// Both with the eight-lane steps (where the processor has them) and without.

#include "HeapPhaseReconstruction.h"
#include "Utils/DSP/FastPolarWide.h"
#include "Utils/DSP/FourierTransform_vDSP.h"
#include "Utils/DSP/PhaseReconstruction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

using tessera::audio::ComplexSignal32;
using tessera::audio::FourierTransform;
using tessera::audio::PhaseReconstruction;
using tessera::audio::Signal32;
using tessera::audio::model::HeapPhaseReconstruction;

namespace
{
constexpr double kPi = 3.141592653589793;

// Twelve harmonics under three formants, a fundamental that steps between
// notes with vibrato, plus uniform noise at noiseLevel times the voice's RMS.
std::vector<float> sungVoice(int length, double sampleRate, double noiseLevel, unsigned seed)
{
    const double notes[] = {110.0, 146.8, 196.0, 164.8, 261.6, 220.0, 329.6};
    const double formants[][2] = {{700.0, 130.0}, {1220.0, 160.0}, {2600.0, 250.0}};
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> voice(size_t(length), 0.0);
    double phase = 0.0, power = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double t = i / sampleRate;
        const double note = notes[size_t(t / 0.18) % 7];
        const double f0 = note * (1.0 + 0.006 * std::sin(2.0 * kPi * 5.5 * t));
        phase += 2.0 * kPi * f0 / sampleRate;
        double s = 0.0;
        for (int h = 1; h <= 12; ++h)
        {
            const double f = h * f0;
            double gain = 0.05;
            for (const auto& formant : formants)
                gain += 1.0 / (1.0 + std::pow((f - formant[0]) / formant[1], 2.0));
            s += gain * std::sin(h * phase + 0.7 * h) / h;
        }
        voice[size_t(i)] = s;
        power += s * s;
    }
    const double rms = std::sqrt(power / length);
    std::vector<float> out(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
        out[size_t(i)] = float(0.25 * (voice[size_t(i)] / rms + noiseLevel * std::sqrt(3.0) * uniform(generator)));
    return out;
}

// Magnitudes and phases of Hann-windowed frames of x, every `hop` samples.
struct Spectra
{
    std::vector<std::vector<float>> magnitude, phase;
};

// The reconstruction's forms to compare with the model: with the eight-lane
// steps switched on (where the processor runs them) and off.
struct Forms
{
    const char* name;
    bool wide;
};
constexpr Forms kForms[] = {{"eight-lane steps", true}, {"four-lane steps", false}};

struct WideSteps
{
    explicit WideSteps(bool on) { tessera::audio::fastpolar::wide::enabled = on; }
    ~WideSteps() { tessera::audio::fastpolar::wide::enabled = true; }
};

Spectra analyse(const std::vector<float>& x, int fftSize, int hop)
{
    FourierTransform fft;
    fft.allocate(fftSize);
    const int B = fftSize / 2 + 1;
    Signal32 frame(1, fftSize, 0.f), magnitude(1, B, 0.f), phase(1, B, 0.f);
    ComplexSignal32 spectrum(1, B, {});
    Spectra out;
    for (int start = 0; start + fftSize <= int(x.size()); start += hop)
    {
        for (int n = 0; n < fftSize; ++n)
            frame.getWritePtr(0)[n] = x[size_t(start + n)] * float(0.5 - 0.5 * std::cos(2.0 * kPi * n / fftSize));
        fft.forwardReal(frame, spectrum);
        spectrum.getMagnitudeSignal(magnitude);
        spectrum.getPhaseSignal(phase);
        out.magnitude.emplace_back(magnitude[0], magnitude[0] + B);
        out.phase.emplace_back(phase[0], phase[0] + B);
    }
    return out;
}
} // namespace

TEST(PhaseReconstructionIdentity, SameSynthesisPhasesAsTheHeapOrderingOnAVoice)
{
    struct Case
    {
        const char* name;
        double noiseLevel; // relative to the voice's RMS
        int fftSize;
    };
    const Case cases[] = {
        {"clean voice", 0.0, 4096},
        {"noise floor -30 dB", 0.0316, 4096},
        {"noise floor -30 dB, short frames", 0.0316, 1024},
        {"noise floor -10 dB", 0.316, 2048},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int hop = c.fftSize / 8, B = c.fftSize / 2 + 1;
        const int length = 48000 * 2;
        // A second channel with its own noise replays the first one's decisions.
        const Spectra left = analyse(sungVoice(length, 48000.0, c.noiseLevel, 1), c.fftSize, hop);
        const Spectra right = analyse(sungVoice(length, 48000.0, c.noiseLevel, 2), c.fftSize, hop);
        ASSERT_GT(left.magnitude.size(), 80u);
        for (const Forms& form : kForms)
        {
            SCOPED_TRACE(form.name);
            const WideSteps steps(form.wide);
            PhaseReconstruction reconstruction;
            HeapPhaseReconstruction model;
            reconstruction.prepare(c.fftSize);
            model.prepare(c.fftSize);
            std::vector<float> synthesisL(size_t(B), 0.f), synthesisR(size_t(B), 0.f);
            std::vector<float> modelL(size_t(B), 0.f), modelR(size_t(B), 0.f);
            std::vector<float> noPhase(size_t(B), 0.f);
            size_t orderedBins = 0; // above the tolerance: placed in magnitude order
            for (size_t f = 0; f < left.magnitude.size(); ++f)
            {
                // Analysis hops of a pitch shifter whose factor moves every frame.
                const int hopA = hop - 40 + int((f * 37) % 81), hopS = hop;
                const float* lastL = f > 0 ? left.phase[f - 1].data() : noPhase.data();
                const float* lastR = f > 0 ? right.phase[f - 1].data() : noPhase.data();
                reconstruction.process(left.magnitude[f].data(), left.phase[f].data(), lastL, synthesisL.data(), hopA,
                                       hopS);
                reconstruction.replay(right.phase[f].data(), lastR, synthesisR.data());
                model.process(left.magnitude[f].data(), left.phase[f].data(), lastL, modelL.data(), hopA, hopS, true);
                model.replay(right.phase[f].data(), lastR, modelR.data());

                ASSERT_EQ(std::memcmp(synthesisL.data(), modelL.data(), sizeof(float) * size_t(B)), 0) << "frame " << f;
                ASSERT_EQ(std::memcmp(synthesisR.data(), modelR.data(), sizeof(float) * size_t(B)), 0) << "frame " << f;
                const float reference = std::max(
                    reconstruction.getLastMaxMagnitude(),
                    f > 0 ? *std::max_element(left.magnitude[f - 1].begin(), left.magnitude[f - 1].end()) : 0.f);
                for (float m : left.magnitude[f])
                    orderedBins += m > 1e-4f * reference ? 1 : 0;
            }
            // The noise floors leave nearly every bin to the widest-path sweeps, the
            // clean voice well under half: both kinds of frame are compared.
            const double orderedShare = double(orderedBins) / double(left.magnitude.size() * size_t(B));
            if (c.noiseLevel > 0.0)
                EXPECT_GT(orderedShare, 0.9);
            else
                EXPECT_LT(orderedShare, 0.4);
        }
    }
}

TEST(PhaseReconstructionIdentity, SameSynthesisPhasesOnSpectraFullOfTiesAtTheThreshold)
{
    // Magnitudes from a few levels, several of them within one quantisation
    // step of the tolerance (1e-4 of the maximum, which is 1): placed bins and
    // the previous frame's weak entries then tie in quantised magnitude, and
    // runs of bins that were weak before are reached only after the strong
    // entries are used up. Channel 1 replays channel 0's decisions.
    const float levels[] = {0.f, 0.5e-4f, 0.99e-4f, 1e-4f, 1.02e-4f, 1.05e-4f, 3e-4f, 0.01f, 0.3f, 1.f};
    for (const int fftSize : {64, 512, 4096})
        for (const Forms& form : kForms)
        {
            SCOPED_TRACE(testing::Message() << "size " << fftSize);
            SCOPED_TRACE(form.name);
            const WideSteps steps(form.wide);
            const int B = fftSize / 2 + 1;
            std::mt19937 generator{unsigned(fftSize)};
            std::uniform_int_distribution<int> level(0, 9), smallLevel(0, 5), hop(fftSize / 16, fftSize / 4);
            std::uniform_real_distribution<float> angle(-3.14159f, 3.14159f);
            PhaseReconstruction reconstruction;
            HeapPhaseReconstruction model;
            reconstruction.prepare(fftSize);
            model.prepare(fftSize);
            std::vector<float> synthesis0(size_t(B), 0.f), synthesis1(size_t(B), 0.f);
            std::vector<float> model0(size_t(B), 0.f), model1(size_t(B), 0.f);
            std::vector<float> last0(size_t(B), 0.f), last1(size_t(B), 0.f);
            std::vector<float> magnitude(static_cast<size_t>(B)), phase0(static_cast<size_t>(B)),
                phase1(static_cast<size_t>(B));
            for (int frame = 0; frame < 400; ++frame)
            {
                for (int k = 0; k < B; ++k)
                {
                    // Stretches of low levels only, so that whole runs start out weak.
                    const bool quiet = ((k / 7 + frame) % 5) == 0;
                    magnitude[size_t(k)] = levels[quiet ? smallLevel(generator) : level(generator)];
                    phase0[size_t(k)] = angle(generator);
                    phase1[size_t(k)] = angle(generator);
                }
                magnitude[size_t(int(generator() % unsigned(B)))] = 1.f;
                if (frame % 50 == 7)
                    std::fill(magnitude.begin(), magnitude.end(), 0.f);
                const int hopA = hop(generator), hopS = hop(generator);

                reconstruction.process(magnitude.data(), phase0.data(), last0.data(), synthesis0.data(), hopA, hopS);
                reconstruction.replay(phase1.data(), last1.data(), synthesis1.data());
                model.process(magnitude.data(), phase0.data(), last0.data(), model0.data(), hopA, hopS, true);
                model.replay(phase1.data(), last1.data(), model1.data());
                ASSERT_EQ(std::memcmp(synthesis0.data(), model0.data(), sizeof(float) * size_t(B)), 0)
                    << "frame " << frame;
                ASSERT_EQ(std::memcmp(synthesis1.data(), model1.data(), sizeof(float) * size_t(B)), 0)
                    << "frame " << frame;
                last0 = phase0;
                last1 = phase1;
            }
        }
}
