#include "engine/midi/MidiApi.h"

#include "base/core/String.h"

#include <algorithm>
#include <mutex>

namespace engine::MidiSystem {

using base::core::SmartPtr;
using base::core::String;

namespace {

bool anySamePort(const PortList& ports, const ConnectedMidiPortInfo& port)
{
    return std::any_of(ports.begin(), ports.end(), [&](const auto& listed) { return listed->isSamePort(port); });
}

/// Known ports stay while not marked removed and still listed by the scan; the others go to removed.
void dropVanished(PortList& known, const PortList& fresh, PortList& removed)
{
    const auto kept = std::stable_partition(known.begin(), known.end(), [&](const auto& port) {
        return !port->isRemoved() && anySamePort(fresh, *port);
    });
    removed.insert(removed.end(), kept, known.end());
    known.erase(kept, known.end());
}

/// The smallest number from 1 up that no known port with the OS name holds.
std::int32_t freeIndex(const PortList& known, const String& osName)
{
    std::int32_t index = 1;
    while (std::any_of(known.begin(), known.end(), [&](const auto& port) {
        return port->getIndex() == index && port->getOsName() == osName;
    })) {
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
    return mOsName == other.mOsName;
}

MidiApi::~MidiApi() = default;

void MidiApi::updatePorts(PortList& removed, PortList& added)
{
    if (!pollDeviceChanges()) {
        return;
    }
    PortList inputs;
    PortList outputs;
    listPorts(inputs, outputs);
    std::lock_guard lock(mPortsLock);
    dropVanished(mKnownInputPorts, inputs, removed);
    dropVanished(mKnownOutputPorts, outputs, removed);
    for (auto [known, fresh] : {std::pair{&mKnownInputPorts, &inputs}, std::pair{&mKnownOutputPorts, &outputs}}) {
        for (const SmartPtr<ConnectedMidiPortInfo>& port : *fresh) {
            if (anySamePort(*known, *port)) {
                continue;
            }
            port->mIndex = freeIndex(*known, port->mOsName);
            port->mName = port->mIndex == 1 ? port->mOsName : port->mOsName + " #" + String::valueOf(port->mIndex);
            // Later ports of the same scan see this one's number as taken.
            known->push_back(port);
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
    return std::exchange(mErrors, {});
}

bool MidiApi::reportStatus(const String& portName, bool isInput, const char* text, platform::OSStatus status)
{
    if (status == platform::noErr) {
        return false;
    }
    reportError(portName, isInput, String(text) + ": " + getCoreMidiErrorText(status));
    return true;
}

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
    const std::int64_t index = std::int64_t{platform::kMIDIInvalidClient} - status;
    if (index >= 0 && index < static_cast<std::int64_t>(std::size(TEXTS))) {
        return TEXTS[index];
    }
    return String("error code ") + String::valueOf(status);
}

} // namespace engine::MidiSystem
