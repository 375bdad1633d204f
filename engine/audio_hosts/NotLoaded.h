// engine/audio_hosts/NotLoaded.h — the failure of a host API asked for a device while its system is not loaded.
#pragma once

namespace kst::preferences {

/// Throws base::core::IOException "Internal error: API not loaded.".
[[noreturn]] void throwApiNotLoaded();

} // namespace kst::preferences
