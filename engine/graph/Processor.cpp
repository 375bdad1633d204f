/*
 * Carries port connection, default answers and block sizing for the processors of the graph.
 * Connecting and disconnecting look the port up through the subclass's getInport and then call the
 * matching hook, which does nothing here. The other defaults describe a processor that is ready,
 * leaves the number of voices alone and needs its inports connected.
 */
#include "engine/graph/Processor.h"

#include "engine/graph/Engine.h"
#include "engine/graph/Inport.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"

#include <algorithm>
#include <limits>
#include <new>

namespace engine {

void Processor::connectInport(std::uint32_t index, const Outport* outport)
{
    Inport* inport = getInport(index);
    BASE_ASSERT(inport != nullptr, "Connecting an inport that the processor does not have");
    // The pointer is tested again because the assertion may let the call go on. A connect that
    // returns false skips the hook.
    if (inport != nullptr && inport->connect(outport)) {
        onInportConnected(index);
    }
}

void Processor::disconnectInport(std::uint32_t index)
{
    Inport* inport = getInport(index);
    BASE_ASSERT(inport != nullptr, "Disconnecting an inport that the processor does not have");
    if (inport != nullptr) {
        inport->disconnect();
        onInportDisconnected(index);
    }
}

bool Processor::areInportsReady() const
{
    return true;
}

bool Processor::isPolyphonicExpander() const
{
    return false;
}

bool Processor::isPolyphonicReducer() const
{
    return false;
}

void Processor::onInportConnected(std::uint32_t) {}

void Processor::onInportDisconnected(std::uint32_t) {}

bool Processor::isInportOptional(std::uint32_t) const
{
    return false;
}

std::uint32_t Processor::getBlockFrames(std::uint8_t oversamplingShift)
{
    if (oversamplingShift > Context::MAX_OVERSAMPLING_SHIFT) {
        throw base::core::RuntimeException(base::core::String("Oversampling shift out of range: ") +
                                           base::core::String::valueOf(static_cast<int>(oversamplingShift)));
    }
    const Engine* engine = Engine::getCurrent();
    const std::int32_t blockSize = engine != nullptr ? engine->getInternalBlockSize() : 0;
    // The clamp keeps a negative size from becoming a huge unsigned one, and widening before the
    // shift lets the check below see an overflow. A block of 256 at shift 2 gives 1024.
    const std::uint64_t frames = static_cast<std::uint64_t>(std::max(blockSize, 0)) << oversamplingShift;
    if (frames > std::numeric_limits<std::uint32_t>::max()) {
        throw std::bad_alloc();
    }
    return static_cast<std::uint32_t>(frames);
}

} // namespace engine
