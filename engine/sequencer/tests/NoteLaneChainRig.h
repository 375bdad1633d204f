// engine/sequencer/tests/NoteLaneChainRig.h — a note lane sequencer chain played stand-alone, block by block: its
// inport reads a clip-event stream that the test writes per block (events at sample offsets, each with the
// transport's position there), clips are real clip nodes made from the core module's objects with playback events
// written as the front end writes them, and what outport 1 carries is gathered with its times in the run. Used by
// the chain's tests and benchmark.
#pragma once

#include "engine/sequencer/tests/NoteLaneFixture.h"
#include "engine/sequencer/tests/TrackSequencerHarness.h"

#include "engine/sequencer/ClipEventNodes.h"
#include "engine/sequencer/NoteLaneSequencerChain.h"

#include "engine/graph/ClipEvent.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/Outport.h"

#include <memory>
#include <vector>

namespace kst::sequencer_test {

/// A clip event of one block: the kind, the pair (value) and the sample offset; the rest as the test sets it.
struct ChainInput {
    std::uint32_t kind;
    std::int32_t pair;
    const core::ClipEventNode* clip = nullptr;
    std::uint32_t sample = 0;
    double crossfade = 0.0;
    double fadeOffset = 0.0;
    double fadeLength = 0.0;
    bool arrangement = false;
    bool crossfadePass = false;
    double startPosition = 0.0;
    /// The transport position the record carries; by default the transport's at the sample.
    const std::int64_t* beat = nullptr;
};

inline engine::BeatTime beatTimeOf(double beats)
{
    return engine::BeatTime::fromRaw(static_cast<std::int64_t>(beats * 4294967296.0));
}

class NoteLaneChainFixture : public NoteLaneFixture {
protected:
    NoteLaneChainFixture() : chain(std::make_unique<core::NoteLaneSequencerChain>(BlockTransport::MAX_FRAMES))
    {
        chain->connectInport(0, &mInput);
    }
    /// A new chain in place of the old one, connected alike.
    void renewChain()
    {
        chain = std::make_unique<core::NoteLaneSequencerChain>(BlockTransport::MAX_FRAMES);
        chain->connectInport(0, &mInput);
    }

    ~NoteLaneChainFixture() override
    {
        chain.reset();
        mClipNodes.clear();
    }

    /// A launcher or arrangement clip's node whose content plays events; an audio clip binds its audio starts
    /// to reference.
    core::ClipEventNode& clip(bool audio, const std::vector<core::PlaybackEvent>& events, double fadeIn = 0.0,
                              const orrery::core::ModelObject* reference = nullptr, double time = 0.0)
    {
        ClipSetup setup;
        setup.audio = audio;
        const auto object = makeClipObject(mModel, setup);
        clip_model::setDouble<core::TemporalEventClass::TimeAttributeDefinition>(*object, time);
        if (audio) {
            clip_model::setDouble<core::AudioNoteClipEventClass::FadeInTimeAttributeDefinition>(*object, fadeIn);
        }
        mClipObjects.push_back(object);
        auto* node = dynamic_cast<core::ClipEventNode*>(core::EngineObject::nodeOf(object.get()));
        mClipNodes.emplace_back(node);
        auto* content = dynamic_cast<const core::NoteClipContentTimelineNode*>(node->getContentNode());
        setEvents(const_cast<core::NoteClipContentTimelineNode&>(*content), events, reference);
        return *node;
    }

    /// One block of frames with the inputs at their samples (in order); its notes on outport 1 join mEmitted.
    const engine::Context& block(std::uint32_t frames, const std::vector<ChainInput>& inputs = {},
                                 bool started = false, bool stopped = false)
    {
        return block(frames, inputs.data(), inputs.size(), started, stopped);
    }

    /// The same with count inputs; no heap call once mEmitted has its room.
    const engine::Context& block(std::uint32_t frames, const ChainInput* inputs, std::size_t count,
                                 bool started = false, bool stopped = false)
    {
        auto& context = const_cast<engine::Context&>(mTransport.next(frames, started, stopped));
        context.mIsLoopEnabled = loopLength > 0;
        context.mLoopStart = 0;
        context.mLoopEnd = loopLength;
        auto& buffer = *mInput.getEvents<engine::ClipEvent>();
        buffer.clear();
        for (std::size_t index = 0; index < count; ++index) {
            buffer.add(record(context, inputs[index]));
        }
        chain->processLanes(context);
        const auto& notes = *static_cast<engine::EventOutport*>(chain->getOutport(1))->getEvents<engine::NoteEvent>();
        for (std::uint32_t index = 0; index < notes.getCount(); ++index) {
            const engine::NoteEvent& event = notes[index];
            mEmitted.push_back({mTransport.getBlockStart() * 256 + event.time, event.eventType, event.channel,
                                event.key, event.value, event.rampFrames});
        }
        return context;
    }

    static engine::ClipEvent record(const engine::Context& context, const ChainInput& input)
    {
        engine::ClipEvent event{};
        event.time = static_cast<std::int32_t>(input.sample << 8);
        event.beatTime = input.beat != nullptr ? engine::BeatTime::fromRaw(*input.beat)
                                               : context.beatTables[0][std::min(input.sample, context.blockFrames)];
        event.startPosition = beatTimeOf(input.startPosition);
        event.crossfadeLength = beatTimeOf(input.crossfade);
        event.fadeOffset = beatTimeOf(input.fadeOffset);
        event.fadeLength = beatTimeOf(input.fadeLength);
        event.target = const_cast<core::ClipEventNode*>(input.clip);
        event.auxiliary = engine::ClipEvent::getDefaultAuxiliary();
        event.kind = input.kind;
        event.value = input.pair;
        event.isArrangement = input.arrangement;
        event.isCrossfade = input.crossfadePass;
        return event;
    }

    /// The stereo frames that outport 0 holds after the last block.
    std::vector<float> mixed(std::uint32_t frames) const
    {
        const auto& buffer = *static_cast<engine::AudioOutport*>(chain->getOutport(0))->getBuffer();
        std::vector<float> samples;
        for (std::uint32_t i = 0; i < frames; ++i) {
            const std::uint32_t frame = buffer.isConstant() ? 0 : i;
            samples.push_back(buffer.getSamples()[2 * frame]);
            samples.push_back(buffer.getSamples()[2 * frame + 1]);
        }
        return samples;
    }

    std::unique_ptr<core::NoteLaneSequencerChain> chain;
    /// The transport's loop from beat 0, in beat time; 0: no loop.
    std::int64_t loopLength = 0;

    /// Disconnects the inport (and connects it again).
    void connect(bool connected)
    {
        chain->connectInport(0, connected ? &mInput : nullptr);
    }

private:
    engine::EventOutport mInput{std::make_unique<engine::EventBuffer<engine::ClipEvent>>(16)};
    std::vector<base::core::SmartPtr<orrery::core::ModelObject>> mClipObjects;
    std::vector<std::unique_ptr<core::EngineObjectNode>> mClipNodes;
};

} // namespace kst::sequencer_test
