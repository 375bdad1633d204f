#include "engine/midi/MidiProvider.h"

#include "base/core/BoundedPointerQueue.h"
#include "base/core/Exception.h"
#include "base/core/FixedBlockPool.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"
#include "engine/dsp/SpinLock.h"
#include "engine/midi/MidiEventProcessor.h"
#include "engine/midi/MidiInput.h"
#include "engine/midi/MidiOutput.h"
#include "engine/midi/NoteInputRing.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace engine {

using MidiSystem::MidiInput;

namespace {

// The process-wide state of dispatch, zeroed or built before main().
SpinLock gMidiInputLock;
// Whole from the start, so that no dispatching thread reaches the heap, its first record included, and a front end
// that stops reading costs no more than the bounds; made on first use (before main() in the engine).
base::core::BoundedPointerQueue& incomingQueue()
{
    static base::core::BoundedPointerQueue queue(static_cast<std::uint32_t>(MidiProvider::INCOMING_QUEUE_RECORDS));
    return queue;
}
// Data bytes in the incoming queue, claimed before a record goes in and given back when the provider takes it.
std::atomic<std::int64_t> gIncomingBytes{0};
// Relaxed: counters and a switch on their own.
std::atomic<std::int64_t> gDroppedIncomingCount{0};
std::atomic<bool> gRawForwarding{false};
NoteInputRing::Slot gNoteInputSlots[NoteInputRing::SLOT_COUNT];

constexpr std::int32_t statusOf(std::int32_t message) noexcept { return message & 0xFF; }
constexpr std::int32_t kindOf(std::int32_t message) noexcept { return message & 0xF0; }

bool isRawForwarded(std::int32_t message) noexcept
{
    const std::int32_t kind = kindOf(message);
    return kind == 0x80 || kind == 0x90 || kind == 0xB0 || kind == 0xE0;
}

/// MidiProvider::postIncomingMidiEvent, inlined where dispatch posts every message it leaves to the front end.
[[gnu::always_inline]] inline void enqueue(std::unique_ptr<IncomingMidiEvent> event)
{
    const std::int64_t bytes = std::max(event->length, 0);
    // Without bytes the claim is only a look at the count, which needs no read-modify-write.
    const bool bytesClaimed = (bytes == 0 ? gIncomingBytes.load(std::memory_order_relaxed)
                                          : gIncomingBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes) <=
                              MidiProvider::INCOMING_QUEUE_BYTES;
    if (bytesClaimed && incomingQueue().tryPush(event.get())) {
        event.release();
        return;
    }
    if (bytes != 0) {
        gIncomingBytes.fetch_sub(bytes, std::memory_order_relaxed);
    }
    gDroppedIncomingCount.fetch_add(1, std::memory_order_relaxed);
}

/// Under the MIDI input lock. A driver's thread never reaches the heap for a record: with the pool empty, the
/// message is dropped and counted as one the queue could not take.
[[gnu::always_inline]] inline void post(const MidiInput& input, std::int32_t message, std::int64_t time)
{
    std::unique_ptr<IncomingMidiEvent> record =
        IncomingMidiEvent::tryCreate(IncomingMidiEvent::SHORT_MESSAGE, input.getId(), message, 0, nullptr, time);
    if (record == nullptr) {
        gDroppedIncomingCount.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    enqueue(std::move(record));
}

/// A note input that takes a message, and the message as it translates it.
struct Taker {
    std::size_t index;
    std::int32_t translated;
};

/// The first note input at or after from whose first matching filter passes the message through its translation.
[[gnu::always_inline]] inline std::optional<Taker> findTaker(const std::vector<std::unique_ptr<NoteInput>>& noteInputs,
                                                             std::int32_t message, std::size_t from = 0)
{
    for (std::size_t index = from; index < noteInputs.size(); ++index) {
        if (noteInputs[index]->findFilter(message) == nullptr) {
            continue;
        }
        const std::int32_t translated = noteInputs[index]->translate(message);
        if (translated != -1) {
            return Taker{index, translated};
        }
    }
    return std::nullopt;
}

/// Hands the message to every note input that takes it, from the first one, found already; true when all of those
/// consume it.
bool feedNoteInputs(const std::vector<std::unique_ptr<NoteInput>>& noteInputs, std::int32_t message,
                    std::int64_t time, Taker first)
{
    bool allConsume = true;
    // The last note input ends the walk without a further search, as with a single note input it usually does.
    for (std::optional<Taker> taker = first; taker;
         taker = taker->index + 1 < noteInputs.size() ? findTaker(noteInputs, message, taker->index + 1)
                                                      : std::nullopt) {
        NoteInput& noteInput = *noteInputs[taker->index];
        const std::int32_t translated = taker->translated;
        const std::int32_t key = (translated >> 8) & 0x7F;
        const bool velocity = ((translated >> 16) & 0xFF) != 0;
        if (kindOf(translated) == 0x90 && velocity) {
            noteInput.heldKeys().set(static_cast<std::size_t>(key));
        } else if (kindOf(translated) == 0x80 || kindOf(translated) == 0x90) {
            noteInput.heldKeys().reset(static_cast<std::size_t>(key));
        }
        if (NoteInputRing::hasSlot(noteInput.getId())) {
            NoteInputRing::slot(noteInput.getId()).write({time, translated});
        }
        allConsume = allConsume && noteInput.consumesEvents();
    }
    return allConsume;
}

/// Offers the event to the processors in order, skipping those that do not see taken messages when taken;
/// with stopAtConsumer, the first that consumes ends the walk. true when any consumed it.
[[gnu::always_inline]] inline bool offer(const std::vector<MidiEventProcessor*>& processors, const midi::MidiEvent& event,
                                         bool taken, std::int64_t time, bool stopAtConsumer)
{
    bool consumed = false;
    for (MidiEventProcessor* processor : processors) {
        if (taken && !processor->shouldApplyEvenIfUsedAsNoteInput()) {
            continue;
        }
        consumed = processor->processMidiEvent(event, taken, time) || consumed;
        if (consumed && stopAtConsumer) {
            break;
        }
    }
    return consumed;
}

/// Writes a clock or transport record for the realtime messages and tells whether the message was one.
bool writeRealtime(MidiInput& input, std::int32_t message, std::int64_t time)
{
    if (message == 0xF8) {
        input.getClockRing().write({MidiTransportEvent::CLOCK, 0, time});
    } else if (message >= 0xFA && message <= 0xFC) {
        input.getTransportRing().write({message - 0xFA + MidiTransportEvent::START, 0, time});
    } else {
        return false;
    }
    return true;
}

} // namespace

NoteInputRing::Slot& NoteInputRing::slot(std::int32_t id) noexcept { return gNoteInputSlots[id]; }

void MidiProvider::handleMidiMessage(MidiInput& input, std::int32_t message, std::int64_t time)
{
    std::lock_guard lock(gMidiInputLock);
    if (gRawForwarding.load(std::memory_order_relaxed) && isRawForwarded(message)) {
        post(input, message, time);
        return;
    }
    if (writeRealtime(input, message, time)) {
        input.mLastRealtimeTime.store(time, std::memory_order_relaxed);
        return;
    }
    if (statusOf(message) == 0xF2) {
        const auto position = static_cast<std::uint16_t>(((message >> 8) & 0x7F) | ((message >> 16) & 0x7F) << 7);
        input.getTransportRing().write({MidiTransportEvent::SONG_POSITION, position, time});
        input.mLastRealtimeTime.store(time, std::memory_order_relaxed);
    }
    // Found once: the early mappings need to know whether a note input takes the message, and feeding starts there.
    const std::optional<Taker> firstTaker = findTaker(input.mNoteInputs, message);
    const bool taken = firstTaker.has_value();
    const midi::MidiEvent event{0, message};
    bool lateConsumed = false;
    bool allConsume = true;
    // Most inputs have no early mappings: the call is skipped then.
    if (!input.mEarlyMappings.empty() && offer(input.mEarlyMappings, event, taken, time, true)) {
        return;
    }
    if (taken) {
        allConsume = feedNoteInputs(input.mNoteInputs, message, time, *firstTaker);
    }
    lateConsumed = !input.mLateMappings.empty() && offer(input.mLateMappings, event, taken, time, false);
    if (!lateConsumed && !(taken && allConsume)) {
        post(input, message, time);
    }
}

void MidiProvider::handleSysexMessage(MidiInput& input, const std::uint8_t* bytes, std::int32_t length,
                                      std::int64_t time)
{
    std::uint8_t* data = nullptr;
    if (length > 0 && bytes != nullptr) {
        data = IncomingMidiEvent::tryAllocateData(length);
        if (data == nullptr) {
            gDroppedIncomingCount.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        std::memcpy(data, bytes, static_cast<std::size_t>(length));
        data[length] = 0;
    } else {
        length = 0;
    }
    std::unique_ptr<IncomingMidiEvent> record =
        IncomingMidiEvent::tryCreate(IncomingMidiEvent::DATA_BLOCK, input.getId(), 0, length, data, time);
    if (record == nullptr) {
        if (data != nullptr) {
            IncomingMidiEvent::freeData(length, data);
        }
        gDroppedIncomingCount.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    std::lock_guard lock(gMidiInputLock);
    postIncomingMidiEvent(std::move(record));
}

NoteInput& MidiProvider::findNoteInput(const std::vector<std::unique_ptr<NoteInput>>& noteInputs, std::int32_t id)
{
    for (const auto& noteInput : noteInputs) {
        if (noteInput->getId() == id) {
            return *noteInput;
        }
    }
    throw base::core::IOException(base::core::String("Note Input ID not found: ") + base::core::String::valueOf(id));
}

void MidiProvider::openInput(MidiInput& input)
{
    if (input.isOpen()) {
        return;
    }
    base::core::SmartPtr<MidiSystem::ConnectedMidiPortInfo> port = input.getApi().findKnownInputPort(input.getName());
    input.setOpenPort(port);
    if (!port) {
        input.getApi().reportError(input.getName(), true, "No longer present");
        input.closeAfterError();
        return;
    }
    base::core::System::getOutputStream()->println(base::core::String("Opening MIDI device: ") + port->toString());
    input.open(port);
}

void MidiProvider::closeDevice(MidiInput& input)
{
    if (!input.isOpen()) {
        return;
    }
    const base::core::String port = input.getOpenPort() ? input.getOpenPort()->toString() : input.getName();
    base::core::System::getOutputStream()->println(base::core::String("Closing MIDI device: ") + port);
    input.close();
    input.setOpenPort({});
}

void MidiProvider::openOutput(MidiSystem::MidiOutput& output)
{
    if (output.isOpen()) {
        return;
    }
    base::core::SmartPtr<MidiSystem::ConnectedMidiPortInfo> port = output.getApi().findKnownOutputPort(output.getName());
    output.setOpenPort(port);
    if (!port) {
        output.closeAfterError();
        return;
    }
    if (!output.isQueue()) {
        base::core::System::getOutputStream()->println(base::core::String("Opening MIDI device: ") + port->toString());
    }
    output.open(port);
}

void MidiProvider::closeOutput(MidiSystem::MidiOutput& output)
{
    if (!output.isOpen()) {
        return;
    }
    if (!output.isQueue()) {
        const base::core::String port = output.getOpenPort() ? output.getOpenPort()->toString() : output.getName();
        base::core::System::getOutputStream()->println(base::core::String("Closing MIDI device: ") + port);
    }
    output.close();
    output.setOpenPort({});
}

bool MidiProvider::takeIncomingMidiEvent(std::unique_ptr<IncomingMidiEvent>& event)
{
    void* taken = nullptr;
    if (!incomingQueue().tryPop(taken)) {
        return false;
    }
    event.reset(static_cast<IncomingMidiEvent*>(taken));
    // A short message holds no bytes: no read-modify-write on the dispatch path.
    if (event->length > 0) {
        gIncomingBytes.fetch_sub(event->length, std::memory_order_relaxed);
    }
    return true;
}

void MidiProvider::postIncomingMidiEvent(std::unique_ptr<IncomingMidiEvent> event)
{
    enqueue(std::move(event));
}

std::int64_t MidiProvider::getDroppedIncomingMidiEventCount() noexcept
{
    return gDroppedIncomingCount.load(std::memory_order_relaxed);
}

void MidiProvider::makeIncomingQueue()
{
    incomingQueue();
}

SpinLock& MidiProvider::getMidiInputLock() noexcept { return gMidiInputLock; }

void MidiProvider::setRawForwarding(bool forwarding) noexcept
{
    gRawForwarding.store(forwarding, std::memory_order_relaxed);
}

bool MidiProvider::isRawForwarding() noexcept { return gRawForwarding.load(std::memory_order_relaxed); }

} // namespace engine
