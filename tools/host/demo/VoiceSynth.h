#pragma once

// A synthetic sung phrase for demonstrations: a vowel-like harmonic voice
// whose notes are each a little out of tune, with glides and slight vibrato.

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace Vantor::Demo
{

struct SungNote
{
    int midiNote;
    double seconds;
    double detuneCents; // how far the singer misses the note
};

// The phrase the demonstration sings: a minor-key line, every note off by
// 15 to 40 cents.
std::vector<SungNote> demoPhrase();

// Renders notes as a mono voice at sampleRate.
juce::AudioBuffer<float> singPhrase(const std::vector<SungNote>& notes, double sampleRate);

} // namespace Vantor::Demo
