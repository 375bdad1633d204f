// engine/model/engine_configuration/DirectMidiHardwareControlAdjustmentMapping.h — a direct MIDI input mapping
// that takes a number out of the MIDI with its value matcher and moves its control by it.
#pragma once

#include "engine/model/engine_configuration/DirectMidiHardwareControlAdjustmentMappingBase.h"

namespace kst::engine_configuration {

class MidiEventValueMatcher;

/// Document thread; processMidiEvent and apply on the thread that dispatches MIDI.
class DirectMidiHardwareControlAdjustmentMapping : public DirectMidiHardwareControlAdjustmentMappingBase {
public:
    using DirectMidiHardwareControlAdjustmentMappingBase::DirectMidiHardwareControlAdjustmentMappingBase;

    /// Consumes each message that completes a value and writes its event.
    bool processMidiEvent(const engine::midi::MidiEvent& event, bool takenByNoteInput, std::int64_t time) override;

protected:
    /// Writes the event of a matched value of 0..max at the message's time.
    virtual void apply(std::int64_t value, std::int64_t max, std::int64_t time) const noexcept = 0;
};

} // namespace kst::engine_configuration
