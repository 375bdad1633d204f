// engine/node/TrackValueNodeLink.h — what a value node asks of the track record it lies in while it is built:
// the track's node, or, while the track has none yet, a place on the track's list of value nodes that take the
// track's node when it is made. The track record lives above the value nodes, which find it by walking up the
// atom's owners to the first object that shows this face.
//
// Document thread.
#pragma once

namespace kst::core {

class EngineObjectNode;
class ValueAtomNode;

class TrackValueNodeLink {
public:
    /// The track's node; null while it has none.
    virtual EngineObjectNode* getTrackNodeForValueNodes() const = 0;
    /// node waits for the track's node, which the track hands it when the node is made.
    virtual void addPendingValueAtomNode(ValueAtomNode& node) = 0;

protected:
    ~TrackValueNodeLink() = default;
};

} // namespace kst::core
