// engine/midi/MidiProvider.h — the MIDI provider: it lends the engine's MIDI ports to the front end over the first
// connection, and dispatches incoming MIDI.
//
// The connection has three threads. The provider's own ("MIDI Client") writes everything that goes to the front
// end, one batch per wake-up: port errors, removed ports, added ports, then the incoming queue. The reader ("MIDI
// Server Reader", MidiProviderReader) reads and executes the front end's messages: it counts opens and closes of
// the 512 input and 512 output slots, makes the inputs and outputs, and hands every port operation to the sender
// ("Midi Sender Thread") as a command. The sender and the provider wake on two semaphores that audio blocks (or
// the engine configuration's tick) signal.
//
// Dispatch: every message of every input passes one process-wide spin lock, the MIDI input lock, in this order:
// the input's clock and transport rings, its early mappings, its note inputs with their NoteInputRing slots, its
// late mappings, and the incoming queue. Dispatch never blocks or waits; a record the queue cannot take is dropped
// and counted.
#pragma once

#include "base/core/Semaphore.h"
#include "base/core/Thread.h"
#include "engine/dsp/SpinLock.h"
#include "engine/midi/IncomingMidiEvent.h"
#include "engine/midi/MidiSenderCommand.h"
#include "engine/midi/NoteInput.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace base::core {
class OutputStream;
class Socket;
} // namespace base::core

namespace engine {

namespace MidiSystem {
class MidiInput;
class MidiOutput;
} // namespace MidiSystem

class MidiEventProcessor;

class MidiProvider final : public base::core::Thread {
public:
    static constexpr std::int32_t MAX_MIDI_DEVICES = 512;
    /// Commands that wait for the sender: every slot opened and closed several times over, and some blocks of
    /// every output's messages; beyond it a command is dropped and counted.
    static constexpr std::uint32_t SENDER_QUEUE_CAPACITY = 16384;
    /// The most records, and data bytes, that wait for the front end: beyond them a record is dropped and
    /// counted. Several seconds of every port's full rate, far beyond a pass's wait while the front end reads.
    static constexpr std::int64_t INCOMING_QUEUE_RECORDS = 65536;
    static constexpr std::int64_t INCOMING_QUEUE_BYTES = 16 * 1024 * 1024;
    /// Makes the incoming queue now rather than at its first use: the engine does so before main().
    static void makeIncomingQueue();

    /// The provider of the handshaken connection on socket; the sender waits on senderWake, the provider thread
    /// on providerWake (both must outlive it). Start it once before it goes; the process has one at a time.
    MidiProvider(base::core::SmartPtr<base::core::Socket> socket, base::core::Semaphore& senderWake,
                 base::core::Semaphore& providerWake);
    ~MidiProvider() override;

    /// Whether the input slot, or output slot, exists: 0..511.
    static constexpr bool isSlot(std::int32_t slot) noexcept { return slot >= 0 && slot < MAX_MIDI_DEVICES; }
    /// The input or output made for the slot, or null (none yet, or no such slot). Thread-safe: yes.
    static MidiSystem::MidiInput* getInput(std::int32_t slot) noexcept;
    static MidiSystem::MidiOutput* getOutput(std::int32_t slot) noexcept;
    /// The slot's open count, the front end's and the routing's nodes' together (0 for no such slot).
    /// Thread-safe: yes.
    static std::int32_t getInputOpenCount(std::int32_t slot) noexcept;
    static std::int32_t getOutputOpenCount(std::int32_t slot) noexcept;

    /// Counts an open of the input slot (0..511); the first makes the input, as a dummy input when the dummy API
    /// knows an input port of the name, else a CoreMIDI one, and queues its opening. The reader (for the front
    /// end, frontEnd true) and the document thread (for the routing's nodes); the count is atomic and the first
    /// input made stays.
    static void openInputSlot(std::int32_t slot, const base::core::String& name, bool frontEnd = false);
    /// Counts an open of the output slot (0..511); the first makes the output and queues its opening.
    static void openOutputSlot(std::int32_t slot, const base::core::String& name, bool frontEnd = false);
    /// Count a close; the last queues the closing. A count may go below 0 (closed more often than opened).
    static void closeInputSlot(std::int32_t slot, bool frontEnd = false);
    static void closeOutputSlot(std::int32_t slot, bool frontEnd = false);
    /// Takes the front end's own opens and closes out of the input slots' counts, as when the connection ends:
    /// a slot whose count drops to 0 has its closing queued; the opens the routing's nodes hold stay. Reader
    /// thread only.
    static void closeOpenInputSlots();

    /// Forgets what a front end's messages left in the process: its share of the open counts (queueing the
    /// closes), note inputs and the merge set, dummy port names, raw forwarding, queued commands (performed), the inputs and outputs
    /// (closed and deleted; their direct mappings wait for the slots' next inputs) and records for the front end
    /// (dropped). For the reader's fuzz target and tests, between inputs: no other thread may use the provider
    /// or hold an input or output meanwhile.
    static void resetFrontEndState();
    /// Makes the output of the slot (0..511) unless it has one: a dummy output, wrapped in an output queue, when
    /// the dummy API knows an output port of the name, else a CoreMIDI output.
    static void openOutputDevice(const base::core::String& name, std::int32_t slot, MidiProvider* provider);
    /// Makes output the slot's output for the rest of the process; false (output deleted) when the slot has one
    /// or does not exist. Thread-safe: yes.
    static bool installOutput(std::int32_t slot, std::unique_ptr<MidiSystem::MidiOutput> output);
    /// Offers the input slot's messages to the processor, before the note inputs (early) or after them. While
    /// the slot has no input the processor waits, and joins the input when the provider makes it. Nothing for
    /// no such slot. The processor must stay alive until removed. Thread-safe: yes.
    static void addDirectMidiMapping(std::int32_t inputSlot, MidiEventProcessor& processor, bool early);
    /// Undoes one addDirectMidiMapping of the same arguments, whether the processor joined an input or still
    /// waits. Thread-safe: yes.
    static void removeDirectMidiMapping(std::int32_t inputSlot, MidiEventProcessor& processor, bool early);

    /// Queues a command for the sender; false (the command and its data freed, and counted) when the queue is
    /// full. Thread-safe: yes. Realtime-safe: no (the record may come from the heap when the pool is out).
    static bool queueSenderCommand(const MidiSenderCommand& command);
    /// Queues a short message, or a data block of length bytes that the sender then owns (a pool block of
    /// length + 1 bytes), for the output slot at the host time in ns. A full queue or an empty pool drops and
    /// counts. Thread-safe: yes. Realtime-safe: yes (pool blocks and a queue made whole, from the first command
    /// on).
    static bool queueShortMessageRtSafe(std::int32_t slot, std::int32_t message, std::int64_t time) noexcept;
    static bool queueDataBlockRtSafe(std::int32_t slot, std::uint8_t* data, std::int32_t length,
                                     std::int64_t time) noexcept;
    /// Queues count short messages (0 to MidiShortMessageBatch::CAPACITY; 0 queues nothing) for the output slot
    /// as one command, a copy in a block of the provider's batch pool; the sender sends them in order, each at
    /// its host time in ns, as it would the same single messages. A full pool or queue drops them all and counts
    /// each one; a count beyond the capacity queues nothing and returns false. Thread-safe: yes. Realtime-safe:
    /// yes.
    static bool queueShortMessagesRtSafe(std::int32_t slot, const std::int32_t* messages, const std::int64_t* times,
                                         std::int32_t count) noexcept;
    /// A batch block of the provider's pool for the caller to fill and hand to queueShortMessageBatchRtSafe, which
    /// spares the copy; null when the pool has none free. Thread-safe: yes. Realtime-safe: yes.
    static MidiShortMessageBatch* claimShortMessageBatchRtSafe() noexcept;
    /// queueShortMessagesRtSafe of the first count messages of a batch from claimShortMessageBatchRtSafe, which
    /// the provider takes back whatever the outcome (count 0 only gives it back). Thread-safe: yes. Realtime-safe:
    /// yes.
    static bool queueShortMessageBatchRtSafe(std::int32_t slot, MidiShortMessageBatch* batch,
                                             std::int32_t count) noexcept;
    /// Commands dropped because the sender queue could not take them, a batch counting as its messages.
    /// Thread-safe: yes.
    static std::int64_t getDroppedSenderCommandCount() noexcept;
    /// Performs every queued command, oldest first. Sender thread only (one caller at a time).
    static void performSenderCommands();
    /// Writes one pass toward the front end and flushes: errors of the CoreMIDI API (5), removed ports (4), added
    /// ports (3), the incoming queue (1, 2, 7). Provider thread only.
    static void writeProviderPass(base::core::OutputStream& out);

    /// Dispatches one packed message with its host time in ns. Thread-safe: yes. Realtime-safe: spins on the
    /// MIDI input lock; the record for the front end is a pool block, or the message is dropped and counted.
    static void handleMidiMessage(MidiSystem::MidiInput& input, std::int32_t message, std::int64_t time);
    /// Posts a copy of the system-exclusive bytes (at most IncomingMidiEvent::MAX_DATA_LENGTH) toward the front
    /// end; a length of 0 or below posts an empty block. Longer data, or an empty pool, drops and counts.
    /// Thread-safe: yes. Realtime-safe: spins on the MIDI input lock; no heap call.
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

    /// Takes the oldest record for the front end into event; false when there is none. One taker at a time (the
    /// provider thread, or what stands in for it).
    static bool takeIncomingMidiEvent(std::unique_ptr<IncomingMidiEvent>& event);
    /// Queues a record for the front end, or drops and counts it when the queue holds INCOMING_QUEUE_RECORDS
    /// records or the record's data would take it beyond INCOMING_QUEUE_BYTES. Thread-safe: yes. Realtime-safe:
    /// yes (the queue is made whole before main).
    static void postIncomingMidiEvent(std::unique_ptr<IncomingMidiEvent> event);
    /// Records dropped because the incoming queue could not take them. Thread-safe: yes.
    static std::int64_t getDroppedIncomingMidiEventCount() noexcept;

    /// The MIDI input lock: every writer of an input's rings, note inputs, mapping lists or NoteInputRing slots
    /// holds it, as dispatch does.
    static SpinLock& getMidiInputLock() noexcept;

    /// When set, note on and off, control change and pitch bend go straight to the front end.
    /// Thread-safe: yes.
    static void setRawForwarding(bool forwarding) noexcept;
    static bool isRawForwarding() noexcept;

protected:
    void run() override;
    /// Before the last reference goes: stops the provider thread, shuts the connection down, which ends the
    /// reader, and joins all three threads.
    bool prepareForDeletion() override;

private:
    struct Context;

    void runReader();
    void runSender();

    // The provider of the process, set by the constructor and cleared by the destructor; the acquire loads of the
    // reader pair with those release stores.
    static inline std::atomic<MidiProvider*> sCurrentProvider{nullptr};

    base::core::SmartPtr<base::core::Socket> mSocket;
    std::unique_ptr<Context> mContext;
};

} // namespace engine
