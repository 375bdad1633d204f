// engine/sequencer/AutomationLaneControl.h — how an automation lane's chain starts and stops its sequencers: it
// writes start, stop and one-shot clip events into the clip-event outport of each sequencer, which reads them in
// the same block. Sequencer 0 plays the absolute automation (the arrangement's while it plays, else the current
// launcher clip's), 1 and 2 the clip's additive and multiplicative automation, which decimal and MIDI parameter
// values alone have. The chain's flags say which sequencers were started and are owed a stop.
//
// At the start of each block a chain picks up what plays without an event of its own: a new chain the playing
// arrangement, and every chain the current clip's automation that it does not play yet, at the clip's position
// (a lane added while a clip plays, or the arrangement stopping under a clip).
//
// Audio thread only, inside the automation lanes processor's block. Writing never allocates: a full outport drops
// the event and counts it.
#pragma once

#include "engine/graph/BeatTime.h"
#include "engine/graph/Context.h"

#include <cstdint>

namespace kst::core {

class AutomationLaneNode;
class AutomationLaneSequencerChainBase;
class AutomationLanesProcessor;
class ClipContentTimelineNode;
class ValueAtomNode;

/// Once per block, before any event: empties every sequencer's input, then starts what plays.
void beginLaneBlock(const AutomationLanesProcessor& processor, const engine::Context& context,
                    const AutomationLaneNode& lane, AutomationLaneSequencerChainBase& chain) noexcept;
/// For every event of the clip input: a launch or a clip's start starts the clip's automation for the lane's value,
/// a stop stops the sequencers that are owed one.
void handleLaneClipEvent(const AutomationLaneNode& lane, AutomationLaneSequencerChainBase& chain, std::int32_t time,
                         engine::BeatTime beatTime, const ClipContentTimelineNode* content,
                         engine::BeatTime startPosition, std::uint32_t kind, bool isArrangement) noexcept;
/// For every event of the arrangement input: its start, stop and locate, on the absolute sequencer.
void handleLaneArrangementEvent(AutomationLaneSequencerChainBase& chain, std::int32_t time, engine::BeatTime beatTime,
                                engine::BeatTime startPosition, std::uint32_t kind) noexcept;
/// At the block's end: runs the chain's sequencers and renders their values, delayed by the chain's delay, into
/// the lane's output and into valueNode (AutomationLaneRendering.cpp); then ends the chain's first block.
void finishLaneBlock(AutomationLaneSequencerChainBase& chain, const engine::Context& context,
                     ValueAtomNode* valueNode) noexcept;

} // namespace kst::core
