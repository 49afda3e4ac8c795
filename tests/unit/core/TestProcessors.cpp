/*
 * Adds the two test processor types to the registry; the function-local static runs the
 * registering lambda on the first call only.
 */
#include "TestProcessors.h"

namespace coretest
{
void registerTestProcessors()
{
    static const bool registered = []
    {
        using tessera::dspprocessors::ProcessorTypeEntry;
        tessera::dspprocessors::registerProcessorType(ProcessorTypeEntry::createEntry<GainProcessor>());
        tessera::dspprocessors::registerProcessorType(ProcessorTypeEntry::createEntry<RecorderProcessor>());
        return true;
    }();
    (void)registered;
}
} // namespace coretest
