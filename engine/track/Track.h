// engine/track/Track.h — the replica of one project track: its timeline, launcher slots, device chain, mixer,
// routing points, recorder, preview player and meters, and the settings its node needs. The schema sends the
// front end's arming, monitoring, pitch-bend and note-output edits to the node; this record sends the rest of
// what the front end asks of the track (its channel settings, delays, queued launcher action, automation lanes
// and prerequisite tracks, the clip about to go), turns its node's launcher reports and automatic monitoring into
// operations and changes for the front end, tells its recorder of every object the track lets go of, and keeps
// the weak prerequisite lists free of tracks the front end deletes.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/HeldNodeObject.h"
#include "engine/model/core/QueuedMatrixAction.h"
#include "engine/model/core/TrackBase.h"

#include "engine/node/TrackValueNodeLink.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kst::core {

class Track : public TrackBase, public TrackValueNodeLink, public QueuedMatrixActionHolder {
public:
    /// Messages to the track's node. A value from the front end goes out whether it changed or not, once the
    /// node exists; without the node nothing is sent, and the node reads the stored values when it is built.
    enum Message : std::uint32_t {
        /// The queued launcher action, by its class: launch a clip {clip node}; launch a clip from a beat time
        /// {clip node, double beats, bool quantize}; record into a slot {slot node}; stop the track (none).
        LAUNCH_CLIP_MESSAGE = 0,
        LAUNCH_CLIP_FROM_BEAT_TIME_MESSAGE = 1,
        RECORD_INTO_SLOT_MESSAGE = 2,
        STOP_TRACK_MESSAGE = 3,
        /// The arrangement became active again (none).
        LAUNCH_ARRANGEMENT_MESSAGE = 6,
        /// No queued action any more (none).
        CLEAR_QUEUED_ACTION_MESSAGE = 7,
        /// {int32}: the note channel the input keeps, and the one it puts every note on (-1 none).
        FILTER_NOTE_CHANNEL_MESSAGE = 15,
        OVERRIDE_NOTE_CHANNEL_MESSAGE = 16,
        /// The node pointer of the launcher clip that the front end is about to remove.
        ABOUT_TO_REMOVE_LAUNCHER_CLIP_MESSAGE = 17,
        /// {bool}: whether the track plays.
        ACTIVE_MESSAGE = 18,
        /// {int32 samples}: the delay compensation's latency.
        COMPENSATION_LATENCY_MESSAGE = 19,
        /// {int32 input delay, int32 sequencer delay}, both as stored, whichever of the two the front end set.
        DELAYS_MESSAGE = 20,
        /// {int32 samples}: the delay of the notes the device chain puts out.
        NOTE_OUTPUT_DELAY_MESSAGE = 21,
        /// The document's start-up with its node has finished (none).
        DOCUMENT_NODE_READY_MESSAGE = 26,
    };
    /// The node's child lists, by the list that fills each.
    enum ChildList : std::uint32_t {
        AUTOMATION_LANES = 0,
        PREREQUISITE_TRACKS = 1,
    };
    enum NodeMessage : std::uint32_t {
        /// {bool}: the node's automatic monitoring changed.
        MONITOR_NODE_MESSAGE = 11,
    };

    using TrackBase::TrackBase;

    /// Each stores a value that differs, then sends its message with the stored value (the pair of delays for
    /// either delay), also for a value that did not change. The delays go as the node's records, their lines
    /// built here; a delay no line takes is logged and not sent.
    void setActive(bool value) override;
    void setCompensationLatencyInSamples(std::int32_t value) override;
    void setFilterNoteChannel(std::int32_t value) override;
    void setOverrideNoteChannel(std::int32_t value) override;
    void setDelayAtInputRelativeToSequencer(std::int32_t value) override;
    void setTrackSequencerDelay(std::int32_t value) override;
    void setNoteOutputCompensationDelay(std::int32_t value) override;
    /// Stores a value that differs; only a change to true tells the node, which launches the arrangement.
    void setIsArrangementActive(bool value) override;
    /// Stores the action, then hands the node what it asks for, told apart by the action's class; null clears
    /// the node's pending action, and an action of a class the node does not know sends nothing.
    void setQueuedMatrixAction(orrery::core::ModelObject* value) override;
    /// The queued action's clip or slot went: the node drops its pending action, which names that object's node,
    /// as for no action (message 7), unless a launch of the arrangement has replaced it there since; the action
    /// stays queued in the model, naming nothing.
    void queuedActionTargetWent(const orrery::core::ModelObject& action) override;

    /// With the track's node, an inserted lane's node (made on first use) or prerequisite track's node (made and
    /// initialised on first use) is queued into the node's child list at the same index after the model's
    /// announcement; a removal queues its node's removal and emptying the list its clearing, before the model
    /// changes. Emptying the prerequisites lets go of none of them: the list only names them. The track named as
    /// its own prerequisite stays in the list, logged as a cycle, but not in the node's: a node cannot wait for
    /// itself, and the node's list leaves those entries out of its indices.
    void insertIntoAutomationLanes(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromAutomationLanes(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    void removeAllAutomationLanes() override;
    void insertIntoPrerequisiteTracks(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromPrerequisiteTracks(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    void removeAllPrerequisiteTracks() override;

    /// Tells the node which clip goes, so that it stops using the clip's node first; nothing when the clip, or
    /// its node, is missing.
    void aboutToRemoveLauncherClip(NoteClipEvent* clip) override;
    /// The document's start-up with its node has finished: the node hears of it, when there is one.
    void onDocumentNodeReady() override;

    /// The node's launcher reports become the front end's operations: a clip launched (or, for none, the track
    /// stopped), a slot recording, the return to the arrangement, the clip queued next, a queued stop or return
    /// to the arrangement, the pending action launched. Message 11 stores "monitor" as the engine's change, which
    /// the front end is told of; the node, which decided it, hears nothing back. A report without the values it
    /// needs is dropped with a log line; other messages go to the base.
    void handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    /// The value nodes of every atom below the track learn of the track's node as they enter or leave its tree.
    bool observesDescendants() const override { return true; }

    /// Every object that a strong relationship of the track, or of an object below it, deletes is handed to the
    /// track's recorder first, so that nothing recorded of its parameters goes out after it; an object that
    /// only moves keeps its recording.
    void notifyRelationshipValueReplaced(orrery::core::Relationship& relationship,
                                         orrery::core::ModelObject* newValue, bool deleted) override;
    void notifyItemRemoved(orrery::core::Relationship& relationship, orrery::core::ModelObject* item,
                           std::size_t index, bool deleted) override;
    void notifyAllItemsRemoved(orrery::core::Relationship& relationship) override;

    /// The value nodes of the track's atoms take its node, or wait for it while it has none.
    EngineObjectNode* getTrackNodeForValueNodes() const override { return getNode(); }
    /// Hands the new node to the value nodes that waited for it.
    void onNodeCreated(EngineObjectNode* node) override;

    /// The node of object, one of the track's members, made on first use (and initialised with initialized),
    /// for the track's node, which holds it; an object the front end puts in its place changes only the document,
    /// and the replaced one stays alive here until the track goes, so that the node never names a deleted node.
    /// Null when the member makes no node, or its node has an owner already.
    EngineObjectNode* holdMemberNode(orrery::core::ModelObject* object, bool initialized = false);
    bool holdsNodeOf(const orrery::core::ModelObject& child) const override;

private:
    /// The index in the node's prerequisites of the entry at index of "prerequisite_tracks".
    std::size_t prerequisiteNodeIndex(std::size_t index) const;
    void sendDelays();
    /// Hands object to the track's recorder, when the track has one.
    void watchRemoved(orrery::core::ModelObject* object);

    std::vector<HeldNodeObject> mHeldNodes;
    /// Whether the node's pending action is still the one it took for the queued action: a launch of the
    /// arrangement replaces it on the node while the model keeps the action queued.
    bool mNodeHoldsQueuedAction = false;
};

} // namespace kst::core
