/*
 * Builds the exception here, so callers need not include its header.
 */
#include "engine/audio_hosts/NotLoaded.h"

#include "base/core/Exception.h"

namespace kst::preferences {

void throwApiNotLoaded()
{
    throw base::core::IOException("Internal error: API not loaded.");
}

} // namespace kst::preferences
