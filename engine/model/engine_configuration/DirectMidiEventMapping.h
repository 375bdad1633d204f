// engine/model/engine_configuration/DirectMidiEventMapping.h — a direct MIDI input mapping that a fixed action
// follows whenever an incoming message satisfies its expression. The expression is compiled once, when the
// mapping is read, since none of its data can change afterwards; data that does not decode fails the read.
#pragma once

#include "engine/model/engine_configuration/DirectMidiEventMappingBase.h"

#include "engine/midi/MidiEventExpression.h"

namespace kst::engine_configuration {

/// Document thread while read; the compiled expression is immutable and may be evaluated on any thread.
class DirectMidiEventMapping : public DirectMidiEventMappingBase {
public:
    /// The top byte of the control id of controls that see only the messages a note input takes.
    static constexpr std::uint8_t NOTE_INPUT_CONTROL = 2;

    using DirectMidiEventMappingBase::DirectMidiEventMappingBase;

    void onRead() override;

    /// Null until read.
    const engine::MidiEventExpression* getExpression() const { return mExpression.get(); }

    /// Consumes a message that satisfies the expression and writes its event.
    bool processMidiEvent(const engine::midi::MidiEvent& event, bool takenByNoteInput, std::int64_t time) override;

protected:
    /// Writes the mapping's event at the message's time.
    virtual void apply(std::int64_t time) const noexcept = 0;

private:
    base::core::SmartPtr<engine::MidiEventExpression> mExpression;
};

} // namespace kst::engine_configuration
