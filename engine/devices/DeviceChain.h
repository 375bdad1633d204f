// engine/devices/DeviceChain.h — the devices of one signal path in order: the devices it owns ("devices", each
// given its node when inserted, no record: the node plays the other list) and those that play
// ("playback_devices"), list 0 of its node edit for edit, each insert with the device's node made and initialised
// when missing, each removal and emptying queued before the model lets go, an emptying also of an empty list. A
// chain without a node queues nothing: its node, made later, builds list 0 from the model. Its two settings reach
// the node through the schema's messages 1 and 2 on every store; the node's report of a played note goes to the
// front end as "event_played_on_engine".
//
// The node holds the nodes the input meter, preview note player and pre-effects source had when it was made; one
// set later changes only the document, and the replaced object stays alive here until the chain goes. A nested
// chain's device chain makes no node of its own: its node is built inside the nested chain's node
// (EngineObject::adoptEmbeddedNode) and goes with it.
//
// A device plays in one chain at a time (PlaybackList), so that one list 0 owns its node; a chain that goes first
// lets go of the nodes of the devices it plays that live on elsewhere, queued before its node's delete record.
//
// Document thread only.
#pragma once

#include "engine/model/core/DeviceChainBase.h"
#include "engine/model/core/HeldNodeObject.h"
#include "engine/model/core/PlaybackList.h"

#include <cstddef>
#include <cstdint>

namespace engine {
class Arguments;
}

namespace kst::core {

struct DeviceChainNodeParts;

class DeviceChain : public DeviceChainBase {
public:
    using DeviceChainBase::DeviceChainBase;
    /// The devices it plays no longer name it as their chain.
    ~DeviceChain() override;

    /// The generated insertion, then the device's node, made and initialised when missing; the chain's node
    /// holds it while the device plays in no list of it.
    void insertIntoDevices(orrery::core::ModelObject* item, std::size_t index) override;
    /// The chain's node lets go of the node of a device that does not play, then the generated removal.
    void removeFromDevices(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    void removeAllDevices() override;
    /// A device the list holds already, one that another chain plays, or one past the node's room, is refused
    /// with the list unchanged: list 0 owns its nodes, and one node listed twice would be deleted twice.
    void insertIntoPlaybackDevices(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromPlaybackDevices(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    void removeAllPlaybackDevices() override;

    /// Message 0 (one float) becomes "event_played_on_engine" with that velocity; other ids, and a message 0
    /// without its float, change nothing.
    void handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    /// updateDerivedState for the devices read.
    void onRead() override;
    /// The devices it plays name it as their chain, as its inserts would have made them (after a read or a copy,
    /// which store the list whole): an entry whose device another chain plays already, one listed before in this
    /// list, or one past the node's room, is dropped with the insert's report as an error line, so that one list 0
    /// owns each node and never takes more than its room.
    void updateDerivedState() override;
    /// The nodes of the devices it plays that live on after going (their owner neither goes with it nor awaits
    /// deletion) leave list 0 before its node goes, the node of a device of another chain's "devices" for that
    /// chain's hold, so that no node is deleted while its device lives on.
    void beforeNodeGoesWith(const EngineObject& going) override;

    /// A DeviceChainNode built from the chain as it is now; none for a nested chain's device chain, whose node
    /// its holder's node builds.
    EngineObjectNode* instantiateNode() override;
    /// For the chain's new node: the held nodes, each made and initialised when missing, and the settings; the
    /// held objects stay alive with this chain from now on.
    DeviceChainNodeParts takeNodeParts();

private:
    /// Whether this is the device chain of the nested chain that owns it.
    bool isNestedChainsOwn() const;
    /// Message messageId (DeviceChainNode's hold or let-go) with item's node to the chain's node; nothing without
    /// either node or outside an action, where no record reaches the node (as for list 0's records).
    void sendDeviceNode(std::uint32_t messageId, orrery::core::ModelObject* item) const;
    /// The chain whose "devices" holds item, which keeps it alive; null for none.
    static DeviceChain* owningChainOf(orrery::core::ModelObject* item);
    /// The hold message with item's node, one of this chain's devices that may have stopped playing elsewhere,
    /// unless this chain plays it.
    void holdIfNotPlaying(orrery::core::ModelObject* item) const;
    /// "playback_devices" under the rules of a chain's list 0.
    PlaybackList playbackList();
    /// Whether item is in "playback_devices".
    bool plays(const orrery::core::ModelObject* item) const { return indexOfPlaybackDevices(item) != getPlaybackDevicesCount(); }

    HeldNodeObject mNodeInputMeter;
    HeldNodeObject mNodePreviewNotePlayer;
    HeldNodeObject mNodePreFxSource;
};

} // namespace kst::core
