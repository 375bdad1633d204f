// engine/model/tests/SequencerNodeFactories.h — the sequencer domain's node factories for the tests that read its
// nodes, every other engine object getting an idle node, and taken away again with the scope, so that the tests
// after it in the binary get idle nodes for those classes as before.
#pragma once

#include "engine/model/tests/ChildRecordLog.h"

#include "engine/sequencer/TimelineNodes.h"

#include "engine/model/core/EngineObject.h"

namespace kst::model_test {

struct SequencerNodeFactories {
    /// Every class installSequencerNodeFactories gives a factory.
    static constexpr const char* CLASSES[] = {
        "kestrel_core.matrix_track_slots",
        "kestrel_core.matrix_slot",
        "kestrel_core.temporal_event",
        "kestrel_core.loop_region",
        "kestrel_core.cue_marker_timeline",
        "kestrel_core.clip_cue_marker_timeline",
        "kestrel_core.note_clip_event_timeline",
        "kestrel_core.onset_event_timeline",
        "kestrel_core.time_signature_timeline",
        "kestrel_core.track_timeline",
        "kestrel_core.shared_onset_timelines",
        "kestrel_core.bool_automation_event_timeline",
        "kestrel_core.enum_automation_event_timeline",
        "kestrel_core.float_automation_event_timeline",
        "kestrel_core.integer_automation_event_timeline",
        "kestrel_core.arrangement_automation_timeline",
        "kestrel_core.clip_automation_timeline",
        "kestrel_core.instrument_note_clip_content_timeline",
        "kestrel_core.audio_note_clip_content_timeline",
        "kestrel_core.clip_event",
        "kestrel_core.note_clip_event",
        "kestrel_core.audio_note_clip_event",
        "kestrel_core.instrument_note_clip_event",
    };

    SequencerNodeFactories()
    {
        core::installNodeFactory("kestrel_core.engine_object", &newIdleNode);
        core::installSequencerNodeFactories();
    }
    ~SequencerNodeFactories()
    {
        for (const char* name : CLASSES) {
            core::installNodeFactory(name, nullptr);
        }
        core::installNodeFactory("kestrel_core.engine_object", nullptr);
    }
    SequencerNodeFactories(const SequencerNodeFactories&) = delete;
    SequencerNodeFactories& operator=(const SequencerNodeFactories&) = delete;
};

} // namespace kst::model_test
