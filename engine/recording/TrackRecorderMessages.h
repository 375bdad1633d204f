// engine/recording/TrackRecorderMessages.h — the ids of the messages a track recorder's node sends its record:
// what the node decided on the audio thread, each to become the record's operations toward the front end.
#pragma once

#include <cstdint>

namespace kst::core::track_recorder_messages {

enum Message : std::uint32_t {
    START_RECORDING = 0,
    STOP_RECORDING = 1,
    START_INSTRUMENT_CLIP = 2,
    STOP_INSTRUMENT_CLIP = 3,
    START_AUDIO_FILE = 4,
    STOP_AUDIO_FILE = 5,
    START_AUDIO_CLIP = 6,
    WARP_MARKER = 7,
    STOP_AUDIO_CLIP = 8,
    EXTEND_CLIP = 9,
    START_INSTRUMENT_SLOT = 10,
    STOP_INSTRUMENT_SLOT = 11,
    START_AUDIO_SLOT = 12,
    STOP_AUDIO_SLOT = 13,
    LAUNCHER_CLIP_DURATION = 14,
    START_NOTE = 15,
    END_NOTE = 16,
    NOTE_LENGTH = 17,
    FIRST_NOTE_EXPRESSION = 20,
    LAST_NOTE_EXPRESSION = 24,
    CLIP_AUTOMATION_POINT = 25,
    CLIP_AUTOMATION_FROM_MIDI = 26,
    END_CLIP_AUTOMATION_FOR_PARAM = 27,
    START_LAUNCHER_CLIP_ON_ARRANGEMENT = 28,
    STOP_LAUNCHER_CLIP_ON_ARRANGEMENT = 29,
    START_OVERDUBBING = 30,
    STOP_OVERDUBBING = 31,
    START_CLIP_AUTOMATION_WRITE = 32,
    STOP_CLIP_AUTOMATION_WRITE = 33,
    RESTART_CLIP_AUTOMATION = 34,
    HOLD_CLIP_AUTOMATION = 35,
    LAUNCHER_CLIP_END_TIME = 36,
    CLEAR_RANGE = 37,
    /// {int32 file id, int32 recording number}: the writer took no open for the file just started; it gets no
    /// frames.
    REFUSED_AUDIO_FILE = 38,
    BEGIN_TRACK_AUTOMATION_WRITE = 39,
    START_TRACK_AUTOMATION_FOR_PARAM = 40,
    START_CLIP_AUTOMATION_FOR_PARAM = 41,
    END_TRACK_AUTOMATION_WRITE = 42,
    RESTART_TRACK_AUTOMATION = 43,
    HOLD_TRACK_AUTOMATION = 44,
    TRACK_AUTOMATION_POINT = 45,
    TRACK_AUTOMATION_FROM_MIDI = 46,
    END_TRACK_AUTOMATION_FOR_PARAM = 47,
};

} // namespace kst::core::track_recorder_messages
