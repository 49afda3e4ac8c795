#pragma once

// Effect descriptions (MixerEffect XML) read from a user's file for offline
// rendering. Inside a plug-in the library skips what it does not know; a user
// running a file wants to know, so every such problem is refused here with one
// message naming what was wrong.

#include "PlaybackViewModel/pbvm_EffectInfo.h"

#include <memory>
#include <string>

namespace Vantor::Host
{

// Parses path and checks it against the registry: the document parses, has a
// MixerEffect with "Name" and "Id", names at least one processor, every
// processor is a registered type, every Param has a "Name" and "Value", names a
// parameter of its processor and holds one number or two separated by "|".
// Null with the reason in error otherwise.
std::unique_ptr<tessera::playback_view_model::EffectInfo> loadEffectFile(const std::string& path, std::string& error);

} // namespace Vantor::Host
