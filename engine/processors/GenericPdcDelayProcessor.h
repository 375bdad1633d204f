// engine/processors/GenericPdcDelayProcessor.h — delays an event stream by a whole number of frames, to align
// an event path with slower parallel paths (plug-in delay compensation). Events due beyond the current block wait
// in a ring of 16,384 slots, in arrival order; an event leaves at its frame plus the delay, the fraction of a
// frame dropped. With delay 0 it costs nothing: outport 0 is a proxy that hands the input's buffer on.
//
// Forms: <NoteEvent, EventOutport> ("N6engine24GenericPdcDelayProcessorINS_9NoteEventENS_12EventOutportEEE"),
// <BoolEvent, EventOutport> and <BoolEvent, DiscreteParameterOutport>; in the value-stream form the first value
// arrives undelayed at time 0 and the carried value never enters the ring.
//
// Delays come from reported latencies: makeDelayMessage builds message 0 with its ring off the audio thread, and
// handleMessage swaps it in without allocating, leaving any replaced ring in the record, which frees it wherever it
// is destroyed. A delay set to 0 lets the waiting events out at frame 0 of the next block, in order, before the
// stream passes through again. Messages, choices and processing run on the audio thread, without locks.
#pragma once

#include "engine/graph/Arguments.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>
#include <memory>

namespace engine {

template <typename E, typename O>
class GenericPdcDelayProcessor : public FixedPortsProcessor<GenericPdcDelayProcessor<E, O>> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 1;
    static constexpr std::uint32_t OUTPORT_COUNT = 1;
    /// One argument, the delay in frames (int32); a record from makeDelayMessage carries its ring as well.
    static constexpr std::uint32_t SET_DELAY_MESSAGE = 0;
    static constexpr std::int32_t MAX_DELAY = 1 << 20;
    static constexpr std::uint32_t RING_SLOTS = 16384;

    explicit GenericPdcDelayProcessor(const ProcessorPortLayout& layout);
    ~GenericPdcDelayProcessor() override;

    Inport* getInport(std::uint32_t index) override { return index == 0 ? &mInport : nullptr; }
    Outport* getOutport(std::uint32_t index) override { return index == 0 ? &mProxy : nullptr; }
    void refresh() override {}
    void onInportConnected(std::uint32_t index) override;
    void onInportDisconnected(std::uint32_t index) override;
    /// A record from makeDelayMessage takes its ring without allocating; a plain record sets the delay as
    /// setDelay does, except that a delay above MAX_DELAY is ignored there.
    void handleMessage(std::uint32_t messageId, Arguments* arguments) override;
    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions* options) override;

    /// Message 0 for a reported latency in frames (negative counts as 0), its ring built here. Off the audio
    /// thread; it holds nothing of a processor's own, so any processor of the form takes it. Throws
    /// base::core::RuntimeException above MAX_DELAY frames, std::bad_alloc.
    static std::unique_ptr<Arguments> makeDelayMessage(std::int32_t latency);
    /// Frames; allocates the ring when one is needed. Not for the audio thread. Throws
    /// base::core::RuntimeException above MAX_DELAY frames (the delay stays), std::bad_alloc.
    void setDelay(std::int32_t frames);
    /// Set by the delay-compensation atoms: the process function stays chosen while the ring is empty.
    void setKeepProcessFunc(bool keep);

    std::int32_t getDelay() const noexcept { return mDelay; }
    bool hasRing() const noexcept { return mRing != nullptr; }
    std::uint32_t getWaitingCount() const noexcept;
    /// Events dropped because the ring was full, since the processor was made.
    std::uint32_t getDroppedCount() const noexcept { return mDropped; }

private:
    struct Ring;
    class DelayMessage;

    /// Sets the delay, taking the ring from spare when one is needed; a ring no longer needed goes to spare.
    void applyDelay(std::int32_t frames, std::unique_ptr<Ring>& spare);
    bool isDelaying() const noexcept;
    void retarget() noexcept;
    void process(const Context* context);
    /// Starts the block of own's buffer: emptied, or the value in force kept.
    void beginOutput() noexcept;
    void take(const E& event);

    EventInport mInport;
    ProxyEventOutport mProxy;
    std::int32_t mDelay = 0;
    std::unique_ptr<Ring> mRing;
    O mOwn;
    bool mKeepProcessFunc = false;
    /// The delay went to 0 while events were waiting: they leave at the next block's start.
    bool mFlushing = false;
    std::uint32_t mDropped = 0;
};

} // namespace engine
