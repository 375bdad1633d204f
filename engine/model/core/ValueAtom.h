// engine/model/core/ValueAtom.h — the model side of one parameter the engine plays (a volume, a pan, a mute, a
// selector, a device parameter): the front end sets its value, the engine reports what automation and
// controllers played. A value from the front end always reaches the node, changed or not, together with whether
// a preset is being assigned, so the node can tell a preset's values from a user's.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/ValueAtomBase.h"

#include "engine/node/UserInputPool.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace engine {
class Arguments;
}

namespace kst::core {

class ValueAtom : public ValueAtomBase {
public:
    /// Messages to the node: the value from the front end with the preset flag; restoring automation control,
    /// the front end starting and finishing an adjustment (no arguments).
    static constexpr std::uint32_t VALUE_MESSAGE = 2;
    static constexpr std::uint32_t RESTORE_AUTOMATION_CONTROL_MESSAGE = 13;
    static constexpr std::uint32_t STARTED_ADJUSTING_MESSAGE = 16;
    static constexpr std::uint32_t FINISHED_ADJUSTING_MESSAGE = 17;
    /// The node's child list that holds the modulation mappings' nodes.
    static constexpr std::uint32_t MODULATION_MAPPINGS_CHILD_LIST = 0;

    using ValueAtomBase::ValueAtomBase;

    // With a node, an insertion queues the mapping's node (made on first use) at the same index after the
    // model's announcement; a removal and the emptying queue theirs first.
    void insertIntoModulationMappings(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromModulationMappings(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    void removeAllModulationMappings() override;

    // Invocations from the front end: each sends its message when the atom has a node.
    void notifyEngineStartedAdjusting() override;
    void notifyEngineFinishedAdjusting() override;
    void askEngineToRestoreAutomationControl() override;

    /// The project document counts the atoms of each user-input kind in its tree, so that its node has a buffer
    /// for each of them in a block where the user changes them all.
    void attachedToObserver(orrery::core::ModelObject* observer) override;
    void detachedFromObserver(orrery::core::ModelObject* observer, bool deleted) override;

protected:
    /// Sends VALUE_MESSAGE with the value and the process-wide preset flag; without a node nothing is made.
    void sendValueToNode(double value);
    void sendValueToNode(bool value);

private:
    /// Appends the preset flag to arguments, which hold the value, and sends them.
    void sendValueRecord(engine::Arguments* arguments);
    void sendWithoutArguments(std::uint32_t messageId);
};

/// The pool that lends the node of object its user-input buffers; none for an object that is not a decimal,
/// indexed or boolean value atom.
std::optional<UserInputKind> userInputKindOf(const orrery::core::ModelObject& object);

} // namespace kst::core
