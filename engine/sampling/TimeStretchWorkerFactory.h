// engine/sampling/TimeStretchWorkerFactory.h — the factory that builds the time-stretch worker of a warp mode
// ("kestrel_core.warp_mode", the document's WarpMode values) for one stream. The factory runs in the engine's restart task, never
// on the audio thread: it allocates and prepares the whole worker so that rendering never allocates.
#pragma once

#include <cstdint>
#include <memory>

namespace kst::core {

class TimeStretchWorker;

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
