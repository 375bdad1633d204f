// engine/analysis/AnalysisNodes.h — the nodes of the project-wide analysis the front end reads from shared memory:
// the helper that holds the address of a slot of that memory (the engine status block, for the document's), and
// the cyclic buffer of int16 values (the block loads, for the document's CPU-load buffer).
//
// Document thread while built; audio thread once in the graph.
#pragma once

#include "engine/node/ComponentNode.h"

#include <cstdint>

namespace kst::core {

/// The node of "engine_shared_memory_helper": holds the address of its object's slot of the shared memory.
class EngineSharedMemoryHelperNode final : public ComponentNode {
public:
    explicit EngineSharedMemoryHelperNode(EngineObjectInterface* object) noexcept : ComponentNode(object) {}

    /// Takes the slot its object resolved. Document thread.
    void refresh() override;
    /// The helper's slot-address message: the new address, or null.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    /// Null while the front end assigned no slot, or one that could not be mapped.
    void* getSlotAddress() const noexcept { return mSlotAddress; }
    void setSlotAddress(void* address) noexcept { mSlotAddress = address; }

private:
    void* mSlotAddress = nullptr;
};

/// The node of "cyclic_buffer_analysis_component": a ring of int16 values in shared memory, its write position
/// (int32) at the start, which the front end reads at its own pace.
class CyclicBufferAnalysisComponentNode final : public ComponentNode {
public:
    explicit CyclicBufferAnalysisComponentNode(EngineObjectInterface* object) noexcept : ComponentNode(object) {}

    /// The ring: the int32 position, then capacity int16 values; null (or a capacity below 1) for none. The
    /// memory must stay mapped while the node may publish.
    void setSharedBuffer(void* buffer, std::int32_t capacity) noexcept;
    /// Whether the front end shows the buffer, and so whether the node publishes.
    void setPublishing(bool publishing) noexcept { mPublishing = publishing ? PUBLISHING : 0; }
    bool isPublishing() const noexcept { return mPublishing == PUBLISHING && mBuffer != nullptr; }

    /// Stores value at the write position, then that position at the ring's start, and moves on; nothing while
    /// not publishing. Audio thread.
    void publish(std::int16_t value) noexcept;

private:
    static constexpr std::int32_t PUBLISHING = 1;

    std::int32_t mPublishing = 0;
    unsigned char* mBuffer = nullptr;
    std::int32_t mPosition = 0;
    std::int32_t mCapacity = 0;
};

/// Installs the node factories of the classes above; once at start-up.
void installAnalysisNodeFactories();

} // namespace kst::core
