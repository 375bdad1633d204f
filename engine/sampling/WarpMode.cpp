/*
 * Builds the worker for the modes that play a sample without stretching it, and returns null for
 * the rest. Raw playback is further divided by whether the source and engine rates match, while
 * repitching uses the interpolating worker at any rate.
 */
#include "engine/sampling/WarpMode.h"

#include "engine/sampling/RawTimeStrechWorkers.h"

namespace kst::core {

std::unique_ptr<TimeStretchWorker> createTimeStretchWorker(std::int32_t warpMode, std::int32_t channels,
                                                           std::int32_t sourceRate, std::int32_t engineRate,
                                                           std::int32_t transientMode, bool onsetGrainsOnly,
                                                           float endPosition, float fadeLength,
                                                           std::int32_t grainSize, std::int32_t envelopeOrder)
{
    // These four settings concern none of the workers built below; the casts keep the shared
    // signature free of unused-parameter warnings.
    static_cast<void>(transientMode);
    static_cast<void>(onsetGrainsOnly);
    static_cast<void>(grainSize);
    static_cast<void>(envelopeOrder);
    // WarpMode has a fixed underlying type, so the cast is defined for any 32-bit value; 14
    // matches no enumerator and reaches default.
    switch (static_cast<WarpMode>(warpMode)) {
    case WarpMode::RAW:
        // Resampling is needed only when the rates differ, so equal rates take the neutral worker.
        if (sourceRate == engineRate) {
            return std::make_unique<NeutralRawTimeStrechWorker>(channels, sourceRate, engineRate, endPosition,
                                                                fadeLength);
        }
        return std::make_unique<RawTimeStrechWorker>(channels, sourceRate, engineRate, endPosition, fadeLength);
    case WarpMode::REPITCH: return std::make_unique<InterpolatingTimeStrechWorker>(channels, sourceRate, engineRate);
    // The workers of these modes are not available: they build none, as mode 9.
    case WarpMode::STRETCH:
    case WarpMode::STRETCH_SUBBANDS:
    case WarpMode::STRETCH_SUBBANDS_24:
    case WarpMode::SLICE:
    case WarpMode::CYCLIC:
    case WarpMode::STRETCH_COMPLEX:
    case WarpMode::STRETCH_NEXT:
    case WarpMode::ELASTIQUE_PRO:
    case WarpMode::ELASTIQUE:
    case WarpMode::ELASTIQUE_ECO:
    case WarpMode::ELASTIQUE_SOLO:
    case WarpMode::NONE:
    default: return nullptr;
    }
}

} // namespace kst::core
