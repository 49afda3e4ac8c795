// vantor-render as users run it: its output against processing the same file
// in-process, its options, and every way a render can be refused.

#include "AudioFiles.h"
#include "HostParameters.h"
#include "PlaybackEngine/DspProcessors/AmountCurve.h"
#include "PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "PlaybackViewModel/pbvm_EffectInfo.h"
#include "PluginLoader.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <string_view>

namespace
{

using Vantor::Host::PluginLoader;

// A process-wide gtest environment. SetUp creates the JUCE GUI initialiser before the
// PluginLoader. TearDown destroys them in reverse order, so the loader and its plug-ins are gone
// before JUCE shuts down.
class JuceEnvironment : public testing::Environment
{
  public:
    void SetUp() override
    {
        initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        loader = std::make_unique<PluginLoader>();
    }
    void TearDown() override
    {
        loader.reset();
        initialiser.reset();
    }
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
    std::unique_ptr<PluginLoader> loader;
};

// Registered while statics are initialised, so it is in place before any test runs. gtest owns the
// object, and this pointer is how processInProcess reaches the shared loader.
JuceEnvironment* const environment =
    static_cast<JuceEnvironment*>(testing::AddGlobalTestEnvironment(new JuceEnvironment));

struct RunResult
{
    // Stays -1 when the child process could not be started, which makes every caller's exit-code
    // assertion fail with an empty output.
    int exitCode = -1;
    juce::String output; // standard output and error together
};

RunResult runRenderer(const juce::StringArray& arguments)
{
    // The renderer's path, from the build, is argv[0] and the test's arguments follow it.
    juce::StringArray command{VANTOR_RENDER_PROGRAM};
    command.addArray(arguments);
    juce::ChildProcess process;
    RunResult run;
    if (!process.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;
    // Output is read to the end before waiting, so the child's pipe is drained while it runs. The
    // wait then allows up to 60 s.
    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish(60000);
    run.exitCode = int(process.getExitCode());
    return run;
}

// A voice-like test signal: a gliding harmonic tone with bursts of noise.
juce::AudioBuffer<float> testSignal(int numChannels, double sampleRate, double seconds)
{
    // The length is truncated to whole samples; for example, 1.5 s at 44100 Hz gives 66150.
    const int length = int(sampleRate * seconds);
    juce::AudioBuffer<float> audio(numChannels, length);
    // Fixed seed 5, so the noise bursts, and therefore every input file, are the same on each run.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    double phase = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double t = double(i) / sampleRate;
        // The phase is accumulated rather than computed from t, so the frequency can glide
        // smoothly. It swings between 170 and 230 Hz at 0.7 Hz.
        phase += 2.0 * M_PI * (200.0 + 30.0 * std::sin(2.0 * M_PI * 0.7 * t)) / sampleRate;
        float v = 0.0f;
        // Six harmonics at 0.3/h. Their peak cannot exceed 0.3 × (1 + 1/2 + … + 1/6) ≈ 0.735, so
        // the tone never clips.
        for (int h = 1; h <= 6; ++h)
            v += float(0.3 / h * std::sin(double(h) * phase));
        // The last 0.15 s of every half second is replaced by noise within ±0.3. For example,
        // 0.35–0.5 s and 0.85–1.0 s are noise.
        if (std::fmod(t, 0.5) > 0.35)
            v = 0.3f * noise(random);
        // Channel 0 carries v and every other channel carries 0.8·v, so a swapped or duplicated
        // channel shows up as a difference.
        for (int c = 0; c < numChannels; ++c)
            audio.setSample(c, i, c == 0 ? v : 0.8f * v);
    }
    return audio;
}

// Pairs a display name with the bundle path that is passed to --plugin and to the loader.
struct Bundle
{
    const char* plugin;
    const char* path;
};

// Bundle paths come from build-time macros; each plug-in is built in both VST3 and LV2 form.
const Bundle tunaloVst3{"Tunalo", VANTOR_TUNALO_VST3};
const Bundle tunaloLv2{"Tunalo", VANTOR_TUNALO_LV2};
const Bundle sibiloVst3{"Sibilo", VANTOR_SIBILO_VST3};
const Bundle sibiloLv2{"Sibilo", VANTOR_SIBILO_LV2};

// What a host gives for the file processed in one go: the same parameters, the
// plug-in's own output shifted back by its latency.
juce::AudioBuffer<float> processInProcess(const Bundle& bundle, const juce::AudioBuffer<float>& input,
                                          double sampleRate, int blockSize,
                                          const std::vector<std::pair<juce::String, juce::String>>& settings,
                                          bool compensate, int& latency)
{
    // The plug-in is loaded through the same loader the environment keeps. If loading fails, an
    // empty buffer comes back and the caller's length check fails.
    juce::String error;
    auto plugin = environment->loader->load(juce::File(bundle.path), sampleRate, blockSize, error);
    EXPECT_NE(plugin, nullptr) << error;
    if (plugin == nullptr)
        return {};
    // Each name/text pair is turned into a normalised value by that parameter's own text mapping,
    // then set. The second pair of the "Preset" case, for example, goes through the same path as
    // any other setting.
    for (const auto& [name, text] : settings)
    {
        auto* parameter = Vantor::Host::findParameter(*plugin, name);
        EXPECT_NE(parameter, nullptr) << name;
        const auto value = Vantor::Host::normalisedValueFor(*parameter, text, error);
        EXPECT_TRUE(value.has_value()) << error;
        Vantor::Host::setNormalised(*parameter, *value);
    }
    // Mono through a stereo-only plug-in: the signal on both channels, the left kept.
    const int fileChannels = input.getNumChannels();
    // Starts with the file's own channel count. Only if the plug-in refuses that layout does it
    // fall back to stereo.
    int numChannels = fileChannels;
    // Builds matching input and output buses from the canonical set: 1 gives mono, 2 gives stereo.
    const auto layoutOf = [](int channels)
    {
        const auto set = juce::AudioChannelSet::canonicalChannelSet(channels);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(set);
        layout.outputBuses.add(set);
        return layout;
    };
    if (!plugin->setBusesLayout(layoutOf(numChannels)))
    {
        numChannels = 2;
        EXPECT_TRUE(plugin->setBusesLayout(layoutOf(numChannels)));
    }

    juce::MidiBuffer midi;
    // One silent block is processed after the first prepare. The plug-in is then released and
    // prepared again, so the file's own processing begins right after a prepare call.
    plugin->prepareToPlay(sampleRate, blockSize);
    juce::AudioBuffer<float> first(numChannels, blockSize); // delivers the settings
    first.clear();
    plugin->processBlock(first, midi);
    plugin->releaseResources();
    plugin->prepareToPlay(sampleRate, blockSize);

    // Enough trailing silence for any delay up to a second.
    const int padding = int(sampleRate);
    // The file's samples are followed by one second of silence, so delayed output still has room
    // to come out.
    juce::AudioBuffer<float> all(numChannels, input.getNumSamples() + padding);
    all.clear();
    // std::min(c, fileChannels - 1) repeats the last file channel. A mono file run as stereo
    // copies channel 0 into both (c = 1 reads source 0).
    for (int c = 0; c < numChannels; ++c)
        all.copyFrom(c, 0, input, std::min(c, fileChannels - 1), 0, input.getNumSamples());
    // The buffer is processed in place, block by block, and the last block may be short. For
    // example, 66150 + 44100 samples with blocks of 300 gives 367 full blocks and one of 150.
    for (int start = 0; start < all.getNumSamples(); start += blockSize)
    {
        const int n = std::min(blockSize, all.getNumSamples() - start);
        // The block wraps pointers into `all` without copying. The two-entry array covers at most
        // stereo, and its second pointer is null when mono.
        float* channels[2] = {all.getWritePointer(0, start), numChannels > 1 ? all.getWritePointer(1, start) : nullptr};
        juce::AudioBuffer<float> block(channels, numChannels, n);
        plugin->processBlock(block, midi);
    }
    // Latency is read only after the whole run, once the plug-in has processed audio.
    latency = plugin->getLatencySamples();
    // The compensated copy reads up to latency + input length, so the latency must fit inside the
    // padding.
    EXPECT_LT(latency, padding);

    // With compensation, the copy starts `latency` samples in and keeps the input's length.
    // Without it, the copy starts at 0 and grows by the latency; for example, latency 1024 on
    // 66150 samples gives 67174.
    const int shift = compensate ? latency : 0;
    const int length = input.getNumSamples() + (compensate ? 0 : latency);
    juce::AudioBuffer<float> result(fileChannels, length);
    for (int c = 0; c < fileChannels; ++c)
        result.copyFrom(c, 0, all, c, shift, length);
    return result;
}

// Each test gets its own folder. createTempFile yields an unused name, which is then created as a
// directory, and TearDown deletes it with everything inside.
class RenderFixture : public testing::Test
{
  protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile("vantor-render-test");
        ASSERT_TRUE(folder.createDirectory());
    }
    void TearDown() override { folder.deleteRecursively(); }

    // Writes testSignal to the given name in the test folder at 32 bits. A failed write is
    // reported but the file is still returned.
    juce::File writeInput(const juce::String& name, int numChannels, double sampleRate, double seconds)
    {
        const juce::File file = folder.getChildFile(name);
        juce::String error;
        EXPECT_TRUE(
            Vantor::Host::writeWholeFile(file, testSignal(numChannels, sampleRate, seconds), sampleRate, 32, error))
            << error;
        return file;
    }

    // Every file in the folder, hidden ones included.
    juce::StringArray filesInFolder() const
    {
        juce::StringArray names;
        // Not recursive. Lists both files and directories and is sorted case-sensitively, so
        // before/after listings compare regardless of directory order.
        for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFilesAndDirectories))
            names.add(entry.getFile().getFileName());
        names.sort(false);
        return names;
    }

    juce::File folder;
};

// One plug-in render case: the plug-in, the file's channels, rate and block size, settings passed
// as --set NAME=VALUE, and whether latency is kept.
struct MatchCase
{
    const char* name;
    Bundle bundle;
    int numChannels;
    double sampleRate;
    int blockSize;
    std::vector<std::pair<juce::String, juce::String>> settings;
    // When true, --keep-latency is passed and the expected output is left uncompensated, so it is
    // longer by the latency.
    bool keepLatency;
    // Largest sample difference allowed. The pitch shifter's FFT plans are
    // measured per process, so two processes round differently, and its phase
    // accumulation carries those differences along.
    float tolerance = 1.0e-6f;
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const MatchCase& c, std::ostream* out)
{
    *out << c.name;
}

class RenderMatches : public RenderFixture, public testing::WithParamInterface<MatchCase>
{
};

// Renders a 1.5 s file with the renderer, processes the same file in-process with the same block
// size and settings, and requires the two outputs to agree within the case's tolerance.
TEST_P(RenderMatches, OutputEqualsInProcessProcessing)
{
    const MatchCase& c = GetParam();
    const juce::File input = writeInput("in.wav", c.numChannels, c.sampleRate, 1.5);
    const juce::File output = folder.getChildFile("out.wav");

    juce::StringArray arguments{"--plugin", c.bundle.path, "--block", juce::String(c.blockSize), "--quiet"};
    for (const auto& [name, value] : c.settings)
        arguments.addArray({"--set", name + "=" + value});
    if (c.keepLatency)
        arguments.add("--keep-latency");
    arguments.addArray({input.getFullPathName(), output.getFullPathName()});
    const RunResult run = runRenderer(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // With --quiet the renderer must print nothing at all on success.
    EXPECT_TRUE(run.output.isEmpty()) << "--quiet printed: " << run.output;

    juce::AudioBuffer<float> source, rendered;
    double sourceRate = 0.0, renderedRate = 0.0;
    juce::String error;
    ASSERT_TRUE(Vantor::Host::readWholeFile(input, source, sourceRate, error)) << error;
    ASSERT_TRUE(Vantor::Host::readWholeFile(output, rendered, renderedRate, error)) << error;
    EXPECT_EQ(renderedRate, c.sampleRate);
    ASSERT_EQ(rendered.getNumChannels(), c.numChannels);

    int latency = 0;
    const juce::AudioBuffer<float> expected =
        processInProcess(c.bundle, source, c.sampleRate, c.blockSize, c.settings, !c.keepLatency, latency);
    // Lengths are checked first so the sample loops stay in range. The latency is printed because
    // a mismatch usually means a compensation difference.
    ASSERT_EQ(rendered.getNumSamples(), expected.getNumSamples()) << "latency " << latency;
    float largest = 0.0f;
    double errorEnergy = 0.0, signalEnergy = 0.0;
    for (int ch = 0; ch < c.numChannels; ++ch)
        for (int i = 0; i < expected.getNumSamples(); ++i)
        {
            const float difference = rendered.getSample(ch, i) - expected.getSample(ch, i);
            largest = std::max(largest, std::abs(difference));
            errorEnergy += double(difference) * difference;
            signalEnergy += double(expected.getSample(ch, i)) * expected.getSample(ch, i);
        }
    // Two bounds apply: a peak difference, and an error-to-signal energy ratio of at most -60 dB.
    // The 1e-30 keeps the logarithm finite when the outputs are identical, giving a value far
    // below -60.
    EXPECT_LE(largest, c.tolerance);
    EXPECT_LE(10.0 * std::log10((errorEnergy + 1.0e-30) / signalEnergy), -60.0);

    // The output is not the input: the plug-in did something.
    float changed = 0.0f;
    // Only channel 0 and only the input's length are compared. With --keep-latency the rendered
    // file is longer, and its tail has no input sample to compare against.
    for (int i = 0; i < source.getNumSamples(); ++i)
        changed = std::max(changed, std::abs(rendered.getSample(0, i) - source.getSample(0, i)));
    EXPECT_GT(changed, 1.0e-3f);
}

// Covers both plug-ins in both formats, mono and stereo, 44.1 and 48 kHz, block sizes of 256 to
// 1024 and the non-power-of-two 300, with and without latency. The Tunalo cases use the looser
// 1e-3 tolerance.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderMatches,
    testing::Values(
        MatchCase{
            "SibiloVst3Stereo", sibiloVst3, 2, 48000.0, 512, {{"Preset", "Female Voice"}, {"Amount", "90"}}, false},
        MatchCase{"SibiloLv2Mono", sibiloLv2, 1, 44100.0, 300, {{"Amount", "100"}}, false},
        MatchCase{"SibiloVst3KeepLatency", sibiloVst3, 2, 44100.0, 1024, {}, true},
        MatchCase{"TunaloVst3Mono", tunaloVst3, 1, 44100.0, 512, {{"Scale", "D"}, {"Quality", "Min"}}, false, 1.0e-3f},
        MatchCase{"TunaloLv2Stereo", tunaloLv2, 2, 48000.0, 256, {{"Preset", "1"}, {"Amount", "100"}}, false, 1.0e-3f},
        MatchCase{"TunaloVst3KeepLatency", tunaloVst3, 2, 48000.0, 512, {{"Amount", "100"}}, true, 1.0e-3f}),
    [](const testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.name); });

// The same settings given by name reach the plug-in the same way in both
// formats (their parameter lists and value mappings differ), so the renders match.
TEST_F(RenderFixture, Vst3AndLv2RendersMatch)
{
    // Each case pairs the VST3 and LV2 builds of one plug-in with settings in NAME=VALUE form and
    // a peak tolerance.
    struct Case
    {
        Bundle vst3, lv2;
        juce::StringArray settings;
        float tolerance;
    };
    const std::vector<Case> cases{
        {sibiloVst3, sibiloLv2, {"Preset=Harshness", "Amount=80"}, 1.0e-6f},
        {tunaloVst3, tunaloLv2, {"Preset=Female Voice", "Scale=E", "Quality=Min", "Amount=90"}, 1.0e-3f},
    };
    const juce::File input = writeInput("in.wav", 2, 48000.0, 1.0);
    for (const Case& c : cases)
    {
        std::vector<juce::AudioBuffer<float>> outputs;
        // outputs[0] is always the VST3 render and outputs[1] the LV2 one. Both write out.wav, so
        // the second render needs --overwrite, and each result is read before the next render
        // replaces it.
        for (const Bundle& bundle : {c.vst3, c.lv2})
        {
            const juce::File output = folder.getChildFile("out.wav");
            juce::StringArray arguments{"--plugin", bundle.path, "--quiet", "--overwrite"};
            for (const juce::String& setting : c.settings)
                arguments.addArray({"--set", setting});
            arguments.addArray({input.getFullPathName(), output.getFullPathName()});
            const RunResult run = runRenderer(arguments);
            ASSERT_EQ(run.exitCode, 0) << run.output;
            juce::AudioBuffer<float> audio;
            double rate = 0.0;
            juce::String error;
            ASSERT_TRUE(Vantor::Host::readWholeFile(output, audio, rate, error)) << error;
            outputs.push_back(audio);
        }
        ASSERT_EQ(outputs[0].getNumSamples(), outputs[1].getNumSamples()) << c.vst3.plugin;
        float largest = 0.0f;
        // Both channels are compared, because the input is stereo.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < outputs[0].getNumSamples(); ++i)
                largest = std::max(largest, std::abs(outputs[0].getSample(ch, i) - outputs[1].getSample(ch, i)));
        EXPECT_LE(largest, c.tolerance) << c.vst3.plugin;
    }
}

TEST_F(RenderFixture, WritesTwentyFourBitOnRequestAndAiffInputIsRead)
{
    // AIFF in, 24-bit WAV out.
    const juce::File aiff = folder.getChildFile("in.aiff");
    {
        // The writer is checked before the stream is released to it, so on failure the unique_ptr
        // still frees the stream. Leaving the braces destroys the writer, which flushes and closes
        // the file before the renderer reads it.
        juce::AiffAudioFormat format;
        std::unique_ptr<juce::OutputStream> stream = aiff.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer{
            format.createWriterFor(stream.get(), 44100.0, juce::AudioChannelSet::stereo(), 24, {}, 0)};
        ASSERT_NE(writer, nullptr);
        stream.release();
        // 22050 samples are exactly 0.5 s at 44100 Hz, which is the length expected back below.
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(testSignal(2, 44100.0, 0.5), 0, 22050));
    }
    const juce::File output = folder.getChildFile("out.wav");
    const RunResult run =
        runRenderer({"--plugin", sibiloVst3.path, "--bits", "24", aiff.getFullPathName(), output.getFullPathName()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // Without --quiet the renderer reports its speed, and that report contains "real-time factor".
    EXPECT_TRUE(run.output.contains("real-time factor")) << run.output;

    juce::String error;
    auto reader = Vantor::Host::openAudioFile(output, error);
    ASSERT_NE(reader, nullptr) << error;
    // The output must be 24-bit integer PCM, stereo, at the input's rate and with the input's
    // 22050 samples.
    EXPECT_EQ(reader->bitsPerSample, 24u);
    EXPECT_FALSE(reader->usesFloatingPointData);
    EXPECT_EQ(reader->numChannels, 2u);
    EXPECT_EQ(reader->sampleRate, 44100.0);
    EXPECT_EQ(reader->lengthInSamples, 22050);
}

#if JUCE_USE_FLAC
// Built only when JUCE has FLAC support. A 24-bit mono FLAC file at 48 kHz goes in, and the WAV
// output must keep its rate, channel count and 24000 samples.
TEST_F(RenderFixture, ReadsFlac)
{
    const juce::File flac = folder.getChildFile("in.flac");
    {
        juce::FlacAudioFormat format;
        std::unique_ptr<juce::OutputStream> stream = flac.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer{
            format.createWriterFor(stream.get(), 48000.0, juce::AudioChannelSet::mono(), 24, {}, 0)};
        ASSERT_NE(writer, nullptr);
        stream.release();
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(testSignal(1, 48000.0, 0.5), 0, 24000));
    }
    const juce::File output = folder.getChildFile("out.wav");
    const RunResult run =
        runRenderer({"--plugin", sibiloVst3.path, "--quiet", flac.getFullPathName(), output.getFullPathName()});
    ASSERT_EQ(run.exitCode, 0) << run.output;

    juce::AudioBuffer<float> source, rendered;
    double sourceRate = 0.0, renderedRate = 0.0;
    juce::String error;
    ASSERT_TRUE(Vantor::Host::readWholeFile(flac, source, sourceRate, error)) << error;
    ASSERT_TRUE(Vantor::Host::readWholeFile(output, rendered, renderedRate, error)) << error;
    EXPECT_EQ(renderedRate, 48000.0);
    ASSERT_EQ(rendered.getNumChannels(), 1);
    ASSERT_EQ(rendered.getNumSamples(), 24000);
    // Read as audio, not as noise: the first 1000 samples (before the first
    // sibilant burst) pass the de-esser nearly unchanged.
    float largest = 0.0f;
    // 1000 samples are about 21 ms at 48 kHz, well before the first noise burst, which starts at
    // 0.35 s (sample 16800).
    for (int i = 0; i < 1000; ++i)
        largest = std::max(largest, std::abs(rendered.getSample(0, i) - source.getSample(0, i)));
    EXPECT_LT(largest, 0.05f);
}
#endif

TEST_F(RenderFixture, ListsParameters)
{
    const RunResult run = runRenderer({"--plugin", tunaloVst3.path, "--list-parameters"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // Each parameter must appear as "NAME = ", the form the listing prints each parameter's line
    // in.
    for (const char* name : {"Preset", "Amount", "Scale", "Quality"})
        EXPECT_TRUE(run.output.contains(juce::String(name) + " = ")) << run.output;
}

// One refused command line and the text its single error line must contain. The arguments also
// accept {absurd}, the WAV file with a patched sample rate.
struct ErrorCase
{
    const char* name;
    // Arguments; {in}, {out}, {folder} and {text} are replaced by paths.
    std::vector<juce::String> arguments;
    const char* message;
};

// Prints the case name in gtest messages.
void PrintTo(const ErrorCase& c, std::ostream* out)
{
    *out << c.name;
}

class RenderRefuses : public RenderFixture, public testing::WithParamInterface<ErrorCase>
{
};

// Builds every fixture the cases may name, runs the renderer, and requires a non-zero exit and
// exactly one "vantor-render:" line. No file may be added or removed, and neither the existing
// output nor the input may change.
TEST_P(RenderRefuses, WithOneClearMessageAndNoFileChanged)
{
    const ErrorCase& c = GetParam();
    const juce::File input = writeInput("in.wav", 2, 48000.0, 0.3);
    const juce::File existing = folder.getChildFile("existing.wav");
    ASSERT_TRUE(existing.replaceWithText("keep me"));
    const juce::File text = folder.getChildFile("notes.wav");
    ASSERT_TRUE(text.replaceWithText("this is not audio, whatever the name says"));
    // An empty Broken.vst3 folder and a Broken.lv2 with an unparsable manifest give two bundles
    // that exist but cannot load.
    ASSERT_TRUE(folder.getChildFile("Broken.vst3").createDirectory());
    ASSERT_TRUE(folder.getChildFile("Broken.lv2").createDirectory());
    ASSERT_TRUE(folder.getChildFile("Broken.lv2/manifest.ttl").replaceWithText("@prefix nonsense"));
    // link.wav points to in.wav, so writing to it would overwrite the input under another path.
    ASSERT_TRUE(input.createSymbolicLink(folder.getChildFile("link.wav"), false));
    // A WAV file whose header claims 1 GHz (the reader takes it as it is).
    const juce::File absurdRate = folder.getChildFile("absurd-rate.wav");
    // The 4-byte sample rate sits 12 bytes past the "fmt " chunk id, after the chunk size, format
    // tag and channel count. The check fails if the id is missing (search returns end) or those
    // bytes run past the file.
    ASSERT_TRUE(input.copyFileTo(absurdRate));
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE(absurdRate.loadFileAsData(bytes));
        const char* begin = static_cast<const char*>(bytes.getData());
        const char* end = begin + bytes.getSize();
        const std::string_view chunk = "fmt ";
        const char* fmt = std::search(begin, end, chunk.begin(), chunk.end());
        ASSERT_LT(fmt + 16, end);
        const uint32_t rate = 1000000000u;
        // Written least significant byte first, as WAV fields are little-endian.
        for (size_t i = 0; i < 4; ++i)
            bytes[size_t(fmt - begin) + 12 + i] = char((rate >> (8 * i)) & 0xFF);
        ASSERT_TRUE(absurdRate.replaceWithData(bytes.getData(), bytes.getSize()));
    }

    // Snapshots taken before the run, compared afterwards to prove nothing was touched.
    const juce::StringArray before = filesInFolder();
    const juce::String inputBefore = input.loadFileAsString();

    juce::StringArray arguments;
    // Every placeholder is replaced in every argument. For example, "{folder}/absent.wav" becomes
    // a full path inside the test folder.
    for (juce::String argument : c.arguments)
    {
        argument = argument.replace("{in}", input.getFullPathName())
                       .replace("{out}", folder.getChildFile("out.wav").getFullPathName())
                       .replace("{folder}", folder.getFullPathName())
                       .replace("{text}", text.getFullPathName())
                       .replace("{absurd}", absurdRate.getFullPathName());
        arguments.add(argument);
    }
    const RunResult run = runRenderer(arguments);
    EXPECT_NE(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.output.contains(c.message)) << run.output;
    // One message of ours (an LV2 library may add its own diagnostics before it).
    juce::StringArray ours;
    ours.addLines(run.output);
    ours.removeEmptyStrings();
    // Walks backwards so removing a line does not skip the next one. Only lines with the
    // renderer's prefix remain, and there must be exactly one.
    for (int i = ours.size(); --i >= 0;)
        if (!ours[i].startsWith("vantor-render:"))
            ours.remove(i);
    EXPECT_EQ(ours.size(), 1) << run.output;

    EXPECT_EQ(filesInFolder(), before) << "files were added or removed";
    EXPECT_EQ(existing.loadFileAsString(), "keep me");
    EXPECT_EQ(input.loadFileAsString(), inputBefore);
}

// The Sibilo VST3 path as a juce::String, so it can sit in the cases' argument vectors.
const juce::String sibilo = VANTOR_SIBILO_VST3;

// Each case fails on one condition: a missing or wrong input, bundle or output, a bad --set,
// --preset, --bits or --bpm value, an absurd input rate, or a missing output argument.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderRefuses,
    testing::Values(
        ErrorCase{"MissingInput", {"--plugin", sibilo, "{folder}/absent.wav", "{out}"}, "Input file not found"},
        ErrorCase{"InputIsAFolder", {"--plugin", sibilo, "{folder}", "{out}"}, "Input file not found"},
        ErrorCase{"InputNotAudio", {"--plugin", sibilo, "{text}", "{out}"}, "Unknown audio format"},
        ErrorCase{"BundleMissing", {"--plugin", "{folder}/Absent.vst3", "{in}", "{out}"}, "Plug-in bundle not found"},
        ErrorCase{"BundleUnknownFormat", {"--plugin", "{text}", "{in}", "{out}"}, "Unknown plug-in format"},
        ErrorCase{"Vst3NotLoadable", {"--plugin", "{folder}/Broken.vst3", "{in}", "{out}"}, "Cannot load plug-in"},
        ErrorCase{"Lv2NotLoadable", {"--plugin", "{folder}/Broken.lv2", "{in}", "{out}"}, "Cannot load plug-in"},
        ErrorCase{"OutputIsInput", {"--plugin", sibilo, "{in}", "{in}"}, "would replace the input"},
        ErrorCase{
            "OutputIsInputByAnotherPath", {"--plugin", sibilo, "{in}", "{folder}/link.wav"}, "would replace the input"},
        ErrorCase{"OutputExists", {"--plugin", sibilo, "{in}", "{folder}/existing.wav"}, "--overwrite"},
        ErrorCase{"OutputFolderMissing", {"--plugin", sibilo, "{in}", "{folder}/no/out.wav"}, "folder does not exist"},
        ErrorCase{"OutputNotWav", {"--plugin", sibilo, "{in}", "{folder}/out.mp3"}, "must be a .wav file"},
        ErrorCase{"UnknownParameter",
                  {"--plugin", sibilo, "--set", "Scale=D", "{in}", "{out}"},
                  "Unknown parameter \"Scale\"; valid names:"},
        ErrorCase{"SetWithoutValue", {"--plugin", sibilo, "--set", "Amount", "{in}", "{out}"}, "NAME=VALUE"},
        ErrorCase{"UnknownPreset", {"--plugin", sibilo, "--preset", "Tuba", "{in}", "{out}"}, "Female Voice"},
        ErrorCase{"ChoiceIndexTooLarge",
                  {"--plugin", VANTOR_TUNALO_VST3, "--set", "Quality=99", "{in}", "{out}"},
                  "valid values: Maj"},
        ErrorCase{"AmountOutOfRange", {"--plugin", sibilo, "--set", "Amount=150", "{in}", "{out}"}, "out of range"},
        ErrorCase{
            "AmountNotANumber", {"--plugin", sibilo, "--set", "Amount=loud", "{in}", "{out}"}, "expected a number"},
        ErrorCase{"BadBitDepth", {"--plugin", sibilo, "--bits", "16", "{in}", "{out}"}, "--bits"},
        ErrorCase{"BpmNotANumber", {"--plugin", sibilo, "--bpm", "nan", "{in}", "{out}"}, "--bpm"},
        ErrorCase{"BpmInfinite", {"--plugin", sibilo, "--bpm", "inf", "{in}", "{out}"}, "--bpm"},
        ErrorCase{"InputRateAbsurd", {"--plugin", sibilo, "{absurd}", "{out}"}, "Unsupported sample rate"},
        ErrorCase{"NoOutputGiven", {"--plugin", sibilo, "{in}"}, "Expected an input and an output"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// out.wav starts as a text file. After the run it must be audio with the input's length, 0.3 ×
// 22050 = 6615 samples, and the folder must hold nothing but in.wav and out.wav.
TEST_F(RenderFixture, OverwriteReplacesAnExistingOutput)
{
    const juce::File input = writeInput("in.wav", 1, 22050.0, 0.3);
    const juce::File output = folder.getChildFile("out.wav");
    ASSERT_TRUE(output.replaceWithText("old"));
    const RunResult run = runRenderer(
        {"--plugin", sibiloLv2.path, "--overwrite", "--quiet", input.getFullPathName(), output.getFullPathName()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    juce::String error;
    auto reader = Vantor::Host::openAudioFile(output, error);
    ASSERT_NE(reader, nullptr) << error;
    EXPECT_EQ(reader->lengthInSamples, juce::int64(0.3 * 22050.0));
    EXPECT_EQ(filesInFolder(), juce::StringArray({"in.wav", "out.wav"}));
}

} // namespace

//==============================================================================
// --effect: effect descriptions through the library's own chain.

namespace
{
// The folder of example effect descriptions, from a build-time macro. Each test takes files from
// it by name.
const juce::File examples{VANTOR_EXAMPLE_EFFECTS};

// The chain run in-process over the whole file: built for the file's format,
// the amount applied through the library's amount macro, every processor reset,
// then processed in blocks; the chain's latency is cut from the front.
juce::AudioBuffer<float> processThroughChain(const juce::File& description, const juce::AudioBuffer<float>& input,
                                             double sampleRate, int blockSize, std::optional<float> amount,
                                             bool compensate)
{
    using namespace tessera::dspprocessors;
    // A description that fails to parse or convert gives an empty buffer. The caller's length
    // check then fails.
    pugi::xml_document document;
    EXPECT_TRUE(document.load_file(description.getFullPathName().toRawUTF8()));
    const auto effect = tessera::playback_view_model::EffectInfo::FromXml(document);
    EXPECT_NE(effect, nullptr);
    if (effect == nullptr)
        return {};

    const int numChannels = input.getNumChannels();
    ProcessorChain chain;
    // The chain is built for the file's own channel count and rate. There is no layout fallback as
    // in the plug-in path.
    chain.setup(*effect->processors, numChannels, sampleRate);
    const ProcessorParameterDictionary dictionary;
    // Without an amount, the description's own AmountDefault is used. Each (processor, property,
    // value) the amount macro yields is written to that processor in the chain.
    forEachAmountSetting(*effect->processors, dictionary, amount.value_or(effect->amountDefault),
                         [&](int p, int index, float value)
                         { processorFromHandle(chain.getProcessor(p))->setPropertyValue(0, index, value); });
    // Every processor is reset after the amount values are written and before the first block.
    for (int p = 0; p < chain.getNumProcessors(); ++p)
        processorFromHandle(chain.getProcessor(p))->reset();

    // Padding is exactly the chain's latency, not a second as for plug-ins, so compensated output
    // still reaches the last input sample.
    const int latency = chain.getLatencySamples();
    juce::AudioBuffer<float> all(numChannels, input.getNumSamples() + latency);
    all.clear();
    for (int c = 0; c < numChannels; ++c)
        all.copyFrom(c, 0, input, c, 0, input.getNumSamples());
    // An empty change list for every block, so settings stay fixed while processing.
    const ProcessorChain::PropertyChangeList none;
    for (int start = 0; start < all.getNumSamples(); start += blockSize)
    {
        float* channels[2] = {all.getWritePointer(0, start), numChannels > 1 ? all.getWritePointer(1, start) : nullptr};
        chain.process(channels, std::min(blockSize, all.getNumSamples() - start), none);
    }
    // The same shift and length rule as processInProcess: the front is cut when compensating, and
    // otherwise the output is longer by the latency.
    const int shift = compensate ? latency : 0;
    const int length = input.getNumSamples() + (compensate ? 0 : latency);
    juce::AudioBuffer<float> result(numChannels, length);
    for (int c = 0; c < numChannels; ++c)
        result.copyFrom(c, 0, all, c, shift, length);
    return result;
}

// One effect render case. Without an amount, no --amount is passed and the description's default
// applies; keepLatency is off unless given.
struct EffectCase
{
    const char* name;
    const char* file;
    int numChannels;
    double sampleRate;
    int blockSize;
    std::optional<float> amount;
    bool keepLatency = false;
};

void PrintTo(const EffectCase& c, std::ostream* out)
{
    *out << c.name;
}

class EffectRenderMatches : public RenderFixture, public testing::WithParamInterface<EffectCase>
{
};

TEST_P(EffectRenderMatches, OutputEqualsTheChainRunInProcess)
{
    const EffectCase& c = GetParam();
    const juce::File description = examples.getChildFile(c.file);
    ASSERT_TRUE(description.existsAsFile()) << description.getFullPathName();
    // The test signal with a near-silent passage, for the gate to close on.
    juce::AudioBuffer<float> signal = testSignal(c.numChannels, c.sampleRate, 1.5);
    // Scales 0.4 s starting at 0.6 s by 0.001 (-60 dB). At 48 kHz that is samples 28800 to 47999.
    signal.applyGain(int(0.6 * c.sampleRate), int(0.4 * c.sampleRate), 0.001f);
    const juce::File input = folder.getChildFile("in.wav");
    juce::String writeError;
    ASSERT_TRUE(Vantor::Host::writeWholeFile(input, signal, c.sampleRate, 32, writeError)) << writeError;
    const juce::File output = folder.getChildFile("out.wav");

    juce::StringArray arguments{"--effect", description.getFullPathName(), "--block", juce::String(c.blockSize),
                                "--quiet"};
    // --amount is passed only when the case has one, just as processThroughChain falls back to the
    // default only then.
    if (c.amount)
        arguments.addArray({"--amount", juce::String(*c.amount)});
    if (c.keepLatency)
        arguments.add("--keep-latency");
    arguments.addArray({input.getFullPathName(), output.getFullPathName()});
    const RunResult run = runRenderer(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.output.isEmpty()) << run.output;

    juce::AudioBuffer<float> source, rendered;
    double sourceRate = 0.0, renderedRate = 0.0;
    juce::String error;
    ASSERT_TRUE(Vantor::Host::readWholeFile(input, source, sourceRate, error)) << error;
    ASSERT_TRUE(Vantor::Host::readWholeFile(output, rendered, renderedRate, error)) << error;
    EXPECT_EQ(renderedRate, c.sampleRate);
    ASSERT_EQ(rendered.getNumChannels(), c.numChannels);

    const juce::AudioBuffer<float> expected =
        processThroughChain(description, source, c.sampleRate, c.blockSize, c.amount, !c.keepLatency);
    ASSERT_EQ(rendered.getNumSamples(), expected.getNumSamples());
    float largest = 0.0f;
    float changed = 0.0f;
    for (int ch = 0; ch < c.numChannels; ++ch)
        for (int i = 0; i < expected.getNumSamples(); ++i)
        {
            largest = std::max(largest, std::abs(rendered.getSample(ch, i) - expected.getSample(ch, i)));
            // The "changed" check covers only samples inside the source length. With kept latency,
            // the rendered tail has no source sample.
            if (i < source.getNumSamples())
                changed = std::max(changed, std::abs(rendered.getSample(ch, i) - source.getSample(ch, i)));
        }
    // Exact equality is required here, unlike the plug-in cases' tolerances.
    EXPECT_EQ(largest, 0.0f);
    EXPECT_GT(changed, 1.0e-4f) << "the effect did something (the gate only on the quiet passage)";
}

// Every example description, across rates from 22050 to 192000 Hz and block sizes of 256 to 4096
// plus the odd 300, 777 and 1000. Some cases set --amount, including 0 and 100, and some keep
// latency.
INSTANTIATE_TEST_SUITE_P(
    Examples, EffectRenderMatches,
    testing::Values(EffectCase{"VocalCompressorStereo", "Vocal_Compressor.xml", 2, 48000.0, 512, std::nullopt},
                    EffectCase{"VocalCompressorMonoFullAmount", "Vocal_Compressor.xml", 1, 44100.0, 300, 100.0f},
                    EffectCase{"NoisyTakeGateMono", "Noisy_Take_Gate.xml", 1, 48000.0, 512, std::nullopt},
                    EffectCase{"NoisyTakeGateKeepLatency", "Noisy_Take_Gate.xml", 2, 96000.0, 1024, 30.0f, true},
                    EffectCase{"TelephoneBandStereo", "Telephone_Band.xml", 2, 22050.0, 4096, std::nullopt},
                    EffectCase{"PresenceBoostMono", "Presence_Boost.xml", 1, 192000.0, 777, 80.0f},
                    EffectCase{"GentleMasterStereo", "Gentle_Master.xml", 2, 48000.0, 512, std::nullopt},
                    EffectCase{"LoudMasterKeepLatency", "Loud_Master.xml", 2, 44100.0, 300, 100.0f, true},
                    EffectCase{"SmallRoomMono", "Small_Room.xml", 1, 48000.0, 512, 0.0f},
                    EffectCase{"LargeHallStereo", "Large_Hall.xml", 2, 96000.0, 1024, std::nullopt},
                    EffectCase{"VocalDoublerStereo", "Vocal_Doubler.xml", 2, 48000.0, 512, std::nullopt},
                    EffectCase{"VocalDoublerMonoKeepLatency", "Vocal_Doubler.xml", 1, 44100.0, 1000, 80.0f, true},
                    EffectCase{"QuarterNoteDelayStereo", "Quarter_Note_Delay.xml", 2, 48000.0, 256, std::nullopt},
                    EffectCase{"SlowRotaryMono", "Slow_Rotary.xml", 1, 22050.0, 512, 20.0f},
                    EffectCase{"FastRotaryStereo", "Fast_Rotary.xml", 2, 96000.0, 4096, 100.0f}),
    [](const testing::TestParamInfo<EffectCase>& info) { return std::string(info.param.name); });

// Level of a tone at freqHz after rendering a sine of it through description.
// Renders input (48 kHz) through description with the extra arguments; the rendered channels.
juce::AudioBuffer<float> renderEffect(const juce::File& folder, const juce::File& description,
                                      const juce::AudioBuffer<float>& input, const juce::StringArray& extra)
{
    // Fixed file names plus --overwrite, so one test can call this repeatedly in the same folder.
    // The input is always written at 48 kHz.
    const juce::File inputFile = folder.getChildFile("effect-in.wav");
    const juce::File output = folder.getChildFile("effect-out.wav");
    juce::String error;
    EXPECT_TRUE(Vantor::Host::writeWholeFile(inputFile, input, 48000.0, 32, error)) << error;
    juce::StringArray arguments{"--effect", description.getFullPathName(), "--quiet", "--overwrite"};
    arguments.addArray(extra);
    arguments.addArray({inputFile.getFullPathName(), output.getFullPathName()});
    const RunResult run = runRenderer(arguments);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    juce::AudioBuffer<float> rendered;
    double rate = 0.0;
    EXPECT_TRUE(Vantor::Host::readWholeFile(output, rendered, rate, error)) << error;
    return rendered;
}

// Level of a tone at freqHz after rendering a sine of it through description.
double renderedToneGainDb(const juce::File& folder, const juce::File& description, const juce::StringArray& extra,
                          double freqHz)
{
    // One second of sine at 0.25, about -12 dBFS. Energy is compared only over the second half
    // (samples 24000 to 47999), so the effect's settling is left out. For example, a 9 dB gain
    // means the output energy is about 7.94 times the input's.
    const double sampleRate = 48000.0;
    juce::AudioBuffer<float> tone(1, 48000);
    for (int i = 0; i < tone.getNumSamples(); ++i)
        tone.setSample(0, i, float(0.25 * std::sin(2.0 * M_PI * freqHz * i / sampleRate)));
    const juce::AudioBuffer<float> rendered = renderEffect(folder, description, tone, extra);
    double inEnergy = 0.0, outEnergy = 0.0;
    for (int i = 24000; i < 48000; ++i)
    {
        inEnergy += double(tone.getSample(0, i)) * tone.getSample(0, i);
        outEnergy += double(rendered.getSample(0, i)) * rendered.getSample(0, i);
    }
    return 10.0 * std::log10(outEnergy / inEnergy);
}

TEST_F(RenderFixture, EffectAmountFollowsTheDescriptionsRangeAndDefault)
{
    // Presence Boost: Gain 0|9 dB at 4 kHz (linear curve), AmountDefault 50.
    const juce::File boost = examples.getChildFile("Presence_Boost.xml");
    const struct
    {
        juce::StringArray extra;
        double expectedDb;
    } cases[] = {{{}, 4.5}, {{"--amount", "0"}, 0.0}, {{"--amount", "100"}, 9.0}, {{"--amount", "33.3"}, 2.997}};
    for (const auto& c : cases)
        EXPECT_NEAR(renderedToneGainDb(folder, boost, c.extra, 4000.0), c.expectedDb, 0.02)
            << c.extra.joinIntoString(" ");
}

TEST_F(RenderFixture, TelephoneBandKeepsTheVoiceBandAndCutsBothEnds)
{
    // Steady tones at -12 dBFS: the compressor squashes the loud mid band, yet
    // both ends stay well below it.
    const juce::File telephone = examples.getChildFile("Telephone_Band.xml");
    // 1400 Hz sits in the voice band. 100 Hz must come out at least 12 dB lower and 10 kHz at
    // least 10 dB lower.
    const double voiceBand = renderedToneGainDb(folder, telephone, {}, 1400.0);
    EXPECT_GT(voiceBand - renderedToneGainDb(folder, telephone, {}, 100.0), 12.0);
    EXPECT_GT(voiceBand - renderedToneGainDb(folder, telephone, {}, 10000.0), 10.0);
    // At amount 0 the band is wide (150 Hz to 8 kHz): 10 kHz passes far more.
    EXPECT_GT(renderedToneGainDb(folder, telephone, {"--amount", "0"}, 10000.0),
              renderedToneGainDb(folder, telephone, {}, 10000.0) + 6.0);
}

// A click at clickAt on the left channel of otherwise silent input, rendered through description.
juce::AudioBuffer<float> renderClick(const juce::File& folder, const juce::File& description, int numChannels,
                                     int clickAt, int length, const juce::StringArray& extra)
{
    // A single 1.0 sample at clickAt on channel 0; every other sample and channel is silent.
    juce::AudioBuffer<float> click(numChannels, length);
    click.clear();
    click.setSample(0, clickAt, 1.0f);
    return renderEffect(folder, description, click, extra);
}

// Index of the first sample after `from` whose magnitude reaches `level`, or -1.
int firstAbove(const juce::AudioBuffer<float>& audio, int channel, int from, float level)
{
    // The scan includes `from` itself and reads only the given channel.
    for (int i = from; i < audio.getNumSamples(); ++i)
        if (std::abs(audio.getSample(channel, i)) >= level)
            return i;
    return -1;
}

TEST_F(RenderFixture, QuarterNoteDelayFollowsTheTempoOption)
{
    // A burst-free click at 0.1 s; the first echo a beat later at the tempo given.
    const juce::File delay = examples.getChildFile("Quarter_Note_Delay.xml");
    const int clickAt = 4800;
    // Beat lengths at 48 kHz are 60 / BPM × 48000. 100 BPM gives 28800, 150 gives 19200, and the
    // default of 24000 is 120 BPM.
    for (const auto& [bpm, beat] : {std::pair<const char*, int>{nullptr, 24000}, {"100", 28800}, {"150", 19200}})
    {
        SCOPED_TRACE(bpm == nullptr ? "default tempo" : bpm);
        juce::StringArray extra;
        if (bpm != nullptr)
            extra.addArray({"--bpm", bpm});
        // 72000 samples are 1.5 s, long enough for the slowest beat (4800 + 28800) to fall inside.
        const auto rendered = renderClick(folder, delay, 2, clickAt, 72000, extra);
        ASSERT_EQ(rendered.getNumSamples(), 72000);
        // Searching from clickAt + 1 skips the dry click, so the first sample at 1e-4 or above
        // must be the first echo.
        EXPECT_EQ(firstAbove(rendered, 0, clickAt + 1, 1e-4f), clickAt + beat);
    }
}

TEST_F(RenderFixture, VocalDoublerLinesTheDryVoiceUpWithTheInput)
{
    // The doubler's 1024 samples of latency are compensated: the dry click is
    // where it was, the copies peak 19 to 41 ms later (a detuned click is
    // smeared over the shifter's frame, so it starts up to a hop early).
    const juce::File doubler = examples.getChildFile("Vocal_Doubler.xml");
    const int clickAt = 9000;
    // At 48 kHz these are 9000 + 912 = 9912 and 9000 + 1968 = 10968.
    const int earliest = clickAt + int(0.019 * 48000.0), latest = clickAt + int(0.041 * 48000.0);
    for (const char* amount : {"0", "100"})
    {
        SCOPED_TRACE(amount);
        const auto rendered = renderClick(folder, doubler, 2, clickAt, 24000, {"--amount", amount});
        ASSERT_EQ(rendered.getNumSamples(), 24000);
        for (int channel : {0, 1})
        {
            SCOPED_TRACE(channel);
            // The click went in on the left only; both sides carry the left copy.
            if (channel == 0)
            {
                EXPECT_NEAR(rendered.getSample(0, clickAt), 1.0f, 1e-3f);
                // Nothing on the left may reach 0.01 before clickAt, so the compensated dry click
                // is the first sound.
                EXPECT_EQ(firstAbove(rendered, 0, 0, 0.01f), clickAt);
            }
            // The copy's onset may come up to 256 samples before the earliest peak time.
            EXPECT_GE(firstAbove(rendered, channel, clickAt + 1, 0.01f), earliest - 256);
            int peak = clickAt + 1;
            // The search starts after the click so the dry click is not counted. The strict
            // comparison keeps the first of equal maxima. The peak must fall within 32 samples of
            // the window.
            for (int i = clickAt + 1; i < rendered.getNumSamples(); ++i)
                if (std::abs(rendered.getSample(channel, i)) > std::abs(rendered.getSample(channel, peak)))
                    peak = i;
            EXPECT_GE(peak, earliest - 32);
            EXPECT_LE(peak, latest + 32);
        }
    }
}

TEST_F(RenderFixture, ListsAnEffectsProcessorsAndParameters)
{
    const RunResult run = runRenderer({"--effect", examples.getChildFile("Vocal_Compressor.xml").getFullPathName(),
                                       "--amount", "100", "--list-parameters"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The listing must show numbered processors and indented "NAME = value  [min to max]" lines.
    // Amount-driven parameters add their amount range, and meters are marked "(meter)".
    for (const char* line : {"1. LowHighCut", "2. Compressor", "   Threshold = -30  [-60 to 20]  (amount: -16 to -30)",
                             "   LowCut = 80  [10 to 25000]", "   GainReduction = 0  [0 to 60]  (meter)"})
        EXPECT_TRUE(run.output.contains(line)) << "missing \"" << line << "\" in\n" << run.output;
}

// Refusals of --effect runs and of option combinations. They reuse ErrorCase, with {good} standing
// for a valid description.
class EffectRefused : public RenderFixture, public testing::WithParamInterface<ErrorCase>
{
};

TEST_P(EffectRefused, WithOneClearMessageAndNoFileLeft)
{
    const ErrorCase& c = GetParam();
    const juce::File input = writeInput("in.wav", 2, 48000.0, 0.3);
    const auto write = [&](const char* name, const char* text)
    { ASSERT_TRUE(folder.getChildFile(name).replaceWithText(text)); };
    // Each file breaks the description in one way: unclosed XML, no MixerEffect element, no Id, no
    // processors, a misspelled type, a nameless processor, an unknown parameter, a non-numeric
    // value, three values, no value, or a lower-case parameter name.
    write("broken.xml", "<MixerEffect Name=\"x\" Id=\"1\"><Processor Name=\"Compressor\">");
    write("no-effect.xml", "<Preset Name=\"x\"/>");
    write("no-id.xml", "<MixerEffect Name=\"x\"><Processor Name=\"Compressor\"/></MixerEffect>");
    write("empty.xml", "<MixerEffect Name=\"x\" Id=\"1\"/>");
    write("unknown-type.xml", "<MixerEffect Name=\"x\" Id=\"1\"><Processor Name=\"Compresor\"/></MixerEffect>");
    write("nameless.xml", "<MixerEffect Name=\"x\" Id=\"1\"><Processor/></MixerEffect>");
    write("unknown-param.xml", "<MixerEffect Name=\"x\" Id=\"1\"><Processor Name=\"NoiseGate\">"
                               "<Param Name=\"Tresh\" Value=\"-40\"/></Processor></MixerEffect>");
    write("bad-value.xml", "<MixerEffect Name=\"x\" Id=\"1\"><Processor Name=\"NoiseGate\">"
                           "<Param Name=\"Threshold\" Value=\"loud\"/></Processor></MixerEffect>");
    write("three-values.xml", "<MixerEffect Name=\"x\" Id=\"1\"><Processor Name=\"NoiseGate\">"
                              "<Param Name=\"Threshold\" Value=\"-1|-2|-3\"/></Processor></MixerEffect>");
    write("no-value.xml", "<MixerEffect Name=\"x\" Id=\"1\"><Processor Name=\"NoiseGate\">"
                          "<Param Name=\"Threshold\"/></Processor></MixerEffect>");
    write("range-case.xml", "<MixerEffect Name=\"x\" Id=\"1\"><Processor Name=\"NoiseGate\">"
                            "<Param Name=\"threshold\" Value=\"-60|-20\"/></Processor></MixerEffect>");
    write("existing.wav", "keep me");
    const juce::File good = examples.getChildFile("Presence_Boost.xml");

    const juce::StringArray before = filesInFolder();
    juce::StringArray arguments;
    for (juce::String argument : c.arguments)
        arguments.add(argument.replace("{in}", input.getFullPathName())
                          .replace("{out}", folder.getChildFile("out.wav").getFullPathName())
                          .replace("{folder}", folder.getFullPathName())
                          .replace("{good}", good.getFullPathName()));
    const RunResult run = runRenderer(arguments);
    EXPECT_NE(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.output.contains(c.message)) << run.output;
    juce::StringArray lines;
    // Stricter than RenderRefuses: every line of the trimmed output counts, so there must be
    // exactly one line and it must carry the prefix.
    lines.addLines(run.output.trim());
    EXPECT_EQ(lines.size(), 1) << run.output;
    EXPECT_TRUE(lines[0].startsWith("vantor-render: ")) << run.output;
    // The description files written above are in the snapshot, so this checks that the run neither
    // added nor removed any file.
    EXPECT_EQ(filesInFolder(), before) << "files were added or removed";
    EXPECT_EQ(folder.getChildFile("existing.wav").loadFileAsString(), "keep me");
}

// Covers malformed descriptions, --plugin and --effect given together or neither given, --set with
// an effect, --amount with a plug-in or out of range, listing a broken effect, and an existing
// output without --overwrite.
INSTANTIATE_TEST_SUITE_P(
    Cases, EffectRefused,
    testing::Values(
        ErrorCase{"Missing", {"--effect", "{folder}/absent.xml", "{in}", "{out}"}, "Effect description not found"},
        ErrorCase{"NotXml", {"--effect", "{folder}/broken.xml", "{in}", "{out}"}, "Cannot parse broken.xml"},
        ErrorCase{"NoMixerEffect",
                  {"--effect", "{folder}/no-effect.xml", "{in}", "{out}"},
                  "no <MixerEffect> element with \"Name\" and \"Id\""},
        ErrorCase{"NoId", {"--effect", "{folder}/no-id.xml", "{in}", "{out}"}, "no <MixerEffect> element"},
        ErrorCase{"NoProcessors", {"--effect", "{folder}/empty.xml", "{in}", "{out}"}, "names no <Processor>"},
        ErrorCase{"UnknownType",
                  {"--effect", "{folder}/unknown-type.xml", "{in}", "{out}"},
                  "unknown processor \"Compresor\"; known types: Null, SyncDelay, LowHighCut"},
        ErrorCase{"NamelessProcessor", {"--effect", "{folder}/nameless.xml", "{in}", "{out}"}, "has no \"Name\""},
        ErrorCase{"UnknownParameter",
                  {"--effect", "{folder}/unknown-param.xml", "{in}", "{out}"},
                  "\"NoiseGate\" has no parameter \"Tresh\"; its parameters: GainReduction, Threshold"},
        ErrorCase{"ValueNotANumber",
                  {"--effect", "{folder}/bad-value.xml", "{in}", "{out}"},
                  "has the value \"loud\"; expected a number"},
        ErrorCase{"ThreeValues", {"--effect", "{folder}/three-values.xml", "{in}", "{out}"}, "\"-1|-2|-3\""},
        ErrorCase{
            "ParamWithoutValue", {"--effect", "{folder}/no-value.xml", "{in}", "{out}"}, "lacks \"Name\" or \"Value\""},
        ErrorCase{"RangeUnderAnotherSpelling",
                  {"--effect", "{folder}/range-case.xml", "{in}", "{out}"},
                  "write it as \"Threshold\""},
        ErrorCase{"PluginAndEffect",
                  {"--effect", "{good}", "--plugin", VANTOR_SIBILO_VST3, "{in}", "{out}"},
                  "either --plugin or --effect"},
        ErrorCase{"NeitherPluginNorEffect", {"{in}", "{out}"}, "either --plugin or --effect"},
        ErrorCase{"SetWithEffect", {"--effect", "{good}", "--set", "Amount=3", "{in}", "{out}"}, "takes --amount"},
        ErrorCase{"AmountWithPlugin",
                  {"--plugin", VANTOR_SIBILO_VST3, "--amount", "3", "{in}", "{out}"},
                  "--amount applies to --effect"},
        ErrorCase{"AmountOutOfRange", {"--effect", "{good}", "--amount", "150", "{in}", "{out}"}, "--amount"},
        ErrorCase{"ListingABrokenEffect", {"--effect", "{folder}/unknown-type.xml", "--list-parameters"}, "Compresor"},
        ErrorCase{"OutputExists", {"--effect", "{good}", "{in}", "{folder}/existing.wav"}, "--overwrite"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

} // namespace
