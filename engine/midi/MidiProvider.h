// engine/midi/MidiProvider.h — MIDI input dispatch and the provider's incoming queue toward the front end. Every
// message of every input passes one process-wide spin lock, the MIDI input lock, in this order: the input's
// clock and transport rings, its early mappings, its note inputs with their NoteInputRing slots, its late
// mappings, and the incoming queue. Dispatch never blocks or waits; a record the queue cannot take is dropped
// and counted.
#pragma once

#include "engine/dsp/SpinLock.h"
#include "engine/midi/IncomingMidiEvent.h"
#include "engine/midi/NoteInput.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace engine {

namespace MidiSystem {
class MidiInput;
class MidiOutput;
} // namespace MidiSystem

class MidiProvider {
public:
    MidiProvider() = delete;

    /// Dispatches one packed message with its host time in ns. Thread-safe: yes. Realtime-safe: spins on the
    /// MIDI input lock; allocates the record for the front end.
    static void handleMidiMessage(MidiSystem::MidiInput& input, std::int32_t message, std::int64_t time);
    /// Posts a copy of the system-exclusive bytes toward the front end; a length of 0 or below posts an empty
    /// block. Thread-safe: yes.
    static void handleSysexMessage(MidiSystem::MidiInput& input, const std::uint8_t* bytes, std::int32_t length,
                                   std::int64_t time);

    /// The first note input with the id; base::core::IOException "Note Input ID not found: " + id otherwise.
    static NoteInput& findNoteInput(const std::vector<std::unique_ptr<NoteInput>>& noteInputs, std::int32_t id);

    /// Opens the input on the API's known input port of its name, logging "Opening MIDI device: " + the port;
    /// without one, reports "No longer present" and leaves it closed. An open input is left as it is.
    static void openInput(MidiSystem::MidiInput& input);
    /// Closes an open input, logging "Closing MIDI device: " + its port, and lets the port go.
    static void closeDevice(MidiSystem::MidiInput& input);

    /// Opens the output on the API's known output port of its name, logging "Opening MIDI device: " + the port
    /// unless the output is a queue; without one, closes it after error. An open output is left as it is.
    static void openOutput(MidiSystem::MidiOutput& output);
    /// Closes an open output, logging "Closing MIDI device: " + its port unless it is a queue, and lets the
    /// port go.
    static void closeOutput(MidiSystem::MidiOutput& output);

    /// Takes the oldest record for the front end into event; false when there is none. Thread-safe: yes.
    static bool takeIncomingMidiEvent(std::unique_ptr<IncomingMidiEvent>& event);
    /// Queues a record for the front end, or drops and counts it. Thread-safe: yes.
    static void postIncomingMidiEvent(std::unique_ptr<IncomingMidiEvent> event);
    /// Records dropped because the incoming queue could not take them. Thread-safe: yes.
    static std::int64_t getDroppedIncomingMidiEventCount() noexcept;

    /// The MIDI input lock: every writer of an input's rings, note inputs or NoteInputRing slots holds it, as
    /// dispatch does; an input's mapping lock is taken inside it, never around it.
    static SpinLock& getMidiInputLock() noexcept;

    /// When set, note on and off, control change and pitch bend go straight to the front end.
    /// Thread-safe: yes.
    static void setRawForwarding(bool forwarding) noexcept;
    static bool isRawForwarding() noexcept;
};

} // namespace engine
