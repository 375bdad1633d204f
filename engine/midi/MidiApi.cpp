/*
 * Keeps the lists of known ports and the errors waiting to be collected, for whichever kind of API
 * derives from it. updatePorts polls for a change, scans through the derived class's listPorts and
 * merges the result: vanished ports leave first, then new ones get a number and a name that the
 * find methods look up. mPortsLock guards the known lists and mErrorsLock the errors.
 */
#include "engine/midi/MidiApi.h"

#include "base/core/String.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace engine::MidiSystem {

using base::core::SmartPtr;
using base::core::String;

namespace {

/// Ports by OS name. Every kind of port compares its OS name among other things, so a port's same port is looked
/// for among the ports of its name alone, which keeps a scan of many ports linear.
using PortsByName = std::unordered_map<String, std::vector<ConnectedMidiPortInfo*>>;

// The index borrows its pointers, so the port list must keep the ports alive while it is used.
PortsByName byName(const PortList& ports)
{
    PortsByName index;
    for (const SmartPtr<ConnectedMidiPortInfo>& port : ports) {
        index[port->getOsName()].push_back(port.get());
    }
    return index;
}

bool anySamePort(const PortsByName& ports, const ConnectedMidiPortInfo& port)
{
    const auto named = ports.find(port.getOsName());
    return named != ports.end() && std::any_of(named->second.begin(), named->second.end(),
                                               [&](const auto* listed) { return listed->isSamePort(port); });
}

/// Known ports stay while not marked removed and still listed by the scan; the others go to removed.
void dropVanished(PortList& known, const PortsByName& fresh, PortList& removed)
{
    // The partition is stable, so the ports that stay and those that go both keep their order.
    const auto kept = std::stable_partition(known.begin(), known.end(), [&](const auto& port) {
        return !port->isRemoved() && anySamePort(fresh, *port);
    });
    removed.insert(removed.end(), kept, known.end());
    known.erase(kept, known.end());
}

/// The smallest number from 1 up that none of the known ports of one OS name holds.
std::int32_t freeIndex(const std::vector<ConnectedMidiPortInfo*>& sameName)
{
    std::int32_t index = 1;
    // With 1 and 3 taken the result is 2, so gaps are filled before the numbers grow.
    while (std::any_of(sameName.begin(), sameName.end(), [&](const auto* port) { return port->getIndex() == index; })) {
        ++index;
    }
    return index;
}

} // namespace

ConnectedMidiPortInfo::ConnectedMidiPortInfo(String osName, bool isInput)
    : mOsName(std::move(osName)), mIsInput(isInput)
{
}

String ConnectedMidiPortInfo::toString() const
{
    return String("name: ") + mName + ", osName: " + mOsName + ", isInput: " + (mIsInput ? "true" : "false");
}

bool ConnectedMidiPortInfo::isSamePort(const ConnectedMidiPortInfo& other) const
{
    // The direction is not compared; updatePorts keeps inputs and outputs apart.
    return mOsName == other.mOsName;
}

MidiApi::~MidiApi() = default;

// Appends to the caller's lists without clearing them. Without a reported change nothing is
// touched, so a port marked removed stays known until a later scan.
void MidiApi::updatePorts(PortList& removed, PortList& added)
{
    if (!pollDeviceChanges()) {
        return;
    }
    PortList inputs;
    PortList outputs;
    // The scan fills local lists before the lock is taken, so lookups do not wait for it.
    listPorts(inputs, outputs);
    std::lock_guard lock(mPortsLock);
    // Dropping comes before adding so that numbers become free: if the first of two ports called
    // Synth goes and another Synth arrives in the same scan, the new one gets number 1 again.
    dropVanished(mKnownInputPorts, byName(inputs), removed);
    dropVanished(mKnownOutputPorts, byName(outputs), removed);
    for (auto [known, fresh] : {std::pair{&mKnownInputPorts, &inputs}, std::pair{&mKnownOutputPorts, &outputs}}) {
        PortsByName knownByName = byName(*known);
        for (const SmartPtr<ConnectedMidiPortInfo>& port : *fresh) {
            // A port that is already known keeps its object, number and name, and the scan's new
            // object is discarded.
            if (anySamePort(knownByName, *port)) {
                continue;
            }
            std::vector<ConnectedMidiPortInfo*>& sameName = knownByName[port->mOsName];
            port->mIndex = freeIndex(sameName);
            // The first port of a name goes by the OS name itself, the second by "Synth #2". Both
            // fields are set before the port joins the known list.
            port->mName = port->mIndex == 1 ? port->mOsName : port->mOsName + " #" + String::valueOf(port->mIndex);
            // Later ports of the same scan see this one's number as taken.
            known->push_back(port);
            sameName.push_back(port.get());
            added.push_back(port);
        }
    }
}

void MidiApi::reportError(const String& portName, bool isInput, const String& message)
{
    auto error = base::core::makeSmart<MidiError>(portName, isInput, message);
    std::lock_guard lock(mErrorsLock);
    mErrors.push_back(std::move(error));
}

std::vector<SmartPtr<MidiError>> MidiApi::takeErrors()
{
    std::lock_guard lock(mErrorsLock);
    // Hands over the whole list and leaves an empty one, so an error is returned once.
    return std::exchange(mErrors, {});
}

bool MidiApi::reportStatus(const String& portName, bool isInput, const char* text, platform::OSStatus status)
{
    // True means failure, and the error has then been queued.
    if (status == platform::noErr) {
        return false;
    }
    reportError(portName, isInput, String(text) + ": " + getCoreMidiErrorText(status));
    return true;
}

// Takes the lock itself, so the callers pass the list without reading it. The returned pointer
// keeps the port alive even if a scan drops it later; it is null when no port has the name.
SmartPtr<ConnectedMidiPortInfo> MidiApi::findKnownPort(const PortList& known, const String& name)
{
    std::lock_guard lock(mPortsLock);
    for (const auto& port : known) {
        if (port->getName() == name) {
            return port;
        }
    }
    return {};
}

SmartPtr<ConnectedMidiPortInfo> MidiApi::findKnownInputPort(const String& name)
{
    return findKnownPort(mKnownInputPorts, name);
}

SmartPtr<ConnectedMidiPortInfo> MidiApi::findKnownOutputPort(const String& name)
{
    return findKnownPort(mKnownOutputPorts, name);
}

PortList MidiApi::getKnownInputPorts()
{
    std::lock_guard lock(mPortsLock);
    // Returns a copy of the list made under the lock; the ports themselves are shared with it.
    return mKnownInputPorts;
}

PortList MidiApi::getKnownOutputPorts()
{
    std::lock_guard lock(mPortsLock);
    return mKnownOutputPorts;
}

String getCoreMidiErrorText(platform::OSStatus status)
{
    static const char* const TEXTS[] = {"invalid client",    "invalid port",     "wrong endpoint type",
                                        "no connection",     "unknown endpoint", "unknown property",
                                        "wrong property type", "no current setup", "message send error",
                                        "server start error", "setup format error", "wrong thread",
                                        "object not found",  "not unique",       "not permitted"};
    // The codes count downwards from kMIDIInvalidClient in the order of the table:
    // kMIDIUnknownEndpoint lies four below it and gives index 4, "unknown endpoint". The 64-bit
    // subtraction cannot overflow, whatever the status.
    const std::int64_t index = std::int64_t{platform::kMIDIInvalidClient} - status;
    if (index >= 0 && index < static_cast<std::int64_t>(std::size(TEXTS))) {
        return TEXTS[index];
    }
    return String("error code ") + String::valueOf(status);
}

} // namespace engine::MidiSystem
