// engine/routing/PortObserverNodes.h — what each kind of port observer publishes, once per block after the
// document's graph has run, into its helper's record (written without locks; the front end may read figures, ring
// and index of different blocks):
//  - event port: int32 activity, 10 in a block whose buffer holds a record, one less in each block after, down to 0;
//  - discrete parameter: int32 value of record 0 (an int stream's value, a boolean stream's 0 or 1), 0 for
//    anything else or nothing observed;
//  - audio: four floats (mono {mean, mean, peak, peak}; wider {mean L, mean R, peak L, peak R} over the even and
//    odd interleaved values, peaks at least 0; 64-bit {x, y, x, y} of the first frame), a uint16 write index and a
//    ring of 1,024 int8 entries, one entry of channel 0 × 127 every 100 frames across blocks, and a uint8 flag set
//    while the buffer is constant.
// The counters and the write index live in the node; the records are only written.
//
// Made on the document thread; observe runs on the audio thread without locks or allocation.
#pragma once

#include "engine/routing/RoutingNodes.h"

#include <cstddef>
#include <cstdint>

namespace kst::core {

class EventPortObserverNode final : public PortObserverNode {
public:
    static constexpr std::size_t RECORD_BYTES = 4;
    static constexpr std::int32_t ACTIVE_BLOCKS = 10;

    using PortObserverNode::PortObserverNode;

    void observe(const engine::Context* context) override;
    std::int32_t getActivity() const noexcept { return mActivity; }

private:
    std::int32_t mActivity = 0;
};

class DiscreteParameterPortObserverNode final : public PortObserverNode {
public:
    static constexpr std::size_t RECORD_BYTES = 4;

    using PortObserverNode::PortObserverNode;

    void observe(const engine::Context* context) override;
};

class AudioPortObserverNode final : public PortObserverNode {
public:
    static constexpr std::size_t FIGURES_OFFSET = 0;
    static constexpr std::size_t INDEX_OFFSET = 16;
    static constexpr std::size_t RING_OFFSET = 18;
    static constexpr std::uint32_t RING_ENTRIES = 1024;
    static constexpr std::size_t CONSTANT_OFFSET = RING_OFFSET + RING_ENTRIES;
    static constexpr std::size_t RECORD_BYTES = CONSTANT_OFFSET + 1;
    static constexpr std::int64_t FRAMES_PER_ENTRY = 100;

    using PortObserverNode::PortObserverNode;

    void observe(const engine::Context* context) override;

private:
    std::int64_t mDecimation = 0;
    std::uint16_t mWriteIndex = 0;
};

} // namespace kst::core
