// Renders the time-and-pitch engine and the pitch-correction processor over
// fixed voice-like signals and writes each case's raw output (32-bit floats,
// channels one after the other) to OUTPUT_DIR/<case>.f32. Two builds that
// should compute the same thing give byte-identical files: render with both,
// then `cmp` or `diff -r` the directories. The cases cover factors above,
// below and at 1 and gliding ones, clean and noisy voices, mono and stereo,
// and block sizes that are not multiples of the hop.
//
// Usage: shifter-render OUTPUT_DIR [CASE]   (only CASE, e.g. for a profiler)

#include "../GlidingVoice.h"
#include "PlaybackEngine/DspProcessors/TunaloProcessor.h"
#include "Utils/DSP/TimeAndPitch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace
{
using tessera::audio::TimeAndPitch;
using tessera::dspprocessors::TunaloProcessor;

constexpr double kSampleRate = 48000.0;
constexpr size_t kLength = 3000 * 512; // 32 s

// The benchmarks' gliding voice; `seed` also offsets the glide so that channels differ.
std::vector<float> voice(float noiseLevel, uint32_t seed)
{
    return benchsupport::glidingVoice(kLength, kSampleRate, noiseLevel, seed, 0.1 * seed);
}

// Block sizes cycle through `sizes`.
using Block = std::function<void(float** channels, int n, size_t start)>;

std::vector<float> render(std::vector<std::vector<float>> audio, const std::vector<int>& sizes, const Block& block)
{
    std::vector<float*> channels(audio.size());
    size_t k = 0;
    for (size_t start = 0; start < kLength; ++k)
    {
        const int n = int(std::min<size_t>(size_t(sizes[k % sizes.size()]), kLength - start));
        for (size_t c = 0; c < audio.size(); ++c)
            channels[c] = audio[c].data() + start;
        block(channels.data(), n, start);
        start += size_t(n);
    }
    std::vector<float> out;
    for (const auto& channel : audio)
        out.insert(out.end(), channel.begin(), channel.end());
    return out;
}

bool write(const std::string& path, const std::vector<float>& data)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(data.data(), sizeof(float), data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

std::vector<float> renderEngine(int numChannels, float noise, const std::vector<int>& sizes,
                                const std::function<double(size_t)>& factorAt)
{
    std::vector<std::vector<float>> audio;
    for (int c = 0; c < numChannels; ++c)
        audio.push_back(voice(noise, 777u + uint32_t(c)));
    TimeAndPitch engine(numChannels);
    engine.prepare(*std::max_element(sizes.begin(), sizes.end()));
    return render(audio, sizes,
                  [&](float** channels, int n, size_t start)
                  {
                      engine.setPitchFactor(factorAt(start));
                      engine.feedAudio(channels, n);
                      engine.retrieveAudio(channels, n);
                  });
}

std::vector<float> renderProcessor(int numChannels, float noise, const std::vector<int>& sizes)
{
    std::vector<std::vector<float>> audio;
    for (int c = 0; c < numChannels; ++c)
        audio.push_back(voice(noise, 777u + uint32_t(c)));
    TunaloProcessor processor;
    processor.setFormat(numChannels, numChannels, kSampleRate, *std::max_element(sizes.begin(), sizes.end()));
    processor.setPropertyValue(0, TunaloProcessor::paramAttack, 5.f);
    processor.reset();
    return render(audio, sizes, [&](float** channels, int n, size_t) { processor.process(channels, n); });
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3)
    {
        std::fprintf(stderr, "usage: shifter-render OUTPUT_DIR [CASE]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::string only = argc == 3 ? argv[2] : "";
    const float clean = 0.f, noisy = 0.0142f;
    const auto constant = [](double f) { return [f](size_t) { return f; }; };
    // A factor that moves every 512 samples, crossing 1 and resting on it now and then.
    const auto gliding = [](size_t start)
    {
        const size_t step = start / 512;
        return step % 7 == 3 ? 1.0 : 1.0 + 0.06 * std::sin(0.013 * double(step));
    };

    struct Case
    {
        std::string name;
        std::function<std::vector<float>()> run;
    };
    const std::vector<Case> cases = {
        {"engine-up-clean", [&] { return renderEngine(1, clean, {512}, constant(1.0594630943592953)); }},
        {"engine-up-noisy", [&] { return renderEngine(1, noisy, {512}, constant(1.0594630943592953)); }},
        {"engine-down-noisy", [&] { return renderEngine(1, noisy, {512}, constant(0.9438743126816935)); }},
        {"engine-one-noisy-odd",
         [&] {
             return renderEngine(1, noisy, {509, 3, 1000}, constant(1.0));
         }},
        {"engine-glide-noisy-odd",
         [&] {
             return renderEngine(1, noisy, {509, 77, 1024, 1}, gliding);
         }},
        {"engine-glide-stereo-odd",
         [&] {
             return renderEngine(2, noisy, {333, 700}, gliding);
         }},
        {"engine-glide-clean-stereo", [&] { return renderEngine(2, clean, {512}, gliding); }},
        {"tunalo-clean", [&] { return renderProcessor(1, clean, {512}); }},
        {"tunalo-noisy", [&] { return renderProcessor(1, noisy, {512}); }},
        {"tunalo-noisy-stereo-odd",
         [&] {
             return renderProcessor(2, noisy, {511, 64, 1});
         }},
        {"tunalo-clean-odd",
         [&] {
             return renderProcessor(1, clean, {127, 1000});
         }},
    };
    bool found = only.empty();
    for (const Case& c : cases)
    {
        if (!only.empty() && c.name != only)
            continue;
        found = true;
        if (!write(dir + "/" + c.name + ".f32", c.run()))
        {
            std::fprintf(stderr, "shifter-render: cannot write %s/%s.f32\n", dir.c_str(), c.name.c_str());
            return 1;
        }
    }
    if (!found)
    {
        std::fprintf(stderr, "shifter-render: no case named %s\n", only.c_str());
        return 2;
    }
    return 0;
}
