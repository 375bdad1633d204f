// engine/model/core/ClipAutomationTimeline.h — the automation of one value inside a clip's content (absolute,
// additive or multiplicative), with cue markers of its own that it follows when it runs free.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/ClipAutomationTimelineBase.h"

#include <cstdint>

namespace kst::core {

class ClipAutomationTimeline : public ClipAutomationTimelineBase {
public:
    /// Message to the node: whether the automation runs free (bool); the schema sends it for the front end's
    /// changes.
    static constexpr std::uint32_t FREE_RUN_MESSAGE = 0;

    using ClipAutomationTimelineBase::ClipAutomationTimelineBase;

    /// The engine's own store: a value that differs is stored and nothing is recorded for the front end; the node
    /// gets the value as the front end's changes give it, so that it follows the switch either way. Answers the
    /// value held before. Hides the base's store, which only stores.
    bool setFreeRunSilently(bool value);
};

} // namespace kst::core
