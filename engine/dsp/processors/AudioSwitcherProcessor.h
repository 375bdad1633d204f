// engine/dsp/processors/AudioSwitcherProcessor.h — the switches of a boolean selector stream: the audio switcher
// routes input 0 (selector false) or input 1 (true) with sample accuracy, the fading switcher does so with a
// 10 ms linear crossfade that starts from wherever the previous one stands, and the event switch passes events
// while its gate is true. While the selector does not change (and no fade runs) the audio switchers copy
// nothing: their outport forwards to the selected input's outport. An unconnected input, or one of another
// width than the output, reads as silence; a selector without events keeps the state. Audio thread only; the
// audio switchers never allocate there, the event switch only when its output buffer grows.
#pragma once

#include "engine/graph/DynamicPortsProcessor.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>

namespace engine {

/// Inports 0 and 1 the inputs, 2 the selector (BoolEvent stream); outport 0 a proxy. The layout's first outport
/// code gives the channel count of all three audio ports.
class AudioSwitcherProcessor : public FixedPortsProcessor<AudioSwitcherProcessor> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 3;
    static constexpr std::uint32_t OUTPORT_COUNT = 1;
    static constexpr std::uint32_t SELECTOR_INPORT = 2;

    /// Throws std::bad_alloc, and base::core::RuntimeException for an oversampling shift out of range.
    explicit AudioSwitcherProcessor(const ProcessorPortLayout& layout);

    Inport* getInport(std::uint32_t index) override;
    Outport* getOutport(std::uint32_t index) override;
    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions* options) override;

    bool getState() const noexcept { return mState; }

protected:
    /// The input's buffer, or silence for an unconnected input or one of another width than the output.
    const AudioBuffer& inputBuffer(std::uint32_t index) const noexcept;
    /// Hands the selected input on without copying.
    void forward(bool state) noexcept;
    std::uint32_t getChannels() const noexcept { return mChannels; }

    AudioInport mInputs[2];
    DiscreteParameterInport mSelector;
    ProxyAudioOutport mOutput;
    AudioOutport mInternal;
    /// The layout's, fixed when the switch is made.
    const std::uint32_t mChannels;
    bool mState = false;

private:
    void process(const Context* context);
};

/// A switch fades for 10 ms; the first selector event after construction or after stop jumps, and every event
/// jumps while the owner holds the switch-immediately flag (a device whose engine is not ready yet).
class FadingAudioSwitcherProcessor final : public AudioSwitcherProcessor {
public:
    explicit FadingAudioSwitcherProcessor(const ProcessorPortLayout& layout);

    /// Two channels faded for a stereo output, else the first channel only.
    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions* options) override;
    void stop() override;

    float getPosition() const noexcept { return mPosition; }
    /// While set, every selector event jumps instead of fading; set and cleared by the owner only.
    void setSwitchImmediately(bool immediately) noexcept { mSwitchImmediately = immediately; }

private:
    template <std::uint32_t CHANNELS>
    void process(const Context* context);
    /// The block of a fade or a change of selection; apart, so that a block at rest stays a short call.
    template <std::uint32_t CHANNELS>
    [[gnu::noinline]] void fade(const Context& context, const EventBufferBase* events) noexcept;

    bool mJumpPending = true;
    bool mSwitchImmediately = false;
    float mPosition = 0.0f;
    float mIncrement = 0.0f;
    float mStep;
};

/// Inport 0 events (Event), inport 1 the gate (BoolEvent stream); outport 0 the events that fall where the gate
/// is true, judged at the start of their frame.
class EventSwitchProcessor final : public DynamicPortsProcessor {
public:
    /// Throws std::bad_alloc, and base::core::RuntimeException for a layout code that makes no port.
    explicit EventSwitchProcessor(const ProcessorPortLayout& layout);

    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions* options) override;

private:
    void process(const Context* context);
};

} // namespace engine
