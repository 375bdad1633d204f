#include "engine/midi/MidiInput.h"

#include "engine/midi/IncomingMidiEvent.h"
#include "engine/midi/MidiEventProcessor.h"
#include "engine/midi/MidiProvider.h"

#include <algorithm>
#include <mutex>

namespace engine::MidiSystem {

MidiInput::MidiInput(MidiApi& api, base::core::String name, std::int32_t id)
    : mId(id), mApi(api), mName(std::move(name))
{
    // Dispatch on a driver's thread takes its long data blocks from this pool and must not be the one to make it.
    IncomingMidiEvent::reserveDataBlocks();
}

MidiInput::~MidiInput() = default;

bool MidiInput::checkStatus(const char* text, platform::OSStatus status)
{
    if (!mApi.reportStatus(mName, true, text, status)) {
        return false;
    }
    closeAfterError();
    return true;
}

// The lists change rarely and are read by every message's dispatch, which holds the MIDI input lock already: a
// lock of their own would be a second read-modify-write on each message.
void MidiInput::addMapping(MidiEventProcessor& processor, bool early)
{
    // The audio thread spins on the input lock, so the grown list is made before it is taken and only swapped in
    // under it; the list it replaces is freed after.
    const std::lock_guard writers(mMappingWritersLock);
    std::vector<MidiEventProcessor*>& mappings = early ? mEarlyMappings : mLateMappings;
    std::vector<MidiEventProcessor*> grown;
    grown.reserve(mappings.size() + 1);
    grown.assign(mappings.begin(), mappings.end());
    grown.push_back(&processor);
    std::lock_guard lock(MidiProvider::getMidiInputLock());
    mappings.swap(grown);
}

void MidiInput::removeMapping(MidiEventProcessor& processor, bool early)
{
    const std::lock_guard writers(mMappingWritersLock);
    std::lock_guard lock(MidiProvider::getMidiInputLock());
    std::vector<MidiEventProcessor*>& mappings = early ? mEarlyMappings : mLateMappings;
    if (const auto entry = std::ranges::find(mappings, &processor); entry != mappings.end()) {
        mappings.erase(entry);
    }
}

} // namespace engine::MidiSystem
