/*
 * Places events along a block by counting down a phase that is kept in units of rate. Each frame
 * uses up the frequency, each event adds the rate, and an event falls where the accumulator runs
 * out. A constant pitch handles the block as one span, a varying one goes frame by frame, and both
 * leave the accumulator ready for the next block. The constructor reads the rate and makes room
 * for the events before process runs.
 */
#include "engine/processors/TimerProcessor.h"

#include "engine/processors/PortLayoutSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace engine {

namespace {

/// The float nearest to 1/12.
constexpr float SEMITONE = 0.083333336f;

EventBufferBase* eventsOf(Outport* outport) noexcept
{
    auto* events = dynamic_cast<EventOutport*>(outport);
    return events != nullptr ? events->getBuffer() : nullptr;
}

} // namespace

TimerProcessor::TimerProcessor(const ProcessorPortLayout& layout)
    : mRate(static_cast<float>(framesPerSecondAtShift(layout.oversamplingShift)))
{
    createPorts(layout);
    // One event per frame at most, and one more where the accumulator rounds: grown here, never in a block.
    if (EventBufferBase* events = eventsOf(getOutport(0))) {
        const std::uint32_t room = std::min<std::uint32_t>(getBlockFrames(layout.oversamplingShift) + 1u,
                                                           EventBufferBase::MAX_CAPACITY);
        // Appending is what raises the capacity, so the dummy records must be cleared afterwards;
        // a null return ends the loop early.
        while (events->getCapacity() < room && events->appendRecord() != nullptr) {
        }
        events->clear();
    }
}

ProcessableAndProcessFunc TimerProcessor::chooseProcessFunc(ProcessableOptions*)
{
    // mRate is set only at construction, so a processor built without a current engine stays
    // without a process function.
    if (!(mRate > 0.0f) || eventsOf(getOutport(0)) == nullptr) {
        return {};
    }
    return ProcessableAndProcessFunc::of(this, &TimerProcessor::process);
}

void TimerProcessor::addEvent(EventBufferBase& events, double time) noexcept
{
    void* record = events.appendRecord();
    if (record != nullptr) {
        // Truncates to whole 1/256 frames.
        const auto value = static_cast<std::int32_t>(time);
        std::memset(record, 0, events.getElementSize());
        std::memcpy(record, &value, sizeof(value));
    }
}

void TimerProcessor::process(const Context* context)
{
    // chooseProcessFunc has already ruled out a null buffer.
    EventBufferBase& events = *eventsOf(getOutport(0));
    events.clear();
    const std::uint32_t frames = context->blockFrames;
    const AudioBuffer* pitch = static_cast<const AudioInport*>(getInport(0))->getBuffer();
    if (pitch == nullptr) {
        pitch = AudioOutport::getSilentOutport(1)->getBuffer();
    }
    const float* samples = pitch->getSamples();
    const auto frequencyOf = [this](float p) { return std::min(440.0f * std::exp2((p - 69.0f) * SEMITONE), mRate); };
    if (pitch->isConstant()) {
        // A NaN would enter the accumulator and stay there, ending all later events.
        if (!std::isfinite(samples[0])) {
            return;
        }
        const double frequency = frequencyOf(samples[0]);
        const double span = frequency * frames;
        // At 48000 and 440 Hz, 64 frames span 28160: an event at 0, then 48000 − 28160 = 19840 is
        // carried. The next block's event falls at 19840 / 440 = 45.09 frames, time 11543. A zero
        // frequency never enters the loop, so nothing divides by zero.
        while (mAccumulator < span) {
            addEvent(events, mAccumulator / frequency * 256.0);
            mAccumulator += mRate;
        }
        mAccumulator -= span;
        return;
    }
    const auto stride = static_cast<std::size_t>(pitch->getStride());
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        const float p = samples[frame * stride];
        if (!std::isfinite(p)) {
            continue;
        }
        const double frequency = frequencyOf(p);
        // As the frequency is capped at the rate, this adds at most one event per frame.
        while (mAccumulator < frequency) {
            addEvent(events, (mAccumulator / frequency + frame) * 256.0);
            mAccumulator += mRate;
        }
        mAccumulator -= frequency;
    }
}

} // namespace engine
