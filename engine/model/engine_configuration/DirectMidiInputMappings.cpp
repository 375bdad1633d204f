/*
 * Keeps mRegistrations in step with what the MIDI provider has been given from this list. Reading
 * and inserting go through registerMapping; removing, clearing and destruction go through
 * unregister. An entry's reference keeps its mapping alive, so the entry is made before the
 * provider gets the mapping and dropped only after the provider has been told to remove it.
 */
#include "engine/model/engine_configuration/DirectMidiInputMappings.h"

#include "engine/model/engine_configuration/DirectMidiInputMapping.h"

#include "engine/midi/MidiProvider.h"

#include <algorithm>

namespace kst::engine_configuration {

DirectMidiInputMappings::~DirectMidiInputMappings()
{
    for (const Registration& registration : mRegistrations) {
        unregister(registration);
    }
}

void DirectMidiInputMappings::onRead()
{
    DirectMidiInputMappingsBase::onRead();
    for (std::size_t index = 0; index < getMappingsCount(); ++index) {
        registerMapping(getMappingsAt(index));
    }
}

void DirectMidiInputMappings::insertIntoMappings(orrery::core::ModelObject* item, std::size_t index)
{
    DirectMidiInputMappingsBase::insertIntoMappings(item, index);
    registerMapping(item);
}

void DirectMidiInputMappings::registerMapping(orrery::core::ModelObject* item)
{
    auto* mapping = dynamic_cast<DirectMidiInputMapping*>(item);
    const bool registered = std::ranges::any_of(
        mRegistrations, [&](const Registration& entry) { return entry.mapping.get() == mapping; });
    // Skips an item of another type, and a mapping that already has an entry, so that none is
    // added to the provider twice.
    if (mapping == nullptr || registered) {
        return;
    }
    // Slot and order are copied now, so unregister passes the same values even if the list's input
    // id changes later.
    Registration& registration =
        mRegistrations.emplace_back(Registration{mapping, getMidiInputId(), mapping->isOfferedMessagesFirst()});
    engine::MidiProvider::addDirectMidiMapping(registration.slot, *mapping, registration.first);
}

void DirectMidiInputMappings::removeFromMappings(orrery::core::ModelObject* item, std::size_t index, bool deleted)
{
    DirectMidiInputMappingsBase::removeFromMappings(item, index, deleted);
    // The base class has already taken the item out, so it is found here by its address alone.
    const auto registration = std::ranges::find_if(
        mRegistrations, [&](const Registration& entry) { return entry.mapping.get() == item; });
    if (registration != mRegistrations.end()) {
        unregister(*registration);
        mRegistrations.erase(registration);
    }
}

void DirectMidiInputMappings::clearMappings()
{
    DirectMidiInputMappingsBase::clearMappings();
    for (const Registration& registration : mRegistrations) {
        unregister(registration);
    }
    mRegistrations.clear();
}

void DirectMidiInputMappings::unregister(const Registration& registration)
{
    engine::MidiProvider::removeDirectMidiMapping(registration.slot, *registration.mapping, registration.first);
}

} // namespace kst::engine_configuration
