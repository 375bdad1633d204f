// engine/model/core/ClipAutomationTimeline.h — the automation of one value inside a clip's content (absolute,
// additive or multiplicative), with cue markers of its own that it follows when it runs free. Its node learns of the
// free-run switch and of the value atom's node.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/AutomationTimeline.h"
#include "engine/model/core/ClipAutomationTimelineBase.h"

#include <cstdint>

namespace kst::core {

class ClipAutomationTimeline : public ClipAutomationTimelineBase {
public:
    /// Message to the node: whether the automation runs free (bool); the schema sends it for the front end's
    /// changes.
    static constexpr std::uint32_t FREE_RUN_MESSAGE = 0;
    /// Message to the node: the value atom's node, or null (engine object).
    static constexpr std::uint32_t VALUE_ATOM_MESSAGE = 1;

    using ClipAutomationTimelineBase::ClipAutomationTimelineBase;

    /// The engine's own store: a value that differs is stored and nothing is recorded for the front end; the node
    /// gets the value as the front end's changes give it, so that it follows the switch either way. Answers the
    /// value held before. Hides the base's store, which only stores.
    bool setFreeRunSilently(bool value);

    /// Stores a value atom that differs, then sends the node the atom's node as it stands, or null for no atom or
    /// an atom without a node, whether it differed or not. No node is made for the atom here: the automation
    /// only refers to it.
    void setValueAtom(orrery::core::ModelObject* value) override;
};

} // namespace kst::core
