// engine/recording/RecordingNodes.h — the nodes of what recordings need of the project besides their tracks.
//
// Document thread while built; audio thread once in the graph.
#pragma once

#include "base/core/String.h"
#include "engine/node/ComponentNode.h"

#include <atomic>
#include <cstdint>

namespace kst::core {

/// The node of "engine_recorded_file_name_provider": names the files recordings write. It keeps the base name and
/// the number as the provider held them when the node was made; later changes of the provider do not reach it,
/// so a node made after a reopen starts from the provider's new values.
class EngineRecordedFileNameProviderNode final : public ComponentNode {
public:
    EngineRecordedFileNameProviderNode(EngineObjectInterface* object, const base::core::String& baseName,
                                       std::int32_t recordingNumber) noexcept
        : ComponentNode(object), mBaseName(baseName), mCounter(recordingNumber)
    {
    }

    /// The first part of every file name. Never changes while the node lives.
    const base::core::String& getBaseName() const noexcept { return mBaseName; }
    /// The number of a new file: one more than the last one handed out, so recorders that share the provider
    /// never get the same number (it wraps past the int32 range).
    /// Thread-safe: yes. Realtime-safe: yes.
    std::int32_t takeRecordingNumber() noexcept
    {
        // Relaxed: only the uniqueness of the numbers matters, which the one atomic operation gives.
        const auto previous = static_cast<std::uint32_t>(mCounter.fetch_add(1, std::memory_order_relaxed));
        return static_cast<std::int32_t>(previous + 1u);
    }

private:
    const base::core::String mBaseName;
    std::atomic<std::int32_t> mCounter;
};

/// Installs the node factories of the classes above and of the track recorder; once at start-up.
void installRecordingNodeFactories();

} // namespace kst::core
