/*
 * Works out the processing rate from the current engine's sample rate and an oversampling shift;
 * 48000 at shift 1 gives 96000.
 */
#include "engine/processors/PortLayoutSupport.h"

#include "engine/graph/Engine.h"

#include <cmath>

namespace engine {

std::uint32_t framesPerSecondAtShift(std::uint8_t oversamplingShift) noexcept
{
    const Engine* engine = Engine::getCurrent();
    const double rate = engine != nullptr ? engine->getContext().sampleRate : 0.0;
    // The negated comparison also turns away a NaN rate.
    if (!(rate > 0.0) || rate > 1.0e7 || oversamplingShift > Context::MAX_OVERSAMPLING_SHIFT) {
        return 0;
    }
    return static_cast<std::uint32_t>(rate) << oversamplingShift;
}

} // namespace engine
