// engine/graph/Processor.h — the processables that do the signal work of the graph: each has inports that read
// the outports of other processors and outports that own the buffers it fills. Processors with a layout fixed
// by their class hold their ports as members (FixedPortsProcessor); those whose ports follow a port layout
// given at run time hold them in vectors (DynamicPortsProcessor). A processor is built with its started flag
// set and is connected, chosen for and run on the audio thread as every processable is.
#pragma once

#include "engine/graph/Processable.h"

#include <cstdint>

namespace engine {

class Inport;

class Processor : public Processable {
public:
    /// Connects inport index to the outport; when the buffer seen through the inport changed, calls
    /// onInportConnected.
    void connectInport(std::uint32_t index, const Outport* outport) override;
    /// Disconnects inport index, then calls onInportDisconnected.
    void disconnectInport(std::uint32_t index);

    virtual bool areInportsReady() const;
    virtual bool isPolyphonicExpander() const;
    virtual bool isPolyphonicReducer() const;
    /// Null for an index it does not have.
    virtual Inport* getInport(std::uint32_t index) = 0;
    virtual void onInportConnected(std::uint32_t index);
    virtual void onInportDisconnected(std::uint32_t index);
    /// An optional inport may stay unconnected.
    virtual bool isInportOptional(std::uint32_t index) const;
    virtual std::uint32_t getNumInports() const = 0;
    virtual std::uint32_t getNumOutports() const = 0;

    /// Frames of one processing chunk at the given oversampling shift: the current engine's internal block
    /// size << shift, 0 while there is no engine. Computed in 64-bit arithmetic: a count beyond 32 bits throws
    /// std::bad_alloc, a shift above Context::MAX_OVERSAMPLING_SHIFT base::core::RuntimeException.
    static std::uint32_t getBlockFrames(std::uint8_t oversamplingShift);

protected:
    Processor() noexcept { setStarted(true); }
};

/// The base of a processor P whose ports are members: P declares the constants INPORT_COUNT and OUTPORT_COUNT
/// and answers getInport, getOutport (null beyond the last port) and isInportOptional.
template <typename P>
class FixedPortsProcessor : public Processor {
public:
    std::uint32_t getNumInports() const override { return P::INPORT_COUNT; }
    std::uint32_t getNumOutports() const override { return P::OUTPORT_COUNT; }
};

} // namespace engine
