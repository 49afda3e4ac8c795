/*
 * Builds the factory preset list from embedded resources: listResources asks the lookup function
 * for each named resource, and collectPresets keeps the "_xml" resources whose text parses with a
 * named `MixerEffect`, storing text by name and sorting the names ignoring case.
 */
#include "common/PresetCollection.h"

#include "Utils/AsciiCase.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>

namespace Vantor
{

namespace
{
bool endsWith(const std::string& text, const std::string& suffix)
{
    // The size check comes first, so the subtraction cannot wrap for a text shorter than the
    // suffix.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool lessIgnoringCase(const std::string& a, const std::string& b)
{
    // Names equal apart from case compare equal, so the stable sort keeps them in resource order.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y)
                                        { return tessera::utils::asciiLower(x) < tessera::utils::asciiLower(y); });
}
} // namespace

int PresetCollection::indexOf(const std::string& defaultName) const
{
    const auto found = std::find(names.begin(), names.end(), defaultName);
    // An absent name gives 0, the same as the first preset.
    return found == names.end() ? 0 : int(found - names.begin());
}

PresetCollection collectPresets(const std::vector<EmbeddedResource>& resources)
{
    PresetCollection presets;
    for (const EmbeddedResource& resource : resources)
    {
        if (!endsWith(resource.name, "_xml") || resource.data == nullptr || resource.size <= 0)
            continue;

        // strnlen stops at the first NUL within size, dropping a terminating NUL and never reading
        // past size.
        const std::string text(resource.data, strnlen(resource.data, size_t(resource.size)));
        pugi::xml_document document;
        if (!document.load_string(text.c_str()))
            continue;
        const pugi::xml_attribute name = document.child("MixerEffect").attribute("Name");
        if (!name)
            continue;

        // emplace keeps an existing key's text, while names still gets the repeat.
        presets.textByName.emplace(name.value(), text);
        presets.names.emplace_back(name.value());
    }
    std::stable_sort(presets.names.begin(), presets.names.end(), lessIgnoringCase);
    return presets;
}

std::vector<EmbeddedResource> listResources(const char* const* names, int numNames,
                                            const char* (*getNamedResource)(const char*, int&))
{
    std::vector<EmbeddedResource> resources;
    for (int i = 0; i < numNames; ++i)
    {
        int size = 0;
        const char* data = getNamedResource(names[i], size);
        resources.push_back({names[i], data, size});
    }
    return resources;
}

} // namespace Vantor
