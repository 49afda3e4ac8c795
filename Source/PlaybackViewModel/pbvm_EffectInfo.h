#pragma once

// The parsed form of an effect description: a `MixerEffect` XML document that
// names the processors of an effect and sets each parameter to a fixed value or
// to a range swept by the amount macro.

#include "PlaybackEngine/DspProcessors/ProcessorChain.h"

#include <pugixml.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace tessera::playback_view_model
{

struct EffectInfo
{
    std::string name;
    int id = 0;
    std::string effectsGroup;
    bool useAmount = true;
    float amountDefault = 100.0f;
    uint32_t colour = 0xFF000000u;
    std::shared_ptr<dspprocessors::ProcessorChain::ChainData> processors =
        std::make_shared<dspprocessors::ProcessorChain::ChainData>();

    // Parses the first `MixerEffect` child of node; nothing when it is missing or lacks "Id" or "Name".
    static std::unique_ptr<EffectInfo> FromXml(pugi::xml_node node);
};

} // namespace tessera::playback_view_model
