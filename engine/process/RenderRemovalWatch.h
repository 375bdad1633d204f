// engine/process/RenderRemovalWatch.h — hears, while a task renders, that the front end removes it from the render
// queue. The removal is an edit the document thread applies only after the render, which runs inside one of its
// actions; so the project's response thread looks at each message as it arrives, and a removal of the rendering
// task's place in "queued_rendering_tasks" (or the emptying of the list) marks the render removed, which stops it
// within a block.
//
// Threads: arm and disarm on the document thread around one task's render; noteMessage on the response thread;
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

    /// The task at index of the list of document (its object id) renders from now on; not removed yet.
    void arm(std::int32_t documentId, std::int32_t index) noexcept;
    /// The task's render ended.
    void disarm() noexcept;
    /// Marks the render removed when message, or an item of it when it is a composite, takes the armed task out.
    void noteMessage(const orrery::core::ModelObject& message) noexcept;
    /// Whether the armed render's task was taken out.
    bool isRemoved() const noexcept
    {
        // Pairs with the release in noteRequest; a removal heard for an earlier render carries its generation.
        return mRemovedGeneration.load(std::memory_order_acquire) == mGeneration.load(std::memory_order_relaxed);
    }

private:
    void noteRequest(const orrery::core::ModelObject& request, int depth) noexcept;

    // Written by the document thread: the generation last, so that the response thread, which reads it first,
    // sees the document id and the index of the same arm.
    std::atomic<std::int32_t> mDocumentId{0};
    std::atomic<std::int32_t> mIndex{-1};
    std::atomic<std::uint64_t> mGeneration{1};
    // Written by the response thread: the generation of the render a removal was heard for.
    std::atomic<std::uint64_t> mRemovedGeneration{0};
};

} // namespace kst::core
