// engine/sequencer/AutomationLaneRendering.h — the rendering step of one lane chain, from the events its sequencers
// gave this block on: finishLaneBlock (AutomationLaneControl.h) runs the sequencers and then these; tests and the
// benchmark hand them the events directly. busy: whether a sequencer plays or an interpolator of lanes 0 and 1
// ramps (the rest of the busy test is theirs). True when the lane rendered the block.
//
// Audio thread only, inside the automation lanes processor's block; never allocates.
#pragma once

#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"

namespace engine {
struct Context;
}

namespace kst::core {

class FloatAutomationLaneSequencerChain;
class FloatLaneTarget;
template <typename T>
class DiscreteLaneTarget;

/// events[k]: lane k's sequencer output; null for none.
bool renderFloatLaneEvents(FloatAutomationLaneSequencerChain& chain, const engine::Context& context,
                           FloatLaneTarget& node,
                           const engine::EventBuffer<engine::InterpolatedAutomationEvent<float>>* const (&events)[3],
                           bool busy) noexcept;

/// Chain: the boolean, enumeration or time-signature chain.
template <typename Chain>
bool renderDiscreteLaneEvents(Chain& chain, const engine::Context& context,
                              DiscreteLaneTarget<typename Chain::Value>& node,
                              const engine::EventBuffer<engine::AutomationEvent<typename Chain::Value>>& events,
                              bool busy) noexcept;

} // namespace kst::core
