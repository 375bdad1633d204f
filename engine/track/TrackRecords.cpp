/*
 * Connects the track domain's model classes to their records and to the functions that create
 * their nodes. Each factory receives a plain EngineObject and casts it to the model type its node
 * needs, relying on the class name it is registered under. The file preview player differs from
 * the rest, since its node is built around two nodes that belong to other model objects.
 */
#include "engine/track/TrackRecords.h"

#include "engine/track/FilePreviewPlayerNode.h"
#include "engine/track/MidiParameterContainer.h"
#include "engine/track/MidiParameterContainerNode.h"
#include "engine/track/Track.h"
#include "engine/track/TrackFeedbackNode.h"
#include "engine/track/TrackGroupNode.h"
#include "engine/track/TrackNode.h"

#include "engine/transport/PreviewTransportNode.h"

#include "engine/model/core/FilePreviewPlayer.h"
#include "engine/model/core/NodeFactories.h"
#include "engine/model/core/PreviewTrackGroup.h"
#include "engine/model/core/SharedMemoryAnalysisAtom.h"

namespace kst::core {

namespace {

EngineObjectNode* trackNode(EngineObject& track)
{
    return new TrackNode(track);
}

EngineObjectNode* feedbackNode(EngineObject& feedback)
{
    return new TrackFeedbackNode(static_cast<SharedMemoryAnalysisAtom&>(feedback));
}

EngineObjectNode* trackGroupNode(EngineObject& group)
{
    return new TrackGroupNode(static_cast<TrackGroup&>(group));
}

EngineObjectNode* previewTrackGroupNode(EngineObject& group)
{
    // The model type is the same as for an ordinary group; the node class differs, and
    // filePreviewPlayerNode looks for exactly this class.
    return new PreviewTrackGroupNode(static_cast<TrackGroup&>(group));
}

/// The player's node holds its preview track group's node, its subtree built, and its preview transport's node
/// from the start.
EngineObjectNode* filePreviewPlayerNode(EngineObject& object)
{
    auto& player = static_cast<FilePreviewPlayer&>(object);
    // The cast gives null for a node of another class, and the player's node is then built with a
    // null group.
    auto* groupNode = dynamic_cast<PreviewTrackGroupNode*>(EngineObject::nodeOf(player.getPreviewTrackGroup()));
    if (groupNode != nullptr) {
        // Done before the player's node is constructed, so that it receives a group whose children
        // are already there.
        groupNode->addChildNodesFromModel(false);
    }
    auto* transportNode = dynamic_cast<PreviewTransportNode*>(EngineObject::nodeOf(player.getPreviewTransport()));
    return new FilePreviewPlayerNode(player, groupNode, transportNode, player.getIsShown());
}

} // namespace

void installTrackRecords()
{
    TrackClass::installRecord<Track>();
    MidiParameterContainerClass::installRecord<MidiParameterContainer>();
}

void installTrackNodeFactories()
{
    // Installing the factories brings the records with it, so a caller needs just this one
    // function.
    installTrackRecords();
    installNodeFactories({
        {"kestrel_core.track", trackNode},
        {"kestrel_core.track_group", trackGroupNode},
        {"kestrel_core.preview_track_group", previewTrackGroupNode},
        {"kestrel_core.file_preview_player", filePreviewPlayerNode},
        {"kestrel_core.midi_parameter_container", newNodeOf<MidiParameterContainerNode>},
        {"kestrel_core.track_feedback", feedbackNode},
    });
}

} // namespace kst::core
