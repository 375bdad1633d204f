// engine/model/core/ArrangementTimeline.h — the project's arrangement: its material reaches the engine through the
// track timelines and the arrangement's cue-marker timeline, so the arrangement itself makes no node and takes no
// part in processing.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/ArrangementTimelineBase.h"

namespace kst::core {

class ArrangementTimeline : public ArrangementTimelineBase {
public:
    using ArrangementTimelineBase::ArrangementTimelineBase;

    /// None, whatever factory a class above it has.
    EngineObjectNode* instantiateNode() override { return nullptr; }
    bool isActiveInEngine() const override { return false; }
};

} // namespace kst::core
