// engine/model/engine_configuration/DirectMidiInputMapping.h — a hardware control's movement recognised in the MIDI
// of one input. Its input offers it every short message (MidiEventProcessor); what it recognises becomes an event of
// its control in the engine configuration's ring and the running project's (HardwareControllerEventRings).
#pragma once

#include "engine/model/engine_configuration/DirectMidiInputMappingBase.h"
#include "engine/model/engine_configuration/HardwareControllerEvents.h"

#include "engine/midi/MidiEventProcessor.h"

#include <atomic>
#include <cstdint>

namespace kst::engine_configuration {

class HardwareControl;

/// The model side runs on the document thread; processMidiEvent and what it calls on the thread that dispatches
/// MIDI, under the MIDI input lock. Every member it reads there but the note-input switch is fixed once read.
class DirectMidiInputMapping : public DirectMidiInputMappingBase, public engine::MidiEventProcessor {
public:
    using DirectMidiInputMappingBase::DirectMidiInputMappingBase;

    void onRead() override;
    /// The switch may change while the mapping is offered messages, so dispatch reads a copy of its own.
    void setShouldApplyEvenIfUsedAsNoteInput(bool value) override;
    bool shouldApplyEvenIfUsedAsNoteInput() const override { return mSeesTakenEvents.load(std::memory_order_relaxed); }

    /// The top byte of its control's id (0 without a control): 0 for a control of the controller's own list,
    /// another value for one mapped by hand.
    std::uint8_t getControlIdTopByte() const noexcept;
    /// A control mapped by hand is offered messages before the note inputs, so that it can take keys from them.
    bool isOfferedMessagesFirst() const noexcept { return getControlIdTopByte() != 0; }

protected:
    const HardwareControl* getControl() const noexcept;
    /// An event of the control at the message's time into both rings; nothing without a control or rings.
    void writeEvent(HardwareControllerEvent::Kind kind, std::int64_t time, double value) const noexcept;

private:
    // Relaxed: a switch on its own.
    std::atomic<bool> mSeesTakenEvents{false};
};

} // namespace kst::engine_configuration
