#include "engine/sampling/TimeStretchWorkerFactory.h"

#include "engine/sampling/RawTimeStrechWorkers.h"

namespace kst::core {

namespace {

// The values of the document's warp-mode enumeration that have a worker here; the other rows (stretch, the
// sub-band modes, slice, cyclic, complex, next and the élastique family) have none yet and build none, as 9.
constexpr std::int32_t RAW = 0;
constexpr std::int32_t REPITCH = 2;

} // namespace

std::unique_ptr<TimeStretchWorker> createTimeStretchWorker(std::int32_t warpMode, std::int32_t channels,
                                                           std::int32_t sourceRate, std::int32_t engineRate,
                                                           std::int32_t transientMode, bool onsetGrainsOnly,
                                                           float endPosition, float fadeLength,
                                                           std::int32_t grainSize, std::int32_t envelopeOrder)
{
    static_cast<void>(transientMode);
    static_cast<void>(onsetGrainsOnly);
    static_cast<void>(grainSize);
    static_cast<void>(envelopeOrder);
    switch (warpMode) {
    case RAW:
        if (sourceRate == engineRate) {
            return std::make_unique<NeutralRawTimeStrechWorker>(channels, sourceRate, engineRate, endPosition,
                                                                fadeLength);
        }
        return std::make_unique<RawTimeStrechWorker>(channels, sourceRate, engineRate, endPosition, fadeLength);
    case REPITCH: return std::make_unique<InterpolatingTimeStrechWorker>(channels, sourceRate, engineRate);
    default: return nullptr;
    }
}

} // namespace kst::core
