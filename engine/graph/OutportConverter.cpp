/*
 * Bridges an outport to a consumer with another rate, channel layout or event timing.
 * createOutportConverter takes the audio or the event branch, has the factory make the stages and
 * lets the converter choose its function last. Audio flows through the connections made in append,
 * and process runs the stages in that same order, so each finds its input already written. The
 * converter owns its stages and may hand out a stage's function as its own.
 */
#include "engine/graph/OutportConverter.h"

#include "engine/graph/Context.h"
#include "engine/graph/PortTypeCode.h"

#include "base/core/Assert.h"

#include <stdexcept>

namespace engine {

namespace {

// The text names the site as reports have always named it.
constexpr const char* OUTPORT_CONVERTER_SOURCE = "engine/core/src/main/cpp/core/OutportConverter";

ProcessorPortLayout stageLayout(std::uint32_t shift, std::int32_t inportCode, std::int32_t outportCode)
{
    return {static_cast<std::uint8_t>(shift), {inportCode}, {outportCode}};
}

std::unique_ptr<OutportConverter> createEventConverter(const ConverterProcessorFactory& factory, Outport* source,
                                                       std::uint32_t sourceShift, std::int32_t consumerCode,
                                                       std::uint32_t consumerShift)
{
    // Both shifts are cast before subtracting because the result may be negative: from shift 2 to
    // shift 0 it is -2, and an event at time 400 moves to 100.
    const std::int32_t shiftDifference =
        static_cast<std::int32_t>(consumerShift) - static_cast<std::int32_t>(sourceShift);
    return std::make_unique<EventOutportConverter>(
        source,
        factory.createEventResampler(stageLayout(sourceShift, consumerCode, consumerCode), shiftDifference));
}

// The channel conversion runs at the lower of the two rates, where there are fewer samples. From
// mono at shift 2 to stereo at shift 0 the stages run at shifts 2, 1 and 0; the other way round,
// at 0, 1 and 2. Equal codes and shifts give no stage.
std::unique_ptr<OutportConverter> createAudioConverter(const ConverterProcessorFactory& factory, Outport* source,
                                                       std::int32_t sourceCode, std::uint32_t sourceShift,
                                                       std::int32_t consumerCode, std::uint32_t consumerShift,
                                                       bool polyphase)
{
    auto converter = std::make_unique<AudioOutportConverter>(source);
    std::uint32_t shift = sourceShift;
    for (; shift > consumerShift; --shift) {
        converter->append(factory.createDownsampler(stageLayout(shift, sourceCode, sourceCode), polyphase), shift);
    }
    if (sourceCode != consumerCode) {
        converter->append(factory.createChannelConverter(stageLayout(shift, sourceCode, consumerCode)), shift);
    }
    while (shift < consumerShift) {
        ++shift;
        converter->append(factory.createUpsampler(stageLayout(shift, consumerCode, consumerCode), polyphase), shift);
    }
    return converter;
}

} // namespace

OutportConverter::OutportConverter(Outport* source, bool isEvent) noexcept : mSource(source), mIsEvent(isEvent)
{
    setStarted(true);
}

void OutportConverter::setSource(Outport* source)
{
    mSource = source;
    // The stage chooses before the converter does, since the converter's own choice may be a copy
    // of the stage's pair.
    if (Processor* first = getFirstStage()) {
        first->connectInport(0, source);
        first->refreshProcessFunc();
    }
    refreshProcessFunc();
}

void OutportConverter::adopt(Processor& processor, const Outport* input)
{
    // Connected first, because setOwner makes the processor choose its function, and that choice
    // may depend on its input.
    processor.connectInport(0, input);
    processor.setOwner(this);
}

AudioOutportConverter::~AudioOutportConverter()
{
    // Stages go from the last to the first, the reverse of the order in which they were fed.
    while (!mProcessors.empty()) {
        // Each stage reads the outport of the one before it, so the reader is destroyed before
        // what it reads.
        mProcessors.pop_back();
    }
}

void AudioOutportConverter::append(std::unique_ptr<Processor> processor, std::uint32_t shift)
{
    BASE_ASSERT(shift <= Context::MAX_OVERSAMPLING_SHIFT, "A converter stage runs at an oversampling shift");
    const Outport* input = mProcessors.empty() ? getSource() : mProcessors.back()->getOutport(0);
    // Room is made in both vectors before the processor is linked, so running out of memory here
    // changes no stage, and the push_backs below cannot leave the vectors with different lengths.
    mProcessors.reserve(mProcessors.size() + 1);
    mShifts.reserve(mShifts.size() + 1);
    adopt(*processor, input);
    mProcessors.push_back(std::move(processor));
    mShifts.push_back(shift);
}

Outport* AudioOutportConverter::getOutport(std::uint32_t index)
{
    if (index != 0) {
        return nullptr;
    }
    if (mProcessors.empty()) {
        throw std::out_of_range("An audio outport converter without stages has no outport");
    }
    return mProcessors.back()->getOutport(0);
}

ProcessableAndProcessFunc AudioOutportConverter::chooseProcessFunc(ProcessableOptions*)
{
    // A lone stage at shift 0 can take the caller's context as it is; a lone stage at shift 1
    // still needs process to pass it the context of its shift.
    if (mProcessors.size() == 1 && mShifts.front() == 0) {
        return mProcessors.front()->getProcessFunc();
    }
    return ProcessableAndProcessFunc::of(this, &AudioOutportConverter::process);
}

void AudioOutportConverter::process(const Context* context)
{
    for (std::size_t stage = 0; stage < mProcessors.size(); ++stage) {
        // Read anew in each block, so a stage's changed choice takes effect even when the
        // converter's own pair stays the same.
        const ProcessableAndProcessFunc& function = mProcessors[stage]->getProcessFunc();
        if (!function.isNull()) {
            function(context->atShift(mShifts[stage]));
        }
    }
}

EventOutportConverter::EventOutportConverter(Outport* source, std::unique_ptr<Processor> resampler)
    : OutportConverter(source, true), mResampler(std::move(resampler))
{
    adopt(*mResampler, source);
}

Outport* EventOutportConverter::getOutport(std::uint32_t index)
{
    return index == 0 ? mResampler->getOutport(0) : nullptr;
}

ProcessableAndProcessFunc EventOutportConverter::chooseProcessFunc(ProcessableOptions*)
{
    return mResampler->getProcessFunc();
}

std::unique_ptr<OutportConverter> createOutportConverter(const ConverterProcessorFactory& factory, Outport* source,
                                                         std::int32_t sourceCode, std::uint32_t sourceShift,
                                                         std::int32_t consumerCode, std::uint32_t consumerShift,
                                                         bool polyphase)
{
    if (consumerCode == NO_CONSUMER_PORT_CODE) {
        return nullptr;
    }
    std::unique_ptr<OutportConverter> converter;
    // One code above 7 is enough to enter here: source 1 with consumer 12 does, and then fails the
    // check because 1 is an audio code.
    if (sourceCode > 7 || consumerCode > 7) {
        if (!isConvertibleEventCode(sourceCode) || !isConvertibleEventCode(consumerCode)) {
            base::core::reportAbort(base::core::String("Illegal state: ") + "cant make a audio<->event connection",
                                    OUTPORT_CONVERTER_SOURCE, 42);
        }
        converter = createEventConverter(factory, source, sourceShift, consumerCode, consumerShift);
    } else {
        converter = createAudioConverter(factory, source, sourceCode, sourceShift, consumerCode, consumerShift,
                                         polyphase);
    }
    // Chosen only now because the choice depends on the finished list of stages.
    converter->refreshProcessFunc();
    return converter;
}

} // namespace engine
