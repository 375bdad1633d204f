// engine/midi/MidiEventProcessor.h — what a MIDI input offers each dispatched message to: the direct MIDI input
// mappings of the engine configuration. Calls come from the dispatching thread (the MIDI service's receive
// thread or the provider's reader) under the MIDI input lock.
#pragma once

#include "engine/midi/MidiEvent.h"

#include <cstdint>

namespace engine {

class MidiEventProcessor {
public:
    virtual ~MidiEventProcessor() = default;

    /// Offers the message; true when the processor consumed it. takenByNoteInput: a note input of the same
    /// input takes the message. time: host time in ns. Realtime-safe: must be (it runs under a spin lock).
    virtual bool processMidiEvent(const midi::MidiEvent& event, bool takenByNoteInput, std::int64_t time) = 0;
    /// Whether the processor is offered messages that a note input takes.
    virtual bool shouldApplyEvenIfUsedAsNoteInput() const = 0;
};

} // namespace engine
