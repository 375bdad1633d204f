// engine/model/core/AutomationTimeline.h — the automation of one value: the value atom it drives and the event
// timeline that holds its points. The node made from it takes the event timeline's node once, when it is made, and
// owns it from then on; a later event timeline from the front end is stored, not passed on.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/AutomationTimelineBase.h"

#include "base/core/Object.h"

namespace kst::core {

class AutomationTimeline : public AutomationTimelineBase {
public:
    using AutomationTimelineBase::AutomationTimelineBase;

    /// Stores an event timeline that differs. The first one replaced while this timeline has a node is the one
    /// the node holds: it is kept here, out of the document, so that neither it nor its node is deleted while
    /// the node holds that node; it goes with this timeline, after the node was released.
    void setAutomationEventTimeline(orrery::core::ModelObject* value) override;

    /// While released nodes are deleted, a timeline that goes takes its node along: no list holds that node, and
    /// the lanes that read it went after their nodes' release, so the node goes in the same pass, after this
    /// object. Otherwise as every engine object.
    bool prepareForDeletion() override;

    /// The event timeline whose node the node holds after a replacement; null before one.
    orrery::core::ModelObject* getReplacedEventTimeline() const noexcept { return mReplacedEventTimeline.get(); }

private:
    base::core::SmartPtr<orrery::core::ModelObject> mReplacedEventTimeline;
};

} // namespace kst::core
