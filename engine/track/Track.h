// engine/track/Track.h — the replica of one project track: its timeline, launcher slots, device chain, mixer,
// routing points, recorder, preview player and meters, and the settings its node needs. The schema sends the
// front end's arming, monitoring, pitch-bend and note-output edits to the node; this record adds what the front
// end asks of the track itself, reports the monitoring that its node decides automatically, and keeps the weak
// prerequisite lists free of tracks the front end deletes.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/HeldNodeObject.h"
#include "engine/model/core/TrackBase.h"

#include "engine/node/TrackValueNodeLink.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kst::core {

class Track : public TrackBase, public TrackValueNodeLink {
public:
    enum Message : std::uint32_t {
        /// The node pointer of the launcher clip that the front end is about to remove.
        ABOUT_TO_REMOVE_LAUNCHER_CLIP_MESSAGE = 17,
    };
    enum NodeMessage : std::uint32_t {
        /// {bool}: the node's automatic monitoring changed.
        MONITOR_NODE_MESSAGE = 11,
    };

    using TrackBase::TrackBase;

    /// Tells the node which clip goes, so that it stops using the clip's node first; nothing when the clip, or
    /// its node, is missing.
    void aboutToRemoveLauncherClip(NoteClipEvent* clip) override;

    /// The front end's "active", compensation latency and note channels: stored when they differ, and sent to
    /// the node every time, as messages 18, 19, 15 and 16.
    void setActive(bool value) override;
    void setCompensationLatencyInSamples(std::int32_t value) override;
    void setFilterNoteChannel(std::int32_t value) override;
    void setOverrideNoteChannel(std::int32_t value) override;
    /// The three delays, stored when they differ and sent every time: both input delays as message 20, the
    /// note-output delay as 21. The node's delay lines are made first, so a delay they cannot take throws before
    /// anything is stored or sent.
    void setDelayAtInputRelativeToSequencer(std::int32_t value) override;
    void setTrackSequencerDelay(std::int32_t value) override;
    void setNoteOutputCompensationDelay(std::int32_t value) override;

    /// Message 11 stores "monitor" as the engine's change, which the front end is told of; the node, which
    /// decided it, hears nothing back. Other messages go to the base.
    void handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    /// A track the front end deletes leaves every prerequisite list of the document before it is freed, since
    /// those lists hold plain pointers; a track that only moves stays in them.
    void detachedFromObserver(orrery::core::ModelObject* observer, bool deleted) override;

    /// The value nodes of the track's atoms take its node, or wait for it while it has none.
    EngineObjectNode* getTrackNodeForValueNodes() const override { return getNode(); }
    /// Hands the new node to the value nodes that waited for it.
    void onNodeCreated(EngineObjectNode* node) override;

    /// The node of object, one of the track's members, made on first use (and initialised with initialized),
    /// for the track's node, which holds it; an object the front end puts in its place changes only the document,
    /// and the replaced one stays alive here until the track goes, so that the node never names a deleted node.
    /// Null when the member makes no node, or its node has an owner already.
    EngineObjectNode* holdMemberNode(orrery::core::ModelObject* object, bool initialized = false);

private:
    /// The record of delay message messageId for the values: from the track's node, which builds its lines in
    /// it; plain values for a node of another kind; null without a node.
    std::unique_ptr<engine::Arguments> makeDelayRecord(std::uint32_t messageId, std::int32_t first,
                                                       std::int32_t second = 0) const;

    std::vector<HeldNodeObject> mHeldNodes;
};

} // namespace kst::core
