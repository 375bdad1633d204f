// engine/process/DocumentStateNode.h — the node of a document state: it keeps the node of the state's shared
// onset timelines in the graph under it and does nothing per block itself.
//
// Built on the document thread; deleted there after the audio thread released it.
#pragma once

#include "engine/node/EngineObjectNode.h"

namespace kst::core {

class DocumentStateNode final : public EngineObjectNode {
public:
    /// timelinesNode: the node of the state's "shared_onset_timelines", or null when the state holds none;
    /// the node deletes it unless its object queued its deletion.
    DocumentStateNode(EngineObjectInterface* object, EngineObjectNode* timelinesNode);
    ~DocumentStateNode() override;

    EngineObjectNode* getSharedOnsetTimelinesNode() const noexcept { return mTimelinesNode; }

private:
    EngineObjectNode* const mTimelinesNode;
};

} // namespace kst::core
