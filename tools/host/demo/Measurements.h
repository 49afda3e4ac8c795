#pragma once

// What the demonstration's summary reports: how far a voice is from the
// nearest note, and how loud the top end is while someone says "s".

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <vector>

namespace Vantor::Demo
{

// Fundamental frequency per frame (YIN difference function), 0 where the frame
// is unvoiced or too quiet. hop is in samples.
std::vector<double> trackPitch(const juce::AudioBuffer<float>& audio, double sampleRate, int hop);

// Signed distance in cents from frequency to the nearest equal-tempered note
// (A4 = 440 Hz), in [-50, 50].
double centsFromNearestNote(double frequency);

// Median of |centsFromNearestNote| over voiced frames; nothing when none is voiced.
std::optional<double> medianDeviationCents(const juce::AudioBuffer<float>& audio, double sampleRate);

// Frames of 10 ms in which reference carries sibilance: most of its energy is
// above 5 kHz and it is not silent.
std::vector<int> sibilantFrames(const juce::AudioBuffer<float>& reference, double sampleRate);

// Level (dBFS, RMS) above 5 kHz of audio over the given 10 ms frames.
double levelAbove5kHz(const juce::AudioBuffer<float>& audio, double sampleRate, const std::vector<int>& frames);

} // namespace Vantor::Demo
