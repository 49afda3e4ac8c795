#pragma once

// The "Amount" macro: one number (0…100 %) that moves every amount-controlled
// setting of an effect between the two ends the effect description gives it.
// The processor parameter's flag bits choose the curve between the ends.
// Shared by the plug-ins and the offline renderer, so both hear the same.

#include "PlaybackEngine/DspProcessors/ProcessorChain.h"

namespace tessera::dspprocessors
{

// Amount in percent to the curve position 0…1; values outside 0…100 are clamped.
float amountToFraction(float amountPercent);

// The value at position x (0…1) between value0 (x = 0) and value1 (x = 1).
// Logarithmic parameters move geometrically (both ends must be positive), the
// squared, cubed and fourth-power flags bend the way, anything else is linear.
float amountCurveValue(float value0, float value1, float x, int flags);

// Calls apply(processorIndex, parameterIndex, value) for every amount-controlled
// setting of chainData whose processor type and parameter the dictionary knows
// (exact names), with its value at amountPercent. Fixed settings are skipped.
template <typename Apply>
void forEachAmountSetting(const ProcessorChain::ChainData& chainData, const ProcessorParameterDictionary& dictionary,
                          float amountPercent, Apply&& apply)
{
    const float x = amountToFraction(amountPercent);
    for (size_t i = 0; i < chainData.size(); ++i)
    {
        for (const ProcessorChain::ProcessorParameterData& setting : chainData[i].parameters)
        {
            if (setting.value1 - setting.value0 == 0.0f)
                continue;
            const EditorProcessorParameterInfo& info = dictionary.getParameterInfo(chainData[i].name, setting.name);
            if (info.index < 0)
                continue;
            apply(int(i), info.index, amountCurveValue(setting.value0, setting.value1, x, info.flags));
        }
    }
}

} // namespace tessera::dspprocessors
