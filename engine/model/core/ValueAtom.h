// engine/model/core/ValueAtom.h — the model side of one parameter the engine plays (a volume, a pan, a mute, a
// selector, a device parameter): the front end sets its value, the engine reports what automation and
// controllers played. A value from the front end always reaches the node, changed or not, together with whether
// a preset is being assigned, so the node can tell a preset's values from a user's. What the node decides (the
// manual override, clip automation playing) and a controller's touches go back to the front end from here.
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

class HardwareControlMappings;
class TrackValueNodeLink;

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
    // model's announcement; a removal and the emptying queue theirs first. The list is weak: a mapping that goes
    // leaves it through the removal (ModelObject::leaveWeakHolders).
    void insertIntoModulationMappings(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromModulationMappings(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    void removeAllModulationMappings() override;

    // Invocations from the front end: each sends its message when the atom has a node.
    void notifyEngineStartedAdjusting() override;
    void notifyEngineFinishedAdjusting() override;
    void askEngineToRestoreAutomationControl() override;

    /// The node's reports: the manual override and clip automation playing are recorded for the front end, a
    /// controller's touch and release invoked on it; other messages are ignored.
    void handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// The controller mappings whose control set a value in the engine: the object of receiver's document whose
    /// id the engine value message's second slot holds; null when it holds none, or the object is gone.
    static HardwareControlMappings* hardwareControlMappingsOf(const engine::Arguments& arguments,
                                                              const orrery::core::ModelObject& receiver);

    /// The project document counts the atoms of each user-input kind in its tree, so that its node has a buffer
    /// for each of them in a block where the user changes them all.
    void attachedToObserver(orrery::core::ModelObject* observer) override;
    void detachedFromObserver(orrery::core::ModelObject* observer, bool deleted) override;

    /// True while the atom lies inside a device-chain preview session: its device is heard only as a preview, so
    /// its node takes no track's node.
    bool isPreviewed() const { return mPreviewed; }
    /// The track whose node the atom's node takes: the nearest owner that shows the face; null while the atom is
    /// previewed or lies in no track.
    TrackValueNodeLink* getTrackForValueNode() const;

protected:
    /// Sends VALUE_MESSAGE with the value and the process-wide preset flag; without a node nothing is made.
    void sendValueToNode(double value);
    void sendValueToNode(bool value);
    void sendValueToNode(std::int32_t value);

private:
    /// Sends VALUE_MESSAGE: value, put in by add, then the preset flag.
    template <typename Value>
    void sendValueRecord(void (engine::Arguments::*add)(Value), Value value);
    void sendWithoutArguments(std::uint32_t messageId);
    /// With a node: message 20 with the node of the track the atom now lies in, null when there is none (no
    /// track, a track without a node, previewed), so that the node never keeps the node of a track it left; a track
    /// without a node puts the node on its waiting list.
    void sendTrackNodeToNode();
    /// Sets the previewed mark when observer is a device-chain preview session that the atom entered, clears it
    /// when the atom left one.
    void followPreviewSession(const orrery::core::ModelObject* observer, bool entered);

    bool mPreviewed = false;
};

/// The pool that lends the node of object its user-input buffers; none for an object that is not a decimal,
/// indexed or boolean value atom.
std::optional<UserInputKind> userInputKindOf(const orrery::core::ModelObject& object);

} // namespace kst::core
