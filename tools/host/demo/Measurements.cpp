/*
 * Measures recordings for the before/after summary. trackPitch averages all channels to mono and
 * runs a YIN-style difference search at each hop. medianDeviationCents turns each voiced frame
 * into its distance from the nearest equal-tempered note and takes the median. sibilantFrames
 * picks 10 ms frames of a reference whose high-passed level nearly equals its full level.
 * levelAbove5kHz reads the high-passed power of any recording over those same frame indices, so
 * that every file is compared on the same time ranges.
 */
#include "Measurements.h"

#include <algorithm>
#include <cmath>

namespace Vantor::Demo
{

namespace
{
// These bound the lag search; at 48 kHz maxLag = int(48000 / 70) = 685 and minLag = int(48000 /
// 1000) = 48.
constexpr double minHz = 70.0;
constexpr double maxHz = 1000.0;
constexpr double yinThreshold = 0.15;
constexpr double silenceDb = -45.0;

double rmsDb(const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += double(x[i]) * x[i];
    // Mean square in dB; max(1, n) guards n = 0, and the 1e-20 floor turns digital silence into
    // -200 dB instead of minus infinity.
    return 10.0 * std::log10(sum / std::max(1, n) + 1.0e-20);
}

// Mono mix of all channels.
std::vector<float> mixdown(const juce::AudioBuffer<float>& audio)
{
    std::vector<float> mono(size_t(audio.getNumSamples()), 0.0f);
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            mono[size_t(i)] += audio.getSample(c, i) / float(audio.getNumChannels());
    return mono;
}

// Fourth-order high-pass at 5 kHz (two cascaded second-order sections).
std::vector<float> above5kHz(const std::vector<float>& x, double sampleRate)
{
    std::vector<float> y(x);
    for (int stage = 0; stage < 2; ++stage)
    {
        juce::IIRFilter filter;
        // The Q values 0.541 and 1.307 are the two section Qs of a fourth-order Butterworth, so
        // the cascade is maximally flat above the cutoff.
        filter.setCoefficients(juce::IIRCoefficients::makeHighPass(sampleRate, 5000.0, stage == 0 ? 0.541 : 1.307));
        filter.processSamples(y.data(), int(y.size()));
    }
    return y;
}

int frameLength(double sampleRate)
{
    // 10 ms frames: 480 samples at 48 kHz.
    return int(0.01 * sampleRate);
}
} // namespace

std::vector<double> trackPitch(const juce::AudioBuffer<float>& audio, double sampleRate, int hop)
{
    const std::vector<float> x = mixdown(audio);
    const int maxLag = int(sampleRate / minHz);
    const int minLag = int(sampleRate / maxHz);
    const int window = maxLag;
    std::vector<double> pitches;
    std::vector<double> difference(size_t(maxLag + 1));

    // frame[i + lag] reaches start + window - 1 + maxLag, which this bound keeps inside x; a
    // recording shorter than 2 * maxLag + 1 samples yields no frames.
    for (int start = 0; start + window + maxLag < int(x.size()); start += hop)
    {
        const float* frame = x.data() + start;
        if (rmsDb(frame, window) < silenceDb)
        {
            pitches.push_back(0.0);
            continue;
        }
        // Cumulative mean normalised difference.
        double running = 0.0;
        difference[0] = 1.0;
        for (int lag = 1; lag <= maxLag; ++lag)
        {
            double sum = 0.0;
            for (int i = 0; i < window; ++i)
            {
                const double d = double(frame[i]) - frame[i + lag];
                sum += d * d;
            }
            running += sum;
            // Each difference is divided by the mean of all differences up to this lag; running is
            // zero only while every difference so far is zero, which is scored 1 (no dip).
            difference[size_t(lag)] = running > 0.0 ? sum * lag / running : 1.0;
        }
        int best = -1;
        for (int lag = minLag; lag < maxLag; ++lag)
            if (difference[size_t(lag)] < yinThreshold)
            {
                // After the first lag under the threshold, the search walks downhill to the bottom
                // of that dip rather than stopping on its slope.
                while (lag + 1 < maxLag && difference[size_t(lag + 1)] < difference[size_t(lag)])
                    ++lag;
                best = lag;
                break;
            }
        if (best < 0)
        {
            pitches.push_back(0.0);
            continue;
        }
        // Parabolic interpolation around the minimum.
        const double a = difference[size_t(best - 1)], b = difference[size_t(best)], c = difference[size_t(best + 1)];
        const double denominator = a - 2.0 * b + c;
        // Vertex of the parabola through the three points: a = 0.3, b = 0.1, c = 0.2 gives
        // denominator 0.3 and offset 0.167, a shift toward the lower neighbour c.
        const double offset = denominator != 0.0 ? 0.5 * (a - c) / denominator : 0.0;
        // Frequency is the rate over the fractional period: 48000 / 109.09 is about 440 Hz.
        pitches.push_back(sampleRate / (best + offset));
    }
    return pitches;
}

double centsFromNearestNote(double frequency)
{
    // For 452 Hz, 12 * log2(452 / 440) is 0.466 semitones, which rounds to 0, giving +46.6 cents.
    const double semitones = 12.0 * std::log2(frequency / 440.0);
    return 100.0 * (semitones - std::round(semitones));
}

std::optional<double> medianDeviationCents(const juce::AudioBuffer<float>& audio, double sampleRate)
{
    std::vector<double> deviations;
    // The hop is 10 ms, so each voiced 10 ms step contributes one deviation.
    for (double f0 : trackPitch(audio, sampleRate, int(sampleRate * 0.01)))
        if (f0 > 0.0)
            deviations.push_back(std::abs(centsFromNearestNote(f0)));
    if (deviations.empty())
        return std::nullopt;
    // nth_element only partitions; with an even count this returns the upper of the two middle
    // values, not their average.
    std::nth_element(deviations.begin(), deviations.begin() + long(deviations.size() / 2), deviations.end());
    return deviations[deviations.size() / 2];
}

std::vector<int> sibilantFrames(const juce::AudioBuffer<float>& reference, double sampleRate)
{
    const std::vector<float> x = mixdown(reference);
    const std::vector<float> high = above5kHz(x, sampleRate);
    const int n = frameLength(sampleRate);
    std::vector<int> frames;
    // Only whole frames are scanned; a trailing partial frame is ignored.
    for (int frame = 0; (frame + 1) * n <= int(x.size()); ++frame)
    {
        const double all = rmsDb(x.data() + frame * n, n);
        const double top = rmsDb(high.data() + frame * n, n);
        // A frame counts when it is above -50 dB and its high band is within 3 dB of the whole
        // signal, about half its power or more above 5 kHz: full -20 dB with top -22 dB qualifies.
        if (all > -50.0 && top > all - 3.0)
            frames.push_back(frame);
    }
    return frames;
}

double levelAbove5kHz(const juce::AudioBuffer<float>& audio, double sampleRate, const std::vector<int>& frames)
{
    // Frame k covers samples k * n to (k + 1) * n - 1 of this audio at its own rate; samples past
    // its end are skipped, so a shorter file contributes fewer samples.
    const std::vector<float> high = above5kHz(mixdown(audio), sampleRate);
    const int n = frameLength(sampleRate);
    double sum = 0.0;
    int count = 0;
    for (int frame : frames)
        for (int i = frame * n; i < (frame + 1) * n && i < int(high.size()); ++i, ++count)
            sum += double(high[size_t(i)]) * high[size_t(i)];
    // Power is pooled over all selected samples, not averaged per frame in dB; an empty frame list
    // gives -200 dB.
    return 10.0 * std::log10(sum / std::max(1, count) + 1.0e-20);
}

} // namespace Vantor::Demo
