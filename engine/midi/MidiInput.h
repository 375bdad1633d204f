// engine/midi/MidiInput.h — one MIDI port's input: the clock and transport rings it feeds, its note inputs,
// and the direct mappings offered its messages before and after the note inputs. MidiProvider dispatches its
// messages. Made closed by an API; the provider opens, closes and deletes it.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"
#include "engine/midi/MidiApi.h"
#include "engine/midi/MidiEventRing.h"
#include "engine/midi/MidiTransportEvent.h"
#include "engine/midi/NoteInput.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace engine {
class MidiEventProcessor;
class MidiProvider;
} // namespace engine

namespace engine::MidiSystem {

class MidiInput : private base::core::NonCopyable, private base::core::NonMovable {
public:
    using TransportRing = MidiEventRing<MidiTransportEvent, 32>;
    using ClockRing = MidiEventRing<MidiTransportEvent, 256>;

    virtual ~MidiInput();

    virtual bool isOpen() const = 0;
    /// Connects to the port; a failure is reported to the API and leaves the input closed.
    virtual void open(const base::core::SmartPtr<ConnectedMidiPortInfo>& port) = 0;
    virtual void close() = 0;
    virtual void closeAfterError() = 0;

    /// false for status 0; otherwise reports text + ": " + the status text to the API and closes the input.
    bool checkStatus(const char* text, platform::OSStatus status);

    std::int32_t getId() const noexcept { return mId; }
    const base::core::String& getName() const noexcept { return mName; }
    MidiApi& getApi() const noexcept { return mApi; }
    const base::core::SmartPtr<ConnectedMidiPortInfo>& getOpenPort() const noexcept { return mOpenPort; }
    void setOpenPort(base::core::SmartPtr<ConnectedMidiPortInfo> port) { mOpenPort = std::move(port); }

    /// Owned by the input; changed by the provider's reader, read by dispatch, both under the MIDI input lock.
    std::vector<std::unique_ptr<NoteInput>>& getNoteInputs() noexcept { return mNoteInputs; }

    /// The clock-follower's end of the rings. Thread-safe: one reader each.
    TransportRing& getTransportRing() noexcept { return mTransportRing; }
    ClockRing& getClockRing() noexcept { return mClockRing; }
    /// Host time in ns of the last clock or transport message put into a ring. Thread-safe: yes.
    std::int64_t getLastRealtimeTime() const noexcept { return mLastRealtimeTime.load(std::memory_order_relaxed); }

    /// Adds the processor to the early list (offered messages before the note inputs) or the late one.
    /// Thread-safe: yes (the grown list is swapped in under the MIDI input lock). Realtime-safe: no.
    void addMapping(MidiEventProcessor& processor, bool early);
    /// Takes the first entry of the processor off the list it was added to: an entry stands for one add.
    /// Thread-safe: yes (takes the MIDI input lock).
    void removeMapping(MidiEventProcessor& processor, bool early);

protected:
    MidiInput(MidiApi& api, base::core::String name, std::int32_t id);

private:
    friend class engine::MidiProvider;

    std::vector<std::unique_ptr<NoteInput>> mNoteInputs;
    const std::int32_t mId;
    // Relaxed: a time stamp on its own, written under the MIDI input lock.
    std::atomic<std::int64_t> mLastRealtimeTime{0};
    TransportRing mTransportRing;
    ClockRing mClockRing;
    std::vector<MidiEventProcessor*> mLateMappings;  // under the MIDI input lock
    std::vector<MidiEventProcessor*> mEarlyMappings; // under the MIDI input lock
    // Orders the lists' writers, who build a list's next version outside the input lock.
    std::mutex mMappingWritersLock;
    MidiApi& mApi;
    const base::core::String mName;
    base::core::SmartPtr<ConnectedMidiPortInfo> mOpenPort;
};

} // namespace engine::MidiSystem
