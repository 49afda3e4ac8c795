/*
 * Reads an LV2 bundle with lilv and returns, keyed by parameter URI, the labels of parameters
 * whose scale points sit exactly on 0 to n−1. A lilv world, owned through unique_ptr deleters,
 * loads the bundle's manifest and then each plug-in's own data. The code then finds every subject
 * typed lv2:Parameter and collects its scale points whose value is numeric and whose label is a
 * literal. labelsOfWholeValues decides whether those points form a choice. Any failure early on
 * returns the map empty.
 */
#include "Lv2ChoiceLabels.h"

#include <lilv/lilv.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace Vantor::Host
{

namespace
{
// Full URIs of the RDF, RDFS and LV2 terms queried; each is turned into a lilv node below.
constexpr const char* rdfType = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";
constexpr const char* rdfValue = "http://www.w3.org/1999/02/22-rdf-syntax-ns#value";
constexpr const char* rdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";
constexpr const char* lv2Parameter = "http://lv2plug.in/ns/lv2core#Parameter";
constexpr const char* lv2ScalePoint = "http://lv2plug.in/ns/lv2core#scalePoint";

// With these deleters every lilv object is freed on every return path.
struct WorldDeleter
{
    void operator()(LilvWorld* world) const { lilv_world_free(world); }
};
struct NodeDeleter
{
    void operator()(LilvNode* node) const { lilv_node_free(node); }
};
struct NodesDeleter
{
    void operator()(LilvNodes* nodes) const { lilv_nodes_free(nodes); }
};
using Node = std::unique_ptr<LilvNode, NodeDeleter>;
using Nodes = std::unique_ptr<LilvNodes, NodesDeleter>;

// The labels when the points are exactly 0 … n−1 (in any order), else none.
juce::StringArray labelsOfWholeValues(std::vector<std::pair<float, juce::String>> points)
{
    // Sorting gives value order whatever order the points were listed in: values 1, 0, 2 yield
    // labels for 0, 1, 2. Values 0, 2 fail at the second point. Fewer than two labels do not count
    // as a choice.
    std::sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    juce::StringArray labels;
    for (size_t i = 0; i < points.size(); ++i)
    {
        if (points[i].first != float(i))
            return {};
        labels.add(points[i].second);
    }
    return labels.size() >= 2 ? labels : juce::StringArray();
}
} // namespace

std::map<juce::String, juce::StringArray> readLv2ChoiceLabels(const juce::File& bundle)
{
    std::map<juce::String, juce::StringArray> result;
    // Without a world nothing can be read, so the result stays empty.
    const std::unique_ptr<LilvWorld, WorldDeleter> world(lilv_world_new());
    if (world == nullptr)
        return result;
    // lilv wants the bundle's URI with a trailing slash.
    const juce::String path = bundle.getFullPathName() + "/";
    const Node bundleUri(lilv_new_file_uri(world.get(), nullptr, path.toRawUTF8()));
    if (bundleUri == nullptr)
        return result;
    lilv_world_load_bundle(world.get(), bundleUri.get());
    // The manifest names the files with the plug-ins' data; lilv reads them on request.
    const LilvPlugins* plugins = lilv_world_get_all_plugins(world.get());
    LILV_FOREACH(plugins, i, plugins)
    {
        // The manifest alone may not hold the parameters, so each plug-in's resource is loaded to
        // bring its data files into the world.
        lilv_world_load_resource(world.get(), lilv_plugin_get_uri(lilv_plugins_get(plugins, i)));
    }

    const Node type(lilv_new_uri(world.get(), rdfType));
    const Node parameterClass(lilv_new_uri(world.get(), lv2Parameter));
    const Node scalePoint(lilv_new_uri(world.get(), lv2ScalePoint));
    const Node value(lilv_new_uri(world.get(), rdfValue));
    const Node label(lilv_new_uri(world.get(), rdfsLabel));

    // Every subject typed lv2:Parameter in the loaded data, across all plug-ins of the bundle.
    const Nodes parameters(lilv_world_find_nodes(world.get(), nullptr, type.get(), parameterClass.get()));
    LILV_FOREACH(nodes, p, parameters.get())
    {
        const LilvNode* parameter = lilv_nodes_get(parameters.get(), p);
        const Nodes points(lilv_world_find_nodes(world.get(), parameter, scalePoint.get(), nullptr));
        std::vector<std::pair<float, juce::String>> entries;
        LILV_FOREACH(nodes, s, points.get())
        {
            const LilvNode* point = lilv_nodes_get(points.get(), s);
            // lilv_world_get returns a new node, so Node frees it; a point without the property
            // gives null.
            const Node pointValue(lilv_world_get(world.get(), point, value.get(), nullptr));
            const Node pointLabel(lilv_world_get(world.get(), point, label.get(), nullptr));
            // A skipped point leaves a gap in the values, so points 0 and 2 with 1 unlabelled give
            // no labels for that parameter.
            if (pointValue == nullptr || pointLabel == nullptr || !lilv_node_is_literal(pointLabel.get()))
                continue;
            if (!lilv_node_is_float(pointValue.get()) && !lilv_node_is_int(pointValue.get()))
                continue;
            entries.emplace_back(lilv_node_as_float(pointValue.get()),
                                 juce::String::fromUTF8(lilv_node_as_string(pointLabel.get())));
        }
        if (juce::StringArray labels = labelsOfWholeValues(std::move(entries)); !labels.isEmpty())
            result[juce::String::fromUTF8(lilv_node_as_uri(parameter))] = labels;
    }
    return result;
}

} // namespace Vantor::Host
