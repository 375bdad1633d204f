// engine/sampling/WarpMode.h — the warp modes of audio events ("kestrel_core.warp_mode") and the factory that
// builds the time-stretch worker of a mode for one stream. The factory runs in the engine's restart task, never
// on the audio thread: it allocates and prepares the whole worker so that rendering never allocates.
#pragma once

#include <cstdint>
#include <memory>

namespace kst::core {

class TimeStretchWorker;

enum class WarpMode : std::int32_t {
    RAW = 0,
    STRETCH = 1,
    REPITCH = 2,
    STRETCH_SUBBANDS = 3,
    STRETCH_SUBBANDS_24 = 4,
    SLICE = 5,
    CYCLIC = 6,
    STRETCH_COMPLEX = 7,
    STRETCH_NEXT = 8,
    NONE = 9,
    ELASTIQUE_PRO = 10,
    ELASTIQUE = 11,
    ELASTIQUE_ECO = 12,
    ELASTIQUE_SOLO = 13,
};

/// The worker of warpMode for a stream of channels at sourceRate in an engine at engineRate; null for a mode
/// without a worker (9, values outside 0..13, and the modes whose worker is not available). endPosition and
/// fadeLength: source frames from the start to the raw end, and of the fade that ends there. Throws
/// std::bad_alloc.
std::unique_ptr<TimeStretchWorker> createTimeStretchWorker(std::int32_t warpMode, std::int32_t channels,
                                                           std::int32_t sourceRate, std::int32_t engineRate,
                                                           std::int32_t transientMode, bool onsetGrainsOnly,
                                                           float endPosition, float fadeLength,
                                                           std::int32_t grainSize, std::int32_t envelopeOrder);

} // namespace kst::core
