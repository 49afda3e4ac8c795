#pragma once

// Checks a processor's parameter table row by row: names, ranges, defaults
// and flags are contracts (effect descriptions and the amount macro address
// them), so tests pin them.

#include "PlaybackEngine/DspProcessors/DspProcessors.h"

#include <gtest/gtest.h>

#include <vector>

namespace processortest
{

struct ParameterRow
{
    const char* name;
    float minValue, maxValue, defaultValue;
    int flags;
};

inline void expectParameterTable(tessera::dspprocessors::ProcessorBase& processor,
                                 const std::vector<ParameterRow>& rows)
{
    ASSERT_EQ(processor.getNumParameters(), int(rows.size()));
    for (int i = 0; i < int(rows.size()); ++i)
    {
        const ParameterRow& row = rows[size_t(i)];
        SCOPED_TRACE(row.name);
        tessera::dspprocessors::ParameterInfo info{};
        processor.getParameterInfo(i, &info);
        EXPECT_STREQ(info.name, row.name);
        EXPECT_EQ(info.minValue, row.minValue);
        EXPECT_EQ(info.maxValue, row.maxValue);
        EXPECT_EQ(info.flags, row.flags);
        EXPECT_EQ(processor.getPropertyValue(0, i), row.defaultValue);
    }
}

} // namespace processortest
