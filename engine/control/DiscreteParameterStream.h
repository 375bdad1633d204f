// engine/control/DiscreteParameterStream.h — what the boolean and integer value nodes share about the stream they
// write: an outport with room made once for one event per frame of the engine's largest block plus the carried
// head, the emit test (an event only where the value changes, unless forced), the last event an inport reads,
// and the nearest whole value of a modulated sample.
//
// Audio thread once in the graph, except construction (document thread).
#pragma once

#include "engine/graph/Engine.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

namespace kst::core {

/// One event per frame of the largest block, plus the value carried over at its head: an append past it is a
/// fault, dropped and counted by the buffer.
inline constexpr std::uint16_t DISCRETE_STREAM_ROOM = engine::Engine::MAX_BLOCK_FRAMES + 1;

template <typename Record>
class DiscreteParameterStream {
public:
    DiscreteParameterStream() : mOutport(std::make_unique<engine::EventBuffer<Record>>(DISCRETE_STREAM_ROOM)) {}

    engine::DiscreteParameterOutport& getOutport() noexcept { return mOutport; }
    engine::EventBuffer<Record>& getEvents() noexcept { return *mOutport.template getEvents<Record>(); }

    /// Appends {time, value} unless value repeats the last emitted one on a stream that ends here and already
    /// holds an event, and emitting is not forced; a written event satisfies the force.
    template <typename V>
    void emit(std::int32_t time, V value, V& lastEmitted, bool& forced) noexcept
    {
        engine::EventBuffer<Record>& events = getEvents();
        if (value == lastEmitted && mOutport.getNext() == nullptr && events.getCount() > 0 && !forced) {
            return;
        }
        lastEmitted = value;
        forced = false;
        events.add(Record{time, static_cast<decltype(Record::value)>(value)});
    }

    /// Parking allows it: the block wrote no more than the carried head.
    bool isUnchanged() noexcept { return !getEvents().hasValueChange(); }

private:
    engine::DiscreteParameterOutport mOutport;
};

/// The value of the last event the connected inport holds this block; none when it holds none or carries
/// records of another size than Record's.
template <typename Record>
std::optional<decltype(Record::value)> lastInputValue(const engine::DiscreteParameterInport& inport) noexcept
{
    const engine::EventBufferBase* buffer = inport.isConnected() ? inport.getBuffer() : nullptr;
    if (buffer == nullptr || buffer->getCount() == 0 || buffer->getElementSize() != sizeof(Record)) {
        return std::nullopt;
    }
    return static_cast<const engine::EventBuffer<Record>*>(buffer)->operator[](buffer->getCount() - 1u).value;
}

/// A modulation sample as the discrete nodes take it: one that is no finite number counts as 0.
inline float finiteModulation(float modulation) noexcept { return std::isfinite(modulation) ? modulation : 0.0f; }

/// The nearest whole value of value + modulation within [minimum, maximum]; minimum when maximum lies below it.
inline std::int32_t nearestWholeValue(std::int32_t value, float modulation, std::int32_t minimum,
                                      std::int32_t maximum) noexcept
{
    const double sum = std::floor(static_cast<double>(value) + finiteModulation(modulation) + 0.5);
    if (!(sum > minimum) || maximum < minimum) {
        return minimum;
    }
    return sum >= maximum ? maximum : static_cast<std::int32_t>(sum);
}

} // namespace kst::core
