/*
 * Decodes the mapping's expression when it is read, then evaluates it for each message offered and
 * calls the derived class's apply when the result is not 0.
 */
#include "engine/model/engine_configuration/DirectMidiEventMapping.h"

namespace kst::engine_configuration {

void DirectMidiEventMapping::onRead()
{
    DirectMidiEventMappingBase::onRead();
    mExpression = engine::MidiEventExpression::decode(getExpressionData());
}

bool DirectMidiEventMapping::processMidiEvent(const engine::midi::MidiEvent& event, bool takenByNoteInput,
                                              std::int64_t time)
{
    if (!takenByNoteInput && getControlIdTopByte() == NOTE_INPUT_CONTROL) {
        return false;
    }
    // Until it is read, a mapping has no expression and leaves each message unconsumed.
    if (mExpression == nullptr || mExpression->evaluate(event) == 0) {
        return false;
    }
    apply(time);
    return true;
}

} // namespace kst::engine_configuration
