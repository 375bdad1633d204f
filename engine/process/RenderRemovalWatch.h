// engine/process/RenderRemovalWatch.h — hears, while a task renders, that the front end removes it from the render
// queue, or makes another project active. Both are edits the document thread applies only after the render, which
// runs inside one of its actions; so the response threads of the project and of the engine configuration look at
// each message as it arrives. A removal of the rendering task's place in "queued_rendering_tasks" (or the emptying
// of the list) marks the render removed, which stops it within a block; a new "active_document_service_id" marks
// the project gone, which also ends the queue.
//
// Threads: beginQueue, arm, disarm and endQueue on the document thread; noteMessage on the response threads;
// isRemoved on the thread that renders (the document thread offline, the audio thread in a realtime bounce).
#pragma once

#include <atomic>
#include <cstdint>

namespace orrery::core {
class ModelObject;
}

namespace kst::core {

class RenderRemovalWatch {
public:
    /// The one watch of the process: a process renders one task at a time.
    static RenderRemovalWatch& instance() noexcept;

    /// The queue of the project the configuration knows as projectServiceId is processed from now on.
    void beginQueue(std::int32_t projectServiceId) noexcept;
    /// The queue's processing ended: nothing is gone for a render outside the queue.
    void endQueue() noexcept
    {
        mProjectServiceId.store(0, std::memory_order_relaxed);
        mProjectGone.store(false, std::memory_order_relaxed);
    }
    /// The task at index of the list of document (its object id) renders from now on; not removed yet.
    void arm(std::int32_t documentId, std::int32_t index) noexcept;
    /// The task's render ended.
    void disarm() noexcept;
    /// Marks the render removed when message, or an item of it when it is a composite, takes the armed task out.
    void noteMessage(const orrery::core::ModelObject& message) noexcept;
    /// Whether the armed render's task was taken out, or its project is gone.
    bool isRemoved() const noexcept
    {
        // Pairs with the release in noteRequest; a removal heard for an earlier render carries its generation.
        return mRemovedGeneration.load(std::memory_order_acquire) == mGeneration.load(std::memory_order_relaxed) ||
               isProjectGone();
    }
    /// Whether another project was made active while the queue was processed.
    bool isProjectGone() const noexcept { return mProjectGone.load(std::memory_order_acquire); }

private:
    void noteRequest(const orrery::core::ModelObject& request, int depth) noexcept;

    // Written by the document thread: the generation last, so that the response thread, which reads it first,
    // sees the document id and the index of the same arm.
    std::atomic<std::int32_t> mDocumentId{0};
    std::atomic<std::int32_t> mIndex{-1};
    std::atomic<std::uint64_t> mGeneration{1};
    std::atomic<std::int32_t> mProjectServiceId{0};
    // Written by the response threads: the generation of the render a removal was heard for; the project's going.
    std::atomic<std::uint64_t> mRemovedGeneration{0};
    std::atomic<bool> mProjectGone{false};
};

} // namespace kst::core
