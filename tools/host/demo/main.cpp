// vantor-demo: the demonstration's test material and its before/after summary.
//
//   vantor-demo voice out/voice.wav
//   vantor-demo summary --voice orig.wav tuned.wav... --speech orig.wav deessed.wav...

#include "AudioFiles.h"
#include "Measurements.h"
#include "VoiceSynth.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>

namespace
{

using namespace Vantor;

// The path is resolved against the current working directory; on failure the reader's error
// message is printed and false returned.
bool load(const std::string& path, juce::AudioBuffer<float>& audio, double& rate)
{
    juce::String error;
    if (Host::readWholeFile(juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(path)), audio, rate,
                            error))
        return true;
    std::cerr << "vantor-demo: " << error << std::endl;
    return false;
}

// Renders the fixed phrase at 48 kHz and writes it; returns the process exit status.
int writeVoice(const std::string& path)
{
    constexpr double rate = 48000.0;
    const juce::AudioBuffer<float> voice = Demo::singPhrase(Demo::demoPhrase(), rate);
    juce::String error;
    if (!Host::writeWholeFile(juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(path)), voice, rate,
                              32, error))
    {
        std::cerr << "vantor-demo: " << error << std::endl;
        return 1;
    }
    return 0;
}

// Only the file name is printed, so the table columns do not depend on the directories given.
std::string name(const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(path)).getFileName().toStdString();
}

// Returns 1 if any file fails to load; a failing or sibilance-free speech reference ends the run
// early, after the voice table.
int summary(const std::vector<std::string>& voices, const std::vector<std::string>& speech)
{
    bool ok = true;
    if (!voices.empty())
    {
        std::printf("Tunalo: median distance of the sung pitch from the nearest note (lower is better)\n");
        for (const std::string& path : voices)
        {
            juce::AudioBuffer<float> audio;
            double rate = 0.0;
            if (!load(path, audio, rate))
            {
                ok = false;
                continue;
            }
            // An empty result means no frame was voiced, reported instead of a number.
            if (const auto cents = Demo::medianDeviationCents(audio, rate))
                std::printf("  %-44s %6.1f cents\n", name(path).c_str(), *cents);
            else
                std::printf("  %-44s  no pitched frames\n", name(path).c_str());
        }
    }
    if (!speech.empty())
    {
        juce::AudioBuffer<float> reference;
        double referenceRate = 0.0;
        // The first speech file is the reference: its sibilant frames decide where every speech
        // file is measured.
        if (!load(speech.front(), reference, referenceRate))
            return 1;
        const std::vector<int> frames = Demo::sibilantFrames(reference, referenceRate);
        std::printf("Sibilo: level above 5 kHz during the sibilants of %s (%zu frames, %.2f s)\n",
                    name(speech.front()).c_str(), frames.size(), double(frames.size()) * 0.01);
        if (frames.empty())
            return 1;
        // The reference's own level is the baseline for the differences printed below.
        const double before = Demo::levelAbove5kHz(reference, referenceRate, frames);
        for (const std::string& path : speech)
        {
            juce::AudioBuffer<float> audio;
            double rate = 0.0;
            if (!load(path, audio, rate))
            {
                ok = false;
                continue;
            }
            const double level = Demo::levelAbove5kHz(audio, rate, frames);
            // The reference is recognised by string equality, so a later argument naming the same
            // path also prints without a difference.
            if (path == speech.front())
                std::printf("  %-44s %6.1f dBFS\n", name(path).c_str(), level);
            else
                std::printf("  %-44s %6.1f dBFS (%+.1f dB)\n", name(path).c_str(), level, level - before);
        }
    }
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Test material and measurements for the plug-in demonstration."};
    // Exactly one of the two subcommands must be given.
    app.require_subcommand(1);

    std::string voicePath;
    CLI::App* voice = app.add_subcommand("voice", "Writes a slightly out-of-tune sung phrase (48 kHz mono WAV)");
    voice->add_option("output", voicePath, "Output WAV file")->required();

    std::vector<std::string> voices, speech;
    CLI::App* report = app.add_subcommand("summary", "Prints the before/after measurements");
    report->add_option("--voice", voices, "Sung files: the original first, then processed versions");
    report->add_option("--speech", speech, "Speech files: the original first, then processed versions");

    // On a parse error or a help request the macro returns from main with the parser's exit code.
    CLI11_PARSE(app, argc, argv);
    if (voice->parsed())
        return writeVoice(voicePath);
    // Any run that is not "voice" is a summary; with neither list given it prints nothing and
    // returns 0.
    return summary(voices, speech);
}
