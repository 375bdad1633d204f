// engine/processors/AudioSwitcherProcessor.h — the switches of a boolean selector stream: the audio switcher
// routes input 0 (selector false) or input 1 (true) with sample accuracy, the fading switcher does so with a
// 10 ms linear crossfade that starts from wherever the previous one stands, and the event switch passes events
// while its gate is true. While the selector does not change (and no fade runs) the audio switchers copy
// nothing: their outport forwards to the selected input's outport. An unconnected input, or one of another
// width than the output, reads as silence; a selector without events keeps the state. Audio thread only; the
// audio switchers never allocate there, the event switch only when its output buffer grows.
#pragma once

#include "engine/graph/DynamicPortsProcessor.h"
#include "engine/graph/EventRecords.h"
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
    /// getOutport(0) without the call.
    Outport* getOutput() noexcept { return &mOutput; }

protected:
    /// The input's buffer, or silence for an unconnected input or one of another width than the output.
    const AudioBuffer& inputBuffer(std::uint32_t index) const noexcept;
    /// Hands the selected input on without copying. Only while a process function is chosen (a standard width).
    void forward(bool state) noexcept
    {
        const AudioInport& input = mInputs[state ? 1 : 0];
        const AudioBuffer* buffer = input.getBuffer();
        const bool readable = buffer != nullptr && buffer->getChannelCount() == static_cast<std::int32_t>(mChannels);
        mOutput.setNext(readable ? const_cast<Outport*>(input.getOutport()) : mSilence);
    }
    /// The selector's events when they are boolean records; a stream of another record size reads as none.
    const EventBufferBase* selectorValues() const noexcept
    {
        const EventBufferBase* events = mSelector.getBuffer();
        return events != nullptr && events->getElementSize() == sizeof(BoolEvent) ? events : nullptr;
    }
    std::uint32_t getChannels() const noexcept { return mChannels; }

    AudioInport mInputs[2];
    DiscreteParameterInport mSelector;
    ProxyAudioOutport mOutput;
    AudioOutport mInternal;
    /// The layout's, fixed when the switch is made.
    const std::uint32_t mChannels;
    /// The shared silence of that width; null for a width that chooses no process function.
    AudioOutport* const mSilence;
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
    /// The block at rest, for an owner that runs the switch in its own block without a call: while no fade runs
    /// and the selector changes nothing in this block, hands the selected input on as the chosen function would
    /// and returns true; otherwise leaves everything as it is and returns false, and the chosen function must
    /// run. Only while a process function is chosen.
    [[gnu::always_inline]] bool forwardAtRest() noexcept
    {
        bool state = false;
        if (!restsAt(state)) {
            return false;
        }
        settleAt(state);
        return true;
    }
    /// For an owner whose blocks stop running the switch: ends a fade on the selection in force and hands that
    /// input on as it is connected now, so that the output keeps neither a block the switch faded nor one a
    /// source it no longer reads made. Only while a process function is chosen.
    void settle() noexcept
    {
        mIncrement = 0.0f;
        settleAt(mState);
    }
    /// Whether the last run left the switch resting on its selection: no fade runs and the position is the
    /// selection's end. Only this switch's runs change that.
    bool isSettled() const noexcept { return mIncrement == 0.0f && mPosition == (mState ? 1.0f : 0.0f); }
    /// Whether the output already hands on the selected input as a block at rest would, that input read
    /// straight: connected to the outport that holds its buffer. An outport's own buffer is fixed when it is made, so this stands
    /// until the switch's next connect or run, whatever the source's run does: while it stands, a block at rest
    /// would only store the same forwarding again.
    bool forwardsSelectionStraight() const noexcept
    {
        const AudioInport& input = mInputs[mState ? 1 : 0];
        return readsStraight(mState) && mOutput.getNext() == input.getOutport() &&
               input.getBuffer()->getChannelCount() == static_cast<std::int32_t>(mChannels);
    }
    /// While set, every selector event jumps instead of fading; set and cleared by the owner only.
    void setSwitchImmediately(bool immediately) noexcept { mSwitchImmediately = immediately; }

private:
    /// Whether the block is at rest: no fade runs and the selector changes nothing; state is then the selection,
    /// the selector's last value or, without one, the one in force.
    [[gnu::always_inline]] bool restsAt(bool& state) const noexcept
    {
        const EventBufferBase* values = selectorValues();
        if (mIncrement != 0.0f || (values != nullptr && values->hasValueChange())) {
            return false;
        }
        state = values != nullptr && values->getCount() != 0
                    ? static_cast<const BoolEvent*>(values->getRecord(values->getCount() - 1u))->value != 0
                    : mState;
        return true;
    }
    /// Whether the input of state is connected straight to the outport that holds the buffer it reads.
    [[gnu::always_inline]] bool readsStraight(bool state) const noexcept
    {
        const AudioInport& input = mInputs[state ? 1 : 0];
        const AudioBuffer* buffer = input.getBuffer();
        return buffer != nullptr && input.getOutport()->getOwnBuffer() == buffer;
    }
    /// The block at rest on state: the output is the selected input itself, so the position is at its end. A
    /// pending jump waits for an event: a quiet block after stop must not turn the next switch into a fade.
    [[gnu::always_inline]] void settleAt(bool state) noexcept
    {
        mState = state;
        mPosition = state ? 1.0f : 0.0f;
        forward(state);
    }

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
