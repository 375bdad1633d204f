// engine/graph/DynamicPortsProcessor.h — the base of processors whose ports follow a port layout given at run
// time: createPorts builds one inport per inport code and one outport per outport code, and the processor
// tracks whether every inport that must be connected is (its readiness), so the node layer runs it only then.
#pragma once

#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace engine {

class DynamicPortsProcessor : public Processor {
public:
    ~DynamicPortsProcessor() override;

    Inport* getInport(std::uint32_t index) override;
    Outport* getOutport(std::uint32_t index) override;
    std::uint32_t getNumInports() const override { return static_cast<std::uint32_t>(mInports.size()); }
    std::uint32_t getNumOutports() const override { return static_cast<std::uint32_t>(mOutports.size()); }

    /// True when every inport is connected or optional.
    bool areInportsReady() const override { return mReady; }
    void onInportConnected(std::uint32_t index) override;
    void onInportDisconnected(std::uint32_t index) override;

    /// Appends the ports of the layout, each outport with a buffer of getOutportBufferSize frames, then
    /// computes readiness. A layout with an inport code that makes no port throws base::core::RuntimeException
    /// before any port is made, except EMPTY_PORT_CODE, which leaves an empty entry as outport codes that make
    /// no port do. Throws std::bad_alloc.
    virtual void createPorts(const ProcessorPortLayout& layout);
    /// The ports of one voice of a polyphonic processor; none in the base.
    virtual Inport* getVoiceInport(std::uint32_t port, std::uint32_t voice);
    virtual Outport* getVoiceOutport(std::uint32_t port, std::uint32_t voice);
    /// Frames for the buffer of an outport; the base keeps the default (one chunk at the layout's shift).
    virtual std::uint32_t getOutportBufferSize(std::uint32_t outport, std::uint32_t defaultFrames,
                                               std::uint32_t oversamplingShift);

private:
    void updateReadiness();

    std::vector<std::unique_ptr<Inport>> mInports;
    std::vector<std::unique_ptr<Outport>> mOutports;
    bool mReady = false;
};

} // namespace engine
