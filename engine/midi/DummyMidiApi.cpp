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
    bool expected = true;
    return mChanged.compare_exchange_strong(expected, false, std::memory_order_relaxed);
}

void DummyMidiApi::listPorts(PortList& inputs, PortList& outputs)
{
    std::lock_guard lock(mLock);
    for (const String& name : mInputNames) {
        inputs.push_back(base::core::makeSmart<DummyConnectedMidiPortInfo>(name, true));
    }
    for (const String& name : mOutputNames) {
        outputs.push_back(base::core::makeSmart<DummyConnectedMidiPortInfo>(name, false));
    }
}

void DummyMidiApi::addPortName(bool isInput, const String& name)
{
    std::lock_guard lock(mLock);
    auto& names = isInput ? mInputNames : mOutputNames;
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        names.push_back(name);
        mChanged.store(true, std::memory_order_relaxed);
    }
}

void DummyMidiApi::removePortName(bool isInput, const String& name)
{
    std::lock_guard lock(mLock);
    auto& names = isInput ? mInputNames : mOutputNames;
    if (const auto listed = std::find(names.begin(), names.end(), name); listed != names.end()) {
        names.erase(listed);
        mChanged.store(true, std::memory_order_relaxed);
    }
}

} // namespace engine::MidiSystem
