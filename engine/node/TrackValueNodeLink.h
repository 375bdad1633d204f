// engine/node/TrackValueNodeLink.h — what a value node asks of the track record it lies in while it is built:
// the track's node, or, while the track has none yet, a place on the track's list of value nodes that take the
// track's node when it is made. The track record lives above the value nodes, which find it by walking up the
// atom's owners to the first object that shows this face. A node leaves the list when it is deleted or its atom
// leaves the track; the track lets go of the nodes still waiting when it goes.
//
// Document thread.
#pragma once

#include <vector>

namespace kst::core {

class EngineObjectNode;
class ValueAtomNode;

class TrackValueNodeLink {
public:
    TrackValueNodeLink() = default;
    TrackValueNodeLink(const TrackValueNodeLink&) = delete;
    TrackValueNodeLink& operator=(const TrackValueNodeLink&) = delete;

    /// The track's node; null while it has none.
    virtual EngineObjectNode* getTrackNodeForValueNodes() const = 0;
    /// node waits for the track's node, which the track hands it when its node is made (handTrackNodeToWaiting);
    /// a node waits on one track at a time, so it first leaves the list of any other.
    void addPendingValueAtomNode(ValueAtomNode& node);
    /// node no longer waits; nothing when it is not listed.
    void removePendingValueAtomNode(const ValueAtomNode& node) noexcept;
    /// The waiting value nodes, in the order they came.
    const std::vector<ValueAtomNode*>& getPendingValueAtomNodes() const noexcept { return mPendingValueAtomNodes; }

protected:
    /// Lets go of the nodes still waiting.
    ~TrackValueNodeLink();
    /// Sends every waiting node trackNode as its track node (the node's message 20) and empties the list. Inside
    /// an action the message goes with its batch; outside one no engine runs the nodes, which take it at once.
    void handTrackNodeToWaiting(EngineObjectNode* trackNode);

private:
    std::vector<ValueAtomNode*> mPendingValueAtomNodes;
};

} // namespace kst::core
