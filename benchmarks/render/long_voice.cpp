// render-bench-voice: writes a long sung-like test file for the whole-process
// render benchmark (render_cpu.sh). Phrases of 6 to 14 notes in a low, middle
// or high voice, each note a little out of tune, with glides, vibrato and vowel
// formants (the demonstration's voice), 0.4 s of silence between phrases.
// --noise-db adds a white breath-and-room noise floor that many dB below the
// voice's RMS over the whole file, as every real recording has one; with two
// channels the voice is on both and each channel has its own noise.
//
//   render-bench-voice --seconds 600 --noise-db -30 voice.wav

#include "AudioFiles.h"
#include "VoiceSynth.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <random>

namespace
{

using namespace Vantor;

constexpr double sampleRate = 48000.0;

struct Options
{
    double seconds = 600.0;
    std::optional<double> noiseDb;
    int channels = 1;
    unsigned seed = 1;
    std::string output;
};

// One phrase: a walk over a major or natural minor scale within a voice's
// register, every note missed by up to 40 cents either way.
std::vector<Demo::SungNote> phrase(std::mt19937& random)
{
    static const int major[] = {0, 2, 4, 5, 7, 9, 11};
    static const int minor[] = {0, 2, 3, 5, 7, 8, 10};
    static const int registerTonic[] = {43, 55, 62}; // G2, G3, D4
    const int* steps = std::uniform_int_distribution<int>(0, 1)(random) == 0 ? major : minor;
    const int tonic = registerTonic[std::uniform_int_distribution<int>(0, 2)(random)] +
                      std::uniform_int_distribution<int>(0, 4)(random);
    std::uniform_int_distribution<int> count(6, 14), move(-2, 2);
    std::uniform_real_distribution<double> length(0.2, 1.2), detune(-40.0, 40.0);

    std::vector<Demo::SungNote> notes;
    int degree = std::uniform_int_distribution<int>(0, 7)(random);
    for (int n = count(random); n > 0; --n)
    {
        degree = std::clamp(degree + move(random), 0, 13);
        notes.push_back({tonic + 12 * (degree / 7) + steps[degree % 7], length(random), detune(random)});
    }
    return notes;
}

// The voice alone, exactly length samples, phrase levels varied by up to 6 dB.
std::vector<float> sing(int64_t length, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> gainDb(-6.0f, 0.0f);
    std::vector<float> voice;
    voice.reserve(size_t(length));
    while (int64_t(voice.size()) < length)
    {
        const juce::AudioBuffer<float> sung = Demo::singPhrase(phrase(random), sampleRate);
        const float gain = std::pow(10.0f, gainDb(random) / 20.0f);
        const int n = int(std::min<int64_t>(sung.getNumSamples(), length - int64_t(voice.size())));
        for (int i = 0; i < n; ++i)
            voice.push_back(gain * sung.getSample(0, i));
    }
    return voice;
}

double rms(const std::vector<float>& x)
{
    double sum = 0.0;
    for (float v : x)
        sum += double(v) * double(v);
    return x.empty() ? 0.0 : std::sqrt(sum / double(x.size()));
}

double decibels(double level)
{
    return 20.0 * std::log10(std::max(level, 1e-12));
}

int fail(const juce::String& message)
{
    std::cerr << "render-bench-voice: " << message << std::endl;
    return 1;
}

int run(const Options& options)
{
    const juce::File output = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(options.output));
    if (output.exists())
        return fail("The output exists: " + output.getFullPathName());
    if (!output.hasFileExtension("wav"))
        return fail("The output must be a .wav file: " + output.getFullPathName());

    const int64_t length = int64_t(std::llround(options.seconds * sampleRate));
    const std::vector<float> voice = sing(length, options.seed);
    const double voiceRms = rms(voice);
    const double noiseRms = options.noiseDb ? voiceRms * std::pow(10.0, *options.noiseDb / 20.0) : 0.0;

    juce::String error;
    std::unique_ptr<juce::AudioFormatWriter> writer =
        Host::createWavWriter(output.createOutputStream(), sampleRate, options.channels, 32, error);
    if (writer == nullptr)
    {
        output.deleteFile(); // it did not exist before; the stream may have created it empty
        return fail(error + ": " + output.getFullPathName());
    }

    constexpr int blockSize = 65536;
    std::mt19937 random(options.seed + 1000u);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<std::vector<float>> block(size_t(options.channels), std::vector<float>(blockSize));
    std::vector<const float*> pointers;
    for (const auto& channel : block)
        pointers.push_back(channel.data());
    for (int64_t at = 0; at < length; at += blockSize)
    {
        const int n = int(std::min<int64_t>(blockSize, length - at));
        for (auto& channel : block)
            for (int i = 0; i < n; ++i)
                channel[size_t(i)] = voice[size_t(at + i)] + (noiseRms > 0.0 ? float(noiseRms) * noise(random) : 0.0f);
        if (!writer->writeFromFloatArrays(pointers.data(), options.channels, n))
        {
            writer.reset();
            output.deleteFile();
            return fail("Cannot write " + output.getFullPathName() + " (disk full?)");
        }
    }
    if (!writer->flush())
    {
        writer.reset();
        output.deleteFile();
        return fail("Cannot write " + output.getFullPathName() + " (disk full?)");
    }

    std::printf("%s: %.1f s, %d channel(s), 48 kHz, voice %.1f dBFS RMS", output.getFileName().toRawUTF8(),
                double(length) / sampleRate, options.channels, decibels(voiceRms));
    if (options.noiseDb)
        std::printf(", noise floor %.1f dBFS RMS", decibels(noiseRms));
    std::printf("\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    CLI::App app{"Writes a long sung-like test file (48 kHz, 32-bit float WAV) for the render benchmark."};
    app.add_option("--seconds", options.seconds, "Length in seconds")
        ->capture_default_str()
        ->check(CLI::Range(1.0, 7200.0));
    app.add_option("--noise-db", options.noiseDb, "Noise floor relative to the voice's RMS, in dB (default: none)")
        ->check(CLI::Range(-120.0, 0.0));
    app.add_option("--channels", options.channels, "1 or 2")->capture_default_str()->check(CLI::IsMember({1, 2}));
    app.add_option("--seed", options.seed, "Random seed of the melody and the noise")->capture_default_str();
    app.add_option("output", options.output, "Output WAV file (must not exist)")->required();
    app.failure_message([](const CLI::App*, const CLI::Error& e)
                        { return "render-bench-voice: " + std::string(e.what()) + " (see --help)\n"; });
    CLI11_PARSE(app, argc, argv);
    // The range checks let NaN through: it compares false both ways.
    if (!std::isfinite(options.seconds) || (options.noiseDb && !std::isfinite(*options.noiseDb)))
        return fail("--seconds and --noise-db take numbers (see --help)");
    return run(options);
}
