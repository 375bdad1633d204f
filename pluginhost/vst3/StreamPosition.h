// pluginhost/vst3/StreamPosition.h — the seek and tell of the host's streams over bytes it holds or reads in
// place: a position the stream keeps, moved from the start, the current position or the end, and clamped to
// what the stream can hold.
#pragma once

#include "pluginhost/vst3/Vst3Base.h"

#include <algorithm>

namespace pluginhost {

/// Moves `position` as IBStream::seek asks, to 0..limit (the request is clamped first, so that no sum
/// overflows), and answers it in *result when given; kInvalidArgument for a mode IBStream lacks.
inline Steinberg::tresult seekStreamPosition(Steinberg::int64& position, Steinberg::int64 end, Steinberg::int64 limit,
                                             Steinberg::int64 pos, Steinberg::int32 mode,
                                             Steinberg::int64* result) noexcept
{
    Steinberg::int64 base = 0;
    switch (mode) {
    case Steinberg::kIBSeekSet:
        break;
    case Steinberg::kIBSeekCur:
        base = position;
        break;
    case Steinberg::kIBSeekEnd:
        base = end;
        break;
    default:
        return Steinberg::kInvalidArgument;
    }
    position = std::clamp<Steinberg::int64>(base + std::clamp<Steinberg::int64>(pos, -limit, limit), 0, limit);
    if (result) {
        *result = position;
    }
    return Steinberg::kResultOk;
}

inline Steinberg::tresult tellStreamPosition(Steinberg::int64 position, Steinberg::int64* pos) noexcept
{
    if (!pos) {
        return Steinberg::kInvalidArgument;
    }
    *pos = position;
    return Steinberg::kResultOk;
}

} // namespace pluginhost
