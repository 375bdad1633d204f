// engine/process/BounceProgressCallback.h — what drives the render of one rendering task: it tells the engine how
// many frames of each block belong to the render, ends it at the range's end, at the front end's cancel or when the front end removes the task, writes
// the progress the front end reads, and marks the beat grid in the outputs and toward the front end. It also
// positions, starts and stops the transport for the render.
//
// The thread that renders: the document thread offline, while the audio thread leaves the project alone; the
// audio thread in a realtime bounce, which then marks the grid through its task.
#pragma once

#include "engine/graph/Engine.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kst::core {

class AudioRenderingOutput;
class RealtimeBounceRenderTask;
class RenderingTask;
class TransportNode;

class BounceProgressCallback final : public engine::Engine::RenderFinishedCallback {
public:
    /// The progress record in the front end's shared memory: the progress (double, 0 … 1) at offset 0, the
    /// front end's cancel word (int32, non-zero to cancel) at CANCEL_OFFSET.
    static constexpr std::size_t PROGRESS_RECORD_SIZE = 16;
    static constexpr std::size_t CANCEL_OFFSET = 8;
    /// Progress is written every this many blocks.
    static constexpr std::int32_t PROGRESS_INTERVAL = 32;

    /// A render of task's range (start and end already checked: finite, in the transport's range, end not
    /// before start) with the transport node (not owned; it must outlive the render), into outputs (not owned),
    /// with the progress record at progressRecord (null: none; otherwise PROGRESS_RECORD_SIZE bytes).
    BounceProgressCallback(RenderingTask& task, TransportNode& transport, std::vector<AudioRenderingOutput*> outputs,
                           void* progressRecord);

    /// Frames of the block just processed that belong to the render: all of them before the range's end, the
    /// frames before it in the block that reaches it, 0 after it; -1 when the front end cancels.
    std::int32_t getFramesToRender() override;

    /// Remembers the transport's playback start, to which the render returns it.
    void positionTransport() noexcept;
    /// The render's start: the transport plays from the range's start as a render drives it.
    void startTransport() noexcept;
    /// The render's end: the transport stops at the playback start it had before the render.
    void stopTransport() noexcept;

    /// Whether the progress record's cancel word is set (false without a record), or the front end removed the
    /// task from the queue.
    bool isCancelled() const noexcept;
    static bool isCancelled(const void* progressRecord) noexcept;
    RenderingTask& getTask() const noexcept { return mTask; }

    /// Makes the render a realtime bounce by task (not owned; it must outlive the render): the grid goes through
    /// the task, and nothing touches the document. Called by the task as it is made, before the render.
    void setRealtimeTask(RealtimeBounceRenderTask* task) noexcept { mRealtimeTask = task; }

private:
    /// The grid ticks of the block in the range: toward the front end and into every output.
    void addWarpMarkers();
    void storeProgress(std::int64_t position) noexcept;

    RenderingTask& mTask;
    TransportNode& mTransport;
    const std::vector<AudioRenderingOutput*> mOutputs;
    void* const mProgressRecord;
    RealtimeBounceRenderTask* mRealtimeTask = nullptr;
    /// 32.32 beats.
    const std::int64_t mStart;
    const std::int64_t mEnd;
    std::int64_t mPositionBefore = 0;
    std::int32_t mCallCount = 0;
    std::int64_t mFramesRendered = 0;
};

} // namespace kst::core
