// engine/model/engine_configuration/DirectMidiInputMappings.h — the direct mappings of one MIDI input slot. Each
// mapping in the list is offered the slot's messages: the list registers it with the MIDI provider when it is
// inserted, and holds a reference to it for as long as the provider may offer it a message.
#pragma once

#include "engine/model/engine_configuration/DirectMidiInputMappingsBase.h"

#include <cstdint>
#include <vector>

namespace kst::engine_configuration {

class DirectMidiInputMapping;

/// Document thread only.
class DirectMidiInputMappings : public DirectMidiInputMappingsBase {
public:
    using DirectMidiInputMappingsBase::DirectMidiInputMappingsBase;
    /// No mapping outlives its list's registration: the provider must not offer a message to a deleted one.
    ~DirectMidiInputMappings() override;

    /// A list read whole (the configuration at login, a list inserted with its mappings) registers what it
    /// holds, as inserting each mapping would have.
    void onRead() override;
    void insertIntoMappings(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromMappings(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    /// Unregisters every mapping, which the list's own clear would leave registered.
    void clearMappings() override;

private:
    /// What was registered, so that removal undoes exactly that.
    struct Registration {
        base::core::SmartPtr<DirectMidiInputMapping> mapping;
        std::int32_t slot;
        bool first;
    };

    /// Offers the slot's messages to item when it is a mapping not registered yet.
    void registerMapping(orrery::core::ModelObject* item);
    static void unregister(const Registration& registration);

    std::vector<Registration> mRegistrations;
};

} // namespace kst::engine_configuration
