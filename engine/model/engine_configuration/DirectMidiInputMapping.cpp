/*
 * Connects a mapping to its control and to the event rings. Derived mappings recognise a message
 * and call writeEvent, which addresses the event with the control's own ids. The note-input switch
 * is kept twice, as the model's attribute and as an atomic copy for the dispatching thread, and
 * both onRead and the setter must refresh the copy.
 */
#include "engine/model/engine_configuration/DirectMidiInputMapping.h"

#include "engine/model/engine_configuration/HardwareControl.h"
#include "engine/model/engine_configuration/HardwareControllerEventRings.h"

namespace kst::engine_configuration {

void DirectMidiInputMapping::onRead()
{
    DirectMidiInputMappingBase::onRead();
    mSeesTakenEvents.store(getShouldApplyEvenIfUsedAsNoteInput(), std::memory_order_relaxed);
}

void DirectMidiInputMapping::setShouldApplyEvenIfUsedAsNoteInput(bool value)
{
    DirectMidiInputMappingBase::setShouldApplyEvenIfUsedAsNoteInput(value);
    mSeesTakenEvents.store(value, std::memory_order_relaxed);
}

std::uint8_t DirectMidiInputMapping::getControlIdTopByte() const noexcept
{
    const HardwareControl* control = getControl();
    // The top 8 of the id's 64 bits: 0x0200000000000007 gives 2, the value DirectMidiEventMapping
    // names NOTE_INPUT_CONTROL.
    return control != nullptr ? static_cast<std::uint8_t>(static_cast<std::uint64_t>(control->getControlId()) >> 56)
                              : 0;
}

const HardwareControl* DirectMidiInputMapping::getControl() const noexcept
{
    // The relationship's target class is a hardware control, whose record every control derives from.
    return static_cast<const HardwareControl*>(getHardwareControl());
}

void DirectMidiInputMapping::writeEvent(HardwareControllerEvent::Kind kind, std::int64_t time,
                                        double value) const noexcept
{
    const HardwareControl* control = getControl();
    // Fetched once, so the null test and the write use the same pointer.
    HardwareControllerEventRings* const rings = HardwareControllerEventRings::getCurrent();
    if (control != nullptr && rings != nullptr) {
        rings->writeFromMidi({kind, control->getControllerObjectId(), control->getControlId(), time, value});
    }
}

} // namespace kst::engine_configuration
