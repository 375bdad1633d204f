// engine/midi/MidiApi.h — a MIDI API: it lists the ports that exist, keeps the ports it knows under a stable,
// user-visible name each ("Keys", "Keys #2"), makes inputs bound to itself and collects port errors for the
// front end. The process has one API over CoreMIDI and one dummy API (MidiSystem.h).
#pragma once

#include "base/core/Mutex.h"
#include "base/core/Object.h"
#include "base/core/String.h"
#include "platform/coremidi/CoreMidi.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace engine::MidiSystem {

class MidiInput;
class MidiOutput;

/// One port as an API lists it, and once identified, as the engine knows it.
class ConnectedMidiPortInfo : public base::core::Object {
public:
    ConnectedMidiPortInfo(base::core::String osName, bool isInput);

    /// "name: " + name + ", osName: " + OS name + ", isInput: " + "true" or "false".
    base::core::String toString() const override;
    /// Whether a fresh scan's port is this known one; the base compares the OS names.
    virtual bool isSamePort(const ConnectedMidiPortInfo& other) const;

    const base::core::String& getOsName() const noexcept { return mOsName; }
    /// Empty until identified; inputs, outputs and the front end refer to ports by it.
    const base::core::String& getName() const noexcept { return mName; }
    /// The number among known ports of one direction with the same OS name; -1 until identified.
    std::int32_t getIndex() const noexcept { return mIndex; }
    bool isInput() const noexcept { return mIsInput; }
    /// Thread-safe: yes; set by the service's notification or by an output that finds its endpoint renamed.
    bool isRemoved() const noexcept { return mRemoved.load(std::memory_order_relaxed); }
    void markRemoved() noexcept { mRemoved.store(true, std::memory_order_relaxed); }

private:
    friend class MidiApi;

    const base::core::String mOsName;
    base::core::String mName;   // written once, by updatePorts under the ports lock
    std::int32_t mIndex = -1;   // likewise
    const bool mIsInput;
    // Relaxed: a flag on its own; the known lists that hold the port are guarded by the ports lock.
    std::atomic<bool> mRemoved{false};
};

using PortList = std::vector<base::core::SmartPtr<ConnectedMidiPortInfo>>;

/// A port failure on its way to the front end.
class MidiError : public base::core::Object {
public:
    MidiError(base::core::String portName, bool isInput, base::core::String message)
        : mPortName(std::move(portName)), mIsInput(isInput), mMessage(std::move(message))
    {
    }

    /// The name the failing input or output was opened by.
    const base::core::String& getPortName() const noexcept { return mPortName; }
    bool isInput() const noexcept { return mIsInput; }
    const base::core::String& getMessage() const noexcept { return mMessage; }

private:
    const base::core::String mPortName;
    const bool mIsInput;
    const base::core::String mMessage;
};

class MidiApi : private base::core::NonCopyable, private base::core::NonMovable {
public:
    virtual ~MidiApi();

    /// Connects to the system's MIDI service, once, on the thread that polls afterwards.
    virtual void initialize() = 0;
    /// A closed input of the API's kind for the port name, with the caller's slot number as its id.
    virtual std::unique_ptr<MidiInput> createInput(const base::core::String& name, std::int32_t id) = 0;
    /// A closed output of the API's kind for the port name; the owner is only carried along, the index not kept.
    virtual std::unique_ptr<MidiOutput> createOutput(const base::core::String& name, std::int32_t index,
                                                     void* owner) = 0;
    /// Whether the port set may have changed since the last poll; clears the flag. Polling thread only.
    virtual bool pollDeviceChanges() = 0;
    /// Appends one fresh, unidentified port per current source to inputs and per destination to outputs.
    virtual void listPorts(PortList& inputs, PortList& outputs) = 0;

    /// Merges a fresh scan into the known ports when the poll reports a change: known ports that vanished or
    /// were marked removed go to removed, new ones get their name and go to added. Polling thread only.
    void updatePorts(PortList& removed, PortList& added);

    /// Thread-safe: yes.
    void reportError(const base::core::String& portName, bool isInput, const base::core::String& message);
    /// false for status 0; otherwise reports text + ": " + the status text and answers true. Thread-safe: yes.
    bool reportStatus(const base::core::String& portName, bool isInput, const char* text, platform::OSStatus status);
    /// The errors reported since the last call, oldest first. Thread-safe: yes.
    std::vector<base::core::SmartPtr<MidiError>> takeErrors();

    /// The known input port of that name, or null. Thread-safe: yes (takes the ports lock).
    base::core::SmartPtr<ConnectedMidiPortInfo> findKnownInputPort(const base::core::String& name);
    base::core::SmartPtr<ConnectedMidiPortInfo> findKnownOutputPort(const base::core::String& name);
    /// Copies of the known lists, in the order the ports became known. Thread-safe: yes.
    PortList getKnownInputPorts();
    PortList getKnownOutputPorts();

protected:
    MidiApi() = default;

    /// Marks the known ports of the direction that the predicate picks as removed; under the ports lock.
    template <typename Predicate>
    void markKnownPortsRemoved(bool inputs, Predicate predicate);

private:
    base::core::SmartPtr<ConnectedMidiPortInfo> findKnownPort(const PortList& known, const base::core::String& name);

    base::core::Mutex mPortsLock;
    base::core::Mutex mErrorsLock;
    PortList mKnownInputPorts;   // under mPortsLock
    PortList mKnownOutputPorts;  // under mPortsLock
    std::vector<base::core::SmartPtr<MidiError>> mErrors; // under mErrorsLock
};

template <typename Predicate>
void MidiApi::markKnownPortsRemoved(bool inputs, Predicate predicate)
{
    std::lock_guard lock(mPortsLock);
    for (const auto& port : inputs ? mKnownInputPorts : mKnownOutputPorts) {
        if (predicate(*port)) {
            port->markRemoved();
        }
    }
}

/// The text of a CoreMIDI status in the API's error messages ("invalid client", "error code -1").
base::core::String getCoreMidiErrorText(platform::OSStatus status);

} // namespace engine::MidiSystem
