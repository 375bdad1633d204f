// engine/track/TrackGroupNode.h — the node of a track group: its main tracks (tracks and nested groups, list 0),
// effect tracks (list 1) and master track (list 2), all owned. It runs its tracks as one flat list, depth first in
// list order with active nested groups expanded in place, which the engine's parallel switch runs on the "audio"
// pool; it passes its activity down to every track below it and answers its master track's output.
//
// Document thread while built (addChildNodesFromModel, initialize); audio thread once in the graph.
#pragma once

#include "engine/track/TrackNode.h"
#include "engine/track/TrackOrTrackGroupNode.h"

#include "engine/node/NodeChildContainer.h"

#include <cstddef>
#include <cstdint>

namespace kst::core {

class TrackGroup;

class TrackGroupNode : public TrackOrTrackGroupNode {
public:
    enum ChildList : std::uint32_t {
        MAIN_TRACKS = 0,
        EFFECT_TRACKS = 1,
        MASTER_TRACK = 2,
    };
    /// One bool: whether the group is active.
    static constexpr std::uint32_t ACTIVE_MESSAGE = 0;

    explicit TrackGroupNode(TrackGroup& group);

    const NodeChildContainer<TrackOrTrackGroupNode>& getMainTracks() const noexcept { return mMainTracks; }
    const NodeChildContainer<TrackNode>& getEffectTracks() const noexcept { return mEffectTracks; }
    /// Null while the group has no master track.
    TrackNode* getMasterTrackNode() const noexcept { return mMasterTrack.empty() ? nullptr : mMasterTrack.at(0); }
    KestrelDocumentNode* getDocumentNode() const noexcept { return mDocumentNode; }
    bool isInitialized() const noexcept { return mInitialized; }

    /// The master track's output for any index; null without a master track.
    engine::Outport* getOutport(std::uint32_t index) override;
    /// Message 0: a changed activity is stored and passed down; other ids go to the component node.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// The component node's, then the master track, the main tracks and the effect tracks, once each.
    void initialize() override;
    /// Every track below the group clears its buffers and meter.
    void clearAllBuffers() override;
    bool shouldProcessChildren() const override { return isActive() && isParentActive(); }
    bool processesChildrenAsList() const override { return true; }
    const NodeChildContainerBase* getChildContainer(std::uint32_t index) const override;
    NodeChildContainerBase* getEditedChildList(std::uint32_t childList) noexcept override
    {
        // The lists are the node's own members: writable wherever the node is.
        return const_cast<NodeChildContainerBase*>(getChildContainer(childList));
    }
    /// Only the first call stores it and passes it down; the group keeps the root it entered the project under.
    void setDocumentNode(KestrelDocumentNode* documentNode) override;
    /// Builds the nodes of the master, main and effect tracks and of nested groups' subtrees, then with
    /// initializeNodes initialises the subtree; nothing when the subtree exists (built before, or a master
    /// track's node is there). A group without a master track gets no master node.
    void addChildNodesFromModel(bool initializeNodes) override;
    /// The main tracks' recording, then that of each effect track and of the master track that runs.
    void processRecording(const engine::Context* context) override;
    /// Stores it and passes down whether the tracks below run: parent active and the group active.
    void setParentIsActive(bool parentActive) override;

protected:
    /// List 2, 1 or 0; any other list is a programming error that ends the process.
    void doAddChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    /// Lists 1 and 0 only: the master track is fixed, and any other list ends the process.
    void doRemoveChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    void doClearChildNodes(std::uint32_t childList) override;

private:
    /// f on the master track, each main track and each effect track, in that order.
    template <typename F>
    void forEachChild(F&& f) const;

    TrackGroup& mGroup;   // read on the document thread only, while the node is built
    KestrelDocumentNode* mDocumentNode = nullptr;
    NodeChildContainer<TrackOrTrackGroupNode> mMainTracks;
    NodeChildContainer<TrackNode> mEffectTracks;
    NodeChildContainer<TrackNode> mMasterTrack;
    bool mInitialized = false;
    bool mBuiltFromModel = false;   // document thread
};

/// The node of a file preview player's track group: a track group's node under its own class.
class PreviewTrackGroupNode final : public TrackGroupNode {
public:
    using TrackGroupNode::TrackGroupNode;
};

} // namespace kst::core
