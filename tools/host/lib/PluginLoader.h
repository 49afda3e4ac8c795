#pragma once

// Loads a plug-in from a bundle path, the way a host does: VST3 (.vst3) and
// LV2 (.lv2) through JUCE's hosting formats. Use it on the message thread (the
// thread that created the JUCE initialiser); the instances it returns may then
// be processed, automated and saved on any thread. Keep the loader alive for
// as long as its instances.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace Vantor::Host
{

class PluginLoader
{
  public:
    PluginLoader();
    ~PluginLoader();

    // The first plug-in in the bundle, created for the given rate and block
    // size; null with a one-line reason in error when the bundle is missing,
    // of an unknown format or cannot be loaded.
    std::unique_ptr<juce::AudioPluginInstance> load(const juce::File& bundle, double sampleRate, int blockSize,
                                                    juce::String& error);

    // What a host's scan shows for the bundle (name, vendor, version, category);
    // false with a reason when it holds no plug-in.
    bool describe(const juce::File& bundle, juce::PluginDescription& description, juce::String& error);

  private:
    juce::AudioPluginFormat* formatFor(const juce::File& bundle, juce::String& error);

    std::unique_ptr<juce::VST3PluginFormat> vst3;
    std::unique_ptr<juce::LV2PluginFormat> lv2;
    juce::File lv2Folder; // links to the LV2 bundles loaded so far
    int lv2Links = 0;
};

} // namespace Vantor::Host
