// engine/track/MidiParameterContainer.h — the replica of a track's MIDI parameters: the list of parameter atoms,
// whose nodes the container's node holds in its child list 0 in the list's order. Every edit of the list queues
// the matching child record, so that the node never runs a parameter that left the list.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/MidiParameterContainerBase.h"

#include <cstddef>
#include <cstdint>

namespace kst::core {

class MidiParameterContainer : public MidiParameterContainerBase {
public:
    /// The node's child list of the parameters' nodes.
    static constexpr std::uint32_t PARAMETERS_CHILD_LIST = 0;

    using MidiParameterContainerBase::MidiParameterContainerBase;

    /// Stores the atom, then queues its node (made and initialised on first use) at index of list 0.
    void insertIntoParameters(orrery::core::ModelObject* item, std::size_t index) override;
    /// Queues the removal of the atom's node from list 0 at index, then removes the atom.
    void removeFromParameters(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    /// Queues the clearing of list 0, then empties the list.
    void removeAllParameters() override;
};

} // namespace kst::core
