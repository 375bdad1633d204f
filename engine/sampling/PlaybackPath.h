// engine/sampling/PlaybackPath.h — the media cache's key in a "local_playback_path": "path?number" names the
// RIFF data at that offset of the file, a text without such a suffix the file itself (number 0).
#pragma once

#include "base/core/String.h"

#include <cstdint>

namespace kst::core {

struct PlaybackKey {
    base::core::String path;
    std::int64_t number = 0;
};

/// After the last "?" must come a whole decimal int64 (an optional "-", then digits); otherwise the whole text
/// is the path, since a file name may hold "?" itself.
PlaybackKey splitPlaybackPath(const base::core::String& text);

} // namespace kst::core
