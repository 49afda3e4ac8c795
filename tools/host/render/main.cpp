// vantor-render: renders an audio file offline through a plug-in bundle, or
// through the library's own processor chain built from an effect description.
//
//   vantor-render --plugin Sibilo.vst3 --preset "Female Voice" --set Amount=80 in.wav out.wav
//   vantor-render --effect vocal-compressor.xml --amount 60 in.wav out.wav

#include "AudioFiles.h"
#include "EffectChainProcessor.h"
#include "EffectFile.h"
#include "HostParameters.h"
#include "OfflineRenderer.h"
#include "PluginLoader.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <unistd.h>

namespace
{

using namespace Vantor::Host;

// Filled by CLI11 in main and only read afterwards. run rejects the mixes that make no sense: both
// or neither of plugin and effect, preset or settings with an effect, and amount with a plug-in.
struct Options
{
    std::string plugin;
    std::string effect;
    // Optional so run can tell whether --amount was given at all. When it is absent, the effect
    // description's amountDefault is used.
    std::optional<float> amount;
    std::string preset;
    // Raw NAME=VALUE strings in command-line order. They are split only in applyParameters.
    std::vector<std::string> settings;
    int blockSize = 512;
    double bpm = 120.0;
    // main limits this to 32 or 24 with IsMember before createWavWriter sees it.
    int bits = 32;
    bool overwrite = false;
    // Inverted into RenderSettings::compensateLatency, so the default run compensates latency.
    bool keepLatency = false;
    bool quiet = false;
    bool listParameters = false;
    std::string input;
    std::string output;
};

// Sample rates the renderer runs a plug-in at (Hz): what audio hardware and
// files use; the processors refuse rates beyond 768 kHz.
constexpr double minSampleRate = 1000.0;
constexpr double maxSampleRate = 768000.0;

// Returns the exit status 1, so callers can write `return fail(...)`. The message goes to stderr
// with the program name in front.
int fail(const juce::String& message)
{
    std::cerr << "vantor-render: " << message << std::endl;
    return 1;
}

// equivalent resolves links and different spellings of one path, but it needs both files to exist.
// With a new output it reports an error through ec instead of throwing, and the plain path
// comparison decides.
bool sameFile(const juce::File& a, const juce::File& b)
{
    std::error_code ec;
    if (std::filesystem::equivalent(a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), ec))
        return true;
    return a == b;
}

// Applies "Preset" first (a preset resets what it covers), then the --set list in order.
bool applyParameters(juce::AudioProcessor& plugin, const Options& options, juce::String& error)
{
    // Every --set is parsed before anything is applied, so a malformed entry changes no parameter.
    // An unknown name or bad value found in the second loop leaves the earlier assignments
    // applied.
    std::vector<std::pair<juce::String, juce::String>> assignments;
    if (!options.preset.empty())
        assignments.emplace_back("Preset", options.preset);
    for (const std::string& setting : options.settings)
    {
        const juce::String text(setting);
        if (!text.containsChar('='))
        {
            error = "--set expects NAME=VALUE, got \"" + text + "\"";
            return false;
        }
        const juce::String name = text.upToFirstOccurrenceOf("=", false, false).trim();
        const juce::String value = text.fromFirstOccurrenceOf("=", false, false).trim();
        // A preset given through --set is also moved ahead of the other settings, so those
        // settings are not undone when the preset loads.
        if (name == "Preset")
            assignments.insert(assignments.begin(), {name, value});
        else
            assignments.emplace_back(name, value);
    }

    for (const auto& [name, value] : assignments)
    {
        juce::AudioProcessorParameter* parameter = findParameter(plugin, name);
        if (parameter == nullptr)
        {
            // The error lists every parameter name, so a typo can be corrected from the message
            // alone.
            error = "Unknown parameter \"" + name + "\"; valid names: " + parameterNames(plugin).joinIntoString(", ");
            return false;
        }
        // On failure normalisedValueFor has already written its own reason into error.
        const std::optional<float> normalised = normalisedValueFor(*parameter, value, error);
        if (!normalised)
            return false;
        setNormalised(*parameter, *normalised);
    }
    return true;
}

void printParameters(juce::AudioProcessor& plugin)
{
    for (juce::AudioProcessorParameter* parameter : plugin.getParameters())
    {
        std::cout << parameter->getName(1024) << " = " << currentText(*parameter);
        // Choice parameters list their texts. Continuous ones show the text at the two ends of the
        // normalised range, 0 and 1.
        const juce::StringArray choices = choiceTexts(*parameter);
        if (!choices.isEmpty())
            std::cout << "  [" << choices.joinIntoString(" | ") << "]";
        else
            std::cout << "  [" << parameter->getText(0.0f, 1024) << " to " << parameter->getText(1.0f, 1024) << "]";
        std::cout << "\n";
    }
}

// The chain's processors and their parameters at the chosen amount, with each
// range and, for amount-controlled settings, the ends the amount moves between.
void printEffectParameters(const tessera::playback_view_model::EffectInfo& effect, float amount)
{
    using namespace tessera::dspprocessors;
    // The chain is built only to read its values: stereo, 48 kHz and 120 BPM, whatever the input
    // file is.
    ProcessorChain chain;
    setUpEffectChain(chain, *effect.processors, amount, 2, 48000.0, 120.0);
    std::cout << "Effect \"" << effect.name << "\", amount " << amount << " %\n";
    for (int p = 0; p < chain.getNumProcessors(); ++p)
    {
        // The description's p-th entry is paired with the chain's p-th processor, to get its name
        // and its amount settings.
        const ProcessorChain::ProcessorData& data = (*effect.processors)[size_t(p)];
        ProcessorBase* processor = processorFromHandle(chain.getProcessor(p));
        std::cout << (p + 1) << ". " << data.name << "\n";
        for (int i = 0; i < processor->getNumParameters(); ++i)
        {
            ParameterInfo info{};
            processor->getParameterInfo(i, &info);
            std::cout << "   " << info.name << " = " << processor->getPropertyValue(propertyTypeParameter, i) << "  ["
                      << info.minValue << " to " << info.maxValue << "]";
            if ((info.flags & flagMeter) != 0)
                std::cout << "  (meter)";
            // Settings that are not fixed are the amount-controlled ones; value0 and value1 are
            // the ends the amount moves between.
            for (const ProcessorChain::ProcessorParameterData& setting : data.parameters)
                if (!setting.isFixed() && setting.name == info.name)
                    std::cout << "  (amount: " << setting.value0 << " to " << setting.value1 << ")";
            std::cout << "\n";
        }
    }
}

// Redraws a single stderr line through the carriage return. The destructor calls finish, so an
// early return still ends the line.
class ProgressBar
{
  public:
    explicit ProgressBar(bool enabled) : enabled(enabled) {}
    ~ProgressBar() { finish(); }

    void show(double fraction)
    {
        if (!enabled)
            return;
        constexpr int width = 40;
        // The fill is rounded to the nearest cell of 40. For example, fraction 0.5 gives 20 '#',
        // 20 spaces and "50%".
        const int filled = int(fraction * width + 0.5);
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(size_t(filled), '#').c_str(),
                     std::string(size_t(width - filled), ' ').c_str(), int(fraction * 100.0 + 0.5));
        std::fflush(stderr);
        shown = true;
    }

    void finish()
    {
        // Resetting shown makes a second call, such as the destructor after an explicit finish,
        // print nothing.
        if (shown)
            std::fprintf(stderr, "\n");
        shown = false;
    }

  private:
    bool enabled;
    bool shown = false;
};

// The processor to render through: a plug-in from its bundle, or an effect
// description run through the library's chain.
std::unique_ptr<juce::AudioProcessor> createProcessor(const Options& options, PluginLoader& loader, double sampleRate,
                                                      juce::String& error)
{
    // Paths are taken relative to the working directory; getChildFile returns an absolute path
    // unchanged.
    const juce::File cwd = juce::File::getCurrentWorkingDirectory();
    if (options.effect.empty())
    {
        std::unique_ptr<juce::AudioPluginInstance> plugin =
            loader.load(cwd.getChildFile(juce::String(options.plugin)), sampleRate, options.blockSize, error);
        // The plug-in is created at the input's sample rate, and its parameters are set before
        // render prepares it.
        if (plugin != nullptr && !applyParameters(*plugin, options, error))
            return nullptr;
        return plugin;
    }

    std::string reason;
    const std::unique_ptr<tessera::playback_view_model::EffectInfo> effect =
        loadEffectFile(cwd.getChildFile(juce::String(options.effect)).getFullPathName().toStdString(), reason);
    if (effect == nullptr)
    {
        error = juce::String::fromUTF8(reason.c_str());
        return nullptr;
    }
    auto processor = std::make_unique<EffectChainProcessor>(*effect, options.amount.value_or(effect->amountDefault));
    // The effect is usable only if its processors accept mono or stereo; render adapts the file's
    // channels to one of these.
    if (!processor->acceptsChannels(1) && !processor->acceptsChannels(2))
    {
        error = "The effect's processors agree on no channel layout (mono or stereo)";
        return nullptr;
    }
    return processor;
}

int run(const Options& options)
{
    // Must come first. The loader below requires this initialiser, and it is destroyed after the
    // loader and the processor because locals are destroyed in reverse order.
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File cwd = juce::File::getCurrentWorkingDirectory();
    PluginLoader loader;
    juce::String error;

    // The two flags are exclusive: equal emptiness means both were given or neither was.
    if (options.plugin.empty() == options.effect.empty())
        return fail("Give either --plugin or --effect (see --help)");
    if (!options.effect.empty() && (!options.preset.empty() || !options.settings.empty()))
        return fail("--preset and --set apply to plug-ins; an effect description takes --amount");
    if (options.effect.empty() && options.amount)
        return fail("--amount applies to --effect; for a plug-in use --set Amount=N");

    // Listing needs no input or output file. A plug-in is created at a fixed 48 kHz just to read
    // its parameters.
    if (options.listParameters)
    {
        if (!options.effect.empty())
        {
            std::string reason;
            const auto effect =
                loadEffectFile(cwd.getChildFile(juce::String(options.effect)).getFullPathName().toStdString(), reason);
            if (effect == nullptr)
                return fail(juce::String::fromUTF8(reason.c_str()));
            printEffectParameters(*effect, options.amount.value_or(effect->amountDefault));
            return 0;
        }
        std::unique_ptr<juce::AudioPluginInstance> plugin =
            loader.load(cwd.getChildFile(juce::String(options.plugin)), 48000.0, options.blockSize, error);
        if (plugin == nullptr)
            return fail(error);
        printParameters(*plugin);
        return 0;
    }

    if (options.input.empty() || options.output.empty())
        return fail("Expected an input and an output file (see --help)");
    const juce::File input = cwd.getChildFile(juce::String(options.input));
    const juce::File output = cwd.getChildFile(juce::String(options.output));

    std::unique_ptr<juce::AudioFormatReader> reader = openAudioFile(input, error);
    if (reader == nullptr)
        return fail(error);
    // render only handles mono and stereo, and the writer copies the reader's channel count.
    if (reader->numChannels > 2)
        return fail("Only mono and stereo input is supported; " + input.getFileName() + " has " +
                    juce::String(reader->numChannels) + " channels");
    // The rate comes from the file's header; a damaged one may claim anything.
    if (!(reader->sampleRate >= minSampleRate && reader->sampleRate <= maxSampleRate))
        return fail("Unsupported sample rate " + juce::String(reader->sampleRate) +
                    " Hz (supported: " + juce::String(minSampleRate) + " to " + juce::String(maxSampleRate) +
                    " Hz): " + input.getFullPathName());
    // These checks need no processor, so a bad output path fails before a plug-in is loaded.
    if (sameFile(input, output))
        return fail("The output would replace the input: " + output.getFullPathName());
    if (!output.hasFileExtension("wav"))
        return fail("The output must be a .wav file: " + output.getFullPathName());
    if (output.isDirectory())
        return fail("The output is a folder: " + output.getFullPathName());
    if (output.exists() && !options.overwrite)
        return fail("The output exists (use --overwrite to replace it): " + output.getFullPathName());
    // Checked here because the temporary file is created in the output's folder.
    if (!output.getParentDirectory().isDirectory())
        return fail("The output's folder does not exist: " + output.getParentDirectory().getFullPathName());

    // Created at the reader's rate so the instance matches the audio it will process.
    std::unique_ptr<juce::AudioProcessor> plugin = createProcessor(options, loader, reader->sampleRate, error);
    if (plugin == nullptr)
        return fail(error);

    // Written next to the target and renamed at the end: a failed render never
    // leaves a half-written file or destroys an existing one.
    juce::TemporaryFile temporary(output, juce::TemporaryFile::useHiddenFile);
    // Declared outside the block so the summary can use it after the writer is gone.
    RenderResult result;
    {
        // Kept inside this block so the writer, and with it the output stream, is destroyed before
        // the temporary file is moved into place.
        std::unique_ptr<juce::AudioFormatWriter> writer =
            createWavWriter(temporary.getFile().createOutputStream(), reader->sampleRate, int(reader->numChannels),
                            options.bits, error);
        if (writer == nullptr)
            return fail(error + ": " + temporary.getFile().getFullPathName());

        // The bar is drawn only on a terminal, so redirected stderr gets no carriage-return lines.
        ProgressBar bar(!options.quiet && isatty(STDERR_FILENO));
        RenderSettings settings;
        settings.blockSize = options.blockSize;
        settings.bpm = options.bpm;
        settings.compensateLatency = !options.keepLatency;
        // Captures bar by reference, which is fine because bar outlives the render call in this
        // block.
        settings.progress = [&bar](double fraction) { bar.show(fraction); };
        result = render(*plugin, *reader, *writer, settings);
        // Ends the bar's line first, so any error message starts on its own line.
        bar.finish();
        if (!result.ok)
            return fail(result.error);
        // A write that fails while buffered data is flushed is caught here, before the temporary
        // file would replace the target.
        if (!writer->flush())
            return fail("Cannot write the output (disk full?)");
    }
    // On every earlier return the TemporaryFile's destructor deletes the partial file, so the
    // target is touched only here.
    if (!temporary.overwriteTargetFileWithTemporary())
        return fail("Cannot move the rendered file into place: " + output.getFullPathName());

    if (!options.quiet)
    {
        // Guards a zero wall time. For example, 60 s of audio in 2 s gives a factor of 30.0x.
        const double factor = result.wallSeconds > 0.0 ? result.audioSeconds / result.wallSeconds : 0.0;
        std::cout << "Rendered " << output.getFileName() << ": " << juce::String(result.audioSeconds, 2)
                  << " s of audio in " << juce::String(result.wallSeconds, 2) << " s, real-time factor "
                  << juce::String(factor, 1) << "x, latency " << result.latencySamples << " samples"
                  << (options.keepLatency ? " (kept)" : " (compensated)") << std::endl;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    CLI::App app{"Renders an audio file (WAV, AIFF or FLAC, mono or stereo) through a VST3 or LV2 plug-in bundle, "
                 "or through an effect description, and writes a WAV file with the same channels and sample rate."};
    app.add_option("--plugin", options.plugin, "Plug-in bundle (.vst3 or .lv2)");
    app.add_option("--effect", options.effect,
                   "Effect description (MixerEffect XML) run through the library's processor chain instead of a "
                   "plug-in");
    app.add_option("--amount", options.amount,
                   "Amount macro for --effect, 0 to 100 (default: the description's AmountDefault)")
        ->check(CLI::Range(0.0f, 100.0f));
    app.add_option("--preset", options.preset, "Factory preset by name, e.g. \"Female Voice\"");
    // Each --set takes exactly one value; repeat the option to set several parameters.
    app.add_option("--set", options.settings, "Host parameter, NAME=VALUE (a choice takes its text or index)")
        ->allow_extra_args(false);
    app.add_option("--block", options.blockSize, "Block size in samples")
        ->capture_default_str()
        ->check(CLI::Range(1, 65536));
    app.add_option("--bpm", options.bpm, "Tempo the plug-in is told")
        ->capture_default_str()
        ->check(CLI::Range(1.0, 999.0));
    app.add_option("--bits", options.bits, "Output sample format: 32 (float) or 24 (integer)")
        ->capture_default_str()
        ->check(CLI::IsMember({32, 24}));
    app.add_flag("--overwrite", options.overwrite, "Replace an existing output file");
    app.add_flag("--keep-latency", options.keepLatency, "Keep the plug-in's delay instead of compensating it");
    app.add_flag("-q,--quiet", options.quiet, "No progress bar and no summary");
    app.add_flag("--list-parameters", options.listParameters, "Print the plug-in's parameters and their values");
    app.add_option("input", options.input, "Input audio file");
    app.add_option("output", options.output, "Output WAV file");

    // Gives parse errors the same prefix as fail, plus a pointer to --help.
    app.failure_message([](const CLI::App*, const CLI::Error& e)
                        { return "vantor-render: " + std::string(e.what()) + " (see --help)\n"; });

    try
    {
        app.parse(argc, argv);
    }
    catch (const CLI::ParseError& e)
    {
        // app.exit prints the help text or the error and returns the matching exit status.
        return app.exit(e);
    }
    // The range check lets NaN through: it compares false both ways.
    if (!std::isfinite(options.bpm))
        return fail("--bpm: expected a number between 1 and 999 (see --help)");
    // CLI11 has checked only syntax and ranges here. run checks the combinations of options and
    // the files.
    return run(options);
}
