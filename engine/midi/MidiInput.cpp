#include "engine/midi/MidiInput.h"

#include "engine/midi/IncomingMidiEvent.h"
#include "engine/midi/MidiEventProcessor.h"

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

void MidiInput::addMapping(MidiEventProcessor& processor, bool early)
{
    std::lock_guard lock(mMappingLock);
    (early ? mEarlyMappings : mLateMappings).push_back(&processor);
}

void MidiInput::removeMapping(MidiEventProcessor& processor, bool early)
{
    std::lock_guard lock(mMappingLock);
    std::vector<MidiEventProcessor*>& mappings = early ? mEarlyMappings : mLateMappings;
    if (const auto entry = std::ranges::find(mappings, &processor); entry != mappings.end()) {
        mappings.erase(entry);
    }
}

} // namespace engine::MidiSystem
