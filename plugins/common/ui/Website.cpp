#include "Website.h"

#include <juce_core/juce_core.h>

#ifndef VANTOR_WEBSITE
#define VANTOR_WEBSITE "https://example.org/vantor"
#endif

namespace Vantor
{

const char* websiteAddress()
{
    return VANTOR_WEBSITE;
}

void launchWebsite()
{
    // Nothing useful can be done when no browser opens.
    (void)juce::URL(websiteAddress()).launchInDefaultBrowser();
}

} // namespace Vantor
