#include "engine/process/BounceProgressCallback.h"

#include "engine/process/RealtimeBounceRenderTask.h"
#include "engine/process/RenderRemovalWatch.h"

#include "engine/model/core/RenderingTask.h"
#include "engine/node/NodeManager.h"
#include "engine/recording/AudioRenderingOutput.h"
#include "engine/recording/EngineEnding.h"
#include "engine/transport/TransportNodes.h"

#include "engine/graph/BeatTime.h"

#include <cstring>

namespace kst::core {

BounceProgressCallback::BounceProgressCallback(RenderingTask& task, TransportNode& transport,
                                               std::vector<AudioRenderingOutput*> outputs, void* progressRecord)
    : mTask(task), mTransport(transport), mOutputs(std::move(outputs)), mProgressRecord(progressRecord),
      mStart(engine::BeatTime::fromBeats(task.getStartBeatTime()).getRaw()),
      mEnd(engine::BeatTime::fromBeats(task.getEndBeatTime()).getRaw())
{
}

bool BounceProgressCallback::isCancelled(const void* progressRecord) noexcept
{
    if (progressRecord == nullptr) {
        return false;
    }
    // The front end writes the word from its process; a copy reads it whatever its alignment.
    std::int32_t cancel = 0;
    std::memcpy(&cancel, static_cast<const std::uint8_t*>(progressRecord) + CANCEL_OFFSET, sizeof cancel);
    return cancel != 0;
}

bool BounceProgressCallback::isCancelled() const noexcept
{
    return isCancelled(mProgressRecord) || RenderRemovalWatch::instance().isRemoved();
}

std::int32_t BounceProgressCallback::getFramesToRender()
{
    const std::uint32_t blockFrames = mTransport.getBlockFrames();
    // A transport that does not move would never reach the end.
    if (!mTransport.isPlaying() || blockFrames == 0) {
        return -1;
    }
    const std::int64_t last = mTransport.getBeatAtBlockFrame(blockFrames - 1);
    addWarpMarkers();
    if (mCallCount % PROGRESS_INTERVAL == 0) {
        storeProgress(last);
    }
    ++mCallCount;
    // Offline the document thread renders, so the nodes' messages of the render are delivered here.
    NodeManager* manager = mRealtimeTask == nullptr ? NodeManager::running() : nullptr;
    if (manager != nullptr) {
        manager->deliverComponentMessages();
    }
    if (last >= mEnd) {
        return static_cast<std::int32_t>(mTransport.getFirstBlockFrameAtOrAfter(mEnd));
    }
    // The front end that would read the render is gone, or the process is ending: what has been rendered is
    // finished as a cancel finishes it, so that the document thread gets on to the ending.
    if (isCancelled() || EngineEnding::hasBegun()) {
        return -1;
    }
    mFramesRendered += blockFrames;
    return static_cast<std::int32_t>(blockFrames);
}

void BounceProgressCallback::addWarpMarkers()
{
    const engine::TransportTick* ticks = mTransport.getTicks();
    for (std::int32_t index = 0; index < mTransport.getTickCount(); ++index) {
        const std::int64_t beat = ticks[index].beatTime.getRaw();
        // A marker at every whole beat, whatever finer grid the time signature ticks in; the range's end is
        // marked once, by the outputs as they close.
        if (beat < mStart || beat >= mEnd || (beat & 0xFFFFFFFF) != 0) {
            continue;
        }
        const double beats = static_cast<double>(beat - mStart) / engine::BeatTime::ONE_BEAT;
        const auto frame = static_cast<double>(mFramesRendered + (ticks[index].sampleOffset >> 32));
        const double seconds = frame * mTransport.getSecondsPerFrame();
        if (mRealtimeTask != nullptr) {
            mRealtimeTask->postWarpMarker(beats, seconds);
            continue;
        }
        mTask.addWarpMarker(beats, seconds);
        for (AudioRenderingOutput* output : mOutputs) {
            output->addWarpMarker(beats, seconds);
        }
    }
}

void BounceProgressCallback::storeProgress(std::int64_t position) noexcept
{
    if (mProgressRecord == nullptr || mEnd <= mStart) {
        return;
    }
    const double progress = static_cast<double>(position - mStart) / static_cast<double>(mEnd - mStart);
    if (progress >= 0.0 && progress <= 1.0) {
        std::memcpy(mProgressRecord, &progress, sizeof progress);
    }
}

void BounceProgressCallback::positionTransport() noexcept
{
    mPositionBefore = mTransport.getPlaybackStartBeatTime();
    mTransport.prepareRendering();
}

void BounceProgressCallback::startTransport() noexcept
{
    mTransport.beginRendering(engine::BeatTime::fromRaw(mStart));
}

void BounceProgressCallback::stopTransport() noexcept
{
    mTransport.endRendering(engine::BeatTime::fromRaw(mPositionBefore));
}

} // namespace kst::core
