// engine/process/tests/LauncherClips.h — launcher clips for end-to-end tests: a clip's content that plays until
// stopped, and the record by which the front end queues a launcher action on a track (a new action of a class, on
// a clip of the document or on none).
#pragma once

#include "engine/process/tests/ProjectDocument.h"

#include "engine/model/core/CueMarkerTimelineBase.h"
#include "engine/model/core/EnduringEventBase.h"
#include "engine/model/core/TemporalEventBase.h"
#include "engine/track/Track.h"

#include "tools/frontend/CompleteObjects.h"
#include "tools/frontend/RecordBuilder.h"
#include "tools/frontend/tests/JsonMembers.h"

#include <cstdint>
#include <string>

namespace kst::engine_configuration::testing {

/// The clip's content plays from beat 0 and loops over its first four beats, so that the clip plays until stopped.
inline void loopClipContentOverFourBeats(orrery::core::ModelObject& content)
{
    using orrery::core::ModelObject;
    ModelObject& markers = *process_test::singleRelationship(content, "cue_marker_timeline").getValue(content);
    core::CueMarkerTimelineClass::IsLoopEnabledAttributeDefinition::in(*markers.getClassDefinition())
        .setValueSilently(markers, true);
    ModelObject& loop = *process_test::singleRelationship(markers, "loop_region").getValue(markers);
    core::TemporalEventClass::TimeAttributeDefinition::in(*loop.getClassDefinition()).setValueSilently(loop, 0.0);
    core::EnduringEventClass::DurationAttributeDefinition::in(*loop.getClassDefinition()).setValueSilently(loop, 4.0);
    ModelObject& stop = *process_test::singleRelationship(markers, "stop_marker").getValue(markers);
    core::TemporalEventClass::TimeAttributeDefinition::in(*stop.getClassDefinition()).setValueSilently(stop, 4.0);
}

/// The request that sets track's queued launcher action to a new action of className ("launch_clip_quantized_
/// queued_matrix_action", "stop_track_queued_matrix_action", ...) on the clip of clipId, none when 0; the action
/// takes an id from nextId.
inline base::core::SmartPtr<orrery::core::ModelObject> queuedLauncherAction(orrery::core::Model& model,
                                                                            std::int32_t track,
                                                                            const char* className,
                                                                            std::int32_t clipId,
                                                                            std::int32_t& nextId)
{
    const std::int32_t id = nextId++;
    const base::core::SmartPtr<orrery::core::ModelObject> action =
        frontend::newCompleteObject(model, base::core::String("kestrel_core.") + className, id, nextId);
    std::string data = frontend::toJSONLine(*action);
    if (clipId != 0) {
        data = frontend::testing::withMember(data, "clip(1310)", "{ext_object_ref : \"" + std::to_string(clipId) + "\"}");
    }
    return frontend::RecordBuilder("set_pointer_value_from_JSON_data_change_request")
        .set("object_id", track)
        .set("property_id", static_cast<std::int32_t>(core::TrackClass::QueuedMatrixActionRelationshipDefinition::ID))
        .set("object_data", base::core::String(data.c_str()))
        .build();
}

} // namespace kst::engine_configuration::testing
