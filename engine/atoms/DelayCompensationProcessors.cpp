/*
 * Lets every voice's processor draw its own ready-made entry from one shared message and pass it
 * to the delay core it derives from. Drawing an entry advances a cursor inside the message, so
 * each processor must handle the message just once. The integer kind takes no part in this.
 */
#include "engine/atoms/DelayCompensationProcessors.h"

namespace kst::common_atoms {

namespace {

/// The voice's own entry of a compensation record; null for any other record.
engine::Arguments* voiceEntryOf(std::uint32_t messageId, engine::Arguments* arguments) noexcept
{
    auto* messages = dynamic_cast<VoiceDelayMessages*>(arguments);
    // The id is tested before takeNext, so a message with another id uses up no entry. With 3
    // entries, a fourth call gets null.
    return messageId == 0 && messages != nullptr ? messages->takeNext() : nullptr;
}

} // namespace

DelayCompensationProcessor::DelayCompensationProcessor(const engine::ProcessorPortLayout& layout)
    : FixedDelayProcessor(layout)
{
    // Chooses the process function again.
    setEnabled(true);
}

void DelayCompensationProcessor::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    // A null entry drops the message, which leaves the current delay in place.
    if (engine::Arguments* entry = voiceEntryOf(messageId, arguments)) {
        // The qualified call reaches the core's handler; an unqualified one would call this
        // override again.
        FixedDelayProcessor::handleMessage(SET_DELAY_MESSAGE, entry);
    }
}

template <typename E>
EventDelayCompensationProcessor<E>::EventDelayCompensationProcessor(const engine::ProcessorPortLayout& layout)
    : engine::GenericPdcDelayProcessor<E, engine::EventOutport>(layout)
{
    this->setKeepProcessFunc(true);
}

template <typename E>
void EventDelayCompensationProcessor<E>::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (engine::Arguments* entry = voiceEntryOf(messageId, arguments)) {
        engine::GenericPdcDelayProcessor<E, engine::EventOutport>::handleMessage(SET_DELAY_MESSAGE, entry);
    }
}

template class EventDelayCompensationProcessor<engine::BoolEvent>;
template class EventDelayCompensationProcessor<engine::NoteEvent>;

IntDelayCompensationAtomProcessor::IntDelayCompensationAtomProcessor(const engine::ProcessorPortLayout& layout)
{
    createPorts(layout);
}

engine::ProcessableAndProcessFunc IntDelayCompensationAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &IntDelayCompensationAtomProcessor::process);
}

// Touches neither port.
void IntDelayCompensationAtomProcessor::process(const engine::Context*) {}

} // namespace kst::common_atoms
