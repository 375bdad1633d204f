// engine/routing/tests/PortObserverTestNodes.h — what port observers are built over in tests and benchmarks: a
// helper whose record is memory the caller holds (null for none), and an observed node whose outports are the
// caller's.
#pragma once

#include "engine/graph/Outport.h"
#include "engine/node/ComponentNode.h"
#include "engine/node/SharedMemorySlotHolder.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace kst::core::tests {

class RecordHelper final : public ComponentNode, public SharedMemorySlotHolder {
public:
    explicit RecordHelper(void* record) noexcept : mRecord(record) {}
    void* getSlotAddress() const noexcept override { return mRecord; }

private:
    void* mRecord;
};

class OutportsNode final : public ComponentNode {
public:
    explicit OutportsNode(std::vector<engine::Outport*> outports) : mOutports(std::move(outports)) {}
    std::uint32_t getNumOutports() const override { return static_cast<std::uint32_t>(mOutports.size()); }
    engine::Outport* getOutport(std::uint32_t index) override
    {
        return index < mOutports.size() ? mOutports[index] : nullptr;
    }

private:
    std::vector<engine::Outport*> mOutports;
};

} // namespace kst::core::tests
