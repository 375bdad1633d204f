// engine/process/tests/AudioClipDocument.h — an arrangement audio clip put on a track of a document as the front
// end sends one: the file bound through an "engine_audio_file_reference" of the document's media manager, and a
// note clip content whose engine playback events start player 0 on the file in a warp mode from the clip's start.
#pragma once

#include "engine/process/tests/ProjectDocument.h"

#include "engine/model/core/NoteClipContentTimelineBase.h"
#include "engine/sampling/SamplingRecords.h"
#include "engine/sequencer/PlaybackEvents.h"

#include "tools/frontend/CompleteObjects.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"
#include "orrery/core/StringAttributeDefinition.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kst::process_test {

/// The member name of object, as a definition of the kind asked for.
template <typename Definition>
Definition& memberOf(orrery::core::ModelObject& object, const char* name)
{
    return dynamic_cast<Definition&>(*object.getClassDefinition()->getMember(base::core::String(name)));
}

/// What the clip plays: warp 0 raw, else at secondsPerBeat of the file per song beat; transpose in semitones from
/// the start; settings the player's further packed settings bits.
struct AudioClipPlay {
    std::string file;
    std::uint16_t warp = 0;
    float secondsPerBeat = 0.0f;
    float transpose = 0.0f;
    std::uint16_t settings = 0;
};

/// Inserts into track's arrangement clip timeline, at index 0, an audio clip from beat time for duration beats
/// that plays play. New objects are numbered from nextId on.
inline void insertAudioClip(orrery::core::Model& model, orrery::core::ModelObject& document,
                            orrery::core::ModelObject& track, const AudioClipPlay& play, double time,
                            double duration, std::int32_t& nextId)
{
    using orrery::core::ModelObject;
    constexpr std::int32_t LOOKUP_ID = 7;
    // The file reference is a record of its own.
    core::installSamplingRecords();
    const auto make = [&](const char* className) {
        const std::int32_t id = nextId++;
        return frontend::newCompleteObject(model, base::core::String("kestrel_core.") + className, id, nextId);
    };
    orrery::core::OneToOneRelationshipDefinition& managed = singleRelationship(document, "media_manager");
    base::core::SmartPtr<ModelObject> manager = managed.getValue(document);
    if (manager == nullptr) {
        manager = make("media_manager");
        managed.replaceValue(document, manager.get());
    }
    const base::core::SmartPtr<ModelObject> reference = make("engine_audio_file_reference");
    memberOf<orrery::core::Int32AttributeDefinition>(*reference, "engine_lookup_id").setValueSilently(*reference, LOOKUP_ID);
    memberOf<orrery::core::StringAttributeDefinition>(*reference, "local_playback_path")
        .setValueSilently(*reference, base::core::String(play.file.c_str()));
    memberOf<orrery::core::OneToManyRelationshipDefinition>(*manager, "engine_audio_file_references")
        .insertItem(*manager, reference.get(), 0);

    const base::core::SmartPtr<ModelObject> markers = make("clip_cue_marker_timeline");
    ModelObject& stop = *singleRelationship(*markers, "stop_marker").getValue(*markers);
    memberOf<orrery::core::DoubleAttributeDefinition>(stop, "time").setValueSilently(stop, duration);
    const base::core::SmartPtr<ModelObject> content = make("audio_note_clip_content_timeline");
    singleRelationship(*content, "cue_marker_timeline").replaceValue(*content, markers.get());
    std::vector<core::PlaybackEvent> playback((play.warp == 0 ? 1 : 2) + (play.transpose != 0.0f ? 1 : 0));
    std::memset(playback.data(), 0, playback.size() * sizeof(core::PlaybackEvent));
    if (play.transpose != 0.0f) {
        // The player's transpose in semitones, as the clip's tuning expression sets it from the start.
        playback.back().kind = core::PlaybackEvent::EXPRESSION;
        playback.back().expression = 0;
        playback.back().value = play.transpose;
    }
    playback[0].kind = core::PlaybackEvent::AUDIO_START;
    playback[0].media = LOOKUP_ID;
    playback[0].flags = static_cast<std::uint16_t>(play.warp << 8 | play.settings);
    if (play.warp != 0) {
        playback[1].kind = core::PlaybackEvent::AUDIO_POSITION;
        playback[1].rate = play.secondsPerBeat;
    }
    std::vector<std::uint8_t> bytes(playback.size() * core::PlaybackEvent::SIZE);
    std::memcpy(bytes.data(), playback.data(), bytes.size());
    dynamic_cast<core::NoteClipContentTimelineBase&>(*content).setEnginePlaybackEvents(bytes);

    const base::core::SmartPtr<ModelObject> clip = make("audio_note_clip_event");
    memberOf<orrery::core::DoubleAttributeDefinition>(*clip, "time").setValueSilently(*clip, time);
    memberOf<orrery::core::DoubleAttributeDefinition>(*clip, "duration").setValueSilently(*clip, duration);
    singleRelationship(*clip, "content_timeline").replaceValue(*clip, content.get());
    ModelObject& arrangement = *singleRelationship(track, "timeline").getValue(track);
    ModelObject& clips = *singleRelationship(arrangement, "clip_timeline").getValue(arrangement);
    memberOf<orrery::core::OneToManyRelationshipDefinition>(clips, "events").insertItem(clips, clip.get(), 0);
}

} // namespace kst::process_test
