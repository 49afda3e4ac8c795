#include "PlaybackEngine/DspProcessors/TunaloProcessor.h"

#include "CoreUtils/Utils/Assert.h"
#include "Utils/DSP/FastPolar.h"
#include "Utils/DSP/SimdTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tessera::dspprocessors
{

namespace tunalo
{
PitchPosition pitchPositionFromLag(float lagSamples, double sampleRate, float tuningHz)
{
    const float cents = std::round(1200.f * std::log2(float(sampleRate) / (lagSamples * tuningHz)));
    const int nearest = int(std::round(0.01f * cents));
    const int pitchClass = ((nearest + 60) % 12 + 12) % 12;
    const float withinOctave = (float(-nearest) * 100.f + cents) * 0.01f + float(pitchClass);
    return {cents, pitchClass, withinOctave};
}

float chooseTargetNote(const PitchPosition& pitch, uint32_t noteEnabledBits, bool hysteresisOn, float& hysteresisOffset)
{
    const int D = pitch.nearestClass;
    const auto enabled = [&](int semitones) { return ((noteEnabledBits >> (((semitones % 12) + 12) % 12)) & 1u) != 0; };
    if ((noteEnabledBits & 0xfffu) == 0 || enabled(D))
    {
        hysteresisOffset = 0.f;
        return float(D);
    }

    int below = D - 1;
    while (!enabled(below))
        --below;
    int above = D + 1;
    while (!enabled(above))
        ++above;
    const float L = float(below), U = float(above);

    // The stored offset pulls the measured pitch half a semitone towards the side chosen last.
    const float y = hysteresisOn ? pitch.withinOctave + hysteresisOffset : pitch.withinOctave;
    hysteresisOffset = 0.f;
    if (U - y < y - L)
    {
        hysteresisOffset = 0.5f;
        return U;
    }
    if (y - L < U - y)
    {
        hysteresisOffset = -0.5f;
        return L;
    }
    // Exactly between the two allowed notes: neither wins, stay on the nearest semitone.
    return float(D);
}

float smoothingFromAttack(float attack)
{
    // 6.643856 = log2(100).
    return attack > 0.f ? 1.f - std::exp2(-6.643856f / attack) : 1.f;
}

int autocorrelationSize(double sampleRate, int frameSize)
{
    // The shortest "Min Pitch (Hz)" gives the longest period searched; the
    // refinement reads one lag beyond its reach.
    const int longestPeriod = int(std::floor(sampleRate / double(53.4f)));
    const int longestLag = longestPeriod + refinementReach(longestPeriod) + 1;
    // Sizes whose only prime factors are 2, 3 and 5 (fast in FFTW), in
    // multiples of the frame's eighth: 4608, 5120 and 6144 points for 4096.
    for (const int eighths : {9, 10, 12})
    {
        const int size = frameSize / 8 * eighths;
        if (size - frameSize >= longestLag)
            return size;
    }
    return 2 * frameSize;
}
} // namespace tunalo

namespace
{
// The first lag in [from, to) holding the largest value (from when r[from]
// is NaN, as a scan keeping the first strictly larger value would): the
// maximum four lanes at a time, then the first lag that reaches it.
int largestPeak(const float* r, int from, int to) noexcept
{
    if (!(r[from] == r[from]))
        return from;
    using audio::simd::float_x4;
    // A lane that reads NaN leaves the running maximum as it is.
    const auto ignoringNaN = [](float_x4 x, float_x4 top) { return audio::simd::select(x > top, x, top); };
    float_x4 top0(r[from]), top1(r[from]);
    int t = from + 1;
    for (; t + 8 <= to; t += 8)
    {
        top0 = ignoringNaN(float_x4::load(r + t), top0);
        top1 = ignoringNaN(float_x4::load(r + t + 4), top1);
    }
    const float_x4 top = ignoringNaN(top0, top1);
    float largest = std::max(std::max(top[0], top[1]), std::max(top[2], top[3]));
    for (; t < to; ++t)
        largest = r[t] > largest ? r[t] : largest;
    for (t = from; t < to; ++t)
        if (r[t] == largest)
            return t;
    return from;
}
constexpr const char* kNoteNames[12] = {"NoteA",  "NoteBb", "NoteB", "NoteC",  "NoteDb", "NoteD",
                                        "NoteEb", "NoteE",  "NoteF", "NoteGb", "NoteG",  "NoteAb"};
} // namespace

TunaloProcessor::TunaloProcessor()
{
    parameters = {
        {"Attack", 0.f, 100.f, 50.f, 0},
        {"Min Pitch (Hz)", 53.4f, 440.f, 53.4f, flagLogarithmic},
        {"Max Pitch (Hz)", 440.f, 2154.f, 2154.f, flagLogarithmic},
        {"Tuning (Hz)", 300.f, 600.f, 440.f, 0},
        {"Hysteresis", 0.f, 1.f, 1.f, flagSwitch},
    };
    for (const char* name : kNoteNames)
        parameters.push_back({name, 0.f, 1.f, 1.f, flagDescriptive});
    parameterChanged(paramAttack, 50.f);
}

TunaloProcessor::~TunaloProcessor() = default;

void TunaloProcessor::getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const
{
    TESSERA_ASSERT(processingInfoStruct != nullptr);
    if (processingInfoStruct == nullptr)
        return;
    // The dry delay, then the shifter's frame delay and resampler look-behind.
    processingInfoStruct->latencySamples = dryDelaySamples + shifter.getLatencySamples();
    processingInfoStruct->tempoSynced = false;
}

bool TunaloProcessor::setFormat(int numInputChannels_, int numOutputChannels_, double sampleRate_, int maxBlockSize_)
{
    if (numInputChannels_ != numOutputChannels_ || numInputChannels_ < 1 || numInputChannels_ > 2)
        return false;
    if (!isSupportedSampleRate(sampleRate_))
        return false;
    Processor::setFormat(numInputChannels_, numOutputChannels_, sampleRate_, maxBlockSize_);

    analysisBuffer.ensureSize(maxBlockSize + analysisSize);
    shifter.prepare(maxBlockSize);
    dryDelayBuffer.ensureSize(maxBlockSize + analysisSize);
    // Zero-padded only as far as the lags in use need: at 44.1 and 48 kHz the
    // transforms cost about two thirds of twice the frame's.
    autocorrSize = tunalo::autocorrelationSize(sampleRate, analysisSize);
    autocorrFrame.ensureDimensions(1, autocorrSize);
    autocorrSpectrum.ensureDimensions(1, autocorrSize / 2 + 1);
    analysisWindow.ensureDimensions(1, analysisSize);

    // Symmetric 4-term Blackman-Harris.
    float* window = analysisWindow.getWritePtr(0);
    for (int i = 0; i < analysisSize; ++i)
    {
        const double theta = 2.0 * M_PI * double(float(i) / float(analysisSize - 1));
        window[i] = float(0.35875 - 0.48829 * std::cos(theta) + 0.14128 * std::cos(2.0 * theta) -
                          0.01168 * std::cos(3.0 * theta));
    }

    // Plan the transform now, not in the first analysis on the audio thread.
    if (fft.getSize() != autocorrSize)
        fft.allocate(autocorrSize);

    // The window's own autocorrelation, through the same transform as the
    // frames'. Lags that wrap around read 0: never a maximum.
    windowAutocorr.ensureDimensions(1, analysisSize);
    float* frame = autocorrFrame.getWritePtr(0);
    std::copy_n(window, analysisSize, frame);
    std::fill(frame + analysisSize, frame + autocorrSize, 0.f);
    _autocorrelateFrame();
    const int exactLags = autocorrSize - analysisSize + 1;
    float* windowLags = windowAutocorr.getWritePtr(0);
    std::copy_n(autocorrFrame[0], std::min(exactLags, analysisSize), windowLags);
    std::fill(windowLags + std::min(exactLags, analysisSize), windowLags + analysisSize, 0.f);

    // The lags depend on the sample rate.
    parameterChanged(paramMinPitch, parameters[paramMinPitch].value);
    parameterChanged(paramMaxPitch, parameters[paramMaxPitch].value);

    // Grown rings hold uninitialised samples; start from silence.
    reset();
    return true;
}

void TunaloProcessor::reset()
{
    analysisBuffer.clearAll();
    dryDelayBuffer.clearAll();
    shifter.reset();
    hopCounter = 0;
    pitchFactor = 1.f;
    correction = 0.f;
    hysteresisOffset = 0.f;
}

void TunaloProcessor::parameterChanged(int index, float value)
{
    switch (index)
    {
    case paramAttack: smoothing = tunalo::smoothingFromAttack(value); break;
    case paramMinPitch: maxLag = int32_t(std::floor(sampleRate / double(value))); break;
    case paramMaxPitch: minLag = int32_t(std::ceil(sampleRate / double(value))); break;
    case paramTuning: tuningHz = value; break;
    case paramHysteresis: break; // read from the table by process
    default:
        if (index >= paramFirstNote && index < numParameters)
        {
            const uint32_t bit = 1u << (index - paramFirstNote);
            noteEnabled = value != 0.f ? (noteEnabled | bit) : (noteEnabled & ~bit);
            noNoteEnabled = (noteEnabled & 0xfffu) == 0;
        }
        else
            TESSERA_ASSERT(false);
        break;
    }
}

void TunaloProcessor::process(float** channels, int numSamples)
{
    if (numSamples < 1)
        return;

    const bool hysteresisOn = parameters[paramHysteresis].value != 0.f;
    float* channel0 = channels[0];
    int done = 0;
    while (done < numSamples)
    {
        // Chunks end on analysis boundaries, so every analysis sees exactly the newest input.
        const int chunk = std::min(numSamples - done, analysisHop - hopCounter);
        float* samples = channel0 + done;
        hopCounter += chunk;

        analysisBuffer.writeBlock(0, chunk, samples);
        analysisBuffer.advance(chunk);
        if (hopCounter >= analysisHop)
        {
            hopCounter -= analysisHop;
            _analysePitch(hysteresisOn);
        }

        // Shift the input of 2048 samples ago: the middle of the window just analysed.
        dryDelayBuffer.writeBlock(0, chunk, samples);
        dryDelayBuffer.readBlock(-dryDelaySamples, chunk, samples);
        dryDelayBuffer.advance(chunk);

        shifter.setPitchFactor(double(pitchFactor));
        shifter.feedAudio(&samples, chunk);
        shifter.retrieveAudio(&samples, chunk);

        if (numOutputChannels == 2)
            std::memcpy(channels[1] + done, samples, sizeof(float) * size_t(chunk));
        done += chunk;
    }
}

void TunaloProcessor::_autocorrelateFrame()
{
    // The inverse transform of the power spectrum. The power of the Nyquist bin
    // lands in the real part of bin N/2, which the inverse transform ignores:
    // the autocorrelation leaves that one term out.
    fft.forwardReal(autocorrFrame, autocorrSpectrum);
    audio::fastpolar::spectrumToPowerInPlace(reinterpret_cast<float*>(autocorrSpectrum.getWritePtr(0)),
                                             autocorrSpectrum.getNumOfDataPoints());
    fft.inverseReal(autocorrSpectrum, autocorrFrame);
}

float TunaloProcessor::_refinePeakLag(const float* r, int peakLag) const
{
    // The frame's autocorrelation is about the signal's times the window's, and
    // the window's falls with the lag: the raw peak leans towards shorter
    // periods (a few cents at 110 Hz, over ten below 65 Hz), so that a tone on
    // a note reads sharp. Divided by the window's own autocorrelation the
    // curve is the signal's again: follow it to its own local maximum (at
    // most a few percent of the lag away) and fit a parabola through that.
    const float* w = windowAutocorr[0];
    // Far out the window's autocorrelation is tiny and its rounding may leave
    // it at 0 or below: such lags never count as a maximum.
    const auto corrected = [&](int lag)
    { return w[lag] > 0.f ? r[lag] / w[lag] : -std::numeric_limits<float>::infinity(); };
    if (peakLag < 1 || peakLag + 1 >= analysisSize)
        return float(peakLag);

    const int reach = tunalo::refinementReach(peakLag);
    const int lowest = std::max(1, peakLag - reach), highest = std::min(analysisSize - 2, peakLag + reach);
    int v = peakLag;
    while (v < highest && corrected(v + 1) > corrected(v))
        ++v;
    if (v == peakLag)
        while (v > lowest && corrected(v - 1) > corrected(v))
            --v;

    const float before = corrected(v - 1), peak = corrected(v), after = corrected(v + 1);
    if (peak >= before && peak >= after)
    {
        const float a = (before + after) * 0.5f;
        const float d = 2.f * (a - peak);
        if (d != 0.f && std::isfinite((before - a) / d))
            return float(v) + (before - a) / d;
    }
    return float(v);
}

void TunaloProcessor::_analysePitch(bool hysteresisOn)
{
    float* r = autocorrFrame.getWritePtr(0);
    analysisBuffer.readBlock(-analysisSize, analysisSize, r);
    const float* window = analysisWindow[0];
    for (int i = 0; i < analysisSize; i += 4)
        (audio::simd::float_x4::load(r + i) * audio::simd::float_x4::load(window + i)).store(r + i);
    std::fill(r + analysisSize, r + autocorrSize, 0.f);
    _autocorrelateFrame();
    r = autocorrFrame.getWritePtr(0);

    // Periods searched: [minLag, maxLag), never beyond the wrap-free lags.
    const int lo = std::max(minLag, 1);
    const int hi = std::min(maxLag, autocorrSize - analysisSize);
    bool voiced = lo < hi - 1 && r[0] > 0.f;
    int best = lo;
    if (voiced)
    {
        // Skip the fall-off from lag 0, then take the largest peak (the shortest lag on ties).
        int j = lo;
        while (j < hi - 1 && r[j] <= r[j - 1])
            ++j;
        best = largestPeak(r, j, hi);
        voiced = r[best] / r[0] > 0.6f && best != minLag;
    }
    if (!voiced)
    {
        correction = 0.f;
        pitchFactor = 1.f;
        return;
    }

    const float lag = _refinePeakLag(r, best);
    const tunalo::PitchPosition pitch = tunalo::pitchPositionFromLag(lag, sampleRate, tuningHz);
    const float target =
        tunalo::chooseTargetNote(pitch, noNoteEnabled ? 0u : noteEnabled, hysteresisOn, hysteresisOffset);
    correction += smoothing * (target - (pitch.withinOctave + correction));
    pitchFactor = std::exp2(correction * 0.083333336f);
}

} // namespace tessera::dspprocessors
