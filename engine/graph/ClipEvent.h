// engine/graph/ClipEvent.h — the 96-byte record of clip sequencing, carried by the event streams of port type codes
// 21 and 22: what a track's sequencers decide (a clip starts or stops, a loop pass begins, the arrangement starts,
// a slot records) at a time within the block. The sequencers write every field; what each kind uses of them is
// theirs to say. Plain data, copied as bytes.
#pragma once

#include "engine/graph/BeatTime.h"
#include "engine/graph/TimeSignature.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace engine {

class Processable;

struct alignas(8) ClipEvent {
    /// What a record says; its number is the record's kind.
    enum Kind : std::uint32_t {
        LAUNCH_CLIP = 0,
        STOP_CLIP = 1,
        START_LOOP_PASS = 2,
        END_LOOP_PASS = 3,
        CLIP_LOOPED = 4,
        START_ARRANGEMENT = 5,
        STOP_ARRANGEMENT = 6,
        ARRANGEMENT_LAUNCHED = 7,
        LOCATE_ARRANGEMENT = 8,
        START_SLOT_RECORDING = 9,
        STOP_SLOT_RECORDING = 10,
        CLIP_TIMING_CHANGED = 11,
        CLIP_START_REACHED = 12,
        FADE_OUT_CLIP = 13,
    };

    /// The auxiliary of every record that carries no clip time signature: no word (NONE) from beat 0, bar 0.
    /// One process-wide record, made before first use.
    static const TimeSignature& getDefaultAuxiliary() noexcept;

    /// 1/256 frame from the start of the block.
    std::int32_t time;
    /// The transport's position at the event.
    BeatTime beatTime;
    /// Where playback of the target starts.
    BeatTime startPosition;
    BeatTime crossfadeLength;
    /// From the quantisation point to the event's own position.
    BeatTime fadeOffset;
    /// 0: no fade.
    BeatTime fadeLength;
    /// The node concerned (a clip's, a slot's or a timeline's); not owned, null where no node applies.
    Processable* target;
    /// The clip's own time signature where a clip sets one.
    TimeSignature auxiliary;
    std::uint32_t kind;
    /// The playback lane (0 or 1) in the clip sequencer's records; 0 elsewhere.
    std::int32_t value;
    bool reservedFlag;
    bool isArrangement;
    bool isCrossfade;
};

inline const TimeSignature& ClipEvent::getDefaultAuxiliary() noexcept
{
    static constexpr TimeSignature DEFAULT{0, TimeSignatureWord::NONE, 0, 0, false};
    return DEFAULT;
}

static_assert(sizeof(ClipEvent) == 96 && std::is_trivially_copyable_v<ClipEvent>, "the streams carry 96-byte records");
static_assert(offsetof(ClipEvent, kind) == 80 && offsetof(ClipEvent, value) == 84, "the record's layout is fixed");

} // namespace engine
