// engine/model/core/MultiNestedDeviceChainContainer.h — the holder of a list of nested device chains, for every
// list container below it (parallel and note-effect layers, drum pads, chain selectors): "nested_device_chains"
// is list 0 of its node, edit for edit. An inserted chain gets its node, made and initialised when it has none,
// before its add record; a removal and an emptying queue their records before the model lets go, an emptying also
// of an empty list. A container without a node queues nothing: its node, made later, builds list 0 from the model.
//
// Document thread only.
#pragma once

#include "engine/model/core/MultiNestedDeviceChainContainerBase.h"

#include <cstddef>
#include <cstdint>

namespace kst::core {

class MultiNestedDeviceChainContainer : public MultiNestedDeviceChainContainerBase {
public:
    static constexpr std::uint32_t CHAINS_LIST = 0;
    /// The most chains a container holds: its node's list has room for them from the start, so that the audio
    /// thread's inserts allocate nothing.
    static constexpr std::size_t MAX_NESTED_DEVICE_CHAINS = 256;
    /// From the node, once: it holds more chains than it runs (int32 chains, int32 the most it runs); the ones
    /// past that stay idle. Written here as one error line naming the container.
    static constexpr std::uint32_t CHAINS_PAST_LIMIT_MESSAGE = 0x10000003;

    using MultiNestedDeviceChainContainerBase::MultiNestedDeviceChainContainerBase;

    /// A chain past MAX_NESTED_DEVICE_CHAINS is refused, the list unchanged.
    void insertIntoNestedDeviceChains(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromNestedDeviceChains(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    void removeAllNestedDeviceChains() override;

    /// CHAINS_PAST_LIMIT_MESSAGE; the rest as an engine object's.
    void handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
};

} // namespace kst::core
