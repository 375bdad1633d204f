// engine/processors/FixedDelayProcessor.h — delays audio by a whole number of frames, to align a path with a
// slower one. It costs nothing while it has nothing to do: with no delay, or once switched off and flushed, its
// outport forwards to the input's outport; a constant input that fills the line gives a constant output, and a
// constant input only writes the part of the line that does not hold it yet. Switching off keeps the delay
// running for one more delay's worth of frames, so the delayed tail still comes out; switching on again after
// that starts from silence.
//
// Inport 0 the signal, outport 0 a proxy; the channel count is the layout's first outport code's. Delays come
// from reported latencies: makeDelayMessage builds message 0 with its line off the audio thread, handleMessage
// swaps the line in without allocating and leaves the replaced line in the record, which frees it with itself
// wherever it is destroyed. Messages, choices and processing run on the audio thread, without locks.
#pragma once

#include "engine/dsp/SampleDelay.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>
#include <memory>

namespace engine {

class FixedDelayProcessor : public FixedPortsProcessor<FixedDelayProcessor> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 1;
    static constexpr std::uint32_t OUTPORT_COUNT = 1;
    /// One argument, the delay in frames (int32); a record from makeDelayMessage carries its line as well.
    static constexpr std::uint32_t SET_DELAY_MESSAGE = 0;
    static constexpr std::int32_t MAX_DELAY = 1 << 20;

    /// Throws std::bad_alloc, and base::core::RuntimeException for an oversampling shift out of range.
    explicit FixedDelayProcessor(const ProcessorPortLayout& layout);
    ~FixedDelayProcessor() override;

    Inport* getInport(std::uint32_t index) override;
    Outport* getOutport(std::uint32_t index) override;
    void onInportConnected(std::uint32_t index) override;
    void onInportDisconnected(std::uint32_t index) override;
    /// A record from makeDelayMessage takes its line without allocating; any other sets the delay as
    /// setDelay does, except that a delay above MAX_DELAY is ignored there.
    void handleMessage(std::uint32_t messageId, Arguments* arguments) override;
    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions* options) override;

    /// Message 0 for a reported latency in frames, its line built here (negative counts as 0). Off the audio
    /// thread. Throws base::core::RuntimeException above MAX_DELAY frames, std::bad_alloc.
    std::unique_ptr<Arguments> makeDelayMessage(std::int32_t latency) const;
    /// The same message for a processor of channels channels, built without one (channels 0: no line).
    static std::unique_ptr<Arguments> makeDelayMessage(std::int32_t latency, std::uint32_t channels);

    /// Frames; a new value starts from a silent line, which this allocates. Not for the audio thread. Throws
    /// base::core::RuntimeException above MAX_DELAY frames (the delay stays), std::bad_alloc.
    void setDelay(std::int32_t frames);
    void setEnabled(bool enabled);

    std::int32_t getDelay() const noexcept { return mDelay; }
    bool isEnabled() const noexcept { return mEnabled; }
    std::uint32_t getChannels() const noexcept;

private:
    class DelayMessage;

    /// Installs the line (null for no delay) for the delay; the old line is returned to the caller.
    std::unique_ptr<SampleDelay> replaceLine(std::int32_t frames, std::unique_ptr<SampleDelay> line);
    template <std::uint32_t CHANNELS>
    void process(const Context* context);

    AudioInport mInput;
    ProxyAudioOutport mOutput;
    std::int32_t mDelay = 0;
    std::int32_t mFlushCountdown = 0;
    std::unique_ptr<SampleDelay> mLine;
    AudioOutport mInternal;
    bool mEnabled = false;
};

} // namespace engine
