// engine/track/TrackOrTrackGroupNode.h — what the nodes of tracks and track groups share: the activity flags that
// decide whether a track runs, the project's root node, and the recording step of each block.
//
// Built on the document thread, which reads the flags from the model; once the node is in the graph its flags
// change only on the audio thread, through its group's messages and edits.
#pragma once

#include "engine/node/ComponentNodeWithChildren.h"

namespace engine {
struct Context;
}

namespace kst::core {

class EngineObject;
class KestrelDocumentNode;

class TrackOrTrackGroupNode : public ComponentNodeWithChildren {
public:
    /// The object's own "active".
    bool isActive() const noexcept { return mActive; }
    /// Whether every enclosing track group is active.
    bool isParentActive() const noexcept { return mParentActive; }
    /// Whether the node is that of the master track of the project's top-level track group.
    bool isProjectMaster() const noexcept { return mProjectMaster; }

    /// Gives the node the project's root node; not owned, it outlives the node.
    virtual void setDocumentNode(KestrelDocumentNode* documentNode) = 0;
    /// The recording of this track, or of the group's tracks, for the block. Audio thread.
    virtual void processRecording(const engine::Context* context) = 0;
    /// Whether every enclosing group is active; stored here.
    virtual void setParentIsActive(bool parentActive) { mParentActive = parentActive; }
    /// A track's timeline node; null for a group and for a track without one.
    virtual EngineObjectNode* getTimelineNode() const noexcept { return nullptr; }
    /// The node of the source a track's input selector has selected; null for a group and for none.
    virtual EngineObjectNode* getInputSourceNode() const noexcept { return nullptr; }

protected:
    /// The flags as the model has them now: the object's "active"; parent active unless an enclosing track
    /// group is inactive; project master for the master track of the project root's top-level group.
    explicit TrackOrTrackGroupNode(EngineObject& object);

    void setActiveFlag(bool active) noexcept { mActive = active; }

private:
    bool mActive = false;
    bool mParentActive = true;
    bool mProjectMaster = false;
};

} // namespace kst::core
