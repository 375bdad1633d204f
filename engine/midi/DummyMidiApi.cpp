/*
 * Keeps two lists of port names and presents them as MIDI ports. Adding or removing names edits a
 * list under mLock and sets mChanged; the next poll takes that flag, and MidiApi::updatePorts then
 * calls listPorts to compare the names with the ports it knows.
 */
#include "engine/midi/DummyMidiApi.h"

#include "engine/midi/DummyMidiInput.h"
#include "engine/midi/DummyMidiOutput.h"

#include <algorithm>
#include <mutex>

namespace engine::MidiSystem {

using base::core::String;

std::unique_ptr<MidiInput> DummyMidiApi::createInput(const String& name, std::int32_t id)
{
    return std::make_unique<DummyMidiInput>(*this, name, id);
}

std::unique_ptr<MidiOutput> DummyMidiApi::createOutput(const String& name, std::int32_t, void* owner)
{
    return std::make_unique<DummyMidiOutput>(*this, name, owner);
}

bool DummyMidiApi::pollDeviceChanges()
{
    // Reads and clears the flag in one step, so several edits between two polls cause one scan.
    // Since it is cleared before the lists are read, an edit made in between sets it again and is
    // not missed.
    bool expected = true;
    return mChanged.compare_exchange_strong(expected, false, std::memory_order_relaxed);
}

void DummyMidiApi::listPorts(PortList& inputs, PortList& outputs)
{
    std::lock_guard lock(mLock);
    for (const String& name : mInputNames.ordered) {
        inputs.push_back(base::core::makeSmart<DummyConnectedMidiPortInfo>(name, true));
    }
    for (const String& name : mOutputNames.ordered) {
        outputs.push_back(base::core::makeSmart<DummyConnectedMidiPortInfo>(name, false));
    }
}

void DummyMidiApi::addPortName(bool isInput, const String& name) { addPortNames(isInput, {name}); }

void DummyMidiApi::removePortName(bool isInput, const String& name) { removePortNames(isInput, {name}); }

void DummyMidiApi::addPortNames(bool isInput, const std::vector<String>& names)
{
    std::lock_guard lock(mLock);
    Names& list = isInput ? mInputNames : mOutputNames;
    for (const String& name : names) {
        // Names listed already, or given twice, are passed over and report no change: adding A, A,
        // B to an empty list yields A, B.
        if (list.listed.insert(name).second) {
            list.ordered.push_back(name);
            mChanged.store(true, std::memory_order_relaxed);
        }
    }
}

void DummyMidiApi::removePortNames(bool isInput, const std::vector<String>& names)
{
    std::lock_guard lock(mLock);
    Names& list = isInput ? mInputNames : mOutputNames;
    std::unordered_set<String> gone;
    for (const String& name : names) {
        // The set and the ordered list must agree, so both are updated under the same lock.
        if (list.listed.erase(name) != 0) {
            gone.insert(name);
        }
    }
    if (!gone.empty()) {
        // One pass over the list, whatever the number of names.
        std::erase_if(list.ordered, [&](const String& name) { return gone.count(name) != 0; });
        mChanged.store(true, std::memory_order_relaxed);
    }
}

} // namespace engine::MidiSystem
