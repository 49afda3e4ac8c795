#include "PluginLoader.h"

#include "HostParameters.h"
#include "Lv2ChoiceLabels.h"

#include <cstdlib>

namespace Vantor::Host
{

namespace
{
// JUCE's LV2 host reads the user's ~/.lv2 when it starts, and its LV2 world
// keeps the first bundle it finds for a plug-in URI. With the plug-ins also
// installed for the user, a build-tree bundle would silently be replaced by the
// installed copy; so the format starts with HOME pointed at an empty place.
class ScopedHomeOverride
{
  public:
    explicit ScopedHomeOverride(const juce::String& home)
    {
        if (const char* previous = std::getenv("HOME"))
            saved = previous;
        hadHome = std::getenv("HOME") != nullptr;
        setenv("HOME", home.toRawUTF8(), 1);
    }
    ~ScopedHomeOverride()
    {
        if (hadHome)
            setenv("HOME", saved.toRawUTF8(), 1);
        else
            unsetenv("HOME");
    }

  private:
    juce::String saved;
    bool hadHome = false;
};

// The plug-in URIs a bundle's manifest declares.
bool manifestMentions(const juce::File& bundle, const juce::String& uri)
{
    const juce::String manifest = bundle.getChildFile("manifest.ttl").loadFileAsString();
    return manifest.contains("<" + uri + ">");
}
} // namespace

PluginLoader::PluginLoader() = default;
PluginLoader::~PluginLoader()
{
    lv2.reset();
    if (lv2Folder != juce::File())
        lv2Folder.deleteRecursively(false);
}

juce::AudioPluginFormat* PluginLoader::formatFor(const juce::File& bundle, juce::String& error)
{
    if (!bundle.exists())
    {
        error = "Plug-in bundle not found: " + bundle.getFullPathName();
        return nullptr;
    }
    if (bundle.hasFileExtension("vst3"))
    {
        if (vst3 == nullptr)
            vst3 = std::make_unique<juce::VST3PluginFormat>();
        return vst3.get();
    }
    if (bundle.hasFileExtension("lv2"))
    {
        if (lv2 == nullptr)
        {
            const ScopedHomeOverride home("/nonexistent");
            lv2 = std::make_unique<juce::LV2PluginFormat>();
        }
        return lv2.get();
    }
    error = "Unknown plug-in format (expected a .vst3 or .lv2 bundle): " + bundle.getFullPathName();
    return nullptr;
}

bool PluginLoader::describe(const juce::File& bundle, juce::PluginDescription& description, juce::String& error)
{
    juce::AudioPluginFormat* format = formatFor(bundle, error);
    if (format == nullptr)
        return false;

    juce::OwnedArray<juce::PluginDescription> found;
    if (format == vst3.get())
    {
        format->findAllTypesForFile(found, bundle.getFullPathName());
    }
    else
    {
        // LV2 plug-ins are known by URI, and the format loads every bundle of a
        // folder. A private folder holding only a link to this bundle keeps it
        // from reading (and complaining about) whatever lies next to it.
        if (lv2Folder == juce::File())
        {
            lv2Folder = juce::File::createTempFile("vantor-lv2");
            lv2Folder.createDirectory();
        }
        const juce::File link = lv2Folder.getChildFile(juce::String(lv2Links++) + "-" + bundle.getFileName());
        const juce::File target = bundle.isSymbolicLink() ? bundle.getLinkedTarget() : bundle;
        if (!target.createSymbolicLink(link, true))
        {
            error =
                "Cannot load plug-in: cannot link " + bundle.getFullPathName() + " into " + lv2Folder.getFullPathName();
            return false;
        }
        const juce::StringArray uris =
            format->searchPathsForPlugins(juce::FileSearchPath(lv2Folder.getFullPathName()), false);
        for (const juce::String& uri : uris)
            if (manifestMentions(bundle, uri))
                format->findAllTypesForFile(found, uri);
    }

    if (found.isEmpty())
    {
        error = "Cannot load plug-in: no plug-in found in " + bundle.getFullPathName();
        return false;
    }
    description = *found.getFirst();
    return true;
}

std::unique_ptr<juce::AudioPluginInstance> PluginLoader::load(const juce::File& bundle, double sampleRate,
                                                              int blockSize, juce::String& error)
{
    juce::PluginDescription description;
    if (!describe(bundle, description, error))
        return nullptr;

    juce::AudioPluginFormat* format = formatFor(bundle, error);
    juce::String reason;
    std::unique_ptr<juce::AudioPluginInstance> instance =
        format->createInstanceFromDescription(description, sampleRate, blockSize, reason);
    if (instance == nullptr)
        error = "Cannot load plug-in from " + bundle.getFullPathName() + (reason.isEmpty() ? "" : ": " + reason);
    else if (format == lv2.get())
        rememberChoiceLabels(readLv2ChoiceLabels(bundle));
    return instance;
}

} // namespace Vantor::Host
