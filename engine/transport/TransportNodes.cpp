#include "engine/transport/TransportNodes.h"

#include "engine/audio_io/AudioHostApiIoDevice.h"
#include "engine/model/core/NodeFactories.h"
#include "engine/node/NodeManager.h"

#include "engine/graph/Context.h"
#include "engine/graph/Engine.h"

#include <algorithm>
#include <cmath>

namespace kst::core {

namespace {

/// The first whole beat (32.32) at or after beat.
std::int64_t firstWholeBeatFrom(std::int64_t beat) noexcept
{
    const std::int64_t whole = beat >> 32; // floor, also below 0
    return (whole << 32) < beat ? whole + 1 : whole;
}

/// The running engine's device while its audio thread lives; null otherwise, or for a device of no host API.
preferences::AudioHostApiIoDevice* liveDevice() noexcept
{
    const engine::Engine* engine = engine::Engine::getCurrent();
    engine::IoDevice* device = engine != nullptr ? engine->findDevice() : nullptr;
    if (device == nullptr || device->hasAudioThreadDied()) {
        return nullptr;
    }
    return dynamic_cast<preferences::AudioHostApiIoDevice*>(device);
}

} // namespace

TransportNode::TransportNode(EngineObjectInterface* object)
    : ComponentNode(object), mTimeSignatures(new engine::TimeSignature[MAX_BLOCK_FRAMES]),
      mTicks(new engine::TransportTick[MAX_TICKS])
{
}

void TransportNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    switch (messageId) {
    case STOP_REQUEST_MESSAGE:
        if (!mPlaying) {
            break;
        }
        if (preferences::AudioHostApiIoDevice* device = liveDevice()) {
            device->stopTransport(*this);
        } else {
            stop();
        }
        break;
    case READY_TO_START_MESSAGE:
        if (preferences::AudioHostApiIoDevice* device = liveDevice()) {
            device->startTransport(*this);
        } else {
            play();
        }
        break;
    default:
        ComponentNode::handleMessage(messageId, arguments);
        break;
    }
}

void TransportNode::play() noexcept
{
    startPlayback();
    tellObject(STARTED_MESSAGE);
}

void TransportNode::stop() noexcept
{
    stopPlayback();
    tellObject(STOPPED_MESSAGE);
}

void TransportNode::tellObject(std::uint32_t messageId) const noexcept
{
    if (getObject() != nullptr) {
        NodeManager::sendMessageToComponent(getObject(), messageId, nullptr);
    }
}

void TransportNode::processBlock(const engine::Context* engineContext, std::int32_t) noexcept
{
    mSampleRate = engineContext->sampleRate;
    mBlockFrames = engineContext->blockFrames;
    mBlockFirstFrame = mFramesPlayed;
    mBlockStartBeat = mBeatPosition;
    mBlockEndBeat = mPlaying ? beatAtFramePlayed(mFramesPlayed + mBlockFrames) : mBeatPosition;
}

double TransportNode::beatsPerFrame() const noexcept
{
    return mPlaying && mSampleRate > 0.0 ? mTempo / (60.0 * mSampleRate) * engine::BeatTime::ONE_BEAT : 0.0;
}

std::int64_t TransportNode::beatAtFramePlayed(std::uint64_t frame) const noexcept
{
    return mPlayStartBeat + std::llround(static_cast<double>(frame) * beatsPerFrame());
}

void TransportNode::setPosition(engine::BeatTime beat) noexcept
{
    mBeatPosition = beat.getRaw();
    mBlockStartBeat = mBeatPosition;
    mBlockEndBeat = mBeatPosition;
    mPlayStartBeat = mBeatPosition;
    mFramesPlayed = 0;
    mBlockFirstFrame = 0;
    const double frames = static_cast<double>(mBeatPosition) / engine::BeatTime::ONE_BEAT * 60.0 / mTempo * mSampleRate;
    mPositionFrames = frames > 0.0 ? static_cast<std::uint64_t>(std::llround(frames)) : 0;
}

void TransportNode::startPlayback() noexcept
{
    mPlayStartBeat = mBeatPosition;
    mFramesPlayed = 0;
    mBlockFirstFrame = 0;
    mPlaying = true;
}

std::int64_t TransportNode::getBeatAtBlockFrame(std::uint32_t frame) const noexcept
{
    return mPlaying ? beatAtFramePlayed(mBlockFirstFrame + frame) : mBlockStartBeat;
}

std::uint32_t TransportNode::getFirstBlockFrameAtOrAfter(std::int64_t beat) const noexcept
{
    if (mBlockStartBeat >= beat) {
        return 0;
    }
    const double step = beatsPerFrame();
    if (step <= 0.0) {
        return mBlockFrames;
    }
    // The estimate can be a frame off by the rounding of the positions; the positions themselves decide.
    const double estimate = std::ceil(static_cast<double>(beat - mBlockStartBeat) / step);
    auto frame = static_cast<std::uint32_t>(std::clamp(estimate, 1.0, static_cast<double>(mBlockFrames)));
    while (frame > 1 && getBeatAtBlockFrame(frame - 1) >= beat) {
        --frame;
    }
    while (frame < mBlockFrames && getBeatAtBlockFrame(frame) < beat) {
        ++frame;
    }
    return frame;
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
    // A stopped transport reaches no grid tick; a playing one reaches one at every beat of 4/4.
    if (!mPlaying) {
        return;
    }
    const double step = beatsPerFrame();
    for (std::int64_t beat = firstWholeBeatFrom(mBlockStartBeat);
         (beat << 32) < mBlockEndBeat && mTickCount < static_cast<std::int32_t>(MAX_TICKS); ++beat) {
        const std::int64_t position = beat << 32;
        const std::uint32_t frame = getFirstBlockFrameAtOrAfter(position);
        // How far before that frame the beat falls, as the fraction -1 ... 0 of a frame.
        const double fraction =
            std::clamp(static_cast<double>(position - getBeatAtBlockFrame(frame)) / step, -1.0, 0.0);
        engine::TransportTick& tick = mTicks[static_cast<std::size_t>(mTickCount++)];
        tick.beatTime = engine::BeatTime::fromRaw(position);
        tick.measure = static_cast<std::int32_t>(beat >= 0 ? beat / 4 : (beat - 3) / 4);
        tick.beat = static_cast<std::int16_t>(beat - std::int64_t{tick.measure} * 4);
        tick.tick = 0;
        tick.sampleOffset = (static_cast<std::int64_t>(frame) << 32) +
                            static_cast<std::int64_t>(fraction * engine::BeatTime::ONE_BEAT);
        tick.grooveAccent = 0.0f;
    }
}

void TransportNode::finishBlock(const engine::Context&) noexcept
{
    if (mPlaying) {
        mFramesPlayed += mBlockFrames;
        mPositionFrames += mBlockFrames;
        mBeatPosition = mBlockEndBeat;
    }
}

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
