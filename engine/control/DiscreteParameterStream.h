// engine/control/DiscreteParameterStream.h — what the boolean and integer value nodes share about the stream they
// write: an outport with room made once for one event per frame of the engine's largest block plus the carried
// head, the emit test (an event only where the value changes, unless forced), the last event an inport reads,
// and the nearest whole value of a modulated sample.
//
// Audio thread once in the graph, except construction (document thread).
#pragma once

#include "engine/control/EventsAs.h"

#include "engine/modulation/DeviceModulationMappingNode.h"

#include "engine/node/NodeChildContainer.h"

#include "engine/dsp/AudioBuffer.h"

#include "engine/graph/Context.h"
#include "engine/graph/Engine.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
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
    /// emit for a stream that is never forced.
    template <typename V>
    void emit(std::int32_t time, V value, V& lastEmitted) noexcept
    {
        bool forced = false;
        emit(time, value, lastEmitted, forced);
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
    const engine::EventBuffer<Record>* buffer = eventsAs<Record>(inport.isConnected() ? inport.getBuffer() : nullptr);
    if (buffer == nullptr || buffer->getCount() == 0) {
        return std::nullopt;
    }
    return (*buffer)[buffer->getCount() - 1u].value;
}

/// Connects inport to outport, or disconnects it for a null outport; whether it is connected now.
inline bool reconnect(engine::DiscreteParameterInport& inport, const engine::Outport* outport) noexcept
{
    if (outport == nullptr) {
        inport.disconnect();
        return false;
    }
    inport.connect(outport);
    return true;
}

/// The events a discrete node plays this block: its user input, else (unless the recorder overrides it) the
/// automation its chain rendered; null without, or for a buffer of other records.
template <typename Event, typename Node>
const engine::EventBuffer<Event>* discreteEventsToPlay(const Node& node) noexcept
{
    const engine::EventBuffer<Event>* events = eventsAs<Event>(node.untypedEventsToPlay());
    return events != nullptr && events->getCount() > 0 ? events : nullptr;
}

/// Frees what engine::AudioBuffer::allocate made.
struct FreeModulationBuffer {
    void operator()(engine::AudioBuffer* buffer) const noexcept { std::free(buffer); }
};
/// One channel of the largest block, where a discrete node or voice sums its modulation.
using ModulationBuffer = std::unique_ptr<engine::AudioBuffer, FreeModulationBuffer>;
inline ModulationBuffer makeModulationBuffer()
{
    return ModulationBuffer(engine::AudioBuffer::allocate(engine::Engine::MAX_BLOCK_FRAMES, 1));
}

/// target := 0, then every enabled mapping of the polyphony asked for, summed over the block: the shared ones
/// once for the node, or a voice's own; whether any mapping was applied.
inline bool sumModulation(const SharedNodeChildContainer<DeviceModulationMappingNode>& mappings,
                          const engine::Context& context, bool polyphonic, std::uint32_t voice,
                          engine::AudioBuffer& target) noexcept
{
    target.setConstant(0.0f);
    bool applied = false;
    for (std::size_t index = 0; index < mappings.size(); ++index) {
        DeviceModulationMappingNode& mapping = *mappings.at(index);
        if (!mapping.getSettings().enabled || mapping.getSettings().polyphonic != polyphonic) {
            continue;
        }
        if (polyphonic) {
            applyModulationMappingToVoice(mapping, context, voice, target);
        } else {
            applyModulationMappingToValue(mapping, context, target);
        }
        applied = true;
    }
    return applied;
}

/// A modulation sample as the discrete nodes take it: one that is no finite number counts as 0.
inline float finiteModulation(float modulation) noexcept { return std::isfinite(modulation) ? modulation : 0.0f; }

/// The range of nearestWholeValue with its conversions made once, for a block's frames.
struct WholeValueRange {
    WholeValueRange(std::int32_t minimum, std::int32_t maximum) noexcept
        : minimum(minimum), maximum(maximum), low(minimum), high(maximum), empty(maximum < minimum)
    {
    }
    /// The nearest whole value of value + modulation within the range; minimum when maximum lies below it.
    std::int32_t nearest(double value, float modulation) const noexcept
    {
        const double sum = std::floor(value + finiteModulation(modulation) + 0.5);
        if (!(sum > low) || empty) {
            return minimum;
        }
        return sum >= high ? maximum : static_cast<std::int32_t>(sum);
    }

    std::int32_t minimum;
    std::int32_t maximum;
    double low;
    double high;
    bool empty;
};

/// The nearest whole value of value + modulation within [minimum, maximum]; minimum when maximum lies below it.
inline std::int32_t nearestWholeValue(std::int32_t value, float modulation, std::int32_t minimum,
                                      std::int32_t maximum) noexcept
{
    return WholeValueRange(minimum, maximum).nearest(value, modulation);
}

/// Whether a switch at base is on once push modulates it: an off switch turns on at threshold, an on one turns off
/// below -threshold, so a push that just reaches the threshold does not flip it back and forth.
inline bool switchedBy(bool base, float push, float threshold) noexcept
{
    push = finiteModulation(push);
    return base ? push > -threshold : push >= threshold;
}

} // namespace kst::core
