// engine/processors/MusicalTime.h — beats and seconds over the transport fields of the processing context:
// the beat difference between the transport's two positions at a frame of the block, and the seconds between
// two beat times under the tempo map. Audio thread; they read only the context.
#pragma once

#include "engine/graph/BeatTime.h"

#include <cstdint>

namespace engine {

struct Context;

/// A frame of the block and the beat time it is measured from.
struct BeatAtFrame {
    BeatTime base;
    /// Frames from the block's start, 32.32 fixed point.
    std::int64_t frame;
};

/// base + (the first position's beat at the frame) − (the second's), the frame rounded up to a whole frame.
/// A position's beat comes from its per-frame table when the context has one (never read past the table's
/// last entry), else from its beat at the block's start moved on with the tempo while the transport plays.
BeatTime getBeatIncrementPerSample(const BeatAtFrame& at, const Context& context) noexcept;

/// The context's tempo map; it must outlive the view.
class TempoMap {
public:
    explicit TempoMap(const Context& context) noexcept : mContext(context) {}

    /// Seconds from one beat time to another: by the context's seconds per beat without a map, else through
    /// the segment each lies in (constant tempo or a tempo ramp); a constant segment whose tempo is not above 0
    /// runs at the context's seconds per beat, and a ramp whose logarithm is not finite at a beat (its argument
    /// 0 or below) gives the constant form of its segment there.
    double beatTimeToSeconds(BeatTime from, BeatTime to) const noexcept;

private:
    double secondsAt(double beat) const noexcept;

    const Context& mContext;
};

} // namespace engine
