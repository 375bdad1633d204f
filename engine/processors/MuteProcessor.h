// engine/processors/MuteProcessor.h — switches a signal on and off from a value stream without clicks:
// each change starts a gain ramp over the full range in 20 ms, shaped by smoothstep (3g² − 2g³). While the
// gain rests and the value does not change, nothing is copied: the outport forwards to the input's outport
// (passing) or to the shared silent outport (muted). A block after one in which the processor did not run,
// and the first block, jump to the value without a ramp.
//
// Inports: 0 the signal, 1 the value stream (BoolEvent; the signal passes while the value equals the pass
// value, 0 until message 0 sets it). A forced mute shuts it whatever the stream says, with the same ramp. Outport 0
// a proxy. One- and two-channel layouts run; others stay silent.
// Runs on the audio thread and never allocates there.
#pragma once

#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>

namespace engine {

class MuteProcessor : public FixedPortsProcessor<MuteProcessor> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 2;
    static constexpr std::uint32_t OUTPORT_COUNT = 1;
    static constexpr std::uint32_t SIGNAL_INPORT = 0;
    static constexpr std::uint32_t VALUE_INPORT = 1;
    /// One argument: the pass value (int32, its low byte counts).
    static constexpr std::uint32_t SET_PASS_VALUE_MESSAGE = 0;

    /// Throws std::bad_alloc, and base::core::RuntimeException for an oversampling shift out of range.
    explicit MuteProcessor(const ProcessorPortLayout& layout);

    Inport* getInport(std::uint32_t index) override;
    Outport* getOutport(std::uint32_t index) override;
    void handleMessage(std::uint32_t messageId, Arguments* arguments) override;
    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions* options) override;

    float getGain() const noexcept { return mGain; }
    /// The gain the ramp is heading for.
    float getTargetGain() const noexcept { return mTarget; }

    /// While set, the processor fades to silence and stays silent, whatever its value stream says.
    void setForcedMute(bool forced) noexcept { mForcedMute = forced; }
    bool isForcedMute() const noexcept { return mForcedMute; }
    /// Points the outport at the shared silence for its channel count, for readers of a processor that stops
    /// running; its next block jumps to its value.
    void pointAtSilence() noexcept;

protected:
    void setPassValue(std::uint8_t value) noexcept { mPassValue = value; }

private:
    void process(const Context* context);
    /// Aims the ramp at the gain of want, from wherever the gain is.
    void aimAt(float want) noexcept;

    AudioInport mSignal;
    DiscreteParameterInport mValue;
    AudioOutport mOwn;
    ProxyAudioOutport mOutput;
    float mRampIncrement;
    float mTarget = 0.0f;
    float mStep = 0.0f;
    float mGain = 0.0f;
    std::uint64_t mLastBlock = 0;
    std::uint8_t mPassValue = 0;
    bool mForcedMute = false;
};

} // namespace engine
