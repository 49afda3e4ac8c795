#include "PlaybackEngine/DspProcessors/VfdnReverbProcessor.h"

#include "CoreUtils/Utils/Assert.h"
#include "Utils/DSP/LinearRamp.h"
#include "Utils/DSP/SimdTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessera::dspprocessors
{

namespace
{
using DF1 = audio::IirBiquadFilter::DF1Processor<double>;
using CoeffsD = audio::IirBiquadFilter::Coeffs<double>;

constexpr double twoPi = 2.0 * M_PI;
constexpr float maxPreDelayMs = 500.0f;
constexpr float maxRoomScale = 4.0f;
constexpr float maxModAmpMs = 1.0f;

// A power-of-two ring read and written one sample at a time.
struct SampleRing
{
    std::vector<float> buffer;
    int mask = 0;
    int writePos = 0;

    // Grows to a power of two of at least n samples; returns whether it grew.
    bool ensureSize(int n)
    {
        if (int(buffer.size()) >= n)
            return false;
        size_t size = 1;
        while (size < size_t(n))
            size <<= 1;
        buffer.assign(size, 0.0f);
        mask = int(size) - 1;
        writePos = 0;
        return true;
    }

    void clear()
    {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        writePos = 0;
    }
};

// Multiplies n samples of each channel by a gliding gain: each sample uses
// the ramp's current value, then the ramp advances.
void applyGain(audio::LinearRamp& gain, float* const* channels, int numChannels, int n)
{
    if (gain.isIdle())
    {
        gain.jumpToTarget();
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < n; ++i)
                channels[c][i] *= gain.target;
        return;
    }
    for (int i = 0; i < n; ++i)
    {
        for (int c = 0; c < numChannels; ++c)
            channels[c][i] *= gain.current;
        gain.advance();
    }
}

// RBJ high shelf (slope 1) with linear shelf amplitude A (gain A^2 above w),
// its numerator scaled by `scale`.
void highShelf(double w, float A, float scale, float* c)
{
    const double cw = std::cos(w);
    const double q = std::sqrt(2.0) * std::sqrt(double(A)) * std::sin(w);
    const double a = A;
    const double a0 = (a + 1) - (a - 1) * cw + q;
    c[0] = float(2.0 * ((a - 1) - (a + 1) * cw) / a0);
    c[1] = float(((a + 1) - (a - 1) * cw - q) / a0);
    c[2] = float(scale * a * ((a + 1) + (a - 1) * cw + q) / a0);
    c[3] = float(scale * -2.0 * a * ((a - 1) + (a + 1) * cw) / a0);
    c[4] = float(scale * a * ((a + 1) + (a - 1) * cw - q) / a0);
}

// Single-precision square root of a gain; gains below the smallest normal float count as 0.
float gainSqrt(double g)
{
    const float f = float(g);
    return f < 1.17549435e-38f ? 0.0f : std::sqrt(f);
}
} // namespace

struct alignas(64) VfdnReverbProcessor::Impl
{
    static constexpr int L = vfdn::maxLines;

    // Per-line loop filters: a1, a2, b0, b1, b2 of the two shelves, their
    // transposed-direct-form-II states, and the one-pole low-pass (A, B, C,
    // last output, last input).
    float shelf1[5][L] = {};
    float shelf2[5][L] = {};
    float shelf1S1[L] = {}, shelf1S2[L] = {};
    float shelf2S1[L] = {}, shelf2S2[L] = {};
    float topA[L] = {}, topB[L] = {}, topC[L] = {}, topY[L] = {}, topX[L] = {};

    // Delay lines: read offset relative to the write position, fraction of the
    // all-pass style interpolation, nominal delay, ring and interpolation state.
    int readOffset[L] = {};
    float readFraction[L] = {};
    float nominalDelay[L] = {};
    float interpState[L] = {};
    SampleRing lines[L];

    // Mixing matrix of the current line count, already scaled by 1/sqrt(N),
    // stored by column: mixingByColumn[k][j] is how line k feeds line j.
    float mixingByColumn[L][L] = {};

    // One span of the network: line outputs and feedback, [sample][line].
    static constexpr int maxSpan = 32;
    float span[maxSpan][L] = {};
    float feedback[maxSpan][L] = {};
    float lineCos[L] = {}, lineSin[L] = {};

    audio::ImprovedVelvetNoiseDecorrelation inputDecorrelators[L];
    audio::ImprovedVelvetNoiseDecorrelation outputDecorrelators[L];
    audio::ImprovedVelvetNoiseDecorrelation earlyDecorrelatorL, earlyDecorrelatorR;

    audio::LinearRamp dryGain, lateGain, earlyGain;

    // Block buffers, sized in setFormat: [line][sample] and [channel][sample].
    std::vector<float> lineIn[L], lineOut[L];
    std::vector<float> earlyOut[2], work[2], wet[2];

    float modPhase = 0.0f;
    float modPhaseIncrement = 0.0f;
    float modSin = 0.0f, modCos = 0.0f;
    float modDepth = 0.0f;

    DF1 lowCut, highCut, peak;
    audio::SparseFirFilter earlyL, earlyR;
    SampleRing predelay[2];
    int predelaySamples = 0;
    int modInterval = 32;
    int modCounter = 0;
    // Longest span whose reads all precede it (shorter only for tiny rooms at very low rates).
    int spanLimit = maxSpan;
};

VfdnReverbProcessor::VfdnReverbProcessor() : d(std::make_unique<Impl>())
{
    parameters = {
        {"Quality", 1.0f, 4.0f, 3.0f, flagDescriptive},
        {"VelvetIn", 0.0f, 1.0f, 1.0f, flagSwitch},
        {"VelvetOut", 0.0f, 1.0f, 0.0f, flagSwitch},
        {"DryLevel", -60.0f, 20.0f, 0.0f, 0},
        {"LateLevel", -60.0f, 20.0f, -20.0f, 0},
        {"ERDirect", -60.0f, 20.0f, -20.0f, 0},
        {"ERtoLate", -60.0f, 20.0f, -20.0f, 0},
        {"PreDelay", 0.0f, 500.0f, 0.0f, flagCubed},
        {"Stereo", 0.0f, 150.0f, 100.0f, 0},
        {"ModFreq", 0.0f, 10.0f, 1.0f, flagCubed},
        {"ModAmp", 0.0f, 1.0f, 0.07f, flagCubed},
        {"ModType", 0.0f, 1.0f, 0.0f, flagDescriptive},
        {"ReverbTimeMs", 100.0f, 10000.0f, 2500.0f, flagCubed},
        {"LateRoomScale", 0.5f, 4.0f, 1.0f, flagLogarithmic},
        {"TimeLow", 50.0f, 200.0f, 100.0f, flagLogarithmic},
        {"TimeMid", 50.0f, 200.0f, 75.0f, flagLogarithmic},
        {"TimeHigh", 50.0f, 200.0f, 50.0f, flagLogarithmic},
        {"FeedbackTop", 500.0f, 20000.0f, 15000.0f, flagLogarithmic},
        {"LowMidFreq", 50.0f, 500.0f, 200.0f, flagLogarithmic},
        {"MidHighFreq", 1000.0f, 10000.0f, 5000.0f, flagLogarithmic},
        {"LowCut", 10.0f, 25000.0f, 100.0f, flagLogarithmic},
        {"HighCut", 10.0f, 25000.0f, 10000.0f, flagLogarithmic},
        {"PeakFreq", 10.0f, 25000.0f, 1000.0f, flagLogarithmic},
        {"PeakGain", -24.0f, 24.0f, 0.0f, 0},
        {"PeakQ", 0.05f, 16.0f, 1.4142135f, flagLogarithmic},
    };

    d->modInterval = 32;
    for (DF1* section : {&d->lowCut, &d->highCut, &d->peak})
        section->interpolationLength = 32;

    for (int index : {3, 4, 5, 6, 10, 13, 12, 20, 21, 22, 0, 7, 17})
        parameterChanged(index, _param(index));
}

VfdnReverbProcessor::~VfdnReverbProcessor() = default;

float VfdnReverbProcessor::lineDelaySamples(int k) const
{
    return (k >= 0 && k < _lineCount) ? d->nominalDelay[k] : 0.0f;
}

float VfdnReverbProcessor::lineReadDelaySamples(int k) const
{
    return (k >= 0 && k < _lineCount) ? -(float(d->readOffset[k]) + d->readFraction[k]) : 0.0f;
}

bool VfdnReverbProcessor::setFormat(int numIn, int numOut, double rate, int blockSize)
{
    if (numIn != numOut || numIn < 1 || numIn > 2 || !isSupportedSampleRate(rate) || blockSize < 1)
        return false;
    Processor::setFormat(numIn, numOut, rate, blockSize);

    for (int c = 0; c < 2; ++c)
    {
        d->earlyOut[c].assign(size_t(blockSize), 0.0f);
        d->work[c].assign(size_t(blockSize), 0.0f);
        d->wet[c].assign(size_t(blockSize), 0.0f);
        d->predelay[c].ensureSize(int(maxPreDelayMs * 0.001f * rate + 0.5));
    }

    for (int k = 0; k < Impl::L; ++k)
    {
        d->inputDecorrelators[k].configure(k, rate, blockSize);
        d->outputDecorrelators[k].configure(32 + k, rate, blockSize);
        d->lineIn[k].assign(size_t(blockSize), 0.0f);
        d->lineOut[k].assign(size_t(blockSize), 0.0f);
        // The largest room and modulation depth, so that parameter changes
        // on the audio thread never need to grow a line.
        const float longest = float(vfdn::delayTimes24[Impl::L - 1]) * maxRoomScale * float(rate / 44100.0);
        const float depth = float(rate) * (maxModAmpMs * 0.001f * maxRoomScale);
        d->lines[k].ensureSize(int(2.0f * depth + 16.0f + longest));
    }
    d->earlyDecorrelatorL.configure(31, rate, blockSize);
    d->earlyDecorrelatorR.configure(63, rate, blockSize);

    struct Tap
    {
        double seconds;
        float gain;
    };
    const Tap left[] = {{0.0201, 1.0f}, {0.0382, 0.4f}, {0.0633, 0.16f}, {0.0961, 0.064f}};
    const Tap right[] = {{0.0343, 1.0f}, {0.0548, 0.4f}, {0.0775, 0.16f}, {0.11, 0.064f}};
    for (auto [filter, taps] : {std::pair{&d->earlyL, left}, std::pair{&d->earlyR, right}})
    {
        filter->prepare(blockSize, int(0.15 * rate));
        filter->clearImpulses();
        for (int t = 0; t < 4; ++t)
            filter->appendImpulse(int(taps[t].seconds * rate), taps[t].gain);
    }

    const int r = int(0.02 * rate + 0.5);
    for (DF1* section : {&d->lowCut, &d->highCut, &d->peak})
        section->interpolationLength = r;
    for (audio::LinearRamp* g : {&d->dryGain, &d->lateGain, &d->earlyGain})
        g->length = double(std::max(r, 1));

    _calculateModParams();
    // Force the pre-delay to be recomputed for the new rate. The peaking band
    // is designed for the rate too, so it is redesigned along with the cuts.
    d->predelaySamples = -1;
    for (int index : {paramPreDelay, paramModFreq, paramReverbTimeMs, paramVelvetIn, paramLowCut, paramHighCut,
                      paramPeakFreq, paramQuality})
        parameterChanged(index, _param(index));
    prepared = true;
    return true;
}

void VfdnReverbProcessor::reset()
{
    for (DF1* section : {&d->lowCut, &d->highCut, &d->peak})
        section->reset();
    for (SampleRing& ring : d->predelay)
        ring.clear();
    for (audio::SparseFirFilter* f : {&d->earlyL, &d->earlyR})
        f->reset();
    d->earlyDecorrelatorL.reset();
    d->earlyDecorrelatorR.reset();
    for (int k = 0; k < Impl::L; ++k)
    {
        d->inputDecorrelators[k].reset();
        d->outputDecorrelators[k].reset();
        d->lines[k].clear();
        d->interpState[k] = 0.0f;
        d->shelf1S1[k] = d->shelf1S2[k] = d->shelf2S1[k] = d->shelf2S2[k] = 0.0f;
        d->topX[k] = d->topY[k] = 0.0f;
    }
    for (audio::LinearRamp* g : {&d->dryGain, &d->lateGain, &d->earlyGain})
        g->jumpToTarget();
}

void VfdnReverbProcessor::parameterChanged(int index, float value)
{
    const auto dbToGain = [](float db) { return std::pow(10.0f, db * 0.05f); };
    switch (index)
    {
    case paramQuality:
    {
        const int q = std::clamp(int(value), 1, 4);
        _lineCount = vfdn::lineCounts[q - 1];
        const char* const* signs = vfdn::mixingSignsForN(_lineCount);
        const float scale = 1.0f / std::sqrt(float(_lineCount));
        for (int j = 0; j < _lineCount; ++j)
            for (int k = 0; k < _lineCount; ++k)
                d->mixingByColumn[k][j] = signs[j][k] == '+' ? scale : -scale;
        _calculateTailParams();
        _calculateModParams();
        reset();
        break;
    }
    case paramDryLevel: d->dryGain.setTarget(dbToGain(value)); break;
    case paramLateLevel:
        lateLevelGain = dbToGain(value);
        d->lateGain.setTarget(lateLevelGain * lateCompensation);
        break;
    case paramERDirect: d->earlyGain.setTarget(dbToGain(value)); break;
    case paramERtoLate: erToLateGain = dbToGain(value); break;
    case paramPreDelay:
    {
        const int p = int(value * 0.001f * sampleRate + 0.5);
        if (p == d->predelaySamples)
            break;
        d->predelaySamples = p;
        for (SampleRing& ring : d->predelay)
        {
            ring.ensureSize(p);
            ring.clear();
        }
        break;
    }
    case paramModFreq:
    case paramModAmp: _calculateModParams(); break;
    case paramLateRoomScale:
        _calculateTailParams();
        _calculateModParams();
        break;
    case paramReverbTimeMs:
    case paramTimeLow:
    case paramTimeMid:
    case paramTimeHigh:
    case paramFeedbackTop:
    case paramLowMidFreq:
    case paramMidHighFreq: _calculateTailParams(); break;
    case paramLowCut:
    case paramHighCut:
    case paramPeakFreq:
    case paramPeakGain:
    case paramPeakQ: _applyEqualiserSettings(index); break;
    default: break; // read from the table where they are used
    }
}

void VfdnReverbProcessor::_applyEqualiserSettings(int index)
{
    const double sr = sampleRate;
    const auto retarget = [](DF1& section, const CoeffsD& c)
    {
        if (c != section.target)
            section.retarget(c);
    };
    if (index == paramLowCut)
    {
        const double c = double(_cornerHz(paramLowCut)) / sr;
        const double p = std::exp(-twoPi * c);
        const double g = (0.5 * p + 0.5) * std::sqrt(0.25 / (c * c + 0.25));
        retarget(d->lowCut, CoeffsD{-p, 0.0, g, -g, 0.0});
    }
    else if (index == paramHighCut)
    {
        const double c = double(_cornerHz(paramHighCut)) / sr;
        const double p = std::exp(-twoPi * c);
        const double b0 = (1.0 - p + (p + 1.0) * std::sqrt(c * c / (0.25 + c * c))) * 0.5;
        retarget(d->highCut, CoeffsD{-p, 0.0, b0, 1.0 - (p + b0), 0.0});
    }
    else
    {
        retarget(d->peak, audio::IirBiquadFilter::createBandShelfMatched(
                              _cornerHz(paramPeakFreq), _param(paramPeakQ),
                              std::pow(10.0, double(_param(paramPeakGain)) * 0.05), sr));
    }
}

void VfdnReverbProcessor::_calculateTailParams()
{
    const int* delays = vfdn::delayTimesForN(_lineCount);
    const float roomScale = _param(paramLateRoomScale) * float(sampleRate / 44100.0);
    const float T = _param(paramReverbTimeMs) * 0.001f * float(sampleRate);
    const double kappa = std::log(1.0e-3) / double(T);

    // The shortest line's loss, and the output sum's growth with the number of
    // lines (about sqrt(N) in amplitude): 16 lines, the default, are the reference,
    // so that "Quality" changes the density of the tail but not its level.
    lateCompensation =
        float(std::exp(-kappa * double(float(delays[0]) * roomScale))) * std::sqrt(16.0f / float(_lineCount));
    d->lateGain.setTarget(lateLevelGain * lateCompensation);

    const float srFloat = float(sampleRate);
    const double wLowMid = twoPi * double(_cornerHz(paramLowMidFreq)) / double(srFloat);
    const double wMidHigh = twoPi * double(_cornerHz(paramMidHighFreq)) / double(srFloat);
    const double cTop = std::cos(twoPi * double(_cornerHz(paramFeedbackTop)) / sampleRate);
    const double timeLow = _param(paramTimeLow), timeMid = _param(paramTimeMid), timeHigh = _param(paramTimeHigh);

    for (int k = 0; k < _lineCount; ++k)
    {
        const double e = 100.0 * kappa * double(float(delays[k]) * roomScale);
        const double gL = std::exp(e / timeLow), gM = std::exp(e / timeMid), gH = std::exp(e / timeHigh);
        const float scale = gainSqrt(gL);

        float c[5];
        highShelf(wLowMid, gainSqrt(gL > 0.0 ? gM / gL : 0.0), scale, c);
        for (int i = 0; i < 5; ++i)
            d->shelf1[i][k] = c[i];
        highShelf(wMidHigh, gainSqrt(gM > 0.0 ? gH / gM : 0.0), scale, c);
        for (int i = 0; i < 5; ++i)
            d->shelf2[i][k] = c[i];

        // One-pole low-pass with unity gain at 0 Hz whose gain at FeedbackTop is g.
        const double g = std::min(std::exp(e / (2.0 * timeHigh)), 0.9999);
        double den = 2.0 * g * g - 1.0 - cTop;
        // Where the solution is 0/0 (g^2 = (1 + c) / 2) take it from a hair below.
        const double gg = std::abs(den) < 1e-9 ? g * (1.0 - 1e-6) : g;
        den = 2.0 * gg * gg - 1.0 - cTop;
        const double p = (gg * gg * (1.0 - cTop) - gg * std::sqrt((1.0 - gg * gg) * (1.0 - cTop * cTop))) / den;
        d->topA[k] = d->topB[k] = float(p);
        d->topC[k] = float(2.0 * p - 1.0);
    }
}

void VfdnReverbProcessor::_calculateModParams()
{
    const int* delays = vfdn::delayTimesForN(_lineCount);
    const float roomScale = _param(paramLateRoomScale) * float(sampleRate / 44100.0);
    d->modPhaseIncrement = float(double(d->modInterval) * _param(paramModFreq) * twoPi / sampleRate);
    d->modDepth = float(sampleRate) * (_param(paramModAmp) * 0.001f * _param(paramLateRoomScale));

    // The shortest modulated delay bounds the span the network may run at once.
    const float shortest = float(delays[0]) * roomScale - d->modDepth - 2.0f;
    d->spanLimit = std::clamp(int(shortest), 1, Impl::maxSpan);

    const float step = float(twoPi / _lineCount);
    for (int k = 0; k < _lineCount; ++k)
    {
        const float theta = float(k) * step;
        d->lineCos[k] = std::cos(theta);
        d->lineSin[k] = std::sin(theta);

        const float D = float(delays[k]) * roomScale;
        const int needed = int(2.0f * d->modDepth + 16.0f + D);
        SampleRing& line = d->lines[k];
        if (d->nominalDelay[k] == D && int(line.buffer.size()) >= needed)
            continue;
        line.ensureSize(needed);
        d->nominalDelay[k] = D;
        const float x = -D;
        d->readOffset[k] = int(std::floor(x));
        d->readFraction[k] = x - std::floor(x);
        line.clear();
        d->interpState[k] = 0.0f;
    }
}

void VfdnReverbProcessor::process(float** channels, int numSamples)
{
    if (!prepared || channels == nullptr || channels[0] == nullptr)
        return;
    // Blocks longer than the prepared size are taken in pieces rather than overrunning the buffers.
    float* chunk[2] = {channels[0], numInputChannels == 2 ? channels[1] : channels[0]};
    for (int done = 0; done < numSamples;)
    {
        const int n = std::min(maxBlockSize, numSamples - done);
        float* piece[2] = {chunk[0] + done, chunk[1] + done};
        _processChunk(piece, n);
        done += n;
    }
}

void VfdnReverbProcessor::_processChunk(float** channels, int n)
{
    Impl& s = *d;
    const bool stereo = numInputChannels == 2;
    const float* input[2] = {channels[0], stereo ? channels[1] : channels[0]};
    float* work[2] = {s.work[0].data(), s.work[1].data()};
    float* wet[2] = {s.wet[0].data(), s.wet[1].data()};
    float* early[2] = {s.earlyOut[0].data(), s.earlyOut[1].data()};

    for (int c = 0; c < 2; ++c)
        std::memcpy(work[c], input[c], sizeof(float) * size_t(n));

    // Pre-delay.
    const int P = s.predelaySamples;
    if (P > 0)
        for (int c = 0; c < 2; ++c)
        {
            SampleRing& ring = s.predelay[c];
            for (int i = 0; i < n; ++i)
            {
                const float delayed = ring.buffer[size_t((ring.writePos - P) & ring.mask)];
                ring.buffer[size_t(ring.writePos)] = work[c][i];
                ring.writePos = (ring.writePos + 1) & ring.mask;
                work[c][i] = delayed;
            }
        }

    // Early reflections feed the network before their decorrelation.
    const bool velvetIn = _param(paramVelvetIn) != 0.0f;
    audio::SparseFirFilter* earlyFilters[2] = {&s.earlyL, &s.earlyR};
    audio::ImprovedVelvetNoiseDecorrelation* earlyDecorrelators[2] = {&s.earlyDecorrelatorL, &s.earlyDecorrelatorR};
    for (int c = 0; c < 2; ++c)
    {
        earlyFilters[c]->processBlock(work[c], early[c], n);
        for (int i = 0; i < n; ++i)
            work[c][i] += erToLateGain * early[c][i];
        if (velvetIn)
            earlyDecorrelators[c]->processBlock(early[c], early[c], n);
    }

    // Line inputs: even lines take the left side, odd lines the right.
    const int N = _lineCount;
    for (int k = 0; k < N; ++k)
    {
        if (velvetIn)
            s.inputDecorrelators[k].processBlock(work[k % 2], s.lineIn[k].data(), n);
        else
            std::memcpy(s.lineIn[k].data(), work[k % 2], sizeof(float) * size_t(n));
    }

    _runNetwork(n);

    if (_param(paramVelvetOut) != 0.0f)
        for (int k = 0; k < N; ++k)
            s.outputDecorrelators[k].processBlock(s.lineOut[k].data(), s.lineOut[k].data(), n);

    // Two output channels from the lines, in alternating groups of four.
    const int G = N / 4;
    for (int i = 0; i < n; ++i)
    {
        float A = 0.0f, B = 0.0f;
        for (int g = 0; g < G; ++g)
        {
            const float sign = ((G - 1 - g) % 2 == 0) ? 1.0f : -1.0f;
            A += sign * (s.lineOut[4 * g + 3][size_t(i)] - s.lineOut[4 * g][size_t(i)]);
            B += sign * (s.lineOut[4 * g + 1][size_t(i)] - s.lineOut[4 * g + 2][size_t(i)]);
        }
        wet[0][i] = A + B;
        wet[1][i] = B - A;
    }
    applyGain(s.lateGain, wet, 2, n);
    applyGain(s.earlyGain, early, 2, n);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            wet[c][i] += early[c][i];

    // Stereo width.
    const float w = _param(paramStereo) * 0.005f;
    const float g1 = std::sqrt(0.5f + w);
    const float g2 = std::copysign(std::sqrt(std::abs(0.5f - w)), 0.5f - w);
    if (g1 != 1.0f || g2 != 0.0f)
        for (int i = 0; i < n; ++i)
        {
            const float L = wet[0][i], R = wet[1][i];
            wet[0][i] = g1 * L + g2 * R;
            wet[1][i] = g1 * R + g2 * L;
        }

    // Output equaliser; an inactive section keeps its state.
    if (_param(paramPeakGain) != 0.0f)
        s.peak.process(wet, 2, n);
    if (_param(paramLowCut) > parameters[paramLowCut].minValue)
        s.lowCut.process(wet, 2, n);
    if (_param(paramHighCut) < parameters[paramHighCut].maxValue)
        s.highCut.process(wet, 2, n);

    // Dry (not pre-delayed) plus wet. Mono: the right side is written last and wins.
    for (int c = 0; c < 2; ++c)
        std::memcpy(work[c], input[c], sizeof(float) * size_t(n));
    applyGain(s.dryGain, work, 2, n);
    for (int i = 0; i < n; ++i)
        channels[0][i] = work[0][i] + wet[0][i];
    if (stereo)
        for (int i = 0; i < n; ++i)
            channels[1][i] = work[1][i] + wet[1][i];
    else
        for (int i = 0; i < n; ++i)
            channels[0][i] = work[1][i] + wet[1][i];
}

void VfdnReverbProcessor::_updateModulation()
{
    Impl& s = *d;
    s.modPhase += s.modPhaseIncrement;
    if (double(s.modPhase) > twoPi)
        s.modPhase = float(double(s.modPhase) - twoPi);
    s.modSin = s.modDepth * std::sin(s.modPhase);
    s.modCos = s.modDepth * std::cos(s.modPhase);
    const bool common = int(_param(paramModType)) == 1;
    for (int k = 0; k < _lineCount; ++k)
    {
        const float m = (common || k == 0) ? s.modSin : s.lineCos[k] * s.modSin + s.lineSin[k] * s.modCos;
        const float x = m - s.nominalDelay[k];
        const float fl = std::floor(x);
        s.readOffset[k] = int(fl);
        s.readFraction[k] = x - fl;
    }
}

// The network runs in spans that end where the modulation next updates (at
// most modInterval samples). Every line is longer than a span, so within a
// span all reads see samples written before it: each stage can run over the
// whole span, line by line or sample by sample, whichever vectorises.
void VfdnReverbProcessor::_runNetwork(int n)
{
    // One loop per line count: with N known the mix stays in registers.
    switch (_lineCount)
    {
    case 8: _runNetworkFor<8>(n); break;
    case 12: _runNetworkFor<12>(n); break;
    case 16: _runNetworkFor<16>(n); break;
    default: _runNetworkFor<24>(n); break;
    }
}

template <int N> void VfdnReverbProcessor::_runNetworkFor(int n)
{
    Impl& s = *d;
    for (int start = 0; start < n;)
    {
        if (s.modCounter + 1 >= s.modInterval)
        {
            s.modCounter = -1;
            _updateModulation();
        }
        const int span = std::min({n - start, s.modInterval - 1 - s.modCounter, s.spanLimit});
        s.modCounter += span;

        // Delay-line reads with the all-pass style interpolation, [sample][line].
        // The lines run side by side so that their recursions overlap.
        const float* buffers[Impl::L];
        int masks[Impl::L], reads[Impl::L];
        for (int k = 0; k < N; ++k)
        {
            buffers[k] = s.lines[k].buffer.data();
            masks[k] = s.lines[k].mask;
            reads[k] = s.lines[k].writePos + s.readOffset[k];
        }
        for (int i = 0; i < span; ++i)
            for (int k = 0; k < N; ++k)
            {
                const int r = (reads[k] + i) & masks[k];
                const int r1 = (reads[k] + i + 1) & masks[k];
                const float y = buffers[k][r] + s.readFraction[k] * (buffers[k][r1] - s.interpState[k]);
                s.interpState[k] = y;
                s.span[i][k] = y;
            }

        // Loop filters, four lines at a time for each sample; then the mix.
        using audio::simd::float_x4;
        constexpr int groups = N / 4;
        for (int i = 0; i < span; ++i)
        {
            float* y = s.span[i];
            for (int g = 0; g < groups; ++g)
            {
                const int k = 4 * g;
                const float_x4 x = float_x4::load(y + k);
                const float_x4 top = float_x4::load(s.topA + k) * x +
                                     float_x4::load(s.topB + k) * float_x4::load(s.topX + k) -
                                     float_x4::load(s.topC + k) * float_x4::load(s.topY + k);
                x.store(s.topX + k);
                top.store(s.topY + k);

                const float_x4 o1 = float_x4::load(s.shelf1[2] + k) * top + float_x4::load(s.shelf1S1 + k);
                (float_x4::load(s.shelf1[3] + k) * top + float_x4::load(s.shelf1S2 + k) -
                 float_x4::load(s.shelf1[0] + k) * o1)
                    .store(s.shelf1S1 + k);
                (float_x4::load(s.shelf1[4] + k) * top - float_x4::load(s.shelf1[1] + k) * o1).store(s.shelf1S2 + k);

                const float_x4 o2 = float_x4::load(s.shelf2[2] + k) * o1 + float_x4::load(s.shelf2S1 + k);
                (float_x4::load(s.shelf2[3] + k) * o1 + float_x4::load(s.shelf2S2 + k) -
                 float_x4::load(s.shelf2[0] + k) * o2)
                    .store(s.shelf2S1 + k);
                (float_x4::load(s.shelf2[4] + k) * o1 - float_x4::load(s.shelf2[1] + k) * o2).store(s.shelf2S2 + k);
                o2.store(y + k);
            }

            float_x4 f[groups];
            for (int k = 0; k < N; ++k)
            {
                const float_x4 o(y[k]);
                const float* column = s.mixingByColumn[k];
                for (int g = 0; g < groups; ++g)
                    f[g] = f[g] + float_x4::load(column + 4 * g) * o;
            }
            for (int g = 0; g < groups; ++g)
                f[g].store(s.feedback[i] + 4 * g);
        }

        // Line outputs out, line inputs plus feedback into the rings.
        for (int k = 0; k < N; ++k)
        {
            float* out = s.lineOut[k].data() + start;
            const float* in = s.lineIn[k].data() + start;
            SampleRing& line = s.lines[k];
            float* buf = line.buffer.data();
            int w = line.writePos;
            for (int i = 0; i < span; ++i)
            {
                out[i] = s.span[i][k];
                buf[w] = in[i] + s.feedback[i][k];
                w = (w + 1) & line.mask;
            }
            line.writePos = w;
        }
        start += span;
    }
}

} // namespace tessera::dspprocessors
