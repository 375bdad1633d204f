#include "engine/transport/TransportNodes.h"

#include "engine/model/core/NodeFactories.h"

#include "engine/graph/Context.h"

#include <algorithm>

namespace kst::core {

TransportNode::TransportNode(EngineObjectInterface* object)
    : ComponentNode(object), mTimeSignatures(new engine::TimeSignature[MAX_BLOCK_FRAMES]),
      mTicks(new engine::TransportTick[MAX_TICKS])
{
}

void TransportNode::processBlock(const engine::Context*, std::int32_t) noexcept
{
    // A stopped transport stays where it is; moving it is the transport subsystem's.
}

void TransportNode::fillContext(const engine::Context*, engine::Context& blockContext,
                                std::int32_t processingDelay) noexcept
{
    blockContext.transportPosition = mPositionFrames;
    blockContext.beatPositions[0] = engine::BeatTime::fromRaw(mBeatPosition);
    blockContext.beatPositions[1] = blockContext.beatPositions[0];
    blockContext.tempo = &mTempo;
    blockContext.secondsPerBeat = 60.0 / mTempo;
    blockContext.playing = mPlaying;
    blockContext.timeSignature = &engine::TimeSignature::getDefault();
    blockContext.processingDelay = processingDelay;
}

void TransportNode::fillTimeSignatures(const engine::Context& blockContext) noexcept
{
    // Without a time-signature value node the default holds at every frame.
    const std::uint32_t frames = std::min(blockContext.blockFrames, MAX_BLOCK_FRAMES);
    std::fill_n(mTimeSignatures.get(), frames, engine::TimeSignature::getDefault());
}

void TransportNode::collectTickEvents(const engine::Context&, bool) noexcept
{
    // A stopped transport reaches no grid tick.
}

void TransportNode::finishBlock(const engine::Context&) noexcept {}

void installTransportNodeFactories()
{
    installNodeFactories({
        {"kestrel_core.transport", newNodeOf<TransportNode>},
        {"kestrel_core.metronome", newNodeOf<MetronomeNode>},
        {"kestrel_core.midi_timecode_component", newNodeOf<MidiTimecodeComponentNode>},
        {"kestrel_core.midi_clock_master_component", newNodeOf<MidiClockMasterComponentNode>},
    });
}

} // namespace kst::core
