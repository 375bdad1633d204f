/*
 * Talks to CoreMIDI through one client: it lists the endpoints as ports, creates inputs and
 * outputs on that client, and notices devices coming and going. initialize() must succeed before
 * createInput() or createOutput(), since both hand mClient on. CoreMIDI reports changes through
 * notifyProc(), which runs while pollDeviceChanges() turns the run loop; the two share the
 * mDevicesChanged flag. Sources become inputs and destinations become outputs, both when listing
 * and when marking removals.
 */
#include "engine/midi/CoreMidiApi.h"

#include "base/core/Exception.h"
#include "engine/midi/CoreMidiInput.h"
#include "engine/midi/CoreMidiOutput.h"
#include "platform/run_loop/CFRunLoop.h"

#include <string>

namespace engine::MidiSystem {

using base::core::String;

namespace {

/// The property's text, or false when the call fails, gives no string or a string that is not UTF-8.
bool readName(platform::MIDIEndpointRef endpoint, platform::CFStringRef property, String& name)
{
    platform::CFStringRef text = nullptr;
    if (platform::MIDIObjectGetStringProperty(endpoint, property, &text) != platform::noErr || text == nullptr) {
        return false;
    }
    // A decoding failure is caught here so that the release below still runs; name then keeps its
    // old value.
    bool read = true;
    try {
        name = String(platform::cfStringText(text).c_str());
    } catch (const base::core::TextDecodingException&) {
        read = false;
    }
    platform::CFRelease(text);
    return read;
}

} // namespace

bool CoreMidiConnectedMidiPortInfo::isSamePort(const ConnectedMidiPortInfo& other) const
{
    // The name has to match as well as the endpoint, so an endpoint that was renamed counts as a
    // different port.
    const auto* core = dynamic_cast<const CoreMidiConnectedMidiPortInfo*>(&other);
    return core != nullptr && core->mEndpoint == mEndpoint && core->getOsName() == getOsName();
}

void CoreMidiApi::initialize()
{
    const platform::CFStringRef name = platform::CFStringCreateWithCString(
        platform::kCFAllocatorDefault, "Zelkova MIDI Provider", platform::kCFStringEncodingUTF8);
    // CoreMIDI keeps this as the refCon for notifyProc(), so the object must not move or die while
    // the client can still notify. Notifications arrive on the run loop of the thread that creates
    // the client, so polling belongs on that same thread.
    const platform::OSStatus status = platform::MIDIClientCreate(name, notifyProc, this, &mClient);
    platform::CFRelease(name);
    if (status != platform::noErr) {
        throw base::core::IOException(String("Fatal error: could not create CoreMIDI client: ") +
                                      getCoreMidiErrorText(status));
    }
}

std::unique_ptr<MidiInput> CoreMidiApi::createInput(const String& name, std::int32_t id)
{
    return std::make_unique<CoreMidiInput>(*this, name, id, mClient);
}

std::unique_ptr<MidiOutput> CoreMidiApi::createOutput(const String& name, std::int32_t, void* owner)
{
    return std::make_unique<CoreMidiOutput>(*this, name, owner, mClient);
}

bool CoreMidiApi::pollDeviceChanges()
{
    // Zero seconds means pending work is handled without waiting. Several notifications before the
    // exchange below merge into a single true.
    platform::CFRunLoopRunInMode(platform::kCFRunLoopDefaultMode, 0.0, true);
    return std::exchange(mDevicesChanged, false);
}

void CoreMidiApi::listPorts(PortList& inputs, PortList& outputs)
{
    const platform::ItemCount sources = platform::MIDIGetNumberOfSources();
    for (platform::ItemCount i = 0; i < sources; ++i) {
        // An endpoint can vanish after the count was taken; a null reference is skipped.
        if (const platform::MIDIEndpointRef endpoint = platform::MIDIGetSource(i)) {
            inputs.push_back(base::core::makeSmart<CoreMidiConnectedMidiPortInfo>(getEndpointName(endpoint), true,
                                                                                  endpoint));
        }
    }
    const platform::ItemCount destinations = platform::MIDIGetNumberOfDestinations();
    for (platform::ItemCount i = 0; i < destinations; ++i) {
        if (const platform::MIDIEndpointRef endpoint = platform::MIDIGetDestination(i)) {
            outputs.push_back(base::core::makeSmart<CoreMidiConnectedMidiPortInfo>(getEndpointName(endpoint), false,
                                                                                   endpoint));
        }
    }
}

void CoreMidiApi::notifyProc(const platform::MIDINotification* message, void* refCon)
{
    auto& api = *static_cast<CoreMidiApi*>(refCon);
    if (message->messageID == platform::kMIDIMsgObjectAdded) {
        api.mDevicesChanged = true;
    } else if (message->messageID == platform::kMIDIMsgObjectRemoved) {
        // The size is checked before the cast because only the longer structure carries child and
        // childType. A shorter message still sets the flag below.
        if (message->messageSize >= sizeof(platform::MIDIObjectAddRemoveNotification)) {
            const auto& removal = *reinterpret_cast<const platform::MIDIObjectAddRemoveNotification*>(message);
            const auto isEndpoint = [&](const ConnectedMidiPortInfo& port) {
                // The unchecked cast relies on known ports being of the type listPorts() creates.
                return static_cast<const CoreMidiConnectedMidiPortInfo&>(port).getEndpoint() == removal.child;
            };
            if (removal.childType == platform::kMIDIObjectType_Source) {
                api.markKnownPortsRemoved(true, isEndpoint);
            } else if (removal.childType == platform::kMIDIObjectType_Destination) {
                api.markKnownPortsRemoved(false, isEndpoint);
            }
        }
        api.mDevicesChanged = true;
    }
}

String getEndpointName(platform::MIDIEndpointRef endpoint)
{
    String name;
    if (readName(endpoint, platform::kMIDIPropertyDisplayName, name) ||
        readName(endpoint, platform::kMIDIPropertyName, name)) {
        return name;
    }
    // With neither name readable, endpoint 42 becomes "Unknown 42".
    return String(("Unknown " + std::to_string(endpoint)).c_str());
}

} // namespace engine::MidiSystem
