/*
 * Applies a stored constant to audio, or emits it as audio or as events, and parks a processor
 * once its output can no longer change. A message passes through messageValue into the stored
 * value, and wake puts a sleeping processor back to work, so the next processf sees the new value.
 * The add and multiply processors first ask matchingInput for an input they can use. The event
 * processor needs two blocks per value, one to emit it and one to age it into the carried value,
 * before it sleeps.
 */
#include "engine/atoms/ConstantAtomProcessors.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/PortTypeCode.h"

namespace kst::common_atoms {

namespace {

/// The message's one value as T, by its tag: false for another message, none or a tag that holds no T.
template <class T>
bool messageValue(std::uint32_t messageId, const engine::Arguments* arguments, T& value) noexcept
{
    // On false the value is left untouched, so the caller keeps its previous constant.
    if (messageId != 0 || arguments == nullptr || arguments->getCount() < 1) {
        return false;
    }
    // The tag selects the getter and the result is then cast: a double 2.7 sent to the integer
    // processor is stored as 2, and a nonzero number sent to the boolean one as true.
    switch (arguments->getTag(0)) {
    case engine::Arguments::DOUBLE: value = static_cast<T>(arguments->getDouble(0)); return true;
    case engine::Arguments::FLOAT: value = static_cast<T>(arguments->getFloat(0)); return true;
    case engine::Arguments::INT32: value = static_cast<T>(arguments->getInt32(0)); return true;
    case engine::Arguments::BOOL: value = static_cast<T>(arguments->getBool(0)); return true;
    default: return false;
    }
}

/// Switches the processor off until wake: nothing runs for it, and its owner learns so.
void sleep(engine::Processable& processor)
{
    processor.setDisabled(true);
    processor.updateProcessFunc(nullptr);
}

void wake(engine::Processable& processor)
{
    // A processor that is already awake is left alone, so several messages before one block update
    // the process function once at most.
    if (processor.isDisabled()) {
        processor.setDisabled(false);
        processor.updateProcessFunc(nullptr);
    }
}

std::uint32_t outputChannels(const engine::ProcessorPortLayout& layout) noexcept
{
    // A layout without outports gives 0 channels instead of reading the first element of an empty
    // list.
    return layout.outportCodes.empty() ? 0 : engine::channelCountOfCode(layout.outportCodes[0]);
}

} // namespace

template <class P, std::uint32_t INPORTS>
ConstantAudioProcessor<P, INPORTS>::ConstantAudioProcessor(const engine::ProcessorPortLayout& layout)
    : mOutput(engine::Processor::getBlockFrames(layout.oversamplingShift), outputChannels(layout))
{
}

template <class P, std::uint32_t INPORTS>
void ConstantAudioProcessor<P, INPORTS>::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    // Add and multiply run every block anyway; only the value processor ever sleeps.
    if (messageValue(messageId, arguments, mConstant)) {
        wake(*this);
    }
}

template <class P, std::uint32_t INPORTS>
engine::ProcessableAndProcessFunc ConstantAudioProcessor<P, INPORTS>::chooseProcessFunc(engine::ProcessableOptions*)
{
    // The cast to P is valid because P derives from this template, and it binds P's own processf
    // without a virtual call.
    return mOutput.getBuffer() != nullptr ? engine::ProcessableAndProcessFunc::of(static_cast<P*>(this), &P::processf)
                                          : engine::ProcessableAndProcessFunc();
}

template <class P, std::uint32_t INPORTS>
const engine::AudioBuffer* ConstantAudioProcessor<P, INPORTS>::matchingInput() noexcept
{
    // The dereference relies on chooseProcessFunc, which offers processf only when the output
    // buffer exists.
    engine::AudioBuffer& output = *mOutput.getBuffer();
    const engine::AudioBuffer* input = mInput.getBuffer();
    if (input == nullptr || input->getChannelCount() != output.getChannelCount() ||
        input->getSampleSize() != sizeof(float) || output.getSampleSize() != sizeof(float)) {
        output.setConstant(0.0f);
        return nullptr;
    }
    return input;
}

// The member definitions live in this source file, so a further processor type needs its own
// instantiation here or it will not link.
template class ConstantAudioProcessor<ConstantAddProcessor, 1>;
template class ConstantAudioProcessor<ConstantMultiplyProcessor, 1>;
template class ConstantAudioProcessor<ConstantValueProcessor, 0>;

void ConstantAddProcessor::processf(const engine::Context* context)
{
    if (const engine::AudioBuffer* input = matchingInput()) {
        mOutput.getBuffer()->addTo(*input, mConstant, context->blockFrames);
    }
}

void ConstantMultiplyProcessor::processf(const engine::Context* context)
{
    if (const engine::AudioBuffer* input = matchingInput()) {
        mOutput.getBuffer()->multiplyTo(*input, mConstant, context->blockFrames);
    }
}

void ConstantValueProcessor::processf(const engine::Context*)
{
    // The buffer keeps the constant while the processor sleeps.
    mOutput.getBuffer()->setConstant(mConstant);
    // One block is enough here, since the buffer now holds the constant; handleMessage wakes the
    // processor for the next change.
    sleep(*this);
}

template <class P, class T, class E, std::int32_t CODE>
ConstantEventProcessor<P, T, E, CODE>::ConstantEventProcessor(const engine::ProcessorPortLayout&)
    : mOutput(engine::createEventBuffer(CODE, CAPACITY))
{
}

template <class P, class T, class E, std::int32_t CODE>
void ConstantEventProcessor<P, T, E, CODE>::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    // The new value is not compared with the old one, so sending the same value again emits
    // another event.
    if (messageValue(messageId, arguments, mValue)) {
        mPending = true;
        wake(*this);
    }
}

template <class P, class T, class E, std::int32_t CODE>
engine::ProcessableAndProcessFunc ConstantEventProcessor<P, T, E, CODE>::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of<ConstantEventProcessor>(this, &ConstantEventProcessor::processf);
}

template <class P, class T, class E, std::int32_t CODE>
void ConstantEventProcessor<P, T, E, CODE>::processf(const engine::Context*)
{
    // The value of the last block becomes the value before this one.
    mOutput.beginBlock();
    // This is the second block after a value: beginBlock has just turned the event into the
    // carried value. Sleeping one block earlier would leave the event at frame 0 standing in the
    // buffer.
    if (!mPending) {
        sleep(*this);
        return;
    }
    mPending = false;
    // At most the carried value is held, so the event always fits.
    mOutput.template getEvents<E>()->add(E{0, static_cast<decltype(E::value)>(mValue)});
}

template class ConstantEventProcessor<ConstantBooleanValueAtomProcessor, bool, engine::BoolEvent,
                                      engine::BOOL_EVENT_PORT_CODE>;
template class ConstantEventProcessor<ConstantIntegerValueAtomProcessor, std::int32_t, engine::IntEvent,
                                      engine::INT_VALUE_PORT_CODE>;

} // namespace kst::common_atoms
