#pragma once

// Factory presets: effect descriptions embedded in the plug-in as named
// resources. Every resource whose name ends in "_xml" is one `MixerEffect`
// document; the preset is named by the document, not by the resource.

#include <map>
#include <string>
#include <vector>

namespace Vantor
{

struct EmbeddedResource
{
    std::string name;
    const char* data = nullptr; // may carry a terminating NUL
    int size = 0;
};

struct PresetCollection
{
    std::map<std::string, std::string> textByName; // the first text of a name stays
    std::vector<std::string> names;                // sorted ignoring letter case; repeated names stay repeated

    // Position of defaultName in names (exact comparison), or 0.
    int indexOf(const std::string& defaultName) const;
};

// Every resource of a JUCE binary-data namespace: its name list, its size and
// its lookup function.
std::vector<EmbeddedResource> listResources(const char* const* names, int numNames,
                                            const char* (*getNamedResource)(const char*, int&));

// Collects the presets among resources, in resource order. Resources that do
// not parse or whose `MixerEffect` has no "Name" are left out without a report.
PresetCollection collectPresets(const std::vector<EmbeddedResource>& resources);

} // namespace Vantor
