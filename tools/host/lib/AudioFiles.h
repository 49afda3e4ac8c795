#pragma once

// Reading and writing the audio files the hosting tools work on: WAV, AIFF
// and (when built with libFLAC) FLAC in, WAV out (32-bit float or 24-bit
// integer).

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace Vantor::Host
{

// A reader for file, or null with a one-line reason (missing, unreadable,
// unknown format, empty channel layout).
std::unique_ptr<juce::AudioFormatReader> openAudioFile(const juce::File& file, juce::String& error);

// A WAV writer on stream (which it takes over) with the given format; bits is
// 32 (float) or 24 (integer). Null with a reason on failure.
std::unique_ptr<juce::AudioFormatWriter> createWavWriter(std::unique_ptr<juce::OutputStream> stream, double sampleRate,
                                                         int numChannels, int bits, juce::String& error);

// Whole-file helpers for tests and the demonstration.
bool readWholeFile(const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRate, juce::String& error);
bool writeWholeFile(const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bits,
                    juce::String& error);

} // namespace Vantor::Host
