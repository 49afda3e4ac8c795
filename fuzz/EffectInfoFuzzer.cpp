// Effect descriptions from arbitrary text: whatever parses, every number that
// comes out of it is finite.

#include "PlaybackViewModel/pbvm_EffectInfo.h"

#include <pugixml.hpp>

#include <cmath>
#include <cstdint>

using tessera::playback_view_model::EffectInfo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pugi::xml_document document;
    if (!document.load_buffer(data, size))
        return 0;
    const std::unique_ptr<EffectInfo> info = EffectInfo::FromXml(document);
    if (!info)
        return 0;
    if (!std::isfinite(info->amountDefault))
        __builtin_trap();
    for (const auto& processor : *info->processors)
        for (const auto& parameter : processor.parameters)
            if (!std::isfinite(parameter.value0) || !std::isfinite(parameter.value1))
                __builtin_trap();
    return 0;
}
