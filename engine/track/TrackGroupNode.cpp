/*
 * Builds a group's subtree from the model and then passes three things down it: initialisation,
 * the document node and whether the tracks run. addChildNodesFromModel fills the child lists,
 * nested groups fill theirs in turn, and one initialize from the top reaches each level. A child
 * added afterwards catches up in doAddChildNode, which hands it the stored document node and
 * activity. Recording takes a path of its own, in which processRecording walks the lists itself.
 */
#include "engine/track/TrackGroupNode.h"

#include "engine/model/core/TrackGroup.h"
#include "engine/node/NodeMessageArguments.h"

#include "base/core/Assert.h"

namespace kst::core {

namespace {

/// The node of item, made on first use; null for no item or one that makes no node of the class T.
template <typename T>
T* nodeOf(orrery::core::ModelObject* item)
{
    auto* object = dynamic_cast<EngineObject*>(item);
    return object != nullptr ? dynamic_cast<T*>(object->makeNodeIfMissing()) : nullptr;
}

} // namespace

TrackGroupNode::TrackGroupNode(TrackGroup& group) : TrackOrTrackGroupNode(group), mGroup(group) {}

template <typename F>
void TrackGroupNode::forEachChild(F&& f) const
{
    if (TrackNode* master = getMasterTrackNode()) {
        f(*master);
    }
    for (std::size_t index = 0; index < mMainTracks.size(); ++index) {
        f(*mMainTracks.at(index));
    }
    for (std::size_t index = 0; index < mEffectTracks.size(); ++index) {
        f(*mEffectTracks.at(index));
    }
}

engine::Outport* TrackGroupNode::getOutport(std::uint32_t)
{
    TrackNode* master = getMasterTrackNode();
    return master != nullptr ? master->getOutport(0) : nullptr;
}

void TrackGroupNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != ACTIVE_MESSAGE) {
        TrackOrTrackGroupNode::handleMessage(messageId, arguments);
        return;
    }
    if (!hasFirstArgument(arguments, engine::Arguments::BOOL)) {
        return;
    }
    const bool active = arguments->getBool(0);
    // An unchanged value sends nothing down. After a change the stored parent state goes through
    // setParentIsActive again: for the group itself it is the same value, but what the children
    // are told is worked out anew from it.
    if (active != isActive()) {
        setActiveFlag(active);
        setParentIsActive(isParentActive());
    }
}

void TrackGroupNode::initialize()
{
    TrackOrTrackGroupNode::initialize();
    forEachChild([](TrackOrTrackGroupNode& child) { child.initialize(); });
    // Set last: from here on doAddChildNode tells a new child whether it runs, while a child added
    // earlier hears of it with the next setParentIsActive.
    mInitialized = true;
}

void TrackGroupNode::clearAllBuffers()
{
    forEachChild([](TrackOrTrackGroupNode& child) { child.clearAllBuffers(); });
}

const NodeChildContainerBase* TrackGroupNode::getChildContainer(std::uint32_t index) const
{
    switch (index) {
    case MAIN_TRACKS:
        return &mMainTracks;
    case EFFECT_TRACKS:
        return &mEffectTracks;
    case MASTER_TRACK:
        return &mMasterTrack;
    default:
        return nullptr;
    }
}

void TrackGroupNode::setDocumentNode(KestrelDocumentNode* documentNode)
{
    if (mDocumentNode != nullptr) {
        return;
    }
    mDocumentNode = documentNode;
    forEachChild([documentNode](TrackOrTrackGroupNode& child) { child.setDocumentNode(documentNode); });
}

void TrackGroupNode::addChildNodesFromModel(bool initializeNodes)
{
    if (mBuiltFromModel || !mMasterTrack.empty()) {
        return;
    }
    mBuiltFromModel = true;
    if (auto* master = nodeOf<TrackNode>(mGroup.getMasterTrack())) {
        addChildNode(MASTER_TRACK, master, 0);
    }
    for (std::size_t index = 0; index < mGroup.getOwnedMainTracksCount(); ++index) {
        if (auto* track = nodeOf<TrackOrTrackGroupNode>(mGroup.getOwnedMainTracksItem(index))) {
            // The index is the node list's own size, not the model's index: if item 1 of three
            // makes no node, item 2 goes in at 1 and no gap is left.
            addChildNode(MAIN_TRACKS, track, mMainTracks.size());
        }
    }
    for (std::size_t index = 0; index < mGroup.getOwnedEffectTracksCount(); ++index) {
        if (auto* track = nodeOf<TrackNode>(mGroup.getOwnedEffectTracksItem(index))) {
            addChildNode(EFFECT_TRACKS, track, mEffectTracks.size());
        }
    }
    // Nested groups build without initialising, because this group's initialize reaches them
    // through its children; passing true here would initialise their subtrees twice.
    for (std::size_t index = 0; index < mMainTracks.size(); ++index) {
        if (auto* nested = dynamic_cast<TrackGroupNode*>(mMainTracks.at(index))) {
            nested->addChildNodesFromModel(false);
        }
    }
    if (initializeNodes) {
        initialize();
    }
}

void TrackGroupNode::processRecording(const engine::Context* context)
{
    // Main tracks are called without an activity test, and a nested group among them walks its own
    // lists in turn. Effect tracks and the master are tested below, for their own activity and
    // their parent's.
    for (std::size_t index = 0; index < mMainTracks.size(); ++index) {
        mMainTracks.at(index)->processRecording(context);
    }
    const auto recordRunning = [context](TrackNode& track) {
        if (track.isActive() && track.isParentActive()) {
            track.processRecording(context);
        }
    };
    for (std::size_t index = 0; index < mEffectTracks.size(); ++index) {
        recordRunning(*mEffectTracks.at(index));
    }
    if (TrackNode* master = getMasterTrackNode()) {
        recordRunning(*master);
    }
}

void TrackGroupNode::setParentIsActive(bool parentActive)
{
    TrackOrTrackGroupNode::setParentIsActive(parentActive);
    // An inactive group under an active parent passes false, and an active nested group below it
    // then works out false too, so one inactive group stops its whole subtree.
    const bool running = parentActive && isActive();
    forEachChild([running](TrackOrTrackGroupNode& child) { child.setParentIsActive(running); });
}

void TrackGroupNode::doAddChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    // The child must be a track or group node, since the cast does not check it. It is given the
    // document node and a process function before it enters a list.
    auto* track = static_cast<TrackOrTrackGroupNode*>(child);
    if (mDocumentNode != nullptr) {
        track->setDocumentNode(mDocumentNode);
    }
    child->refreshProcessFunc();
    switch (childList) {
    case MASTER_TRACK:
        mMasterTrack.insert(child, index);
        break;
    case EFFECT_TRACKS:
        mEffectTracks.insert(child, index);
        break;
    case MAIN_TRACKS:
        mMainTracks.insert(child, index);
        break;
    default:
        BASE_ILLEGAL_STATE("Unknown track type");
    }
    if (mInitialized) {
        track->setParentIsActive(isActive() && isParentActive());
    }
}

void TrackGroupNode::doRemoveChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    switch (childList) {
    case EFFECT_TRACKS:
        mEffectTracks.remove(child, index);
        break;
    case MAIN_TRACKS:
        mMainTracks.remove(child, index);
        break;
    default:
        BASE_ILLEGAL_STATE("verboten");
    }
}

void TrackGroupNode::doClearChildNodes(std::uint32_t childList)
{
    switch (childList) {
    case EFFECT_TRACKS:
        mEffectTracks.clear();
        break;
    case MAIN_TRACKS:
        mMainTracks.clear();
        break;
    default:
        BASE_ILLEGAL_STATE("verboten");
    }
}

} // namespace kst::core
